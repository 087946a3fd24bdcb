/*
 * Holds the rules for choosing tools and for keys that act only while held. A press overrides the
 * shown layer or the tool, and the release returns to selected_layer or saved_tool, so those two
 * must survive the hold.
 */
#include "gui/viewer/input.h"

#include <QList>
#include <QString>
#include <limits>

namespace quillory::gui::viewer {

std::string_view tool_name(std::int32_t tool) {
  switch (tool) {
    case kToolPencil: return "pencil";
    case kToolPicker: return "picker";
    case kToolFill: return "fill";
    case kToolZap: return "zap";
    case kToolBackground: return "background";
    default: return "pan";
  }
}

void ViewerInput::select_tool(std::int32_t asked) {
  // Tool 10 is never toggled off; tool 1 toggles onto itself.
  constexpr std::int32_t kSticky = 10;
  if (asked == tool && asked != kSticky) {
    // Choosing tool 3 twice gives pan; tool 1 stays 1.
    tool = tool == 1 ? 1 : kToolPan;
  } else {
    tool = asked;
  }
}

std::expected<void, std::string> ViewerInput::key(const KeyInput& input, LayerAvailability available) {
  const bool press = input.phase == "press";
  if ((!press && input.phase != "release") || input.key < 0 || input.key > std::numeric_limits<std::int32_t>::max() ||
      input.modifiers > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(std::string(kInvalidKey));
  }
  if (press) {
    // Any other key ends an earlier hold.
    holding_b = input.key == kKeyB;
    holding_v = input.key == kKeyV;
    if (holding_b && available.document) shown_layer = kLayerBitmap;
    if (holding_v && available.vector_scene) shown_layer = kLayerVector;
    // A repeated Shift press finds pan already active and leaves saved_tool alone.
    if (input.key == kKeyShift && tool != kToolPan) {
      saved_tool = tool;
      tool = kToolPan;
      shift_pan = true;
    }
    return {};
  }
  if (input.key == kKeyB) holding_b = false;
  if (input.key == kKeyV) holding_v = false;
  // Releasing one key keeps the comparison while the other is still held.
  if (!holding_b && !holding_v) shown_layer = selected_layer;
  if (input.key == kKeyShift && shift_pan) {
    // A tool chosen while Shift was held stays chosen.
    if (tool == kToolPan) tool = saved_tool;
    shift_pan = false;
  }
  return {};
}

std::int64_t qt_key_code(std::string_view name) {
  if (name == "shift") return kKeyShift;
  const QList<uint> characters = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toUcs4();
  if (characters.size() != 1) return 0;
  // Counted in code points, so a character outside the 16-bit range is still one.
  const char32_t character = characters.front();
  const QList<uint> upper = QString::fromUcs4(&character, 1).toUpper().toUcs4();
  // Upper-casing can lengthen the text: "ß" becomes "SS", and the first S is used.
  return upper.isEmpty() ? 0 : std::int64_t{upper.front()};
}

}  // namespace quillory::gui::viewer
