#pragma once
// The form controls bound to the application: buttons that run an Action,
// dialog buttons that run a workflow command, and the choice, stepper and
// checkbox controls of one document setting. They read the view (busy, an
// open dialog, the settings in force) once, when the frame is built, and
// hand every click to the application's dispatch as a fresh copy of the
// action given at build time. A disabled control has no click handler.
//
// The widgets themselves are gui/widgets/form_buttons.h; this layer adds the
// rules of when a control is enabled and what its click runs.

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "engine/core/json_read.h"
#include "gui/app/action.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/form_buttons.h"

namespace quillory::gui {
class QuilloryApp;
}

namespace quillory::gui::form_controls {

using Dispatch = std::function<void(Action)>;

// What the controls read of the view, taken when the frame is built.
struct FormView {
  bool busy = false;         // a job runs: every form control is disabled
  bool dialog_open = false;  // only the dialog's own actions stay enabled
  Json settings;             // the settings in force, in their JSON form
  Dispatch dispatch;         // runs a clicked control's action

  static FormView of(const QuilloryApp& app, Dispatch dispatch);
};

// The value stored under `key` in the settings' JSON form when it is an
// integer that fits 64 signed bits; none when the key is missing or holds
// anything else (text, a flag, a fraction, an unsigned integer above the
// signed range), so that no choice shows as selected.
std::optional<std::int64_t> current_value(const Json& settings, std::string_view key);

// The caller's condition, and, while a dialog is open, only the answers that
// belong to the dialog itself (confirm the paste, close, answer the overwrite
// question). A workflow command never passes: dialog buttons that run one
// are made by workflow_button, which ignores the dialog.
bool control_enabled(bool enabled, bool dialog_open, Action::Kind kind);

// A button that runs `action`. The caller folds "not busy" into `enabled`
// where it wants it; the dialog rule is added here.
controls::Button* control(const FormView& view, std::string_view id, std::string_view label, bool enabled,
                          bool selected, Action action);
// A button inside a dialog ("dialog-" + id) that runs a workflow command;
// enabled while no job runs, whatever dialog is open.
controls::Button* workflow_button(const FormView& view, std::string_view id, std::string_view label,
                                  std::shared_ptr<const WorkflowAction> action);
// One button per allowed value of the setting `key` (a literal: the action
// keeps it), in a column; a click sets the setting to that value.
QWidget* choice(const FormView& view, std::string_view key, std::span<const controls::Choice> table);
// The same for exactly three values, sharing a strip's width.
QWidget* choice_row(const FormView& view, std::string_view key, std::span<const controls::Choice, 3> table);
// A − / value / + stepper of the setting `key` showing `value`; the outer
// buttons step the setting by −1 and +1, the value button runs `edit` (the
// numeric form for the key and the value).
QWidget* number(const FormView& view, std::string_view key, std::string_view label, std::int32_t value, Action edit);
// A checkbox line that runs `action`.
controls::Button* checkbox(const FormView& view, std::string_view id, std::string_view label, bool checked,
                           Action action);

}  // namespace quillory::gui::form_controls
