#pragma once
// The colour picker's arithmetic: hue, saturation and value against red,
// green and blue, the markers on the saturation/value square and the hue
// strip, what a drag on either surface picks, the texts a picker opens with
// and the colour it hands back. The Hex field holds the colour; the square
// and the strip are views of it. All numbers are single precision, as the
// picker keeps them; the text forms are host_format's.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "gui/widgets/host_format.h"

namespace quillory::gui::color_picker {

struct Hsv {
  float hue = 0;  // degrees, 0 up to 360
  float saturation = 0;
  float value = 0;
  bool operator==(const Hsv&) const = default;
};

Hsv rgb_to_hsv(RgbColor color);
RgbColor hsv_to_rgb(Hsv color);

// The colour shown for the Hex field's text: its colour when it reads as one,
// else the kept picker colour. A grey has no hue of its own and keeps the
// kept one, so that dragging along the strip recolours the square while the
// text stays grey.
Hsv displayed(std::string_view hex_field, Hsv kept);

// Where a marker sits, as fractions of its surface's width and height.
struct Point {
  float x = 0;
  float y = 0;
  bool operator==(const Point&) const = default;
};
Point square_marker(Hsv color);
Point strip_marker(Hsv color);

enum class Surface : std::uint8_t { square = 0, strip = 1 };
struct Bounds {
  float left = 0;
  float top = 0;
  float width = 0;
  float height = 0;
};
// The colour a drag at (x, y) picks from `shown`. The strip's right end is
// just short of 360 degrees, which would wrap round to red at its left end.
Hsv drag(Surface surface, float x, float y, Bounds bounds, Hsv shown);
inline constexpr float kHueStripEnd = 359.999f;

// What a picker opens with for a colour in the engine's order (blue, green,
// red, alpha): its HSV, the Hex text and the opacity in percent.
struct Opening {
  Hsv hsv;
  std::string hex;
  std::string opacity;
};
Opening open(std::array<float, 4> bgra);

inline constexpr std::string_view kBadHex = "Enter a hex color such as #1C4FD8.";
inline constexpr std::string_view kBadOpacity = "Enter an opacity from 0 to 100.";

// The picked colour as red, green, blue and alpha from the two fields, or
// the sentence of the first field that does not read.
std::expected<std::array<float, 4>, std::string> picked(std::string_view hex_field, std::string_view opacity_field);

}  // namespace quillory::gui::color_picker
