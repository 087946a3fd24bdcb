// Segmentation at one megapixel, where its cost grows fastest: the
// photograph-like scene, a noisy photograph with thousands of patches, a
// scanned drawing with paper grain and anti-aliased text, each segmented
// with the "high" basic-mode row of its category, on one thread (argument 1)
// and on one per hardware thread (argument 0); the text once more with
// blending. The greedy region passes run on the caller's thread either way;
// the renumbering between them, and the subpixel model's pricing, are what
// the other threads share. Wall time is the figure to read for the second,
// and the "regions" counter ties a figure to its result.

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
  bench_segmentation::run(state, bytes, kSide, kSide, bench_segmentation::basic_parameters("photograph", "high"),
                          static_cast<std::uint32_t>(state.range(0)));
}

void BM_SegmentMegapixelNoisyPhotograph(benchmark::State& state) {
  static const bench_inputs::Image image = bench_inputs::noisy_photograph(kSide, kSide, 12000);
  bench_segmentation::run(state, image.bgra, kSide, kSide, bench_segmentation::basic_parameters("photograph", "high"),
                          static_cast<std::uint32_t>(state.range(0)));
}

// Without blending, so that the figure is the region merging alone and not
// the subpixel model that anti-aliased images add after it.
void BM_SegmentMegapixelScan(benchmark::State& state) {
  static const bench_inputs::Image image = bench_inputs::scanned_drawing(kSide, kSide);
  bench_segmentation::run(state, image.bgra, kSide, kSide,
                          bench_segmentation::basic_parameters("artwork-without-blending", "high"),
                          static_cast<std::uint32_t>(state.range(0)));
}

void BM_SegmentMegapixelText(benchmark::State& state) {
  static const bench_inputs::Image image = bench_inputs::antialiased_text(kSide, kSide);
  bench_segmentation::run(state, image.bgra, kSide, kSide,
                          bench_segmentation::basic_parameters("artwork-without-blending", "high"),
                          static_cast<std::uint32_t>(state.range(0)));
}

// The same text with blending: the subpixel model after the region merging,
// whose merging passes, colour selection and statistics the threads share.
void BM_SegmentMegapixelAntiAliasedText(benchmark::State& state) {
  static const bench_inputs::Image image = bench_inputs::antialiased_text(kSide, kSide);
  bench_segmentation::run(state, image.bgra, kSide, kSide,
                          bench_segmentation::basic_parameters("artwork-with-blending", "high"),
                          static_cast<std::uint32_t>(state.range(0)));
}

// The scanned drawing with blending: its paper is one region whose band runs
// along every stroke, so the subpixel model's steps for it price hundreds of
// thousands of band pixels per candidate, shared out on the pool. Also on
// four threads, a figure that holds up on a machine busy with other work.
void BM_SegmentMegapixelAntiAliasedScan(benchmark::State& state) {
  static const bench_inputs::Image image = bench_inputs::scanned_drawing(kSide, kSide);
  bench_segmentation::run(state, image.bgra, kSide, kSide,
                          bench_segmentation::basic_parameters("artwork-with-blending", "high"),
                          static_cast<std::uint32_t>(state.range(0)));
}

BENCHMARK(BM_SegmentMegapixelPhotograph)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SegmentMegapixelNoisyPhotograph)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SegmentMegapixelScan)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SegmentMegapixelText)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SegmentMegapixelAntiAliasedText)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SegmentMegapixelAntiAliasedScan)->Arg(1)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
