// The smoke run and the result loop against a scripted stand-in for the
// worker: the script answers each command with the events a real worker
// would send, so the tests decide the order and the outcome of every job.
#include "gui/app/smoke.h"

#include <gtest/gtest.h>

#include "gui/app/quillory_app.h"
#include "gui/worker/scene.h"
#include "tests/gui/app/result_loop_ticks.h"
#include "tests/gui/worker/scratch_folder.h"

#include <QImage>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quillory::gui {
namespace {

using namespace std::chrono_literals;
using jobs::Command;
using jobs::Event;

// What the stand-in worker does: for each command, in order, the events it
// sends back. Runs on the worker thread.
struct Script {
  std::mutex mutex;
  std::vector<std::size_t> seen;  // the kinds of the commands received, in order
  std::function<std::vector<Event>(const Command&)> answer;
  // While false, an export's closing event is held back.
  std::atomic<bool> release_export{true};

  std::vector<std::size_t> kinds() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

constexpr std::size_t kOpen = 0, kCommit = 3, kAutomatic = 7, kExport = 10;

jobs::DocumentView picture(const std::filesystem::path& source, jobs::RenderImage image, bool traced) {
  jobs::DocumentView view;
  view.source_path = source;
  view.source_image = std::move(image);
  view.source_width = 4;
  view.source_height = 4;
  if (traced) view.current_scene = std::make_shared<const Scene>();
  return view;
}

Event success() { return jobs::event::CommandFinished{jobs::Outcome{std::nullopt}}; }
Event failure(std::string text) { return jobs::event::CommandFinished{std::unexpected(std::move(text))}; }

// The answers of a worker whose every job works: the open shows the image,
// the automatic run its trace, the export writes its file.
std::function<std::vector<Event>(const Command&)> working(const std::filesystem::path& source) {
  auto image = std::make_shared<QImage>(4, 4, QImage::Format_ARGB32);
  const_cast<QImage&>(*image).fill(Qt::red);
  return [source, image = jobs::RenderImage(image)](const Command& command) -> std::vector<Event> {
    switch (command.index()) {
      case kOpen: return {jobs::event::Presentation{picture(source, image, false)}, success()};
      case kAutomatic:
        return {jobs::event::Progress{"Fitting", 90}, jobs::event::Presentation{picture(source, image, true)},
                success()};
      case kExport: {
        std::ofstream(std::get<jobs::command::ExportVector>(command).target) << "<svg/>";
        return {success()};
      }
      default: return {success()};
    }
  };
}

class SmokeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = test_folders::fresh_scratch_folder("quillory-smoke-");
    quits_.clear();
    script_ = std::make_shared<Script>();
    script_->answer = working(folder_ / "in.png");
  }
  void TearDown() override {
    app_.reset();
    std::filesystem::remove_all(folder_);
  }

  void start() {
    AppHost host;
    host.start_worker = [script = script_](jobs::WorkerStart initial) {
      return jobs::Worker::start(std::move(initial), [script](ImageDocument, std::int32_t, Receiver<Command>& commands,
                                                              Sender<Event>& events, auto&&...) {
        while (auto command = commands.recv()) {
          {
            std::lock_guard lock(script->mutex);
            script->seen.push_back(command->index());
          }
          std::vector<Event> answers = script->answer(*command);
          for (std::size_t i = 0; i < answers.size(); ++i) {
            const bool closing = i + 1 == answers.size();
            while (closing && command->index() == kExport && !script->release_export) std::this_thread::sleep_for(1ms);
            if (!events.send(std::move(answers[i]))) return;
          }
        }
      });
    };
    auto app = QuilloryApp::with_preferences(folder_ / "gui.json", std::move(host));
    ASSERT_TRUE(app.has_value()) << app.error();
    app_ = std::move(*app);
    app_->smoke.quit = [this](int code) { quits_.push_back(code); };
  }

  bool pump(const std::function<bool()>& done) { return testing::tick_until(*app_, done); }
  bool pump_until_ended() {
    return pump([this] { return app_->smoke.exit_code.has_value(); });
  }

  std::filesystem::path folder_;
  std::shared_ptr<Script> script_;
  std::unique_ptr<QuilloryApp> app_;
  std::vector<int> quits_;
};

TEST_F(SmokeRun, OpensTracesExportsAndQuitsWithZero) {
  ASSERT_NO_FATAL_FAILURE(start());
  app_->start_smoke(folder_ / "in.png", folder_ / "out.svg");
  ASSERT_TRUE(pump_until_ended());
  EXPECT_EQ(script_->kinds(), (std::vector<std::size_t>{kOpen, kAutomatic, kExport}));
  EXPECT_EQ(quits_, std::vector<int>{0});
  EXPECT_EQ(smoke::ending(app_->smoke).code, 0);
  EXPECT_EQ(smoke::ending(app_->smoke).line, "");
  EXPECT_TRUE(app_->smoke_exported);
}

// Jobs of the user's that close successfully while the run waits for its
// own must not be taken for them: not for the automatic run after the open,
// not for the export after the trace.
TEST_F(SmokeRun, MovesOnOnlyAtItsOwnJobsCloses) {
  ASSERT_NO_FATAL_FAILURE(start());
  script_->release_export = false;
  app_->start_smoke(folder_ / "in.png", folder_ / "out.svg");
  app_->enqueue(jobs::command::CommitSettings{app_->task_input()});  // behind the open
  ASSERT_TRUE(pump([this] { return script_->kinds().size() == 3; }));
  app_->enqueue(jobs::command::CommitSettings{app_->task_input()});  // behind the automatic run
  ASSERT_TRUE(pump([this] { return script_->kinds().size() == 5; }));
  EXPECT_EQ(script_->kinds(), (std::vector<std::size_t>{kOpen, kCommit, kAutomatic, kCommit, kExport}));
  // The user's job closed with the trace on show; the export has not.
  for (int tick = 0; tick < 20; ++tick) app_->apply_worker_events();
  EXPECT_FALSE(app_->smoke.exit_code.has_value());
  EXPECT_TRUE(quits_.empty());
  script_->release_export = true;
  ASSERT_TRUE(pump_until_ended());
  EXPECT_EQ(quits_, std::vector<int>{0});
}

