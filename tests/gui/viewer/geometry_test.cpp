// The viewer's zoom table and scroll geometry, checked against values worked
// by hand from the scroll-margin rule (scene extended by half a viewport at
// the step's table scale) and from the closed form of the table.
#include "gui/viewer/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gui/viewer/zoom.h"

namespace quillory::gui::viewer {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// libm's pow may differ from the closed forms below in the last bit.
void expect_relative(double actual, double expected) {
  EXPECT_LE(std::abs(actual - expected), 1e-15 * std::abs(expected)) << actual << " vs " << expected;
}

ViewerView with_scene(double width, double height) {
  ViewerView view;
  view.scene_size = {width, height};
  return view;
}

ViewerView fitted_wide_scene() {
  // 1000 x 500 in 800 x 600: the fit ratio is min(0.8, 1.2) = 0.8.
  return *zoom::fit(with_scene(1000, 500), 1000, 500, 800, 600);
}

TEST(ViewerZoomTable, StepsAndTheirScales) {
  EXPECT_EQ(zoom::step_scale(0), 0.2);
  EXPECT_EQ(zoom::step_scale(300), 24.0);
  expect_relative(zoom::step_scale(150), 0.2 * std::sqrt(120.0));  // 2.19089...
  expect_relative(zoom::step_scale(100), 0.9864848297321882);
  expect_relative(zoom::step_scale(100), 0.2 * std::cbrt(120.0));
  struct Case {
    double scale;
    std::uint32_t step;
  };
  const Case cases[] = {{0.8, 86},  {1.0, 100}, {2.0, 144}, {0.5, 57}, {24.0, 300},
                        {1e9, 300}, {0.2, 0},   {0.01, 0},  {-5, 0},   {kInf, 300}};
  for (const Case& c : cases) EXPECT_EQ(zoom::step_of(c.scale), c.step) << c.scale;
  // Rounds down: the scale just below a step's value belongs to the step before.
  EXPECT_EQ(zoom::step_of(std::nextafter(zoom::step_scale(144), 0.0)), 143u);
  EXPECT_EQ(zoom::scale_position(2.0), 144u);
  EXPECT_EQ(zoom::scale_position(kNan), std::nullopt);
  EXPECT_EQ(zoom::scale_position(kInf), std::nullopt);
}

TEST(ViewerZoomTable, WholePixelsSaturateAndNanIsZero) {
  struct Case {
    double in, out;
  };
  const Case cases[] = {{2.5, 3},
                        {-2.5, -2},
                        {-2.6, -3},
                        {0.49, 0},
                        {kNan, 0},
                        {kInf, 2147483647},
                        {-kInf, -2147483648},
                        {1e300, 2147483647},
                        {-1e300, -2147483648},
                        {2147483646.7, 2147483647}};
  for (const Case& c : cases) EXPECT_EQ(whole_pixels(c.in), c.out) << c.in;
}

TEST(ViewerGeometry, NewViewAndEmptyScene) {
  const ViewerView fresh;
  EXPECT_EQ(fresh.scale, 1.0);
  EXPECT_EQ(fresh.zoom_step, 100u);
  for (const ScrollAxis& axis : fresh.axes) {
    EXPECT_EQ(axis, (ScrollAxis{0, 0, 0, 1.0, 10.0}));
  }
  ViewerView empty = fresh.resized(800, 600);
  for (const ScrollAxis& axis : empty.axes) EXPECT_EQ(axis, (ScrollAxis{0, 0, 0, 1.0, 10.0}));
  EXPECT_EQ(empty.offset, (ViewPoint{0, 0}));
  EXPECT_EQ(empty.origin, (ViewPoint{0, 0}));
  EXPECT_EQ(zoom::fit(empty, 0, 0, 800, 600), std::nullopt);
}

TEST(ViewerGeometry, FitOfAWideScene) {
  const ViewerView view = fitted_wide_scene();
  EXPECT_EQ(view.scale, 0.8);  // the ratio itself, not step 86's 0.78897
  EXPECT_EQ(view.zoom_step, 86u);
  EXPECT_EQ(view.axes[kHorizontal], (ScrollAxis{0, -406, 406, 40, 800}));
  // Vertically the scene (400 px high) sits 100 px below the top, centred.
  EXPECT_EQ(view.axes[kVertical], (ScrollAxis{-100, -304, 104, 30, 600}));
  EXPECT_EQ(view.offset, (ViewPoint{0, 0}));
  EXPECT_EQ(view.origin, (ViewPoint{0, 100}));
  EXPECT_EQ(view.center, (ViewPoint{500, 250}));
}

TEST(ViewerGeometry, ATinySceneCannotScrollAndIsCentred) {
  ViewerView view = with_scene(1, 1);
  view.scale = 0.2;
  view.zoom_step = 0;
  view = view.resized(800, 600);
  // Candidate range -400..-400: no scrolling, the offset centres the pixel.
  EXPECT_EQ(view.axes[kHorizontal].min, 0);
  EXPECT_EQ(view.axes[kHorizontal].max, 0);
  EXPECT_DOUBLE_EQ(view.offset.x, 399.9);
  EXPECT_EQ(view.origin.x, 399);
  EXPECT_DOUBLE_EQ(view.offset.y, 299.9);
  EXPECT_EQ(view.origin.y, 299);
  // The arrow step and page keep their new-view values on an axis that cannot scroll.
  EXPECT_EQ(view.axes[kHorizontal].arrow_step, 1.0);
  EXPECT_EQ(view.axes[kHorizontal].page, 10.0);
}

TEST(ViewerGeometry, ActualPixelsAndTheStepsAfterIt) {
  const ViewerView one = zoom::one(fitted_wide_scene());
  EXPECT_EQ(one.scale, 1.0);
  EXPECT_EQ(one.zoom_step, 100u);
  EXPECT_EQ(one.center, (ViewPoint{500, 250}));
  // A wheel step after 1:1 goes back to the table.
  const ViewerView next = zoom::wheel(one, 12, 0, 0);
  EXPECT_EQ(next.zoom_step, 101u);
  EXPECT_EQ(next.scale, zoom::step_scale(101));
  // Zoom in and out by ten steps, as the zoom buttons do, clamped at the ends.
  EXPECT_EQ(zoom::slider(one, one.zoom_step + 10).zoom_step, 110u);
  EXPECT_EQ(zoom::slider(one, one.zoom_step + 10).scale, zoom::step_scale(110));
  EXPECT_EQ(zoom::slider(one, 5 - 10).zoom_step, 0u);
  EXPECT_EQ(zoom::slider(one, 295 + 10).zoom_step, 300u);
  EXPECT_EQ(zoom::direct_scale(one, kNan), std::nullopt);
  EXPECT_EQ(zoom::direct_scale(one, 100)->scale, 24.0);
}

TEST(ViewerGeometry, WheelStepsAndTheirPointer) {
  const ViewerView start = zoom::slider(fitted_wide_scene(), 100);
  struct Case {
    std::int32_t delta;
    std::uint32_t step;
  };
  const Case cases[] = {{11, 100},  {12, 101},         {-13, 99},           {-11, 100},
                        {120, 110}, {2147483647, 300}, {-2147483647 - 1, 0}};
  for (const Case& c : cases) EXPECT_EQ(zoom::wheel(start, c.delta, 0, 0).zoom_step, c.step) << c.delta;
  EXPECT_EQ(zoom::wheel(zoom::slider(start, 300), 24, 0, 0).zoom_step, 300u);

  // The scene point under the pointer stays there: at table scales the new
  // centre moves toward the pointer by pointer * (1/z_old - 1/z_new).
  const double px = 120, py = -80;
  const ViewerView zoomed = zoom::wheel(start, 12, px, py);
  const double z0 = zoom::step_scale(100), z1 = zoom::step_scale(101);
  EXPECT_DOUBLE_EQ(zoomed.center.x, start.center.x + px * (1 / z0 - 1 / z1));
  EXPECT_DOUBLE_EQ(zoomed.center.y, start.center.y + py * (1 / z0 - 1 / z1));
  const auto screen = [](const ViewerView& v, ViewPoint p) {
    return ViewPoint{v.origin.x + v.scale * p.x, v.origin.y + v.scale * p.y};
  };
  const ViewPoint pointed{start.center.x + px / z0, start.center.y + py / z0};
  const ViewPoint before = screen(start, pointed), after = screen(zoomed, pointed);
  // Scroll positions are whole pixels, so the point may move by less than one.
  EXPECT_LT(std::abs(before.x - after.x), 1.0);
  EXPECT_LT(std::abs(before.y - after.y), 1.0);
}

TEST(ViewerGeometry, ScrollingIsWholeAndClamped) {
  const ViewerView view = fitted_wide_scene();
  const ViewerView moved = view.scrolled(10.9, -3.7, false);
  EXPECT_EQ(moved.axes[kHorizontal].value, 10);
  EXPECT_EQ(moved.axes[kVertical].value, -3);
  EXPECT_EQ(moved.origin, (ViewPoint{-10, 3}));
  EXPECT_EQ(moved.center, view.center);  // no follow
  const ViewerView far = view.scrolled(1e12, -kInf, true);
  EXPECT_EQ(far.axes[kHorizontal].value, 406);
  EXPECT_EQ(far.axes[kVertical].value, -304);
  // With follow the centre is the scene point under the middle pixel (400, 300).
  EXPECT_DOUBLE_EQ(far.center.x, (400 - far.origin.x) / 0.8);
  EXPECT_DOUBLE_EQ(far.center.y, (300 - far.origin.y) / 0.8);
  EXPECT_EQ(view.scrolled(kNan, kNan, true), view);
  // Panning moves the scroll position against the pointer.
  EXPECT_EQ(view.pan(10.7, -5.2).axes[kHorizontal].value, -10);
  EXPECT_EQ(view.pan(10.7, -5.2).axes[kVertical].value, -95);
}

TEST(ViewerGeometry, StepAndScrollGiveNoViewWhenNothingMoves) {
  const ViewerView view = fitted_wide_scene();
  EXPECT_EQ(view.scroll(kHorizontal, 0), std::nullopt);
  EXPECT_EQ(view.scroll(kVertical, -1000)->axes[kVertical].value, -304);
  EXPECT_EQ(view.scroll(kHorizontal, 55)->axes[kHorizontal].value, 55);
  const ViewerView at_end = view.scrolled(406, 104, true);
  EXPECT_EQ(at_end.step(kHorizontal, +1), std::nullopt);
  EXPECT_EQ(at_end.step(kVertical, +1), std::nullopt);
  EXPECT_EQ(at_end.step(kHorizontal, -1)->axes[kHorizontal].value, 366);
  EXPECT_EQ(at_end.scroll(kVertical, 104), std::nullopt);
  EXPECT_EQ(at_end.scroll(kVertical, 5000), std::nullopt);  // clamps to the current value
}

TEST(ViewerGeometry, ResizeKeepsTheTopLeftUnlessItLeavesTheRange) {
  const ViewerView view = fitted_wide_scene().scrolled(200, 50, true);
  const ViewerView wider = view.resized(900, 600);
  EXPECT_EQ(wider.axes[kHorizontal].value, 200);
  EXPECT_EQ(wider.axes[kVertical].value, 50);
  EXPECT_EQ(wider.center, view.center);  // nothing moved, the centre did not follow
  // Shrunk to 800 x 100, the vertical range becomes -51..351 at scale 0.8 on step 86.
  const ViewerView at_top = view.scrolled(200, -304, true).resized(800, 100);
  EXPECT_EQ(at_top.axes[kVertical].min, -51);
  EXPECT_EQ(at_top.axes[kVertical].value, -51);
  EXPECT_DOUBLE_EQ(at_top.center.y, (50 - at_top.origin.y) / 0.8);
}

}  // namespace
}  // namespace quillory::gui::viewer
