/*
 * Checks the reader that turns two JSON values, the batch controls and the export options, into
 * one configuration, and the writer that turns controls into log text. The refusal table pins down
 * both the sentences and which fault is told first when a request has several. The second test
 * reads empty objects for the defaults and then a request that overrides them. The log test builds
 * control values directly, without the reader, so it can also cover values the reader would
 * refuse.
 */
#include "engine/batch/batch_configuration.h"

#include <gtest/gtest.h>

#include <string>

namespace quillory {
namespace {

TEST(BatchConfiguration, RefusalsInTheirOrder) {
  // Both JSON texts are parsed per row, so a row can pair good controls with bad options. Rows
  // with two faults fix the order: an unknown "eps" wins over the bad layout 5, because option
  // names are checked before option values.
  struct Case {
    const char* controls;
    const char* options;
    const char* message;
  };
  const Case cases[] = {
      {"[]", "{}", "Batch settings must be an object."},
      {R"({"background": [1, 1, 1, 1]})", "{}", "Unknown batch setting: background"},
      {R"({"extension": ".png"})", "{}", "Unknown batch setting: extension"},
      // The first unknown key in the object's order, before any value is read.
      {R"({"quality": 9, "Category": 1, "zz": 1})", "{}", "Unknown batch setting: Category"},
      {R"({"colorCount": 1})", "{}", "Batch colorCount must be 0 for automatic or an integer from 2 through 12."},
      {R"({"backgroundMode": 2})", "{}", "Batch backgroundMode must be 0, 1 or 3."},
      // Controls are refused before export options.
      {R"({"backgroundMode": 2})", "[]", "Batch backgroundMode must be 0, 1 or 3."},
      {"{}", "[]", "Export options must be an object."},
      {"{}", "null", "Export options must be an object."},
      {"{}", R"({"compact": true, "eps": true, "layout": 5})", "Unknown export option: eps"},
      {"{}", R"({"ThinStroke": true})", "Unknown export option: ThinStroke"},
      {"{}", R"({"thinStroke": 1})", "Choose a valid layout, thinStroke/compact booleans and DXF curveMode."},
      {"{}", R"({"layout": null})", "Choose a valid layout, thinStroke/compact booleans and DXF curveMode."},
      {"{}", R"({"layout": "Stacked"})", "Choose a valid layout, thinStroke/compact booleans and DXF curveMode."},
      {"{}", R"({"curveMode": "spline"})", "Choose a valid layout, thinStroke/compact booleans and DXF curveMode."},
  };
  for (const Case& c : cases) {
    const auto read = batch_configuration::read_batch_configuration(Json::parse(c.controls), Json::parse(c.options));
    // This must be an ASSERT: calling error() on a result that holds a value is undefined
    // behaviour, so an accepted row has to end the test here.
    ASSERT_FALSE(read) << c.controls << " " << c.options;
    EXPECT_EQ(read.error().message, c.message) << c.controls << " " << c.options;
  }
}

TEST(BatchConfiguration, ReadsControlsAndOptionsOverTheDefaults) {
  // Empty objects are valid requests, and each key left out takes its default.
  const auto defaults = batch_configuration::read_batch_configuration(Json::object(), Json::object());
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->options.thin_stroke, 0);
  EXPECT_EQ(defaults->options.compact, 0);
  EXPECT_EQ(defaults->options.layout, 2);      // grouped cut-outs
  EXPECT_EQ(defaults->options.curve_mode, 2);  // dense lines
  EXPECT_EQ(defaults->controls.category, 3);
  EXPECT_EQ(defaults->controls.background_mode, 1);

