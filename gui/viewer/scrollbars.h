#pragma once
// The viewer's own two scrollbars: the thumb shows the scroll axis of the
// view; dragging it scrolls, pressing the track pages toward the pointer
// (at once, after 500 ms, then every 50 ms), keys step when it has focus.
// Pointer positions are window coordinates, measured along the axis from
// the image area's top-left corner.

#include <cstddef>
#include <string_view>

#include "gui/viewer/viewer_state.h"

namespace quillory::gui::viewer {

inline constexpr double kScrollbarThickness = 17;
inline constexpr double kScrollbarThumbThickness = 7;
inline constexpr double kScrollbarMinThumb = 17;

struct Thumb {
  double start = 0;
  double length = 0;
};

// The thumb along a track as long as the viewport's extent on that axis.
Thumb thumb_geometry(const ViewerView& view, std::size_t axis);

// Ends a drag or a page repeat (its timer is cancelled).
void end_scrollbar_interaction(ViewerState& state);

void scrollbar_press(ViewerHost& host, std::size_t axis, ViewPoint window_pointer);
// One page toward the pointer; false once the thumb has reached it or the
// view cannot move.
bool scrollbar_page_step(ViewerHost& host, double pointer, std::size_t axis, bool forward);
// A pointer move while the button may still be down; true when an
// interaction was active (the move is then not passed on).
bool scrollbar_move(ViewerHost& host, ViewPoint window_pointer, bool left_pressed);
void scrollbar_release(ViewerHost& host);
// "up", "down", "left", "right", "pageup", "pagedown", "home", "end" on a
// focused scrollbar; true when the key was one of those (consumed even when
// nothing moved).
bool scrollbar_key(ViewerHost& host, std::size_t axis, std::string_view key);

}  // namespace quillory::gui::viewer
