// The segmentation stage: the whole source divided into regions of one
// palette colour.

#include <algorithm>

#include "engine/core/json_read.h"
#include "engine/document/image_document.h"
#include "engine/segment/segmentation.h"
#include "engine/segment/segmentation_parameters.h"

namespace quillory {

namespace {

bool same_sized_labels(const SegmentationSnapshot& held, const SegmentationSnapshot& current) {
  return held.labels && current.labels && held.labels->size() == current.labels->size();
}

}  // namespace

std::expected<void, InputError> ImageDocument::segment_settings(DocumentSettings settings,
                                                                std::optional<std::string> encoding,
                                                                const ProgressObserver* observer) {
  const bool fixed_palette = settings.palette_mode == 0 || settings.palette_mode == 1;
  if (fixed_palette && settings.palette.empty())
    return pixel_input::fail("Fixed document segmentation needs at least one palette color.");
  bool premultiplied = false;
  if (encoding) {
    if (*encoding == "premultiplied")
      premultiplied = true;
    else if (*encoding != "straight")
      return pixel_input::fail("Palette encoding must be straight or premultiplied.");
  } else {
    // A palette the automatic run generated for this mode holds premultiplied colours.
    for (const auto& [mode, palette] : generated_palettes_) {
      if (mode == settings.palette_mode && palette == settings.palette) premultiplied = true;
    }
  }
  StageSteps steps;
  // Resolved once: the profile the stage applies after the check adds no key
  // the segmenter reads. It does add the shadow and colour-clustering
  // choices the subpixel stage reads, so those are read from the stored
  // parameters once the profile is in them.
  SegmentationParameters resolved;
  steps.check = [&](const Json& parameters) -> std::expected<void, InputError> {
    resolved = SegmentationParameters::from_json(parameters);
    if (resolved.anti_aliased && (snapshot_.original.width < 2 || snapshot_.original.height < 2))
      return pixel_input::fail("Anti-alias document segmentation needs dimensions of at least 2 by 2.");
    return {};
  };
  // A change of palette encoding alone runs the segmentation again.
  steps.skip = [&](bool unchanged) { return unchanged && (!encoding || premultiplied == premultiplied_encoding_); };
  steps.work = [&]() -> std::expected<void, InputError> {
    premultiplied_encoding_ = premultiplied;
    premultiplied_colors_ = premultiplied;
    if (auto prepared = prepare_source(settings); !prepared) return std::unexpected(prepared.error());
    // The segmentation runs at full source size.
    snapshot_.working = snapshot_.source;
    std::optional<std::vector<float>> palette;
    if (fixed_palette) palette = settings.palette;
    SegmentationState state(snapshot_.segmentation ? &*snapshot_.segmentation : nullptr, snapshot_.working.width,
                            snapshot_.working.height, palette);
    segmentation_palette_.reset();
    if (snapshot_.fitting) snapshot_.fitting.mutate().completed = false;

    // Read in place: nothing in the run replaces the working image, and a
    // copy would be one more image at the stage's peak.
    const PreparedImage& working = snapshot_.working;
    Json run_parameters = snapshot_.parameters;
    resolved.subpixel = SubpixelParameters::from_json(run_parameters);
    // Whether the snapshot holds a label map this run's observer copied: the
    // map it had before is the previous segmentation's, whatever a report says.
    bool labels_held = false;
    const SegmentationObserver progress = [&](const SegmentationProgress& p,
                                              const SegmentationSnapshot& current) -> std::expected<void, InputError> {
      // Assigned into the last report's copy, whose lists keep their storage.
      // Many reports only move the percentage, and the map is the largest
      // list by far: it is copied again only when it may have changed.
      if (labels_held && snapshot_.segmentation && !p.labels_changed) {
        snapshot_.segmentation.mutate().assign_except_labels(current);
      } else if (labels_held && snapshot_.segmentation && p.labels_changed_between &&
                 same_sized_labels(*snapshot_.segmentation, current)) {
        SegmentationSnapshot& held = snapshot_.segmentation.mutate();
        held.assign_except_labels(current);
        const auto [first, end] = *p.labels_changed_between;
        std::copy(current.labels->begin() + static_cast<std::ptrdiff_t>(first),
                  current.labels->begin() + static_cast<std::ptrdiff_t>(end),
                  held.labels->begin() + static_cast<std::ptrdiff_t>(first));
      } else {
        snapshot_.segmentation.assign(current);
        labels_held = true;
      }
      if (p.minimum_pixels) snapshot_.parameters["Segmenter::min_num_pixels"] = *p.minimum_pixels;
      DocumentProgress record = DocumentProgress::of(Stage::segmentation, p.fraction, p.overall_percent);
      record.stage_code = p.stage;
      record.stage_step = p.step;
      record.iteration = p.percent;
      return notify(record, observer);
    };
    // The minimum region size the passes report reaches the stored
    // parameters through the observer above; the run reads only the
    // resolved parameters.
    const SegmentationRunner segmenter =
        [&resolved, threads = threads_](std::span<const std::uint8_t> bgra, std::uint64_t width, std::uint64_t height,
                                        Json&, const std::optional<std::vector<float>>& palette,
                                        const SegmentationCallback& callback) -> std::expected<void, InputError> {
      auto result = segmentation::segment_with_parameters(bgra, width, height, RasterView{bgra, width, height},
                                                          resolved, palette, callback, threads);
      if (!result) return std::unexpected(result.error());
      return {};
    };
    auto done = state.run(working.pixels, working.width, working.height, run_parameters, palette, progress, segmenter);
    snapshot_.parameters = std::move(run_parameters);

    if (!done) {
      // Whatever the run published is not a segmentation of these settings.
      clear_keys_from(DocumentStage::segmentation);
      return done;
    }
    segmentation_palette_ = state.snapshot().palette;
    snapshot_.segmentation = std::move(state).take_snapshot();
    ++segmentation_generation_;
    // Everything computed from the previous segmentation is gone, and so are
    // hand edits of it.
    editor_.reset();
    checkpoint_.reset();
    // The smoothing result of the old segmentation stays the document's,
    // with its graph.
    reclaim_smoothed_graph();
    snapshot_.fitting.reset();
    StageKeys& keys = snapshot_.stage_keys;
    keys.segmentation_edits.clear();
    keys.smoothing.clear();
    keys.fitting.clear();
    return {};
  };
  return run_stage(DocumentStage::segmentation, settings, steps);
}

void ImageDocument::install_segmentation(SegmentationSnapshot segmentation, std::vector<float> palette,
                                         bool premultiplied) {
  segmentation_palette_ = std::move(palette);
  snapshot_.segmentation = std::move(segmentation);
  premultiplied_colors_ = premultiplied;
  ++segmentation_generation_;
  editor_.reset();
  checkpoint_.reset();
  drop_smoothing();
  snapshot_.stage_keys.segmentation_edits.clear();
  snapshot_.stage_keys.smoothing.clear();
  snapshot_.stage_keys.fitting.clear();
}

}  // namespace quillory
