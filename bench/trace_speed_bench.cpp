// The two stages that dominate an automatic trace, segmentation and
// smoothing, on three everyday kinds of input made here (anti-aliased text,
// a scanned drawing with paper grain, a noisy photograph), smoothing on one
// thread and on all of them. Targets: smoothing at least ten times faster on
// one thread than before its speed work on the slowest of these inputs, and
// the same output bits for every thread count (the tests check that).
// Segmentation runs once outside the smoothing timings.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/smoothing_run.h"
#include "bench/trace_inputs.h"
#include "engine/core/work_pool.h"
#include "engine/document/settings.h"
#include "engine/segment/segmentation.h"
#include "engine/smooth/contour_smoothing.h"
#include "engine/smooth/contours.h"

namespace {

using namespace quillory;

Json parameters_for(const char* stage, const char* category) {
  return *settings::resolve_parameters(
      {{"stage", stage}, {"mode", "basic"}, {"category", category}, {"quality", "high"}});
}

struct Input {
  bench_inputs::Image image;
  const char* category;
};

const Input& text() {
  static const Input input{bench_inputs::antialiased_text(640, 360), "artwork-with-blending"};
  return input;
}
const Input& scan() {
  static const Input input{bench_inputs::scanned_drawing(800, 560), "artwork-with-blending"};
  return input;
}
const Input& photo() {
  static const Input input{bench_inputs::noisy_photograph(640, 427, 5000), "photograph"};
  return input;
}

struct Segmented {
  std::optional<SegmentResult> segments;
  std::string error;
};

const Segmented& segmented(const Input& input) {
  // One segmentation per input, shared by the smoothing runs.
  static std::vector<std::pair<const Input*, std::unique_ptr<Segmented>>> done;
  for (const auto& [key, value] : done)
    if (key == &input) return *value;
  auto s = std::make_unique<Segmented>();
  auto result = segmentation::segment(input.image.bgra, input.image.width, input.image.height,
                                      parameters_for("segmentation", input.category), std::nullopt);
  if (result) {
    s->segments = std::move(*result);
  } else {
    s->error = result.error().message;
  }
  done.emplace_back(&input, std::move(s));
  return *done.back().second;
}

void segmentation_stage(benchmark::State& state, const Input& input) {
  const Json parameters = parameters_for("segmentation", input.category);
  for (auto _ : state) {
    auto result =
        segmentation::segment(input.image.bgra, input.image.width, input.image.height, parameters, std::nullopt);
    if (!result) {
      state.SkipWithError(result.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(result->labels.data());
  }
  state.counters["pixels"] = static_cast<double>(input.image.width * input.image.height);
}

// state.range(0): threads, 0 for one per hardware thread.
void smoothing_stage(benchmark::State& state, const Input& input) {
  const Segmented& seg = segmented(input);
  if (!seg.segments) {
    state.SkipWithError(seg.error.c_str());
    return;
  }
  const Json parameters = parameters_for("smoothing", input.category);
  const auto threads = static_cast<std::uint32_t>(state.range(0));
  bench_smoothing::run(state, input.image.bgra, input.image.width, input.image.height, *seg.segments, parameters,
                       threads);
  state.counters["threads"] = static_cast<double>(state.range(0) == 0 ? WorkPool::hardware_threads() : state.range(0));
}

void BM_TraceSegmentationText(benchmark::State& state) { segmentation_stage(state, text()); }
void BM_TraceSegmentationScan(benchmark::State& state) { segmentation_stage(state, scan()); }
void BM_TraceSegmentationPhoto(benchmark::State& state) { segmentation_stage(state, photo()); }
void BM_TraceSmoothingText(benchmark::State& state) { smoothing_stage(state, text()); }
void BM_TraceSmoothingScan(benchmark::State& state) { smoothing_stage(state, scan()); }
void BM_TraceSmoothingPhoto(benchmark::State& state) { smoothing_stage(state, photo()); }
// The photograph beside other work that keeps every hardware thread busy (a
// spinning thread per hardware thread): one per hardware thread should not
// be far slower there than one thread.
void BM_TraceSmoothingPhotoBusyMachine(benchmark::State& state) {
  segmented(photo());
  std::atomic<bool> stop{false};
  std::vector<std::jthread> load;
  for (std::uint32_t k = 0; k < WorkPool::hardware_threads(); ++k) {
    load.emplace_back([&stop] {
      while (!stop.load(std::memory_order_relaxed)) {
      }
    });
  }
  smoothing_stage(state, photo());
  stop = true;
}

BENCHMARK(BM_TraceSegmentationText)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TraceSegmentationScan)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TraceSegmentationPhoto)->Unit(benchmark::kMillisecond)->Iterations(1);
// One thread, then one per hardware thread.
BENCHMARK(BM_TraceSmoothingText)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(1)->Arg(0)->UseRealTime();
BENCHMARK(BM_TraceSmoothingScan)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(1)->Arg(0)->UseRealTime();
BENCHMARK(BM_TraceSmoothingPhoto)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(1)->Arg(0)->UseRealTime();
BENCHMARK(BM_TraceSmoothingPhotoBusyMachine)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Arg(1)
    ->Arg(0)
    ->UseRealTime();

}  // namespace
