#include "gui/worker/worker.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/document/session.h"

namespace quillory::gui::jobs {

namespace {

using engine_worker::TaggedDecision;

// How long dropping the handle waits for the thread: a cancelled stage stops
// at its next progress check, far sooner than this.
constexpr auto kStopWait = std::chrono::seconds(10);

// The document's own cancel flag, published once by the worker thread after
// it made the document; empty before.
struct EngineCancelCell {
  CancelFlag flag;
  std::atomic<bool> ready{false};
};

// Set by the thread as its very last act, after everything it owned is gone.
struct Finished {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;

  void set() {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    changed.notify_all();
  }
  bool wait_for(std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return done; });
  }
};

// Start-up report: none for success, else the failure sentence.
using StartReport = std::optional<std::string>;

struct ThreadInputs {
  Receiver<Command> commands;
  Sender<Event> events;
  Receiver<TaggedDecision> decisions;
  Sender<StartReport> startup;
  WorkerStart initial;
  Worker::Loop loop;
  CancelFlag cancel;
  std::shared_ptr<EngineCancelCell> engine_cancel;
};

void name_this_thread() {
  // The name shows in debuggers and system monitors. The system keeps 15
  // characters of it and refuses longer names outright, so it is cut first.
  constexpr std::string_view kName = "quillory-document";
  constexpr std::size_t kKeptCharacters = 15;
  const std::string name(kName.substr(0, kKeptCharacters));
  pthread_setname_np(pthread_self(), name.c_str());
}

void thread_body(ThreadInputs in) {
  name_this_thread();
  CoreSession session;
  ImageDocument document = session.create_document();
  if (auto applied = document.commit_settings(in.initial.settings.to_json()); !applied) {
    in.startup.send(applied.error().message);
    return;
  }
  if (auto threads = document.set_threads(in.initial.threads); !threads) {
    in.startup.send(threads.error().message);
    return;
  }
  if (!in.engine_cancel->ready.load(std::memory_order_acquire)) {
    in.engine_cancel->flag = document.cancel_flag();
    in.engine_cancel->ready.store(true, std::memory_order_release);
  }
  if (!in.startup.send(std::nullopt)) return;
  in.startup.close();
  in.loop(std::move(document), in.initial.color_count, in.commands, in.events, in.cancel, in.decisions,
          in.initial.reference_device);
}

}  // namespace

struct Worker::Parts {
  Sender<Command> commands;
  Receiver<Event> events;
  Sender<TaggedDecision> decisions;
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<EngineCancelCell> engine_cancel = std::make_shared<EngineCancelCell>();
  std::shared_ptr<Finished> finished = std::make_shared<Finished>();
  std::thread thread;
  std::optional<std::uint64_t> last_question;
};

std::expected<Worker, std::string> Worker::start(WorkerStart initial) {
  return start(std::move(initial), &engine_worker::run);
}

std::expected<Worker, std::string> Worker::start(WorkerStart initial, Loop loop) {
  auto parts = std::make_unique<Parts>();
  auto commands = make_channel<Command>();
  auto events = make_channel<Event>();
  auto decisions = make_channel<TaggedDecision>();
  auto startup = make_channel<StartReport>(1);
  parts->commands = std::move(commands.sender);
  parts->events = std::move(events.receiver);
  parts->decisions = std::move(decisions.sender);

  ThreadInputs inputs{std::move(commands.receiver),
                      std::move(events.sender),
                      std::move(decisions.receiver),
                      std::move(startup.sender),
                      std::move(initial),
                      std::move(loop),
                      parts->cancel,
                      parts->engine_cancel};
  try {
    parts->thread = std::thread([inputs = std::move(inputs), finished = parts->finished]() mutable {
      // Nothing may escape the thread: an exception here would end the whole
      // program. Unwinding drops the document and closes the event channel,
      // which tells the window that the worker stopped.
      try {
        thread_body(std::move(inputs));
      } catch (...) {
      }
      finished->set();
    });
  } catch (const std::system_error& error) {
    return std::unexpected("Cannot start image worker: " + error.code().message());
  }

  auto report = startup.receiver.recv();
  if (!report || *report) {
    // The thread ends right after a failed start; leave nothing running.
    parts->thread.join();
    if (!report) return std::unexpected(std::string("The image worker stopped during startup."));
    return std::unexpected(std::move(**report));
  }
  return Worker(std::move(parts));
}

Worker::Worker(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
Worker::Worker(Worker&&) noexcept = default;

Worker& Worker::operator=(Worker&& other) noexcept {
  if (this != &other) {
    stop();
    parts_ = std::move(other.parts_);
  }
  return *this;
}

Worker::~Worker() { stop(); }

void Worker::stop() {
  if (!parts_) return;
  cancel();
  parts_->decisions.send(TaggedDecision{OverwriteDecision::cancel, std::nullopt});
  parts_->commands.close();
  parts_->events.close();
  parts_->decisions.close();
  // Joined rather than left running, so that the thread never outlives what
  // it uses at exit. A thread stuck beyond the bound is let go: waiting
  // forever would hang the window's quit.
  if (parts_->finished->wait_for(kStopWait)) {
    parts_->thread.join();
  } else {
    parts_->thread.detach();
  }
  parts_.reset();
}

std::expected<void, std::string> Worker::submit(Command command) {
  parts_->cancel->store(false);
  // The document keeps a cancel request until the caller starts a new run.
  if (parts_->engine_cancel->ready.load(std::memory_order_acquire)) parts_->engine_cancel->flag.clear();
  if (!parts_->commands.send(std::move(command))) {
    return std::unexpected(std::string("Image worker stopped unexpectedly."));
  }
  return {};
}

void Worker::cancel() {
  parts_->cancel->store(true);
  if (parts_->engine_cancel->ready.load(std::memory_order_acquire)) parts_->engine_cancel->flag->store(true);
}

bool Worker::cancellation_requested() const { return parts_->cancel->load(); }

std::expected<void, std::string> Worker::decide(OverwriteDecision decision) {
  // Before any question there is nothing to answer; tag 0 matches none.
  if (!parts_->decisions.send(TaggedDecision{decision, parts_->last_question.value_or(0)})) {
    return std::unexpected(std::string("Image worker stopped before the overwrite decision."));
  }
  return {};
}

Received<Event> Worker::try_take() {
  auto received = parts_->events.try_recv();
  if (received.value) {
    if (const auto* question = std::get_if<event::OverwriteQuestion>(&*received.value)) {
      parts_->last_question = question->question;
    }
  }
  return received;
}

}  // namespace quillory::gui::jobs
