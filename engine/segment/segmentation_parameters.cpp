/*
 * Turns the engine's JSON parameter object into plain structs in one pass and never fails along
 * the way. Unusable input is recorded in the result instead: NaN for a number, none for a choice,
 * an error held in `segmenter`. The comparisons treat two such results as equal when each value
 * was read alike.
 */
#include "engine/segment/segmentation_parameters.h"

#include <bit>

#include "engine/core/json_read.h"
#include "engine/segment/segmentation.h"

namespace quillory {
namespace {

// A choice that may be absent: false then, none when it is no JSON boolean.
std::optional<bool> optional_choice(const Json& parameters, std::string_view key) {
  const Json* v = json_read::find(parameters, key);
  if (v == nullptr) return false;
  // The number 1 is not converted to true: it gives none, which stays distinct from the false of
  // an absent key.
  if (!v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

// Bit for bit, so that two missing numbers (NaN) are the same reading.
bool same_reading(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

}  // namespace

SubpixelParameters SubpixelParameters::from_json(const Json& parameters) {
  SubpixelParameters p;
  p.lambda_f = json_read::number_or_nan(parameters, "SubPixelSegmenter::lambda_f");
  p.use_connected_24_iteration = json_read::number_or_nan(parameters, "SubPixelSegmenter::use_connected_24_iteration");
  p.color_cluster_margin = json_read::number_or_nan(parameters, "SubPixelSegmenter::color_cluster_margin");
  p.self_weight_eps = json_read::number_or_nan(parameters, "SubPixelSegmentation::self_weight_eps");
  p.self_weight_penalty_low = json_read::number_or_nan(parameters, "SubPixelSegmentation::self_weight_penalty_low");
  p.self_weight_penalty_high = json_read::number_or_nan(parameters, "SubPixelSegmentation::self_weight_penalty_high");
  p.cluster_colors = optional_choice(parameters, "clusterColors");
  p.shadowing = optional_choice(parameters, "shadowing");
  p.shadow_control = json_read::number_or_nan(parameters, "shadowControl");
  return p;
}

bool SubpixelParameters::operator==(const SubpixelParameters& other) const {
  return same_reading(lambda_f, other.lambda_f) &&
         same_reading(use_connected_24_iteration, other.use_connected_24_iteration) &&
         same_reading(color_cluster_margin, other.color_cluster_margin) &&
         same_reading(self_weight_eps, other.self_weight_eps) &&
         same_reading(self_weight_penalty_low, other.self_weight_penalty_low) &&
         same_reading(self_weight_penalty_high, other.self_weight_penalty_high) &&
         cluster_colors == other.cluster_colors && shadowing == other.shadowing &&
         same_reading(shadow_control, other.shadow_control);
}

SegmentationParameters SegmentationParameters::from_json(const Json& parameters) {
  SegmentationParameters p;
  p.anti_aliased = json_read::flag_or_true(parameters, "Shared::is_anti_aliased");
  // A refusal is stored, not returned, so the reads below still run.
  p.segmenter = segmentation::settings(parameters);
  const double anti_aliased = json_read::number_or_nan(parameters, "Shared::is_anti_aliased");
  // NaN equals neither number, so a missing key gives false here. A value of 2 leaves anti_aliased
  // true but this false.
  p.anti_alias_known = anti_aliased == 0.0 || anti_aliased == 1.0;
  p.subpixel = SubpixelParameters::from_json(parameters);
  return p;
}

}  // namespace quillory
