/*
 * Checks editor input given as JSON and turns it into typed values, or into an error sentence.
 * read_editor_gesture() branches on the phase: select is matched against the caller's tool names,
 * color goes through read_color(), and the three pointer phases share one path that needs a point
 * and a buttons mask. The first failed check decides the error, and nothing is stored between
 * calls.
 */
#include "engine/document/edit/editor_input.h"
#include "engine/core/json_read.h"

#include <cmath>
#include <limits>
#include <vector>

namespace quillory::editor_input {
namespace {

constexpr std::string_view kPointSentence = "Gesture point must contain two finite world coordinates.";

// A bit mask: a finite whole number from 0 to 2^32 - 1, of any JSON number kind.
std::expected<std::uint32_t, InputError> read_mask(const Json& gesture, std::string_view key, bool required) {
  const Json* v = json_read::find(gesture, key);
  // Only an absent optional key counts as 0; a value of another type, such as text, is refused
  // even there.
  if (!v && !required) return 0u;
  if (v && v->is_number()) {
    const double d = v->get<double>();
    // A double holds each 32-bit integer exactly, and the tests before the cast keep it in range:
    // 3.0 gives 3, while 1.5, -1 and 4294967296 fail.
    if (std::isfinite(d) && std::trunc(d) == d && d >= 0 && d <= 4294967295.0) return static_cast<std::uint32_t>(d);
  }
  return pixel_input::fail("Gesture " + std::string(key) + " must be an unsigned int32 bit mask.");
}

}  // namespace

std::expected<EditorPoint, InputError> read_editor_point(const Json& value) {
  if (!value.is_array() || value.size() != 2) return pixel_input::fail(kPointSentence);
  const double x = json_read::number_or_nan(value[0]);
  const double y = json_read::number_or_nan(value[1]);
  if (!std::isfinite(x) || !std::isfinite(y)) return pixel_input::fail(kPointSentence);
  return EditorPoint{x, y};
}

std::expected<Palette, InputError> read_color(const Json& value) {
  if (!value.is_array()) return pixel_input::fail("Palette must contain four normalized BGRA channels per color.");
  std::vector<double> channels;
  channels.reserve(value.size());
  // Elements are kept one for one, so the channel count that read_palette_colors() sees is the
  // array's own.
  for (const Json& v : value) channels.push_back(json_read::number_or_nan(v));
  return pixel_input::read_palette_colors(channels);
}

std::expected<EditorGesture, InputError> read_editor_gesture(const Json& gesture,
                                                             std::span<const std::string_view> tools) {
  if (!gesture.is_object()) return pixel_input::fail("Expected an editor gesture.");
  const Json* phase_value = json_read::find(gesture, "phase");
  const std::string phase = phase_value && phase_value->is_string() ? phase_value->get<std::string>() : std::string();

  if (phase == "select") {
    const Json* tool_value = json_read::find(gesture, "tool");
    const std::string tool = tool_value && tool_value->is_string() ? tool_value->get<std::string>() : std::string();
    for (std::string_view name : tools) {
      if (name == tool) return GestureSelect{tool};
    }
    // Built from the caller's list, so the sentence names the tools that editor accepts, for
    // example "pan, background".
    std::string names;
    for (std::size_t i = 0; i < tools.size(); ++i) {
      if (i > 0) names += ", ";
      names += tools[i];
    }
    return pixel_input::fail("Gesture tool must be " + names + ".");
  }

  if (phase == "color") {
    const Json* color_value = json_read::find(gesture, "color");
    auto color = read_color(color_value ? *color_value : Json());
    if (!color) return std::unexpected(color.error());
    // read_color() sets no count of its own, so exactly one color of four channels is required
    // here, before the indexing below.
    if (color->size() != 4) return pixel_input::fail("Gesture color must contain four BGRA channels.");
    const std::vector<float> quantized = pixel_input::quantize_sixteen_bit_channels(*color);
    return GestureColor{{quantized[0], quantized[1], quantized[2], quantized[3]}};
  }

  // Left unset here: each branch below either assigns it or returns.
  PointerPhase pointer_phase;
  if (phase == "press") {
    pointer_phase = PointerPhase::press;
  } else if (phase == "move") {
    pointer_phase = PointerPhase::move;
  } else if (phase == "release") {
    pointer_phase = PointerPhase::release;
  } else {
    return pixel_input::fail("Gesture phase must be select, color, press, move or release.");
  }
  const Json* point_value = json_read::find(gesture, "point");
  auto point = read_editor_point(point_value ? *point_value : Json());
  if (!point) return std::unexpected(point.error());
  auto buttons = read_mask(gesture, "buttons", true);
  if (!buttons) return std::unexpected(buttons.error());
  // The key is optional, but a malformed value still fails the whole gesture.
  auto button = read_mask(gesture, "button", false);  // checked, not carried
  if (!button) return std::unexpected(button.error());
  auto modifiers = read_mask(gesture, "modifiers", false);
  if (!modifiers) return std::unexpected(modifiers.error());
  return GesturePointer{pointer_phase, *buttons, *modifiers, *point};
}

}  // namespace quillory::editor_input
