#pragma once
// The theme colours the viewer paints with. The window's theme module will
// own these once it exists; until then the viewer keeps its few literals
// here, one place to swap for the theme's names.

#include <QColor>

namespace quillory::gui::viewer::colors {

inline QColor canvas() { return QColor(0x12, 0x13, 0x16); }
inline QColor panel() { return QColor(0x1E, 0x1F, 0x23); }
inline QColor surface() { return QColor(0x26, 0x27, 0x2C); }
inline QColor divider() { return QColor(0x2A, 0x2B, 0x30); }
inline QColor control_hover() { return QColor(0x3A, 0x3B, 0x42); }
inline QColor text() { return QColor(0xE4, 0xE5, 0xE7); }
inline QColor muted() { return QColor(0x8B, 0x8D, 0x93); }
inline QColor error() { return QColor(0xF8, 0x71, 0x71); }

}  // namespace quillory::gui::viewer::colors
