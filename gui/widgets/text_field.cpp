/*
 * Holds a one-line text field in two layers: an editing model that owns the UTF-8 value, selection
 * and composition, and a Qt widget that feeds it keys, mouse, input method and accessibility
 * calls. The model works in byte offsets, while Qt's side counts UTF-16 units, so positions are
 * converted where the two meet. Edits funnel through `replace`, and the public call around it then
 * emits `changed`, which makes the view repaint and inform the input method and accessibility
 * clients. Painting hands the shaped line and its bounds back to the model, and later hit tests
 * and range rectangles read that last paint, not the current value.
 */
#include "gui/widgets/text_field.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QClipboard>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/core/utf8.h"
#include "gui/widgets/theme.h"

namespace quillory::gui {

namespace {

using theme::Role;

// Layout of the field in pixels, beyond the theme's shared lengths.
constexpr int kHeight = theme::button_height;  // as tall as a button, which is also its minimum
constexpr int kPadding = 8;                    // left and right, inside the border
constexpr int kBorder = theme::border_width;
constexpr qreal kRadius = theme::button_radius;
constexpr qreal kTextTop = 5;  // from the top of the drawing area
// Used to centre the glyphs vertically; the widget's height is fixed and does not follow the font.
// The cursor, the selection and the composition underline take their own constants, measured from
// the same text top.
constexpr qreal kLineHeight = 18;
constexpr qreal kCursorHeight = 17;
constexpr qreal kUnderlineBelowTop = 16;
constexpr qreal kCursorMargin = 4;  // the cursor stays this far inside the right edge

// Values are valid UTF-8 (the constructor and `set` make them so); a walk
// that meets a cut or broken sequence anyway steps over it byte by byte.
std::size_t sequence_length(std::string_view text, std::size_t i) {
  // The walks in this file advance by this result, so a zero from the engine's function would make
  // them loop for ever on the same byte.
  return std::max<std::size_t>(1, utf8::sequence_length(text, i));
}

// Characters above U+FFFF, the four-byte ones, take two UTF-16 units.
std::size_t utf16_units(std::size_t sequence) { return sequence == 4 ? 2 : 1; }

// "aé😀" is 1 + 2 + 4 = 7 bytes and gives 1 + 1 + 2 = 4 units.
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size(); i += sequence_length(text, i))
    units += utf16_units(sequence_length(text, i));
  return units;
}

// The byte offset of the first character at which the running UTF-16 count
// has reached `units`: an offset inside a surrogate pair lands after that
// character, one beyond the text at its end.
std::size_t byte_offset(std::string_view text, std::size_t units) {
  // For "a😀b" the characters start at bytes 0, 1 and 5. One unit gives byte 1, two units fall
  // inside the pair and give byte 5, and three units give byte 5 as well.
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += sequence_length(text, i)) {
    if (count >= units) return i;
    count += utf16_units(sequence_length(text, i));
  }
  return text.size();
}

// Counts code points, the unit of `kMaxCharacters`, not what the user sees as letters: an "e"
// followed by a combining accent counts as two.
std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += sequence_length(text, i)) ++count;
  return count;
}

// Malformed bytes come back from QString as replacement characters, so the result can differ in
// length from the input. Callers must take sizes and offsets from the returned text.
std::string valid_utf8(std::string text) {
  if (utf8::valid(text)) return text;
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdString();
}

QString to_qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The byte ranges of the grapheme clusters of a text, in order.
std::vector<ByteRange> grapheme_clusters(std::string_view text) {
  // Qt reports boundaries in UTF-16 units, so the loop walks bytes and units side by side until
  // the unit count reaches the next boundary. An "e" with a combining accent, then "x", has
  // boundaries at units 2 and 3 and gives the byte ranges 0 to 3 and 3 to 4. The text has to be
  // valid UTF-8, or the two counts drift apart.
  std::vector<ByteRange> clusters;
  const QString string = to_qstring(text);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
  std::size_t byte = 0;
  qsizetype unit = 0;
  for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
    const std::size_t start = byte;
    while (unit < next) {
      const std::size_t length = sequence_length(text, byte);
      byte += length;
      unit += static_cast<qsizetype>(utf16_units(length));
    }
    if (byte > start) clusters.push_back({start, byte});
  }
  return clusters;
}

// Each CR and LF becomes its own space, so "a\r\nb" gets two. Working byte by byte cannot damage
// other characters, as UTF-8 never uses these values inside a multi-byte sequence.
std::string without_line_breaks(std::string_view text) {
  std::string line(text);
  std::replace_if(
      line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return line;
}

}  // namespace

// Takes a byte offset into the shaped text. An offset at or past its end gives the full width,
// which also covers offsets from a value that has grown since the line was shaped.
double ShapedLine::x_for(std::size_t offset) const {
  if (!layout || layout->lineCount() == 0 || offset >= text.size()) return width;
  const int unit = static_cast<int>(utf16_length(std::string_view(text).substr(0, offset)));
  return layout->lineAt(0).cursorToX(unit);
}

