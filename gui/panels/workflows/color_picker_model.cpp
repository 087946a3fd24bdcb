/*
 * Converts the picker's colour between channel values, hue/saturation/value and field text, and
 * keeps no state of its own: the kept colour comes in as an argument and the new one goes back as
 * the result. open() produces the first field texts, displayed() turns the Hex text back into the
 * colour to show, the marker functions place that colour, and drag() derives a new one from it.
 * picked() reads both fields for the final colour.
 */
#include "gui/panels/workflows/color_picker_model.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "engine/core/numeric.h"

namespace quillory::gui::color_picker {
namespace {

float unit(float fraction) { return std::clamp(fraction, 0.0f, 1.0f); }

}  // namespace

Hsv rgb_to_hsv(RgbColor color) {
  const float r = color.red, g = color.green, b = color.blue;
  const float max = std::max({r, g, b});
  const float chroma = max - std::min({r, g, b});
  float hue = 0;
  if (chroma != 0) {
    // Ties between the largest channels go to red first, then green.
    if (max == r) {
      // With green below blue the quotient is negative and the remainder wraps it: red 1, green 0,
      // blue 0.5 gives -0.5, then 5.5, then 330 degrees.
      hue = 60 * euclid_rem((g - b) / chroma, 6.0f);
    } else if (max == g) {
      hue = 60 * ((b - r) / chroma + 2);
    } else {
      hue = 60 * ((r - g) / chroma + 4);
    }
  }
  // Black has no largest channel to divide by, so its saturation is set to 0 instead of 0/0.
  const float saturation = max == 0 ? 0 : chroma / max;
  return {hue, saturation, max};
}

RgbColor hsv_to_rgb(Hsv color) {
  const float chroma = color.value * color.saturation;
  const float sector_position = euclid_rem(color.hue, 360.0f) / 60;
  const float x = chroma * (1 - std::abs(std::fmod(color.hue / 60, 2.0f) - 1));
  RgbColor rgb;
  switch (static_cast<int>(sector_position)) {
    case 0: rgb = {chroma, x, 0}; break;
    case 1: rgb = {x, chroma, 0}; break;
    case 2: rgb = {0, chroma, x}; break;
    case 3: rgb = {0, x, chroma}; break;
    case 4: rgb = {x, 0, chroma}; break;
    default: rgb = {chroma, 0, x}; break;
  }
  // Lifts all three channels so that the largest equals the value: hue 0, saturation 0.5, value 1
  // has chroma 0.5 and m 0.5, giving 1, 0.5, 0.5.
  const float m = color.value - chroma;
  return {rgb.red + m, rgb.green + m, rgb.blue + m};
}

Hsv displayed(std::string_view hex_field, Hsv kept) {
  const std::optional<RgbColor> typed = parse_hex(hex_field);
  if (!typed) return kept;
  Hsv hsv = rgb_to_hsv(*typed);
  // Black counts as a grey here too, since its saturation is also 0.
  if (hsv.saturation == 0) hsv.hue = kept.hue;
  return hsv;
}

Point square_marker(Hsv color) { return {color.saturation, 1 - color.value}; }

Point strip_marker(Hsv color) { return {color.hue / 360, 0.5f}; }

Hsv drag(Surface surface, float x, float y, Bounds bounds, Hsv shown) {
  // Clamping lets a drag run past the edge and stay at the end; the minimum width of 1 avoids
  // dividing by zero. With left 10 and width 200, x = 60 gives 0.25.
  const float fx = unit((x - bounds.left) / std::max(bounds.width, 1.0f));
  Hsv picked = shown;
  if (surface == Surface::strip) {
    picked.hue = fx * kHueStripEnd;
  } else {
    picked.saturation = fx;
    picked.value = 1 - unit((y - bounds.top) / std::max(bounds.height, 1.0f));
  }
  return picked;
}

Opening open(std::array<float, 4> bgra) {
  const RgbColor rgb{bgra[2], bgra[1], bgra[0]};
  // An opacity ending in exactly .5 rounds away from zero, as the channels do.
  const std::int64_t percent = saturating_cast<std::int64_t>(std::round(static_cast<double>(bgra[3]) * 100));
  char digits[24];
  // to_chars writes no terminator, so the text ends at written.ptr.
  const auto written = std::to_chars(digits, digits + sizeof digits, percent);
  return {rgb_to_hsv(rgb), to_hex(rgb), std::string(digits, written.ptr)};
}

std::expected<std::array<float, 4>, std::string> picked(std::string_view hex_field, std::string_view opacity_field) {
  const std::optional<RgbColor> color = parse_hex(hex_field);
  if (!color) return std::unexpected(std::string(kBadHex));
  const std::optional<float> opacity = parse_percent(opacity_field);
  if (!opacity) return std::unexpected(std::string(kBadOpacity));
  return std::array<float, 4>{color->red, color->green, color->blue, *opacity};
}

}  // namespace quillory::gui::color_picker
