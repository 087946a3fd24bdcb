// The smoothing stage: the segmentation's contour graph with its nodes moved
// to fit the image; partial results of a stopped run are kept and bound to
// the curve fitter.

#include <algorithm>
#include <optional>
#include <span>

#include "engine/core/broken_invariant.h"
#include "engine/core/json_read.h"
#include "engine/document/image_document.h"
#include "engine/smooth/smoothing_parameters.h"

namespace quillory {

namespace {

std::vector<std::uint8_t> node_kinds(const Geometry& geometry) {
  std::vector<std::uint8_t> kinds;
  kinds.reserve(geometry.nodes.size());
  for (const Node& node : geometry.nodes) kinds.push_back(node.kind);
  return kinds;
}

void restore_node_kinds(Geometry& geometry, const std::vector<std::uint8_t>& kinds) {
  check_invariant(kinds.size() == geometry.nodes.size(), "a smoothed kind for every contour node");
  for (std::size_t i = 0; i < kinds.size(); ++i) geometry.nodes[i].kind = kinds[i];
}

}  // namespace

std::expected<void, InputError> ImageDocument::smooth_settings(DocumentSettings settings,
                                                               const ProgressObserver* observer) {
  if (!segmentation_palette_) return pixel_input::fail("Document smoothing needs completed segmentation.");
  StageSteps steps;
  SmoothingParameters resolved;
  steps.check = [&](const Json& parameters) -> std::expected<void, InputError> {
    resolved = SmoothingParameters::from_json(parameters);
    return {};
  };
  steps.work = [&]() -> std::expected<void, InputError> {
    const SegmentationSnapshot* seg = snapshot_.segmentation ? &*snapshot_.segmentation : nullptr;
    if (seg == nullptr || !seg->labels) return pixel_input::fail("Document smoothing needs produced labels.");
    std::vector<double> palette(segmentation_palette_->begin(), segmentation_palette_->end());
    // The extraction reads the segmentation's own map and lists in place.
    ContourLabels contour_input;
    contour_input.labels = *seg->labels;
    contour_input.counts = seg->counts;
    contour_input.colors = seg->color_indices;
    contour_input.palette = palette;
    contour_input.width = static_cast<double>(seg->width);
    contour_input.height = static_cast<double>(seg->height);
    contour_input.anti_alias = resolved.anti_aliased;
    std::expected<Geometry, InputError> geometry = contours::extract_contours(contour_input);
    if (!geometry) return std::unexpected(geometry.error());

    // The current segmentation palette wins; a longer recorded one keeps its tail.
    if (seg->palette.size() > palette.size()) palette.resize(seg->palette.size(), 0.0);
    std::copy(seg->palette.begin(), seg->palette.end(), palette.begin());
    // Read in place: nothing in the run replaces the working image or the
    // segmentation, and a copy would be one more image at the stage's peak.
    const PreparedImage& working = snapshot_.working;
    const std::span<const std::int32_t> labels = *seg->labels;
    snapshot_.fitting.reset();
    CoreSession random_handle = session_;
    const RandomSource random = [random_handle]() mutable { return random_handle.next_random(); };

    bool created = false;
    // While observers are shown the graph, their copy of it is also the
    // document's copy of the run: one graph fewer beside the run's own. The
    // document's record takes it over if the run stops.
    const bool shown = observer && *observer;
    // The document's copy of the run holds the nodes of every report, not
    // the regions: those are the run's, lent to the graph observers are
    // shown for the call and handed over if the run stops, so that they are
    // held once while it runs.
    const SmoothingObserver progress = [&](const SmoothingProgress& p,
                                           const SmoothingSnapshot& current) -> std::expected<void, InputError> {
      if (created && smoothing_) {
        if (!shown) smoothing_->geometry.nodes = current.geometry.nodes;
        smoothing_->penalty_counts.assign(current.penalty_counts.begin(), current.penalty_counts.end());
      } else {
        SmoothedContours fresh;
        if (!shown) fresh.geometry.nodes = current.geometry.nodes;
        fresh.penalty_counts.assign(current.penalty_counts.begin(), current.penalty_counts.end());
        check_invariant(current.border_counts.size() == 4, "smoothing reports four border counts");
        std::copy(current.border_counts.begin(), current.border_counts.end(), fresh.border_counts.begin());
        smoothing_ = std::move(fresh);
        smoothed_kinds_.reset();
        created = true;
      }
      if (!shown) return notify(DocumentProgress::copied(Stage::smoothing, p), observer);
      if (!snapshot_.contours) snapshot_.contours.emplace();
      Geometry& held = snapshot_.contours.mutate();
      held.nodes = current.geometry.nodes;
      held.regions = std::move(current.lent_regions);
      auto notified = notify(DocumentProgress::copied(Stage::smoothing, p), observer);
      // The regions go back to the run. An observer that kept this graph
      // keeps it whole: the run then takes a copy, and the document holds
      // its nodes in a graph of its own from here on.
      Geometry back = snapshot_.contours.take();
      current.lent_regions = std::move(back.regions);
      back.regions.clear();
      snapshot_.contours = std::move(back);
      return notified;
    };

    // The run takes the extracted graph over: the document has no further
    // use for it, and holding it beside the run's own would be one more
    // graph at the stage's peak.
    ContourSmoothingRequest request{working.pixels, nullptr, labels, palette, resolved, working.width, working.height};
    request.threads = threads_;
    // A stopped run's partial result takes its references from the run.
    std::vector<float> references_left;
    request.references_on_failure = &references_left;
    std::vector<Region> regions_left;
    request.regions_on_failure = &regions_left;
    StageKeys& keys = snapshot_.stage_keys;
    auto result = contour_smoothing::smooth_contour_geometry(request, std::move(*geometry), random, progress);
    if (result) {
      snapshot_.contours = std::move(result->geometry);
      smoothing_ = std::move(*result);
      lend_smoothed_graph();
      keys.fitting.clear();
      return bind_smoothing();
    }
    if (created && smoothing_) {
      smoothing_->reference_positions = std::move(references_left);
      if (!shown) {
        smoothing_->geometry.regions = std::move(regions_left);
        snapshot_.contours = std::move(smoothing_->geometry);
      } else if (snapshot_.contours) {
        snapshot_.contours.mutate().regions = std::move(regions_left);
      }
      if (snapshot_.contours) lend_smoothed_graph();
    }
    clear_keys_from(DocumentStage::smoothing);
    if (snapshot_.contours) {
      if (auto bound = bind_smoothing(); !bound) return bound;
    }
    return std::unexpected(result.error());
  };
  return run_stage(DocumentStage::smoothing, settings, steps);
}

std::optional<SmoothedContours> ImageDocument::smoothing_result() const {
  if (!smoothing_ || !smoothed_kinds_) return smoothing_;
  SmoothedContours result = *smoothing_;
  result.geometry = *snapshot_.contours;
  restore_node_kinds(result.geometry, *smoothed_kinds_);
  return result;
}

void ImageDocument::lend_smoothed_graph() {
  std::vector<std::uint8_t> kinds = node_kinds(*snapshot_.contours);
  smoothing_->geometry = Geometry{};
  smoothed_kinds_ = std::move(kinds);
}

void ImageDocument::reclaim_smoothed_graph() {
  if (!smoothed_kinds_) return;
  if (smoothing_ && snapshot_.contours) {
    smoothing_->geometry = snapshot_.contours.take();
    restore_node_kinds(smoothing_->geometry, *smoothed_kinds_);
  }
  smoothed_kinds_.reset();
  snapshot_.contours.reset();
}

void ImageDocument::drop_smoothing() {
  snapshot_.contours.reset();
  smoothing_.reset();
  smoothed_kinds_.reset();
}

std::expected<void, InputError> ImageDocument::bind_smoothing() {
  if (!snapshot_.contours) return pixel_input::fail("Document fitting needs completed contours.");
  if (!fitter_) {
    ContourFitter fitter;
    if (auto loaded = fitter.set_regions(*snapshot_.contours); !loaded) return loaded;
    fitter_ = std::move(fitter);
    fitter_generation_ = segmentation_generation_;
    return {};
  }
  auto loaded = fitter_generation_ == segmentation_generation_ ? fitter_->set_contours(*snapshot_.contours)
                                                               : fitter_->set_regions(*snapshot_.contours);
  if (!loaded) return loaded;
  fitter_generation_ = segmentation_generation_;
  return {};
}

}  // namespace quillory
