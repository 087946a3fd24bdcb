/*
 * Builds and paints the window's buttons, rows, groups, strips and tooltips with Qt. A button's
 * pointer and focus events change a few flags and ask for a repaint. Painting turns those flags
 * into a state, the state into colours and an opacity, and then draws frame, leading picture and
 * label. Mouse and screen reader presses both end in the same click call, whose handler may
 * destroy the button. Tooltips hang on a named child object that filters its element's events. Two
 * things outlive a single widget: the icon source, which must be installed before the buttons that
 * need it are built, and a property on the window that remembers whether the keyboard last moved
 * the focus.
 */
#include "gui/widgets/controls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <algorithm>
#include <utility>

#include "gui/widgets/theme.h"

namespace quillory::gui::controls {
namespace {

using theme::Role;

// The length is passed along because a string_view need not end in a zero byte.
QString from_utf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Empty until set_icon_source fills it, so callers test it before calling it. Being local to the
// function, it is constructed on first use, whatever the order of static initialisation.
IconSource& icon_source() {
  static IconSource source;
  return source;
}

// Only the picture's coverage counts: the icons are outlines drawn in the
// colour of the text around them.
QImage tinted(const QImage& picture, QSize size, qreal pixel_ratio, const QColor& color) {
  // The image is sized in device pixels but painted in logical ones: a 15 x 15 icon at ratio 2
  // gets a 30 x 30 image, and the rectangles below still say 15 x 15.
  QImage out(size * pixel_ratio, QImage::Format_ARGB32_Premultiplied);
  out.setDevicePixelRatio(pixel_ratio);
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRect(QPoint(0, 0), size), picture);
  // SourceIn keeps the alpha already in the image and replaces its colour, so the fill has to come
  // after the picture is drawn.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(QRect(QPoint(0, 0), size), color);
  return out;
}

// The colour is looked up once and stored in the widget's own palette, so a later change of theme
// colours reaches the widget only if this runs again.
void set_text_color(QWidget& widget, Role role) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::WindowText, theme::color(role));
  palette.setColor(QPalette::Text, theme::color(role));
  widget.setPalette(palette);
}

QLabel* text_label(std::string_view text, Role role) {
  auto* label = new QLabel(from_utf8(text));
  // Without this QLabel guesses the format, and a caption that looks like markup would be rendered
  // as rich text.
  label->setTextFormat(Qt::PlainText);
  set_text_color(*label, role);
  return label;
}

// A dynamic property set on the window rather than on a button, so it is still there when the
// focused button is destroyed and a new one takes its place.
constexpr char kKeyboardFocusProperty[] = "quilloryKeyboardFocus";

// What a screen reader learns of a button: a button that can be pressed
// while enabled and says "Unavailable" while not.
class ButtonAccessible : public QAccessibleWidget {
 public:
  explicit ButtonAccessible(Button* button) : QAccessibleWidget(button, QAccessible::Button) {}

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    // The base class reads QWidget's enabled flag, which stays true for these buttons, so the
    // button's own flag has to overwrite it.
    state.disabled = !button()->enabled();
    state.focusable = true;
    return state;
  }

  QString text(QAccessible::Text kind) const override {
    switch (kind) {
      case QAccessible::Name: return widget()->accessibleName();
      case QAccessible::Description: return button()->enabled() ? QString() : QStringLiteral("Unavailable");
      default: return QAccessibleWidget::text(kind);
    }
  }

  QStringList actionNames() const override { return button()->enabled() ? QStringList{pressAction()} : QStringList{}; }

  void doAction(const QString& action) override {
    // The click may destroy the button, so nothing follows it here. A disabled button is turned
    // away inside click().
    if (action == pressAction()) button()->click();
  }

 private:
  Button* button() const { return static_cast<Button*>(widget()); }
};

// Qt offers each new object's class name to the factory. Comparing with the meta object's name
// includes the namespace, and the match is what makes the cast to Button valid.
QAccessibleInterface* accessible_for(const QString& class_name, QObject* object) {
  if (class_name == QLatin1String(Button::staticMetaObject.className()) && object->isWidgetType()) {
    return new ButtonAccessible(static_cast<Button*>(object));
  }
  // A null result lets Qt go on to its other factories and its built-in interfaces.
  return nullptr;
}

void install_accessibility_once() {
  // The initialiser of a local static runs once, on the first call, so building many buttons
  // registers a single factory.
  static const bool installed = [] {
    QAccessible::installFactory(accessible_for);
    return true;
  }();
  (void)installed;
}

}  // namespace

