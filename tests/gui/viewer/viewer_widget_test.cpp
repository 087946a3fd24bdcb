// The viewer panel's widgets driven with QTest on a scripted host: mouse
// sequences on the image area give the exact gesture JSON, held keys ignore
// auto-repeat releases, the slider and scrollbars answer presses, and the
// bitmap layer stays sharp when enlarged.
#include "gui/viewer/viewer_widget.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>
#include <QWheelEvent>
#include <memory>

#include "gui/viewer/zoom.h"
#include "gui/widgets/controls.h"
#include "tests/gui/viewer/scripted_host.h"

namespace quillory::gui::viewer {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedHost;

// The panel sized so that its image area is 800 x 600 at the window's
// (0, 0): the tool column takes 84 pixels and the scrollbars 17.
struct Fixture {
  // Declared before the panel, because members are destroyed in reverse order: the panel holds a
  // reference to the host and has to go first.
  ScriptedHost host;
  std::unique_ptr<ViewerPanel> panel;

  // Without a document the host stays empty, which is how the disabled state is tested. The
  // default 1000 x 500 image fits the 800 x 600 area at min(800 / 1000, 600 / 500) = 0.8, and many
  // expected numbers below follow from that scale.
  explicit Fixture(bool with_document = true, int width = 1000, int height = 500) {
    if (with_document) host.open(width, height);
    panel = std::make_unique<ViewerPanel>(host);
    // The callback keeps the address of this fixture, so a fixture has to stay where it was built.
    // Through it, calls that make the host redraw reach the widgets without an explicit refresh; a
    // test that writes host fields directly calls refresh itself.
    host.on_redraw = [this] { panel->refresh(); };
    panel->resize(800 + 17 + 84, 600 + 17);
    panel->show();
    QApplication::processEvents();
    // The image area has its real size by now and the first layout has set the view, so this
    // refresh brings the widgets in line with that state.
    panel->refresh();
  }
  // Finds a widget by object name at any depth and gives null when there is none. Refreshing can
  // replace buttons, so look a widget up again after a change instead of keeping the pointer.
  QWidget* child(const char* id) const { return panel->findChild<QWidget*>(id); }
};

// Builds the event by hand because keyPress and keyRelease of QTest take no auto-repeat flag.
// sendEvent delivers it before returning, so the state can be checked on the next line.
void send_key(QWidget* target, QEvent::Type type, int key, bool auto_repeat) {
  QKeyEvent event(type, key, Qt::NoModifier, QString(), auto_repeat);
  QApplication::sendEvent(target, &event);
}

TEST(ViewerWidget, MouseSequencesGiveTheExactGestures) {
  Fixture f;
  ASSERT_EQ(f.host.state.viewport_bounds, (Bounds{0, 0, 800, 600}));
  ASSERT_EQ(f.host.state.viewer_view.scale, 0.8);  // the first layout fitted the image
  f.host.state.viewer_input.tool = kToolPencil;
  f.host.page = EditPage::kEditSegmentation;
  QWidget* canvas = f.child("image-viewport");
  // The keyboard focus starts on another widget, so that the two focus checks on the canvas can
  // tell a change from the initial state.
  f.child("zoom-slider")->setFocus();
  QTest::mouseClick(canvas, Qt::RightButton, Qt::NoModifier, QPoint(40, 180));
  EXPECT_FALSE(canvas->hasFocus());  // only the left button takes the keyboard
  // The right click above was a gesture too; dropping what it recorded leaves just the strokes
  // listed in the expected strings.
  f.host.gestures.clear();
  QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(40, 180));
  EXPECT_TRUE(canvas->hasFocus());
  QTest::mouseMove(canvas, QPoint(44, 188));
  // Released far outside the image area, the left button still ends the stroke.
  QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(-30, 700));
  // A right button released outside sends nothing.
  QTest::mousePress(canvas, Qt::RightButton, Qt::NoModifier, QPoint(40, 180));
  // x = 900 lies beyond the 800 pixel wide area. The expected list therefore ends with the right
  // button's press and has no release after it.
  QTest::mouseRelease(canvas, Qt::RightButton, Qt::NoModifier, QPoint(900, 180));
  const std::vector<std::string> expected = {
      R"({"phase":"press","point":[50.0,100.0],"buttons":1,"button":1,"modifiers":0})",
      R"({"phase":"move","point":[55.0,110.0],"buttons":1,"button":0,"modifiers":0})",
      R"({"phase":"release","point":[-37.5,750.0],"buttons":0,"button":1,"modifiers":0})",
      R"({"phase":"press","point":[50.0,100.0],"buttons":2,"button":2,"modifiers":0})",
  };
  // Comparing the dumped text also pins the order of the keys and the way numbers are written,
  // such as 50.0 rather than 50.
  std::vector<std::string> got;
  for (const auto& [page, gesture] : f.host.gestures) got.push_back(gesture.dump());
  EXPECT_EQ(got, expected);
}

