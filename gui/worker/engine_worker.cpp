#include "gui/worker/engine_worker.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "engine/decode/image_input.h"
#include "engine/document/document_controls.h"
#include "gui/worker/staged_processing.h"

namespace quillory::gui::engine_worker {

namespace {

namespace command = jobs::command;
namespace event = jobs::event;

constexpr std::string_view kCancelledForWindow = "Cancelled";

// One command's bookkeeping, from its step to its closing events.
struct Run {
  std::optional<std::string> failure;  // none: success
  std::optional<jobs::Classification> classification;
  FittingReport fitting;
  bool clear_when_empty = false;
  bool exports = false;
  bool finish = true;  // false once an undeliverable DragFileReady ended the loop

  void fail(std::string text) { failure = std::move(text); }
  void cancelled() { failure = std::string(kCancelledMessage); }
};

template <typename Value>
void keep_failure(Run& run, const std::expected<Value, InputError>& result) {
  if (!result) run.fail(result.error().message);
}

// Events a command's step sends: a window that stopped listening turns the
// command into a cancellation, which still runs to its end.
void send_step_event(WorkerState& state, Run& run, jobs::Event event) {
  if (!state.events.send(std::move(event))) run.cancelled();
}

bool has_source(ImageDocument& document) { return document.live_snapshot().source.width != 0; }

// The whole file, or "Cannot open {}: {}" with the system's text.
std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::filesystem::path& path) {
  auto failed = [&](int error) {
    return std::unexpected("Cannot open " + path.string() + ": " + std::generic_category().message(error));
  };
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return failed(errno);
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, 1 << 16> chunk;
  for (;;) {
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    if (got < chunk.size()) break;
  }
  if (std::ferror(file.get())) return failed(errno != 0 ? errno : EIO);
  return bytes;
}

void install_new_source(WorkerState& state, const std::filesystem::path& path, const Json& parameters, bool had_source,
                        bool has_alpha, bool pasted) {
  if (had_source) state.current_color_count = input_count(parameters, state.current_color_count);
  state.source_path = path;
  state.source_has_alpha = has_alpha;
  state.pasted = pasted;
}

void open_file(WorkerState& state, Run& run, command::OpenFile& open) {
  const bool had_source = has_source(state.document);
  auto bytes = read_file(open.path);
  if (!bytes) return run.fail(std::move(bytes.error()));
  auto admitted = admit_source(state.document, *bytes, open.path, open.parameters, state.cancel);
  if (!admitted) return run.fail(std::move(admitted.error()));
  install_new_source(state, open.path, open.parameters, had_source, *admitted, false);
}

void paste_image(WorkerState& state, Run& run, command::PasteImage& paste) {
  const std::filesystem::path path = paste.folder / "clipboard.png";
  const bool had_source = has_source(state.document);
  const std::span<const std::uint8_t> bytes =
      paste.bytes ? std::span<const std::uint8_t>(*paste.bytes) : std::span<const std::uint8_t>();
  auto admitted = admit_source(state.document, bytes, path, paste.parameters, state.cancel);
  if (!admitted) {
    if (admitted.error() == kCancelledMessage) return run.cancelled();
    return run.fail("Cannot paste image: " + admitted.error());
  }
  install_new_source(state, path, paste.parameters, had_source, *admitted, true);
}

void apply_settings(WorkerState& state, Run& run, const command::ApplySettings& apply) {
  if (auto settings = read_document_settings(apply.parameters); !settings) return run.fail(settings.error().message);
  state.document.reset();
  if (auto committed = state.document.commit_settings(apply.parameters); !committed) {
    return run.fail(committed.error().message);
  }
  state.current_color_count = input_count(apply.parameters, state.current_color_count);
  state.source_path.clear();
  state.source_has_alpha = false;
}

void shrink_source(WorkerState& state, Run& run, const command::ShrinkSource& shrink) {
  if (state.cancel->load()) return run.cancelled();
  if (shrink.shrink) state.document.shrink_source();
  send_step_event(state, run, event::SourceShrunk{});
}

void classify(WorkerState& state, Run& run, const command::Classify& classify) {
  if (state.cancel->load()) return run.cancelled();
  auto result = state.document.run_task("classification", classify.parameters, nullptr);
  if (!result) return run.fail(result.error().message);
  if (result->snapshot.status == 2) return run.cancelled();
  // The window shows the classification the document now holds.
  const DocumentClassification& found = state.document.live_snapshot().classification;
  run.classification = jobs::Classification{found.category, found.quality, found.palette_mode};
}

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
  const AutomaticStageObserver stages = automatic_stage_observer(state.cancel, state.current_color_count,
                                                                 automatic.parameters, run.fitting, state.events);
  keep_failure(run, state.document.run_automatic_with_observers(automatic.parameters, &progress, &stages));
}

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
    if (restored) keep_failure(run, *restored);
    return;
  }
  if (action == "finish") {
    const ProgressObserver progress = progress_observer(state.cancel, state.events);
    const StageObserver stages = edit_stage_observer(state.current_color_count, edit.parameters, run.fitting);
    return keep_failure(run, document.finish_editing_with_observers(edit.parameters, &progress, &stages));
  }
  run.fail("Unknown segmentation editing action: " + std::string(action));
}

