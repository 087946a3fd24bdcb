#pragma once
// The window's one look: fifteen fixed colours named by the role they play,
// the four font sizes and the few lengths every panel shares. There is no
// user theme and no light variant, so these are literals; a panel names a
// role ("accent"), never a colour value, so that a look changes in one place.
//
// Lengths are pixels. Some are written in the window's root unit (rem, 16 px,
// which the program never changes) where that is how they were chosen.

#include <QColor>
#include <QString>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quillory::gui::theme {

enum class Role : std::uint8_t {
  canvas,          // the viewer's drawing area
  window,          // the root background; a pressed button; unmarked dialog list entries
  panel,           // header, side panel and viewer surround
  surface,         // raised boxes: dialog body, tooltip, text field, scrollbar
  divider,         // every hairline border and divider; the progress bar's track
  control,         // an unselected button; an unchecked checkbox
  control_hover,   // a hovered icon button; a scrollbar with keyboard-visible focus
  control_border,  // the border of an unselected button
  selected_fill,   // the background of a selected button
  accent,          // selected border, primary button, checked box, text selection, progress
  text,            // normal text and icons; the focus ring; the text cursor
  muted,           // captions, group titles, labels, status line, disabled button text
  on_accent,       // text on the accent colour
  error,           // error texts and a failing status line; removed regions' outline
  backdrop,        // the shade behind a modal dialog (black at 60 %)
};

struct ColorEntry {
  Role role;
  std::string_view name;  // the role's name as the panels' descriptions use it ("control-hover")
  QRgb value;             // 0xAARRGGBB
};

// The fifteen roles in the order of the enum.
std::span<const ColorEntry> colors();
QColor color(Role role);
// The role of a name such as "selected-fill"; none for an unknown name.
std::optional<Role> role_named(std::string_view name);

// Font sizes in pixels.
inline constexpr int text_px = 13;     // all ordinary text
inline constexpr int small_px = 11;    // group titles and small labels
inline constexpr int heading_px = 18;  // page and dialog headings
inline constexpr int mark_px = 10;     // the checkbox mark

inline constexpr int rem_px = 16;

// Shared dimensions in pixels.
inline constexpr int button_height = 28;  // also its minimum height
inline constexpr int button_padding = 8;  // 0.5 rem, left and right
inline constexpr int button_gap = 4;      // 0.25 rem: icon to label, and between segmented items
inline constexpr int button_radius = 6;   // also the text field's corners
inline constexpr int tooltip_radius = 4;
inline constexpr int border_width = 1;  // every border
inline constexpr int button_icon_size = 15;
inline constexpr int row_min_height = 32;
inline constexpr int row_gap = 8;                // 0.5 rem, inside a row and inside a group
inline constexpr int group_padding_bottom = 12;  // 0.75 rem
inline constexpr int group_margin_bottom = 12;   // 0.75 rem
inline constexpr int section_margin_top = 12;    // 0.75 rem
inline constexpr int section_margin_bottom = 4;  // 0.25 rem
inline constexpr int tooltip_padding_x = 8;      // 0.5 rem
inline constexpr int tooltip_padding_y = 4;      // 0.25 rem
inline constexpr double disabled_opacity = 0.45;
inline constexpr double primary_hover_opacity = 0.88;

// The checkbox box of the form controls.
inline constexpr int checkbox_box_size = 14;
inline constexpr int checkbox_radius = 3;

// The scrollbars of the panels' scrolling areas (the wizard's body, the batch
// lists and settings, dialog bodies) in the window's colours: a 17 px track
// in `surface` holding a 7 px thumb in `control-border`, `muted` under the
// pointer, with no arrow buttons, the same build as the viewer's own
// scrollbars. The thumb is one step lighter than the viewer's `divider` so
// that it shows on the side panel. A style sheet for the widget whose
// descendants take it; the platform's file dialogs, which are not inside
// the frame, keep their own look.
inline constexpr int scrollbar_thickness = 17;
inline constexpr int scrollbar_thumb_thickness = 7;
QString scrollbar_style_sheet();

// Family names of the two embedded typefaces. The start-up registers the
// font files; these are the names stored in them. A monospace style hint
// goes with the second, so read-outs stay fixed-pitch on a machine where the
// embedded font could not be registered.
inline constexpr std::string_view regular_family = "DejaVu Sans";
inline constexpr std::string_view monospace_family = "DejaVu Sans Mono";

}  // namespace quillory::gui::theme
