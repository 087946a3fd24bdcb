#include "gui/viewer/viewer_widget.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>

#include "gui/viewer/scrollbars.h"
#include "gui/viewer/viewer_colors.h"
#include "gui/viewer/zoom.h"
#include "gui/worker/scene.h"

namespace quillory::gui::viewer {
namespace {

constexpr int kToolColumnWidth = 84;
constexpr int kPanButtonSize = 20;
constexpr int kPanIconSize = 14;
constexpr int kZoomButtonHeight = 22;
constexpr int kSliderKnobWidth = 14;
constexpr int kSliderKnobHeight = 8;
constexpr int kSliderTrackInset = 4;
constexpr int kBand = 17;  // the scrollbars' thickness
constexpr int kSliderPixels = 160;
static_assert(kBand == kScrollbarThickness && kSliderPixels == kSliderHeight);

// The window's button look until the shared widget kit takes over: the
// selected state is a property so that it lives in the application state.
QString button_style() {
  return QStringLiteral(
      "QPushButton, QToolButton { background: #313238; color: #E4E5E7; border: 1px solid #3D3E45;"
      " border-radius: 6px; padding: 0 4px; }"
      "QPushButton:disabled, QToolButton:disabled { color: #8B8D93; }"
      "QPushButton[selected=\"true\"] { background: #24324F; border-color: #2F6FEC; }"
      "QToolButton:hover:enabled { background: #3A3B42; }");
}

ViewPoint to_window(const QWidget& widget, const QPointF& local) {
  const QPointF p = widget.window() == &widget ? local : widget.mapTo(widget.window(), local);
  return {p.x(), p.y()};
}

Bounds bounds_in_window(const QWidget& widget) {
  const QPointF top_left = widget.window() == &widget ? QPointF(0, 0) : widget.mapTo(widget.window(), QPointF(0, 0));
  return {static_cast<float>(top_left.x()), static_cast<float>(top_left.y()), static_cast<float>(widget.width()),
          static_cast<float>(widget.height())};
}

std::uint32_t gesture_button(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton: return kButtonLeft;
    case Qt::RightButton: return kButtonRight;
    case Qt::MiddleButton: return kButtonMiddle;
    default: return 0;
  }
}

MoveButton move_button(Qt::MouseButtons buttons) {
  if (buttons == Qt::NoButton) return MoveButton::kNone;
  if (buttons & Qt::LeftButton) return MoveButton::kLeft;
  if (buttons & Qt::RightButton) return MoveButton::kRight;
  if (buttons & Qt::MiddleButton) return MoveButton::kMiddle;
  return MoveButton::kOther;
}

void set_selected(QPushButton* button, bool selected) {
  if (button->property("selected").toBool() == selected) return;
  button->setProperty("selected", selected);
  button->style()->unpolish(button);
  button->style()->polish(button);
}

QPushButton* text_button(QWidget* parent, const char* id, const QString& label, const QString& accessible,
                         const QString& tooltip) {
  auto* button = new QPushButton(label, parent);
  button->setObjectName(id);
  button->setAccessibleName(accessible);
  if (!tooltip.isEmpty()) button->setToolTip(tooltip);
  button->setFocusPolicy(Qt::StrongFocus);
  return button;
}

// What a screen reader sees of a scrollbar: its scroll value and range, and
// setting the value scrolls the image.
class ScrollbarAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit ScrollbarAccessible(ViewerScrollbar* bar) : QAccessibleWidget(bar, QAccessible::ScrollBar), bar_(bar) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QVariant currentValue() const override { return axis().value; }
  QVariant maximumValue() const override { return axis().max; }
  QVariant minimumValue() const override { return axis().min; }
  QVariant minimumStepSize() const override { return axis().arrow_step; }
  void setCurrentValue(const QVariant& value) override { bar_->scroll_to(value.toDouble()); }

 private:
  const ScrollAxis& axis() const { return bar_->axis_state(); }
  ViewerScrollbar* bar_;
};

