/*
 * Runs workflow actions against a started view and checks what they leave in its dialog, status
 * line, queue and settings. Most tests follow one pattern: set the state by hand, run an action,
 * then read the state back. Where a command should go out, the scripted worker shows what arrived.
 * An open dialog matters throughout, because it holds the queue and blocks batch changes. The
 * number parser is tested on its own first, without a view.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "gui/app/numeric_form.h"
#include "gui/app/quillory_app.h"
#include "tests/gui/app/app_test_host.h"
#include "tests/gui/app/scripted_worker.h"
#include "tests/gui/app/workflow_app_test.h"

namespace quillory::gui {
namespace {

// The expected value is either the number read or the exact sentence the user sees.
struct NumericCase {
  const char* key;
  const char* text;
  bool batch;
  bool advanced;
  std::expected<std::int32_t, std::string> expected;
};

// The text must first be a whole number, and only then is it held against the bounds: -1 gets the
// range sentence, 1.5 the other one. For colorCount the upper bound is 24, but 12 in a batch that
// is not advanced.
TEST(NumericForm, ReadsAWholeNumberWithinTheKeysBounds) {
  const auto bad = [](const char* sentence) { return std::unexpected(std::string(sentence)); };
  const NumericCase cases[] = {
      {"colorCount", "24", false, false, 24},
      {"colorCount", "25", false, false, bad("Enter a number from 2 to 24.")},
      {"colorCount", "1", false, true, bad("Enter a number from 2 to 24.")},
      {"colorCount", "13", true, false, bad("Enter a number from 2 to 12.")},
      {"colorCount", "12", true, false, 12},
      {"colorCount", "13", true, true, 13},  // an advanced batch keeps the full range
      {"minimumPixels", "0", false, false, 0},
      {"minimumPixels", "2147483647", false, false, 2147483647},
      {"minimumPixels", "-1", false, false, bad("Enter a number from 0 to 2147483647.")},
      {"complexity", "0", false, false, bad("Enter a number from 1 to 12.")},
      {"smoothness", "12", false, false, 12},
      {"colorCount", "1,000", false, false, bad("Enter a whole number.")},
      {"colorCount", "1.5", false, false, bad("Enter a whole number.")},
      {"colorCount", "", false, false, bad("Enter a whole number.")},
      {"colorCount", "seven", false, false, bad("Enter a whole number.")},
  };
  for (const NumericCase& c : cases) {
    EXPECT_EQ(numeric_form::read(c.key, c.text, c.batch, c.advanced), c.expected)
        << c.key << " '" << c.text << "' batch " << c.batch << " advanced " << c.advanced;
  }
}

class WorkflowActions : public testing::WorkflowAppTest {
 protected:
  // The at call throws when the form has no such field, so typing into a closed form fails the
  // test instead of writing out of range.
  void type(std::size_t index, std::string text) { app_->workflows.form_fields.at(index).field->set(std::move(text)); }
};

TEST_F(WorkflowActions, AFailedNumberKeepsTheFormOpenAndAFittingCountChangesThePalettesCount) {
  run(workflow::OpenNumericForm{"colorCount", 6});
  ASSERT_EQ(app_->workflows.form_fields.size(), 1u);
  EXPECT_EQ(app_->workflows.form_fields[0].text(), "6");
  EXPECT_EQ(app_->workflows.form_fields[0].label, "colorCount");

  type(0, "25");
  // 25 is one above the limit of 24, so the form must stay open for another try.
  run(workflow::ApplyNumericForm{});
  EXPECT_EQ(app_->status, "Enter a number from 2 to 24.");
  EXPECT_TRUE(app_->status_is_error);
  EXPECT_TRUE(app_->dialog.has_value());

  // The next action first clears the error, then succeeds.
  type(0, " 12 ");
  // The spaces around 12 are ignored.
  run(workflow::ApplyNumericForm{});
  EXPECT_EQ(app_->status, "Ready");
  EXPECT_FALSE(app_->status_is_error);
  EXPECT_FALSE(app_->dialog.has_value());
  EXPECT_EQ(app_->color_count, 12);
}

TEST_F(WorkflowActions, ApplyWithoutANumericFormDoesNothing) {
  app_->status = "Ready";
  // The untouched status shows that the action returns quietly instead of reporting an error.
  run(workflow::ApplyNumericForm{});
  EXPECT_EQ(app_->status, "Ready");
  EXPECT_FALSE(app_->status_is_error);
  EXPECT_FALSE(app_->dialog.has_value());
}

TEST_F(WorkflowActions, StepsMoveToTheNextMultipleAndRefuseABadRequest) {
  BitmapSize& size = app_->workflows.bitmap_size;
  // The source is square, so a step on either side brings width and height to the same number.
  ASSERT_TRUE(size.source_changed(10000, 10000).has_value());
  struct Step {
    std::int64_t from_width;
    workflow::StepBitmapSize step;
    PixelSize expected;
  };
  // A step goes to the next multiple, not a fixed distance on: from 103 it reaches 105, not 108.
  // The last field of a step chooses multiples of 25 instead of 5, so 100 becomes 125. At 10000 a
  // step up changes nothing.
  const Step steps[] = {
      {103, {0, 1, false}, {105, 105}}, {100, {0, -1, false}, {95, 95}},       {100, {1, 1, true}, {125, 125}},
      {152, {0, 1, false}, {155, 155}}, {10000, {0, 1, true}, {10000, 10000}},
  };
  for (const Step& s : steps) {
    // Sets the starting width anew for each case, so no case depends on the one before.
    ASSERT_TRUE(size.commit(0, 0, static_cast<double>(s.from_width)).has_value());
    run(s.step);
    EXPECT_FALSE(app_->status_is_error) << app_->status;
    EXPECT_EQ(size.entries[0], s.expected) << "from " << s.from_width;
  }
  // One request names a side that does not exist, one has direction 0 and one direction 2. Each is
  // refused, not rounded to something valid.
  for (auto bad : {workflow::StepBitmapSize{2, 1, false}, workflow::StepBitmapSize{0, 0, false},
                   workflow::StepBitmapSize{0, 2, true}}) {
    run(bad);
    EXPECT_EQ(app_->status, "Choose a width or height and step direction -1 or 1.");
    EXPECT_TRUE(app_->status_is_error);
  }
}

TEST_F(WorkflowActions, ARecalculationTheUserConfirmedRunsBeforeEarlierQueuedWork) {
  // A dialog holds the queue, so both commands wait.
  app_->dialog = Dialog{Form{form::Confirm{"Recalculate?", nullptr}}};
  app_->enqueue(jobs::command::CommitSettings{Json::object()});
  const std::size_t counted = app_->pending_count;
  // This closes the dialog, which frees the queue, and puts the new command ahead of the waiting
  // one. Appended at the back, it would run after the settings commit.
  run(workflow::RunWithSettings{Json{{"colorCount", 5}}, "segmentation", Page::ImageSegmentation});

  EXPECT_FALSE(app_->dialog.has_value());
  EXPECT_EQ(app_->pending_count, counted);  // one added, one submitted
  ASSERT_TRUE(script_.wait_for_commands(1));
  const jobs::Command received = script_.received(0);
  const auto* first = std::get_if<jobs::command::ProcessStage>(&received);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->stage, "segmentation");
  // What still waits is the earlier settings commit.
  ASSERT_EQ(app_->pending.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<jobs::command::CommitSettings>(app_->pending.front().command));
}

TEST_F(WorkflowActions, ThePaletteRecalculationForgetsTheCustomizedPalette) {
  app_->settings.palette = {0.f, 0.f, 1.f, 1.f};
  app_->workflows.palette_edits[0] = {{1.f, 1.f, 1.f, 1.f}, true};
  run(workflow::RunWithSettings{Json::object(), "palette", Page::PaletteSelection});
  // The stage named palette drops the customized mark and takes the settings' palette as the new
  // backup, in place of the four ones stored above.
  EXPECT_FALSE(app_->workflows.palette_edits[0].customized);
  EXPECT_EQ(app_->workflows.palette_edits[0].backup, app_->settings.palette);
}

TEST_F(WorkflowActions, ResetAsksOnlyWhenNothingRunsOrWaits) {
  // With busy set, the question must not even appear.
  app_->busy = true;
  run(workflow::ConfirmReset{});
  EXPECT_FALSE(app_->dialog.has_value());
  app_->busy = false;

  run(workflow::ConfirmReset{});
  ASSERT_TRUE(app_->dialog.has_value());
  const auto& confirm = std::get<form::Confirm>(std::get<Form>(*app_->dialog));
  EXPECT_EQ(confirm.message, kResetQuestion);
  ASSERT_NE(confirm.action, nullptr);
  // The question carries the action that a yes will run.
  EXPECT_TRUE(confirm.action->holds<workflow::ResetApplication>());

  // Reset runs only from its own confirmation.
  app_->dialog.reset();
  // A count of 9 serves as the marker: a reset that ran would be expected to change it.
  app_->color_count = 9;
  run(workflow::ResetApplication{});
  EXPECT_EQ(app_->color_count, 9);
}

TEST_F(WorkflowActions, BrowsingListsFoldersFirstAndNeverTakesALinkForAFolder) {
  const std::filesystem::path root = folder_ / "browse";
  std::filesystem::create_directories(root / "z");
  std::filesystem::create_directories(root / "c");
  std::ofstream(root / "b.txt") << "b";
  std::ofstream(root / "a.txt") << "a";
  // The link leads to a folder, yet it must be listed as a plain entry. It therefore sorts among
  // the files, behind b.txt, and not between c and z.
  std::filesystem::create_directory_symlink(root / "c", root / "link");

  run(workflow::BrowseFolder{root});
  ASSERT_TRUE(app_->dialog.has_value()) << app_->status;
  const auto& browse = std::get<form::Browse>(std::get<Form>(*app_->dialog));
  EXPECT_EQ(browse.folder, root);
  std::vector<std::pair<std::string, bool>> seen;
  for (const form::BrowseEntry& entry : browse.entries)
    seen.emplace_back(entry.path.filename().string(), entry.is_folder);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                      {"c", true}, {"z", true}, {"a.txt", false}, {"b.txt", false}, {"link", false}}));

  // Closed first, so that a dialog found after the failed browse could only come from that browse.
  app_->dialog.reset();
  run(workflow::BrowseFolder{root / "missing"});
  EXPECT_TRUE(app_->status_is_error);
  EXPECT_FALSE(app_->dialog.has_value());
}

TEST_F(WorkflowActions, BatchSelectionWaitsWhileAJobRunsOrADialogIsOpen) {
  const std::string files[] = {"/nowhere/a.png", "/nowhere/b.png"};
  // The paths need not exist, since the queue only records them here. The view shows a snapshot,
  // which is why the checks below read app_->batch.
  app_->batch_queue.add_files(files);
  app_->batch = app_->batch_queue.snapshot();

  app_->dialog = Dialog{Form{form::Confirm{"Question?", nullptr}}};
  // With the question open, neither action may take effect: the first record stays unselected and
  // both records remain.
  run(workflow::SelectBatchFile{0, true});
  run(workflow::ClearBatch{});
  EXPECT_FALSE(app_->batch->records[0].selected);
  EXPECT_EQ(app_->batch->records.size(), 2u);

  app_->dialog.reset();
  run(workflow::SelectBatchFile{0, true});
  EXPECT_TRUE(app_->batch->records[0].selected);
  // Only the first record is selected, so b.png moves up to index 0.
  run(workflow::RemoveSelectedBatchFiles{});
  ASSERT_EQ(app_->batch->records.size(), 1u);
  EXPECT_EQ(app_->batch->records[0].source, "/nowhere/b.png");

  // One record is left, so index 5 does not exist.
  run(workflow::SelectBatchFile{5, true});
  EXPECT_EQ(app_->status, "Batch record index is out of range.");
}

}  // namespace
}  // namespace quillory::gui
