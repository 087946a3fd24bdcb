#pragma once
// What the segmentation benchmarks share: the basic-mode parameters of a
// profile row and the timed loop that segments one image with them.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "engine/core/json_read.h"
#include "engine/document/settings.h"
#include "engine/segment/segmentation.h"

namespace quillory::bench_segmentation {

// The resolved parameters of the basic-mode row for `category` and `quality`.
inline Json basic_parameters(const char* category, const char* quality) {
  auto p = settings::resolve_parameters(
      Json{{"stage", "segmentation"}, {"mode", "basic"}, {"category", category}, {"quality", quality}});
  if (!p) throw std::runtime_error(p.error().message);
  return *p;
}

// Segments the w x h BGRA image once per iteration on `threads` threads (0:
// one per hardware thread); the "regions" counter is the region count of the
// result, items are pixels.
inline void run(benchmark::State& state, const std::vector<std::uint8_t>& bytes, std::uint64_t w, std::uint64_t h,
                const Json& parameters, std::uint32_t threads = 1) {
  std::size_t regions = 0;
  for (auto _ : state) {
    auto result = segmentation::segment(bytes, w, h, parameters, std::nullopt, threads);
    if (!result) {
      state.SkipWithError(result.error().message.c_str());
      return;
    }
    regions = result->counts.size();
    benchmark::DoNotOptimize(result->labels.data());
  }
  state.counters["regions"] = static_cast<double>(regions);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(w * h));
}

}  // namespace quillory::bench_segmentation
