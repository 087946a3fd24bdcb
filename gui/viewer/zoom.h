#pragma once
// The viewer's 301 zoom steps and the gestures that pick a zoom: fit, actual
// pixels, the wheel, the slider and a typed scale. Step k draws at
// 0.2 * 120^(k / 300): a geometric series from 0.2 (step 0) to 24 (step 300),
// so each step is the same ratio (about 1.6 %) larger than the one before.

#include <cstdint>
#include <optional>

#include "gui/viewer/geometry.h"

namespace quillory::gui::viewer::zoom {

inline constexpr std::uint32_t kLastStep = 300;
inline constexpr double kMinScale = 0.2;
inline constexpr double kMaxScale = 24.0;
// One wheel step per 12 pixels of wheel travel; a line counts as 12 pixels.
inline constexpr std::int32_t kWheelPixelsPerStep = 12;

// The table value of a step (clamped to 0..300, the value to [0.2, 24]).
double step_scale(std::uint32_t step);
// The highest step whose value does not exceed the scale (clamped first):
// this rounds down, not to the nearest step.
std::uint32_t step_of(double scale);

// Fits the scene into the viewport; none when the fit ratio is not finite
// (an empty scene). The scale is the ratio itself, not a table value.
std::optional<ViewerView> fit(const ViewerView& view, double scene_width, double scene_height, double viewport_width,
                              double viewport_height);
// Exactly 1.0 at step 100 (whose table value is 0.9865), centred.
ViewerView one(const ViewerView& view);
// Zooms by delta / 12 steps keeping the pointed scene point under the
// pointer; the pointer is given relative to the viewport's centre.
ViewerView wheel(const ViewerView& view, std::int32_t delta, double pointer_x, double pointer_y);
ViewerView slider(const ViewerView& view, std::int64_t step);
// None for a scale that is not finite.
std::optional<ViewerView> direct_scale(const ViewerView& view, double scale);
std::optional<std::uint32_t> scale_position(double scale);

}  // namespace quillory::gui::viewer::zoom
