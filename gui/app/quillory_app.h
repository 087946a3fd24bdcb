#pragma once
// The one application view: every piece of window-side state, and the only
// place from which commands go to the image worker. It is plain state, not a
// widget: the window owns one, asks it to draw, and rebuilds its panels from
// these fields whenever the view asks for a redraw. Everything here runs on
// the UI thread. Time, redraws, timers and the worker are reached through
// `AppHost`, so the view runs in tests without a window or a real worker.
//
// Member functions are grouped by the file that defines them; each group
// below says where.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/batch/batch_queue.h"
#include "engine/batch/batch_runner.h"
#include "engine/document/document_controls.h"
#include "engine/profiles/saved_profiles.h"
#include "gui/app/action.h"
#include "gui/app/dialog_model.h"
#include "gui/app/dialog_state.h"
#include "gui/app/dispatch.h"
#include "gui/app/drag_result.h"
#include "gui/app/page.h"
#include "gui/app/prompts.h"
#include "gui/app/smoke.h"
#include "gui/app/workflow_action.h"
#include "gui/app/workflows.h"
#include "gui/widgets/bitmap_size.h"
#include "gui/worker/document_view.h"
#include "gui/worker/jobs.h"
#include "gui/worker/preferences.h"
#include "gui/worker/worker.h"

class QWidget;

namespace quillory::gui::controls {
class Button;
}  // namespace quillory::gui::controls

namespace quillory::gui::form_controls {
struct FormView;
}  // namespace quillory::gui::form_controls

namespace quillory::gui::viewer {
struct ViewerState;
}  // namespace quillory::gui::viewer

namespace quillory::gui {

namespace frame {
struct Parts;
}

// What the view needs from the world around it.
struct AppHost {
  // The monotonic clock that times jobs.
  std::function<Instant()> now = [] { return std::chrono::steady_clock::now(); };
  // Asks the window to draw a new frame from the view.
  std::function<void()> redraw = [] {};
  // Runs `task` once on the UI thread after `delay` (a single-shot timer in
  // the window). The task may outlive the view: it checks before touching it.
  std::function<void(std::chrono::milliseconds delay, std::function<void()> task)> after = [](std::chrono::milliseconds,
                                                                                              std::function<void()>) {};
  // Starts the image worker; the real one unless a test scripts it.
  std::function<std::expected<jobs::Worker, std::string>(jobs::WorkerStart)> start_worker =
      [](jobs::WorkerStart start) { return jobs::Worker::start(std::move(start)); };
};

// One queued request and the page to show when it closes successfully.
struct PendingJob {
  jobs::Command command;
  std::optional<Page> page;
};

enum class CountedJob : std::uint8_t { none, gesture, counted };

enum class SourceSizeChoice : std::uint8_t { no_choice, shrink, keep };

// When the running job was submitted, and the status shown before it.
struct JobStart {
  Instant started;
  std::string status;
};

struct TransparencyDefaults {
  bool basic = false;
  bool advanced = false;
};

class QuilloryApp {
 public:
  // ---- Construction and status helpers (gui/app/quillory_app.cpp) ----

  // The view for the preferences file at its default place.
  static std::expected<std::unique_ptr<QuilloryApp>, std::string> create(AppHost host = {});
  // The view for the preferences file at `path`. A preferences or saved
  // profiles file that cannot be read fails with its sentence; a worker
  // that cannot start does not: the view opens without one.
  static std::expected<std::unique_ptr<QuilloryApp>, std::string> with_preferences(const std::filesystem::path& path,
                                                                                   AppHost host = {});

  QuilloryApp(const QuilloryApp&) = delete;
  QuilloryApp& operator=(const QuilloryApp&) = delete;
  ~QuilloryApp();

  // Draws one frame through `draw`. A job younger than 250 ms is drawn as if
  // none ran, with the status shown before it, so short jobs never flicker
  // "Processing".
  void render(const std::function<void(const QuilloryApp&)>& draw);
  // The status line shows `text` as an error.
  void fail(std::string text);
  // Writes the processing profile in force into the preferences and saves
  // them; a failed save shows its sentence as an error.
  void persist();
  // Asks the window for a new frame.
  void request_redraw() const;
  Instant now() const;

  // ---- Worker commands (gui/app/worker_commands.cpp) ----

  // The parameters most commands carry: the settings in force, the colour
  // count, and the window's own keys.
  jobs::Parameters task_input() const;

  // ---- Request queue and job lifecycle (gui/app/request_queue.cpp) ----

