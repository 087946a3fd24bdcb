/*
 * Checks how a settings profile is turned into JSON and read back, what its stored form gives up,
 * and how a saved profile is applied to a current one. Most tests start from one sample profile,
 * change the few fields that matter and compare either whole profiles or exact error messages.
 * Whole comparisons are deliberate: they also catch a field that changed when it shouldn't have.
 * The last tests cover the controls sent to a batch and the short text labels of basic profiles.
 */
#include "engine/profiles/settings_profile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillory {
namespace {

// The palette has four floats per color, so its eight values agree with the counts of 2. The
// background channels and its alpha of 0.3 are chosen to change in the stored form, while to_json
// keeps them.
SettingsProfile sample_profile() {
  SettingsProfile p;
  p.settings.category = 2;
  p.settings.quality = 0;
  p.settings.palette_mode = 1;
  p.settings.palette = {0.5f, 0.25f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  p.settings.background = {0.5f, 0.25f, 1.0f, 0.3f};
  p.color_count = 2;
  p.basic_color_count = 3;
  p.palette_color_count = 2;
  p.recommended_background_mode = 1;
  return p;
}

TEST(SettingsProfileTest, JsonFormRoundTrips) {
  const SettingsProfile p = sample_profile();
  const Json j = p.to_json();
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  // The keys are compared in sequence, so the JSON object must keep insertion order; sorted keys
  // would start with basicColorCount.
  EXPECT_EQ(keys, (std::vector<std::string>{"settings", "colorCount", "basicColorCount", "paletteColorCount",
                                            "recommendedBackgroundMode"}));
  auto back = read_settings_profile(j);
  ASSERT_TRUE(back) << back.error().message;
  // Channels such as 0.3f survive exactly, because a float widened to double narrows back to the
  // same float.
  EXPECT_EQ(*back, p);
}

TEST(SettingsProfileTest, CountsMustBeSignedInt32Integers) {
  const Json base = sample_profile().to_json();
  struct Case {
    const char* key;
    Json value;  // null: the key is removed
    std::optional<std::int32_t> read;
  };
  // A number is accepted by value, not by spelling: 7.0 reads as 7, while 7.5, the string "7" and
  // true are refused. The rows at and just past both int32 limits fix the range, and 1e300 is a
  // whole number far outside it, which can't be converted to int32 before the range check.
  const Case cases[] = {
      {"colorCount", 7.0, 7},
      {"colorCount", -2147483648.0, -2147483647 - 1},
      {"colorCount", 2147483647, 2147483647},
      {"colorCount", 7.5, std::nullopt},
      {"colorCount", "7", std::nullopt},
      {"colorCount", nullptr, std::nullopt},
      {"colorCount", 2147483648LL, std::nullopt},
      {"colorCount", -2147483649.0, std::nullopt},
      {"basicColorCount", true, std::nullopt},
      {"paletteColorCount", 1e300, std::nullopt},
      {"recommendedBackgroundMode", nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
    Json j = base;
    // Null in the table means that the key is absent, so these rows test a missing count.
    if (c.value.is_null()) {
      j.erase(c.key);
    } else {
      j[c.key] = c.value;
    }
    auto read = read_settings_profile(j);
    if (c.read) {
      ASSERT_TRUE(read) << read.error().message;
      // Going through to_json lets the row's key pick the field, so no mapping from key to member
      // is needed.
      EXPECT_EQ(read->to_json().at(c.key), *c.read);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, std::string("Profile ") + c.key + " must be a signed int32 integer.");
    }
  }
}

TEST(SettingsProfileTest, ReaderChecksTheShapeAndTheSettingsFirst) {
  EXPECT_EQ(read_settings_profile(Json::array()).error().message, "Expected a saved settings profile.");
  Json j = sample_profile().to_json();
  j.erase("settings");
  j.erase("colorCount");
  // Both parts are missing, yet only the settings are reported, which shows that they are read
  // before the counts.
  EXPECT_EQ(read_settings_profile(j).error().message, "Expected document controls.");
  j = sample_profile().to_json();
  j["settings"]["category"] = 9;
  // A settings error comes through with its own wording, without a "Profile" prefix.
  EXPECT_EQ(read_settings_profile(j).error().message, "Document category must be an integer from -1 through 3.");
  j = sample_profile().to_json();
  j["extra"] = "ignored";
  // Unknown keys in a profile are ignored, while the profile file itself refuses extra top-level
  // keys.
  EXPECT_TRUE(read_settings_profile(j));
}

TEST(SettingsProfileTest, StoredFormDropsThePaletteAndCutsTheBackgroundTo8Bits) {
  const Json stored = stored_settings_profile(sample_profile());
  const Json& settings = stored.at("settings");
  EXPECT_EQ(settings.at("palette"), Json::array());
  // 0.5 * 65535 + 0.5 = 32768 -> high byte 128; 0.25 -> 16384 -> 64; 1.0 ->
  // 65535 -> 255; the alpha is always opaque.
  EXPECT_EQ(settings.at("background"), Json::array({128.0 / 255.0, 64.0 / 255.0, 1.0, 1.0}));
  // Everything else is the profile JSON unchanged, keys in order.
  Json expected = sample_profile().to_json();
  expected["settings"]["palette"] = Json::array();
  expected["settings"]["background"] = settings.at("background");
  // Comparing the dumps checks key order and the spelling of numbers as well as the values.
  EXPECT_EQ(stored.dump(), expected.dump());

  auto back = read_settings_profile(stored);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->settings.palette.empty());
  EXPECT_EQ(back->settings.background[3], 1.0f);
}

TEST(SettingsProfileTest, StoredBackgroundKeepsTheHighByteOfThe16BitValue) {
  // Worked by hand, f = floor(v * 65535 + 0.5) and then (f >> 8) / 255:
  // 1/255 gives f = 257 -> 1; 255.4/65535 gives 255 -> 0; 0.998 gives
  // 65404 -> 255, where rounding v * 255 would have given 254.
  SettingsProfile p = sample_profile();
  p.settings.background = {1.0f / 255.0f, 255.4f / 65535.0f, 0.998f, 0.0f};
  const Json background = stored_settings_profile(p).at("settings").at("background");
  // The third channel ends as 255/255 = 1.0. The alpha goes in as 0.0 and still comes out as 1.0,
  // so it is replaced, not rounded.
  EXPECT_EQ(background, Json::array({1.0 / 255.0, 0.0, 1.0, 1.0}));
}

TEST(SettingsProfileTest, BasicApplicationOnlyTurnsAdvancedOff) {
  SettingsProfile p = sample_profile();
  p.settings.advanced = true;
  SettingsProfile basic = apply_basic_profile(p);
  EXPECT_FALSE(basic.settings.advanced);
  // Putting the flag back makes the whole-profile comparison prove that no other field changed.
  basic.settings.advanced = true;
  EXPECT_EQ(basic, p);
}

TEST(SettingsProfileTest, AdvancedApplicationWithAndWithoutMerging) {
  SettingsProfile saved = sample_profile();
  saved.settings.palette.clear();
  saved.settings.sensitivity = 2;
  saved.settings.smoothness = 11;
  saved.settings.detect_corners = false;
  saved.settings.palette_mode = 2;
  saved.color_count = 9;
  saved.palette_color_count = 4;
  saved.basic_color_count = 5;
  saved.recommended_background_mode = 0;

  // Without merging no current profile is needed: the saved one is taken whole, with advanced
  // switched on.
  auto plain = apply_advanced_profile(std::nullopt, saved, false);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->settings.advanced);
  plain->settings.advanced = saved.settings.advanced;
  EXPECT_EQ(*plain, saved);

