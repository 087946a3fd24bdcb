#pragma once
// The viewer's picture of a presentation, taken from the worker's document
// view: the viewer reads only these four pictures, so its code and tests do
// not depend on the rest of the presentation.

#include "gui/viewer/viewer_state.h"

namespace quillory::gui::jobs {
struct DocumentView;
}  // namespace quillory::gui::jobs

namespace quillory::gui::viewer {

ViewerDocument viewer_document(const jobs::DocumentView& view);

}  // namespace quillory::gui::viewer
