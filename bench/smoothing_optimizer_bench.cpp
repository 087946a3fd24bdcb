// The conjugate-gradient optimiser's own work between energy evaluations
// (its direction updates, norms and slopes, the line searches' moves of
// the positions), on an energy that costs next to nothing: a separable
// quadratic over as many nodes as the smoothing of a 1-megapixel photograph
// has, evaluated range by range on the pool. What the counter shows is what
// every smoothing iteration spends outside its energy. Target: as little
// as the optimiser's results allow, on one thread and on all of them.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "engine/core/work_pool.h"
#include "engine/smooth/smoothing_optimizer.h"

namespace {

using namespace quillory;
using namespace quillory::smoothing;

constexpr std::size_t kNodesPerRange = 4096;

// sum_k a_k (x_k - c_k)^2 + b_k (y_k - e_k)^2 over the free nodes; the first
// four nodes are the image corners. Range sums are added in range order.
class CheapQuadratic : public Objective {
 public:
  CheapQuadratic(std::size_t nodes, double width, double height, WorkPool* pool)
      : width_(width), height_(height), pool_(pool) {
    positions_.resize(nodes);
    weights_.resize(nodes);
    centres_.resize(nodes);
    positions_[0] = {0, 0};
    positions_[1] = {0, height};
    positions_[2] = {width, 0};
    positions_[3] = {width, height};
    std::uint32_t state = 1;
    const auto next = [&state] {
      state = state * 1664525u + 1013904223u;
      return (state >> 8) / 16777216.0;
    };
    for (std::size_t k = 4; k < nodes; ++k) {
      positions_[k] = {1 + (width - 2) * next(), 1 + (height - 2) * next()};
      centres_[k] = {positions_[k][0] + next() - 0.5, positions_[k][1] + next() - 0.5};
      weights_[k] = {0.5 + next(), 0.5 + next()};
    }
  }
  Positions& positions() override { return positions_; }
  std::array<std::int64_t, 4> border_counts() const override { return {2, 2, 0, 0}; }
  std::expected<double, InputError> energy_only() override { return evaluate(nullptr); }
  std::expected<double, InputError> energy_with_gradient(std::vector<double>& gradient) override {
    return evaluate(&gradient);
  }
  void gradient_only(std::vector<double>& gradient) override { evaluate(&gradient); }
  WorkPool* pool() const override { return pool_; }

 private:
  double evaluate(std::vector<double>* gradient) {
    if (gradient != nullptr) gradient->assign(2 * positions_.size(), 0.0);
    sums_.assign(std::max<std::size_t>(1, WorkPool::split_count(pool_, positions_.size(), kNodesPerRange)), 0.0);
    WorkPool::split(pool_, positions_.size(), kNodesPerRange, [&](std::size_t c, std::size_t begin, std::size_t end) {
      double s = 0;
      for (std::size_t k = std::max<std::size_t>(begin, 4); k < end; ++k) {
        const double dx = positions_[k][0] - centres_[k][0], dy = positions_[k][1] - centres_[k][1];
        s += weights_[k][0] * dx * dx + weights_[k][1] * dy * dy;
        if (gradient != nullptr) {
          (*gradient)[2 * k] = 2 * weights_[k][0] * dx;
          (*gradient)[2 * k + 1] = 2 * weights_[k][1] * dy;
        }
      }
      sums_[c] = s;
    });
    double e = 0;
    for (double s : sums_) e += s;
    return e;
  }

  double width_, height_;
  WorkPool* pool_;
  Positions positions_, weights_, centres_;
  std::vector<double> sums_;
};

// state.range(0): threads (0: one per hardware thread). About as many nodes
// as the 1-megapixel photograph's smoothing moves.
void BM_OptimizerOwnPasses(benchmark::State& state) {
  constexpr std::size_t kNodes = 400000;
  constexpr std::int64_t kIterations = 40;
  WorkPool pool(static_cast<std::uint32_t>(state.range(0)));
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    CheapQuadratic energy(kNodes, 1000, 1000, &pool);
    LineSearchInput line;
    line.width = 1000;
    line.height = 1000;
    line.epsilon = 0.01;
    line.min_epsilon = 1e-4;
    line.max_epsilon = 0.5;
    line.step_fraction = 0.5;
    line.max_passes = 1;
    line.use_eps_from_step = true;
    CgControls controls;
    controls.max_iter = kIterations;
    controls.iter_for_restart = 5;
    controls.rel_tol = -1;  // never small: every iteration runs
    controls.keep_gradient = false;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto result = run_conjugate_gradient(energy, line, controls, std::nullopt, nullptr, {});
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result) {
      state.SkipWithError(result.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(result->positions.data());
  }
  state.counters["us_per_iteration"] = 1e6 * seconds / static_cast<double>(state.iterations() * kIterations);
  state.counters["threads"] = pool.threads();
}

BENCHMARK(BM_OptimizerOwnPasses)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