// The zoom slider likewise: the zoom step, 0 to 300.
class SliderAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit SliderAccessible(ZoomSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider), slider_(slider) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QVariant currentValue() const override { return slider_->step(); }
  QVariant maximumValue() const override { return zoom::kLastStep; }
  QVariant minimumValue() const override { return 0; }
  QVariant minimumStepSize() const override { return 1; }
  void setCurrentValue(const QVariant& value) override { slider_->zoom_to(value.toLongLong()); }

 private:
  ZoomSlider* slider_;
};

QAccessibleInterface* viewer_accessible(const QString& class_name, QObject* object) {
  if (class_name == QLatin1String(ViewerScrollbar::staticMetaObject.className())) {
    if (auto* bar = qobject_cast<ViewerScrollbar*>(object)) return new ScrollbarAccessible(bar);
  }
  if (class_name == QLatin1String(ZoomSlider::staticMetaObject.className())) {
    if (auto* slider = qobject_cast<ZoomSlider*>(object)) return new SliderAccessible(slider);
  }
  return nullptr;
}

void install_accessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(viewer_accessible);
    return true;
  }();
  (void)installed;
}

}  // namespace

std::optional<KeyInput> viewer_key_input(const QKeyEvent& event) {
  const bool press = event.type() == QEvent::KeyPress;
  if (!press && event.isAutoRepeat()) return std::nullopt;
  return KeyInput{press ? "press" : "release", event.key(), static_cast<std::uint64_t>(event.modifiers().toInt())};
}

std::string_view navigation_key_name(int qt_key) {
  switch (qt_key) {
    case Qt::Key_Up: return "up";
    case Qt::Key_Down: return "down";
    case Qt::Key_Left: return "left";
    case Qt::Key_Right: return "right";
    case Qt::Key_PageUp: return "pageup";
    case Qt::Key_PageDown: return "pagedown";
    case Qt::Key_Home: return "home";
    case Qt::Key_End: return "end";
    default: return {};
  }
}

// ---------------------------------------------------------------- panel