  // Merging needs a current profile to keep values from, so nullopt is an error here.
  EXPECT_EQ(apply_advanced_profile(std::nullopt, saved, true).error().message, "Expected a saved settings profile.");

  // The current profile differs from the saved one in category, quality, both kept counts and the
  // palette, so each check below shows which side a value came from.
  SettingsProfile current;
  current.settings.category = 0;
  current.settings.quality = 2;
  current.settings.background_mode = 1;
  current.settings.background = {0.1f, 0.2f, 0.3f, 1.0f};
  current.settings.palette = {1.0f, 0.0f, 0.0f, 1.0f};
  current.basic_color_count = 7;
  current.recommended_background_mode = 1;
  auto merged = apply_advanced_profile(current, saved, true);
  ASSERT_TRUE(merged) << merged.error().message;
  // The current image's own choices stay.
  EXPECT_EQ(merged->settings.category, 0);
  EXPECT_EQ(merged->settings.quality, 2);
  EXPECT_EQ(merged->settings.background_mode, 1);
  EXPECT_EQ(merged->settings.background, current.settings.background);
  EXPECT_EQ(merged->basic_color_count, 7);
  EXPECT_EQ(merged->recommended_background_mode, 1);
  // The saved advanced controls, palette mode, palette (even empty) and counts come in.
  EXPECT_TRUE(merged->settings.advanced);
  EXPECT_EQ(merged->settings.sensitivity, 2);
  EXPECT_EQ(merged->settings.smoothness, 11);
  EXPECT_FALSE(merged->settings.detect_corners);
  EXPECT_EQ(merged->settings.palette_mode, 2);
  // The empty saved palette replaces the current red one; it isn't treated as "nothing saved".
  EXPECT_TRUE(merged->settings.palette.empty());
  EXPECT_EQ(merged->color_count, 9);
  EXPECT_EQ(merged->palette_color_count, 4);
}

