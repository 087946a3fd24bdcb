// What the batch panel shows of the workflow state: the thumbnails and the
// last run's outcome as the result loop hands them over, and the saved
// settings block with its name field, Save button and profile rows.

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/app/form_controls.h"
#include "gui/app/quillory_app.h"
#include "gui/app/workflow_action.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/text_field.h"
#include "tests/gui/app/scripted_worker.h"

namespace quillory::gui {
namespace {

// Qt's findChildren searches the whole subtree by default, so labels nested at any depth under
// root are collected, while root's own text is left out.
std::vector<std::string> label_texts(const QWidget& root) {
  std::vector<std::string> texts;
  for (const QLabel* label : root.findChildren<QLabel*>()) texts.push_back(label->text().toStdString());
  return texts;
}

// Matches a label's complete text, not a part of it. A row that shows "written · /out/a.svg" is
// therefore not found by searching for "written" alone.
bool shows(const QWidget& root, const std::string& text) {
  const auto texts = label_texts(root);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// A BGRA picture in one colour.
jobs::Bitmap plain(std::uint32_t width, std::uint32_t height, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  // The pixel buffer starts empty and grows by four bytes per pixel in the order blue, green, red,
  // alpha, with alpha fixed at 255. An 8 by 4 picture ends with 8 * 4 * 4 = 128 bytes, matching
  // the width and height given here.
  jobs::Bitmap bitmap{{}, width, height};
  for (std::uint32_t n = 0; n < width * height; ++n) bitmap.pixels.insert(bitmap.pixels.end(), {b, g, r, 255});
  return bitmap;
}

// Starts each test in batch mode with three queued files. The tests change app_ directly or
// through worker events and then build a panel to see the effect.
class BatchResultsTest : public testing::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    start();
    const std::vector<std::string> files = {"/in/a.png", "/in/b.png", "/in/c.png"};
    app_->batch_queue.add_files(files);
    app_->batch_queue.output_directory = "/out";
    // Taken after the files and the output folder are set, so that the state the panel draws from
    // includes both. The order of the files fixes the row numbers: a.png is batch-file-0, b.png is
    // batch-file-1 and c.png is batch-file-2.
    app_->batch = app_->batch_queue.snapshot();
  }

  // Builds a new widget tree from the state of app_ at the time of the call, and the caller owns
  // it. After a state change that should alter the rows, call it again rather than look at the
  // earlier tree.
  std::unique_ptr<QWidget> panel() {
    const auto form = form_controls::FormView::of(*app_, [this](Action action) { clicked_.push_back(action); });
    return std::unique_ptr<QWidget>(app_->batch_panel(form));
  }

  // Actions sent by clicked buttons, in click order. They are recorded here and not dispatched, so
  // the tests can inspect their payload without the action being carried out.
  std::vector<Action> clicked_;
};

TEST_F(BatchResultsTest, ThumbnailsAndOutcomesAppearOnceTheResultLoopHasThem) {
  {
    auto before = panel();
    EXPECT_EQ(before->findChild<QLabel*>("thumbnail"), nullptr);
    EXPECT_EQ(before->findChild<QWidget*>("batch-summary"), nullptr);
    EXPECT_EQ(before->findChild<QWidget*>("batch-show-folder"), nullptr);
    // The Preview button exists from the start but stays disabled until its file has something to
    // show.
    EXPECT_FALSE(before->findChild<controls::Button*>("preview-0")->enabled());
  }

  // a.png: the worker's thumbnail while the batch runs, red and twice as
  // wide as high. b.png fails to load; c.png is written.
  app_->apply_event(jobs::event::BatchPreview{"/in/a.png", plain(8, 4, 0, 0, 255)});
  BatchResult result;
  result.status = "complete";
  // Each entry holds source, output path, status and an optional message. The three counters set
  // below agree with the statuses listed here: one written, one failed, one skipped.
  result.files = {{"/in/a.png", "/out/a.svg", "written", std::nullopt},
                  {"/in/b.png", "/out/b.svg", "failed-load", "The file is not an image."},
                  {"/in/c.png", "/out/c.svg", "skipped", std::nullopt}};
  // The same folder as in SetUp, so the folder check at the end of the test cannot tell which of
  // the two the panel used.
  result.snapshot.output_directory = "/out";
  result.written = 1;
  result.failed = 1;
  result.skipped = 1;
  app_->apply_event(jobs::event::BatchFinished{result});

  auto after = panel();
  QWidget* first = after->findChild<QWidget*>("batch-file-0");
  QWidget* second = after->findChild<QWidget*>("batch-file-1");
  QWidget* third = after->findChild<QWidget*>("batch-file-2");
  ASSERT_TRUE(first && second && third);

  // The thumbnail keeps its proportions inside its 48 px box.
  const auto* thumbnail = first->findChild<QLabel*>("thumbnail");
  ASSERT_NE(thumbnail, nullptr);
  // The label keeps the full square box even though the picture inside it is only half as high.
  EXPECT_EQ(thumbnail->size(), QSize(48, 48));
  const QImage picture = thumbnail->pixmap().toImage();
  // The 8 by 4 source is scaled by 48 / 8 = 6, which gives 48 by 24.
  EXPECT_EQ(picture.size(), QSize(48, 24));
  // The centre pixel. The source bytes were blue 0, green 0, red 255, so swapped channels would
  // show up here as blue.
  EXPECT_EQ(picture.pixelColor(24, 12), QColor(255, 0, 0));
  EXPECT_TRUE(shows(*first, "written · /out/a.svg"));
  EXPECT_TRUE(first->findChild<controls::Button*>("preview-0")->enabled());

  // A file that failed to load: no thumbnail, its status in the error
  // colour, the batch's message once (the same text became its preview).
  EXPECT_EQ(second->findChild<QLabel*>("thumbnail"), nullptr);
  EXPECT_TRUE(shows(*second, "failed-load · /out/b.svg"));
  const auto texts = label_texts(*second);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "The file is not an image."), 1);
  EXPECT_TRUE(second->findChild<controls::Button*>("preview-1")->enabled());

  EXPECT_TRUE(shows(*third, "skipped · /out/c.svg"));
  // The skipped file got neither a BatchPreview event nor a message, so it has nothing to preview,
  // unlike b.png, whose error message enables its button.
  EXPECT_FALSE(third->findChild<controls::Button*>("preview-2")->enabled());

  EXPECT_TRUE(shows(*after, "1 converted · 1 failed · 1 skipped"));
  auto* folder = after->findChild<controls::Button*>("batch-show-folder");
  ASSERT_NE(folder, nullptr);
  folder->click();
  ASSERT_EQ(clicked_.size(), 1U);
  // The payload is optional, so it is checked before the next line reads through it.
  ASSERT_TRUE(clicked_[0].workflow);
  EXPECT_EQ(std::get<workflow::OpenFolder>(clicked_[0].workflow->variant).folder, "/out");
}