  // Queues a command with the page to show when it succeeds; never fails.
  void enqueue(jobs::Command command, std::optional<Page> page = std::nullopt);
  // Submits the front of the queue when no job runs and no dialog is open.
  void start_pending();
  // The queue's part of closing the running job (its closing event): a
  // failure, or any outcome while a cancellation is requested (which counts
  // as "Cancelled"), drops the whole queue and shows the sentence as an
  // error, which is also returned. A success adopts the classification it
  // carries, shows "Ready" unless an error is showing, and returns the page
  // to show. The result loop then changes the page and calls start_pending.
  std::expected<std::optional<Page>, std::string> close_job(const jobs::Outcome& outcome);
  // Cancel's part in the queue: drops the queued work and asks the running
  // job to stop ("Cancelling"); with no job running it is done at once
  // ("Cancelled"). The status keeps its error mark; the caller redraws.
  void cancel_work();
  // Whether the worker was asked to stop the current job.
  bool cancellation_requested() const;
  // Forgets the open image after the worker closed it. Its pictures go to
  // the keep-alive list, as the frame being shown may still draw them.
  void close_document();

  // ---- Recalculation and leaving the Wizard mode page (gui/app/request_queue.cpp) ----

  // Recalculates from `stage` ("palette", "segmentation", "fitting" or
  // "vectors"), asking first when that would throw away the user's edits;
  // `page` is shown when the job succeeds.
  void process(std::string_view stage, std::optional<Page> page);
  // Leaves the Wizard mode page for `target`, settling the source size
  // first; `command`, when given, runs on the way and the page changes when
  // it succeeds.
  void leave_mode(std::optional<jobs::Command> command, Page target);

  // ---- Action dispatch (gui/app/dispatch.cpp) ----

  // Carries out one action of a button, stepper, choice or key.
  void dispatch(Action action);
  // Start over from the first page: the source's own settings and palette.
  void start_over_from_load();
  // The answer of the batch export folder prompt.
  void batch_folder_chosen(FolderAnswer answer);
  // Calls into the modules that carry out some arms (see gui/app/dispatch.h).
  DispatchHooks hooks;

  // ---- Window frame (gui/panels/frame.cpp) ----

  // The root element of one frame: header, body and status line, built from
  // the view. Releases the pictures that went out of use first.
  QWidget* render_frame(const frame::Parts& parts);

  // ---- Wizard navigation and setting changes (gui/panels/wizard/navigation.cpp) ----

  // The wizard's Next: moves on, queues the job whose closing shows the next
  // page, or recomputes a stale tuning page in place.
  void next();
  // The wizard's Back, which discards the page's changes instead when there
  // are any ("Discard changes").
  void back();
  // The bookkeeping after every change of `wizard.page`.
  void page_changed();
  // Sets one key of the settings in force from a wizard or batch control.
  void change_setting(std::string_view key, Json value);
  // Tells the automatic update what is shown and (re)starts or drops its
  // debounce timer; after every action, Next, Back and closing event.
  void sync_automatic(bool changed);
  // The wizard's filled main button; while a dialog is open only the
  // dialog's own answers stay enabled.
  controls::Button* primary(std::string_view id, std::string_view label, bool enabled, Action action,
                            std::function<void(Action)> dispatch) const;
  // Whether Start over must ask before it runs: on Load image it resets the
  // open image's choices, which drops an edited palette and segmentation or
  // background edits, so it asks as opening another image does.
  bool start_over_needs_confirmation() const;
  // The layer and tool the viewer is asked for on the current page; the
  // viewer's input state takes them when it joins the view.
  struct PageViewer {
    std::int32_t requested_layer = 0;  // 0 bitmap, 1 segmentation, 2 vector
    std::int32_t shown_layer = 0;
    std::int32_t tool = 0;
    bool operator==(const PageViewer&) const = default;
  };
  PageViewer page_viewer;
  // The generation the live debounce timer was started for; none when no
  // timer is live. A timer whose generation is not this one does nothing.
  std::optional<std::uint64_t> debounce_generation;

  // ---- Wizard panel (gui/panels/wizard/wizard_panel.cpp) ----

  // Builds the guided workflow panel for the current page; every control in
  // it hands its action to `dispatch`.
  QWidget* wizard_panel(std::function<void(Action)> dispatch);
  // Its parts: the recent images and folders (Load image), the saved
  // settings box (Wizard mode), the custom background rows (Transparency)
  // and the candidate palette cards (Palette selection).
  QWidget* recent_panel(const form_controls::FormView& form) const;
  QWidget* mode_settings_panel(const form_controls::FormView& form) const;
  QWidget* background_color(const form_controls::FormView& form) const;
  QWidget* palette_candidates(const form_controls::FormView& form) const;

