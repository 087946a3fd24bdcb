/*
 * Builds the batch panel from chosen app state and checks which buttons and labels it offers and
 * which actions its buttons send. Each test sets up the queue, settings or a result, calls
 * panel(), then inspects the returned widgets. Clicks are not carried out: they collect as Action
 * values in clicked_, in click order. The panel is built from the snapshot in app_->batch, not
 * from the live queue, so a change to the queue needs a new snapshot first. A panel shows the
 * state at the time it was built, so later changes need another call to panel().
 */
#include "gui/panels/batch_panel.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gui/app/form_controls.h"
#include "gui/app/quillory_app.h"
#include "gui/app/workflow_action.h"
#include "gui/widgets/controls.h"
#include "tests/gui/app/scripted_worker.h"

namespace quillory::gui {
namespace {

using testing::AppTest;

// For buttons that must exist: a missing one is reported by its id. Tests that expect a button to
// be absent call findChild directly, since this helper would record a failure.
controls::Button* button(const QWidget& root, const char* id) {
  auto* found = root.findChild<controls::Button*>(id);
  EXPECT_NE(found, nullptr) << id;
  return found;
}

// Compares the whole text and ignores visibility, because the panels here are never shown and
// their labels would all count as invisible.
bool has_label(const QWidget& root, const std::string& text) {
  for (const QLabel* label : root.findChildren<QLabel*>()) {
    if (label->text().toStdString() == text) return true;
  }
  return false;
}

class BatchPanelTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    start();
    // panel() dereferences app_->batch, so even an empty queue needs a snapshot.
    app_->batch = app_->batch_queue.snapshot();
  }

  void add_files(std::vector<std::string> files) {
    app_->batch_queue.add_files(files);
    app_->batch = app_->batch_queue.snapshot();
  }

  // Without a result the panel looks as it does before any run. form_ is set first because both
  // the batch panel and the export panel inside it are built with it. The caller owns the returned
  // widget.
  std::unique_ptr<QWidget> panel(const BatchResult* result = nullptr) {
    form_ = form_controls::FormView::of(*app_, [this](Action action) { clicked_.push_back(std::move(action)); });
    batch_panel::Contents contents;
    contents.batch = &*app_->batch;
    contents.busy = app_->busy;
    contents.color_count = app_->color_count;
    contents.result = result;
    contents.log = &app_->batch_log;
    // Null means nothing is cached for the path. A cached entry may also hold a failure sentence
    // instead of a picture, so "not found" and "failed" stay distinct.
    contents.preview = [this](const std::filesystem::path& path) -> const batch_panel::Preview* {
      const auto found = previews_.find(path);
      return found == previews_.end() ? nullptr : &found->second;
    };
    return std::unique_ptr<QWidget>(batch_panel::build(contents, form_, app_->settings, app_->export_panel(form_)));
  }

  form_controls::FormView form_;
  std::vector<Action> clicked_;
  std::map<std::filesystem::path, batch_panel::Preview> previews_;
};

TEST_F(BatchPanelTest, AnEmptyQueueOnlyLetsImagesBeAdded) {
  auto root = panel();
  EXPECT_TRUE(button(*root, "batch-add")->enabled());
  EXPECT_FALSE(button(*root, "batch-remove-selected")->enabled());
  EXPECT_FALSE(button(*root, "batch-clear")->enabled());
  EXPECT_FALSE(button(*root, "batch-start")->enabled());
  EXPECT_TRUE(button(*root, "batch-folder")->enabled());
  EXPECT_EQ(root->findChild<controls::Button*>("select-0"), nullptr);
  EXPECT_EQ(root->findChild<controls::Button*>("batch-show-folder"), nullptr);
}

