#include "engine/smooth/smoothing_parameters.h"

#include "engine/core/json_read.h"

namespace quillory {

SmoothingParameters SmoothingParameters::from_json(const Json& parameters) {
  SmoothingParameters p;
  p.anti_aliased = json_read::flag_or_true(parameters, "Shared::is_anti_aliased");
  return p;
}

}  // namespace quillory
