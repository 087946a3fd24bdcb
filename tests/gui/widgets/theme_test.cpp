#include "gui/widgets/theme.h"

#include <gtest/gtest.h>

#include <QColor>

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

}  // namespace
}  // namespace quillory::gui::theme
