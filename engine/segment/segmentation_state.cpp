/*
 * Keeps a snapshot of the segmentation result up to date while a segmenter runs, and turns its
 * stage, step and percent into one fraction for an observer. The constructor seeds the snapshot
 * from an earlier one, run names the progress profile and wires the segmenter's callback to
 * report, and report copies the lists in before it looks up the fraction. The label map is tracked
 * with two flags and one stretch, so that the observer learns which labels it may not have seen
 * yet.
 */
#include "engine/segment/segmentation_state.h"

#include <algorithm>
#include <cmath>

#include "engine/core/broken_invariant.h"
#include "engine/core/json_read.h"
#include "engine/core/numeric.h"
#include "quillory_embedded.h"

namespace quillory {
namespace segmentation_state {

// Parsing with exceptions off gives a discarded value on bad text, which is turned into
// BrokenInvariant here. A throw leaves the static uninitialised, so the next call parses again.
const Json& progress_data() {
  static const Json table = [] {
    Json parsed = Json::parse(embedded::progress_json(), nullptr, false);
    if (parsed.is_discarded()) throw BrokenInvariant("checked-in segmentation progress data does not parse");
    return parsed;
  }();
  return table;
}

// A flag that is missing, not a number (JSON true included) or not exactly 1 counts as aliased. A
// flag of 1 with a palette gives "segmentation-fixed-antialiased".
std::string profile_name(const Json& parameters, bool has_palette) {
  const Json* flag = json_read::find(parameters, "Shared::is_anti_aliased");
  const bool anti_aliased = flag && flag->is_number() && flag->get<double>() == 1.0;
  return std::string("segmentation-") + (has_palette ? "fixed" : "unlimited") + "-" +
         (anti_aliased ? "antialiased" : "aliased");
}

}  // namespace segmentation_state

namespace {

// Reports come many times a stage, most with the whole label map: the copy
// reuses the storage of the last one instead of allocating the map afresh.
template <class T>
void copy_into(std::vector<T>& to, std::span<const T> values) {
  to.assign(values.begin(), values.end());
}

// The four numbers of a table entry; any other form means the checked-in
// table itself is broken.
double entry_number(const Json& entry, std::size_t index) {
  // The size is tested first, so that the index is in range when the element is read.
  if (entry.size() != 4 || !entry[index].is_number()) {
    throw BrokenInvariant("checked-in segmentation progress data holds a malformed entry");
  }
  return entry[index].get<double>();
}

}  // namespace

SegmentationState::SegmentationState(const SegmentationSnapshot* previous, std::uint64_t width, std::uint64_t height,
                                     const std::optional<std::vector<float>>& palette) {
  snapshot_.width = width;
  snapshot_.height = height;
  // A palette that is given but empty still replaces the previous one.
  if (palette) {
    snapshot_.palette = *palette;
  } else if (previous) {
    snapshot_.palette = previous->palette;
  }
  if (previous) {
    snapshot_.counts = previous->counts;
    snapshot_.color_indices = previous->color_indices;
    // Both sides must match, not just the pixel count: a 4 by 6 map would be read with the wrong
    // rows in a 6 by 4 raster.
    if (previous->labels && previous->width == width && previous->height == height) {
      snapshot_.labels = previous->labels;
    }
  }
}

std::expected<void, InputError> SegmentationState::report(const std::string& profile, std::int32_t stage,
                                                          std::int32_t step, std::int32_t percent,
                                                          const ProgressUpdate& update,
                                                          const SegmentationObserver& observer) {
  // The labels a previous run left behind are not the ones the flag speaks of.
  const bool kept =
      update.labels && update.labels_unchanged && labels_reported_ && snapshot_.labels->size() == update.labels->size();
  // When the map is kept, the observed flag and the pending stretch stay as they are, so a change
  // the observer has not seen yet is still announced later.
  if (update.labels && !kept) {
    const std::span<const std::int32_t> labels = *update.labels;
    const auto& between = update.labels_changed_between;
    // A partial copy needs a base of the same size from this run and a stretch inside the map;
    // otherwise the whole map is copied.
    const bool in_part = between && labels_reported_ && snapshot_.labels->size() == labels.size() &&
                         between->first <= between->second && between->second <= labels.size();
    if (in_part) {
      std::copy(labels.begin() + static_cast<std::ptrdiff_t>(between->first),
                labels.begin() + static_cast<std::ptrdiff_t>(between->second),
                snapshot_.labels->begin() + static_cast<std::ptrdiff_t>(between->first));
      // The observer has seen every label outside the stretches since its
      // last call: their union is what it must copy.
      if (labels_observed_) {
        // With nothing pending, this stretch alone is new to the observer. If a full copy is
        // pending, neither branch runs, and the empty stretch goes on meaning that any label may
        // differ.
        unobserved_between_ = *between;
      } else if (unobserved_between_) {
        // One stretch has to cover both: 10 to 20 and 50 to 60 become 10 to 60, which also takes
        // in unchanged labels between them.
        unobserved_between_ = std::pair{std::min(unobserved_between_->first, between->first),
                                        std::max(unobserved_between_->second, between->second)};
      }
    } else {
      if (!snapshot_.labels) snapshot_.labels.emplace();
      copy_into(*snapshot_.labels, labels);
      unobserved_between_.reset();
    }
    labels_reported_ = true;
    labels_observed_ = false;
  }
  if (update.counts) copy_into(snapshot_.counts, *update.counts);
  if (update.palette) copy_into(snapshot_.palette, *update.palette);
  if (update.color_indices) copy_into(snapshot_.color_indices, *update.color_indices);

  const Last current{stage, step, percent};
  // A repeat of the last triple ends here with its lists already copied in. Its label changes stay
  // pending for the next report that reaches the observer.
  if (last_ && *last_ == current) return {};
  last_ = current;

  // Stage 2 with step -1 gives the key "2:-1".
  const std::string key = std::to_string(stage) + ":" + std::to_string(step);
  const Json* profiles = json_read::find(segmentation_state::progress_data(), "profiles");
  const Json* chosen = profiles ? json_read::find(*profiles, profile) : nullptr;
  const Json* entry = chosen ? json_read::find(*chosen, key) : nullptr;
  if (!entry || !entry->is_array()) {
    return pixel_input::fail("Unrecovered segmentation progress range: " + profile + "/" + key + ".");
  }
  // An entry holds two fractions, then the two percentages at which they apply.
  const double f0 = entry_number(*entry, 0);
  const double f1 = entry_number(*entry, 1);
  const double p0 = entry_number(*entry, 2);
  const double p1 = entry_number(*entry, 3);
  const double w = static_cast<double>(percent);
  double fraction;
  // Outside p0 to p1 the fraction is clamped. Equal p0 and p1 are caught by one of these two
  // tests, so the division never sees a zero span. For the entry 0.2, 0.6, 0, 50 a percent of 25
  // gives 0.2 + 0.5 * 0.4 = 0.4.
  if (p0 >= w) {
    fraction = f0;
  } else if (w >= p1) {
    fraction = f1;
  } else {
    fraction = f0 + (w - p0) / (p1 - p0) * (f1 - f0);
  }

  SegmentationProgress progress;
  progress.minimum_pixels = update.minimum_pixels;
  progress.fraction = fraction;
  progress.stage = stage;
  progress.step = step;
  progress.percent = percent;
  progress.overall_percent = saturating_cast<std::int32_t>(std::floor(100.0 * fraction + 0.5));
  // This must be read before the flag is set below, or the observer would never hear of a change.
  progress.labels_changed = !labels_observed_;
  if (!labels_observed_) progress.labels_changed_between = unobserved_between_;
  labels_observed_ = true;
  unobserved_between_.reset();
  if (!observer) return {};
  return observer(progress, snapshot_);
}

std::expected<void, InputError> SegmentationState::run(std::span<const std::uint8_t> bgra, std::uint64_t width,
                                                       std::uint64_t height, Json parameters,
                                                       const std::optional<std::vector<float>>& palette,
                                                       const SegmentationObserver& observer,
                                                       const SegmentationRunner& segmenter) {
  check_invariant(static_cast<bool>(segmenter), "segmentation state needs a segmenter");
  // The name is taken before the segmenter runs, since that may write into the parameters.
  const std::string profile = segmentation_state::profile_name(parameters, palette.has_value());
  // Shows the observer the starting snapshot before any work is done; if this report fails, the
  // segmenter is not started.
  if (auto first = report(profile, 2, -1, 0, ProgressUpdate{}, observer); !first) return first;
  // The callback holds references to locals and arguments of this call, so the segmenter must not
  // use it after run returns.
  SegmentationCallback progress = [&](std::int32_t stage, std::int32_t step, std::int32_t percent,
                                      const ProgressUpdate& update) {
    return report(profile, stage, step, percent, update, observer);
  };
  return segmenter(bgra, width, height, parameters, palette, progress);
}

}  // namespace quillory
