#include "gui/app/form_controls.h"

namespace quillory::gui::form_controls {

std::optional<std::int64_t> current_value(const Json& settings, std::string_view key) {
  const Json* stored = json_read::find(settings, key);
  if (stored == nullptr) return std::nullopt;
  return json_read::integer_value(*stored);
}

}  // namespace quillory::gui::form_controls
