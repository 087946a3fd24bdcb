/*
 * Turns presses, drags, held-track paging and keys into scroll values of the view. A press leaves
 * either a Drag or a Repeat in the viewer state; later moves, timer ticks and the release find it
 * there, and an empty optional means that no interaction is active. The thumb is recomputed from
 * the view whenever it is needed, not stored. Value changes go through move_axis, which asks for a
 * redraw only when the axis really moved.
 */
#include "gui/viewer/scrollbars.h"

#include <algorithm>
#include <chrono>

namespace quillory::gui::viewer {
namespace {

using namespace std::chrono_literals;

// Holding the track pages once at once, again after this, then at the
// repeat interval: the usual feel of a held scrollbar.
constexpr auto kRepeatDelay = 500ms;
constexpr auto kRepeatInterval = 50ms;

double along(ViewPoint window_pointer, const Bounds& viewport, std::size_t axis) {
  return axis == kHorizontal ? window_pointer.x - viewport.x : window_pointer.y - viewport.y;
}

double extent(const ViewerView& view, std::size_t axis) {
  return axis == kHorizontal ? view.viewport.x : view.viewport.y;
}

double clamp_axis(double v, const ScrollAxis& axis) { return std::clamp(v, axis.min, axis.max); }

// Scrolls one axis with follow; true when its value changed.
bool move_axis(ViewerHost& host, std::size_t axis, double target) {
  ViewerState& state = host.viewer_state();
  const ViewerView& view = state.viewer_view;
  const ViewerView moved = axis == kHorizontal ? view.scrolled(target, view.axes[kVertical].value, true)
                                               : view.scrolled(view.axes[kHorizontal].value, target, true);
  // Must come before the assignment below: view refers to the state's own view, so afterwards both
  // sides would be the same value.
  if (moved.axes[axis].value == view.axes[axis].value) return false;
  state.viewer_view = moved;
  host.redraw();
  return true;
}

}  // namespace

// The thumb takes the page's share of the whole scrolled length, at least kScrollbarMinThumb and
// at most the track. With track 200, page 180 and an axis from 0 to 420, the length is 180 * 200 /
// 600 = 60; value 210 is halfway, so the start is half of the free 140, or 70. An axis without
// range fills the track, which also avoids dividing by zero.
Thumb thumb_geometry(const ViewerView& view, std::size_t axis) {
  const ScrollAxis& a = view.axes.at(axis);
  const double track = extent(view, axis);
  const double range = a.max - a.min;
  if (range == 0) return {0, track};
  const double length = std::min(std::max(a.page * track / (range + a.page), kScrollbarMinThumb), track);
  return {(a.value - a.min) / range * (track - length), length};
}

void end_scrollbar_interaction(ViewerState& state) { state.scrollbar.reset(); }

void scrollbar_press(ViewerHost& host, std::size_t axis, ViewPoint window_pointer) {
  if (host.document() == nullptr || host.dialog_shown() || host.scrollbars_locked()) return;
  ViewerState& state = host.viewer_state();
  const double p = along(window_pointer, state.viewport_bounds, axis);
  end_scrollbar_interaction(state);
  const Thumb thumb = thumb_geometry(state.viewer_view, axis);
  const double track = extent(state.viewer_view, axis);
  // A thumb that fills the track has nowhere to go; leaving here also keeps the divisor of the
  // drag ratio below above zero.
  if (thumb.length >= track) return;
  state.panning = false;
  state.held_buttons = 0;
  if (thumb.start <= p && p <= thumb.start + thumb.length) {
    const ScrollAxis& a = state.viewer_view.axes[axis];
    // The ratio spreads the scroll range over the thumb's free travel: range 420 over 200 - 60
    // pixels gives 3 scroll pixels per pointer pixel.
    state.scrollbar = scrollbar_interaction::Drag{p, a.value, (a.max - a.min) / (track - thumb.length), axis};
    return;
  }
  const bool forward = p > thumb.start + thumb.length;
  scrollbar_page_step(host, p, axis, forward);
  ViewerHost* owner = &host;
  auto tick = [owner]() -> std::optional<std::chrono::milliseconds> {
    ViewerState& current = owner->viewer_state();
    // Looked up afresh on each tick, since the interaction may have ended or become a drag since
    // the last one; either stops the timer.
    auto* repeat = current.scrollbar ? std::get_if<scrollbar_interaction::Repeat>(&*current.scrollbar) : nullptr;
    if (repeat == nullptr) return std::nullopt;
    // Copies: the step redraws, and a redraw may end the interaction.
    const double pointer = repeat->pointer;
    const std::size_t repeat_axis = repeat->axis;
    const bool repeat_forward = repeat->forward;
    if (!scrollbar_page_step(*owner, pointer, repeat_axis, repeat_forward)) return std::nullopt;
    return kRepeatInterval;
  };
  state.scrollbar = scrollbar_interaction::Repeat{host.timers().start(kRepeatDelay, tick), p, axis, forward};
}

bool scrollbar_page_step(ViewerHost& host, double pointer, std::size_t axis, bool forward) {
  const ViewerView& view = host.viewer_state().viewer_view;
  const Thumb thumb = thumb_geometry(view, axis);
  // Paging stops once the thumb covers the pointer. With a thumb from 70 to 130 and the pointer at
  // 150, one page of 180 moves the value from 210 to 390 and the thumb to 130 through 190, so the
  // next step returns false.
  if (forward && pointer <= thumb.start + thumb.length) return false;
  if (!forward && pointer >= thumb.start) return false;
  const ScrollAxis& a = view.axes.at(axis);
  const double target = clamp_axis(forward ? a.value + a.page : a.value - a.page, a);
  if (target == a.value) return false;
  return move_axis(host, axis, target);
}

bool scrollbar_move(ViewerHost& host, ViewPoint window_pointer, bool left_pressed) {
  ViewerState& state = host.viewer_state();
  if (!state.scrollbar) return false;
  // The button went up without a release being seen here; the move ends the interaction and still
  // counts as consumed.
  if (!left_pressed) {
    end_scrollbar_interaction(state);
    return true;
  }
  if (auto* repeat = std::get_if<scrollbar_interaction::Repeat>(&*state.scrollbar)) {
    repeat->pointer = along(window_pointer, state.viewport_bounds, repeat->axis);
    return true;
  }
  const auto drag = std::get<scrollbar_interaction::Drag>(*state.scrollbar);
  const double p = along(window_pointer, state.viewport_bounds, drag.axis);
  const ScrollAxis& a = state.viewer_view.axes[drag.axis];
  // Measured from where the drag began, not from the last move, so a pointer that overshoots an
  // end and comes back finds the thumb at the same spot under it.
  const double target = clamp_axis((p - drag.start_pointer) * drag.ratio + drag.start_value, a);
  if (target != a.value) move_axis(host, drag.axis, target);
  return true;
}

void scrollbar_release(ViewerHost& host) { end_scrollbar_interaction(host.viewer_state()); }

bool scrollbar_key(ViewerHost& host, std::size_t axis, std::string_view key) {
  ViewerState& state = host.viewer_state();
  end_scrollbar_interaction(state);
  const ScrollAxis& a = state.viewer_view.axes.at(axis);
  double position = 0;
  if (key == "up" || key == "left") {
    position = a.value - a.arrow_step;
  } else if (key == "down" || key == "right") {
    position = a.value + a.arrow_step;
  } else if (key == "pageup") {
    position = a.value - a.page;
  } else if (key == "pagedown") {
    position = a.value + a.page;
  } else if (key == "home") {
    position = a.min;
  } else if (key == "end") {
    position = a.max;
  } else {
    return false;
  }
  position = clamp_axis(position, a);
  if (position != a.value) move_axis(host, axis, position);
  return true;
}

}  // namespace quillory::gui::viewer
