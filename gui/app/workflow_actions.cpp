// The executor of the workflow panels' and forms' commands. Every command
// either succeeds or fails with one sentence, which the status line shows as
// an error (an open form shows it in its error block too).

#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "gui/app/numeric_form.h"
#include "gui/app/quillory_app.h"
#include "gui/widgets/host_format.h"

namespace quillory::gui {

namespace {

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};

using Done = std::expected<void, std::string>;

// The interface mode the settings in force belong to: 0 basic, 1 advanced.
std::int64_t interface_mode(const DocumentSettings& settings) { return settings.advanced ? 1 : 0; }

bool numeric_form_open(const std::optional<Dialog>& dialog) {
  const Form* shown = dialog ? std::get_if<Form>(&*dialog) : nullptr;
  return shown != nullptr && std::holds_alternative<form::Numeric>(*shown);
}

std::string_view numeric_key(const std::optional<Dialog>& dialog) {
  return std::get<form::Numeric>(std::get<Form>(*dialog)).key;
}

// The action a confirmation holds, when the open dialog is one.
const WorkflowAction* confirmed_action(const std::optional<Dialog>& dialog) {
  const Form* shown = dialog ? std::get_if<Form>(&*dialog) : nullptr;
  const auto* confirm = shown ? std::get_if<form::Confirm>(shown) : nullptr;
  return confirm && confirm->action ? confirm->action.get() : nullptr;
}

bool rename_open(const std::optional<Dialog>& dialog) {
  const Form* shown = dialog ? std::get_if<Form>(&*dialog) : nullptr;
  if (shown && std::holds_alternative<form::Rename>(*shown)) return true;
  const WorkflowAction* held = confirmed_action(dialog);
  return held && held->holds<workflow::ApplyRename>();
}

// Every entry of a folder, folders first, each group ordered by path; a
// symbolic link is never taken for a folder. Any entry that cannot be read
// fails the listing with the system's text.
std::expected<std::vector<form::BrowseEntry>, std::string> folder_entries(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return std::unexpected(error.message());
  std::vector<form::BrowseEntry> entries;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return std::unexpected(error.message());
    const std::filesystem::file_status status = it->symlink_status(error);
    if (error) return std::unexpected(error.message());
    entries.push_back({it->path(), std::filesystem::is_directory(status)});
  }
  if (error) return std::unexpected(error.message());
  std::ranges::stable_sort(entries, [](const form::BrowseEntry& a, const form::BrowseEntry& b) {
    if (a.is_folder != b.is_folder) return a.is_folder;
    return a.path < b.path;
  });
  return entries;
}

}  // namespace

void QuilloryApp::form(Form shown, std::vector<FormField> fields) {
  workflows.form_fields = std::move(fields);
  dialog = Dialog{std::move(shown)};
}

std::string QuilloryApp::field(std::size_t index) const {
  return index < workflows.form_fields.size() ? workflows.form_fields[index].text() : std::string();
}

