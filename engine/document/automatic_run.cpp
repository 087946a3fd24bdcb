/*
 * Chooses the settings for an image and takes it through classification, palette, segmentation,
 * smoothing and fitting in one call. ImageDocument::run_automatic_with_observers hands over to
 * run, which turns an allocation failure into an error and leaves the stages to run_stages. Each
 * stage goes through document.run_task and leaves its result in the document, where the next step
 * reads it, while the choices gather in one AutomaticSelection that feeds the later requests. The
 * order matters: classification decides whether a palette is sought, and the palette found is part
 * of the segmentation request.
 */
#include "engine/document/automatic_run.h"

#include <new>
#include <string_view>

#include "engine/core/broken_invariant.h"
#include "engine/core/json_read.h"

namespace quillory::automatic_run {
namespace {

std::expected<AutomaticOutcome, Error> run_stages(ImageDocument& document, const Json& controls,
                                                  const ProgressObserver* progress,
                                                  const AutomaticStageObserver* stages, const ProgressReporter& whole) {
  // Controls that are not an object count as having no extension, so the merge below only ever
  // meets an object.
  const Json* extension = controls.is_object() ? json_read::find(controls, "extension") : nullptr;
  if (!extension || !extension->is_string())
    return pixel_input::fail("Automatic processing requires an extension string.");
  // The caller's keys are laid over the document's current settings, so partial controls are
  // enough. Extra keys such as extension are ignored when the merged object is read.
  Json merged = document.live_snapshot().settings.to_json();
  for (const auto& [key, value] : controls.items()) merged[key] = value;
  auto read = read_document_settings(merged);
  if (!read) return std::unexpected(read.error());
  DocumentSettings settings = std::move(*read);
  // With advanced off, the segmentation key is built from category and quality, which
  // classification is about to choose, and not from the advanced levels.
  settings.advanced = false;
  const std::uint8_t alpha_type = document.source_alpha_type();

  // The observer is told first and the stage's share is filled afterwards, so an observer that
  // answers an error ends the run before the stage is reported as complete.
  const auto stage_done = [&](Stage stage, const TaskResult& result,
                              const AutomaticSelection& selection) -> std::expected<void, Error> {
    if (stages && *stages) {
      if (auto told = (*stages)(stage_name(stage), result, selection); !told) return told;
    }
    return stage_share(whole, stage).report(1.0);
  };
  // A cancel request made before the run or while an observer ran stops the
  // run before the next stage starts (a skipped stage would not notice it).
  const auto before_stage = [&] { return document.cancel_flag().check(); };

  if (auto go_on = before_stage(); !go_on) return std::unexpected(go_on.error());
  Json request = settings.to_json();
  // to_json writes the settings' own keys and no others, so the extension has to be added again;
  // classification refuses a request without it.
  request["extension"] = *extension;
  // A task result that carries the document's snapshot is a whole copy of
  // it, images included: it is made only for a stage observer to see, and
  // each one is let go once the observer has seen it, so that no stage runs
  // while an earlier stage's copies are still held. The run itself reads the
  // document's own state.
  const ImageDocument::TaskSnapshot carried =
      stages && *stages ? ImageDocument::TaskSnapshot::copied : ImageDocument::TaskSnapshot::omitted;
  const DocumentSnapshot& state = document.live_snapshot();
  std::int32_t background_chosen = 0;
  AutomaticSelection selection;
  {
    // Classification is given no progress observer, so `progress` hears only the later stages;
    // `whole` still covers this one through its share.
    auto classified = document.run_task(stage_name(Stage::classification), request, nullptr,
                                        stage_share(whole, Stage::classification), carried);
    if (!classified) return std::unexpected(classified.error());
    // A cancelled classification still answers a result and shows the cancel only as status 2 in
    // the document, so the error test above does not catch it.
    if (state.status == 2) return std::unexpected(cancelled_error());
    const DocumentClassification& found = state.classification;
    settings.category = found.category;
    settings.quality = found.quality;
    settings.palette_mode = found.palette_mode;
    // The mode doubles as the alpha of a white background: category 1 with alpha type 1 gives mode
    // 1 and opaque white, anything else gives mode 0 and white with alpha 0.
    background_chosen = settings.category == 1 && alpha_type == 1 ? 1 : 0;
    settings.background_mode = background_chosen;
    settings.background = {1.0f, 1.0f, 1.0f, static_cast<float>(background_chosen)};
    selection = AutomaticSelection{std::nullopt, settings, background_chosen};
    if (auto r = stage_done(Stage::classification, *classified, selection); !r) return std::unexpected(r.error());
  }

  // Palette modes 2 and 3 skip this stage: color_count stays empty and progress goes from 0.1
  // straight to the segmentation share at 0.25.
  if (selection.settings.palette_mode == 0 || selection.settings.palette_mode == 1) {
    Json palette_request = selection.settings.to_json();
    // The bounds go into this request only and not into the selection, so the later stages never
    // receive them.
    palette_request["lower"] = 2;
    palette_request["upper"] = 12;
    if (auto go_on = before_stage(); !go_on) return std::unexpected(go_on.error());
    auto analysed = document.run_task(stage_name(Stage::palette), palette_request, progress,
                                      stage_share(whole, Stage::palette), carried);
    if (!analysed) return std::unexpected(analysed.error());
    std::optional<std::uint64_t> count =
        ImageDocument::promote_automatic_two_color_palette(document.analyses(), selection.settings);
    // The document's minimum palette is asked only when the promotion above gave no count.
    if (!count) {
      if (auto minimum = document.minimum_palette()) count = *minimum;
    }
    if (!count) return pixel_input::fail("Automatic palette selection found no eligible candidate.");
    selection.color_count = static_cast<std::uint32_t>(*count);
    // Set before the observer is told and before segmentation, whose key lists the palette colours
    // in modes 0 and 1.
    selection.settings.palette =
        ImageDocument::selected_palette(document.live_snapshot().palettes, static_cast<std::size_t>(*count));
    if (auto r = stage_done(Stage::palette, *analysed, selection); !r) return std::unexpected(r.error());
  }
  document.remember_generated_palette(selection.settings.palette_mode, selection.settings.palette);

  for (const Stage stage : {Stage::segmentation, Stage::smoothing, Stage::fitting}) {
    if (auto go_on = before_stage(); !go_on) return std::unexpected(go_on.error());
    auto result = document.run_task(stage_name(stage), selection.settings.to_json(), progress,
                                    stage_share(whole, stage), carried);
    if (!result) return std::unexpected(result.error());
    // Status 2 counts as a cancel only when this stage ran; after a skipped stage it may still be
    // the mark of an earlier task.
    if (result->ran && state.status == 2) return std::unexpected(cancelled_error());
    // The flag holds only for a segmentation without hand edits. begin_editing_for_output reads it
    // later, and apply_editing clears it when it rebuilds the regions.
    if (stage == Stage::segmentation)
      document.set_premultiplied_colors(document.live_snapshot().stage_keys.segmentation_edits.empty());
    if (auto r = stage_done(stage, *result, selection); !r) return std::unexpected(r.error());
  }
  return AutomaticOutcome{selection.color_count, selection.settings, document.snapshot(), background_chosen,
                          alpha_type};
}

}  // namespace

// The shares meet without gaps, so the end of one stage is the start of the next: palette ends at
// 0.25, where segmentation begins. The export stage has no share and ends in the throw.
ProgressReporter stage_share(const ProgressReporter& whole, Stage stage) {
  // Shares by how long each stage takes on a typical image: smoothing
  // dominates, classification and fitting are short.
  switch (stage) {
    case Stage::classification: return whole.sub_range(0.0, 0.1);
    case Stage::palette: return whole.sub_range(0.1, 0.25);
    case Stage::segmentation: return whole.sub_range(0.25, 0.45);
    case Stage::smoothing: return whole.sub_range(0.45, 0.9);
    case Stage::fitting: return whole.sub_range(0.9, 1.0);
    case Stage::export_file: break;
  }
  throw BrokenInvariant("the automatic run has no export stage");
}

// Only allocation failure is turned into an error value here; other exceptions pass through to the
// caller.
std::expected<AutomaticOutcome, Error> run(ImageDocument& document, const Json& controls,
                                           const ProgressObserver* progress, const AutomaticStageObserver* stages,
                                           const ProgressReporter& whole) {
  try {
    return run_stages(document, controls, progress, stages, whole);
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory_error());
  }
}

}  // namespace quillory::automatic_run

namespace quillory {

std::expected<AutomaticOutcome, InputError> ImageDocument::run_automatic_with_observers(
    const Json& controls, const ProgressObserver* progress, const AutomaticStageObserver* stages,
    const ProgressReporter& whole) {
  return automatic_run::run(*this, controls, progress, stages, whole);
}

}  // namespace quillory
