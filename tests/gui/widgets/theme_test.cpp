#include "gui/widgets/theme.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QScrollArea>
#include <QScrollBar>

#include "tests/gui/widgets/widget_probe.h"

namespace quillory::gui::theme {
namespace {

TEST(Theme, RolesHaveTheirFixedColours) {
  struct Case {
    const char* name;
    const char* hex;
    int alpha;
  };
  const Case cases[] = {
      {"canvas", "#121316", 255},        {"window", "#17181B", 255},
      {"panel", "#1E1F23", 255},         {"surface", "#26272C", 255},
      {"divider", "#2A2B30", 255},       {"control", "#313238", 255},
      {"control-hover", "#3A3B42", 255}, {"control-border", "#3D3E45", 255},
      {"selected-fill", "#24324F", 255}, {"accent", "#2F6FEC", 255},
      {"text", "#E4E5E7", 255},          {"muted", "#8B8D93", 255},
      {"on-accent", "#FFFFFF", 255},     {"error", "#F87171", 255},
      {"backdrop", "#000000", 153},  // 60 % of 255
  };
  ASSERT_EQ(colors().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::optional<Role> role = role_named(c.name);
    ASSERT_TRUE(role.has_value());
    EXPECT_EQ(static_cast<std::size_t>(*role), i);
    QColor want(c.hex);
    want.setAlpha(c.alpha);
    EXPECT_EQ(color(*role), want);
  }
  EXPECT_FALSE(role_named("Accent").has_value());
  EXPECT_FALSE(role_named("control_hover").has_value());
}

// A scrolling area inside a widget that takes the window's scrollbar look:
// the platform's light track and arrow buttons must not show.
TEST(Theme, ScrollAreasInsideTheWindowShowTheThemeScrollbars) {
  auto* frame = new QWidget;
  frame->setStyleSheet(scrollbar_style_sheet());
  auto* area = new QScrollArea(frame);
  auto* tall = new QWidget;
  tall->setFixedSize(80, 1000);
  area->setWidget(tall);
  area->setGeometry(0, 0, 120, 200);
  frame->setFixedSize(120, 200);
  test::Host host(frame, QSize(120, 200));

  const QScrollBar* bar = area->verticalScrollBar();
  ASSERT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->width(), 17);
  const QImage picture = host.grab();
  const QPoint bar_at = bar->mapTo(host.window.get(), QPoint(0, 0));
  // At the top the thumb (a fifth of the track, the page over the content)
  // sits in the middle of the bar with 5 px of track each side; below it
  // the track runs to the bar's end, where no arrow button is drawn.
  const int middle = bar_at.x() + 8;
  EXPECT_TRUE(test::near_color(test::pixel(picture, QPoint(middle, bar_at.y() + 10)), color(Role::control_border), 0));
  EXPECT_TRUE(test::near_color(test::pixel(picture, QPoint(bar_at.x() + 2, bar_at.y() + 10)), color(Role::surface), 0));
  EXPECT_TRUE(
      test::near_color(test::pixel(picture, QPoint(middle, bar_at.y() + bar->height() - 3)), color(Role::surface), 0));
}

}  // namespace
}  // namespace quillory::gui::theme
