#pragma once
// The viewer's zoom and scroll state: how large the scene (the source image,
// in source pixels) is drawn, which part of it is visible, and where its
// top-left corner lands in the viewport. Pure values: every operation takes
// the view and gives a new one (or none when nothing would change), so the
// application keeps exactly one copy and nothing here draws.
//
// Units: scene points are source pixels; everything else is screen pixels
// relative to the viewport's top-left corner. A scene point p is drawn at
// viewport top-left + origin + scale * p.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace quillory::gui::viewer {

struct ViewPoint {
  double x = 0;
  double y = 0;
  bool operator==(const ViewPoint&) const = default;
};

// One scroll axis. `value`, `min` and `max` are always whole numbers and
// min <= value <= max.
struct ScrollAxis {
  double value = 0;
  double min = 0;
  double max = 0;
  double arrow_step = 1.0;  // the distance of one arrow step
  double page = 10.0;       // the viewport's extent on this axis once the axis can scroll
  bool operator==(const ScrollAxis&) const = default;
};

inline constexpr std::size_t kHorizontal = 0;
inline constexpr std::size_t kVertical = 1;

struct ViewerView {
  double scale = 1.0;             // screen pixels per scene pixel, as drawn
  std::uint32_t zoom_step = 100;  // 0..300: drives the slider, the zoom buttons and the scroll margins
  ViewPoint scene_size;           // 0 x 0 while no image is shown
  ViewPoint viewport;
  ViewPoint center;                // the scene point kept in the middle when the zoom changes
  std::array<ScrollAxis, 2> axes;  // horizontal first
  ViewPoint offset;                // centring offset of an axis that cannot scroll; 0 on one that can
  ViewPoint origin;                // where scene point (0, 0) lands: trunc(offset) - value per axis

  bool operator==(const ViewerView&) const = default;

  // Recomputes the scroll ranges, offsets and origin for the current scale,
  // step, scene and viewport; the old position is kept, only clamped.
  ViewerView scene_bounds(bool follow) const;
  // Moves the scroll position (truncated, clamped); with `follow` the centre
  // becomes the scene point under the viewport's middle pixel.
  ViewerView scrolled(double x, double y, bool follow) const;
  ViewerView scaled(double scale, std::uint32_t step) const;
  ViewerView fitted(double fit_width, double fit_height, double viewport_width, double viewport_height, double scale,
                    std::uint32_t step) const;
  ViewerView centered() const;
  ViewerView wheel_centered(double scene_x, double scene_y) const;
  // None when the clamped position equals the current one.
  std::optional<ViewerView> scroll(std::size_t axis, double position) const;
  // One arrow step in `direction` (-1 or +1); none at the end of the range.
  std::optional<ViewerView> step(std::size_t axis, double direction) const;
  // Scrolls against a pointer movement, so the image follows the pointer.
  ViewerView pan(double dx, double dy) const;
  // A new viewport size: the top-left scroll position stays while the new
  // range still holds it.
  ViewerView resized(double width, double height) const;

 private:
  ViewerView scrolled_to(ViewPoint p, bool follow) const;
};

// A scroll bound as a whole number of screen pixels: halves go up, values
// beyond the signed 32-bit range saturate and NaN gives 0.
double whole_pixels(double v);

}  // namespace quillory::gui::viewer
