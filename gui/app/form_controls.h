#pragma once
// What the form controls read from the application state before they build
// their buttons (gui/widgets/form_buttons.h): a setting's current value as
// the choice buttons compare it.

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/core/json_read.h"

namespace quillory::gui::form_controls {

// The value stored under `key` in the settings' JSON form when it is an
// integer that fits 64 signed bits; none when the key is missing or holds
// anything else (text, a flag, a fraction, an unsigned integer above the
// signed range), so that no choice shows as selected.
std::optional<std::int64_t> current_value(const Json& settings, std::string_view key);

}  // namespace quillory::gui::form_controls
