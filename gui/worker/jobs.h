#pragma once
// The messages between the window and the image worker: the commands the
// window submits, the events the worker sends back, and the answer to the
// batch's overwrite question. Both variants are closed sets whose order is
// fixed: other code refers to a variant by its index.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/batch/batch_queue.h"
#include "engine/batch/batch_runner.h"
#include "engine/core/json_read.h"
#include "engine/document/document_controls.h"
#include "engine/profiles/settings_profile.h"
#include "gui/worker/bitmap.h"
#include "gui/worker/document_view.h"

namespace quillory::gui::jobs {

// The parameters of a task: the document controls plus the window's extra keys.
using Parameters = Json;
// A name the window takes from a fixed set of literals (stage, action, format).
using FixedName = std::string_view;
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// The answer to an overwrite question: the batch run's own (overwrite 0,
// skip 1, cancel 2), so the window's answer reaches the run unchanged.
using OverwriteDecision = quillory::OverwriteDecision;

// The prepared drag-out file (gui/worker/drag_file.h), shared with the window.
struct DragFile;

namespace command {
struct OpenFile {
  std::filesystem::path path;
  Parameters parameters;
};
struct PasteImage {
  std::filesystem::path folder;  // the pasted image is named "clipboard.png" inside it
  Parameters parameters;
  SharedBytes bytes;
};
struct ApplySettings {
  Parameters parameters;
};
struct CommitSettings {
  Parameters parameters;
};
struct ShrinkSource {
  bool shrink = false;  // false keeps the source as it is
};
struct Classify {
  Parameters parameters;
};
struct ProcessStage {
  Parameters parameters;
  FixedName stage;  // "palette", "segmentation", "fitting" or "vectors"
};
struct RunAutomatic {
  Parameters parameters;
};
struct EditSegmentation {
  Parameters parameters;
  FixedName action;
};
struct EditBackground {
  Parameters parameters;
  FixedName action;
};
struct ExportVector {
  std::filesystem::path target;
  Json export_options;
};
struct ExportDrag {
  std::filesystem::path drag_directory;
  Json export_options;
  FixedName format;  // "ai", "dxf", "emf", "eps", "pdf" or "svg"
  std::uint64_t request = 0;
};
struct ExportBitmap {
  std::filesystem::path target;
  std::string format;
  double scale = 1.0;
  bool flatten = false;
};
// A command owns its profile and queue: the window keeps copies of its
// commands, and the run works on a queue of its own.
struct RunProfile {
  SettingsProfile profile;
  bool basic = false;  // true for a basic-mode profile
};
struct RunBatch {
  BatchQueue queue;
  SettingsProfile profile;
  Json export_options;
};
}  // namespace command

using Command = std::variant<command::OpenFile, command::PasteImage, command::ApplySettings, command::CommitSettings,
                             command::ShrinkSource, command::Classify, command::ProcessStage, command::RunAutomatic,
                             command::EditSegmentation, command::EditBackground, command::ExportVector,
                             command::ExportDrag, command::ExportBitmap, command::RunProfile, command::RunBatch>;

// A gesture command is not counted as pending work by the window.
bool is_gesture(const Command& command);

// The image classification that the Classify command reports with its success.
struct Classification {
  std::int32_t image_type = -1;
  std::int32_t quality = 0;
  std::int32_t palette_mode = 0;
  bool operator==(const Classification&) const = default;
};

// How a command ended: success (with the classification after Classify) or
// one sentence; a cancelled command says "Cancelled".
using Outcome = std::expected<std::optional<Classification>, std::string>;

namespace event {
struct Progress {
  std::string label;
  double percent = 0;
};
struct Presentation {
  DocumentView view;
};
struct PresentationCleared {};
struct SourceShrunk {};
struct StageSelection {
  std::optional<std::uint32_t> color_count;
  DocumentSettings settings;
  std::int32_t recommended_background_mode = -1;
  bool palette_chosen = false;
  bool classified = false;
};
struct FittingOutcome {
  std::int32_t status = 0;
  bool ran = false;
};
struct ProfileNeedsColorMode {};
struct ShowProfile {
  SettingsProfile profile;
  bool color_count_chosen = false;  // the stage that produced it chose the colour count
};
struct BatchPreview {
  std::string name;
  Bitmap preview;
};
struct BatchState {
  BatchSnapshot snapshot;
};
struct BatchText {
  std::string text;
};
struct BatchFinished {
  BatchResult result;  // its log went out before as BatchText and is empty here
};
struct OverwriteQuestion {
  std::vector<std::string> names;
  // Which question this is; the handle tags the window's answer with it so
  // that a late answer to an earlier question is never taken for this one.
  std::uint64_t question = 0;
};
struct DragFileReady {
  std::expected<std::shared_ptr<const DragFile>, std::string> outcome;
  std::uint64_t request = 0;
};
struct CommandFinished {
  Outcome outcome;
};
}  // namespace event

using Event =
    std::variant<event::Progress, event::Presentation, event::PresentationCleared, event::SourceShrunk,
                 event::StageSelection, event::FittingOutcome, event::ProfileNeedsColorMode, event::ShowProfile,
                 event::BatchPreview, event::BatchState, event::BatchText, event::BatchFinished,
                 event::OverwriteQuestion, event::DragFileReady, event::CommandFinished>;

}  // namespace quillory::gui::jobs
