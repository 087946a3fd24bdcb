#pragma once
// The viewer's share of the keyboard and the tool choice: the tool in use,
// the layer asked for, chosen and shown, and the keys held to compare layers
// (B shows the bitmap, V the vectors, Shift pans with any tool).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quillory::gui::viewer {

inline constexpr std::int32_t kLayerBitmap = 0;
inline constexpr std::int32_t kLayerRegions = 1;
inline constexpr std::int32_t kLayerVector = 2;

inline constexpr std::int32_t kToolPan = 0;
inline constexpr std::int32_t kToolPencil = 3;
inline constexpr std::int32_t kToolPicker = 4;
inline constexpr std::int32_t kToolFill = 5;
inline constexpr std::int32_t kToolZap = 6;
inline constexpr std::int32_t kToolBackground = 7;

inline constexpr std::int64_t kKeyShift = 0x01000020;
inline constexpr std::int64_t kKeyB = 'B';
inline constexpr std::int64_t kKeyV = 'V';

// The name a gesture gives a tool; every number without its own name pans.
std::string_view tool_name(std::int32_t tool);

// A key as the viewer takes it. The fields are wide so that input from
// outside can be checked: the phase must be "press" or "release", the key a
// nonnegative signed 32-bit code and the modifiers 32 bits.
struct KeyInput {
  std::string_view phase;
  std::int64_t key = 0;
  std::uint64_t modifiers = 0;
};

// What the layer keys may show: B needs an open document, V a vector scene.
struct LayerAvailability {
  bool document = false;
  bool vector_scene = false;
};

struct ViewerInput {
  std::int32_t tool = kToolPan;
  std::int32_t requested_layer = kLayerBitmap;
  std::int32_t selected_layer = kLayerBitmap;
  std::int32_t shown_layer = kLayerBitmap;
  std::int32_t saved_tool = kToolPan;
  bool shift_pan = false;
  bool holding_v = false;
  bool holding_b = false;

  bool operator==(const ViewerInput&) const = default;

  // Asking again for the current tool toggles back to pan, except that the
  // pencil (1 stays 1) and tool 10 stay chosen.
  void select_tool(std::int32_t asked);
  // A press or release of a viewer key; refuses malformed input with the
  // sentence of kInvalidKey.
  std::expected<void, std::string> key(const KeyInput& input, LayerAvailability available);
};

inline constexpr std::string_view kInvalidKey =
    "Viewer keys need press/release, a nonnegative int32 key and uint32 modifiers.";

// The viewer's code of a key name: "" -> 0, "shift" -> the Shift code, one
// character -> its upper-case form's code point, anything longer -> 0.
std::int64_t qt_key_code(std::string_view name);

}  // namespace quillory::gui::viewer
