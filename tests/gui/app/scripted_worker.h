#pragma once
// A stand-in for the image worker whose answers the test writes: the worker
// thread records every command it receives and then waits until the test
// replies with the events that command produces. The test decides when each
// job ends, so ordering and timing rules can be checked step by step.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "gui/app/quillory_app.h"
#include "gui/worker/channel.h"
#include "gui/worker/worker.h"
#include "tests/gui/app/app_test_host.h"
#include "tests/gui/worker/scratch_folder.h"

namespace quillory::gui::testing {

class ScriptedWorker {
 public:
  // What AppHost::start_worker calls: a real worker handle running the
  // scripted loop.
  std::function<std::expected<jobs::Worker, std::string>(jobs::WorkerStart)> starter() {
    return [shared = shared_](jobs::WorkerStart start) {
      return jobs::Worker::start(std::move(start),
                                 [shared](ImageDocument, std::int32_t, Receiver<jobs::Command>& commands,
                                          Sender<jobs::Event>& events, auto&&...) {
                                   while (auto command = commands.recv()) {
                                     {
                                       std::lock_guard lock(shared->mutex);
                                       shared->received.push_back(std::move(*command));
                                     }
                                     shared->changed.notify_all();
                                     auto reply = shared->replies.receiver.recv();
                                     if (!reply) return;
                                     for (jobs::Event& event : *reply) events.send(std::move(event));
                                   }
                                 });
    };
  }

  // Waits (bounded) until the worker has received `count` commands in all.
  bool wait_for_commands(std::size_t count) {
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_for(lock, std::chrono::seconds(30), [&] { return shared_->received.size() >= count; });
  }

  std::size_t received_count() {
    std::lock_guard lock(shared_->mutex);
    return shared_->received.size();
  }

  jobs::Command received(std::size_t index) {
    std::lock_guard lock(shared_->mutex);
    return shared_->received.at(index);
  }

  // Ends the job the worker is on with these events (the closing event last).
  void reply(std::vector<jobs::Event> events) { shared_->replies.sender.send(std::move(events)); }
  void finish(jobs::Outcome outcome) {
    std::vector<jobs::Event> events;
    events.emplace_back(jobs::event::CommandFinished{std::move(outcome)});
    reply(std::move(events));
  }

  // Ends the scripted loop: the worker thread returns and its channel closes.
  void stop() { shared_->replies.sender.close(); }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<jobs::Command> received;
    Channel<std::vector<jobs::Event>> replies = make_channel<std::vector<jobs::Event>>();
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// Takes the worker's events until the running job's closing event and
// applies the queue's part of it as the result loop does: close the job,
// then submit the next one. Gives the closing outcome.
inline std::expected<std::optional<Page>, std::string> close_running_job(QuilloryApp& app) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (app.worker && std::chrono::steady_clock::now() < deadline) {
    auto got = app.worker->try_take();
    if (got.status == RecvStatus::empty) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (got.status == RecvStatus::closed) break;
    if (auto* finished = std::get_if<jobs::event::CommandFinished>(&*got.value)) {
      auto closed = app.close_job(finished->outcome);
      app.start_pending();
      return closed;
    }
  }
  ADD_FAILURE() << "the job did not close";
  return std::unexpected(std::string("no closing event"));
}

// A test of the view: a preferences file in a scratch folder of its own, the
// hand-moved clock, and the scripted worker (or another starter).
class AppTest : public ::testing::Test {
 protected:
  using Starter = std::function<std::expected<jobs::Worker, std::string>(jobs::WorkerStart)>;

  void SetUp() override { folder_ = test_folders::fresh_scratch_folder("quillory-app-"); }
  void TearDown() override {
    script_.stop();
    app_.reset();
    std::filesystem::remove_all(folder_);
  }

  std::expected<std::unique_ptr<QuilloryApp>, std::string> make(Starter starter = nullptr) {
    AppHost host = clock_.host();
    host.start_worker = starter ? std::move(starter) : script_.starter();
    return QuilloryApp::with_preferences(folder_ / "gui.json", std::move(host));
  }
  void start(Starter starter = nullptr) {
    auto made = make(std::move(starter));
    ASSERT_TRUE(made.has_value()) << made.error();
    app_ = std::move(*made);
  }

  std::filesystem::path folder_;
  TestHost clock_;
  ScriptedWorker script_;
  std::unique_ptr<QuilloryApp> app_;
};

}  // namespace quillory::gui::testing
