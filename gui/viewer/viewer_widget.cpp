/*
 * Builds the viewer's widgets and joins them to a host that owns the document and the view state.
 * Input handlers turn Qt events into window coordinates and plain button or key values, then pass
 * them with the host to functions such as pointer, wheel and pan_step. In the other direction,
 * ViewerPanel::refresh places the children, reports the canvas and slider bounds, remakes the
 * buttons when their states differ and schedules repaints, and the paint handlers read the host's
 * state afresh. Bounds and pointer positions must share the window's coordinate system for hit
 * tests to agree. An accessibility factory, installed by the scrollbar and slider constructors,
 * exposes those widgets as settable values.
 */
#include "gui/viewer/viewer_widget.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>
#include <functional>

#include "engine/core/numeric.h"
#include "gui/viewer/scrollbars.h"
#include "gui/viewer/zoom.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/theme.h"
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
// The layout here uses the local constants, while painting also uses the shared ones. The build
// stops if one pair is changed on one side only.
static_assert(kBand == kScrollbarThickness && kSliderPixels == kSliderHeight);

QString color_style(theme::Role role) { return QStringLiteral("color: %1;").arg(theme::color(role).name()); }

// mapTo needs an ancestor as its target, so a widget that is its own window keeps its local point
// unchanged.
ViewPoint to_window(const QWidget& widget, const QPointF& local) {
  const QPointF p = widget.window() == &widget ? local : widget.mapTo(widget.window(), local);
  return {p.x(), p.y()};
}

// The origin is the widget's top left corner in its window, the same system to_window uses, so
// points and bounds can be compared directly.
Bounds bounds_in_window(const QWidget& widget) {
  const QPointF top_left = widget.window() == &widget ? QPointF(0, 0) : widget.mapTo(widget.window(), QPointF(0, 0));
  return {static_cast<float>(top_left.x()), static_cast<float>(top_left.y()), static_cast<float>(widget.width()),
          static_cast<float>(widget.height())};
}

// Buttons other than left, right and middle give 0, which the canvas handlers take as a reason to
// drop the event.
std::uint32_t gesture_button(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton: return kButtonLeft;
    case Qt::RightButton: return kButtonRight;
    case Qt::MiddleButton: return kButtonMiddle;
    default: return 0;
  }
}

// Reduces a set of held buttons to one, with left before right before middle: left and right held
// together report kLeft. A set holding none of these three, such as a side button alone, reports
// kOther rather than kNone, so it does not look like a move with nothing held.
MoveButton move_button(Qt::MouseButtons buttons) {
  if (buttons == Qt::NoButton) return MoveButton::kNone;
  if (buttons & Qt::LeftButton) return MoveButton::kLeft;
  if (buttons & Qt::RightButton) return MoveButton::kRight;
  if (buttons & Qt::MiddleButton) return MoveButton::kMiddle;
  return MoveButton::kOther;
}

// What a screen reader sees of a scrollbar or the zoom slider: a value in a
// range, which an assistive tool may also set.
class ValueAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  // One snapshot of the value and its range. It is taken anew for each query, so the answers
  // follow the host's state without any notification to this object.
  struct Reading {
    double value, minimum, maximum, step;
  };
  ValueAccessible(QWidget* widget, QAccessible::Role role, std::function<Reading()> read,
                  std::function<void(double)> write)
      : QAccessibleWidget(widget, role), read_(std::move(read)), write_(std::move(write)) {}

  // The result is an untyped pointer, so the cast to the value interface must happen here: with
  // two base classes that part of the object lies at a different address from the widget part.
  // Other interface types are left to the base class.
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QVariant currentValue() const override { return read_().value; }
  QVariant maximumValue() const override { return read_().maximum; }
  QVariant minimumValue() const override { return read_().minimum; }
  QVariant minimumStepSize() const override { return read_().step; }
  void setCurrentValue(const QVariant& value) override { write_(value.toDouble()); }

 private:
  std::function<Reading()> read_;
  std::function<void(double)> write_;
};

