#pragma once
// What the document's smoothing stage reads of the engine parameter object,
// read once when the stage's parameters are resolved. The smoother itself
// receives the whole object in its request (ContourSmoothingRequest) and
// reads its per-phase controls from it.

#include "engine/core/json_fwd.h"

namespace quillory {

struct SmoothingParameters {
  // Flag "Shared::is_anti_aliased" for contour extraction: true unless the
  // number zero, so a missing value extracts anti-aliased contours.
  bool anti_aliased = true;

  // Never fails.
  static SmoothingParameters from_json(const Json& parameters);

  bool operator==(const SmoothingParameters&) const = default;
};

}  // namespace quillory
