/*
 * Puts a frame view over the application and its scripted worker and checks what rebuilds leave
 * behind and which keys go where. The fixture's callbacks record keys, viewer keys and
 * deactivations in its own members, so a test sends Qt events and then compares those records.
 * request_frame leaves the rebuild to the event loop, so processEvents has to run before the
 * result is looked at, while rebuild shows its effect at once. Elements are looked up by id again
 * after a rebuild, because the root widget is replaced.
 */
#include "gui/app/quillory_app.h"
// (the view's header first, then Qt's)
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <memory>
#include <vector>

#include "gui/app/opening.h"
#include "gui/panels/frame.h"
#include "gui/widgets/controls.h"
#include "tests/gui/app/scripted_worker.h"

namespace quillory::gui {
namespace {

class FrameViewTest : public testing::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    start();
    frame::Parts parts;
    parts.dispatch = [this](Action action) { app_->dispatch(std::move(action)); };
    parts.viewer_shift_held = [this] { return shift_held_; };
    // Writing the state back closes the loop with viewer_shift_held: after the first Shift press
    // the view reads true, so a repeated press is no change and only the release is passed on.
    parts.viewer_key = [this](int key, Qt::KeyboardModifiers, bool pressed) {
      viewer_keys_.push_back({key, pressed});
      shift_held_ = pressed;
    };
    // Accepting B marks it as carried out by the window; any other key is only recorded and goes
    // on to the focused element.
    parts.key_down = [this](QKeyEvent& event) {
      keys_.push_back(event.key());
      if (event.key() == Qt::Key_B) event.accept();
    };
    parts.deactivated = [this] { ++deactivations_; };
    view_ = std::make_unique<frame::FrameView>(*app_, std::move(parts));
    view_->resize(1180, 760);
    view_->show();
    view_->activateWindow();
    // Lets the show and activation events run before a test sets or reads the focus.
    QApplication::processEvents();
  }
  void TearDown() override {
    // The view was built on *app_, so it goes before the base class tears down.
    view_.reset();
    AppTest::TearDown();
  }

  // Null means that the current root does not draw the element, which the cancel button test
  // relies on.
  controls::Button* button(const char* id) const {
    return view_->root()->findChild<controls::Button*>(QString::fromLatin1(id));
  }

  std::unique_ptr<frame::FrameView> view_;
  bool shift_held_ = false;
  std::vector<std::pair<int, bool>> viewer_keys_;
  std::vector<int> keys_;
  int deactivations_ = 0;
};

TEST_F(FrameViewTest, ARebuildKeepsTheFocusOnTheElementWithTheSameId) {
  button("about")->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), button("about"));
  QWidget* before = view_->root();
  view_->request_frame();
  view_->request_frame();  // asked twice, built once
  EXPECT_EQ(view_->root(), before) << "the rebuild waits for the event loop";
  QApplication::processEvents();
  EXPECT_NE(view_->root(), before);
  EXPECT_EQ(QApplication::focusWidget(), button("about"));
}

TEST_F(FrameViewTest, AClickThatRedrawsDoesNotPullItsButtonAway) {
  // ShowAbout ends with a redraw request; the window rebuilds afterwards.
  clock_.state->redraws = 0;
  // The click runs its action synchronously, so the dialog is open on the next line while the old
  // button still exists.
  button("about")->click();
  EXPECT_TRUE(app_->dialog.has_value());
  view_->request_frame();
  QApplication::processEvents();
  EXPECT_FALSE(button("about")->enabled()) << "behind the dialog now";
}

TEST_F(FrameViewTest, ShiftChangesReachTheViewerOnceEach) {
  button("open")->setFocus();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
  QApplication::sendEvent(QApplication::focusWidget(), &press);
  QKeyEvent again(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);  // auto-repeat: no change
  QApplication::sendEvent(QApplication::focusWidget(), &again);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
  QApplication::sendEvent(QApplication::focusWidget(), &release);
  const std::vector<std::pair<int, bool>> expected{{frame::kShiftKey, true}, {frame::kShiftKey, false}};
  EXPECT_EQ(viewer_keys_, expected);
  EXPECT_EQ(keys_, (std::vector<int>{Qt::Key_Shift, Qt::Key_Shift}));  // key down only, once per press
}

TEST_F(FrameViewTest, LosingTheActiveWindowLetsHeldKeysGo) {
  QEvent deactivate(QEvent::WindowDeactivate);
  QApplication::sendEvent(view_.get(), &deactivate);
  QEvent activate(QEvent::WindowActivate);
  // Activation must not count as a second deactivation.
  QApplication::sendEvent(view_.get(), &activate);
  EXPECT_EQ(deactivations_, 1);
}

TEST_F(FrameViewTest, AYoungJobIsDrawnAsNotStartedYet) {
  app_->enqueue(jobs::command::Classify{Json::object()});
  ASSERT_TRUE(app_->busy);
  view_->rebuild();
  EXPECT_EQ(button("cancel"), nullptr);
  EXPECT_TRUE(button("open")->enabled());
  // At age 0 the job shows no cancel button and leaves "open" enabled; at 300 ms on the hand-moved
  // clock both have changed.
  clock_.advance(std::chrono::milliseconds(300));
  view_->rebuild();
  ASSERT_NE(button("cancel"), nullptr);
  EXPECT_FALSE(button("open")->enabled());
  script_.finish({});
  testing::close_running_job(*app_);
}

TEST(FrameDrop, OnlyLocalFilesAreTakenInTheirOrder) {
  QMimeData data;
  // The web address in the middle is left out, and the space in "c d.jpg" comes back as a plain
  // space.
  data.setUrls({QUrl::fromLocalFile("/pictures/a.png"), QUrl("https://example.org/b.png"),
                QUrl::fromLocalFile("/pictures/c d.jpg")});
  EXPECT_EQ(opening::dropped_files(&data, nullptr),
            (std::vector<std::filesystem::path>{"/pictures/a.png", "/pictures/c d.jpg"}));
}

TEST_F(FrameViewTest, KeysTheWindowCarriesOutStopThereOthersReachTheFocusedElement) {
  // A line edit stands in for a text field holding the focus.
  auto* field = new QLineEdit(view_->root());
  field->setObjectName("probe-field");
  field->show();
  field->setFocus();
  QTest::keyClick(field, Qt::Key_A);
  QTest::keyClick(field, Qt::Key_B);
  EXPECT_EQ(field->text(), "a");
  EXPECT_EQ(keys_, (std::vector<int>{Qt::Key_A, Qt::Key_B}));
}

}  // namespace
}  // namespace quillory::gui
