#pragma once
// Reading of a background-editing request into one command; nothing is
// applied here.

#include <expected>
#include <variant>

#include "engine/core/json_read.h"
#include "engine/core/pixel_input.h"
#include "engine/document/edit/editor_input.h"

namespace quillory::background_editor {

struct BeginCommand {};
struct ToggleCommand {
  EditorPoint point;
};
struct UndoCommand {};
struct RedoCommand {};
struct RevertCommand {};
struct FinishCommand {};
struct GestureCommand {
  Json events;  // a nonempty array, its elements as given
};

using BackgroundCommand =
    std::variant<BeginCommand, ToggleCommand, UndoCommand, RedoCommand, RevertCommand, FinishCommand, GestureCommand>;

// {"action": "begin" | "toggle" | "undo" | "redo" | "revert" | "finish" |
// "gesture", "point" for toggle, "events" for gesture}.
std::expected<BackgroundCommand, InputError> read_background_command(const Json& value);

}  // namespace quillory::background_editor
