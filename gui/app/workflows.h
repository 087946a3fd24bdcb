#pragma once
// The part of the application view's state that belongs to the workflow
// panels: saved profiles, the open form's fields, the palette edit states,
// the bitmap export size, the panel disclosures, the last batch result and
// the cache of batch-file thumbnails. Everything here is touched on the UI
// thread only; thumbnails are decoded elsewhere and handed in as values.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/batch/batch_runner.h"
#include "engine/profiles/saved_profiles.h"
#include "gui/viewer/viewer_state.h"
#include "gui/widgets/bitmap_size.h"
#include "gui/widgets/text_field.h"
#include "gui/worker/bitmap.h"
#include "gui/worker/preferences.h"

namespace quillory::gui {

inline constexpr std::string_view kResetQuestion =
    "Close the current image, clear the batch queue, recent images, recent folders and recent basic settings, and "
    "replace saved settings with the default list? Selected image settings, basic batch choices, Auto-update, Skip "
    "this page next time, Paths, Quick Save, Bitmap export and Drag result will return to defaults. Advanced batch "
    "settings, vector export options, the batch export folder and files on disk will stay unchanged.";

// A backup palette (four floats per colour, blue, green, red, alpha) and
// whether the user has customized the palette since it was made.
struct PaletteEditState {
  std::vector<float> backup;
  bool customized = false;
};

// One text field of the open form, in form order. The field is shared: the
// folder prompt of the save form writes into it when it answers later.
struct FormField {
  std::string label;
  std::shared_ptr<TextField> field;

  FormField(std::string label_text, std::string value);
  const std::string& text() const { return field->value(); }
};

// A thumbnail, or the sentence shown in its place.
using PreviewEntry = std::variant<jobs::RenderImage, std::string>;
// What a decoding task hands back for one path.
using PreviewResult = std::variant<jobs::Bitmap, std::string>;

struct Workflows {
  std::optional<std::uint64_t> image_pick;  // palette colour waiting to be picked from the image
  SavedAdvancedProfiles saved_profiles;
  std::filesystem::path profiles_path;  // "profiles.json" beside the preferences file
  std::vector<FormField> form_fields;
  // The first belongs to the profile of the mode shown (single image outside
  // batch mode, batch in batch mode), the second to the other mode's.
  std::array<PaletteEditState, 2> palette_edits;
  // Images that went out of use; kept alive until the next frame is drawn.
  std::vector<jobs::RenderImage> retired_images;
  std::optional<BatchResult> batch_result;
  // The "Settings name" field of the profile save row; lives as long as the view.
  std::shared_ptr<TextField> profile_name = std::make_shared<TextField>("Settings name", "");
  // Paths compare component by component, as std::filesystem::path does.
  std::map<std::filesystem::path, PreviewEntry> previews;
  std::map<std::filesystem::path, std::uint64_t> loading;  // path -> generation of the claim decoding it
  BitmapSize bitmap_size;
  double palette_color_count = 2;
  std::uint64_t preview_generation = 0;
  std::int32_t recommended_background_mode = -1;  // -1 for none
  bool flatten_confirmed = false;
  // "Recent images", "Recent folders", "Recent Basic Settings",
  // "Saved Advanced Settings", "Save Settings".
  std::array<bool, 5> disclosures{};
  // The colour picker's working colour (hue in degrees, saturation, value),
  // the surface being dragged (0 the saturation/value square, 1 the hue
  // strip) and where each surface was last laid out, in window pixels.
  std::array<float, 3> picker_hsv{};
  std::optional<std::uint8_t> picker_drag;
  std::array<viewer::Bounds, 2> picker_bounds{};

  // Reads the saved profiles beside the preferences file and sizes the
  // bitmap export at the preferences' scale; fails with a sentence.
  static std::expected<Workflows, std::string> create(const preferences::Preferences& preferences);

  // ---- Thumbnail cache (gui/app/workflows.cpp) ----

  // Forgets every thumbnail and mark outside `batch`, then marks the batch's
  // paths that are neither cached nor being decoded; returns the new claim's
  // generation and those paths.
  std::pair<std::uint64_t, std::vector<std::filesystem::path>> claim_previews(
      const std::set<std::filesystem::path>& batch);
  // Stores one decoded result, only while `path` is still being decoded
  // under this very claim; a result for a path removed or claimed again
  // since is dropped.
  void finish_preview(std::uint64_t generation, const std::filesystem::path& path, PreviewResult result);
  // Stores `entry` for `path`; a replaced image waits in the keep-alive list.
  void cache_preview(const std::filesystem::path& path, PreviewEntry entry);
  // A thumbnail that arrived from elsewhere (the batch run) wins over any
  // decoding still running for the path.
  void set_preview(const std::filesystem::path& path, PreviewEntry entry);
  // Files that failed to load in the batch show the batch's message.
  void finish_batch(BatchResult result);

  // ---- Profile names (gui/panels/workflows/profiles_window.cpp) ----

  // The name field gets the first free "Settings N".
  void suggest_profile_name();
};

}  // namespace quillory::gui
