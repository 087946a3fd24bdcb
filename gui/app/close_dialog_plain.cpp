// Closing a dialog, until the dialogs module's own definition (which also
// hands the keyboard focus back) is part of the view: drop the dialog and
// the open form's fields.

#include "gui/app/quillory_app.h"

namespace quillory::gui {

void QuilloryApp::close_dialog() {
  dialog.reset();
  workflows.form_fields.clear();
}

}  // namespace quillory::gui
