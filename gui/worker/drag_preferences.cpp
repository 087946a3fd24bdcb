/*
 * Converts the drag choices of the two modes to JSON and back. Both directions pair modes[i] with
 * kModeKeys[i], so the order of the keys decides which choice lands under which name. What
 * preferences() writes is accepted by restore() as long as the formats are among the listed ones.
 */
#include "gui/worker/drag_preferences.h"

#include <algorithm>
#include <string_view>

#include "engine/core/pixel_input.h"

namespace quillory::gui::drag_preferences {
namespace {

constexpr std::array<std::string_view, 6> kFormats = {"ai", "dxf", "emf", "eps", "pdf", "svg"};
constexpr std::array<std::string_view, 2> kModeKeys = {"basic", "advanced"};

}  // namespace

Json DragPreferences::preferences() const {
  Json object = Json::object();
  for (std::size_t i = 0; i < modes.size(); ++i) {
    Json entry = Json::object();
    entry["format"] = modes[i].format;
    entry["minimize"] = modes[i].minimize;
    object[kModeKeys[i]] = std::move(entry);
  }
  return object;
}

std::expected<DragPreferences, Error> DragPreferences::restore(const Json& value) {
  DragPreferences result;
  for (std::size_t i = 0; i < result.modes.size(); ++i) {
    const Json* entry = json_read::find(value, kModeKeys[i]);
    const Json* format = entry ? json_read::find(*entry, "format") : nullptr;
    // The short-circuit order keeps a missing entry, a missing format and a non-string one away
    // from get_ref. Passing this test also means that `entry` is not null when "minimize" is
    // looked up in it below.
    if (!format || !format->is_string() ||
        std::ranges::find(kFormats, format->get_ref<const std::string&>()) == kFormats.end()) {
      return pixel_input::fail("Unknown Drag result format in preferences.");
    }
    const Json* minimize = json_read::find(*entry, "minimize");
    if (!minimize || !minimize->is_boolean()) {
      return pixel_input::fail("Drag result minimize preference must be boolean.");
    }
    result.modes[i].format = format->get<std::string>();
    result.modes[i].minimize = minimize->get<bool>();
  }
  return result;
}

}  // namespace quillory::gui::drag_preferences
