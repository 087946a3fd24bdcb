// Wizard navigation on the application view, driven through the request
// queue with the scripted worker: which command each move sends, which page
// its closing event shows, and the debounced recomputation on a hand-moved
// clock.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "gui/app/quillory_app.h"
#include "gui/panels/wizard/page_model.h"
#include "gui/worker/scene.h"
#include "tests/gui/app/app_test_host.h"
#include "tests/gui/app/scripted_worker.h"
#include "tests/gui/panels/wizard/current_view.h"

// After the engine headers: Qt's own names.
#include <QTest>

#include "gui/widgets/controls.h"

namespace quillory::gui {

namespace {

using namespace std::chrono_literals;
using P = Page;

// "Name action" of a command, "+settings" when it carries the settings.
std::string describe(const jobs::Command& command) {
  // The text is what the route tables compare, so a new command type that a test expects needs its
  // own branch here.
  return std::visit(
      [](const auto& c) -> std::string {
        using T = std::decay_t<decltype(c)>;
        // The presence of "complexity" in the parameters object is taken as the sign of full
        // settings; an empty object or other parameters get no suffix.
        auto with = [](std::string text, const Json& parameters) {
          return parameters.is_object() && parameters.contains("complexity") ? text + " +settings" : text;
        };
        if constexpr (std::is_same_v<T, jobs::command::ProcessStage>) {
          return with("ProcessStage " + std::string(c.stage), c.parameters);
        } else if constexpr (std::is_same_v<T, jobs::command::CommitSettings>) {
          return with("CommitSettings", c.parameters);
        } else if constexpr (std::is_same_v<T, jobs::command::EditSegmentation>) {
          return with("EditSegmentation " + std::string(c.action), c.parameters);
        } else if constexpr (std::is_same_v<T, jobs::command::EditBackground>) {
          return with("EditBackground " + std::string(c.action), c.parameters);
        } else {
          // No expected string in these tests is "other", so an unforeseen command fails the
          // comparison instead of passing unnoticed.
          return "other";
        }
      },
      command);
}

// Fixes the colour count at 8, the same count that show() gives the application.
jobs::DocumentView current_view(const DocumentSettings& settings, std::uint8_t alpha_type) {
  return testing::current_view(settings, 8, alpha_type);
}

class Navigation : public testing::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    start();
  }

  // Puts the view on `page` with an image whose result is up to date.
  void show(Page page, bool advanced, std::uint8_t alpha_type = 0, std::int32_t palette_mode = 1) {
    // The settings are filled in before the view is made, because current_view copies them and
    // derives the stage keys from them; a setting changed after that line makes the view stale.
    app_->settings.advanced = advanced;
    app_->settings.palette_mode = palette_mode;
    app_->settings.palette = {0, 0, 0, 1, 1, 1, 1, 1};
    app_->color_count = 8;
    app_->view = current_view(app_->settings, alpha_type);
    app_->wizard.page = page;
    // With the page already recorded and the history empty, a test sees only the history of its
    // own moves.
    app_->wizard.last_recorded = page;
    app_->wizard.history.clear();
  }

  // The command the worker got next, or "" when none was sent.
  std::string sent() {
    // A submitted job makes the view busy; the worker thread may not have taken it yet.
    if (!app_->busy && script_.received_count() == seen_) return "";
    // Each call consumes one command: with seen_ at 0 it waits for a count of 1, reads index 0 and
    // leaves seen_ at 1. A view made busy by hand would make this wait for a command that does not
    // come, which is why such tests use nothing_sent().
    EXPECT_TRUE(script_.wait_for_commands(seen_ + 1));
    return describe(script_.received(seen_++));
  }

  // For views made busy by hand: no command reached the worker.
  bool nothing_sent() {
    // The pause gives the worker thread time to take a command submitted by mistake; an immediate
    // count could miss it. seen_ is left as it is.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return script_.received_count() == seen_;
  }

