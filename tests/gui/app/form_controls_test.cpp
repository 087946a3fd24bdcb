/*
 * Builds the form's buttons, choices, steppers and checkboxes from a FormView, clicks them with
 * mouse events and looks at the actions that come out. A FormView carries the busy and dialog
 * flags, the settings as JSON and a dispatch callback, which here appends to a Recorder. The
 * builders hand over ownership of the widget, hence the unique_ptr around every result. What a
 * control shows comes from the settings in the view, and a click reports an action through the
 * callback.
 */
#include "gui/app/form_controls.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "engine/document/document_controls.h"

namespace quillory::gui::form_controls {
namespace {

// The dispatched actions, in click order.
struct Recorder {
  std::vector<Action> actions;
  Dispatch dispatch() {
    // The callback points back at this recorder, so the recorder must stay in place and outlive
    // the view and its widgets. Tests declare it first, which makes it the last to be destroyed.
    return [this](Action action) { actions.push_back(std::move(action)); };
  }
};

FormView view_with(Recorder& recorder, bool busy, bool dialog_open, DocumentSettings settings = {}) {
  // The settings are turned into JSON here, once; a later change to a DocumentSettings object does
  // not reach the view.
  return FormView{
      .busy = busy, .dialog_open = dialog_open, .settings = settings.to_json(), .dispatch = recorder.dispatch()};
}

controls::Button* find_button(const QWidget* root, const char* id) {
  // The search covers the descendants of root and not root itself, so controls that are a single
  // button are used directly instead.
  auto* found = root->findChild<controls::Button*>(QString::fromUtf8(id));
  EXPECT_NE(found, nullptr) << id;
  return found;
}

// Every control is clicked through the real mouse path, so that a disabled
// one proves it has no effect, not merely a flag.
void click(controls::Button* button) {
  // The button is never shown or laid out, so it gets a size by hand that is sure to contain the
  // click point.
  button->resize(120, 28);
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(10, 10));
}

TEST(FormControlsCurrentValue, OnlyAStoredSignedIntegerCounts) {
  // Parsed from text because the parser decides the type of each number: 3.0 stays a fraction
  // although its value is whole.
  const Json settings = Json::parse(R"({
    "quality": 2, "backgroundMode": -1, "antiAlias": true, "palette": [0.5, 1],
    "fraction": 2.5, "whole": 3.0, "text": "2", "nothing": null,
    "largest": 9223372036854775807, "beyond": 9223372036854775808, "smallest": -9223372036854775808
  })");
  struct Case {
    const char* key;
    std::optional<std::int64_t> want;
  };
  // "beyond" is one more than a signed 64-bit integer can hold, so it must read as absent rather
  // than wrap round to the smallest value. "Quality" shows that keys are compared by case.
  const Case cases[] = {
      {"quality", 2},
      {"backgroundMode", -1},
      {"largest", std::numeric_limits<std::int64_t>::max()},
      {"smallest", std::numeric_limits<std::int64_t>::min()},
      {"beyond", std::nullopt},
      {"antiAlias", std::nullopt},
      {"palette", std::nullopt},
      {"fraction", std::nullopt},
      {"whole", std::nullopt},  // written as a fraction, so not an integer
      {"text", std::nullopt},
      {"nothing", std::nullopt},
      {"missing", std::nullopt},
      {"Quality", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(current_value(settings, c.key), c.want) << c.key;
  // Settings that are not an object at all give no value either, and no exception.
  EXPECT_EQ(current_value(Json::array({1, 2}), "quality"), std::nullopt);
}

TEST(FormControlsEnabled, AnOpenDialogLeavesOnlyItsOwnAnswers) {
  // Runs through all kinds, so a new one is covered by itself; if it answers a dialog it must be
  // added to the condition below.
  for (int kind = 0; kind < Action::kKindCount; ++kind) {
    const auto k = static_cast<Action::Kind>(kind);
    const bool answers_dialog = k == Action::ConfirmPaste || k == Action::CloseDialog || k == Action::AnswerOverwrite;
    EXPECT_TRUE(control_enabled(true, false, k)) << kind;
    EXPECT_FALSE(control_enabled(false, false, k)) << kind;
    // The dialog rule can only take away: a control its caller has disabled stays disabled even if
    // it would answer the dialog.
    EXPECT_FALSE(control_enabled(false, true, k)) << kind;
    EXPECT_EQ(control_enabled(true, true, k), answers_dialog) << kind;
  }
}

TEST(FormControlsControl, EachClickDispatchesAnUnchangedCopy) {
  Recorder recorder;
  const FormView view = view_with(recorder, false, false);
  // The two flags are enabled, then selected. The tests below pass true and false to tell them
  // apart.
  std::unique_ptr<controls::Button> button(
      control(view, "quality-high", "High", true, true, Action::set_setting("quality", Json(0))));
  EXPECT_EQ(button->objectName(), "quality-high");
  EXPECT_EQ(button->label(), "High");
  EXPECT_TRUE(button->selected());
  EXPECT_EQ(button->kind(), controls::ButtonKind::icon);
  click(button.get());
  // Had the button handed out its own action instead of a copy, the second click would report 99
  // rather than 0.
  recorder.actions.back().value = 99;  // the receiver may change its copy
  click(button.get());
  ASSERT_EQ(recorder.actions.size(), 2u);
  EXPECT_EQ(recorder.actions[1].kind, Action::SetSetting);
  EXPECT_EQ(recorder.actions[1].key, "quality");
  EXPECT_EQ(recorder.actions[1].value, Json(0));
}

TEST(FormControlsControl, WithTheReplaceImageDialogOpenOnlyItsAnswersWork) {
  Recorder recorder;
  // The control leaves "busy" to its caller: a busy view alone disables nothing.
  const FormView view = view_with(recorder, true, true);
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2});
  std::unique_ptr<controls::Button> header(control(view, "header-open", "Open", true, false, Action::of(Action::Open)));
  std::unique_ptr<controls::Button> replace(
      control(view, "dialog-replace", "Replace", true, false, Action::confirm_paste(bytes)));
  std::unique_ptr<controls::Button> close(
      control(view, "dialog-cancel", "Cancel", true, false, Action::of(Action::CloseDialog)));
  // Its caller passed true as for the other two, so it is the open dialog that disables it.
  EXPECT_FALSE(header->enabled());
  EXPECT_TRUE(replace->enabled());
  EXPECT_TRUE(close->enabled());
  click(header.get());
  click(replace.get());
  click(close.get());
  // Three clicks but two actions: the one on the header button had no effect.
  ASSERT_EQ(recorder.actions.size(), 2u);
  EXPECT_EQ(recorder.actions[0].kind, Action::ConfirmPaste);
  // Compares addresses, not contents: the image bytes are shared all the way through and never
  // copied.
  EXPECT_EQ(recorder.actions[0].bytes.get(), bytes.get());
  EXPECT_EQ(recorder.actions[1].kind, Action::CloseDialog);
}