// Later assignments win, so the order is the priority: selection and enabled state first, then the
// primary colours, then hover and press, and focus last. A selected icon button that is hovered
// and pressed ends with the window colour as background and still has its accent border.
ButtonLook button_look(ButtonKind kind, const ButtonState& state) {
  ButtonLook look;
  look.background = theme::color(state.selected ? Role::selected_fill : Role::control);
  look.border = theme::color(state.selected ? Role::accent : Role::control_border);
  look.text = theme::color(state.enabled ? Role::text : Role::muted);
  if (kind == ButtonKind::primary) {
    // The accent fill and white label stay when disabled; the opacity alone
    // says the button is unavailable.
    look.background = theme::color(Role::accent);
    look.border = theme::color(Role::accent);
    look.text = theme::color(Role::on_accent);
  }
  if (state.enabled) {
    if (kind == ButtonKind::icon && state.hovered) look.background = theme::color(Role::control_hover);
    if (kind == ButtonKind::primary && state.hovered) look.opacity = theme::primary_hover_opacity;
    if (state.pressed) look.background = theme::color(Role::window);
  } else {
    look.opacity = theme::disabled_opacity;
  }
  // Outside the enabled branch, because a disabled button can hold focus too. It replaces the
  // accent border of a selected or primary button.
  if (state.focus_visible) look.border = theme::color(Role::text);
  return look;
}

// Buttons fetch their picture while being constructed, so a new source does not change buttons
// that already exist.
void set_icon_source(IconSource source) { icon_source() = std::move(source); }

Button::Button(ButtonKind kind, std::string_view id, std::string_view label, bool enabled, bool selected,
               std::optional<std::string_view> icon)
    : kind_(kind), label_(from_utf8(label)), enabled_(enabled), selected_(selected), gap_(theme::button_gap) {
  install_accessibility_once();
  setObjectName(from_utf8(id));
  setAccessibleName(label_);
  // With no source installed or a name it does not know, icon_ stays empty and the button is laid
  // out as if no icon had been asked for.
  if (icon && icon_source()) icon_ = icon_source()(*icon);
  setFixedHeight(theme::button_height);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Every button takes focus when clicked; only an enabled one is a tab stop.
  setFocusPolicy(enabled_ ? Qt::StrongFocus : Qt::ClickFocus);
  if (enabled_) setCursor(Qt::PointingHandCursor);
}

void Button::set_on_click(std::function<void()> handler) { on_click_ = std::move(handler); }

void Button::click() {
  if (!enabled_ || !on_click_) return;
  // The handler may rebuild the window and destroy this button: it runs on
  // a copy, and nothing of the button is touched afterwards.
  std::function<void()> handler = on_click_;
  handler();
}

// The stored focus flag counts only while the widget really has focus. focus_visible() returns the
// flag alone, so the two can differ.
ButtonState Button::state() const {
  return ButtonState{.enabled = enabled_,
                     .selected = selected_,
                     .hovered = hovered_,
                     .pressed = pressed_,
                     .focus_visible = focus_visible_ && hasFocus()};
}

// The gap is part of the width, so the layout must be told as well as the painting; the setters
// below follow the same pattern.
void Button::pack_at_start(int gap) {
  packed_at_start_ = true;
  gap_ = gap;
  updateGeometry();
  update();
}

void Button::set_leading(QSize size, LeadingPainter painter) {
  leading_size_ = size;
  leading_painter_ = std::move(painter);
  updateGeometry();
  update();
}

void Button::set_icon_size(int pixels) {
  icon_size_ = pixels;
  updateGeometry();
  update();
}

// Starts from the current font, so size and weight are kept. The new family changes the label's
// width, hence the geometry update.
void Button::set_label_family(std::string_view family, bool monospace) {
  QFont label_font = font();
  label_font.setFamily(from_utf8(family));
  if (monospace) label_font.setStyleHint(QFont::Monospace);
  setFont(label_font);
  updateGeometry();
}

// A leading painter takes precedence over an icon. Measuring and painting both ask here, so they
// agree on the room taken.
QSize Button::leading_size() const {
  if (leading_painter_) return leading_size_;
  if (icon_) return QSize(icon_size_, icon_size_);
  return QSize(0, 0);
}

// The gap counts only between two visible parts. With a 15 px icon, a 40 px label and a gap of 6
// the width is 61; the icon alone gives 15.
int Button::content_width() const {
  const int leading = leading_size().width();
  const int text = label_.isEmpty() ? 0 : fontMetrics().horizontalAdvance(label_);
  return leading + text + (leading > 0 && text > 0 ? gap_ : 0);
}

