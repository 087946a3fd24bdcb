// Opening an image file, the open prompt, pasting from the clipboard, files
// dropped on the window and files added to the batch.
#include "gui/app/opening.h"

#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>
#include <system_error>
#include <utility>

#include "gui/app/dispatch.h"
#include "gui/app/quillory_app.h"
#include "gui/app/workflow_action.h"
#include "gui/worker/path_text.h"

namespace quillory::gui {
namespace opening {

// A file cat.png of 640 by 480 pixels reads "cat.png  ·  640 × 480"; a pasted image shows the
// fixed label instead of any path.
std::string source_description(const jobs::DocumentView& view) {
  const std::string name =
      view.pasted ? std::string("[From clipboard]") : path_text::lossy(view.source_path.filename());
  return name + "  \u00B7  " + std::to_string(view.source_width) + " \u00D7 " + std::to_string(view.source_height);
}

// At most one field of the plan is filled. Three paths for the batch give three texts; without the
// batch the first path is opened and the other two are ignored. An empty list leaves both fields
// empty, which take_paths treats as nothing to do.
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

// None means the drop is refused because a job runs, which differs from an empty plan: drop_files
// then returns without even asking for a redraw.
std::optional<PathPlan> plan_drop(const std::vector<std::filesystem::path>& paths, bool busy, bool batch_mode) {
  if (busy) return std::nullopt;
  return plan_paths(paths, batch_mode);
}

std::optional<std::vector<std::filesystem::path>> dropped_files(const QMimeData* data, const QObject* source) {
  // Qt gives a source object only for a drag that began in this same application, so such a drop
  // is refused with none. A drop from elsewhere that holds no local files gives an empty list
  // instead.
  if (source != nullptr) return std::nullopt;
  std::vector<std::filesystem::path> paths;
  if (data == nullptr) return paths;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    // Qt's file-name encoding yields the bytes that its own file calls would use for this name.
    const QByteArray bytes = QFile::encodeName(url.toLocalFile());
    paths.emplace_back(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  }
  return paths;
}

std::optional<std::vector<std::filesystem::path>> dropped_files(const QDropEvent& event) {
  return dropped_files(event.mimeData(), event.source());
}

// With format "svg", "photos/cat.png" gives folder "photos" and name "cat.svg", and a bare
// "cat.png" gives folder ".". Only the last extension is replaced, so "a.b.png" becomes "a.b.svg".
SuggestedName suggested_name(const std::filesystem::path& source, std::string_view format) {
  const std::filesystem::path folder = source.has_parent_path() ? source.parent_path() : std::filesystem::path(".");
  std::string name = source.has_stem() ? path_text::lossy(source.stem()) : std::string();
  name += '.';
  name += format;
  return {folder, name};
}

}  // namespace opening

bool QuilloryApp::carries_edited_work() const {
  // The single-image profile's palette state is the first outside batch mode
  // and the second in batch mode.
  const PaletteEditState& single_image = workflows.palette_edits[batch ? 1 : 0];
  // Checked before the view, so a customized palette counts as work to lose even while no image is
  // open.
  if (single_image.customized) return true;
  return view && (view->edits_committed || view->background_edited || view->editing_changed);
}

void QuilloryApp::open(const std::filesystem::path& path) {
  if (busy || dialog) return;
  std::error_code error;
  // Resolved before the question is asked, so the path kept for "Continue" no longer depends on
  // the working directory.
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error || absolute.empty()) {
    // An empty path can come back without an error code; this one gives the message below a reason
    // to show.
    if (!error) error = std::make_error_code(std::errc::invalid_argument);
    fail(std::string(opening::kCannotResolve) + error.message());
    return;
  }
  if (carries_edited_work()) {
    // "Continue" opens the file after all, through the workflow actions.
    dialog =
        Form{form::Confirm{std::string(opening::kOpenOverEdits),
                           std::make_shared<const WorkflowAction>(WorkflowAction{workflow::ConfirmedTask{absolute}})}};
    request_redraw();
    return;
  }
  enqueue(jobs::command::OpenFile{std::move(absolute), task_input()}, Page::WizardMode);
}

void QuilloryApp::paste_image() {
  if (busy || dialog) return;
  if (batch) {
    fail(std::string(opening::kPasteInBatchMode));
    return;
  }
  // Without a clipboard reader the list is empty and the call ends in the "no image" message.
  const std::vector<prompts::ClipboardEntry> entries =
      read_clipboard ? read_clipboard() : std::vector<prompts::ClipboardEntry>{};
  const prompts::ImageEntry* image = nullptr;
  for (const auto& entry : entries) {
    image = std::get_if<prompts::ImageEntry>(&entry);
    // The first image entry wins. The lookup gives null for any other kind of entry, so without
    // this break a text entry after the image would wipe out the find.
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
    // The dialog shares the bytes already read, so a clipboard change while the question is open
    // does not alter what gets pasted.
    dialog = dialog::ReplaceImage{image->bytes};
    request_redraw();
    return;
  }
  import_clipboard(image->bytes);
}

void QuilloryApp::import_clipboard(std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
  // An open dialog makes this return silently, so code that answers a dialog must clear it before
  // calling here.
  if (busy || batch || dialog || !bytes) return;
  enqueue(jobs::command::PasteImage{directory, task_input(), std::move(bytes)}, Page::WizardMode);
}

