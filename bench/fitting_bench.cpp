// The fitting stage (loading the contour graph into the fitter and one run)
// on the contours of a segmented 150,000-pixel photograph-like image. Target:
// under 0.5 s on one core.
//
// The image (smooth shading, two soft-rimmed objects, texture and grain) is
// segmented, its contour graph extracted and smoothed with the basic
// photograph rows; the fitting parameters are those rows' own too.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_photograph.h"
#include "engine/document/settings.h"
#include "engine/fit/contour_fitting.h"
#include "engine/segment/segmentation.h"
#include "engine/smooth/contour_smoothing.h"
#include "engine/smooth/contours.h"

namespace {

using namespace quillory;

constexpr std::uint64_t kWidth = 500, kHeight = 300;

std::vector<std::uint8_t> photograph() { return bench_photograph::photograph(kWidth, kHeight); }

Json photograph_parameters(const char* stage) {
  auto p = settings::resolve_parameters(
      Json{{"stage", stage}, {"mode", "basic"}, {"category", "photograph"}, {"quality", "high"}});
  if (!p) throw std::runtime_error(p.error().message);
  return *p;
}

ContourInput segmentation(const std::vector<std::uint8_t>& bytes) {
  auto result = segmentation::segment(bytes, kWidth, kHeight, photograph_parameters("segmentation"), std::nullopt);
  if (!result) throw std::runtime_error(result.error().message);
  ContourInput in;
  in.labels.assign(result->labels.begin(), result->labels.end());
  in.counts.assign(result->counts.begin(), result->counts.end());
  in.colors.assign(result->color_indices.begin(), result->color_indices.end());
  in.palette.assign(result->palette.begin(), result->palette.end());
  in.width = kWidth;
  in.height = kHeight;
  in.anti_alias = true;
  return in;
}

// The segmentation's contour graph after the smoothing stage.
Geometry smoothed_geometry() {
  const std::vector<std::uint8_t> image = photograph();
  const ContourInput in = segmentation(image);
  const Geometry extracted = contours::extract_contours(in).value();
  const Json parameters = photograph_parameters("smoothing");
  ContourSmoothingRequest request;
  request.image = image;
  request.geometry = &extracted;
  request.labels = in.labels;
  request.palette = in.palette;
  request.parameters = SmoothingParameters::from_json(parameters);
  request.width = kWidth;
  request.height = kHeight;
  std::uint32_t cell = 1;
  const RandomSource random = [&cell] {
    cell = cell * 2003u % 9973u;
    return cell * 0.0001002707309736288;
  };
  auto smoothed = contour_smoothing::smooth_contour_geometry(request, random, {});
  if (!smoothed) throw std::runtime_error(smoothed.error().message);
  return std::move(smoothed->geometry);
}

void fit(benchmark::State& state, const FittingParameters& parameters) {
  static const Geometry geometry = smoothed_geometry();
  std::size_t cubics = 0;
  for (auto _ : state) {
    ContourFitter fitter;
    if (!fitter.set_regions(geometry)) state.SkipWithError("the graph was refused");
    auto result = fitter.run(parameters, nullptr, static_cast<std::uint32_t>(state.range(0)));
    if (!result) state.SkipWithError(result.error().message.c_str());
    cubics = result->cubics.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["nodes"] = static_cast<double>(geometry.nodes.size());
  state.counters["regions"] = static_cast<double>(geometry.regions.size());
  state.counters["cubics"] = static_cast<double>(cubics);
  state.counters["passes"] = parameters.max_iterations;
}

void BM_FittingStage(benchmark::State& state) {
  fit(state, FittingParameters::from_json(photograph_parameters("fitting")));
}
// The argument is the thread count (0: one per hardware thread).
BENCHMARK(BM_FittingStage)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(0)->UseRealTime();

// The heaviest rows of the parameter table: 20 passes from 1e-8 to 0.2.
void BM_FittingStageTwentyPasses(benchmark::State& state) { fit(state, FittingParameters{1e-8, 0.2, 20}); }
BENCHMARK(BM_FittingStageTwentyPasses)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(0)->UseRealTime();

}  // namespace