QSize Button::sizeHint() const {
  const int frame = 2 * (theme::border_width + theme::button_padding);
  return QSize(content_width() + frame, theme::button_height);
}

// Keeps a layout from squeezing the button below its contents. segmented() lifts this by setting
// the horizontal policy to Ignored.
QSize Button::minimumSizeHint() const { return sizeHint(); }

void Button::paintEvent(QPaintEvent*) {
  const ButtonLook look = button_look(kind_, state());
  QPainter painter(this);
  if (look.opacity >= 1.0) {
    paint_contents(painter, look);
    return;
  }
  // Opacity applies to the button as one picture: drawn apart and then laid
  // over the background, so the border does not show through the fill.
  const qreal ratio = devicePixelRatioF();
  // Sized in device pixels, so a translucent button stays as sharp as an opaque one on a scaled
  // screen.
  QImage layer(size() * ratio, QImage::Format_ARGB32_Premultiplied);
  layer.setDevicePixelRatio(ratio);
  layer.fill(Qt::transparent);
  {
    // The inner block ends this painter before the layer is drawn onto the widget.
    QPainter layer_painter(&layer);
    // A painter on an image does not start with the widget's font as one on the widget does. A
    // leading painter runs before the label sets the font, so it is set here.
    layer_painter.setFont(font());
    paint_contents(layer_painter, look);
  }
  painter.setOpacity(look.opacity);
  painter.drawImage(QPoint(0, 0), layer);
}

void Button::paint_contents(QPainter& painter, const ButtonLook& look) const {
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF outer = QRectF(rect());
  const qreal border = theme::border_width;
  const QRectF inner = outer.adjusted(border, border, -border, -border);
  QPainterPath outer_path;
  outer_path.addRoundedRect(outer, theme::button_radius, theme::button_radius);
  QPainterPath inner_path;
  // The inner radius is smaller by the border width, which keeps the two curves concentric and the
  // border equally thick round the corners.
  inner_path.addRoundedRect(inner, theme::button_radius - border, theme::button_radius - border);
  painter.fillPath(outer_path, look.border);
  painter.fillPath(inner_path, look.background);

  const int frame = theme::border_width + theme::button_padding;
  const int width = content_width();
  // Centred while it fits; a label wider than the button (a narrow segment)
  // starts at the padding and is cut at the far end, so its start stays legible.
  // An icon alone is always centred: a button smaller than its padding (the
  // viewer's pan cross) would otherwise push it off to one side.
  const bool icon_alone = label_.isEmpty();
  // With a frame of 10, a 100 px button centres 40 px of contents at 30, while 120 px of contents
  // would give -10 and starts at 10 instead. A lone 10 px icon in a 14 px button sits at 2.
  // Packing at the start overrides both.
  int x = packed_at_start_ ? frame
          : icon_alone     ? (this->width() - width) / 2
                           : std::max(frame, (this->width() - width) / 2);
  const QSize leading = leading_size();
  if (leading.width() > 0) {
    const QRect box(QPoint(x, (height() - leading.height()) / 2), leading);
    if (leading_painter_) {
      leading_painter_(painter, box, look);
    } else {
      // Without a leading painter, a width above zero can only have come from icon_, so it holds a
      // picture here.
      painter.drawImage(box.topLeft(), tinted(*icon_, leading, devicePixelRatioF(), theme::color(Role::text)));
    }
    x += leading.width() + (label_.isEmpty() ? 0 : gap_);
  }
  if (!label_.isEmpty()) {
    painter.setPen(look.text);
    painter.setFont(font());
    const QRect text_box(x, 0, this->width() - x, height());
    painter.drawText(text_box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label_);
  }
}

void Button::mousePressEvent(QMouseEvent* event) {
  // A press is taken even by a disabled button, so a click there never
  // reaches what lies beneath it.
  event->accept();
  if (!enabled_ || event->button() != Qt::LeftButton) return;
  pressed_ = true;
  update();
}

void Button::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  // pressed_ is set only by a left press on an enabled button, so a release without such a press
  // does nothing.
  if (!pressed_ || event->button() != Qt::LeftButton) return;
  pressed_ = false;
  update();
  // Qt sends the release here even when the pointer has left, so dragging off before letting go
  // cancels the click. The flag is cleared and the repaint requested first, because the button may
  // be gone after click().
  if (rect().contains(event->position().toPoint())) click();
}

void Button::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void Button::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void Button::focusInEvent(QFocusEvent* event) {
  focus_visible_ = focus_visible_on(*event, *this);
  QWidget::focusInEvent(event);
  update();
}

