#pragma once
// Contour smoothing's energy and its minimisation, one phase at a time: the
// optimiser (smoothing_optimizer.h) runs over the energy (smoothing_objective.h)
// with the controls read for the phase (smoothing_phase.h). This header is the
// face of the three and holds the phase run and the engine's direct requests.

#include <cstdint>
#include <expected>
#include <functional>

#include "engine/core/pixel_input.h"
#include "engine/smooth/smoothing_objective.h"
#include "engine/smooth/smoothing_optimizer.h"
#include "engine/smooth/smoothing_phase.h"

namespace quillory {
namespace smoothing {

using OptimizeCallback = std::function<std::expected<void, InputError>(std::int64_t iteration, ObjectiveState& state)>;

// One smoothing phase of conjugate-gradient minimisation.
std::expected<OptimizeResult, InputError> optimize(SmoothingInput& input, const OptimizeCallback& callback);

// The engine's direct smoothing requests.
struct ObjectiveValue {
  double energy = 0;
  std::vector<double> gradient;
};
std::expected<ObjectiveValue, InputError> smoothing_objective(SmoothingInput& input);
std::expected<LineResult, InputError> smoothing_line_search(SmoothingInput& input);
std::expected<OptimizeResult, InputError> smoothing_optimize(SmoothingInput& input, const OptimizeCallback& callback);

}  // namespace smoothing
}  // namespace quillory
