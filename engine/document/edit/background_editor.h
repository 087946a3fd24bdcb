#pragma once
// Regions of the traced result marked as background by clicking them, with
// undo and redo. Marked regions are left out of every vector export.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/core/json_fwd.h"
#include "engine/core/pixel_input.h"
#include "engine/document/edit/editor_input.h"
#include "engine/geometry/contour_graph.h"

namespace quillory {

struct BackgroundSnapshot {
  std::string tool;
  std::vector<std::uint64_t> marked;  // ascending
  std::vector<std::uint64_t> undo;
  std::vector<std::uint64_t> redo;
  std::uint64_t region_count = 0;
  bool editing = false;
  bool operator==(const BackgroundSnapshot&) const = default;
};

class BackgroundEditor {
 public:
  // The hit test that turns a point into the region whose traced contour
  // holds it, or -1: (width, height, labels, contours, x, y).
  using RegionFinder = std::function<std::int64_t(std::int32_t, std::int32_t, std::span<const std::int32_t>,
                                                  const Geometry&, double, double)>;

  // Hit-tests with vector_output::find_contour_region.
  BackgroundEditor();
  explicit BackgroundEditor(RegionFinder finder);

  std::expected<BackgroundSnapshot, InputError> begin();
  BackgroundSnapshot finish();
  BackgroundSnapshot undo();
  BackgroundSnapshot redo();
  BackgroundSnapshot revert();
  BackgroundSnapshot snapshot() const;

  // A new vector result of `region_count` regions: no marks, and the toggles
  // made so far become the redo list, oldest first.
  void clear(std::size_t region_count);
  void accept_vectors(std::size_t region_count) { clear(region_count); }

  std::expected<BackgroundSnapshot, InputError> toggle(EditorPoint point, std::int32_t width, std::int32_t height,
                                                       std::span<const std::int32_t> labels, const Geometry* contours);
  std::expected<BackgroundSnapshot, InputError> gesture(const Json& gesture, std::int32_t width, std::int32_t height,
                                                        std::span<const std::int32_t> labels, const Geometry* contours,
                                                        EditorPoint& pointer);

  const std::vector<std::uint8_t>& marks() const { return marks_; }

 private:
  void flip(std::uint64_t region);

  RegionFinder finder_;
  std::vector<std::uint8_t> marks_;
  std::vector<std::uint64_t> undo_;
  std::vector<std::uint64_t> redo_;
  std::string tool_ = "pan";
  bool editing_ = false;
};

}  // namespace quillory
