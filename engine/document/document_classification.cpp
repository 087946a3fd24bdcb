// The classification stage: what kind of image the document holds, its
// working image and a first label map for display.

#include <new>

#include "engine/document/image_document.h"
#include "engine/document/settings.h"

namespace quillory {

std::expected<TaskResult, InputError> ImageDocument::classify(const Json& controls) {
  auto settings = read_document_settings(controls);
  if (!settings) return std::unexpected(settings.error());
  const Json* extension = json_read::find(controls, "extension");
  if (!extension || !extension->is_string())
    return pixel_input::fail("Document classification requires an explicit extension string.");
  if (snapshot_.original.width < 2 || snapshot_.original.height < 2)
    return pixel_input::fail("Document classification needs dimensions of at least 2 by 2.");
  auto parameters = settings::resolve_parameters(Json{{"stage", "classification"}});
  if (!parameters) return std::unexpected(parameters.error());
  begin_task();
  DocumentSettings profile = settings->clone();
  profile.palette_mode = 2;
  apply_profile(profile, std::move(*parameters));
  std::expected<AnalyzedImage, InputError> analyzed = std::unexpected(InputError{});
  try {
    if (auto prepared = prepare_source(*settings); !prepared) return std::unexpected(prepared.error());
    snapshot_.stage_keys.segmentation.clear();
    // The pass runs on the full-size source, read in place (two copies of
    // it would be two more images at the pass's peak); the window offers to
    // shrink very large sources first.
    const image_pipeline::PipelineServices services =
        services_ ? *services_ : image_pipeline::threaded_services(threads_);
    analyzed = image_pipeline::analyze_full_size_source(session_, snapshot_.source, snapshot_.parameters,
                                                        extension->get_ref<const std::string&>(), palette_controls(),
                                                        services, cancel_flag_);
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory_error());
  }
  if (!analyzed) {
    if (!analyzed.error().cancelled()) return std::unexpected(analyzed.error());
    // Stopped on the way: nothing of the pass is kept.
    snapshot_.status = 2;
    snapshot_.progress = 100;
    return TaskResult{*settings, task_snapshot(), std::nullopt, true};
  }
  snapshot_.working = analyzed->working;
  snapshot_.parameters = analyzed->parameters;
  if (!snapshot_.segmentation) snapshot_.segmentation = SegmentationSnapshot{};
  SegmentationSnapshot& seg = snapshot_.segmentation.mutate();
  seg.width = snapshot_.working.width;
  seg.height = snapshot_.working.height;
  if (!analyzed->palette.candidates.empty()) {
    const auto& last = analyzed->palette.candidates.back();
    seg.labels = last.labels;
    seg.palette = last.palette;
  }
  snapshot_.classification.category = analyzed->analysis.image_type;
  snapshot_.classification.quality = analyzed->analysis.quality;
  snapshot_.classification.palette_mode = analyzed->palette.classification.mode;
  snapshot_.classification.color_count = static_cast<std::int32_t>(analyzed->palette.classification.color_count);
  snapshot_.progress = 100;
  if (cancel_flag_.stop_requested())
    snapshot_.status = 2;
  else
    finish_task(*settings);
  return TaskResult{*settings, task_snapshot(), std::move(*analyzed), true};
}

}  // namespace quillory