TEST_F(BatchResultsTest, TheSavedSettingsBlockHoldsTheNameFieldSaveAndOneRowPerProfile) {
  // Guards the read of entry 0 on the next line. A newly started app is expected to have a saved
  // profile already.
  ASSERT_FALSE(app_->workflows.saved_profiles.entries().empty());
  const std::string newest = app_->workflows.saved_profiles.entries()[0].name;
  auto root = panel();
  auto* block = root->findChild<QWidget*>("batch-saved-settings");
  ASSERT_NE(block, nullptr);
  // Inside the settings column, below the advanced switch.
  auto* settings = root->findChild<QWidget*>("batch-settings");
  ASSERT_NE(settings, nullptr);
  EXPECT_TRUE(settings->isAncestorOf(block));

  auto* name = block->findChild<TextFieldView*>("settings-name");
  ASSERT_NE(name, nullptr);
  // Compares pointers, not text: the view edits the very field object the app holds, so what is
  // typed is at once the name that Save works with.
  EXPECT_EQ(name->field(), app_->workflows.profile_name);
  EXPECT_EQ(name->field()->value(), "Settings 1");
  EXPECT_TRUE(shows(*block, newest));

  // A button's object name and a test on the action its click sends. The callables capture newest
  // by reference and must not outlive this test body.
  struct Case {
    const char* id;
    std::function<bool(const WorkflowAction::Variant&)> expected;
  };
  const Case cases[] = {
      {"profile-save",
       [](const auto& a) {
         const auto* save = std::get_if<workflow::SaveProfile>(&a);
         // The first click must send an unconfirmed request. The delete case below expects the
         // same.
         return save && !save->confirmed;
       }},
      {"profile-use-0",
       [&](const auto& a) {
         const auto* use = std::get_if<workflow::ApplySavedProfile>(&a);
         return use && use->name == newest && !use->run_to_export;
       }},
      {"profile-rename-0",
       [&](const auto& a) {
         const auto* rename = std::get_if<workflow::OpenRenameForm>(&a);
         return rename && rename->name == newest;
       }},
      {"profile-delete-0",
       [&](const auto& a) {
         const auto* remove = std::get_if<workflow::DeleteProfile>(&a);
         return remove && remove->name == newest && !remove->confirmed;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto* button = block->findChild<controls::Button*>(c.id);
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->enabled());
    // Emptied before each click, so the action under test is at index 0 and a button that sends
    // two actions fails the size check.
    clicked_.clear();
    button->click();
    ASSERT_EQ(clicked_.size(), 1U);
    ASSERT_TRUE(clicked_[0].workflow);
    EXPECT_TRUE(c.expected(clicked_[0].workflow->variant));
  }
  // The number at the end of a button's name is its row index. With no row 1, the block has a
  // single profile row.
  EXPECT_EQ(block->findChild<controls::Button*>("profile-use-1"), nullptr);
}

TEST_F(BatchResultsTest, SaveNeedsANameAndEveryProfileButtonWaitsForTheJob) {
  // Emptying the name asks for a frame in which Save is disabled; further
  // typing that keeps it empty or filled asks for none.
  auto root = panel();
  // Redraw requests are compared with this starting count, since building the app and panel may
  // already have asked for some.
  const int redraws = clock_.state->redraws;
  app_->workflows.profile_name->set("");
  EXPECT_EQ(clock_.state->redraws, redraws + 1);
  // The frame drawn again.
  root = panel();
  EXPECT_FALSE(root->findChild<controls::Button*>("profile-save")->enabled());
  // Going from empty to filled changes whether Save is enabled, so it asks for a second frame.
  // Going from "M" to "Mine" below changes nothing but the text, and the count stays at two.
  app_->workflows.profile_name->set("M");
  EXPECT_EQ(clock_.state->redraws, redraws + 2);
  root = panel();
  EXPECT_TRUE(root->findChild<controls::Button*>("profile-save")->enabled());
  app_->workflows.profile_name->set("Mine");
  EXPECT_EQ(clock_.state->redraws, redraws + 2);
  root.reset();

  // The name is "Mine" at this point, so a disabled Save can come only from the running job and
  // not from an empty name.
  app_->busy = true;
  auto busy = panel();
  for (const char* id : {"profile-save", "profile-use-0", "profile-rename-0", "profile-delete-0"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(busy->findChild<controls::Button*>(id)->enabled());
  }
}

}  // namespace
}  // namespace quillory::gui