TEST_F(BatchPanelTest, RowsShowSelectionAndTheirButtonsRunTheirActions) {
  add_files({"/in/a.png", "/in/b.png"});
  ASSERT_TRUE(app_->batch_queue.select(1, true));
  // The snapshot taken by add_files predates the selection, so it has to be renewed.
  app_->batch = app_->batch_queue.snapshot();
  auto root = panel();
  EXPECT_TRUE(button(*root, "batch-remove-selected")->enabled());
  EXPECT_TRUE(button(*root, "batch-clear")->enabled());
  EXPECT_TRUE(button(*root, "batch-start")->enabled());
  auto* first = button(*root, "select-0");
  auto* second = button(*root, "select-1");
  EXPECT_EQ(first->label().toStdString(), "Select");
  EXPECT_FALSE(first->selected());
  EXPECT_EQ(second->label().toStdString(), "Selected");
  EXPECT_TRUE(second->selected());
  // The accessible name carries the path and keeps the word "Select" even when the row is
  // selected, so rows with equal labels can still be told apart.
  EXPECT_EQ(second->accessibleName().toStdString(), "Select /in/b.png");
  // No thumbnail or failure cached yet: Preview is not offered.
  EXPECT_FALSE(button(*root, "preview-0")->enabled());

  // The row is selected, so its button asks for the opposite state, checked below as selected
  // being false.
  second->click();
  button(*root, "remove-0")->click();
  button(*root, "batch-start")->click();
  ASSERT_EQ(clicked_.size(), 3u);
  // The kind is asserted first because the workflow pointer is dereferenced on the next line.
  ASSERT_EQ(clicked_[0].kind, Action::Workflow);
  const auto* select = std::get_if<workflow::SelectBatchFile>(&clicked_[0].workflow->variant);
  ASSERT_NE(select, nullptr);
  EXPECT_EQ(select->record, 1u);
  EXPECT_FALSE(select->selected);
  EXPECT_EQ(clicked_[1].kind, Action::RemoveBatchFile);
  EXPECT_EQ(clicked_[1].index, 0u);
  EXPECT_EQ(clicked_[2].kind, Action::StartBatch);
}

TEST_F(BatchPanelTest, WhileABatchRunsEveryButtonIsDisabled) {
  add_files({"/in/a.png"});
  // The cached failure and the result bring in buttons that would otherwise be disabled or absent,
  // which leaves busy as the reason they are disabled.
  previews_["/in/a.png"] = std::string("Unsupported image format.");
  BatchResult result;
  result.files.push_back(BatchFile{"/in/a.png", "/out/a.svg", "written", std::nullopt});
  app_->busy = true;
  auto root = panel(&result);
  const auto buttons = root->findChildren<controls::Button*>();
  // Keeps the loop from passing on a panel with few or no buttons.
  ASSERT_GT(buttons.size(), 10);
  for (auto* each : buttons) {
    EXPECT_FALSE(each->enabled()) << each->objectName().toStdString();
    each->click();
  }
  EXPECT_TRUE(clicked_.empty());
  EXPECT_NE(root->findChild<controls::Button*>("batch-show-folder"), nullptr);
}

TEST_F(BatchPanelTest, ASelectionLockedQueueCannotBeEdited) {
  add_files({"/in/a.png"});
  // Set on the snapshot itself, and after add_files, which would replace it. The lock stops
  // editing of the queue but not starting it.
  app_->batch->selectable = false;
  auto root = panel();
  for (const char* id : {"batch-add", "batch-clear", "select-0", "remove-0"}) {
    EXPECT_FALSE(button(*root, id)->enabled()) << id;
  }
  EXPECT_TRUE(button(*root, "batch-start")->enabled());
}

TEST_F(BatchPanelTest, TheSummaryCountsTheLastRun) {
  struct Case {
    std::size_t written, failed, skipped;
    const char* text;
  };
  // Zero counts are still spelled out, and 1234 is written without a thousands separator.
  const Case cases[] = {
      {3, 1, 2, "3 converted · 1 failed · 2 skipped"},
      {0, 0, 0, "0 converted · 0 failed · 0 skipped"},
      {1234, 10, 0, "1234 converted · 10 failed · 0 skipped"},
  };
  for (const Case& c : cases) {
    BatchResult result;
    result.written = c.written;
    result.failed = c.failed;
    result.skipped = c.skipped;
    EXPECT_EQ(batch_panel::summary(result), c.text);
  }
  BatchResult result;
  // No files are listed in this result, so the numbers must come from its counters.
  result.written = 3;
  result.failed = 1;
  result.skipped = 2;
  // The button opens the folder recorded with the run, which the queue itself was never given
  // here.
  result.snapshot.output_directory = "/out";
  auto root = panel(&result);
  EXPECT_TRUE(has_label(*root, "3 converted · 1 failed · 2 skipped"));
  button(*root, "batch-show-folder")->click();
  ASSERT_EQ(clicked_.size(), 1u);
  const auto* open = std::get_if<workflow::OpenFolder>(&clicked_[0].workflow->variant);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->folder, std::filesystem::path("/out"));
}

