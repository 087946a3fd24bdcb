// The image-fit kernel alone, on state.range(0) threads (one, and four or
// five on a pool, five for a run pinned to five cores): what every smoothing
// evaluation pays for the image, an energy and its gradient, on a 1000 x
// 1000 anti-aliased text and a scanned drawing; and the gradient alone, on
// one thread and on three.
// Contours straight from the segmentation run along pixel edges, which
// smoothing leaves at once; the nodes are moved off the grid by up to a
// third of a pixel, to one of two sets of positions in turn, so that every
// evaluation rewrites every pixel a boundary crosses, as a line search does.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/smoothing_run.h"
#include "bench/trace_inputs.h"
#include "engine/core/work_pool.h"
#include "engine/document/settings.h"
#include "engine/segment/segmentation.h"
#include "engine/smooth/contours.h"
#include "engine/smooth/image_measurement.h"

namespace {

using namespace quillory;

struct KernelCase {
  Geometry geometry;
  std::optional<image_measurement::ContourImageModel> model;
  std::vector<double> positions[2];
  std::string error;
};

KernelCase make_case(const bench_inputs::Image& image) {
  KernelCase out;
  const Json parameters = *settings::resolve_parameters(
      {{"stage", "segmentation"}, {"mode", "basic"}, {"category", "artwork-with-blending"}, {"quality", "high"}});
  auto segments = segmentation::segment(image.bgra, image.width, image.height, parameters, std::nullopt);
  if (!segments) {
    out.error = segments.error().message;
    return out;
  }
  const ContourInput in = bench_smoothing::contour_input(*segments, image.width, image.height, true);
  auto geometry = contours::extract_contours(in);
  if (!geometry) {
    out.error = geometry.error().message;
    return out;
  }
  const std::vector<std::uint64_t> initial(in.labels.begin(), in.labels.end());
  auto model = image_measurement::ContourImageModel::create(in.width, in.height, image.bgra, *geometry, initial);
  if (!model) {
    out.error = model.error().message;
    return out;
  }
  out.model.emplace(std::move(*model));
  out.geometry = std::move(*geometry);
  for (int set = 0; set < 2; ++set) {
    std::vector<double>& p = out.positions[set];
    p.reserve(2 * out.geometry.nodes.size());
    for (std::size_t k = 0; k < out.geometry.nodes.size(); ++k) {
      const double phase = static_cast<double>(k) * (set == 0 ? 0.61803 : 0.41421);
      p.push_back(out.geometry.nodes[k].x + 0.33 * std::sin(phase * 7.0));
      p.push_back(out.geometry.nodes[k].y + 0.33 * std::cos(phase * 5.0));
    }
  }
  return out;
}

// The case's kernel on state.range(0) threads, or none with the benchmark
// skipped.
image_measurement::ImageKernel* kernel_of(benchmark::State& state, KernelCase& c) {
  if (!c.model) {
    state.SkipWithError(c.error.c_str());
    return nullptr;
  }
  auto read = c.model->read_kernel(c.geometry);
  if (!read) {
    state.SkipWithError(read.error().message.c_str());
    return nullptr;
  }
  image_measurement::ImageKernel& kernel = *read;
  const auto threads = static_cast<std::uint32_t>(state.range(0));
  kernel.set_work_pool(threads > 1 ? std::make_shared<WorkPool>(threads) : nullptr);
  return &kernel;
}

void run(benchmark::State& state, KernelCase& c) {
  image_measurement::ImageKernel* const read = kernel_of(state, c);
  if (read == nullptr) return;
  image_measurement::ImageKernel& kernel = *read;
  std::vector<double> gradient(c.positions[0].size());
  std::size_t turn = 0;
  for (auto _ : state) {
    const std::vector<double>& positions = c.positions[turn++ % 2];
    kernel.roll_back();
    auto energy = kernel.energy(positions);
    if (!energy) {
      state.SkipWithError(energy.error().message.c_str());
      return;
    }
    std::fill(gradient.begin(), gradient.end(), 0.0);
    kernel.add_gradient(gradient, positions);
    benchmark::DoNotOptimize(*energy);
    benchmark::DoNotOptimize(gradient.data());
  }
  state.counters["nodes"] = static_cast<double>(c.positions[0].size() / 2);
}

// The gradient alone, again and again from one energy's records: what it
// costs without the energy's walk and fragments around it.
void run_gradient(benchmark::State& state, KernelCase& c) {
  image_measurement::ImageKernel* const read = kernel_of(state, c);
  if (read == nullptr) return;
  image_measurement::ImageKernel& kernel = *read;
  const std::vector<double>& positions = c.positions[0];
  if (auto energy = kernel.energy(positions); !energy) {
    state.SkipWithError(energy.error().message.c_str());
    return;
  }
  std::vector<double> gradient(positions.size());
  for (auto _ : state) {
    std::fill(gradient.begin(), gradient.end(), 0.0);
    kernel.add_gradient(gradient, positions);
    benchmark::DoNotOptimize(gradient.data());
  }
}

// Each input is made once, whichever benchmarks read it.
KernelCase& text_case() {
  static KernelCase c = make_case(bench_inputs::antialiased_text(1000, 1000));
  return c;
}
KernelCase& scan_case() {
  static KernelCase c = make_case(bench_inputs::scanned_drawing(1000, 1000));
  return c;
}

void BM_ImageKernelText(benchmark::State& state) { run(state, text_case()); }
void BM_ImageKernelScan(benchmark::State& state) { run(state, scan_case()); }
void BM_ImageKernelGradientText(benchmark::State& state) { run_gradient(state, text_case()); }
void BM_ImageKernelGradientScan(benchmark::State& state) { run_gradient(state, scan_case()); }

BENCHMARK(BM_ImageKernelText)->Unit(benchmark::kMillisecond)->MinTime(3.0)->Arg(1)->Arg(4)->Arg(5)->UseRealTime();
BENCHMARK(BM_ImageKernelScan)->Unit(benchmark::kMillisecond)->MinTime(3.0)->Arg(1)->Arg(4)->Arg(5)->UseRealTime();

BENCHMARK(BM_ImageKernelGradientText)->Unit(benchmark::kMillisecond)->MinTime(2.0)->Arg(1)->Arg(3)->UseRealTime();
BENCHMARK(BM_ImageKernelGradientScan)->Unit(benchmark::kMillisecond)->MinTime(2.0)->Arg(1)->Arg(3)->UseRealTime();

}  // namespace
