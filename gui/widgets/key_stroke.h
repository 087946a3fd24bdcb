#pragma once
// A key as the window's key handling reads it: a name and four modifier
// flags. Letters are lower case whatever Shift or Caps Lock say, so a
// shortcut matches "z" with or without Shift and the flag tells them apart;
// the other keys have fixed names ("escape", "tab", "enter", "left",
// "pageup", "backspace", "shift", ...). The text field and the window's key
// table both read this form, so the two always agree on what a key is.

#include <QKeyEvent>
#include <string>

namespace quillory::gui {

struct KeyModifiers {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool platform = false;  // the command key on macOS, the Windows (Super) key elsewhere

  // Control or the platform key: what shortcuts such as "copy" are held with.
  bool command() const { return control || platform; }
  bool operator==(const KeyModifiers&) const = default;
};

struct KeyStroke {
  std::string key;  // empty for a key the window has no name for
  KeyModifiers modifiers;
  bool operator==(const KeyStroke&) const = default;
};

// The stroke of a Qt key code with its modifiers. Backtab (what Qt sends for
// Shift+Tab) is "tab" with Shift. A key of the keypad or with AltGr keeps its
// name; the keypad's Enter is "enter".
KeyStroke key_stroke(int qt_key, Qt::KeyboardModifiers modifiers);
KeyStroke key_stroke(const QKeyEvent& event);

}  // namespace quillory::gui
