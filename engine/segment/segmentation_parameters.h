#pragma once
// What the segmentation reads of the engine parameter object, read once when
// the stage's parameters are resolved: the anti-alias flag the document
// checks the image size with, the segmenter's own settings and the controls
// of the anti-aliased path's subpixel stage. A refusal of the settings is
// kept with them rather than returned, so that the segmenter gives it where
// it always has (after it has checked the raster) and the document's stage
// sees the same reports and the same sentence as before. The subpixel
// controls are kept as read, not checked: each is checked where the subpixel
// stage first uses it, so that its refusal comes after the same reports.

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>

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

// The keys "SubPixelSegmenter::<name>", "SubPixelSegmentation::<name>" and
// the shadow and colour-clustering choices, as read: a number is NaN when its
// key is missing or holds anything but a JSON number; a choice is false when
// its key is missing and none when it holds anything but a JSON boolean.
struct SubpixelParameters {
  static constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

  // The merging threshold of every pass of the schedule.
  double lambda_f = kMissing;
  // 1 adds the passes over the 24-neighbourhood; only 0 or 1 run.
  double use_connected_24_iteration = kMissing;
  // How much lower a thin region's cost must get to take another's colour.
  double color_cluster_margin = kMissing;
  // The blend cost's self weights ("SubPixelSegmentation::self_weight_<name>").
  double self_weight_eps = kMissing;
  double self_weight_penalty_low = kMissing;
  double self_weight_penalty_high = kMissing;

  std::optional<bool> cluster_colors = false;  // "clusterColors"
  std::optional<bool> shadowing = false;       // "shadowing"
  // "shadowControl": read only with shadowing on, where it must be an int32.
  double shadow_control = kMissing;

  // Never fails: see above.
  static SubpixelParameters from_json(const Json& parameters);

  // Equal when every value was read the same, a missing number included.
  bool operator==(const SubpixelParameters& other) const;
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

  // What the subpixel stage of the anti-aliased path reads.
  SubpixelParameters subpixel;

  // Never fails: see `segmenter`.
  static SegmentationParameters from_json(const Json& parameters);

  bool operator==(const SegmentationParameters&) const = default;
};

}  // namespace quillory
