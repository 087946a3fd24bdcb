/*
 * Drives a batch from checked settings to a result with per-file statuses and a log. The public
 * run validates its input and owns the file list and log, execute prepares the outputs and asks
 * about existing ones, and process loads, traces and saves one file at a time in the same
 * document. Trouble with a single file is noted in its status and the loop goes on, while a
 * returned error ends the whole run. Cancellation travels as such an error or as a status text,
 * and run turns both into an ordinary result.
 */
#include "engine/batch/batch_runner.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "engine/decode/image_input.h"

namespace quillory {
namespace {

constexpr std::string_view kSameFile = "Batch output refers to a queued source file. Choose another export folder.";

// Two digits, zero-padded, of a clock field.
std::string two_digits(std::int64_t value) {
  std::string text = std::to_string(value);
  return text.size() < 2 ? "0" + text : text;
}

std::string three_digits(std::int64_t value) {
  std::string text = std::to_string(value);
  while (text.size() < 3) text.insert(text.begin(), '0');
  return text;
}

// The last component of a path as the log shows it; empty when there is none.
std::string file_name(std::string_view path) { return std::filesystem::path(path).filename().string(); }

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += separator;
    text += parts[i];
  }
  return text;
}

std::string_view stage_label(std::string_view stage) {
  if (stage == "classification") return "classifying";
  if (stage == "palette") return "finding palette";
  if (stage == "segmentation") return "segmenting";
  if (stage == "smoothing") return "smoothing";
  // Any stage not named above is logged as fitting.
  return "fitting";
}

bool listed(const std::vector<std::string>& texts, std::string_view text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Clears the running mark however the run ends, also by an exception.
class RunningMark {
 public:
  // Holds a reference to the runner's own member, so the runner must stay in place while the mark
  // lives.
  explicit RunningMark(bool& running) : running_(running) { running_ = true; }
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;
  ~RunningMark() { running_ = false; }

 private:
  bool& running_;
};

}  // namespace

BatchClock BatchClock::system() {
  // The elapsed times use the steady clock, so a change of the system time during a run does not
  // distort them.
  return BatchClock{[]() -> std::optional<platform::LocalTime> { return platform::local_time(); },
                    [] { return std::chrono::steady_clock::now(); }};
}

namespace batch_runner {

std::string format_elapsed(std::chrono::steady_clock::duration elapsed) {
  // A negative duration counts as zero. For 125007 ms the parts are 2 minutes, 125 % 60 = 5
  // seconds and 7 milliseconds, which gives "2:05.007".
  const std::int64_t ms =
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  return std::to_string(ms / 60000) + ":" + two_digits(ms / 1000 % 60) + "." + three_digits(ms % 1000);
}

std::string format_time_of_day(const std::optional<platform::LocalTime>& time) {
  if (!time) return {};
  return two_digits(time->hour) + ":" + two_digits(time->minute) + ":" + two_digits(time->second);
}

std::string progress_label(std::size_t index, std::string_view step) {
  return std::to_string(index + 1) + " \u00B7 " + std::string(step);
}

}  // namespace batch_runner

// The cancel flag is shared, so copies handed out stay valid after the runner is gone. The runner
// never lowers it: once raised, it also stops a later run of the same runner.
BatchRunner::BatchRunner(BatchQueue queue, ImageDocument document, bool loaded)
    : queue_(std::move(queue)),
      document_(std::move(document)),
      cancel_(std::make_shared<std::atomic<bool>>(false)),
      clock_(BatchClock::system()),
      loaded_(loaded) {}

BatchRunner BatchRunner::from_document(BatchQueue queue, ImageDocument document) {
  return BatchRunner(std::move(queue), std::move(document), true);
}

BatchRunner::BatchRunner(BatchQueue queue, const CoreSession& session)
    : BatchRunner(std::move(queue), session.create_document(), false) {}

ImageDocument BatchRunner::into_document() && { return std::move(document_).release(); }

BatchRunner::Snapshot BatchRunner::snapshot() const {
  Snapshot snapshot{queue_.snapshot(), running_, std::nullopt};
  // A new runner over an empty document reports none until its first load begins.
  if (loaded_) snapshot.document = document_.snapshot();
  return snapshot;
}

