#include "engine/smooth/smoothing_optimizer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/core/broken_invariant.h"
#include "engine/smooth/largest_magnitude.h"

namespace quillory::smoothing {
namespace {

// Per-node loops go to the pool in ranges of at least this many entries.
constexpr std::size_t kEntriesPerRange = 8192;

// d = -g entry by entry: a restart downhill.
void steepest_direction(std::vector<double>& d, std::span<const double> g, WorkPool* pool) {
  WorkPool::split(pool, d.size(), kEntriesPerRange, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) d[k] = -g[k];
  });
}

// What a serial pass over the gradient finds: a sum of products, added in
// entry order, and the largest magnitude of the direction the pass leaves.
struct Pass {
  double sum = 0;
  double largest = 0;
};

// The squared norm of g and its largest magnitude, which is -g's too; with
// kRestart, d = -g is written in the same pass. The chain of additions sets
// the pace of a serial pass, so the rest rides along at no cost, where a
// pass of its own through the pool would cost a hand-off and a read of both
// vectors. Out of line: inlined into the optimiser's loop, the running sum
// was kept on the stack, and every addition waited for the store of the
// one before.
template <bool kRestart>
[[gnu::noinline]] Pass gradient_pass(std::span<const double> g, std::span<double> d) {
  double sum = 0;
  double largest = 0;
  for (std::size_t k = 0; k < g.size(); ++k) {
    const double x = g[k];
    sum += x * x;
    largest = std::max(largest, std::abs(x));
    if constexpr (kRestart) d[k] = -x;
  }
  return {sum, largest};
}

// d = beta d - g entry by entry, with the slope d . g of the new d and its
// largest magnitude, in one serial pass for the same reasons.
[[gnu::noinline]] Pass conjugate_pass(std::span<double> d, std::span<const double> g, double beta) {
  double sum = 0;
  double largest = 0;
  for (std::size_t k = 0; k < d.size(); ++k) {
    const double x = beta * d[k] - g[k];
    d[k] = x;
    sum += x * g[k];
    largest = std::max(largest, std::abs(x));
  }
  return {sum, largest};
}

// A move of the largest coordinate by more than max_step_size is shortened.
double limit_step(double t, double m, double max_step) {
  if (max_step > 0) {
    if (t * m > max_step) return max_step / m;
    if (-t * m > max_step) return -max_step / m;
  }
  return t;
}

// Energy at the current positions, with the gradient when it is wanted.
std::expected<double, InputError> evaluate(Objective& objective, bool want_gradient,
                                           std::optional<std::vector<double>>& gradient) {
  if (!want_gradient) return objective.energy_only();
  if (!gradient) gradient.emplace();
  return objective.energy_with_gradient(*gradient);
}

Json numbers(std::span<const double> values) {
  Json out = Json::array();
  for (double v : values) out.push_back(std::isfinite(v) ? Json(v) : Json(nullptr));
  return out;
}

Json number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

}  // namespace

void Objective::set_aside_and_move(Positions& room, const LineSearchInput& input, std::span<const double> direction,
                                   double step) {
  set_positions_aside(room);
  move_points(positions(), border_counts(), input, direction, step, pool());
}

void Objective::restore_and_move(const Positions& room, const LineSearchInput& input, std::span<const double> direction,
                                 double step) {
  restore_positions(room);
  move_points(positions(), border_counts(), input, direction, step, pool());
}

