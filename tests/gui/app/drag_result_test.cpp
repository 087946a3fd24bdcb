/*
 * Drives the path by which a vector result becomes a file that can be dragged out of the window,
 * and the sweep that deletes leftover export folders. The app sends commands to a scripted worker;
 * a test reads them, scripts the answering events and pumps those back into the app until the job
 * closes. The state in app_->drag is idle, preparing, ready or failed, and a request number ties
 * an answer to the preparation that asked for it. Files and folders are real, so shared ownership
 * of a DragFile shows on disk. The sweep tests at the end need no app.
 */
#include "gui/app/drag_result.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "engine/core/platform.h"
#include "gui/app/quillory_app.h"
#include "gui/worker/scene.h"
#include "tests/gui/app/scripted_worker.h"

namespace quillory::gui {
namespace {

namespace fs = std::filesystem;
using testing::AppTest;

// Puts the app where prepare_drag() sends a command: worker started, a vector result in the view,
// and the export page open. A test that wants nothing prepared has to take one of these away.
class DragResultTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    start();
    show_result();
    app_->wizard.page = Page::ExportResult;
  }

  // A document view whose vector result is a fresh shared scene.
  void show_result() {
    jobs::DocumentView view;
    view.source_path = folder_ / "photo.png";
    // An empty scene is enough, because the drag key tells results apart by the shared object:
    // another empty scene already counts as a new result in the key test below.
    view.current_scene = std::make_shared<const Scene>();
    app_->view = std::move(view);
  }

  // Applies the worker's events as the result loop does for the drag file,
  // up to and including the running job's closing event.
  void apply_until_closed() {
    // Bounds the wait, so that a closing event that never comes fails the test after 30 seconds
    // instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      auto got = app_->worker->try_take();
      // The answer may not have arrived yet, so an empty queue means polling again rather than
      // failing.
      if (got.status == RecvStatus::empty) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      // A fatal assertion leaves this helper only; the calling test runs on with the state reached
      // so far.
      ASSERT_EQ(got.status, RecvStatus::value);
      // Events of other kinds are taken from the queue and ignored.
      if (auto* ready = std::get_if<jobs::event::DragFileReady>(&*got.value)) {
        app_->drag_file_ready(std::move(*ready));
      } else if (auto* finished = std::get_if<jobs::event::CommandFinished>(&*got.value)) {
        (void)app_->close_job(finished->outcome);
        // The order matters: the closed job frees the app, then a job the user queued starts, and
        // a drag file is wanted last. As prepare_drag() does nothing while the app is busy, the
        // user's job goes first.
        app_->start_pending();
        app_->prepare_drag();
        return;
      }
    }
    FAIL() << "the job did not close";
  }

  // The index counts every command the worker has received, not just drag exports, and the wait is
  // for index + 1 of them. Another kind of command is reported here, and std::get then throws.
  jobs::command::ExportDrag drag_command(std::size_t index) {
    EXPECT_TRUE(script_.wait_for_commands(index + 1));
    jobs::Command command = script_.received(index);
    EXPECT_TRUE(std::holds_alternative<jobs::command::ExportDrag>(command));
    return std::get<jobs::command::ExportDrag>(command);
  }

  // Plays the worker's part: makes the export folder the command names and puts a small file in
  // it. The caller becomes an owner of the folder, so a test that watches it disappear must give
  // up its own reference first.
  std::shared_ptr<const jobs::DragFile> made_file(const jobs::command::ExportDrag& command) {
    auto file = jobs::DragFile::create(command.drag_directory, folder_ / "photo.png", command.format);
    EXPECT_TRUE(file.has_value());
    std::ofstream(file.value()->path) << "%!PS";
    return std::move(*file);
  }

  // The request number is a parameter of its own, so a test can send an answer whenever it likes,
  // even after the preparation was cancelled. Without a third argument the job closes as a success
  // that carries no classification.
  void answer(std::uint64_t request, std::expected<std::shared_ptr<const jobs::DragFile>, std::string> outcome,
              jobs::Outcome closing = std::optional<jobs::Classification>{}) {
    std::vector<jobs::Event> events;
    // The file event has to come before the closing one, since apply_until_closed() returns at the
    // closing and would leave a later event unread.
    events.emplace_back(jobs::event::DragFileReady{std::move(outcome), request});
    events.emplace_back(jobs::event::CommandFinished{std::move(closing)});
    script_.reply(std::move(events));
    apply_until_closed();
  }

  // A ready state for the current view, made without the worker.
  std::shared_ptr<const jobs::DragFile> ready_without_worker() {
    auto made = jobs::DragFile::create(app_->drag_folder(), folder_ / "photo.png", "ai");
    EXPECT_TRUE(made.has_value());
    std::shared_ptr<const jobs::DragFile> file = std::move(*made);
    // The key takes the options and scene now in the app, and raises the shared counter so that
    // the state has a request number of its own.
    DragResult::Key key{app_->export_options(), app_->view->current_scene, false, "ai", ++app_->drag.counter};
    app_->drag.preparation = DragResult::Ready{std::move(key), file};
    return file;
  }

  // Prepares request 1 and answers it with a real file; gives the file.
  std::shared_ptr<const jobs::DragFile> prepare_ready() {
    app_->prepare_drag();
    // Reading command 0 means this helper works just once per test, before the worker has received
    // anything else.
    const auto command = drag_command(0);
    auto file = made_file(command);
    answer(command.request, file);
    EXPECT_NE(app_->drag.ready(), nullptr);
    return file;
  }
};

