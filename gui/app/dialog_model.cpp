// The open dialog as the window draws it, and closing it.
#include "gui/app/dialog_model.h"

#include <array>
#include <cctype>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "gui/app/quillory_app.h"
#include "gui/app/workflow_action.h"
#include "gui/worker/path_text.h"

namespace quillory::gui {
namespace {

using dialogs::ButtonKind;
using dialogs::ButtonSpec;
using dialogs::DialogContent;
using Runner = std::function<void(Action)>;

// A button that runs an action; a disabled one gets no click at all.
ButtonSpec action_button(std::string id, std::string label, bool enabled, const Runner& run, Action action) {
  // The id and label are moved in and the spec is returned by value, so the finished button holds
  // no reference to the caller's strings.
  ButtonSpec button;
  button.id = std::move(id);
  button.label = std::move(label);
  button.enabled = enabled;
  // The click keeps its own copy of `run` and owns the action, so it still works after the
  // function that built the dialog has returned. Cloning per click leaves the stored action
  // intact, so a second click sends the same thing. When disabled, `click` stays empty.
  if (enabled) button.click = [run, action = std::move(action)] { run(action.clone()); };
  return button;
}

// Shared start of the about, replace-image and replace-outputs dialogs. It sets no buttons, so
// each caller must push its own, in the order they should stand.
DialogContent message_frame(std::string title, std::string description) {
  DialogContent content;
  content.frame = dialogs::Frame::message;
  content.box_id = "dialog";
  content.title = std::move(title);
  content.description = std::move(description);
  return content;
}

// Close is enabled without looking at `busy`, which fits passes_while_busy: CloseDialog is among
// the actions let through during a job.
DialogContent about(const Runner& run) {
  DialogContent content =
      message_frame("About Quillory", std::string(dialogs::kAboutText) + "\n\n" + dialogs::kLicenceText);
  content.buttons.push_back(action_button("dialog-close", "Close", true, run, Action::of(Action::CloseDialog)));
  return content;
}

// The pasted image travels inside the dialog state. The confirm action takes a shared pointer to
// those bytes, so neither drawing the dialog nor cloning the action copies the image.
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

// Joins the names with newlines between them and none at the end: "a.svg" and "b.svg" give
// "a.svg\nb.svg". An empty list gives an empty description.
DialogContent replace_outputs(const dialog::ReplaceBatchOutputs& question, const Runner& run) {
  std::string names;
  for (std::size_t i = 0; i < question.names.size(); ++i) {
    if (i > 0) names += '\n';
    names += question.names[i];
  }
  DialogContent content = message_frame("Replace existing batch outputs?", std::move(names));
  // The three answers differ only in their byte, which must match the codes noted at
  // AnswerOverwrite: 2 cancel, 1 skip, 0 overwrite. Cancel here sends an answer rather than
  // CloseDialog. The buttons stay enabled during a job because passes_while_busy lets
  // AnswerOverwrite through.
  content.buttons.push_back(
      action_button("dialog-cancel", "Cancel", true, run, Action::with_byte(Action::AnswerOverwrite, 2)));
  content.buttons.push_back(
      action_button("dialog-skip", "Skip existing", true, run, Action::with_byte(Action::AnswerOverwrite, 1)));
  content.buttons.push_back(
      action_button("dialog-overwrite", "Overwrite", true, run, Action::with_byte(Action::AnswerOverwrite, 0)));
  return content;
}

// A workflow button of a form: its id gets the dialogs' prefix, and it works
// exactly while no job runs, dialog or not.
ButtonSpec workflow_button(const std::string& name, std::string label, bool busy, const Runner& run,
                           WorkflowAction action) {
  // The name "save-now" becomes the id "dialog-save-now". The command goes into a shared constant,
  // so clones made per click share it. Disabling while busy agrees with passes_while_busy, which
  // does not let the Workflow kind through.
  return action_button("dialog-" + name, std::move(label), !busy, run,
                       Action::workflow_action(std::make_shared<const WorkflowAction>(std::move(action))));
}

// The label is fixed to "Apply", so this suits only forms whose main button applies the picked
// value; others use workflow_button with their own label.
ButtonSpec workflow_primary(const std::string& name, bool busy, const Runner& run, WorkflowAction action) {
  ButtonSpec button = workflow_button(name, "Apply", busy, run, std::move(action));
  button.kind = ButtonKind::primary;
  return button;
}

// A row whose last button sits at its far end.
dialogs::ButtonRow row_to_end(std::vector<ButtonSpec> buttons) {
  // With a single button, as in the paint colour form, that button is itself the last one and so
  // goes to the far end.
  dialogs::ButtonRow row;
  row.buttons = std::move(buttons);
  row.last_at_end = true;
  return row;
}

// "/home/a" has the parent "/home" and gives true. "/" returns itself as parent and a bare
// relative name such as "photos" returns an empty path, so both give false and the browse form
// shows no "Parent folder" button.
bool has_parent(const std::filesystem::path& folder) {
  const std::filesystem::path parent = folder.parent_path();
  return !parent.empty() && parent != folder;  // a root is its own parent
}

// The colour picker stands where its Hex field, field 0, goes: the window
// draws the square, the strip, the swatch and both fields around it.
dialogs::FieldSlot picker_slot() { return dialogs::FieldSlot{0, "Hex", /*take_focus=*/true}; }

// The save form's own controls, above its Save and Close: the formats of its
// kind with the one in force marked, the folder and name fields, and for
// bitmaps the size rows with their steps, the scale presets and the
// flattening switch (shown only where the format cannot keep transparency).
void save_form_body(DialogContent& content, const form::Save& save, const QuilloryApp& app, const Runner& run) {
  const bool busy = app.busy;
  // Bitmap and vector saves keep separate preferences, and each holds one choice for advanced mode
  // (index 1) and one for the other modes (index 0). The form therefore marks the format of the
  // mode now in force.
  const quick_save::QuickSave& set = save.bitmap ? app.preferences.bitmap_save : app.preferences.quick_save;
  const quick_save::SaveChoice& choice = set.choices[app.settings.advanced ? 1 : 0];

  static constexpr std::array<std::string_view, 6> kVectorFormats = {"ai", "dxf", "emf", "eps", "pdf", "svg"};
  static constexpr std::array<std::string_view, 4> kBitmapFormats = {"bmp", "jpg", "png", "tif"};
  dialogs::ButtonRow formats;
  formats.wrap = true;
  // The two arrays have different sizes and thus different types, so both are turned into spans of
  // run-time length to let one loop serve either.
  const std::span<const std::string_view> kinds = save.bitmap ? std::span<const std::string_view>(kBitmapFormats)
                                                              : std::span<const std::string_view>(kVectorFormats);
  for (std::string_view format : kinds) {
    std::string label(format);
    // Only the label is upper-cased; the id and the action keep the lower-case key, so "svg" shows
    // as "SVG" but is sent as "svg". The cast to unsigned char is needed because toupper is
    // undefined for negative char values.
    for (char& c : label) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ButtonSpec button = workflow_button("save-format-" + std::string(format), std::move(label), busy, run,
                                        WorkflowAction{workflow::SetSaveFormat{std::string(format)}});
    // Compares with the stored choice, so a stored format outside this list leaves no button
    // marked.
    button.selected = choice.format == format;
    formats.buttons.push_back(std::move(button));
  }
  content.body.emplace_back(std::move(formats));

  content.body.emplace_back(dialogs::TextBlock{"", "Directory"});
  // Field numbers are shared with dialog_enter_action: 0 directory, 1 filename, then 2 to 4 for
  // the bitmap sizes. Renumbering here means changing the range tested there.
  content.body.emplace_back(dialogs::FieldSlot{0, "Directory"});
  content.body.emplace_back(
      workflow_button("save-folder", "Choose folder", busy, run, WorkflowAction{workflow::ChooseSaveFolder{}}));
  content.body.emplace_back(dialogs::TextBlock{"", "Filename"});
  content.body.emplace_back(dialogs::FieldSlot{1, "Filename"});
  if (!save.bitmap) return;

  static constexpr std::array<std::string_view, 3> kSizeLabels = {"Width", "Height", "Percent"};
  for (std::size_t index = 0; index < kSizeLabels.size(); ++index) {
    content.body.emplace_back(dialogs::TextBlock{"", std::string(kSizeLabels[index])});
    // The slot is offset by the two text fields above, while ids and commands count from 0: Height
    // has index 1, fills field 3 and commits as CommitBitmapField{1}.
    content.body.emplace_back(dialogs::FieldSlot{index + 2, std::string(kSizeLabels[index])});
    content.body.emplace_back(workflow_button("size-" + std::to_string(index), "Apply", busy, run,
                                              WorkflowAction{workflow::CommitBitmapField{index}}));
    // Percent is typed only; the step row below is built just for width and height.
    if (index == 2) break;
    struct Step {
      std::int32_t direction;
      bool large;
      const char* label;
    };
    // The minus sign is U+2212, as in the other step labels of the window.
    static constexpr std::array<Step, 4> kSteps = {Step{-1, true, "\u221225"}, Step{-1, false, "\u22125"},
                                                   Step{1, false, "+5"}, Step{1, true, "+25"}};
    dialogs::ButtonRow steps;
    for (const Step& step : kSteps) {
      // Direction and size both go into the id, since either alone would repeat within a row.
      // Width's "−25" becomes "dialog-size-step-0--1-true", the double dash being the separator
      // and the minus sign. The command carries only direction and `large`; the amounts 5 and 25
      // appear here just as label text.
      steps.buttons.push_back(workflow_button(
          "size-step-" + std::to_string(index) + "-" + std::to_string(step.direction) + "-" +
              (step.large ? "true" : "false"),
          step.label, busy, run, WorkflowAction{workflow::StepBitmapSize{index, step.direction, step.large}}));
    }
    content.body.emplace_back(std::move(steps));
  }

  static constexpr std::array<int, 11> kScaleFactors = {1, 2, 4, 5, 6, 8, 10, 12, 16, 20, 24};
  dialogs::ButtonRow presets;
  presets.wrap = true;
  for (int factor : kScaleFactors) {
    presets.buttons.push_back(workflow_button("scale-" + std::to_string(factor), std::to_string(factor) + "\u00d7",
                                              busy, run,
                                              WorkflowAction{workflow::SetScalePreset{static_cast<double>(factor)}}));
  }
  content.body.emplace_back(std::move(presets));
  // Uses the same command as the presets with a factor of 0.0, which no preset has, to ask for the
  // view scale.
  content.body.emplace_back(
      workflow_button("view-scale", "Use view scale", busy, run, WorkflowAction{workflow::SetScalePreset{0.0}}));
  // Tests the same stored choice that marks the format button, so the switch comes and goes with
  // the selected format. Its label reports the current state, while the click toggles it.
  if (choice.format != "png") {
    content.body.emplace_back(workflow_button(
        "flatten", app.workflows.flatten_confirmed ? "Flattening confirmed" : "Confirm flattening transparency", busy,
        run, WorkflowAction{workflow::ToggleFlattenConfirmed{}}));
  }
}

// The title and body of each form, and the buttons that stand below the body
// before Close.
void fill_form(DialogContent& content, const Form& form, const QuilloryApp& app, const Runner& run) {
  // One branch per form. A new alternative of Form without a branch here would show an empty title
  // and body, with just the Close button that form_frame adds.
  const bool busy = app.busy;
  if (const auto* numeric = std::get_if<form::Numeric>(&form)) {
    content.title = "Set " + std::string(numeric->key);
    content.body.emplace_back(dialogs::FieldSlot{0, std::string(numeric->key)});
    content.body.emplace_back(
        workflow_button("numeric-apply", "Apply", busy, run, WorkflowAction{workflow::ApplyNumericForm{}}));
  } else if (const auto* palette = std::get_if<form::PaletteColor>(&form)) {
    // The title counts from 1 and the command from 0: index 0 reads "Palette color 1" and its
    // delete button sends 0.
    content.title = "Palette color " + std::to_string(palette->index + 1);
    content.body.emplace_back(picker_slot());
    content.body.emplace_back(row_to_end({
        workflow_button("color-pick", "Pick from image", busy, run, WorkflowAction{workflow::PickFromImage{}}),
        workflow_button("color-delete", "Delete color", busy, run,
                        WorkflowAction{workflow::DeletePaletteColor{palette->index}}),
        workflow_primary("color-apply", busy, run, WorkflowAction{workflow::ApplyPickedColor{}}),
    }));
  } else if (std::holds_alternative<form::PaintColor>(form)) {
    content.title = "Paint color";
    content.body.emplace_back(picker_slot());
    content.body.emplace_back(
        row_to_end({workflow_primary("paint-color-apply", busy, run, WorkflowAction{workflow::ApplyPaintColor{}})}));
  } else if (const auto* save = std::get_if<form::Save>(&form)) {
    content.title = save->bitmap ? "Bitmap export" : "Quick Save";
    save_form_body(content, *save, app, run);
    content.buttons.push_back(
        workflow_button("save-now", "Save", busy, run, WorkflowAction{workflow::SaveNow{save->bitmap}}));
  } else if (const auto* rename = std::get_if<form::Rename>(&form)) {
    content.title = "Change Settings Label";
    content.body.emplace_back(dialogs::FieldSlot{0, "Setting name"});
    // The command names the setting by the name held in the form, not by the text typed in field
    // 0. dialog_enter_action builds the same command for Enter, so keep the two alike.
    content.body.emplace_back(workflow_button("rename-apply", "Rename", busy, run,
                                              WorkflowAction{workflow::ApplyRename{rename->name, false}}));
  } else if (const auto* confirm = std::get_if<form::Confirm>(&form)) {
    // The action may be null, so it is tested before its kind is read. Without one the form shows
    // the message and Cancel, and no confirm button.
    const bool reset = confirm->action && confirm->action->holds<workflow::ResetApplication>();
    content.title = reset ? "Reset application?" : "Confirm action";
    content.body.emplace_back(dialogs::TextBlock{"", confirm->message});
    if (confirm->action) {
      // The held action itself: a value that never changes, shared by every click.
      content.body.emplace_back(action_button("dialog-confirm", reset ? "Reset application" : "Continue", !busy, run,
                                              Action::workflow_action(confirm->action)));
    }
    // The message serves as the key, so confirmations with different texts have different focus
    // keys.
    content.focus_key = confirm->message;
  } else if (const auto* message = std::get_if<form::Message>(&form)) {
    content.title = "Image preview";
    content.body.emplace_back(dialogs::TextBlock{"", path_text::lossy(message->path)});
  } else if (const auto* browse = std::get_if<form::Browse>(&form)) {
    content.title = path_text::lossy(browse->folder);
    if (has_parent(browse->folder)) {
      content.body.emplace_back(workflow_button("directory-parent", "Parent folder", busy, run,
                                                WorkflowAction{workflow::BrowseFolder{browse->folder.parent_path()}}));
    }
    dialogs::EntryList list;
    list.id = "dialog-directory-entries";
    list.enabled = !busy;
    list.entries.reserve(browse->entries.size());
    for (std::size_t i = 0; i < browse->entries.size(); ++i) {
      const form::BrowseEntry& entry = browse->entries[i];
      // Ids use the position in the list, so they stay distinct even if two names look the same
      // once converted to display text. The commands below carry the real path, never this text.
      dialogs::EntryList::Entry shown{
          "dialog-directory-file-" + std::to_string(i), path_text::lossy(entry.path.filename()), {}};
      if (!busy) {
        // A folder entry browses into that folder and any other entry is opened as an image. The
        // lambda holds the shared command, not `entry`, so it does not depend on the form staying
        // open.
        auto action =
            std::make_shared<const WorkflowAction>(entry.is_folder ? WorkflowAction{workflow::BrowseFolder{entry.path}}
                                                                   : WorkflowAction{workflow::OpenRecent{entry.path}});
        shown.activate = [run, action] { run(Action::workflow_action(action)); };
      }
      list.entries.push_back(std::move(shown));
    }
    content.body.emplace_back(std::move(list));
  }
}

DialogContent form_frame(const Form& form, const QuilloryApp& app, const Runner& run) {
  DialogContent content;
  content.frame = dialogs::Frame::form;
  content.box_id = "workflow-dialog";
  fill_form(content, form, app, run);
  // Only an error status is shown inside the form; an ordinary status message is left out of it.
  if (app.status_is_error) content.error = app.status;
  const bool confirmation = std::holds_alternative<form::Confirm>(form);
  // Added after fill_form so that it stands last, behind buttons such as Save. It stays enabled
  // during a job, and for a confirmation it reads "Cancel" and is flagged as the cancel button.
  ButtonSpec close =
      action_button("dialog-close", confirmation ? "Cancel" : "Close", true, run, Action::of(Action::CloseDialog));
  close.cancel = confirmation;
  content.buttons.push_back(std::move(close));
  return content;
}

}  // namespace

// Builds a fresh description from the current state on each call and changes nothing. The last
// line assumes that whatever is not one of the three message dialogs is a Form; another
// alternative added to the dialog variant needs its own test above, or std::get throws.
std::optional<dialogs::DialogContent> QuilloryApp::modal(const std::function<void(Action)>& run) const {
  if (!dialog) return std::nullopt;
  if (std::holds_alternative<dialog::About>(*dialog)) return about(run);
  if (const auto* replace = std::get_if<dialog::ReplaceImage>(&*dialog)) return replace_image(*replace, run);
  if (const auto* question = std::get_if<dialog::ReplaceBatchOutputs>(&*dialog)) return replace_outputs(*question, run);
  return form_frame(std::get<Form>(*dialog), *this, run);
}

// Gives the action that Enter stands for in the open form. No dialog, a message dialog, or an
// image preview or browse form yields nothing.
std::optional<Action> QuilloryApp::dialog_enter_action(std::optional<std::size_t> focused_field) const {
  if (!dialog) return std::nullopt;
  const Form* form = std::get_if<Form>(&*dialog);
  if (form == nullptr) return std::nullopt;
  auto workflow = [](WorkflowAction action) {
    return Action::workflow_action(std::make_shared<const WorkflowAction>(std::move(action)));
  };
  if (std::holds_alternative<form::Numeric>(*form)) return workflow({workflow::ApplyNumericForm{}});
  if (std::holds_alternative<form::PaletteColor>(*form)) return workflow({workflow::ApplyPickedColor{}});
  if (std::holds_alternative<form::PaintColor>(*form)) return workflow({workflow::ApplyPaintColor{}});
  if (const auto* save = std::get_if<form::Save>(&*form)) {
    // Fields 2, 3 and 4 of the bitmap form are width, height and percent.
    if (focused_field && *focused_field >= 2 && *focused_field <= 4) {
      return workflow({workflow::CommitBitmapField{*focused_field - 2}});
    }
    return workflow({workflow::SaveNow{save->bitmap}});
  }
  if (const auto* rename = std::get_if<form::Rename>(&*form))
    return workflow({workflow::ApplyRename{rename->name, false}});
  // Enter on a confirmation closes it, the same as Cancel, so the held action runs only through
  // its own button.
  if (std::holds_alternative<form::Confirm>(*form)) return Action::of(Action::CloseDialog);
  return std::nullopt;
}

void QuilloryApp::close_dialog() {
  // Must come first, while the form and its field contents still exist; the steps below discard
  // both.
  store_save_form();
  dialog.reset();
  // The fields belonged to the form that closed; nothing may write into
  // them as if it were still open.
  workflows.form_fields.clear();
  // The callback is optional, hence the test. It runs last, when the dialog is already gone and
  // `modal` would return nothing.
  if (return_focus) return_focus();
}

}  // namespace quillory::gui
