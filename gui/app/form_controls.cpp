// The view's header comes before any Qt header: Qt's keyword macro "slots"
// would otherwise rewrite an engine member of that name.
#include "gui/app/quillory_app.h"
// (keep this order)
#include "gui/app/form_controls.h"

#include <string>
#include <utility>

namespace quillory::gui::form_controls {
namespace {

// The element keeps the action it was built with; every click dispatches an
// unchanged copy, however often it comes.
std::function<void()> dispatching(const Dispatch& dispatch, Action action) {
  // The handler owns a copy of the dispatch, so a click still works after the FormView is gone;
  // with an empty dispatch the click does nothing.
  return [dispatch, action = std::move(action)] {
    if (dispatch) dispatch(action.clone());
  };
}

}  // namespace

FormView FormView::of(const QuilloryApp& app, Dispatch dispatch) {
  return FormView{.busy = app.busy,
                  .dialog_open = app.dialog.has_value(),
                  .settings = app.settings.to_json(),
                  .dispatch = std::move(dispatch)};
}

std::optional<std::int64_t> current_value(const Json& settings, std::string_view key) {
  const Json* stored = json_read::find(settings, key);
  if (stored == nullptr) return std::nullopt;
  return json_read::integer_value(*stored);
}

// The caller's condition is tested first, so an open dialog can only take permission away: with
// `enabled` true, SetSetting passes without a dialog and fails with one, while CloseDialog passes
// in both cases.
bool control_enabled(bool enabled, bool dialog_open, Action::Kind kind) {
  if (!enabled) return false;
  if (!dialog_open) return true;
  return kind == Action::ConfirmPaste || kind == Action::CloseDialog || kind == Action::AnswerOverwrite;
}

controls::Button* control(const FormView& view, std::string_view id, std::string_view label, bool enabled,
                          bool selected, Action action) {
  // The kind has to be read here, before the action is moved into the click handler.
  const bool effective = control_enabled(enabled, view.dialog_open, action.kind);
  controls::Button* button = controls::icon_button(id, label, effective, selected);
  if (effective) button->set_on_click(dispatching(view.dispatch, std::move(action)));
  return button;
}

controls::Button* workflow_button(const FormView& view, std::string_view id, std::string_view label,
                                  std::shared_ptr<const WorkflowAction> action) {
  const bool enabled = !view.busy;
  // Callers pass the bare id, as the prefix is added here: "close" becomes "dialog-close".
  controls::Button* button = controls::icon_button("dialog-" + std::string(id), label, enabled, false);
  if (enabled) button->set_on_click(dispatching(view.dispatch, Action::workflow_action(std::move(action))));
  return button;
}

namespace {

// The handler holds only a view of the key's characters, so they must outlive the control: a
// string literal does, a temporary string would not.
controls::ChooseHandler setting_chooser(const FormView& view, std::string_view key) {
  return [dispatch = view.dispatch, key](std::int32_t value) {
    if (dispatch) dispatch(Action::set_setting(key, Json(value)));
  };
}

bool choice_enabled(const FormView& view) { return control_enabled(!view.busy, view.dialog_open, Action::SetSetting); }

}  // namespace

QWidget* choice(const FormView& view, std::string_view key, std::span<const controls::Choice> table) {
  return controls::choice_column(key, table, current_value(view.settings, key), choice_enabled(view),
                                 setting_chooser(view, key));
}

// The span's fixed extent lets the compiler refuse an array of any other length.
QWidget* choice_row(const FormView& view, std::string_view key, std::span<const controls::Choice, 3> table) {
  return controls::choice_strip(key, table, current_value(view.settings, key), choice_enabled(view),
                                setting_chooser(view, key));
}

QWidget* number(const FormView& view, std::string_view key, std::string_view label, std::int32_t value, Action edit) {
  // One flag serves the whole stepper, so both the step and the edit must be allowed. StepSetting
  // is refused under every dialog, which disables the stepper then, whatever `edit` is. The number
  // shown is the caller's `value`; the settings in the view are not consulted.
  const bool enabled = control_enabled(!view.busy, view.dialog_open, Action::StepSetting) &&
                       control_enabled(!view.busy, view.dialog_open, edit.kind);
  const controls::StepperHandlers handlers{
      .step =
          [dispatch = view.dispatch, key](std::int32_t delta) {
            if (dispatch) dispatch(Action::step_setting(key, delta));
          },
      .edit = dispatching(view.dispatch, std::move(edit)),
  };
  return controls::number_stepper(key, label, value, enabled, handlers);
}

controls::Button* checkbox(const FormView& view, std::string_view id, std::string_view label, bool checked,
                           Action action) {
  // Worked out ahead of the call because the action is moved away among its arguments, whose
  // evaluation order the language leaves open.
  const bool enabled = control_enabled(!view.busy, view.dialog_open, action.kind);
  return controls::checkbox(id, label, checked, enabled, dispatching(view.dispatch, std::move(action)));
}

}  // namespace quillory::gui::form_controls