ViewerPanel::ViewerPanel(ViewerHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  viewport_ = new QWidget(this);
  viewport_->setObjectName("viewport");
  viewport_->setAutoFillBackground(true);
  QPalette canvas_palette = viewport_->palette();
  canvas_palette.setColor(QPalette::Window, colors::canvas());
  viewport_->setPalette(canvas_palette);
  canvas_ = new ImageCanvas(host_, viewport_);
  horizontal_ = new ViewerScrollbar(host_, kHorizontal, viewport_);
  vertical_ = new ViewerScrollbar(host_, kVertical, viewport_);

  empty_state_ = new QWidget(viewport_);
  auto* empty_column = new QVBoxLayout(empty_state_);
  auto* empty_title = new QLabel(QStringLiteral("Turn an image into editable vectors"), empty_state_);
  empty_open_ = text_button(empty_state_, "empty-open", QStringLiteral("Open image"), QStringLiteral("Open image"), {});
  auto* empty_hint = new QLabel(QStringLiteral("or drop an image here \u00B7 Ctrl+O to browse"), empty_state_);
  for (QLabel* label : {empty_title, empty_hint}) {
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: #E4E5E7;"));
  }
  empty_hint->setStyleSheet(QStringLiteral("color: #8B8D93;"));
  empty_column->addWidget(empty_title);
  empty_column->addWidget(empty_open_, 0, Qt::AlignHCenter);
  empty_column->addWidget(empty_hint);
  empty_state_->setStyleSheet(button_style());
  connect(empty_open_, &QPushButton::clicked, this, [this] { host_.open_image(); });

  readout_ = new QLabel(viewport_);
  readout_->setObjectName("zoom-readout");
  readout_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  readout_->setStyleSheet(QStringLiteral("color: #8B8D93; background: #121316; padding: 2px 4px;"));
  readout_->setAttribute(Qt::WA_TransparentForMouseEvents);

  tools_ = new QWidget(this);
  tools_->setObjectName("viewer-tools");
  tools_->setFixedWidth(kToolColumnWidth);
  tools_->setAttribute(Qt::WA_StyledBackground);
  tools_->setStyleSheet(QStringLiteral("#viewer-tools { background: #1E1F23; border-left: 1px solid #2A2B30; }") +
                        button_style());
  auto* column = new QVBoxLayout(tools_);
  column->setContentsMargins(6, 8, 6, 8);
  column->setSpacing(6);

  // The pan cross: up, then left and right, then down.
  struct Pan {
    const char* id;
    Qt::ArrowType arrow;
    const char* label;
    std::size_t axis;
    double direction;
  };
  const Pan pans[4] = {{"pan-up", Qt::UpArrow, "Pan up", kVertical, -1},
                       {"pan-left", Qt::LeftArrow, "Pan left", kHorizontal, -1},
                       {"pan-right", Qt::RightArrow, "Pan right", kHorizontal, +1},
                       {"pan-down", Qt::DownArrow, "Pan down", kVertical, +1}};
  auto* cross = new QWidget(tools_);
  auto* cross_rows = new QVBoxLayout(cross);
  cross_rows->setContentsMargins(0, 0, 0, 0);
  cross_rows->setSpacing(2);
  auto* middle = new QHBoxLayout();
  middle->setSpacing(2);
  for (int i = 0; i < 4; ++i) {
    auto* button = new QToolButton(cross);
    button->setObjectName(pans[i].id);
    button->setArrowType(pans[i].arrow);
    button->setFixedSize(kPanButtonSize, kPanButtonSize);
    button->setIconSize(QSize(kPanIconSize, kPanIconSize));
    button->setAccessibleName(pans[i].label);
    button->setToolTip(pans[i].label);
    const Pan pan = pans[i];
    connect(button, &QToolButton::clicked, this, [this, pan] { pan_step(host_, pan.axis, pan.direction); });
    pan_buttons_[i] = button;
  }
  cross_rows->addWidget(pan_buttons_[0], 0, Qt::AlignHCenter);
  middle->addStretch();
  middle->addWidget(pan_buttons_[1]);
  middle->addSpacing(kPanButtonSize);
  middle->addWidget(pan_buttons_[2]);
  middle->addStretch();
  cross_rows->addLayout(middle);
  cross_rows->addWidget(pan_buttons_[3], 0, Qt::AlignHCenter);
  column->addWidget(cross);

  struct ZoomButton {
    const char* id;
    QString label;
    const char* tooltip;
  };
  const ZoomButton zooms[4] = {{"zoom-out", QStringLiteral("\u2212"), "Zoom out"},
                               {"zoom-in", QStringLiteral("+"), "Zoom in"},
                               {"fit", QStringLiteral("Fit"), "Fit to window (100%)"},
                               {"one", QStringLiteral("1:1"), "Actual pixels (1:1)"}};
  for (int i = 0; i < 4; ++i) {
    zoom_buttons_[i] = text_button(tools_, zooms[i].id, zooms[i].label, zooms[i].tooltip, zooms[i].tooltip);
    zoom_buttons_[i]->setFixedHeight(kZoomButtonHeight);
    column->addWidget(zoom_buttons_[i]);
  }
  connect(zoom_buttons_[0], &QPushButton::clicked, this, [this] { zoom_by(host_, -10); });
  connect(zoom_buttons_[1], &QPushButton::clicked, this, [this] { zoom_by(host_, +10); });
  connect(zoom_buttons_[2], &QPushButton::clicked, this, [this] { fit(host_); });
  connect(zoom_buttons_[3], &QPushButton::clicked, this, [this] { actual_pixels(host_); });

  slider_ = new ZoomSlider(host_, tools_);
  column->addWidget(slider_, 0, Qt::AlignHCenter);

  struct Layer {
    const char* id;
    const char* label;
    const char* accessible;
    const char* tooltip;
  };
  const Layer layers[3] = {{"bitmap-layer", "Bitmap", "Bitmap (hold B)", "Show the source image. Hold B to compare."},
                           {"segments-layer", "Regions", "Segmentation", "Show the colored regions used for tracing."},
                           {"vector-layer", "Vector", "Vector (hold V)", "Show the vector result. Hold V to compare."}};
  for (int i = 0; i < 3; ++i) {
    layer_buttons_[i] = text_button(tools_, layers[i].id, layers[i].label, layers[i].accessible, layers[i].tooltip);
    column->addWidget(layer_buttons_[i]);
    connect(layer_buttons_[i], &QPushButton::clicked, this, [this, i] { set_layer(host_, i); });
  }
  paths_ = text_button(tools_, "paths", QStringLiteral("Paths"), QStringLiteral("Paths"), {});
  column->addWidget(paths_);
  connect(paths_, &QPushButton::clicked, this, [this] { toggle_paths(host_); });
  column->addStretch();

  row->addWidget(viewport_, 1);
  row->addWidget(tools_);
  viewport_->installEventFilter(this);
  refresh();
}