// Qt picks the nearest gap between characters, so a click on the right half of a letter lands
// after it. Without a shaped line the answer is the start of the text.
std::size_t ShapedLine::closest_offset(double x) const {
  if (!layout || layout->lineCount() == 0) return 0;
  const int unit = layout->lineAt(0).xToCursor(x, QTextLine::CursorBetweenCharacters);
  return byte_offset(text, static_cast<std::size_t>(std::max(unit, 0)));
}

TextField::TextField(std::string placeholder, std::string value)
    : value_(valid_utf8(std::move(value))), placeholder_(std::move(placeholder)) {
  // Set in the body, after `value_` exists, because the cleaned text may have another size than
  // the argument. The cursor starts at the end.
  selected_range_ = {value_.size(), value_.size()};
}

// The old selection and composition are byte ranges into the previous text, so both are replaced
// along with it; a composition left in place could point past the end of the new value.
void TextField::set(std::string value) {
  value_ = valid_utf8(std::move(value));
  selected_range_ = {value_.size(), value_.size()};
  marked_range_.reset();
  Q_EMIT changed();
}

void TextField::select_all() {
  selected_range_ = {0, value_.size()};
  selection_reversed_ = false;
  // The flag is raised before the signal because a visible view consumes it inside its slot. In
  // the other order it would stay set and take the focus again at the next show. With the view
  // hidden it waits for `showEvent`.
  focus_requested_ = true;
  Q_EMIT focus_requested();
  Q_EMIT changed();
}

bool TextField::take_focus_request() { return std::exchange(focus_requested_, false); }

// Returns whether the key belongs to the field, not whether the text changed: Backspace at the
// start or a paste from an empty clipboard is still handled. False lets the view try the press as
// typed text and then pass it on.
bool TextField::key(const KeyStroke& stroke, TextClipboard& clipboard) {
  const bool command = stroke.modifiers.command();
  const bool shift = stroke.modifiers.shift;
  const std::string& key = stroke.key;
  // A copy, since the branches below change `selected_range_` and still need to know whether there
  // was a selection when the key arrived.
  const ByteRange selection = selected_range_;
  if (command && key == "a") {
    selected_range_ = {0, value_.size()};
    selection_reversed_ = false;
  } else if (command && (key == "c" || key == "x")) {
    if (!selection.empty()) clipboard.set_text(value_.substr(selection.start, selection.end - selection.start));
    if (key == "x") replace(target(std::nullopt), "", false, std::nullopt);
  } else if (command && key == "v") {
    if (const auto text = clipboard.text())
      replace(target(std::nullopt), without_line_breaks(*text), false, std::nullopt);
  } else if (key == "left") {
    if (shift) {
      select_to(previous_boundary(cursor()));
    } else {
      // Without Shift an existing selection collapses to the edge on the arrow's side instead of
      // moving a cluster further: with bytes 2 to 5 selected, Left goes to 2 and Right to 5.
      move_to(selection.empty() ? previous_boundary(cursor()) : selection.start);
    }
  } else if (key == "right") {
    if (shift) {
      select_to(next_boundary(cursor()));
    } else {
      move_to(selection.empty() ? next_boundary(cursor()) : selection.end);
    }
  } else if (key == "home") {
    shift ? select_to(0) : move_to(0);
  } else if (key == "end") {
    shift ? select_to(value_.size()) : move_to(value_.size());
  } else if (key == "delete" || key == "backspace") {
    // With nothing selected, the neighbouring grapheme cluster is selected first, so one removal
    // path serves both cases. At either end of the text the selection stays empty and the
    // replacement changes nothing.
    if (selection.empty()) select_to(key == "delete" ? next_boundary(cursor()) : previous_boundary(cursor()));
    replace(target(std::nullopt), "", false, std::nullopt);
  } else {
    return false;
  }
  Q_EMIT changed();
  return true;
}

// The returned range is the one really covered, which can differ from the request. In "😀a" a
// request for units 1 to 3 starts inside the pair, so the text is "a" and the range 2 to 3.
TextForRange TextField::text_for_range(Utf16Range range) const {
  const ByteRange bytes = byte_range(range);
  return {value_.substr(bytes.start, bytes.end - bytes.start), {utf16_offset(bytes.start), utf16_offset(bytes.end)}};
}

SelectedTextRange TextField::selected_text_range() const {
  return {{utf16_offset(selected_range_.start), utf16_offset(selected_range_.end)}, selection_reversed_};
}

std::optional<Utf16Range> TextField::marked_text_range() const {
  if (!marked_range_) return std::nullopt;
  return Utf16Range{utf16_offset(marked_range_->start), utf16_offset(marked_range_->end)};
}

std::size_t TextField::text_length_utf16() const { return utf16_length(value_); }

void TextField::unmark_text() {
  marked_range_.reset();
  Q_EMIT changed();
}

