#pragma once
// Converting a whole batch queue with one set of settings: each file loaded
// into the run's document, traced with the automatic stages and saved as a
// vector file in the batch's output folder. Before the first file the run
// asks once what to do with outputs that exist already (overwrite them all,
// skip them, or cancel), and it keeps a text log of everything it did.
//
// The run starts no threads: it works on the caller's thread, and its
// cancel flag is the only state it shares with other threads.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/batch/batch_configuration.h"
#include "engine/batch/batch_document.h"
#include "engine/batch/batch_queue.h"
#include "engine/batch/decision_channel.h"
#include "engine/core/json_read.h"
#include "engine/core/pixel_input.h"
#include "engine/core/platform.h"
#include "engine/document/image_document.h"
#include "engine/document/session.h"

namespace quillory {

// The outcome of one queued file, in queue order.
struct BatchFile {
  std::string source;
  std::string output;
  // "pending" (to be written; also what an unfinished run leaves), "skipped",
  // "written", "failed-load" or "failed-save".
  std::string status;
  std::optional<std::string> message;  // why a file failed
  bool operator==(const BatchFile&) const = default;
};

struct BatchResult {
  std::string status;  // "complete", "cancelled", "empty" or "no-files"
  std::vector<BatchFile> files;
  BatchSnapshot snapshot;  // the run's queue as the run left it
  std::string log;         // entries separated by one blank line
  std::size_t written = 0;
  std::size_t failed = 0;  // failed to load or to save
  std::size_t skipped = 0;
};

// A run that ended on an error. What the run did before it stays with the
// failure: the files so far and the log (empty when the configuration was
// refused), so the user keeps the record of what was converted.
struct BatchFailure {
  std::string message;
  std::vector<BatchFile> files;
  std::string log;
};

// One step of a run, valid only during the observer's call.
struct BatchEvent {
  std::optional<std::uint32_t> colors;                // colour count chosen by the palette stage
  std::optional<std::pair<std::string, bool>> image;  // (format, has alpha) of a file that loaded
  std::string_view source;
  // "load", "export", a stage name, or a progress record's stage text.
  std::string_view kind;
  const DocumentSnapshot& snapshot;
  std::size_t index = 0;                       // position in the run's file list
  const DocumentProgress* progress = nullptr;  // progress events only
};

// An error sentence ends the run with it.
using BatchObserver = std::function<std::expected<void, InputError>(const BatchEvent&)>;

// Where the run takes its times from: the local time of day for the log's
// start and end lines (none when it cannot be told), and a monotonic instant
// for the elapsed times.
struct BatchClock {
  std::function<std::optional<platform::LocalTime>()> time_of_day;
  std::function<std::chrono::steady_clock::time_point()> now;

  static BatchClock system();
};

namespace batch_runner {

// "{minutes}:{seconds:02}.{milliseconds:03}", minutes unbounded.
std::string format_elapsed(std::chrono::steady_clock::duration elapsed);
// "{hh}:{mm}:{ss}"; empty without a time.
std::string format_time_of_day(const std::optional<platform::LocalTime>& time);
// The progress label of a run's step: the file number from 1 and the step.
std::string progress_label(std::size_t index, std::string_view step);

}  // namespace batch_runner

class BatchRunner {
 public:
  // Over the caller's document (the worker's way in); it may hold an image.
  static BatchRunner from_document(BatchQueue queue, ImageDocument document);
  // Over a new empty document of the session.
  BatchRunner(BatchQueue queue, const CoreSession& session);

  // Gives the document back; the runner is gone.
  ImageDocument into_document() &&;

  struct Snapshot {
    BatchSnapshot queue;
    bool running = false;
    std::optional<DocumentSnapshot> document;  // when the document may hold an image
  };
  Snapshot snapshot() const;

  // Setting it asks the run to stop at its next check; the caller may keep
  // a copy and set it from its observer or prompt.
  const CancelFlag& cancel_flag() const { return cancel_; }
  void set_clock(BatchClock clock) { clock_ = std::move(clock); }

  // Checks the configuration and the format, then converts the queue. The
  // prompt is called at most once, before the first file, and only when
  // some outputs exist.
  std::expected<BatchResult, BatchFailure> run(const Json& controls, const Json& export_options,
                                               const OverwritePrompt& prompt, const BatchObserver* observer);

 private:
  BatchRunner(BatchQueue queue, ImageDocument document, bool loaded);
  // The run proper: a status text, or the message that ended it.
  std::expected<std::string, InputError> execute(const Json& controls, const BatchConfiguration& configuration,
                                                 const OverwritePrompt& prompt, const BatchObserver* observer,
                                                 std::vector<BatchFile>& files, std::vector<std::string>& log);
  std::expected<void, InputError> process(std::size_t index, const Json& controls,
                                          const BatchConfiguration& configuration, OverwriteDecision decision,
                                          const std::vector<std::string>& existing, const BatchObserver* observer,
                                          std::vector<BatchFile>& files, std::vector<std::string>& lines);

  BatchQueue queue_;
  BatchDocument document_;
  CancelFlag cancel_;
  BatchClock clock_;
  bool running_ = false;
  bool loaded_ = false;
};

}  // namespace quillory
