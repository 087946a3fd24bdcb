/*
 * Keeps the window's settings, recent images and their thumbnails in one JSON file. Loading lays
 * the file's members over a record of defaults and checks them on the way, so a missing file gives
 * the defaults while a malformed one gives an error and no record. Saving serializes the whole
 * record, writes it to a temporary file and renames that into place. Remembering an image updates
 * the recent list, the thumbnail map and the folder list, and hands render images that drop out
 * back to the caller.
 */
#include "gui/worker/preferences.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "engine/core/pixel_input.h"
#include "engine/core/platform.h"
#include "engine/decode/decode_limits.h"
#include "engine/decode/png_input.h"
#include "engine/document/settings.h"
#include "engine/encode/png_encoder.h"
#include "engine/output/formats/export_options.h"
#include "engine/profiles/array_file.h"
#include "gui/worker/path_text.h"

namespace quillory::gui::preferences {
namespace {

// Previews are made at most this size, and a stored one beyond it is refused.
constexpr std::uint64_t kPreviewSide = 360;
constexpr std::uint64_t kPreviewDecodeBytes = 4194304;

// A key's position here is the index switch_field takes, so the two must be reordered or extended
// together.
constexpr std::array<std::string_view, 6> kSwitchKeys = {"skipReview",        "autoPalette", "autoSegmentation",
                                                         "autoVectorization", "thinStroke",  "compactEps"};
constexpr std::array<std::string_view, 6> kFormats = {"ai", "dxf", "emf", "eps", "pdf", "svg"};
constexpr std::array<std::string_view, 3> kLayouts = {"grouped-cutouts", "stacked", "cutouts"};

// Index 5 and anything above it land on compact_eps, so a seventh key without its own case would
// overwrite that switch.
bool& switch_field(Preferences& record, std::size_t index) {
  switch (index) {
    case 0: return record.skip_review;
    case 1: return record.auto_palette;
    case 2: return record.auto_segmentation;
    case 3: return record.auto_vectorization;
    case 4: return record.thin_stroke;
    default: return record.compact_eps;
  }
}

bool listed(std::span<const std::string_view> names, std::string_view text) {
  return std::ranges::find(names, text) != names.end();
}

// Gives the one spelling stored for a mode. The return after the switch covers a value outside the
// enumerators.
std::string_view curve_mode_text(CurveMode mode) {
  switch (mode) {
    case CurveMode::splines: return "splines";
    case CurveMode::sparse_lines: return "sparse-lines";
    case CurveMode::dense_lines: return "dense-lines";
  }
  return "dense-lines";
}

// A variable set to an empty string counts as unset, so location() moves on to its next choice.
std::optional<std::string> set_variable(const Environment& environment, const char* name) {
  auto value = environment(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// The PNG bytes of a "previewPng" array; a description of the fault otherwise.
std::expected<std::vector<std::uint8_t>, std::string> preview_bytes(const Json& value) {
  if (!value.is_array()) return std::unexpected(std::string("previewPng must be an array of bytes."));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // The range is checked before narrowing, because casting 256 to a byte would store 0. For [10,
    // 20, 256] the answer is the fault for element 2, and the bytes gathered so far are dropped.
    const auto number = json_read::integer_value(value[i]);
    if (!number || *number < 0 || *number > 255) {
      return std::unexpected("previewPng element " + std::to_string(i) + " is not an integer from 0 to 255.");
    }
    bytes.push_back(static_cast<std::uint8_t>(*number));
  }
  return bytes;
}

// Decoding comes before the bytes are moved into the shared pointer, since the decoder reads the
// same vector. The PNG is kept beside the drawable image so that a later save writes it back
// without encoding again.
std::expected<SourcePreview, Error> decode_preview(std::vector<std::uint8_t> png) {
  DecodeLimits limits;
  limits.max_width = kPreviewSide;
  limits.max_height = kPreviewSide;
  limits.max_bytes = kPreviewDecodeBytes;
  auto decoded = image_input::decode_png_within(png, limits);
  if (!decoded) return std::unexpected(decoded.error());
  // The decoder answers straight 8-bit BGRA already, the order the window draws.
  jobs::Bitmap bitmap{std::move(decoded->pixels), static_cast<std::uint32_t>(decoded->width),
                      static_cast<std::uint32_t>(decoded->height)};
  return SourcePreview{std::make_shared<const std::vector<std::uint8_t>>(std::move(png)),
                       std::move(bitmap).into_render_image()};
}

// The recent images and their previews, in the order the files are listed.
std::expected<void, Error> read_sources(Preferences& record, const Json* value) {
  static const Json kNull;
  auto history = SourceHistory::from_snapshot(value ? *value : kNull);
  if (!history) return std::unexpected(history.error());
  record.sources = std::move(*history);
  if (!value) return {};
  const Json* files = json_read::find(*value, "files");
  if (!files || !files->is_array()) return {};
  for (const Json& element : *files) {
    // The key is required, and its absence fails the whole load. Null is how sources_json stores
    // an image without a thumbnail; such an image stays listed but gets no map entry.
    const Json* png = json_read::find(element, "previewPng");
    if (!png) return pixel_input::fail("Recent image is missing its cached previewPng.");
    if (png->is_null()) continue;
    auto bytes = preview_bytes(*png);
    if (!bytes) return pixel_input::fail("Invalid cached thumbnail: " + bytes.error());
    auto preview = decode_preview(std::move(*bytes));
    if (!preview) return std::unexpected(preview.error());
    const Json* filename = json_read::find(element, "filename");
    const std::string name = filename && filename->is_string() ? filename->get<std::string>() : std::string();
    // When two entries share a filename, the later thumbnail wins.
    record.previews.insert_or_assign(std::filesystem::path(name), std::move(*preview));
  }
  return {};
}

// An absent key such as "format" keeps the default already in the record. The first bad member
// stops the work with earlier ones already applied, so the caller must discard the record on
// error, as read_file does.
std::expected<void, Error> apply_members(Preferences& record, const Json& object) {
  for (std::size_t i = 0; i < kSwitchKeys.size(); ++i) {
    const Json* value = json_read::find(object, kSwitchKeys[i]);
    if (!value) continue;
    if (!value->is_boolean())
      return pixel_input::fail("Preference " + std::string(kSwitchKeys[i]) + " must be boolean.");
    switch_field(record, i) = value->get<bool>();
  }
  if (const Json* value = json_read::find(object, "format")) {
    if (!value->is_string()) return pixel_input::fail("Export format must be text.");
    if (!listed(kFormats, value->get_ref<const std::string&>())) {
      return pixel_input::fail("Unknown export format in preferences.");
    }
    record.format = value->get<std::string>();
  }
  if (const Json* value = json_read::find(object, "layout")) {
    if (!value->is_string()) return pixel_input::fail("Shape mode must be text.");
    if (!listed(kLayouts, value->get_ref<const std::string&>())) {
      return pixel_input::fail("Unknown shape mode in preferences.");
    }
    record.layout = value->get<std::string>();
  }
  if (const Json* value = json_read::find(object, "curveMode")) {
    if (!value->is_string()) return pixel_input::fail("DXF curve mode must be text.");
    // Parsing and then writing back through curve_mode_text leaves one of that function's three
    // spellings in the record, whatever form the parser accepted.
    const auto mode = export_options::parse_curve_mode(value->get_ref<const std::string&>());
    if (!mode) return pixel_input::fail("Unknown DXF curve mode in preferences.");
    record.curve_mode = std::string(curve_mode_text(*mode));
  }
  if (auto sources = read_sources(record, json_read::find(object, "sources")); !sources) return sources;
  if (const Json* value = json_read::find(object, "directories")) {
    auto directories = SourceDirectories::from_snapshot(*value);
    if (!directories) return std::unexpected(directories.error());
    record.directories = std::move(*directories);
  }
  if (const Json* value = json_read::find(object, "sourceDirectory")) {
    if (!value->is_string()) return pixel_input::fail("Source directory must be text.");
    record.source_directory = value->get<std::string>();
  }
  for (auto [key, profile] : {std::pair{"selected", &record.selected}, std::pair{"batch", &record.batch}}) {
    const Json* value = json_read::find(object, key);
    if (!value) continue;
    auto read = read_settings_profile(*value);
    if (!read) return std::unexpected(read.error());
    *profile = std::move(*read);
  }
  if (const Json* value = json_read::find(object, "recentBasicSettings")) {
    auto recent = RecentBasicProfiles::from_stored_profiles(*value);
    if (!recent) return std::unexpected(recent.error());
    record.recent_basic = std::move(*recent);
  }
  if (const Json* value = json_read::find(object, "batchDirectory")) {
    if (!value->is_string()) return pixel_input::fail("Batch directory must be text.");
    record.batch_directory = value->get<std::string>();
  }
  for (auto [key, target] :
       {std::pair{"quickSave", &record.quick_save}, std::pair{"bitmapSave", &record.bitmap_save}}) {
    const Json* value = json_read::find(object, key);
    if (!value) continue;
    if (auto restored = target->restore(*value); !restored) return restored;
  }
  if (const Json* value = json_read::find(object, "dragResult")) {
    auto drag = drag_preferences::DragPreferences::restore(*value);
    if (!drag) return std::unexpected(drag.error());
    record.drag_result = std::move(*drag);
  }
  if (const Json* value = json_read::find(object, "bitmapScale")) {
    const auto scale = json_read::number_value(*value);
    // Written as !(scale > 0.0) so that NaN, for which the comparison is false, is refused along
    // with 0 and negatives. Infinity passes that test and is caught by isfinite.
    if (!scale || !(*scale > 0.0) || !std::isfinite(*scale)) {
      return pixel_input::fail("Bitmap scale must be positive and finite.");
    }
    record.bitmap_scale = *scale;
  }
  auto threads = settings::thread_count(object);
  if (!threads) return std::unexpected(threads.error());
  record.threads = *threads;
  return {};
}

// Only a file that does not exist yields the defaults. Another read error, such as denied
// permission, is reported, since answering with defaults would let the next save replace settings
// still on disk.
std::expected<Preferences, Error> read_file(const std::filesystem::path& file) {
  Preferences record = Preferences::create(file);
  auto bytes = platform::read_file(file);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return record;
    return pixel_input::fail("Cannot read preferences: " + bytes.error().message());
  }
  Json object;
  // Malformed text, an empty file included, makes the parser throw; the exception becomes an Error
  // so that callers handle one kind of failure.
  try {
    object = Json::parse(bytes->begin(), bytes->end());
  } catch (const Json::exception& error) {
    return pixel_input::fail(std::string("Cannot read preferences: ") + error.what());
  }
  if (!object.is_object()) return pixel_input::fail("Preferences must be a JSON object.");
  if (auto applied = apply_members(record, object); !applied) return std::unexpected(applied.error());
  return record;
}

// Adds "previewPng" to each file of the history's snapshot, as an array of byte values or null. No
// entry may go without the key, because read_sources refuses one that lacks it.
Json sources_json(const Preferences& record) {
  Json snapshot = record.sources.snapshot();
  // The contains test comes first because indexing a mutable JSON object with a missing key would
  // insert it.
  if (Json* files = snapshot.contains("files") ? &snapshot["files"] : nullptr; files && files->is_array()) {
    for (Json& element : *files) {
      const auto found = record.previews.find(std::filesystem::path(element["filename"].get<std::string>()));
      if (found == record.previews.end() || !found->second.png) {
        element["previewPng"] = nullptr;
        continue;
      }
      Json bytes = Json::array();
      for (const std::uint8_t byte : *found->second.png) bytes.push_back(byte);
      element["previewPng"] = std::move(bytes);
    }
  }
  return snapshot;
}

std::unexpected<Error> save_failure(std::string_view prefix, const std::error_code& error) {
  return pixel_input::fail(std::string(prefix) + error.message());
}

}  // namespace

// Only the extension changes, so the temporary file lies in the target's own folder, ready for the
// rename in save(). With process id 4242, "gui.json" becomes "gui.4242-0.tmp" on the first call
// and "gui.4242-1.tmp" on the next.
std::filesystem::path next_temporary_name(const std::filesystem::path& target) {
  // One counter for every save of this process: two saves never pick the same name.
  static std::atomic<std::uint64_t> counter{0};
  std::filesystem::path name = target;
  name.replace_extension(std::to_string(filesystem_process_id()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp");
  return name;
}

// QUILLORY_PREFERENCES names the file itself; the other variables only choose the base folder. A
// relative XDG_CONFIG_HOME is ignored and HOME is tried next. With only HOME=/home/u the result is
// /home/u/.config/quillory/gui.json; with none set it is ./quillory/gui.json, relative to the
// working directory.
std::filesystem::path location(const Environment& environment) {
  if (auto whole = set_variable(environment, "QUILLORY_PREFERENCES")) return std::filesystem::path(*whole);
  std::filesystem::path base = ".";
  auto config = set_variable(environment, "XDG_CONFIG_HOME");
  if (config && std::filesystem::path(*config).is_absolute()) {
    base = *config;
  } else if (auto home = set_variable(environment, "HOME")) {
    base = std::filesystem::path(*home) / ".config";
  }
  return base / "quillory/gui.json";
}

SettingsProfile default_single_profile() {
  SettingsProfile profile;
  profile.settings = DocumentSettings{};
  profile.settings.background = {0.0F, 0.0F, 0.0F, 1.0F};
  profile.color_count = 2;
  return profile;
}

// Builds on the single profile, so a change to its background or color_count reaches the batch
// defaults too.
SettingsProfile default_batch_profile() {
  SettingsProfile profile = default_single_profile();
  profile.settings.category = 3;
  profile.settings.quality = 3;
  profile.settings.background_mode = 1;
  profile.settings.palette_mode = 3;
  profile.palette_color_count = 3;
  return profile;
}

std::filesystem::path Preferences::default_path() {
  return location([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read once at start-up
    if (!value) return std::nullopt;
    return std::string(value);
  });
}

// Supplies the values that absent keys fall back to on loading. The path is only stored here; the
// file is neither opened nor created.
Preferences Preferences::create(std::filesystem::path file) {
  Preferences record;
  record.path = std::move(file);
  record.source_directory = quick_save::current_folder();
  record.batch_directory = record.source_directory;
  record.selected = default_single_profile();
  record.batch = default_batch_profile();
  return record;
}

// Wraps the cause from read_file in one message that names the file. The name goes through lossy
// because a path may hold bytes that are not UTF-8.
std::expected<Preferences, Error> Preferences::load(const std::filesystem::path& file) {
  auto record = read_file(file);
  if (record) return record;
  return pixel_input::fail("Cannot load preferences " + path_text::lossy(file) + ": " + record.error().message +
                           " The file was not changed. Repair it, or move it aside to start with defaults, then "
                           "restart Quillory.");
}

// The keys must match those apply_members looks up: one renamed on this side only would be ignored
// on the next load. Folders are written as lossy text, so a name with invalid bytes comes back
// with U+FFFD in their place.
std::expected<std::string, Error> Preferences::text() const {
  Json object = Json::object();
  object["skipReview"] = skip_review;
  object["autoPalette"] = auto_palette;
  object["autoSegmentation"] = auto_segmentation;
  object["autoVectorization"] = auto_vectorization;
  object["directories"] = directories.snapshot();
  object["sourceDirectory"] = path_text::lossy(source_directory);
  object["selected"] = stored_settings_profile(selected);
  object["batch"] = stored_settings_profile(batch);
  object["batchDirectory"] = path_text::lossy(batch_directory);
  object["recentBasicSettings"] = recent_basic.stored_profiles();
  object["format"] = format;
  object["layout"] = layout;
  object["curveMode"] = curve_mode;
  object["thinStroke"] = thin_stroke;
  object["compactEps"] = compact_eps;
  object["quickSave"] = quick_save.preferences();
  object["bitmapSave"] = bitmap_save.preferences();
  object["bitmapScale"] = bitmap_scale;
  object["dragResult"] = drag_result.preferences();
  object["sources"] = sources_json(*this);
  object["threads"] = threads;
  // Serializing throws on a string that is not valid UTF-8. save() calls this before it creates
  // the temporary file, so such a failure leaves nothing to clean up.
  try {
    return object.dump(2);
  } catch (const Json::exception& error) {
    return pixel_input::fail(error.what());
  }
}

std::expected<void, Error> Preferences::save() const {
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return pixel_input::fail(error.message());
  }
  auto serialized = text();
  if (!serialized) return std::unexpected(serialized.error());

  auto created = platform::create_temporary([&] { return next_temporary_name(path); });
  if (!created) return save_failure("Cannot save preferences: ", created.error());
  platform::OutputFile& file = created->first;
  const std::filesystem::path temporary = std::move(created->second);

  // The temporary file exists from here on, so errors are collected instead of returned at once,
  // and each passes through the removal at the end.
  std::optional<Error> failure;
  const auto* data = reinterpret_cast<const std::uint8_t*>(serialized->data());
  auto written = file.write_all({data, serialized->size()});
  // On stable storage before the rename: after a crash the file is the old or
  // the new one, never an empty one that would stop the next start.
  if (written) written = file.sync();
  // The file is closed even after a failed write. A close error counts only when writing and
  // syncing succeeded, so the first cause is the one reported, and it still prevents the rename.
  auto closed = file.close();
  if (written && !closed) written = std::unexpected(closed.error());
  if (!written) {
    failure = save_failure("Cannot save preferences: ", written.error()).error();
  } else if (auto renamed = platform::rename_replacing(temporary, path); !renamed) {
    failure = save_failure("Cannot replace preferences: ", renamed.error()).error();
  }
  if (!failure) return {};
  // Reached only on failure. The first error stays the main message; if the removal fails too, the
  // leftover file's name is added to it.
  std::error_code removal;
  std::filesystem::remove(temporary, removal);
  if (removal) {
    return pixel_input::fail(failure->message + "; cannot remove temporary preferences " + path_text::lossy(temporary) +
                             ": " + removal.message());
  }
  return std::unexpected(std::move(*failure));
}

// Reading the file size and encoding the thumbnail come before any change, so a failure in either
// leaves the record as it was.
std::expected<void, Error> Preferences::remember(const std::filesystem::path& image, std::uint32_t width,
                                                 std::uint32_t height, std::span<const std::uint8_t> bgra,
                                                 std::vector<jobs::RenderImage>& released) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(image, error);
  if (error) return pixel_input::fail("Cannot read source metadata: " + error.message());

  jobs::Bitmap preview = jobs::Bitmap::preview(width, height, bgra);
  // The PNG has to be made before into_render_image below, which is given the preview by move.
  auto png = bitmap_codecs::encode_png(preview.width, preview.height, preview.pixels, true);
  if (!png) return pixel_input::fail(png.error().message);

  // The sides are passed on as signed 32-bit numbers. Without the clamp a width of 3000000000
  // would turn negative in the cast; with it 2147483647 is recorded.
  constexpr std::uint32_t kSideLimit = std::numeric_limits<std::int32_t>::max();
  auto added = sources.add(path_text::lossy(image), static_cast<std::int32_t>(std::min(width, kSideLimit)),
                           static_cast<std::int32_t>(std::min(height, kSideLimit)), size);
  if (!added) return std::unexpected(added.error());

  // Thumbnails whose file is no longer listed after the addition are dropped. Each render image is
  // moved to released before erase destroys its entry, and erase returns the next position, hence
  // no increment in the loop header.
  for (auto it = previews.begin(); it != previews.end();) {
    const bool listed_now = std::ranges::any_of(
        sources.files(), [&](const RecentFile& file) { return std::filesystem::path(file.filename) == it->first; });
    if (listed_now) {
      ++it;
      continue;
    }
    released.push_back(std::move(it->second.image));
    it = previews.erase(it);
  }
  SourcePreview entry{std::make_shared<const std::vector<std::uint8_t>>(std::move(*png)),
                      std::move(preview).into_render_image()};
  // Remembering the same image again replaces its thumbnail, and the earlier render image is
  // handed over like a dropped one.
  if (auto earlier = previews.find(image); earlier != previews.end()) {
    released.push_back(std::move(earlier->second.image));
    earlier->second = std::move(entry);
  } else {
    previews.emplace(image, std::move(entry));
  }

  // A root has no folder to remember; a bare file name has an empty one, which the list refuses.
  if (image == image.root_path()) return {};
  // This runs last: when the folder is refused the error is returned, but the image and its
  // thumbnail stay recorded.
  auto folder = directories.add(path_text::lossy(image.parent_path()));
  if (!folder) return std::unexpected(folder.error());
  return {};
}

// Empties the list and the map together so that no thumbnail outlives its entry. The images are
// moved out before the map is cleared and now belong to the caller; the folder list is untouched.
std::vector<jobs::RenderImage> Preferences::clear_sources() {
  sources.clear();
  std::vector<jobs::RenderImage> images;
  images.reserve(previews.size());
  for (auto& [path_key, preview] : previews) images.push_back(std::move(preview.image));
  previews.clear();
  return images;
}

// Gives nothing both for an unknown image and for a listed one whose stored thumbnail was null.
std::optional<jobs::RenderImage> Preferences::source_preview(const std::filesystem::path& image) const {
  const auto found = previews.find(image);
  if (found == previews.end()) return std::nullopt;
  return found->second.image;
}

}  // namespace quillory::gui::preferences