TEST_F(DragResultTest, PreparesOnceAndAsksTheWorkerForTheDragExport) {
  app_->prepare_drag();
  const auto command = drag_command(0);
  EXPECT_EQ(command.drag_directory, folder_ / "drag-exports");
  // Compared as text, so a different key order fails here as well as a different default.
  EXPECT_EQ(command.export_options.dump(),
            R"({"layout":"grouped-cutouts","curveMode":"dense-lines","thinStroke":false,"compact":false})");
  EXPECT_EQ(command.format, "ai");
  EXPECT_EQ(command.request, 1u);
  // A preparation occupies the worker like other jobs, so the app is busy for as long as it is
  // preparing.
  EXPECT_TRUE(app_->drag.is_preparing());
  EXPECT_TRUE(app_->busy);

  auto file = made_file(command);
  answer(1, file);
  ASSERT_NE(app_->drag.ready(), nullptr);
  EXPECT_EQ(app_->drag.ready()->file, file);
  // Ready and still matching: redraws and later closings ask nothing more.
  app_->prepare_drag();
  EXPECT_EQ(app_->pending.size(), 0u);
  EXPECT_FALSE(app_->busy);
  EXPECT_EQ(script_.received_count(), 1u);
}

TEST_F(DragResultTest, AChangedLayoutPreparesAgainAndTheOldFolderGoes) {
  std::shared_ptr<const jobs::DragFile> first = prepare_ready();
  const fs::path old_folder = first->folder;
  // Leaves the app's ready state as the last owner. With this reference still held, the folder
  // could not go when the state is replaced.
  first.reset();
  ASSERT_TRUE(fs::exists(old_folder));  // the ready state still holds it

  app_->preferences.layout = "cutouts";
  // A changed preference does not touch the ready state by itself; its key merely stops matching,
  // and the next prepare_drag() acts on that.
  ASSERT_FALSE(app_->drag.ready()->key.matches(*app_));
  app_->prepare_drag();
  const auto second = drag_command(1);
  EXPECT_EQ(second.request, 2u);
  EXPECT_EQ(second.export_options.at("layout"), "cutouts");
  // Checked before the second answer: the old folder goes when the new preparation replaces the
  // ready state, not when the new file arrives.
  EXPECT_FALSE(fs::exists(old_folder));
  answer(2, made_file(second));
  EXPECT_NE(app_->drag.ready(), nullptr);
}

