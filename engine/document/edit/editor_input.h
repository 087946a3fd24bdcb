#pragma once
// Reading the pointer gestures that the viewer sends to the region and
// background editors.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "engine/core/json_fwd.h"
#include "engine/core/pixel_input.h"

namespace quillory {

struct EditorPoint {
  double x = 0;
  double y = 0;
  bool operator==(const EditorPoint&) const = default;
};

struct GestureSelect {
  std::string tool;
  bool operator==(const GestureSelect&) const = default;
};

struct GestureColor {
  std::array<float, 4> bgra{};  // on the 16-bit grid
  bool operator==(const GestureColor&) const = default;
};

enum class PointerPhase : std::uint8_t { press = 0, move = 1, release = 2 };

struct GesturePointer {
  PointerPhase phase = PointerPhase::press;
  std::uint32_t buttons = 0;
  std::uint32_t modifiers = 0;
  EditorPoint point;
  bool operator==(const GesturePointer&) const = default;
};

using EditorGesture = std::variant<GestureSelect, GestureColor, GesturePointer>;

namespace editor_input {

// `tools` are the names the calling editor accepts, in the order its message lists them.
std::expected<EditorGesture, InputError> read_editor_gesture(const Json& gesture,
                                                             std::span<const std::string_view> tools);

std::expected<EditorPoint, InputError> read_editor_point(const Json& value);

// Any number of colours, four channels each.
std::expected<Palette, InputError> read_color(const Json& value);

}  // namespace editor_input
}  // namespace quillory
