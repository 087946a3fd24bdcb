#pragma once
// Everything the window remembers between runs, in one record and one file,
// gui.json: the review and automation switches, the folders last used, the
// single-image and batch profiles, the recent basic settings, the export
// choices, the quick-save targets, the bitmap scale, the drag-out choices,
// the three recent images with their PNG previews, the four recent image
// folders and the number of threads the worker's document may use. UI
// thread only; every file operation is synchronous.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/error.h"
#include "engine/profiles/saved_profiles.h"
#include "engine/profiles/settings_profile.h"
#include "engine/profiles/source_history.h"
#include "gui/worker/bitmap.h"
#include "gui/worker/drag_preferences.h"
#include "gui/worker/quick_save.h"

namespace quillory::gui::preferences {

// The cached preview of one recent image: the PNG file bytes kept in gui.json
// and the same picture ready for drawing.
struct SourcePreview {
  std::shared_ptr<const std::vector<std::uint8_t>> png;
  jobs::RenderImage image;
};

// Paths compare component by component, as the platform compares them.
struct PathHash {
  std::size_t operator()(const std::filesystem::path& path) const { return std::filesystem::hash_value(path); }
};
using PreviewMap = std::unordered_map<std::filesystem::path, SourcePreview, PathHash>;

// Looks up one environment variable; nothing when it is not set.
using Environment = std::function<std::optional<std::string>(const char* name)>;

// Where gui.json lives: QUILLORY_PREFERENCES as the whole path, else
// quillory/gui.json under XDG_CONFIG_HOME, HOME/.config or ".". An empty
// variable counts as unset and a relative XDG_CONFIG_HOME is ignored, so the
// file never lands at the root of the file system or beside wherever the
// program happened to start.
std::filesystem::path location(const Environment& environment);

// The next name a save tries for `target`: its extension replaced by
// "<process id>-<counter>.tmp", so gui.json gives gui.4711-0.tmp beside it.
// The counter is one for every save of this process and moves on every call.
std::filesystem::path next_temporary_name(const std::filesystem::path& target);

// The default profiles a new record holds.
SettingsProfile default_single_profile();
SettingsProfile default_batch_profile();

struct Preferences {
  std::filesystem::path path;
  bool skip_review = false;
  bool auto_palette = true;
  bool auto_segmentation = true;
  bool auto_vectorization = true;
  SourceDirectories directories;
  std::filesystem::path source_directory;
  SettingsProfile selected;
  SettingsProfile batch;
  std::filesystem::path batch_directory;
  RecentBasicProfiles recent_basic;
  std::string format = "svg";
  std::string layout = "grouped-cutouts";
  std::string curve_mode = "dense-lines";
  bool thin_stroke = false;
  bool compact_eps = false;
  quick_save::QuickSave quick_save{false};
  quick_save::QuickSave bitmap_save{true};
  double bitmap_scale = 1.0;
  drag_preferences::DragPreferences drag_result;
  SourceHistory sources;
  PreviewMap previews;
  // Threads for tracing, the worker's own included: 0 one per hardware
  // thread, 1 the worker thread alone. Applied when the worker starts.
  std::uint32_t threads = 0;

  // The file's path from the process environment.
  static std::filesystem::path default_path();
  // Every default, for the file at `file`.
  static Preferences create(std::filesystem::path file);
  // The file's record; the defaults when it does not exist. Never writes the
  // file: a damaged one is left exactly as it is for the user to repair.
  static std::expected<Preferences, Error> load(const std::filesystem::path& file);

  // Replaces the file whole: a temporary file beside it, flushed to stable
  // storage, then renamed over it, so the file is the old one or the new one.
  std::expected<void, Error> save() const;
  // Records an opened image (BGRA pixels) with its preview; render images of
  // previews that fell out of the list are appended to `released`.
  std::expected<void, Error> remember(const std::filesystem::path& image, std::uint32_t width, std::uint32_t height,
                                      std::span<const std::uint8_t> bgra, std::vector<jobs::RenderImage>& released);
  // Empties the recent images and hands over every preview's render image.
  std::vector<jobs::RenderImage> clear_sources();
  std::optional<jobs::RenderImage> source_preview(const std::filesystem::path& image) const;

  // The whole gui.json text.
  std::expected<std::string, Error> text() const;
};

}  // namespace quillory::gui::preferences
