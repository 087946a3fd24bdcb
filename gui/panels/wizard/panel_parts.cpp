/*
 * Supplies the small building blocks of the wizard's panels: labels, rows and columns, two painted
 * widgets and the buttons that run a workflow action. The widgets are created without a parent, so
 * the caller has to place them in a layout or otherwise own them. Buttons pass through
 * workflow_control, which wraps the action for the shared form controls.
 */
#include "gui/panels/wizard/panel_parts.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>
#include <utility>

namespace quillory::gui::wizard_parts {

// The size is passed along because a string_view need not end in a null character.
QString text_of(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QLabel* text(std::string_view text, theme::Role role, int px, bool wrap) {
  auto* label = new QLabel(text_of(text));
  QFont font = label->font();
  font.setPixelSize(px);
  label->setFont(font);
  QPalette palette = label->palette();
  // The colour is looked up once, at creation, whereas Box and Swatch look theirs up at each
  // paint.
  palette.setColor(QPalette::WindowText, theme::color(role));
  label->setPalette(palette);
  label->setWordWrap(wrap);
  return label;
}

QWidget* column(std::initializer_list<QWidget*> items, int spacing) {
  auto* widget = new QWidget;
  auto* layout = new QVBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  for (QWidget* item : items) {
    // A null item is skipped, so a caller can leave out an optional part in place. The layout
    // makes the added widgets children of this one.
    if (item != nullptr) layout->addWidget(item);
  }
  return widget;
}

QWidget* line(std::initializer_list<QWidget*> items, int spacing, bool pack) {
  auto* widget = new QWidget;
  auto* layout = new QHBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  for (QWidget* item : items) {
    if (item != nullptr) layout->addWidget(item);
  }
  // The stretch takes the spare width, which keeps the items together at the start of the row.
  if (pack) layout->addStretch(1);
  return widget;
}

Box::Box(QColor background, Edges edges) : background_(std::move(background)), edges_(edges) {}

void Box::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // An invalid colour means no fill, so whatever lies behind shows through.
  if (background_.isValid()) painter.fillRect(rect(), background_);
  const QColor divider = theme::color(theme::Role::divider);
  if (edges_.top) painter.fillRect(0, 0, width(), theme::border_width, divider);
  if (edges_.bottom) painter.fillRect(0, height() - theme::border_width, width(), theme::border_width, divider);
  if (edges_.left) painter.fillRect(0, 0, theme::border_width, height(), divider);
}

Swatch::Swatch(QColor color, int size, int radius) : color_(std::move(color)), radius_(radius) {
  setFixedSize(size, size);
  // Clicks pass through to the widget beneath, so a swatch placed on a button does not block it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Swatch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(theme::color(theme::Role::divider), theme::border_width));
  painter.setBrush(color_);
  // A pen is centred on its path. The half pixel inset keeps a line one pixel wide inside the
  // widget: at size 20 the path runs from 0.5 to 19.5.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
}

QColor unit_color(float red, float green, float blue, float alpha) {
  auto byte = [](float value) {
    const long rounded = std::lround(static_cast<double>(value) * 255.0);
    // Values outside 0 to 1 are cut off after rounding: 0.5 gives 128, and 1.2 gives 306, which
    // becomes 255.
    return static_cast<int>(rounded < 0 ? 0 : rounded > 255 ? 255 : rounded);
  };
  return QColor(byte(red), byte(green), byte(blue), byte(alpha));
}

Action run_workflow(WorkflowAction action) {
  return Action::workflow_action(std::make_shared<const WorkflowAction>(std::move(action)));
}

controls::Button* workflow_control(const form_controls::FormView& form, std::string_view id, std::string_view label,
                                   bool enabled, bool selected, WorkflowAction action) {
  return form_controls::control(form, id, label, enabled, selected, run_workflow(std::move(action)));
}

controls::Button* disclosure(const form_controls::FormView& form, std::string_view id, std::string_view title,
                             std::uint8_t index, bool expanded) {
  // Passing a bool and a WorkflowAction selects the overload below, so this does not call itself.
  return disclosure(form, id, title, expanded, WorkflowAction{workflow::ToggleDisclosure{index}});
}

controls::Button* disclosure(const form_controls::FormView& form, std::string_view id, std::string_view title,
                             bool expanded, WorkflowAction action) {
  const std::string label = std::string(expanded ? "\u2212" : "+") + " " + std::string(title);
  // The button is disabled while the form is busy, so the section cannot be toggled then.
  controls::Button* button = workflow_control(form, id, label, !form.busy, false, std::move(action));
  button->pack_at_start(theme::button_gap);
  return button;
}

}  // namespace quillory::gui::wizard_parts
