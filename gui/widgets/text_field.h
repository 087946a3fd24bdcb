#pragma once
// The window's single-line text input, in two pieces. `TextField` is the
// entity its owner keeps (a form's fields, the "Settings name" field): the
// value, the selection, the text an input method is composing, and what the
// last paint measured. It edits by grapheme cluster, so one step or one
// Backspace never splits what a reader sees as one character. `TextFieldView`
// is the widget that draws a field and feeds it keys, input-method events and
// the mouse; the window may rebuild it at any time without losing an edit.
//
// Offsets inside the field are UTF-8 byte offsets into `value`, always on a
// character boundary; offsets exchanged with the input method are UTF-16 code
// units, as the platform counts them.

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QTextLayout>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/widgets/key_stroke.h"

namespace quillory::gui {

struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  bool empty() const { return start == end; }
  bool operator==(const ByteRange&) const = default;
};

struct Utf16Range {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const Utf16Range&) const = default;
};

// The line as the last paint shaped it, with the text it was shaped from.
// Positions are asked of the shaped line when needed: measuring every
// character on every paint would cost the square of the length.
struct ShapedLine {
  std::shared_ptr<const QTextLayout> layout;  // one line, no wrapping
  std::string text;
  double width = 0;

  // The x of a byte offset from the line's start; an offset after the last
  // glyph lies at the line's end.
  double x_for(std::size_t offset) const;
  // The cursor position (a byte offset into `text`) closest to x.
  std::size_t closest_offset(double x) const;
};

// The clipboard as the field uses it: plain text only.
class TextClipboard {
 public:
  virtual ~TextClipboard() = default;
  // None when the clipboard holds no text.
  virtual std::optional<std::string> text() const = 0;
  virtual void set_text(const std::string& text) = 0;
};

struct TextForRange {
  std::string text;
  Utf16Range range;  // the range actually used, after snapping to characters
};

struct SelectedTextRange {
  Utf16Range range;
  bool reversed = false;
};

// The value as assistive technology reads it: the UTF-8 length of each
// character a reader moves over (a grapheme cluster, cut where the selection
// starts or ends inside one and into pieces of at most 255 bytes), and the
// selection as the number of those characters before its anchor and focus.
struct AccessibleText {
  std::vector<std::uint8_t> character_lengths;
  std::size_t anchor = 0;
  std::size_t focus = 0;
  bool operator==(const AccessibleText&) const = default;
};

class TextField : public QObject {
  Q_OBJECT

 public:
  // Typing and pasting stop adding text at this many characters (code
  // points): a single line is shaped whole on every paint, and a pasted
  // megabyte would freeze the window. Values an owner sets are not cut.
  static constexpr std::size_t kMaxCharacters = 4096;

  // The cursor stands at the end of the initial value. Text that is not
  // UTF-8 has its broken sequences replaced by U+FFFD, so that every offset
  // the field hands out is a character boundary.
  TextField(std::string placeholder, std::string value);

  const std::string& value() const { return value_; }
  const std::string& placeholder() const { return placeholder_; }
  ByteRange selected_range() const { return selected_range_; }
  bool selection_reversed() const { return selection_reversed_; }
  std::optional<ByteRange> marked_range() const { return marked_range_; }
  const std::optional<ShapedLine>& last_layout() const { return last_layout_; }
  const std::optional<QRectF>& last_bounds() const { return last_bounds_; }
  bool is_selecting() const { return is_selecting_; }
  std::size_t cursor() const { return selection_reversed_ ? selected_range_.start : selected_range_.end; }
  std::size_t anchor() const { return selection_reversed_ ? selected_range_.end : selected_range_.start; }

  // Owner access: replace the value with the cursor at its end and no
  // composition; select everything and take the focus (so typing replaces
  // the old value).
  void set(std::string value);
  void select_all();

  // The field's key table. True when the key was handled; every other key
  // (letters without Ctrl, "enter", "escape", "tab", ...) belongs to the
  // window.
  bool key(const KeyStroke& stroke, TextClipboard& clipboard);

  // The input method's questions and edits, in UTF-16 code units.
  TextForRange text_for_range(Utf16Range range) const;
  SelectedTextRange selected_text_range() const;
  std::optional<Utf16Range> marked_text_range() const;
  std::size_t text_length_utf16() const;
  void unmark_text();
  // Replaces the range, else the composition, else the selection with text
  // whose carriage returns and line feeds each become a space, and leaves the
  // cursor after it.
  void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text);
  // The same target, replaced by text kept as it is and marked as being
  // composed; the selection is given within the new text.
  void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                      std::optional<Utf16Range> selection);
  void set_selected_text_range(Utf16Range range);
  // None until the field has been painted.
  std::optional<QRectF> bounds_for_range(Utf16Range range, const QRectF& element_bounds) const;
  std::size_t character_index_for_point(QPointF point) const;

  // Conversions between the two ways of counting.
  std::size_t utf16_offset(std::size_t byte_offset) const;
  ByteRange byte_range(Utf16Range range) const;
  // Grapheme cluster boundaries around a byte offset.
  std::size_t previous_boundary(std::size_t offset) const;
  std::size_t next_boundary(std::size_t offset) const;

  // Mouse selection; x in the coordinates `last_bounds` is given in.
  void press(double x, bool shift);
  void drag_to(double x);
  void release() { is_selecting_ = false; }

  // What a paint measured: the shaped line and the text's scrolled bounds.
  void painted(ShapedLine layout, QRectF bounds);

  // Focus as the view sees it, and a request for it that waits for a view.
  bool has_focus() const { return has_focus_; }
  void set_has_focus(bool focused) { has_focus_ = focused; }
  bool take_focus_request();

  AccessibleText accessible_text() const;

 Q_SIGNALS:
  // The value, selection or composition changed: redraw, and tell the input
  // method where the text and the cursor are now.
  void changed();
  void focus_requested();

 private:
  ByteRange target(std::optional<Utf16Range> range) const;
  void replace(ByteRange target, std::string_view text, bool mark, std::optional<Utf16Range> selection);
  std::string fitted(std::string_view text, ByteRange target) const;
  void move_to(std::size_t offset);
  void select_to(std::size_t offset);
  std::size_t hit(double x) const;
  std::size_t snapped(std::size_t offset) const;

  std::string value_;
  std::string placeholder_;
  ByteRange selected_range_;
  bool selection_reversed_ = false;
  std::optional<ByteRange> marked_range_;
  std::optional<ShapedLine> last_layout_;
  std::optional<QRectF> last_bounds_;
  bool is_selecting_ = false;
  bool has_focus_ = false;
  bool focus_requested_ = false;
};

// Draws one field (the element "text-field") and hands it the keyboard, the
// input method and the mouse. Keys the field does not handle, including
// Enter, Escape and Tab, go on to the parent widgets unchanged; typed
// characters, which Qt delivers as key events, go through the same
// replacement as committed input-method text.
class TextFieldView : public QWidget {
  Q_OBJECT

 public:
  explicit TextFieldView(std::shared_ptr<TextField> field, QWidget* parent = nullptr);
  ~TextFieldView() override;

  const std::shared_ptr<TextField>& field() const { return field_; }
  // Whether the focus came by the keyboard, which shows the focus border.
  bool focus_visible() const { return focus_visible_; }

  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
  QSize sizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void field_changed();
  void take_requested_focus();

  std::shared_ptr<TextField> field_;
  bool focus_visible_ = false;
};

}  // namespace quillory::gui
