#pragma once
// Every button, checkbox, stepper, choice strip and shortcut of the window
// becomes one Action; QuilloryApp::dispatch is the one place that carries it
// out. The kinds are a closed set in a fixed order: other code (the key table,
// the busy gate) refers to them by kind.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/core/json_read.h"

namespace quillory::gui {

// A workflow-panel command (save form, profiles, colour picker, ...); built
// with the workflows, carried here unchanged.
struct WorkflowAction;

struct Action {
  enum Kind : std::uint8_t {
    Open,                   // open an image through the file prompt
    PasteImage,             // paste an image from the clipboard
    ConfirmPaste,           // bytes: replace the open image by the pasted one
    ToggleBatchMode,        //
    AddBatchImages,         //
    RemoveBatchFile,        // index: a record (or every selected one)
    StartBatch,             //
    ChooseBatchFolder,      //
    ToggleBatchAutoColors,  // colour count 0: detected automatically
    Next,                   //
    Back,                   // also "Discard changes"
    StartOver,              //
    ModeAutomatic,          //
    ModeBasic,              //
    ModeAdvanced,           //
    SetSourceSize,          // byte: 0 keep, 1 shrink
    SetSetting,             // key, value
    StepSetting,            // key, delta
    ToggleSetting,          // key
    StepBackgroundChannel,  // index (channel), delta
    Process,                // key: the stage
    SelectTool,             // delta: the tool number
    EditingAction,          // key: "undo", "redo" or "revert"
    RemoveBackground,       //
    EditResult,             //
    ImproveResult,          //
    SetLayer,               // delta: the layer
    Zoom,                   // delta: zoom steps
    Fit,                    //
    ActualPixels,           //
    Pan,                    // direction -1.0 or +1.0, byte: 0 horizontal, 1 vertical
    TogglePaths,            //
    Export,                 //
    SetExportFormat,        // key: the format
    SetShapeLayout,         // key: the layout
    SetCurveMode,           // key: the curve mode
    ToggleThinStroke,       //
    ToggleCompactEps,       //
    SetDragFormat,          // key: the format
    ToggleDragMinimize,     //
    RetryDragPreparation,   //
    ToggleSkipReview,       //
    ToggleAutoUpdate,       // key: the stage
    OpenRecentImage,        // path
    ShowAbout,              //
    CloseDialog,            //
    AnswerOverwrite,        // byte: 0 overwrite, 1 skip, 2 cancel
    Cancel,                 //
    Workflow,               // workflow
  };
  static constexpr int kKindCount = Workflow + 1;

  Kind kind = Open;
  // Payloads; which ones a kind uses is noted beside it above. Keys are
  // literals chosen by the element that raised the action.
  std::string_view key{};
  Json value{};
  std::int64_t delta = 0;
  std::uint64_t index = 0;
  double direction = 0;
  std::uint8_t byte = 0;
  std::filesystem::path path{};
  std::shared_ptr<const std::vector<std::uint8_t>> bytes{};
  std::shared_ptr<const WorkflowAction> workflow{};

  // A copy for the next click: the pasted bytes and the workflow command are
  // immutable and shared, the rest copied.
  Action clone() const { return *this; }

  static Action of(Kind kind) { return Action{.kind = kind}; }
  static Action set_setting(std::string_view key, Json value) {
    return Action{.kind = SetSetting, .key = key, .value = std::move(value)};
  }
  static Action step_setting(std::string_view key, std::int32_t delta) {
    return Action{.kind = StepSetting, .key = key, .delta = delta};
  }
  static Action with_key(Kind kind, std::string_view key) { return Action{.kind = kind, .key = key}; }
  static Action step_background_channel(std::uint64_t channel, std::int32_t delta) {
    return Action{.kind = StepBackgroundChannel, .delta = delta, .index = channel};
  }
  static Action with_number(Kind kind, std::int64_t number) { return Action{.kind = kind, .delta = number}; }
  static Action remove_batch_file(std::uint64_t record) { return Action{.kind = RemoveBatchFile, .index = record}; }
  static Action pan(double direction, std::uint8_t axis) {
    return Action{.kind = Pan, .direction = direction, .byte = axis};
  }
  static Action with_byte(Kind kind, std::uint8_t byte) { return Action{.kind = kind, .byte = byte}; }
  static Action open_recent_image(std::filesystem::path path) {
    return Action{.kind = OpenRecentImage, .path = std::move(path)};
  }
  static Action confirm_paste(std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
    return Action{.kind = ConfirmPaste, .bytes = std::move(bytes)};
  }
  static Action workflow_action(std::shared_ptr<const WorkflowAction> workflow) {
    return Action{.kind = Workflow, .workflow = std::move(workflow)};
  }
};

// While a job runs only viewing, dialog answers and Cancel pass.
constexpr bool passes_while_busy(Action::Kind kind) {
  return (kind >= Action::SetLayer && kind <= Action::TogglePaths) ||
         (kind >= Action::CloseDialog && kind <= Action::Cancel);
}

}  // namespace quillory::gui
