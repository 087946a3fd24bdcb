#pragma once
// A settings profile: everything that turns one image into a vector result,
// the document controls plus the counts the wizard keeps beside them. Its
// JSON form, the stored form kept in the preferences and saved-profiles
// files, the two ways of applying a profile, the batch controls and the label
// that names a basic profile.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "engine/core/json_read.h"
#include "engine/core/pixel_input.h"
#include "engine/document/document_controls.h"

namespace quillory {

struct SettingsProfile {
  DocumentSettings settings;
  std::int32_t color_count = 0;                  // the advanced wizard's count; a run needs 2..24
  std::int32_t basic_color_count = 0;            // the basic wizard's count, used by basic batch controls
  std::int32_t palette_color_count = 0;          // colours of a fixed palette; 0 in an advanced run: best of 2..12
  std::int32_t recommended_background_mode = 0;  // carried unchanged

  // {"settings", "colorCount", "basicColorCount", "paletteColorCount", "recommendedBackgroundMode"}.
  Json to_json() const;
  bool operator==(const SettingsProfile&) const = default;
};

// Reads the JSON form and the stored form alike; other keys are ignored.
std::expected<SettingsProfile, InputError> read_settings_profile(const Json& value);

// The JSON form with an empty palette and an opaque background whose colour
// channels are cut to 8 bits: files remember the choices, never the colours
// found in one image.
Json stored_settings_profile(const SettingsProfile& profile);

// A copy with "advanced" off.
SettingsProfile apply_basic_profile(const SettingsProfile& profile);

// The saved profile with "advanced" on. With `merge`, only its advanced
// controls, palette mode, palette and the two counts colorCount and
// paletteColorCount are laid over the current profile, which keeps its
// category, quality, background and background mode.
std::expected<SettingsProfile, InputError> apply_advanced_profile(const std::optional<SettingsProfile>& current,
                                                                  const SettingsProfile& saved, bool merge);

// The controls object a batch run is configured with (17 keys, no background).
Json batch_profile_controls(const SettingsProfile& profile);

// "Photograph, High, 6 colors" and the like: the identity of a recent basic setting.
std::string basic_profile_label(const SettingsProfile& profile);

}  // namespace quillory
