// Segmentation at one megapixel, where its cost grows fastest: the
// photograph-like scene, a noisy photograph with thousands of patches, a
// scanned drawing with paper grain and anti-aliased text, each segmented
// with the "high" basic-mode row of its category. The region merging runs on
// the caller's thread whatever the machine has, so one figure per input is
// the whole story; the "regions" counter ties a figure to its result.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench_photograph.h"
#include "bench/segmentation_run.h"
#include "bench/trace_inputs.h"

namespace {

using namespace quillory;

constexpr std::uint64_t kSide = 1000;

void BM_SegmentMegapixelPhotograph(benchmark::State& state) {
  static const std::vector<std::uint8_t> bytes = bench_photograph::photograph(kSide, kSide, 2);
  bench_segmentation::run(state, bytes, kSide, kSide, bench_segmentation::basic_parameters("photograph", "high"));
}

void BM_SegmentMegapixelNoisyPhotograph(benchmark::State& state) {
  static const bench_inputs::Image image = bench_inputs::noisy_photograph(kSide, kSide, 12000);
  bench_segmentation::run(state, image.bgra, kSide, kSide, bench_segmentation::basic_parameters("photograph", "high"));
}

// Without blending, so that the figure is the region merging alone and not
// the subpixel model that anti-aliased images add after it.
void BM_SegmentMegapixelScan(benchmark::State& state) {
  static const bench_inputs::Image image = bench_inputs::scanned_drawing(kSide, kSide);
  bench_segmentation::run(state, image.bgra, kSide, kSide,
                          bench_segmentation::basic_parameters("artwork-without-blending", "high"));
}

void BM_SegmentMegapixelText(benchmark::State& state) {
  static const bench_inputs::Image image = bench_inputs::antialiased_text(kSide, kSide);
  bench_segmentation::run(state, image.bgra, kSide, kSide,
                          bench_segmentation::basic_parameters("artwork-without-blending", "high"));
}

BENCHMARK(BM_SegmentMegapixelPhotograph)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentMegapixelNoisyPhotograph)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentMegapixelScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentMegapixelText)->Unit(benchmark::kMillisecond);

}  // namespace
