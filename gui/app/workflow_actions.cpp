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

#include <QDesktopServices>
#include <QFile>
#include <QUrl>

#include "engine/profiles/settings_profile.h"
#include "gui/app/numeric_form.h"
#include "gui/app/quillory_app.h"
#include "gui/viewer/input.h"
#include "gui/viewer/viewer_state.h"
#include "gui/viewer/zoom.h"
#include "gui/widgets/host_format.h"
#include "gui/widgets/text_field.h"
#include "gui/worker/path_text.h"

namespace quillory::gui {

namespace {

// Carries out one WorkflowAction per call: std::visit picks the lambda for the action's
// alternative, and Overloaded merges those lambdas into one callable, so an alternative that no
// lambda accepts stops the build. Opening a form stores its kind in dialog and its texts in
// workflows.form_fields; the matching apply action later checks that this form is still open,
// reads the texts by position and acts. Handlers change settings, preferences, the batch queue or
// the job queue and return a Done. Only the end of workflow_action turns a returned error into
// status text. Helpers that inspect the dialog come first, since many handlers depend on them.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};

using Done = std::expected<void, std::string>;

// The interface mode the settings in force belong to: 0 basic, 1 advanced.
std::int64_t interface_mode(const DocumentSettings& settings) { return settings.advanced ? 1 : 0; }

// ApplyNumericForm tests this before it reads anything, so an apply that arrives after the form
// was closed or replaced does nothing and reports no error.
bool numeric_form_open(const std::optional<Dialog>& dialog) {
  const Form* shown = dialog ? std::get_if<Form>(&*dialog) : nullptr;
  return shown != nullptr && std::holds_alternative<form::Numeric>(*shown);
}

// Call this only after numeric_form_open(dialog) returned true. Dereferencing an empty optional is
// undefined, and std::get throws std::bad_variant_access when another form is open.
std::string_view numeric_key(const std::optional<Dialog>& dialog) {
  return std::get<form::Numeric>(std::get<Form>(*dialog)).key;
}

// The action a confirmation holds, when the open dialog is one.
const WorkflowAction* confirmed_action(const std::optional<Dialog>& dialog) {
  const Form* shown = dialog ? std::get_if<Form>(&*dialog) : nullptr;
  const auto* confirm = shown ? std::get_if<form::Confirm>(shown) : nullptr;
  // The pointer is borrowed from the form, so use it only while the dialog stays as it is. A
  // confirmation without an action gives null, just as no confirmation does.
  return confirm && confirm->action ? confirm->action.get() : nullptr;
}

// The palette colour form's index, when that form is open.
std::optional<std::uint64_t> palette_form_index(const std::optional<Dialog>& dialog) {
  const Form* shown = dialog ? std::get_if<Form>(&*dialog) : nullptr;
  const auto* palette = shown ? std::get_if<form::PaletteColor>(shown) : nullptr;
  if (palette == nullptr) return std::nullopt;
  return palette->index;
}

// The paint colour and palette colour forms are both filled by open_picker and read by picked(),
// so the form's type is what tells which of the two the colour is meant for.
bool paint_form_open(const std::optional<Dialog>& dialog) {
  const Form* shown = dialog ? std::get_if<Form>(&*dialog) : nullptr;
  return shown != nullptr && std::holds_alternative<form::PaintColor>(*shown);
}

// A palette edit of one colour: `value` is its index.
quillory::PaletteCommand palette_edit(PaletteAction action, std::uint64_t index, std::vector<double> channels = {}) {
  quillory::PaletteCommand edit;
  edit.action = action;
  // The command carries its number as a double; an index up to 2^53 converts exactly. A caller
  // that passes channels must list them as blue, green, red, alpha, and a deletion leaves them
  // empty.
  edit.value = static_cast<double>(index);
  edit.channels = std::move(channels);
  return edit;
}

// The desktop's own way of showing a folder: the file manager is handed a
// file URL, never a command line, so no path can change what is run.
void show_folder_on_desktop(const std::filesystem::path& folder) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(folder.c_str())));
}

