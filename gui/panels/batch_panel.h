#pragma once
// The body of the window in batch mode: on the left the queued files with
// their selection, thumbnail and outcome, the summary of the last run and its
// log; on the right the settings the batch uses, the export folder, the
// export options and "Start batch". Built from the view on every frame; it
// keeps no state of its own.

#include <QWidget>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/batch/batch_queue.h"
#include "engine/batch/batch_runner.h"
#include "engine/document/document_controls.h"
#include "gui/worker/jobs.h"

namespace quillory::gui::form_controls {
struct FormView;
}

namespace quillory::gui::batch_panel {

inline constexpr int kLogMaxHeight = 180;
inline constexpr int kThumbnail = 48;
inline constexpr int kRightColumnWidth = 320;
inline constexpr int kFileRowMinHeight = 36;

// A thumbnail, or the sentence shown in its place.
using Preview = std::variant<jobs::RenderImage, std::string>;

// What the panel shows, read from the view when the frame is built.
struct Contents {
  const BatchSnapshot* batch = nullptr;
  bool busy = false;
  bool advanced = false;         // the settings' "advanced" flag
  std::int32_t color_count = 0;  // 0: detected automatically
  const BatchResult* result = nullptr;
  // The cached thumbnail (or its failure) of a path; null when none.
  std::function<const Preview*(const std::filesystem::path&)> preview;
  const std::vector<std::string>* log = nullptr;
  // The "Saved settings" block: its caption, the save row and the saved
  // profiles' rows; none leaves the block out.
  std::function<QWidget*()> saved_settings;
};

// converted + " converted · " + failed + " failed · " + skipped + " skipped".
std::string summary(const BatchResult& result);

// The first per-file result for `source`, compared byte for byte; null when
// there is none.
const BatchFile* file_result(const BatchResult& result, std::string_view source);

QWidget* build(const Contents& contents, const form_controls::FormView& form, const DocumentSettings& settings,
               QWidget* export_panel);

}  // namespace quillory::gui::batch_panel