  // Closes the running job as the result loop does and gives the page shown.
  Page close() {
    // The worker has to deliver the outcome before the job can be closed. The outcome carries no
    // new view, so a test that needs an up-to-date result puts one in itself.
    script_.finish(jobs::Outcome{std::nullopt});
    auto closed = testing::close_running_job(*app_);
    EXPECT_TRUE(closed.has_value());
    // The first check is for a close without error, the second for a page: a job that names no
    // page leaves the current one in place.
    if (closed && *closed) {
      app_->wizard.page = **closed;
      app_->page_changed();
    }
    // Runs after the page change, so the automatic update is judged for the page now shown.
    app_->sync_automatic(false);
    return app_->wizard.page;
  }

  // Timers the view started, stamped with when they are due.
  struct Due {
    Instant at;
    std::function<void()> task;
  };
  void collect_timers() {
    // Due times are counted from the clock at the moment of collection, so timers must be
    // collected before the clock moves. A 500 ms timer collected at 300 ms is due at 800 ms.
    for (auto& timer : clock_.state->timers) due_.push_back({clock_.state->now + timer.delay, std::move(timer.task)});
    clock_.state->timers.clear();
  }
  // Moves the clock on by `by`, running each timer at its due time.
  void advance(std::chrono::milliseconds by) {
    collect_timers();
    const Instant until = clock_.state->now + by;
    for (;;) {
      auto next = std::min_element(due_.begin(), due_.end(), [](const Due& a, const Due& b) { return a.at < b.at; });
      // A timer due exactly at the end of the step still fires; the tests that stop just short of
      // the delay and then step the last milliseconds depend on this.
      if (next == due_.end() || next->at > until) break;
      // Taken out of the list before it runs, so that it fires once and no iterator is held while
      // collect_timers adds to the vector.
      Due fired = std::move(*next);
      due_.erase(next);
      // The task sees the clock at its own due time, not at the end of the step: with timers at
      // 500 and 700 ms and a step to 1000, the clock reads 500, then 700, then 1000. The maximum
      // keeps it from running backwards for a timer that is already overdue.
      clock_.state->now = std::max(clock_.state->now, fired.at);
      fired.task();
      // Timers started by the task are stamped from its due time and can still fire within this
      // same step.
      collect_timers();
    }
    clock_.state->now = until;
  }

  // How many of the worker's commands sent() has read so far, which is also the index of the next
  // one.
  std::size_t seen_ = 0;
  std::vector<Due> due_;
};

