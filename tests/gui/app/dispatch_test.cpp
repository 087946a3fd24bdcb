/*
 * Sends actions through the app's dispatch and compares the outcome with three records: calls
 * noted by replaced hooks, commands received by a scripted worker, and the app's own settings,
 * page, dialog and queue. The fixture starts the app before it installs its hooks, and its setting
 * hook notes a request without applying it, so tests that need the new value install their own.
 * Worker commands are read by their running number. A test that needs a second command first
 * finishes and closes the running job. Where the queue itself is examined, busy is set or a dialog
 * is open, which keeps commands in pending. A few tests call process or leave_mode directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "gui/app/quillory_app.h"
#include "gui/app/workflow_action.h"
#include "gui/worker/scene.h"
#include "tests/gui/app/scripted_prompts.h"
#include "tests/gui/app/scripted_worker.h"

namespace quillory::gui {
namespace {

using testing::AppTest;

// What the hooked modules were asked to do, in order.
struct Calls {
  std::vector<std::string> names;
  // Kept apart from names, so the order is known within each list but not between the two.
  std::vector<std::pair<std::string, Json>> settings;
};

class DispatchTest : public AppTest {
 protected:
  // The hooks are replaced after start(), so calls made while the app starts are not recorded.
  void SetUp() override {
    AppTest::SetUp();
    start();
    DispatchHooks& hooks = app_->hooks;
    hooks.next = [this] { calls_.names.push_back("next"); };
    hooks.zoom_by = [this](std::int64_t) { calls_.names.push_back("zoom"); };
    // Copies the key into a string, because the view may refer to text that is gone when the test
    // reads it. The app's settings stay as they were.
    hooks.change_setting = [this](std::string_view key, Json value) {
      calls_.settings.emplace_back(std::string(key), std::move(value));
    };
    hooks.select_tool = [this](std::int32_t tool) { calls_.names.push_back("tool " + std::to_string(tool)); };
  }

  // Serves as the sign that an action was acted on: a dropped action leaves this counter
  // unchanged.
  int redraws() const { return clock_.state->redraws; }

  // The command the scripted worker received last, once it arrived.
  jobs::Command last_command(std::size_t count) {
    // Here count is the total number of commands expected since the start, so last_command(2)
    // waits for two and returns the one at index 1. EXPECT is used because ASSERT cannot stand in
    // a function that returns a value.
    EXPECT_TRUE(script_.wait_for_commands(count));
    return script_.received(count - 1);
  }

  Calls calls_;
};

Action any_action_of(Action::Kind kind) {
  Action action = Action::of(kind);
  action.key = "palette";
  return action;
}

TEST_F(DispatchTest, WhileBusyOnlyViewingDialogAnswersAndCancelGetThrough) {
  app_->busy = true;
  // Walks the whole enumeration, so a kind added before kKindCount is checked as well. The
  // comparison works both ways: a kind that should pass must cause a redraw, and one that should
  // not must cause none. The app is not reset between kinds, so effects carry over.
  for (int kind = 0; kind < Action::kKindCount; ++kind) {
    const int before = redraws();
    app_->dispatch(any_action_of(static_cast<Action::Kind>(kind)));
    const bool acted = redraws() != before;
    EXPECT_EQ(acted, passes_while_busy(static_cast<Action::Kind>(kind))) << "kind " << kind;
  }
  EXPECT_EQ(calls_.names, std::vector<std::string>{"zoom"});  // Next was dropped, zoom went through
  EXPECT_TRUE(calls_.settings.empty());
}

TEST_F(DispatchTest, WhileAResultIsDraggedOutEvenCancelIsDropped) {
  // Zoom gets through when the app is merely busy, as the previous test shows, so its being
  // dropped here is due to the drag. The "Processing" status is a marker that a Cancel taking
  // effect would overwrite.
  app_->hooks.drag_active = [] { return true; };
  app_->busy = true;
  app_->status = "Processing";
  const int before = redraws();
  app_->dispatch(Action::of(Action::Cancel));
  app_->dispatch(Action::with_number(Action::Zoom, 1));
  EXPECT_EQ(redraws(), before);
  EXPECT_EQ(app_->status, "Processing");
  EXPECT_TRUE(calls_.names.empty());
}

// The sum is formed in 64 bits, so a delta at either end of the 32-bit
// range clamps instead of wrapping round to the other end.
TEST_F(DispatchTest, SteppersClampAtBothEndsWithoutOverflow) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    std::string_view key;
    std::int32_t value;
    std::int32_t delta;
    std::int64_t expected;
  };
  // In the first row 2147483646 + 2147483647 = 4294967293, which is brought down to 2147483647. In
  // the second, 1 - 2147483647 = -2147483646 becomes 0. Complexity is held between 1 and 12, and a
  // sum inside the range, such as 6 + 2 = 8, passes unchanged.
  const Case cases[] = {
      {"minimumPixels", kMax - 1, kMax, kMax},
      {"minimumPixels", 1, kMin + 1, 0},
      {"minimumPixels", 0, kMin, 0},
      {"minimumPixels", 5, -1, 4},
      {"complexity", 12, kMax, 12},
      {"complexity", 1, kMin, 1},
      {"complexity", 12, 1, 12},
      {"complexity", 1, -1, 1},
      {"smoothness", 6, 2, 8},
  };
  for (const Case& c : cases) {
    // The starting value has to be written directly, since the recording hook never applies what
    // an earlier case sent.
    if (c.key == "minimumPixels") app_->settings.minimum_pixels = c.value;
    if (c.key == "complexity") app_->settings.complexity = c.value;
    if (c.key == "smoothness") app_->settings.smoothness = c.value;
    // Cleared for each case, so the size check below proves that this step sent exactly one
    // request, even when clamping left the value as it was.
    calls_.settings.clear();
    app_->dispatch(Action::step_setting(c.key, c.delta));
    ASSERT_EQ(calls_.settings.size(), 1u) << c.key;
    EXPECT_EQ(calls_.settings[0].first, c.key);
    EXPECT_EQ(calls_.settings[0].second, Json(c.expected)) << c.key << " " << c.value << " + " << c.delta;
  }

  struct CountCase {
    bool batch;
    std::int32_t value;
    std::int32_t delta;
    std::int32_t expected;
  };
  // The upper limit is 24 for a single image and 12 in batch mode. Below 2 the count is raised to
  // 2: 3 + kMin is far below zero and gives 2, and 0 + 1 = 1 gives 2 as well.
  const CountCase counts[] = {
      {false, 24, 1, 24}, {false, 23, kMax, 24}, {false, 2, -1, 2}, {false, 3, kMin, 2},
      {true, 12, 1, 12},  {true, 11, kMax, 12},  {false, 0, 1, 2},  {false, 5, 3, 8},
  };
  for (const CountCase& c : counts) {
    if (c.batch) {
      // The optional itself is the mode: holding a snapshot means batch mode, being empty means
      // single image.
      app_->batch = app_->batch_queue.snapshot();
    } else {
      app_->batch.reset();
    }
    app_->color_count = c.value;
    app_->dispatch(Action::step_setting("colorCount", c.delta));
    // The colour count is read from the app and not from the recorded settings, because stepping
    // it changes this field directly.
    EXPECT_EQ(app_->color_count, c.expected) << c.value << " + " << c.delta << (c.batch ? " in batch mode" : "");
  }
}

TEST_F(DispatchTest, AutomaticColoursThenAStepUpGivesTwo) {
  app_->color_count = 7;
  app_->dispatch(Action::of(Action::ToggleBatchAutoColors));
  // Zero stands for the automatic count and lies outside the stepper's range. A step up from it
  // would give 1, which is raised to the minimum of 2.
  EXPECT_EQ(app_->color_count, 0);
  app_->dispatch(Action::step_setting("colorCount", 1));
  EXPECT_EQ(app_->color_count, 2);
}

TEST_F(DispatchTest, BackgroundChannelStepsInWholeLevelsAndMakesTheColourOpaque) {
  // Channels are stored as fractions of 1 but stepped in levels of 1/255. Alpha starts at 0, so
  // the last check can show that stepping a colour channel sets it to 1.
  app_->settings.background = {1.0f, 0.5f, 0.0f, 0.0f};
  app_->dispatch(Action::step_background_channel(0, 1));  // 255 + 1 stays 255
  app_->dispatch(Action::step_background_channel(1, 1));  // 0.5 × 255 = 127.5 rounds away to 128, then 129
  // The largest possible negative step from level 0 must stay at 0 and not wrap to a high level.
  app_->dispatch(Action::step_background_channel(2, std::numeric_limits<std::int32_t>::min()));
  EXPECT_EQ(app_->settings.background[0], 1.0f);
  // EXPECT_EQ compares floats exactly, so the stored channel must be the whole level divided by
  // 255.
  EXPECT_EQ(app_->settings.background[1], 129.0f / 255.0f);
  EXPECT_EQ(app_->settings.background[2], 0.0f);
  EXPECT_EQ(app_->settings.background[3], 1.0f);
}

TEST_F(DispatchTest, ToggleSendsTheNegationOrTrueForAnUnknownKey) {
  app_->settings.detect_corners = true;
  app_->dispatch(Action::with_key(Action::ToggleSetting, "detectCorners"));
  app_->dispatch(Action::with_key(Action::ToggleSetting, "noSuchSwitch"));
  ASSERT_EQ(calls_.settings.size(), 2u);
  EXPECT_EQ(calls_.settings[0].second, Json(false));
  // A key with no known setting is still passed on, and true is sent for it.
  EXPECT_EQ(calls_.settings[1].second, Json(true));
}

TEST_F(DispatchTest, SelectingAToolTwiceSendsItsNameBothTimes) {
  app_->dispatch(Action::with_number(Action::SelectTool, 3));
  // Held in a local variable because get_if returns a pointer into the variant, which must outlive
  // the checks.
  const auto first = last_command(1);
  const auto* edit = std::get_if<jobs::command::EditSegmentation>(&first);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->action, "gesture");
  EXPECT_EQ(edit->parameters, (Json{{"phase", "select"}, {"tool", "pencil"}}));
  EXPECT_EQ(app_->pending_count, 0u);  // a gesture is not counted work
  // The first job is finished and closed here so that the worker can take the second command.
  script_.finish({});
  testing::close_running_job(*app_);

  app_->wizard.page = Page::RemoveBackground;
  // The same tool number now produces an EditBackground command, because the page decides which
  // editor receives the gesture.
  app_->dispatch(Action::with_number(Action::SelectTool, 3));
  const auto second = last_command(2);
  const auto* background = std::get_if<jobs::command::EditBackground>(&second);
  ASSERT_NE(background, nullptr);
  EXPECT_EQ(background->parameters["tool"], "pencil");
  // The hook receives the tool's number while the worker receives its name, "pencil". Selecting
  // the tool that is already selected is not skipped.
  EXPECT_EQ(calls_.names, (std::vector<std::string>{"tool 3", "tool 3"}));
}

TEST_F(DispatchTest, AnsweringABasicQuestionMovesOnExceptForACustomBackground) {
  // Replaces the recorder with a hook that applies the background mode, so that dispatch can look
  // at the new value when it decides whether to move on.
  app_->hooks.change_setting = [this](std::string_view key, Json value) {
    if (key == "backgroundMode") app_->settings.background_mode = static_cast<std::int32_t>(value.get<int>());
  };
  app_->wizard.page = Page::ImageType;
  app_->dispatch(Action::set_setting("category", Json(2)));
  // The next hook only records, so the page does not advance by itself and the test sets it.
  app_->wizard.page = Page::Transparency;
  app_->dispatch(Action::set_setting("backgroundMode", Json(2)));
  app_->dispatch(Action::set_setting("backgroundMode", Json(1)));
  app_->batch = app_->batch_queue.snapshot();
  app_->dispatch(Action::set_setting("backgroundMode", Json(0)));
  // Four answers are sent, but only two of them move on.
  EXPECT_EQ(calls_.names, (std::vector<std::string>{"next", "next"}));
}

TEST_F(DispatchTest, ChoosingOnePaletteModeOnTheReviewPageRecomputesThePalette) {
  app_->wizard.page = Page::ReviewResult;
  // Both starting values differ from the expected ones, so the checks below prove that dispatch
  // changed them.
  app_->settings.advanced = true;
  app_->settings.palette_mode = 2;
  app_->dispatch(Action::set_setting("paletteMode", Json(1)));
  EXPECT_FALSE(app_->settings.advanced);
  EXPECT_EQ(app_->settings.palette_mode, 1);
  const auto command = last_command(1);
  const auto* stage = std::get_if<jobs::command::ProcessStage>(&command);
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(stage->stage, "palette");
  EXPECT_EQ(app_->page_after_job, Page::PaletteSelection);
  // This choice bypasses the setting hook: dispatch writes the settings itself and sends a single
  // "palette" stage.
  EXPECT_TRUE(calls_.settings.empty());
}

TEST_F(DispatchTest, EnteringBatchModeTakesTheBatchProfileAndLeavesEmfBehind) {
  app_->preferences.format = "emf";
  // With advanced off, the batch profile's basic count of 9 applies. The 17 is there to show that
  // the other count was not taken.
  app_->preferences.batch.settings.advanced = false;
  app_->preferences.batch.basic_color_count = 9;
  app_->preferences.batch.color_count = 17;
  app_->preferences.selected.color_count = 5;
  // Slot 0 belongs to the current mode and slot 1 to the other. Toggling swaps them, so the mark
  // moves to slot 1 and returns to slot 0 when batch mode ends.
  app_->workflows.palette_edits[0].customized = true;
  app_->dispatch(Action::of(Action::ToggleBatchMode));
  EXPECT_TRUE(app_->batch.has_value());
  EXPECT_EQ(app_->color_count, 9);
  EXPECT_EQ(app_->preferences.format, "svg");
  EXPECT_FALSE(app_->workflows.palette_edits[0].customized);
  EXPECT_TRUE(app_->workflows.palette_edits[1].customized);

  app_->dispatch(Action::of(Action::ToggleBatchMode));
  EXPECT_FALSE(app_->batch.has_value());
  EXPECT_EQ(app_->color_count, 5);
  // Leaving batch mode restores the single-image colour count of 5 but not the earlier format:
  // "svg" stays.
  EXPECT_EQ(app_->preferences.format, "svg");
  EXPECT_TRUE(app_->workflows.palette_edits[0].customized);
}

TEST_F(DispatchTest, CancelWithNothingRunningIsDoneAtOnce) {
  app_->dialog = dialog::About{};  // holds the queue
  app_->enqueue(jobs::command::Classify{Json::object()});
  app_->dispatch(Action::of(Action::Cancel));
  EXPECT_TRUE(app_->pending.empty());
  EXPECT_EQ(app_->pending_count, 0u);
  // No job is running whose end would have to be awaited, so the final status is there as soon as
  // dispatch returns.
  EXPECT_EQ(app_->status, "Cancelled");
}

// Export, Start batch and the batch folder reach their prompts and the
// worker; none of them answers that it is missing.
TEST_F(DispatchTest, ExportStartBatchAndTheBatchFolderDoTheirWork) {
  // The test keeps its own share of the prompts, so it can read what was asked after handing them
  // to the app.
  auto prompts = std::make_shared<testing::ScriptedPrompts>();
  app_->prompts = prompts;
  app_->view.emplace();
  app_->view->source_path = "/art/logo.png";
  app_->view->current_scene = std::make_shared<const Scene>();
  app_->status = "Ready";
  app_->status_is_error = false;

  app_->dispatch(Action::of(Action::Export));
  EXPECT_EQ(prompts->saved.size(), 1u);
  app_->dispatch(Action::of(Action::ToggleBatchMode));
  app_->dispatch(Action::of(Action::ChooseBatchFolder));
  EXPECT_EQ(prompts->opened.size(), 1u);
  app_->dispatch(Action::of(Action::StartBatch));
  // This is the first command the worker received, which also shows that Export and the folder
  // prompt sent none before it.
  EXPECT_TRUE(std::holds_alternative<jobs::command::RunBatch>(last_command(1)));
  EXPECT_EQ(app_->status, "Processing");
  EXPECT_FALSE(app_->status_is_error);
}

TEST_F(DispatchTest, ClosingAStageQuestionDropsTheQueue) {
  // The question holds back a "palette" stage in its action, while the Classify command queued
  // next waits behind the open dialog. Closing the dialog must discard both.
  app_->dialog = Form{form::Confirm{"Recalculate?", std::make_shared<const WorkflowAction>(WorkflowAction{
                                                        workflow::RunWithSettings{Json::object(), "palette", {}}})}};
  app_->enqueue(jobs::command::Classify{Json::object()});
  ASSERT_EQ(app_->pending_count, 1u);
  app_->dispatch(Action::of(Action::CloseDialog));
  EXPECT_FALSE(app_->dialog.has_value());
  EXPECT_TRUE(app_->pending.empty());
  EXPECT_EQ(app_->pending_count, 0u);
}

TEST_F(DispatchTest, StartingABatchOverEditedWorkAsksFirst) {
  app_->batch = app_->batch_queue.snapshot();
  app_->dispatch(Action::of(Action::StartBatch));
  EXPECT_TRUE(std::holds_alternative<jobs::command::RunBatch>(last_command(1)));
  EXPECT_FALSE(app_->dialog.has_value());
  // The first batch has to end before the second start, otherwise the busy app would not reach the
  // question.
  script_.finish(jobs::Outcome{});
  ASSERT_TRUE(testing::close_running_job(*app_).has_value());

  app_->workflows.palette_edits[1].customized = true;  // the single-image profile's, in batch mode
  app_->dispatch(Action::of(Action::StartBatch));
  EXPECT_FALSE(app_->busy);
  EXPECT_TRUE(app_->pending.empty());
  ASSERT_TRUE(app_->dialog.has_value());
  const auto& confirm = std::get<form::Confirm>(std::get<Form>(*app_->dialog));
  EXPECT_EQ(confirm.message,
            "Starting this batch will replace the current image and discard its manual edits. Cancel to return and "
            "export the current result first.");
  EXPECT_TRUE(confirm.action->holds<workflow::ConfirmStartBatch>());
  // The count still stands at the first batch, so asking the question sent nothing to the worker.
  EXPECT_EQ(script_.received_count(), 1u);
}

TEST_F(DispatchTest, TheBatchFolderAnswerBecomesTheExportFolder) {
  auto prompts = std::make_shared<testing::ScriptedPrompts>();
  app_->prompts = prompts;
  app_->dispatch(Action::of(Action::ToggleBatchMode));
  app_->batch_queue.output_directory = "/exports";
  app_->dispatch(Action::of(Action::ChooseBatchFolder));
  ASSERT_EQ(prompts->opened.size(), 1u);
  EXPECT_EQ(prompts->opened[0].prompt, "Export folder");
  // The prompt accepts one existing folder and no files.
  EXPECT_FALSE(prompts->opened[0].files);
  EXPECT_TRUE(prompts->opened[0].directories);
  EXPECT_FALSE(prompts->opened[0].multiple);

  // Dismissed: the folder stays.
  prompts->answer(prompts::Dismissed{});
  EXPECT_EQ(app_->batch_queue.output_directory, "/exports");
  EXPECT_FALSE(app_->status_is_error);

  app_->dispatch(Action::of(Action::ChooseBatchFolder));
  // Two paths are answered on purpose: the first is taken and the second ignored.
  prompts->answer(prompts::Paths{"/tmp/out", "/tmp/other"});
  EXPECT_EQ(app_->batch_queue.output_directory, "/tmp/out");
  // app_->batch is a snapshot taken earlier, so it must be updated along with the queue it was
  // copied from.
  EXPECT_EQ(app_->batch->output_directory, "/tmp/out");
  // The choice is kept in the preferences file at once.
  auto stored = preferences::Preferences::load(folder_ / "gui.json");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->batch_directory, std::filesystem::path("/tmp/out"));

  app_->dispatch(Action::of(Action::ChooseBatchFolder));
  prompts->answer(prompts::Failure{"The folder prompt failed."});
  EXPECT_EQ(app_->status, "The folder prompt failed.");
  EXPECT_TRUE(app_->status_is_error);
  // A failed prompt reports its message as an error but leaves the last chosen folder in place.
  EXPECT_EQ(app_->batch_queue.output_directory, "/tmp/out");

  // An answer after the view is gone touches nothing.
  app_->dispatch(Action::of(Action::ChooseBatchFolder));
  // Destroys the app while a prompt is still open. The late answer runs a callback whose app is
  // gone, so the test passes by getting through the call without touching it.
  app_.reset();
  prompts->answer(prompts::Paths{"/tmp/late"});
}

TEST_F(DispatchTest, TheTailTellsTheDebounceWhetherThisPageChanged) {
  std::vector<bool> told;
  app_->hooks.sync_automatic = [&](bool changed) { told.push_back(changed); };
  // Applies whatever value arrives to smoothness, ignoring the key, so the category answer below
  // also changes a setting.
  app_->hooks.change_setting = [this](std::string_view, Json value) {
    app_->settings.smoothness = static_cast<std::int32_t>(value.get<int>());
  };
  app_->wizard.page = Page::PathSmoothing;
  app_->dispatch(Action::step_setting("smoothness", 1));  // changed on this page
  app_->dispatch(Action::step_setting("smoothness", 0));  // nothing changed
  app_->hooks.next = [this] { app_->wizard.page = Page::RemoveBackground; };
  // The last answer changes smoothness from 3 to 0, yet false is expected: the next hook has moved
  // to another page by the time the change is reported. This separates "a setting changed" from "a
  // setting changed on the page still shown".
  app_->settings.smoothness = 3;
  app_->wizard.page = Page::ImageType;
  app_->dispatch(Action::set_setting("category", Json(0)));  // the page moved on: not this page's change
  EXPECT_EQ(told, (std::vector<bool>{true, false, false}));
}

TEST_F(DispatchTest, FittingOnThePathSmoothingPageInAdvancedModeRecomputesTheVectors) {
  app_->settings.advanced = true;
  app_->wizard.page = Page::PathSmoothing;
  // The requested stage is "fitting", but in advanced mode on this page "vectors" is sent instead.
  // The target page is passed through unchanged.
  app_->process("fitting", Page::ReviewResult);
  const auto command = last_command(1);
  EXPECT_EQ(std::get<jobs::command::ProcessStage>(command).stage, "vectors");
  EXPECT_EQ(app_->page_after_job, Page::ReviewResult);
}

TEST_F(DispatchTest, RecalculatingOverEditsAsksAndHoldsTheStage) {
  struct Case {
    std::string_view stage;
    bool customized;
    bool can_undo;
    std::string_view question;  // empty: no question, the stage is queued
  };
  const Case cases[] = {
      {"palette", true, false, "Recalculating the palette will replace your customized colors."},
      {"segmentation", false, true, "Recalculating the segmentation will discard your applied edits."},
      {"segmentation", false, false, ""},
  };
  for (const Case& c : cases) {
    // One app serves all the cases, so the dialog, queue and counter left by the previous case are
    // cleared first.
    app_->dialog.reset();
    app_->pending.clear();
    app_->pending_count = 0;
    app_->busy = true;  // nothing is submitted, so the queue can be read
    app_->workflows.palette_edits[0].customized = c.customized;
    app_->view = jobs::DocumentView{};
    // Each stage has its own sign of edited work: a customized palette for "palette", an available
    // undo for "segmentation". The third case has neither and goes straight to the queue.
    app_->view->can_undo = c.can_undo;
    app_->process(c.stage, Page::ImageSegmentation);
    if (c.question.empty()) {
      EXPECT_FALSE(app_->dialog.has_value()) << c.stage;
      ASSERT_EQ(app_->pending.size(), 1u);
      EXPECT_EQ(std::get<jobs::command::ProcessStage>(app_->pending.front().command).stage, c.stage);
      continue;
    }
    ASSERT_TRUE(app_->dialog.has_value()) << c.stage;
    const auto& confirm = std::get<form::Confirm>(std::get<Form>(*app_->dialog));
    EXPECT_EQ(confirm.message, c.question);
    // The stage and its target page travel inside the question's action, so they are available
    // when it is accepted, while the queue stays empty until then.
    const auto& held = std::get<workflow::RunWithSettings>(confirm.action->variant);
    EXPECT_EQ(held.stage, c.stage);
    EXPECT_EQ(held.page, Page::ImageSegmentation);
    EXPECT_TRUE(app_->pending.empty());
  }
}

TEST_F(DispatchTest, RecalculatingThePaletteKeepsTheChosenPaletteAsBackup) {
  app_->busy = true;
  app_->settings.palette = {0.25f, 0.5f, 0.75f, 1.0f};
  app_->workflows.palette_edits[1].customized = true;  // the other mode's: no question
  app_->process("palette", std::nullopt);
  EXPECT_FALSE(app_->dialog.has_value());
  // The palette in use is copied to the current mode's slot before the recomputation is queued, so
  // the chosen colours survive it.
  EXPECT_EQ(app_->workflows.palette_edits[0].backup, app_->settings.palette);
  EXPECT_EQ(app_->pending.size(), 1u);
}

TEST_F(DispatchTest, LeavingWizardModeSettlesTheSourceSizeFirst) {
  // The page shown last is the one the wizard recorded last.
  app_->wizard.page = Page::WizardMode;
  app_->wizard.last_recorded = Page::WizardMode;

  // No question was asked: the size counts as settled and the page changes.
  app_->leave_mode(std::nullopt, Page::ImageType);
  EXPECT_TRUE(app_->source_size_applied);
  EXPECT_EQ(app_->wizard.last_recorded, Page::ImageType);

  // A shrink without a command: the page changes when the shrink job closes.
  app_->wizard.page = Page::WizardMode;
  // The first part of the test settled the size, so the flag is cleared to make leave_mode deal
  // with it again.
  app_->source_size_applied = false;
  app_->source_size_choice = SourceSizeChoice::shrink;
  app_->leave_mode(std::nullopt, Page::PaletteSelection);
  EXPECT_EQ(std::get<jobs::command::ShrinkSource>(last_command(1)).shrink, true);
  EXPECT_EQ(app_->page_after_job, Page::PaletteSelection);
  // The new page is only noted in page_after_job, so the wizard stays where it is while the shrink
  // job runs.
  EXPECT_EQ(app_->wizard.page, Page::WizardMode);
  script_.finish({});
  testing::close_running_job(*app_);

  // A shrink that cannot be submitted takes the command down with it.
  app_->dialog = dialog::About{};
  app_->source_size_choice = SourceSizeChoice::keep;
  app_->leave_mode(jobs::command::Classify{Json::object()}, Page::ImageType);
  // Only the size command is queued; Classify is not. Choosing to keep the size still sends
  // ShrinkSource, with shrink set to false.
  ASSERT_EQ(app_->pending.size(), 1u);
  EXPECT_EQ(std::get<jobs::command::ShrinkSource>(app_->pending.front().command).shrink, false);
  EXPECT_FALSE(app_->pending.front().page.has_value());
  EXPECT_EQ(app_->wizard.last_recorded, Page::ImageType);  // no page was shown since
}

// Starting over on the first page drops edited work, so it asks first and
// sends nothing until the question is answered with Continue.
TEST_F(DispatchTest, StartOverOverEditedWorkAsksAndResetsOnlyOnceAccepted) {
  app_->wizard.page = Page::LoadImage;
  app_->view = jobs::DocumentView{};
  app_->workflows.palette_edits[0].customized = true;
  // A value other than the reset one, so the test can see that it stays 1 while the question is
  // open and becomes -1 after it is accepted.
  app_->settings.background_mode = 1;
  app_->dispatch(Action::of(Action::StartOver));
  ASSERT_TRUE(app_->dialog.has_value());
  const auto& confirm = std::get<form::Confirm>(std::get<Form>(*app_->dialog));
  EXPECT_EQ(confirm.message,
            "Starting over will discard your palette, segmentation and background edits. Cancel to keep the current "
            "image.");
  ASSERT_NE(confirm.action, nullptr);
  EXPECT_TRUE(confirm.action->holds<workflow::ConfirmStartOver>());
  EXPECT_EQ(script_.received_count(), 0u);
  EXPECT_EQ(app_->settings.background_mode, 1);

  // Dispatches the stored action as accepting the question would. The confirm reference points
  // into app_->dialog, which this call empties, so it must not be used afterwards.
  app_->dispatch(Action::workflow_action(confirm.action));
  EXPECT_FALSE(app_->dialog.has_value());
  const auto command = last_command(1);
  const auto* apply = std::get_if<jobs::command::ApplySettings>(&command);
  ASSERT_NE(apply, nullptr);
  // The reset sends an empty palette, so the worker drops the customized colours too.
  EXPECT_EQ(apply->parameters["palette"], Json::array());
  EXPECT_EQ(app_->settings.background_mode, -1);
}

}  // namespace
}  // namespace quillory::gui