void QuilloryApp::workflow_action(const WorkflowAction& action) {
  if (status_is_error) {
    status_is_error = false;
    status = "Ready";
  }

  auto not_yet = [](std::string_view what) -> Done { return std::unexpected(std::string(what)); };

  Done done = std::visit(
      Overloaded{
          [&](const workflow::OpenNumericForm& open) -> Done {
            form(form::Numeric{open.key}, {FormField{std::string(open.key), std::to_string(open.value)}});
            return {};
          },
          [&](const workflow::ApplyNumericForm&) -> Done {
            if (!numeric_form_open(dialog)) return {};
            const std::string_view key = numeric_key(dialog);
            auto number = numeric_form::read(key, field(0), batch.has_value(), settings.advanced);
            if (!number) return std::unexpected(std::move(number.error()));
            close_dialog();
            if (key == "colorCount") {
              quillory::PaletteCommand count;
              count.action = PaletteAction::Count;
              count.value = *number;
              return palette_command(std::move(count));
            }
            return not_yet("This setting cannot be changed from this form yet.");
          },
          [&](const workflow::SaveProfile& save) -> Done { return save_profile(save.confirmed); },
          [&](const workflow::OpenRenameForm& open) -> Done {
            form(form::Rename{open.name}, {FormField{"Setting name", open.name}});
            return {};
          },
          [&](const workflow::ApplyRename& rename) -> Done {
            if (!rename_open(dialog)) return {};
            return apply_rename(rename.name, rename.confirmed);
          },
          [&](const workflow::DeleteProfile& remove) -> Done { return delete_profile(remove.name, remove.confirmed); },
          [&](const workflow::ApplySavedProfile& apply) -> Done {
            return apply_saved_profile(apply.name, apply.run_to_export, /*ask=*/true);
          },
          [&](const workflow::ApplySelectedProfile& apply) -> Done {
            return apply_saved_profile(apply.name, apply.run_to_export, /*ask=*/false);
          },
          [&](const workflow::PaletteCommand& edit) -> Done { return palette_command(edit.command); },
          [&](const workflow::ToggleSaveDisclosure& toggle) -> Done {
            quick_save::SaveChoice& choice =
                (toggle.bitmap ? preferences.bitmap_save : preferences.quick_save).choices[interface_mode(settings)];
            choice.expanded = !choice.expanded;
            persist();
            return {};
          },
          [&](const workflow::OpenSaveForm& open) -> Done { return open_save_form(open.bitmap); },
          [&](const workflow::SetSaveFormat& format) -> Done {
            const Form* shown = dialog ? std::get_if<Form>(&*dialog) : nullptr;
            const auto* save = shown ? std::get_if<form::Save>(shown) : nullptr;
            if (save == nullptr) return {};
            quick_save::QuickSave& set = save->bitmap ? preferences.bitmap_save : preferences.quick_save;
            set.choices[interface_mode(settings)].format = format.format;
            if (save->bitmap) workflows.flatten_confirmed = false;
            persist();
            return {};
          },
          [&](const workflow::SaveNow& save) -> Done { return save_now(save.bitmap); },
          [&](const workflow::SaveNowQuick& save) -> Done {
            workflow_action(WorkflowAction{workflow::OpenSaveForm{save.bitmap}});
            workflow_action(WorkflowAction{workflow::SaveNow{save.bitmap}});
            return {};
          },
          [&](const workflow::SetScalePreset& preset) -> Done {
            // The view scale (factor 0) comes from the viewer's zoom table,
            // which this view does not hold yet.
            if (preset.factor == 0) return not_yet("Use view scale is not available yet.");
            auto committed = workflows.bitmap_size.commit(interface_mode(settings), 2, preset.factor);
            if (!committed) return std::unexpected(std::move(committed.error()));
            update_bitmap_fields();
            return {};
          },
          [&](const workflow::CommitBitmapField& commit) -> Done {
            const auto& host = NumericLocale::host();
            if (!host) return std::unexpected(host.error());
            const std::string text = field(commit.field + 2);
            double value = 0;
            if (commit.field == 2) {
              value = host->percent(text).value_or(0);
            } else {
              value = host->integer(text).value_or(0);
            }
            auto committed =
                workflows.bitmap_size.commit(interface_mode(settings), static_cast<std::int64_t>(commit.field), value);
            if (!committed) return std::unexpected(std::move(committed.error()));
            update_bitmap_fields();
            return {};
          },
          [&](const workflow::StepBitmapSize& step) -> Done {
            if (step.side > 1 || (step.direction != -1 && step.direction != 1)) {
              return std::unexpected(std::string("Choose a width or height and step direction -1 or 1."));
            }
            auto stepped = workflows.bitmap_size.step(interface_mode(settings), static_cast<std::int64_t>(step.side),
                                                      step.direction, step.large);
            if (!stepped) return std::unexpected(std::move(stepped.error()));
            update_bitmap_fields();
            return {};
          },
          [&](const workflow::ToggleFlattenConfirmed&) -> Done {
            workflows.flatten_confirmed = !workflows.flatten_confirmed;
            return {};
          },
          [&](const workflow::RunCommand& run) -> Done {
            close_dialog();
            enqueue(run.command);
            return {};
          },
          [&](const workflow::SaveWith& save) -> Done {
            if (save.mode < preferences.bitmap_save.choices.size()) {
              preferences.bitmap_save.choices[save.mode].name_kept = false;
            }
            return prepare_save(save.command);
          },
          [&](const workflow::QuickSave& save) -> Done { return quick_save(save.command); },
          [&](const workflow::ToggleDisclosure& toggle) -> Done {
            if (toggle.disclosure < workflows.disclosures.size()) {
              workflows.disclosures[toggle.disclosure] = !workflows.disclosures[toggle.disclosure];
            }
            return {};
          },
          [&](const workflow::ShowMessageForm& show) -> Done {
            dialog = Dialog{Form{form::Message{show.path}}};
            return {};
          },
          [&](const workflow::ClearRecentImages&) -> Done {
            for (jobs::RenderImage& image : preferences.clear_sources()) {
              workflows.retired_images.push_back(std::move(image));
            }
            persist();
            return {};
          },
          [&](const workflow::ClearRecentFolders&) -> Done {
            preferences.directories.clear();
            persist();
            return {};
          },
          [&](const workflow::BrowseFolder& browse) -> Done {
            auto entries = folder_entries(browse.folder);
            if (!entries) return std::unexpected(std::move(entries.error()));
            dialog = Dialog{Form{form::Browse{browse.folder, std::move(*entries)}}};
            return {};
          },
          [&](const workflow::OpenRecent& recent) -> Done {
            close_dialog();
            open(recent.path);
            return {};
          },
          [&](const workflow::SelectBatchFile& select) -> Done {
            if (busy || dialog) return {};
            auto selected = batch_queue.select(static_cast<std::size_t>(select.record), select.selected);
            if (!selected) return std::unexpected(std::move(selected.error().message));
            if (batch) batch = batch_queue.snapshot();
            return {};
          },
          [&](const workflow::RemoveSelectedBatchFiles&) -> Done {
            if (busy || dialog) return {};
            batch_queue.remove_selected();
            if (batch) batch = batch_queue.snapshot();
            load_previews();
            return {};
          },
          [&](const workflow::ClearBatch&) -> Done {
            if (busy || dialog) return {};
            batch_queue.clear();
            if (batch) batch = batch_queue.snapshot();
            load_previews();
            return {};
          },
          [&](const workflow::RunWithSettings& run) -> Done {
            close_dialog();
            if (run.stage == "palette") {
              PaletteEditState& shown = workflows.palette_edits[0];
              shown.customized = false;
              shown.backup = settings.palette;
            }
            // The recalculation the user just confirmed runs before anything
            // queued earlier.
            ++pending_count;
            pending.push_front(PendingJob{jobs::command::ProcessStage{run.parameters, run.stage}, run.page});
            start_pending();
            return {};
          },
          [&](const workflow::ConfirmedTask& task) -> Done {
            close_dialog();
            enqueue(jobs::command::OpenFile{task.path, task_input()}, Page::WizardMode);
            return {};
          },
          [&](const workflow::ConfirmReset&) -> Done {
            if (busy || opening || !pending.empty() || dialog) return {};
            form(form::Confirm{std::string(kResetQuestion),
                               std::make_shared<const WorkflowAction>(WorkflowAction{workflow::ResetApplication{}})},
                 {});
            return {};
          },
          [&](const workflow::ResetApplication&) -> Done {
            const WorkflowAction* held = confirmed_action(dialog);
            if (!held || !held->holds<workflow::ResetApplication>()) return {};
            return reset_application();
          },
          [&](const auto&) -> Done { return not_yet("This action is not available yet."); },
      },
      action.variant);

  if (!done) {
    status = std::move(done.error());
    status_is_error = true;
    request_redraw();
  }
  request_redraw();
}

}  // namespace quillory::gui
