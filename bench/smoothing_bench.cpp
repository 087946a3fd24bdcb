// The whole smoothing stage (contour extraction, state and neighbourhoods,
// image model, starting positions, the three optimiser phases with corner
// puncturing, the final crossing repair) on a segmentation of the bundled
// sample and of a 150,000-pixel photograph-like image with thousands of
// regions. Target: under 2 s on one core for the photograph-like image.
// The segmentation itself runs once, outside the timing.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/smoothing_run.h"
#include "bench/trace_inputs.h"
#include "engine/decode/image_input.h"
#include "engine/document/settings.h"
#include "engine/segment/segmentation.h"
#include "engine/smooth/contour_smoothing.h"
#include "engine/smooth/contours.h"

namespace {

using namespace quillory;

struct Prepared {
  std::vector<std::uint8_t> pixels;
  std::uint64_t width = 0, height = 0;
  SegmentResult segments;
  Json parameters;
  bool ok = false;
  std::string error = "could not prepare the segmentation";
};

Json parameters_for(const char* stage, const char* category) {
  return *settings::resolve_parameters(
      {{"stage", stage}, {"mode", "basic"}, {"category", category}, {"quality", "high"}});
}

// The parameter table's own anti-alias flag for the category decides both
// the segmentation path and the smoothing (image energy, crossing repair).
Prepared prepare(std::vector<std::uint8_t> pixels, std::uint64_t width, std::uint64_t height, const char* category) {
  Prepared p;
  p.pixels = std::move(pixels);
  p.width = width;
  p.height = height;
  Json seg = parameters_for("segmentation", category);
  auto segments = segmentation::segment(p.pixels, width, height, seg, std::nullopt);
  if (!segments) {
    p.error = segments.error().message;
    return p;
  }
  p.segments = std::move(*segments);
  p.parameters = parameters_for("smoothing", category);
  p.ok = true;
  return p;
}

const Prepared& sample() {
  static const Prepared p = [] {
    std::ifstream file(QUILLORY_SAMPLE_IMAGE, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    auto decoded = image_input::decode_image(bytes);
    if (!decoded) return Prepared{};
    return prepare(std::move(decoded->pixels), decoded->width, decoded->height, "artwork-with-blending");
  }();
  return p;
}

// 500 x 300: smooth colour fields, a few hundred patches of their own
// colour and sensor-like noise, so that the segmentation leaves thousands
// of regions of all sizes.
const Prepared& photograph() {
  static const Prepared p = [] {
    bench_inputs::Image image = bench_inputs::noisy_photograph(500, 300, 3000);
    return prepare(std::move(image.bgra), image.width, image.height, "photograph");
  }();
  return p;
}

// The default thread count: one per hardware thread.
void run_stage(benchmark::State& state, const Prepared& p) {
  if (!p.ok) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  bench_smoothing::run(state, p.pixels, p.width, p.height, p.segments, p.parameters, 0);
}

void BM_SmoothingSample(benchmark::State& state) { run_stage(state, sample()); }
void BM_SmoothingPhotograph(benchmark::State& state) { run_stage(state, photograph()); }

BENCHMARK(BM_SmoothingSample)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmoothingPhotograph)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