void TextField::replace_text_in_range(std::optional<Utf16Range> range, std::string_view text) {
  replace(target(range), without_line_breaks(text), false, std::nullopt);
  Q_EMIT changed();
}

void TextField::replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                               std::optional<Utf16Range> selection) {
  replace(target(range), text, true, selection);
  Q_EMIT changed();
}

void TextField::set_selected_text_range(Utf16Range range) {
  selected_range_ = byte_range(range);
  selection_reversed_ = false;
  Q_EMIT changed();
}

// The left edge of the painted bounds already includes the horizontal scroll, so adding the x
// positions is enough. An empty range gives a rectangle of zero width at the cursor position, and
// before the first paint there is no answer.
std::optional<QRectF> TextField::bounds_for_range(Utf16Range range, const QRectF& element_bounds) const {
  if (!last_layout_) return std::nullopt;
  const ByteRange bytes = byte_range(range);
  const QRectF base = last_bounds_.value_or(element_bounds);
  const double start = last_layout_->x_for(bytes.start);
  const double end = last_layout_->x_for(bytes.end);
  return QRectF(base.left() + start, base.top(), end - start, base.height());
}

std::size_t TextField::character_index_for_point(QPointF point) const { return utf16_offset(hit(point.x())); }

std::size_t TextField::utf16_offset(std::size_t byte_offset) const {
  return utf16_length(std::string_view(value_).substr(0, std::min(byte_offset, value_.size())));
}

// Accepts the ends in either order, and ends beyond the text fall on its end, so the result can be
// used on `value_` directly.
ByteRange TextField::byte_range(Utf16Range range) const {
  const std::size_t start = byte_offset(value_, std::min(range.start, range.end));
  const std::size_t end = byte_offset(value_, std::max(range.start, range.end));
  return {start, end};
}

// Steps by grapheme cluster, so an accented letter or an emoji sequence is crossed in one move.
// The finder works on UTF-16, hence the conversion there and back; its -1 for no boundary becomes
// the start of the text.
std::size_t TextField::previous_boundary(std::size_t offset) const {
  if (offset == 0) return 0;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, to_qstring(value_));
  finder.setPosition(static_cast<qsizetype>(utf16_offset(offset)));
  const qsizetype previous = finder.toPreviousBoundary();
  return previous <= 0 ? 0 : byte_offset(value_, static_cast<std::size_t>(previous));
}

std::size_t TextField::next_boundary(std::size_t offset) const {
  if (offset >= value_.size()) return value_.size();
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, to_qstring(value_));
  finder.setPosition(static_cast<qsizetype>(utf16_offset(offset)));
  const qsizetype next = finder.toNextBoundary();
  return next < 0 ? value_.size() : byte_offset(value_, static_cast<std::size_t>(next));
}

// With Shift the end of the selection that moves goes to the clicked place; otherwise the cursor
// goes there and a drag then extends from it. The position comes from the last painted line.
void TextField::press(double x, bool shift) {
  is_selecting_ = true;
  const std::size_t offset = hit(x);
  shift ? select_to(offset) : move_to(offset);
  Q_EMIT changed();
}

void TextField::drag_to(double x) {
  if (!is_selecting_) return;
  const ByteRange before = selected_range_;
  select_to(hit(x));
  // Pointer moves within the same character leave the range as it was, so they cause no repaint
  // and no input method update.
  if (selected_range_ != before) Q_EMIT changed();
}

// Emits nothing on purpose of order: it is called while painting, and `changed` would schedule
// another paint from within each one.
void TextField::painted(ShapedLine layout, QRectF bounds) {
  last_layout_ = std::move(layout);
  last_bounds_ = bounds;
}

AccessibleText TextField::accessible_text() const {
  // One entry per cluster, cut where the selection's ends fall inside one,
  // and each piece cut again at characters so that no entry exceeds a byte.
  std::vector<std::size_t> cuts;
  for (const ByteRange& cluster : grapheme_clusters(value_)) {
    for (const std::size_t end : {selected_range_.start, selected_range_.end}) {
      if (end > cluster.start && end < cluster.end) cuts.push_back(end);
    }
    cuts.push_back(cluster.end);
  }
  // `unique` drops only equal neighbours, so the cuts must be sorted. An empty selection inside a
  // cluster adds the same offset twice.
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

  AccessibleText text;
  std::size_t start = 0;
  for (const std::size_t end : cuts) {
    // Lengths are stored in one byte, so a longer piece is split at the last character start
    // within 255 bytes. A character has at most four bytes, so each round moves forward.
    while (start < end) {
      std::size_t piece = start;
      while (piece < end && piece + sequence_length(value_, piece) - start <= 255)
        piece += sequence_length(value_, piece);
      text.character_lengths.push_back(static_cast<std::uint8_t>(piece - start));
      start = piece;
    }
  }
  // Counts the entries that lie before a byte offset. With lengths 1, 2 and 1, offset 3 gives
  // index 2. The selection's ends were made cuts above, so they fall exactly between entries.
  const auto index_of = [&](std::size_t offset) {
    std::size_t index = 0;
    for (std::size_t covered = 0; index < text.character_lengths.size() && covered < offset; ++index) {
      covered += text.character_lengths[index];
    }
    return index;
  };
  text.anchor = index_of(selected_range_.start);
  text.focus = index_of(selected_range_.end);
  if (selection_reversed_) std::swap(text.anchor, text.focus);
  return text;
}

