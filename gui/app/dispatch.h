#pragma once
// Action dispatch's links to the modules that carry out the work behind
// some of its arms and live outside the application view: the workflow
// actions and profiles, the drag-out file and the viewer. Each module sets
// its entries when the window is put together; an entry left empty
// makes its arm do nothing but the common tail, so the window stays usable
// while a module is missing, and tests script the entries they watch.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/json_read.h"
#include "engine/profiles/profile_palette.h"

namespace quillory::gui {

struct WorkflowAction;

// The answer of a folder prompt: the chosen folder as text, nothing when the
// prompt was dismissed, or the prompt's error text.
using FolderAnswer = std::expected<std::optional<std::string>, std::string>;

struct DispatchHooks {
  // Stand-ins a test may put in place of the view's own navigation and
  // setting changes to watch what dispatch asks for; left empty, dispatch
  // calls QuilloryApp::next, change_setting and sync_automatic.
  std::function<void()> next;
  std::function<void(std::string_view key, Json value)> change_setting;
  std::function<void(bool changed)> sync_automatic;

  // Left empty, dispatch runs QuilloryApp::workflow_action itself.
  std::function<void(const WorkflowAction&)> workflow_action;

  // Writes the current settings back into the profile of the mode in force;
  // the window sets it, tests that build their settings by hand leave it out.
  std::function<void()> retain_processing_preferences;

  // The drag-out file.
  std::function<bool()> drag_active;
  std::function<void()> prepare_drag;
  std::function<void()> cancel_drag_preparation;
  std::function<void()> idle_drag_preparation;

  // The viewer.
  std::function<void()> end_scrollbar_interaction;
  std::function<void(std::int32_t layer)> set_layer;
  std::function<void(std::int64_t steps)> zoom_by;
  std::function<void()> fit;
  std::function<void()> actual_pixels;
  std::function<void(std::uint8_t axis, double direction)> pan;
  std::function<void()> toggle_paths;
  // Chooses the viewer's tool as a click on tool `tool` does.
  std::function<void(std::int32_t tool)> select_tool;
  // Batch mode locks the viewer's tool (`tool` 8) or frees it (tool 0).
  std::function<void(bool locked, std::int32_t tool)> batch_lock;
};

namespace dispatch {

inline constexpr std::string_view kStartBatchOverEdits =
    "Starting this batch will replace the current image and discard its manual edits. Cancel to return and export "
    "the current result first.";
inline constexpr std::string_view kRecalculatePalette =
    "Recalculating the palette will replace your customized colors.";
inline constexpr std::string_view kRecalculateSegmentation =
    "Recalculating the segmentation will discard your applied edits.";
inline constexpr std::string_view kExportFolderPrompt = "Export folder";
inline constexpr std::string_view kStartOverQuestion =
    "Starting over will discard your palette, segmentation and background edits. Cancel to keep the current image.";

// The value + delta of a stepper, added in 64 bits and then clamped, so that
// no delta a caller can pass wraps around.
std::int64_t step_clamped(std::int64_t value, std::int64_t delta, std::int64_t lower, std::int64_t upper);

}  // namespace dispatch

}  // namespace quillory::gui
