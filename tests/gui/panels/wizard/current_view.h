#pragma once
// A presentation whose result was made with the given settings and whose
// stage keys are the ones those settings give, so that nothing on it is
// stale until a test changes the settings in force.

#include <cstdint>

#include "engine/document/document_controls.h"
#include "gui/worker/document_view.h"

namespace quillory::gui::testing {

inline jobs::DocumentView current_view(const DocumentSettings& settings, std::int32_t color_count,
                                       std::uint8_t alpha_type) {
  jobs::DocumentView view;
  view.settings = settings;
  view.color_count = color_count;
  view.source_alpha_type = alpha_type;
  view.stage_keys.segmentation = document_segmentation_key(settings);
  view.stage_keys.smoothing = document_smoothing_key(settings, view.stage_keys.segmentation_edits);
  view.stage_keys.fitting = document_fitting_key(settings, view.stage_keys.segmentation_edits);
  return view;
}

}  // namespace quillory::gui::testing