void ViewerPanel::place_viewport_children() {
  const int w = viewport_->width(), h = viewport_->height();
  canvas_->setGeometry(0, 0, std::max(w - kBand, 0), std::max(h - kBand, 0));
  horizontal_->setGeometry(0, std::max(h - kBand, 0), std::max(w - kBand, 0), kBand);
  vertical_->setGeometry(std::max(w - kBand, 0), 0, kBand, std::max(h - kBand, 0));
  const QSize empty = empty_state_->sizeHint();
  empty_state_->setGeometry((canvas_->width() - empty.width()) / 2, (canvas_->height() - empty.height()) / 2,
                            empty.width(), empty.height());
  readout_->adjustSize();
  readout_->move(8, std::max(canvas_->height() - readout_->height() - 8, 0));
}

bool ViewerPanel::eventFilter(QObject* watched, QEvent* event) {
  // The viewport area gets its size from the layout after the panel's own
  // resize, so its resize is the moment the image area's bounds are known.
  if (watched == viewport_ && event->type() == QEvent::Resize) refresh();
  return QWidget::eventFilter(watched, event);
}

void ViewerPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refresh();
}

void ViewerPanel::refresh() {
  if (refreshing_) return;  // a report below may ask for another redraw
  refreshing_ = true;
  place_viewport_children();
  // Until the panel is shown its sizes are placeholders; a fit to them
  // would stand as the first layout's fit.
  if (isVisible()) {
    report_viewport(host_, canvas_->window_bounds());
    report_slider(host_, slider_->window_bounds());
  }

  const ViewerState& state = host_.viewer_state();
  const ViewerDocument* document = host_.document();
  const bool open = document != nullptr;
  const bool has_regions = open && document->segmentation_image.has_value();
  const bool has_vectors = open && document->scene != nullptr;
  empty_state_->setVisible(!open);
  empty_open_->setEnabled(!host_.job_running());
  readout_->setVisible(open);
  if (open) {
    readout_->setText(QString::fromStdString(zoom_readout(state.viewer_view)));
    readout_->adjustSize();
    readout_->move(8, std::max(canvas_->height() - readout_->height() - 8, 0));
  }
  for (QToolButton* button : pan_buttons_) button->setEnabled(open);
  for (QPushButton* button : zoom_buttons_) button->setEnabled(open);
  slider_->setEnabled(open && !host_.dialog_shown());
  layer_buttons_[0]->setEnabled(open);
  layer_buttons_[1]->setEnabled(has_regions);
  layer_buttons_[2]->setEnabled(has_vectors);
  paths_->setEnabled(has_vectors);
  for (int i = 0; i < 3; ++i) set_selected(layer_buttons_[i], state.viewer_input.shown_layer == i);
  set_selected(paths_, state.show_paths);
  horizontal_->setEnabled(open && !host_.dialog_shown());
  vertical_->setEnabled(open && !host_.dialog_shown());
  canvas_->update();
  horizontal_->update();
  vertical_->update();
  slider_->update();
  refreshing_ = false;
}

// ---------------------------------------------------------------- canvas

