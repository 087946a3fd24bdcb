#include "gui/panels/workflows/color_picker_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quillory::gui::color_picker {
namespace {

TEST(ColorPicker, PureRedOpensWithItsMarkerTopRight) {
  const Opening opening = open({0.0f, 0.0f, 1.0f, 1.0f});  // blue, green, red, alpha
  EXPECT_EQ(opening.hex, "#FF0000");
  EXPECT_EQ(opening.opacity, "100");
  EXPECT_EQ(opening.hsv, (Hsv{0, 1, 1}));
  EXPECT_EQ(square_marker(opening.hsv), (Point{1, 0}));
  EXPECT_EQ(strip_marker(opening.hsv), (Point{0, 0.5f}));
  // The engine's order: blue first.
  EXPECT_EQ(open({1.0f, 0.5f, 0.0f, 0.125f}).hex, "#0080FF");
  EXPECT_EQ(open({1.0f, 0.5f, 0.0f, 0.125f}).opacity, "13");
  EXPECT_EQ(open({1.0f, 0.5f, 0.0f, 0.0f}).opacity, "0");
}

// Hues worked out by hand from the sector formulas.
TEST(ColorPicker, RgbToHsv) {
  struct Case {
    RgbColor rgb;
    Hsv hsv;
  };
  const Case cases[] = {
      {{1, 0, 0}, {0, 1, 1}},      {{1, 1, 0}, {60, 1, 1}},   // a tie goes to red
      {{0, 1, 0}, {120, 1, 1}},    {{0, 1, 1}, {180, 1, 1}},  // ... and then to green
      {{0, 0, 1}, {240, 1, 1}},    {{1, 0, 1}, {300, 1, 1}},
      {{1, 0, 0.5f}, {330, 1, 1}},  // a negative remainder moves up by 6 sectors
      {{1, 0.5f, 0}, {30, 1, 1}},  {{0.5f, 0.5f, 0.5f}, {0, 0, 0.5f}},
      {{0, 0, 0}, {0, 0, 0}},      {{0.25f, 0.5f, 1}, {220, 0.75f, 1}},
  };
  for (const Case& c : cases) {
    const Hsv hsv = rgb_to_hsv(c.rgb);
    EXPECT_FLOAT_EQ(hsv.hue, c.hsv.hue) << c.rgb.red << " " << c.rgb.green << " " << c.rgb.blue;
    EXPECT_FLOAT_EQ(hsv.saturation, c.hsv.saturation);
    EXPECT_FLOAT_EQ(hsv.value, c.hsv.value);
  }
}

TEST(ColorPicker, HsvToRgbThroughEverySector) {
  struct Case {
    Hsv hsv;
    std::string hex;
  };
  const Case cases[] = {
      {{0, 1, 1}, "#FF0000"},         {{30, 1, 1}, "#FF8000"},           {{90, 1, 1}, "#80FF00"},
      {{150, 1, 1}, "#00FF80"},       {{210, 1, 1}, "#0080FF"},          {{270, 1, 1}, "#8000FF"},
      {{330, 1, 1}, "#FF0080"},       {{360, 1, 1}, "#FF0000"},          {{200, 0, 0.5f}, "#808080"},
      {{120, 0.5f, 0.5f}, "#408040"}, {{kHueStripEnd, 1, 1}, "#FF0000"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_hex(hsv_to_rgb(c.hsv)), c.hex) << c.hsv.hue;
}

TEST(ColorPicker, AGreyKeepsTheKeptHue) {
  const Hsv kept{200, 0.3f, 0.3f};
  const Hsv grey = displayed("#808080", kept);
  EXPECT_EQ(grey.hue, 200);
  EXPECT_EQ(grey.saturation, 0);
  EXPECT_FLOAT_EQ(grey.value, 128.0f / 255);
  EXPECT_EQ(displayed("#80808", kept), kept);  // an unreadable Hex text shows the kept colour
  EXPECT_FLOAT_EQ(displayed("#0000FF", kept).hue, 240);
  // The short form reads while it is typed.
  const Hsv short_form = displayed("#abc", kept);
  EXPECT_EQ(to_hex(hsv_to_rgb(short_form)), "#AABBCC");

  // Along the strip a grey takes the new hue but stays grey in the text;
  // saturation added on the square then uses that hue.
  const Bounds strip{10, 200, 360, 14};
  const Hsv moved = drag(Surface::strip, 10 + 120, 207, strip, grey);
  EXPECT_FLOAT_EQ(moved.hue, 120 * kHueStripEnd / 360);
  EXPECT_EQ(to_hex(hsv_to_rgb(moved)), "#808080");
  const Bounds square{10, 10, 360, 180};
  const Hsv saturated = drag(Surface::square, 10 + 360, 10, square, moved);
  EXPECT_EQ(saturated.hue, moved.hue);
  EXPECT_EQ(to_hex(hsv_to_rgb(saturated)), "#00FF00");
}

TEST(ColorPicker, DragsArePinnedToTheSurfaces) {
  const Bounds strip{10, 200, 360, 14};
  const Hsv start{90, 0.5f, 0.5f};
  EXPECT_EQ(drag(Surface::strip, 10 + 360, 207, strip, start).hue, 359.999f);
  EXPECT_EQ(drag(Surface::strip, 5000, 207, strip, start).hue, 359.999f);
  EXPECT_EQ(drag(Surface::strip, -40, 207, strip, start).hue, 0);
  EXPECT_EQ(drag(Surface::strip, 190, 0, strip, start).saturation, 0.5f);

  const Bounds square{10, 10, 200, 100};
  struct Case {
    float x, y;
    float saturation, value;
  };
  for (const Case& c : {Case{-50, -50, 0, 1}, Case{500, 500, 1, 0}, Case{110, 35, 0.5f, 0.75f}}) {
    const Hsv picked = drag(Surface::square, c.x, c.y, square, start);
    EXPECT_EQ(picked.saturation, c.saturation) << c.x << " " << c.y;
    EXPECT_EQ(picked.value, c.value) << c.x << " " << c.y;
    EXPECT_EQ(picked.hue, 90);
  }
  // A surface not laid out yet counts as one pixel wide.
  EXPECT_EQ(drag(Surface::square, 0.5f, 0.25f, Bounds{}, start).saturation, 0.5f);
}

TEST(ColorPicker, PickedColourFromTheTwoFields) {
  const auto blue = picked("#1C4FD8", "50");
  ASSERT_TRUE(blue);
  EXPECT_EQ(*blue, (std::array<float, 4>{0x1C / 255.0f, 0x4F / 255.0f, 0xD8 / 255.0f, 0.5f}));
  EXPECT_EQ(picked("#1C4FD8", "40%").value()[3], 0.4f);
  struct Case {
    std::string hex;
    std::string opacity;
    std::string sentence;
  };
  const Case refused[] = {
      {"#1C4FD", "50", "Enter a hex color such as #1C4FD8."},
      {"blue", "150", "Enter a hex color such as #1C4FD8."},  // the Hex field is read first
      {"#1C4FD8", "150", "Enter an opacity from 0 to 100."},
      {"#1C4FD8", "-1", "Enter an opacity from 0 to 100."},
      {"#1C4FD8", "", "Enter an opacity from 0 to 100."},
  };
  for (const Case& c : refused) {
    const auto result = picked(c.hex, c.opacity);
    ASSERT_FALSE(result) << c.hex << " " << c.opacity;
    EXPECT_EQ(result.error(), c.sentence);
  }
}

}  // namespace
}  // namespace quillory::gui::color_picker
