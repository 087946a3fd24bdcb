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

std::span<const ColorEntry> colors() { return kColors; }

QColor color(Role role) {
  const auto index = static_cast<std::size_t>(role);
  if (index >= kColors.size() || kColors[index].role != role)
    throw BrokenInvariant("Theme colour role is not in the table.");
  return QColor::fromRgba(kColors[index].value);
}

std::optional<Role> role_named(std::string_view name) {
  for (const ColorEntry& entry : kColors) {
    if (entry.name == name) return entry.role;
  }
  return std::nullopt;
}

}  // namespace quillory::gui::theme
