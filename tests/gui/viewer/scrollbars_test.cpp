// The viewer's scrollbars on a scripted host: thumb geometry, dragging,
// paging with its 0 / 500 / 50 ms repeat on hand-fired timers, and keys.
#include "gui/viewer/scrollbars.h"

#include <gtest/gtest.h>

#include <chrono>

#include "gui/viewer/viewer_panel.h"
#include "gui/viewer/zoom.h"
#include "tests/gui/viewer/scripted_host.h"

namespace quillory::gui::viewer {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedHost;

// A 4000 x 500 image at 1:1 in an 800 x 600 image area at the window's
// (0, 0). Horizontally the range is -405..3605 (the scene plus half a
// viewport at step 100's 0.98648 on each side), the page 800, and centred
// the value is 2000 - 400 = 1600. The thumb is 800 * 800 / 4810 = 133.06
// long and starts at 2005 / 4010 * 666.94 = 333.47.
void open_long(ScriptedHost& host) {
  host.open(4000, 500);
  report_viewport(host, {0, 0, 800, 600});
  actual_pixels(host);
  const ScrollAxis& axis = host.state.viewer_view.axes[kHorizontal];
  ASSERT_EQ(axis, (ScrollAxis{1600, -405, 3605, 40, 800}));
}

double horizontal(const ScriptedHost& host) { return host.state.viewer_view.axes[kHorizontal].value; }

TEST(ViewerScrollbars, ThumbGeometry) {
  ScriptedHost host;
  open_long(host);
  const Thumb thumb = thumb_geometry(host.state.viewer_view, kHorizontal);
  EXPECT_NEAR(thumb.length, 800.0 * 800 / 4810, 1e-9);
  EXPECT_NEAR(thumb.start, 2005.0 / 4010 * (800 - 800.0 * 800 / 4810), 1e-9);
  // A long range still leaves a thumb of 17 pixels.
  ViewerView view = host.state.viewer_view;
  view.axes[kHorizontal].max = 1e7;
  EXPECT_EQ(thumb_geometry(view, kHorizontal).length, 17);
  // A range of 0 fills the track.
  view.axes[kHorizontal].min = view.axes[kHorizontal].max = view.axes[kHorizontal].value = 0;
  EXPECT_EQ(thumb_geometry(view, kHorizontal).start, 0);
  EXPECT_EQ(thumb_geometry(view, kHorizontal).length, 800);
}

TEST(ViewerScrollbars, HoldingTheTrackPagesAtOnceThenAfter500ThenEvery50Ms) {
  ScriptedHost host;
  open_long(host);
  scrollbar_press(host, kHorizontal, {780, 590});
  EXPECT_EQ(horizontal(host), 2400);  // the first page at once
  EXPECT_EQ(host.manual_timers.pending(), 500ms);
  host.manual_timers.fire();
  EXPECT_EQ(horizontal(host), 3200);
  EXPECT_EQ(host.manual_timers.pending(), 50ms);
  host.manual_timers.fire();
  EXPECT_EQ(horizontal(host), 3605);  // clamped at the end; the thumb now covers x = 780
  EXPECT_EQ(host.manual_timers.pending(), 50ms);
  host.manual_timers.fire();
  EXPECT_EQ(horizontal(host), 3605);
  EXPECT_EQ(host.manual_timers.pending(), std::nullopt);
  // The interaction stays until the button is released.
  EXPECT_TRUE(host.state.scrollbar.has_value());
  scrollbar_release(host);
  EXPECT_FALSE(host.state.scrollbar.has_value());
}

TEST(ViewerScrollbars, MovingWhileHoldingChangesWherePagingStops) {
  ScriptedHost host;
  open_long(host);
  scrollbar_press(host, kHorizontal, {780, 590});
  ASSERT_EQ(horizontal(host), 2400);  // thumb now 466.5 .. 599.6
  EXPECT_TRUE(scrollbar_move(host, {520, 590}, true));
  host.manual_timers.fire();
  EXPECT_EQ(horizontal(host), 2400);  // the thumb already reaches x = 520
  EXPECT_EQ(host.manual_timers.pending(), std::nullopt);
  // Backward paging stops once the thumb's start passes the pointer.
  scrollbar_release(host);
  scrollbar_press(host, kHorizontal, {100, 590});
  EXPECT_EQ(horizontal(host), 1600);
  host.manual_timers.fire();
  EXPECT_EQ(horizontal(host), 800);  // thumb start 1205 / 4010 * 666.94 = 200.4, still right of x = 100
  host.manual_timers.fire();
  EXPECT_EQ(horizontal(host), 0);  // thumb start 67.4: it has passed the pointer
  EXPECT_EQ(host.manual_timers.pending(), 50ms);
  host.manual_timers.fire();
  EXPECT_EQ(horizontal(host), 0);
  EXPECT_EQ(host.manual_timers.pending(), std::nullopt);
}

TEST(ViewerScrollbars, DraggingTheFullFreeTravelCrossesTheWholeRange) {
  ScriptedHost host;
  open_long(host);
  host.state.viewer_view = host.state.viewer_view.scrolled(-405, 0, true);
  const Thumb thumb = thumb_geometry(host.state.viewer_view, kHorizontal);
  ASSERT_EQ(thumb.start, 0);
  host.state.panning = true;
  host.state.held_buttons = 1;
  scrollbar_press(host, kHorizontal, {10, 590});
  EXPECT_FALSE(host.state.panning);
  EXPECT_EQ(host.state.held_buttons, 0u);
  EXPECT_EQ(host.manual_timers.started(), 0u);  // a drag needs no timer
  EXPECT_TRUE(scrollbar_move(host, {10 + (800 - thumb.length) / 2, 590}, true));
  EXPECT_EQ(horizontal(host), 1600);  // halfway: -405 + 4010 / 2
  EXPECT_TRUE(scrollbar_move(host, {10 + 800 - thumb.length, 590}, true));
  EXPECT_EQ(horizontal(host), 3605);
  EXPECT_TRUE(scrollbar_move(host, {5000, 590}, true));
  EXPECT_EQ(horizontal(host), 3605);
  // A move without the button ends the drag; later moves pass on.
  EXPECT_TRUE(scrollbar_move(host, {20, 590}, false));
  EXPECT_FALSE(scrollbar_move(host, {20, 590}, true));
  EXPECT_EQ(horizontal(host), 3605);
}

TEST(ViewerScrollbars, PressesThatDoNothing) {
  struct Case {
    const char* what;
    bool document, dialog, locked;
  };
  for (const Case& c : {Case{"no document", false, false, false}, Case{"a dialog", true, true, false},
                        Case{"batch or opening", true, false, true}}) {
    ScriptedHost host;
    open_long(host);
    if (!c.document) host.picture.reset();
    host.dialog = c.dialog;
    host.locked = c.locked;
    scrollbar_press(host, kHorizontal, {780, 590});
    EXPECT_EQ(horizontal(host), 1600) << c.what;
    EXPECT_FALSE(host.state.scrollbar.has_value()) << c.what;
  }
  // A 1 x 1 image at scale 0.2 cannot scroll: the thumb fills the track.
  ScriptedHost host;
  host.open(1, 1);
  report_viewport(host, {0, 0, 800, 600});
  host.state.viewer_view = zoom::slider(host.state.viewer_view, 0);
  ASSERT_EQ(host.state.viewer_view.axes[kVertical].max, 0);
  scrollbar_press(host, kVertical, {790, 10});
  EXPECT_FALSE(host.state.scrollbar.has_value());
}

TEST(ViewerScrollbars, KeysOnAFocusedScrollbar) {
  ScriptedHost host;
  open_long(host);
  const ScrollAxis vertical = host.state.viewer_view.axes[kVertical];
  struct Case {
    std::size_t axis;
    const char* key;
    double expected;
  };
  const Case cases[] = {{kVertical, "home", vertical.min},
                        {kVertical, "end", vertical.max},
                        {kVertical, "left", vertical.value - vertical.arrow_step},
                        {kHorizontal, "right", 1640},
                        {kHorizontal, "up", 1560},
                        {kHorizontal, "pagedown", 2400},
                        {kHorizontal, "pageup", 800},
                        {kHorizontal, "end", 3605}};
  for (const Case& c : cases) {
    ScriptedHost keyed;
    open_long(keyed);
    EXPECT_TRUE(scrollbar_key(keyed, c.axis, c.key));
    EXPECT_EQ(keyed.state.viewer_view.axes[c.axis].value, c.expected) << c.key;
  }
  // At the end the key is still taken; another key passes on but ends a drag.
  host.state.viewer_view = host.state.viewer_view.scrolled(3605, 0, true);
  EXPECT_TRUE(scrollbar_key(host, kHorizontal, "end"));
  scrollbar_press(host, kHorizontal, {780, 590});
  ASSERT_TRUE(host.state.scrollbar.has_value());
  EXPECT_FALSE(scrollbar_key(host, kHorizontal, "a"));
  EXPECT_FALSE(host.state.scrollbar.has_value());
}

TEST(ViewerScrollbars, ZoomingEndsAnInteraction) {
  ScriptedHost host;
  open_long(host);
  scrollbar_press(host, kHorizontal, {780, 590});
  wheel(host, 12, false, {400, 300});
  EXPECT_FALSE(host.state.scrollbar.has_value());
  EXPECT_EQ(host.manual_timers.pending(), std::nullopt);  // its timer is cancelled
  scrollbar_press(host, kHorizontal, {780, 590});
  report_viewport(host, {0, 0, 700, 600});
  EXPECT_FALSE(host.state.scrollbar.has_value());
}

}  // namespace
}  // namespace quillory::gui::viewer