// ApplyRename is accepted at two moments: from the rename form itself, and from a confirmation
// that holds an ApplyRename. Testing for the form alone would silently drop a rename that had just
// been confirmed.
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
  // The error_code overloads are used throughout, so an unreadable or missing folder becomes a
  // returned sentence and not an exception.
  std::filesystem::directory_iterator it(folder, error);
  if (error) return std::unexpected(error.message());
  std::vector<form::BrowseEntry> entries;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return std::unexpected(error.message());
    // symlink_status describes the link and not its target, so a link whose target is gone is
    // still listed, as a non-folder, and does not fail the listing.
    const std::filesystem::file_status status = it->symlink_status(error);
    if (error) return std::unexpected(error.message());
    entries.push_back({it->path(), std::filesystem::is_directory(status)});
  }
  // A failing increment turns the iterator into the end iterator, which ends the loop before the
  // check inside it can run. Without this second check a listing cut short would be returned as
  // complete.
  if (error) return std::unexpected(error.message());
  std::ranges::stable_sort(entries, [](const form::BrowseEntry& a, const form::BrowseEntry& b) {
    if (a.is_folder != b.is_folder) return a.is_folder;
    return a.path < b.path;
  });
  return entries;
}

}  // namespace

// Replaces the fields and the form together, because handlers find a field by its position alone.
// Fields left from an earlier form would be read as if they belonged to the new one.
void QuilloryApp::form(Form shown, std::vector<FormField> fields) {
  workflows.form_fields = std::move(fields);
  dialog = Dialog{std::move(shown)};
}

std::string QuilloryApp::field(std::size_t index) const {
  // An index past the last field gives an empty string, so a handler that asks for a field the
  // form lacks gets text it must parse or refuse, not an out-of-bounds read.
  return index < workflows.form_fields.size() ? workflows.form_fields[index].text() : std::string();
}

