#include "gui/app/keys.h"

#include <gtest/gtest.h>

#include <QKeyEvent>

#include "gui/widgets/key_stroke.h"

namespace quillory::gui::keys {
namespace {

KeyStroke stroke(const char* key, KeyModifiers modifiers = {}) { return {key, modifiers}; }

constexpr KeyModifiers kCtrl{.control = true};
constexpr KeyModifiers kCommand{.platform = true};
constexpr KeyModifiers kAlt{.alt = true};
constexpr KeyModifiers kShift{.shift = true};
constexpr KeyModifiers kCtrlShift{.control = true, .shift = true};
constexpr KeyModifiers kCtrlAlt{.control = true, .alt = true};

KeyDown plain(KeyCommand command) { return {command, false, 0, 0}; }
KeyDown after_viewer(KeyCommand command) { return {command, true, 0, 0}; }
KeyDown pan(double direction, std::uint8_t axis) { return {KeyCommand::pan, true, direction, axis}; }

TEST(KeyTable, FirstMatchWins) {
  KeyContext dialog;
  dialog.dialog_open = true;
  KeyContext dialog_form = dialog;
  dialog_form.dialog_focus = true;
  dialog_form.form_enter_acts = true;
  KeyContext dialog_form_elsewhere = dialog_form;
  dialog_form_elsewhere.dialog_focus = false;
  KeyContext dialog_dragging = dialog;
  dialog_dragging.result_drag = true;
  KeyContext dialog_picking = dialog;
  dialog_picking.picking_color = true;
  KeyContext batch;
  batch.batch_mode = true;
  KeyContext naming;
  naming.profile_name_focus = true;
  KeyContext picking;
  picking.picking_color = true;
  KeyContext editing;
  editing.editing_page = true;
  KeyContext review;  // any page but the two editing ones
  KeyContext viewer;
  viewer.view_focus = true;
  viewer.image_open = true;
  KeyContext viewer_batch = viewer;
  viewer_batch.batch_mode = true;
  KeyContext on_button;  // an image is open but a button has the focus
  on_button.image_open = true;
  KeyContext viewer_empty;
  viewer_empty.view_focus = true;

  struct Case {
    const char* name;
    KeyStroke key;
    KeyContext context;
    KeyDown want;
  };
  const Case cases[] = {
      {"escape in a drag cancels it, dialog or not", stroke("escape"), dialog_dragging, plain(KeyCommand::cancel_drag)},
      {"escape with a dialog closes it, not the colour pick", stroke("escape"), dialog_picking,
       plain(KeyCommand::close_dialog)},
      {"tab moves the focus on", stroke("tab"), {}, plain(KeyCommand::focus_next)},
      {"shift+tab moves it back", stroke("tab", kShift), dialog, plain(KeyCommand::focus_previous)},
      {"enter in a form field runs the form", stroke("enter"), dialog_form, plain(KeyCommand::form_enter)},
      {"enter elsewhere in a dialog does nothing", stroke("enter"), dialog_form_elsewhere, {}},
      {"enter in a form without an enter action", stroke("enter"), dialog, {}},
      {"alt+n in a dialog is the field's", stroke("n", kAlt), dialog_form, {}},
      {"ctrl+o in a dialog is the field's", stroke("o", kCtrl), dialog_form, {}},
      {"ctrl+o opens", stroke("o", kCtrl), {}, plain(KeyCommand::open)},
      {"the platform key opens too", stroke("o", kCommand), {}, plain(KeyCommand::open)},
      {"ctrl+alt+o is no open", stroke("o", kCtrlAlt), {}, after_viewer(KeyCommand::none)},
      {"ctrl+s exports", stroke("s", kCtrl), {}, plain(KeyCommand::export_result)},
      {"ctrl+s in batch mode does nothing", stroke("s", kCtrl), batch, after_viewer(KeyCommand::none)},
      {"ctrl+o while naming a profile still opens", stroke("o", kCtrl), naming, plain(KeyCommand::open)},
      {"enter while naming saves the profile", stroke("enter"), naming, plain(KeyCommand::save_profile)},
      {"ctrl+v while naming is the field's paste", stroke("v", kCtrl), naming, {}},
      {"alt+n while naming does not navigate", stroke("n", kAlt), naming, {}},
      {"ctrl+v pastes an image", stroke("v", kCtrl), {}, plain(KeyCommand::paste_image)},
      {"escape while picking a colour abandons it", stroke("escape"), picking, plain(KeyCommand::cancel_color_pick)},
      {"escape otherwise is only a viewer key", stroke("escape"), {}, after_viewer(KeyCommand::none)},
      {"ctrl+z edits back", stroke("z", kCtrl), editing, after_viewer(KeyCommand::undo)},
      {"ctrl+shift+z redoes", stroke("z", kCtrlShift), editing, after_viewer(KeyCommand::redo)},
      {"ctrl+y redoes", stroke("y", kCtrl), editing, after_viewer(KeyCommand::redo)},
      {"ctrl+z on another page does nothing", stroke("z", kCtrl), review, after_viewer(KeyCommand::none)},
      {"alt+r starts over", stroke("r", kAlt), {}, after_viewer(KeyCommand::start_over)},
      {"alt+b goes back, after the viewer saw the b", stroke("b", kAlt), {}, after_viewer(KeyCommand::back)},
      {"ctrl+alt+n goes on", stroke("n", kCtrlAlt), {}, after_viewer(KeyCommand::next)},
      {"alt+left goes back, never pans", stroke("left", kAlt), viewer, after_viewer(KeyCommand::back)},
      {"alt+right goes on", stroke("right", kAlt), viewer, after_viewer(KeyCommand::next)},
      {"page up goes back", stroke("pageup"), {}, after_viewer(KeyCommand::back)},
      {"page down goes on, with alt too", stroke("pagedown", kAlt), {}, after_viewer(KeyCommand::next)},
      {"enter on the viewer goes on", stroke("enter"), viewer_empty, after_viewer(KeyCommand::next)},
      {"enter on a button is the button's", stroke("enter"), on_button, after_viewer(KeyCommand::none)},
      {"left pans left", stroke("left"), viewer, pan(-1, 0)},
      {"right pans right", stroke("right"), viewer, pan(1, 0)},
      {"up pans up", stroke("up"), viewer, pan(-1, 1)},
      {"down pans down", stroke("down"), viewer, pan(1, 1)},
      {"arrows on a button do nothing", stroke("left"), on_button, after_viewer(KeyCommand::none)},
      {"arrows without an image do nothing", stroke("down"), viewer_empty, after_viewer(KeyCommand::none)},
      {"arrows in batch mode do nothing", stroke("up"), viewer_batch, after_viewer(KeyCommand::none)},
      {"a layer key is a viewer key only", stroke("b"), viewer, after_viewer(KeyCommand::none)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KeyDown got = key_down(c.key, c.context);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(got.handled(), c.want.command != KeyCommand::none);
  }
}

TEST(KeyTable, ReleasesGoToTheViewerExceptThePasteKey) {
  EXPECT_EQ(key_up(stroke("v", kCtrl)), (KeyUp{false, true}));
  EXPECT_EQ(key_up(stroke("v", kCommand)), (KeyUp{false, true}));
  EXPECT_EQ(key_up(stroke("v")), (KeyUp{true, false}));
  EXPECT_EQ(key_up(stroke("shift", kShift)), (KeyUp{true, false}));
}

TEST(PlatformKeyMap, QtKeysBecomeTheWindowsKeyNames) {
  struct Case {
    int qt_key;
    Qt::KeyboardModifiers modifiers;
    KeyStroke want;
  };
  const Case cases[] = {
      {Qt::Key_Backtab, Qt::ShiftModifier, stroke("tab", kShift)},
      {Qt::Key_Backtab, Qt::NoModifier, stroke("tab", kShift)},  // Backtab is Shift+Tab whatever the flags say
      {Qt::Key_Tab, Qt::NoModifier, stroke("tab")},
      {Qt::Key_Return, Qt::NoModifier, stroke("enter")},
      {Qt::Key_Enter, Qt::KeypadModifier, stroke("enter")},
      {Qt::Key_Escape, Qt::NoModifier, stroke("escape")},
      {Qt::Key_PageUp, Qt::NoModifier, stroke("pageup")},
      {Qt::Key_PageDown, Qt::AltModifier, stroke("pagedown", kAlt)},
      {Qt::Key_Left, Qt::NoModifier, stroke("left")},
      {Qt::Key_Down, Qt::NoModifier, stroke("down")},
      {Qt::Key_Shift, Qt::ShiftModifier, stroke("shift", kShift)},
      {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, stroke("z", kCtrlShift)},  // letters stay lower case
      // On Linux Qt's Control is the control key and Meta the Super key, the
      // platform's command key.
      {Qt::Key_V, Qt::MetaModifier, stroke("v", kCommand)},
      {Qt::Key_O, Qt::ControlModifier | Qt::AltModifier, stroke("o", kCtrlAlt)},
      {Qt::Key_1, Qt::NoModifier, stroke("1")},
      {Qt::Key_F1, Qt::NoModifier, stroke("")},  // no name: matches nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.qt_key);
    EXPECT_EQ(key_stroke(c.qt_key, c.modifiers), c.want);
  }

  // Shift+Tab as Qt delivers it moves the focus back.
  const QKeyEvent backtab(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(key_down(key_stroke(backtab), {}).command, KeyCommand::focus_previous);
}

}  // namespace
}  // namespace quillory::gui::keys
