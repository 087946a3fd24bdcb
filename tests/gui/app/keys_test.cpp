/*
 * Checks three steps between a key press and what the window does about it. key_stroke() turns a
 * Qt key and its modifiers into a named stroke; key_down() looks the stroke up against the
 * window's state and gives one effect, along with whether the viewer sees the press; key_up() does
 * the simpler job for releases. They are called with plain values and return plain values, so the
 * tables below need no window. Rows are cases of one stroke in one context, and several repeat a
 * stroke to show which rule comes first.
 */
#include "gui/app/keys.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <string_view>
#include <variant>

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

// What a case expects: the effect, and for an action its kind and payload.
struct Want {
  // The defaults describe a key that does nothing and is kept from the viewer, which is what a
  // bare {} means in the table. The fields after the first two are compared only if an action is
  // expected.
  KeyEffect effect = KeyEffect::none;
  bool viewer_press = false;
  Action::Kind kind = Action::Open;
  std::string_view key{};
  double direction = 0;
  std::uint8_t axis = 0;
};

Want plain(KeyEffect effect) { return {.effect = effect}; }
Want plain(Action::Kind kind) { return {.effect = KeyEffect::action, .kind = kind}; }
// For keys that do two things: the viewer sees the press and the window runs an action as well.
Want after_viewer(Action::Kind kind, std::string_view key = {}) {
  return {.effect = KeyEffect::action, .viewer_press = true, .kind = kind, .key = key};
}
// The effect stays none, so such a press counts as not handled even though the viewer gets it.
Want only_viewer() { return {.viewer_press = true}; }
// Direction is -1 for left or up and 1 for right or down; axis is 0 for horizontal and 1 for
// vertical.
Want pan(double direction, std::uint8_t axis) {
  return {.effect = KeyEffect::action, .viewer_press = true, .kind = Action::Pan, .direction = direction, .axis = axis};
}
Want save_profile() { return {.effect = KeyEffect::workflow_action}; }

