#include "engine/batch/batch_configuration.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace quillory {
namespace {

// The batch controls a run accepts: the document controls without the
// background colour (every batch file gets the white one) and without the
// extension (each file brings its own), plus the colour count.
constexpr std::array<std::string_view, 17> kBatchKeys = {
    "category",   "quality",       "sensitivity",       "advanced",           "antiAlias",   "backgroundMode",
    "complexity", "minimumPixels", "artifactRejection", "clusterColors",      "paletteMode", "palette",
    "smoothness", "detectCorners", "curveComplexity",   "smoothingAntiAlias", "colorCount"};

// The export options object read over the defaults: every key is checked
// before any value, so an unknown key wins over a bad value, and nothing is
// applied unless all of it reads.
// (Kept here until the writers' export options module is on this branch:
// the same reading, the same sentences.)
std::expected<ExportOptions, InputError> read_export_options(const Json& value) {
  if (!value.is_object()) return pixel_input::fail("Export options must be an object.");
  for (const auto& [key, entry] : value.items()) {
    if (key != "layout" && key != "thinStroke" && key != "compact" && key != "curveMode") {
      return pixel_input::fail("Unknown export option: " + key);
    }
  }
  constexpr std::string_view kInvalid = "Choose a valid layout, thinStroke/compact booleans and DXF curveMode.";
  const auto text_code = [](const Json* entry, std::span<const std::string_view> texts) -> std::optional<std::uint8_t> {
    if (!entry->is_string()) return std::nullopt;
    const auto& text = entry->get_ref<const std::string&>();
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (text == texts[i]) return static_cast<std::uint8_t>(i);
    }
    return std::nullopt;
  };
  static constexpr std::array<std::string_view, 3> kLayouts = {"stacked", "cutouts", "grouped-cutouts"};
  static constexpr std::array<std::string_view, 3> kCurveModes = {"splines", "sparse-lines", "dense-lines"};
  ExportOptions options;
  if (const Json* layout = json_read::find(value, "layout")) {
    const auto code = text_code(layout, kLayouts);
    if (!code) return pixel_input::fail(kInvalid);
    options.layout = *code;
  }
  for (const auto& [key, field] :
       {std::pair{"thinStroke", &ExportOptions::thin_stroke}, std::pair{"compact", &ExportOptions::compact}}) {
    if (const Json* flag = json_read::find(value, key)) {
      if (!flag->is_boolean()) return pixel_input::fail(kInvalid);
      options.*field = flag->get<bool>() ? 1 : 0;
    }
  }
  if (const Json* mode = json_read::find(value, "curveMode")) {
    const auto code = text_code(mode, kCurveModes);
    if (!code) return pixel_input::fail(kInvalid);
    options.curve_mode = *code;
  }
  return options;
}

// Labels of the values 0 to 3 of the log's settings lines; anything else
// has no word and reads "undefined".
std::string_view label(std::span<const std::string_view, 4> words, std::int32_t value) {
  if (value < 0 || value > 3) return "undefined";
  return words[static_cast<std::size_t>(value)];
}

constexpr std::array<std::string_view, 4> kCategories = {"Photograph", "Artwork with blending",
                                                         "Artwork without blending", "Auto-detect"};
constexpr std::array<std::string_view, 4> kQualities = {"High", "Medium", "Low", "Auto-detect"};
constexpr std::array<std::string_view, 4> kPaletteModes = {"Two colors", "Fixed Palette", "Flexible Palette",
                                                           "Auto-detect"};
constexpr std::array<std::string_view, 4> kTransparency = {"Preserve transparency", "Flatten to white", "undefined",
                                                           "Auto-detect"};

std::string color_count_text(std::int64_t count) { return count == 0 ? "Auto-detect" : std::to_string(count); }

}  // namespace

namespace batch_configuration {

std::expected<BatchConfiguration, InputError> read_batch_configuration(const Json& controls,
                                                                       const Json& export_options) {
  if (!controls.is_object()) return pixel_input::fail("Batch settings must be an object.");
  for (const auto& [key, value] : controls.items()) {
    if (std::find(kBatchKeys.begin(), kBatchKeys.end(), key) == kBatchKeys.end()) {
      return pixel_input::fail("Unknown batch setting: " + key);
    }
  }
  auto read = read_batch_controls(controls);
  if (!read) return std::unexpected(read.error());
  auto options = read_export_options(export_options);
  if (!options) return std::unexpected(options.error());
  return BatchConfiguration{std::move(*read), *options};
}

std::string settings_log(const BatchControls& controls, bool automatic) {
  const std::string transparency = "Transparency Mode: " + std::string(label(kTransparency, controls.background_mode));
  const auto palette_colors = static_cast<std::int64_t>(controls.palette.size() / 4);
  if (controls.advanced) {
    if (!automatic) return "Saved Advanced Settings\n" + transparency;
    return controls.palette_mode == 1 ? "Number of Colors: " + std::to_string(palette_colors) : std::string();
  }
  std::string text = "Image Category: " + std::string(label(kCategories, controls.category)) + "\n";
  text += "Image Quality: " + std::string(label(kQualities, controls.quality)) + "\n";
  text += "Palette Mode: " + std::string(label(kPaletteModes, controls.palette_mode)) + "\n";
  if (!automatic) {
    text += "Number of Colors: " + color_count_text(controls.color_count) + "\n";
  } else if (controls.palette_mode != 2) {
    text += "Number of Colors: " + color_count_text(palette_colors) + "\n";
  }
  return text + transparency;
}

BatchControls controls_of(const DocumentSettings& settings) {
  BatchControls controls;
  controls.palette = settings.palette;
  controls.category = settings.category;
  controls.quality = settings.quality;
  controls.palette_mode = settings.palette_mode;
  controls.background_mode = settings.background_mode;
  controls.advanced = settings.advanced;
  return controls;
}

}  // namespace batch_configuration
}  // namespace quillory
