// "Reset application": back to a clean window without a restart. The vector
// export options, the batch export folder, the Advanced batch settings and
// every file on disk stay as they are.

#include <string>
#include <utility>
#include <vector>

#include "gui/app/quillory_app.h"
#include "gui/viewer/scrollbars.h"
#include "gui/viewer/viewer_state.h"

namespace quillory::gui {

std::expected<void, std::string> QuilloryApp::reset_application() {
  if (busy || opening || !pending.empty()) {
    return std::unexpected(std::string("Wait for processing to finish before resetting the application."));
  }

  // A fresh document's settings: what a new image starts with.
  const DocumentSettings defaults{};
  Json parameters = defaults.to_json();
  parameters["count"] = 2;

  // The save targets and the bitmap size are rebuilt on copies first: a
  // refusal here ends the reset before anything has changed.
  quick_save::QuickSave vector_save = preferences.quick_save;
  quick_save::QuickSave bitmap_save = preferences.bitmap_save;
  BitmapSize bitmap_size = workflows.bitmap_size;
  for (std::size_t mode = 0; mode < 2; ++mode) {
    if (auto configured = vector_save.configure(mode, "ai", "", ""); !configured) {
      return std::unexpected(std::move(configured.error().message));
    }
    vector_save.choices[mode].expanded = false;
    if (auto configured = bitmap_save.configure(mode, "png", "", ""); !configured) {
      return std::unexpected(std::move(configured.error().message));
    }
    bitmap_save.choices[mode].expanded = false;
    if (auto committed = bitmap_size.commit(static_cast<std::int64_t>(mode), 2, 1.0); !committed) {
      return std::unexpected(std::move(committed.error()));
    }
  }

  close_dialog();
  enqueue(jobs::command::ApplySettings{std::move(parameters)});
  if (!busy) return std::unexpected(status);

  retain_processing_preferences();
  SettingsProfile& selected = preferences.selected;
  selected.settings = defaults;
  selected.settings.background = {1.0f, 1.0f, 1.0f, 0.0f};
  selected.color_count = 2;
  selected.basic_color_count = 0;
  selected.palette_color_count = 2;
  selected.recommended_background_mode = -1;

  DocumentSettings& batch_settings = preferences.batch.settings;
  batch_settings.category = 3;
  batch_settings.quality = 3;
  batch_settings.background_mode = 1;
  batch_settings.background = {1.0f, 1.0f, 1.0f, 1.0f};
  batch_settings.palette_mode = 3;
  preferences.batch.basic_color_count = 0;

  batch_queue.clear();
  const SettingsProfile* loaded = &preferences.selected;
  if (batch) {
    workflows.palette_edits[1] = PaletteEditState{};
    batch = batch_queue.snapshot();
    loaded = &preferences.batch;
  } else {
    workflows.palette_edits[0] = PaletteEditState{};
  }
  settings = loaded->settings;
  color_count = batch && !loaded->settings.advanced ? loaded->basic_color_count : loaded->color_count;
  workflows.palette_color_count = static_cast<double>(loaded->palette_color_count);
  workflows.recommended_background_mode = loaded->recommended_background_mode;

  close_document();
  if (viewer_state) {
    // A fresh view at 1:1 in the viewport the window has now, with no drag,
    // pan, held button or slider drag left over from the closed image.
    viewer::ViewerState& shown = *viewer_state;
    viewer::end_scrollbar_interaction(shown);
    const viewer::ViewPoint viewport = shown.viewer_view.viewport;
    shown.viewer_view = viewer::ViewerView{}.resized(viewport.x, viewport.y);
    shown.panning = false;
    shown.pan_anchor = {};
    shown.held_buttons = 0;
    shown.slider_dragging = false;
  }
  workflows.image_pick.reset();

  workflows.saved_profiles.reset();
  for (jobs::RenderImage& image : preferences.clear_sources()) workflows.retired_images.push_back(std::move(image));
  preferences.directories.clear();
  preferences.recent_basic.clear();
  workflows.suggest_profile_name();
  load_previews();

  wizard.skip_review = false;
  wizard.auto_palette = wizard.auto_segmentation = wizard.auto_vectorization = true;
  preferences.skip_review = false;
  preferences.auto_palette = preferences.auto_segmentation = preferences.auto_vectorization = true;

  preferences.quick_save = std::move(vector_save);
  preferences.bitmap_save = std::move(bitmap_save);
  preferences.bitmap_scale = bitmap_size.scale;
  preferences.drag_result = drag_preferences::DragPreferences{};
  workflows.bitmap_size = bitmap_size;
  workflows.disclosures.fill(false);
  if (viewer_state) viewer_state->show_paths = false;
  page_changed();

  std::vector<std::string> notes;
  if (auto saved = save_profiles(); !saved) notes.push_back("saved profiles: " + saved.error());
  if (auto saved = preferences.save(); !saved) {
    notes.push_back("preferences and source history: " + saved.error().message);
  }
  if (notes.empty()) return {};
  std::string joined;
  for (const std::string& note : notes) joined += (joined.empty() ? "" : "; ") + note;
  return std::unexpected("The session was reset, but reset settings could not be saved. " + joined +
                         ". Check the storage paths and permissions, then retry Reset application.");
}

}  // namespace quillory::gui
