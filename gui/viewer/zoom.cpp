/*
 * Converts between zoom steps and scales through one table and derives new views from a given one.
 * The input view is never changed; the result is a new view, or nothing where a scale or ratio is
 * not finite. Steps are clamped before they index the table, and each new view gets its scale and
 * step together.
 */
#include "gui/viewer/zoom.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/core/numeric.h"

namespace quillory::gui::viewer::zoom {
namespace {

// Each step multiplies the scale by the same factor: step 0 is 0.2, step 150 about 2.19 and step
// 300 is 24. Built on first use.
const std::array<double, kLastStep + 1>& table() {
  static const std::array<double, kLastStep + 1> steps = [] {
    std::array<double, kLastStep + 1> out{};
    for (std::uint32_t k = 0; k <= kLastStep; ++k) out[k] = 0.2 * std::pow(120.0, static_cast<double>(k) / 300.0);
    return out;
  }();
  return steps;
}

double clamp_scale(double scale) { return std::clamp(scale, kMinScale, kMaxScale); }

std::uint32_t clamp_step(std::int64_t step) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(step, 0, kLastStep));
}

}  // namespace

double step_scale(std::uint32_t step) { return clamp_scale(table()[std::min(step, kLastStep)]); }

std::uint32_t step_of(double scale) {
  // A NaN scale never reaches here (callers refuse it); it would count no step.
  const double clamped = clamp_keep_nan(scale, kMinScale, kMaxScale);
  // The table ascends, so counting the entries not above the scale, from step 1 on, finds the
  // largest such step. A scale of 1.0 lies between step 100 (0.986) and step 101 (1.002) and gives
  // 100.
  const auto& steps = table();
  return static_cast<std::uint32_t>(
      std::count_if(steps.begin() + 1, steps.end(), [clamped](double value) { return value <= clamped; }));
}

std::optional<ViewerView> fit(const ViewerView& view, double scene_width, double scene_height, double viewport_width,
                              double viewport_height) {
  // A 1600 by 600 scene in an 800 by 600 viewport gives 0.5 and 1, and the smaller lets both sides
  // fit.
  const double ratio = nan_min(viewport_width / scene_width, viewport_height / scene_height);
  if (!std::isfinite(ratio)) return std::nullopt;
  const double scale = clamp_scale(ratio);
  return view.fitted(scene_width, scene_height, viewport_width, viewport_height, scale, step_of(scale));
}

std::optional<ViewerView> direct_scale(const ViewerView& view, double scale) {
  if (!std::isfinite(scale)) return std::nullopt;
  const double clamped = clamp_scale(scale);
  return view.scaled(clamped, step_of(clamped));
}

// 1.0 is finite, so direct_scale returns a view and the dereference holds.
ViewerView one(const ViewerView& view) { return direct_scale(view, 1.0)->centered(); }

ViewerView slider(const ViewerView& view, std::int64_t step) {
  const std::uint32_t clamped = clamp_step(step);
  return view.scaled(step_scale(clamped), clamped);
}

ViewerView wheel(const ViewerView& view, std::int32_t delta, double pointer_x, double pointer_y) {
  const std::int32_t steps = delta / kWheelPixelsPerStep;  // truncates toward zero
  const std::uint32_t old_step = std::min(view.zoom_step, kLastStep);
  // Added as signed 64-bit values: step 2 moved by -5 gives -3 and clamps to 0, where unsigned
  // arithmetic would wrap to a huge step.
  const std::uint32_t new_step = clamp_step(std::int64_t{old_step} + steps);
  const ViewerView zoomed = view.scaled(step_scale(new_step), new_step);
  // The table values stand in for the scales, so after a fit (whose scale is
  // no table value) the pointed point moves slightly; that is accepted.
  const double e = 1.0 / step_scale(old_step) - 1.0 / step_scale(new_step);
  return zoomed.wheel_centered(zoomed.center.x + pointer_x * e, zoomed.center.y + pointer_y * e);
}

std::optional<std::uint32_t> scale_position(double scale) {
  if (!std::isfinite(scale)) return std::nullopt;
  return step_of(scale);
}

}  // namespace quillory::gui::viewer::zoom
