// The viewer panel's behaviour on a scripted host: gestures and their JSON,
// panning, colour picks, layers, held keys, the slider and the readout.
#include "gui/viewer/viewer_panel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gui/viewer/zoom.h"
#include "tests/gui/viewer/scripted_host.h"

namespace quillory::gui::viewer {
namespace {

using testing::ScriptedHost;

// The slider, wheel and readout tests feed these non-finite values in, since converting them to an
// integer step or percentage needs a defined result.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// A 1000 x 500 image in an 800 x 600 image area at (10, 20) of the window:
// fitted at 0.8 with the scene 100 pixels below the area's top, so window
// point (10 + 0.8 x, 120 + 0.8 y) shows scene point (x, y).
void open_fitted(ScriptedHost& host) {
  // The size must be set before the layout is reported, because the first report with a real area
  // fits the scene: min(800 / 1000, 600 / 500) = 0.8. The scaled scene is 800 x 400, so the 200
  // spare pixels of height are split 100 above and 100 below.
  host.open(1000, 500);
  report_viewport(host, {10, 20, 800, 600});
  ASSERT_EQ(host.state.viewer_view.scale, 0.8);
  ASSERT_EQ(host.state.viewer_view.origin, (ViewPoint{0, 100}));
}

// Valid only while the view is as open_fitted left it; after a zoom or pan the same window point
// shows another scene point. Scene (50, 100) gives window (50, 200).
ViewPoint window_of(double scene_x, double scene_y) { return {10 + 0.8 * scene_x, 120 + 0.8 * scene_y}; }

// "buttons" is the mask held after the event, while "button" is the one that changed, 0 for a
// move. Left counts 1 and right 2, so the mask runs 1, 1, 3 and then 2, once the left button is
// up.
TEST(ViewerPanel, EditingGesturesCarryTheScenePointAndButtons) {
  ScriptedHost host;
  open_fitted(host);
  // The tool has to be one that edits: with the pan tool a left press would start a drag of the
  // view and queue nothing.
  host.state.viewer_input.tool = kToolPencil;
  host.page = EditPage::kEditSegmentation;
  pointer(host, PointerPhase::kPress, window_of(50, 100), kButtonLeft);
  pointer_move(host, window_of(55, 110), MoveButton::kLeft);
  pointer(host, PointerPhase::kPress, window_of(55, 110), kButtonRight);
  pointer(host, PointerPhase::kRelease, window_of(60, 120), kButtonLeft);
  ASSERT_EQ(host.gestures.size(), 4u);
  const char* expected[] = {
      R"({"phase":"press","point":[50.0,100.0],"buttons":1,"button":1,"modifiers":0})",
      R"({"phase":"move","point":[55.0,110.0],"buttons":1,"button":0,"modifiers":0})",
      R"({"phase":"press","point":[55.0,110.0],"buttons":3,"button":2,"modifiers":0})",
      R"({"phase":"release","point":[60.0,120.0],"buttons":2,"button":1,"modifiers":0})",
  };
  // Comparing the dumped text also fixes the order of the keys and the written form of the
  // numbers, such as 50.0 for a whole coordinate.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(host.gestures[i].first, EditPage::kEditSegmentation);
    EXPECT_EQ(host.gestures[i].second.dump(), expected[i]);
  }
  // The page is taken at the time of the event, so this release goes to the new page although its
  // press went to the other one. Letting go of the right button takes the mask from 2 to 0.
  host.page = EditPage::kRemoveBackground;
  pointer(host, PointerPhase::kRelease, window_of(60, 120), kButtonRight);
  EXPECT_EQ(host.gestures.back().first, EditPage::kRemoveBackground);
  EXPECT_EQ(host.gestures.back().second["buttons"], 0);
}

// Dropping a gesture must not drop the bookkeeping: the button is still recorded as held and one
// redraw is requested, so the mask stays right for later events.
TEST(ViewerPanel, GesturesAreDroppedWhenTheyCannotBeSent) {
  struct Case {
    const char* what;
    EditPage page;
    bool dialog, other_jobs;
  };
  const Case cases[] = {{"another page", EditPage::kNone, false, false},
                        {"a dialog", EditPage::kEditSegmentation, true, false},
                        {"another job", EditPage::kRemoveBackground, false, true}};
  for (const Case& c : cases) {
    ScriptedHost host;
    open_fitted(host);
    host.state.viewer_input.tool = kToolFill;
    host.page = c.page;
    host.dialog = c.dialog;
    host.other_jobs = c.other_jobs;
    // Counted after the setup, so redraws requested by opening and layout don't enter the
    // comparison.
    const int redraws = host.redraws;
    pointer(host, PointerPhase::kPress, window_of(1, 1), kButtonLeft);
    EXPECT_TRUE(host.gestures.empty()) << c.what;
    EXPECT_EQ(host.state.held_buttons, kButtonLeft) << c.what;
    EXPECT_EQ(host.redraws, redraws + 1) << c.what;
  }
}

// The scroll value moves against the pointer. From (400, 300) to (410.6, 296.2) the offset is
// (10.6, -3.8); its fractions are cut toward zero to (10, -3), so the horizontal value falls by 10
// and the vertical one rises by 3. Rounding down would give 4 instead.
TEST(ViewerPanel, PanDragsFollowThePointerInWholePixels) {
  ScriptedHost host;
  open_fitted(host);
  host.page = EditPage::kEditSegmentation;  // pan mode sends no gestures even here
  // The expected values are relative to the fitted position, which is not zero on both axes.
  const double x0 = host.state.viewer_view.axes[kHorizontal].value;
  const double y0 = host.state.viewer_view.axes[kVertical].value;
  // A right press does not start a pan.
  pointer(host, PointerPhase::kPress, {400, 300}, kButtonRight);
  EXPECT_FALSE(host.state.panning);
  pointer_move(host, {420, 300}, MoveButton::kRight);
  EXPECT_EQ(host.state.viewer_view.axes[kHorizontal].value, x0);
  // Releasing the right button here leaves no held bit behind for the left-button drag that
  // follows.
  pointer(host, PointerPhase::kRelease, {420, 300}, kButtonRight);

  pointer(host, PointerPhase::kPress, {400, 300}, kButtonLeft);
  EXPECT_TRUE(host.state.panning);
  pointer_move(host, {410.6, 296.2}, MoveButton::kLeft);
  EXPECT_EQ(host.state.viewer_view.axes[kHorizontal].value, x0 - 10);
  EXPECT_EQ(host.state.viewer_view.axes[kVertical].value, y0 + 3);
  // A right release ends the pan as well.
  pointer(host, PointerPhase::kRelease, {410.6, 296.2}, kButtonRight);
  EXPECT_FALSE(host.state.panning);
  // The move still reports the left button as down, yet the view stays: a drag needs a new press
  // once it has ended.
  pointer_move(host, {500, 200}, MoveButton::kLeft);
  EXPECT_EQ(host.state.viewer_view.axes[kHorizontal].value, x0 - 10);
  EXPECT_TRUE(host.gestures.empty());
}

// A release can be missed, for instance when it happens outside the window. A move that reports no
// button therefore resets both the held mask and the pan.
TEST(ViewerPanel, MovingWithoutAButtonClearsTheHeldButtons) {
  ScriptedHost host;
  open_fitted(host);
  host.state.viewer_input.tool = kToolZap;
  host.page = EditPage::kEditSegmentation;
  // Set directly, without press events, to stand for buttons whose releases never arrived.
  host.state.held_buttons = kButtonLeft | kButtonMiddle;
  host.state.panning = true;
  pointer_move(host, window_of(5, 5), MoveButton::kNone);
  EXPECT_EQ(host.state.held_buttons, 0u);
  EXPECT_FALSE(host.state.panning);
  // Another button alone is dropped; with a known bit held it moves on.
  pointer_move(host, window_of(5, 5), MoveButton::kOther);
  // Covers both moves above: neither the one without a button nor the one with an unknown button
  // queued a gesture.
  EXPECT_TRUE(host.gestures.empty());
  // The unknown button adds no bit of its own, so the gesture carries just the middle button's 4.
  host.state.held_buttons = kButtonMiddle;
  pointer_move(host, window_of(5, 5), MoveButton::kOther);
  ASSERT_EQ(host.gestures.size(), 1u);
  EXPECT_EQ(host.gestures[0].second["buttons"], 4);
}

// While a colour is being picked, a press reads the source image and goes no further: it queues no
// gesture and is not recorded as held.
TEST(ViewerPanel, PaletteColourPicksReadTheStoredBytes) {
  ScriptedHost host;
  open_fitted(host);
  // The host created this image as a non-const QImage, so writing through the const access is
  // allowed, and the viewer reads the same object.
  QImage& source = const_cast<QImage&>(*host.picture->source_image);
  source.setPixel(999, 0, qRgba(30, 20, 10, 255));  // stored as blue 10, green 20, red 30, alpha 255
  host.picking = true;
  // With this tool and page a press would normally queue a gesture, so the empty gesture lists
  // below show that picking comes first.
  host.state.viewer_input.tool = kToolPencil;
  host.page = EditPage::kEditSegmentation;
  // Column x = width lies just outside the image: nothing happens.
  pointer(host, PointerPhase::kPress, window_of(1000, 0.5), kButtonLeft);
  EXPECT_TRUE(host.picks.empty());
  EXPECT_TRUE(host.gestures.empty());
  EXPECT_EQ(host.state.held_buttons, 0u);
  // Scene x = 999.5 falls in the last column, 999, and y = 0.5 in row 0, the pixel set above.
  pointer(host, PointerPhase::kPress, window_of(999.5, 0.5), kButtonLeft);
  ASSERT_EQ(host.picks.size(), 1u);
  // The order is blue, green, red, alpha, with each byte divided by 255: 10, 20, 30 and 255 become
  // about 0.039, 0.078, 0.118 and 1.
  EXPECT_EQ(host.picks[0], (std::array<float, 4>{10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 1.0f}));
  EXPECT_EQ(host.status, "Palette color selected");
  EXPECT_FALSE(host.status_error);
  EXPECT_TRUE(host.gestures.empty());
  // The successful pick cleared this flag in the host, so it has to be set again. On failure the
  // host's text is shown unchanged, as an error.
  host.picking = true;
  host.pick_failure = "Palette color is out of range.";
  pointer(host, PointerPhase::kPress, window_of(3, 3), kButtonLeft);
  EXPECT_EQ(host.status, "Palette color is out of range.");
  EXPECT_TRUE(host.status_error);
  // Without a document a pick does nothing.
  ScriptedHost empty;
  empty.picking = true;
  pointer(empty, PointerPhase::kPress, {0, 0}, kButtonLeft);
  EXPECT_TRUE(empty.picks.empty());
}

// Layer 0 is the bitmap, 1 the regions and 2 the vectors. A layer with no data gives 0, also when
// no document is open.
TEST(ViewerPanel, LayersFallBackToTheBitmap) {
  struct Case {
    bool document, regions, vectors;
    std::int32_t asked, selected;
  };
  const Case cases[] = {{false, false, false, 1, 0}, {false, false, false, 2, 0}, {false, false, false, 0, 0},
                        {true, false, false, 1, 0},  {true, true, false, 1, 1},   {true, false, false, 2, 0},
                        {true, false, true, 2, 2},   {true, true, true, 0, 0}};
  for (const Case& c : cases) {
    ScriptedHost host;
    if (c.document) {
      host.open(4, 4);
      // The presence of a regions image is what counts here, so sharing the source picture is
      // enough; likewise an empty scene counts as vectors.
      if (c.regions) host.picture->segmentation_image = host.picture->source_image;
      if (c.vectors) host.picture->scene = std::make_shared<Scene>();
    }
    set_layer(host, c.asked);
    // The request is kept as asked even when the selection falls back, so asking for 2 without
    // vectors leaves requested 2 and selected 0.
    EXPECT_EQ(host.state.viewer_input.requested_layer, c.asked);
    EXPECT_EQ(host.state.viewer_input.selected_layer, c.selected) << c.asked;
    EXPECT_EQ(host.state.viewer_input.shown_layer, c.selected) << c.asked;
  }
}

// Holding a key changes the shown layer for a while; the selected one, regions here, comes back
// once neither key is held. Pressing V during a B hold switches to the vectors, and releasing B
// does not undo that.
TEST(ViewerPanel, HoldingBAndVComparesLayers) {
  ScriptedHost host;
  host.open(4, 4);
  host.picture->scene = std::make_shared<Scene>();
  host.picture->segmentation_image = host.picture->source_image;
  set_layer(host, kLayerRegions);
  const ViewerInput& input = host.state.viewer_input;
  viewer_key(host, {"press", kKeyB, 0});
  EXPECT_EQ(input.shown_layer, kLayerBitmap);
  viewer_key(host, {"press", kKeyV, 0});
  EXPECT_EQ(input.shown_layer, kLayerVector);
  viewer_key(host, {"release", kKeyB, 0});
  EXPECT_EQ(input.shown_layer, kLayerVector);  // V is still held
  viewer_key(host, {"release", kKeyV, 0});
  EXPECT_EQ(input.shown_layer, kLayerRegions);
  // Another key ends a hold.
  viewer_key(host, {"press", kKeyB, 0});
  viewer_key(host, {"press", 'X', 0});
  // B was never released here; the press of X alone cleared the hold.
  EXPECT_FALSE(input.holding_b);
  viewer_key(host, {"release", 'X', 0});
  EXPECT_EQ(input.shown_layer, kLayerRegions);
  // V shows nothing new while there is no vector scene.
  host.picture->scene = nullptr;
  viewer_key(host, {"press", kKeyV, 0});
  EXPECT_EQ(input.shown_layer, kLayerRegions);
  // A missing scene is not an error: the key is accepted and the status stays clear.
  EXPECT_FALSE(host.status_error);
}

// Pressing Shift stores the current tool in saved_tool and switches to pan; releasing it puts the
// stored tool back, unless another was selected in between.
TEST(ViewerPanel, ShiftPansWithAnyToolForAsLongAsItIsHeld) {
  ScriptedHost host;
  ViewerInput& input = host.state.viewer_input;
  input.tool = kToolFill;
  viewer_key(host, {"press", kKeyShift, 0});
  EXPECT_EQ(input.tool, kToolPan);
  EXPECT_EQ(input.saved_tool, kToolFill);
  viewer_key(host, {"release", kKeyShift, 0});
  EXPECT_EQ(input.tool, kToolFill);
  // A tool chosen while Shift is down stays.
  viewer_key(host, {"press", kKeyShift, 0});
  input.select_tool(kToolZap);
  viewer_key(host, {"release", kKeyShift, 0});
  // Restoring the saved tool here would bring back fill and lose the user's choice.
  EXPECT_EQ(input.tool, kToolZap);
}

// The cases step just past each limit: a key of -1 or 2^31 and modifiers of 2^32. KeyInput's
// fields are wider than the accepted ranges, so such values arrive intact and can be refused
// instead of wrapping.
TEST(ViewerPanel, MalformedKeysAreRefusedWithTheSentence) {
  const KeyInput cases[] = {
      {"hold", 66, 0}, {"press", -1, 0}, {"press", std::int64_t{1} << 31, 0}, {"release", 66, std::uint64_t{1} << 32}};
  for (const KeyInput& key : cases) {
    ScriptedHost host;
    viewer_key(host, key);
    EXPECT_EQ(host.status, "Viewer keys need press/release, a nonnegative int32 key and uint32 modifiers.");
    EXPECT_TRUE(host.status_error);
  }
  ScriptedHost host;
  // The largest accepted values, 2^31 - 1 for the key and 2^32 - 1 for the modifiers.
  viewer_key(host, {"press", 2147483647, 4294967295u});
  EXPECT_FALSE(host.status_error);
}

TEST(ViewerInputTools, SelectingAndKeyCodes) {
  struct Select {
    std::int32_t current, asked, result;
  };
  // Selecting the active pencil again switches back to pan. Ids 10 and 1 stay as they are when
  // selected again; tool_name reads both as "pan".
  for (const Select& c : {Select{kToolPencil, kToolPencil, kToolPan}, Select{10, 10, 10}, Select{1, 1, 1},
                          Select{kToolPan, kToolZap, kToolZap}, Select{kToolZap, kToolFill, kToolFill},
                          Select{kToolPan, kToolPan, kToolPan}}) {
    ViewerInput input;
    input.tool = c.current;
    input.select_tool(c.asked);
    EXPECT_EQ(input.tool, c.result) << c.current << " " << c.asked;
  }
  struct Code {
    const char* name;
    std::int64_t code;
  };
  // A single character is upper-cased before its code is taken: "b" gives 66, and U+00E9 gives
  // U+00C9. U+00DF upper-cases to two letters, "SS", of which the first counts. Names that are
  // neither one character nor known give 0.
  for (const Code& c : {Code{"", 0}, Code{"shift", 16777248}, Code{"b", 66}, Code{"V", 86}, Code{"1", 49},
                        Code{"\u00e9", 0xC9}, Code{"\u00df", 'S'}, Code{"ab", 0}, Code{"escape", 0}}) {
    EXPECT_EQ(qt_key_code(c.name), c.code) << c.name;
  }
  for (std::int32_t tool : {0, 1, 2, 8, 10, -1}) EXPECT_EQ(tool_name(tool), "pan");
  EXPECT_EQ(select_gesture(kToolBackground).dump(), R"({"phase":"select","tool":"background"})");
  // These components are exact in binary, so the text shows no rounding digits.
  EXPECT_EQ(color_gesture({0.5f, 0.25f, 1.0f, 0.0f}).dump(), R"({"phase":"color","color":[0.5,0.25,1.0,0.0]})");
}

// The travel is inset 8 pixels at both ends of the 160-pixel slider: y = 108 is step 300 and y =
// 252 is step 0. Between them the step is (252 - y) / 144 * 300, rounded to nearest: 108.2 gives
// 299.58, so 300, and 108.3 gives 299.38, so 299. Positions beyond the ends are clamped, and NaN
// gives 0.
TEST(ViewerPanel, SliderPositionsAndKeys) {
  const Bounds slider{20, 100, 22, 160};
  struct Case {
    double y;
    std::uint32_t step;
  };
  const Case cases[] = {{108, 300}, {252, 0},  {180, 150},   {0, 300},     {1000, 0},
                        {kNan, 0},  {kInf, 0}, {-kInf, 300}, {108.2, 300}, {108.3, 299}};
  for (const Case& c : cases) EXPECT_EQ(slider_step_at(c.y, slider), c.step) << c.y;

  ScriptedHost host;
  open_fitted(host);
  report_slider(host, slider);
  // The press itself moves the zoom to the pointer's step, before any drag.
  slider_press(host, 108);
  EXPECT_TRUE(host.state.slider_dragging);
  EXPECT_EQ(host.state.viewer_view.zoom_step, 300u);
  slider_drag(host, 252);
  EXPECT_EQ(host.state.viewer_view.zoom_step, 0u);
  EXPECT_EQ(host.state.viewer_view.scale, 0.2);
  slider_release(host);
  // Without a press in progress the drag is ignored, so the step stays 0.
  slider_drag(host, 108);
  EXPECT_EQ(host.state.viewer_view.zoom_step, 0u);
  struct Key {
    const char* name;
    std::uint32_t from, to;
  };
  // Arrows move by 1 and page keys by 10, clamped to 0..300: page up from 295 stops at 300. At a
  // limit the key still counts as taken, as "left" from 0 shows.
  for (const Key& k : {Key{"up", 50, 51}, Key{"right", 50, 51}, Key{"down", 50, 49}, Key{"left", 0, 0},
                       Key{"pageup", 295, 300}, Key{"pagedown", 50, 40}, Key{"home", 50, 0}, Key{"end", 50, 300}}) {
    host.state.viewer_view = zoom::slider(host.state.viewer_view, k.from);
    EXPECT_TRUE(slider_key(host, k.name));
    EXPECT_EQ(host.state.viewer_view.zoom_step, k.to) << k.name;
  }
  EXPECT_FALSE(slider_key(host, "space"));
  // No dialog or document: the slider does not take the press.
  host.dialog = true;
  slider_press(host, 252);
  EXPECT_FALSE(host.state.slider_dragging);
}

// The fitted scale 0.8 is reported as step 86, so +10 leads to 96. From then on the scale is that
// of the step, no longer the exact fit.
TEST(ViewerPanel, ZoomButtonsAndWheel) {
  ScriptedHost host;
  open_fitted(host);
  zoom_by(host, +10);
  EXPECT_EQ(host.state.viewer_view.zoom_step, 96u);
  EXPECT_EQ(host.state.viewer_view.scale, zoom::step_scale(96));
  zoom_by(host, -10);
  // From step 86 this would reach -14; it is clamped to 0.
  zoom_by(host, -100);
  EXPECT_EQ(host.state.viewer_view.zoom_step, 0u);
  actual_pixels(host);
  EXPECT_EQ(host.state.viewer_view.scale, 1.0);
  fit(host);
  EXPECT_EQ(host.state.viewer_view.scale, 0.8);

  struct Wheel {
    double delta;
    bool lines;
    std::uint32_t step;
  };
  // One line or 12 pixels makes one step, and fractions are dropped: 11 pixels or 0.9 lines leave
  // step 86. Infinite deltas go to the ends of the range, and NaN changes nothing.
  for (const Wheel& w :
       {Wheel{1, true, 87}, Wheel{-2, true, 84}, Wheel{11, false, 86}, Wheel{12, false, 87}, Wheel{kNan, false, 86},
        Wheel{kInf, false, 300}, Wheel{-kInf, true, 0}, Wheel{0.9, true, 86}}) {
    // Refitting brings the step back to 86, so the cases don't build on one another.
    fit(host);
    // The pointer at the image area's centre keeps the centre.
    wheel(host, w.delta, w.lines, {410, 320});
    EXPECT_EQ(host.state.viewer_view.zoom_step, w.step) << w.delta;
  }
  ScriptedHost closed;
  // With a document open, 120 pixels would be ten steps; without one neither the view nor the
  // redraw count may change.
  wheel(closed, 120, false, {0, 0});
  EXPECT_EQ(closed.state.viewer_view, ViewerView{});
  EXPECT_EQ(closed.redraws, 0);
}

// The empty report must not use up the one automatic fit: the first real layout still fits, while
// the next one keeps the user's zoom.
TEST(ViewerPanel, ViewportReportsFitOnceAndThenResize) {
  ScriptedHost host;
  host.open(1000, 500);
  report_viewport(host, {0, 0, 0, 0});  // no change from the initial bounds
  EXPECT_EQ(host.redraws, 0);
  report_viewport(host, {10, 20, 800, 600});
  EXPECT_EQ(host.state.viewer_view.scale, 0.8);
  zoom_by(host, 20);
  const double scale = host.state.viewer_view.scale;
  report_viewport(host, {10, 20, 700, 500});
  EXPECT_EQ(host.state.viewer_view.scale, scale);  // later layouts only resize
  EXPECT_EQ(host.state.viewer_view.viewport, (ViewPoint{700, 500}));
  // An image area of zero size has no fit: the view stays.
  report_viewport(host, {10, 20, 0, 0});
  const ViewerView before = host.state.viewer_view;
  // A fit divides the viewport by the scene size, so a zero viewport would give a scale of 0; the
  // whole view is compared to show that nothing moved.
  fit(host);
  EXPECT_EQ(host.state.viewer_view, before);
}

// Closing returns the view to its defaults except for the viewport, which belongs to the window
// and is needed to fit the next source without a new layout report.
TEST(ViewerPanel, ANewSourceIsFittedAndClosingResetsTheView) {
  ScriptedHost host;
  host.open(1000, 500);
  report_viewport(host, {10, 20, 800, 600});
  zoom_by(host, 40);
  host.state.panning = true;
  document_closed(host.state);
  ViewerView fresh;
  fresh.viewport = {800, 600};
  EXPECT_EQ(host.state.viewer_view, fresh);
  EXPECT_FALSE(host.state.panning);
  // Arrival sets the scene size and fits by itself: 800 / 400 and 600 / 300 are both 2.
  source_arrived(host.state, 400, 300);  // fit min(2, 2)
  EXPECT_EQ(host.state.viewer_view.scene_size, (ViewPoint{400, 300}));
  EXPECT_EQ(host.state.viewer_view.scale, 2.0);
  EXPECT_EQ(host.state.viewer_view.zoom_step, 144u);
  EXPECT_EQ(zoom_readout(host.state.viewer_view), "100%");
}

// The readout is scale / fit * 100, with a fit of 1 when the scene is empty. The scales are binary
// fractions, so the ties are exact: 12.5 goes to 12, 37.5 to 38 and 62.5 to 62. NaN reads 0, and
// infinities stop at the limits of a signed 64-bit integer.
TEST(ViewerPanel, ReadoutIsRelativeToTheFitRoundedHalfToEven) {
  struct Case {
    double scene, viewport, scale;
    const char* text;
  };
  // Fit 0.5 for the 1000-pixel scene in 500 pixels; no fit for an empty scene.
  const Case cases[] = {{1000, 500, 0.5, "100%"},
                        {1000, 500, 0.0625, "12%"},
                        {1000, 500, 0.1875, "38%"},
                        {1000, 500, 1.0, "200%"},
                        {0, 500, 0.125, "12%"},
                        {0, 500, 0.375, "38%"},
                        {0, 500, 0.625, "62%"},
                        {0, 500, kNan, "0%"},
                        {0, 500, kInf, "9223372036854775807%"},
                        {0, 500, -kInf, "-9223372036854775808%"}};
  for (const Case& c : cases) {
    ViewerView view;
    view.scene_size = {c.scene, c.scene};
    view.viewport = {c.viewport, c.viewport};
    view.scale = c.scale;
    EXPECT_EQ(zoom_readout(view), c.text) << c.scale;
  }
  // Fitted reads 100%; 1:1 reads more on an image larger than the window
  // (fit 0.8) and less on a smaller one (fit 4).
  ScriptedHost host;
  open_fitted(host);
  EXPECT_EQ(zoom_readout(host.state.viewer_view), "100%");
  actual_pixels(host);
  // 1 / 0.8 = 1.25.
  EXPECT_EQ(zoom_readout(host.state.viewer_view), "125%");
  ScriptedHost small;
  small.open(200, 100);
  // The fit is min(800 / 200, 600 / 100) = 4, so 1:1 is a quarter of it.
  report_viewport(small, {10, 20, 800, 600});
  EXPECT_EQ(zoom_readout(small.state.viewer_view), "100%");
  actual_pixels(small);
  EXPECT_EQ(zoom_readout(small.state.viewer_view), "25%");
}

}  // namespace
}  // namespace quillory::gui::viewer
