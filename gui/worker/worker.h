#pragma once
// The window's handle of the image worker: one thread named
// "quillory-document" that owns the engine document and runs one command at
// a time. The window talks to it only through channels, polls its events
// without blocking, and may ask it to stop at any moment.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/document/document_controls.h"
#include "engine/document/image_document.h"
#include "gui/worker/channel.h"
#include "gui/worker/engine_observers.h"
#include "gui/worker/engine_worker.h"
#include "gui/worker/jobs.h"

namespace quillory::gui::jobs {

// What the window shows when the worker's events end without it having
// asked the worker to stop: the thread failed and cannot be trusted again.
inline constexpr std::string_view kWorkerStoppedUnexpectedly =
    "The image worker stopped unexpectedly. Restart Quillory.";

// The worker's starting point: the single-image profile's document settings
// and colour count, the EMF reference device the window read from the
// screen (the worker never looks at the screen itself), and the threads its
// document's stages may use (0: one per hardware thread).
struct WorkerStart {
  DocumentSettings settings;
  std::int32_t color_count = 0;
  std::optional<engine_worker::ReferenceDevice> reference_device;
  std::uint32_t threads = 0;
};

class Worker {
 public:
  // Starts the thread and waits for its start-up report: the document's own
  // sentence when it refuses the settings, "Cannot start image worker: ..."
  // when the system refuses the thread, "The image worker stopped during
  // startup." when the thread ends without a report. A failed start leaves
  // no thread behind.
  static std::expected<Worker, std::string> start(WorkerStart initial);

  // The loop the thread runs once started; engine_worker::run in the
  // program, a scripted stand-in in tests of timing and shutdown.
  using Loop =
      std::function<void(ImageDocument, std::int32_t, Receiver<Command>&, Sender<Event>&, const CancelFlag&,
                         Receiver<engine_worker::TaggedDecision>&, std::optional<engine_worker::ReferenceDevice>)>;
  static std::expected<Worker, std::string> start(WorkerStart initial, Loop loop);

  Worker(Worker&&) noexcept;
  Worker& operator=(Worker&&) noexcept;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  // Cancels, answers a waiting overwrite question with cancel, closes the
  // channels and waits (bounded) for the thread to end.
  ~Worker();

  // Clears the cancel request, then queues the command.
  std::expected<void, std::string> submit(Command command);
  // Asks the running command to stop; never blocks.
  void cancel();
  bool cancellation_requested() const;
  // Answers the overwrite question last taken from the events.
  std::expected<void, std::string> decide(OverwriteDecision decision);
  // The next event without waiting: a value, empty, or closed once the
  // worker thread has ended and everything it sent was taken.
  Received<Event> try_take();

  struct Parts;

 private:
  explicit Worker(std::unique_ptr<Parts> parts);
  void stop();

  std::unique_ptr<Parts> parts_;
};

}  // namespace quillory::gui::jobs
