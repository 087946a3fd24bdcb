#pragma once
// The form controls as widgets: a choice column and strip (one button per
// allowed value of a setting), a − / value / + stepper and a checkbox. They
// take the current value, whether they are enabled and what a click does;
// binding them to the application's settings and actions is the
// application's part. A disabled control gets no click handler at all.
//
// Element ids come from the setting's key, so they stay the same from frame
// to frame: key + "-" + value for a choice, key + "-down" / "-value" / "-up"
// for a stepper.

#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gui/widgets/controls.h"

namespace quillory::gui::controls {

// One allowed value of a setting and the text its button shows.
struct Choice {
  std::string_view label;
  std::int32_t value;
};

using ChooseHandler = std::function<void(std::int32_t value)>;

// "paletteMode-2": the key, a hyphen and the value in decimal.
std::string choice_id(std::string_view key, std::int32_t value);

// One button per entry, in table order; the entry equal to `current` is
// selected, and none is when there is no current value or no entry matches.
std::vector<Button*> choice_buttons(std::string_view key, std::span<const Choice> table,
                                    std::optional<std::int64_t> current, bool enabled, const ChooseHandler& on_choose);
// The buttons stacked in a column 4 px apart.
QWidget* choice_column(std::string_view key, std::span<const Choice> table, std::optional<std::int64_t> current,
                       bool enabled, const ChooseHandler& on_choose);
// Three buttons sharing a strip's width equally.
QWidget* choice_strip(std::string_view key, std::span<const Choice, 3> table, std::optional<std::int64_t> current,
                      bool enabled, const ChooseHandler& on_choose);

// The stepper's read-out: the value in decimal, except "Auto" for a colour
// count of 0 (the count is then found from the image).
std::string number_text(std::string_view key, std::int32_t value);

struct StepperHandlers {
  std::function<void(std::int32_t delta)> step;  // −1 from the minus button, +1 from the plus button
  std::function<void()> edit;                    // the value button: type a number instead
};

// A row with the label and, at its far end, the buttons "−", the value and "+".
QWidget* number_stepper(std::string_view key, std::string_view label, std::int32_t value, bool enabled,
                        const StepperHandlers& handlers);

// A line with a 14 px box (accent with "✓" when checked, empty with a muted
// border when not) and the label; the whole line is the click target.
Button* checkbox(std::string_view id, std::string_view label, bool checked, bool enabled,
                 std::function<void()> on_click);

}  // namespace quillory::gui::controls
