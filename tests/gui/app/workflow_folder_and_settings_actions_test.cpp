// The save form's folder prompt and its closing, showing a folder on the
// desktop, the numeric form for every key, the view scale preset, hand-picked
// and recent basic settings, through the view's workflow executor.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "engine/profiles/settings_profile.h"
#include "gui/app/prompts.h"
#include "gui/app/quillory_app.h"
#include "gui/viewer/viewer_state.h"
#include "tests/gui/app/scripted_prompts.h"
#include "tests/gui/app/scripted_worker.h"
#include "tests/gui/app/workflow_app_test.h"

namespace quillory::gui {
namespace {

// Swaps the app's prompts for scripted ones that hold each request until the test answers it, so a
// test can act while a prompt is still open.
class FolderAndSettingsActions : public testing::WorkflowAppTest {
 protected:
  // The fixture keeps its own shared reference to the prompts, so a test can still deliver an
  // answer after app_ has been destroyed.
  void SetUp() override {
    WorkflowAppTest::SetUp();
    prompts_ = std::make_shared<testing::ScriptedPrompts>();
    app_->prompts = prompts_;
  }
  // Replaces the whole text of one field in the open form. In the save form index 0 is the
  // directory and 1 the name. at() throws if no form is open, so a missing form fails the test
  // instead of reading out of range.
  void type(std::size_t index, std::string text) { app_->workflows.form_fields.at(index).field->set(std::move(text)); }
  // Reads the file afresh on each call, so it shows what has reached the disk, not what the app
  // holds in memory. A missing file gives an empty string.
  std::string gui_json() const {
    std::ifstream in(folder_ / "gui.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::shared_ptr<testing::ScriptedPrompts> prompts_;
};

TEST_F(FolderAndSettingsActions, TheSaveFolderPromptFillsTheFormsDirectoryField) {
  // No form is open yet, so there is no directory field to fill. The request has to fail before a
  // prompt is opened, which is why the list of opened prompts must stay empty.
  run(workflow::ChooseSaveFolder{});
  EXPECT_EQ(app_->status, "Open the save dialog first.");
  EXPECT_TRUE(app_->status_is_error);
  EXPECT_TRUE(prompts_->opened.empty());

  run(workflow::OpenSaveForm{false});
  run(workflow::ChooseSaveFolder{});
  EXPECT_FALSE(app_->status_is_error) << app_->status;
  ASSERT_EQ(prompts_->opened.size(), 1u);
  // This refers into the list of opened prompts, so it is read before the next ChooseSaveFolder
  // can add to that list.
  const prompts::OpenRequest& asked = prompts_->opened[0];
  EXPECT_EQ(asked.prompt, "Save folder");
  EXPECT_FALSE(asked.files);
  EXPECT_TRUE(asked.directories);
  EXPECT_FALSE(asked.multiple);

  // The prompt returned at once; its answer arrives later.
  const std::filesystem::path chosen = folder_ / "chosen";
  // Two paths arrive although the request asked for one; the first is taken and the second
  // ignored.
  prompts_->answer(prompts::Paths{chosen, folder_ / "second"});
  const TextField& directory = *app_->workflows.form_fields[0].field;
  EXPECT_EQ(directory.value(), chosen.string());
  // The cursor ends up behind the last character, counted in the same units as the string's size.
  EXPECT_EQ(directory.cursor(), chosen.string().size());

  // Dismissing changes nothing; a failure is shown as an error.
  run(workflow::ChooseSaveFolder{});
  prompts_->answer(prompts::Dismissed{});
  EXPECT_EQ(directory.value(), chosen.string());
  EXPECT_FALSE(app_->status_is_error);
  run(workflow::ChooseSaveFolder{});
  prompts_->answer(prompts::Failure{"The folder prompt could not be shown."});
  EXPECT_EQ(app_->status, "The folder prompt could not be shown.");
  EXPECT_TRUE(app_->status_is_error);
  EXPECT_EQ(directory.value(), chosen.string());
}

TEST_F(FolderAndSettingsActions, AFolderPromptOutlivingTheViewDoesNothing) {
  run(workflow::OpenSaveForm{false});
  run(workflow::ChooseSaveFolder{});
  ASSERT_EQ(prompts_->waiting.size(), 1u);
  script_.stop();
  // From here only the waiting callback is left, and it has to notice by itself that its view no
  // longer exists.
  app_.reset();
  prompts_->answer(prompts::Failure{"late"});  // must not touch the view that is gone
}

TEST_F(FolderAndSettingsActions, ClosingTheSaveFormKeepsItsFolderAndName) {
  run(workflow::OpenSaveForm{false});
  const std::filesystem::path target = folder_ / "out";
  // The test never creates this folder; closing the form is expected to remember the text without
  // anything being saved there.
  type(0, target.string());
  type(1, "drawing");
  app_->close_dialog();
  EXPECT_FALSE(app_->dialog.has_value());
  EXPECT_FALSE(app_->status_is_error) << app_->status;
  EXPECT_TRUE(app_->workflows.form_fields.empty());
  // The form opened with false keeps its values in the first choice.
  const quick_save::SaveChoice& choice = app_->preferences.quick_save.choices[0];
  EXPECT_EQ(choice.directory, target);
  EXPECT_EQ(choice.name, "drawing");
  EXPECT_NE(gui_json().find(target.string()), std::string::npos);

  // With nowhere left to write to, ChooseSaveFolder asks for the form again.
  run(workflow::ChooseSaveFolder{});
  EXPECT_EQ(app_->status, "Open the save dialog first.");

  // A NUL in the name is refused on the status line; the form closes all the same.
  run(workflow::OpenSaveForm{true});
  // The explicit length of 8 counts the NUL; without it the string would end at "bad" and the name
  // would be accepted.
  type(1, std::string("bad\0name", 8));
  app_->close_dialog();
  EXPECT_FALSE(app_->dialog.has_value());
  EXPECT_EQ(app_->status, "Choose a supported format and enter a filename without NUL characters.");
  EXPECT_TRUE(app_->status_is_error);
}

TEST_F(FolderAndSettingsActions, OpeningAFolderHandsTheDesktopItsCanonicalPath) {
  std::vector<std::filesystem::path> shown;
  // Records the folder instead of opening a desktop window. The lambda refers to a local vector,
  // so it must not be called once the test body has ended.
  app_->show_folder = [&](const std::filesystem::path& folder) { shown.push_back(folder); };
  const std::filesystem::path real = folder_ / "real";
  std::filesystem::create_directories(real);
  std::filesystem::create_directory_symlink(real, folder_ / "link");

  // Starting from an error shows that a successful open also clears the old status, back to
  // "Ready".
  app_->fail("An earlier failure.");
  run(workflow::OpenFolder{folder_ / "link" / ".." / "link"});
  // Both the ".." and the symlink have to be resolved. The expected side is made canonical too,
  // because folder_ may itself lie behind a symlink.
  EXPECT_EQ(shown, (std::vector<std::filesystem::path>{std::filesystem::canonical(real)}));
  EXPECT_EQ(app_->status, "Ready");
  EXPECT_FALSE(app_->status_is_error);

  run(workflow::OpenFolder{folder_ / "missing"});
  // The status carries the system's own text for the error, and the size check below shows that
  // the desktop was not called a second time.
  EXPECT_EQ(app_->status, std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_TRUE(app_->status_is_error);
  EXPECT_EQ(shown.size(), 1u);
}

TEST_F(FolderAndSettingsActions, TheNumericFormChangesEveryKeyWithinItsBounds) {
  struct Case {
    const char* key;
    const char* text;
    std::string failure;  // empty when the value is taken
  };
  // The cases run in order on one app, so later ones build on earlier ones: 7 is taken, 13 is
  // refused and leaves 7 in place. Blanks around a number are accepted, a thousands comma is not,
  // and 2147483647 is the largest 32-bit signed value.
  const Case cases[] = {
      {"complexity", "7", ""},
      {"complexity", "13", "Enter a number from 1 to 12."},
      {"minimumPixels", " 0 ", ""},
      {"minimumPixels", "2147483647", ""},
      {"smoothness", "1,000", "Enter a whole number."},
      {"curveComplexity", "12", ""},
  };
  for (const Case& c : cases) {
    run(workflow::OpenNumericForm{c.key, 3});
    type(0, c.text);
    run(workflow::ApplyNumericForm{});
    if (c.failure.empty()) {
      EXPECT_FALSE(app_->status_is_error) << c.key << " " << app_->status;
      EXPECT_FALSE(app_->dialog.has_value()) << c.key;
    } else {
      EXPECT_EQ(app_->status, c.failure) << c.key;
      EXPECT_TRUE(app_->dialog.has_value()) << c.key;
      // A refused value leaves the form open for correction, so it is closed here to let the next
      // case start without a dialog.
      app_->close_dialog();
    }
  }
  EXPECT_EQ(app_->settings.complexity, 7);
  EXPECT_EQ(app_->settings.minimum_pixels, 2147483647);
  EXPECT_EQ(app_->settings.smoothness, 6);  // unchanged by the refused text
  EXPECT_EQ(app_->settings.curve_complexity, 12);
  // The change is saved with the selected settings.
  EXPECT_NE(gui_json().find("2147483647"), std::string::npos);
}

TEST_F(FolderAndSettingsActions, UseViewScaleTakesTheZoomTableValueOfTheViewersStep) {
  // The zoom table: step k is 0.2 x 120^(k / 300).
  struct Case {
    std::optional<std::uint32_t> step;  // none: no viewer in the window
    double scale;
  };
  // Step 150 gives the exponent 150 / 300 = 1/2, hence the square root: 0.2 x 10.954 = 2.191. Step
  // 100 gives 1/3, hence the cube root. Without a viewer the result is that of step 100.
  const Case cases[] = {
      {150, 0.2 * std::sqrt(120.0)},
      {100, 0.2 * std::cbrt(120.0)},  // the 1:1 view stands at step 100: 0.98648..., not 1
      {std::nullopt, 0.2 * std::cbrt(120.0)},
  };
  for (const Case& c : cases) {
    viewer::ViewerState viewer;
    if (c.step) {
      // A scale of 1.0 that disagrees with the table shows where the value comes from: copying it
      // would give 1, far outside the tolerance of 1e-12.
      viewer.viewer_view.scale = 1.0;
      viewer.viewer_view.zoom_step = *c.step;
      app_->viewer_state = &viewer;
    }
    run(workflow::SetScalePreset{0.0});
    // The viewer lives only for this pass of the loop, so the app must drop its pointer before the
    // pass ends. The last case also relies on it being null.
    app_->viewer_state = nullptr;
    EXPECT_FALSE(app_->status_is_error) << app_->status;
    EXPECT_NEAR(app_->workflows.bitmap_size.scales[0], c.scale, 1e-12) << (c.step ? *c.step : 0);
  }
}

TEST_F(FolderAndSettingsActions, ASizeChangeIsRememberedForTheNextStart) {
  run(workflow::SetScalePreset{4.0});
  EXPECT_FALSE(app_->status_is_error) << app_->status;
  // Loading the file into a separate object proves that the change was written, which looking at
  // app_->preferences would not.
  auto stored = preferences::Preferences::load(folder_ / "gui.json");
  ASSERT_TRUE(stored.has_value()) << stored.error().message;
  EXPECT_EQ(stored->bitmap_scale, 4.0);
}

TEST_F(FolderAndSettingsActions, AConfirmedBatchStartClosesTheQuestionAndRunsTheBatch) {
  // The file need not exist, because the scripted worker only records the command it receives.
  const std::string queued[] = {"/nowhere/a.png"};
  app_->batch_queue.add_files(queued);
  app_->dialog = Dialog{Form{
      form::Confirm{"Start?", std::make_shared<const WorkflowAction>(WorkflowAction{workflow::ConfirmStartBatch{}})}}};
  run(workflow::ConfirmStartBatch{});
  EXPECT_FALSE(app_->status_is_error) << app_->status;
  EXPECT_FALSE(app_->dialog.has_value());
  ASSERT_TRUE(script_.wait_for_commands(1));
  // A local copy, which must outlive the pointer that std::get_if returns into it.
  const jobs::Command received = script_.received(0);
  const auto* batch = std::get_if<jobs::command::RunBatch>(&received);
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->queue.records.size(), 1u);
  script_.finish(jobs::Outcome{});
}

TEST_F(FolderAndSettingsActions, HandPickingSettingsGoesToTheImageTypePage) {
  app_->wizard.page = Page::WizardMode;
  run(workflow::HandPickSettings{});
  EXPECT_EQ(app_->wizard.page, Page::ImageType);
  EXPECT_EQ(app_->wizard.last_recorded, Page::ImageType);
}

TEST_F(FolderAndSettingsActions, RecentBasicSettingsRunThroughToTheReview) {
  // With no recent entries, index 0 is already past the end and must give an error.
  run(workflow::ApplyRecentBasicProfile{0});
  EXPECT_EQ(app_->status, "The selected recent settings no longer exist.");
  EXPECT_TRUE(app_->status_is_error);

  SettingsProfile recent = default_advanced_profile();
  recent.settings.advanced = false;
  recent.settings.category = 2;
  recent.settings.smoothness = 3;
  recent.color_count = 5;
  ASSERT_TRUE(app_->preferences.recent_basic.record_completion(recent, 0, true, false));
  // Taken from the stored entry rather than from recent, so whatever recording and
  // apply_basic_profile change is part of the expectation.
  const SettingsProfile expected = apply_basic_profile(app_->preferences.recent_basic.visible_entries()[0].profile);

  run(workflow::ApplyRecentBasicProfile{0});
  EXPECT_FALSE(app_->status_is_error) << app_->status;
  EXPECT_EQ(app_->settings, expected.settings);
  EXPECT_EQ(app_->color_count, expected.color_count);
  EXPECT_EQ(app_->preferences.selected.settings, expected.settings);
  ASSERT_TRUE(script_.wait_for_commands(1));
  const jobs::Command received = script_.received(0);
  const auto* run_profile = std::get_if<jobs::command::RunProfile>(&received);
  ASSERT_NE(run_profile, nullptr);
  EXPECT_TRUE(run_profile->basic);
  EXPECT_EQ(run_profile->profile.settings, expected.settings);
  EXPECT_EQ(app_->page_after_job, Page::ReviewResult);

  // With the review skipped the run goes on to the export.
  script_.finish(jobs::Outcome{});
  // The first run has to be closed in the app before another can start. The worker's count carries
  // on, so the second run is command number 2.
  ASSERT_TRUE(testing::close_running_job(*app_).has_value());
  app_->wizard.skip_review = true;
  run(workflow::ApplyRecentBasicProfile{0});
  ASSERT_TRUE(script_.wait_for_commands(2));
  EXPECT_EQ(app_->page_after_job, Page::ExportResult);
  script_.finish(jobs::Outcome{});
}

}  // namespace
}  // namespace quillory::gui