// With neither the pencil nor an edit page chosen, a left drag moves the view and sends no
// gesture. The image follows the pointer, so the scroll values move the opposite way: 30 pixels
// right lowers the horizontal value by 30, and 20 pixels up raises the vertical one by 20.
TEST(ViewerWidget, PanModeDragsWithTheLeftButtonOnly) {
  Fixture f;
  QWidget* canvas = f.child("image-viewport");
  const ViewerView start = f.host.state.viewer_view;
  QTest::mousePress(canvas, Qt::RightButton, Qt::NoModifier, QPoint(400, 300));
  QTest::mouseMove(canvas, QPoint(450, 300));
  QTest::mouseRelease(canvas, Qt::RightButton, Qt::NoModifier, QPoint(450, 300));
  // Comparing both axes whole also catches a change of their limits, not just of the values.
  EXPECT_EQ(f.host.state.viewer_view.axes, start.axes);
  QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
  QTest::mouseMove(canvas, QPoint(430, 280));
  QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(430, 280));
  EXPECT_EQ(f.host.state.viewer_view.axes[kHorizontal].value, start.axes[kHorizontal].value - 30);
  EXPECT_EQ(f.host.state.viewer_view.axes[kVertical].value, start.axes[kVertical].value + 20);
  EXPECT_FALSE(f.host.state.panning);
  EXPECT_TRUE(f.host.gestures.empty());
}

// A held key shows its layer for as long as it is down, without changing the selected layer. With
// both keys down the later one decides, and after the last real release the selected layer comes
// back.
TEST(ViewerWidget, HeldKeysIgnoreAutoRepeatReleases) {
  Fixture f;
  // An empty scene is enough here: the vector layer needs a scene to exist, not to contain shapes.
  f.host.picture->scene = std::make_shared<Scene>();
  set_layer(f.host, kLayerVector);
  QWidget* canvas = f.child("image-viewport");
  canvas->setFocus();
  // A reference, so each check below reads the state as the last key event left it.
  const ViewerInput& input = f.host.state.viewer_input;
  // Holding B: X11 repeats it as release/press pairs; the layer must not flicker.
  send_key(canvas, QEvent::KeyPress, Qt::Key_B, false);
  EXPECT_EQ(input.shown_layer, kLayerBitmap);
  send_key(canvas, QEvent::KeyRelease, Qt::Key_B, true);
  EXPECT_EQ(input.shown_layer, kLayerBitmap);
  send_key(canvas, QEvent::KeyPress, Qt::Key_B, true);
  EXPECT_EQ(input.shown_layer, kLayerBitmap);
  // V joins; releasing B keeps the vectors until V is released.
  send_key(canvas, QEvent::KeyPress, Qt::Key_V, false);
  send_key(canvas, QEvent::KeyRelease, Qt::Key_V, true);
  send_key(canvas, QEvent::KeyPress, Qt::Key_V, true);
  send_key(canvas, QEvent::KeyRelease, Qt::Key_B, false);
  EXPECT_EQ(input.shown_layer, kLayerVector);
  EXPECT_TRUE(input.holding_v);
  send_key(canvas, QEvent::KeyRelease, Qt::Key_V, false);
  EXPECT_FALSE(input.holding_v);
  EXPECT_EQ(input.shown_layer, kLayerVector);  // back to the selected layer
  // The same hold from the other side: with the bitmap selected, V has to switch the layer and its
  // release has to switch it back. Above, both layers were the vector one, which could not show
  // that.
  set_layer(f.host, kLayerBitmap);
  send_key(canvas, QEvent::KeyPress, Qt::Key_V, false);
  EXPECT_EQ(input.shown_layer, kLayerVector);
  send_key(canvas, QEvent::KeyRelease, Qt::Key_V, false);
  EXPECT_EQ(input.shown_layer, kLayerBitmap);
}

