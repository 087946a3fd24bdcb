#pragma once
// Reading one smoothing phase's controls from the engine parameters: the
// per-phase keys ("ContourSmoother::phase_<p>.<name>" and the three-value
// arrays), the line search's inputs and the prepared crossing repair.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "engine/core/json_read.h"
#include "engine/core/pixel_input.h"
#include "engine/smooth/smoothing_objective.h"
#include "engine/smooth/smoothing_optimizer.h"
#include "engine/smooth/smoothing_repair.h"

namespace quillory {
namespace smoothing {

// A per-phase key "ContourSmoother::<name>": an array of exactly three
// values of which element [phase] is read; a missing or non-numeric element
// reads as NaN.
std::expected<double, InputError> phase_value(const Json& parameters, std::string_view name, std::uint64_t phase);
// A scalar key; missing or non-numeric reads as NaN.
double scalar_value(const Json& parameters, std::string_view key);
// A control of one phase, "ContourSmoother::phase_<p>.<name>".
double phase_control(const Json& parameters, std::uint64_t phase, std::string_view name);
bool nonnegative(double v);
bool integral_in(double v, double lo, double hi);

std::expected<LineSearchInput, InputError> read_line_search_input(const SmoothingInput& input,
                                                                  const ObjectiveState& state,
                                                                  std::span<const double> direction, double epsilon);
std::expected<std::optional<smoothing_repair::ContourRepair>, InputError> read_prepared_repair(SmoothingInput& input,
                                                                                               ObjectiveState& state);

}  // namespace smoothing
}  // namespace quillory
