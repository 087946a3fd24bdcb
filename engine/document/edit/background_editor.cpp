/*
 * Keeps one mark byte per region and two lists of toggled region numbers, the undo and redo
 * history. A press with the lowest button bit set goes to toggle(), which asks the finder for the
 * region under the point, flips its mark and records it. Since a flip is its own inverse, undo()
 * and redo() repeat the same flip and move the number between the lists. clear() has to size the
 * marks before begin() can succeed.
 */
#include "engine/document/edit/background_editor.h"

#include <array>
#include <cmath>
#include <string_view>
#include <utility>
#include <variant>

#include "engine/core/broken_invariant.h"
#include "engine/core/json_read.h"
#include "engine/document/edit/region_hit_test.h"
#include "engine/output/vector_output.h"

namespace quillory {
namespace {

constexpr std::array<std::string_view, 2> kTools{"pan", "background"};

}  // namespace

BackgroundEditor::BackgroundEditor() : BackgroundEditor(vector_output::find_contour_region) {}

BackgroundEditor::BackgroundEditor(RegionFinder finder) : finder_(std::move(finder)) {
  // An empty std::function would otherwise throw only at the first hit test.
  check_invariant(static_cast<bool>(finder_), "the background editor has a region hit test");
}

std::expected<BackgroundSnapshot, InputError> BackgroundEditor::begin() {
  if (marks_.empty()) return pixel_input::fail("Background editing needs a completed vector result.");
  editing_ = true;
  tool_ = "background";
  return snapshot();
}

BackgroundSnapshot BackgroundEditor::finish() {
  editing_ = false;
  tool_ = "pan";
  return snapshot();
}

void BackgroundEditor::flip(std::uint64_t region) {
  // Region numbers can outlive a result, because clear() turns the undo list into the redo list.
  // One that lies past the current count changes no mark.
  if (region < marks_.size()) marks_[region] ^= 1;
}

BackgroundSnapshot BackgroundEditor::undo() {
  if (!undo_.empty()) {
    const std::uint64_t region = undo_.back();
    undo_.pop_back();
    flip(region);
    // Put at the front, so redo() replays toggles in the order they were made. Undoing twice from
    // [3, 5] gives redo [5], then [3, 5], and redo() starts with 3.
    redo_.insert(redo_.begin(), region);
  }
  return snapshot();
}

BackgroundSnapshot BackgroundEditor::redo() {
  if (!redo_.empty()) {
    const std::uint64_t region = redo_.front();
    redo_.erase(redo_.begin());
    flip(region);
    undo_.push_back(region);
  }
  return snapshot();
}

void BackgroundEditor::clear(std::size_t region_count) {
  marks_.assign(region_count, 0);
  // Earlier redo entries are dropped here. After toggles 3 and 5, redo() brings back 3 first. A
  // moved-from vector has no guaranteed content, hence the explicit clear.
  redo_ = std::move(undo_);
  undo_.clear();
}

BackgroundSnapshot BackgroundEditor::revert() {
  clear(marks_.size());
  return snapshot();
}

BackgroundSnapshot BackgroundEditor::snapshot() const {
  BackgroundSnapshot s;
  s.tool = tool_;
  for (std::size_t i = 0; i < marks_.size(); ++i) {
    if (marks_[i] == 1) s.marked.push_back(i);
  }
  s.undo = undo_;
  s.redo = redo_;
  s.region_count = marks_.size();
  s.editing = editing_;
  return s;
}

std::expected<BackgroundSnapshot, InputError> BackgroundEditor::toggle(EditorPoint point, std::int32_t width,
                                                                       std::int32_t height,
                                                                       std::span<const std::int32_t> labels,
                                                                       const Geometry* contours) {
  if (!std::isfinite(point.x) || !std::isfinite(point.y)) {
    return pixel_input::fail("Gesture point must contain two finite world coordinates.");
  }
  if (!contours) {
    return pixel_input::fail("Background hit testing needs completed contour boundaries. Update the vector first.");
  }
  const std::int64_t region = finder_(width, height, labels, *contours, point.x, point.y);
  // A miss is no error: marks and both lists stay as they are. A hit empties redo, whose toggles
  // belonged to a different course of edits.
  if (region >= 0) {
    flip(static_cast<std::uint64_t>(region));
    undo_.push_back(static_cast<std::uint64_t>(region));
    redo_.clear();
  }
  return snapshot();
}

std::expected<BackgroundSnapshot, InputError> BackgroundEditor::gesture(const Json& gesture, std::int32_t width,
                                                                        std::int32_t height,
                                                                        std::span<const std::int32_t> labels,
                                                                        const Geometry* contours,
                                                                        EditorPoint& pointer) {
  auto read = editor_input::read_editor_gesture(gesture, kTools);
  if (!read) return std::unexpected(read.error());
  if (const auto* select = std::get_if<GestureSelect>(&*read)) {
    // Selecting the active tool a second time switches back to pan.
    tool_ = select->tool == tool_ ? std::string("pan") : select->tool;
    return snapshot();
  }
  if (std::holds_alternative<GestureColor>(*read)) {
    return pixel_input::fail("Background editing does not change the paint color.");
  }
  // The reader yields three kinds and two have returned above, so std::get cannot throw.
  const auto& p = std::get<GesturePointer>(*read);
  if (p.phase == PointerPhase::press && (p.buttons & 1u) != 0 && tool_ == "background") {
    // Set before the hit test, so the caller gets the point even when toggle() fails; other
    // gestures leave it alone.
    pointer = p.point;
    return toggle(p.point, width, height, labels, contours);
  }
  return snapshot();
}

}  // namespace quillory
