#include "engine/segment/segmentation_parameters.h"

#include "engine/core/json_read.h"
#include "engine/segment/segmentation.h"

namespace quillory {

SegmentationParameters SegmentationParameters::from_json(const Json& parameters) {
  SegmentationParameters p;
  p.anti_aliased = json_read::flag_or_true(parameters, "Shared::is_anti_aliased");
  p.segmenter = segmentation::settings(parameters);
  const double anti_aliased = json_read::number_or_nan(parameters, "Shared::is_anti_aliased");
  p.anti_alias_known = anti_aliased == 0.0 || anti_aliased == 1.0;
  return p;
}

}  // namespace quillory
