/*
 * Sends keys, mouse and input-method events to a one-line text field and checks its value,
 * selection, composition, pixels and accessibility data. TextFieldView turns Qt events into
 * changes of a shared TextField, and each paint leaves the laid-out line and its position in that
 * model, where hit tests and bounds queries read them. Geometry is therefore only as fresh as the
 * last paint. Values and selections are byte ranges in UTF-8, while the input-method calls take
 * UTF-16 units; the two agree only for ASCII text. The clipboard is shared by the whole process,
 * so tests put known text on it first.
 */
#include "gui/widgets/text_field.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

namespace quillory::gui {
namespace {

// Texts whose grapheme clusters span several characters, spelled in bytes.
const std::string kCombined = "e\xCC\x81";  // e + COMBINING ACUTE ACCENT
// Three characters of 4 bytes and two joiners of 3 make 18 bytes, so the family ends at byte 19
// when one letter precedes it.
const std::string kFamily =                 // man ZWJ woman ZWJ girl
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
// A flag is two indicators of 4 bytes, 8 in all. Two flags in a row are four indicators with
// nothing between them, so cluster breaks depend on pairing them from the start of the run.
const std::string kGermany = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";  // regional indicators D E
const std::string kFrance = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";   // regional indicators F R
const std::string kGrinning = "\xF0\x9F\x98\x80";                 // U+1F600, two UTF-16 units

// A parent that records the keys reaching it, as the window's key handling.
// Like the window it takes Tab as a key, not as Qt's focus move. QTest
// presses and releases the modifier keys around a key; those travel on too
// (the window tracks Shift) and are left out here.
class KeyRecorder : public QWidget {
 public:
  // Keys in order of arrival; a test that checks a later stage clears the list itself.
  std::vector<int> pressed;
  std::vector<int> released;

 protected:
  // QWidget::event would use Tab and Backtab to move the focus, so key presses go straight to the
  // handler and count as handled. Releases take the normal route through the base class.
  bool event(QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      keyPressEvent(static_cast<QKeyEvent*>(event));
      return true;
    }
    return QWidget::event(event);
  }
  static bool modifier(int key) {
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta;
  }
  void keyPressEvent(QKeyEvent* event) override {
    // The base handler, which ignores the event, is not called, so the key stays accepted and
    // travels no further.
    if (!modifier(event->key())) pressed.push_back(event->key());
  }
  void keyReleaseEvent(QKeyEvent* event) override {
    if (!modifier(event->key())) released.push_back(event->key());
  }
};

// A field in a shown, active window, so that it holds the focus and paints
// like one on screen.
struct ShownField {
  // The view is a child of this window, which deletes it; the raw pointer below only borrows it.
  KeyRecorder window;
  std::shared_ptr<TextField> field;
  TextFieldView* view;

