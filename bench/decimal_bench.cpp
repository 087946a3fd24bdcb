// Decimal text and the contour angle step on a million values each. The
// decimal figures are reported beside snprintf on the same values in the same
// run; the angle step reports how often its big-integer fallback ran.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/exact/arctangent.h"
#include "engine/exact/decimal_format.h"

namespace {

namespace df = quillory::decimal_format;
namespace at = quillory::arctangent;

constexpr std::size_t kCount = 1000000;

// Output coordinates and colour components: mostly page-sized values with
// fractions, some integers, small and large magnitudes, negatives.
const std::vector<double>& values() {
  static const std::vector<double> v = [] {
    std::mt19937_64 rng(2026);
    std::uniform_real_distribution<double> page(0.0, 5000.0);
    std::uniform_real_distribution<double> exponent(-8.0, 12.0);
    std::vector<double> out;
    out.reserve(kCount);
    for (std::size_t i = 0; i < kCount; ++i) {
      double x;
      switch (i % 10) {
        case 0: x = std::round(page(rng)); break;
        case 1: x = static_cast<double>(rng() % 256) * 0.003921568859368563; break;
        case 2: x = std::pow(10.0, exponent(rng)); break;
        case 3: x = -page(rng); break;
        default: x = page(rng); break;
      }
      out.push_back(x);
    }
    return out;
  }();
  return v;
}

template <class Format>
void run_format(benchmark::State& state, Format format) {
  const std::vector<double>& v = values();
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (double x : v) {
      std::string s = format(x);
      bytes += s.size();
      benchmark::DoNotOptimize(s.data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * v.size()));
  benchmark::DoNotOptimize(bytes);
}

void BM_FixedDecimal3(benchmark::State& state) {
  run_format(state, [](double x) { return df::fixed_decimal(x, 3); });
}
void BM_Snprintf3f(benchmark::State& state) {
  run_format(state, [](double x) {
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, "%.3f", x);
    return std::string(buf, static_cast<std::size_t>(n));
  });
}
void BM_FixedDecimal16(benchmark::State& state) {
  run_format(state, [](double x) { return df::fixed_decimal(x, 16); });
}
void BM_Snprintf16f(benchmark::State& state) {
  run_format(state, [](double x) {
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, "%.16f", x);
    return std::string(buf, static_cast<std::size_t>(n));
  });
}
void BM_StreamGeneralDecimal(benchmark::State& state) {
  run_format(state, [](double x) { return df::stream_general_decimal(x); });
}
void BM_Snprintf6g(benchmark::State& state) {
  run_format(state, [](double x) {
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%.6g", x);
    return std::string(buf, static_cast<std::size_t>(n));
  });
}

BENCHMARK(BM_FixedDecimal3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Snprintf3f)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FixedDecimal16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Snprintf16f)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamGeneralDecimal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Snprintf6g)->Unit(benchmark::kMillisecond);

// Contour edges: node differences of a few pixels with subpixel parts, a
// share of axis-aligned edges, and the previous edge's angle.
struct Edge {
  double dy, dx, prev;
};

const std::vector<Edge>& edges() {
  static const std::vector<Edge> e = [] {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> d(-3.0, 3.0);
    std::uniform_real_distribution<double> a(-3.14159, 3.14159);
    std::vector<Edge> out;
    out.reserve(kCount);
    for (std::size_t i = 0; i < kCount; ++i) {
      Edge edge{d(rng), d(rng), a(rng)};
      if (i % 8 == 0) edge.dy = 0.0;
      if (i % 8 == 1) edge.dx = 0.0;
      if (i % 16 == 2) edge.dy = std::round(edge.dy);
      out.push_back(edge);
    }
    return out;
  }();
  return e;
}

void BM_ContourAngleStep(benchmark::State& state) {
  const std::vector<Edge>& e = edges();
  // How often the fixed computation hands over to big integers, counted once.
  std::size_t fallbacks = 0;
  for (const Edge& edge : e) {
    if (!at::detail::angle_step_fixed(edge.dy, edge.dx, edge.prev)) ++fallbacks;
  }
  double sum = 0;
  for (auto _ : state) {
    for (const Edge& edge : e) sum += at::contour_angle_step(edge.dy, edge.dx, edge.prev).second;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * e.size()));
  state.counters["fallbacks"] = static_cast<double>(fallbacks);
  state.counters["edges"] = static_cast<double>(e.size());
}
BENCHMARK(BM_ContourAngleStep)->Unit(benchmark::kMillisecond);

// As the smoothing stage walks a contour: each step is taken from the angle
// of the edge before, so one call waits for the previous one's angle.
void BM_ContourAngleStepChained(benchmark::State& state) {
  const std::vector<Edge>& e = edges();
  double sum = 0;
  for (auto _ : state) {
    double previous = 0;
    for (const Edge& edge : e) {
      const auto [angle, step] = at::contour_angle_step(edge.dy, edge.dx, previous);
      sum += step;
      previous = angle;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * e.size()));
}
BENCHMARK(BM_ContourAngleStepChained)->Unit(benchmark::kMillisecond);

// The angles of edges e worked out a run at a time ahead of the steps that
// chain them, every edge moving, as the smoothing stage does.
void chain_angle_runs(benchmark::State& state, const std::vector<Edge>& e) {
  constexpr std::size_t kRun = at::AngleRun::kEdges;
  at::AngleRun run;
  std::array<bool, kRun> moves;
  moves.fill(true);
  std::array<double, kRun> steps{};
  double sum = 0;
  for (auto _ : state) {
    double previous = 0;
    for (std::size_t first = 0; first < e.size(); first += kRun) {
      const std::size_t count = std::min(kRun, e.size() - first);
      for (std::size_t i = 0; i < count; ++i) {
        run.dy()[i] = e[first + i].dy;
        run.dx()[i] = e[first + i].dx;
      }
      run.measure(count);
      previous = run.chain(count, moves, previous, steps);
      for (std::size_t i = 0; i < count; ++i) sum += steps[i];
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * e.size()));
}

// The same chain on the random edges.
void BM_AngleRunChained(benchmark::State& state) { chain_angle_runs(state, edges()); }
BENCHMARK(BM_AngleRunChained)->Unit(benchmark::kMillisecond);

// Edges as a smoothed contour has them: no zero component, each turning a
// little from the one before (so the signs of the components come in runs,
// broken where the contour turns past an axis), a few pixels long.
const std::vector<Edge>& contour_edges() {
  static const std::vector<Edge> e = [] {
    std::mt19937_64 rng(11);
    std::normal_distribution<double> turn(0.0, 0.35);
    std::uniform_real_distribution<double> length(0.4, 2.5);
    std::vector<Edge> out;
    out.reserve(kCount);
    double theta = 0;
    for (std::size_t i = 0; i < kCount; ++i) {
      theta += turn(rng);
      const double r = length(rng);
      out.push_back({r * std::sin(theta), r * std::cos(theta), 0.0});
    }
    return out;
  }();
  return e;
}

// The angle runs of a contour walk on those edges.
void BM_AngleRunContour(benchmark::State& state) { chain_angle_runs(state, contour_edges()); }
BENCHMARK(BM_AngleRunContour)->Unit(benchmark::kMillisecond);

void BM_Atan2(benchmark::State& state) {
  const std::vector<Edge>& e = edges();
  double sum = 0;
  for (auto _ : state) {
    for (const Edge& edge : e) sum += std::atan2(edge.dy, edge.dx) - edge.prev;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * e.size()));
}
BENCHMARK(BM_Atan2)->Unit(benchmark::kMillisecond);

}  // namespace