// Next for every row of the route table: the command sent (none when the
// page changes at once) and the page shown afterwards.
TEST_F(Navigation, NextFollowsTheRouteTable) {
  struct Case {
    Page page;
    bool advanced;
    std::uint8_t alpha_type;
    std::int32_t palette_mode;
    bool skip_review;
    std::string command;
    Page shown;
  };
  // Rows for the same page differ in the one input that decides the route. ImageType goes to
  // Transparency for alpha types 1 and 2 but not 0; basic ColorMode stops at PaletteSelection only
  // for palette mode 1, while 0 and 2 go straight to fitting; skip_review turns ReviewResult into
  // ExportResult. WizardMode, advanced ColorMode and ExportResult stay where they are.
  const Case cases[] = {
      {P::LoadImage, false, 0, 1, false, "", P::WizardMode},
      {P::WizardMode, false, 0, 1, false, "", P::WizardMode},
      {P::ImageType, false, 0, 1, false, "", P::InputQuality},
      {P::ImageType, false, 1, 1, false, "", P::Transparency},
      {P::ImageType, false, 2, 1, false, "", P::Transparency},
      {P::Transparency, false, 1, 1, false, "", P::InputQuality},
      {P::Transparency, true, 1, 1, false, "", P::PaletteSelection},
      {P::InputQuality, false, 0, 1, false, "", P::ColorMode},
      {P::ColorMode, false, 0, 1, false, "ProcessStage palette +settings", P::PaletteSelection},
      {P::ColorMode, false, 0, 2, false, "ProcessStage fitting +settings", P::ReviewResult},
      {P::ColorMode, false, 0, 0, true, "ProcessStage fitting +settings", P::ExportResult},
      {P::ColorMode, true, 0, 2, false, "", P::ColorMode},
      {P::PaletteSelection, true, 0, 1, false, "CommitSettings +settings", P::ImageSegmentation},
      {P::PaletteSelection, false, 0, 1, false, "ProcessStage fitting +settings", P::ReviewResult},
      {P::PaletteSelection, false, 0, 1, true, "ProcessStage fitting +settings", P::ExportResult},
      {P::ImageSegmentation, true, 0, 1, false, "EditSegmentation begin", P::EditSegmentation},
      {P::EditSegmentation, true, 0, 1, false, "EditSegmentation apply-editing +settings", P::PathSmoothing},
      {P::EditSegmentation, false, 0, 1, false, "EditSegmentation finish +settings", P::ReviewResult},
      {P::EditSegmentation, false, 0, 1, true, "EditSegmentation finish +settings", P::ExportResult},
      {P::PathSmoothing, true, 0, 1, false, "EditBackground begin", P::RemoveBackground},
      {P::RemoveBackground, true, 0, 1, false, "EditBackground finish", P::ExportResult},
      {P::RemoveBackground, false, 0, 1, false, "EditBackground finish", P::ReviewResult},
      {P::ReviewResult, false, 0, 1, false, "", P::ExportResult},
      {P::ExportResult, false, 0, 1, false, "", P::ExportResult},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(wizard::page_title(c.page)) + (c.advanced ? " advanced" : " basic"));
    show(c.page, c.advanced, c.alpha_type, c.palette_mode);
    // show() does not touch this flag, so it is set for each row; otherwise a row with skip_review
    // would leak into the next.
    app_->wizard.skip_review = c.skip_review;
    app_->wizard.return_page = P::ReviewResult;
    app_->next();
    // Kept in a variable because a second call to sent() would look for the next command.
    const std::string command = sent();
    EXPECT_EQ(command, c.command);
    if (!command.empty()) {
      EXPECT_EQ(app_->wizard.page, c.page) << "the page waits for the job";
      EXPECT_EQ(close(), c.shown);
    } else {
      EXPECT_EQ(app_->wizard.page, c.shown);
    }
    // The return page was set to ReviewResult above, so this holds only if entering the
    // segmentation editor replaced it.
    if (c.page == P::ImageSegmentation) {
      EXPECT_EQ(app_->wizard.return_page, P::ImageSegmentation);
    }
  }
}

TEST_F(Navigation, NextAndBackIgnoreClicksWhileBusyAndNextWithoutAnImage) {
  show(P::LoadImage, false);
  app_->view.reset();
  app_->next();
  EXPECT_EQ(app_->wizard.page, P::LoadImage);

  show(P::InputQuality, false);
  // Busy without a real job: both moves must be refused by the flag alone.
  app_->busy = true;
  app_->next();
  app_->back();
  EXPECT_EQ(app_->wizard.page, P::InputQuality);
  EXPECT_TRUE(nothing_sent());
}

// A stale tuning page recomputes in place; the next Next moves on.
TEST_F(Navigation, AStaleTuningPageIsRecomputedBeforeNextMovesOn) {
  show(P::PathSmoothing, true);
  // Changed after show() made the view, so the result no longer matches the settings in force and
  // Next has to recompute first.
  app_->settings.smoothness = 9;
  app_->next();
  EXPECT_EQ(sent(), "ProcessStage vectors +settings");
  EXPECT_EQ(close(), P::PathSmoothing);
  // Stands in for the presentation a real run would deliver; without it the page would still be
  // stale and Next would not move on.
  app_->view = current_view(app_->settings, 0);
  app_->next();
  EXPECT_EQ(sent(), "EditBackground begin");
  EXPECT_EQ(close(), P::RemoveBackground);
}