  // ---- Workflow actions and forms (gui/app/workflow_actions.cpp) ----

  // Runs one panel or form command; a failure's sentence goes to the status
  // line as an error (and into an open form's error block).
  void workflow_action(const WorkflowAction& action);
  // Opens a form dialog with its text fields, in form order.
  void form(Form shown, std::vector<FormField> fields);
  // The text of the open form's field `index`; empty when there is none.
  std::string field(std::size_t index) const;

  // ---- Save form and save preparation (gui/panels/workflows/save_window.cpp) ----

  // Checks an export's target (never the source image; asks before creating
  // a folder or replacing a file) and queues it or opens the question.
  std::expected<void, std::string> prepare_save(const jobs::Command& command);
  // Creates the target's missing folders, then prepare_save.
  std::expected<void, std::string> quick_save(const jobs::Command& command);
  // The save form: open it, and its Save button.
  std::expected<void, std::string> open_save_form(bool bitmap);
  std::expected<void, std::string> save_now(bool bitmap);
  // Rewrites the bitmap form's Width, Height and Percent texts from the size
  // and remembers its scale in the preferences.
  void update_bitmap_fields();

  // ---- Resetting the application (gui/panels/workflows/reset.cpp) ----

  std::expected<void, std::string> reset_application();

  // ---- Batch thumbnails (gui/app/preview_loading.cpp) ----

  // Decodes the thumbnails of batch files that have none yet, on the
  // background pool; results land on the UI thread.
  void load_previews();

  // ---- Settings profiles (gui/panels/workflows/profiles_window.cpp) ----

  // The processing profile in force.
  SettingsProfile current_profile() const;
  // Writes the profile in force and the two folders into the preferences
  // (in memory; saving is the caller's).
  void retain_processing_preferences();
  // Applies one palette edit to the settings in force and saves the
  // preferences; a refused edit changes nothing.
  std::expected<void, std::string> palette_command(quillory::PaletteCommand command);
  // Writes the saved profiles to profiles.json.
  std::expected<void, std::string> save_profiles();
  // The profile actions; each answers its failure sentence.
  std::expected<void, std::string> save_profile(bool confirmed);
  std::expected<void, std::string> apply_rename(const std::string& old_name, bool confirmed);
  std::expected<void, std::string> delete_profile(const std::string& name, bool confirmed);
  std::expected<void, std::string> apply_saved_profile(const std::string& name, bool run_to_export, bool ask);

  // ---- Result loop (gui/app/result_loop.cpp) ----

  // One tick of the 30 ms result loop: applies every event the worker has
  // sent, in arrival order, without waiting; then lets the smoke run's next
  // job go when the queue is quiet.
  void apply_worker_events();
  // Applies one event as the result loop does.
  void apply_event(jobs::Event event);

  // ---- Start-up and the smoke run (gui/app/smoke.cpp) ----

  // Opens the image named on the command line: made absolute against the
  // working folder ("Cannot resolve the source path: ..." when it cannot be)
  // and queued with the page "Wizard mode". Nothing is open at start-up, so
  // no edits can be lost and nothing needs asking.
  void open_at_start(const std::filesystem::path& image);
  // Remembers `output` and opens `image`; from then on the closing events
  // drive the run (smoke.h). An image that cannot be opened at all ends it
  // at once.
  void start_smoke(std::filesystem::path image, std::filesystem::path output);
  bool smoke_running() const;
  // Called by the result loop: a job closed, the queue may be quiet enough
  // for the run's next job, the worker was lost.
  void smoke_job_closed(bool succeeded, const std::string& failure);
  void smoke_submit_next();
  void smoke_worker_lost();
  // Ends the run once with its exit code and, for a failure, its sentence.
  void end_smoke(int code, std::string failure);
  smoke::SmokeRun smoke;

  // ---- Export options (gui/app/export_options.cpp) ----

  // {"layout", "curveMode", "thinStroke", "compact"} from the preferences.
  Json export_options() const;

  // ---- Dragging the result out (gui/app/drag_result.cpp) ----

