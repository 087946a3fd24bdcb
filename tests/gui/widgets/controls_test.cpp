/*
 * Draws buttons, layouts and hints into images and sends them synthetic mouse, key, focus and help
 * events, then compares sampled pixels, sizes and accessibility answers with the expected ones.
 * Most drawing tests put the widget in a Host of a given size and read colours from its grabbed
 * image, while the focus tests use FocusWindow, because Qt delivers keyboard focus to an active
 * window. Expected colours are looked up by theme role, so they follow the theme. Two kinds of
 * state outlive a single button: the icon source, which a test sets before creating buttons and
 * then clears, and the keyboard or mouse look that passes along with the focus.
 */
#include "gui/widgets/controls.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <string>

#include "gui/widgets/theme.h"
#include "tests/gui/widgets/widget_probe.h"

namespace quillory::gui::controls {
namespace {

using test::blend;
using test::Host;
using test::near_color;
using test::pixel;
using theme::Role;

QColor role(Role r) { return theme::color(r); }

// The backdrop behind the widget. A button with opacity below 1 lets it through, so the expected
// colours are blends of this and the theme colour.
const QColor kHostColor(0x10, 0x80, 0x40);
// Inside the border and the left padding, at mid height: only the fill.
const QPoint kFillProbe(4, 14);
// The middle of the top edge: only the border.
const QPoint kBorderProbe(60, 0);

// Sends the Enter event straight to the widget, so the hover look does not depend on where the
// real pointer is. The three points are the local, window and global positions.
void hover(QWidget* widget) {
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(widget, &enter);
}

// The label's most contrasting pixel: glyph stems of a 13 px "H" cover whole
// pixels, so it is the text colour itself (blended when the button fades).
QColor strongest_text_pixel(const QImage& image, QRect box, QColor fill) {
  // The starting distance of -1 lets the first pixel replace this value, so the plain fill comes
  // back only for an empty box or a box with no text in it.
  QColor best = fill;
  int best_distance = -1;
  for (int y = box.top(); y <= box.bottom(); ++y) {
    for (int x = box.left(); x <= box.right(); ++x) {
      const QColor seen = pixel(image, QPoint(x, y));
      // Sum of the three channel differences, from 0 to 765. Against a fill of (16, 128, 64), a
      // black pixel scores 16 + 128 + 64 = 208.
      const int distance = std::abs(seen.red() - fill.red()) + std::abs(seen.green() - fill.green()) +
                           std::abs(seen.blue() - fill.blue());
      if (distance > best_distance) {
        best_distance = distance;
        best = seen;
      }
    }
  }
  return best;
}

// Each row sets one combination of kind and state and names the roles that must show. When states
// overlap, the rows fix the order: pressed wins over hovered, and disabled wins over both.
TEST(ButtonLooks, FillBorderAndTextFollowKindAndState) {
  struct Case {
    const char* name;
    ButtonKind kind;
    bool enabled, selected, hovered, pressed;
    // Theme roles before fading. The loop blends each of them with the backdrop, so the same
    // fields serve opaque and faded rows.
    Role fill, border, text;
    // Applies to the fill, border and text alike. At 1 nothing of the backdrop shows; hovering a
    // primary button expects 0.88 and disabling a button 0.45.
    double opacity;
  };
  const Case cases[] = {
      {"plain", ButtonKind::unfilled, true, false, false, false, Role::control, Role::control_border, Role::text, 1},
      {"selected", ButtonKind::unfilled, true, true, false, false, Role::selected_fill, Role::accent, Role::text, 1},
      {"unfilled has no hover look", ButtonKind::unfilled, true, false, true, false, Role::control,
       Role::control_border, Role::text, 1},
      {"icon hovered", ButtonKind::icon, true, false, true, false, Role::control_hover, Role::control_border,
       Role::text, 1},
      {"icon selected hovered", ButtonKind::icon, true, true, true, false, Role::control_hover, Role::accent,
       Role::text, 1},
      {"pressed", ButtonKind::icon, true, false, true, true, Role::window, Role::control_border, Role::text, 1},
      {"disabled", ButtonKind::unfilled, false, false, false, false, Role::control, Role::control_border, Role::muted,
       0.45},
      {"disabled selected ignores hover and press", ButtonKind::icon, false, true, true, true, Role::selected_fill,
       Role::accent, Role::muted, 0.45},
      {"primary", ButtonKind::primary, true, false, false, false, Role::accent, Role::accent, Role::on_accent, 1},
      {"primary hovered", ButtonKind::primary, true, false, true, false, Role::accent, Role::accent, Role::on_accent,
       0.88},
      {"primary disabled ignores hover", ButtonKind::primary, false, false, true, false, Role::accent, Role::accent,
       Role::on_accent, 0.45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new button for each row keeps the hover and press of one row out of the next.
    auto* button = new Button(c.kind, "probe", "HHH", c.enabled, c.selected, std::nullopt);
    Host host(button, QSize(120, 40), kHostColor);
    // Hover and press are sent to disabled buttons too; that is how the "ignores" rows prove their
    // point. The press is not released before the grab, or the pressed look would be gone.
    if (c.hovered) hover(button);
    if (c.pressed) QTest::mousePress(button, Qt::LeftButton, {}, QPoint(60, 14));
    const QImage image = host.grab();
    const QColor fill = blend(kHostColor, role(c.fill), c.opacity);
    EXPECT_TRUE(near_color(pixel(image, kFillProbe), fill));
    EXPECT_TRUE(near_color(pixel(image, kBorderProbe), blend(kHostColor, role(c.border), c.opacity)));
    // The left edge at mid height, so the border is checked on two sides.
    EXPECT_TRUE(near_color(pixel(image, QPoint(0, 14)), blend(kHostColor, role(c.border), c.opacity)));
    // Covers x 30 to 89 and y 4 to 23, clear of the border on every side. Otherwise a border pixel
    // could be taken for the strongest text pixel.
    const QRect label_box(30, 4, 60, 20);
    // The search gets the blended fill, since that is what surrounds the glyphs in the image. Text
    // has its own tolerance of 12, while the flat areas use the default.
    EXPECT_TRUE(
        near_color(strongest_text_pixel(image, label_box, fill), blend(kHostColor, role(c.text), c.opacity), 12));
    EXPECT_EQ(button->cursor().shape(), c.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  }
}

TEST(ButtonLooks, PressLookEndsWithTheRelease) {
  Button* button = icon_button("probe", "Go", true, false);
  Host host(button, QSize(120, 40), kHostColor);
  QTest::mousePress(button, Qt::LeftButton, {}, QPoint(60, 14));
  EXPECT_TRUE(near_color(pixel(host.grab(), kFillProbe), role(Role::window)));
  // No Enter event was sent, so the look must return to the plain control fill and not to the
  // hovered one.
  QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(60, 14));
  EXPECT_TRUE(near_color(pixel(host.grab(), kFillProbe), role(Role::control)));
}

TEST(ButtonLooks, IconOnlyButtonDrawsTheIconInTextColourAndNoLabel) {
  // A solid picture: the button keeps only its coverage and paints it in the
  // text colour, 15 x 15 px in the middle.
  set_icon_source([](std::string_view name) -> std::optional<QImage> {
    // Answers to one name only. A lookup by anything else, such as the button's id, would find no
    // icon, and the size checks below would fail.
    if (name != "zoom-in") return std::nullopt;
    QImage picture(24, 24, QImage::Format_ARGB32);
    picture.fill(Qt::black);
    return picture;
  });
  Button* button = icon_button("viewer-zoom-in", "", true, false, "zoom-in");
  Button* labelled = icon_button("zoom-labelled", "Zoom", true, false, "zoom-in");
  // Cleared before either button is measured or drawn, so both must have fetched their picture
  // when they were created. It also keeps this source out of later tests.
  set_icon_source(nullptr);
  {
    // The icon, 4 px, then the label, the pair centred.
    Host labelled_host(labelled, QSize(200, 40), kHostColor);
    // Measured with the button's own font, so the expected positions hold for any font metrics.
    const int label_width = labelled->fontMetrics().horizontalAdvance("Zoom");
    // Border, padding, icon, gap, label, padding, border. A label 31 px wide gives 37 + 31 = 68
    // px.
    EXPECT_EQ(labelled->sizeHint(), QSize(1 + 8 + 15 + 4 + label_width + 8 + 1, 28));
    // Centres the icon, gap and label as one block. With a 31 px label the block is 50 px wide and
    // starts at (200 - 50) / 2 = 75, so the icon covers x 75 to 89.
    const int icon_left = (200 - (15 + 4 + label_width)) / 2;
    const QImage image = labelled_host.grab();
    EXPECT_TRUE(near_color(pixel(image, QPoint(icon_left, 13)), role(Role::text)));
    // One pixel before the icon must still be fill; with the checks on its first and last column
    // this pins both position and width.
    EXPECT_TRUE(near_color(pixel(image, QPoint(icon_left - 1, 13)), role(Role::control)));
    EXPECT_TRUE(near_color(pixel(image, QPoint(icon_left + 14, 13)), role(Role::text)));
    EXPECT_TRUE(near_color(pixel(image, QPoint(icon_left + 15, 13)), role(Role::control), 30));
  }
  // Border, padding, the icon, padding, border: 1 + 8 + 15 + 8 + 1.
  EXPECT_EQ(button->sizeHint(), QSize(33, 28));
  Host host(button, QSize(33, 40), kHostColor);
  const QImage image = host.grab();
  // The icon box spans x 9..23 and y 6..20 of the 33 x 28 button.
  EXPECT_TRUE(near_color(pixel(image, QPoint(9, 6)), role(Role::text)));
  EXPECT_TRUE(near_color(pixel(image, QPoint(23, 20)), role(Role::text)));
  EXPECT_TRUE(near_color(pixel(image, QPoint(16, 13)), role(Role::text)));
  // The four pixels just outside the box, at x 8 and 24 and y 5 and 21, show that the icon is
  // exactly 15 px in both directions.
  EXPECT_TRUE(near_color(pixel(image, QPoint(8, 13)), role(Role::control)));
  EXPECT_TRUE(near_color(pixel(image, QPoint(24, 13)), role(Role::control)));
  EXPECT_TRUE(near_color(pixel(image, QPoint(16, 5)), role(Role::control)));
  EXPECT_TRUE(near_color(pixel(image, QPoint(16, 21)), role(Role::control)));
  // With neither a label nor a hint there is nothing to name the button by. The hint test further
  // down shows where the name of such a button comes from.
  EXPECT_TRUE(button->accessibleName().isEmpty());
}

// The viewer's pan cross: 20 x 20 px buttons, narrower than their padding,
// with 14 px icons that must sit in the middle, 3 px from every edge.
TEST(ButtonLooks, ASmallIconOnlyButtonCentresItsIcon) {
  set_icon_source([](std::string_view) -> std::optional<QImage> {
    QImage picture(24, 24, QImage::Format_ARGB32);
    picture.fill(Qt::black);
    return picture;
  });
  Button* button = icon_button("pan-left", "", true, false, "arrow-left");
  set_icon_source(nullptr);
  // The picture is 24 px but must be scaled to 14, leaving (20 - 14) / 2 = 3 px on each side, so
  // the icon covers 3 to 16 both ways.
  button->set_icon_size(14);
  button->setFixedSize(20, 20);
  // The holder's aligned layout keeps the button at 20 x 20 in the top left corner, so image
  // coordinates are also button coordinates.
  auto* holder = new QWidget;
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(button, 0, Qt::AlignLeft | Qt::AlignTop);
  Host host(holder, QSize(40, 40), kHostColor);
  const QImage image = host.grab();
  // The four corners and the middle of the icon; the next loop checks the pixel just beyond each
  // side.
  for (const QPoint inside : {QPoint(3, 3), QPoint(16, 3), QPoint(3, 16), QPoint(16, 16), QPoint(10, 10)}) {
    EXPECT_TRUE(near_color(pixel(image, inside), role(Role::text))) << inside.x() << "," << inside.y();
  }
  for (const QPoint outside : {QPoint(2, 10), QPoint(17, 10), QPoint(10, 2), QPoint(10, 17)}) {
    EXPECT_TRUE(near_color(pixel(image, outside), role(Role::control))) << outside.x() << "," << outside.y();
  }
}

TEST(ButtonLooks, AnUnknownIconLeavesTheLabelAlone) {
  Button* with_unknown = icon_button("a", "Go", true, false, "no-such-icon");
  Button* plain = icon_button("b", "Go", true, false);
  // These buttons are not shown in a Host, so this parent deletes them when the test ends.
  std::unique_ptr<QWidget> owner(new QWidget);
  with_unknown->setParent(owner.get());
  plain->setParent(owner.get());
  // Equal sizes mean that neither the icon nor the 4 px gap is reserved when the name is unknown.
  EXPECT_EQ(with_unknown->sizeHint(), plain->sizeHint());
}

// A shown, active window of buttons, so that focus and Tab behave as on screen.
struct FocusWindow {
  std::unique_ptr<QWidget> window{new QWidget};
  // Not owning: adding a button to the layout makes it a child of the window, so these pointers
  // are valid as long as the window lives.
  std::vector<Button*> buttons;

  // Creates one button per entry, enabled or not as the entry says, in Tab order from left to
  // right.
  explicit FocusWindow(const std::vector<bool>& enabled) {
    auto* layout = new QHBoxLayout(window.get());
    for (std::size_t i = 0; i < enabled.size(); ++i) {
      Button* button = icon_button("button-" + std::to_string(i), "HH", enabled[i], false);
      layout->addWidget(button);
      buttons.push_back(button);
    }
    window->resize(400, 60);
    window->show();
    window->activateWindow();
    // Focus checks mean nothing until the window is active, and activation may arrive late. This
    // is EXPECT because the fatal ASSERT macros cannot be used in a constructor.
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }

  // Samples the middle of the button's top edge. The image shows the whole window, so the button's
  // position is added: a button at x 20 and 100 px wide is read at x 70.
  QColor top_border(const Button* button) const {
    const QImage image = window->grab().toImage();
    return pixel(image, button->geometry().topLeft() + QPoint(button->width() / 2, 0));
  }
};

TEST(ButtonFocus, KeyboardFocusShowsTheTextBorderOnlyAfterTab) {
  FocusWindow w({true, true});
  Button* first = w.buttons[0];
  Button* second = w.buttons[1];
  // The click gives focus with a mouse reason, which must leave the ordinary border in place.
  QTest::mouseClick(first, Qt::LeftButton);
  ASSERT_TRUE(first->hasFocus());
  EXPECT_FALSE(first->focus_visible());
  EXPECT_TRUE(near_color(w.top_border(first), role(Role::control_border)));

  // The key goes to the window, and Qt moves the focus on from the first button to the second.
  QTest::keyClick(w.window.get(), Qt::Key_Tab);
  ASSERT_TRUE(second->hasFocus());
  EXPECT_TRUE(second->focus_visible());
  EXPECT_TRUE(near_color(w.top_border(second), role(Role::text)));
  EXPECT_TRUE(near_color(w.top_border(first), role(Role::control_border)));

  // A click takes the look away again.
  QTest::mouseClick(first, Qt::LeftButton);
  EXPECT_FALSE(first->focus_visible());
  EXPECT_TRUE(near_color(w.top_border(first), role(Role::control_border)));
}

TEST(ButtonFocus, FocusHandedBackAfterARebuildKeepsTheKeyboardLook) {
  FocusWindow w({true, true});
  // Starting from mouse focus makes sure that the look checked next comes from the Tab reason
  // alone.
  w.buttons[1]->setFocus(Qt::MouseFocusReason);
  w.buttons[0]->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(w.buttons[0]->focus_visible());
  // The window rebuilds its panel and gives the focus to the new widget with
  // the same id.
  w.buttons[1]->setFocus(Qt::OtherFocusReason);
  // OtherFocusReason does not say whether the keyboard or the mouse was used, so the button takes
  // over the look in force before. That look therefore has to be known across buttons, not just
  // within one.
  EXPECT_TRUE(w.buttons[1]->focus_visible());

  // The same hand-over after a click must carry the mouse state, so no keyboard border appears.
  QTest::mouseClick(w.buttons[0], Qt::LeftButton);
  w.buttons[1]->setFocus(Qt::OtherFocusReason);
  EXPECT_FALSE(w.buttons[1]->focus_visible());
}

TEST(ButtonFocus, TabAndShiftTabSkipDisabledButtonsWhichStillTakeClickFocus) {
  // The middle button is disabled, so Tab must go from 0 to 2 and Shift+Tab from 2 back to 0.
  FocusWindow w({true, false, true});
  w.buttons[0]->setFocus(Qt::TabFocusReason);
  QTest::keyClick(w.window.get(), Qt::Key_Tab);
  EXPECT_TRUE(w.buttons[2]->hasFocus());
  // Qt reports Shift+Tab as its own key, Key_Backtab, with the Shift modifier set.
  QTest::keyClick(w.window.get(), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_TRUE(w.buttons[0]->hasFocus());

  bool clicked = false;
  w.buttons[1]->set_on_click([&] { clicked = true; });
  QTest::mouseClick(w.buttons[1], Qt::LeftButton);
  // A disabled button takes focus from a click although it does not run its handler, so focus and
  // clicking have to be decided separately.
  EXPECT_TRUE(w.buttons[1]->hasFocus());
  EXPECT_FALSE(w.buttons[1]->focus_visible());
  EXPECT_FALSE(clicked);
}

TEST(ButtonFocus, KeysPassToTheParent) {
  // What Enter and Space do is the window's decision, not the button's.
  FocusWindow w({true});
  int clicks = 0;
  w.buttons[0]->set_on_click([&] { ++clicks; });
  w.buttons[0]->setFocus(Qt::TabFocusReason);
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
    // The event is sent directly so that its accepted flag can be read afterwards. Qt offers an
    // ignored key to the parents; none handles it here, so it must come back ignored.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w.buttons[0], &press);
    EXPECT_FALSE(press.isAccepted());
  }
  EXPECT_EQ(clicks, 0);
}

TEST(ButtonClicks, OnlyAPressAndReleaseInsideAnEnabledButtonClicks) {
  Button* button = icon_button("go", "Go", true, false);
  Host host(button, QSize(120, 40));
  int clicks = 0;
  button->set_on_click([&] { ++clicks; });
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(clicks, 1);
  QTest::mouseClick(button, Qt::RightButton, {}, QPoint(10, 10));
  EXPECT_EQ(clicks, 1);
  // Pressed inside and released at x 200, beyond the 120 px button: dragging off before letting go
  // cancels the click.
  QTest::mousePress(button, Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(200, 10));
  EXPECT_EQ(clicks, 1);

  Button* disabled = icon_button("stop", "Stop", false, false);
  Host other(disabled, QSize(120, 40));
  disabled->set_on_click([&] { ++clicks; });
  QTest::mouseClick(disabled, Qt::LeftButton, {}, QPoint(10, 10));
  // Clicking from code bypasses the mouse events, so this path must check the enabled state as
  // well. The total is still the 1 from the first button.
  disabled->click();
  EXPECT_EQ(clicks, 1);
}

TEST(ButtonClicks, AHandlerMayDestroyItsButton) {
  // A click that makes the window rebuild its panel deletes the button
  // while its release is being handled.
  auto* host = new QWidget;
  // A QPointer turns null when its object is destroyed, so it can still be tested after the click;
  // a raw pointer would dangle.
  QPointer<Button> button = icon_button("go", "Go", true, false);
  button->setParent(host);
  button->resize(80, 28);
  // Deletes the parent and with it the button and its stored handler. After running a handler, the
  // button must therefore not touch its own members again.
  button->set_on_click([host] { delete host; });
  QTest::mouseClick(button.data(), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_TRUE(button.isNull());
}

TEST(ButtonAccessibility, RoleNameDescriptionStateAndPress) {
  int clicks = 0;
  struct Case {
    bool enabled;
    const char* description;
  };
  // The second case shows that being disabled is also put into words, through the description.
  for (const Case c : {Case{true, ""}, Case{false, "Unavailable"}}) {
    SCOPED_TRACE(c.enabled);
    Button* button = icon_button("export", "Export", c.enabled, true);
    Host host(button, QSize(120, 40));
    button->set_on_click([&] { ++clicks; });
    // Qt owns and caches this interface, so the test does not delete it.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Export");
    EXPECT_EQ(accessible->text(QAccessible::Description), c.description);
    EXPECT_EQ(accessible->state().disabled, !c.enabled);
    EXPECT_TRUE(accessible->state().focusable);
    // Disabled in the accessible sense only: Qt's own flag stays on so the
    // button keeps its focus.
    EXPECT_TRUE(button->isEnabled());
    QAccessibleActionInterface* actions = accessible->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_EQ(actions->actionNames().contains(QAccessibleActionInterface::pressAction()), c.enabled);
    // The counter runs on over both cases, so each compares with its own starting value. The press
    // is requested from the disabled button too, even though it does not list the action, and must
    // do nothing.
    const int before = clicks;
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicks, before + (c.enabled ? 1 : 0));
  }
}

TEST(Layouts, SegmentedItemsShareTheWidthWhateverTheirLabels) {
  QWidget* items[] = {icon_button("a", "A", true, false),
                      icon_button("b", "A much longer label than the others", true, true),
                      icon_button("c", "C", true, false)};
  QWidget* strip = segmented(items);
  Host host(strip, QSize(308, 40));
  // 308 px less two 4 px gaps leaves 300 px: 100 each.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Equal widths put the left edges at 0, 104 and 208.
    EXPECT_EQ(items[i]->width(), 100);
    EXPECT_EQ(items[i]->x(), i * 104);
  }
  // Just the two 4 px gaps: the items ask for no minimum width, so a long label cannot force the
  // strip wider.
  EXPECT_EQ(strip->minimumSizeHint().width(), 8);

  // The long label does not fit its third: it starts after the padding, as
  // a label that fits would, and is cut at the far end.
  const QImage image = host.grab();
  // The middle item is the selected one, so its text is looked for against the selected fill.
  const QColor fill = role(Role::selected_fill);
  // Columns count from the left edge of the middle item, at x 104. Rows 6 to 21 stay clear of its
  // top and bottom borders.
  const auto text_in_columns = [&](int from, int to) {
    for (int x = from; x <= to; ++x) {
      for (int y = 6; y < 22; ++y) {
        if (!near_color(pixel(image, QPoint(104 + x, y)), fill, 40)) return true;
      }
    }
    return false;
  };
  // Column 0 is the border and 1 to 8 the padding, which must stay empty. The text has to begin
  // within columns 9 to 14.
  EXPECT_FALSE(text_in_columns(1, 8));
  EXPECT_TRUE(text_in_columns(9, 14));
}

TEST(Layouts, RowPushesItsContentToTheFarEnd) {
  Button* content = icon_button("value", "12", true, false);
  QWidget* line = row("A label that could be long", content);
  Host host(line, QSize(300, 60));
  // QRect::right() is the last column inside, so a content that reaches the end of a 300 px row
  // gives 299.
  EXPECT_EQ(content->geometry().right(), 299);
  EXPECT_GE(line->height(), 32);
  // Centres the 28 px button: in a row 32 px high it sits at y 2.
  EXPECT_EQ(content->y(), (line->height() - 28) / 2);
  // A narrow row squeezes the label, never the content.
  host.window->resize(60, 60);
  // A resize can leave the new child positions pending; activating the layout applies them before
  // the width is read.
  host.window->layout()->activate();
  EXPECT_EQ(content->width(), content->sizeHint().width());
}

TEST(Layouts, GroupTitleIsUpperCasedSmallAndMutedAboveADivider) {
  struct Case {
    const char* title;
    const char* shown;
  };
  // "ß" becomes "SS", so the text can grow, and "é" shows that letters outside ASCII are converted
  // as well.
  for (const Case c : {Case{"Export folder", "EXPORT FOLDER"}, Case{"Straße", "STRASSE"}, Case{"éa", "ÉA"}}) {
    QLabel* content = new QLabel("content");
    QWidget* block = group(c.title, content);
    Host host(block, QSize(200, 200));
    // Takes the first label found, which relies on group() adding its title before the content.
    auto* title = block->findChildren<QLabel*>().front();
    EXPECT_EQ(title->text(), QString::fromUtf8(c.shown));
    EXPECT_EQ(title->font().pixelSize(), 11);
    EXPECT_EQ(title->palette().color(QPalette::WindowText), role(Role::muted));
  }
  QLabel* content = new QLabel("content");
  QWidget* block = group("Export folder", content);
  Host host(block, QSize(200, 200), kHostColor);
  const QImage image = host.grab();
  // Below the content: 12 px padding, the 1 px divider, 12 px margin.
  const int divider_y = block->height() - 12 - 1;
  EXPECT_EQ(content->geometry().bottom(), divider_y - 12 - 1);
  EXPECT_TRUE(near_color(pixel(image, QPoint(100, divider_y)), role(Role::divider), 0));
  // The rows on either side show the untouched backdrop, so the divider is exactly 1 px and the
  // block paints no background of its own.
  EXPECT_TRUE(near_color(pixel(image, QPoint(100, divider_y - 1)), kHostColor, 0));
  EXPECT_TRUE(near_color(pixel(image, QPoint(100, divider_y + 1)), kHostColor, 0));
}

TEST(Layouts, SectionCaptionIsMutedWithItsMargins) {
  QLabel* caption = section("Output");
  std::unique_ptr<QWidget> owner(caption);
  EXPECT_EQ(caption->text(), "Output");
  EXPECT_EQ(caption->palette().color(QPalette::WindowText), role(Role::muted));
  EXPECT_EQ(caption->contentsMargins(), QMargins(0, 12, 0, 4));
}

TEST(Hints, EachShowingMakesAFreshBoxThatCloses) {
  Button* button = icon_button("zoom", "", true, false);
  Host host(button, QSize(120, 40));
  hint(button, "Zoom in");
  // The button has no label, so the hint text also becomes its accessible name. Setting the hint
  // does not show a box yet.
  EXPECT_EQ(button->accessibleName(), "Zoom in");
  EXPECT_EQ(shown_hint(button), nullptr);

  // Sending the tooltip request directly avoids waiting for Qt's hover delay.
  QHelpEvent request(QEvent::ToolTip, QPoint(5, 5), button->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(button, &request);
  QPointer<Hint> first = shown_hint(button);
  ASSERT_FALSE(first.isNull());
  EXPECT_EQ(first->text(), "Zoom in");
  EXPECT_TRUE(first->isVisible());
  const QSize text_size = first->fontMetrics().size(Qt::TextSingleLine, "Zoom in");
  // Adds a 1 px border and the padding on both sides, 8 px across and 4 px down. A text of 50 x 16
  // gives a box of 68 x 26.
  EXPECT_EQ(first->size(), text_size + QSize(2 * (1 + 8), 2 * (1 + 4)));
  EXPECT_EQ(first->font().pixelSize(), 13);

  const QImage image = first->grab().toImage();
  EXPECT_TRUE(near_color(pixel(image, QPoint(image.width() / 2, 0)), role(Role::divider)));
  // Column 3 lies between the 1 px border and the text, which starts at column 9.
  EXPECT_TRUE(near_color(pixel(image, QPoint(3, image.height() / 2)), role(Role::surface)));

  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(button, &leave);
  // Runs pending deletions now, since no event loop is running here that would carry out a
  // deleteLater().
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
  EXPECT_EQ(shown_hint(button), nullptr);

  QApplication::sendEvent(button, &request);
  ASSERT_NE(shown_hint(button), nullptr);
  QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
  // Checked without running pending deletions: after a press the button must stop reporting the
  // box at once.
  EXPECT_EQ(shown_hint(button), nullptr);
}

TEST(Hints, ALabelledButtonKeepsItsOwnName) {
  Button* button = icon_button("open", "Open", true, false);
  std::unique_ptr<QWidget> owner(button);
  hint(button, "Open an image file");
  EXPECT_EQ(button->accessibleName(), "Open");
}

}  // namespace
}  // namespace quillory::gui::controls