// What Back sends from each page that leaves through the worker, and the
// pages it shows at once, with the page bookkeeping rebuilding the history.
TEST_F(Navigation, BackSendsWhatThePageNeedsAndShowsTheBackTarget) {
  struct Case {
    Page page;
    bool advanced;
    std::int32_t palette_mode;
    std::vector<Page> history;
    std::string command;
    Page shown;
  };
  // The command depends on both ends of the move. Leaving RemoveBackground sends "finish", going
  // back into it from ReviewResult sends "begin", and going from ExportResult to ReviewResult
  // needs no job at all.
  const Case cases[] = {
      {P::WizardMode, false, 1, {P::LoadImage}, "", P::LoadImage},
      {P::ImageType, false, 1, {P::LoadImage, P::WizardMode}, "", P::WizardMode},
      {P::PaletteSelection, false, 1, {P::InputQuality, P::ColorMode}, "CommitSettings +settings", P::ColorMode},
      {P::EditSegmentation, true, 1, {P::ImageSegmentation}, "EditSegmentation leave", P::ImageSegmentation},
      {P::RemoveBackground, true, 1, {P::PathSmoothing}, "EditBackground finish", P::PathSmoothing},
      {P::ReviewResult, false, 1, {P::ColorMode, P::RemoveBackground}, "EditBackground begin", P::RemoveBackground},
      {P::ExportResult, false, 2, {P::ColorMode, P::ReviewResult}, "", P::ReviewResult},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(wizard::page_title(c.page)));
    show(c.page, c.advanced, 0, c.palette_mode);
    // Set after show(), which clears the history.
    app_->wizard.history = c.history;
    app_->wizard.return_page = P::ImageSegmentation;
    app_->back();
    const std::string command = sent();
    EXPECT_EQ(command, c.command);
    // close() is called only when a command went out, since a move that shows its page at once
    // leaves no job to close.
    EXPECT_EQ(command.empty() ? app_->wizard.page : close(), c.shown);
    // Reached by Back: the history ends before the page shown.
    EXPECT_TRUE(std::find(app_->wizard.history.begin(), app_->wizard.history.end(), c.shown) ==
                app_->wizard.history.end());
  }
}

TEST_F(Navigation, DiscardChangesPutsTheResultsControlsBackAndQueuesRestore) {
  show(P::ImageSegmentation, true);
  const std::int32_t old_complexity = app_->settings.complexity;
  app_->settings.complexity = old_complexity + 2;
  app_->settings.category = 2;  // a Basic answer: kept
  // Arms the automatic update for the changed complexity, so that Back has something to withdraw.
  app_->sync_automatic(true);
  ASSERT_TRUE(app_->auto_update.deadline.has_value());
  const std::uint64_t generation = app_->auto_update.generation;

  // With unsaved changes on a tuning page, Back discards them and stays on the page instead of
  // leaving it: complexity returns from old + 2 to old, while category keeps the 2.
  app_->back();
  EXPECT_EQ(app_->settings.complexity, old_complexity);
  EXPECT_EQ(app_->settings.category, 2);
  EXPECT_FALSE(app_->auto_update.deadline.has_value());
  // Besides clearing the deadline, Back moves the generation on, so the update armed for the
  // discarded value no longer counts as the current one.
  EXPECT_GT(app_->auto_update.generation, generation);
  EXPECT_EQ(sent(), "EditSegmentation restore");
  EXPECT_EQ(close(), P::ImageSegmentation);
  // The restored controls count as a change: once the restore has closed,
  // the page is recomputed from them, never from the discarded value.
  advance(500ms);
  // Read by position, index 0 being the restore and index 1 the recomputation, because sent()
  // gives only a description and the complexity value itself has to be checked.
  ASSERT_TRUE(script_.wait_for_commands(2));
  const jobs::Command second = script_.received(1);
  const auto* run = std::get_if<jobs::command::ProcessStage>(&second);
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->stage, "segmentation");
  EXPECT_EQ(run->parameters["complexity"], old_complexity);
}