// Factory called by Qt with a class name and an object. It answers for the scrollbar and the
// slider and returns null otherwise, which lets Qt go on to its other factories. The class name is
// compared first, and the cast then confirms the object's real type.
QAccessibleInterface* viewer_accessible(const QString& class_name, QObject* object) {
  if (class_name == QLatin1String(ViewerScrollbar::staticMetaObject.className())) {
    if (auto* bar = qobject_cast<ViewerScrollbar*>(object)) {
      return new ValueAccessible(
          bar, QAccessible::ScrollBar,
          [bar] {
            const ScrollAxis& axis = bar->axis_state();
            return ValueAccessible::Reading{axis.value, axis.min, axis.max, axis.arrow_step};
          },
          [bar](double position) { bar->scroll_to(position); });
    }
  }
  if (class_name == QLatin1String(ZoomSlider::staticMetaObject.className())) {
    if (auto* slider = qobject_cast<ZoomSlider*>(object)) {
      return new ValueAccessible(
          slider, QAccessible::Slider,
          [slider] {
            return ValueAccessible::Reading{static_cast<double>(slider->step()), 0, zoom::kLastStep, 1};
          },
          [slider](double step) { slider->zoom_to(saturating_cast<std::int64_t>(step)); });
    }
  }
  return nullptr;
}

// Each scrollbar and slider calls this, but the initializer of a function-local static runs once,
// so the factory is registered a single time.
void install_accessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(viewer_accessible);
    return true;
  }();
  (void)installed;
}

}  // namespace

// Auto-repeated presses still pass, and only the repeated releases are dropped. Any event type
// other than KeyPress is reported as a release, so callers should pass key events of these two
// kinds only.
std::optional<KeyInput> viewer_key_input(const QKeyEvent& event) {
  const bool press = event.type() == QEvent::KeyPress;
  if (!press && event.isAutoRepeat()) return std::nullopt;
  return KeyInput{press ? "press" : "release", event.key(), static_cast<std::uint64_t>(event.modifiers().toInt())};
}