ImageCanvas::ImageCanvas(ViewerHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName("image-viewport");
  setMouseTracking(true);  // moves without a button clear the held buttons
  // Only a left press gives the image area the keyboard (for B, V and Shift).
  setFocusPolicy(Qt::NoFocus);
}

Bounds ImageCanvas::window_bounds() const { return bounds_in_window(*this); }

ViewPoint ImageCanvas::window_point(const QPointF& local) const { return to_window(*this, local); }

void ImageCanvas::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), colors::canvas());
  const ViewerDocument* document = host_.document();
  if (document == nullptr) return;
  const ViewerState& state = host_.viewer_state();
  const ViewerView& view = state.viewer_view;
  const std::int32_t layer = state.viewer_input.shown_layer;
  if (layer == kLayerVector) {
    if (document->scene == nullptr && document->removed_scene == nullptr) return;
    const bool removed = host_.edit_page() == EditPage::kRemoveBackground;
    painter.drawImage(QPointF(0, 0),
                      layer_.render(size(), devicePixelRatioF(), document->scene,
                                    removed ? document->removed_scene : nullptr, view, state.show_paths));
    return;
  }
  const jobs::RenderImage* image = layer == kLayerRegions
                                       ? (document->segmentation_image ? &*document->segmentation_image : nullptr)
                                       : &document->source_image;
  if (image == nullptr || *image == nullptr) return;
  // Enlarged pixels stay sharp squares so that edits can aim at one pixel;
  // reduced pictures are smoothed so they do not shimmer.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, view.scale < 1);
  const QRectF target(view.origin.x, view.origin.y, view.scene_size.x * view.scale, view.scene_size.y * view.scale);
  painter.drawImage(target, **image);
}

void ImageCanvas::mousePressEvent(QMouseEvent* event) {
  const std::uint32_t button = gesture_button(event->button());
  if (button == 0) return;
  if (button == kButtonLeft) setFocus(Qt::MouseFocusReason);
  pointer(host_, PointerPhase::kPress, window_point(event->position()), button);
}

void ImageCanvas::mouseReleaseEvent(QMouseEvent* event) {
  const std::uint32_t button = gesture_button(event->button());
  if (button == 0) return;
  // Qt keeps sending to the pressed widget, so a release can lie outside.
  const bool inside = rect().contains(event->position().toPoint());
  if (!inside && !(button == kButtonLeft && (host_.viewer_state().held_buttons & kButtonLeft) != 0)) return;
  pointer(host_, PointerPhase::kRelease, window_point(event->position()), button);
}

void ImageCanvas::mouseMoveEvent(QMouseEvent* event) {
  pointer_move(host_, window_point(event->position()), move_button(event->buttons()));
}

void ImageCanvas::wheelEvent(QWheelEvent* event) {
  // Touchpads report pixels; a wheel notch (120 eighths of a degree) is one line.
  const bool pixels = !event->pixelDelta().isNull();
  const double delta = pixels ? event->pixelDelta().y() : event->angleDelta().y() / 120.0;
  wheel(host_, delta, !pixels, window_point(event->position()));
  event->accept();
}

void ImageCanvas::keyPressEvent(QKeyEvent* event) {
  if (auto input = viewer_key_input(*event)) viewer_key(host_, *input);
}

void ImageCanvas::keyReleaseEvent(QKeyEvent* event) {
  if (auto input = viewer_key_input(*event)) viewer_key(host_, *input);
}

// ---------------------------------------------------------------- scrollbars

ViewerScrollbar::ViewerScrollbar(ViewerHost& host, std::size_t axis, QWidget* parent)
    : QWidget(parent), host_(host), axis_(axis) {
  // Before the name is set: naming a widget may already ask for its
  // accessible interface, which is then kept.
  install_accessibility();
  setObjectName(axis == kHorizontal ? "horizontal-scrollbar" : "vertical-scrollbar");
  setAccessibleName(axis == kHorizontal ? QStringLiteral("Horizontal image position")
                                        : QStringLiteral("Vertical image position"));
  setFocusPolicy(Qt::StrongFocus);
}

