#include "gui/widgets/key_stroke.h"

#include <QString>
#include <array>
#include <utility>

namespace quillory::gui {

namespace {

// Named keys. Everything printable that is not listed here is named by its
// own character.
constexpr std::array<std::pair<int, const char*>, 17> kNamedKeys{{
    {Qt::Key_Escape, "escape"},
    {Qt::Key_Tab, "tab"},
    {Qt::Key_Backtab, "tab"},
    {Qt::Key_Return, "enter"},
    {Qt::Key_Enter, "enter"},
    {Qt::Key_Up, "up"},
    {Qt::Key_Down, "down"},
    {Qt::Key_Left, "left"},
    {Qt::Key_Right, "right"},
    {Qt::Key_PageUp, "pageup"},
    {Qt::Key_PageDown, "pagedown"},
    {Qt::Key_Home, "home"},
    {Qt::Key_End, "end"},
    {Qt::Key_Delete, "delete"},
    {Qt::Key_Backspace, "backspace"},
    {Qt::Key_Shift, "shift"},
    {Qt::Key_Space, "space"},
}};

}  // namespace

KeyStroke key_stroke(int qt_key, Qt::KeyboardModifiers modifiers) {
  KeyStroke stroke;
  // Qt on macOS reports the command key as Control and the control key as
  // Meta; elsewhere Meta is the Windows (Super) key.
#ifdef Q_OS_MACOS
  stroke.modifiers.control = modifiers.testFlag(Qt::MetaModifier);
  stroke.modifiers.platform = modifiers.testFlag(Qt::ControlModifier);
#else
  stroke.modifiers.control = modifiers.testFlag(Qt::ControlModifier);
  stroke.modifiers.platform = modifiers.testFlag(Qt::MetaModifier);
#endif
  stroke.modifiers.alt = modifiers.testFlag(Qt::AltModifier);
  stroke.modifiers.shift = modifiers.testFlag(Qt::ShiftModifier) || qt_key == Qt::Key_Backtab;

  for (const auto& [code, name] : kNamedKeys) {
    if (code == qt_key) {
      stroke.key = name;
      return stroke;
    }
  }
  // Qt numbers the printable keys by their upper-case code point; the
  // function keys and the other specials are numbered from 0x01000000 up,
  // beyond every code point.
  if (qt_key > 0x20 && qt_key <= 0x10FFFF && QChar::isPrint(static_cast<char32_t>(qt_key))) {
    const char32_t code_point = static_cast<char32_t>(qt_key);
    stroke.key = QString::fromUcs4(&code_point, 1).toLower().toStdString();
  }
  return stroke;
}

KeyStroke key_stroke(const QKeyEvent& event) { return key_stroke(event.key(), event.modifiers()); }

}  // namespace quillory::gui
