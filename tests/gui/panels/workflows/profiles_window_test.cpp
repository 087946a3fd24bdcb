/*
 * Drives the saved-profile actions through the application object and compares three places after
 * each step: the list in memory, the profiles.json file, and the dialog or status line. A test
 * usually puts text in a field, runs a workflow action, and, where a question opens, reads it with
 * question() and answers it with confirm(). Comparing names() with names_on_disk() shows that a
 * change was also written. The later tests replace the file with a folder to make writing fail; a
 * failed save keeps its change in memory, while a failed apply changes nothing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>

#include "engine/profiles/saved_profiles.h"
#include "gui/app/quillory_app.h"
#include "tests/gui/app/app_test_host.h"
#include "tests/gui/app/scripted_worker.h"
#include "tests/gui/app/workflow_app_test.h"

namespace quillory::gui {
namespace {

class ProfilesWindow : public testing::WorkflowAppTest {
 protected:
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const SavedProfile& entry : app_->workflows.saved_profiles.entries()) out.push_back(entry.name);
    return out;
  }
  // Reads the file afresh on each call, so it reports what was really written and not what the
  // application remembers. An unreadable file records a test failure and gives an empty list,
  // which keeps the calling test running without touching a missing value.
  std::vector<std::string> names_on_disk() const {
    auto read = SavedAdvancedProfiles::read_file(folder_ / "profiles.json");
    EXPECT_TRUE(read.has_value());
    std::vector<std::string> out;
    if (read) {
      for (const SavedProfile& entry : read->entries()) out.push_back(entry.name);
    }
    return out;
  }
  // The confirmation's held action, run as its Continue button would.
  void confirm() {
    // A failed ASSERT leaves only this helper, not the test that called it, so the checks after a
    // confirm() still run and report on their own.
    ASSERT_TRUE(app_->dialog.has_value());
    const auto& question = std::get<form::Confirm>(std::get<Form>(*app_->dialog));
    ASSERT_NE(question.action, nullptr);
    // The action belongs to the open dialog, and running it can close that dialog. Working on a
    // clone keeps the action alive until workflow_action returns.
    const WorkflowAction held = question.action->clone();
    app_->workflow_action(held);
  }
  // Needs an open dialog that holds a confirmation, so call it only after an action that should
  // have asked.
  std::string question() const { return std::get<form::Confirm>(std::get<Form>(*app_->dialog)).message; }
  // A profiles file that cannot be replaced: a folder stands at its place.
  void block_profiles_file() {
    // The file has to go first, because a directory cannot be created where a regular file stands.
    // The inner folder keeps the new one from being empty, so a plain remove or a rename of a file
    // over it fails too.
    std::filesystem::remove(folder_ / "profiles.json");
    std::filesystem::create_directories(folder_ / "profiles.json" / "inside");
  }
};

TEST_F(ProfilesWindow, TheNameFieldStartsWithTheFirstFreeName) {
  EXPECT_EQ(names(), std::vector<std::string>{"Default Advanced Settings"});
  EXPECT_EQ(app_->workflows.profile_name->value(), "Settings 1");
}

TEST_F(ProfilesWindow, SavingAsksBeforeReplacingAndKeepsTheNewestFirst) {
  app_->workflows.profile_name->set("Settings 1");
  app_->color_count = 7;
  // With false, a name that is already listed leads to a question; a new name, as here, is saved
  // at once.
  run(workflow::SaveProfile{false});
  EXPECT_EQ(names(), (std::vector<std::string>{"Settings 1", "Default Advanced Settings"}));
  EXPECT_EQ(names_on_disk(), names());
  // Saving empties the name field, so every further save has to set it again. The last step of
  // this test relies on that to run a save with no name.
  EXPECT_EQ(app_->workflows.profile_name->value(), "");

  app_->workflows.profile_name->set("Default Advanced Settings");
  run(workflow::SaveProfile{false});
  EXPECT_EQ(question(), "Replace profile Default Advanced Settings?");
  EXPECT_EQ(names().front(), "Settings 1");  // nothing saved before the answer
  confirm();
  EXPECT_FALSE(app_->dialog.has_value());
  // The replaced entry moves to the front and is not duplicated: two names before, the same two
  // after, in the opposite order.
  EXPECT_EQ(names(), (std::vector<std::string>{"Default Advanced Settings", "Settings 1"}));
  EXPECT_EQ(names_on_disk(), names());

  // An empty name does nothing at all.
  run(workflow::SaveProfile{false});
  EXPECT_FALSE(app_->dialog.has_value());
  EXPECT_FALSE(app_->status_is_error);
}

TEST_F(ProfilesWindow, TheListNeverHoldsMoreThanTwoHundred) {
  // The 205 new names and the default entry make 206, six more than fit. P204 at the front shows
  // that the newest entry is not among those dropped.
  for (int i = 0; i < 205; ++i) {
    app_->workflows.profile_name->set("P" + std::to_string(i));
    run(workflow::SaveProfile{false});
  }
  EXPECT_EQ(names().size(), 200u);
  EXPECT_EQ(names().front(), "P204");
  EXPECT_EQ(names_on_disk().size(), 200u);
}

TEST_F(ProfilesWindow, RenamingOntoAnotherNameAsksAndKeepsThePlace) {
  for (const char* name : {"A", "B", "C"}) {
    app_->workflows.profile_name->set(name);
    run(workflow::SaveProfile{false});
  }
  ASSERT_EQ(names(), (std::vector<std::string>{"C", "B", "A", "Default Advanced Settings"}));

  run(workflow::OpenRenameForm{"B"});
  // Stops the test here if the form did not open, since the next lines index its first field.
  ASSERT_EQ(app_->workflows.form_fields.size(), 1u);
  EXPECT_EQ(app_->workflows.form_fields[0].label, "Setting name");
  EXPECT_EQ(app_->workflows.form_fields[0].text(), "B");
  app_->workflows.form_fields[0].field->set("A");
  run(workflow::ApplyRename{"B", false});
  EXPECT_EQ(question(), "Replace profile A?");
  confirm();
  EXPECT_FALSE(app_->dialog.has_value());
  // B stood second and its renamed entry still does. The old A, which stood third, is gone, so
  // four entries become three.
  EXPECT_EQ(names(), (std::vector<std::string>{"C", "A", "Default Advanced Settings"}));
  EXPECT_EQ(names_on_disk(), names());

  // The same name, or none, closes the form and changes nothing.
  for (const char* typed : {"C", ""}) {
    // Applying closes the form, so each round has to open it again before typing.
    run(workflow::OpenRenameForm{"C"});
    app_->workflows.form_fields[0].field->set(typed);
    run(workflow::ApplyRename{"C", false});
    EXPECT_FALSE(app_->dialog.has_value());
    EXPECT_EQ(names(), (std::vector<std::string>{"C", "A", "Default Advanced Settings"}));
  }

  // Without the rename form open, Apply does nothing.
  run(workflow::ApplyRename{"C", true});
  EXPECT_EQ(names().front(), "C");
}

TEST_F(ProfilesWindow, DeletingAsksFirst) {
  run(workflow::DeleteProfile{"Default Advanced Settings", false});
  EXPECT_EQ(question(), "Delete profile Default Advanced Settings?");
  EXPECT_EQ(names().size(), 1u);
  confirm();
  EXPECT_TRUE(names().empty());
  // An empty list on disk (which reads back as the default list).
  std::ifstream file(folder_ / "profiles.json");
  // The raw JSON is parsed because names_on_disk() would show the default entry here and hide that
  // the stored array is empty.
  const Json stored = Json::parse(std::string(std::istreambuf_iterator<char>(file), {}));
  EXPECT_EQ(stored.at("profiles"), Json::array());
  EXPECT_FALSE(app_->dialog.has_value());
}

TEST_F(ProfilesWindow, AnUnwritableFileFailsSaveButTheListKeepsTheChange) {
  block_profiles_file();
  app_->workflows.profile_name->set("Kept");
  run(workflow::SaveProfile{false});
  EXPECT_TRUE(app_->status_is_error);
  EXPECT_FALSE(app_->status.empty());
  // A failed save does not roll the list back, unlike a failed apply, which leaves the order as it
  // was.
  EXPECT_EQ(names().front(), "Kept");
}

TEST_F(ProfilesWindow, ApplyingAProfileInBatchModeChangesTheSettingsAndQueuesNothing) {
  // A filled batch snapshot is what puts the application in batch mode for this test.
  app_->batch = app_->batch_queue.snapshot();
  SettingsProfile chosen = default_advanced_profile();
  chosen.color_count = 9;
  chosen.settings.smoothness = 3;
  app_->workflows.saved_profiles.put("Nine", chosen);
  // Each put goes to the front, so the order is now Other, Nine, default. Without this second
  // entry, Nine would already be first and the check that applying moves it to the front would
  // prove nothing.
  app_->workflows.saved_profiles.put("Other", chosen);

  run(workflow::ApplySavedProfile{"Nine", false});
  EXPECT_FALSE(app_->status_is_error) << app_->status;
  EXPECT_EQ(app_->color_count, 9);
  EXPECT_EQ(app_->settings.smoothness, 3);
  EXPECT_TRUE(app_->settings.advanced);
  EXPECT_EQ(names().front(), "Nine");
  EXPECT_EQ(names_on_disk().front(), "Nine");
  EXPECT_TRUE(app_->pending.empty());
  EXPECT_FALSE(app_->busy);

  // A request can name a profile that is no longer in the list; it ends in a status sentence.
  run(workflow::ApplySavedProfile{"Gone", false});
  EXPECT_EQ(app_->status, "The selected profile no longer exists.");
}

// A profile applies whole or not at all: when the list cannot be written in
// its new order, the settings, the list and the queue stay as they were and
// the write failure is shown.
TEST_F(ProfilesWindow, AnUnwritableFileLeavesAnAppliedProfileUnapplied) {
  SettingsProfile chosen = default_advanced_profile();
  chosen.color_count = 9;
  chosen.settings.smoothness = 3;
  app_->workflows.saved_profiles.put("Nine", chosen);
  app_->workflows.saved_profiles.put("Other", chosen);
  // Copied before the action, so the comparison below is against the state the failed apply must
  // leave behind.
  const DocumentSettings before = app_->settings;
  const std::int32_t count_before = app_->color_count;
  block_profiles_file();

  run(workflow::ApplySavedProfile{"Nine", false});
  EXPECT_TRUE(app_->status_is_error);
  EXPECT_FALSE(app_->status.empty());
  EXPECT_EQ(app_->settings, before);
  EXPECT_EQ(app_->color_count, count_before);
  // Other was put last and is still first, so the move of Nine to the front did not stay in memory
  // either.
  EXPECT_EQ(names().front(), "Other");
  EXPECT_TRUE(app_->pending.empty());
  EXPECT_FALSE(app_->busy);
  EXPECT_EQ(script_.received_count(), 0u);
}

TEST_F(ProfilesWindow, ApplyingOutsideBatchCommitsTheSettingsAndAsksOverACustomizedPalette) {
  SettingsProfile fixed = default_advanced_profile();
  fixed.settings.palette_mode = 1;
  app_->workflows.saved_profiles.put("Fixed", fixed);
  // One customized palette is enough to make applying ask first; the worker must receive nothing
  // until the question is answered.
  app_->workflows.palette_edits[0].customized = true;

  run(workflow::ApplySavedProfile{"Fixed", false});
  EXPECT_EQ(question(),
            "Applying this profile will recalculate the image and replace customized colors or applied segmentation "
            "edits.");
  EXPECT_EQ(script_.received_count(), 0u);
  confirm();
  EXPECT_FALSE(app_->dialog.has_value());
  // Waits for the command before reading it, and stops the test if none arrives, since received(0)
  // needs one.
  ASSERT_TRUE(script_.wait_for_commands(1));
  EXPECT_TRUE(std::holds_alternative<jobs::command::CommitSettings>(script_.received(0)));
  EXPECT_TRUE(app_->transparency_defaults.advanced);
}

}  // namespace
}  // namespace quillory::gui