void edit_background(WorkerState& state, Run& run, const command::EditBackground& edit) {
  ImageDocument& document = state.document;
  const std::string_view action = edit.action;
  if (action == "undo") return static_cast<void>(document.undo_background());
  if (action == "redo") return static_cast<void>(document.redo_background());
  if (action == "begin") return keep_failure(run, document.begin_background_editing());
  if (action == "revert") return static_cast<void>(document.revert_background());
  if (action == "finish") return static_cast<void>(document.finish_background_editing());
  if (action == "gesture") return keep_failure(run, document.background_gesture(edit.parameters));
  run.fail("Unknown background editing action: " + std::string(action));
}

// The drag answer goes out even though drag files cannot be made yet, so the
// window's request is settled; it carries the command's request number.
void export_drag(WorkerState& state, Run& run, const command::ExportDrag& drag) {
  std::string answer = state.cancel->load() ? std::string(kCancelledMessage) : "Drag-out export is not available yet.";
  if (!state.events.send(event::DragFileReady{std::unexpected(answer), drag.request})) {
    run.finish = false;
    return;
  }
  run.fail(std::move(answer));
}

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
          if (committed) state.current_color_count = input_count(c.parameters, state.current_color_count);
          keep_failure(run, committed);
        } else if constexpr (std::is_same_v<C, command::ShrinkSource>) {
          run.clear_when_empty = true;
          shrink_source(state, run, c);
        } else if constexpr (std::is_same_v<C, command::Classify>) {
          classify(state, run, c);
        } else if constexpr (std::is_same_v<C, command::ProcessStage>) {
          process_stage(state, run, c);
        } else if constexpr (std::is_same_v<C, command::RunAutomatic>) {
          run_automatic(state, run, c);
        } else if constexpr (std::is_same_v<C, command::EditSegmentation>) {
          edit_segmentation(state, run, c);
        } else if constexpr (std::is_same_v<C, command::EditBackground>) {
          edit_background(state, run, c);
        } else if constexpr (std::is_same_v<C, command::ExportVector>) {
          run.exports = true;
          run.fail("Vector export is not available yet.");
        } else if constexpr (std::is_same_v<C, command::ExportDrag>) {
          run.exports = true;
          export_drag(state, run, c);
        } else if constexpr (std::is_same_v<C, command::ExportBitmap>) {
          run.exports = true;
          run.fail("Bitmap export is not available yet.");
        } else if constexpr (std::is_same_v<C, command::RunProfile>) {
          run.fail("Settings profile runs are not available yet.");
        } else {
          static_assert(std::is_same_v<C, command::RunBatch>);
          run.clear_when_empty = true;
          run.fail("Batch processing is not available yet.");
        }
      },
      command);
}

// The closing events; false when one could not be delivered.
bool end_phase(WorkerState& state, Run& run) {
  if (!run.failure && run.fitting && !state.events.send(*run.fitting)) return false;
  const bool presentable = !run.exports && has_source(state.document) && !state.source_path.empty();
  if (!presentable && run.clear_when_empty && !state.events.send(event::PresentationCleared{})) return false;
  jobs::Outcome outcome = run.classification;
  if (run.failure) {
    outcome = std::unexpected(*run.failure == kCancelledMessage ? std::string(kCancelledForWindow) : *run.failure);
  }
  return state.events.send(event::CommandFinished{std::move(outcome)});
}

}  // namespace

std::expected<bool, std::string> admit_source(ImageDocument& document, std::span<const std::uint8_t> bytes,
                                              const std::filesystem::path& name, const Json& settings,
                                              const CancelFlag& cancel) {
  if (auto checked = read_document_settings(settings); !checked) return std::unexpected(checked.error().message);
  if (cancel->load()) return std::unexpected(std::string(kCancelledMessage));
  auto decoded = image_input::decode_image(bytes);
  if (!decoded) return std::unexpected(decoded.error().message);
  if (cancel->load()) return std::unexpected(std::string(kCancelledMessage));
  const int type_code = image_input::resolve_image_filename(name.string()).second;
  const bool had_source = has_source(document);
  if (auto set = document.set_source(decoded->width, decoded->height, decoded->pixels, decoded->has_alpha,
                                     static_cast<double>(type_code));
      !set) {
    return std::unexpected(set.error().message);
  }
  if (had_source) {
    if (auto committed = document.commit_settings(settings); !committed) {
      return std::unexpected(committed.error().message);
    }
  }
  // A new image starts without the previous image's colours.
  DocumentSettings current = document.live_snapshot().settings;
  current.palette.clear();
  if (auto cleared = document.commit_settings(current.to_json()); !cleared) {
    return std::unexpected(cleared.error().message);
  }
  return decoded->has_alpha;
}

bool processor(WorkerState& state, jobs::Command command) {
  Run run;
  dispatch(state, run, command);
  if (!run.finish) return false;
  return end_phase(state, run);
}

void run(ImageDocument document, std::int32_t initial_color_count, Receiver<jobs::Command>& commands,
         Sender<jobs::Event>& events, const CancelFlag& cancel, Receiver<TaggedDecision>& decisions,
         std::optional<ReferenceDevice> reference_device) {
  WorkerState state{events, decisions, std::move(document), {}, cancel, initial_color_count,
                    false,  false,     reference_device};
  while (auto command = commands.recv()) {
    if (!processor(state, std::move(*command))) break;
  }
}

}  // namespace quillory::gui::engine_worker
