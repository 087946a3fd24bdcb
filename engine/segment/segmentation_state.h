#pragma once
// The growing segmentation result and the translation of the segmenter's raw
// progress reports into a fraction of the whole segmentation stage, using the
// built-in table of measured progress points.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/json_fwd.h"
#include "engine/core/pixel_input.h"

namespace quillory {

// The segmentation result as it grows (kept in the document snapshot).
struct SegmentationSnapshot {
  std::vector<float> palette;                       // "palette": 4 BGRA channels per colour, 0..1
  std::vector<std::int32_t> counts;                 // "counts": pixel count per region
  std::vector<std::int32_t> color_indices;          // "colorIndices": palette index per region
  std::optional<std::vector<std::int32_t>> labels;  // "indices": region per pixel, row by row
  std::uint64_t width = 0;                          // "width"
  std::uint64_t height = 0;                         // "height"

  SegmentationSnapshot clone() const { return *this; }
  // Everything but the label map from `other`, for a holder whose map is
  // already the same as other's (a field added above belongs here too).
  void assign_except_labels(const SegmentationSnapshot& other) {
    palette = other.palette;
    counts = other.counts;
    color_indices = other.color_indices;
    width = other.width;
    height = other.height;
  }
};

// What the segmenter hands over with one progress report; each list is
// present only when the report carries it, and is only borrowed for the call.
struct ProgressUpdate {
  std::optional<std::uint32_t> minimum_pixels;
  std::optional<std::span<const std::int32_t>> labels;
  std::optional<std::span<const std::int32_t>> counts;
  std::optional<std::span<const float>> palette;
  std::optional<std::span<const std::int32_t>> color_indices;
  // Set when `labels` holds the same map as the last report that carried
  // labels: a receiver that kept a copy of that one has it already. Many
  // reports of a stage only move its percentage, and the map is the largest
  // list by far.
  bool labels_unchanged = false;
  // Set with `labels` when the map differs from the last report that carried
  // labels only at elements first .. second - 1: a receiver holding a copy of
  // that one need only copy these. Filling the map a band at a time reports
  // after every band.
  std::optional<std::pair<std::size_t, std::size_t>> labels_changed_between;
};

// One report as the document's observer sees it.
struct SegmentationProgress {
  std::optional<std::uint32_t> minimum_pixels;
  double fraction = 0;  // of the whole segmentation stage, 0..1
  std::int32_t stage = 0;
  std::int32_t step = 0;
  std::int32_t percent = 0;
  std::int32_t overall_percent = 0;  // floor(100 * fraction + 0.5), saturated
  // The snapshot's labels may differ from those it held at the observer's
  // previous call (always true at the first): an observer that keeps its
  // own copy of the map need not copy it again while this stays false.
  bool labels_changed = true;
  // Set with labels_changed when the snapshot's labels differ from those it
  // held at the observer's previous call only at elements first .. second - 1.
  std::optional<std::pair<std::size_t, std::size_t>> labels_changed_between;
};

using SegmentationObserver =
    std::function<std::expected<void, InputError>(const SegmentationProgress&, const SegmentationSnapshot&)>;

// The segmenter's progress callback: (stage code, step, percent, update).
using SegmentationCallback =
    std::function<std::expected<void, InputError>(std::int32_t, std::int32_t, std::int32_t, const ProgressUpdate&)>;

// The segmenter the state drives: raster bytes, width, height, the run's own
// copy of the parameters (the segmenter may write into it), optional palette
// and the progress callback. The document binds
// segmentation::segment_with_moments here (with its second raster); the
// result it returns is not needed, because the reports carry it.
using SegmentationRunner = std::function<std::expected<void, InputError>(
    std::span<const std::uint8_t>, std::uint64_t, std::uint64_t, Json&, const std::optional<std::vector<float>>&,
    const SegmentationCallback&)>;

namespace segmentation_state {

// The built-in progress table ("sourceSha256", "profiles"), parsed once on
// first use; a parse failure is a BrokenInvariant.
const Json& progress_data();

// "segmentation-" + fixed|unlimited + "-" + antialiased|aliased.
std::string profile_name(const Json& parameters, bool has_palette);

}  // namespace segmentation_state

class SegmentationState {
 public:
  // Starts from the previous snapshot: the given palette (else the previous
  // one, else empty), the previous counts and colour indices, and the previous
  // labels only when they belong to a raster of the same size.
  SegmentationState(const SegmentationSnapshot* previous, std::uint64_t width, std::uint64_t height,
                    const std::optional<std::vector<float>>& palette);

  // Runs the segmenter on its own copy of the parameters, turning each of its
  // reports into a call of the observer; on success the snapshot holds the result.
  std::expected<void, InputError> run(std::span<const std::uint8_t> bgra, std::uint64_t width, std::uint64_t height,
                                      Json parameters, const std::optional<std::vector<float>>& palette,
                                      const SegmentationObserver& observer, const SegmentationRunner& segmenter);

  // One report: copies the lists in (the labels only when they changed), then (unless it repeats the last report)
  // looks up the fraction and calls the observer. Used by run; exposed so the
  // report procedure can be driven directly.
  std::expected<void, InputError> report(const std::string& profile, std::int32_t stage, std::int32_t step,
                                         std::int32_t percent, const ProgressUpdate& update,
                                         const SegmentationObserver& observer);

  const SegmentationSnapshot& snapshot() const { return snapshot_; }
  SegmentationSnapshot take_snapshot() && { return std::move(snapshot_); }

 private:
  SegmentationSnapshot snapshot_;
  struct Last {
    std::int32_t stage, step, percent;
    bool operator==(const Last&) const = default;
  };
  std::optional<Last> last_;
  // The snapshot's labels came from a report of this run, not from the
  // previous snapshot.
  bool labels_reported_ = false;
  // The observer has seen the snapshot's labels as they are.
  bool labels_observed_ = false;
  // Where the labels changed since the observer last saw them, while that is
  // known to be one stretch of the map.
  std::optional<std::pair<std::size_t, std::size_t>> unobserved_between_;
};

}  // namespace quillory
