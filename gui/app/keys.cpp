#include "gui/app/keys.h"

namespace quillory::gui::keys {

namespace {

KeyDown effect(KeyEffect effect) { return {.effect = effect}; }

// An action as its button would run it; the rules after the viewer's turn
// say so with `viewer_press`.
KeyDown run(Action action, bool viewer_press = false) {
  return {.effect = KeyEffect::action, .action = std::move(action), .viewer_press = viewer_press};
}
KeyDown run(Action::Kind kind, bool viewer_press = false) { return run(Action::of(kind), viewer_press); }

}  // namespace

KeyDown key_down(const KeyStroke& stroke, const KeyContext& context) {
  const std::string& key = stroke.key;
  const KeyModifiers& held = stroke.modifiers;
  const bool command = held.command();

  if (key == "escape" && context.result_drag) return effect(KeyEffect::cancel_drag);
  if (key == "tab") return effect(held.shift ? KeyEffect::focus_previous : KeyEffect::focus_next);
  if (context.dialog_open) {
    if (key == "escape") return run(Action::CloseDialog);
    if (key == "enter" && context.dialog_focus && context.form_enter_acts) return effect(KeyEffect::form_enter);
    // Everything else belongs to the focused field of the form.
    return {};
  }
  if (command && !held.alt && key == "o") return run(Action::Open);
  if (command && !held.alt && key == "s" && !context.batch_mode) return run(Action::Export);
  if (context.profile_name_focus) {
    // Typing a name never reaches the image shortcuts below.
    if (key != "enter") return {};
    return {.effect = KeyEffect::workflow_action,
            .workflow = WorkflowAction{workflow::SaveProfile{.confirmed = false}}};
  }
  if (command && !held.alt && key == "v") return run(Action::PasteImage);
  if (key == "escape" && context.picking_color) return effect(KeyEffect::cancel_color_pick);

  // From here on every key is a viewer press first, whatever else it does.
  if (context.editing_page && command) {
    if (key == "z" && !held.shift) return run(Action::with_key(Action::EditingAction, "undo"), true);
    if ((key == "z" && held.shift) || key == "y") return run(Action::with_key(Action::EditingAction, "redo"), true);
  }
  if (held.alt) {
    if (key == "r") return run(Action::StartOver, true);
    if (key == "b" || key == "left") return run(Action::Back, true);
    if (key == "n" || key == "right") return run(Action::Next, true);
  }
  if (key == "pageup") return run(Action::Back, true);
  if (key == "pagedown") return run(Action::Next, true);
  if (key == "enter" && context.view_focus) return run(Action::Next, true);
  if (!held.alt && context.view_focus && context.image_open && !context.batch_mode) {
    if (key == "left") return run(Action::pan(-1, 0), true);
    if (key == "right") return run(Action::pan(1, 0), true);
    if (key == "up") return run(Action::pan(-1, 1), true);
    if (key == "down") return run(Action::pan(1, 1), true);
  }
  return {.viewer_press = true};
}

KeyUp key_up(const KeyStroke& stroke) {
  // The release of the paste shortcut stops here; the viewer never sees it
  // as a layer key.
  if (stroke.key == "v" && stroke.modifiers.command()) return {false, true};
  return {true, false};
}

}  // namespace quillory::gui::keys