TEST_F(DragResultTest, EveryPartOfTheKeyMakesTheFileStale) {
  struct Case {
    const char* what;
    std::function<void(QuilloryApp&)> change;
  };
  // Every case changes one thing to something other than its present value. Setting the layout to
  // "grouped-cutouts", for example, would change nothing and the key would still match.
  const Case cases[] = {
      {"layout", [](QuilloryApp& app) { app.preferences.layout = "stacked"; }},
      {"curve mode", [](QuilloryApp& app) { app.preferences.curve_mode = "splines"; }},
      {"thin stroke", [](QuilloryApp& app) { app.preferences.thin_stroke = true; }},
      {"compact EPS", [](QuilloryApp& app) { app.preferences.compact_eps = true; }},
      {"drag format", [](QuilloryApp& app) { app.preferences.drag_result.modes[0].format = "svg"; }},
      {"mode", [](QuilloryApp& app) { app.settings.advanced = true; }},
      {"new vector result", [](QuilloryApp& app) { app.view->current_scene = std::make_shared<const Scene>(); }},
      {"no vector result", [](QuilloryApp& app) { app.view->current_scene.reset(); }},
      {"no view", [](QuilloryApp& app) { app.view.reset(); }},
  };
  prepare_ready();
  const DragResult::Key key = app_->drag.ready()->key;
  ASSERT_TRUE(key.matches(*app_));
  const auto preferences = app_->preferences;
  const auto settings = app_->settings;
  // The saved view shares the scene pointer, so putting it back restores the very same scene and
  // the key matches again before the next case.
  const auto view = app_->view;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change(*app_);
    EXPECT_FALSE(key.matches(*app_));
    app_->preferences = preferences;
    app_->settings = settings;
    app_->view = view;
    EXPECT_TRUE(key.matches(*app_));
  }
  // A missing or mistyped option counts as different too.
  DragResult::Key mistyped = key;
  // The option is false in the real key, and the number 0 is not accepted in its place: type and
  // value must both agree.
  mistyped.options["thinStroke"] = 0;
  EXPECT_FALSE(mistyped.matches(*app_));
  mistyped.options = key.options;
  mistyped.options.erase("compact");
  EXPECT_FALSE(mistyped.matches(*app_));
}

TEST_F(DragResultTest, AFailureIsNotRetriedUntilRetryAndKeepsTheQueuedJobs) {
  app_->prepare_drag();
  const auto command = drag_command(0);
  // The user queues work while the drag file is being prepared.
  app_->enqueue(jobs::command::ProcessStage{app_->task_input(), "fitting"});
  // The app is busy with the preparation, so the new job waits in the queue.
  ASSERT_EQ(app_->pending.size(), 1u);

  // The same failure arrives twice, once as the answer to the drag request and once as the job's
  // closing outcome. The first sets the failed state; the second must neither drop the queue nor
  // turn the status line into an error.
  answer(command.request, std::unexpected(std::string("Cannot create drag export directory: Permission denied")),
         std::unexpected(std::string("Cannot create drag export directory: Permission denied")));
  ASSERT_NE(app_->drag.failed(), nullptr);
  EXPECT_EQ(app_->drag.failed()->message, "Cannot create drag export directory: Permission denied");
  // The user's job went on to the worker instead of being dropped, and the
  // status line carries no error: the drag box shows the failure.
  ASSERT_TRUE(script_.wait_for_commands(2));
  EXPECT_TRUE(std::holds_alternative<jobs::command::ProcessStage>(script_.received(1)));
  EXPECT_FALSE(app_->status_is_error);
  script_.finish(std::optional<jobs::Classification>{});
  apply_until_closed();

  // Closings and redraws leave the failure alone.
  app_->prepare_drag();
  app_->prepare_drag();
  // The two commands are the drag export and the user's stage; the calls on the failed state added
  // none.
  EXPECT_EQ(script_.received_count(), 2u);
  EXPECT_NE(app_->drag.failed(), nullptr);

  // "Retry preparation" makes it idle; the next call asks again.
  app_->drag.invalidate();
  app_->prepare_drag();
  // Index and request differ here: command 2 is the third the worker received, but request 2 is
  // the second preparation. The user's stage takes no request number, nor do calls that leave a
  // failure alone.
  EXPECT_EQ(drag_command(2).request, 2u);
}

