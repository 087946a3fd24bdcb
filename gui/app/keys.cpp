#include "gui/app/keys.h"

namespace quillory::gui::keys {

namespace {

KeyDown command(KeyCommand command, bool viewer_press = false) { return {command, viewer_press, 0, 0}; }

KeyDown pan(double direction, std::uint8_t axis) { return {KeyCommand::pan, true, direction, axis}; }

}  // namespace

KeyDown key_down(const KeyStroke& stroke, const KeyContext& context) {
  const std::string& key = stroke.key;
  const KeyModifiers& held = stroke.modifiers;
  const bool cmd = held.command();

  if (key == "escape" && context.result_drag) return command(KeyCommand::cancel_drag);
  if (key == "tab") return command(held.shift ? KeyCommand::focus_previous : KeyCommand::focus_next);
  if (context.dialog_open) {
    if (key == "escape") return command(KeyCommand::close_dialog);
    if (key == "enter" && context.dialog_focus && context.form_enter_acts) return command(KeyCommand::form_enter);
    // Everything else belongs to the focused field of the form.
    return {};
  }
  if (cmd && !held.alt && key == "o") return command(KeyCommand::open);
  if (cmd && !held.alt && key == "s" && !context.batch_mode) return command(KeyCommand::export_result);
  if (context.profile_name_focus) {
    // Typing a name never reaches the image shortcuts below.
    if (key == "enter") return command(KeyCommand::save_profile);
    return {};
  }
  if (cmd && !held.alt && key == "v") return command(KeyCommand::paste_image);
  if (key == "escape" && context.picking_color) return command(KeyCommand::cancel_color_pick);

  // From here on every key is a viewer press first, whatever else it does.
  if (context.editing_page && cmd) {
    if (key == "z" && !held.shift) return command(KeyCommand::undo, true);
    if ((key == "z" && held.shift) || key == "y") return command(KeyCommand::redo, true);
  }
  if (held.alt) {
    if (key == "r") return command(KeyCommand::start_over, true);
    if (key == "b" || key == "left") return command(KeyCommand::back, true);
    if (key == "n" || key == "right") return command(KeyCommand::next, true);
  }
  if (key == "pageup") return command(KeyCommand::back, true);
  if (key == "pagedown") return command(KeyCommand::next, true);
  if (key == "enter" && context.view_focus) return command(KeyCommand::next, true);
  if (!held.alt && context.view_focus && context.image_open && !context.batch_mode) {
    if (key == "left") return pan(-1, 0);
    if (key == "right") return pan(1, 0);
    if (key == "up") return pan(-1, 1);
    if (key == "down") return pan(1, 1);
  }
  return command(KeyCommand::none, true);
}

KeyUp key_up(const KeyStroke& stroke) {
  // The release of the paste shortcut stops here; the viewer never saw it as
  // a layer key.
  if (stroke.key == "v" && stroke.modifiers.command()) return {false, true};
  return {true, false};
}

}  // namespace quillory::gui::keys