TEST_F(Navigation, TransparencyDefaultsApplyOnceAndOnlyToAllOrNothingArtwork) {
  show(P::ImageType, false, 1);
  app_->settings.category = 1;
  app_->settings.background_mode = 0;
  app_->next();
  ASSERT_EQ(app_->wizard.page, P::Transparency);
  // The first visit turns mode 0 into 1 with an opaque white background.
  EXPECT_EQ(app_->settings.background_mode, 1);
  EXPECT_EQ(app_->settings.background, (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_EQ(app_->workflows.recommended_background_mode, 1);

  // The user's choice survives a second visit.
  app_->change_setting("backgroundMode", Json(0));
  // Back returns to ImageType and Next enters Transparency a second time; the 0 chosen in between
  // must not become 1 again.
  app_->back();
  app_->next();
  ASSERT_EQ(app_->wizard.page, P::Transparency);
  EXPECT_EQ(app_->settings.background_mode, 0);

  // Partial transparency keeps the image transparent; in advanced mode the
  // recommendation is withdrawn.
  app_->transparency_defaults = {};
  // The view starts on WizardMode and the page is then moved by hand, so page_changed runs with
  // WizardMode as the last recorded page.
  show(P::WizardMode, true, 2);
  app_->settings.category = 1;
  app_->wizard.page = P::Transparency;
  app_->page_changed();
  EXPECT_EQ(app_->settings.background_mode, 0);
  EXPECT_EQ(app_->settings.background, (std::array<float, 4>{1, 1, 1, 0}));
  EXPECT_EQ(app_->workflows.recommended_background_mode, -1);
  // The record is kept per mode: after the reset above, a visit in advanced mode marks only its
  // own entry.
  EXPECT_TRUE(app_->transparency_defaults.advanced);
  EXPECT_FALSE(app_->transparency_defaults.basic);
}

TEST_F(Navigation, ChangingOneSetting) {
  show(P::ImageSegmentation, true);
  // Alpha starts at 0, so the opaque results below can only come from the change of mode.
  app_->settings.background = {0.25f, 0.5f, 0.75f, 0.0f};

  // A custom background becomes opaque and keeps its channels; white is opaque white.
  app_->change_setting("backgroundMode", Json(2));
  EXPECT_EQ(app_->settings.background_mode, 2);
  EXPECT_EQ(app_->settings.background, (std::array<float, 4>{0.25f, 0.5f, 0.75f, 1.0f}));
  app_->change_setting("backgroundMode", Json(1));
  EXPECT_EQ(app_->settings.background, (std::array<float, 4>{1, 1, 1, 1}));

  // A value the settings reader refuses changes nothing and says why.
  const DocumentSettings before = app_->settings;
  // The whole settings object is compared afterwards, so a refused value may not leave even a
  // partial change.
  app_->change_setting("complexity", Json(99));
  EXPECT_EQ(app_->settings, before);
  EXPECT_TRUE(app_->status_is_error);
  EXPECT_FALSE(app_->status.empty());
  EXPECT_EQ(sent(), "");

  // On Review result a change recomputes the curves and comes back there.
  show(P::ReviewResult, false);
  // The command is expected without moving the clock: on this page the change is sent at once, not
  // after the automatic update's delay.
  app_->change_setting("complexity", Json(3));
  EXPECT_EQ(app_->settings.complexity, 3);
  EXPECT_EQ(sent(), "ProcessStage fitting +settings");
  EXPECT_EQ(close(), P::ReviewResult);
}

TEST_F(Navigation, TwoChangesThreeHundredMillisecondsApartGiveOneRunAfterTheSecond) {
  show(P::ImageSegmentation, true);
  app_->sync_automatic(false);
  app_->change_setting("complexity", Json(7));
  app_->sync_automatic(true);
  advance(300ms);
  app_->change_setting("complexity", Json(8));
  app_->sync_automatic(true);
  // The first change at 0 ms would be due at 500, but the second at 300 ms moves the run to 800.
  // This step ends at 799, past the first due time, and nothing may have been sent; one more
  // millisecond brings the run.
  advance(499ms);
  EXPECT_EQ(sent(), "");
  advance(1ms);
  EXPECT_EQ(sent(), "ProcessStage segmentation +settings");
  close();
  // The test puts in no newer view after the close, and even so the finished run must not be
  // followed by another for the same change.
  advance(2s);
  EXPECT_EQ(sent(), "") << "one run only";
}

TEST_F(Navigation, ADialogARunningJobOrQueuedJobsHoldTheAutomaticUpdateBack) {
  struct Case {
    const char* name;
    // Applied twice per row: before the update is armed, and again while its timer is already
    // waiting.
    std::function<void(QuilloryApp&)> hold;
  };
  const Case cases[] = {
      {"dialog", [](QuilloryApp& app) { app.dialog.emplace(dialog::About{}); }},
      {"running job", [](QuilloryApp& app) { app.busy = true; }},
      {"queued job",
       [](QuilloryApp& app) {
         app.pending.push_back(PendingJob{jobs::command::CommitSettings{Json::object()}, {}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    show(P::PathSmoothing, true);
    // show() does not clear the dialog, the busy flag or the queue, so the hold of the previous
    // row is lifted here.
    app_->dialog.reset();
    app_->busy = false;
    app_->pending.clear();
    app_->sync_automatic(false);
    app_->change_setting("smoothness", Json(3));
    c.hold(*app_);
    app_->sync_automatic(true);
    // Held back from the start, the change does not even set a deadline.
    EXPECT_FALSE(app_->auto_update.deadline.has_value());
    advance(1s);
    EXPECT_TRUE(nothing_sent());
    // A change held back while the timer waited is dropped when it fires.
    app_->dialog.reset();
    app_->busy = false;
    app_->pending.clear();
    app_->change_setting("smoothness", Json(4));
    app_->sync_automatic(true);
    // The update is armed at 0 ms and due at 500, and the hold begins at 200. The next second
    // therefore takes the clock past the due time with the hold in place, and the timer must drop
    // the change without sending it or leaving a deadline.
    advance(200ms);
    c.hold(*app_);
    advance(1s);
    EXPECT_FALSE(app_->auto_update.deadline.has_value());
    EXPECT_TRUE(nothing_sent());
  }
}

TEST_F(Navigation, EnteringAdvancedOnAnOpaqueImageComputesThePaletteAfterTheDelay) {
  show(P::WizardMode, false);
  app_->settings.palette.clear();
  // Made again after the palette was cleared, so that the view's settings and keys still agree
  // with those in force.
  app_->view = current_view(app_->settings, 0);
  const wizard::Step step =
      wizard::mode_step(wizard::Mode::advanced, app_->wizard, {.settings = app_->settings, .view = &*app_->view});
  // mode_step only works out the move; its mode and page are applied here, the mode first so that
  // leave_mode runs with the new one.
  app_->settings.advanced = *step.advanced;
  app_->leave_mode(std::nullopt, *step.page);
  app_->sync_automatic(false);
  EXPECT_EQ(app_->wizard.page, P::PaletteSelection);
  // 490 ms falls just short of the 500 ms delay, and the 10 ms after it reach it exactly.
  advance(490ms);
  EXPECT_EQ(sent(), "");
  advance(10ms);
  EXPECT_EQ(sent(), "ProcessStage palette +settings");
  EXPECT_EQ(close(), P::PaletteSelection);
}

TEST_F(Navigation, TwoColorModeOnThePaletteTuningPageBecomesAFixedPalette) {
  show(P::PaletteSelection, true, 0, 0);
  // No setting is changed by the test: the sync alone turns palette mode 0 into 1 on this page.
  app_->sync_automatic(false);
  EXPECT_EQ(app_->settings.palette_mode, 1);
}

TEST_F(Navigation, TheViewerIsAskedForThePagesLayerWhenItExists) {
  struct Case {
    Page page;
    bool advanced;
    bool segmentation;
    bool vectors;
    QuilloryApp::PageViewer expected;
  };
  // The first value is set by the page even when its layer is missing, the second only when the
  // layer exists: ImageSegmentation without a segmentation image gives 1 and 0, EditSegmentation
  // with one gives 1 and 1. PaletteSelection asks for the layer in basic mode only.
  const Case cases[] = {
      {P::InputQuality, false, true, true, {0, 0, 0}},     {P::PaletteSelection, false, true, false, {1, 1, 0}},
      {P::PaletteSelection, true, true, false, {0, 0, 0}}, {P::ImageSegmentation, true, false, false, {1, 0, 0}},
      {P::EditSegmentation, true, true, false, {1, 1, 5}}, {P::RemoveBackground, true, true, true, {2, 2, 5}},
      {P::ReviewResult, false, true, false, {2, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(wizard::page_title(c.page)));
    show(c.page, c.advanced);
    // The view's tool is 5 in every row, yet it is expected only on the two editing pages; the
    // others must give 0.
    app_->view->tool = 5;
    // show() made a new view for this row, so layers from the previous row are already gone.
    if (c.segmentation) app_->view->segmentation_image = jobs::RenderImage{};
    if (c.vectors) app_->view->scene = std::make_shared<const Scene>();
    app_->page_changed();
    EXPECT_EQ(app_->page_viewer, c.expected);
  }
}

TEST_F(Navigation, StartOverOnLoadImageAsksFirstWhenTheImageCarriesEditedWork) {
  struct Case {
    const char* name;
    Page page;
    std::function<void(QuilloryApp&)> edit;
    bool asks;
  };
  const Case cases[] = {
      {"nothing edited", P::LoadImage, [](QuilloryApp&) {}, false},
      {"palette", P::LoadImage, [](QuilloryApp& app) { app.workflows.palette_edits[0].customized = true; }, true},
      {"segmentation", P::LoadImage, [](QuilloryApp& app) { app.view->edits_committed = true; }, true},
      {"uncommitted edits", P::LoadImage, [](QuilloryApp& app) { app.view->editing_changed = true; }, true},
      {"background", P::LoadImage, [](QuilloryApp& app) { app.view->background_edited = true; }, true},
      // Elsewhere Start over only returns to Load image; the edits stay.
      {"other page", P::ColorMode, [](QuilloryApp& app) { app.view->edits_committed = true; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    show(c.page, false);
    // The other edits live in the view, which show() replaces, but this one is kept in the
    // workflows and would carry over from the palette row.
    app_->workflows.palette_edits[0].customized = false;
    c.edit(*app_);
    EXPECT_EQ(app_->start_over_needs_confirmation(), c.asks);
  }
}

TEST_F(Navigation, WithADialogOpenOnlyTheDialogsOwnAnswersStayEnabled) {
  // The dialog is opened before the buttons are built, because the enabled state is checked on the
  // finished button.
  app_->dialog.emplace(dialog::About{});
  std::vector<Action::Kind> ran;
  auto dispatch = [&](Action action) { ran.push_back(action.kind); };
  // The caller passes true here, so it is the open dialog that disables the button.
  std::unique_ptr<controls::Button> next(app_->primary("next", "Next", true, Action::of(Action::Next), dispatch));
  std::unique_ptr<controls::Button> close(
      app_->primary("dialog-close", "Close", true, Action::of(Action::CloseDialog), dispatch));
  EXPECT_FALSE(next->enabled());
  EXPECT_TRUE(close->enabled());
  // A click on the disabled button must not reach dispatch, so only CloseDialog is recorded.
  next->click();
  close->click();
  EXPECT_EQ(ran, std::vector<Action::Kind>{Action::CloseDialog});

  app_->dialog.reset();
  // Without a dialog the caller's own false still counts.
  std::unique_ptr<controls::Button> off(app_->primary("next", "Next", false, Action::of(Action::Next), dispatch));
  EXPECT_FALSE(off->enabled());
}

}  // namespace
}  // namespace quillory::gui
