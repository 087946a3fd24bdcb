// The conjugate-gradient optimiser and its line searches on plain
// functions of the node positions, independent of the contour energy.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "engine/core/work_pool.h"
#include "engine/smooth/smoothing.h"

namespace quillory::smoothing {
namespace {

// The test energies find their gradient apart from their energy.
class SeparateGradient : public Objective {
 public:
  std::expected<double, InputError> energy_with_gradient(std::vector<double>& gradient) final {
    auto e = energy_only();
    gradient_only(gradient);
    return e;
  }
};

// Nodes 0..3 are the image corners of a 10 x 10 image (border counts
// 2, 2, 0, 0); the rest are free. The energy is a sum of positive definite
// quadratics around per-node centres, with a coupling term so that the
// level sets are skewed ellipses.
class Quadratic : public SeparateGradient {
 public:
  Quadratic(std::vector<std::array<double, 2>> centres, std::vector<std::array<double, 2>> start)
      : centres_(std::move(centres)) {
    positions_ = {{0, 0}, {0, 10}, {10, 0}, {10, 10}};
    positions_.insert(positions_.end(), start.begin(), start.end());
  }
  Positions& positions() override { return positions_; }
  std::array<std::int64_t, 4> border_counts() const override { return {2, 2, 0, 0}; }
  std::expected<double, InputError> energy_only() override {
    ++energy_calls;
    double e = 0;
    for (std::size_t k = 0; k < centres_.size(); ++k) {
      const double dx = positions_[k + 4][0] - centres_[k][0], dy = positions_[k + 4][1] - centres_[k][1];
      e += 3 * dx * dx + dy * dy + 1.5 * dx * dy;
    }
    return e;
  }
  void gradient_only(std::vector<double>& gradient) override {
    gradient.assign(2 * positions_.size(), 0.0);
    for (std::size_t k = 0; k < centres_.size(); ++k) {
      const double dx = positions_[k + 4][0] - centres_[k][0], dy = positions_[k + 4][1] - centres_[k][1];
      gradient[2 * (k + 4)] = 6 * dx + 1.5 * dy;
      gradient[2 * (k + 4) + 1] = 2 * dy + 1.5 * dx;
    }
  }
  int energy_calls = 0;

 private:
  std::vector<std::array<double, 2>> centres_;
  Positions positions_;
};

LineSearchInput line_input() {
  LineSearchInput in;
  in.width = 10;
  in.height = 10;
  in.epsilon = 0.1;
  in.min_epsilon = 1e-4;
  in.max_epsilon = 0.5;
  in.max_step_size = 0;
  in.step_fraction = 0.5;
  in.relative_tolerance = 0.0;
  in.max_passes = 4;
  in.use_eps_from_step = true;
  return in;
}

CgControls cg_controls(std::int64_t max_iter) {
  CgControls c;
  c.min_iter = 0;
  c.max_iter = max_iter;
  c.iter_for_restart = 1000;
  c.knock_out_count_down = 2;
  c.rel_tol = 1e-14;
  c.abs_tol = 1e-14;
  return c;
}

// An energy with kinks (sum of |x - c| terms) so that parabola moves miss and
// trials are rejected; it records where it was evaluated and where the
// optimiser accepted.
class Kinked : public SeparateGradient {
 public:
  Kinked() { positions_ = {{0, 0}, {0, 10}, {10, 0}, {10, 10}, {7.3, 2.1}, {1.2, 8.8}}; }
  Positions& positions() override { return positions_; }
  std::array<std::int64_t, 4> border_counts() const override { return {2, 2, 0, 0}; }
  std::expected<double, InputError> energy_only() override {
    evaluated.push_back(positions_);
    double e = 0;
    for (std::size_t k = 4; k < positions_.size(); ++k)
      e += std::fabs(positions_[k][0] - 4.5) + 2 * std::fabs(positions_[k][1] - 5.5) +
           0.1 * (positions_[k][0] * positions_[k][0]);
    return e;
  }
  void gradient_only(std::vector<double>& gradient) override {
    gradient.assign(2 * positions_.size(), 0.0);
    for (std::size_t k = 4; k < positions_.size(); ++k) {
      gradient[2 * k] = (positions_[k][0] > 4.5 ? 1.0 : -1.0) + 0.2 * positions_[k][0];
      gradient[2 * k + 1] = positions_[k][1] > 5.5 ? 2.0 : -2.0;
    }
  }
  void accept() override {
    ASSERT_FALSE(evaluated.empty());
    // Only the point just evaluated can be accepted, never an older trial.
    EXPECT_EQ(evaluated.back(), positions_);
    accepted.push_back(positions_);
  }
  std::vector<Positions> evaluated, accepted;

