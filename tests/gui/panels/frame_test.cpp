/*
 * Checks the window frame: header, body and status line, along with the text and progress helpers
 * behind them. A test sets the app's state, calls draw() to build and lay out a frame at a fixed
 * size, and then looks up parts by object name. Each draw() destroys the previous frame, so
 * pointers into it must be fetched again. The panels inside the body and the handling of actions
 * come in through callbacks that a test may fill before drawing.
 */
#include "gui/app/quillory_app.h"
// (the view's header first, then Qt's)
#include "gui/panels/frame.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "gui/widgets/controls.h"
#include "gui/worker/scene.h"
#include "tests/gui/app/scripted_worker.h"

namespace quillory::gui {
namespace {

class FrameTest : public testing::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    start();
  }

  // Builds a frame and lays it out at the window's size.
  QWidget* draw() {
    root_.reset(app_->render_frame(parts_));
    // Fixed so that positions can be checked as plain numbers, such as the status line ending at
    // 760 and Cancel ending 12 px before 1180.
    root_->resize(1180, 760);
    root_->show();
    // Lets the pending layout and show events run; positions and sizes read before this may not be
    // final.
    QApplication::processEvents();
    return root_.get();
  }

  // Gives null when the frame has no such part or when it is not of type T. Tests use this to
  // check absence, and draw() must have run first.
  template <typename T = QWidget>
  T* element(const char* id) const {
    return root_->findChild<T*>(QString::fromLatin1(id));
  }

  // The header's buttons from left to right.
  std::vector<controls::Button*> header_buttons() const {
    // findChildren follows the order of the object tree, not the screen, so the buttons are sorted
    // by x. That needs a frame that is already laid out.
    auto buttons = element("header")->findChildren<controls::Button*>();
    std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
    return {buttons.begin(), buttons.end()};
  }

  // Puts an open 640 by 480 image into the app without loading a file. With with_vectors, an empty
  // scene is attached: its presence is what counts as having vectors, not its content.
  void open_view(bool with_vectors) {
    jobs::DocumentView view;
    view.source_path = "/pictures/harbour.png";
    view.source_width = 640;
    view.source_height = 480;
    if (with_vectors) view.current_scene = std::make_shared<const Scene>();
    app_->view = std::move(view);
  }

  // The callbacks handed to every draw(). Set them before drawing.
  frame::Parts parts_;
  std::unique_ptr<QWidget> root_;
};

TEST(FrameText, SourceDescriptionNamesTheFileAndItsSize) {
  jobs::DocumentView view;
  view.source_path = "/pictures/harbour at dusk.png";
  view.source_width = 640;
  view.source_height = 480;
  // Two spaces each side of the middle dot; the size joined by a multiplication sign.
  EXPECT_EQ(frame::source_description(view),
            "harbour at dusk.png\x20\x20\xC2\xB7\x20\x20"
            "640 \xC3\x97 480");
  // The clipboard text replaces the file name even though source_path is still set.
  view.pasted = true;
  EXPECT_EQ(frame::source_description(view), "[From clipboard]  \xC2\xB7  640 \xC3\x97 480");
  view.pasted = false;
  // A root path has no file name, so the text begins with the separator's two spaces.
  view.source_path = "/";
  view.source_width = 1;
  view.source_height = 2;
  EXPECT_EQ(frame::source_description(view), "  \xC2\xB7  1 \xC3\x97 2");
}