// The views point at string literals, so they stay valid after the call. An unlisted key gives an
// empty view, which the callers hand on as it is and leave to scrollbar_key or slider_key to
// judge.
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
  // The canvas and scrollbars leave the bottom right corner of the viewport uncovered, so the
  // viewport must fill that square with the canvas color itself.
  viewport_->setAutoFillBackground(true);
  QPalette canvas_palette = viewport_->palette();
  canvas_palette.setColor(QPalette::Window, theme::color(theme::Role::canvas));
  viewport_->setPalette(canvas_palette);
  canvas_ = new ImageCanvas(host_, viewport_);
  horizontal_ = new ViewerScrollbar(host_, kHorizontal, viewport_);
  vertical_ = new ViewerScrollbar(host_, kVertical, viewport_);

  empty_state_ = new QWidget(viewport_);
  auto* empty_column = new QVBoxLayout(empty_state_);
  auto* empty_title = new QLabel(QStringLiteral("Turn an image into editable vectors"), empty_state_);
  auto* empty_hint = new QLabel(QStringLiteral("or drop an image here \u00B7 Ctrl+O to browse"), empty_state_);
  empty_title->setStyleSheet(color_style(theme::Role::text));
  empty_hint->setStyleSheet(color_style(theme::Role::muted));
  for (QLabel* label : {empty_title, empty_hint}) label->setAlignment(Qt::AlignCenter);
  empty_open_slot_ = new QWidget(empty_state_);
  auto* slot_layout = new QHBoxLayout(empty_open_slot_);
  slot_layout->setContentsMargins(0, 0, 0, 0);
  empty_column->addWidget(empty_title);
  empty_column->addWidget(empty_open_slot_, 0, Qt::AlignHCenter);
  empty_column->addWidget(empty_hint);

  readout_ = new QLabel(viewport_);
  readout_->setObjectName("zoom-readout");
  QFont monospace{QString::fromUtf8(theme::monospace_family.data(), theme::monospace_family.size())};
  monospace.setStyleHint(QFont::Monospace);
  readout_->setFont(monospace);
  readout_->setStyleSheet(QStringLiteral("color: %1; background: %2; padding: 2px 4px;")
                              .arg(theme::color(theme::Role::muted).name(), theme::color(theme::Role::canvas).name()));
  // The readout lies on top of the canvas. Without this, presses and wheel turns over the text
  // would not reach the image below it.
  readout_->setAttribute(Qt::WA_TransparentForMouseEvents);

  tools_ = new QWidget(this);
  tools_->setObjectName("viewer-tools");
  tools_->setFixedWidth(kToolColumnWidth);
  tools_->setAttribute(Qt::WA_StyledBackground);
  tools_->setStyleSheet(QStringLiteral("#viewer-tools { background: %1; border-left: 1px solid %2; }")
                            .arg(theme::color(theme::Role::panel).name(), theme::color(theme::Role::divider).name()));
  auto* tools_layout = new QVBoxLayout(tools_);
  tools_layout->setContentsMargins(0, 0, 0, 0);
  // The slider is made once and kept for the panel's life, unlike the buttons. It starts under the
  // tool area and moves into each new column that rebuild_buttons makes.
  slider_ = new ZoomSlider(host_, tools_);

  row->addWidget(viewport_, 1);
  row->addWidget(tools_);
  viewport_->installEventFilter(this);
  // The panel is not visible yet, so no bounds are reported here, but the empty built_states_
  // differs from the current states and the first set of buttons is made.
  refresh();
}

// Splits the viewport by hand: at 500 by 400 with a band of 17, the canvas is 483 by 383, the
// horizontal bar starts at y = 383 and the vertical one at x = 483. Sizes stop at 0 when the
// viewport is smaller than a band.
void ViewerPanel::place_viewport_children() {
  const int w = viewport_->width(), h = viewport_->height();
  canvas_->setGeometry(0, 0, std::max(w - kBand, 0), std::max(h - kBand, 0));
  horizontal_->setGeometry(0, std::max(h - kBand, 0), std::max(w - kBand, 0), kBand);
  vertical_->setGeometry(std::max(w - kBand, 0), 0, kBand, std::max(h - kBand, 0));
  const QSize empty = empty_state_->sizeHint();
  // Centered on the canvas, not the whole viewport. The position may go negative: a message 300
  // wide on a canvas 200 wide starts at -50 and is cut equally on both sides.
  empty_state_->setGeometry((canvas_->width() - empty.width()) / 2, (canvas_->height() - empty.height()) / 2,
                            empty.width(), empty.height());
  // The label's height must match its current text before it is used to keep the label 8 pixels
  // above the canvas's lower edge.
  readout_->adjustSize();
  readout_->move(8, std::max(canvas_->height() - readout_->height() - 8, 0));
}

bool ViewerPanel::eventFilter(QObject* watched, QEvent* event) {
  // The viewport area gets its size from the layout after the panel's own
  // resize, so its resize is the moment the image area's bounds are known.
  if (watched == viewport_ && event->type() == QEvent::Resize) refresh();
  // The event is only observed; passing on the base class's result lets the viewport handle its
  // own resize as usual.
  return QWidget::eventFilter(watched, event);
}

// The first refresh that can report bounds, since refresh skips the reports while the panel is
// hidden.
void ViewerPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refresh();
}

