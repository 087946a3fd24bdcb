// Pasting from the clipboard, files dropped on the window and files added to
// the batch. The prompt and the drop target, which hand a path to
// QuilloryApp::open, are in opening_paths.cpp.
#include "gui/app/opening.h"

// The engine's headers come before Qt's: Qt defines `slots` as a macro, and
// an engine record has a member of that name.
#include "gui/app/quillory_app.h"
#include "gui/worker/path_text.h"

#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>
#include <utility>

namespace quillory::gui {
namespace opening {

std::string source_description(const jobs::DocumentView& view) {
  const std::string name =
      view.pasted ? std::string("[From clipboard]") : path_text::lossy(view.source_path.filename());
  return name + "  \u00B7  " + std::to_string(view.source_width) + " \u00D7 " + std::to_string(view.source_height);
}

PathPlan plan_paths(const std::vector<std::filesystem::path>& paths, bool to_batch) {
  PathPlan plan;
  if (to_batch) {
    plan.add_to_batch.reserve(paths.size());
    for (const auto& path : paths) plan.add_to_batch.push_back(path_text::lossy(path));
  } else if (!paths.empty()) {
    plan.open = paths.front();
  }
  return plan;
}

std::optional<PathPlan> plan_drop(const std::vector<std::filesystem::path>& paths, bool busy, bool batch_mode) {
  if (busy) return std::nullopt;
  return plan_paths(paths, batch_mode);
}

std::optional<std::vector<std::filesystem::path>> dropped_files(const QMimeData* data, const QObject* source) {
  if (source != nullptr) return std::nullopt;
  std::vector<std::filesystem::path> paths;
  if (data == nullptr) return paths;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    const QByteArray bytes = QFile::encodeName(url.toLocalFile());
    paths.emplace_back(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  }
  return paths;
}

std::optional<std::vector<std::filesystem::path>> dropped_files(const QDropEvent& event) {
  return dropped_files(event.mimeData(), event.source());
}

}  // namespace opening

bool QuilloryApp::carries_edited_work() const {
  // The single-image profile's palette state is the first outside batch mode
  // and the second in batch mode.
  const PaletteEditState& single_image = workflows.palette_edits[batch ? 1 : 0];
  if (single_image.customized) return true;
  return view && (view->edits_committed || view->editing_changed);
}

void QuilloryApp::paste_image() {
  if (busy || dialog) return;
  if (batch) {
    fail(std::string(opening::kPasteInBatchMode));
    return;
  }
  const std::vector<prompts::ClipboardEntry> entries =
      read_clipboard ? read_clipboard() : std::vector<prompts::ClipboardEntry>{};
  const prompts::ImageEntry* image = nullptr;
  for (const auto& entry : entries) {
    image = std::get_if<prompts::ImageEntry>(&entry);
    if (image != nullptr) break;
  }
  if (image == nullptr) {
    fail(std::string(opening::kNoClipboardImage));
    return;
  }
  if (!image->bytes || image->bytes->empty()) {
    fail(std::string(opening::kEmptyClipboardImage));
    return;
  }
  if (carries_edited_work()) {
    dialog = dialog::ReplaceImage{image->bytes};
    request_redraw();
    return;
  }
  import_clipboard(image->bytes);
}

void QuilloryApp::import_clipboard(std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
  if (busy || batch || dialog || !bytes) return;
  enqueue(jobs::command::PasteImage{directory, task_input(), std::move(bytes)}, Page::WizardMode);
}

void QuilloryApp::add_batch_files(std::vector<std::string> texts) {
  // Adding files makes each one's folder the export folder; the user's
  // chosen export folder must not move because files joined the queue.
  std::string export_folder = batch_queue.output_directory;
  const std::vector<std::string> already = batch_queue.add_files(texts);
  batch_queue.output_directory = std::move(export_folder);
  batch = batch_queue.snapshot();
  if (!already.empty()) {
    std::string text(opening::kAlreadyInQueue);
    for (std::size_t i = 0; i < already.size(); ++i) {
      if (i > 0) text += ", ";
      text += already[i];
    }
    status = std::move(text);
    status_is_error = true;
  }
  request_redraw();
}

}  // namespace quillory::gui
