/*
 * Converts a settings profile to and from JSON and derives other forms from it: the stored form,
 * the applied basic or advanced profile, the batch controls and the label. read_settings_profile
 * is the one gate for checks, and profiles built in code are sent through it by way of their own
 * JSON before an advanced profile is applied. Merging also works on JSON keys and reads the result
 * again, so the combination is checked as well as its parts. The functions return new values and
 * leave their arguments unchanged.
 */
#include "engine/profiles/settings_profile.h"

#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include "engine/core/numeric.h"

namespace quillory {
namespace {

constexpr std::string_view kExpectedProfile = "Expected a saved settings profile.";

// Ties a JSON key to the field it fills. SettingsProfile::to_json spells the same keys by hand, so
// a key changed in one place must change in the other.
struct CountKey {
  const char* key;
  std::int32_t SettingsProfile::*field;
};
constexpr std::array<CountKey, 4> kCountKeys = {{
    {"colorCount", &SettingsProfile::color_count},
    {"basicColorCount", &SettingsProfile::basic_color_count},
    {"paletteColorCount", &SettingsProfile::palette_color_count},
    {"recommendedBackgroundMode", &SettingsProfile::recommended_background_mode},
}};

// The controls a saved advanced profile carries into the profile in force.
constexpr std::array<const char*, 10> kAdvancedControls = {
    "sensitivity",   "antiAlias",  "complexity",    "minimumPixels",   "artifactRejection",
    "clusterColors", "smoothness", "detectCorners", "curveComplexity", "smoothingAntiAlias",
};

// The document keys of the batch controls, after "colorCount".
constexpr std::array<const char*, 16> kBatchKeys = {
    "advanced",    "category",      "quality",         "paletteMode",        "backgroundMode",    "palette",
    "sensitivity", "antiAlias",     "complexity",      "minimumPixels",      "artifactRejection", "clusterColors",
    "smoothness",  "detectCorners", "curveComplexity", "smoothingAntiAlias",
};

// A channel on the 8-bit grid: the 16-bit value rounded from v, of which the
// high byte stays. 1.0 stays 1.0 (65535 >> 8 = 255).
double eight_bit_channel(float v) {
  const double rounded = std::floor(static_cast<double>(v) * 65535.0 + 0.5);
  // For 0.5 this is 32768, whose high byte 128 gives 128 / 255, about 0.502. Storing that again
  // changes nothing: 128 / 255 scales to 32896, and its high byte is 128 once more.
  const std::uint32_t sixteen = saturating_cast<std::uint32_t>(rounded);
  return static_cast<double>(sixteen >> 8) / 255.0;
}

// Writes the profile and reads it back, so that a profile built in code
// passes the same checks as one read from a file.
std::expected<SettingsProfile, InputError> normalized(const SettingsProfile& profile) {
  return read_settings_profile(profile.to_json());
}

}  // namespace

Json SettingsProfile::to_json() const {
  Json j = Json::object();
  j["settings"] = settings.to_json();
  j["colorCount"] = color_count;
  j["basicColorCount"] = basic_color_count;
  j["paletteColorCount"] = palette_color_count;
  j["recommendedBackgroundMode"] = recommended_background_mode;
  return j;
}

std::expected<SettingsProfile, InputError> read_settings_profile(const Json& value) {
  if (!value.is_object()) return pixel_input::fail(kExpectedProfile);
  const Json* settings = json_read::find(value, "settings");
  auto document = read_document_settings(settings ? *settings : Json());
  if (!document) return std::unexpected(document.error());
  SettingsProfile profile;
  profile.settings = std::move(*document);
  for (const CountKey& count : kCountKeys) {
    // An integral float (7.0) counts; the range is the whole signed 32 bits.
    const auto v = document_controls::integer(json_read::find(value, count.key));
    // The limits are tested before the narrowing cast, so the field holds the number as written.
    // Both int32 limits are exact as doubles and are themselves accepted.
    if (!v || *v < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
        *v > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
      return pixel_input::fail(std::string("Profile ") + count.key + " must be a signed int32 integer.");
    }
    profile.*count.field = static_cast<std::int32_t>(*v);
  }
  return profile;
}

Json stored_settings_profile(const SettingsProfile& profile) {
  Json j = profile.to_json();
  Json& settings = j["settings"];
  settings["palette"] = Json::array();
  const auto& b = profile.settings.background;
  settings["background"] =
      Json::array({eight_bit_channel(b[0]), eight_bit_channel(b[1]), eight_bit_channel(b[2]), 1.0});
  return j;
}

SettingsProfile apply_basic_profile(const SettingsProfile& profile) {
  SettingsProfile basic = profile;
  basic.settings.advanced = false;
  return basic;
}

std::expected<SettingsProfile, InputError> apply_advanced_profile(const std::optional<SettingsProfile>& current,
                                                                  const SettingsProfile& saved, bool merge) {
  auto saved_profile = normalized(saved);
  if (!saved_profile) return saved_profile;
  // Without merge the current profile is not looked at and may be empty; the saved one is used
  // whole, its background and all four counts included.
  if (!merge) {
    saved_profile->settings.advanced = true;
    return saved_profile;
  }
  if (!current) return pixel_input::fail(kExpectedProfile);
  auto current_profile = normalized(*current);
  if (!current_profile) return current_profile;

  // Starts from the current settings and overwrites only the listed keys, so a setting not named
  // here keeps its current value. A new advanced control must be added to kAdvancedControls to be
  // carried over.
  Json merged = current_profile->settings.to_json();
  const Json from = saved_profile->settings.to_json();
  for (const char* key : kAdvancedControls) merged[key] = from.at(key);
  merged["advanced"] = true;
  merged["paletteMode"] = from.at("paletteMode");
  merged["palette"] = from.at("palette");
  auto settings = read_document_settings(merged);
  if (!settings) return std::unexpected(settings.error());

  SettingsProfile result;
  result.settings = std::move(*settings);
  // The counts are split by origin. With saved counts of 8 colours and 4 basic, over current ones
  // of 3 and 6, the result has 8 and 6.
  result.color_count = saved_profile->color_count;
  result.palette_color_count = saved_profile->palette_color_count;
  result.basic_color_count = current_profile->basic_color_count;
  result.recommended_background_mode = current_profile->recommended_background_mode;
  return result;
}

Json batch_profile_controls(const SettingsProfile& profile) {
  Json controls = Json::object();
  // The advanced flag picks the count: with color_count 8 and basic_color_count 6, an advanced
  // profile sends 8, and the same profile after apply_basic_profile sends 6.
  controls["colorCount"] = profile.settings.advanced ? profile.color_count : profile.basic_color_count;
  const Json settings = profile.settings.to_json();
  // at() throws for an absent key, so each key in kBatchKeys must be one that the settings'
  // to_json writes.
  for (const char* key : kBatchKeys) controls[key] = settings.at(key);
  return controls;
}

// Category 0, quality 0, palette mode 1 and 6 palette colours give "Photograph, High, 6 colors". A
// category or quality outside 0..2 is left out together with its comma. Profiles that differ only
// in other settings share a label, and RecentBasicProfiles then treats them as one.
std::string basic_profile_label(const SettingsProfile& profile) {
  static constexpr std::array<std::string_view, 3> kCategories = {"Photograph", "Anti-aliased artwork", "Artwork"};
  static constexpr std::array<std::string_view, 3> kQualities = {"High", "Medium", "Low"};
  const DocumentSettings& s = profile.settings;
  std::string label;
  if (s.category >= 0 && s.category < 3) {
    label += kCategories[static_cast<std::size_t>(s.category)];
    label += ", ";
  }
  if (s.quality >= 0 && s.quality < 3) {
    label += kQualities[static_cast<std::size_t>(s.quality)];
    label += ", ";
  }
  switch (s.palette_mode) {
    case 0: label += "Two colors"; break;
    case 1:
      label +=
          profile.palette_color_count < 1 ? "Fixed colors" : std::to_string(profile.palette_color_count) + " colors";
      break;
    case 2: label += "Unlimited colors"; break;
    default: break;
  }
  return label;
}

}  // namespace quillory