// Everything that decides a button's look, in a fixed order that rebuild_buttons reads by index: 0
// to 2 for what is available, 3 to 5 for the shown layer, 6 for paths, 7 for no job running. A new
// entry must be added in both places. A look that depends on something left out of this list would
// not be renewed when it changes.
std::vector<bool> ViewerPanel::button_states() const {
  const ViewerState& state = host_.viewer_state();
  const ViewerDocument* document = host_.document();
  const bool open = document != nullptr;
  const std::int32_t shown = state.viewer_input.shown_layer;
  return {open,
          open && document->segmentation_image.has_value(),
          open && document->scene != nullptr,
          shown == kLayerBitmap,
          shown == kLayerRegions,
          shown == kLayerVector,
          state.show_paths,
          !host_.job_running()};
}

// The kit's buttons are made with their enabled and selected looks, so a
// change of either makes the buttons anew. The old ones lose their ids at
// once (nothing finds them any more) and go when control returns to the
// event loop, since one of them may be running the click that got here.
void ViewerPanel::rebuild_buttons(const std::vector<bool>& states) {
  const bool open = states[0], has_regions = states[1], has_vectors = states[2];
  QString focused_id;
  for (QWidget* old : {tools_column_, empty_open_}) {
    if (old == nullptr) continue;
    // The focused id has to be read before the names are cleared below, because the button that
    // takes its place is found by that id at the end.
    if (QWidget* focus = QApplication::focusWidget(); focus != nullptr && (focus == old || old->isAncestorOf(focus))) {
      focused_id = focus->objectName();
    }
    for (QWidget* child : old->findChildren<QWidget*>()) {
      // The slider sits inside the old column but survives it, so it keeps its name. If it had the
      // focus, the lookup at the end finds the same widget again.
      if (child != slider_) child->setObjectName(QString());
    }
    old->setObjectName(QString());
    old->hide();
    // Deletion waits for the event loop, and that delay is also what saves the slider: it must be
    // moved to the new column before then, or it would be destroyed along with its old parent.
    old->deleteLater();
  }

  controls::Button* open_button = controls::icon_button("empty-open", "Open image", states[7], false);
  open_button->set_on_click([this] { host_.open_image(); });
  empty_open_slot_->layout()->addWidget(open_button);
  open_button->show();  // a layout shows a widget added to a shown parent only later
  empty_open_ = open_button;

  tools_column_ = new QWidget(tools_);
  auto* column = new QVBoxLayout(tools_column_);
  column->setContentsMargins(6, 8, 6, 8);
  column->setSpacing(6);

  // The pan cross: up, then left and right, then down.
  struct Pan {
    const char* id;
    const char* icon;
    const char* label;
    std::size_t axis;
    double direction;
  };
  const Pan pans[4] = {{"pan-up", "arrow-up", "Pan up", kVertical, -1},
                       {"pan-left", "arrow-left", "Pan left", kHorizontal, -1},
                       {"pan-right", "arrow-right", "Pan right", kHorizontal, +1},
                       {"pan-down", "arrow-down", "Pan down", kVertical, +1}};
  controls::Button* pan_buttons[4] = {};
  for (int i = 0; i < 4; ++i) {
    // A copy for the click handler to capture, since the array is gone by the time a button is
    // clicked. The pointers inside it refer to string literals and remain valid.
    const Pan pan = pans[i];
    controls::Button* button = controls::icon_button(pan.id, "", open, false, pan.icon);
    button->setFixedSize(kPanButtonSize, kPanButtonSize);
    button->set_icon_size(kPanIconSize);
    controls::hint(button, pan.label);
    button->set_on_click([this, pan] { pan_step(host_, pan.axis, pan.direction); });
    pan_buttons[i] = button;
  }
  auto* cross = new QVBoxLayout();
  cross->setSpacing(2);
  auto* middle = new QHBoxLayout();
  middle->setSpacing(2);
  cross->addWidget(pan_buttons[0], 0, Qt::AlignHCenter);
  middle->addStretch();
  middle->addWidget(pan_buttons[1]);
  // Leaves a hole of one button's size between left and right, so that up and down line up above
  // and below an empty center.
  middle->addSpacing(kPanButtonSize);
  middle->addWidget(pan_buttons[2]);
  middle->addStretch();
  cross->addLayout(middle);
  cross->addWidget(pan_buttons[3], 0, Qt::AlignHCenter);
  column->addLayout(cross);

  struct Zoom {
    const char* id;
    const char* label;
    const char* tooltip;
    std::function<void(ViewerHost&)> action;
  };
  const Zoom zooms[4] = {{"zoom-out", "\u2212", "Zoom out", [](ViewerHost& h) { zoom_by(h, -10); }},
                         {"zoom-in", "+", "Zoom in", [](ViewerHost& h) { zoom_by(h, +10); }},
                         {"fit", "Fit", "Fit to window (100%)", [](ViewerHost& h) { fit(h); }},
                         {"one", "1:1", "Actual pixels (1:1)", [](ViewerHost& h) { actual_pixels(h); }}};
  for (const Zoom& zoom : zooms) {
    controls::Button* button = controls::icon_button(zoom.id, zoom.label, open, false);
    button->setFixedHeight(kZoomButtonHeight);
    button->setAccessibleName(QString::fromUtf8(zoom.tooltip));
    controls::hint(button, zoom.tooltip);
    // The action is copied into the handler because the zooms array ends with this function.
    button->set_on_click([this, action = zoom.action] { action(host_); });
    column->addWidget(button);
  }

  // Adding the slider to this layout also makes it a child of the new column, which takes it out
  // of the old one that is waiting to be deleted.
  column->addWidget(slider_, 0, Qt::AlignHCenter);

  struct Layer {
    const char* id;
    const char* label;
    const char* accessible;
    const char* tooltip;
    bool enabled;
    bool selected;
  };
  // The position in this array is the layer number given to set_layer, so the order must match the
  // layer constants that button_states compares with.
  const Layer layers[3] = {
      {"bitmap-layer", "Bitmap", "Bitmap (hold B)", "Show the source image. Hold B to compare.", open, states[3]},
      {"segments-layer", "Regions", "Segmentation", "Show the colored regions used for tracing.", has_regions,
       states[4]},
      {"vector-layer", "Vector", "Vector (hold V)", "Show the vector result. Hold V to compare.", has_vectors,
       states[5]}};
  for (std::int32_t i = 0; i < 3; ++i) {
    controls::Button* button =
        controls::icon_button(layers[i].id, layers[i].label, layers[i].enabled, layers[i].selected);
    button->setAccessibleName(QString::fromUtf8(layers[i].accessible));
    controls::hint(button, layers[i].tooltip);
    button->set_on_click([this, i] { set_layer(host_, i); });
    column->addWidget(button);
  }
  controls::Button* paths = controls::icon_button("paths", "Paths", has_vectors, states[6]);
  paths->set_on_click([this] { toggle_paths(host_); });
  column->addWidget(paths);
  // Takes up the spare height, so the buttons stay together at the top of the column.
  column->addStretch();
  tools_->layout()->addWidget(tools_column_);
  tools_column_->show();
  slider_->show();  // taking it into the new column hid it

  if (!focused_id.isEmpty()) {
    if (QWidget* again = findChild<QWidget*>(focused_id)) again->setFocus(Qt::OtherFocusReason);
  }
}