TEST(FormControlsWorkflowButton, PrefixedIdAndEnabledWhileNoJobRuns) {
  const std::shared_ptr<const WorkflowAction> none;
  for (bool busy : {false, true}) {
    SCOPED_TRACE(busy);
    Recorder recorder;
    // The dialog flag is set in both passes, and the button still works when no job runs. Unlike
    // control(), this builder follows the busy flag.
    const FormView view = view_with(recorder, busy, true);
    std::unique_ptr<controls::Button> button(workflow_button(view, "rename-apply", "Rename", none));
    EXPECT_EQ(button->objectName(), "dialog-rename-apply");
    EXPECT_FALSE(button->selected());
    EXPECT_EQ(button->enabled(), !busy);
    click(button.get());
    // Fatal, because the code below reads the first action. The kind is Workflow even though the
    // button was given a null workflow action.
    ASSERT_EQ(recorder.actions.size(), busy ? 0u : 1u);
    if (!busy) {
      EXPECT_EQ(recorder.actions[0].kind, Action::Workflow);
    }
  }
}

// The number is the value stored in the settings and also the end of the button's id, so "Low"
// becomes "quality-2".
const controls::Choice kQuality[] = {{"High", 0}, {"Medium", 1}, {"Low", 2}};

TEST(FormControlsChoice, TheStoredQualitySelectsItsButtonAndAClickSetsTheSetting) {
  Recorder recorder;
  DocumentSettings settings;
  // Not the first entry, so a builder that simply selected the first button would fail.
  settings.quality = 2;
  const FormView view = view_with(recorder, false, false, settings);
  std::unique_ptr<QWidget> column(choice(view, "quality", kQuality));
  EXPECT_FALSE(find_button(column.get(), "quality-0")->selected());
  EXPECT_FALSE(find_button(column.get(), "quality-1")->selected());
  EXPECT_TRUE(find_button(column.get(), "quality-2")->selected());
  click(find_button(column.get(), "quality-0"));
  ASSERT_EQ(recorder.actions.size(), 1u);
  EXPECT_EQ(recorder.actions[0].kind, Action::SetSetting);
  EXPECT_EQ(recorder.actions[0].key, "quality");
  EXPECT_EQ(recorder.actions[0].value, Json(0));
  // A fraction here would be stored and then read back as no value, since current_value() counts
  // integers alone.
  EXPECT_TRUE(recorder.actions[0].value.is_number_integer());

  // A table without the stored value selects nothing; a key the settings
  // lack selects nothing either.
  const controls::Choice high_only[] = {{"High", 0}};
  std::unique_ptr<QWidget> unmatched(choice(view, "quality", high_only));
  EXPECT_FALSE(find_button(unmatched.get(), "quality-0")->selected());
  const controls::Choice row_table[] = {{"A", 0}, {"B", 1}, {"C", 2}};
  // The row takes exactly three choices, fixed in the type of the span, so the array has to be
  // converted explicitly.
  std::unique_ptr<QWidget> strip(choice_row(view, "colorCount", std::span<const controls::Choice, 3>(row_table)));
  for (const char* id : {"colorCount-0", "colorCount-1", "colorCount-2"}) {
    EXPECT_FALSE(find_button(strip.get(), id)->selected());
  }
}