// The top of the slider is the largest step: y = 8 gives 300 and y = 152 gives 0. Clicks, keys and
// assistive tools all change the same zoom step in the host state.
TEST(ViewerWidget, SliderClicksPickTheStepUnderThePointer) {
  Fixture f;
  QWidget* slider = f.child("zoom-slider");
  const int x = slider->width() / 2;
  QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(x, 8));
  EXPECT_EQ(f.host.state.viewer_view.zoom_step, 300u);
  QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(x, 152));
  EXPECT_EQ(f.host.state.viewer_view.zoom_step, 0u);
  EXPECT_FALSE(f.host.state.slider_dragging);
  slider->setFocus();
  // Page Up starts from step 0, left by the click at the bottom, and adds 10.
  QTest::keyClick(slider, Qt::Key_PageUp);
  EXPECT_EQ(f.host.state.viewer_view.zoom_step, 10u);
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(slider);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::Slider);
  EXPECT_EQ(accessible->text(QAccessible::Name), "Zoom");
  EXPECT_EQ(accessible->valueInterface()->currentValue().toInt(), 10);
  EXPECT_EQ(accessible->valueInterface()->maximumValue().toInt(), 300);
  // A value above the maximum is held at 300 instead of being refused.
  accessible->valueInterface()->setCurrentValue(400);
  EXPECT_EQ(f.host.state.viewer_view.zoom_step, 300u);
}

// At 1:1 the 4000 pixel wide image is far wider than the 800 pixel area, which leaves free track
// beside the thumb to press on.
TEST(ViewerWidget, ScrollbarTrackPressPagesAndRepeats) {
  Fixture f(true, 4000, 500);
  actual_pixels(f.host);
  QWidget* bar = f.child("horizontal-scrollbar");
  // The presses below use positions inside the bar, so they mean what is intended only if the bar
  // has exactly this size. A wrong layout stops the test here.
  ASSERT_EQ(bar->geometry(), QRect(0, 600, 800, 17));
  const double before = f.host.state.viewer_view.axes[kHorizontal].value;
  QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(780, 8));
  // One page is the width of the image area, 800 pixels.
  EXPECT_EQ(f.host.state.viewer_view.axes[kHorizontal].value, before + 800);
  // The press pages once at once and arms a timer for the repeat. The timers are driven by hand,
  // so no second page can slip in before the check, and the release has to cancel the pending one.
  EXPECT_EQ(f.host.manual_timers.pending(), 500ms);
  QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(780, 8));
  EXPECT_EQ(f.host.manual_timers.pending(), std::nullopt);
  bar->setFocus(Qt::TabFocusReason);
  QTest::keyClick(bar, Qt::Key_Home);
  EXPECT_EQ(f.host.state.viewer_view.axes[kHorizontal].value, f.host.state.viewer_view.axes[kHorizontal].min);
  // Assistive tools read and set the scroll value within its range.
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(bar);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::ScrollBar);
  EXPECT_EQ(accessible->text(QAccessible::Name), "Horizontal image position");
  QAccessibleValueInterface* value = accessible->valueInterface();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->minimumValue().toDouble(), -405);
  EXPECT_EQ(value->maximumValue().toDouble(), 3605);
  // The fraction is dropped, not rounded: 1000.7 becomes 1000 and not 1001.
  value->setCurrentValue(1000.7);
  EXPECT_EQ(f.host.state.viewer_view.axes[kHorizontal].value, 1000);
  EXPECT_EQ(value->currentValue().toDouble(), 1000);
}