  // With zero margins the view fills the window, so pixel positions in the view run from 0 to the
  // given width and 0 to 28. The last step paints once, so tests can read the layout and bounds
  // straight away.
  explicit ShownField(std::string value, int width = 200)
      : field(std::make_shared<TextField>("Name", std::move(value))) {
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    view = new TextFieldView(field, &window);
    layout->addWidget(view);
    window.resize(width, 28);
    window.show();
    window.activateWindow();
    // Qt gives a widget the focus only in the active window, so this wait has to come before
    // setFocus. ASSERT cannot be used in a constructor because it returns from the function.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    // The mouse as reason keeps the keyboard focus border away, which the painting tests count on.
    view->setFocus(Qt::MouseFocusReason);
    paint();
  }
  // grab() renders at once, without waiting for the event loop, and so refreshes the layout and
  // bounds kept in the field.
  void paint() const { (void)view->grab(); }
  // Taking a picture is a paint as well. The fixed opaque format lets pixels be compared with
  // exact colours.
  QImage picture() const { return view->grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

// For keys sent to the model directly, where the clipboard plays no part.
class NoClipboard final : public TextClipboard {
 public:
  std::optional<std::string> text() const override { return std::nullopt; }
  void set_text(const std::string&) override {}
};

// To get {1, 4} reversed, the cursor is put at 4, which becomes the anchor, and three Shift+Left
// steps take the other end to 1. This needs one byte for each cluster within the range.
void place(TextField& field, ByteRange range, bool reversed) {
  // Selections are set through the input method's entry (UTF-16, which is
  // ASCII here) and reversed with Shift+Left from the far end.
  field.set_selected_text_range({range.start, range.end});
  if (reversed) {
    field.set_selected_text_range({range.end, range.end});
    NoClipboard clipboard;
    for (std::size_t i = range.start; i < range.end; ++i) field.key({"left", {.shift = true}}, clipboard);
  }
}

struct KeyPress {
  Qt::Key key;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

TEST(TextFieldKeys, EditAndMoveByGraphemeCluster) {
  // Positions are bytes, so the expected ranges show how many bytes a key moved over or removed.
  struct Case {
    const char* name;
    std::string value;
    ByteRange start;
    bool start_reversed;
    std::vector<KeyPress> keys;
    std::string want_value;
    ByteRange want;
    // An empty range can still carry the flag: Right collapses the reversed {1, 4} to {4, 4} and
    // leaves it set.
    bool want_reversed;
  };
  const std::string combined_word = "x" + kCombined;  // bytes: x 0, e 1, accent 2..4
  // For a selection that turns round, follow the anchor: from {1, 2} with the anchor at 1, the
  // first Shift+Left gives {1, 1} and the second {0, 1}, now reversed. With Shift+Home and then
  // Shift+End from 3, the anchor stays at 3 and the range goes from {0, 3} to {3, 6}.
  const Case cases[] = {
      {"left steps one letter", "abc", {3, 3}, false, {{Qt::Key_Left}}, "abc", {2, 2}, false},
      {"left collapses a selection to its start", "abcdef", {1, 4}, false, {{Qt::Key_Left}}, "abcdef", {1, 1}, false},
      {"right collapses a selection to its end", "abcdef", {1, 4}, true, {{Qt::Key_Right}}, "abcdef", {4, 4}, true},
      {"right at the end stays", "abc", {3, 3}, false, {{Qt::Key_Right}}, "abc", {3, 3}, false},
      {"shift+left at the start selects nothing",
       "abc",
       {0, 0},
       false,
       {{Qt::Key_Left, Qt::ShiftModifier}},
       "abc",
       {0, 0},
       false},
      {"shift+right keeps the anchor",
       "abc",
       {1, 1},
       false,
       {{Qt::Key_Right, Qt::ShiftModifier}, {Qt::Key_Right, Qt::ShiftModifier}},
       "abc",
       {1, 3},
       false},
      {"shift+left turns the selection round",
       "abc",
       {1, 2},
       false,
       {{Qt::Key_Left, Qt::ShiftModifier}, {Qt::Key_Left, Qt::ShiftModifier}},
       "abc",
       {0, 1},
       true},
      {"shift+home from 3 selects 0..3 reversed",
       "abcdef",
       {3, 3},
       false,
       {{Qt::Key_Home, Qt::ShiftModifier}},
       "abcdef",
       {0, 3},
       true},
      {"shift+end after shift+home keeps the anchor at 3",
       "abcdef",
       {3, 3},
       false,
       {{Qt::Key_Home, Qt::ShiftModifier}, {Qt::Key_End, Qt::ShiftModifier}},
       "abcdef",
       {3, 6},
       false},
      {"home and end", "abcdef", {2, 4}, false, {{Qt::Key_Home}}, "abcdef", {0, 0}, false},
      {"end", "abcdef", {2, 2}, false, {{Qt::Key_End}}, "abcdef", {6, 6}, false},
      {"ctrl+a selects all, not reversed",
       "abc",
       {1, 2},
       true,
       {{Qt::Key_A, Qt::ControlModifier}},
       "abc",
       {0, 3},
       false},
      {"the platform key selects all too", "abc", {1, 1}, false, {{Qt::Key_A, Qt::MetaModifier}}, "abc", {0, 3}, false},
      {"alt is ignored: alt+left still moves",
       "abc",
       {3, 3},
       false,
       {{Qt::Key_Left, Qt::AltModifier}},
       "abc",
       {2, 2},
       false},
      {"left steps over a combining sequence",
       combined_word,
       {4, 4},
       false,
       {{Qt::Key_Left}},
       combined_word,
       {1, 1},
       false},
      {"backspace removes a letter with its accent",
       combined_word,
       {4, 4},
       false,
       {{Qt::Key_Backspace}},
       "x",
       {1, 1},
       false},
      {"backspace removes a ZWJ family whole",
       "a" + kFamily,
       {19, 19},
       false,
       {{Qt::Key_Backspace}},
       "a",
       {1, 1},
       false},
      {"backspace removes one flag of two",
       kGermany + kFrance,
       {16, 16},
       false,
       {{Qt::Key_Backspace}},
       kGermany,
       {8, 8},
       false},
      {"delete removes the cluster after the cursor",
       kCombined + "x",
       {0, 0},
       false,
       {{Qt::Key_Delete}},
       "x",
       {0, 0},
       false},
      {"delete and backspace remove a selection", "abcdef", {1, 4}, false, {{Qt::Key_Delete}}, "aef", {1, 1}, false},
      {"backspace at the start changes nothing", "abc", {0, 0}, false, {{Qt::Key_Backspace}}, "abc", {0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto shared = std::make_shared<TextField>("Name", c.value);
    // The view is never shown here. QTest sends the keys straight to the widget, so neither focus
    // nor a layout is involved.
    TextFieldView shown(shared);
    // The rows with non-ASCII text start at 0 or at the end. An offset past the last UTF-16 unit
    // is brought to the end, so 19 lands after the family although that text has only 9 units.
    place(*shared, c.start, c.start_reversed);
    // A wrong starting selection stops the test here, so it cannot be mistaken for a wrong key
    // result.
    ASSERT_EQ(shared->selected_range(), c.start);
    ASSERT_EQ(shared->selection_reversed(), c.start_reversed);
    for (const KeyPress& press : c.keys) QTest::keyClick(&shown, press.key, press.modifiers);
    EXPECT_EQ(shared->value(), c.want_value);
    EXPECT_EQ(shared->selected_range(), c.want);
    EXPECT_EQ(shared->selection_reversed(), c.want_reversed);
  }
}

TEST(TextFieldKeys, ClipboardKeysCopyCutAndPasteOneLine) {
  ShownField shown("hello world");
  QClipboard* clipboard = QGuiApplication::clipboard();

  // A known text that must survive, so that a copy of nothing would show.
  clipboard->setText("untouched");
  shown.field->set_selected_text_range({0, 0});
  QTest::keyClick(shown.view, Qt::Key_C, Qt::ControlModifier);
  QTest::keyClick(shown.view, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), "untouched") << "an empty selection copies nothing";
  EXPECT_EQ(shown.field->value(), "hello world");

  // "world" is bytes 6 to 11, and the same UTF-16 units because the text is ASCII.
  shown.field->set_selected_text_range({6, 11});
  QTest::keyClick(shown.view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), "world");
  EXPECT_EQ(shown.field->value(), "hello world");
  QTest::keyClick(shown.view, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(shown.field->value(), "hello ");

  // CR and LF each become a space, so the paste adds four bytes at 6 and the cursor ends at 10.
  clipboard->setText("a\r\nb");
  QTest::keyClick(shown.view, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(shown.field->value(), "hello a  b");
  EXPECT_EQ(shown.field->selected_range(), (ByteRange{10, 10}));

  // With no text to paste the key changes nothing, yet it is still used up and does not reach the
  // window.
  clipboard->clear();
  QTest::keyClick(shown.view, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(shown.field->value(), "hello a  b");
  EXPECT_TRUE(shown.window.pressed.empty()) << "the clipboard keys stay in the field, text or not";
}

TEST(TextFieldKeys, CutWithAnEmptySelectionDeletesTheComposition) {
  ShownField shown("ab");
  // Composed text goes into the value itself at the cursor, marked as provisional, hence "abxy"
  // before anything is committed.
  QInputMethodEvent compose("xy", {});
  QApplication::sendEvent(shown.view, &compose);
  ASSERT_EQ(shown.field->value(), "abxy");
  QGuiApplication::clipboard()->setText("kept");
  // With nothing selected, the cut falls on the marked range, bytes 2 to 4. The removed text does
  // not go to the clipboard.
  QTest::keyClick(shown.view, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(shown.field->value(), "ab");
  EXPECT_FALSE(shown.field->marked_range());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
}

TEST(TextFieldKeys, WindowKeysTravelOnAndTypedTextStays) {
  ShownField shown("");
  // Without a second widget that accepts focus, Tab would have nowhere to go and the focus check
  // below would prove nothing.
  QWidget next_stop(&shown.window);  // somewhere Qt's own Tab navigation could go
  next_stop.setFocusPolicy(Qt::StrongFocus);
  next_stop.show();
  shown.view->setFocus();
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, Qt::Key_Tab, Qt::Key_Up, Qt::Key_Down}) {
    QTest::keyClick(shown.view, key);
  }
  // Qt reports Shift+Tab as a key of its own, Key_Backtab.
  QTest::keyClick(shown.view, Qt::Key_Backtab, Qt::ShiftModifier);
  // Alt+N types no letter and goes on to the window, although Alt+Left is used by the field.
  QTest::keyClick(shown.view, Qt::Key_N, Qt::AltModifier);
  EXPECT_EQ(shown.window.pressed, (std::vector<int>{Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, Qt::Key_Tab,
                                                    Qt::Key_Up, Qt::Key_Down, Qt::Key_Backtab, Qt::Key_N}));
  EXPECT_TRUE(shown.view->hasFocus()) << "Qt's own Tab navigation did not run";
  EXPECT_EQ(shown.field->value(), "");

  shown.window.pressed.clear();
  // Letters and the space are typed into the field and do not reach the window as keys.
  QTest::keyClicks(shown.view, "b v");
  EXPECT_EQ(shown.field->value(), "b v");
  EXPECT_TRUE(shown.window.pressed.empty());
  // This list was not cleared above, so it also covers the keys whose presses did travel on.
  EXPECT_TRUE(shown.window.released.empty()) << "key releases stay in the field";
}

TEST(TextFieldInputMethod, CompositionIsMarkedThenCommitted) {
  ShownField shown("a");
  // The cursor offset counts UTF-16 units from the start of the composed text; a length other than
  // 0 means that the cursor is visible.
  const QList<QInputMethodEvent::Attribute> cursor_after_one{{QInputMethodEvent::Cursor, 1, 1}};
  QInputMethodEvent first("e", cursor_after_one);
  QApplication::sendEvent(shown.view, &first);
  EXPECT_EQ(shown.field->value(), "ae");
  EXPECT_EQ(shown.field->marked_range(), (ByteRange{1, 2}));
  EXPECT_EQ(shown.field->selected_range(), (ByteRange{2, 2}));

  // The underline lies 16 px below the text top (1 px border, 5 px), under
  // the marked letter only.
  shown.paint();
  const QImage marked = shown.picture();
  // 9 is the 1 px border plus 8 px of padding. x_for(1) is the left edge of the marked letter, and
  // one pixel more lands inside its underline. Row 22 is the text top at 6 plus 16.
  const int under_e = static_cast<int>(9 + shown.field->last_layout()->x_for(1) + 1);
  const int under_a = static_cast<int>(9 + shown.field->last_layout()->x_for(0));
  EXPECT_EQ(QColor(marked.pixel(under_e, 22)), QColor(0xE4, 0xE5, 0xE7));
  EXPECT_EQ(QColor(marked.pixel(under_a, 22)), QColor(0x26, 0x27, 0x2C));

  // New composed text replaces the marked range instead of adding to it. This é is a single
  // character of 2 bytes, so the range grows from {1, 2} to {1, 3}.
  QInputMethodEvent second("\xC3\xA9", cursor_after_one);  // the method changes its mind: é
  QApplication::sendEvent(shown.view, &second);
  EXPECT_EQ(shown.field->value(), "a\xC3\xA9");
  EXPECT_EQ(shown.field->marked_range(), (ByteRange{1, 3}));

  // The committed text takes the place of the marked text, so the value reads the same before and
  // after; only the mark goes, and the cursor moves to the end of the insertion.
  QInputMethodEvent commit;
  commit.setCommitString("\xC3\xA9");
  QApplication::sendEvent(shown.view, &commit);
  EXPECT_EQ(shown.field->value(), "a\xC3\xA9");
  EXPECT_FALSE(shown.field->marked_range());
  EXPECT_EQ(shown.field->selected_range(), (ByteRange{3, 3}));
  EXPECT_EQ(QColor(shown.picture().pixel(under_e, 22)), QColor(0x26, 0x27, 0x2C)) << "no underline after the commit";
}

TEST(TextFieldInputMethod, LineBreaksBecomeSpacesOnlyWhenCommitted) {
  ShownField shown("");
  QInputMethodEvent commit;
  commit.setCommitString("a\r\nb");
  QApplication::sendEvent(shown.view, &commit);
  EXPECT_EQ(shown.field->value(), "a  b");

  QInputMethodEvent compose("c\nd", {});
  // The composition goes in at the cursor, after the four bytes committed before it.
  QApplication::sendEvent(shown.view, &compose);
  EXPECT_EQ(shown.field->value(), "a  bc\nd") << "composed text keeps its line break";

  QInputMethodEvent cancel;  // nothing composed, nothing committed: the composition is dropped
  QApplication::sendEvent(shown.view, &cancel);
  EXPECT_EQ(shown.field->value(), "a  b");
  EXPECT_FALSE(shown.field->marked_range());
}

TEST(TextFieldInputMethod, Utf16OffsetsMapToWholeCharacters) {
  // "a", U+1F600, "b": bytes 0, 1..5, 5; UTF-16 units 0, 1..3, 3.
  TextField field("Name", "a" + kGrinning + "b");
  // One unit for each letter and two for the emoji.
  EXPECT_EQ(field.text_length_utf16(), 4u);
  EXPECT_EQ(field.byte_range({1, 2}), (ByteRange{1, 5})) << "half of a surrogate pair takes the whole character";
  EXPECT_EQ(field.byte_range({1, 3}), (ByteRange{1, 5}));
  // An offset between the two halves of a pair moves forward to the end of the character: unit 2
  // becomes byte 5. A range that ends there therefore takes the character in, and one that starts
  // there leaves it out.
  EXPECT_EQ(field.byte_range({2, 2}), (ByteRange{5, 5}));
  EXPECT_EQ(field.byte_range({3, 9}), (ByteRange{5, 6})) << "beyond the text is its end";
  EXPECT_EQ(field.byte_range({3, 1}), (ByteRange{1, 5})) << "a backwards range is put in order";
  EXPECT_EQ(field.utf16_offset(5), 3u);
  // The start at unit 2 moves to 3, so only "b" is returned. The range handed back is the adjusted
  // one, {3, 4}, which tells the caller what the text really covers.
  const TextForRange text = field.text_for_range({2, 4});
  EXPECT_EQ(text.text, "b");
  EXPECT_EQ(text.range, (Utf16Range{3, 4}));

  // The same through Qt: a selection the input method sets in UTF-16 units.
  ShownField shown("a" + kGrinning + "b");
  // Start 1 and length 1 ask for units 1 to 2, half of the emoji. The selection grows to the whole
  // character, so the queries below answer 3 and 1, again in UTF-16 units.
  const QList<QInputMethodEvent::Attribute> select{{QInputMethodEvent::Selection, 1, 1, {}}};
  QInputMethodEvent event("", select);
  QApplication::sendEvent(shown.view, &event);
  EXPECT_EQ(shown.field->selected_range(), (ByteRange{1, 5}));
  EXPECT_EQ(shown.view->inputMethodQuery(Qt::ImCursorPosition).toInt(), 3);
  EXPECT_EQ(shown.view->inputMethodQuery(Qt::ImAnchorPosition).toInt(), 1);
}

TEST(TextFieldInputMethod, ReplaceAndMarkPlacesTheSelectionInsideTheInsertion) {
  TextField field("Name", "xy");
  field.set_selected_text_range({1, 1});
  // With no range given and nothing marked, the text goes in at the selection. The new selection
  // counts from the start of the insertion: unit 1 is after the "a", byte 2 of the value, and 9 is
  // cut to 3, byte 6.
  field.replace_and_mark_text_in_range(std::nullopt, "a" + kGrinning, Utf16Range{1, 9});
  EXPECT_EQ(field.value(), "xa" + kGrinning + "y");
  EXPECT_EQ(field.marked_range(), (ByteRange{1, 6}));
  EXPECT_EQ(field.selected_range(), (ByteRange{2, 6})) << "each end capped at the insertion's 3 units";
  EXPECT_EQ(field.marked_text_range(), (Utf16Range{1, 4}));

  // Now that text is marked, no range means the marked one, so an empty string removes the
  // composition and restores "xy".
  field.replace_and_mark_text_in_range(std::nullopt, "", std::nullopt);
  EXPECT_EQ(field.value(), "xy");
  EXPECT_FALSE(field.marked_range()) << "an empty composition marks nothing";

  // An explicit range, here the "x", overrides the cursor. With no selection given the cursor goes
  // after the insertion, and unmarking leaves both text and cursor in place.
  field.replace_and_mark_text_in_range(Utf16Range{0, 1}, "z", std::nullopt);
  field.unmark_text();
  EXPECT_EQ(field.value(), "zy");
  EXPECT_FALSE(field.marked_range());
  EXPECT_EQ(field.selected_range(), (ByteRange{1, 1}));
}

TEST(TextFieldInputMethod, PastingStopsAtTheCharacterLimit) {
  ShownField shown("");
  // Longer than the field's limit of 4096, so the paste is cut instead of being refused.
  QGuiApplication::clipboard()->setText(QString(5000, QChar('x')));
  QTest::keyClick(shown.view, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(shown.field->value(), std::string(4096, 'x'));
  QTest::keyClick(shown.view, Qt::Key_Y);
  EXPECT_EQ(shown.field->value().size(), 4096u) << "a full field takes no more typing";

  // Text that replaces a selection has the selection's room; a cluster that
  // does not fit whole is left out whole.
  shown.field->set_selected_text_range({0, 1});
  // Removing one letter leaves room for one character, but the letter and its accent are two.
  // Nothing is inserted, yet the selected letter is gone, which leaves 4095.
  shown.field->replace_text_in_range(std::nullopt, kCombined);
  EXPECT_EQ(shown.field->value(), std::string(4095, 'x'));
  // The room for one character takes the "a" and drops the "b". It goes in at the front because
  // the cursor stayed where the selection was.
  shown.field->replace_text_in_range(std::nullopt, "ab");
  EXPECT_EQ(shown.field->value(), "a" + std::string(4095, 'x'));

  TextField owned("Name", "");
  // The limit applies to typed, pasted and inserted text, not to set().
  owned.set(std::string(5000, 'o'));
  EXPECT_EQ(owned.value().size(), 5000u) << "an owner's value is not cut";
}

TEST(TextFieldOwner, NewSetAndSelectAll) {
  TextField field("Name", "abc");
  // A new field has its cursor after the last character.
  EXPECT_EQ(field.selected_range(), (ByteRange{3, 3}));
  EXPECT_FALSE(field.marked_range());
  EXPECT_FALSE(field.last_layout());
  EXPECT_EQ(field.bounds_for_range({0, 1}, QRectF(0, 0, 100, 28)), std::nullopt) << "nothing before the first paint";
  // With no painted line to measure against, a point maps to offset 0.
  EXPECT_EQ(field.character_index_for_point({50, 10}), 0u);

  // This leaves "abcd" with the "d" marked, so the next call has a composition to drop as well as
  // a value to replace.
  field.replace_and_mark_text_in_range(std::nullopt, "d", std::nullopt);
  field.set("wxyz");
  EXPECT_EQ(field.value(), "wxyz");
  EXPECT_EQ(field.selected_range(), (ByteRange{4, 4}));
  EXPECT_FALSE(field.marked_range());

  TextField broken("Name", "a\xFF");
  EXPECT_EQ(broken.value(), "a\xEF\xBF\xBD") << "a broken byte becomes U+FFFD";
  broken.replace_text_in_range(std::nullopt, "\xC3");
  EXPECT_EQ(broken.value(), "a\xEF\xBF\xBD\xEF\xBF\xBD") << "so does a broken byte inserted by a caller";

  // select_all waits for the view to take the focus.
  ShownField shown("name");
  // Its only purpose is to take the focus away from the field.
  QWidget other(&shown.window);
  other.setFocusPolicy(Qt::StrongFocus);
  other.show();
  other.setFocus();
  // If the view still held the focus, the check after select_all would pass without proving
  // anything.
  ASSERT_FALSE(shown.view->hasFocus());
  // The call is made on the model, yet it is the view that receives the focus.
  shown.field->select_all();
  EXPECT_TRUE(shown.view->hasFocus());
  EXPECT_TRUE(shown.field->has_focus());
  EXPECT_EQ(shown.field->selected_range(), (ByteRange{0, 4}));
  // With the whole name selected, the first letter replaces it and the rest follow.
  QTest::keyClicks(shown.view, "new");
  EXPECT_EQ(shown.field->value(), "new");
}

TEST(TextFieldPainting, EmptyFocusedFieldShowsOnlyTheCursorBar) {
  ShownField shown("");
  const QImage picture = shown.picture();
  const QColor surface(0x26, 0x27, 0x2C);
  const QColor text(0xE4, 0xE5, 0xE7);
  // The drawing area starts after the border and 8 px padding (x 9); the bar
  // is 1 px wide and 17 px high from the text top (y 6).
  for (int y = 6; y < 23; ++y) EXPECT_EQ(QColor(picture.pixel(9, y)), text) << "y " << y;
  // The rows just above and below the bar, 5 and 23, are plain surface, which fixes its height as
  // well as its position.
  EXPECT_EQ(QColor(picture.pixel(9, 5)), surface);
  EXPECT_EQ(QColor(picture.pixel(9, 23)), surface);
  int drawn = 0;  // over the whole drawing area, inside the border and the padding
  for (int y = 1; y < 27; ++y) {
    for (int x = 9; x < picture.width() - 9; ++x) drawn += QColor(picture.pixel(x, y)) != surface ? 1 : 0;
  }
  // One pixel wide by 17 high; a single pixel of other drawing would raise the count.
  EXPECT_EQ(drawn, 17) << "the placeholder is never drawn";

  shown.view->clearFocus();
  const QImage unfocused = shown.picture();
  EXPECT_EQ(QColor(unfocused.pixel(9, 10)), surface) << "no cursor without the focus";
}

TEST(TextFieldPainting, SelectionAndKeyboardFocusBorder) {
  // Spaces draw no glyphs, so the selection's fill shows plain.
  ShownField shown("    ");
  const QColor accent(0x2F, 0x6F, 0xEC);
  const QColor text(0xE4, 0xE5, 0xE7);
  const QColor divider(0x2A, 0x2B, 0x30);
  shown.field->set_selected_text_range({0, 4});
  // The middle of the four spaces, well inside the fill.
  const int inside = static_cast<int>(9 + shown.field->last_layout()->x_for(2));
  EXPECT_EQ(QColor(shown.picture().pixel(inside, 12)), accent);
  // Row 0 is the top border, and x 14 is away from the corner.
  EXPECT_EQ(QColor(shown.picture().pixel(14, 0)), divider) << "focus by the mouse shows the plain border";

  // A widget that already holds the focus gets no new focus event, so it is dropped first to let
  // the Tab reason arrive.
  shown.view->clearFocus();
  shown.view->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(shown.view->focus_visible());
  EXPECT_EQ(QColor(shown.picture().pixel(14, 0)), text) << "focus by the keyboard shows the text-coloured border";
}

TEST(TextFieldPainting, ScrollFollowsTheCursorFromEveryPaint) {
  ShownField shown(std::string(80, 'm'), 120);
  const double area_left = 9;
  // 9 px of border and padding on each side leave 102.
  const double area_width = 120 - 18;
  const double line_width = shown.field->last_layout()->width;
  ASSERT_GT(line_width, area_width);
  // The cursor at the end is drawn 4 px inside the right edge.
  EXPECT_DOUBLE_EQ(shown.field->last_bounds()->left(), area_left - (line_width - area_width + 4));
  // The left edge comes out right although an empty rectangle is passed, so it rests on the
  // position kept from the last paint.
  const auto cursor = shown.field->bounds_for_range({80, 80}, {});
  EXPECT_DOUBLE_EQ(cursor->left(), area_left + area_width - 4);

  // One step left scrolls at once by that step.
  QTest::keyClick(shown.view, Qt::Key_Left);
  // The key moves only the cursor; the scroll position is worked out while painting.
  shown.paint();
  const double step_x = shown.field->last_layout()->x_for(79);
  EXPECT_DOUBLE_EQ(shown.field->last_bounds()->left(), area_left - (step_x - area_width + 4));

  // At offset 0 no scroll is needed, so the line starts at the left of the drawing area again.
  QTest::keyClick(shown.view, Qt::Key_Home);
  shown.paint();
  EXPECT_DOUBLE_EQ(shown.field->last_bounds()->left(), area_left) << "the start shows again";
}

TEST(TextFieldMouse, DragSelectsAndEndsOnAnyRelease) {
  ShownField shown("abcdef");
  // Reads the last paint on every call, so a value that has changed since then does not move these
  // positions.
  const auto x_of = [&](std::size_t offset) {
    return shown.field->last_bounds()->left() + shown.field->last_layout()->x_for(offset);
  };
  // 14 is half the height of the field. Qt expects no changed button for a move; the buttons
  // argument tells which are held down.
  const auto send = [&](QEvent::Type type, double x, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = {}) {
    const QPointF at(x, 14);
    QMouseEvent event(type, at, shown.view->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, modifiers);
    QApplication::sendEvent(shown.view, &event);
  };
  // One pixel past the edge of a letter still resolves to the offset before it. This press sets
  // the anchor at 1 for the whole drag.
  send(QEvent::MouseButtonPress, x_of(1) + 1, Qt::LeftButton);
  EXPECT_TRUE(shown.field->is_selecting());
  EXPECT_EQ(shown.field->selected_range(), (ByteRange{1, 1}));
  send(QEvent::MouseMove, x_of(4), Qt::LeftButton);
  EXPECT_EQ(shown.field->selected_range(), (ByteRange{1, 4}));
  // Dragging past the anchor to the left keeps 1 as the fixed end, so the range is {0, 1} and
  // reversed.
  send(QEvent::MouseMove, x_of(0), Qt::LeftButton);
  EXPECT_EQ(shown.field->selected_range(), (ByteRange{0, 1}));
  EXPECT_TRUE(shown.field->selection_reversed());
  // 500 lies beyond the 200 px of the view.
  send(QEvent::MouseMove, 500, Qt::LeftButton);
  EXPECT_EQ(shown.field->selected_range(), (ByteRange{0, 1})) << "movement outside the field changes nothing";
  // The drag has to end here as well, or the next move would go on selecting with no button held.
  send(QEvent::MouseButtonRelease, 500, Qt::NoButton);
  EXPECT_FALSE(shown.field->is_selecting());
  send(QEvent::MouseMove, x_of(5), Qt::NoButton);
  EXPECT_EQ(shown.field->selected_range(), (ByteRange{0, 1})) << "the drag has ended";

  // The selection {0, 1} is reversed, so its anchor is 1 and not 0; extending to 3 gives {1, 3},
  // forwards again.
  send(QEvent::MouseButtonPress, x_of(3), Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(shown.field->selected_range(), (ByteRange{1, 3})) << "shift extends from the anchor";
  EXPECT_FALSE(shown.field->selection_reversed());
  // The height does not matter on a single line: y 5 is above the text top.
  EXPECT_EQ(shown.field->character_index_for_point({x_of(2), 5}), 2u);

  // A press before the next paint hits the old line; its offset is brought
  // inside the new value and onto a character start.
  send(QEvent::MouseButtonRelease, x_of(3), Qt::NoButton);
  // No paint follows, so hit tests still measure against "abcdef" while the value is now 5 bytes
  // long.
  shown.field->set("a" + kGrinning);
  send(QEvent::MouseButtonPress, x_of(3), Qt::LeftButton);
  EXPECT_EQ(shown.field->selected_range(), (ByteRange{1, 1})) << "byte 3 lies inside the emoji of bytes 1..5";
  send(QEvent::MouseButtonRelease, x_of(6), Qt::NoButton);
  // Offset 6 of the old line is past the new value and is brought back to its end, 5.
  send(QEvent::MouseButtonPress, x_of(6), Qt::LeftButton);
  EXPECT_EQ(shown.field->selected_range(), (ByteRange{5, 5}));
}

TEST(TextFieldAccessibility, CharactersAreClustersCutAtTheSelection) {
  // "a", e + accent, "b": clusters of 1, 3 and 1 bytes; a selection from
  // inside the accented letter (after the e) to the end cuts it 1 + 2.
  TextField field("Name", "a" + kCombined + "b");
  // The units are a 0, e 1, accent 2 and b 3, so {2, 4} is bytes 2 to 5.
  field.set_selected_text_range({2, 4});
  // The list holds the byte length of each piece; the two numbers are the anchor and the cursor,
  // counted in pieces. Piece 2 starts at the accent, and 4 is the end.
  EXPECT_EQ(field.accessible_text(), (AccessibleText{{1, 1, 2, 1}, 2, 4}));
  field.set_selected_text_range({4, 4});  // UTF-16 4 is the end, byte 5
  NoClipboard clipboard;
  // Three steps cross three clusters, b, the accented letter and a, so the selection covers the
  // whole text. No end falls inside a cluster any more, and the accented letter is one piece of 3
  // bytes again.
  for (int i = 0; i < 3; ++i) field.key({"left", {.shift = true}}, clipboard);
  ASSERT_EQ(field.selected_range(), (ByteRange{0, 5}));
  ASSERT_TRUE(field.selection_reversed());
  EXPECT_EQ(field.accessible_text(), (AccessibleText{{1, 3, 1}, 3, 0})) << "reversed: the anchor is the end";

  // A cluster of 601 bytes (a and 300 accents of 2 bytes) in whole
  // characters of at most 255 bytes: a + 127 accents, 127 accents, 46.
  std::string long_cluster = "a";
  for (int i = 0; i < 300; ++i) long_cluster += "\xCC\x81";
  TextField long_field("Name", long_cluster);
  // 1 + 127 * 2 is 255, 127 * 2 is 254 and 46 * 2 is 92, together 601. A 128th accent in the first
  // piece would bring it to 257. The cursor at the end is therefore piece 3.
  EXPECT_EQ(long_field.accessible_text(), (AccessibleText{{255, 254, 92}, 3, 3}));

  ShownField shown("ab");
  // Qt owns the interface and keeps it with the widget, so it is not deleted here.
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(shown.view);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->role(), QAccessible::EditableText);
  EXPECT_EQ(node->text(QAccessible::Name), "Name");
  EXPECT_EQ(node->text(QAccessible::Value), "ab");
  ASSERT_NE(node->textInterface(), nullptr);
  // The cursor of a new field, after both letters, as seen by assistive tools.
  EXPECT_EQ(node->textInterface()->cursorPosition(), 2);
}

}  // namespace
}  // namespace quillory::gui
