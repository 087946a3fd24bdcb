// QuilloryApp::dispatch: the one place where the window's actions are
// carried out, with the gates that drop them and the tail that follows.
#include "gui/app/dispatch.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "engine/core/numeric.h"
#include "gui/app/quillory_app.h"
#include "gui/app/workflow_action.h"
#include "gui/viewer/input.h"

namespace quillory::gui {

namespace dispatch {

// Overflow can only go the way delta points, so the sign of delta picks the end to saturate at
// before the clamp. Stepping 23 by 5 within 2 to 24 gives 24, and the largest 64-bit value plus 1
// also ends at 24 instead of wrapping round to 2. Callers must pass lower no greater than upper,
// as std::clamp demands.
std::int64_t step_clamped(std::int64_t value, std::int64_t delta, std::int64_t lower, std::int64_t upper) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(value, delta, &sum)) {
    sum = delta > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return std::clamp(sum, lower, upper);
}

}  // namespace dispatch

namespace {

// What an action may change that the automatic update watches: the page,
// the colour count and the settings that feed a recomputation. The category,
// quality and palette are left out on purpose: they never make a tuning page
// stale by themselves.
struct Watched {
  // Captured with the values but left out of same_values: dispatch compares the page on its own,
  // because a changed value counts differently when the action also moved to another page.
  Page page = Page::LoadImage;
  std::int32_t color_count = 0;
  std::array<float, 4> background{};
  std::int32_t sensitivity = 0;
  std::int32_t background_mode = 0;
  std::int32_t complexity = 0;
  std::int32_t minimum_pixels = 0;
  std::int32_t artifact_rejection = 0;
  std::int32_t palette_mode = 0;
  std::int32_t smoothness = 0;
  std::int32_t curve_complexity = 0;
  bool advanced = false;
  bool anti_alias = false;
  bool cluster_colors = false;
  bool detect_corners = false;
  bool smoothing_anti_alias = false;