  // The folder "drag-exports" beside the preferences file.
  std::filesystem::path drag_folder() const;
  // Queues a drag export when the prepared file is missing or stale; does
  // nothing while a job runs, in batch mode, with a dialog open, off the
  // "Export result" page or while a drag is under way.
  void prepare_drag();
  // The worker's drag-file event (the result loop hands it here).
  void drag_file_ready(jobs::event::DragFileReady event);
  // Whether a drag of `file` may start inside the window; it then becomes
  // the drag in progress.
  bool begin_result_drag(const std::shared_ptr<const jobs::DragFile>& file);
  // The files offered when the drag leaves the window, or none.
  std::optional<std::vector<std::filesystem::path>> result_drag_payload(
      const std::shared_ptr<const jobs::DragFile>& file);
  // The platform's report on the drag in progress; `message` is the failure's.
  void drag_event(drag_result::SystemDrag event, std::string message = {});
  // A drag let go inside the window before the system took it.
  void internal_drag_released();
  // Escape during a drag.
  void cancel_result_drag();
  // At start-up: removes drag folders of processes gone for over a day.
  void remove_stale_drag_exports();
  DragResult drag;

  // ---- Export panel, drag-out box and batch panel (gui/panels/export_panel.cpp,
  // gui/panels/drag_box.cpp, gui/panels/batch_panel.cpp) ----

  // The export options panel of the "Export result" page and the batch panel.
  QWidget* export_panel(const form_controls::FormView& form) const;
  // The "Drag result" box of the "Export result" page.
  QWidget* drag_box(const form_controls::FormView& form);
  // The body of the window in batch mode, built from the current state.
  QWidget* batch_panel(const form_controls::FormView& form);
  // Set by the window: minimizes it, and stops the toolkit's drag.
  std::function<void()> minimize_window;
  std::function<void()> stop_system_drag;

  // ---- Opening images, clipboard and batch start (gui/app/opening.cpp) ----

  // The open prompt: one image to open, or (batch) images to add to the batch.
  void choose_files(bool batch);
  // Pastes the clipboard's image, asking first over edited work.
  void paste_image();
  // Opens pasted image bytes in the worker.
  void import_clipboard(std::shared_ptr<const std::vector<std::uint8_t>> bytes);
  // Appends files to the batch queue; the export folder stays as it is.
  void add_batch_files(std::vector<std::string> texts);
  // The window's drop target, for files dropped from outside the program.
  void drop_files(const std::vector<std::filesystem::path>& paths);
  // Opens an image file, asking first when edits would be lost.
  void open(const std::filesystem::path& path);
  // The open image carries work that opening another, pasting or a batch
  // would throw away: a customized palette or segmentation and background edits.
  bool carries_edited_work() const;

  // The platform's prompts (the window's file dialogs, or a test's script)
  // and clipboard. Without prompts, choosing files and exporting do nothing.
  std::shared_ptr<prompts::Prompts> prompts;
  prompts::ClipboardReader read_clipboard = prompts::read_system_clipboard;

  // ---- Modal dialogs (gui/app/dialog_model.cpp) ----

  // What the open dialog shows, or nothing without one. Its buttons run
  // their actions through `run`.
  std::optional<dialogs::DialogContent> modal(const std::function<void(Action)>& run) const;
  // Closes the open dialog (also when none is open) and gives the focus back.
  void close_dialog();
  // What Enter does in the open dialog when the focus is on the dialog box
  // itself or in one of its form's text fields (`focused_field`, none for
  // the box): the form's apply action, Close for a confirmation (Enter never
  // confirms), nothing for the other dialogs.
  std::optional<Action> dialog_enter_action(std::optional<std::size_t> focused_field) const;

  // Gives the keyboard focus back once a dialog has closed: to the element
  // focused before it opened, else to the view's own. Keyboard focus lives in
  // the window's widgets (gui/app/dialogs.h, DialogFocus), which set this.
  std::function<void()> return_focus;

  // ---- Fields ----

  // Workflow and preferences.
  Workflows workflows;
  preferences::Preferences preferences;
  DocumentSettings settings;
  std::int32_t color_count = 0;

  // Worker and jobs.
  std::optional<jobs::Worker> worker;
  std::deque<PendingJob> pending;
  std::size_t pending_count = 0;  // queued commands that are not pointer gestures
  bool busy = false;
  CountedJob counted_job = CountedJob::none;
  bool opening = false;
  std::optional<Page> page_after_job;
  std::optional<JobStart> job_started;
  double progress = 0;
  // The 30 ms result loop is the window's timer; it calls the result loop's
  // handler on this view.

  // Status line.
  std::string status;
  bool status_is_error = false;