TEST(SettingsProfileTest, AdvancedApplicationRefusesAProfileThatDoesNotRead) {
  SettingsProfile bad = sample_profile();
  // Smoothness may be 1 to 12. The value is set directly in the struct, so the refusal shows that
  // profiles held in memory are validated too, the saved one first and then, when merging, the
  // current one.
  bad.settings.smoothness = 40;
  EXPECT_EQ(apply_advanced_profile(std::nullopt, bad, false).error().message,
            "Document smoothness must be an integer from 1 through 12.");
  EXPECT_EQ(apply_advanced_profile(bad, sample_profile(), true).error().message,
            "Document smoothness must be an integer from 1 through 12.");
}

TEST(SettingsProfileTest, BatchControls) {
  SettingsProfile p = sample_profile();
  p.settings.advanced = false;
  p.basic_color_count = 0;
  p.color_count = 8;
  Json controls = batch_profile_controls(p);
  // With advanced off the count comes from basic_color_count, here 0, and the 8 in color_count is
  // ignored. Turning advanced on at the end of the test switches the source.
  EXPECT_EQ(controls.at("colorCount"), 0);
  std::vector<std::string> keys;
  for (const auto& [key, value] : controls.items()) keys.push_back(key);
  // The order is fixed and differs from the settings record. The background color is left out,
  // although backgroundMode is included.
  EXPECT_EQ(keys, (std::vector<std::string>{"colorCount", "advanced", "category", "quality", "paletteMode",
                                            "backgroundMode", "palette", "sensitivity", "antiAlias", "complexity",
                                            "minimumPixels", "artifactRejection", "clusterColors", "smoothness",
                                            "detectCorners", "curveComplexity", "smoothingAntiAlias"}));
  const Json settings = p.settings.to_json();
  // Starts at 1 because colorCount has no counterpart in the settings; the other controls must
  // equal the setting of the same name.
  for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_EQ(controls.at(keys[i]), settings.at(keys[i])) << keys[i];

  p.settings.advanced = true;
  EXPECT_EQ(batch_profile_controls(p).at("colorCount"), 8);
}

TEST(SettingsProfileTest, BasicLabels) {
  // A label joins category, quality and colors. Category 3 and quality 3 add no word, so {2, 3, 1,
  // 12} gives "Artwork, 12 colors". Mode 0 is "Two colors", mode 2 is "Unlimited colors", and mode
  // 1 shows the palette count, or "Fixed colors" when it is 0. Mode 3 has no color text but keeps
  // the separator, hence the trailing comma and space.
  const struct {
    std::int32_t category, quality, mode, palette_colors;
    const char* label;
  } cases[] = {
      {-1, 3, 0, 0, "Two colors"},
      {0, 2, 3, 0, "Photograph, Low, "},
      {1, 0, 1, 6, "Anti-aliased artwork, High, 6 colors"},
      {2, 1, 1, 0, "Artwork, Medium, Fixed colors"},
      {3, 1, 2, 0, "Medium, Unlimited colors"},
      {2, 3, 1, 12, "Artwork, 12 colors"},
  };
  for (const auto& c : cases) {
    SettingsProfile p;
    p.settings.category = c.category;
    p.settings.quality = c.quality;
    p.settings.palette_mode = c.mode;
    p.palette_color_count = c.palette_colors;
    EXPECT_EQ(basic_profile_label(p), c.label);
  }
}

}  // namespace
}  // namespace quillory