 private:
  Positions positions_;
};

// An energy that keeps records between evaluations (the image energy) relies
// on the optimiser naming the accepted points: its start, the end of every
// line-search pass (kept or restored), an accepted blind step.
TEST(SmoothingOptimizer, AcceptsExactlyThePointsTheSearchesEndAt) {
  for (const bool blind : {false, true}) {
    Kinked k;
    LineSearchInput in = line_input();
    in.max_passes = 2;
    std::optional<CachedLineState> cache;
    if (blind) cache = CachedLineState{1, 2, 0.5, 0, 0};
    std::vector<Positions> ends;
    const IterationStep record = [&](std::int64_t) -> std::expected<void, InputError> {
      ends.push_back(k.positions());
      return {};
    };
    auto out = run_conjugate_gradient(k, in, cg_controls(12), cache, nullptr, record);
    ASSERT_TRUE(out) << out.error().message;
    ASSERT_FALSE(k.accepted.empty());
    EXPECT_EQ(k.accepted.front(), k.evaluated.front());  // the start
    // Every iteration's end point was accepted, in order.
    std::size_t next = 0;
    for (const Positions& end : ends) {
      while (next < k.accepted.size() && k.accepted[next] != end) ++next;
      EXPECT_LT(next, k.accepted.size()) << (blind ? "seeing/blind" : "quadratic");
    }
    // Trials were evaluated and not accepted, so the check above means something.
    EXPECT_GT(k.evaluated.size(), k.accepted.size() + ends.size());
  }
}

TEST(SmoothingOptimizer, MovePointsKeepsBorderGroupsOnTheBorder) {
  // Left 3, right 2, top 1, bottom 1, then two interior nodes, the second near the border.
  Positions p(9, {5, 5});
  LineSearchInput in = line_input();
  in.near_border_nodes = {8};
  std::vector<double> direction(18, 0.0);
  direction[16] = -100;  // node 8 runs out of the image to the left
  direction[17] = std::nan("");
  move_points(p, {3, 2, 1, 1}, in, direction, 1.0);
  const Positions expected{{0, 0}, {0, 5}, {0, 10}, {10, 0}, {10, 10}, {5, 0}, {5, 10}, {5, 5}, {0.01, 0.01}};
  EXPECT_EQ(p, expected);
}

TEST(SmoothingOptimizer, ZeroDirectionLeavesPositionsInOnePass) {
  Quadratic q({{3, 4}}, {{6, 6}});
  const std::vector<double> direction(10, 0.0);
  const double f = *q.energy_only();
  LineSearchInput in = line_input();
  in.use_eps_from_step = false;
  auto out = quadratic_line(q, in, direction, f, true);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->iterations, 1);
  EXPECT_EQ(out->step, 0);
  EXPECT_EQ(out->energy, f);
  EXPECT_EQ(out->epsilon, 0.1);
  ASSERT_TRUE(out->gradient.has_value());
  EXPECT_EQ(q.positions()[4], (std::array<double, 2>{6, 6}));
}

TEST(SmoothingOptimizer, QuadraticLineFindsTheMinimumAlongTheLine) {
  // Along x only: f(t) = 3 (3 + t - 3)^2 ... from x = 6 towards the centre 3.
  Quadratic q({{3, 6}}, {{6, 6}});
  std::vector<double> direction(10, 0.0);
  direction[8] = -1;
  LineSearchInput in = line_input();
  in.epsilon = 0.5;
  in.max_passes = 1;
  auto out = quadratic_line(q, in, direction, *q.energy_only(), false);
  ASSERT_TRUE(out);
  // The parabola through three exact samples of a quadratic is the quadratic.
  EXPECT_NEAR(q.positions()[4][0], 3, 1e-12);
  EXPECT_NEAR(out->step, 3, 1e-12);
  EXPECT_NEAR(out->energy, 0, 1e-20);
  EXPECT_FALSE(out->gradient.has_value());
  // The next epsilon derives from the step, within the bounds.
  EXPECT_EQ(out->epsilon, 0.5);
}

TEST(SmoothingOptimizer, MaxStepSizeLimitsTheMove) {
  Quadratic q({{3, 6}}, {{6, 6}});
  std::vector<double> direction(10, 0.0);
  direction[8] = -2;
  LineSearchInput in = line_input();
  in.epsilon = 0.5;
  in.max_step_size = 0.25;  // h = 0.25 / 2, the parabola move at most 0.125 of the direction
  in.max_passes = 1;
  auto out = quadratic_line(q, in, direction, *q.energy_only(), false);
  ASSERT_TRUE(out);
  EXPECT_NEAR(out->step, 0.125 + 0.125 + 0.125, 1e-15);
  EXPECT_NEAR(q.positions()[4][0], 6 - 0.75, 1e-12);
}

TEST(SmoothingOptimizer, ConjugateGradientReachesTheKnownMinimum) {
  const std::vector<std::array<double, 2>> centres{{3, 4}, {7.5, 2.25}, {1.5, 8}};
  for (bool seeing_blind : {false, true}) {
    Quadratic q(centres, {{5, 5}, {5, 5}, {5, 5}});
    LineSearchInput in = line_input();
    std::optional<CachedLineState> cache;
    if (seeing_blind) cache = CachedLineState{2, 3, 0.5, 0, 0};
    auto result = run_conjugate_gradient(q, in, cg_controls(200), cache, nullptr, {});
    ASSERT_TRUE(result) << result.error().message;
    for (std::size_t k = 0; k < centres.size(); ++k) {
      EXPECT_NEAR(result->positions[2 * (k + 4)], centres[k][0], 1e-5) << seeing_blind;
      EXPECT_NEAR(result->positions[2 * (k + 4) + 1], centres[k][1], 1e-5) << seeing_blind;
    }
    EXPECT_LT(result->energy, 1e-9);
    // The corners never move.
    EXPECT_EQ(result->positions[6], 10);
    EXPECT_EQ(result->positions[7], 10);
    EXPECT_LT(result->iterations, 200);
    EXPECT_EQ(result->stored_gradient.size(), 14u);

    // Without the last gradient kept, the search runs the same way.
    Quadratic again(centres, {{5, 5}, {5, 5}, {5, 5}});
    LineSearchInput in_again = line_input();
    std::optional<CachedLineState> cache_again;
    if (seeing_blind) cache_again = CachedLineState{2, 3, 0.5, 0, 0};
    CgControls unkept = cg_controls(200);
    unkept.keep_gradient = false;
    auto lean = run_conjugate_gradient(again, in_again, unkept, cache_again, nullptr, {});
    ASSERT_TRUE(lean) << lean.error().message;
    EXPECT_EQ(lean->positions, result->positions) << seeing_blind;
    EXPECT_EQ(lean->energy, result->energy) << seeing_blind;
    EXPECT_EQ(lean->iterations, result->iterations) << seeing_blind;
    EXPECT_EQ(lean->direction, result->direction) << seeing_blind;
    EXPECT_TRUE(lean->stored_gradient.empty());
  }
}

TEST(SmoothingOptimizer, RestartsOnSchedule) {
  Quadratic q({{3, 4}}, {{5, 5}});
  LineSearchInput in = line_input();
  CgControls c = cg_controls(12);
  c.iter_for_restart = 5;
  c.rel_tol = -1;  // never small: run all 12 iterations
  c.abs_tol = 0;
  std::vector<std::int64_t> seen;
  auto result = run_conjugate_gradient(q, in, c, std::nullopt, nullptr, [&](std::int64_t i) {
    seen.push_back(i);
    return std::expected<void, InputError>{};
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(result->iterations, 12);
  EXPECT_EQ(seen.size(), 12u);
  // Restarts after iterations 0, 5 and 10 at least; any further ones come
  // from directions that stopped descending near the minimum.
  EXPECT_GE(result->restarts, 3);
}

TEST(SmoothingOptimizer, CountdownStopsAfterMinIterations) {
  // Start at the minimum: every iteration is small.
  Quadratic q({{3, 4}}, {{3, 4}});
  LineSearchInput in = line_input();
  CgControls c = cg_controls(100);
  c.min_iter = 10;
  c.knock_out_count_down = 10;
  c.rel_tol = 0.5;
  auto result = run_conjugate_gradient(q, in, c, std::nullopt, nullptr, {});
  ASSERT_TRUE(result);
  // Iteration 11 is the first with i > 10 and countdown 12 > 10; it is not counted.
  EXPECT_EQ(result->iterations, 11);
  EXPECT_EQ(result->countdown, 12);
}

TEST(SmoothingOptimizer, CallbackErrorEndsTheRun) {
  Quadratic q({{3, 4}}, {{5, 5}});
  LineSearchInput in = line_input();
  int calls = 0;
  auto result = run_conjugate_gradient(q, in, cg_controls(50), std::nullopt, nullptr, [&](std::int64_t i) {
    ++calls;
    if (i == 2) return std::expected<void, InputError>(pixel_input::fail("Document task was cancelled."));
    return std::expected<void, InputError>{};
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Document task was cancelled.");
  EXPECT_EQ(calls, 3);
}

TEST(SmoothingOptimizer, RepairChangeRestartsFromTheNewBaseline) {
  Quadratic q({{3, 4}}, {{5, 5}});
  LineSearchInput in = line_input();
  CgControls c = cg_controls(3);
  c.rel_tol = -1;
  c.abs_tol = 0;
  std::vector<std::int64_t> asked;
  RepairStep repair = [&](std::int64_t i) -> std::expected<bool, InputError> {
    asked.push_back(i);
    return i == 1;
  };
  auto result = run_conjugate_gradient(q, in, c, std::nullopt, &repair, {});
  ASSERT_TRUE(result);
  EXPECT_EQ(asked, (std::vector<std::int64_t>{0, 1, 2}));
  // Iteration 0 always restarts; iteration 1's repair restarts once more.
  EXPECT_GE(result->restarts, 2);
  EXPECT_EQ(result->iterations, 3);
}

// Quartic wells around per-node targets over many nodes (enough for the
// per-node passes to be split into ranges), one node weighing far more than
// the rest, so that the parabola of a search misses and some conjugate
// directions climb. Evaluated on the caller; the pool only serves the
// optimiser's own passes.
class QuarticWells : public SeparateGradient {
 public:
  QuarticWells(std::size_t free_nodes, WorkPool* pool) : pool_(pool) {
    positions_ = {{0, 0}, {0, 10}, {10, 0}, {10, 10}};
    for (std::size_t k = 0; k < free_nodes; ++k) {
      const double a = static_cast<double>(k % 97) / 97, b = static_cast<double>(k % 89) / 89;
      positions_.push_back({1 + 8 * a, 1 + 8 * b});
      targets_.push_back({1 + 8 * b, 9 - 8 * a});
    }
  }
  Positions& positions() override { return positions_; }
  std::array<std::int64_t, 4> border_counts() const override { return {2, 2, 0, 0}; }
  std::expected<double, InputError> energy_only() override {
    double e = 0;
    for (std::size_t k = 4; k < positions_.size(); ++k) {
      const double dx = positions_[k][0] - targets_[k - 4][0], dy = positions_[k][1] - targets_[k - 4][1];
      e += weight(k) * (0.1 * dx * dx * dx * dx + dy * dy * dy * dy + 0.5 * dx * dy);
    }
    return e;
  }
  void gradient_only(std::vector<double>& gradient) override {
    gradient.assign(2 * positions_.size(), 0.0);
    for (std::size_t k = 4; k < positions_.size(); ++k) {
      const double dx = positions_[k][0] - targets_[k - 4][0], dy = positions_[k][1] - targets_[k - 4][1];
      gradient[2 * k] = weight(k) * (0.4 * dx * dx * dx + 0.5 * dy);
      gradient[2 * k + 1] = weight(k) * (4 * dy * dy * dy + 0.5 * dx);
    }
  }
  WorkPool* pool() const override { return pool_; }

 private:
  static double weight(std::size_t k) { return k == 4 ? 1e4 : 1; }
  WorkPool* pool_;
  Positions positions_;
  std::vector<std::array<double, 2>> targets_;
};

// Fletcher-Reeves as written down plainly: every search on its own
// direction, the norm and the slope summed in entry order, a restart on
// schedule or when the direction does not descend. The optimiser shares
// passes between these steps and must not move a single bit for it. A
// repair that changes something after the search of an iteration in
// `repaired_at` restarts it downhill along the gradient that search began
// from (the test energies do not change with the repair's marks).
struct PlainRun {
  Positions positions;
  std::vector<double> direction;
  double energy = 0, beta = 0, epsilon = 0, step = 0;
  std::int64_t restarts = 0;
};

PlainRun plain_conjugate_gradient(Objective& f, LineSearchInput in, std::int64_t iterations,
                                  std::int64_t iter_for_restart, std::optional<CachedLineState> cache,
                                  const std::vector<std::int64_t>& repaired_at = {}) {
  const auto sum_of_products = [](const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0;
    for (std::size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
    return s;
  };
  PlainRun run;
  std::vector<double> g;
  double energy = *f.energy_with_gradient(g);
  f.accept();
  std::vector<double> d(g.size());
  for (std::size_t k = 0; k < g.size(); ++k) d[k] = -g[k];
  double g_norm = sum_of_products(g, g);
  for (std::int64_t i = 0; i < iterations; ++i) {
    auto out =
        cache ? cached_line(f, in, d, *cache, energy, run.step, i, true) : quadratic_line(f, in, d, energy, true);
    EXPECT_TRUE(out);
    if (!out) return run;
    in.epsilon = out->epsilon;
    run.step = out->step;
    energy = out->energy;
    if (std::find(repaired_at.begin(), repaired_at.end(), i) != repaired_at.end()) {
      for (std::size_t k = 0; k < d.size(); ++k) d[k] = -g[k];
      run.restarts += 1;
    }
    const std::vector<double> g_next = *out->gradient;
    const double g_next_norm = sum_of_products(g_next, g_next);
    run.beta = g_norm >= 1e-30 ? g_next_norm / g_norm : 0;
    for (std::size_t k = 0; k < d.size(); ++k) d[k] = run.beta * d[k] - g_next[k];
    if (sum_of_products(d, g_next) >= 0 || i % iter_for_restart == 0) {
      for (std::size_t k = 0; k < d.size(); ++k) d[k] = -g_next[k];
      run.restarts += 1;
      run.beta = 0;
    }
    g = g_next;
    g_norm = g_next_norm;
  }
  run.energy = *f.energy_only();
  run.positions = f.positions();
  run.direction = d;
  run.epsilon = in.epsilon;
  return run;
}

void expect_plain_run(const OptimizeResult& result, const PlainRun& plain) {
  std::vector<double> flat;
  for (const auto& p : plain.positions) flat.insert(flat.end(), {p[0], p[1]});
  EXPECT_EQ(result.positions, flat);
  EXPECT_EQ(result.direction, plain.direction);
  EXPECT_EQ(result.energy, plain.energy);
  EXPECT_EQ(result.beta, plain.beta);
  EXPECT_EQ(result.epsilon, plain.epsilon);
  EXPECT_EQ(result.step, plain.step);
  EXPECT_EQ(result.restarts, plain.restarts);
}

// The step limit makes every search depend on the direction's largest
// entry; the heavy quartic node makes some conjugate directions climb (a
// restart off schedule); the node count splits the per-node passes into
// ranges.
TEST(SmoothingOptimizer, RunsBitForBitAsThePlainMethodOnAnyThreadCount) {
  constexpr std::int64_t kIterations = 14;
  for (const std::uint32_t threads : {1u, 4u}) {
    for (const bool seeing_blind : {false, true}) {
      for (const std::int64_t restart_every : {1, 1000}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, seeing/blind " << seeing_blind << ", restart every "
                                        << restart_every);
        WorkPool pool(threads);
        LineSearchInput in = line_input();
        in.max_passes = 2;
        in.max_step_size = 0.3;
        in.near_border_nodes = {4, 5, 6};
        const std::optional<CachedLineState> cache =
            seeing_blind ? std::optional(CachedLineState{1, 2, 0.5, 0, 0}) : std::nullopt;

        QuarticWells reference_energy(20000, nullptr);
        const PlainRun plain = plain_conjugate_gradient(reference_energy, in, kIterations, restart_every, cache);

        QuarticWells energy(20000, &pool);
        CgControls c = cg_controls(kIterations);
        c.iter_for_restart = restart_every;
        c.rel_tol = -1;  // never small: every iteration runs
        c.abs_tol = 0;
        auto result = run_conjugate_gradient(energy, in, c, cache, nullptr, {});
        ASSERT_TRUE(result) << result.error().message;
        ASSERT_EQ(result->iterations, kIterations);
        expect_plain_run(*result, plain);
        // With quadratic searches, restarts off schedule happened: the
        // slope's sign was tested.
        if (!seeing_blind && restart_every > kIterations) {
          EXPECT_GT(plain.restarts, 1);
        }
      }
    }
  }
}

// With a repair step the searches find no gradient and the optimiser asks
// for it apart, after the repair and the stopping test; a repair that
// changes something restarts from the gradient its search began from, so
// that gradient must outlive the search while the next one is made.
TEST(SmoothingOptimizer, RunsWithRepairBitForBitAsThePlainMethod) {
  constexpr std::int64_t kIterations = 8;
  for (const std::uint32_t threads : {1u, 4u}) {
    for (const bool seeing_blind : {false, true}) {
      for (const std::vector<std::int64_t>& repaired_at :
           {std::vector<std::int64_t>{}, std::vector<std::int64_t>{1, 4, 5}}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, seeing/blind " << seeing_blind << ", "
                                        << repaired_at.size() << " repairs");
        WorkPool pool(threads);
        LineSearchInput in = line_input();
        in.max_passes = 2;
        in.max_step_size = 0.3;
        const std::optional<CachedLineState> cache =
            seeing_blind ? std::optional(CachedLineState{1, 2, 0.5, 0, 0}) : std::nullopt;

        QuarticWells reference_energy(20000, nullptr);
        const PlainRun plain = plain_conjugate_gradient(reference_energy, in, kIterations, 1000, cache, repaired_at);

        QuarticWells energy(20000, &pool);
        CgControls c = cg_controls(kIterations);
        c.rel_tol = -1;  // never small: every iteration runs
        c.abs_tol = 0;
        c.keep_gradient = false;
        std::vector<std::int64_t> asked;
        const RepairStep repair = [&](std::int64_t i) -> std::expected<bool, InputError> {
          asked.push_back(i);
          return std::find(repaired_at.begin(), repaired_at.end(), i) != repaired_at.end();
        };
        auto result = run_conjugate_gradient(energy, in, c, cache, &repair, {});
        ASSERT_TRUE(result) << result.error().message;
        ASSERT_EQ(result->iterations, kIterations);
        EXPECT_EQ(asked.size(), static_cast<std::size_t>(kIterations));
        expect_plain_run(*result, plain);
      }
    }
  }
}

TEST(SmoothingOptimizer, ResultJsonKeysInOrder) {
  OptimizeResult r;
  r.positions = {1, std::nan("")};
  const Json j = r.to_json();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"positions", "energy", "baseline", "epsilon", "step", "beta", "iterations",
                                            "restarts", "lineIterations", "countdown", "storedGradient", "direction"}));
  EXPECT_TRUE(j["positions"][1].is_null());
  r.repair_state = smoothing_repair::RepairNodeState{{0x16}, {3}};
  EXPECT_EQ(r.to_json()["repairState"].dump(), R"({"flags":[22],"penaltyCounts":[3]})");
  LineResult l;
  l.iterations = 2;
  EXPECT_EQ(l.to_json().dump(), R"({"positions":[],"energy":0.0,"delta":0.0,"epsilon":0.0,"step":0.0,"iterations":2})");
}

}  // namespace
}  // namespace quillory::smoothing
