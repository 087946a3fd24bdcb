#include "gui/app/quillory_app.h"
// (the view's header first, then Qt's)
#include "gui/panels/workflows/color_picker.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "gui/app/dialog_model.h"
#include "gui/panels/workflows/color_picker_model.h"
#include "gui/widgets/text_field.h"
#include "gui/widgets/theme.h"

namespace quillory::gui {

namespace {

color_picker::Hsv hsv_of(const std::array<float, 3>& kept) { return {kept[0], kept[1], kept[2]}; }
std::array<float, 3> kept_of(const color_picker::Hsv& hsv) { return {hsv.hue, hsv.saturation, hsv.value}; }

bool picker_form_open(const std::optional<Dialog>& dialog) {
  const Form* shown = dialog ? std::get_if<Form>(&*dialog) : nullptr;
  return shown != nullptr &&
         (std::holds_alternative<form::PaletteColor>(*shown) || std::holds_alternative<form::PaintColor>(*shown));
}

// A channel as the byte the Hex text shows for it.
int channel_byte(float channel) {
  const double scaled = std::round(static_cast<double>(std::clamp(channel, 0.0f, 1.0f)) * 255.0);
  return static_cast<int>(std::clamp(scaled, 0.0, 255.0));
}

QColor opaque(const RgbColor& rgb) {
  return QColor(channel_byte(rgb.red), channel_byte(rgb.green), channel_byte(rgb.blue));
}

// The marker: a 14 px circle on its point, a 1 px black ring around a 2 px
// white one, so it shows on light and dark colours alike.
void draw_marker(QPainter& painter, QPointF centre) {
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(Qt::black, 1));
  painter.drawEllipse(centre, 6.5, 6.5);
  painter.setPen(QPen(Qt::white, 2));
  painter.drawEllipse(centre, 5.0, 5.0);
}

// One of the two surfaces. It paints the picker's colour as the view shows
// it, records where it was laid out (in window pixels), and turns the left
// button into drags. Moves and the release are followed anywhere in the
// window, so dragging past an edge pins the value and letting go outside
// ends the drag; the surface may be rebuilt in the middle of a drag, as the
// drag itself lives in the view.
class PickerSurface final : public QWidget {
 public:
  PickerSurface(QuilloryApp& app, std::uint8_t index, QWidget* parent) : QWidget(parent), app_(app), index_(index) {
    setObjectName(QString(color_picker::kSurfaceName) + QString::number(index));
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(index == 0 ? color_picker::kSquareHeight : color_picker::kStripHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    qApp->installEventFilter(this);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    record_bounds();
    const color_picker::Hsv shown = hsv_of(app_.picker_display());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    const double radius = index_ == 0 ? 6.0 : 7.0;
    QPainterPath outline;
    outline.addRoundedRect(area, radius, radius);
    painter.setClipPath(outline);
    if (index_ == 0) {
      painter.fillRect(area, opaque(color_picker::hsv_to_rgb({shown.hue, 1, 1})));
      QLinearGradient whites(area.topLeft(), area.topRight());
      whites.setColorAt(0, QColor(255, 255, 255, 255));
      whites.setColorAt(1, QColor(255, 255, 255, 0));
      painter.fillRect(area, whites);
      QLinearGradient blacks(area.topLeft(), area.bottomLeft());
      blacks.setColorAt(0, QColor(0, 0, 0, 0));
      blacks.setColorAt(1, QColor(0, 0, 0, 255));
      painter.fillRect(area, blacks);
      const color_picker::Point at = color_picker::square_marker(shown);
      painter.setClipping(false);
      draw_marker(painter, {at.x * area.width(), at.y * area.height()});
    } else {
      // Six equal segments, red through yellow, green, cyan, blue and
      // magenta back to red.
      static const std::array<QColor, 7> kHues{QColor(0xFF, 0, 0),    QColor(0xFF, 0xFF, 0), QColor(0, 0xFF, 0),
                                               QColor(0, 0xFF, 0xFF), QColor(0, 0, 0xFF),    QColor(0xFF, 0, 0xFF),
                                               QColor(0xFF, 0, 0)};
      QLinearGradient hues(area.topLeft(), area.topRight());
      for (std::size_t i = 0; i < kHues.size(); ++i) hues.setColorAt(static_cast<double>(i) / 6.0, kHues[i]);
      painter.fillRect(area, hues);
      const color_picker::Point at = color_picker::strip_marker(shown);
      painter.setClipping(false);
      draw_marker(painter, {at.x * area.width(), at.y * area.height()});
    }
  }

  void resizeEvent(QResizeEvent* event) override {
    record_bounds();
    QWidget::resizeEvent(event);
  }
  void moveEvent(QMoveEvent* event) override {
    record_bounds();
    QWidget::moveEvent(event);
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    record_bounds();
    app_.workflows.picker_drag = index_;
    drag_to(mapTo(window(), event->position()));
    event->accept();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    if (type != QEvent::MouseMove && type != QEvent::MouseButtonRelease) return false;
    // A surface of a frame already replaced leaves the drag to the new one.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!isVisible() || widget == nullptr || widget->window() != window()) return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (type == QEvent::MouseButtonRelease) {
      if (mouse->button() == Qt::LeftButton) app_.workflows.picker_drag.reset();
      return false;
    }
    // Which buttons are held plays no part: the drag lasts until the release.
    if (app_.workflows.picker_drag == index_) drag_to(widget->mapTo(window(), mouse->position()));
    return false;
  }

