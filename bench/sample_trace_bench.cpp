// The engine's share of the desktop program's smoke run, in one process:
// read and decode the bundled sample, run the automatic stages and save the
// result as SVG. scripts/smoke_overhead.sh sets the smoke run's wall time
// against this figure; the difference is what the program itself adds
// (start-up, worker thread, window, result loop).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/json_read.h"
#include "engine/core/platform.h"
#include "engine/decode/image_input.h"
#include "engine/document/image_document.h"

namespace quillory {
namespace {

void BM_SampleTraceAndSave(benchmark::State& state) {
  const std::filesystem::path target =
      std::filesystem::temp_directory_path() / ("quillory-bench-" + std::to_string(platform::process_id()) + ".svg");
  for (auto _ : state) {
    std::ifstream file(QUILLORY_SAMPLE_IMAGE, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    auto image = image_input::decode_image(bytes);
    if (!image) {
      state.SkipWithError("the sample did not decode");
      return;
    }
    CoreSession session;
    ImageDocument doc = session.create_document();
    if (!doc.set_source(image->width, image->height, image->pixels, image->has_alpha, 0)) {
      state.SkipWithError("the sample did not install");
      return;
    }
    auto run = doc.run_automatic_with_observers(Json{{"extension", "png"}});
    if (!run) {
      state.SkipWithError("the automatic run failed");
      return;
    }
    auto saved = doc.save_vector_file(target, ExportOptions{});
    if (!saved || saved->status != 0) {
      state.SkipWithError("the SVG was not saved");
      return;
    }
  }
  std::filesystem::remove(target);
}
BENCHMARK(BM_SampleTraceAndSave)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
}  // namespace quillory
