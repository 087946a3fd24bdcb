/*
 * Turns the JSON of a batch run into typed controls and save options, and writes the settings text
 * for its log. read_batch_configuration checks the key names first, then parses the controls and
 * the export options, and hands back the first failure it meets. settings_log describes either the
 * controls as given or the ones controls_of rebuilds from a document's final settings. Nothing is
 * kept between calls.
 */
#include "engine/batch/batch_configuration.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "engine/output/formats/export_options.h"

namespace quillory {
namespace {

// The batch controls a run accepts: the document controls without the
// background colour (every batch file gets the white one) and without the
// extension (each file brings its own), plus the colour count.
constexpr std::array<std::string_view, 17> kBatchKeys = {
    "category",   "quality",       "sensitivity",       "advanced",           "antiAlias",   "backgroundMode",
    "complexity", "minimumPixels", "artifactRejection", "clusterColors",      "paletteMode", "palette",
    "smoothness", "detectCorners", "curveComplexity",   "smoothingAntiAlias", "colorCount"};

// Labels of the values 0 to 3 of the log's settings lines; anything else
// has no word and reads "undefined".
std::string_view label(std::span<const std::string_view, 4> words, std::int32_t value) {
  if (value < 0 || value > 3) return "undefined";
  return words[static_cast<std::size_t>(value)];
}

// In this table and the three below, the index is the stored value, so the order must not change;
// 3 is the automatic choice in all four.
constexpr std::array<std::string_view, 4> kCategories = {"Photograph", "Artwork with blending",
                                                         "Artwork without blending", "Auto-detect"};
constexpr std::array<std::string_view, 4> kQualities = {"High", "Medium", "Low", "Auto-detect"};
constexpr std::array<std::string_view, 4> kPaletteModes = {"Two colors", "Fixed Palette", "Flexible Palette",
                                                           "Auto-detect"};
// Mode 2 has no wording; its entry holds the place so that 3 still reads "Auto-detect".
constexpr std::array<std::string_view, 4> kTransparency = {"Preserve transparency", "Flatten to white", "undefined",
                                                           "Auto-detect"};

std::string color_count_text(std::int64_t count) { return count == 0 ? "Auto-detect" : std::to_string(count); }

}  // namespace

namespace batch_configuration {

// Two types share the name ExportOptions: the reader's own, parsed over its defaults, and the
// document's, filled here with its flags as 1 or 0.
std::expected<ExportOptions, InputError> read_save_options(const Json& value) {
  auto read = export_options::read_export_options(value, export_options::ExportOptions{});
  if (!read) return pixel_input::fail(read.error().message());
  ExportOptions options;
  options.thin_stroke = read->thin_stroke ? 1 : 0;
  options.compact = read->compact ? 1 : 0;
  options.layout = read->layout;
  options.curve_mode = static_cast<std::uint8_t>(read->curve_mode);
  return options;
}

std::expected<BatchConfiguration, InputError> read_batch_configuration(const Json& controls,
                                                                       const Json& export_options) {
  if (!controls.is_object()) return pixel_input::fail("Batch settings must be an object.");
  for (const auto& [key, value] : controls.items()) {
    // Keys are refused here and not left to read_batch_controls, because BatchDocument passes that
    // reader controls that also hold "extension".
    if (std::find(kBatchKeys.begin(), kBatchKeys.end(), key) == kBatchKeys.end()) {
      return pixel_input::fail("Unknown batch setting: " + key);
    }
  }
  auto read = read_batch_controls(controls);
  if (!read) return std::unexpected(read.error());
  auto options = read_save_options(export_options);
  if (!options) return std::unexpected(options.error());
  return BatchConfiguration{std::move(*read), *options};
}

std::string settings_log(const BatchControls& controls, bool automatic) {
  const std::string transparency = "Transparency Mode: " + std::string(label(kTransparency, controls.background_mode));
  // The palette is a flat list with four values per colour, so 12 values count as 3 colours.
  const auto palette_colors = static_cast<std::int64_t>(controls.palette.size() / 4);
  if (controls.advanced) {
    if (!automatic) return "Saved Advanced Settings\n" + transparency;
    // Advanced settings with a fixed palette log only the colour count; with another palette mode
    // the automatic text is empty.
    return controls.palette_mode == 1 ? "Number of Colors: " + std::to_string(palette_colors) : std::string();
  }
  std::string text = "Image Category: " + std::string(label(kCategories, controls.category)) + "\n";
  text += "Image Quality: " + std::string(label(kQualities, controls.quality)) + "\n";
  text += "Palette Mode: " + std::string(label(kPaletteModes, controls.palette_mode)) + "\n";
  if (!automatic) {
    text += "Number of Colors: " + color_count_text(controls.color_count) + "\n";
  } else if (controls.palette_mode != 2) {
    // A palette of 20 values reads "Number of Colors: 5", an empty one "Auto-detect". Mode 2 gets
    // no such line.
    text += "Number of Colors: " + color_count_text(palette_colors) + "\n";
  }
  return text + transparency;
}

// The colour count is not filled in, which is why settings_log with `automatic` set counts the
// palette instead.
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