// The order decides what an edit without an explicit range overwrites: a running composition
// before the selection. That is how each new composition text replaces the last one, and how a
// commit takes its place.
ByteRange TextField::target(std::optional<Utf16Range> range) const {
  if (range) return byte_range(*range);
  if (marked_range_) return *marked_range_;
  return selected_range_;
}

// The shared edit step. It emits nothing, so callers can finish their own changes and then emit
// once. `target` must hold byte offsets on character starts of the current value.
void TextField::replace(ByteRange target, std::string_view text, bool mark, std::optional<Utf16Range> selection) {
  // Text from a caller may be any bytes; the value stays UTF-8.
  const std::string inserted = fitted(valid_utf8(std::string(text)), target);
  // The text has to be fitted before this line, because fitting counts the characters that
  // `target` still covers in the old value.
  value_.replace(target.start, target.end - target.start, inserted);
  const std::size_t end = target.start + inserted.size();
  selection_reversed_ = false;
  if (mark) {
    // An empty insertion leaves no composition, so replacing the marked text with nothing also
    // ends it.
    marked_range_ = inserted.empty() ? std::nullopt : std::optional<ByteRange>(ByteRange{target.start, end});
    if (selection) {
      // Measured from the start of the insertion, each end capped at it.
      const std::size_t length = utf16_length(inserted);
      // Example: "日本" inserted at byte 4 with the selection at unit 1. Unit 1 is byte 3 of the
      // insertion, so the cursor goes to byte 7. The length is taken after fitting, so a position
      // in a part that was cut off falls on the end.
      const std::size_t first = byte_offset(inserted, std::min({selection->start, selection->end, length}));
      const std::size_t last = byte_offset(inserted, std::min(std::max(selection->start, selection->end), length));
      selected_range_ = {target.start + first, target.start + last};
    } else {
      selected_range_ = {end, end};
    }
  } else {
    marked_range_.reset();
    selected_range_ = {end, end};
  }
}

std::string TextField::fitted(std::string_view text, ByteRange target) const {
  const std::size_t kept =
      code_points(value_) - code_points(std::string_view(value_).substr(target.start, target.end - target.start));
  // The constructor and `set` store values without this limit, so the kept part can already exceed
  // it; the test keeps the unsigned subtraction from wrapping to a huge number.
  const std::size_t room = kept >= kMaxCharacters ? 0 : kMaxCharacters - kept;
  if (code_points(text) <= room) return std::string(text);
  // Whole clusters only, so the cut never leaves half of an accented letter
  // or of an emoji sequence behind.
  std::size_t end = 0;
  std::size_t used = 0;
  for (const ByteRange& cluster : grapheme_clusters(text)) {
    const std::size_t count = code_points(text.substr(cluster.start, cluster.end - cluster.start));
    // Stops at the first cluster that does not fit and does not look for a shorter one after it.
    // With room for 3 and two clusters of 2 code points each, the first is kept and one place
    // stays free.
    if (used + count > room) break;
    used += count;
    end = cluster.end;
  }
  return std::string(text.substr(0, end));
}

void TextField::move_to(std::size_t offset) { selected_range_ = {offset, offset}; }

// Moves one end and leaves the other as the anchor; the flag says that the moving end is the
// start. From 2 to 5 unreversed, moving to 1 gives 2 to 1, which is swapped to 1 to 2 with the
// flag turned. So start never stays above end. On an empty selection a leftover flag does no harm,
// as the swap corrects it.
void TextField::select_to(std::size_t offset) {
  if (selection_reversed_) {
    selected_range_.start = offset;
  } else {
    selected_range_.end = offset;
  }
  if (selected_range_.start > selected_range_.end) {
    std::swap(selected_range_.start, selected_range_.end);
    selection_reversed_ = !selection_reversed_;
  }
}

std::size_t TextField::hit(double x) const {
  if (!last_layout_ || !last_bounds_) return 0;
  return snapped(last_layout_->closest_offset(x - last_bounds_->left()));
}

// A layout from an earlier paint may describe a longer or different value:
// its offsets are brought back inside the value and onto a character start.
std::size_t TextField::snapped(std::size_t offset) const {
  // The loop below steps back over UTF-8 continuation bytes, those of the form 10xxxxxx. For "é",
  // offset 1 is such a byte and becomes 0; an offset equal to the size is already a valid end.
  offset = std::min(offset, value_.size());
  while (offset > 0 && offset < value_.size() && (static_cast<unsigned char>(value_[offset]) & 0xC0) == 0x80) --offset;
  return offset;
}