 private:
  void record_bounds() {
    if (window() == nullptr) return;
    const QPoint origin = mapTo(window(), QPoint(0, 0));
    app_.workflows.picker_bounds[index_] = {static_cast<float>(origin.x()), static_cast<float>(origin.y()),
                                            static_cast<float>(width()), static_cast<float>(height())};
  }
  void drag_to(QPointF window_point) {
    app_.picker_drag(index_, static_cast<float>(window_point.x()), static_cast<float>(window_point.y()));
  }

  QuilloryApp& app_;
  std::uint8_t index_;
};

// The current colour without its transparency, in a rounded square.
class Swatch final : public QWidget {
 public:
  Swatch(QColor colour, QWidget* parent) : QWidget(parent), colour_(colour) {
    setObjectName(color_picker::kSwatchName);
    setFixedSize(color_picker::kSwatchSide, color_picker::kSwatchSide);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme::color(theme::Role::divider), 1));
    painter.setBrush(colour_);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  }

 private:
  QColor colour_;
};

QWidget* field_view(const FormField& field, std::size_t index, QWidget* parent) {
  auto* view = new TextFieldView(field.field, parent);
  // Each field has its own id, so the focus finds it again after a rebuild.
  view->setObjectName(QString("dialog-field-%1").arg(index));
  view->setAccessibleName(QString::fromStdString(field.label));
  return view;
}

QWidget* captioned(const char* caption, QWidget* field, QWidget* parent) {
  auto* column = new QWidget(parent);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(theme::rem_px / 4);
  auto* label = new QLabel(caption, column);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, theme::color(theme::Role::muted));
  label->setPalette(palette);
  layout->addWidget(label);
  field->setParent(column);
  layout->addWidget(field);
  return column;
}

}  // namespace

void QuilloryApp::open_picker(Form picker_form, std::array<float, 4> bgra) {
  const color_picker::Opening opening = color_picker::open(bgra);
  workflows.picker_hsv = kept_of(opening.hsv);
  workflows.picker_drag.reset();
  form(std::move(picker_form), {FormField{"Hex", opening.hex}, FormField{"Opacity", opening.opacity}});
  TextField* hex = workflows.form_fields[0].field.get();
  hex->select_all();
  // The square, the strip and the swatch follow what is typed. Moving the
  // cursor or the selection changes nothing they show, and a rebuild in the
  // middle of a mouse selection would end it, so only a new text redraws.
  std::weak_ptr<const bool> alive = alive_;
  auto last = std::make_shared<std::string>(hex->value());
  QObject::connect(hex, &TextField::changed, hex, [this, alive, hex, last] {
    if (alive.expired() || hex->value() == *last) return;
    *last = hex->value();
    request_redraw();
  });
  request_redraw();
}

std::array<float, 3> QuilloryApp::picker_display() const {
  if (workflows.form_fields.empty()) return workflows.picker_hsv;
  return kept_of(color_picker::displayed(field(0), hsv_of(workflows.picker_hsv)));
}

void QuilloryApp::picker_drag(std::uint8_t surface, float x, float y) {
  if (surface > 1) return;
  const viewer::Bounds& laid_out = workflows.picker_bounds[surface];
  const color_picker::Hsv dragged =
      color_picker::drag(surface == 0 ? color_picker::Surface::square : color_picker::Surface::strip, x, y,
                         {laid_out.x, laid_out.y, laid_out.width, laid_out.height}, hsv_of(picker_display()));
  workflows.picker_hsv = kept_of(dragged);
  if (!workflows.form_fields.empty())
    workflows.form_fields[0].field->set(color_picker::to_hex(color_picker::hsv_to_rgb(dragged)));
  request_redraw();
}

std::expected<std::array<float, 4>, std::string> QuilloryApp::picked() const {
  return color_picker::picked(field(0), field(1));
}

QWidget* QuilloryApp::picker(QWidget* parent) {
  const color_picker::Hsv shown = hsv_of(picker_display());
  auto* body = new QWidget(parent);
  body->setObjectName("color-picker");
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(theme::rem_px * 3 / 4);
  column->addWidget(new PickerSurface(*this, 0, body));
  column->addWidget(new PickerSurface(*this, 1, body));

  auto* row = new QHBoxLayout();
  row->setSpacing(theme::rem_px / 2);
  row->addWidget(new Swatch(opaque(color_picker::hsv_to_rgb(shown)), body), 0, Qt::AlignBottom);
  if (workflows.form_fields.size() >= 2) {
    row->addWidget(captioned("Hex", field_view(workflows.form_fields[0], 0, body), body), 1, Qt::AlignBottom);
    QWidget* opacity = captioned("Opacity %", field_view(workflows.form_fields[1], 1, body), body);
    opacity->setFixedWidth(96);
    row->addWidget(opacity, 0, Qt::AlignBottom);
  }
  column->addLayout(row);
  return body;
}

QWidget* color_picker::dialog_field(QuilloryApp& app, const dialogs::FieldSlot& slot, QWidget* parent) {
  if (picker_form_open(app.dialog)) return slot.index == 0 ? app.picker(parent) : nullptr;
  if (slot.index >= app.workflows.form_fields.size()) return nullptr;
  return field_view(app.workflows.form_fields[slot.index], slot.index, parent);
}

}  // namespace quillory::gui
