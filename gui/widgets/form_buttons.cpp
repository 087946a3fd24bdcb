/*
 * Builds choice lists, steppers and checkboxes out of buttons, from values the caller passes in.
 * choice_buttons makes the buttons that choice_column stacks and choice_strip hands to segmented,
 * while number_stepper and checkbox call icon_button themselves. No current value is stored for
 * later: a click is passed to the handler, which has to act on it. The handlers are copied or
 * moved into the buttons, so the caller's own function objects need not outlive the call.
 */
#include "gui/widgets/form_buttons.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <utility>

#include "gui/widgets/theme.h"

namespace quillory::gui::controls {
namespace {

using theme::Role;

// Passes the length along because a string_view need not end in a null character.
QString from_utf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::string joined(std::string_view key, std::string_view suffix) {
  std::string id(key);
  id += suffix;
  return id;
}

}  // namespace

// A negative value keeps its sign after the hyphen, so key "shift" with -1 gives "shift--1".
std::string choice_id(std::string_view key, std::int32_t value) { return joined(key, "-" + std::to_string(value)); }

std::vector<Button*> choice_buttons(std::string_view key, std::span<const Choice> table,
                                    std::optional<std::int64_t> current, bool enabled, const ChooseHandler& on_choose) {
  std::vector<Button*> buttons;
  buttons.reserve(table.size());
  for (const Choice& entry : table) {
    // The entry's 32-bit value is widened for the comparison, so a current value beyond 32 bits
    // matches nothing instead of wrapping. Entries with equal values would all be selected and
    // share one id.
    const bool selected = current.has_value() && *current == entry.value;
    Button* button = icon_button(choice_id(key, entry.value), entry.label, enabled, selected);
    // Copies the handler and the number: the click comes after this function has returned, when
    // `entry` and perhaps the table are gone.
    if (enabled && on_choose) button->set_on_click([on_choose, value = entry.value] { on_choose(value); });
    buttons.push_back(button);
  }
  return buttons;
}

QWidget* choice_column(std::string_view key, std::span<const Choice> table, std::optional<std::int64_t> current,
                       bool enabled, const ChooseHandler& on_choose) {
  // The column has no parent yet, so the caller must place it. Adding the buttons to its layout
  // makes them its children, and they are deleted with it.
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(theme::button_gap);
  for (Button* button : choice_buttons(key, table, current, enabled, on_choose)) layout->addWidget(button);
  return column;
}

QWidget* choice_strip(std::string_view key, std::span<const Choice, 3> table, std::optional<std::int64_t> current,
                      bool enabled, const ChooseHandler& on_choose) {
  const std::vector<Button*> buttons = choice_buttons(key, table, current, enabled, on_choose);
  // A vector of Button* does not convert to a vector of QWidget*, so the pointers are copied over
  // in table order.
  std::vector<QWidget*> items(buttons.begin(), buttons.end());
  return segmented(items);
}

std::string number_text(std::string_view key, std::int32_t value) {
  // The key matters as well as the value: 0 under another key reads "0".
  if (key == "colorCount" && value == 0) return "Auto";
  return std::to_string(value);
}

QWidget* number_stepper(std::string_view key, std::string_view label, std::int32_t value, bool enabled,
                        const StepperHandlers& handlers) {
  const QString label_text = from_utf8(label);
  Button* down = icon_button(joined(key, "-down"), "\u2212", enabled, false);
  Button* shown = icon_button(joined(key, "-value"), number_text(key, value), enabled, false);
  Button* up = icon_button(joined(key, "-up"), "+", enabled, false);
  // The buttons show just a sign or a number, so the label goes into the accessible names:
  // "Radius" gives "Decrease Radius", "Edit Radius" and "Increase Radius".
  down->setAccessibleName(QStringLiteral("Decrease ") + label_text);
  shown->setAccessibleName(QStringLiteral("Edit ") + label_text);
  up->setAccessibleName(QStringLiteral("Increase ") + label_text);
  shown->set_label_family(theme::monospace_family, true);
  if (enabled) {
    if (handlers.step) {
      // The handler gets a direction, not a new value. No range is checked here, so limits are the
      // handler's concern.
      down->set_on_click([step = handlers.step] { step(-1); });
      up->set_on_click([step = handlers.step] { step(+1); });
    }
    if (handlers.edit) shown->set_on_click(handlers.edit);
  }

  // Groups the three buttons in one widget, because row is given a single widget beside the label.
  auto* buttons = new QWidget;
  auto* layout = new QHBoxLayout(buttons);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(theme::button_gap);
  for (Button* button : {down, shown, up}) layout->addWidget(button, 0, Qt::AlignVCenter);
  return row(label, buttons);
}

Button* checkbox(std::string_view id, std::string_view label, bool checked, bool enabled,
                 std::function<void()> on_click) {
  // Passes false for selected even when checked; the state shows in the box painted below.
  Button* button = icon_button(id, label, enabled, false);
  button->pack_at_start(theme::row_gap);
  const QSize box_size(theme::checkbox_box_size, theme::checkbox_box_size);
  // `checked` is captured by value, so the box paints the state it was built with.
  button->set_leading(box_size, [checked](QPainter& painter, const QRect& box, const ButtonLook&) {
    const qreal border = theme::border_width;
    QPainterPath outer;
    outer.addRoundedRect(QRectF(box), theme::checkbox_radius, theme::checkbox_radius);
    QPainterPath inner;
    // Shrinking the corner radius by the border width as well keeps the border equally thick
    // around the corners.
    inner.addRoundedRect(QRectF(box).adjusted(border, border, -border, -border), theme::checkbox_radius - border,
                         theme::checkbox_radius - border);
    painter.fillPath(outer, theme::color(checked ? Role::accent : Role::muted));
    // When checked, both shapes get the accent colour, so no separate border is seen.
    painter.fillPath(inner, theme::color(checked ? Role::accent : Role::control));
    if (!checked) return;
    QFont mark_font = painter.font();
    mark_font.setPixelSize(theme::mark_px);
    // Restores the painter's font and pen afterwards, so the mark's settings do not leak into
    // later painting.
    painter.save();
    painter.setFont(mark_font);
    painter.setPen(theme::color(Role::on_accent));
    painter.drawText(box, Qt::AlignCenter, QStringLiteral("\u2713"));
    painter.restore();
  });
  if (enabled && on_click) button->set_on_click(std::move(on_click));
  return button;
}

}  // namespace quillory::gui::controls