void move_points(Positions& positions, const std::array<std::int64_t, 4>& border_counts, const LineSearchInput& input,
                 std::span<const double> direction, double step, WorkPool* pool,
                 const std::function<void(std::size_t, std::size_t)>& before) {
  check_invariant(direction.size() >= 2 * positions.size(), "line-search direction covers every node");
  WorkPool::split(pool, positions.size(), kEntriesPerRange / 2, [&](std::size_t, std::size_t begin, std::size_t end) {
    if (before) before(begin, end);
    for (std::size_t v = begin; v < end; ++v) {
      positions[v][0] += step * direction[2 * v];
      positions[v][1] += step * direction[2 * v + 1];
    }
  });
  const auto [left, right, top, bottom] = border_counts;
  const auto node = [&](std::int64_t id) -> std::array<double, 2>& {
    return checked_at(positions, static_cast<std::size_t>(id));
  };
  node(0)[1] = 0;
  for (std::int64_t k = 0; k < left; ++k) node(k)[0] = 0;
  node(left - 1)[1] = input.height;
  node(left)[1] = 0;
  for (std::int64_t k = left; k < left + right; ++k) node(k)[0] = input.width;
  node(left + right - 1)[1] = input.height;
  for (std::int64_t k = left + right; k < left + right + top; ++k) node(k)[1] = 0;
  for (std::int64_t k = left + right + top; k < left + right + top + bottom; ++k) node(k)[1] = input.height;

  const auto keep_inside = [](double v, double size) {
    if (v < 0.01 || std::isnan(v)) return 0.01;
    if (v > size - 0.01) return size - 0.01;
    return v;
  };
  for (std::uint64_t id : input.near_border_nodes) {
    auto& p = checked_at(positions, id);
    p[0] = keep_inside(p[0], input.width);
    p[1] = keep_inside(p[1], input.height);
  }
}

namespace {

// The searches themselves, given the direction's largest magnitude: the
// optimiser knows it from the pass that made the direction.
std::expected<LineOutcome, InputError> quadratic_search(Objective& objective, const LineSearchInput& input,
                                                        std::span<const double> direction, double m, double energy,
                                                        bool want_gradient, std::vector<double> spare) {
  Positions& positions = objective.positions();
  const auto borders = objective.border_counts();
  WorkPool* pool = objective.pool();
  const double s = input.max_step_size;
  double h = input.epsilon;
  if (s > 0 && s < m * input.epsilon) h = s / m;
  const double h0 = h;
  double f = energy;
  double total = 0;
  std::int64_t pass = 1;
  LineOutcome out;
  if (want_gradient) out.gradient = std::move(spare);
  Positions saved;
  while (true) {
    objective.set_aside_and_move(saved, input, direction, h);
    auto f1 = objective.energy_only();
    if (!f1) return std::unexpected(f1.error());
    move_points(positions, borders, input, direction, h, pool);
    auto f2 = objective.energy_only();
    if (!f2) return std::unexpected(f2.error());

    // Vertex of the parabola through (0, f), (h, f1), (2h, f2), seen from 2h.
    const double curvature = (*f2 - 2 * *f1 + f) / (2 * h * h);
    double t = 0;
    if (curvature > 0) t = -((*f2 - f) / (2 * h) + 2 * h * curvature) / (2 * curvature);
    t = limit_step(t, m, s);

    double fm = f + 1;
    if (t != 0) {
      move_points(positions, borders, input, direction, t, pool);
      auto e = evaluate(objective, want_gradient, out.gradient);
      if (!e) return std::unexpected(e.error());
      fm = *e;
    }
    double moved = 0;
    double reached = 0;
    if (fm < std::min({f, *f1, *f2})) {
      moved = 2 * h + t;
      reached = fm;
    } else {
      if (*f2 < std::min(f, *f1)) {
        moved = 2 * h;
      } else if (*f1 < f) {
        moved = h;
      }
      objective.restore_and_move(saved, input, direction, moved);
      auto e = evaluate(objective, want_gradient, out.gradient);
      if (!e) return std::unexpected(e.error());
      reached = *e;
    }
    objective.accept();  // the pass ends at `reached`, kept or restored
    total += moved;
    out.energy = reached;
    out.delta = reached - f;
    if (f != 0 && (f - reached) / f > input.relative_tolerance && pass < input.max_passes) {
      h = std::min(input.max_epsilon, std::max(input.min_epsilon, h / 2));
      f = reached;
      ++pass;
      continue;
    }
    break;
  }
  out.epsilon = input.use_eps_from_step
                    ? std::min(input.max_epsilon, std::max(input.min_epsilon, std::abs(total) * input.step_fraction))
                    : h0;
  out.step = total;
  out.iterations = pass;
  if (!want_gradient) out.gradient.reset();
  return out;
}

std::expected<LineOutcome, InputError> cached_search(Objective& objective, const LineSearchInput& input,
                                                     std::span<const double> direction, double largest,
                                                     CachedLineState& cache, double energy, double previous_step,
                                                     std::int64_t iteration, bool want_gradient,
                                                     std::vector<double> spare) {
  cache.counter %= cache.seeing_steps + cache.blind_steps;
  if (cache.counter >= cache.seeing_steps) {
    // Blind step: trust the remembered step length.
    Positions saved;
    const double sigma = limit_step(cache.cached_step, largest, input.max_step_size);
    objective.set_aside_and_move(saved, input, direction, 0.8 * sigma);
    LineOutcome out;
    if (want_gradient) out.gradient = std::move(spare);
    auto fb = evaluate(objective, want_gradient, out.gradient);
    if (!fb) return std::unexpected(fb.error());
    if (*fb <= energy) {
      objective.accept();
      out.energy = *fb;
      out.delta = 0;
      out.epsilon = input.epsilon;
      out.step = previous_step;
      out.iterations = 0;
      if (!want_gradient) out.gradient.reset();
      cache.counter += 1;
      return out;
    }
    objective.restore_positions(saved);
    cache.counter = 0;
    if (out.gradient) spare = std::move(*out.gradient);
  }
  auto out = quadratic_search(objective, input, direction, largest, energy, want_gradient, std::move(spare));
  if (!out) return out;
  cache.cached_step = iteration == 0 ? out->step : cache.blend * out->step + (1 - cache.blend) * cache.cached_step;
  cache.counter += 1;
  return out;
}

}  // namespace

