// The document's thread count: what it accepts and keeps, and that the
// number of threads never changes a byte of the traced result.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/trace_inputs.h"
#include "engine/core/json_read.h"
#include "engine/document/automatic_run.h"
#include "engine/document/image_document.h"
#include "engine/document/session.h"
#include "tests/support/svg_check.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

TEST(DocumentThreads, DefaultsToAutomaticRefusesTooManyAndSurvivesReset) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  EXPECT_EQ(doc.threads(), 0u);
  ASSERT_TRUE(doc.set_threads(3));
  const auto refused = doc.set_threads(257);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "threads must be an integer from 0 to 256.");
  EXPECT_EQ(doc.threads(), 3u);  // a refused count leaves the one in force
  doc.reset();
  EXPECT_EQ(doc.threads(), 3u);
  ASSERT_TRUE(doc.set_source(2, 2, std::vector<std::uint8_t>(16, 255), false, 0));
  EXPECT_EQ(doc.threads(), 3u);
  ASSERT_TRUE(doc.set_threads(256));
  ASSERT_TRUE(doc.set_threads(0));
  EXPECT_EQ(doc.threads(), 0u);
}

// Everything a trace leaves: the SVG bytes and the fitted result itself.
struct Trace {
  std::string svg;
  std::optional<DocumentFitting> fitting;
  std::optional<std::uint32_t> color_count;
};

Trace trace_with(const bench_inputs::Image& image, std::uint32_t threads, const fs::path& target) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  EXPECT_TRUE(doc.set_threads(threads));
  EXPECT_TRUE(doc.set_source(image.width, image.height, image.bgra, false, 0));
  auto run = automatic_run::run(doc, Json{{"extension", ".png"}});
  EXPECT_TRUE(run) << run.error().message;
  if (!run) return {};
  auto saved = doc.save(target, SavePlacement::replace_existing, ExportOptions{}, SaveEnvironment{});
  EXPECT_TRUE(saved) << saved.error().message;
  return {test_svg::read_file(target), std::optional<DocumentFitting>(doc.live_snapshot().fitting), run->color_count};
}

// Both images are above the segmentation's pool threshold (16,384 pixels),
// so the counts above one really share out segmentation, smoothing and
// fitting; the photograph also holds more than two chunks of the per-pixel
// classification and palette passes (65,536 pixels each). The text, traced
// through the anti-aliased path, is kept small: it is the slower one.
TEST(DocumentThreads, OneTwoAndEightThreadsTraceTheSameBytes) {
  struct Input {
    std::string name;
    bench_inputs::Image image;
  };
  const Input inputs[] = {
      {"text", bench_inputs::antialiased_text(240, 160)},
      {"photo", bench_inputs::noisy_photograph(400, 340, 400 * 340 / 80)},
  };
  const fs::path dir = test_svg::scratch_dir() / "thread-count";
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const Input& input : inputs) {
    const Trace serial = trace_with(input.image, 1, dir / (input.name + "-1.svg"));
    ASSERT_FALSE(serial.svg.empty()) << input.name;
    ASSERT_TRUE(serial.fitting && serial.fitting->completed) << input.name;
    for (const std::uint32_t threads : {2u, 8u}) {
      const Trace shared =
          trace_with(input.image, threads, dir / (input.name + "-" + std::to_string(threads) + ".svg"));
      EXPECT_EQ(shared.color_count, serial.color_count) << input.name << " on " << threads << " threads";
      EXPECT_TRUE(shared.fitting == serial.fitting) << input.name << " on " << threads << " threads";
      EXPECT_TRUE(shared.svg == serial.svg) << input.name << " on " << threads << " threads";
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quillory
