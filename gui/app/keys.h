#pragma once
// The window's keyboard shortcuts as one table: given a key and what the
// window looks like at that moment, which command the key stands for. The
// rules are tried in order and the first match wins, so the order is the
// behaviour (Escape cancels a result drag before it closes a dialog; a form's
// keys stay inside the dialog before any page shortcut is looked at). Qt's
// own shortcut machinery is not used: every key the window sees comes here.
//
// The table decides; carrying the decision out (dispatching the action,
// moving the focus, telling the viewer about held keys) is the caller's.

#include <cstdint>

#include "gui/widgets/key_stroke.h"

namespace quillory::gui::keys {

// The window's state as far as the table reads it.
struct KeyContext {
  bool result_drag = false;  // a drag of the result out of the window is in progress
  bool dialog_open = false;
  bool dialog_focus = false;     // the focus is the dialog itself or one of its form's text fields
  bool form_enter_acts = false;  // the open dialog's form has an action for Enter
  bool batch_mode = false;
  bool profile_name_focus = false;  // the "Settings name" field has the focus
  bool picking_color = false;       // a palette colour is being picked from the image
  bool editing_page = false;        // the page is "Edit segmentation" or "Remove background"
  bool view_focus = false;          // the view's own focus is exactly the focused element
  bool image_open = false;
};

// What a key down stands for. The names after the first few are those of the
// actions they run.
enum class KeyCommand : std::uint8_t {
  none,         // nothing here: the key travels on
  cancel_drag,  // release the drag file, stop the drag, "Drag cancelled"
  focus_next,
  focus_previous,     // both kept inside an open dialog by the caller
  form_enter,         // the open form's Enter action
  cancel_color_pick,  // abandon the pick, "Color selection cancelled"
  save_profile,       // WorkflowAction::SaveProfile with 0
  close_dialog,       // Action::CloseDialog
  open,               // Action::Open
  export_result,      // Action::Export
  paste_image,        // Action::PasteImage
  undo,               // Action::EditingAction "undo"
  redo,               // Action::EditingAction "redo"
  start_over,         // Action::StartOver
  back,               // Action::Back
  next,               // Action::Next
  pan,                // Action::Pan with `pan_direction` along `pan_axis`
};

struct KeyDown {
  KeyCommand command = KeyCommand::none;
  // The key is given to the viewer's held-key handling as a press before the
  // command runs (the layer keys B and V, Shift for the pan tool).
  bool viewer_press = false;
  double pan_direction = 0;   // -1 or +1
  std::uint8_t pan_axis = 0;  // 0 horizontal, 1 vertical

  // A key that runs something, cancels the drag or moves the focus goes no
  // further.
  bool handled() const { return command != KeyCommand::none; }
  bool operator==(const KeyDown&) const = default;
};

struct KeyUp {
  // The release is told to the viewer (ends a held layer key or the Shift pan).
  bool viewer_release = false;
  bool handled = false;
  bool operator==(const KeyUp&) const = default;
};

KeyDown key_down(const KeyStroke& stroke, const KeyContext& context);
KeyUp key_up(const KeyStroke& stroke);

}  // namespace quillory::gui::keys
