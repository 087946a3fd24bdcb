/*
 * Runs the window's commands one at a time against a single document. run() receives a command,
 * processor() gives it a fresh Run record, dispatch() picks the step for its type, and end_phase()
 * sends the closing events from what the step left in Run and WorkerState. Steps do not return
 * errors: they record them in Run, so that a failed or cancelled command still refreshes the
 * window and gets its CommandFinished. The colour count, source path and cached images in
 * WorkerState carry over from one command to the next. An undeliverable closing event or drag
 * answer ends the loop.
 */
#include "gui/worker/engine_worker.h"

#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "engine/batch/batch_runner.h"
#include "engine/core/broken_invariant.h"
#include "engine/core/platform.h"
#include "engine/document/document_controls.h"
#include "engine/document/session.h"
#include "engine/profiles/profile_document.h"
#include "engine/profiles/profile_run.h"
#include "engine/profiles/settings_profile.h"
#include "gui/worker/drag_file.h"
#include "gui/worker/path_text.h"
#include "gui/worker/staged_processing.h"

namespace quillory::gui::engine_worker {

namespace {

namespace command = jobs::command;
namespace event = jobs::event;

// Replaces the text of a cancellation error in CommandFinished, so the window can recognise one
// fixed word whichever engine call was stopped.
constexpr std::string_view kCancelledForWindow = "Cancelled";

// One command's bookkeeping, from its step to its closing events.
struct Run {
  std::optional<Error> failure;  // none: success
  std::optional<jobs::Classification> classification;
  FittingReport fitting;
  bool force = false;             // the presentation replaces the cached geometry
  bool clear_when_empty = false;  // without a picture the window is told to clear its own
  bool exports = false;           // exports never present
  bool new_source = false;        // the document holds a new source image
  bool finish = true;             // false once an undeliverable DragFileReady ended the loop