TEST_F(DragResultTest, CancellingAPreparationFailsItAndAnAnswerForAnOlderRequestIsDropped) {
  app_->prepare_drag();
  const auto command = drag_command(0);
  // Cancelling changes the app's state at once, while the worker's job stays open and can still
  // deliver its file.
  app_->drag.cancel_preparation();
  ASSERT_NE(app_->drag.failed(), nullptr);
  EXPECT_EQ(app_->drag.failed()->message, "Preparation cancelled");
  EXPECT_EQ(app_->drag.failed()->key.request, 1u);

  // The worker's late answer is stale: the state stays and its folder goes.
  auto late = made_file(command);
  const fs::path late_folder = late->folder;
  // The answer carries request 1, the same number as the failed key, so an equal number is not
  // enough for it to be taken. Moving the pointer leaves no owner here, and dropping the answer
  // therefore deletes the folder.
  answer(1, std::move(late));
  EXPECT_NE(app_->drag.failed(), nullptr);
  EXPECT_FALSE(fs::exists(late_folder));
}

TEST_F(DragResultTest, NothingIsPreparedWhileTheWindowIsNotIdleOnTheExportPage) {
  struct Case {
    const char* what;
    std::function<void(QuilloryApp&)> change;
  };
  const Case cases[] = {
      {"busy", [](QuilloryApp& app) { app.busy = true; }},
      {"batch mode", [](QuilloryApp& app) { app.batch = app.batch_queue.snapshot(); }},
      {"dialog", [](QuilloryApp& app) { app.dialog.emplace(std::in_place_type<dialog::About>); }},
      {"other page", [](QuilloryApp& app) { app.wizard.page = Page::ReviewResult; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One obstacle at a time, to show that each is enough alone; all four are cleared again below,
    // whichever was set.
    c.change(*app_);
    app_->prepare_drag();
    EXPECT_TRUE(std::holds_alternative<DragResult::Idle>(app_->drag.preparation));
    EXPECT_EQ(app_->pending.size(), 0u);
    app_->busy = false;
    app_->batch.reset();
    app_->dialog.reset();
    app_->wizard.page = Page::ExportResult;
  }
  EXPECT_EQ(script_.received_count(), 0u);
  // Without a vector result the preparation is idle.
  app_->drag.preparation = DragResult::Failed{"earlier", {}};
  app_->view->current_scene.reset();
  app_->prepare_drag();
  EXPECT_TRUE(std::holds_alternative<DragResult::Idle>(app_->drag.preparation));
}

TEST_F(DragResultTest, ADragReleasedInsideTheWindowEndsSilentlyAndKeepsTheFile) {
  auto file = prepare_ready();
  // A file other than the one in the ready state is refused, even with no drag under way.
  EXPECT_FALSE(app_->begin_result_drag(std::make_shared<const jobs::DragFile>(fs::path("/x"), fs::path("/x/a.ai"))));
  ASSERT_TRUE(app_->begin_result_drag(file));
  EXPECT_FALSE(app_->begin_result_drag(file));  // one drag at a time
  // A known text, to show that a silent end leaves the status line as it was.
  app_->status = "Ready";
  app_->internal_drag_released();
  EXPECT_EQ(app_->drag.active, nullptr);
  EXPECT_EQ(app_->status, "Ready");
  EXPECT_FALSE(file->keep.load());
  EXPECT_EQ(app_->drag.ready()->file, file);
  EXPECT_TRUE(app_->begin_result_drag(file));  // the next drag takes the same file
}

TEST_F(DragResultTest, ADragOutOfTheWindowOffersTheFileAndReportsTheOutcome) {
  struct Case {
    drag_result::SystemDrag ending;
    std::string message;
    std::string status;
    bool error;
    bool keep;
  };
  // The first two endings have fixed status texts, while lost and failed show the message that
  // came with them. The keep flag ends up true in the cases where the system drag had begun, and
  // false for the lost one, which never did.
  const Case cases[] = {
      {drag_result::SystemDrag::dropped, "", "Vector file dropped", false, true},
      {drag_result::SystemDrag::cancelled, "", "Drag cancelled", false, true},
      {drag_result::SystemDrag::lost, "No drop target took the file.", "No drop target took the file.", true, false},
      {drag_result::SystemDrag::failed, "The receiver went away.", "The receiver went away.", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    auto file = ready_without_worker();
    int minimized = 0;
    int stopped = 0;
    app_->minimize_window = [&] { ++minimized; };
    app_->stop_system_drag = [&] { ++stopped; };
    app_->preferences.drag_result.modes[0].minimize = true;
    // Without a drag nothing is offered and events are ignored.
    EXPECT_FALSE(app_->result_drag_payload(file).has_value());
    app_->drag_event(drag_result::SystemDrag::dropped);
    EXPECT_EQ(stopped, 0);

    ASSERT_TRUE(app_->begin_result_drag(file));
    const auto payload = app_->result_drag_payload(file);
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(*payload, std::vector<fs::path>{file->path});
    // Taking the payload is what hands the drag to the system. In the lost case no "began"
    // follows, yet the release below must still leave the drag active.
    EXPECT_TRUE(app_->drag.payload_taken);
    if (c.ending != drag_result::SystemDrag::lost) {
      app_->drag_event(drag_result::SystemDrag::began);
      EXPECT_EQ(app_->status, "Dragging vector file");
      EXPECT_EQ(minimized, 1);
    }
    // Released after leaving: the system ends it, not the window.
    app_->internal_drag_released();
    EXPECT_NE(app_->drag.active, nullptr);
    app_->drag_event(c.ending, c.message);
    EXPECT_EQ(app_->drag.active, nullptr);
    EXPECT_EQ(app_->status, c.status);
    EXPECT_EQ(app_->status_is_error, c.error);
    EXPECT_EQ(file->keep.load(), c.keep);
    // One stop per drag, whichever way it ended; the event ignored earlier, without a drag, did
    // not count.
    EXPECT_EQ(stopped, 1);
    // Both callbacks capture counters of this loop pass by reference, so they must be cleared
    // before those go out of scope.
    app_->minimize_window = nullptr;
    app_->stop_system_drag = nullptr;
    app_->drag.invalidate();
  }
}

TEST(DragExportSweep, RemovesOnlyOldFoldersOfProcessesThatAreGone) {
  const fs::path folder = test_folders::fresh_scratch_folder("quillory-drag-sweep-");
  const auto now = fs::file_time_type::clock::now();
  // The two ages lie an hour either side of a day, so the age limit is somewhere between 23 and 25
  // hours.
  const auto old = now - std::chrono::hours(25);
  const auto young = now - std::chrono::hours(23);
  struct Case {
    const char* name;
    bool directory;
    fs::file_time_type changed;
    bool removed;
  };
  // Process 41 is gone, process 42 still runs.
  const Case cases[] = {
      {"41-0", true, old, true},   {"41-17", true, old, true},  {"41-1", true, young, false},
      {"42-0", true, old, false},  {"notes", true, old, false}, {"41-", true, old, false},
      {"-3", true, old, false},    {"41-2x", true, old, false}, {"x41-2", true, old, false},
      {"41-3", false, old, false},  // a plain file of that name is not ours
  };
  for (const Case& c : cases) {
    const fs::path path = folder / c.name;
    if (c.directory) {
      fs::create_directory(path);
      std::ofstream(path / "photo.ai") << "x";
      fs::last_write_time(path / "photo.ai", c.changed);
    } else {
      std::ofstream(path) << "x";
    }
    // Set last, because creating the file inside a folder updates the folder's own time.
    fs::last_write_time(path, c.changed);
  }
  // The clock value and the process check are passed in, so the result does not depend on which
  // processes happen to run.
  const auto removed = drag_result::remove_stale_exports(folder, now, [](std::uint32_t pid) { return pid == 42; });
  EXPECT_EQ(removed.size(), 2u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(folder / c.name), !c.removed);
  }
  // No drag-exports folder at all is nothing to do.
  EXPECT_TRUE(drag_result::remove_stale_exports(folder / "missing", now, [](std::uint32_t) { return false; }).empty());
  fs::remove_all(folder);
}

TEST(DragExportSweep, TheProcessCheckKnowsThisProcessAndAnIdNoProcessHas) {
  // Asks the real system, unlike the sweep above, which brings its own answer.
  EXPECT_TRUE(platform::process_running(platform::process_id()));
  EXPECT_FALSE(platform::process_running(0));
  EXPECT_FALSE(platform::process_running(0xFFFFFFFFu));
}

TEST(DragExportSweep, TheFolderLiesBesideThePreferencesFile) {
  // Just the last part of the path is replaced; the preferences file need not exist.
  EXPECT_EQ(drag_result::drag_folder("/home/u/.config/quillory/gui.json"),
            fs::path("/home/u/.config/quillory/drag-exports"));
}

}  // namespace
}  // namespace quillory::gui
