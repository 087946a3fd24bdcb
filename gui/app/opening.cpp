// Opening images through the prompt, pasting from the clipboard, dropping
// files on the window, the export prompt and starting a batch.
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

namespace {

// Runs a prompt's answer only while the view still exists.
template <typename Handler>
prompts::AnswerHandler while_alive(std::weak_ptr<const bool> alive, Handler handler) {
  return [alive = std::move(alive), handler = std::move(handler)](prompts::Answer answer) mutable {
    if (alive.expired()) return;
    handler(std::move(answer));
  };
}

}  // namespace

bool QuilloryApp::carries_edited_work() const {
  // The single-image profile's palette state is the first outside batch mode
  // and the second in batch mode.
  const PaletteEditState& single_image = workflows.palette_edits[batch ? 1 : 0];
  if (single_image.customized) return true;
  return view && (view->edits_committed || view->editing_changed);
}

void QuilloryApp::choose_files(bool batch_files) {
  if (busy) return;
  // A recomputation must not start behind the prompt.
  auto_update.disarm();
  auto_update.pending[0] = auto_update.pending[1] = auto_update.pending[2] = false;
  if (!prompts) return;
  prompts::OpenRequest request{std::string(opening::kOpenPrompt), true, false, batch_files};
  prompts->open(request, while_alive(alive_, [this, batch_files](prompts::Answer answer) {
                  if (auto* failure = std::get_if<prompts::Failure>(&answer)) {
                    fail(std::move(failure->text));
                    return;
                  }
                  auto* paths = std::get_if<prompts::Paths>(&answer);
                  if (paths == nullptr || paths->empty()) return;
                  if (batch_files) {
                    std::vector<std::string> texts;
                    texts.reserve(paths->size());
                    for (const auto& path : *paths) texts.push_back(path_text::lossy(path));
                    add_batch_files(std::move(texts));
                  } else {
                    open(paths->front());
                  }
                }));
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

void QuilloryApp::drop_files(const std::vector<std::filesystem::path>& paths) {
  if (busy) return;
  if (!batch) {
    if (!paths.empty()) open(paths.front());
  } else {
    std::vector<std::string> texts;
    texts.reserve(paths.size());
    for (const auto& path : paths) texts.push_back(path_text::lossy(path));
    add_batch_files(std::move(texts));
  }
  request_redraw();
}

}  // namespace quillory::gui