TEST_F(BatchPanelTest, ARowShowsTheFirstResultForItsSourceAndItsFailure) {
  add_files({"/in/a.png", "/in/b.png", "/in/c.png"});
  BatchResult result;
  result.files.push_back(BatchFile{"/in/a.png", "/out/a.svg", "written", std::nullopt});
  result.files.push_back(BatchFile{"/in/a.png", "/out/a-2.svg", "skipped", std::nullopt});
  result.files.push_back(BatchFile{"/in/b.png", "/out/b.svg", "failed-load", std::string("Unsupported image format.")});
  // "c" failed to preview but has no result: the preview's sentence shows.
  previews_["/in/c.png"] = std::string("Cannot read /in/c.png.");
  // Comparing addresses shows that the first of the two entries for a.png is returned in place,
  // not as a copy. The match is case-sensitive, so "A.png" finds nothing.
  ASSERT_EQ(batch_panel::file_result(result, "/in/a.png"), &result.files[0]);
  EXPECT_EQ(batch_panel::file_result(result, "/in/A.png"), nullptr);

  auto root = panel(&result);
  EXPECT_TRUE(has_label(*root, "written · /out/a.svg"));
  EXPECT_FALSE(has_label(*root, "skipped · /out/a-2.svg"));
  EXPECT_TRUE(has_label(*root, "failed-load · /out/b.svg"));
  EXPECT_TRUE(has_label(*root, "Unsupported image format."));
  EXPECT_TRUE(has_label(*root, "Cannot read /in/c.png."));
  // A cached failure is enough to offer Preview; no thumbnail is needed.
  EXPECT_TRUE(button(*root, "preview-2")->enabled());
}

TEST_F(BatchPanelTest, AdvancedControlsReplaceAutoDetectColors) {
  const char* advanced_ids[] = {"antiAlias",        "clusterColors",       "detectCorners",    "smoothingAntiAlias",
                                "complexity-value", "minimumPixels-value", "smoothness-value", "curveComplexity-value"};
  // Zero colours is the automatic setting, which the value button shows as "Auto".
  app_->color_count = 0;
  auto basic = panel();
  auto* auto_colors = button(*basic, "batch-auto-colors");
  EXPECT_EQ(basic->findChild<controls::Button*>("colorCount-value")->label().toStdString(), "Auto");
  // The same ids are looked for again in the advanced panel, so a misspelt one would pass here but
  // fail there.
  for (const char* id : advanced_ids) EXPECT_EQ(basic->findChild<controls::Button*>(id), nullptr) << id;
  EXPECT_NE(auto_colors, nullptr);
  // "Transparency" offers no button for value 2.
  EXPECT_EQ(basic->findChild<controls::Button*>("backgroundMode-2"), nullptr);
  // Finding value 3 shows that the id pattern is right, so the absence of value 2 is real.
  EXPECT_NE(basic->findChild<controls::Button*>("backgroundMode-3"), nullptr);

  app_->settings.advanced = true;
  auto advanced = panel();
  EXPECT_EQ(advanced->findChild<controls::Button*>("batch-auto-colors"), nullptr);
  for (const char* id : advanced_ids) EXPECT_NE(advanced->findChild<controls::Button*>(id), nullptr) << id;
  EXPECT_NE(advanced->findChild<controls::Button*>("sensitivity-0"), nullptr);
  EXPECT_NE(advanced->findChild<controls::Button*>("artifactRejection-2"), nullptr);
  // In batch mode the export panel offers no EMF.
  EXPECT_EQ(advanced->findChild<controls::Button*>("emf"), nullptr);
}

}  // namespace
}  // namespace quillory::gui