TEST(KeyTable, FirstMatchWins) {
  KeyContext dialog;
  dialog.dialog_open = true;
  // Built by copying the open dialog and adding to it, so the contexts differ just in the fields
  // set here.
  KeyContext dialog_form = dialog;
  dialog_form.dialog_focus = true;
  dialog_form.form_enter_acts = true;
  KeyContext dialog_form_elsewhere = dialog_form;
  // The form still has an enter action, but the focus is outside its fields, so Enter must not run
  // it.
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
  // Panning needs the viewer focused, an image open and no batch mode. The contexts below each
  // lack one of these.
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
    Want want;
  };
  // Enter shows how much the context decides: it runs a form, does nothing elsewhere in a dialog,
  // saves a profile while one is being named, goes on from the viewer, and is left to a focused
  // button. While a dialog is open or a name is typed, the keys left to the field are kept from
  // the viewer too, so typing cannot trigger a viewer key.
  const Case cases[] = {
      {"escape in a drag cancels it, dialog or not", stroke("escape"), dialog_dragging, plain(KeyEffect::cancel_drag)},
      {"escape with a dialog closes it, not the colour pick", stroke("escape"), dialog_picking,
       plain(Action::CloseDialog)},
      {"tab moves the focus on", stroke("tab"), {}, plain(KeyEffect::focus_next)},
      {"shift+tab moves it back", stroke("tab", kShift), dialog, plain(KeyEffect::focus_previous)},
      {"enter in a form field runs the form", stroke("enter"), dialog_form, plain(KeyEffect::form_enter)},
      {"enter elsewhere in a dialog does nothing", stroke("enter"), dialog_form_elsewhere, {}},
      {"enter in a form without an enter action", stroke("enter"), dialog, {}},
      {"alt+n in a dialog is the field's", stroke("n", kAlt), dialog_form, {}},
      {"ctrl+o in a dialog is the field's", stroke("o", kCtrl), dialog_form, {}},
      {"ctrl+o opens", stroke("o", kCtrl), {}, plain(Action::Open)},
      {"the platform key opens too", stroke("o", kCommand), {}, plain(Action::Open)},
      {"ctrl+alt+o is no open", stroke("o", kCtrlAlt), {}, only_viewer()},
      {"ctrl+s exports", stroke("s", kCtrl), {}, plain(Action::Export)},
      {"ctrl+s in batch mode does nothing", stroke("s", kCtrl), batch, only_viewer()},
      {"ctrl+o while naming a profile still opens", stroke("o", kCtrl), naming, plain(Action::Open)},
      {"enter while naming saves the profile", stroke("enter"), naming, save_profile()},
      {"ctrl+v while naming is the field's paste", stroke("v", kCtrl), naming, {}},
      {"alt+n while naming does not navigate", stroke("n", kAlt), naming, {}},
      {"ctrl+v pastes an image", stroke("v", kCtrl), {}, plain(Action::PasteImage)},
      {"escape while picking a colour abandons it", stroke("escape"), picking, plain(KeyEffect::cancel_color_pick)},
      {"escape otherwise is only a viewer key", stroke("escape"), {}, only_viewer()},
      {"ctrl+z edits back", stroke("z", kCtrl), editing, after_viewer(Action::EditingAction, "undo")},
      {"ctrl+shift+z redoes", stroke("z", kCtrlShift), editing, after_viewer(Action::EditingAction, "redo")},
      {"ctrl+y redoes", stroke("y", kCtrl), editing, after_viewer(Action::EditingAction, "redo")},
      {"ctrl+z on another page does nothing", stroke("z", kCtrl), review, only_viewer()},
      {"alt+r starts over", stroke("r", kAlt), {}, after_viewer(Action::StartOver)},
      {"alt+b goes back, after the viewer saw the b", stroke("b", kAlt), {}, after_viewer(Action::Back)},
      {"ctrl+alt+n goes on", stroke("n", kCtrlAlt), {}, after_viewer(Action::Next)},
      {"alt+left goes back, never pans", stroke("left", kAlt), viewer, after_viewer(Action::Back)},
      {"alt+right goes on", stroke("right", kAlt), viewer, after_viewer(Action::Next)},
      {"page up goes back", stroke("pageup"), {}, after_viewer(Action::Back)},
      {"page down goes on, with alt too", stroke("pagedown", kAlt), {}, after_viewer(Action::Next)},
      {"enter on the viewer goes on", stroke("enter"), viewer_empty, after_viewer(Action::Next)},
      {"enter on a button is the button's", stroke("enter"), on_button, only_viewer()},
      {"left pans left", stroke("left"), viewer, pan(-1, 0)},
      {"right pans right", stroke("right"), viewer, pan(1, 0)},
      {"up pans up", stroke("up"), viewer, pan(-1, 1)},
      {"down pans down", stroke("down"), viewer, pan(1, 1)},
      {"arrows on a button do nothing", stroke("left"), on_button, only_viewer()},
      {"arrows without an image do nothing", stroke("down"), viewer_empty, only_viewer()},
      {"arrows in batch mode do nothing", stroke("up"), viewer_batch, only_viewer()},
      {"a layer key is a viewer key only", stroke("b"), viewer, only_viewer()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KeyDown got = key_down(c.key, c.context);
    EXPECT_EQ(got.effect, c.want.effect);
    EXPECT_EQ(got.viewer_press, c.want.viewer_press);
    // Follows the effect alone: ctrl+s in batch mode reaches the viewer and is still reported as
    // not handled.
    EXPECT_EQ(got.handled(), c.want.effect != KeyEffect::none);
    // An action is present exactly when the effect says so, so a caller may rely on the effect
    // before reading it; the same holds for the workflow below.
    EXPECT_EQ(got.action.has_value(), c.want.effect == KeyEffect::action);
    if (got.action) {
      EXPECT_EQ(got.action->kind, c.want.kind);
      EXPECT_EQ(got.action->key, c.want.key);
      EXPECT_EQ(got.action->direction, c.want.direction);
      // Pan carries its axis in the action's general byte field. For down, direction is 1 and this
      // is 1; for right, direction is 1 and this is 0.
      EXPECT_EQ(got.action->byte, c.want.axis);
    }
    EXPECT_EQ(got.workflow.has_value(), c.want.effect == KeyEffect::workflow_action);
    if (got.workflow) {
      ASSERT_TRUE(got.workflow->holds<workflow::SaveProfile>());
      // Enter asks for a save that is not yet confirmed.
      EXPECT_FALSE(std::get<workflow::SaveProfile>(got.workflow->variant).confirmed);
    }
  }
}

TEST(KeyTable, ReleasesGoToTheViewerExceptThePasteKey) {
  // The first flag sends the release to the viewer, the second marks the paste key. Ctrl+V sets
  // just the second, with either modifier, while V alone is an ordinary viewer key.
  EXPECT_EQ(key_up(stroke("v", kCtrl)), (KeyUp{false, true}));
  EXPECT_EQ(key_up(stroke("v", kCommand)), (KeyUp{false, true}));
  EXPECT_EQ(key_up(stroke("v")), (KeyUp{true, false}));
  // The release of a modifier key itself reaches the viewer too.
  EXPECT_EQ(key_up(stroke("shift", kShift)), (KeyUp{true, false}));
}

TEST(PlatformKeyMap, QtKeysBecomeTheWindowsKeyNames) {
  struct Case {
    int qt_key;
    Qt::KeyboardModifiers modifiers;
    KeyStroke want;
  };
  // Both Enter keys become "enter", and the keypad flag is dropped on the way; otherwise the
  // keypad's Enter would match no row above.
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
    // Compares the modifiers as well as the name, so a lost or extra one fails.
    EXPECT_EQ(key_stroke(c.qt_key, c.modifiers), c.want);
  }

  // Shift+Tab as Qt delivers it moves the focus back.
  const QKeyEvent backtab(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(key_down(key_stroke(backtab), {}).effect, KeyEffect::focus_previous);
}

}  // namespace
}  // namespace quillory::gui::keys