// The action is read by reference even after close_dialog(), as with run.command below. A
// confirmation form owns its action through a shared pointer, so a caller passing that action must
// keep its own hold on it until this returns.
void QuilloryApp::workflow_action(const WorkflowAction& action) {
  // Only an error is cleared before the new command runs; an ordinary status text stays. This must
  // come before the visit, since handlers may set a status of their own.
  if (status_is_error) {
    status_is_error = false;
    status = "Ready";
  }

  Done done = std::visit(
      Overloaded{
          [&](const workflow::OpenNumericForm& open) -> Done {
            form(form::Numeric{open.key}, {FormField{std::string(open.key), std::to_string(open.value)}});
            return {};
          },
          [&](const workflow::ApplyNumericForm&) -> Done {
            if (!numeric_form_open(dialog)) return {};
            const std::string_view key = numeric_key(dialog);
            // The text is checked while the form is still open. A refused number returns here,
            // before close_dialog(), so the user keeps the form and what was typed.
            auto number = numeric_form::read(key, field(0), batch.has_value(), settings.advanced);
            if (!number) return std::unexpected(std::move(number.error()));
            close_dialog();
            // The colour count goes through palette_command as a Count edit, whose own failure is
            // passed on. The other keys are written as plain settings by change_setting.
            if (key == "colorCount") {
              quillory::PaletteCommand count;
              count.action = PaletteAction::Count;
              count.value = *number;
              return palette_command(std::move(count));
            }
            change_setting(key, Json(*number));
            return {};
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
            // Bitmap export and quick save each keep separate choices for basic and advanced mode,
            // so the toggle affects just the mode in force: with advanced settings it flips
            // choices[1] and leaves choices[0] alone.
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
            // A flatten confirmation was given for the format chosen before, so a new bitmap
            // format starts without it.
            if (save->bitmap) workflows.flatten_confirmed = false;
            persist();
            return {};
          },
          [&](const workflow::SaveNow& save) -> Done { return save_now(save.bitmap); },
          [&](const workflow::SaveNowQuick& save) -> Done {
            // Both steps go through workflow_action, which already puts a failure into the status
            // line. The handler therefore returns success itself; the order matters because the
            // save works on the form opened first.
            workflow_action(WorkflowAction{workflow::OpenSaveForm{save.bitmap}});
            workflow_action(WorkflowAction{workflow::SaveNow{save.bitmap}});
            return {};
          },
          [&](const workflow::SetScalePreset& preset) -> Done {
            // "Use view scale" (factor 0) takes the table value of the viewer's
            // zoom step, not its exact scale: at the 1:1 view that is step
            // 100's 0.9865. A window without a viewer shows a fresh view.
            double factor = preset.factor;
            if (factor == 0) {
              factor = viewer::zoom::step_scale(viewer_state ? viewer_state->viewer_view.zoom_step
                                                             : viewer::ViewerView{}.zoom_step);
            }
            // Slot 2 of the bitmap size is the scale, the same slot that CommitBitmapField reads
            // as a percentage.
            auto committed = workflows.bitmap_size.commit(interface_mode(settings), 2, factor);
            if (!committed) return std::unexpected(std::move(committed.error()));
            update_bitmap_fields();
            return {};
          },
          [&](const workflow::CommitBitmapField& commit) -> Done {
            const auto& host = NumericLocale::host();
            if (!host) return std::unexpected(host.error());
            // The size fields sit behind two other fields of the save form, hence the offset: size
            // field 0 is form field 2, and the percentage, size field 2, is form field 4.
            const std::string text = field(commit.field + 2);
            double value = 0;
            if (commit.field == 2) {
              value = host->percent(text).value_or(0);
            } else {
              // Text that does not parse is passed on as 0, here and for the percentage, so the
              // decision to accept or refuse it lies with commit().
              value = host->integer(text).value_or(0);
            }
            auto committed =
                workflows.bitmap_size.commit(interface_mode(settings), static_cast<std::int64_t>(commit.field), value);
            if (!committed) return std::unexpected(std::move(committed.error()));
            update_bitmap_fields();
            return {};
          },
          [&](const workflow::StepBitmapSize& step) -> Done {
            // Side 0 or 1 picks the width or height. The scale, slot 2, cannot be stepped, and a
            // direction such as 0 or 2 is refused before the size is touched.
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
            // The mode comes with the action and is not taken from the current settings, so it is
            // bounds-checked before it indexes the choices. An out-of-range mode skips the reset,
            // but the save is still prepared.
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
            // The removed images are moved to retired_images and not destroyed here, because the
            // frame on screen may still use them; that list keeps them alive until the next frame
            // is drawn.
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
            // The queue is left alone while work runs or a dialog is open. Such a click is ignored
            // without an error, and the two handlers below follow the same rule.
            if (busy || dialog) return {};
            auto selected = batch_queue.select(static_cast<std::size_t>(select.record), select.selected);
            if (!selected) return std::unexpected(std::move(selected.error().message));
            // The optional batch holds a snapshot of batch_queue, so it must be taken again after
            // each change. Outside batch mode it is empty and stays so; assigning it regardless
            // would switch batch mode on.
            if (batch) batch = batch_queue.snapshot();
            return {};
          },
          [&](const workflow::RemoveSelectedBatchFiles&) -> Done {
            if (busy || dialog) return {};
            batch_queue.remove_selected();
            if (batch) batch = batch_queue.snapshot();
            // Removing files changes the set of paths, so the thumbnails are brought in line with
            // it. Selecting a file does not, which is why that handler skips this.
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
            // Recalculating the palette discards the user's edits to it, so the customized mark is
            // dropped and the palette in force now becomes the backup. Slot 0 belongs to the mode
            // shown.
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
            // A reset is offered only when nothing is running, opening, queued or already asked.
            // The question holds a ResetApplication action, which is what the next handler looks
            // for.
            if (busy || opening || !pending.empty() || dialog) return {};
            form(form::Confirm{std::string(kResetQuestion),
                               std::make_shared<const WorkflowAction>(WorkflowAction{workflow::ResetApplication{}})},
                 {});
            return {};
          },
          [&](const workflow::ResetApplication&) -> Done {
            // The reset runs only while its own confirmation is the open dialog, so a
            // ResetApplication sent from anywhere else has no effect.
            const WorkflowAction* held = confirmed_action(dialog);
            if (!held || !held->holds<workflow::ResetApplication>()) return {};
            return reset_application();
          },
          [&](const workflow::PickPaletteColor& pick) -> Done {
            const std::vector<float>& palette = settings.palette;
            // The palette is a flat list with four floats per colour. With 8 floats there are 2
            // colours, so index 1 starts at float 4 and index 2 is refused. Dividing the size, not
            // multiplying the index, keeps a huge index from wrapping past the check.
            if (pick.index >= palette.size() / 4) {
              return std::unexpected(std::string("Choose an existing palette color."));
            }
            const std::size_t first = static_cast<std::size_t>(pick.index) * 4;
            open_picker(form::PaletteColor{pick.index},
                        {palette[first], palette[first + 1], palette[first + 2], palette[first + 3]});
            return {};
          },
          [&](const workflow::ApplyPickedColor&) -> Done {
            const std::optional<std::uint64_t> index = palette_form_index(dialog);
            if (!index) return {};
            auto rgba = picked();
            if (!rgba) return std::unexpected(std::move(rgba.error()));
            const auto& [red, green, blue, alpha] = *rgba;
            // picked() gives red, green, blue, alpha while the palette stores blue, green, red,
            // alpha, so red and blue change places. The form closes only after the edit succeeds;
            // a refused colour leaves it open.
            if (auto edited = palette_command(palette_edit(PaletteAction::Color, *index, {blue, green, red, alpha}));
                !edited) {
              return edited;
            }
            close_dialog();
            return {};
          },
          [&](const workflow::DeletePaletteColor& remove) -> Done {
            if (auto edited = palette_command(palette_edit(PaletteAction::Delete, remove.index)); !edited)
              return edited;
            close_dialog();
            return {};
          },
          [&](const workflow::PickFromImage&) -> Done {
            const std::optional<std::uint64_t> index = palette_form_index(dialog);
            if (!index) return {};
            // The index is copied out of the form before the dialog closes, because the click on
            // the image comes later, when the form no longer exists to supply it.
            workflows.image_pick = *index;
            close_dialog();
            // The pick reads the source picture, so that is what the viewer shows.
            if (viewer_state) {
              viewer::ViewerInput& input = viewer_state->viewer_input;
              input.requested_layer = input.selected_layer = input.shown_layer = viewer::kLayerBitmap;
            }
            status = "Click the source image to choose this palette color. Escape cancels.";
            return {};
          },
          [&](const workflow::ApplyPaletteCandidate& choose) -> Done {
            const auto refused = [] {
              return std::unexpected(std::string("Analyze the image before choosing a palette."));
            };
            // A missing view, an index past the last candidate and an empty candidate all give the
            // same sentence.
            if (!view || choose.index >= view->palettes.size()) return refused();
            const std::vector<float>& candidate = view->palettes[static_cast<std::size_t>(choose.index)];
            if (candidate.empty()) return refused();
            // Candidates list each colour as alpha, red, green, blue; the
            // palette keeps blue, green, red, alpha.
            std::vector<double> channels;
            channels.reserve(candidate.size());
            // The condition takes whole groups of four only, so leftover floats at the end are
            // dropped and never read past the end.
            for (std::size_t colour = 0; colour + 4 <= candidate.size(); colour += 4) {
              // Counts channels 3, 2, 1, 0, which reverses each colour: alpha 1, red 0.2, green
              // 0.4, blue 0.6 becomes 0.6, 0.4, 0.2, 1.
              for (std::size_t channel = 4; channel-- > 0;) channels.push_back(candidate[colour + channel]);
            }
            quillory::PaletteCommand chosen;
            chosen.action = PaletteAction::Choose;
            chosen.channels = std::move(channels);
            if (auto edited = palette_command(std::move(chosen)); !edited) return edited;
            // Outside batch mode the open image is segmented again with the chosen palette; in
            // batch mode only the palette changes.
            if (!batch) process("segmentation", Page::PaletteSelection);
            return {};
          },
          [&](const workflow::OpenPaintColorPicker&) -> Done {
            if (!view) return std::unexpected(std::string("Load an image before editing."));
            open_picker(form::PaintColor{}, view->paint_color);
            return {};
          },
          [&](const workflow::ApplyPaintColor&) -> Done {
            if (!paint_form_open(dialog)) return {};
            auto rgba = picked();
            // An unreadable colour returns before the form closes, so it can be corrected there.
            if (!rgba) return std::unexpected(std::move(rgba.error()));
            close_dialog();
            const auto& [red, green, blue, alpha] = *rgba;
            Json parameters = Json::object();
            parameters["phase"] = "color";
            parameters["color"] = Json::array({blue, green, red, alpha});
            enqueue(jobs::command::EditSegmentation{std::move(parameters), "gesture"});
            return {};
          },
          [&](const workflow::ChooseSaveFolder&) -> Done {
            if (workflows.form_fields.empty()) return std::unexpected(std::string("Open the save dialog first."));
            if (!prompts) return {};
            // The answer goes into the Directory field the form held when the
            // prompt opened, even if another form has opened since.
            std::shared_ptr<TextField> directory = workflows.form_fields[0].field;
            // The prompt may answer after this object is destroyed. The callback holds alive_
            // weakly and must test it before anything reached through this, such as status or
            // request_redraw().
            std::weak_ptr<const bool> alive = alive_;
            prompts->open(
                prompts::OpenRequest{"Save folder", /*files=*/false, /*directories=*/true, /*multiple=*/false},
                [this, alive, directory](prompts::Answer answer) {
                  if (alive.expired()) return;
                  if (const auto* paths = std::get_if<prompts::Paths>(&answer)) {
                    if (paths->empty()) return;
                    // The callback shares ownership of the field, so this write is valid even when
                    // the form that showed it is gone. An empty list of paths leaves the text
                    // unchanged.
                    directory->set(path_text::lossy(paths->front()));
                    request_redraw();
                  } else if (const auto* failure = std::get_if<prompts::Failure>(&answer)) {
                    status = failure->text;
                    status_is_error = true;
                    request_redraw();
                  }
                });
            return {};
          },
          [&](const workflow::OpenFolder& open_folder) -> Done {
            std::error_code error;
            // canonical() requires the folder to exist and resolves links and dots, so a folder
            // deleted since the save fails here with the system's text and nothing is opened.
            const std::filesystem::path canonical = std::filesystem::canonical(open_folder.folder, error);
            if (error) return std::unexpected(error.message());
            // When show_folder is set it takes the place of the desktop's file manager, and it
            // receives the same resolved path.
            if (show_folder) {
              show_folder(canonical);
            } else {
              show_folder_on_desktop(canonical);
            }
            status = "Ready";
            return {};
          },
          [&](const workflow::ConfirmStartBatch&) -> Done {
            close_dialog();
            start_batch();
            return {};
          },
          [&](const workflow::HandPickSettings&) -> Done {
            wizard.page = Page::ImageType;
            page_changed();
            return {};
          },
          [&](const workflow::ApplyRecentBasicProfile& recent) -> Done {
            return apply_recent_basic_profile(recent.index);
          },
          [&](const workflow::ConfirmStartOver&) -> Done {
            close_dialog();
            start_over_from_load();
            return {};
          },
      },
      action.variant);

  // Handlers that ignore an outdated action return success, so they leave the status alone; only a
  // returned sentence marks it as an error.
  if (!done) {
    status = std::move(done.error());
    status_is_error = true;
    request_redraw();
  }
  request_redraw();
}

}  // namespace quillory::gui