  // The initialiser is positional, so its order must follow the field declarations exactly. Most
  // of the fields are 32-bit integers, and two of them swapped here would still compile.
  static Watched of(const QuilloryApp& app) {
    const DocumentSettings& s = app.settings;
    return Watched{app.wizard.page,   app.color_count,  s.background,       s.sensitivity,
                   s.background_mode, s.complexity,     s.minimum_pixels,   s.artifact_rejection,
                   s.palette_mode,    s.smoothness,     s.curve_complexity, s.advanced,
                   s.anti_alias,      s.cluster_colors, s.detect_corners,   s.smoothing_anti_alias};
  }
  // A field added to the struct has to be added to of() and to this comparison as well, otherwise
  // a change to it goes unnoticed by the automatic update. The background floats are compared
  // exactly, without a tolerance.
  bool same_values(const Watched& other) const {
    return color_count == other.color_count && background == other.background && sensitivity == other.sensitivity &&
           background_mode == other.background_mode && complexity == other.complexity &&
           minimum_pixels == other.minimum_pixels && artifact_rejection == other.artifact_rejection &&
           palette_mode == other.palette_mode && smoothness == other.smoothness &&
           curve_complexity == other.curve_complexity && advanced == other.advanced && anti_alias == other.anti_alias &&
           cluster_colors == other.cluster_colors && detect_corners == other.detect_corners &&
           smoothing_anti_alias == other.smoothing_anti_alias;
  }
};

// Kinds whose choices the tail writes to the preferences file.
bool saves_in_tail(Action::Kind kind) {
  // Kinds that fall to the default either call save_choices or persist in their own arm or leave
  // the preferences alone. ModeAdvanced can still withdraw its save while its arm runs.
  switch (kind) {
    case Action::StartBatch:
    case Action::ToggleBatchAutoColors:
    case Action::ModeBasic:
    case Action::ModeAdvanced:
    case Action::StepSetting:
    case Action::ToggleSetting:
    case Action::StepBackgroundChannel: return true;
    default: return false;
  }
}

// Kinds during which a held scrollbar would keep scrolling a view that moves.
bool ends_scrollbar_interaction(Action::Kind kind) {
  switch (kind) {
    case Action::ToggleBatchMode:
    case Action::StartOver:
    case Action::Zoom:
    case Action::Fit:
    case Action::ActualPixels:
    case Action::Pan: return true;
    default: return false;
  }
}

// A tool or layer number; the elements only send small ones.
std::int32_t narrow(std::int64_t number) {
  // Saturates rather than wraps: 3000000000 becomes 2147483647, not a negative tool number.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(number, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Runs a hook only when it is set, which is what lets an arm with an empty hook fall through to
// the common tail. Hooks that have a built-in fallback are chosen with a conditional expression at
// the place of use instead.
template <typename F, typename... Args>
void call(const F& hook, Args&&... args) {
  if (hook) hook(std::forward<Args>(args)...);
}

// Pages that ask one basic question. Outside batch mode, SetSetting moves on to the next page once
// the answer is stored.
bool is_integer_key_page(Page page) {
  return page == Page::ImageType || page == Page::Transparency || page == Page::InputQuality || page == Page::ColorMode;
}

// Looks the setting up by its JSON key, so one stepper arm serves every integer setting. An
// unknown key or a value that is no integer reads as 0, and the caller's clamp then lifts the
// result to its lower bound.
std::int64_t integer_setting(const DocumentSettings& settings, std::string_view key) {
  const Json values = settings.to_json();
  const Json* found = json_read::find(values, key);
  if (found == nullptr) return 0;
  return json_read::integer_value(*found).value_or(0);
}

// Loads the settings of a stored profile into the view as the profile in force.
void adopt_profile(QuilloryApp& app, const SettingsProfile& profile, std::int32_t color_count) {
  // The count is a separate argument because the batch profile keeps two of them, one for basic
  // and one for advanced mode, and the caller knows which applies. The settings are cloned, so
  // later edits in the view are made on the view's own settings.
  app.settings = profile.settings.clone();
  app.color_count = color_count;
  app.workflows.palette_color_count = static_cast<double>(profile.palette_color_count);
  app.workflows.recommended_background_mode = profile.recommended_background_mode;
}

}  // namespace

// The answer has two layers: the outer one tells an error from a finished prompt, the inner one a
// dismissed prompt from a chosen folder. Dismissing keeps the old folder and only redraws.
void QuilloryApp::batch_folder_chosen(FolderAnswer answer) {
  if (!answer) {
    fail(std::move(answer.error()));
    return;
  }
  if (*answer) {
    batch_queue.output_directory = std::move(**answer);
    // The view shows the snapshot and not the queue itself, so it has to be taken again after the
    // queue's folder changes.
    batch = batch_queue.snapshot();
    persist();
  }
  request_redraw();
}

// Start over on the first page: the source's settings and palette go back
// to their first state.
void QuilloryApp::start_over_from_load() {
  jobs::Parameters parameters = task_input();
  // Replaces whatever palette the task input carried, so the command goes out with an empty one.
  parameters["palette"] = Json::array();
  enqueue(jobs::command::ApplySettings{std::move(parameters)}, Page::LoadImage);
  if (auto done = palette_command(PaletteCommand{
          .action = PaletteAction::Source, .value = std::numeric_limits<double>::quiet_NaN(), .channels = {}});
      !done) {
    // A failed palette command is reported but does not stop the reset: the background settings
    // below still go back and are still persisted.
    fail(std::move(done.error()));
  }
  // The chosen mode and the recommended mode go back to -1 together, and the colour becomes white
  // with zero alpha. All of this happens before persist, so the stored preferences hold the reset
  // state.
  settings.background_mode = -1;
  settings.background = {1.0f, 1.0f, 1.0f, 0.0f};
  workflows.recommended_background_mode = -1;
  persist();
  workflows.suggest_profile_name();
}

// Each action passes the gates, has the watched values captured, runs its arm and then reaches the
// common tail. An arm that ends in break gets the tail; the few that return, all in SetSetting on
// the review page, skip its saving, automatic update, drag preparation and redraw.
void QuilloryApp::dispatch(Action action) {
  // Gates: a result being dragged out owns the pointer and keyboard, and a
  // running job lets only viewing, dialog answers and Cancel through.
  if (hooks.drag_active && hooks.drag_active()) return;
  if (busy && !passes_while_busy(action.kind)) return;
  if (ends_scrollbar_interaction(action.kind)) call(hooks.end_scrollbar_interaction);
  // Has to be taken before the switch, since the tail finds out what the action changed by
  // comparing against it.
  const Watched before = Watched::of(*this);
  const bool advanced_before = settings.advanced;
  // leave_mode can turn these defaults on while the ModeAdvanced arm runs; the earlier value shows
  // whether it happened during this very action.
  const bool transparency_defaults_before = transparency_defaults.advanced;

  // The retain hook goes first because it writes the settings back into the profile in force.
  // Persisting before it would store the profile as it was before the action.
  const auto save_choices = [this] {
    call(hooks.retain_processing_preferences);
    persist();
  };
  // The editing tools are shared by two pages, and the page decides which command carries the
  // edit. Every page other than RemoveBackground gets the segmentation command.
  const auto edit_command = [this](jobs::Parameters parameters, jobs::FixedName edit) -> jobs::Command {
    if (wizard.page == Page::RemoveBackground) return jobs::command::EditBackground{std::move(parameters), edit};
    return jobs::command::EditSegmentation{std::move(parameters), edit};
  };
  // The value is moved out of the action, so an arm that still needs to inspect it must do so
  // before calling this.
  const auto change_setting_through_hook = [this](std::string_view key, Json value) {
    hooks.change_setting ? hooks.change_setting(key, std::move(value)) : change_setting(key, std::move(value));
  };
  bool tail_saves = saves_in_tail(action.kind);

  switch (action.kind) {
    case Action::Open: choose_files(false); break;
    case Action::PasteImage: paste_image(); break;
    // The paste question is closed before the import starts, so a dialog set during the import
    // would not be closed along with it.
    case Action::ConfirmPaste:
      close_dialog();
      import_clipboard(action.bytes);
      break;
    case Action::ToggleBatchMode: {
      auto_update.reset();
      auto_update.enabled = false;
      // The profile of the mode being left is stored before the other one
      // takes over the settings.
      call(hooks.retain_processing_preferences);
      // Whether batch holds a snapshot is what marks batch mode. The retain call above therefore
      // has to come before this branch, while the old mode is still the one in force.
      if (batch) {
        batch.reset();
        call(hooks.batch_lock, false, 0);
        adopt_profile(*this, preferences.selected, preferences.selected.color_count);
      } else {
        batch = batch_queue.snapshot();
        call(hooks.batch_lock, true, 8);
        const SettingsProfile& profile = preferences.batch;
        // The batch profile remembers a colour count for each mode: with color_count 16 and
        // basic_color_count 6, an advanced profile starts at 16 and a basic one at 6.
        adopt_profile(*this, profile, profile.settings.advanced ? profile.color_count : profile.basic_color_count);
        // The batch cannot write EMF.
        if (preferences.format == "emf") preferences.format = "svg";
      }
      // Slot 0 and slot 1 trade places on every toggle, so the palette edits of the mode being
      // left are parked and toggling twice brings them back. The save that follows already writes
      // to the profile of the mode just entered.
      std::swap(workflows.palette_edits[0], workflows.palette_edits[1]);
      save_choices();
      break;
    }
    case Action::AddBatchImages: choose_files(true); break;
    case Action::RemoveBatchFile:
      // A refused removal leaves the snapshot and previews as they were. After a successful one
      // the snapshot is renewed before the previews are loaded.
      if (auto removed = batch_queue.remove(static_cast<std::size_t>(action.index)); !removed) {
        fail(removed.error().message);
      } else {
        batch = batch_queue.snapshot();
        load_previews();
      }
      break;
    case Action::StartBatch:
      // With edited work at stake the batch does not start here. The question carries a
      // ConfirmStartBatch action, so the start is left to the answer.
      if (carries_edited_work()) {
        dialog =
            Form{form::Confirm{std::string(dispatch::kStartBatchOverEdits),
                               std::make_shared<const WorkflowAction>(WorkflowAction{workflow::ConfirmStartBatch{}})}};
      } else {
        start_batch();
      }
      break;
    case Action::ChooseBatchFolder: choose_batch_folder(); break;
    // Sets 0 outright rather than flipping between two values. A later colorCount step of 1 in
    // either direction leads from 0 to 2, the lower bound of that stepper.
    case Action::ToggleBatchAutoColors: color_count = 0; break;
    case Action::Next: hooks.next ? hooks.next() : next(); break;
    case Action::Back: back(); break;
    case Action::StartOver:
      // Each page is left in its own way: palette, segmentation and background pages hand the
      // worker a command that closes their stage and name the load page as the target, while the
      // remaining pages just switch.
      switch (wizard.page) {
        case Page::LoadImage:
          // Edited work is only thrown away once the user agreed to it.
          if (start_over_needs_confirmation()) {
            dialog = Form{
                form::Confirm{std::string(dispatch::kStartOverQuestion),
                              std::make_shared<const WorkflowAction>(WorkflowAction{workflow::ConfirmStartOver{}})}};
            // Leaves only the inner switch; the break after it leads on to the tail, which
            // requests the redraw that shows the question.
            break;
          }
          start_over_from_load();
          break;
        case Page::PaletteSelection: enqueue(jobs::command::CommitSettings{task_input()}, Page::LoadImage); break;
        case Page::EditSegmentation: enqueue(jobs::command::EditSegmentation{Json(), "leave"}, Page::LoadImage); break;
        case Page::RemoveBackground: enqueue(jobs::command::EditBackground{Json(), "finish"}, Page::LoadImage); break;
        default:
          wizard.page = Page::LoadImage;
          page_changed();
          break;
      }
      break;
    case Action::ModeAutomatic:
      // The flag is cleared before task_input is called, so the parameters are built with basic
      // mode already in force.
      settings.advanced = false;
      leave_mode(jobs::command::RunAutomatic{task_input()},
                 wizard.skip_review ? Page::ExportResult : Page::ReviewResult);
      break;
    case Action::ModeBasic: {
      settings.advanced = false;
      // Classification is requested only for a single image that has none yet. In all other cases
      // leave_mode gets an empty command and just the target page.
      std::optional<jobs::Command> classify;
      if (!batch && !classification) classify = jobs::command::Classify{task_input()};
      leave_mode(std::move(classify), Page::ImageType);
      break;
    }
    case Action::ModeAdvanced:
      settings.advanced = true;
      // The transparency page is shown only for a loaded source with a nonzero alpha type. Without
      // a view, or with alpha type 0, the palette comes next.
      leave_mode(std::nullopt, view && view->source_alpha_type != 0 ? Page::Transparency : Page::PaletteSelection);
      // Applying the advanced mode's transparency defaults saved the
      // preferences already.
      if (!transparency_defaults_before && transparency_defaults.advanced) tail_saves = false;
      break;
    case Action::SetSourceSize:
      // Ignored away from the mode page and while no choice is on offer. Byte 1 shrinks and any
      // other byte keeps the size.
      if (wizard.page == Page::WizardMode && source_size_choice != SourceSizeChoice::no_choice) {
        source_size_choice = action.byte == 1 ? SourceSizeChoice::shrink : SourceSizeChoice::keep;
      }
      break;
    case Action::SetSetting: {
      // On the review page a changed answer can redo an earlier stage, so quality, paletteMode and
      // category 1 are handled here and return without the tail. Other keys go on to the ordinary
      // path below.
      if (wizard.page == Page::ReviewResult) {
        const std::optional<std::int64_t> number = json_read::integer_value(action.value);
        if (action.key == "quality") {
          change_setting_through_hook(action.key, std::move(action.value));
          return;
        }
        // Category 1 and palette mode 1 both lead back to the palette page with palette mode 1 in
        // basic mode. An empty number never equals 1, so a value that is no integer does not get
        // in. Persisting happens here because the return skips the tail.
        if ((action.key == "category" || action.key == "paletteMode") && number == 1) {
          settings.advanced = false;
          settings.palette_mode = 1;
          if (action.key == "category") settings.category = 1;
          persist();
          process("palette", Page::PaletteSelection);
          return;
        }
        if (action.key == "paletteMode") {
          change_setting_through_hook(action.key, std::move(action.value));
          return;
        }
      }
      change_setting_through_hook(action.key, std::move(action.value));
      // Read after the change has gone through, so it sees the new mode. Background mode 2 keeps
      // the user on the page, as the colour still has to be picked.
      const bool picks_colour_later = action.key == "backgroundMode" && settings.background_mode == 2;
      // Answering a basic question moves on to the next one.
      if (!picks_colour_later && is_integer_key_page(wizard.page) && !batch) hooks.next ? hooks.next() : next();
      break;
    }
    case Action::StepSetting:
      if (action.key == "colorCount") {
        // The colour count lives in the view and not in the settings, hence its own branch. A
        // basic batch stops at 12 colours, everything else at 24: stepping up from 12 stays at 12
        // in a basic batch and gives 13 otherwise.
        const std::int64_t upper = batch && !settings.advanced ? 12 : 24;
        color_count = static_cast<std::int32_t>(dispatch::step_clamped(color_count, action.delta, 2, upper));
        if (!batch && !advanced_before && wizard.page == Page::PaletteSelection && wizard.auto_palette) {
          process("palette", wizard.page);
        }
      } else {
        // Minimum pixels runs from 0 to the largest 32-bit integer, so the stepped value still
        // fits its field; the other steppers run from 1 to 12.
        const std::int64_t upper = action.key == "minimumPixels" ? std::numeric_limits<std::int32_t>::max() : 12;
        const std::int64_t lower = action.key == "minimumPixels" ? 0 : 1;
        const std::int64_t stepped =
            dispatch::step_clamped(integer_setting(settings, action.key), action.delta, lower, upper);
        change_setting_through_hook(action.key, Json(stepped));
      }
      break;
    case Action::ToggleSetting:
      if (action.key == "advanced" && batch) {
        // The order matters: the count on screen is stored under the old mode first, then the flag
        // flips, then the other mode's count is loaded. Flipping first would store the count under
        // the wrong mode.
        call(hooks.retain_processing_preferences);
        settings.advanced = !settings.advanced;
        color_count = settings.advanced ? preferences.batch.color_count : preferences.batch.basic_color_count;
      } else {
        const Json values = settings.to_json();
        const Json* found = json_read::find(values, action.key);
        // Only a stored true becomes false. A missing key or a value that is no boolean turns into
        // true.
        const bool flipped = found == nullptr || !found->is_boolean() || !found->get<bool>();
        change_setting_through_hook(action.key, Json(flipped));
      }
      break;
    case Action::StepBackgroundChannel:
      if (action.index < 4) {
        float& channel = settings.background[action.index];
        // The channel is rounded to a whole level before stepping, so float error does not build
        // up over repeated steps. A channel of 0.5 is 127.5, which rounds to 128; one step up
        // stores 129 / 255, about 0.506.
        const auto level = saturating_cast<std::int64_t>(round_half_away(static_cast<double>(channel) * 255.0));
        channel = static_cast<float>(dispatch::step_clamped(level, action.delta, 0, 255)) / 255.0f;
      }
      // Stepping a colour means the user wants to see it.
      settings.background[3] = 1.0f;
      break;
    case Action::Process: process(action.key, wizard.page); break;
    case Action::SelectTool: {
      // Narrowed once, so the viewer and the gesture sent to the worker name the same tool.
      const auto tool = narrow(action.delta);
      call(hooks.select_tool, tool);
      Json gesture = Json::object();
      gesture["phase"] = "select";
      gesture["tool"] = viewer::tool_name(tool);
      enqueue(edit_command(std::move(gesture), "gesture"));
      break;
    }
    case Action::EditingAction: enqueue(edit_command(Json(), action.key)); break;
    case Action::RemoveBackground:
      enqueue(jobs::command::EditBackground{Json(), "begin"}, Page::RemoveBackground);
      break;
    case Action::EditResult:
      // Noted before the editing stage is requested, so that the review page is on record as the
      // way back.
      wizard.return_page = Page::ReviewResult;
      enqueue(jobs::command::EditSegmentation{Json(), "begin"}, Page::EditSegmentation);
      break;
    case Action::ImproveResult:
      wizard.page = Page::ReviewResult;
      page_changed();
      break;
    case Action::SetLayer: call(hooks.set_layer, narrow(action.delta)); break;
    case Action::Zoom: call(hooks.zoom_by, action.delta); break;
    case Action::Fit: call(hooks.fit); break;
    case Action::ActualPixels: call(hooks.actual_pixels); break;
    case Action::Pan: call(hooks.pan, action.byte, action.direction); break;
    case Action::TogglePaths: call(hooks.toggle_paths); break;
    case Action::Export: choose_export(); break;
    case Action::SetExportFormat:
      preferences.format = std::string(action.key);
      save_choices();
      break;
    case Action::SetShapeLayout:
      preferences.layout = std::string(action.key);
      save_choices();
      break;
    case Action::SetCurveMode:
      preferences.curve_mode = std::string(action.key);
      save_choices();
      break;
    case Action::ToggleThinStroke:
      preferences.thin_stroke = !preferences.thin_stroke;
      save_choices();
      break;
    case Action::ToggleCompactEps:
      preferences.compact_eps = !preferences.compact_eps;
      save_choices();
      break;
    case Action::SetDragFormat:
      // Drag choices are kept per mode, slot 1 for advanced and slot 0 for basic. current_format
      // and begin_result_drag index them the same way and must stay in step with this.
      preferences.drag_result.modes[advanced_before ? 1 : 0].format = std::string(action.key);
      save_choices();
      break;
    case Action::ToggleDragMinimize: {
      bool& minimize = preferences.drag_result.modes[advanced_before ? 1 : 0].minimize;
      minimize = !minimize;
      save_choices();
      break;
    }
    // Nothing is exported by this arm itself. Once the preparation is idle, the failure no longer
    // holds prepare_drag back, and the tail's call to it starts a new attempt.
    case Action::RetryDragPreparation: call(hooks.idle_drag_preparation); break;
    case Action::ToggleSkipReview:
      // The running wizard and the stored preferences each flip their own value, so the two agree
      // afterwards only if they agreed before. The automatic update switches below work the same
      // way.
      wizard.skip_review = !wizard.skip_review;
      preferences.skip_review = !preferences.skip_review;
      save_choices();
      break;
    case Action::ToggleAutoUpdate:
      if (action.key == "palette") {
        wizard.auto_palette = !wizard.auto_palette;
        preferences.auto_palette = !preferences.auto_palette;
      } else if (action.key == "segmentation") {
        wizard.auto_segmentation = !wizard.auto_segmentation;
        preferences.auto_segmentation = !preferences.auto_segmentation;
      } else {
        wizard.auto_vectorization = !wizard.auto_vectorization;
        preferences.auto_vectorization = !preferences.auto_vectorization;
      }
      save_choices();
      break;
    case Action::OpenRecentImage: open(action.path); break;
    case Action::ShowAbout: dialog = dialog::About{}; break;
    case Action::CloseDialog: {
      // These pointers look into the open dialog, so everything that depends on them has to be
      // settled before close_dialog runs at the end of the arm.
      const auto* open_form = dialog ? std::get_if<Form>(&*dialog) : nullptr;
      const auto* confirm = open_form ? std::get_if<form::Confirm>(open_form) : nullptr;
      const bool waiting_stage = confirm && confirm->action && confirm->action->holds<workflow::RunWithSettings>();
      if ((dialog && std::holds_alternative<dialog::ReplaceImage>(*dialog)) || waiting_stage) {
        auto_update.clear_changes();
        // Refusing a stage that waited for confirmation also drops the queued work, and the count
        // is reset together with the queue.
        if (waiting_stage) {
          pending.clear();
          pending_count = 0;
        }
      } else if (dialog && std::holds_alternative<dialog::ReplaceBatchOutputs>(*dialog) && worker) {
        // The batch is waiting for an answer; closing the question cancels it.
        (void)worker->decide(OverwriteDecision::cancel);
      }
      close_dialog();
      break;
    }
    case Action::AnswerOverwrite:
      if (worker) {
        // Bounds the byte before the cast, so 7 becomes 2 and no decision above 2 can arise.
        const auto answer = static_cast<OverwriteDecision>(std::min<std::uint8_t>(action.byte, 2));
        if (auto decided = worker->decide(answer); !decided) fail(std::move(decided.error()));
      }
      close_dialog();
      break;
    case Action::Cancel:
      // The drag preparation is cancelled before the work itself. With
      // DragResult::cancel_preparation behind the hook, a file that arrives late is turned away
      // and the tail does not start the same export again.
      call(hooks.cancel_drag_preparation);
      cancel_work();
      break;
    case Action::Workflow:
      if (action.workflow)
        hooks.workflow_action ? hooks.workflow_action(*action.workflow) : workflow_action(*action.workflow);
      break;
  }

  // The common tail.
  if (tail_saves) save_choices();
  const Watched after = Watched::of(*this);
  // True only when a watched value differs and the page stayed the same. Stepping the colour count
  // from 8 to 9 on the palette page counts; the same difference together with a page move does
  // not. The automatic update is called either way and learns which it was.
  const bool changed = before.same_values(after) ? false : before.page == after.page;
  hooks.sync_automatic ? hooks.sync_automatic(changed) : sync_automatic(changed);
  // Comes after the automatic update, so a drag file is not prepared ahead of a job the update has
  // just made the view busy with.
  call(hooks.prepare_drag);
  request_redraw();
}

}  // namespace quillory::gui
