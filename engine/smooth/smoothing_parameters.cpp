/*
 * Turns the engine's flat JSON parameter object into one SmoothingParameters value.
 * SmoothingParameters::from_json reads the shared flag, the per-phase triples and the scalars,
 * then has phase_controls fill the controls of one phase after another. The helpers put kPrefix
 * before the name they are given, so callers pass only the rest of the key. Nothing is refused
 * here: a gap stays in the result as NaN or an empty optional, for the code that uses the value to
 * judge.
 */
#include "engine/smooth/smoothing_parameters.h"

#include <string>
#include <string_view>

#include "engine/core/json_read.h"

namespace quillory {
namespace {

constexpr std::string_view kPrefix = "ContourSmoother::";

// The size test comes before the indexing, so elements 0 to 2 exist. An array of two values gives
// nullopt, while [1, "x", 0] gives an array whose middle value is NaN.
PhaseValues phase_values(const Json& parameters, std::string_view name) {
  const Json* v = json_read::find(parameters, std::string(kPrefix) + std::string(name));
  if (v == nullptr || !v->is_array() || v->size() != 3) return std::nullopt;
  return std::array<double, 3>{json_read::number_or_nan((*v)[0]), json_read::number_or_nan((*v)[1]),
                               json_read::number_or_nan((*v)[2])};
}

double scalar(const Json& parameters, std::string_view name) {
  return json_read::number_or_nan(parameters, std::string(kPrefix) + std::string(name));
}

SmoothingPhaseControls phase_controls(const Json& parameters, std::size_t phase) {
  // The phase is part of the key's text, not a nested object: phase 1 and "cg_min_eps" end up as
  // "ContourSmoother::phase_1.cg_min_eps", since scalar adds the outer prefix.
  const std::string prefix = "phase_" + std::to_string(phase) + ".";
  const auto read = [&](std::string_view name) { return scalar(parameters, prefix + std::string(name)); };
  SmoothingPhaseControls c;
  c.cg_min_iter = read("cg_min_iter");
  c.cg_max_iter = read("cg_max_iter");
  c.cg_iter_for_restart = read("cg_iter_for_restart");
  c.cg_knock_out_count_down = read("cg_knock_out_count_down");
  c.cg_rel_tol = read("cg_rel_tol");
  c.cg_abs_tol = read("cg_abs_tol");
  c.cg_line_search_type = read("cg_line_search_type");
  c.cg_max_eps = read("cg_max_eps");
  c.cg_min_eps = read("cg_min_eps");
  c.cg_max_step_size = read("cg_max_step_size");
  c.cg_step_fraction = read("cg_step_fraction");
  c.cg_quad_line_srch_rel_tol = read("cg_quad_line_srch_rel_tol");
  c.cg_quad_line_srch_max_iter = read("cg_quad_line_srch_max_iter");
  c.cg_use_eps_from_step = read("cg_use_eps_from_step");
  c.cg_num_seeing_steps = read("cg_num_seeing_steps");
  c.cg_num_blind_steps = read("cg_num_blind_steps");
  c.cg_blind_blend_latest = read("cg_blind_blend_latest");
  return c;
}

}  // namespace

SmoothingParameters SmoothingParameters::from_json(const Json& parameters) {
  SmoothingParameters p;
  p.anti_aliased = json_read::flag_or_true(parameters, "Shared::is_anti_aliased");
  // Kept beside the flag because the flag loses detail: a value of 2 sets it to true just as 1
  // does, and only the number tells them apart.
  p.anti_alias_value = json_read::number_or_nan(parameters, "Shared::is_anti_aliased");
  p.from_object = parameters.is_object();
  p.is_enabled = phase_values(parameters, "is_enabled");
  p.do_puncture_corners = phase_values(parameters, "do_puncture_corners");
  p.measurement_types = phase_values(parameters, "measurement_types");
  p.prior_types = phase_values(parameters, "prior_types");
  p.prior_strengths = phase_values(parameters, "prior_strengths");
  p.length_penalty_weights = phase_values(parameters, "length_penalty_weights");
  p.optimizer_type = phase_values(parameters, "optimizer_type");
  p.air_pressure_weight = scalar(parameters, "air_pressure_weight");
  p.anti_inv_pot_prior_scale = scalar(parameters, "anti_inv_pot_prior_scale");
  p.anti_inv_pot_meas_scale = scalar(parameters, "anti_inv_pot_meas_scale");
  p.perturbation_range = scalar(parameters, "perturbation_range");
  for (std::size_t phase = 0; phase < p.phases.size(); ++phase) p.phases[phase] = phase_controls(parameters, phase);
  return p;
}

}  // namespace quillory
