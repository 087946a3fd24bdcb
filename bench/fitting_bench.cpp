// The fitting stage (loading the contour graph into the fitter and one run)
// on the contours of a 150,000-pixel photograph-like segmentation. Target:
// under 0.5 s on one core.
//
// The graph is extracted from a synthetic label image (a smooth field with
// fine detail, cut into twelve levels and split into 4-connected regions) and
// then relaxed towards its contour neighbours, standing in for the smoothing
// stage: nodes leave the pixel corners as they do after smoothing.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/contour_fitting.h"
#include "engine/contours.h"

namespace {

using namespace quillory;

constexpr int kWidth = 500, kHeight = 300;

double field(int x, int y) {
  const double fx = x, fy = y;
  double v = std::sin(fx / 37.0) * std::cos(fy / 23.0) + 0.6 * std::sin((fx + 2 * fy) / 17.0) +
             0.35 * std::cos((3 * fx - fy) / 9.0) + 0.25 * std::sin(fx * fy / 900.0);
  // A little per-pixel grain, as in a photograph.
  std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  v += 0.08 * (static_cast<double>(h & 0xffff) / 65535.0 - 0.5);
  return v;
}

// Levels of the field, renumbered as 4-connected regions in first raster order.
ContourInput segmentation() {
  std::vector<int> level(kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int l = static_cast<int>(std::floor((field(x, y) + 2.5) * 2.4));
      level[y * kWidth + x] = l < 0 ? 0 : (l > 11 ? 11 : l);
    }
  }
  ContourInput in;
  in.width = kWidth;
  in.height = kHeight;
  in.anti_alias = true;
  in.labels.assign(level.size(), -1);
  std::vector<int> stack;
  for (int start = 0; start < kWidth * kHeight; ++start) {
    if (in.labels[start] >= 0) continue;
    const auto label = static_cast<std::int64_t>(in.counts.size());
    std::int64_t count = 0;
    stack.assign(1, start);
    in.labels[start] = label;
    while (!stack.empty()) {
      const int p = stack.back();
      stack.pop_back();
      ++count;
      const int x = p % kWidth, y = p / kWidth;
      const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
      for (const auto& n : next) {
        if (n[0] < 0 || n[1] < 0 || n[0] >= kWidth || n[1] >= kHeight) continue;
        const int q = n[1] * kWidth + n[0];
        if (in.labels[q] < 0 && level[q] == level[p]) {
          in.labels[q] = label;
          stack.push_back(q);
        }
      }
    }
    in.counts.push_back(count);
    in.colors.push_back(level[start]);
  }
  for (int k = 0; k < 12; ++k) {
    const double c = k / 11.0;
    in.palette.insert(in.palette.end(), {c, c, c, 1.0});
  }
  return in;
}

// Three relaxation passes: every free node moves halfway to the mean of its
// contour neighbours.
Geometry smoothed_geometry() {
  Geometry g = contours::extract_contours(segmentation()).value();
  std::vector<std::vector<std::uint64_t>> around(g.nodes.size());
  for (const Region& r : g.regions) {
    const std::size_t n = r.contour.size();
    for (std::size_t j = 0; j < n; ++j) {
      around[r.contour[j]].push_back(r.contour[(j + n - 1) % n]);
      around[r.contour[j]].push_back(r.contour[(j + 1) % n]);
    }
  }
  for (int pass = 0; pass < 3; ++pass) {
    std::vector<Node> next = g.nodes;
    for (std::size_t i = 0; i < g.nodes.size(); ++i) {
      if (g.nodes[i].kind == kNodeFixed || (g.nodes[i].flags & kFlagBorder) || around[i].empty()) continue;
      double sx = 0, sy = 0;
      for (std::uint64_t k : around[i]) {
        sx += g.nodes[k].x;
        sy += g.nodes[k].y;
      }
      const double count = static_cast<double>(around[i].size());
      next[i].x = 0.5 * g.nodes[i].x + 0.5 * sx / count;
      next[i].y = 0.5 * g.nodes[i].y + 0.5 * sy / count;
    }
    g.nodes = std::move(next);
  }
  return g;
}

void BM_FittingStage(benchmark::State& state, double initial, double final_threshold, double iterations) {
  static const Geometry geometry = smoothed_geometry();
  const FittingParameters parameters{initial, final_threshold, iterations};
  std::size_t cubics = 0;
  for (auto _ : state) {
    ContourFitter fitter;
    if (!fitter.set_regions(geometry)) state.SkipWithError("the graph was refused");
    auto result = fitter.run(parameters);
    if (!result) state.SkipWithError(result.error().message.c_str());
    cubics = result->cubics.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["nodes"] = static_cast<double>(geometry.nodes.size());
  state.counters["regions"] = static_cast<double>(geometry.regions.size());
  state.counters["cubics"] = static_cast<double>(cubics);
}

BENCHMARK_CAPTURE(BM_FittingStage, photo_1e-8_0.2_x20, 1e-8, 0.2, 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FittingStage, photo_1e-4_0.5_x10, 1e-4, 0.5, 10)->Unit(benchmark::kMillisecond);

}  // namespace
