#pragma once
// What the open dialog shows, as plain data: the frame, the texts, the
// buttons with their ids and what a click runs. The application state builds
// it afresh for every frame (QuilloryApp::modal); the overlay widget only
// draws it, so everything a test needs to know about a dialog can be read
// here without a window.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillory::gui::dialogs {

// The two boxes a dialog is drawn in: a message with a row of fixed buttons,
// or a form whose buttons stand in one column below its body.
enum class Frame { message, form };

enum class ButtonKind { plain, primary };

struct ButtonSpec {
  std::string id;
  std::string label;
  ButtonKind kind = ButtonKind::plain;
  bool enabled = true;
  bool selected = false;  // the marked entry of a choice list
  bool cancel = false;    // the Cancel button of a confirmation, focused when it first shows
  // Runs the button's action; empty for a disabled button, which does nothing.
  std::function<void()> click;
};

// A line of text in a form body.
struct TextBlock {
  std::string id;  // empty for a text that needs none
  std::string text;
};

// Buttons side by side; a wrapping row breaks onto further lines.
struct ButtonRow {
  std::vector<ButtonSpec> buttons;
  bool wrap = false;
  bool last_at_end = false;  // the last button is pushed to the end of the row
};

// One of the form's text fields, drawn by the window's text field widget.
struct FieldSlot {
  std::size_t index = 0;
  std::string label;
  bool take_focus = false;  // the field asked for the focus (a fresh form's first field)
};

// A list of entries drawn as one scrolling list view: a folder can hold far
// more entries than a window can hold buttons. Each entry keeps the id its
// button would have, so tests and accessibility find it by that id.
struct EntryList {
  struct Entry {
    std::string id;
    std::string label;
    std::function<void()> activate;  // empty while the entries are disabled
  };
  std::string id;
  std::vector<Entry> entries;
  bool enabled = true;
};

using BodyItem = std::variant<TextBlock, ButtonSpec, ButtonRow, FieldSlot, EntryList>;

struct DialogContent {
  Frame frame = Frame::message;
  std::string box_id;  // "dialog" or "workflow-dialog"
  std::string title;
  std::string description;           // the message frame's body text
  std::vector<BodyItem> body;        // the form frame's body, in order
  std::optional<std::string> error;  // the form's "workflow-error" text while the status reports a failure
  std::vector<ButtonSpec> buttons;   // message frame: the row at the end; form: the column below the body
  // Tells a confirmation from the one shown before: when it changes to a new
  // text, the focus moves to the Cancel button.
  std::optional<std::string> focus_key;
};

// Texts of the dialogs that other parts of the window refer to.
inline constexpr const char* kReplaceImageFocusKey = "Replace image with clipboard image";
inline constexpr const char* kAboutText =
    "Quillory traces bitmap images into vector shapes you can edit, then saves them as SVG, PDF, EPS, AI, DXF or "
    "EMF.";
inline constexpr const char* kLicenceText = "Quillory is licensed under the terms of the licence that comes with it.";

}  // namespace quillory::gui::dialogs
