#pragma once
// The window's small kit of look-alike widgets: three kinds of button, a
// labelled row, a titled group, a segmented strip, a section caption and a
// tooltip. Each function returns a new widget without a parent (the caller
// places it in a layout, which takes ownership) whose object name is the
// element id the caller gave. The window rebuilds these widgets from the
// application state, so they hold nothing the program needs; callers attach
// the behaviour (the click handler, a tooltip, accessibility extras) to what
// is returned.
//
// A button's `enabled` is its own property, not QWidget's: a widget Qt
// disables cannot hold focus, and disabling the focused one would move the
// focus away, while a disabled button here keeps taking focus by a click, is
// skipped by Tab, ignores clicks and says "Unavailable" to accessibility.
// Do not call QWidget::setEnabled on these buttons.

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "gui/widgets/theme.h"

class QFocusEvent;

namespace quillory::gui::controls {

enum class ButtonKind : std::uint8_t {
  unfilled,  // the standard bordered button
  icon,      // the same, with a hover look: most buttons of the window
  primary,   // filled with the accent colour: a page's main step
};

// What a button looks like in one state. Opacity applies to the whole
// button at once, border and label included.
struct ButtonLook {
  QColor background;
  QColor border;
  QColor text;
  double opacity = 1.0;
};

// The interaction a button is in; `enabled` and `selected` come from the
// caller, the rest from the pointer and the keyboard.
struct ButtonState {
  bool enabled = true;
  bool selected = false;
  bool hovered = false;
  bool pressed = false;
  bool focus_visible = false;
};

ButtonLook button_look(ButtonKind kind, const ButtonState& state);

// Finds an icon's picture by its name ("zoom-in"); none for an unknown name.
// Only the picture's alpha is used: a button draws it in its text colour.
using IconSource = std::function<std::optional<QImage>(std::string_view name)>;
// Installs the icon source the buttons draw from; start-up hands it the
// embedded icons. Until one is installed no button finds an icon.
void set_icon_source(IconSource source);

class Button : public QWidget {
  Q_OBJECT

 public:
  Button(ButtonKind kind, std::string_view id, std::string_view label, bool enabled, bool selected,
         std::optional<std::string_view> icon);

  // Runs on a click (press and release of the left button inside the
  // button) while the button is enabled. The handler may destroy the button.
  void set_on_click(std::function<void()> handler);
  // What a click does: runs the handler when enabled. Accessibility's press
  // action comes here too.
  void click();

  ButtonKind kind() const { return kind_; }
  const QString& label() const { return label_; }
  bool enabled() const { return enabled_; }
  bool selected() const { return selected_; }
  bool focus_visible() const { return focus_visible_; }
  ButtonState state() const;

  // A button whose contents are packed at the start with the given gap, not
  // centred (the checkbox line).
  void pack_at_start(int gap);
  // A drawing that takes the place of the icon: it paints into the given box
  // in the button's current look (the checkbox's box).
  using LeadingPainter = std::function<void(QPainter&, const QRect& box, const ButtonLook& look)>;
  void set_leading(QSize size, LeadingPainter painter);
  // Draws the icon at this size instead of the standard 15 px (the viewer's
  // small pan buttons).
  void set_icon_size(int pixels);
  // Draws the label in this font family (numeric read-outs).
  void set_label_family(std::string_view family, bool monospace);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void paint_contents(QPainter& painter, const ButtonLook& look) const;
  int content_width() const;
  QSize leading_size() const;

  ButtonKind kind_;
  QString label_;
  std::optional<QImage> icon_;
  int icon_size_ = theme::button_icon_size;
  bool enabled_;
  bool selected_;
  bool hovered_ = false;
  bool pressed_ = false;
  bool focus_visible_ = false;
  bool packed_at_start_ = false;
  int gap_;
  QSize leading_size_;
  LeadingPainter leading_painter_;
  std::function<void()> on_click_;
};

// Whether a focus change should show the keyboard focus look: yes when Tab
// or Shift+Tab moved the focus, no when a click did. Any other focus change
// (the window handing the focus back to a rebuilt widget) keeps what the
// window's last such change showed, so a rebuild does not lose the look.
bool focus_visible_on(const QFocusEvent& event, QWidget& widget);

Button* unfilled_button(std::string_view id, std::string_view label, bool enabled, bool selected,
                        std::optional<std::string_view> icon = std::nullopt);
Button* icon_button(std::string_view id, std::string_view label, bool enabled, bool selected,
                    std::optional<std::string_view> icon = std::nullopt);
Button* primary_button(std::string_view id, std::string_view label, bool enabled);

// A line with the label on the left and the content at the far end.
QWidget* row(std::string_view label, QWidget* content);
// A titled block: the title in small muted capitals, then the content, then
// a divider below.
QWidget* group(std::string_view title, QWidget* content);
// A strip whose items share its width equally whatever their contents.
QWidget* segmented(std::span<QWidget* const> items);
QWidget* segmented(std::initializer_list<QWidget*> items);
// A sub-heading in muted text.
QLabel* section(std::string_view text);

// A plain tooltip box holding one text, made afresh each time the tooltip is
// shown and gone when the pointer leaves.
class Hint : public QWidget {
  Q_OBJECT

 public:
  Hint(QString text, QWidget* owner);
  const QString& text() const { return text_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

// Attaches a tooltip to a widget. An element without an accessible name of
// its own (an icon-only button) takes the tooltip's text as its name, so a
// screen reader says what the tooltip shows.
void hint(QWidget* element, std::string_view text);
// The tooltip now shown for an element, if any.
Hint* shown_hint(const QWidget* element);

}  // namespace quillory::gui::controls