void Button::focusOutEvent(QFocusEvent* event) {
  focus_visible_ = false;
  QWidget::focusOutEvent(event);
  update();
}

// Tab and click record their answer on the window, and other reasons read it back. After Tab, a
// rebuild that calls setFocus on the new button reads true and the look survives. A window with no
// record yet reads as false.
bool focus_visible_on(const QFocusEvent& event, QWidget& widget) {
  QWidget* window = widget.window();
  switch (event.reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason: window->setProperty(kKeyboardFocusProperty, true); return true;
    case Qt::MouseFocusReason: window->setProperty(kKeyboardFocusProperty, false); return false;
    default: return window->property(kKeyboardFocusProperty).toBool();
  }
}

Button* unfilled_button(std::string_view id, std::string_view label, bool enabled, bool selected,
                        std::optional<std::string_view> icon) {
  return new Button(ButtonKind::unfilled, id, label, enabled, selected, icon);
}

Button* icon_button(std::string_view id, std::string_view label, bool enabled, bool selected,
                    std::optional<std::string_view> icon) {
  return new Button(ButtonKind::icon, id, label, enabled, selected, icon);
}

Button* primary_button(std::string_view id, std::string_view label, bool enabled) {
  return new Button(ButtonKind::primary, id, label, enabled, false, std::nullopt);
}

QWidget* row(std::string_view label, QWidget* content) {
  auto* line = new QWidget;
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(theme::row_gap);
  line->setMinimumHeight(theme::row_min_height);
  // The label grows from nothing and takes the room the content leaves, which
  // pushes the content to the far end.
  QLabel* caption = text_label(label, Role::text);
  // Ignored lets a long label shrink below its text width, so in a narrow row the label is cut
  // before the content is squeezed.
  caption->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  caption->setMinimumWidth(0);
  layout->addWidget(caption, 1, Qt::AlignVCenter);
  layout->addWidget(content, 0, Qt::AlignVCenter);
  return line;
}

namespace {

// A group's divider lies below its bottom padding and above its bottom
// margin, so it is drawn rather than left to a frame.
class GroupBox : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // Measured up from the bottom edge: at a height of 100 with a margin of 8 and a 1 px line, the
    // divider is at 91. The layout's bottom margin in group() adds up the same sizes, so change
    // them together or the content meets the line.
    const int y = height() - theme::group_margin_bottom - theme::border_width;
    painter.fillRect(QRect(0, y, width(), theme::border_width), theme::color(Role::divider));
  }
};

}  // namespace

QWidget* group(std::string_view title, QWidget* content) {
  auto* box = new GroupBox;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, theme::group_padding_bottom + theme::border_width + theme::group_margin_bottom);
  layout->setSpacing(theme::row_gap);
  // Full Unicode case mapping: one letter may become several ("ß" → "SS").
  QLabel* heading = text_label(title, Role::muted);
  heading->setText(heading->text().toUpper());
  QFont heading_font = heading->font();
  heading_font.setPixelSize(theme::small_px);
  heading->setFont(heading_font);
  layout->addWidget(heading);
  layout->addWidget(content);
  return box;
}

QWidget* segmented(std::span<QWidget* const> items) {
  auto* strip = new QWidget;
  auto* layout = new QHBoxLayout(strip);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(theme::button_gap);
  for (QWidget* item : items) {
    // Ignoring the item's own size and stretching all alike shares the
    // strip's width equally, however long each label is.
    item->setSizePolicy(QSizePolicy::Ignored, item->sizePolicy().verticalPolicy());
    item->setMinimumWidth(0);
    layout->addWidget(item, 1);
  }
  return strip;
}

// The span points into the list's own array, which lives until the call returns; the other
// overload does not keep it.
QWidget* segmented(std::initializer_list<QWidget*> items) {
  return segmented(std::span<QWidget* const>(items.begin(), items.size()));
}

QLabel* section(std::string_view text) {
  QLabel* caption = text_label(text, Role::muted);
  caption->setContentsMargins(0, theme::section_margin_top, 0, theme::section_margin_bottom);
  return caption;
}

// The owner is the Qt parent, so the box dies with its element, and closing it deletes it. Showing
// without activation leaves the window active; otherwise the resulting WindowDeactivate would
// close the hint at once. The font is set before the resize because sizeHint measures with it.
Hint::Hint(QString text, QWidget* owner)
    : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint), text_(std::move(text)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_DeleteOnClose);
  QFont hint_font = font();
  hint_font.setPixelSize(theme::text_px);
  setFont(hint_font);
  resize(sizeHint());
}

