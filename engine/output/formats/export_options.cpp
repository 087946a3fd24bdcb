/*
 * Reads the JSON options object into an ExportOptions value and turns a curve mode's name into its
 * enum value. The name tables hold the accepted spellings, and a name's position in its table is
 * the value that gets stored, so no separate mapping exists. Reading works on a copy of the
 * current options, which is returned only when every check has passed.
 */
#include "engine/output/formats/export_options.h"

#include <array>
#include <span>

#include "engine/core/json_read.h"

namespace quillory {

using export_options::ExportOptions;

namespace {

constexpr std::array<std::string_view, 4> kKeys = {"layout", "thinStroke", "compact", "curveMode"};
// The index becomes the layout byte, so "cutouts" is stored as 1; reordering the names would
// change what each one selects.
constexpr std::array<std::string_view, 3> kLayouts = {"stacked", "cutouts", "grouped-cutouts"};
// Same order as the CurveMode values, because the index is cast to the enum: "dense-lines" at
// index 2 becomes CurveMode::dense_lines.
constexpr std::array<std::string_view, 3> kCurveModes = {"splines", "sparse-lines", "dense-lines"};

std::unexpected<ExportOptionsError> refuse(ExportOptionsError::Kind kind, std::string key = {}) {
  return std::unexpected(ExportOptionsError{kind, std::move(key)});
}

// The position of a JSON string among the texts, compared exactly.
std::optional<std::size_t> text_index(const Json& value, std::span<const std::string_view> texts) {
  // The type is checked first because get_ref throws on a value that is not a string.
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (text == texts[i]) return i;
  }
  return std::nullopt;
}

}  // namespace

std::string ExportOptionsError::message() const {
  switch (kind) {
    case Kind::not_object: return "Export options must be an object.";
    case Kind::unknown_option: return "Unknown export option: " + key;
    case Kind::invalid_value: return "Choose a valid layout, thinStroke/compact booleans and DXF curveMode.";
  }
  // Reached only by a kind outside the three enumerators.
  return {};
}

namespace export_options {

std::expected<ExportOptions, ExportOptionsError> read_export_options(const Json& value, const ExportOptions& current) {
  using Kind = ExportOptionsError::Kind;
  if (!value.is_object()) return refuse(Kind::not_object);
  for (const auto& [key, member] : value.items()) {
    bool known = false;
    for (const std::string_view name : kKeys) known = known || key == name;
    if (!known) return refuse(Kind::unknown_option, key);
  }
  // With a good "compact" and a bad "curveMode", compact is set in this copy, which is then
  // dropped by the refusal.
  ExportOptions options = current;
  if (const Json* layout = json_read::find(value, "layout")) {
    const auto index = text_index(*layout, kLayouts);
    if (!index) return refuse(Kind::invalid_value);
    options.layout = static_cast<std::uint8_t>(*index);
  }
  if (const Json* thin = json_read::find(value, "thinStroke")) {
    if (!thin->is_boolean()) return refuse(Kind::invalid_value);
    options.thin_stroke = thin->get<bool>();
  }
  if (const Json* compact = json_read::find(value, "compact")) {
    if (!compact->is_boolean()) return refuse(Kind::invalid_value);
    options.compact = compact->get<bool>();
  }
  if (const Json* mode = json_read::find(value, "curveMode")) {
    const auto index = text_index(*mode, kCurveModes);
    if (!index) return refuse(Kind::invalid_value);
    options.curve_mode = static_cast<CurveMode>(*index);
  }
  return options;
}

std::optional<CurveMode> parse_curve_mode(std::string_view text) {
  for (std::size_t i = 0; i < kCurveModes.size(); ++i) {
    if (text == kCurveModes[i]) return static_cast<CurveMode>(i);
  }
  return std::nullopt;
}

}  // namespace export_options
}  // namespace quillory
