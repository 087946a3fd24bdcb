#pragma once
// What the segmentation reads of the engine parameter object, read once when
// the stage's parameters are resolved: the anti-alias flag the document
// checks the image size with, and the segmenter's own settings. A refusal is
// kept with them rather than returned, so that the segmenter gives it where
// it always has (after it has checked the raster) and the document's stage
// sees the same reports and the same sentence as before.

#include <cstdint>
#include <expected>

#include "engine/core/error.h"
#include "engine/core/json_fwd.h"

namespace quillory {

// The keys "Segmenter::<name>" plus the anti-alias value, checked.
struct SegmenterSettings {
  std::uint64_t max_iterations = 1;
  std::uint64_t num_iter_btwn_renum = 1;
  std::uint32_t min_num_pixels = 0;
  float lambda_pre = 0;
  float lambda_initial = 0;
  float lambda_final = 0;
  float rise_fraction = 0;
  bool use_over_seg_diag_extr = false;
  bool is_anti_aliased = false;  // "Shared::is_anti_aliased" equal to 1

  bool operator==(const SegmenterSettings&) const = default;
};

struct SegmentationParameters {
  // Flag "Shared::is_anti_aliased": true unless the number zero. An
  // anti-aliased segmentation measures blends between pixel pairs, so it
  // needs an image of at least 2 by 2.
  bool anti_aliased = true;

  // The segmenter's settings, or the sentence it refuses them with.
  std::expected<SegmenterSettings, InputError> segmenter = SegmenterSettings{};

  // Whether "Shared::is_anti_aliased" is 0 or 1, the only values the
  // segmenter runs with; it refuses any other after checking the palette.
  bool anti_alias_known = false;

  // Never fails: see `segmenter`.
  static SegmentationParameters from_json(const Json& parameters);

  bool operator==(const SegmentationParameters&) const = default;
};

}  // namespace quillory