  // A later call replaces an earlier failure. Code that must keep the first one tests `failure`
  // beforehand, as end_phase does for a presentation error.
  void fail(Error error) { failure = std::move(error); }
  void cancelled() { failure = cancelled_error(); }
};

template <typename Value>
void keep_failure(Run& run, const std::expected<Value, Error>& result) {
  // Success leaves `failure` as it is, so a good result does not wipe out a failure recorded
  // earlier in the same command.
  if (!result) run.fail(result.error());
}

// Events a command's step sends: a window that stopped listening turns the
// command into a cancellation, which still runs to its end.
bool send_step_event(WorkerState& state, Run& run, jobs::Event event) {
  if (state.events.send(std::move(event))) return true;
  run.cancelled();
  return false;
}

// A source width of 0 stands for a document without a picture.
bool has_source(const ImageDocument& document) { return document.live_snapshot().source.width != 0; }

Error cannot_open(const std::filesystem::path& path, std::string_view reason, ErrorKind kind = ErrorKind::io) {
  return Error(kind, "Cannot open " + path_text::lossy(path) + ": " + std::string(reason));
}

// Called after the document has accepted the image, so a failed open or paste leaves the path,
// alpha flag, pasted flag and colour count of the previous source in place.
void install_new_source(WorkerState& state, Run& run, const std::filesystem::path& path, const Json& parameters,
                        bool had_source, bool has_alpha, bool pasted) {
  // The command's count is taken when a picture is being replaced; for the first picture the
  // worker keeps the count it already has.
  if (had_source) state.current_color_count = input_count(parameters, state.current_color_count);
  state.source_path = path;
  state.source_has_alpha = has_alpha;
  state.pasted = pasted;
  run.new_source = true;
}

void open_file(WorkerState& state, Run& run, const command::OpenFile& open) {
  // Has to be read before admit_source, because afterwards the document holds the new picture and
  // the answer would be true for a first image as well.
  const bool had_source = has_source(state.document);
  auto bytes = read_source_file(open.path);
  // The error already carries the "Cannot open" sentence with the path from read_source_file, so
  // it is passed on without another prefix.
  if (!bytes) return run.fail(std::move(bytes.error()));
  auto admitted = admit_source(state.document, *bytes, open.path, open.parameters, state.cancel);
  if (!admitted) {
    // An image too large for this machine is a file that cannot be opened here.
    if (admitted.error().kind == ErrorKind::out_of_memory) {
      return run.fail(cannot_open(open.path, admitted.error().message, ErrorKind::out_of_memory));
    }
    return run.fail(std::move(admitted.error()));
  }
  install_new_source(state, run, open.path, open.parameters, had_source, *admitted, false);
}

void paste_image(WorkerState& state, Run& run, const command::PasteImage& paste) {
  // No file is read or written at this path here. It gives the pasted image a name and a non-empty
  // source path, without which end_phase would not present the picture.
  const std::filesystem::path path = paste.folder / "clipboard.png";
  const bool had_source = has_source(state.document);
  const std::span<const std::uint8_t> bytes =
      paste.bytes ? std::span<const std::uint8_t>(*paste.bytes) : std::span<const std::uint8_t>();
  auto admitted = admit_source(state.document, bytes, path, paste.parameters, state.cancel);
  if (!admitted) {
    // A cancellation goes through unwrapped. Other errors get the "Cannot paste image: " prefix
    // and keep their kind, since only the message changes.
    if (admitted.error().cancelled()) return run.fail(std::move(admitted.error()));
    Error wrapped = std::move(admitted.error());
    wrapped.message = "Cannot paste image: " + wrapped.message;
    return run.fail(std::move(wrapped));
  }
  install_new_source(state, run, path, paste.parameters, had_source, *admitted, true);
}

void apply_settings(WorkerState& state, Run& run, const command::ApplySettings& apply) {
  // The parsed settings are thrown away; this is a trial read. It comes before the reset so that
  // unreadable parameters fail while the current document is still intact.
  if (auto settings = read_document_settings(apply.parameters); !settings) return run.fail(settings.error());
  state.document.reset();
  if (auto committed = state.document.commit_settings(apply.parameters); !committed) {
    return run.fail(committed.error());
  }
  state.current_color_count = input_count(apply.parameters, state.current_color_count);
  state.source_image.reset();
  // The empty path makes end_phase treat the document as not presentable. As dispatch set
  // `clear_when_empty`, the window is then told to clear its picture.
  state.source_path.clear();
  state.source_has_alpha = false;
  run.new_source = true;
}

void shrink_source(WorkerState& state, Run& run, const command::ShrinkSource& shrink) {
  if (state.cancel->load()) return run.cancelled();
  // The returned flag becomes `new_source`, so the window's copy of the source is rebuilt when the
  // document reports a change and reused otherwise. SourceShrunk follows in both cases, also when
  // the command declined the shrinking.
  if (shrink.shrink) run.new_source = state.document.shrink_source();
  send_step_event(state, run, event::SourceShrunk{});
}

void classify(WorkerState& state, Run& run, const command::Classify& classify) {
  if (state.cancel->load()) return run.cancelled();
  auto result = state.document.run_task("classification", classify.parameters, nullptr);
  if (!result) return run.fail(result.error());
  // The task can return a result and still have been stopped: status 2 is turned into a
  // cancellation here, and no classification is reported.
  if (result->snapshot.status == 2) return run.cancelled();
  // The window shows the classification the document now holds.
  const DocumentClassification& found = state.document.live_snapshot().classification;
  run.classification = jobs::Classification{found.category, found.quality, found.palette_mode};
}

// The command is taken by non-const reference because its parameters are moved into the engine
// call. A successful stage sends its selection first; the picture follows from end_phase, forced
// by the flag dispatch has set.
void process_stage(WorkerState& state, Run& run, command::ProcessStage& stage) {
  const ProgressObserver progress = progress_observer(state.cancel, state.events);
  auto outcome = process(state.document, stage.stage, std::move(stage.parameters), state.current_color_count,
                         run.fitting, progress);
  if (!outcome) return run.fail(std::move(outcome.error()));
  send_step_event(state, run,
                  event::StageSelection{static_cast<std::uint32_t>(outcome->color_count), std::move(outcome->settings),
                                        outcome->recommended_background_mode, outcome->palette_generated, false});
}

void run_automatic(WorkerState& state, Run& run, const command::RunAutomatic& automatic) {
  const ProgressObserver progress = progress_observer(state.cancel, state.events);
  // The observer borrows `automatic.parameters` and `run.fitting`, both of which live until the
  // command has ended. The fitting report it stores there is sent later by end_phase.
  const AutomaticStageObserver stages = automatic_stage_observer(state.cancel, state.current_color_count,
                                                                 automatic.parameters, run.fitting, state.events);
  keep_failure(run, state.document.run_automatic_with_observers(automatic.parameters, &progress, &stages));
}

// Maps the action's name to one document call and records its failure. The colour count and the
// fitting report can change through "finish" alone, the one action here that is given a stage
// observer.
void edit_segmentation(WorkerState& state, Run& run, const command::EditSegmentation& edit) {
  ImageDocument& document = state.document;
  const std::string_view action = edit.action;
  if (action == "undo") return keep_failure(run, document.grouped_undo_edit());
  if (action == "redo") return keep_failure(run, document.grouped_redo_edit());
  if (action == "begin") return keep_failure(run, document.begin_editing_for_output());
  if (action == "apply") return keep_failure(run, document.edit(edit.parameters));
  if (action == "leave") return keep_failure(run, document.leave_editing());
  if (action == "revert") return keep_failure(run, document.revert_edits());
  if (action == "commit") return keep_failure(run, document.commit_editing());
  if (action == "gesture") return keep_failure(run, document.grouped_gesture(edit.parameters));
  if (action == "apply-editing") return keep_failure(run, document.apply_editing());
  if (action == "restore") {
    // Nothing to restore is an answer, not a failure.
    auto restored = document.restore_committed_editing();
    // Two layers are unpacked: the outer one tells whether there was anything to restore, the
    // inner one whether restoring it worked.
    if (restored) keep_failure(run, *restored);
    return;
  }
  if (action == "finish") {
    // Finishing reruns stages of the trace, so the geometry cached for the window has to be
    // replaced even if the stages fail halfway.
    run.force = true;
    const ProgressObserver progress = progress_observer(state.cancel, state.events);
    const StageObserver stages = edit_stage_observer(state.current_color_count, edit.parameters, run.fitting);
    return keep_failure(run, document.finish_editing_with_observers(edit.parameters, &progress, &stages));
  }
  run.fail("Unknown segmentation editing action: " + std::string(action));
}

void edit_background(WorkerState& state, Run& run, const command::EditBackground& edit) {
  ImageDocument& document = state.document;
  const std::string_view action = edit.action;
  // The results of undo, redo, revert and finish are dropped, so these actions end as successes
  // whatever the call returned. "begin" and "gesture" can fail the command.
  if (action == "undo") return static_cast<void>(document.undo_background());
  if (action == "redo") return static_cast<void>(document.redo_background());
  if (action == "begin") return keep_failure(run, document.begin_background_editing());
  if (action == "revert") return static_cast<void>(document.revert_background());
  if (action == "finish") return static_cast<void>(document.finish_background_editing());
  if (action == "gesture") return keep_failure(run, document.background_gesture(edit.parameters));
  run.fail("Unknown background editing action: " + std::string(action));
}

void export_drag(WorkerState& state, Run& run, const command::ExportDrag& drag) {
  // Starts as a cancellation and is overwritten by an error or the finished file. A cancel before
  // the export or after the writing therefore needs no branch of its own.
  std::expected<std::shared_ptr<const jobs::DragFile>, Error> outcome = std::unexpected(cancelled_error());
  if (!state.cancel->load()) {
    auto created = jobs::DragFile::create(drag.drag_directory, state.source_path, drag.format);
    if (!created) {
      outcome = std::unexpected(std::move(created.error()));
    } else if (auto written = export_vector(state.document, (*created)->path, drag.export_options, state.cancel,
                                            state.events, state.reference_device);
               !written) {
      outcome = std::unexpected(std::move(written.error()));  // dropping the file removes its folder
    } else if (!state.cancel->load()) {
      // When a cancel arrives after the writing, the file is not handed over: `created` then holds
      // the last reference, and leaving the block removes the folder.
      outcome = std::shared_ptr<const jobs::DragFile>(std::move(*created));
    }
  }
  // The window shows the drag's own sentence, the cancellation's included.
  std::expected<std::shared_ptr<const jobs::DragFile>, std::string> answer = std::unexpected(std::string());
  if (outcome) {
    answer = *outcome;
  } else {
    answer = std::unexpected(outcome.error().message);
  }
  if (!state.events.send(event::DragFileReady{std::move(answer), drag.request})) {
    // Skips end_phase as well, since processor() returns at once when `finish` is false and the
    // worker loop ends.
    run.finish = false;
    return;
  }
  // The failure is recorded after the drag answer has been sent, so the window receives both: the
  // drag's own message and a failed CommandFinished.
  if (!outcome) run.fail(std::move(outcome.error()));
}

void run_profile(WorkerState& state, Run& run, const command::RunProfile& profile) {
  run.force = true;
  const PaletteRuntime runtime;
  const ProgressObserver progress = progress_observer(state.cancel, state.events);
  const ProfileStageObserver stages = [&](std::string_view stage, const TaskResult& result,
                                          const SettingsProfile& running, const PaletteRuntime&) {
    profile_stage_report(stage, result, running.color_count, state.current_color_count, run.fitting);
    return std::expected<void, InputError>{};
  };
  ImageProfileDocument target(state.document);
  // The result has two layers: an error when the run failed, and an empty value when the profile
  // cannot run before a colour mode is chosen.
  auto ran = profile.basic ? run_basic_profile(target, profile.profile, runtime, &progress, &stages)
                           : run_advanced_profile(target, profile.profile, runtime, &progress, &stages);
  if (!ran) return run.fail(std::move(ran.error()));
  if (!*ran) {
    if (profile.basic) {
      // For a basic profile the missing colour mode is a question to the user, so the command
      // itself ends without a failure; an advanced profile reports it as an error below.
      send_step_event(state, run, event::ProfileNeedsColorMode{});
    } else {
      run.fail("Choose a color mode before running this profile.");
    }
    return;
  }
  const ProfileRun& done = **ran;
  send_step_event(state, run,
                  event::StageSelection{static_cast<std::uint32_t>(done.profile.color_count), done.profile.settings,
                                        done.profile.recommended_background_mode, done.ran_palette_stage, false});
}

void run_batch(WorkerState& state, Run& run, command::RunBatch& batch) {
  run.force = true;
  run.clear_when_empty = true;
  const Json controls = batch_profile_controls(batch.profile);
  // A working copy that the observer changes from step to step. `batch.profile` stays untouched,
  // because the observer goes back to it whenever a file is loaded.
  SettingsProfile shown = batch.profile;
  bool last_event_was_load = false;

  // The run borrows the worker's document; the worker holds an empty one
  // meanwhile and gets its own back whatever the run's end.
  ImageDocument borrowed = std::exchange(state.document, CoreSession().create_document());
  BatchRunner runner = BatchRunner::from_document(std::move(batch.queue), std::move(borrowed));
  const CancelFlag runner_cancel = runner.cancel_flag();
  // The observer writes straight into the worker's fields and into `last_event_was_load` and
  // `shown`, so these must stay alive until run() returns.
  const BatchObserver observer =
      batch_observer(BatchObserverState{state.source_path, state.pasted, state.source_has_alpha, run.new_source,
                                        last_event_was_load, state.current_color_count, batch.profile, shown},
                     state.cancel, runner_cancel, state.events);
  const OverwritePrompt prompt =
      overwrite_prompt(state.cancel, runner_cancel, state.events, state.decisions, state.questions);
  auto result = runner.run(controls, batch.export_options, prompt, &observer);
  state.document = std::move(runner).into_document();

  if (!result) return run.fail(Error(std::move(result.error().message)));
  const bool cancelled = result->status == "cancelled";
  // Example: file 1 is finished and the user cancels while file 2 loads. The last report was a
  // load, so the panels are reset and the path cleared, and end_phase then clears the picture
  // instead of presenting it.
  if (cancelled && run.new_source && last_event_was_load) {
    // The file being loaded never got its settings: the panels go back to
    // the batch's, over a transparent white background.
    shown.settings.palette.clear();
    shown.settings.background = {1.0F, 1.0F, 1.0F, 0.0F};
    shown.settings.background_mode = -1;
    shown.palette_color_count = 2;
    shown.recommended_background_mode = -1;
    state.source_path.clear();
    if (!send_step_event(state, run, event::ShowProfile{shown, false})) return;
  }
  if (!send_step_event(state, run, event::BatchState{result->snapshot})) return;
  // The log is moved out and replaced by an empty string before the result itself is moved into
  // BatchFinished, so the text travels once. Swapping these two sends would lose it.
  if (!send_step_event(state, run, event::BatchText{std::exchange(result->log, std::string())})) return;
  if (!send_step_event(state, run, event::BatchFinished{std::move(*result)})) return;
  // Recorded last, so that a cancelled batch still delivers its state, log and result before the
  // command closes as cancelled.
  if (cancelled) run.cancelled();
}

// Chooses the step by the command's type at compile time. The Run flags that concern the closing
// events are set before the step starts, so they hold even when it returns early with a failure.
void dispatch(WorkerState& state, Run& run, jobs::Command& command) {
  std::visit(
      [&](auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, command::OpenFile>) {
          run.clear_when_empty = true;
          open_file(state, run, c);
        } else if constexpr (std::is_same_v<C, command::PasteImage>) {
          run.clear_when_empty = true;
          paste_image(state, run, c);
        } else if constexpr (std::is_same_v<C, command::ApplySettings>) {
          run.clear_when_empty = true;
          apply_settings(state, run, c);
        } else if constexpr (std::is_same_v<C, command::CommitSettings>) {
          auto committed = state.document.commit_settings(c.parameters);
          // The count follows the settings only once the document has accepted them; a refused
          // commit leaves both as they were.
          if (committed) state.current_color_count = input_count(c.parameters, state.current_color_count);
          keep_failure(run, committed);
        } else if constexpr (std::is_same_v<C, command::ShrinkSource>) {
          run.clear_when_empty = true;
          shrink_source(state, run, c);
        } else if constexpr (std::is_same_v<C, command::Classify>) {
          classify(state, run, c);
        } else if constexpr (std::is_same_v<C, command::ProcessStage>) {
          run.force = true;
          process_stage(state, run, c);
        } else if constexpr (std::is_same_v<C, command::RunAutomatic>) {
          run.force = true;
          run_automatic(state, run, c);
        } else if constexpr (std::is_same_v<C, command::EditSegmentation>) {
          edit_segmentation(state, run, c);
        } else if constexpr (std::is_same_v<C, command::EditBackground>) {
          edit_background(state, run, c);
        } else if constexpr (std::is_same_v<C, command::ExportVector>) {
          // Keeps end_phase from sending a presentation, since an export does not change what the
          // window shows.
          run.exports = true;
          keep_failure(run, export_vector(state.document, c.target, c.export_options, state.cancel, state.events,
                                          state.reference_device));
        } else if constexpr (std::is_same_v<C, command::ExportDrag>) {
          run.exports = true;
          export_drag(state, run, c);
        } else if constexpr (std::is_same_v<C, command::ExportBitmap>) {
          run.exports = true;
          keep_failure(run, export_bitmap(state.document, c.target, c.format, c.scale, c.flatten, state.cancel));
        } else if constexpr (std::is_same_v<C, command::RunProfile>) {
          run_profile(state, run, c);
        } else {
          // The last branch catches whatever the tests above did not. A command type added to the
          // variant without a branch of its own stops the build here instead of running as a
          // batch.
          static_assert(std::is_same_v<C, command::RunBatch>);
          run_batch(state, run, c);
        }
      },
      command);
}

// The source as the window draws it: made anew for a new source only.
void refresh_source_image(WorkerState& state, const Run& run) {
  if (state.source_image && !run.new_source) return;
  // The cached display goes together with the old source image, so that the next presentation is
  // not built on data of the previous picture.
  state.display.reset();
  const PreparedImage& source = state.document.live_snapshot().source;
  constexpr std::uint64_t kLargestSide = std::numeric_limits<std::uint32_t>::max();
  check_invariant(source.width <= kLargestSide && source.height <= kLargestSide, "engine dimensions match BGRA bytes");
  // The pixels are copied, so the window's image does not depend on the document's buffer, which a
  // later command may replace.
  state.source_image = jobs::Bitmap{std::vector<std::uint8_t>(source.pixels.begin(), source.pixels.end()),
                                    static_cast<std::uint32_t>(source.width), static_cast<std::uint32_t>(source.height)}
                           .into_render_image();
}

// The closing events; false when one could not be delivered.
bool end_phase(WorkerState& state, Run& run) {
  // The order of the closing events is fixed: the fitting outcome if the command succeeded, then
  // the picture or the order to clear it, and CommandFinished last. A failed command still
  // presents, because the document may have changed before the failure.
  if (!run.failure && run.fitting && !state.events.send(*run.fitting)) return false;
  // The path test matters besides the picture test: after a batch cancelled during a load the
  // document may hold an image, but its path was cleared, so it is not shown.
  const bool presentable = !run.exports && has_source(state.document) && !state.source_path.empty();
  if (!presentable) {
    if (run.clear_when_empty) {
      state.source_image.reset();
      state.display.reset();
      if (!state.events.send(event::PresentationCleared{})) return false;
    }
  } else {
    refresh_source_image(state, run);
    const SourceFacts facts{state.source_path, state.pasted, state.source_has_alpha, state.document.source_alpha_type(),
                            state.current_color_count};
    // Dereferencing `source_image` relies on refresh_source_image just above, which leaves it
    // filled.
    auto view = presentation(state.document, facts, *state.source_image, state.display, run.force);
    if (!view) {
      // The command's own failure came first and explains more, so an error from building the
      // presentation does not replace it.
      if (!run.failure) run.fail(std::move(view.error()));
    } else if (!state.events.send(event::Presentation{std::move(*view)})) {
      return false;
    }
  }
  // Without a failure the outcome carries the classification, which is empty for commands other
  // than Classify.
  jobs::Outcome outcome = run.classification;
  if (run.failure) {
    outcome = std::unexpected(run.failure->cancelled() ? std::string(kCancelledForWindow) : run.failure->message);
  }
  return state.events.send(event::CommandFinished{std::move(outcome)});
}

}  // namespace

