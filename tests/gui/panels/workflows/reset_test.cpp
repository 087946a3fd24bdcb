/*
 * Fills a session with values that differ from the defaults, resets it, and checks the window
 * state, the command sent to the worker and the gui.json read back from disk. The fixture's
 * reset() goes through both actions, first the one that opens the question and then the one that
 * does the work. Further tests cover the viewer's state, the refusal while a job is pending, and
 * the status text when files cannot be written. A failed write does not stop the reset in memory,
 * so the message and the memory are checked separately.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>

#include "gui/app/quillory_app.h"
#include "gui/viewer/viewer_state.h"
#include "tests/gui/app/app_test_host.h"
#include "tests/gui/app/scripted_worker.h"
#include "tests/gui/app/workflow_app_test.h"

namespace quillory::gui {
namespace {

class ResetApplication : public testing::WorkflowAppTest {
 protected:
  // Runs the reset action directly instead of taking it from the dialog, but only after checking
  // that the question opened. If it did not, the helper returns early and the caller's checks fail
  // on a session that was never reset.
  void reset() {
    run(workflow::ConfirmReset{});
    ASSERT_TRUE(app_->dialog.has_value());
    run(workflow::ResetApplication{});
  }
  // A session with something in every place the reset empties.
  void use_the_window() {
    app_->workflows.profile_name->set("Mine");
    // Adds a second profile beside the default one, so finding a single entry after the reset
    // shows that this one was removed.
    run(workflow::SaveProfile{false});
    ASSERT_TRUE(app_->preferences.directories.add("/tmp").has_value());
    ASSERT_TRUE(app_->preferences.recent_basic.record_completion(default_advanced_profile(), 0, true, false));
    const std::string queued[] = {"/nowhere/a.png", "/nowhere/b.png"};
    app_->batch_queue.add_files(queued);
    // This format is expected to survive the reset, while the quick-save and bitmap-save formats
    // set below must return to their defaults.
    app_->preferences.format = "pdf";
    app_->preferences.quick_save.choices[0].format = "svg";
    app_->preferences.bitmap_save.choices[1].format = "jpg";
    // The preference and the wizard each hold this flag, so both are set to keep them in step.
    app_->preferences.skip_review = app_->wizard.skip_review = true;
    app_->wizard.auto_palette = false;
    app_->settings.smoothness = 2;
    app_->color_count = 9;
    app_->workflows.disclosures.fill(true);
    ASSERT_TRUE(app_->workflows.bitmap_size.commit(0, 2, 2.0).has_value());
  }
};

TEST_F(ResetApplication, LeavesACleanWindowAndWritesItsChoices) {
  use_the_window();
  // Taken before the reset, as the reference for the stored batch directory, which a reset keeps.
  const std::string batch_folder = app_->batch_queue.snapshot().output_directory;
  reset();
  EXPECT_FALSE(app_->status_is_error) << app_->status;
  EXPECT_FALSE(app_->dialog.has_value());
  EXPECT_FALSE(app_->view.has_value());

  // The worker closes the image with the default settings.
  ASSERT_TRUE(script_.wait_for_commands(1));
  // Kept in a local variable because get_if returns a pointer into it, and that pointer is used
  // further down.
  const jobs::Command received = script_.received(0);
  const auto* applied = std::get_if<jobs::command::ApplySettings>(&received);
  ASSERT_NE(applied, nullptr);
  Json expected = DocumentSettings{}.to_json();
  // The command carries the colour count beside the settings; it must match the window's own count
  // of 2, checked below.
  expected["count"] = 2;
  EXPECT_EQ(applied->parameters, expected);

  // Guards the index on the next line.
  ASSERT_EQ(app_->workflows.saved_profiles.entries().size(), 1u);
  EXPECT_EQ(app_->workflows.saved_profiles.entries()[0].name, "Default Advanced Settings");
  EXPECT_EQ(app_->workflows.profile_name->value(), "Settings 1");
  EXPECT_TRUE(app_->preferences.directories.directories().empty());
  EXPECT_TRUE(app_->preferences.recent_basic.entries().empty());
  EXPECT_TRUE(app_->batch_queue.snapshot().records.empty());
  DocumentSettings fresh;
  // The window's settings are expected with this background, set here explicitly, whereas the
  // worker's command was compared with a plain DocumentSettings.
  fresh.background = {1.f, 1.f, 1.f, 0.f};
  EXPECT_EQ(app_->settings, fresh);
  EXPECT_EQ(app_->preferences.selected.settings, fresh);
  EXPECT_EQ(app_->color_count, 2);
  EXPECT_EQ(app_->workflows.disclosures, (std::array<bool, 5>{}));
  EXPECT_EQ(app_->workflows.bitmap_size.scales[0], 1.0);

  // What reached gui.json: defaults, except what a reset keeps.
  auto stored = preferences::Preferences::load(folder_ / "gui.json");
  // Loading the file again tests what was written; the preferences in memory could be right even
  // if the write had left something out.
  ASSERT_TRUE(stored.has_value()) << stored.error().message;
  EXPECT_FALSE(stored->skip_review);
  EXPECT_TRUE(stored->auto_palette && stored->auto_segmentation && stored->auto_vectorization);
  // The session changed the quick-save format at index 0 and the bitmap format at index 1, so both
  // indexes are checked for both.
  for (std::size_t mode = 0; mode < 2; ++mode) {
    EXPECT_EQ(stored->quick_save.choices[mode].format, "ai");
    EXPECT_EQ(stored->bitmap_save.choices[mode].format, "png");
    EXPECT_FALSE(stored->quick_save.choices[mode].expanded);
    EXPECT_EQ(stored->drag_result.modes[mode], drag_preferences::DragChoice{});
  }
  EXPECT_EQ(stored->bitmap_scale, 1.0);
  EXPECT_EQ(stored->selected.color_count, 2);
  EXPECT_EQ(stored->selected.palette_color_count, 2);
  EXPECT_EQ(stored->selected.recommended_background_mode, -1);
  EXPECT_EQ(stored->batch.settings.category, 3);
  EXPECT_EQ(stored->batch.settings.palette_mode, 3);
  EXPECT_EQ(stored->format, "pdf");
  EXPECT_EQ(stored->batch_directory, std::filesystem::path(batch_folder));
  EXPECT_TRUE(stored->directories.directories().empty());
}

TEST_F(ResetApplication, GivesTheViewerAFreshViewInItsViewport) {
  viewer::ViewerState viewer;
  // The size and the zoom are set separately so that the test can tell them apart: the reset must
  // drop the 3.0 scale and keep the 800 by 600 viewport.
  viewer.viewer_view = viewer::ViewerView{}.resized(800, 600).scaled(3.0, 200);
  viewer.panning = true;
  viewer.pan_anchor = {12, 34};
  // Two button bits set at once, giving 5, so clearing just one of them would still fail the check
  // for 0.
  viewer.held_buttons = 1 | 4;
  viewer.slider_dragging = true;
  viewer.show_paths = true;
  viewer.scrollbar = viewer::scrollbar_interaction::Drag{};
  app_->viewer_state = &viewer;
  app_->workflows.image_pick = 1;
  app_->wizard.page = Page::ExportResult;

  reset();
  // The application holds a plain pointer to a local variable, so it is taken back before the
  // variable goes out of scope. This line runs even if an ASSERT inside reset() fails, because
  // that only leaves the helper.
  app_->viewer_state = nullptr;
  EXPECT_FALSE(app_->status_is_error) << app_->status;
  EXPECT_EQ(viewer.viewer_view.scale, 1.0);
  EXPECT_EQ(viewer.viewer_view.zoom_step, 100u);
  EXPECT_EQ(viewer.viewer_view, viewer::ViewerView{}.resized(800, 600));
  EXPECT_FALSE(viewer.panning);
  EXPECT_EQ(viewer.pan_anchor, viewer::ViewPoint{});
  EXPECT_EQ(viewer.held_buttons, 0u);
  EXPECT_FALSE(viewer.slider_dragging);
  EXPECT_FALSE(viewer.show_paths);
  EXPECT_FALSE(viewer.scrollbar.has_value());
  EXPECT_FALSE(app_->workflows.image_pick.has_value());
  // The page stays; its bookkeeping runs again.
  EXPECT_EQ(app_->wizard.page, Page::ExportResult);
  EXPECT_EQ(app_->wizard.last_recorded, Page::ExportResult);
}

TEST_F(ResetApplication, WaitsForRunningWork) {
  // An entry in the pending list is enough to count as running work; the worker itself need not be
  // doing anything.
  app_->pending.push_back(PendingJob{jobs::command::CommitSettings{Json::object()}, std::nullopt});
  // The question is opened by hand so that the test can show a refused reset leaves it open for
  // another try.
  app_->dialog =
      Dialog{Form{form::Confirm{std::string(kResetQuestion),
                                std::make_shared<const WorkflowAction>(WorkflowAction{workflow::ResetApplication{}})}}};
  run(workflow::ResetApplication{});
  EXPECT_EQ(app_->status, "Wait for processing to finish before resetting the application.");
  EXPECT_TRUE(app_->status_is_error);
  EXPECT_TRUE(app_->dialog.has_value());
}

TEST_F(ResetApplication, NamesEachFileItCouldNotWrite) {
  std::filesystem::remove(folder_ / "profiles.json");
  // A non-empty folder in the file's place makes the write fail without changing any permissions.
  std::filesystem::create_directories(folder_ / "profiles.json" / "inside");
  reset();
  const std::string prefix = "The session was reset, but reset settings could not be saved. saved profiles: ";
  const std::string suffix = ". Check the storage paths and permissions, then retry Reset application.";
  EXPECT_TRUE(app_->status_is_error);
  EXPECT_TRUE(app_->status.starts_with(prefix)) << app_->status;
  EXPECT_TRUE(app_->status.ends_with(suffix)) << app_->status;
  // The separator joins two notes, so its absence shows that only the profiles file was reported.
  EXPECT_EQ(app_->status.find("; "), std::string::npos) << app_->status;
  // Everything in memory was reset all the same.
  EXPECT_EQ(app_->workflows.saved_profiles.entries().size(), 1u);

  // With gui.json blocked too, both notes, joined.
  script_.finish(jobs::Outcome{std::nullopt});
  std::filesystem::remove(folder_ / "gui.json");
  std::filesystem::create_directories(folder_ / "gui.json" / "inside");
  // The first reset sent a job to the worker, and a reset is refused while one is pending, so that
  // job has to be closed before the second attempt.
  ASSERT_TRUE(testing::close_running_job(*app_).has_value());
  reset();
  // The profiles file is still blocked from above, so the note on preferences comes second, after
  // the separator.
  EXPECT_NE(app_->status.find("; preferences and source history: "), std::string::npos) << app_->status;
}

}  // namespace
}  // namespace quillory::gui