  // Document.
  std::optional<jobs::DocumentView> view;
  jobs::RenderImage source_image;  // null when none
  std::filesystem::path directory;
  SourceSizeChoice source_size_choice = SourceSizeChoice::no_choice;
  bool source_size_applied = false;
  std::optional<jobs::Classification> classification;
  bool classification_reported = false;
  TransparencyDefaults transparency_defaults;

  // Batch.
  BatchQueue batch_queue;
  std::optional<BatchSnapshot> batch;
  std::vector<std::string> batch_log;

  // Dialogs, wizard, automatic updates. The drag-out state and the viewer's
  // view and input state join with the drag-out and viewer modules; keyboard
  // focus lives in the window's widgets and is restored there by element id.
  std::optional<Dialog> dialog;
  Wizard wizard;
  AutoUpdate auto_update;

  // Smoke run.
  std::optional<std::filesystem::path> smoke_output;
  bool smoke_exported = false;

  // ---- Export prompt and batch start (gui/app/opening.cpp) ----

  // The save prompt for the vector export, over the current vector result:
  // it proposes the source's folder and stem with the export format, and the
  // chosen path goes through prepare_save, which never overwrites the source.
  void choose_export();
  // Hands a copy of the batch queue to the worker with the profile and
  // export options in force; the edited-work question is asked before.
  void start_batch();
  // The batch export folder prompt; the chosen folder becomes the queue's
  // export folder and is saved with the preferences.
  void choose_batch_folder();

  // ---- Wizard page drawing (gui/panels/workflows/save_window.cpp,
  // gui/panels/workflows/profiles_window.cpp, gui/panels/wizard/*) ----

  // One save section of the "Export result" page: "Quick Save" for vector
  // files, "Bitmap export" for bitmaps; where the next save goes and its
  // Configure and Save buttons while open.
  QWidget* save_disclosure(const form_controls::FormView& form, bool bitmap) const;
  // One row per saved Advanced profile with the buttons of `mode`: 0 Play and
  // Fast forward (Wizard mode), 1 Rename and Delete (Export result), 2 Use,
  // Rename and Delete (batch panel).
  QWidget* profile_rows(const form_controls::FormView& form, int mode) const;
  // The "Settings name" field and its Save button.
  QWidget* profile_save_row(const form_controls::FormView& form) const;
  // The picture shown beside a recent image: its stored preview, else the
  // batch thumbnail of the same file; none while neither exists.
  jobs::RenderImage recent_image_preview(const std::filesystem::path& image) const;

  // Colour picker and remaining workflow actions
  // (gui/panels/workflows/color_picker.cpp, gui/app/workflow_actions.cpp,
  // gui/panels/workflows/save_window.cpp)

  // Opens a colour picker form (`form::PaletteColor` or `form::PaintColor`)
  // for a colour in the engine's order: blue, green, red, alpha.
  void open_picker(Form picker_form, std::array<float, 4> bgra);
  // The hue (degrees), saturation and value the picker shows.
  std::array<float, 3> picker_display() const;
  // A drag on the square (surface 0) or the hue strip (1) at a point in
  // window pixels; the Hex field follows, the opacity never does.
  void picker_drag(std::uint8_t surface, float x, float y);
  // The picked colour as red, green, blue and alpha from 0 to 1, or the
  // sentence of the first field that does not read.
  std::expected<std::array<float, 4>, std::string> picked() const;
  // The picker's body: the square, the hue strip, the swatch and the Hex
  // and Opacity fields.
  QWidget* picker(QWidget* parent);
  // Applies one of the recent basic settings shown (by its place among
  // them) and runs it through to the review or the export.
  std::expected<void, std::string> apply_recent_basic_profile(std::uint64_t index);
  // The save form's part of closing a dialog: its folder and file name go
  // into the choice in force, which is saved.
  void store_save_form();
  // The window's viewer, which the colour pick from the image, the view
  // scale preset and the reset reach; none without a window.
  viewer::ViewerState* viewer_state = nullptr;
  // Shows a folder in the desktop's file manager; the desktop services
  // unless a test sets its own. Never a command line built from the path.
  std::function<void(const std::filesystem::path&)> show_folder;

 private:
  // The common conditions of preparing and dragging (gui/app/drag_result.cpp).
  bool drag_allowed() const;
  void end_result_drag();

  QuilloryApp(AppHost host, preferences::Preferences preferences, Workflows workflows, BatchQueue batch_queue);

  AppHost host_;
  // Tasks that outlive the view hold a weak reference to this and give up
  // once it has expired.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace quillory::gui