const ScrollAxis& ViewerScrollbar::axis_state() const { return host_.viewer_state().viewer_view.axes.at(axis_); }

void ViewerScrollbar::scroll_to(double position) {
  ViewerState& state = host_.viewer_state();
  if (auto moved = state.viewer_view.scroll(axis_, position)) {
    state.viewer_view = *moved;
    host_.redraw();
  }
}

ViewPoint ViewerScrollbar::window_point(const QPointF& local) const { return to_window(*this, local); }

void ViewerScrollbar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), keyboard_focus_ ? colors::control_hover() : colors::surface());
  const Thumb thumb = thumb_geometry(host_.viewer_state().viewer_view, axis_);
  const double inset = (kScrollbarThickness - kScrollbarThumbThickness) / 2;
  const QRectF bar = axis_ == kHorizontal ? QRectF(thumb.start, inset, thumb.length, kScrollbarThumbThickness)
                                          : QRectF(inset, thumb.start, kScrollbarThumbThickness, thumb.length);
  painter.fillRect(bar, colors::divider());
}

void ViewerScrollbar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  scrollbar_press(host_, axis_, window_point(event->position()));
  event->accept();
}

void ViewerScrollbar::mouseMoveEvent(QMouseEvent* event) {
  if (!scrollbar_move(host_, window_point(event->position()), (event->buttons() & Qt::LeftButton) != 0)) {
    event->ignore();
  }
}

void ViewerScrollbar::mouseReleaseEvent(QMouseEvent*) { scrollbar_release(host_); }

void ViewerScrollbar::keyPressEvent(QKeyEvent* event) {
  if (!scrollbar_key(host_, axis_, navigation_key_name(event->key()))) QWidget::keyPressEvent(event);
}

void ViewerScrollbar::focusInEvent(QFocusEvent* event) {
  const Qt::FocusReason reason = event->reason();
  keyboard_focus_ = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
  update();
}

void ViewerScrollbar::focusOutEvent(QFocusEvent*) {
  keyboard_focus_ = false;
  update();
}

// ---------------------------------------------------------------- slider

ZoomSlider::ZoomSlider(ViewerHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  install_accessibility();
  setObjectName("zoom-slider");
  setAccessibleName(QStringLiteral("Zoom"));
  setFixedSize(kSliderKnobWidth + 8, kSliderPixels);
  setFocusPolicy(Qt::StrongFocus);
}

std::uint32_t ZoomSlider::step() const { return host_.viewer_state().viewer_view.zoom_step; }

void ZoomSlider::zoom_to(std::int64_t step) {
  if (host_.document() == nullptr || host_.dialog_shown()) return;
  end_scrollbar_interaction(host_.viewer_state());
  host_.viewer_state().viewer_view = zoom::slider(host_.viewer_state().viewer_view, step);
  host_.redraw();
}

Bounds ZoomSlider::window_bounds() const { return bounds_in_window(*this); }

void ZoomSlider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const double middle = width() / 2.0;
  painter.fillRect(QRectF(middle - 1, kSliderTrackInset, 2, height() - 2 * kSliderTrackInset), colors::divider());
  const double step = host_.viewer_state().viewer_view.zoom_step;
  const double top = kSliderTrackInset + (300 - step) / 300 * kSliderTravel;
  painter.setPen(Qt::NoPen);
  painter.setBrush(colors::text());
  painter.drawRoundedRect(QRectF(middle - kSliderKnobWidth / 2.0, top, kSliderKnobWidth, kSliderKnobHeight), 2, 2);
}

void ZoomSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  slider_press(host_, to_window(*this, event->position()).y);
}

void ZoomSlider::mouseMoveEvent(QMouseEvent* event) { slider_drag(host_, to_window(*this, event->position()).y); }

void ZoomSlider::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) slider_release(host_);
}

void ZoomSlider::keyPressEvent(QKeyEvent* event) {
  if (!slider_key(host_, navigation_key_name(event->key()))) QWidget::keyPressEvent(event);
}

}  // namespace quillory::gui::viewer
