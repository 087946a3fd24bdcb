// Settings profiles in the window: the profile in force, its copy in the
// preferences, palette edits on it, the saved Advanced profiles, and their
// rows and the "Settings name" row on the wizard's pages.

#include <QHBoxLayout>
#include <QObject>
#include <QWidget>
#include <cmath>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "engine/core/numeric.h"
#include "engine/document/document_controls.h"
#include "engine/profiles/profile_palette.h"
#include "engine/profiles/settings_profile.h"
#include "gui/app/form_controls.h"
#include "gui/app/quillory_app.h"
#include "gui/panels/panel_text.h"
#include "gui/panels/wizard/panel_parts.h"
#include "gui/panels/workflows/profile_names.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/text_field.h"
#include "gui/widgets/theme.h"

namespace quillory::gui {

namespace {

using Done = std::expected<void, std::string>;

inline constexpr std::string_view kApplyQuestion =
    "Applying this profile will recalculate the image and replace customized colors or applied segmentation edits.";

// Some counts are kept as doubles; a plain cast of one outside the 32-bit range would be undefined
// behaviour, so it saturates.
std::int32_t count_of(double value) { return saturating_cast<std::int32_t>(value); }

bool has_profile(const SavedAdvancedProfiles& saved, std::string_view name) {
  for (const SavedProfile& entry : saved.entries()) {
    if (entry.name == name) return true;
  }
  return false;
}

// Builds the question form together with the action to run on a yes. Callers hold their own action
// with its confirmed flag set, so the second run passes the question.
Form confirm(std::string message, WorkflowAction held) {
  return form::Confirm{std::move(message), std::make_shared<const WorkflowAction>(std::move(held))};
}

}  // namespace

// Overwrites whatever the name field holds, so call it after the saved list has changed: the
// number is picked from the entries as they are now.
void Workflows::suggest_profile_name() {
  profile_name->set(profile_names::suggested_profile_name(saved_profiles.entries()));
}

// Gathers the profile in force from the window's live values. The window has one colour count but
// a profile has two, so the live count goes into the slot for the current mode and the other slot
// is carried over from the stored preferences. In a batch that is not Advanced, a live count of 5
// with a stored color_count of 12 gives color_count 12 and basic_color_count 5.
SettingsProfile QuilloryApp::current_profile() const {
  SettingsProfile profile;
  profile.settings = settings;
  const SettingsProfile& stored = batch ? preferences.batch : preferences.selected;
  if (settings.advanced || !batch) {
    profile.color_count = color_count;
    profile.basic_color_count = stored.basic_color_count;
  } else {
    profile.color_count = stored.color_count;
    profile.basic_color_count = color_count;
  }
  profile.palette_color_count = count_of(workflows.palette_color_count);
  profile.recommended_background_mode = workflows.recommended_background_mode;
  return profile;
}

// Copies the live profile into the preferences in memory, in the batch slot or the single-image
// slot depending on whether a batch is open. Nothing is written to disk here; callers save the
// preferences themselves.
void QuilloryApp::retain_processing_preferences() {
  (batch ? preferences.batch : preferences.selected) = current_profile();
  preferences.batch_directory = std::filesystem::path(batch_queue.snapshot().output_directory);
  preferences.source_directory = directory;
}

// Runs the command on a separate target and runtime and moves the results back only when it
// succeeds, so a refused command leaves the palette, the counts and the backup alone.
Done QuilloryApp::palette_command(quillory::PaletteCommand command) {
  PaletteEditState& shown = workflows.palette_edits[0];
  PaletteTarget target{static_cast<double>(color_count), workflows.palette_color_count, settings.palette};
  PaletteRuntime runtime{shown.backup, shown.customized};
  auto applied = apply_palette_command(target, runtime, std::move(command));
  if (!applied) return std::unexpected(std::move(applied.error().message));

  settings.palette = std::move(target.palette);
  workflows.palette_color_count = target.palette_color_count;
  shown.backup = std::move(runtime.backup);
  shown.customized = runtime.customized;
  color_count = count_of(target.color_count);

  // Must follow the assignments above, because current_profile() reads the live settings and
  // counts. A failed save is reported through fail(), but the command still counts as done, as the
  // palette has already changed.
  retain_processing_preferences();
  if (auto saved = preferences.save(); !saved) fail(saved.error().message);
  request_redraw();
  return {};
}

// Writes the saved list as it stands in `workflows`, so callers change that list first and then
// call this.
Done QuilloryApp::save_profiles() {
  const std::filesystem::path folder = workflows.profiles_path.parent_path();
  // A bare file name has an empty parent path, and then there is no folder to create. A folder
  // that already exists is no error for create_directories.
  if (!folder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(error.message());
  }
  if (auto written = workflows.saved_profiles.write_file(workflows.profiles_path); !written) {
    return std::unexpected(std::move(written.error().message));
  }
  request_redraw();
  return {};
}

// Saves the live profile under the name in the field. The name is not part of the held action: a
// confirmed run reads the field again, and also takes the profile as it is at that moment.
Done QuilloryApp::save_profile(bool confirmed) {
  const std::string name = workflows.profile_name->value();
  if (name.empty()) return {};
  if (!confirmed && has_profile(workflows.saved_profiles, name)) {
    dialog = Dialog{confirm("Replace profile " + name + "?", WorkflowAction{workflow::SaveProfile{true}})};
    return {};
  }
  workflows.saved_profiles.put(name, current_profile());
  if (auto saved = save_profiles(); !saved) return saved;
  // Cleared only after the file is written, so a failed save leaves the typed name in place for
  // another try.
  workflows.profile_name->set("");
  // An unconfirmed save from the page's row can get here with no dialog open.
  if (dialog) close_dialog();
  return {};
}

// The old name travels in the action, while the new one is read from field 0 on both the first and
// the confirmed run.
Done QuilloryApp::apply_rename(const std::string& old_name, bool confirmed) {
  const std::string new_name = field(0);
  if (new_name.empty() || new_name == old_name) {
    close_dialog();
    return {};
  }
  if (!confirmed && has_profile(workflows.saved_profiles, new_name)) {
    // The rename form's field stays: the confirmation replaces the form, not its fields.
    dialog =
        Dialog{confirm("Replace profile " + new_name + "?", WorkflowAction{workflow::ApplyRename{old_name, true}})};
    return {};
  }
  // The list is also told whether replacing was agreed to, and its own refusal is passed on with
  // the form still open.
  if (auto renamed = workflows.saved_profiles.rename(old_name, new_name, confirmed); !renamed) {
    return std::unexpected(std::move(renamed.error().message));
  }
  if (auto saved = save_profiles(); !saved) return saved;
  close_dialog();
  return {};
}

// The first call only puts up the question; the held action names the profile by its text rather
// than its row, so it does not depend on the order of the list.
Done QuilloryApp::delete_profile(const std::string& name, bool confirmed) {
  if (!confirmed) {
    dialog = Dialog{confirm("Delete profile " + name + "?", WorkflowAction{workflow::DeleteProfile{name, true}})};
    return {};
  }
  workflows.saved_profiles.remove(name);
  if (auto saved = save_profiles(); !saved) return saved;
  close_dialog();
  return {};
}

// Looks up the profile, merges it with the current one, asks if work would be lost, writes the
// reordered list, and only then changes the window and queues a job. Any error return comes before
// the live settings are touched.
Done QuilloryApp::apply_saved_profile(const std::string& name, bool run_to_export, bool ask) {
  std::optional<SettingsProfile> saved;
  for (const SavedProfile& entry : workflows.saved_profiles.entries()) {
    // Copied out of the entry, because the list being walked is swapped for another one further
    // down.
    if (entry.name == name) saved = entry.profile;
  }
  if (!saved) return std::unexpected(std::string("The selected profile no longer exists."));

  auto applied = apply_advanced_profile(current_profile(), *saved, batch.has_value());
  if (!applied) return std::unexpected(std::move(applied.error().message));
  const SettingsProfile& profile = *applied;

  // Asks only outside a batch, and only when something would be lost: a customized palette under a
  // palette mode other than 2, or, on a run to export, committed edits whose segmentation key
  // differs under the new settings. With an equal key the edits alone raise no question.
  if (ask && !batch) {
    const bool palette_lost = workflows.palette_edits[0].customized && profile.settings.palette_mode != 2;
    const bool edits_lost = run_to_export && view && view->edits_committed &&
                            document_segmentation_key(profile.settings) != view->stage_keys.segmentation;
    if (palette_lost || edits_lost) {
      dialog = Dialog{
          confirm(std::string(kApplyQuestion), WorkflowAction{workflow::ApplySelectedProfile{name, run_to_export}})};
      return {};
    }
  }

  // The profile either applies whole or not at all: the list is written in
  // its new order before anything in the window changes, so a profiles file
  // that cannot be written leaves the settings, the list and the queue as
  // they were.
  SavedAdvancedProfiles reordered = workflows.saved_profiles;
  reordered.select(name);
  // save_profiles() writes the list in `workflows`, so the new order has to be swapped in before
  // the call. `reordered` then holds the old list, and a second swap restores it if the write
  // fails.
  std::swap(workflows.saved_profiles, reordered);
  if (auto written = save_profiles(); !written) {
    std::swap(workflows.saved_profiles, reordered);
    return written;
  }

  settings = profile.settings;
  color_count = profile.color_count;
  workflows.palette_color_count = profile.palette_color_count;
  workflows.recommended_background_mode = profile.recommended_background_mode;
  close_dialog();
  persist();
  // In a batch the new settings are simply kept: no page change and no job follow.
  if (batch) return {};

  if (!run_to_export) transparency_defaults.advanced = true;
  // Images with an alpha type other than 0 go to the transparency page first; without a view the
  // palette page is the target.
  const Page target = view && view->source_alpha_type != 0 ? Page::Transparency : Page::PaletteSelection;
  // On the mode page the wizard stays where it is, and the target is only handed to the queued
  // job.
  if (wizard.page != Page::WizardMode) {
    wizard.page = target;
    wizard.record();
  }
  if (run_to_export) {
    enqueue(jobs::command::RunProfile{profile, false}, Page::ExportResult);
  } else {
    enqueue(jobs::command::CommitSettings{task_input()}, target);
  }
  return {};
}

namespace {

// One button of a profile row: its name in the element id, its action.
struct RowButton {
  // Both views point at string literals in row_buttons(), so they stay valid; text built at run
  // time would dangle here.
  std::string_view name;
  std::string_view label;
  WorkflowAction action;
};

// Mode 0 offers the two ways to apply a profile, differing only in the run-to-export flag. Other
// modes offer renaming and deleting, and mode 2 puts Use in front of them.
std::vector<RowButton> row_buttons(int mode, const std::string& profile) {
  std::vector<RowButton> buttons;
  if (mode == 0) {
    buttons.push_back({"play", "Play", WorkflowAction{workflow::ApplySavedProfile{profile, false}}});
    buttons.push_back({"run", "Fast forward", WorkflowAction{workflow::ApplySavedProfile{profile, true}}});
    return buttons;
  }
  if (mode == 2) buttons.push_back({"use", "Use", WorkflowAction{workflow::ApplySavedProfile{profile, false}}});
  buttons.push_back({"rename", "Rename", WorkflowAction{workflow::OpenRenameForm{profile}}});
  buttons.push_back({"delete", "Delete", WorkflowAction{workflow::DeleteProfile{profile, false}}});
  return buttons;
}

}  // namespace

// Builds one row per saved profile in list order. Ids carry the row's position while the actions
// carry the profile's name: the second row's rename button is "profile-rename-1" whatever the
// profile is called, so an id can mean another profile once the list is reordered.
QWidget* QuilloryApp::profile_rows(const form_controls::FormView& form, int mode) const {
  QWidget* rows = wizard_parts::column({});
  rows->setObjectName(QStringLiteral("profile-rows"));
  std::size_t position = 0;
  for (const SavedProfile& profile : workflows.saved_profiles.entries()) {
    const std::string at = std::to_string(position++);
    QWidget* buttons = wizard_parts::line({}, theme::button_gap);
    for (RowButton& button : row_buttons(mode, profile.name)) {
      buttons->layout()->addWidget(
          wizard_parts::workflow_control(form, "profile-" + std::string(button.name) + "-" + at, button.label, !busy,
                                         false, std::move(button.action)));
    }
    // The stretch takes up the spare width and keeps the buttons at the left. The cast relies on
    // line() laying out with a QHBoxLayout.
    static_cast<QHBoxLayout*>(buttons->layout())->addStretch(1);
    // The name as typed: letter case and spaces tell two profiles apart.
    QWidget* row = wizard_parts::column(
        {panel_text::label(profile.name, theme::Role::text, "profile-name-" + at, /*wrap=*/true), buttons},
        theme::button_gap);
    row->setObjectName(QString::fromStdString("profile-row-" + at));
    rows->layout()->addWidget(row);
  }
  return rows;
}

// The text lives in the shared TextField, not in the view made here, so it outlasts a rebuild of
// the row.
QWidget* QuilloryApp::profile_save_row(const form_controls::FormView& form) const {
  const std::shared_ptr<TextField>& name = workflows.profile_name;
  auto* field = new TextFieldView(name);
  // The window's keys know the field by this id ("enter" saves).
  field->setObjectName(QStringLiteral("settings-name"));
  field->setAccessibleName(QStringLiteral("Settings name"));
  // Kept as the state this row was built with; the change handler below compares against it.
  const bool empty = name->value().empty();
  controls::Button* save = wizard_parts::workflow_control(form, "profile-save", "Save", !empty && !busy, false,
                                                          WorkflowAction{workflow::SaveProfile{false}});
  QWidget* row = wizard_parts::line({field, save}, theme::button_gap);
  row->setObjectName(QStringLiteral("profile-save-row"));
  static_cast<QHBoxLayout*>(row->layout())->setStretchFactor(field, 1);
  // Typing into an empty field, or emptying it, changes whether Save works:
  // the frame is drawn again then, and only then.
  QObject::connect(name.get(), &TextField::changed, field, [this, name, empty] {
    if (name->value().empty() != empty) request_redraw();
  });
  return row;
}

}  // namespace quillory::gui
