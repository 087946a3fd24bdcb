// The traced sample exported in all four formats: the files pass the
// validators people trust (pngcheck, tiffinfo, djpeg, ImageMagick's identify),
// and the render matches rsvg-convert's rendering of the same trace as SVG on
// the pixels inside the regions.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/json_read.h"
#include "engine/core/platform.h"
#include "engine/decode/image_input.h"
#include "engine/document/image_document.h"
#include "engine/document/session.h"
#include "engine/output/raster/bitmap_export.h"
#include "engine/output/raster/bitmap_file.h"
#include "engine/output/raster/bitmap_render.h"
#include "tests/support/sample_image.h"

namespace quillory {
namespace {

// The process id in the name keeps test processes that run side by side out of each other's files.
// An existing directory is accepted, so this can be called again and again.
std::filesystem::path work_dir() {
  const auto dir =
      std::filesystem::temp_directory_path() / ("quillory-bitmap-sample-" + std::to_string(platform::process_id()));
  std::filesystem::create_directories(dir);
  return dir;
}

// Runs a command; its exit status and what it printed on both streams.
std::pair<int, std::string> run(const std::string& command) {
  const auto log = work_dir() / "command.log";
  // Both streams land in one log, which each call overwrites, so the text is read back before the
  // next command starts. The value of std::system is platform-encoded and callers only compare it
  // with zero; a tool that is not installed also gives a nonzero status.
  const int status = std::system((command + " > '" + log.string() + "' 2>&1").c_str());
  std::ifstream in(log);
  return {status, std::string(std::istreambuf_iterator<char>(in), {})};
}

// The sample traced once by the automatic run, and its SVG.
struct TracedSample {
  // doc is made from session, and members are initialised in declaration order, so session has to
  // stay above it.
  CoreSession session;
  ImageDocument doc = session.create_document();
  FittedGeometry geometry;
  std::int64_t width = 0, height = 0;
  std::uint8_t source_alpha = 0;
  std::filesystem::path svg;
  // Stays empty on success. A constructor cannot use gtest's ASSERT macros, so it stores the first
  // failure here and each test asserts on it before touching the other members.
  std::string error;

  TracedSample() {
    auto image = image_input::decode_image(test_sample::bytes());
    if (!image) {
      error = image.error().message;
      return;
    }
    width = static_cast<std::int64_t>(image->width);
    height = static_cast<std::int64_t>(image->height);
    if (auto set = doc.set_source(image->width, image->height, image->pixels, image->has_alpha, 0); !set) {
      error = set.error().message;
      return;
    }
    auto traced = doc.run_automatic_with_observers(Json{{"extension", ".png"}});
    if (!traced || !traced->snapshot.fitting) {
      error = traced ? "no fitting" : traced.error().message;
      return;
    }
    geometry = traced->snapshot.fitting->geometry;
    source_alpha = doc.source_alpha_type();
    svg = work_dir() / "sample.svg";
    std::filesystem::remove(svg);
    auto saved = doc.save_vector_file(svg, ExportOptions{});
    if (!saved || saved->status != 0) error = "SVG save failed";
  }

  // The local static is built on the first call and shared by both tests, so the sample is traced
  // once whichever test runs first or alone; a failed trace is remembered too and fails both.
  static TracedSample& get() {
    static TracedSample sample;
    return sample;
  }