void ViewerPanel::refresh() {
  if (refreshing_) return;  // a report below may ask for another redraw
  refreshing_ = true;
  place_viewport_children();
  // Until the panel is shown its sizes are placeholders; a fit to them
  // would stand as the first layout's fit.
  if (isVisible()) {
    // Reported after the children are placed, so the bounds are the new ones, and before the state
    // is read, so that whatever the reports change in it already shows in the buttons and the
    // readout below.
    report_viewport(host_, canvas_->window_bounds());
    report_slider(host_, slider_->window_bounds());
  }

  const ViewerState& state = host_.viewer_state();
  const bool open = host_.document() != nullptr;
  // Remaking the buttons costs focus handling and new widgets, so it happens only when a state
  // differs. A pan or a scroll that leaves these states alone just updates the readout and
  // repaints.
  if (std::vector<bool> states = button_states(); states != built_states_) {
    rebuild_buttons(states);
    built_states_ = std::move(states);
  }
  empty_state_->setVisible(!open);
  readout_->setVisible(open);
  if (open) {
    readout_->setText(QString::fromStdString(zoom_readout(state.viewer_view)));
    // The new text may be wider or narrower than the one measured in place_viewport_children, so
    // the label is sized and placed again.
    readout_->adjustSize();
    readout_->move(8, std::max(canvas_->height() - readout_->height() - 8, 0));
  }
  // These three widgets are not remade with the buttons, so their enabled state is set on each
  // refresh. An open dialog blocks them even though a document is there.
  slider_->setEnabled(open && !host_.dialog_shown());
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

// Fills the background first, then draws the one shown layer over it. With no document, or when
// the chosen layer has no picture yet, the plain background is what remains.
void ImageCanvas::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), theme::color(theme::Role::canvas));
  const ViewerDocument* document = host_.document();
  if (document == nullptr) return;
  const ViewerState& state = host_.viewer_state();
  const ViewerView& view = state.viewer_view;
  const std::int32_t layer = state.viewer_input.shown_layer;
  if (layer == kLayerVector) {
    if (document->scene == nullptr && document->removed_scene == nullptr) return;
    // The scene without its background is passed on only while its page is open; on other pages
    // the renderer gets null in its place.
    const bool removed = host_.edit_page() == EditPage::kRemoveBackground;
    painter.drawImage(QPointF(0, 0),
                      layer_.render(size(), devicePixelRatioF(), document->scene,
                                    removed ? document->removed_scene : nullptr, view, state.show_paths));
    return;
  }
  const jobs::RenderImage* image = layer == kLayerRegions
                                       ? (document->segmentation_image ? &*document->segmentation_image : nullptr)
                                       : &document->source_image;
  // Two levels can be empty: the segmentation image may be absent, and an image handle that is
  // present may itself hold null. Both must be ruled out before the double dereference below.
  if (image == nullptr || *image == nullptr) return;
  // Enlarged pixels stay sharp squares so that edits can aim at one pixel;
  // reduced pictures are smoothed so they do not shimmer.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, view.scale < 1);
  // The picture is stretched to the scene's size times the scale, whatever its own pixel size.
  // With the origin at (10, 20), a 400 by 300 scene and a scale of 0.5, it covers 200 by 150 from
  // that point.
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
  // A left release outside the canvas must still get through when the viewer holds that button, or
  // the drag would go on after the button is up. Other releases outside are dropped.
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

