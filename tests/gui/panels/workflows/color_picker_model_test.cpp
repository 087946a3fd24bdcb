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
    Rgb rgb;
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
  for (const Case& c : cases) EXPECT_EQ(hex_text(hsv_to_rgb(c.hsv)), c.hex) << c.hsv.hue;
}

TEST(ColorPicker, ChannelBytes) {
  EXPECT_EQ(channel_byte(0.5f), 128);  // 127.5 rounds away from zero
  EXPECT_EQ(channel_byte(2.0f), 255);
  EXPECT_EQ(channel_byte(-1.0f), 0);
  EXPECT_EQ(channel_byte(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(ColorPicker, AGreyKeepsTheKeptHue) {
  const Hsv kept{200, 0.3f, 0.3f};
  const Hsv grey = displayed(Rgb{0.5f, 0.5f, 0.5f}, kept);
  EXPECT_EQ(grey.hue, 200);
  EXPECT_EQ(grey.saturation, 0);
  EXPECT_FLOAT_EQ(grey.value, 0.5f);
  EXPECT_EQ(displayed(std::nullopt, kept), kept);  // an unreadable Hex text
  EXPECT_FLOAT_EQ(displayed(Rgb{0, 0, 1}, kept).hue, 240);

  // Along the strip a grey takes the new hue but stays grey in the text;
  // saturation added on the square then uses that hue.
  const Bounds strip{10, 200, 360, 14};
  const Hsv moved = drag(Surface::strip, 10 + 120, 207, strip, grey);
  EXPECT_FLOAT_EQ(moved.hue, 120 * kHueStripEnd / 360);
  EXPECT_EQ(hex_text(hsv_to_rgb(moved)), "#808080");
  const Bounds square{10, 10, 360, 180};
  const Hsv saturated = drag(Surface::square, 10 + 360, 10, square, moved);
  EXPECT_EQ(saturated.hue, moved.hue);
  EXPECT_EQ(hex_text(hsv_to_rgb(saturated)), "#00FF00");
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

}  // namespace
}  // namespace quillory::gui::color_picker