  BitmapExportInput input() const {
    BitmapExportInput in;
    // Only a pointer is stored, so the returned input is usable just as long as this object lives;
    // the static in get() lasts to the end of the run.
    in.geometry = &geometry;
    in.source_width = width;
    in.source_height = height;
    in.source_alpha = source_alpha;
    in.background_mode = 1;
    return in;
  }
};

TEST(BitmapSample, FilesPassTheValidators) {
  TracedSample& sample = TracedSample::get();
  ASSERT_EQ(sample.error, "");
  for (const char* name : {"png", "bmp", "jpeg", "tiff"}) {
    for (double scale : {1.0, 2.5}) {
      const auto format = BitmapFormat::from_str(name);
      ASSERT_TRUE(format);
      const auto bytes = bitmap_export::export_bitmap(sample.input(), BitmapExportOptions{scale, *format, false});
      ASSERT_TRUE(bytes) << bytes.error().display();
      const auto path =
          work_dir() / (std::string("sample-") + std::to_string(static_cast<int>(scale * 10)) + "." + name);
      ASSERT_TRUE(bitmap_export::write_bitmap_file(path, *bytes, nullptr));
      const std::string quoted = "'" + path.string() + "'";
      const std::string format_name = name;
      if (format_name == "png") {
        const auto [status, text] = run("pngcheck -v " + quoted);
        EXPECT_EQ(status, 0) << text;
      } else if (format_name == "tiff") {
        const auto [status, text] = run("tiffinfo " + quoted);
        EXPECT_EQ(status, 0) << text;
        // Four samples with no ExtraSamples tag: libtiff says it takes the
        // fourth as an extra sample; that is the only remark allowed.
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
          // Leaving out the first letter matches Warning and warning alike.
          if (line.find("arning") == std::string::npos) continue;
          EXPECT_NE(line.find("ExtraSamples"), std::string::npos) << line;
        }
      } else if (format_name == "jpeg") {
        // The decoded picture is discarded, so text holds only diagnostics, and a remark from
        // djpeg fails the test even when its status is zero.
        const auto [status, text] = run("djpeg -outfile /dev/null " + quoted);
        EXPECT_EQ(status, 0) << text;
        EXPECT_EQ(text, "");
      }
      // Runs for all four formats and is the only outside check the BMP gets.
      const auto [status, text] = run("identify " + quoted);
      EXPECT_EQ(status, 0) << text;
      const std::int64_t w = bitmap_raster::output_side(sample.width, scale);
      const std::int64_t h = bitmap_raster::output_side(sample.height, scale);
      // The spaces on both sides stop a match inside a longer number: 10x10 would otherwise be
      // found in 110x100.
      EXPECT_NE(text.find(" " + std::to_string(w) + "x" + std::to_string(h) + " "), std::string::npos) << text;
      std::filesystem::remove(path);
    }
  }
}

// Inside the regions (pixels whose neighbourhood in our render is one
// colour) rsvg-convert and our rasteriser must agree closely; the edges are
// anti-aliased differently and are not compared.
TEST(BitmapSample, RenderMatchesRsvgInsideRegions) {
  TracedSample& sample = TracedSample::get();
  ASSERT_EQ(sample.error, "");
  for (double scale : {1.0, 4.0}) {
    bitmap_raster::RenderRequest request;
    request.geometry = &sample.geometry;
    request.source_width = sample.width;
    request.source_height = sample.height;
    request.scale = scale;
    const auto ours = bitmap_raster::render_bitmap(request);
    ASSERT_TRUE(ours) << ours.error().message;
    const auto w = ours->width, h = ours->height;

    const auto png = work_dir() / "rsvg.png";
    // The size of our render is passed on, so both pictures share one pixel grid and can be
    // compared index by index.
    const auto [status, text] = run("rsvg-convert -w " + std::to_string(w) + " -h " + std::to_string(h) + " -o '" +
                                    png.string() + "' '" + sample.svg.string() + "'");
    ASSERT_EQ(status, 0) << text;
    std::ifstream in(png, std::ios::binary);
    const std::vector<std::uint8_t> encoded((std::istreambuf_iterator<char>(in)), {});
    auto theirs = image_input::decode_image(encoded);
    ASSERT_TRUE(theirs) << theirs.error().message;
    ASSERT_EQ(theirs->width, static_cast<std::uint64_t>(w));
    ASSERT_EQ(theirs->height, static_cast<std::uint64_t>(h));

    auto ours_at = [&](std::int64_t x, std::int64_t y) {
      const auto at = static_cast<std::size_t>((y * w + x) * 4);
      return std::array<int, 3>{ours->pixels[at], ours->pixels[at + 1], ours->pixels[at + 2]};
    };
    // rsvg-convert leaves the page transparent: flatten over white as ours is.
    auto theirs_at = [&](std::int64_t x, std::int64_t y) {
      const auto at = static_cast<std::size_t>((y * w + x) * 4);
      const int a = theirs->pixels[at + 3];
      std::array<int, 3> c{};
      // Source-over on white with straight alpha in whole numbers, where adding 127 rounds to
      // nearest: colour 100 at alpha 128 gives (12800 + 32385 + 127) / 255 = 177, alpha 0 gives
      // 255 and alpha 255 keeps the colour.
      for (int k = 0; k < 3; ++k) c[k] = (theirs->pixels[at + k] * a + 255 * (255 - a) + 127) / 255;
      return c;
    };
    // The window grows with the scale: 5 by 5 pixels at scale 1, 11 by 11 at scale 4.
    const std::int64_t reach = 1 + static_cast<std::int64_t>(scale);
    std::int64_t interior = 0, worst = 0;
    // The margins keep the whole window inside the image, as ours_at checks no bounds: with h = 20
    // and reach 2, y runs from 2 to 17 and rows 0 to 19 are read.
    for (std::int64_t y = reach; y + reach < h; ++y) {
      for (std::int64_t x = reach; x + reach < w; ++x) {
        const auto centre = ours_at(x, y);
        bool uniform = true;
        for (std::int64_t dy = -reach; dy <= reach && uniform; ++dy) {
          for (std::int64_t dx = -reach; dx <= reach && uniform; ++dx) uniform = ours_at(x + dx, y + dy) == centre;
        }
        if (!uniform) continue;
        ++interior;
        const auto other = theirs_at(x, y);
        for (int k = 0; k < 3; ++k) worst = std::max<std::int64_t>(worst, std::abs(centre[k] - other[k]));
      }
    }
    // Without a minimum the next check would pass on an empty set, since worst starts at 0.
    EXPECT_GT(interior, w * h / 3) << "scale " << scale;
    EXPECT_LE(worst, 2) << "scale " << scale << ", " << interior << " interior pixels";
    std::filesystem::remove(png);
  }
}

}  // namespace
}  // namespace quillory
