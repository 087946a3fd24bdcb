/*
 * Turns a SmoothingInput into a full phase of conjugate gradients, one energy with its gradient,
 * or one line search. Each request has read_objective_input check the input and build an
 * ObjectiveState, works on that state, and hands a refusal back as InputError. The phase run can
 * take over lent storage, while the direct objective and line search work on copies of the graph
 * and counts. With measurement type 1 the read clears the input's image_model pointer, so a
 * further request needs it set again.
 */
#include "engine/smooth/smoothing.h"

#include <optional>
#include <vector>

namespace quillory::smoothing {

std::expected<OptimizeResult, InputError> optimize(SmoothingInput& input, const OptimizeCallback& callback) {
  using pixel_input::fail;
  auto state = read_objective_input(input, input.lent_geometry, input.lent_penalty_counts);
  // Nothing needs giving back on this path: the reader moves the graph and counts in only after
  // its other checks, and returns them itself if the image kernel cannot be read.
  if (!state) return std::unexpected(state.error());
  // However the phase ends, a lent graph and lent counts go back to their owner.
  struct GiveBack {
    Geometry* owner;
    Geometry& held;
    std::vector<std::uint8_t>* counts_owner;
    std::vector<std::uint8_t>& counts;
    // Declared after state, the guard is destroyed before it, so both held references are still
    // valid here. A null owner means that part was not lent.
    ~GiveBack() {
      if (owner != nullptr) *owner = std::move(held);
      if (counts_owner != nullptr) *counts_owner = std::move(counts);
    }
  } give_back{input.lent_geometry, state->geometry, input.lent_penalty_counts, state->penalty_counts};
  const SmoothingPhaseControls& phase = phase_controls(input);
  const double line_type = phase.cg_line_search_type;
  const PhaseValues& optimizer = input.parameters.optimizer_type;
  const bool optimizer_ok = optimizer && optimizer->at(input.phase) == 0.0;
  if (!optimizer_ok || (line_type != 0 && line_type != 5))
    return fail("Prepared smoothing optimization requires optimizer 0 and line-search type 0 or 5.");

  // The zero direction only passes the request form's check: it goes at
  // once rather than stay beside the phase's working arrays.
  auto line = read_line_search_input(input, *state, std::vector<double>(2 * state->node_positions.size(), 0.0),
                                     phase.cg_max_eps);
  if (!line) return std::unexpected(line.error());

  if (!integral_in(phase.cg_min_iter, 0, 2147483647) || !integral_in(phase.cg_max_iter, 1, 2147483647) ||
      !integral_in(phase.cg_iter_for_restart, 1, 2147483647) ||
      !integral_in(phase.cg_knock_out_count_down, 0, 2147483647) || !nonnegative(phase.cg_rel_tol) ||
      !nonnegative(phase.cg_abs_tol))
    return fail("Invalid conjugate-gradient phase controls.");
  // Converting a double outside the target type's range is undefined, so these casts must stay
  // behind the range checks.
  const CgControls controls = {static_cast<std::int64_t>(phase.cg_min_iter),
                               static_cast<std::int64_t>(phase.cg_max_iter),
                               static_cast<std::int64_t>(phase.cg_iter_for_restart),
                               static_cast<std::int64_t>(phase.cg_knock_out_count_down),
                               phase.cg_rel_tol,
                               phase.cg_abs_tol,
                               input.keep_gradient};
  std::optional<CachedLineState> cache;
  if (line_type == 5) {
    const double seeing = phase.cg_num_seeing_steps;
    const double blind = phase.cg_num_blind_steps;
    const double blend = phase.cg_blind_blend_latest;
    // The sum is taken in doubles, so 2147483647 + 1 gives 2147483648 and is refused rather than
    // wrapping. The negated blend test also refuses NaN.
    if (!integral_in(seeing, 1, 2147483647) || !integral_in(blind, 0, 2147483647) || seeing + blind > 2147483647 ||
        !(blend >= 0 && blend <= 1))
      return fail("Invalid seeing/blind line-search controls.");
    cache = CachedLineState{static_cast<std::int64_t>(seeing), static_cast<std::int64_t>(blind), blend, 0, 0};
  }

  auto repair = read_prepared_repair(input, *state);
  if (!repair) return std::unexpected(repair.error());
  if (repair->has_value()) (*repair)->set_work_pool(input.work_pool);
  const auto interval = static_cast<std::int64_t>(input.repair_interval);
  ObjectiveState& s = *state;
  const auto view = [&s] { return smoothing_repair::RepairView{s.geometry, s.penalty_counts, s.node_positions}; };
  // Passed on only when a repair was read, since it dereferences it. With an interval of 10,
  // iterations 9, 19 and 29 repair everything; the others handle just the regions the kernel
  // reports invalid.
  RepairStep repair_step = [&](std::int64_t i) -> std::expected<bool, InputError> {
    bool changed = false;
    if (i % interval == interval - 1) {
      changed = (*repair)->all(view()) > 0;
    } else {
      const std::vector<std::int32_t> invalid = s.kernel->take_invalid_regions();
      changed = (*repair)->invalid(view(), invalid);
    }
    // The priors read node_flags, a copy of the graph's flags, so it is taken afresh after a
    // repair. This also drops the remembered answer of any_anti_inversion.
    s.refresh_quadratic_flags();
    return changed;
  };
  IterationStep step;
  if (callback) step = [&](std::int64_t i) { return callback(i, s); };
  auto result = run_conjugate_gradient(s, *line, controls, cache, repair->has_value() ? &repair_step : nullptr, step);
  if (!result) return result;
  if (!positions_finite(s.node_positions)) return fail(kNonFinitePositions);
  // Must be read before returning, while the state still holds a lent graph.
  if (repair->has_value()) result->repair_state = (*repair)->node_state(view());
  return result;
}

std::expected<ObjectiveValue, InputError> smoothing_objective(SmoothingInput& input) {
  auto state = read_objective_input(input);
  if (!state) return std::unexpected(state.error());
  ObjectiveValue out;
  auto e = state->energy_with_gradient(out.gradient);
  if (!e) return std::unexpected(e.error());
  out.energy = *e;
  return out;
}

std::expected<LineResult, InputError> smoothing_line_search(SmoothingInput& input) {
  auto state = read_objective_input(input);
  if (!state) return std::unexpected(state.error());
  auto line = read_line_search_input(input, *state, input.direction, input.epsilon);
  if (!line) return std::unexpected(line.error());
  auto f = state->energy_only();
  if (!f) return std::unexpected(f.error());
  // Image evaluations start by rolling back to the last committed records, so the starting
  // position's records are committed before the search tries others.
  state->accept();
  auto out = quadratic_line(*state, *line, input.direction, *f, false);
  if (!out) return std::unexpected(out.error());
  LineResult r;
  for (const auto& p : state->node_positions) {
    r.positions.push_back(p[0]);
    r.positions.push_back(p[1]);
  }
  r.energy = out->energy;
  r.delta = out->delta;
  r.epsilon = out->epsilon;
  r.step = out->step;
  r.iterations = out->iterations;
  return r;
}

std::expected<OptimizeResult, InputError> smoothing_optimize(SmoothingInput& input, const OptimizeCallback& callback) {
  return optimize(input, callback);
}

}  // namespace quillory::smoothing
