#pragma once
// Checking one smoothing phase's controls (SmoothingParameters): the
// per-phase values, the line search's inputs and the prepared crossing repair.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "engine/core/pixel_input.h"
#include "engine/smooth/smoothing_objective.h"
#include "engine/smooth/smoothing_optimizer.h"
#include "engine/smooth/smoothing_parameters.h"
#include "engine/smooth/smoothing_repair.h"

namespace quillory {
namespace smoothing {

// Element [phase] of the per-phase values of "ContourSmoother::<name>",
// refused when the key held no array of exactly three values.
std::expected<double, InputError> phase_value(const PhaseValues& values, std::string_view name, std::uint64_t phase);
// The controls "ContourSmoother::phase_<p>.*" of the input's phase (0, 1 or 2).
const SmoothingPhaseControls& phase_controls(const SmoothingInput& input);
bool nonnegative(double v);
bool integral_in(double v, double lo, double hi);

std::expected<LineSearchInput, InputError> read_line_search_input(const SmoothingInput& input,
                                                                  const ObjectiveState& state,
                                                                  std::span<const double> direction, double epsilon);
std::expected<std::optional<smoothing_repair::ContourRepair>, InputError> read_prepared_repair(SmoothingInput& input,
                                                                                               ObjectiveState& state);

}  // namespace smoothing
}  // namespace quillory