// Looks the axis up on every call instead of keeping a reference, because scroll_to and others
// replace the whole view. An axis number out of range makes at() throw.
const ScrollAxis& ViewerScrollbar::axis_state() const { return host_.viewer_state().viewer_view.axes.at(axis_); }

void ViewerScrollbar::scroll_to(double position) {
  ViewerState& state = host_.viewer_state();
  // An empty result means there is no new view to show, so neither the state nor the screen is
  // touched.
  if (auto moved = state.viewer_view.scroll(axis_, position)) {
    state.viewer_view = *moved;
    host_.redraw();
  }
}

ViewPoint ViewerScrollbar::window_point(const QPointF& local) const { return to_window(*this, local); }

// The bar is tinted while it has focus from the keyboard. The thumb is worked out from the current
// view at each paint, so it follows pans and zooms made elsewhere.
void ViewerScrollbar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(),
                   keyboard_focus_ ? theme::color(theme::Role::control_hover) : theme::color(theme::Role::surface));
  const Thumb thumb = thumb_geometry(host_.viewer_state().viewer_view, axis_);
  const double inset = (kScrollbarThickness - kScrollbarThumbThickness) / 2;
  const QRectF bar = axis_ == kHorizontal ? QRectF(thumb.start, inset, thumb.length, kScrollbarThumbThickness)
                                          : QRectF(inset, thumb.start, kScrollbarThumbThickness, thumb.length);
  painter.fillRect(bar, theme::color(theme::Role::divider));
}