// An angle delta of 120 is one notch, so 240 zooms in two steps.
TEST(ViewerWidget, WheelNotchesZoomOneStepEach) {
  Fixture f;
  QWidget* canvas = f.child("image-viewport");
  const std::uint32_t step = f.host.state.viewer_view.zoom_step;
  QWheelEvent notch(QPointF(400, 300), QPointF(400, 300), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(canvas, &notch);
  EXPECT_EQ(f.host.state.viewer_view.zoom_step, step + 2);
  // This event carries both deltas, as touchpads send them. The angle of -30 is only a quarter of
  // a notch, while the 36 pixels move the zoom three steps down, from step + 2 to step - 1.
  QWheelEvent pixels(QPointF(400, 300), QPointF(400, 300), QPoint(0, -36), QPoint(0, -30), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
  QApplication::sendEvent(canvas, &pixels);
  EXPECT_EQ(f.host.state.viewer_view.zoom_step, step - 1);
}

// The kit's buttons carry their own enabled and selected states.
controls::Button* button(const Fixture& f, const char* id) {
  // The cast gives null both for a missing widget and for one of another class. EXPECT is used
  // because ASSERT cannot return from a function with a result, so the test goes on and a null can
  // reach the caller.
  auto* found = qobject_cast<controls::Button*>(f.child(id));
  EXPECT_NE(found, nullptr) << id;
  return found;
}

// The first fixture has no document and checks names, hints and disabled controls; the second has
// one and checks how the controls follow the document, the layers and an open dialog.
TEST(ViewerWidget, ElementsTheirNamesAndStates) {
  // An empty tooltip means that no hint may appear, as for the Paths button.
  struct Element {
    const char* id;
    const char* accessible;
    const char* tooltip = "";
  };
  const Element buttons[] = {{"pan-up", "Pan up", "Pan up"},
                             {"pan-left", "Pan left", "Pan left"},
                             {"pan-right", "Pan right", "Pan right"},
                             {"pan-down", "Pan down", "Pan down"},
                             {"zoom-out", "Zoom out", "Zoom out"},
                             {"zoom-in", "Zoom in", "Zoom in"},
                             {"fit", "Fit to window (100%)", "Fit to window (100%)"},
                             {"one", "Actual pixels (1:1)", "Actual pixels (1:1)"},
                             {"bitmap-layer", "Bitmap (hold B)", "Show the source image. Hold B to compare."},
                             {"segments-layer", "Segmentation", "Show the colored regions used for tracing."},
                             {"vector-layer", "Vector (hold V)", "Show the vector result. Hold V to compare."},
                             {"paths", "Paths"}};
  const Element others[] = {{"zoom-slider", "Zoom"},
                            {"horizontal-scrollbar", "Horizontal image position"},
                            {"vertical-scrollbar", "Vertical image position"}};
  Fixture closed(false);
  for (const Element& e : buttons) {
    controls::Button* b = button(closed, e.id);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->accessibleName().toStdString(), e.accessible) << e.id;
    EXPECT_FALSE(b->enabled()) << e.id;  // nothing works without a document
    // The tooltip event is sent directly, so the test needs neither a resting pointer nor a delay.
    // The leave event below ends the hover before the next button is asked.
    QHelpEvent ask(QEvent::ToolTip, QPoint(2, 2), b->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(b, &ask);
    const controls::Hint* shown = controls::shown_hint(b);
    EXPECT_EQ(shown ? shown->text().toStdString() : "", e.tooltip) << e.id;
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(b, &leave);
  }
  // These are not kit buttons, so their state is read from the plain widget flag.
  for (const Element& e : others) {
    QWidget* w = closed.child(e.id);
    ASSERT_NE(w, nullptr) << e.id;
    EXPECT_EQ(w->accessibleName().toStdString(), e.accessible) << e.id;
    EXPECT_FALSE(w->isEnabled()) << e.id;
  }
  ASSERT_NE(closed.child("viewport"), nullptr);
  ASSERT_NE(closed.child("viewer-tools"), nullptr);
  EXPECT_EQ(closed.child("viewer-tools")->width(), 84);
  EXPECT_EQ(button(closed, "zoom-out")->label(), QString(QChar(0x2212)));
  EXPECT_EQ(button(closed, "pan-up")->label(), QString());  // icon only
  ASSERT_NE(button(closed, "empty-open"), nullptr);
  EXPECT_TRUE(button(closed, "empty-open")->isVisible());
  EXPECT_TRUE(button(closed, "empty-open")->enabled());
  QTest::mouseClick(button(closed, "empty-open"), Qt::LeftButton);
  EXPECT_EQ(closed.host.opens, 1);
  // Written straight into the host, which triggers no redraw; the refresh below makes the panel
  // notice it.
  closed.host.running = true;
  closed.panel->refresh();
  EXPECT_FALSE(button(closed, "empty-open")->enabled());
  // The buttons made before are gone once the event loop has run.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Twelve buttons from the table and the open button. Replaced buttons still waiting for deletion
  // would be counted as well, hence the posted deletions are run first.
  EXPECT_EQ(closed.panel->findChildren<controls::Button*>().size(), 13u);

  Fixture open;
  EXPECT_FALSE(open.child("empty-open")->isVisible());
  // The readout is relative to the fit: it says 100% although the scale is 0.8.
  EXPECT_EQ(open.panel->findChild<QLabel*>("zoom-readout")->text(), "100%");
  for (const char* id : {"pan-up", "zoom-in", "fit", "bitmap-layer"}) EXPECT_TRUE(button(open, id)->enabled()) << id;
  for (const char* id : {"zoom-slider", "horizontal-scrollbar"}) EXPECT_TRUE(open.child(id)->isEnabled()) << id;
  // Without a scene the document has only its bitmap to show.
  EXPECT_FALSE(button(open, "segments-layer")->enabled());
  EXPECT_FALSE(button(open, "vector-layer")->enabled());
  EXPECT_TRUE(button(open, "bitmap-layer")->selected());
  open.host.picture->scene = std::make_shared<Scene>();
  open.panel->refresh();
  QTest::mouseClick(button(open, "vector-layer"), Qt::LeftButton);
  QTest::mouseClick(button(open, "paths"), Qt::LeftButton);
  EXPECT_EQ(open.host.state.viewer_input.shown_layer, kLayerVector);
  EXPECT_TRUE(open.host.state.show_paths);
  EXPECT_TRUE(button(open, "vector-layer")->selected());
  EXPECT_FALSE(button(open, "bitmap-layer")->selected());
  EXPECT_TRUE(button(open, "paths")->selected());
  // Made anew while the panel is shown, the buttons show at once.
  EXPECT_TRUE(button(open, "paths")->isVisible());
  EXPECT_TRUE(open.child("zoom-slider")->isVisible());
  // A rebuild gives the keyboard back to the button that had it.
  controls::Button* focused = button(open, "zoom-in");
  focused->setFocus(Qt::TabFocusReason);
  set_layer(open.host, kLayerBitmap);  // the layer buttons change: all are made anew
  // The old button is deleted later, not during the rebuild, so its address cannot have been used
  // again and two different pointers do prove a new button.
  EXPECT_NE(button(open, "zoom-in"), focused);
  EXPECT_TRUE(button(open, "zoom-in")->hasFocus());
  QTest::mouseClick(button(open, "zoom-in"), Qt::LeftButton);
  EXPECT_EQ(open.panel->findChild<QLabel*>("zoom-readout")->text().toStdString(),
            zoom_readout(open.host.state.viewer_view));
  EXPECT_EQ(open.host.state.viewer_view.zoom_step, 96u);
  open.host.dialog = true;
  open.panel->refresh();
  EXPECT_FALSE(open.child("zoom-slider")->isEnabled());
}

TEST(ViewerWidget, EnlargedBitmapPixelsStaySharp) {
  // Columns alternate black and white; at 24x each source pixel is a 24-pixel
  // square, and the boundary pixels must not be blended.
  Fixture f(true, 8, 8);
  // Paints into the very image the host's document holds, so the pattern is in place when the
  // panel next draws it.
  QImage& source = const_cast<QImage&>(*f.host.picture->source_image);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) source.setPixel(x, y, x % 2 == 0 ? 0xFF000000 : 0xFFFFFFFF);
  }
  actual_pixels(f.host);
  // Step 300 is the top of the slider and gives the scale 24.
  f.host.state.viewer_view = zoom::slider(f.host.state.viewer_view, 300);
  f.panel->refresh();
  const ViewerView& view = f.host.state.viewer_view;
  ASSERT_EQ(view.scale, 24.0);
  const QImage shot = f.child("image-viewport")->grab().toImage();
  // The middle of source row 4, 4 x 24 + 12 = 108 pixels below the image's top, well away from any
  // boundary between rows.
  const int y = static_cast<int>(view.origin.y) + 4 * 24 + 12;
  for (int column = 1; column < 7; ++column) {
    const int edge = static_cast<int>(view.origin.x) + column * 24;
    // The pixel just before an edge belongs to source column - 1. For column 1 that is column 0,
    // which is black; the XOR flips the three colour channels and keeps the alpha, giving the
    // white expected at the edge itself.
    const QRgb left = column % 2 == 1 ? 0xFF000000 : 0xFFFFFFFF;
    EXPECT_EQ(shot.pixel(edge - 1, y), left) << column;
    EXPECT_EQ(shot.pixel(edge, y), left ^ 0x00FFFFFF) << column;
  }
}

}  // namespace
}  // namespace quillory::gui::viewer
