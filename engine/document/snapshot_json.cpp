/*
 * Writes a document snapshot as one JSON object. to_json fills the top level and leaves each
 * larger part to a helper, which builds its own object or array and is moved into place. Top-level
 * keys are written in every case: a stage result that is absent becomes null, so a reader can tell
 * it from an empty one. The smoothing result is passed beside the snapshot, and document_json
 * fetches both from the document.
 */
#include "engine/document/snapshot_json.h"

#include <cmath>
#include <cstdint>
#include <span>

namespace quillory::snapshot_json {
namespace {

// A float is written as its exact double widening; JSON has no word for a
// value that is not finite, so those become null.
Json float_json(float value) { return std::isfinite(value) ? Json(static_cast<double>(value)) : Json(nullptr); }

// A value that is not finite becomes null in its own place, so the array keeps its length and
// later positions do not shift.
Json floats_json(std::span<const float> values) {
  Json out = Json::array();
  for (float v : values) out.push_back(float_json(v));
  return out;
}

// Callers name the integer type because it cannot be deduced from a vector through the span
// parameter.
template <typename Integer>
Json integers_json(std::span<const Integer> values) {
  Json out = Json::array();
  for (Integer v : values) out.push_back(v);
  return out;
}

// An image with no original behind it says so with "matte": 0.
Json image_json(const PreparedImage& image, bool matte) {
  Json out = Json::object();
  out["width"] = static_cast<std::uint64_t>(image.width);
  out["height"] = static_cast<std::uint64_t>(image.height);
  Json bgra = Json::array();
  // Each byte becomes a plain JSON number, so the array has as many entries as the pixel buffer
  // has bytes.
  for (std::uint8_t byte : image.pixels) bgra.push_back(static_cast<std::uint64_t>(byte));
  out["bgra"] = std::move(bgra);
  if (matte) out["matte"] = 0;
  return out;
}

Json segmentation_json(const SegmentationSnapshot& s) {
  Json out = Json::object();
  out["width"] = static_cast<std::uint64_t>(s.width);
  out["height"] = static_cast<std::uint64_t>(s.height);
  // Labels can be absent while the rest of the segmentation is present; only this key is then
  // null.
  out["indices"] = s.labels ? integers_json<std::int32_t>(*s.labels) : Json(nullptr);
  out["palette"] = floats_json(s.palette);
  out["counts"] = integers_json<std::int32_t>(s.counts);
  out["colorIndices"] = integers_json<std::int32_t>(s.color_indices);
  return out;
}

Json smoothing_json(const SmoothedContours& s) {
  Json out = Json::object();
  out["borderCounts"] = integers_json<std::int64_t>(s.border_counts);
  out["referencePositions"] = floats_json(s.reference_positions);
  Json penalties = Json::array();
  for (std::uint8_t p : s.penalty_counts) penalties.push_back(static_cast<std::uint64_t>(p));
  out["penaltyCounts"] = std::move(penalties);
  return out;
}

// The hole list nests three deep: region, then hole, then edge references. A hole of two edges
// reads [[2, 0], [5, 1]], each pair being region and edge. Empty regions and holes still write an
// empty array, which keeps outer positions equal to region numbers.
Json output_chains_json(const OutputShapes& shapes) {
  Json children = Json::array();
  for (const auto& list : shapes.children) children.push_back(integers_json<std::uint64_t>(list));
  Json holes = Json::array();
  for (const auto& region : shapes.holes) {
    Json region_holes = Json::array();
    for (const auto& hole : region) {
      Json refs = Json::array();
      for (const EdgeRef& ref : hole) refs.push_back(Json::array({ref.region, ref.edge}));
      region_holes.push_back(std::move(refs));
    }
    holes.push_back(std::move(region_holes));
  }
  Json out = Json::object();
  out["children"] = std::move(children);
  out["hole"] = std::move(holes);
  return out;
}

Json fitting_json(const DocumentFitting& f) {
  Json out = Json::object();
  out["completed"] = f.completed;
  out["geometry"] = f.geometry.to_json();
  Json availability = Json::array();
  for (std::uint8_t a : f.cubic_availability) availability.push_back(static_cast<std::uint64_t>(a));
  out["cubicAvailability"] = std::move(availability);
  // The geometry is written regardless; the chains are null when the fitting holds none.
  out["outputChains"] = f.output_chains ? output_chains_json(*f.output_chains) : Json(nullptr);
  return out;
}

}  // namespace

Json to_json(const DocumentSnapshot& s, const SmoothedContours* smoothing) {
  // A width of 0 marks a missing original. The mark goes on both original and source, while the
  // working image never carries it.
  const bool matte = s.original.width == 0;
  Json out = Json::object();
  out["original"] = image_json(s.original, matte);
  out["source"] = image_json(s.source, matte);
  out["working"] = image_json(s.working, false);
  out["settings"] = s.settings.to_json();
  Json classification = Json::object();
  classification["category"] = s.classification.category;
  classification["quality"] = s.classification.quality;
  classification["paletteMode"] = s.classification.palette_mode;
  classification["colorCount"] = s.classification.color_count;
  out["classification"] = std::move(classification);
  // Stored as it stands in the snapshot, without a conversion helper.
  out["parameters"] = s.parameters;
  Json keys = Json::object();
  keys["palette"] = s.stage_keys.palette;
  keys["reservedC0"] = s.stage_keys.reserved_c0;
  keys["segmentation"] = s.stage_keys.segmentation;
  keys["segmentationEdits"] = s.stage_keys.segmentation_edits;
  keys["smoothing"] = s.stage_keys.smoothing;
  keys["fitting"] = s.stage_keys.fitting;
  out["stageKeys"] = std::move(keys);
  // Completion marks are integers, not booleans, so that readers of the
  // slot table see one number per slot.
  Json completed = Json::array();
  // For example, marks of true, true, false are written as [1, 1, 0].
  for (bool done : s.completed) completed.push_back(static_cast<std::uint64_t>(done ? 1 : 0));
  out["completed"] = std::move(completed);
  out["scores"] = floats_json(s.scores);
  Json palettes = Json::array();
  // One inner array per palette, in the snapshot's order, with the same null rule for values that
  // are not finite.
  for (const auto& palette : s.palettes) palettes.push_back(floats_json(palette));
  out["palettes"] = std::move(palettes);
  out["segmentation"] = s.segmentation ? segmentation_json(*s.segmentation) : Json(nullptr);
  out["contours"] = s.contours ? s.contours->to_json() : Json(nullptr);
  // Depends on the pointer argument alone, so a caller passing null gets "smoothing": null
  // whatever the snapshot holds.
  out["smoothing"] = smoothing ? smoothing_json(*smoothing) : Json(nullptr);
  out["fitting"] = s.fitting ? fitting_json(*s.fitting) : Json(nullptr);
  out["processed"] = s.processed;
  out["status"] = static_cast<std::uint64_t>(s.status);
  out["progress"] = static_cast<std::int64_t>(s.progress);
  out["cancelled"] = s.cancelled;
  out["randomState"] = static_cast<std::uint64_t>(s.random_state);
  return out;
}

Json document_json(const ImageDocument& document) {
  const auto& smoothing = document.smoothing_result();
  // Turns the optional result into a plain pointer, null when there is none. to_json reads through
  // it only during the call, so the document keeps ownership.
  return to_json(document.snapshot(), smoothing ? &*smoothing : nullptr);
}

}  // namespace quillory::snapshot_json
