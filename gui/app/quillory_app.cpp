/*
 * Builds the application state from the preferences file and holds the basic services the rest of
 * it relies on: status reporting, saving, redrawing and the clock. Start-up loads the preferences,
 * derives the workflow state from them, starts the worker and only then constructs the app, moving
 * each piece in. Unreadable preferences or workflow state end start-up with an error text, while a
 * worker failure becomes the first status line. Drawing passes through a gate that hides a job
 * until it has run for a set delay.
 */
#include "gui/app/quillory_app.h"

#include <system_error>
#include <utility>

#include "gui/app/request_queue.h"
#include "gui/worker/path_text.h"

namespace quillory::gui {

std::expected<Workflows, std::string> Workflows::create(const preferences::Preferences& preferences) {
  Workflows workflows;
  workflows.profiles_path = preferences.path;
  // The profiles sit beside the preferences: conf/settings.json leads to conf/profiles.json.
  workflows.profiles_path.replace_filename("profiles.json");
  auto saved = SavedAdvancedProfiles::read_file(workflows.profiles_path);
  // A load failure is returned instead of falling back to defaults, and the message names the file
  // so the user can repair or move it.
  if (!saved) {
    return std::unexpected("Cannot load saved profiles " + path_text::lossy(workflows.profiles_path) + ": " +
                           saved.error().message +
                           " The file was not changed. Repair it, or move it aside to start with defaults, then "
                           "restart Quillory.");
  }
  workflows.saved_profiles = std::move(*saved);
  auto size = BitmapSize::create(preferences.bitmap_scale);
  if (!size) return std::unexpected(std::move(size.error()));
  workflows.bitmap_size = *size;
  workflows.suggest_profile_name();
  workflows.palette_color_count = static_cast<double>(preferences.selected.palette_color_count);
  workflows.recommended_background_mode = preferences.selected.recommended_background_mode;
  return workflows;
}

QuilloryApp::QuilloryApp(AppHost host, preferences::Preferences loaded, Workflows state, BatchQueue queue)
    : workflows(std::move(state)),
      preferences(std::move(loaded)),
      batch_queue(std::move(queue)),
      host_(std::move(host)) {}

QuilloryApp::~QuilloryApp() = default;

std::expected<std::unique_ptr<QuilloryApp>, std::string> QuilloryApp::create(AppHost host) {
  return with_preferences(preferences::Preferences::default_path(), std::move(host));
}

std::expected<std::unique_ptr<QuilloryApp>, std::string> QuilloryApp::with_preferences(
    const std::filesystem::path& path, AppHost host) {
  auto loaded = preferences::Preferences::load(path);
  if (!loaded) return std::unexpected(loaded.error().message);
  auto workflows = Workflows::create(*loaded);
  if (!workflows) return std::unexpected(std::move(workflows.error()));

  // The settings in force and the worker's start both come from the
  // single-image profile, its thread count from the preferences; a worker
  // that cannot start leaves the view usable.
  const SettingsProfile& profile = loaded->selected;
  // Has to run before `host` and `loaded` are moved into the app further down, since it uses both.
  auto started =
      host.start_worker(jobs::WorkerStart{profile.settings, profile.color_count, std::nullopt, loaded->threads});

  std::error_code error;
  // The error_code overload reports a missing or unreadable working directory without throwing;
  // "." then stands in for it.
  std::filesystem::path working = std::filesystem::current_path(error);
  if (error) working = ".";
  const std::string working_text = path_text::lossy(working);
  BatchQueue queue(working_text, working_text);
  queue.output_directory = path_text::lossy(loaded->batch_directory);

  std::unique_ptr<QuilloryApp> app(
      new QuilloryApp(std::move(host), std::move(*loaded), std::move(*workflows), std::move(queue)));
  // Read from the app's own preferences, because `loaded` has been moved from and `profile` still
  // refers to it.
  app->settings = app->preferences.selected.settings;
  app->color_count = app->preferences.selected.color_count;
  app->directory = app->preferences.source_directory;
  if (started) {
    app->worker.emplace(std::move(*started));
    app->status = "Ready";
  } else {
    app->status = std::move(started.error());
    app->status_is_error = true;
  }
  app->wizard.skip_review = app->preferences.skip_review;
  app->wizard.auto_palette = app->preferences.auto_palette;
  app->wizard.auto_segmentation = app->preferences.auto_segmentation;
  app->wizard.auto_vectorization = app->preferences.auto_vectorization;
  return app;
}

void QuilloryApp::render(const std::function<void(const QuilloryApp&)>& draw) {
  // The comparison is strict, so a job exactly kBusyDelay old is drawn as busy, and one that ends
  // sooner never is.
  const bool young_job = busy && job_started && now() - job_started->started < request_queue::kBusyDelay;
  if (!young_job) {
    draw(*this);
    return;
  }
  // Drawn as before the job: not busy, with the kept status; both are put
  // back even if drawing throws.
  busy = false;
  // Swapping keeps both texts: the job's waits in job_started while the earlier one is drawn, and
  // Restore swaps them back. `draw` must therefore leave job_started set, as the destructor
  // dereferences it.
  std::swap(status, job_started->status);
  struct Restore {
    QuilloryApp& app;
    ~Restore() {
      app.busy = true;
      std::swap(app.status, app.job_started->status);
    }
  } restore{*this};
  draw(*this);
}

void QuilloryApp::fail(std::string text) {
  status = std::move(text);
  status_is_error = true;
  request_redraw();
}

// A failed save is reported only through the status line, so callers get no result to check.
// Success leaves the status as it was and asks for no redraw.
void QuilloryApp::persist() {
  retain_processing_preferences();
  if (auto saved = preferences.save(); !saved) {
    status = saved.error().message;
    status_is_error = true;
    request_redraw();
  }
}

void QuilloryApp::request_redraw() const { host_.redraw(); }

// render() measures a job's age with this clock, so job_started->started has to come from the same
// one.
Instant QuilloryApp::now() const { return host_.now(); }

}  // namespace quillory::gui