std::expected<BatchResult, BatchFailure> BatchRunner::run(const Json& controls, const Json& export_options,
                                                          const OverwritePrompt& prompt,
                                                          const BatchObserver* observer) {
  auto configuration = batch_configuration::read_batch_configuration(controls, export_options);
  if (!configuration) return std::unexpected(BatchFailure{configuration.error().message, {}, {}});
  static constexpr std::string_view kFormats[] = {"svg", "eps", "pdf", "ai", "dxf"};
  if (std::find(std::begin(kFormats), std::end(kFormats), queue_.format) == std::end(kFormats)) {
    return std::unexpected(BatchFailure{"Batch format must be svg, eps, pdf, ai or dxf.", {}, {}});
  }
  // Reached when the observer or the prompt of a run calls run again on the same runner.
  if (running_) return std::unexpected(BatchFailure{"This batch runner is already processing a queue.", {}, {}});

  // Kept outside execute, so that the files and log gathered so far survive when it returns an
  // error.
  std::vector<BatchFile> files;
  std::vector<std::string> log;
  std::expected<std::string, InputError> status;
  {
    // The inner scope clears the mark before the result is built.
    RunningMark mark(running_);
    status = execute(controls, *configuration, prompt, observer, files, log);
  }
  if (!status) {
    // A cancelled run is a normal result, not a failure; files it did not reach stay "pending".
    if (!status.error().cancelled()) {
      return std::unexpected(BatchFailure{std::move(status.error().message), std::move(files), joined(log, "\n\n")});
    }
    status = "cancelled";
  }

  BatchResult result;
  result.status = std::move(*status);
  for (const BatchFile& file : files) {
    // Pending files enter none of the counts. If a run of five is cancelled after two written and
    // one failed load, the result says 2 written, 1 failed and 0 skipped, and two files remain
    // uncounted.
    if (file.status == "written") ++result.written;
    if (file.status == "failed-load" || file.status == "failed-save") ++result.failed;
    if (file.status == "skipped") ++result.skipped;
  }
  result.files = std::move(files);
  result.snapshot = queue_.snapshot();
  result.log = joined(log, "\n\n");
  return result;
}

std::expected<std::string, InputError> BatchRunner::execute(
    const Json& controls, const BatchConfiguration& configuration, const OverwritePrompt& prompt,
    const BatchObserver* observer, std::vector<BatchFile>& files, std::vector<std::string>& log) {
  // Checked before the cancel flag, so an empty queue reports "empty" even when a stop was already
  // asked for.
  if (queue_.records.empty()) return "empty";
  if (cancel_->load()) return "cancelled";

  // Taken before the prompt, so the total elapsed time includes the time the user takes to answer.
  const auto start = clock_.now();
  // Must come before the log and the file list, which both read the output names and write marks
  // it sets.
  const BatchPreparation preparation = queue_.prepare_outputs();
  const std::vector<std::string>& existing = preparation.existing;

  std::string directory = queue_.output_directory;
  // Only the logged folder gets backslashes; the record outputs keep their slashes, which the
  // later text comparisons with the existing list rely on.
  std::replace(directory.begin(), directory.end(), '/', '\\');
  log.push_back("Starting batch processing of " + std::to_string(queue_.records.size()) + " images...");
  log.push_back("Start time: " + batch_runner::format_time_of_day(clock_.time_of_day()));
  log.push_back("Export directory: '" + directory + "'");
  for (const BatchRecord& record : queue_.records) {
    const std::string folder = batch_queue::absolute(queue_.base_directory, record.source).parent_path().string();
    log.push_back("Bitmap Filename: '" + file_name(record.source) + "'\nBitmap Directory: '" + folder +
                  "'\nVector Filename: '" + file_name(record.output) +
                  "'\nWould Overwrite: " + (listed(existing, record.output) ? "true" : "false"));
  }

  // Stays at skip when nothing exists yet. No record is then marked as skipped, and no file gets
  // permission to replace one that appears during the run.
  OverwriteDecision decision = OverwriteDecision::skip;
  if (!existing.empty()) {
    log.push_back("Some files would be overwritten.\nAsking the user what to do...");
    // Without anyone to ask there is no permission to overwrite.
    decision = prompt ? prompt(existing) : OverwriteDecision::cancel;
  }
  if (decision == OverwriteDecision::overwrite) {
    // Records whose output was free are marked already, so only the existing ones change.
    for (BatchRecord& record : queue_.records) record.will_write = true;
  }
  // Read after the prompt, which may have raised the flag itself or taken long enough for another
  // thread to do so. The file list is still filled before returning, so a cancelled result names
  // every file.
  const bool stopped = cancel_->load() || decision == OverwriteDecision::cancel;
  for (const BatchRecord& record : queue_.records) {
    files.push_back(BatchFile{record.source, record.output, record.will_write ? "pending" : "skipped", std::nullopt});
  }
  if (stopped) return "cancelled";
  if (!existing.empty()) {
    // Extends the entry about asking the user, which is still the last one because nothing was
    // logged in between.
    log.back() += decision == OverwriteDecision::overwrite
                      ? "\nThe user has decided to overwrite any existing files."
                      : "\nThe user has decided to skip any files that would overwrite exising files.";
  }
  // Every output existed and the user chose to skip them; the run ends here without the settings
  // or end time in the log.
  if (std::none_of(files.begin(), files.end(), [](const BatchFile& f) { return f.status == "pending"; })) {
    return "no-files";
  }

  log.push_back("Using the following settings:");
  log.push_back(batch_configuration::settings_log(configuration.controls, false));
  log.push_back("Starting to process images...");
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::vector<std::string> lines;
    auto processed = process(i, controls, configuration, decision, existing, observer, files, lines);
    // An unfinished file is logged as far as it got.
    if (!lines.empty()) log.push_back(joined(lines, "\n"));
    // Leaves the loop at once, so the closing lines with end and elapsed time appear only for a
    // run that went through all its files.
    if (!processed) return std::unexpected(processed.error());
  }
  log.push_back("End time: " + batch_runner::format_time_of_day(clock_.time_of_day()) +
                "\nElapsed time: " + batch_runner::format_elapsed(clock_.now() - start));
  log.push_back("Done processing images.");
  return "complete";
}

