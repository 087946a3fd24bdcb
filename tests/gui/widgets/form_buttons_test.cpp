/*
 * Builds choice lists, number steppers and checkboxes, finds their buttons by id, and checks
 * labels, selection, positions and what a click reports. Buttons are named from the key of the
 * setting, such as "quality-2" or "colorCount-up", and button_named relies on those names. Clicks
 * reach the test through handlers that write to local variables, so each test can compare exactly
 * what arrived. Several tests run once enabled and once disabled, and the disabled run must report
 * nothing.
 */
#include "gui/widgets/form_buttons.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>
#include <array>
#include <memory>
#include <vector>

#include "gui/widgets/theme.h"
#include "tests/gui/widgets/widget_probe.h"

namespace quillory::gui::controls {
namespace {

using test::Host;
using test::near_color;
using test::pixel;
using theme::Role;

// Searches all levels below root by object name. A missing button is recorded as a failure with
// its id, but the test continues and gets null.
Button* button_named(const QWidget* root, const char* id) {
  auto* found = root->findChild<Button*>(QString::fromUtf8(id));
  EXPECT_NE(found, nullptr) << id;
  return found;
}

// Each value equals its position, so an index can stand for either in the tests below.
const Choice kQuality[] = {{"Low", 0}, {"Medium", 1}, {"High", 2}};

TEST(ChoiceButtons, TheStoredValueSelectsItsEntryOnly) {
  struct Case {
    const char* name;
    // Wider than the 32-bit values of the entries on purpose. Cut to 32 bits, 1 << 32 would become
    // 0 and wrongly select "Low"; the comparison has to be made at full width.
    std::optional<std::int64_t> current;
    int selected;  // index into the table, -1 for none
  };
  const Case cases[] = {
      {"stored value 2", 2, 2},
      {"stored value 0", 0, 0},
      {"no entry holds the value", 7, -1},
      {"a value beyond 32 bits is no entry's", std::int64_t{1} << 32, -1},
      {"no current value", std::nullopt, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<QWidget> column(choice_column("quality", kQuality, c.current, true, {}));
    for (int i = 0; i < 3; ++i) {
      Button* button = button_named(column.get(), choice_id("quality", kQuality[i].value).c_str());
      ASSERT_NE(button, nullptr);
      EXPECT_EQ(button->selected(), i == c.selected) << i;
      // Reads up to the terminating zero, which works because the labels in the table are string
      // literals.
      EXPECT_EQ(button->label(), QString::fromUtf8(kQuality[i].label.data()));
      EXPECT_EQ(button->kind(), ButtonKind::icon);
    }
  }
}

TEST(ChoiceButtons, IdsJoinKeyAndValue) {
  EXPECT_EQ(choice_id("paletteMode", 2), "paletteMode-2");
  // A negative value keeps its minus sign after the joining hyphen, hence the two in a row.
  EXPECT_EQ(choice_id("backgroundMode", -1), "backgroundMode--1");
}

TEST(ChoiceButtons, AClickChoosesTheEntryValueOnlyWhileEnabled) {
  std::vector<std::int32_t> chosen;
  // Writes to the list by reference, and the list is cleared before each pass, so a pass sees just
  // its own clicks.
  const ChooseHandler record = [&](std::int32_t value) { chosen.push_back(value); };
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    chosen.clear();
    QWidget* column = choice_column("quality", kQuality, 1, enabled, record);
    Host host(column, QSize(200, 120));
    // The entry for 1 is the current one, so it shows the selected fill, faded to 0.45 when
    // disabled. The probe is 4 px in and at mid height of that button, and the literal colour is
    // the backdrop that shows through.
    EXPECT_TRUE(
        near_color(pixel(host.grab(), button_named(column, "quality-1")->geometry().topLeft() + QPoint(4, 14)),
                   test::blend(QColor(0x10, 0x80, 0x40), theme::color(Role::selected_fill), enabled ? 1 : 0.45)));
    QTest::mouseClick(button_named(column, "quality-2"), Qt::LeftButton);
    QTest::mouseClick(button_named(column, "quality-0"), Qt::LeftButton);
    // Values arrive in the order of the clicks, 2 before 0, and none at all while disabled.
    EXPECT_EQ(chosen, (enabled ? std::vector<std::int32_t>{2, 0} : std::vector<std::int32_t>{}));
  }
}

TEST(ChoiceButtons, ColumnStacksFourPixelsApartAndStripSharesTheWidth) {
  QWidget* column = choice_column("quality", kQuality, std::nullopt, true, {});
  Host column_host(column, QSize(200, 200));
  // bottom() is the last row inside, so a 4 px gap reads as 5: a button on rows 0 to 27 is
  // followed by one at 32, and 32 - 27 = 5.
  EXPECT_EQ(button_named(column, "quality-1")->y() - button_named(column, "quality-0")->geometry().bottom(), 5);
  EXPECT_EQ(button_named(column, "quality-0")->width(), 200);

  const std::array<Choice, 3> uneven{{{"A", 0}, {"A label far longer than the other two", 1}, {"B", 2}}};
  QWidget* strip = choice_strip("layout", uneven, 1, true, {});
  Host strip_host(strip, QSize(308, 40));
  for (int i = 0; i < 3; ++i) {
    Button* button = button_named(strip, choice_id("layout", i).c_str());
    // 308 px less two 4 px gaps leaves 300, so each gets 100 in spite of the long middle label.
    EXPECT_EQ(button->width(), 100);
    EXPECT_EQ(button->selected(), i == 1);
  }
}

TEST(NumberStepper, ReadOutShowsAutoOnlyForAColourCountOfZero) {
  struct Case {
    const char* key;
    std::int32_t value;
    const char* shown;
  };
  // The key must match exactly: another letter case or a trailing space makes 0 an ordinary
  // number. The last two rows are the limits of 32 bits and must print in full.
  const Case cases[] = {
      {"colorCount", 0, "Auto"},
      {"colorCount", 5, "5"},
      {"complexity", 0, "0"},
      {"complexity", -3, "-3"},
      {"colorcount", 0, "0"},
      {"colorCount ", 0, "0"},
      {"minimumPixels", 2147483647, "2147483647"},
      {"smoothness", -2147483648, "-2147483648"},
  };
  for (const Case& c : cases) EXPECT_EQ(number_text(c.key, c.value), c.shown) << c.key << " " << c.value;
}

TEST(NumberStepper, ThreeButtonsWithIdsNamesAndHandlers) {
  std::vector<std::int32_t> steps;
  int edits = 0;
  const StepperHandlers handlers{.step = [&](std::int32_t delta) { steps.push_back(delta); }, .edit = [&] { ++edits; }};
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    steps.clear();
    edits = 0;
    // The value 0 under this key makes the middle button read "Auto".
    QWidget* stepper = number_stepper("colorCount", "Number of colors", 0, enabled, handlers);
    Host host(stepper, QSize(300, 40));
    Button* down = button_named(stepper, "colorCount-down");
    Button* value = button_named(stepper, "colorCount-value");
    Button* up = button_named(stepper, "colorCount-up");
    // Stops before the pointers are used below.
    ASSERT_TRUE(down && value && up);
    // The label is U+2212, the real minus sign, not the hyphen from the keyboard.
    EXPECT_EQ(down->label(), QString(QChar(0x2212)));
    EXPECT_EQ(value->label(), "Auto");
    EXPECT_EQ(up->label(), "+");
    // The signs alone would say little when read aloud, so each accessible name joins a verb to
    // the name of the setting.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(down)->text(QAccessible::Name), "Decrease Number of colors");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(value)->text(QAccessible::Name), "Edit Number of colors");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(up)->text(QAccessible::Name), "Increase Number of colors");
    EXPECT_EQ(value->font().styleHint(), QFont::Monospace);
    EXPECT_EQ(value->font().family(), QString::fromUtf8(theme::monospace_family.data()));
    for (Button* b : {down, value, up}) {
      EXPECT_EQ(b->enabled(), enabled);
      EXPECT_FALSE(b->selected());
    }
    // The three sit at the row's far end, 4 px apart, in order.
    EXPECT_EQ(up->mapTo(stepper, QPoint(up->width() - 1, 0)).x(), 299);
    EXPECT_EQ(up->x() - value->geometry().right(), 5);
    EXPECT_EQ(value->x() - down->geometry().right(), 5);

    QTest::mouseClick(down, Qt::LeftButton);
    QTest::mouseClick(up, Qt::LeftButton);
    QTest::mouseClick(value, Qt::LeftButton);
    // Down reports -1 and up +1, as differences and not as new values. The middle button reports
    // through the separate edit handler.
    EXPECT_EQ(steps, (enabled ? std::vector<std::int32_t>{-1, 1} : std::vector<std::int32_t>{}));
    EXPECT_EQ(edits, enabled ? 1 : 0);
  }
}

TEST(Checkbox, BoxShowsTheMarkWhenCheckedAndAMutedBorderWhenNot) {
  for (bool checked : {true, false}) {
    SCOPED_TRACE(checked);
    Button* box = checkbox("skipReview", "Skip this page next time", checked, true, {});
    Host host(box, QSize(300, 40));
    EXPECT_EQ(box->accessibleName(), "Skip this page next time");
    const QImage image = host.grab();
    // Packed at the start: the 14 px box begins after the 1 px border and
    // 8 px padding, centred in the 28 px height (y 7..20).
    const QRect square(9, 7, 14, 14);
    // The middle of the top edge shows the border of the box: accent when checked, muted when not.
    EXPECT_TRUE(near_color(pixel(image, QPoint(square.center().x(), square.top())),
                           theme::color(checked ? Role::accent : Role::muted)));
    // The point (10, 14) is just inside the left border, where the mark does not reach, so it
    // shows the plain fill of the box.
    EXPECT_TRUE(near_color(pixel(image, square.topLeft() + QPoint(1, 7)),
                           theme::color(checked ? Role::accent : Role::control)));
    EXPECT_TRUE(near_color(pixel(image, QPoint(square.left() - 1, 14)), theme::color(Role::control)));
    int mark_pixels = 0;
    // Looks inside the border only, x 10 to 21 and y 8 to 19. Pixels lighter than 200 belong to
    // the mark; neither fill may be that light.
    for (int y = square.top() + 1; y < square.bottom(); ++y) {
      for (int x = square.left() + 1; x < square.right(); ++x) {
        if (pixel(image, QPoint(x, y)).lightness() > 200) ++mark_pixels;
      }
    }
    EXPECT_EQ(mark_pixels > 0, checked);
    // The label follows 8 px after the box.
    bool label_seen = false;
    // Covers the 8 gap columns, x 23 to 30, over the full height. Light text here would mean that
    // the label starts too early.
    for (int x = square.right() + 1; x < square.right() + 9; ++x) {
      for (int y = 0; y < 28; ++y) label_seen |= pixel(image, QPoint(x, y)).lightness() > 150;
    }
    EXPECT_FALSE(label_seen);
  }
}

TEST(Checkbox, TheWholeLineClicksWhileEnabled) {
  // Counts over both passes, so the total of 1 means that the enabled line reacted and the
  // disabled one did not.
  int clicks = 0;
  for (bool enabled : {true, false}) {
    Button* box = checkbox("thinStroke", "Thin outline", false, enabled, [&] { ++clicks; });
    Host host(box, QSize(300, 40));
    // x 280 is near the far end of the 300 px line, far from the box itself, so the click has to
    // count anywhere along the line.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(280, 14));
  }
  EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace quillory::gui::controls
