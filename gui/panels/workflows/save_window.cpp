// The save form in the window: the two save sections of the "Export result"
// page, the size fields, the Save button's checks and the target checks that
// end in a queued export or a question.

#include <array>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include <QLayout>
#include <QWidget>

#include "gui/app/form_controls.h"
#include "gui/app/quillory_app.h"
#include "gui/panels/panel_text.h"
#include "gui/panels/wizard/panel_parts.h"
#include "gui/panels/workflows/save_preparation.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/host_format.h"
#include "gui/widgets/theme.h"
#include "gui/worker/path_text.h"

namespace quillory::gui {

namespace {

using Done = std::expected<void, std::string>;

// Index of the current settings mode in the per-mode arrays (save choices, size entries, scales):
// 1 for advanced, 0 otherwise.
std::size_t mode_of(const DocumentSettings& settings) { return settings.advanced ? 1 : 0; }

// Returns a reference into the preferences, not a copy, so what open_save_form and save_now change
// there is what persist() finds afterwards.
quick_save::QuickSave& save_set(preferences::Preferences& preferences, bool bitmap) {
  return bitmap ? preferences.bitmap_save : preferences.quick_save;
}

std::array<std::string, 3> shown_size_texts(const Workflows& workflows, std::size_t mode) {
  return save_preparation::size_field_texts(workflows.bitmap_size.entries[mode], workflows.bitmap_size.scales[mode]);
}

// True only while the dialog is a form, that form is a save form and it is the bitmap one. Each
// step passes null on, so a closed dialog gives false.
bool bitmap_form_open(const std::optional<Dialog>& dialog) {
  const Form* shown = dialog ? std::get_if<Form>(&*dialog) : nullptr;
  const auto* save = shown ? std::get_if<form::Save>(shown) : nullptr;
  return save != nullptr && save->bitmap;
}

}  // namespace

void QuilloryApp::update_bitmap_fields() {
  // The size texts exist only in the bitmap form, whose five fields are Directory, Filename,
  // Width, Height, Percent. The loop therefore writes text 0 to field 2 and text 2 to field 4, and
  // this order must match open_save_form.
  if (!bitmap_form_open(dialog) || workflows.form_fields.size() < 5) return;
  const auto texts = shown_size_texts(workflows, mode_of(settings));
  for (std::size_t i = 0; i < texts.size(); ++i) workflows.form_fields[i + 2].field->set(texts[i]);
}

Done QuilloryApp::open_save_form(bool bitmap) {
  quick_save::SaveChoice& choice = save_set(preferences, bitmap).choices[mode_of(settings)];
  choice.expanded = true;
  std::vector<FormField> fields{{"Directory", path_text::lossy(choice.directory)}, {"Filename", choice.name}};
  if (bitmap) {
    const auto texts = shown_size_texts(workflows, mode_of(settings));
    fields.push_back({"Width", texts[0]});
    fields.push_back({"Height", texts[1]});
    fields.push_back({"Percent", texts[2]});
  }
  // A confirmation to flatten holds for one opening of the form; the next one starts unconfirmed.
  workflows.flatten_confirmed = false;
  form(form::Save{bitmap}, std::move(fields));
  persist();
  return {};
}

// Takes the form's fields in a fixed order: a pending size edit first, then folder and name, then
// the target path built from them. The first failure returns its sentence and nothing is queued,
// though a size committed before it stays committed.
Done QuilloryApp::save_now(bool bitmap) {
  const std::size_t mode = mode_of(settings);
  const std::string folder_text = field(0);
  const std::string name_text = field(1);

  if (bitmap) {
    const std::array<std::string, 3> typed{field(2), field(3), field(4)};
    if (auto edited = save_preparation::edited_size_field(typed, shown_size_texts(workflows, mode))) {
      const auto& host = NumericLocale::host();
      if (!host) return std::unexpected(host.error());
      // Field 2 is the percent and may carry a fraction; width and height are read as integers.
      // Text the host format cannot read becomes 0, and commit() decides about that value.
      const double value = *edited == 2 ? host->percent(typed[2]).value_or(0)
                                        : static_cast<double>(host->integer(typed[*edited]).value_or(0));
      auto committed =
          workflows.bitmap_size.commit(static_cast<std::int64_t>(mode), static_cast<std::int64_t>(*edited), value);
      if (!committed) return std::unexpected(std::move(committed.error()));
      // Shows the committed values again, so typed and shown texts agree and the next save does
      // not take the same edit for a new one.
      update_bitmap_fields();
    }
  }

  // The set is a reference, so configure() acts on the stored preferences, while the format is
  // copied out first and stays unchanged for the rest of the save.
  quick_save::QuickSave& set = save_set(preferences, bitmap);
  const std::string format = set.choices[mode].format;
  if (auto configured = set.configure(mode, format, folder_text, name_text); !configured) {
    return std::unexpected(std::move(configured.error().message));
  }
  auto target = set.target(mode);
  if (!target) return std::unexpected(std::move(target.error().message));

  if (!bitmap) {
    jobs::Command command = jobs::command::ExportVector{*target, export_options()};
    persist();
    return prepare_save(command);
  }
  const jobs::DocumentView* shown = view ? &*view : nullptr;
  // Runs after the size commit and configure() but before persist(), so a refused bitmap save
  // returns without that call. A missing view arrives as null and is refused here too.
  if (auto refused =
          save_preparation::bitmap_refusal(shown, format, settings.background_mode, workflows.flatten_confirmed)) {
    return std::unexpected(std::string(*refused));
  }
  jobs::Command command = jobs::command::ExportBitmap{*target, format, workflows.bitmap_size.scales[mode],
                                                      save_preparation::flattens(format, workflows.flatten_confirmed)};
  persist();
  // A name kept from an earlier image is confirmed before prepare_save looks at the target. The
  // action carries the finished command and the mode, so the answer does not depend on the form's
  // fields.
  if (set.choices[mode].name_kept) {
    dialog = Dialog{Form{form::Confirm{
        "This filename was chosen for an earlier image. Save the current image as " + path_text::lossy(*target) + "?",
        std::make_shared<const WorkflowAction>(WorkflowAction{workflow::SaveWith{command, mode}})}}};
    return {};
  }
  return prepare_save(command);
}

// Turns the check's decision into a dialog or a queued export. A question replaces the open form
// and holds its own copy of the command for the confirmation; only the queue case leaves the
// switch and reaches enqueue().
Done QuilloryApp::prepare_save(const jobs::Command& command) {
  auto decision = save_preparation::check_export(command, view ? &*view : nullptr);
  if (!decision) return std::unexpected(std::move(decision.error()));
  using Kind = save_preparation::SaveDecision::Kind;
  switch (decision->kind) {
    case Kind::create_folder:
      dialog = Dialog{Form{form::Confirm{
          decision->question, std::make_shared<const WorkflowAction>(WorkflowAction{workflow::QuickSave{command}})}}};
      return {};
    case Kind::replace:
      dialog = Dialog{Form{form::Confirm{
          decision->question, std::make_shared<const WorkflowAction>(WorkflowAction{workflow::RunCommand{command}})}}};
      return {};
    case Kind::queue: break;
  }
  close_dialog();
  enqueue(command);
  return {};
}

// Creates the target's folder and runs all target checks again through prepare_save, so a file
// already at the target still leads to the replace question.
Done QuilloryApp::quick_save(const jobs::Command& command) {
  const std::filesystem::path* target = nullptr;
  if (const auto* vector = std::get_if<jobs::command::ExportVector>(&command)) target = &vector->target;
  if (const auto* bitmap = std::get_if<jobs::command::ExportBitmap>(&command)) target = &bitmap->target;
  if (target == nullptr) return std::unexpected(std::string(save_preparation::kNotAnExport));
  std::filesystem::path folder = target->parent_path();
  // A bare filename such as "logo.svg" has an empty parent path, which create_directories could
  // not create; "." stands for the current folder.
  if (folder.empty()) folder = ".";
  std::error_code error;
  // The error_code overload reports failure without throwing, and a folder that already exists is
  // no error.
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  return prepare_save(command);
}

QWidget* QuilloryApp::save_disclosure(const form_controls::FormView& form, bool bitmap) const {
  const std::string kind = bitmap ? "bitmap" : "quick";
  const std::string_view title = bitmap ? "Bitmap export" : "Quick Save";
  // Repeats the selection of save_set, which takes mutable preferences and cannot be called from
  // this const method.
  const quick_save::SaveChoice& choice =
      (bitmap ? preferences.bitmap_save : preferences.quick_save).choices[mode_of(settings)];

  QWidget* section = wizard_parts::column({});
  // The prefix, "bitmap" or "quick", starts the name of every part built here, which keeps the two
  // sections' widgets apart, as in "quick-save" and "bitmap-save".
  section->setObjectName(QString::fromStdString(kind + "-section"));
  QLayout* layout = section->layout();
  layout->addWidget(wizard_parts::disclosure(form, kind + "-disclosure", title, choice.expanded,
                                             WorkflowAction{workflow::ToggleSaveDisclosure{bitmap}}));
  if (!choice.expanded) return section;

  // Where the next save goes: the folder, then the file it writes there.
  layout->addWidget(panel_text::label(path_text::lossy(choice.directory), theme::Role::muted, kind + "-folder",
                                      /*wrap=*/true));
  // The format serves as the extension: name "logo" with format "png" reads "logo.png".
  layout->addWidget(
      panel_text::label(choice.name + "." + choice.format, theme::Role::text, kind + "-file", /*wrap=*/true));
  layout->addWidget(
      wizard_parts::line({wizard_parts::workflow_control(form, kind + "-configure", "Configure", !busy, false,
                                                         WorkflowAction{workflow::OpenSaveForm{bitmap}}),
                          wizard_parts::workflow_control(form, kind + "-save", "Save", !busy, false,
                                                         WorkflowAction{workflow::SaveNowQuick{bitmap}})},
                         theme::button_gap, /*pack=*/true));
  return section;
}

}  // namespace quillory::gui