void ViewerScrollbar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  scrollbar_press(host_, axis_, window_point(event->position()));
  event->accept();
}

void ViewerScrollbar::mouseMoveEvent(QMouseEvent* event) {
  if (!scrollbar_move(host_, window_point(event->position()), (event->buttons() & Qt::LeftButton) != 0)) {
    // Lets the parent have a move that the scrollbar functions did not take up.
    event->ignore();
  }
}

void ViewerScrollbar::mouseReleaseEvent(QMouseEvent*) { scrollbar_release(host_); }

void ViewerScrollbar::keyPressEvent(QKeyEvent* event) {
  // Keys that are not taken go to the base class, which ignores them, so a parent widget can still
  // act on them.
  if (!scrollbar_key(host_, axis_, navigation_key_name(event->key()))) QWidget::keyPressEvent(event);
}

void ViewerScrollbar::focusInEvent(QFocusEvent* event) {
  const Qt::FocusReason reason = event->reason();
  // Only Tab and Shift+Tab count. Focus from a click, or from the window becoming active again,
  // shows no tint.
  keyboard_focus_ = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
  update();
}

void ViewerScrollbar::focusOutEvent(QFocusEvent*) {
  keyboard_focus_ = false;
  update();
}

// ---------------------------------------------------------------- slider

ZoomSlider::ZoomSlider(ViewerHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  // Comes before the name is set for the same reason as in ViewerScrollbar.
  install_accessibility();
  setObjectName("zoom-slider");
  setAccessibleName(QStringLiteral("Zoom"));
  setFixedSize(kSliderKnobWidth + 8, kSliderPixels);
  setFocusPolicy(Qt::StrongFocus);
}

std::uint32_t ZoomSlider::step() const { return host_.viewer_state().viewer_view.zoom_step; }

// Applies the same conditions that enable the slider in refresh, since a call from an assistive
// tool does not pass through the mouse and key handlers. A scrollbar interaction in progress is
// ended first, so that it does not continue against the replaced view.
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
  painter.fillRect(QRectF(middle - 1, kSliderTrackInset, 2, height() - 2 * kSliderTrackInset),
                   theme::color(theme::Role::divider));
  const double step = host_.viewer_state().viewer_view.zoom_step;
  // Larger steps lie higher: step 300 puts the knob's top at the inset, step 0 a full travel below
  // it, and step 150 halfway. The 300 here must match the last zoom step.
  const double top = kSliderTrackInset + (300 - step) / 300 * kSliderTravel;
  painter.setPen(Qt::NoPen);
  painter.setBrush(theme::color(theme::Role::text));
  painter.drawRoundedRect(QRectF(middle - kSliderKnobWidth / 2.0, top, kSliderKnobWidth, kSliderKnobHeight), 2, 2);
}

void ZoomSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Only the height matters. It is given in window coordinates because refresh reports the
  // slider's bounds in that system.
  slider_press(host_, to_window(*this, event->position()).y);
}

// Mouse tracking is off for this widget, so moves arrive only while a button is held.
void ZoomSlider::mouseMoveEvent(QMouseEvent* event) { slider_drag(host_, to_window(*this, event->position()).y); }

void ZoomSlider::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) slider_release(host_);
}

void ZoomSlider::keyPressEvent(QKeyEvent* event) {
  if (!slider_key(host_, navigation_key_name(event->key()))) QWidget::keyPressEvent(event);
}

}  // namespace quillory::gui::viewer
