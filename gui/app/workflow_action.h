#pragma once
// The commands of the workflow panels and the form dialogs, as plain values.
// A button holds one and hands a fresh copy to each click; the workflows
// module carries it out. The variants are a closed set in a fixed order:
// other code refers to a variant by its index, so new ones go at the end.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/core/json_read.h"
#include "engine/profiles/profile_palette.h"
#include "gui/app/page.h"
#include "gui/worker/jobs.h"

namespace quillory::gui {

namespace workflow {
// Numeric form: one whole number for a settings key.
struct OpenNumericForm {
  std::string_view key;  // a literal such as "colorCount"
  std::int32_t value = 0;
};
struct ApplyNumericForm {};

// Saved settings profiles.
struct SaveProfile {
  bool confirmed = false;
};
struct OpenRenameForm {
  std::string name;
};
struct ApplyRename {
  std::string name;  // the profile's current name
  bool confirmed = false;
};
struct DeleteProfile {
  std::string name;
  bool confirmed = false;
};
struct ApplySavedProfile {
  std::string name;
  bool run_to_export = false;
};

// Palette colours.
struct PickPaletteColor {
  std::uint64_t index = 0;
};
struct ApplyPickedColor {};
struct DeletePaletteColor {
  std::uint64_t index = 0;
};
struct PaletteCommand {
  quillory::PaletteCommand command;
};
struct PickFromImage {};

// Save section and save form; `bitmap` picks the bitmap set over the vector set.
struct ToggleSaveDisclosure {
  bool bitmap = false;
};
struct SaveNowQuick {
  bool bitmap = false;
};
struct OpenSaveForm {
  bool bitmap = false;
};
struct SetSaveFormat {
  std::string format;
};
struct ChooseSaveFolder {};
struct SaveNow {
  bool bitmap = false;
};

// Bitmap size.
struct SetScalePreset {
  double factor = 0;  // 0 stands for the viewer's current zoom
};
struct CommitBitmapField {
  std::uint64_t field = 0;  // 0 width, 1 height, 2 percent
};
struct StepBitmapSize {
  std::uint64_t side = 0;  // 0 width, 1 height
  std::int32_t direction = 0;
  bool large = false;
};
struct ToggleFlattenConfirmed {};

// Queued commands.
struct RunCommand {
  jobs::Command command;
};
struct SaveWith {
  jobs::Command command;
  std::uint64_t mode = 0;  // interface mode: 0 basic, 1 advanced
};
struct QuickSave {
  jobs::Command command;
};

// Recent lists, folders and previews.
struct ShowMessageForm {
  std::filesystem::path path;
};
struct ToggleDisclosure {
  std::uint8_t disclosure = 0;  // 0 to 4
};
struct ClearRecentImages {};
struct ClearRecentFolders {};
struct BrowseFolder {
  std::filesystem::path folder;
};
struct OpenFolder {
  std::filesystem::path folder;
};
struct OpenRecent {
  std::filesystem::path path;
};

struct HandPickSettings {};
struct ApplyRecentBasicProfile {
  std::uint64_t index = 0;  // among the recent basic settings shown
};
// The continuation of a recalculation question.
struct RunWithSettings {
  jobs::Parameters parameters;
  jobs::FixedName stage;
  std::optional<Page> page;
};
struct ApplySelectedProfile {
  std::string name;
  bool run_to_export = false;
};
struct ApplyPaletteCandidate {
  std::uint64_t index = 0;
};
struct OpenPaintColorPicker {};
struct ApplyPaintColor {};

// Batch selection.
struct SelectBatchFile {
  std::uint64_t record = 0;
  bool selected = false;
};
struct RemoveSelectedBatchFiles {};
struct ClearBatch {};

// Resetting the application.
struct ConfirmReset {};
struct ResetApplication {};

// The continuations of the open and batch-start questions.
struct ConfirmedTask {
  std::filesystem::path path;
};
struct ConfirmStartBatch {};

// Start over on the first page, once the loss of edited work was accepted.
struct ConfirmStartOver {};
}  // namespace workflow

struct WorkflowAction {
  using Variant = std::variant<
      workflow::OpenNumericForm, workflow::ApplyNumericForm, workflow::SaveProfile, workflow::OpenRenameForm,
      workflow::ApplyRename, workflow::DeleteProfile, workflow::ApplySavedProfile, workflow::PickPaletteColor,
      workflow::ApplyPickedColor, workflow::DeletePaletteColor, workflow::PaletteCommand, workflow::PickFromImage,
      workflow::ToggleSaveDisclosure, workflow::SaveNowQuick, workflow::OpenSaveForm, workflow::SetSaveFormat,
      workflow::ChooseSaveFolder, workflow::SaveNow, workflow::SetScalePreset, workflow::CommitBitmapField,
      workflow::StepBitmapSize, workflow::ToggleFlattenConfirmed, workflow::RunCommand, workflow::SaveWith,
      workflow::QuickSave, workflow::ShowMessageForm, workflow::ToggleDisclosure, workflow::ClearRecentImages,
      workflow::ClearRecentFolders, workflow::BrowseFolder, workflow::OpenFolder, workflow::OpenRecent,
      workflow::HandPickSettings, workflow::ApplyRecentBasicProfile, workflow::RunWithSettings,
      workflow::ApplySelectedProfile, workflow::ApplyPaletteCandidate, workflow::OpenPaintColorPicker,
      workflow::ApplyPaintColor, workflow::SelectBatchFile, workflow::RemoveSelectedBatchFiles, workflow::ClearBatch,
      workflow::ConfirmReset, workflow::ResetApplication, workflow::ConfirmedTask, workflow::ConfirmStartBatch,
      workflow::ConfirmStartOver>;

  Variant variant;

  // Every payload is an owned value (texts, paths, the JSON value, the
  // palette edit, the command with its profile and queue), so a copy shares
  // nothing with the original; the only exception, a pasted image's bytes
  // inside a command, is immutable.
  WorkflowAction clone() const { return *this; }

  template <typename T>
  bool holds() const {
    return std::holds_alternative<T>(variant);
  }
};

}  // namespace quillory::gui
