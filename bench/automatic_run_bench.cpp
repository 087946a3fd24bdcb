// The whole automatic run (classification, palette, segmentation, smoothing
// and fitting) on the bundled sample, each iteration on a fresh document of
// a fresh session so that every run draws the same random sequence.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "engine/core/json_read.h"
#include "engine/decode/image_input.h"
#include "engine/document/image_document.h"

namespace quillory {
namespace {

const DecodedImage& sample() {
  static const DecodedImage image = [] {
    std::ifstream file(QUILLORY_SAMPLE_IMAGE, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    return *image_input::decode_image(bytes);
  }();
  return image;
}

void BM_AutomaticRunSample(benchmark::State& state) {
  const DecodedImage& image = sample();
  for (auto _ : state) {
    CoreSession session;
    ImageDocument doc = session.create_document();
    if (!doc.set_source(image.width, image.height, image.pixels, image.has_alpha, 0)) {
      state.SkipWithError("the sample did not install");
      return;
    }
    auto run = doc.run_automatic_with_observers(Json{{"extension", ".png"}});
    if (!run) {
      state.SkipWithError("the automatic run failed");
      return;
    }
    benchmark::DoNotOptimize(run->snapshot.fitting);
  }
}
BENCHMARK(BM_AutomaticRunSample)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
}  // namespace quillory
