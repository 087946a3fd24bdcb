#pragma once
// The colour picker's arithmetic: hue, saturation and value against red,
// green and blue, the markers on the saturation/value square and the hue
// strip, what a drag on either surface picks, and the texts a picker opens
// with. The Hex field holds the colour; the square and the strip are views of
// it. All numbers are single precision, as the picker keeps them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace quillory::gui::color_picker {

struct Hsv {
  float hue = 0;  // degrees, 0 up to 360
  float saturation = 0;
  float value = 0;
  bool operator==(const Hsv&) const = default;
};

struct Rgb {
  float red = 0;
  float green = 0;
  float blue = 0;
  bool operator==(const Rgb&) const = default;
};

Hsv rgb_to_hsv(Rgb color);
Rgb hsv_to_rgb(Hsv color);

// Clamped to 0..1, times 255, rounded half away from zero.
std::uint8_t channel_byte(float channel);
// "#" and six upper-case hexadecimal digits, red first.
std::string hex_text(Rgb color);

// The colour shown: the Hex field's colour when it reads as one, else the
// kept picker colour. A grey has no hue of its own and keeps the kept one, so
// that dragging along the strip recolours the square while the text stays grey.
Hsv displayed(std::optional<Rgb> hex_color, Hsv kept);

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

}  // namespace quillory::gui::color_picker
