#pragma once
// The viewer's picture of a presentation, taken from the worker's document
// view. Kept apart so that the viewer's Qt code never includes the engine's
// document headers.

#include "gui/viewer/viewer_state.h"

namespace quillory::gui::jobs {
struct DocumentView;
}  // namespace quillory::gui::jobs

namespace quillory::gui::viewer {

ViewerDocument viewer_document(const jobs::DocumentView& view);

}  // namespace quillory::gui::viewer