std::expected<LineOutcome, InputError> quadratic_line(Objective& objective, const LineSearchInput& input,
                                                      std::span<const double> direction, double energy,
                                                      bool want_gradient, std::vector<double> spare) {
  return quadratic_search(objective, input, direction, largest_magnitude(direction, objective.pool()), energy,
                          want_gradient, std::move(spare));
}

std::expected<LineOutcome, InputError> cached_line(Objective& objective, const LineSearchInput& input,
                                                   std::span<const double> direction, CachedLineState& cache,
                                                   double energy, double previous_step, std::int64_t iteration,
                                                   bool want_gradient, std::vector<double> spare) {
  return cached_search(objective, input, direction, largest_magnitude(direction, objective.pool()), cache, energy,
                       previous_step, iteration, want_gradient, std::move(spare));
}

std::expected<OptimizeResult, InputError> run_conjugate_gradient(Objective& objective, LineSearchInput& line,
                                                                 const CgControls& controls,
                                                                 std::optional<CachedLineState> cache,
                                                                 const RepairStep* repair,
                                                                 const IterationStep& callback) {
  std::vector<double> g;
  auto e0 = objective.energy_with_gradient(g);
  if (!e0) return std::unexpected(e0.error());
  objective.accept();
  double energy = *e0;
  WorkPool* pool = objective.pool();
  std::vector<double> d(g.size());
  const Pass first = gradient_pass<true>(g, d);
  double g_norm = first.sum;
  double g_largest = first.largest;
  double d_largest = first.largest;  // what the next search scales its trial steps by
  double baseline = energy;

  OptimizeResult result;
  double step = 0;
  double beta = 0;
  std::int64_t i = 0;
  std::vector<double> g_next;
  while (i < controls.max_iter) {
    const bool want_gradient = repair == nullptr;
    // The gradient before last is of no further use: the search writes its
    // own into that buffer. Without one wanted, g_next is empty here (see
    // gradient_only below). Without repair the current gradient is read
    // after the search only as the result's, so when that is not kept its
    // buffer serves instead, and the one before last goes.
    std::vector<double> spare;
    if (want_gradient && !controls.keep_gradient) {
      spare = std::move(g);
      g_next = std::vector<double>();
    } else if (want_gradient) {
      spare = std::move(g_next);
    }
    auto searched =
        cache ? cached_search(objective, line, d, d_largest, *cache, energy, step, i, want_gradient, std::move(spare))
              : quadratic_search(objective, line, d, d_largest, energy, want_gradient, std::move(spare));
    if (!searched) return std::unexpected(searched.error());
    result.line_iterations += searched->iterations;
    line.epsilon = searched->epsilon;
    step = searched->step;
    const double kept_baseline = std::min(energy, baseline);

    bool changed = false;
    if (repair != nullptr) {
      auto c = (*repair)(i);
      if (!c) return std::unexpected(c.error());
      changed = *c;
    }
    if (changed) {
      // New marks change the energy itself: start again from here, downhill.
      auto e = objective.energy_only();
      if (!e) return std::unexpected(e.error());
      objective.accept();
      energy = *e;
      baseline = energy;
      steepest_direction(d, g, pool);
      d_largest = g_largest;
      result.restarts += 1;
      beta = 0;
    } else {
      baseline = kept_baseline;
      energy = searched->energy;
    }

    auto cb = callback ? callback(i) : std::expected<void, InputError>{};
    if (!cb) return std::unexpected(cb.error());

    const double decrease = baseline - energy;
    const double relative = baseline > 0 ? decrease / baseline : 0;
    const bool small = relative < controls.rel_tol || (0 <= decrease && decrease < controls.abs_tol);
    if (small) {
      result.countdown += 1;
      if (i > controls.min_iter && result.countdown > controls.knock_out_count_down) break;
    } else {
      result.countdown = 0;
    }

    if (searched->gradient) {
      g_next = std::move(*searched->gradient);
    } else {
      // Past the repair and the stopping test nothing reads g again but as
      // the norm and magnitude already taken from it: the new gradient is
      // written over it, so that the search above ran beside two lists of
      // the gradient's size, not three, and this one does too.
      g_next = std::move(g);
      objective.gradient_only(g_next);
    }
    // On a scheduled restart the conjugate direction and its slope would be
    // thrown away unread: the gradient's own pass writes -g instead.
    check_invariant(g_next.size() == d.size(), "a gradient entry for every direction entry");
    const bool restart_due = i % controls.iter_for_restart == 0;
    const Pass next = restart_due ? gradient_pass<true>(g_next, d) : gradient_pass<false>(g_next, d);
    beta = g_norm >= 1e-30 ? next.sum / g_norm : 0;
    bool restart = restart_due;
    if (!restart) {
      const Pass turned = conjugate_pass(d, g_next, beta);
      d_largest = turned.largest;
      restart = turned.sum >= 0;  // the direction does not descend
      if (restart) steepest_direction(d, g_next, pool);
    }
    if (restart) {
      d_largest = next.largest;
      result.restarts += 1;
      beta = 0;
    }
    g.swap(g_next);
    g_norm = next.sum;
    g_largest = next.largest;
    ++i;
  }

  g_next = std::vector<double>();  // the spare goes before the result's lists are made
  // A run that stops at its iteration budget still holds the last gradient;
  // unless the result carries it, it goes before the positions are listed.
  if (!controls.keep_gradient) g = std::vector<double>();
  auto final_energy = objective.energy_only();
  if (!final_energy) return std::unexpected(final_energy.error());
  const Positions& positions = objective.positions();
  result.positions.reserve(2 * positions.size());
  for (const auto& p : positions) {
    result.positions.push_back(p[0]);
    result.positions.push_back(p[1]);
  }
  result.energy = *final_energy;
  result.baseline = baseline;
  result.epsilon = line.epsilon;
  result.step = step;
  result.beta = beta;
  result.iterations = i;
  result.stored_gradient = std::move(g);
  result.direction = std::move(d);
  return result;
}

Json OptimizeResult::to_json() const {
  Json out = Json::object();
  out["positions"] = numbers(positions);
  out["energy"] = number(energy);
  out["baseline"] = number(baseline);
  out["epsilon"] = number(epsilon);
  out["step"] = number(step);
  out["beta"] = number(beta);
  out["iterations"] = iterations;
  out["restarts"] = restarts;
  out["lineIterations"] = line_iterations;
  out["countdown"] = countdown;
  out["storedGradient"] = numbers(stored_gradient);
  out["direction"] = numbers(direction);
  if (repair_state) {
    Json state = Json::object();
    state["flags"] = repair_state->flags;
    state["penaltyCounts"] = repair_state->penalty_counts;
    out["repairState"] = std::move(state);
  }
  return out;
}

Json LineResult::to_json() const {
  Json out = Json::object();
  out["positions"] = numbers(positions);
  out["energy"] = number(energy);
  out["delta"] = number(delta);
  out["epsilon"] = number(epsilon);
  out["step"] = number(step);
  out["iterations"] = iterations;
  return out;
}

}  // namespace quillory::smoothing