std::expected<std::vector<std::uint8_t>, Error> read_source_file(const std::filesystem::path& path,
                                                                 std::uint64_t limit) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return std::unexpected(cannot_open(path, error.message()));
  // Comparing the size on disk first refuses a huge file before memory is taken for it. A file of
  // exactly `limit` bytes is still read.
  if (size > limit)
    return std::unexpected(cannot_open(path, std::make_error_code(std::errc::file_too_large).message()));
  // Running out of memory while reading becomes an ordinary error with its own kind, so the
  // command fails and the worker goes on to the next one.
  try {
    auto bytes = platform::read_file(path);
    if (!bytes) return std::unexpected(cannot_open(path, bytes.error().message()));
    return std::move(*bytes);
  } catch (const std::bad_alloc&) {
    return std::unexpected(cannot_open(path, kOutOfMemoryMessage, ErrorKind::out_of_memory));
  }
}

// The command is taken by value because steps move parts out of it, such as the batch queue. False
// tells run() to stop.
bool processor(WorkerState& state, jobs::Command command) {
  Run run;
  dispatch(state, run, command);
  if (!run.finish) return false;
  return end_phase(state, run);
}

void run(ImageDocument document, std::int32_t initial_color_count, Receiver<jobs::Command>& commands,
         Sender<jobs::Event>& events, const CancelFlag& cancel, Receiver<TaggedDecision>& decisions,
         std::optional<ReferenceDevice> reference_device) {
  // The values are matched to the members of WorkerState by position, so a change in the order of
  // its members has to be repeated here.
  WorkerState state{events, decisions, std::move(document), {}, cancel,       initial_color_count,
                    false,  false,     reference_device,    0,  std::nullopt, {}};
  // The loop ends when recv() yields no command or when processor() returns false. The document
  // belongs to `state` and is destroyed with it on return.
  while (auto command = commands.recv()) {
    if (!processor(state, std::move(*command))) break;
  }
}

}  // namespace quillory::gui::engine_worker