// ---------------------------------------------------------------------------
// The view.

namespace {

class SystemClipboard final : public TextClipboard {
 public:
  std::optional<std::string> text() const override {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // No text is reported apart from empty text, so pasting an image, for example, leaves the
    // selection in place instead of deleting it.
    if (data == nullptr || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
  }
  void set_text(const std::string& text) override { QGuiApplication::clipboard()->setText(to_qstring(text)); }
};

// The keys of the field's own table; accepting their shortcut override keeps
// any window shortcut from taking them while a field has the focus.
bool field_key(const KeyStroke& stroke) {
  // These keys and the command letters below mirror the branches of `TextField::key`. A key added
  // there needs adding here too, or a window shortcut may take it before it arrives as a key
  // press.
  static const char* const kKeys[] = {"left", "right", "home", "end", "delete", "backspace"};
  if (stroke.modifiers.command() &&
      (stroke.key == "a" || stroke.key == "c" || stroke.key == "x" || stroke.key == "v")) {
    return true;
  }
  return std::find(std::begin(kKeys), std::end(kKeys), stroke.key) != std::end(kKeys);
}

// Printable text of a key press that carries no shortcut modifier; AltGr and
// the keypad still type.
std::optional<QString> typed_text(const QKeyEvent& event) {
  if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return std::nullopt;
  const QString text = event.text();
  if (text.isEmpty()) return std::nullopt;
  for (const QChar c : text) {
    // A character above U+FFFF arrives as two surrogate halves that do not count as printable
    // alone, so they are let through. One control character rejects the whole text, which is why
    // Enter and Tab insert nothing.
    if (!c.isPrint() && !c.isSurrogate()) return std::nullopt;
  }
  return text;
}

// Shared by painting and the input method's font query, so both work with the same size.
QFont field_font(const QWidget& widget) {
  QFont font = widget.font();
  font.setPixelSize(theme::text_px);
  return font;
}

// Translates between Qt's accessibility calls, with their int offsets in UTF-16 units, and the
// model. It keeps no state: answers are computed from the field at the time of the call.
class TextFieldAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit TextFieldAccessible(TextFieldView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

  TextField& field() const { return *static_cast<TextFieldView*>(widget())->field(); }

  void* interface_cast(QAccessible::InterfaceType type) override {
    // The class has two bases, so the cast is needed to give the address of the text interface
    // part; a bare `this` turned into void* would point at the other base.
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name) return to_qstring(field().placeholder());
    if (kind == QAccessible::Value) return to_qstring(field().value());
    return QAccessibleWidget::text(kind);
  }

  // Offsets of Qt's text interface count UTF-16 units; a "character" is a
  // grapheme cluster, so a reader moving by character never lands inside one.
  void selection(int index, int* start, int* end) const override {
    const SelectedTextRange selected = field().selected_text_range();
    *start = *end = 0;
    if (index != 0 || selected.range.start == selected.range.end) return;
    *start = static_cast<int>(selected.range.start);
    *end = static_cast<int>(selected.range.end);
  }
  int selectionCount() const override { return field().selected_range().empty() ? 0 : 1; }
  void addSelection(int start, int end) override { setSelection(0, start, end); }
  void removeSelection(int) override { setCursorPosition(cursorPosition()); }
  // Negative offsets are raised to 0 before the conversion, since as unsigned numbers they would
  // become huge and land at the end of the text.
  void setSelection(int, int start, int end) override {
    field().set_selected_text_range(
        {static_cast<std::size_t>(std::max(start, 0)), static_cast<std::size_t>(std::max(end, 0))});
  }
  int cursorPosition() const override { return static_cast<int>(field().utf16_offset(field().cursor())); }
  void setCursorPosition(int position) override { setSelection(0, position, position); }
  QString text(int start, int end) const override {
    return to_qstring(
        field()
            .text_for_range({static_cast<std::size_t>(std::max(start, 0)), static_cast<std::size_t>(std::max(end, 0))})
            .text);
  }
  int characterCount() const override { return static_cast<int>(field().text_length_utf16()); }
  QRect characterRect(int offset) const override {
    const auto bounds = field().bounds_for_range(
        {static_cast<std::size_t>(offset), static_cast<std::size_t>(offset) + 1}, QRectF(widget()->rect()));
    // Before the first paint there is no layout, and the result is a null rectangle. Otherwise the
    // widget's coordinates are turned into screen coordinates, which accessibility clients expect.
    if (!bounds) return {};
    return QRect(widget()->mapToGlobal(bounds->topLeft().toPoint()), bounds->size().toSize());
  }
  int offsetAtPoint(const QPoint& point) const override {
    return static_cast<int>(field().character_index_for_point(widget()->mapFromGlobal(point)));
  }
  void scrollToSubstring(int, int) override {}
  QString attributes(int offset, int* start, int* end) const override {
    *start = *end = offset;
    return {};
  }
  QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
    // Words, lines and the other units are left to Qt's own implementation; the clusters come from
    // `accessible_text`, where a selection end inside a cluster also splits it.
    if (type != QAccessible::CharBoundary) return QAccessibleTextInterface::textAtOffset(offset, type, start, end);
    const TextField& text_field = field();
    const AccessibleText accessible = text_field.accessible_text();
    const std::size_t byte =
        text_field
            .byte_range({static_cast<std::size_t>(std::max(offset, 0)), static_cast<std::size_t>(std::max(offset, 0))})
            .start;
    std::size_t piece_start = 0;
    for (const std::uint8_t length : accessible.character_lengths) {
      // In an "e" with a combining accent followed by "x", offset 1 is byte 1, inside the first
      // piece of 3 bytes. The answer is that whole piece with units 0 to 2.
      if (byte < piece_start + length) {
        *start = static_cast<int>(text_field.utf16_offset(piece_start));
        *end = static_cast<int>(text_field.utf16_offset(piece_start + length));
        return to_qstring(std::string_view(text_field.value()).substr(piece_start, length));
      }
      piece_start += length;
    }
    *start = *end = characterCount();
    return {};
  }
};

