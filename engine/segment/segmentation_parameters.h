#pragma once
// What the document's segmentation stage reads of the engine parameter
// object, read once when the stage's parameters are resolved. The segmenter
// itself still receives the run's own copy of the object: it reads its
// settings from it and writes the minimum region size it works with back
// into it while it runs.

#include "engine/core/json_fwd.h"

namespace quillory {

struct SegmentationParameters {
  // Flag "Shared::is_anti_aliased": true unless the number zero. An
  // anti-aliased segmentation measures blends between pixel pairs, so it
  // needs an image of at least 2 by 2.
  bool anti_aliased = true;

  // Never fails.
  static SegmentationParameters from_json(const Json& parameters);

  bool operator==(const SegmentationParameters&) const = default;
};

}  // namespace quillory