  // The layout, curve mode and both booleans differ from the defaults checked above, so a key that
  // was read but not stored would show: "cutouts" gives 1 instead of 2, "splines" 0 instead of 2.
  // The quality 0.0 shows that a whole number written as a float is accepted.
  const auto read = batch_configuration::read_batch_configuration(
      Json::parse(R"({"category": 2, "quality": 0.0, "paletteMode": 1, "colorCount": 4})"),
      Json::parse(R"({"layout": "cutouts", "thinStroke": true, "compact": true, "curveMode": "splines"})"));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->options.layout, 1);
  EXPECT_EQ(read->options.thin_stroke, 1);
  EXPECT_EQ(read->options.compact, 1);
  EXPECT_EQ(read->options.curve_mode, 0);
  EXPECT_EQ(read->controls.category, 2);
  EXPECT_EQ(read->controls.quality, 0);
  EXPECT_EQ(read->controls.color_count, 4);
}

TEST(BatchConfiguration, SettingsLogTexts) {
  BatchControls basic;  // everything automatic, flattened to white
  basic.color_count = 0;
  BatchControls chosen;
  chosen.category = 0;
  chosen.quality = 2;
  chosen.palette_mode = 1;
  chosen.color_count = 7;
  chosen.background_mode = 0;
  // A colour takes four floats, so 12 floats are three colours. That differs from the color_count
  // of 7, which tells the two possible sources of the logged number apart.
  chosen.palette = std::vector<float>(12, 0.5f);  // three colours
  // Copied after the palette was set, so the missing colour line of the flexible rows comes from
  // palette mode 2 and not from a missing palette.
  BatchControls flexible = chosen;
  flexible.palette_mode = 2;
  flexible.category = 1;
  flexible.quality = 1;
  BatchControls advanced;
  advanced.advanced = true;
  advanced.palette_mode = 1;
  advanced.background_mode = 3;
  advanced.palette = std::vector<float>(20, 0.25f);  // five colours
  BatchControls advanced_flexible = advanced;
  advanced_flexible.palette_mode = 2;
  // 7 has no name and is logged as "undefined" rather than refused.
  advanced_flexible.background_mode = 7;

  struct Case {
    const BatchControls* controls;
    // Passed as the second argument of settings_log. With it set, advanced controls log only the
    // palette's colour count, and nothing at all when the palette is flexible.
    bool automatic;
    const char* text;
  };
  const Case cases[] = {
      {&basic, false,
       "Image Category: Auto-detect\nImage Quality: Auto-detect\nPalette Mode: Auto-detect\n"
       "Number of Colors: Auto-detect\nTransparency Mode: Flatten to white"},
      {&chosen, false,
       "Image Category: Photograph\nImage Quality: Low\nPalette Mode: Fixed Palette\nNumber of Colors: 7\n"
       "Transparency Mode: Preserve transparency"},
      // Traced: the colour count is the palette's.
      {&chosen, true,
       "Image Category: Photograph\nImage Quality: Low\nPalette Mode: Fixed Palette\nNumber of Colors: 3\n"
       "Transparency Mode: Preserve transparency"},
      {&flexible, true,
       "Image Category: Artwork with blending\nImage Quality: Medium\nPalette Mode: Flexible Palette\n"
       "Transparency Mode: Preserve transparency"},
      {&basic, true,
       "Image Category: Auto-detect\nImage Quality: Auto-detect\nPalette Mode: Auto-detect\n"
       "Number of Colors: Auto-detect\nTransparency Mode: Flatten to white"},
      {&advanced, false, "Saved Advanced Settings\nTransparency Mode: Auto-detect"},
      {&advanced, true, "Number of Colors: 5"},
      {&advanced_flexible, false, "Saved Advanced Settings\nTransparency Mode: undefined"},
      {&advanced_flexible, true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(batch_configuration::settings_log(*c.controls, c.automatic), c.text);
  }

  BatchControls two = chosen;
  two.palette_mode = 0;
  two.category = 2;
  two.background_mode = 2;
  // Only 0 reads as "Auto-detect"; another count is printed as it stands, even a negative one.
  two.color_count = -4;
  EXPECT_EQ(batch_configuration::settings_log(two, false),
            "Image Category: Artwork without blending\nImage Quality: Low\nPalette Mode: Two colors\n"
            "Number of Colors: -4\nTransparency Mode: undefined");
}

}  // namespace
}  // namespace quillory