QAccessibleInterface* text_field_accessible(const QString& class_name, QObject* object) {
  // Qt offers the factory objects of other classes too. The name check makes the cast below valid,
  // and null leaves the object to other factories.
  if (class_name != QLatin1String(TextFieldView::staticMetaObject.className())) return nullptr;
  return new TextFieldAccessible(static_cast<TextFieldView*>(object));
}

}  // namespace

TextFieldView::TextFieldView(std::shared_ptr<TextField> field, QWidget* parent)
    : QWidget(parent), field_(std::move(field)) {
  // A static local, so the factory is installed once per process however many fields are created.
  // The comma expression just supplies a value to initialise it with.
  static const bool accessible_installed = (QAccessible::installFactory(text_field_accessible), true);
  (void)accessible_installed;
  setObjectName("text-field");
  setFocusPolicy(Qt::StrongFocus);
  // Without this attribute Qt does not send the widget input method events, and composed text
  // would not arrive.
  setAttribute(Qt::WA_InputMethodEnabled);
  setFixedHeight(kHeight);
  setMinimumHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibleName(to_qstring(field_->placeholder()));
  // With the view as receiver, Qt drops both connections when it is destroyed, so the shared field
  // can live on and be given to a new view.
  connect(field_.get(), &TextField::changed, this, &TextFieldView::field_changed);
  connect(field_.get(), &TextField::focus_requested, this, &TextFieldView::take_requested_focus);
}

TextFieldView::~TextFieldView() {
  // A field whose view goes away no longer holds the keyboard; a rebuilt view
  // takes it back when the window restores the focus.
  if (hasFocus()) field_->set_has_focus(false);
}

QSize TextFieldView::sizeHint() const { return {160, kHeight}; }

bool TextFieldView::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key_event = static_cast<QKeyEvent*>(event);
    // Accepting the override tells Qt to deliver the key as an ordinary press instead of
    // triggering a shortcut, so single-letter window shortcuts do not fire while typing.
    if (field_key(key_stroke(*key_event)) || typed_text(*key_event)) {
      event->accept();
      return true;
    }
  }
  // Qt moves the focus on Tab before a widget sees the key; the window's own
  // key handling decides where Tab goes, so the key travels on like any other
  // key the field does not handle.
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
      keyPressEvent(static_cast<QKeyEvent*>(event));
      // The field has no use for Tab and its text is not printable, so the handler ignores the
      // event and false is returned, which passes the key to the parent widget.
      return event->isAccepted();
    }
  }
  return QWidget::event(event);
}

void TextFieldView::keyPressEvent(QKeyEvent* event) {
  SystemClipboard clipboard;
  // Editing keys go first. A plain "a" is not a command there, so it falls through to the typed
  // text and replaces the composition or the selection.
  if (field_->key(key_stroke(*event), clipboard)) {
    event->accept();
    return;
  }
  if (const auto text = typed_text(*event)) {
    field_->replace_text_in_range(std::nullopt, text->toStdString());
    event->accept();
    return;
  }
  event->ignore();
}

// Releases stay with the field, so the window's release handling (the held
// layer keys) does not see the keys typed into it.
void TextFieldView::keyReleaseEvent(QKeyEvent* event) { event->accept(); }