TEST(FrameText, ProgressFillIsOnePointTwoPixelsPerPercentWithinTheTrack) {
  struct Case {
    double percent;
    double fill;
  };
  // At 1.2 px per percent, 50 gives 60 and 12.5 gives 15. Values outside 0 to 100 are held to the
  // ends of the 120 px track, and NaN, which compares false with every number, must come out as 0.
  const Case cases[] = {{0, 0}, {50, 60}, {100, 120}, {130, 120}, {-5, 0}, {std::nan(""), 0}, {12.5, 15}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(frame::progress_fill(c.percent), c.fill) << c.percent;
}

TEST(FrameLook, HalfwayProgressFillsSixtyPixels) {
  frame::ProgressBar bar(50);
  EXPECT_EQ(bar.size(), QSize(120, 2));
  const QImage picture = bar.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const QColor accent = theme::color(theme::Role::accent);
  const QColor track = theme::color(theme::Role::divider);
  EXPECT_EQ(picture.pixelColor(0, 1), accent);
  // A fill of 60 covers columns 0 to 59, so 59 is the last accent pixel and 60 the first of the
  // track. Both pixel rows of the bar are sampled.
  EXPECT_EQ(picture.pixelColor(59, 0), accent);
  EXPECT_EQ(picture.pixelColor(60, 0), track);
  EXPECT_EQ(picture.pixelColor(119, 1), track);
}

TEST_F(FrameTest, HeaderButtonsInOrderWithExportWaitingForVectors) {
  draw();
  auto buttons = header_buttons();
  std::vector<QString> ids;
  for (auto* button : buttons) ids.push_back(button->objectName());
  EXPECT_EQ(ids, (std::vector<QString>{"open", "batch", "export", "reset-application", "about"}));
  EXPECT_EQ(buttons[1]->label(), "Batch");
  EXPECT_FALSE(buttons[1]->selected());
  EXPECT_TRUE(buttons[0]->enabled());
  EXPECT_FALSE(buttons[2]->enabled()) << "no image open";
  // The free space sits between Export and Reset application.
  EXPECT_GT(buttons[3]->x() - (buttons[2]->x() + buttons[2]->width()), 400);

  open_view(false);
  draw();
  EXPECT_FALSE(element<controls::Button>("export")->enabled()) << "no vectors yet";
  open_view(true);
  draw();
  EXPECT_TRUE(element<controls::Button>("export")->enabled());

  // The view with vectors from the step above is still open, so batch mode alone disables Export
  // here.
  app_->batch = app_->batch_queue.snapshot();
  draw();
  EXPECT_FALSE(element<controls::Button>("export")->enabled()) << "batch mode";
  EXPECT_EQ(element<controls::Button>("batch")->label(), "Single image");
  EXPECT_TRUE(element<controls::Button>("batch")->selected());
}

TEST_F(FrameTest, BodyHoldsTheSingleImageAreaOrTheBatchPanel) {
  std::vector<std::string> filled;
  // Records the name of the box each callback is asked to fill. Both callbacks share it, so the
  // list at the end shows that each draw filled just the one panel in use.
  parts_.wizard_panel = [&](QuilloryApp&, QWidget* box) { filled.push_back(box->objectName().toStdString()); };
  parts_.batch_panel = parts_.wizard_panel;
  draw();
  EXPECT_NE(element("viewer"), nullptr);
  EXPECT_NE(element("wizard-panel"), nullptr);
  EXPECT_EQ(element("batch-panel"), nullptr);
  EXPECT_LT(element("viewer")->x(), element("wizard-panel")->x());
  app_->batch = app_->batch_queue.snapshot();
  draw();
  EXPECT_EQ(element("viewer"), nullptr);
  EXPECT_NE(element("batch-panel"), nullptr);
  EXPECT_EQ(filled, (std::vector<std::string>{"wizard-panel", "batch-panel"}));
}

TEST_F(FrameTest, StatusLineOfTheEmptyWindow) {
  draw();
  EXPECT_EQ(element("source"), nullptr);
  auto* status = element<frame::LineText>("status");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text(), "Ready");
  EXPECT_EQ(status->color(), theme::Role::muted);
  EXPECT_EQ(element("progress"), nullptr);
  EXPECT_EQ(element("cancel"), nullptr);
  EXPECT_EQ(element("header")->height(), 38);
  EXPECT_EQ(element("status-line")->height(), 32);
  // The status line sits flush with the bottom edge: 760 - 32 = 728 is its top.
  EXPECT_EQ(element("status-line")->y() + 32, 760);
}

TEST_F(FrameTest, StatusLineShowsTheSourceAndMarksFailures) {
  open_view(false);
  app_->fail("Cannot read the image.");
  draw();
  EXPECT_EQ(element<frame::LineText>("source")->text(), QString::fromUtf8("harbour.png  \u00B7  640 \u00D7 480"));
  // The source text has a width limit of 360 px, leaving room for the status beside it.
  EXPECT_LE(element("source")->width(), 360);
  auto* status = element<frame::LineText>("status");
  EXPECT_EQ(status->color(), theme::Role::error);
  QAccessibleInterface* told = QAccessible::queryAccessibleInterface(status);
  ASSERT_NE(told, nullptr);
  // A failure is announced to assistive tools as an alert, while an ordinary status has the status
  // bar role, so the two differ by more than colour.
  EXPECT_EQ(told->role(), QAccessible::AlertMessage);
  EXPECT_EQ(told->text(QAccessible::Name), "Cannot read the image.");

  app_->status = "Ready";
  app_->status_is_error = false;
  draw();
  // Fetched again because draw() has just deleted the widget the old pointer referred to.
  status = element<frame::LineText>("status");
  EXPECT_EQ(status->color(), theme::Role::muted);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(status)->role(), QAccessible::StatusBar);
}

TEST_F(FrameTest, WhileBusyOnlyCancelIsEnabled) {
  app_->busy = true;
  app_->progress = 50;
  draw();
  // Cancel is not among these: it belongs to the status line, outside the header.
  for (auto* button : header_buttons()) EXPECT_FALSE(button->enabled()) << button->objectName().toStdString();
  auto* cancel = element<controls::Button>("cancel");
  ASSERT_NE(cancel, nullptr);
  EXPECT_TRUE(cancel->enabled());
  EXPECT_EQ(element<frame::ProgressBar>("progress")->fill(), 60);
  // The progress sits before Cancel, at the right end.
  EXPECT_LT(element("progress")->x(), cancel->x());
  // The right edge lies at 1180 - 12 = 1168, leaving a 12 px margin.
  EXPECT_EQ(cancel->x() + cancel->width(), 1180 - 12);
}

TEST_F(FrameTest, ButtonsRunTheirActionsThroughDispatch) {
  std::vector<Action::Kind> ran;
  parts_.dispatch = [&](Action action) { ran.push_back(action.kind); };
  draw();
  element<controls::Button>("about")->click();
  element<controls::Button>("export")->click();  // disabled: nothing
  element<controls::Button>("reset-application")->click();
  // Reset application arrives as a general workflow action and has no kind of its own. The
  // disabled Export click in between left no entry.
  EXPECT_EQ(ran, (std::vector<Action::Kind>{Action::ShowAbout, Action::Workflow}));
}

// Pictures put in retired_images are held until the next frame is drawn, and drawing that frame
// empties the list.
TEST_F(FrameTest, AFrameReleasesPicturesThatWentOutOfUse) {
  app_->workflows.retired_images.push_back(jobs::RenderImage{});
  draw();
  EXPECT_TRUE(app_->workflows.retired_images.empty());
}

}  // namespace
}  // namespace quillory::gui
