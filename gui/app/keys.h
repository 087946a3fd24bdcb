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
#include <optional>

#include "gui/app/action.h"
#include "gui/app/workflow_action.h"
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

// What a key down asks of the window.
enum class KeyEffect : std::uint8_t {
  none,               // nothing here: the key travels on
  action,             // run `action` through dispatch, as its button would
  workflow_action,    // run `workflow` as the workflow panel would
  cancel_drag,        // release the drag file, stop the drag, "Drag cancelled"
  focus_next,         //
  focus_previous,     // both kept inside an open dialog by the caller
  form_enter,         // the open form's Enter action
  cancel_color_pick,  // abandon the pick, "Color selection cancelled"
};

struct KeyDown {
  KeyEffect effect = KeyEffect::none;
  std::optional<Action> action{};            // with KeyEffect::action
  std::optional<WorkflowAction> workflow{};  // with KeyEffect::workflow_action
  // The key is given to the viewer's held-key handling as a press before the
  // effect (the layer keys B and V, Shift for the pan tool).
  bool viewer_press = false;

  // A key that runs something, cancels the drag or moves the focus goes no
  // further.
  bool handled() const { return effect != KeyEffect::none; }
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
