/*
 * Computes where the scene is drawn and how far it scrolls. Changes of scale or viewport go
 * through scene_bounds, which rebuilds both axes, and position changes end in scrolled, which
 * clamps them and refreshes the origin. The centre is the anchor between the two: zooming scrolls
 * back to it, while scrolling with follow moves it. Ranges must be rebuilt before scrolling,
 * because the clamp uses them.
 */
#include "gui/viewer/geometry.h"

#include <cmath>
#include <cstdint>

#include "engine/core/numeric.h"
#include "gui/viewer/zoom.h"

namespace quillory::gui::viewer {
namespace {

// A requested scroll position: truncated toward zero and clamped into the
// axis. A NaN request cannot name a position, so the axis stays where it is.
double clamp_position(double requested, const ScrollAxis& axis) {
  if (std::isnan(requested)) return axis.value;
  const double whole = std::trunc(requested);
  if (whole < axis.min) return axis.min;
  if (whole > axis.max) return axis.max;
  return whole;
}

// The same clamp without truncation, for the "would it move" checks.
double clamp_into(double v, const ScrollAxis& axis) {
  if (std::isnan(v)) return axis.value;
  if (v < axis.min) return axis.min;
  if (v > axis.max) return axis.max;
  return v;
}

ViewPoint clamp_into_scene(ViewPoint p, ViewPoint size) {
  return {clamp_keep_nan(p.x, 0.0, size.x), clamp_keep_nan(p.y, 0.0, size.y)};
}

// Both terms are whole numbers, so the scene's corner lands on a whole pixel.
void update_origin(ViewerView& view) {
  view.origin.x = std::trunc(view.offset.x) - view.axes[kHorizontal].value;
  view.origin.y = std::trunc(view.offset.y) - view.axes[kVertical].value;
}

// One axis of the scrollable area: the scene extended by `margin` scene
// pixels on both sides, measured at the step's table scale.
void bound_axis(ScrollAxis& axis, double& offset, double scale, double margin, double scene_extent,
                double viewport_extent) {
  // With scale 1, margin 100, scene 100 and viewport 200, lo is -100 and hi is 200, so the range
  // is -100 to 0. Position -50 then shows the scene centred, from pixel 50 to 150.
  const double lo = scale * (-margin);
  const double hi = (scene_extent + 2 * margin) * scale + lo;
  const double candidate_min = whole_pixels(lo);
  const double candidate_max = whole_pixels(hi - viewport_extent);
  if (candidate_max <= candidate_min) {
    // Cannot scroll: the scene's middle goes to the viewport's middle.
    axis.min = axis.max = 0;
    // The margins cancel in lo + hi, leaving the drawn extent: a scene 40 pixels wide in a
    // viewport of 101 gets 50 - 20 = 30.
    offset = std::trunc(viewport_extent * 0.5) - (lo + hi) * 0.5;
    return;
  }
  axis.min = candidate_min;
  axis.max = candidate_max;
  axis.page = viewport_extent;
  axis.arrow_step = std::trunc(viewport_extent / 20);
  // scrolled_to reads a zero offset as "this axis can scroll", so an offset from an earlier
  // centring must not remain.
  offset = 0;
}

}  // namespace

// 2.5 gives 3 and -2.5 gives -2.
double whole_pixels(double v) { return static_cast<double>(saturating_cast<std::int32_t>(std::floor(v + 0.5))); }

ViewerView ViewerView::scene_bounds(bool follow) const {
  ViewerView view = *this;
  if (view.scene_size.x == 0 || view.scene_size.y == 0) {
    for (ScrollAxis& axis : view.axes) axis.value = axis.min = axis.max = 0;
    view.offset = {};
    update_origin(view);
    return view;
  }
  const double z = zoom::step_scale(view.zoom_step);
  // Half a viewport in scene pixels at the step's table scale, whereas bound_axis multiplies by
  // the drawn scale. When both scales agree, the margin is half a viewport on screen.
  const double mx = (1 / z) * view.viewport.x * 0.5;
  const double my = (1 / z) * view.viewport.y * 0.5;
  bound_axis(view.axes[kHorizontal], view.offset.x, view.scale, mx, view.scene_size.x, view.viewport.x);
  bound_axis(view.axes[kVertical], view.offset.y, view.scale, my, view.scene_size.y, view.viewport.y);
  // Scrolling to the old position clamps it into the new ranges and updates the origin.
  return view.scrolled(view.axes[kHorizontal].value, view.axes[kVertical].value, follow);
}

ViewerView ViewerView::scrolled(double x, double y, bool follow) const {
  ViewerView view = *this;
  const double new_x = clamp_position(x, view.axes[kHorizontal]);
  const double new_y = clamp_position(y, view.axes[kVertical]);
  const bool moved = new_x != view.axes[kHorizontal].value || new_y != view.axes[kVertical].value;
  view.axes[kHorizontal].value = new_x;
  view.axes[kVertical].value = new_y;
  update_origin(view);
  // An unmoved view keeps its exact centre; deriving it again from a whole middle pixel could
  // shift it slightly.
  if (moved && follow) {
    const double middle_x = std::trunc(view.viewport.x * 0.5 + 0.5);
    const double middle_y = std::trunc(view.viewport.y * 0.5 + 0.5);
    view.center = {(middle_x - view.origin.x) / view.scale, (middle_y - view.origin.y) / view.scale};
  }
  return view;
}

// Puts p in the viewport's middle: scale 2, p.x 300 and viewport 400 give position 400, so p lands
// at pixel 200. A centred axis keeps its position.
ViewerView ViewerView::scrolled_to(ViewPoint p, bool follow) const {
  const double x = offset.x == 0 ? std::trunc(scale * p.x - viewport.x * 0.5) : axes[kHorizontal].value;
  const double y = offset.y == 0 ? std::trunc(scale * p.y - viewport.y * 0.5) : axes[kVertical].value;
  return scrolled(x, y, follow);
}

ViewerView ViewerView::scaled(double new_scale, std::uint32_t new_step) const {
  ViewerView view = *this;
  view.scale = new_scale;
  view.zoom_step = new_step;
  // Without follow, clamping into the new range cannot replace the centre that the last step
  // scrolls back to.
  view = view.scene_bounds(false);
  view.center = clamp_into_scene(view.center, view.scene_size);
  return view.scrolled_to(view.center, false);
}

ViewerView ViewerView::fitted(double fit_width, double fit_height, double viewport_width, double viewport_height,
                              double new_scale, std::uint32_t new_step) const {
  ViewerView view = *this;
  // The viewport must be set before scaled(), which derives margins and ranges from it.
  view.viewport = {viewport_width, viewport_height};
  view = view.scaled(new_scale, new_step);
  view.center = clamp_into_scene({fit_width * 0.5, fit_height * 0.5}, view.scene_size);
  return view.scrolled_to(view.center, true);
}

ViewerView ViewerView::centered() const {
  ViewerView view = *this;
  view.center = clamp_into_scene({scene_size.x * 0.5, scene_size.y * 0.5}, scene_size);
  return view.scrolled_to(view.center, true);
}

ViewerView ViewerView::wheel_centered(double scene_x, double scene_y) const {
  ViewerView view = *this;
  view.center = clamp_into_scene({scene_x, scene_y}, scene_size);
  return view.scrolled_to(view.center, false);
}

std::optional<ViewerView> ViewerView::scroll(std::size_t axis, double position) const {
  // A NaN position counts as the current one and gives none; an axis index above 1 throws from
  // at().
  if (clamp_into(position, axes.at(axis)) == axes.at(axis).value) return std::nullopt;
  return axis == kHorizontal ? scrolled(position, axes[kVertical].value, true)
                             : scrolled(axes[kHorizontal].value, position, true);
}

std::optional<ViewerView> ViewerView::step(std::size_t axis, double direction) const {
  const ScrollAxis& a = axes.at(axis);
  const double target = a.value + direction * a.arrow_step;
  if (clamp_into(target, a) == a.value) return std::nullopt;
  return axis == kHorizontal ? scrolled(target, axes[kVertical].value, true)
                             : scrolled(axes[kHorizontal].value, target, true);
}

ViewerView ViewerView::pan(double dx, double dy) const {
  // Moving the pointer right by 12.7 lowers the position by 12, which moves the origin right by 12
  // unless the range ends first.
  return scrolled(axes[kHorizontal].value - std::trunc(dx), axes[kVertical].value - std::trunc(dy), true);
}

ViewerView ViewerView::resized(double width, double height) const {
  ViewerView view = *this;
  view.viewport = {width, height};
  return view.scene_bounds(true);
}

}  // namespace quillory::gui::viewer
