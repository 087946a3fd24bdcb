/*
 * Keeps the window's palette in one constant table and answers every colour question from it. A
 * lookup by role uses the enum value as an index, so the table must stay in enum order; a lookup
 * by name scans the entries. The scrollbar style sheet takes its colours through the same role
 * lookup, so a changed table entry reaches it too.
 */
#include "gui/widgets/theme.h"

#include <array>

#include "engine/core/broken_invariant.h"

namespace quillory::gui::theme {
namespace {

// Opaque unless the alpha byte says otherwise.
constexpr std::array<ColorEntry, 15> kColors{{
    {Role::canvas, "canvas", 0xFF121316},
    {Role::window, "window", 0xFF17181B},
    {Role::panel, "panel", 0xFF1E1F23},
    {Role::surface, "surface", 0xFF26272C},
    {Role::divider, "divider", 0xFF2A2B30},
    {Role::control, "control", 0xFF313238},
    {Role::control_hover, "control-hover", 0xFF3A3B42},
    {Role::control_border, "control-border", 0xFF3D3E45},
    {Role::selected_fill, "selected-fill", 0xFF24324F},
    {Role::accent, "accent", 0xFF2F6FEC},
    {Role::text, "text", 0xFFE4E5E7},
    {Role::muted, "muted", 0xFF8B8D93},
    {Role::on_accent, "on-accent", 0xFFFFFFFF},
    {Role::error, "error", 0xFFF87171},
    {Role::backdrop, "backdrop", 0x99000000},  // 0x99 is 60 % of 255
}};

}  // namespace

// The span views a constant with static storage, so it stays valid for the whole run.
std::span<const ColorEntry> colors() { return kColors; }

QColor color(Role role) {
  const auto index = static_cast<std::size_t>(role);
  // The second test catches a table whose order has drifted from the enum, which would otherwise
  // return another role's colour.
  if (index >= kColors.size() || kColors[index].role != role)
    throw BrokenInvariant("Theme colour role is not in the table.");
  // `fromRgba` keeps the alpha byte; the plain `QColor(QRgb)` constructor ignores it and would
  // turn `backdrop` into solid black.
  return QColor::fromRgba(kColors[index].value);
}

QString scrollbar_style_sheet() {
  // (17 - 7) / 2 = 5 on each side; an odd difference would lose a pixel here and widen the thumb.
  const int inset = (scrollbar_thickness - scrollbar_thumb_thickness) / 2;
  // One rule set per orientation: %1 the track, %2 the thumb, %3 the thumb
  // under the pointer or held, %4 the thickness, %5 the inset each side of
  // the thumb; sub-line and add-line are the arrow buttons, shown nowhere.
  const QString sheet = QStringLiteral(
      "QScrollBar:vertical { background: %1; width: %4px; margin: 0; border: none; }"
      "QScrollBar::handle:vertical { background: %2; min-height: %4px; margin: 0 %5px; border: none; }"
      "QScrollBar::handle:vertical:hover, QScrollBar::handle:vertical:pressed { background: %3; }"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; background: none; }"
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"
      "QScrollBar:horizontal { background: %1; height: %4px; margin: 0; border: none; }"
      "QScrollBar::handle:horizontal { background: %2; min-width: %4px; margin: %5px 0; border: none; }"
      "QScrollBar::handle:horizontal:hover, QScrollBar::handle:horizontal:pressed { background: %3; }"
      "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; border: none; background: none; }"
      "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none; }");
  // Each single `arg` fills the lowest marker left, so thickness must come before inset. `name()`
  // gives #RRGGBB without alpha, which suits these three opaque roles.
  return sheet.arg(color(Role::surface).name(), color(Role::control_border).name(), color(Role::muted).name())
      .arg(scrollbar_thickness)
      .arg(inset);
}

std::optional<Role> role_named(std::string_view name) {
  for (const ColorEntry& entry : kColors) {
    // The match is exact: "control-hover" is found, "control_hover" is not.
    if (entry.name == name) return entry.role;
  }
  return std::nullopt;
}

}  // namespace quillory::gui::theme