TEST(FormControlsChoice, BusyOrAnOpenDialogDisablesEveryFormControl) {
  struct Case {
    bool busy, dialog_open;
  };
  // One flag at a time, so each is shown to be enough alone. Busy has to be handled by these
  // builders, as control() leaves it to its caller.
  for (const Case c : {Case{true, false}, Case{false, true}}) {
    SCOPED_TRACE(c.busy);
    Recorder recorder;
    const FormView view = view_with(recorder, c.busy, c.dialog_open);
    std::unique_ptr<QWidget> column(choice(view, "quality", kQuality));
    std::unique_ptr<QWidget> strip(choice_row(view, "quality", std::span<const controls::Choice, 3>(kQuality)));
    std::unique_ptr<QWidget> stepper(number(view, "complexity", "Complexity", 5, Action::of(Action::Open)));
    std::unique_ptr<controls::Button> box(
        checkbox(view, "skipReview", "Skip this page next time", true, Action::of(Action::ToggleSkipReview)));
    std::vector<controls::Button*> buttons{box.get()};
    for (const QWidget* root : {column.get(), strip.get(), stepper.get()}) {
      for (controls::Button* b : root->findChildren<controls::Button*>()) buttons.push_back(b);
    }
    // One checkbox, three buttons in the column, three in the row, and three in the stepper: down,
    // value and up. The count guards against a search that finds too few and passes for nothing.
    EXPECT_EQ(buttons.size(), 1u + 3u + 3u + 3u);
    for (controls::Button* button : buttons) {
      EXPECT_FALSE(button->enabled()) << button->objectName().toStdString();
      click(button);
    }
    EXPECT_TRUE(recorder.actions.empty());
  }
}

TEST(FormControlsNumber, StepsTheSettingAndOpensTheFormFromTheValue) {
  Recorder recorder;
  const FormView view = view_with(recorder, false, false);
  // An arbitrary action with a marker key, to show that the value button sends on what its caller
  // gave it.
  std::unique_ptr<QWidget> stepper(
      number(view, "colorCount", "Number of colors", 0, Action::with_key(Action::ToggleAutoUpdate, "marker")));
  controls::Button* value = find_button(stepper.get(), "colorCount-value");
  // Zero colors reads as "Auto", while the complexity stepper below shows the same zero as a plain
  // number.
  EXPECT_EQ(value->label(), "Auto");
  // The visible label is just the current value, so the accessible name has to say what the button
  // edits.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(value)->text(QAccessible::Name), "Edit Number of colors");
  click(find_button(stepper.get(), "colorCount-down"));
  click(find_button(stepper.get(), "colorCount-up"));
  click(value);
  ASSERT_EQ(recorder.actions.size(), 3u);
  EXPECT_EQ(recorder.actions[0].kind, Action::StepSetting);
  EXPECT_EQ(recorder.actions[0].key, "colorCount");
  EXPECT_EQ(recorder.actions[0].delta, -1);
  EXPECT_EQ(recorder.actions[1].delta, +1);
  EXPECT_EQ(recorder.actions[2].kind, Action::ToggleAutoUpdate);
  EXPECT_EQ(recorder.actions[2].key, "marker");

  std::unique_ptr<QWidget> complexity(number(view, "complexity", "Complexity", 0, Action::of(Action::Open)));
  EXPECT_EQ(find_button(complexity.get(), "complexity-value")->label(), "0");
}

TEST(FormControlsCheckbox, RunsItsActionAndKeepsItsLabelForAccessibility) {
  Recorder recorder;
  const FormView view = view_with(recorder, false, false);
  std::unique_ptr<controls::Button> box(
      checkbox(view, "thin-stroke", "Thin outline", false, Action::of(Action::ToggleThinStroke)));
  EXPECT_EQ(box->objectName(), "thin-stroke");
  // Read through the accessibility interface, which is where a screen reader would look for it.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(box.get())->text(QAccessible::Name), "Thin outline");
  click(box.get());
  ASSERT_EQ(recorder.actions.size(), 1u);
  EXPECT_EQ(recorder.actions[0].kind, Action::ToggleThinStroke);
}

}  // namespace
}  // namespace quillory::gui::form_controls
