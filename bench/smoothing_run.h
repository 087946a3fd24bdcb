#pragma once
// What the smoothing benchmarks share: the timed loop that extracts the
// contours of one segmentation and smooths them.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/core/json_read.h"
#include "engine/segment/segmentation.h"
#include "engine/smooth/contour_smoothing.h"
#include "engine/smooth/contours.h"

namespace quillory::bench_smoothing {

// The contour extraction's input for a segmentation of a w x h image.
inline ContourInput contour_input(const SegmentResult& segments, std::uint64_t w, std::uint64_t h, bool anti_alias) {
  ContourInput in;
  in.labels.assign(segments.labels.begin(), segments.labels.end());
  in.counts.assign(segments.counts.begin(), segments.counts.end());
  in.colors.assign(segments.color_indices.begin(), segments.color_indices.end());
  in.palette.assign(segments.palette.begin(), segments.palette.end());
  in.width = static_cast<double>(w);
  in.height = static_cast<double>(h);
  in.anti_alias = anti_alias;
  return in;
}

// Extraction and the whole smoothing stage of the w x h BGRA image's
// segmentation, once per iteration, on `threads` threads (0: one per
// hardware thread). Counters: regions and nodes of the result.
inline void run(benchmark::State& state, std::span<const std::uint8_t> pixels, std::uint64_t w, std::uint64_t h,
                const SegmentResult& segments, const Json& parameters, std::uint32_t threads) {
  const ContourInput in = contour_input(segments, w, h, parameters["Shared::is_anti_aliased"] == 1);
  // Resolved once, as the document's stage does.
  const SmoothingParameters resolved = SmoothingParameters::from_json(parameters);
  std::size_t nodes = 0;
  for (auto _ : state) {
    auto geometry = contours::extract_contours(in);
    if (!geometry) {
      state.SkipWithError(geometry.error().message.c_str());
      return;
    }
    auto random_state = std::make_shared<std::uint32_t>(1);
    ContourSmoothingRequest request{pixels, &*geometry, in.labels, in.palette, resolved, w, h};
    request.threads = threads;
    auto result = contour_smoothing::smooth_contour_geometry(request,
                                                             [random_state] {
                                                               *random_state = (*random_state * 2003u) % 9973u;
                                                               return *random_state * 0.0001002707309736288;
                                                             },
                                                             {});
    if (!result) {
      state.SkipWithError(result.error().message.c_str());
      return;
    }
    nodes = result->geometry.nodes.size();
    benchmark::DoNotOptimize(result->geometry.nodes.data());
  }
  state.counters["regions"] = static_cast<double>(segments.counts.size());
  state.counters["nodes"] = static_cast<double>(nodes);
}

}  // namespace quillory::bench_smoothing