// Must use the same border and padding as paintEvent: an 80 px text with padding 8 and border 1
// needs 80 + 2 * 9 = 98 px, and less would cut the text.
QSize Hint::sizeHint() const {
  const QSize text_size = fontMetrics().size(Qt::TextSingleLine, text_);
  const int frame_x = 2 * (theme::border_width + theme::tooltip_padding_x);
  const int frame_y = 2 * (theme::border_width + theme::tooltip_padding_y);
  return QSize(text_size.width() + frame_x, text_size.height() + frame_y);
}

void Hint::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal border = theme::border_width;
  QPainterPath outer;
  outer.addRoundedRect(QRectF(rect()), theme::tooltip_radius, theme::tooltip_radius);
  QPainterPath inner;
  inner.addRoundedRect(QRectF(rect()).adjusted(border, border, -border, -border), theme::tooltip_radius - border,
                       theme::tooltip_radius - border);
  painter.fillPath(outer, theme::color(Role::divider));
  painter.fillPath(inner, theme::color(Role::surface));
  painter.setPen(theme::color(Role::text));
  painter.drawText(
      rect().adjusted(theme::border_width + theme::tooltip_padding_x, theme::border_width + theme::tooltip_padding_y,
                      -(theme::border_width + theme::tooltip_padding_x),
                      -(theme::border_width + theme::tooltip_padding_y)),
      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text_);
}

namespace {

// Watches one element for the framework's tooltip request and shows a fresh
// Hint each time; the pointer leaving, a press, or the element going away
// closes it.
class HintAttachment : public QObject {
 public:
  // Being a child of the element, the attachment is destroyed with it. The object name is what
  // attachment_of searches for.
  HintAttachment(QWidget* element, QString text) : QObject(element), element_(element), text_(std::move(text)) {
    setObjectName(QStringLiteral("quillory-hint"));
  }
  Hint* shown() const { return shown_; }
  // A hint already on screen keeps its old text; the new one appears at the next request.
  void set_text(QString text) { text_ = std::move(text); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != element_) return false;
    switch (event->type()) {
      case QEvent::ToolTip: {
        // Requests can repeat while a hint is open, so the old box is closed before a second one
        // is made.
        close_hint();
        const auto* help = static_cast<QHelpEvent*>(event);
        shown_ = new Hint(text_, element_);
        // Below the pointer, as the platform's own tooltips sit.
        shown_->move(help->globalPos() + QPoint(0, 20));
        shown_->show();
        // Consuming the event keeps QWidget from handling the request with its own tooltip.
        return true;
      }
      case QEvent::Leave:
      case QEvent::MouseButtonPress:
      case QEvent::Wheel:
      case QEvent::Hide:
      // Returning false passes the event on, so the press that closes a hint still reaches the
      // button.
      case QEvent::WindowDeactivate: close_hint(); return false;
      default: return false;
    }
  }

 private:
  // Closing schedules the deletion, and clearing the pointer makes shown() return null straight
  // away.
  void close_hint() {
    if (shown_) shown_->close();
    shown_ = nullptr;
  }

  QWidget* element_;
  QString text_;
  // Becomes null by itself if the hint is destroyed another way, such as with its element.
  QPointer<Hint> shown_;
};

// The attachment is the element's one direct child of that name.
HintAttachment* attachment_of(const QWidget* element) {
  // The cast relies on that name being used for nothing but attachments. Searching direct children
  // only keeps a nested widget's hint from being taken for this element's.
  return static_cast<HintAttachment*>(
      element->findChild<QObject*>(QStringLiteral("quillory-hint"), Qt::FindDirectChildrenOnly));
}

}  // namespace

void hint(QWidget* element, std::string_view text) {
  const QString shown_text = from_utf8(text);
  // Calling this again swaps the text instead of adding a second filter, which would open two
  // boxes for one request.
  if (HintAttachment* existing = attachment_of(element)) {
    existing->set_text(shown_text);
  } else {
    element->installEventFilter(new HintAttachment(element, shown_text));
  }
  // A labelled button already got its label as the name in its constructor and keeps it; one with
  // an empty label takes the hint's text.
  if (element->accessibleName().isEmpty()) element->setAccessibleName(shown_text);
}

// Null both when no hint was attached and when one is attached but not open.
Hint* shown_hint(const QWidget* element) {
  const HintAttachment* attachment = attachment_of(element);
  return attachment ? attachment->shown() : nullptr;
}

}  // namespace quillory::gui::controls
