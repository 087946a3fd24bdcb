/*
 * Picks the viewer's four pictures out of the worker's document view, matched to ViewerDocument's
 * fields by position.
 */
#include "gui/viewer/viewer_document.h"

#include "gui/worker/document_view.h"

namespace quillory::gui::viewer {

ViewerDocument viewer_document(const jobs::DocumentView& view) {
  return ViewerDocument{view.source_image, view.segmentation_image, view.scene, view.removed_scene};
}

}  // namespace quillory::gui::viewer
