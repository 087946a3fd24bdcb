/*
 * Maps the action text of a JSON request to one command value. A toggle's point is fully read and
 * checked here, while gesture events are only known to be a nonempty array, so each event still
 * has to go through its own reader.
 */
#include "engine/document/edit/background_command.h"

#include <string>

namespace quillory::background_editor {

std::expected<BackgroundCommand, InputError> read_background_command(const Json& value) {
  if (!value.is_object()) return pixel_input::fail("Expected a background editing command.");
  const Json* action = json_read::find(value, "action");
  // A missing or non-string action matches none of the names and ends at the last error.
  const std::string text = action && action->is_string() ? action->get<std::string>() : std::string();
  if (text == "begin") return BeginCommand{};
  if (text == "undo") return UndoCommand{};
  if (text == "redo") return RedoCommand{};
  if (text == "revert") return RevertCommand{};
  if (text == "finish") return FinishCommand{};
  if (text == "toggle") {
    const Json* point = json_read::find(value, "point");
    // A missing point is read as JSON null, which the reader refuses because it is not a
    // two-element array.
    auto read = editor_input::read_editor_point(point ? *point : Json());
    if (!read) return std::unexpected(read.error());
    return ToggleCommand{*read};
  }
  if (text == "gesture") {
    const Json* events = json_read::find(value, "events");
    if (events == nullptr || !events->is_array() || events->empty())
      return pixel_input::fail("Submit a nonempty array of background gesture events.");
    return GestureCommand{*events};
  }
  return pixel_input::fail("Choose begin, gesture, toggle, undo, redo, revert or finish for background editing.");
}

}  // namespace quillory::background_editor