// Queueing the automatic run again would repeat it for ever.
TEST_F(SmokeRun, AnAutomaticRunWithoutAResultEndsTheRun) {
  auto works = script_->answer;
  script_->answer = [works](const Command& command) {
    if (command.index() == kAutomatic) return std::vector<Event>{success()};
    return works(command);
  };
  ASSERT_NO_FATAL_FAILURE(start());
  app_->start_smoke(folder_ / "in.png", folder_ / "out.svg");
  ASSERT_TRUE(pump_until_ended());
  EXPECT_EQ(app_->smoke.failure, "The automatic run finished without a vector result.");
  EXPECT_EQ(script_->kinds(), (std::vector<std::size_t>{kOpen, kAutomatic}));
  EXPECT_EQ(quits_, std::vector<int>{1});
}

TEST_F(SmokeRun, AFailureAtAnyStepEndsWithOneAndItsSentence) {
  for (const std::size_t failing : {kOpen, kAutomatic, kExport}) {
    SCOPED_TRACE(failing);
    TearDown();
    SetUp();
    auto works = script_->answer;
    script_->answer = [works, failing](const Command& command) {
      if (command.index() == failing) return std::vector<Event>{failure("Step " + std::to_string(failing) + " broke.")};
      return works(command);
    };
    ASSERT_NO_FATAL_FAILURE(start());
    app_->start_smoke(folder_ / "in.png", folder_ / "out.svg");
    ASSERT_TRUE(pump_until_ended());
    EXPECT_EQ(quits_, std::vector<int>{1});
    EXPECT_EQ(smoke::ending(app_->smoke).code, 1);
    EXPECT_EQ(smoke::ending(app_->smoke).line, "Step " + std::to_string(failing) + " broke.");
    // The failure is on the window's status line too.
    EXPECT_EQ(app_->status, "Step " + std::to_string(failing) + " broke.");
    EXPECT_TRUE(app_->status_is_error);
    EXPECT_EQ(script_->kinds().back(), failing);
  }
}

// An export that reports success but leaves nothing behind is a failure.
TEST_F(SmokeRun, AnExportThatLeftNoFileFails) {
  auto works = script_->answer;
  script_->answer = [works](const Command& command) {
    if (command.index() == kExport) return std::vector<Event>{success()};
    return works(command);
  };
  ASSERT_NO_FATAL_FAILURE(start());
  const std::filesystem::path output = folder_ / "out.svg";
  app_->start_smoke(folder_ / "in.png", output);
  ASSERT_TRUE(pump_until_ended());
  EXPECT_EQ(quits_, std::vector<int>{1});
  EXPECT_TRUE(app_->smoke.failure.starts_with("The smoke run's export left no file at " + output.string() + ": "))
      << app_->smoke.failure;
}

TEST(SmokeOutput, MustExistAndHoldSomething) {
  const std::filesystem::path folder = test_folders::fresh_scratch_folder("quillory-smoke-output-");
  EXPECT_FALSE(smoke::check_output(folder / "missing.svg").has_value());
  std::ofstream(folder / "empty.svg").close();
  EXPECT_EQ(smoke::check_output(folder / "empty.svg").error(),
            "The smoke run's export left an empty file at " + (folder / "empty.svg").string() + ".");
  std::ofstream(folder / "full.svg") << "<svg/>";
  EXPECT_TRUE(smoke::check_output(folder / "full.svg").has_value());
  std::filesystem::remove_all(folder);
}

TEST_F(SmokeRun, ALostWorkerEndsTheRunWithOne) {
  script_->answer = [](const Command&) -> std::vector<Event> { throw std::logic_error("the worker broke"); };
  ASSERT_NO_FATAL_FAILURE(start());
  app_->start_smoke(folder_ / "in.png", folder_ / "out.svg");
  ASSERT_TRUE(pump_until_ended());
  EXPECT_EQ(app_->smoke.failure, jobs::kWorkerStoppedUnexpectedly);
  EXPECT_EQ(quits_, std::vector<int>{1});
  EXPECT_FALSE(app_->worker.has_value());
}

// Closing the window before the export's close ends the event loop without
// the run having ended: that is a failure, never a pass.
TEST_F(SmokeRun, AWindowClosedBeforeTheExportFinishedIsAFailure) {
  ASSERT_NO_FATAL_FAILURE(start());
  script_->release_export = false;
  app_->start_smoke(folder_ / "in.png", folder_ / "out.svg");
  ASSERT_TRUE(pump([this] { return script_->kinds().size() == 3; }));
  const smoke::Ending ending = smoke::ending(app_->smoke);
  EXPECT_EQ(ending.code, 1);
  EXPECT_EQ(ending.line, "Smoke run ended before the export finished.");
  script_->release_export = true;
}

TEST_F(SmokeRun, AnUnresolvableImageEndsTheRunAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start());
  app_->start_smoke("", folder_ / "out.svg");
  ASSERT_TRUE(app_->smoke.exit_code.has_value());
  EXPECT_EQ(*app_->smoke.exit_code, 1);
  EXPECT_TRUE(app_->smoke.failure.starts_with("Cannot resolve the source path: ")) << app_->smoke.failure;
  EXPECT_TRUE(script_->kinds().empty());
}

}  // namespace
}  // namespace quillory::gui