std::expected<void, InputError> BatchRunner::process(std::size_t index, const Json& controls,
                                                     const BatchConfiguration& configuration,
                                                     OverwriteDecision decision,
                                                     const std::vector<std::string>& existing,
                                                     const BatchObserver* observer, std::vector<BatchFile>& files,
                                                     std::vector<std::string>& lines) {
  queue_.current = static_cast<std::int32_t>(index);
  BatchFile& file = files[index];
  // A skipped file becomes the current one, but it causes no event and no log line.
  if (file.status == "skipped") return {};
  const std::string& source = file.source;
  lines.push_back("Converting '" + file_name(source) + "' to '" + file_name(file.output) + "'...");
  const auto [extension, type_code] = image_input::resolve_image_filename(source);

  // Set before loading, so a runner snapshot taken from the observer during the load event already
  // includes the document.
  loaded_ = true;
  auto loaded = document_.run_batch_load(controls, queue_.base_directory, source, type_code);
  {
    const DocumentSnapshot snapshot = document_.snapshot();
    std::optional<std::pair<std::string, bool>> image;
    if (loaded) image = std::pair{loaded->format, loaded->has_alpha};
    if (observer && *observer) {
      // Sent for a failed load too; the image field is then empty, which is how the observer can
      // tell.
      if (auto told = (*observer)(BatchEvent{std::nullopt, std::move(image), source, "load", snapshot, index}); !told)
        return std::unexpected(told.error());
    }
  }
  // Comes before the check of the load result, so a load broken off by a stop ends the run and is
  // not recorded as "failed-load".
  if (cancel_->load()) {
    document_.reset_with_empty_palette();
    return std::unexpected(cancelled_error());
  }
  if (!loaded) {
    file.status = "failed-load";
    file.message = loaded.error().message;
    lines.push_back("Failed To Open File.");
    // Success here means the run may go on; the failure is in the file's status.
    return {};
  }

  // The controls are shared by all files while the extension differs, so each file gets its own
  // copy.
  Json traced_controls = controls;
  traced_controls["extension"] = extension;
  auto stage_start = clock_.now();
  ImageDocument& document = document_.document();
  const ProgressObserver progress = [&](const DocumentProgress& record,
                                        const DocumentSnapshot& snapshot) -> std::expected<void, InputError> {
    if (observer && *observer) {
      // The record is passed by address and is gone after the call; an observer that needs it
      // later must copy it.
      return (*observer)(BatchEvent{std::nullopt, std::nullopt, source, record.stage, snapshot, index, &record});
    }
    return {};
  };
  // The runner's stop request reaches the running stage at its next report,
  // where the document consults it together with its own flag.
  const ProgressReporter stop_check(ProgressReporter::Sink(), cancel_);
  const AutomaticStageObserver stages = [&](std::string_view stage, const TaskResult& result,
                                            const AutomaticSelection& selection) -> std::expected<void, InputError> {
    // Logs the settings the stage result carries, just ahead of its "Done segmenting" line.
    if (stage == "segmentation") {
      std::string text = batch_configuration::settings_log(batch_configuration::controls_of(result.settings), true);
      if (!text.empty()) lines.push_back(std::move(text));
    }
    // The observer runs before the flag is read, so a stop it asks for takes effect at this same
    // stage.
    if (observer && *observer) {
      if (auto told =
              (*observer)(BatchEvent{selection.color_count, std::nullopt, source, stage, result.snapshot, index});
          !told)
        return told;
    }
    if (cancel_->load()) {
      // Raises the document's own flag as well, since the runner's flag is a separate one.
      document.request_cancel();
      return std::unexpected(cancelled_error());
    }
    // Each stage is timed from the end of the one before, with its observer call included. If
    // classification ends 400 ms after the start and the palette at 650 ms, the log shows
    // "0:00.400" and "0:00.250".
    const auto now = clock_.now();
    lines.push_back("Done " + std::string(stage_label(stage)) + ": " + batch_runner::format_elapsed(now - stage_start));
    stage_start = now;
    return {};
  };
  // Unlike a failed load, an error while tracing ends the whole run, and the file stays "pending".
  if (auto traced = document_.run_batch_image_with_observers(traced_controls, &progress, &stages, stop_check);
      !traced) {
    return std::unexpected(traced.error());
  }

  const std::filesystem::path output = batch_queue::absolute(queue_.base_directory, file.output);
  // Compares file identity rather than text, so another spelling of the same file is caught. All
  // records are checked, including skipped and later ones: exporting "C:/art/a.pdf" as pdf to
  // "C:/art" would otherwise write over a queued source once the user allows overwriting. An
  // identity that cannot be told counts as different.
  const bool names_a_source = std::any_of(queue_.records.begin(), queue_.records.end(), [&](const BatchRecord& r) {
    const auto same = platform::same_file_identity(output, batch_queue::absolute(queue_.base_directory, r.source));
    return same && *same;
  });
  if (names_a_source) {
    file.status = "failed-save";
    file.message = std::string(kSameFile);
    lines.push_back("Failed To Save File.");
    return {};
  }

  // Only the outputs the user allowed to overwrite may replace a file; any
  // other output that appeared since the question is left alone (the write
  // then fails for this file).
  const bool replace = decision == OverwriteDecision::overwrite && listed(existing, file.output);
  const SaveProgressObserver save_progress = [&](std::int32_t) -> std::expected<void, InputError> {
    // Hands the stop on through the document's flag; the callback itself reports no error.
    if (cancel_->load()) document.request_cancel();
    return {};
  };
  auto saved =
      document.save_vector_file_impl(output, configuration.options, SaveEnvironment{}, replace, false, &save_progress);
  // Two kinds of failure are kept apart: an error of the call ends the run, while the error inside
  // its result concerns this file only.
  if (!saved) return std::unexpected(saved.error());
  const std::optional<std::error_code> failure = saved->error;
  // Set before the observer and the last cancel check, so a file that was saved counts as written
  // even when the run stops right after it.
  if (!failure) file.status = "written";
  {
    const DocumentSnapshot snapshot = document_.snapshot();
    if (observer && *observer) {
      // The export event is sent whether or not the write succeeded.
      if (auto told = (*observer)(BatchEvent{std::nullopt, std::nullopt, source, "export", snapshot, index}); !told)
        return std::unexpected(told.error());
    }
  }
  // A stop takes precedence over a failed write, whose file then stays "pending" instead of
  // becoming "failed-save".
  if (cancel_->load()) {
    document.request_cancel();
    return std::unexpected(cancelled_error());
  }
  if (failure) {
    file.status = "failed-save";
    file.message = failure->message();
    lines.push_back("Failed To Save File.");
  }
  return {};
}

}  // namespace quillory
