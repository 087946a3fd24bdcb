/*
 * Follows commands from enqueue through the worker to their closing event, and checks what the
 * view holds at each step. One command runs at a time: the others wait in pending, and the next
 * goes out after the running job closes. The worker has its own thread, so a test waits with
 * wait_for_commands before it looks at a received command, then answers with finish and applies
 * the answer with close_running_job, which also submits the next command. Time comes from the
 * hand-moved clock, so the 250 ms rule is checked without real waiting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "gui/app/quillory_app.h"
#include "gui/app/request_queue.h"
#include "tests/gui/app/app_test_host.h"
#include "tests/gui/app/scripted_worker.h"
#include "tests/gui/worker/scratch_folder.h"

// After the engine headers: Qt defines "slots" as a keyword.
#include <QImage>

namespace quillory::gui {
namespace {

using namespace std::chrono_literals;

// The parameters are an empty object because the scripted worker records commands without reading
// them.
jobs::Command commit() { return jobs::command::CommitSettings{Json::object()}; }
jobs::Command stage(std::string_view name) { return jobs::command::ProcessStage{Json::object(), name}; }
// The "gesture" edit waits in pending like the others but is left out of pending_count.
jobs::Command gesture() { return jobs::command::EditSegmentation{Json::object(), "gesture"}; }
// An outcome that holds an empty optional: the job succeeded and reports no classification.
jobs::Outcome success() { return jobs::Outcome{std::nullopt}; }

class RequestQueue : public testing::AppTest {
 protected:
  // Starts the app here so that app_ is set in each test body; if the start fails, the fatal
  // failure in SetUp keeps the body from running.
  void SetUp() override {
    AppTest::SetUp();
    start();
  }

  // Frames as the window would draw them now: (busy, status).
  std::pair<bool, std::string> frame() {
    std::pair<bool, std::string> seen;
    // The values are taken inside the callback because the app drawn can differ from app_: in the
    // first 250 ms of a job it has busy false while app_->busy is true.
    app_->render([&](const QuilloryApp& app) { seen = {app.busy, app.status}; });
    return seen;
  }
};

TEST_F(RequestQueue, TwoCommandsRunInOrderEachAfterTheOthersClosingEvent) {
  app_->enqueue(commit(), Page::ImageType);
  app_->enqueue(stage("palette"), Page::PaletteSelection);
  ASSERT_TRUE(script_.wait_for_commands(1));
  EXPECT_TRUE(std::holds_alternative<jobs::command::CommitSettings>(script_.received(0)));
  EXPECT_TRUE(app_->busy);
  EXPECT_EQ(app_->status, "Processing");
  EXPECT_EQ(app_->page_after_job, Page::ImageType);
  EXPECT_EQ(app_->counted_job, CountedJob::counted);
  ASSERT_EQ(app_->pending.size(), 1u);
  EXPECT_EQ(app_->pending_count, 1u);

  script_.finish(success());
  // The value is the page that was queued with the closed command. By the time this returns, the
  // palette stage has been submitted.
  EXPECT_EQ(testing::close_running_job(*app_).value(), Page::ImageType);
  ASSERT_TRUE(script_.wait_for_commands(2));
  // Kept in a local because received() returns a copy; get_if needs an object that outlives the
  // pointer it gives.
  const jobs::Command received = script_.received(1);
  const auto* second = std::get_if<jobs::command::ProcessStage>(&received);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->stage, "palette");
  EXPECT_TRUE(app_->busy);
  EXPECT_EQ(app_->page_after_job, Page::PaletteSelection);
  EXPECT_TRUE(app_->pending.empty());
  EXPECT_EQ(app_->pending_count, 0u);

  script_.finish(success());
  EXPECT_EQ(testing::close_running_job(*app_).value(), Page::PaletteSelection);
  EXPECT_FALSE(app_->busy);
  EXPECT_EQ(app_->counted_job, CountedJob::none);
  EXPECT_EQ(app_->status, "Ready");
  EXPECT_FALSE(app_->status_is_error);
}

TEST_F(RequestQueue, AFailureDropsEveryQueuedCommandAndShowsItsSentence) {
  app_->enqueue(commit(), Page::ImageType);
  app_->enqueue(stage("palette"));
  app_->enqueue(gesture());
  app_->enqueue(stage("fitting"), Page::PathSmoothing);
  ASSERT_TRUE(script_.wait_for_commands(1));
  // Four were queued and the first is running, which leaves palette, the gesture and fitting.
  EXPECT_EQ(app_->pending.size(), 3u);
  EXPECT_EQ(app_->pending_count, 2u);  // the gesture is not counted

  script_.finish(std::unexpected(std::string("Cannot read the image.")));
  const auto closed = testing::close_running_job(*app_);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error(), "Cannot read the image.");
  EXPECT_TRUE(app_->pending.empty());
  EXPECT_EQ(app_->pending_count, 0u);
  EXPECT_FALSE(app_->page_after_job.has_value());
  EXPECT_FALSE(app_->busy);
  EXPECT_EQ(app_->status, "Cannot read the image.");
  EXPECT_TRUE(app_->status_is_error);
  // The queue is tried again when the failed job closes, so a count of 1 shows there was nothing
  // left to send.
  EXPECT_EQ(script_.received_count(), 1u);
}

TEST_F(RequestQueue, AGestureJobIsNotCountedWhileItRunsOrWaits) {
  app_->enqueue(gesture());
  ASSERT_TRUE(script_.wait_for_commands(1));
  EXPECT_EQ(app_->counted_job, CountedJob::gesture);
  app_->enqueue(gesture());
  EXPECT_EQ(app_->pending_count, 0u);
  app_->enqueue(commit());
  EXPECT_EQ(app_->pending_count, 1u);
}

TEST_F(RequestQueue, QueuedCommandsDisarmTheAutomaticUpdateAndFreshStartsResetIt) {
  struct Case {
    const char* name;
    jobs::Command command;
    // True for commands that also clear the pending update and its page; the other ones just stop
    // the deadline.
    bool resets;
  };
  const Case cases[] = {
      {"open", jobs::command::OpenFile{"/tmp/a.png", Json::object()}, true},
      {"paste", jobs::command::PasteImage{"/tmp", Json::object(), nullptr}, true},
      {"apply", jobs::command::ApplySettings{Json::object()}, true},
      {"batch", jobs::command::RunBatch{BatchQueue(".", "."), {}, Json::object()}, true},
      {"commit", commit(), false},
      {"stage", stage("segmentation"), false},
  };
  app_->dialog = Dialog{dialog::About{}};  // keeps everything queued
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Armed anew in each round, since the enqueue of the round before cleared the deadline and
    // perhaps the rest.
    app_->auto_update.deadline = Instant{} + 1s;
    app_->auto_update.pending[1] = true;
    app_->auto_update.page = Page::ImageSegmentation;
    const auto generation = app_->auto_update.generation;
    app_->enqueue(c.command);
    EXPECT_FALSE(app_->auto_update.deadline.has_value());
    EXPECT_GT(app_->auto_update.generation, generation);
    EXPECT_EQ(app_->auto_update.pending[1], !c.resets);
    EXPECT_EQ(app_->auto_update.page.has_value(), !c.resets);
  }
}

TEST_F(RequestQueue, AnOpenDialogHoldsTheQueueUntilTheNextEnqueue) {
  app_->dialog = Dialog{dialog::About{}};
  app_->enqueue(commit(), Page::ImageType);
  EXPECT_FALSE(app_->busy);
  EXPECT_EQ(app_->pending.size(), 1u);

  app_->dialog.reset();  // closing the dialog submits nothing by itself
  EXPECT_FALSE(app_->busy);
  // The enqueue submits the oldest waiting command, not the one it adds: the commit starts with
  // its own page and the palette stage is left in pending.
  app_->enqueue(stage("palette"));
  ASSERT_TRUE(script_.wait_for_commands(1));
  EXPECT_TRUE(std::holds_alternative<jobs::command::CommitSettings>(script_.received(0)));
  EXPECT_EQ(app_->page_after_job, Page::ImageType);
  EXPECT_EQ(app_->pending.size(), 1u);
}

// The busy look and "Processing" appear only once a job has run 250 ms.
TEST_F(RequestQueue, AJobShowsBusyOnlyFrom250Milliseconds) {
  EXPECT_EQ(frame(), std::pair(false, std::string("Ready")));
  app_->enqueue(commit());
  ASSERT_TRUE(script_.wait_for_commands(1));
  ASSERT_EQ(clock_.state->timers.size(), 1u);
  EXPECT_EQ(clock_.state->timers[0].delay, 250ms);

  const struct {
    std::chrono::milliseconds elapsed;
    bool shows_busy;
  } frames[] = {{0ms, false}, {100ms, false}, {249ms, false}, {250ms, true}, {2000ms, true}};
  // The frames are set from this fixed start, so 249 ms and 250 ms are distances from the job's
  // start and do not add up. The limit is inclusive: 249 still shows "Ready", 250 shows
  // "Processing".
  Instant start = clock_.state->now;
  for (const auto& f : frames) {
    SCOPED_TRACE(f.elapsed.count());
    clock_.state->now = start + f.elapsed;
    const auto [busy, status] = frame();
    EXPECT_EQ(busy, f.shows_busy);
    EXPECT_EQ(status, f.shows_busy ? "Processing" : "Ready");
    // Drawing never changes the view itself.
    EXPECT_TRUE(app_->busy);
    EXPECT_EQ(app_->status, "Processing");
  }

  // The timer asks for the frame that shows the busy state.
  const int redraws = clock_.state->redraws;
  clock_.state->timers[0].task();
  EXPECT_EQ(clock_.state->redraws, redraws + 1);
}

TEST_F(RequestQueue, AJobThatClosesWithin100MillisecondsNeverShowsProcessing) {
  app_->status = "Opened a.png";
  app_->enqueue(commit());
  ASSERT_TRUE(script_.wait_for_commands(1));
  std::vector<std::string> shown{frame().second};
  clock_.advance(100ms);
  shown.push_back(frame().second);
  script_.finish(success());
  testing::close_running_job(*app_);
  shown.push_back(frame().second);
  // The timer fires late, after the job closed: it only redraws.
  clock_.advance(150ms);
  // The clock now stands at 100 + 150 = 250 ms, when a job still running would show as busy.
  clock_.state->timers.at(0).task();
  shown.push_back(frame().second);
  EXPECT_EQ(shown, (std::vector<std::string>{"Opened a.png", "Opened a.png", "Ready", "Ready"}));
}

TEST_F(RequestQueue, TheBusyTimerDoesNothingOnceTheViewIsGone) {
  app_->enqueue(commit());
  ASSERT_TRUE(script_.wait_for_commands(1));
  // Copied out so that the task can still be called after the app is destroyed.
  auto timer = clock_.state->timers.at(0).task;
  // The worker thread waits for a reply that will not come; closing the reply channel lets it
  // return, so the app is not destroyed around a blocked thread.
  script_.stop();
  app_.reset();
  const int redraws = clock_.state->redraws;
  timer();
  EXPECT_EQ(clock_.state->redraws, redraws);
}

TEST_F(RequestQueue, ASuccessKeepsAnErrorShownDuringTheJob) {
  app_->enqueue(commit(), Page::ReviewResult);
  ASSERT_TRUE(script_.wait_for_commands(1));
  // On success the status normally goes back to "Ready"; with an error showing it is kept, while
  // the job's page is still returned.
  app_->fail("Cannot save the preferences.");
  script_.finish(success());
  EXPECT_EQ(testing::close_running_job(*app_).value(), Page::ReviewResult);
  EXPECT_EQ(app_->status, "Cannot save the preferences.");
  EXPECT_TRUE(app_->status_is_error);
}

TEST_F(RequestQueue, AClassificationInTheClosingEventIsAdoptedAndSaved) {
  app_->enqueue(jobs::command::Classify{Json::object()}, Page::ImageType);
  ASSERT_TRUE(script_.wait_for_commands(1));
  // Taken over in the order category, quality, palette mode: 2, 0 and 1.
  const jobs::Classification reported{2, 0, 1};
  script_.finish(jobs::Outcome{reported});
  EXPECT_EQ(testing::close_running_job(*app_).value(), Page::ImageType);
  EXPECT_EQ(app_->classification, reported);
  EXPECT_EQ(app_->settings.category, 2);
  EXPECT_EQ(app_->settings.quality, 0);
  EXPECT_EQ(app_->settings.palette_mode, 1);
  EXPECT_TRUE(std::filesystem::exists(folder_ / "gui.json"));
}

TEST_F(RequestQueue, CancelWithAJobRunningWaitsForItsClosingEvent) {
  app_->enqueue(gesture());
  ASSERT_TRUE(script_.wait_for_commands(1));
  app_->dialog = Dialog{dialog::About{}};
  app_->enqueue(commit(), Page::ImageType);
  // Set by hand to show that cancelling also drops the page of the running job, which was queued
  // without one.
  app_->page_after_job = Page::ReviewResult;

  app_->cancel_work();
  EXPECT_EQ(app_->status, "Cancelling");
  EXPECT_FALSE(app_->status_is_error);
  EXPECT_TRUE(app_->pending.empty());
  EXPECT_EQ(app_->pending_count, 0u);
  EXPECT_FALSE(app_->page_after_job.has_value());
  EXPECT_EQ(app_->counted_job, CountedJob::counted);  // gestures wait for the cancelled job
  EXPECT_TRUE(app_->cancellation_requested());

  // Whatever the worker answers, the job ends cancelled.
  script_.finish(success());
  // The worker reported success, yet the outcome comes back as an error because the cancellation
  // was requested first.
  const auto closed = testing::close_running_job(*app_);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(app_->status, "Cancelled");
  EXPECT_TRUE(app_->status_is_error);
}

// With nothing running no closing event will come, so the window must not
// stay on "Cancelling".
TEST_F(RequestQueue, CancelWithNothingRunningIsCancelledAtOnce) {
  for (const bool error_shown : {false, true}) {
    SCOPED_TRACE(error_shown);
    app_->dialog = Dialog{dialog::About{}};
    app_->enqueue(commit(), Page::ImageType);
    app_->status = error_shown ? "Cannot save the preferences." : "Ready";
    app_->status_is_error = error_shown;
    app_->auto_update.pending[0] = true;
    app_->auto_update.deadline = Instant{} + 1s;

    app_->cancel_work();
    EXPECT_EQ(app_->status, "Cancelled");
    // The sentence is replaced but the error flag stays as it was: "Cancelled" is marked as an
    // error in the second round alone.
    EXPECT_EQ(app_->status_is_error, error_shown);
    EXPECT_TRUE(app_->pending.empty());
    EXPECT_EQ(app_->pending_count, 0u);
    EXPECT_EQ(app_->counted_job, CountedJob::none);
    EXPECT_FALSE(app_->auto_update.pending[0]);
    EXPECT_FALSE(app_->auto_update.deadline.has_value());

    // The next job is not taken for cancelled.
    app_->dialog.reset();
    app_->enqueue(commit());
    ASSERT_TRUE(app_->busy);
    EXPECT_FALSE(app_->cancellation_requested());
    // No wait for the command is needed: the reply stays in its channel until the worker asks for
    // it. Closing the job also lets the second round begin with nothing running.
    script_.finish(success());
    EXPECT_TRUE(testing::close_running_job(*app_).has_value());
  }
}

TEST_F(RequestQueue, ClosingTheDocumentKeepsItsPicturesAliveAndForgetsItsChoices) {
  const auto source = std::make_shared<const QImage>(2, 2, QImage::Format_ARGB32);
  const auto segmentation = std::make_shared<const QImage>(2, 2, QImage::Format_ARGB32);
  app_->source_image = source;
  app_->view.emplace();
  app_->view->segmentation_image = segmentation;
  app_->source_size_choice = SourceSizeChoice::shrink;
  app_->source_size_applied = true;
  app_->classification = jobs::Classification{2, 0, 1};
  app_->classification_reported = true;

  app_->close_document();
  EXPECT_FALSE(app_->view.has_value());
  EXPECT_EQ(app_->source_image, nullptr);
  // Shared pointers compare by address, so these must be the same two pictures, with the source
  // first. The list still holds each of them after the view and source_image have let go.
  EXPECT_EQ(app_->workflows.retired_images, (std::vector<jobs::RenderImage>{source, segmentation}));
  EXPECT_EQ(app_->source_size_choice, SourceSizeChoice::no_choice);
  EXPECT_FALSE(app_->source_size_applied);
  EXPECT_FALSE(app_->classification.has_value());
  EXPECT_FALSE(app_->classification_reported);
}

using WithoutWorker = testing::AppTest;

TEST_F(WithoutWorker, AWorkerThatCannotStartLeavesTheViewUsableAndEachSubmissionSaysSo) {
  start([](jobs::WorkerStart) -> std::expected<jobs::Worker, std::string> {
    return std::unexpected(std::string("Cannot start image worker: Resource temporarily unavailable"));
  });
  EXPECT_FALSE(app_->worker.has_value());
  EXPECT_EQ(app_->status, "Cannot start image worker: Resource temporarily unavailable");
  EXPECT_TRUE(app_->status_is_error);

  app_->dialog = Dialog{dialog::About{}};
  app_->enqueue(jobs::command::OpenFile{"/tmp/a.png", Json::object()}, Page::WizardMode);
  app_->enqueue(commit());
  app_->dialog.reset();
  app_->status = "Ready";
  app_->status_is_error = false;
  // Each attempt drops only the command it tried, with its page.
  app_->start_pending();
  EXPECT_EQ(app_->status, "The image worker is unavailable.");
  EXPECT_TRUE(app_->status_is_error);
  EXPECT_FALSE(app_->busy);
  EXPECT_FALSE(app_->page_after_job.has_value());
  ASSERT_EQ(app_->pending.size(), 1u);
  EXPECT_EQ(app_->pending_count, 1u);
  app_->start_pending();
  EXPECT_TRUE(app_->pending.empty());
  EXPECT_EQ(app_->pending_count, 0u);
}

TEST_F(WithoutWorker, AWorkerThatEndedRefusesTheSubmissionAndTheViewStaysIdle) {
  // The loop given to the worker has an empty body, so its thread ends at once although the start
  // succeeded and a handle exists.
  start([](jobs::WorkerStart initial) { return jobs::Worker::start(std::move(initial), [](auto&&...) {}); });
  ASSERT_TRUE(app_->worker.has_value());
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Waits until the closed channel can be seen from this side; a submission made earlier could
  // race with the ending thread. The time limit keeps the test from hanging.
  while (app_->worker->try_take().status != RecvStatus::closed && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  app_->enqueue(commit(), Page::ImageType);
  EXPECT_EQ(app_->status, "Image worker stopped unexpectedly.");
  EXPECT_TRUE(app_->status_is_error);
  EXPECT_FALSE(app_->busy);
  EXPECT_TRUE(app_->pending.empty());
}

}  // namespace
}  // namespace quillory::gui
