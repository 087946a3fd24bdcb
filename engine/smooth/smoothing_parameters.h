#pragma once
// What the smoothing reads of the engine parameter object, read once when
// the stage's parameters are resolved: the anti-alias flag for contour
// extraction and every control of the smoother. The controls are kept as
// read, not checked: each is checked where the smoother uses it, so that a
// refusal comes at the same point of the run, with the same reports before
// it, and a control of a phase that does not run is never refused.
//
// Reading rules: a number is NaN when its key is missing or holds anything
// but a JSON number; a per-phase array is present only when its key holds an
// array of exactly three values, and an element that is no number reads as
// NaN. Anything but an object reads as every key missing.

#include <array>
#include <limits>
#include <optional>

#include "engine/core/json_fwd.h"

namespace quillory {

// "ContourSmoother::<name>", one value per phase.
using PhaseValues = std::optional<std::array<double, 3>>;

// The keys "ContourSmoother::phase_<p>.<name>" of one phase.
struct SmoothingPhaseControls {
  static constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

  // The conjugate-gradient run.
  double cg_min_iter = kMissing;
  double cg_max_iter = kMissing;  // also the phase's share of the progress
  double cg_iter_for_restart = kMissing;
  double cg_knock_out_count_down = kMissing;
  double cg_rel_tol = kMissing;
  double cg_abs_tol = kMissing;
  double cg_line_search_type = kMissing;  // 0 quadratic, 5 seeing/blind
  // The quadratic line search.
  double cg_max_eps = kMissing;
  double cg_min_eps = kMissing;
  double cg_max_step_size = kMissing;
  double cg_step_fraction = kMissing;
  double cg_quad_line_srch_rel_tol = kMissing;
  double cg_quad_line_srch_max_iter = kMissing;
  double cg_use_eps_from_step = kMissing;
  // The seeing/blind line search (type 5).
  double cg_num_seeing_steps = kMissing;
  double cg_num_blind_steps = kMissing;
  double cg_blind_blend_latest = kMissing;
};

struct SmoothingParameters {
  static constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

  // Flag "Shared::is_anti_aliased" for contour extraction: true unless the
  // number zero, so a missing value extracts anti-aliased contours.
  bool anti_aliased = true;
  // The same key as the smoother reads it: it runs only with 0 or 1.
  double anti_alias_value = kMissing;

  // Whether the parameters were an object; the objective refuses anything else.
  bool from_object = true;

  // Which phases run and after which the corners are punctured (0 or 1 each).
  PhaseValues is_enabled;
  PhaseValues do_puncture_corners;
  // The energy of each phase.
  PhaseValues measurement_types;
  PhaseValues prior_types;
  PhaseValues prior_strengths;
  PhaseValues length_penalty_weights;
  PhaseValues optimizer_type;
  double air_pressure_weight = kMissing;
  double anti_inv_pot_prior_scale = kMissing;
  double anti_inv_pot_meas_scale = kMissing;
  // Half the width of the random jitter of the starting positions.
  double perturbation_range = kMissing;

  std::array<SmoothingPhaseControls, 3> phases;

  // Never fails: see above.
  static SmoothingParameters from_json(const Json& parameters);
};

}  // namespace quillory