// One event can carry a replacement, a commit and a new composition, and they are applied in that
// order: the commit ends the old composition, then the new one is inserted at the cursor after it.
void TextFieldView::inputMethodEvent(QInputMethodEvent* event) {
  TextField& field = *field_;
  const std::string commit = event->commitString().toStdString();
  const std::string preedit = event->preeditString().toStdString();
  // Qt counts a replacement from the cursor in the text without the text
  // being composed: the composition goes first, then the range is replaced.
  if (event->replacementLength() != 0 || event->replacementStart() != 0) {
    if (field.marked_range()) field.replace_and_mark_text_in_range(std::nullopt, "", std::nullopt);
    // Read after the composition is gone, as Qt's offset does not count it. With "abc", the cursor
    // at 3, a start of -1, a length of 1 and the commit "d", units 2 to 3 are replaced and the
    // value is "abd". An empty commit simply deletes the range.
    const auto cursor = static_cast<qsizetype>(field.utf16_offset(field.cursor()));
    const qsizetype start = std::max<qsizetype>(0, cursor + event->replacementStart());
    const qsizetype end = std::max<qsizetype>(start, start + event->replacementLength());
    field.replace_text_in_range(Utf16Range{static_cast<std::size_t>(start), static_cast<std::size_t>(end)}, commit);
  } else if (!commit.empty()) {
    field.replace_text_in_range(std::nullopt, commit);
  }
  std::optional<Utf16Range> selection;
  for (const QInputMethodEvent::Attribute& attribute : event->attributes()) {
    if (attribute.type == QInputMethodEvent::Cursor) {
      const auto at = static_cast<std::size_t>(std::max(attribute.start, 0));
      // The position is relative to the composed text, which is what `replace` expects for a
      // marked insertion.
      selection = Utf16Range{at, at};
    }
  }
  if (!preedit.empty()) {
    field.replace_and_mark_text_in_range(std::nullopt, preedit, selection);
  } else if (field.marked_range()) {
    // An event with nothing to compose ends the composition without text.
    field.replace_and_mark_text_in_range(std::nullopt, "", std::nullopt);
  }
  // Handled last because the commit and the end of a composition both move the cursor and would
  // overwrite this selection.
  for (const QInputMethodEvent::Attribute& attribute : event->attributes()) {
    if (attribute.type == QInputMethodEvent::Selection && preedit.empty()) {
      const auto start = static_cast<std::size_t>(std::max(attribute.start, 0));
      const auto end = static_cast<std::size_t>(std::max(attribute.start + attribute.length, 0));
      field.set_selected_text_range({std::min(start, end), std::max(start, end)});
    }
  }
  event->accept();
}

QVariant TextFieldView::inputMethodQuery(Qt::InputMethodQuery query) const {
  const TextField& field = *field_;
  // Qt's input methods see the text without the part being composed, with
  // the cursor where the composition sits.
  std::string surrounding = field.value();
  std::size_t cursor = field.cursor();
  std::size_t anchor = field.anchor();
  if (const auto marked = field.marked_range()) {
    // Only bytes from the marked start on are removed, so that start stays a valid offset in the
    // shortened text. With "abXY" and "XY" being composed, the input method sees "ab" and the
    // cursor at 2.
    surrounding.erase(marked->start, marked->end - marked->start);
    cursor = anchor = marked->start;
  }
  // Counts in the shortened text; `TextField::utf16_offset` would count in the full value,
  // composition included.
  const auto units = [&](std::size_t byte) {
    return static_cast<int>(utf16_length(std::string_view(surrounding).substr(0, byte)));
  };
  switch (query) {
    case Qt::ImEnabled: return true;
    case Qt::ImReadOnly: return false;
    case Qt::ImHints: return static_cast<int>(Qt::ImhNone);
    case Qt::ImFont: return field_font(*this);
    case Qt::ImCursorRectangle:
    case Qt::ImAnchorRectangle: {
      // Unlike the text queries, the rectangles use positions in the full value, since the
      // composition is on screen and the candidate window must follow it. Before the first paint
      // the whole widget stands in.
      const std::size_t at = field.utf16_offset(query == Qt::ImCursorRectangle ? field.cursor() : field.anchor());
      const auto bounds = field.bounds_for_range({at, at}, QRectF(rect()));
      return bounds ? bounds->toAlignedRect() : rect();
    }
    case Qt::ImCursorPosition:
    case Qt::ImAbsolutePosition: return units(cursor);
    case Qt::ImAnchorPosition: return units(anchor);
    case Qt::ImSurroundingText: return to_qstring(surrounding);
    case Qt::ImCurrentSelection: {
      // During a composition the selection can lie inside the marked text, which the input method
      // is not shown, so it is reported as empty.
      if (field.marked_range()) return QString();
      const ByteRange selected = field.selected_range();
      return to_qstring(std::string_view(field.value()).substr(selected.start, selected.end - selected.start));
    }
    case Qt::ImTextBeforeCursor: return to_qstring(std::string_view(surrounding).substr(0, cursor));
    case Qt::ImTextAfterCursor: return to_qstring(std::string_view(surrounding).substr(cursor));
    default: return QWidget::inputMethodQuery(query);
  }
}

void TextFieldView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  setFocus(Qt::MouseFocusReason);
  field_->press(event->position().x(), event->modifiers().testFlag(Qt::ShiftModifier));
  QGuiApplication::inputMethod()->show();
  event->accept();
}

