// The open dialog as the window draws it, and closing it.
#include "gui/app/dialog_model.h"

#include <string>
#include <utility>

#include "gui/app/quillory_app.h"
#include "gui/worker/path_text.h"

namespace quillory::gui {
namespace {

using dialogs::ButtonKind;
using dialogs::ButtonSpec;
using dialogs::DialogContent;
using Runner = std::function<void(Action)>;

// A button that runs an action; a disabled one gets no click at all.
ButtonSpec action_button(std::string id, std::string label, bool enabled, const Runner& run, Action action) {
  ButtonSpec button;
  button.id = std::move(id);
  button.label = std::move(label);
  button.enabled = enabled;
  if (enabled) button.click = [run, action = std::move(action)] { run(action.clone()); };
  return button;
}

DialogContent message_frame(std::string title, std::string description) {
  DialogContent content;
  content.frame = dialogs::Frame::message;
  content.box_id = "dialog";
  content.title = std::move(title);
  content.description = std::move(description);
  return content;
}

DialogContent about(const Runner& run) {
  DialogContent content =
      message_frame("About Quillory", std::string(dialogs::kAboutText) + "\n\n" + dialogs::kLicenceText);
  content.buttons.push_back(action_button("dialog-close", "Close", true, run, Action::of(Action::CloseDialog)));
  return content;
}

DialogContent replace_image(const dialog::ReplaceImage& replace, const Runner& run) {
  DialogContent content = message_frame(
      "Replace image?",
      "Pasting a new image will discard your segmentation and background edits. Cancel to keep the current image.");
  ButtonSpec cancel = action_button("paste-cancel", "Cancel", true, run, Action::of(Action::CloseDialog));
  cancel.cancel = true;
  content.buttons.push_back(std::move(cancel));
  ButtonSpec paste = action_button("paste-confirm", "Paste image", true, run, Action::confirm_paste(replace.bytes));
  paste.kind = ButtonKind::primary;
  content.buttons.push_back(std::move(paste));
  content.focus_key = dialogs::kReplaceImageFocusKey;
  return content;
}

DialogContent replace_outputs(const dialog::ReplaceBatchOutputs& question, const Runner& run) {
  std::string names;
  for (std::size_t i = 0; i < question.names.size(); ++i) {
    if (i > 0) names += '\n';
    names += question.names[i];
  }
  DialogContent content = message_frame("Replace existing batch outputs?", std::move(names));
  content.buttons.push_back(
      action_button("dialog-cancel", "Cancel", true, run, Action::with_byte(Action::AnswerOverwrite, 2)));
  content.buttons.push_back(
      action_button("dialog-skip", "Skip existing", true, run, Action::with_byte(Action::AnswerOverwrite, 1)));
  content.buttons.push_back(
      action_button("dialog-overwrite", "Overwrite", true, run, Action::with_byte(Action::AnswerOverwrite, 0)));
  return content;
}

// The title and body of each form. The buttons that run workflow commands
// (apply, rename, save, the colour and folder commands) join with the
// workflow actions; a confirmation's command is the one it holds.
void fill_form(DialogContent& content, const Form& form, bool busy, const Runner& run) {
  if (const auto* numeric = std::get_if<form::Numeric>(&form)) {
    content.title = "Set " + std::string(numeric->key);
    content.body.emplace_back(dialogs::FieldSlot{0, std::string(numeric->key)});
  } else if (const auto* palette = std::get_if<form::PaletteColor>(&form)) {
    content.title = "Palette color " + std::to_string(palette->index + 1);
  } else if (std::holds_alternative<form::PaintColor>(form)) {
    content.title = "Paint color";
  } else if (const auto* save = std::get_if<form::Save>(&form)) {
    content.title = save->bitmap ? "Bitmap export" : "Quick Save";
  } else if (std::holds_alternative<form::Rename>(form)) {
    content.title = "Change Settings Label";
    content.body.emplace_back(dialogs::FieldSlot{0, "Setting name"});
  } else if (const auto* confirm = std::get_if<form::Confirm>(&form)) {
    const bool reset = confirm->message == dialogs::kResetQuestion;
    content.title = reset ? "Reset application?" : "Confirm action";
    content.body.emplace_back(dialogs::TextBlock{"", confirm->message});
    // A workflow button: enabled exactly while no job runs, dialog or not.
    // A question without a held action has nothing to continue with.
    if (confirm->action) {
      content.body.emplace_back(action_button("dialog-confirm", reset ? "Reset application" : "Continue", !busy, run,
                                              Action::workflow_action(confirm->action)));
    }
    content.focus_key = confirm->message;
  } else if (const auto* message = std::get_if<form::Message>(&form)) {
    content.title = "Image preview";
    content.body.emplace_back(dialogs::TextBlock{"", path_text::lossy(message->path)});
  } else if (const auto* browse = std::get_if<form::Browse>(&form)) {
    content.title = path_text::lossy(browse->folder);
    dialogs::EntryList list;
    list.id = "dialog-directory-entries";
    // Opening an entry is a workflow command; until those join the entries
    // are listed but do nothing.
    list.enabled = false;
    list.entries.reserve(browse->entries.size());
    for (std::size_t i = 0; i < browse->entries.size(); ++i) {
      list.entries.push_back(
          {"dialog-directory-file-" + std::to_string(i), path_text::lossy(browse->entries[i].path.filename()), {}});
    }
    content.body.emplace_back(std::move(list));
  }
}

DialogContent form_frame(const Form& form, const QuilloryApp& app, const Runner& run) {
  DialogContent content;
  content.frame = dialogs::Frame::form;
  content.box_id = "workflow-dialog";
  fill_form(content, form, app.busy, run);
  if (app.status_is_error) content.error = app.status;
  const bool confirmation = std::holds_alternative<form::Confirm>(form);
  ButtonSpec close =
      action_button("dialog-close", confirmation ? "Cancel" : "Close", true, run, Action::of(Action::CloseDialog));
  close.cancel = confirmation;
  content.buttons.push_back(std::move(close));
  return content;
}

}  // namespace

std::optional<dialogs::DialogContent> QuilloryApp::modal(const std::function<void(Action)>& run) const {
  if (!dialog) return std::nullopt;
  if (std::holds_alternative<dialog::About>(*dialog)) return about(run);
  if (const auto* replace = std::get_if<dialog::ReplaceImage>(&*dialog)) return replace_image(*replace, run);
  if (const auto* question = std::get_if<dialog::ReplaceBatchOutputs>(&*dialog)) return replace_outputs(*question, run);
  return form_frame(std::get<Form>(*dialog), *this, run);
}

void QuilloryApp::close_dialog() {
  dialog.reset();
  if (return_focus) return_focus();
}

}  // namespace quillory::gui
