#include "engine/segment/segmentation_parameters.h"

#include "engine/core/json_read.h"

namespace quillory {

SegmentationParameters SegmentationParameters::from_json(const Json& parameters) {
  SegmentationParameters p;
  p.anti_aliased = json_read::flag_or_true(parameters, "Shared::is_anti_aliased");
  return p;
}

}  // namespace quillory