void TextFieldView::mouseMoveEvent(QMouseEvent* event) {
  // Qt keeps sending moves to the pressed widget when the pointer leaves it;
  // only movement over the field extends the selection.
  if (rect().contains(event->position().toPoint())) field_->drag_to(event->position().x());
  event->accept();
}

void TextFieldView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) field_->release();
  event->accept();
}

void TextFieldView::focusInEvent(QFocusEvent* event) {
  field_->set_has_focus(true);
  // Tab, Backtab and shortcuts turn on the strong border. Clicks and focus asked for by the model
  // come with other reasons and keep the plain one.
  focus_visible_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason ||
                   event->reason() == Qt::ShortcutFocusReason;
  update();
  QWidget::focusInEvent(event);
}

void TextFieldView::focusOutEvent(QFocusEvent* event) {
  field_->set_has_focus(false);
  focus_visible_ = false;
  update();
  QWidget::focusOutEvent(event);
}

void TextFieldView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (field_->take_focus_request()) setFocus(Qt::OtherFocusReason);
}

void TextFieldView::take_requested_focus() {
  if (!isVisible()) return;  // the request waits for the view to be shown
  // Clears the request that is being met now, so that hiding and showing the view later does not
  // take the focus again.
  field_->take_focus_request();
  setFocus(Qt::OtherFocusReason);
}

void TextFieldView::field_changed() {
  update();
  if (hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImQueryAll);
  if (QAccessible::isActive()) {
    QAccessibleTextCursorEvent moved(this, static_cast<int>(field_->utf16_offset(field_->cursor())));
    QAccessible::updateAccessibility(&moved);
  }
}

void TextFieldView::paintEvent(QPaintEvent*) {
  TextField& field = *field_;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);

  // The box: surface fill, a hairline border, the text colour as the border
  // when the focus came by the keyboard.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(focus_visible_ && hasFocus() ? theme::color(Role::text) : theme::color(Role::divider), kBorder));
  painter.setBrush(theme::color(Role::surface));
  painter.drawRoundedRect(box, kRadius, kRadius);

  const QRectF area(kBorder + kPadding, kBorder, width() - 2 * (kBorder + kPadding), height() - 2 * kBorder);
  // The clip leaves out the border but includes the padding, so scrolled text may run into the
  // padding without painting over the border.
  painter.setClipRect(QRectF(rect()).adjusted(kBorder, kBorder, -kBorder, -kBorder));

  // Shared ownership, because the model keeps the layout after painting for hit tests and range
  // rectangles.
  auto layout = std::make_shared<QTextLayout>(to_qstring(field.value()), field_font(*this));
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout->setTextOption(option);
  layout->beginLayout();
  QTextLine line = layout->createLine();
  if (line.isValid()) line.setLineWidth(1e7);
  layout->endLayout();
  const double line_height = line.isValid() ? line.height() : 0;
  const ShapedLine shaped{layout, field.value(), line.isValid() ? line.naturalTextWidth() : 0};

  // Computed anew from the cursor at each paint. In an area 100 wide with the cursor at 130 the
  // scroll is 34, so the cursor appears at 96; with the cursor at 50 it is 0 and the text starts
  // at the left edge.
  const double scroll = std::max(0.0, shaped.x_for(field.cursor()) - area.width() + kCursorMargin);
  const QPointF origin(area.left() - scroll, area.top() + kTextTop);

  if (hasFocus()) {
    const ByteRange selected = field.selected_range();
    const double start = shaped.x_for(selected.start);
    const double end = shaped.x_for(selected.end);
    // One rectangle serves as selection and cursor: an empty selection has no width and is widened
    // to a cursor of one pixel. It is painted before the glyphs so that selected text stays
    // readable on top.
    painter.fillRect(QRectF(origin.x() + start, origin.y(), std::max(1.0, end - start), kCursorHeight),
                     selected.empty() ? theme::color(Role::text) : theme::color(Role::accent));
  }
  if (const auto marked = field.marked_range()) {
    const double start = shaped.x_for(marked->start);
    const double end = shaped.x_for(marked->end);
    painter.fillRect(QRectF(origin.x() + start, origin.y() + kUnderlineBelowTop, end - start, 1),
                     theme::color(Role::text));
  }
  if (line.isValid()) {
    // The glyphs sit in the middle of the line's height.
    painter.setPen(theme::color(Role::text));
    layout->draw(&painter, QPointF(origin.x(), origin.y() + (kLineHeight - line_height) / 2));
  }

  // The left edge carries the scroll, so the model turns a pointer position into a place in the
  // line by one subtraction: with the area at 10 and a scroll of 34 it is -24, and a click at 20
  // is 44 into the line. It must be stored before the update below, whose rectangles are read from
  // it.
  field.painted(shaped, QRectF(area.left() - scroll, area.top(), area.width(), area.height()));
  // The input method places its candidate window from the painted geometry.
  if (hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle | Qt::ImAnchorRectangle);
}

}  // namespace quillory::gui