void QuilloryApp::add_batch_files(std::vector<std::string> texts) {
  // Adding files makes each one's folder the export folder; the user's
  // chosen export folder must not move because files joined the queue.
  std::string export_folder = batch_queue.output_directory;
  const std::vector<std::string> already = batch_queue.add_files(texts);
  batch_queue.output_directory = std::move(export_folder);
  // Taken only after the export folder is put back; an earlier snapshot would show the folder of
  // the added files.
  batch = batch_queue.snapshot();
  load_previews();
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

namespace {

// Runs a prompt's answer only while the view still exists.
template <typename Handler>
prompts::AnswerHandler while_alive(std::weak_ptr<const bool> alive, Handler handler) {
  // The answer can arrive after the view is destroyed, and the handlers capture a bare `this`, so
  // expiry must be tested before the handler is entered.
  return [alive = std::move(alive), handler = std::move(handler)](prompts::Answer answer) mutable {
    if (alive.expired()) return;
    handler(std::move(answer));
  };
}

void take_paths(QuilloryApp& app, opening::PathPlan plan) {
  if (plan.open) app.open(*plan.open);
  if (!plan.add_to_batch.empty()) app.add_batch_files(std::move(plan.add_to_batch));
}

}  // namespace

void QuilloryApp::choose_files(bool batch_files) {
  if (busy) return;
  // A recomputation must not start behind the prompt.
  auto_update.clear_changes();
  if (!prompts) return;
  prompts::OpenRequest request{std::string(opening::kOpenPrompt), true, false, batch_files};
  prompts->open(request, while_alive(alive_, [this, batch_files](prompts::Answer answer) {
                  if (auto* failure = std::get_if<prompts::Failure>(&answer)) {
                    fail(std::move(failure->text));
                    return;
                  }
                  // Dismissed: nothing; otherwise the first file, or all of them into the batch.
                  if (auto* paths = std::get_if<prompts::Paths>(&answer)) {
                    // The state may have changed while the prompt was up; for a single file,
                    // open() tests busy and the dialog again.
                    take_paths(*this, opening::plan_paths(*paths, batch_files));
                  }
                }));
}

void QuilloryApp::choose_export() {
  // Needs a finished scene as well as an open image, since the save prompt is for that vector
  // result.
  if (busy || !view || view->current_scene == nullptr || !prompts) return;
  const std::filesystem::path& source = view->source_path;
  prompts::SaveRequest request;
  opening::SuggestedName suggested = opening::suggested_name(source, preferences.format);
  request.directory = std::move(suggested.folder);
  request.suggested_name = std::move(suggested.file_name);
  prompts->save(
      request, while_alive(alive_, [this](prompts::Answer answer) {
        if (auto* failure = std::get_if<prompts::Failure>(&answer)) {
          fail(std::move(failure->text));
          return;
        }
        auto* paths = std::get_if<prompts::Paths>(&answer);
        if (paths == nullptr || paths->empty()) return;
        // prepare_save refuses the source itself and asks before it
        // creates a folder or replaces a file.
        if (auto prepared = prepare_save(jobs::command::ExportVector{paths->front(), export_options()}); !prepared) {
          status = std::move(prepared.error());
          status_is_error = true;
        }
        request_redraw();
      }));
}

void QuilloryApp::start_batch() {
  batch_queue.format = preferences.format;
  batch_log.clear();
  workflows.batch_result.reset();
  // Records cannot be picked while the run works on them; the result loop
  // lets them be picked again when the job closes.
  batch_queue.selectable = false;
  for (BatchRecord& record : batch_queue.records) record.selected = false;
  // The format and the selection flags are set before both this snapshot and the clone below, so
  // the page and the job start from the same queue state.
  batch = batch_queue.snapshot();
  enqueue(jobs::command::RunBatch{batch_queue.clone(), current_profile(), export_options()});
}

void QuilloryApp::choose_batch_folder() {
  if (!prompts) return;
  prompts::OpenRequest request{std::string(dispatch::kExportFolderPrompt), false, true, false};
  prompts->open(request, while_alive(alive_, [this](prompts::Answer answer) {
                  if (auto* failure = std::get_if<prompts::Failure>(&answer)) {
                    batch_folder_chosen(std::unexpected(std::move(failure->text)));
                    return;
                  }
                  auto* paths = std::get_if<prompts::Paths>(&answer);
                  if (paths == nullptr || paths->empty()) {
                    // An empty optional inside a successful result marks a dismissed prompt,
                    // keeping it apart from the failure above and from a chosen folder.
                    batch_folder_chosen(std::optional<std::string>());
                    return;
                  }
                  batch_folder_chosen(std::optional<std::string>(path_text::lossy(paths->front())));
                }));
}

void QuilloryApp::drop_files(const std::vector<std::filesystem::path>& paths) {
  // The mode at the moment of the drop decides: with a batch present every file joins the queue,
  // otherwise the first one is opened.
  auto plan = opening::plan_drop(paths, busy, batch.has_value());
  if (!plan) return;
  take_paths(*this, std::move(*plan));
  request_redraw();
}

}  // namespace quillory::gui
