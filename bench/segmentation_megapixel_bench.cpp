// Segmentation at one megapixel, where its cost grows fastest: the
// photograph-like scene, a noisy photograph with thousands of patches, a
// scanned drawing with paper grain and anti-aliased text, each segmented
// with the "high" basic-mode row of its category, on one thread (argument 1)
// and on one per hardware thread (argument 0); all four also on three, and
// the photographs on four (figures that hold up better on a machine busy
// with other work, run on as many cores as threads); the text once more
// with blending. The greedy region passes run on the caller's thread either
// way; the renumbering between them, and the subpixel model's pricing, are
// what the other threads share. Wall time is the figure to read for the
// second, and the "regions" counter ties a figure to its result.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "bench/bench_photograph.h"
#include "bench/segmentation_run.h"
#include "bench/trace_inputs.h"
#include "engine/core/region_data.h"
#include "engine/core/work_pool.h"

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

// The renumbering between passes alone, which the pool shares: the noisy
// photograph's map after a run cut to five passes (some 13,000 regions,
// about as many as the whole run ends with), renumbered with every region's
// sums added anew, on 1, 4 and all threads. Set beside the whole
// segmentation's figures, it shows what the renumbering gains from threads.
void BM_RenumberMegapixelNoisyPhotograph(benchmark::State& state) {
  static const bench_inputs::Image image = bench_inputs::noisy_photograph(kSide, kSide, 12000);
  static const std::vector<std::int32_t> labels = [] {
    Json parameters = bench_segmentation::basic_parameters("photograph", "high");
    parameters["Segmenter::max_iterations"] = 5;
    auto regions = segmentation::presegment_regions(kSide, kSide, image.bgra, parameters);
    if (!regions) throw std::runtime_error(regions.error().message);
    return regions->labels;
  }();
  const auto threads = static_cast<std::uint32_t>(state.range(0));
  const auto pool = threads == 1 ? nullptr : std::make_shared<WorkPool>(threads);
  ConnectedMoments result;
  RenumberScratch scratch;
  for (auto _ : state) {
    auto done = region_data::rebuild_connected_moments_into(kSide, image.bgra, labels, std::nullopt, {}, result,
                                                            scratch, pool.get(), {}, {true, {}});
    if (!done) {
      state.SkipWithError(done.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(result.labels.data());
  }
  state.counters["regions"] = static_cast<double>(result.statistics.size());
}

BENCHMARK(BM_SegmentMegapixelPhotograph)->Arg(1)->Arg(3)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SegmentMegapixelNoisyPhotograph)
    ->Arg(1)
    ->Arg(3)
    ->Arg(4)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SegmentMegapixelScan)->Arg(1)->Arg(3)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SegmentMegapixelText)->Arg(1)->Arg(3)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SegmentMegapixelAntiAliasedText)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenumberMegapixelNoisyPhotograph)->Arg(1)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SegmentMegapixelAntiAliasedScan)->Arg(1)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
