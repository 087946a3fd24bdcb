/*
 * Checks how the drag format and minimize choice of the basic and advanced modes travel to JSON
 * and back. What was written restores to an equal value, while faulty JSON gives one of two fixed
 * messages, picked by the first fault met in the order basic format, basic minimize, advanced
 * format, advanced minimize.
 */
#include "gui/worker/drag_preferences.h"

#include <gtest/gtest.h>

#include <string>

namespace quillory::gui::drag_preferences {
namespace {

TEST(DragPreferences, WritesBothModesInOrderAndReadsThemBack) {
  DragPreferences choices;
  // Changing just the second mode lets the text below pin the defaults as well: basic stays at ai
  // with minimize on.
  choices.modes[1] = DragChoice{"svg", false};
  EXPECT_EQ(choices.preferences().dump(),
            R"({"basic":{"format":"ai","minimize":true},"advanced":{"format":"svg","minimize":false}})");
  const auto restored = DragPreferences::restore(choices.preferences());
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(*restored, choices);
}

TEST(DragPreferences, RestoreStopsAtTheFirstFaultInItsOrder) {
  constexpr const char* kFormat = "Unknown Drag result format in preferences.";
  constexpr const char* kMinimize = "Drag result minimize preference must be boolean.";
  struct Case {
    const char* json;
    const char* message;
  };
  // A missing key, a wrong type and an unknown name share one message per field. Minimize must be
  // a JSON boolean, so 1, "yes" and null are refused. A missing advanced section is reported as a
  // format fault, since the format is read first.
  const Case cases[] = {
      {R"({"basic":{"format":"png","minimize":true},"advanced":{"format":"ai","minimize":true}})", kFormat},
      {R"({"basic":{"format":"AI","minimize":true},"advanced":{"format":"ai","minimize":true}})", kFormat},
      {R"({"basic":{"format":3,"minimize":true},"advanced":{"format":"ai","minimize":true}})", kFormat},
      {R"({"basic":{"minimize":true},"advanced":{"format":"ai","minimize":true}})", kFormat},
      {R"({"basic":{"format":"ai","minimize":1},"advanced":{"format":"ai","minimize":true}})", kMinimize},
      {R"({"basic":{"format":"ai"},"advanced":{"format":"ai","minimize":true}})", kMinimize},
      // Basic minimize is read before the advanced format.
      {R"({"basic":{"format":"ai","minimize":"yes"},"advanced":{"format":"gif","minimize":true}})", kMinimize},
      {R"({"basic":{"format":"ai","minimize":true},"advanced":{"format":"gif","minimize":true}})", kFormat},
      {R"({"basic":{"format":"ai","minimize":true},"advanced":{"format":"ai","minimize":null}})", kMinimize},
      {R"({"basic":{"format":"ai","minimize":true}})", kFormat},
      {R"({})", kFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto restored = DragPreferences::restore(Json::parse(c.json));
    ASSERT_FALSE(restored.has_value());
    EXPECT_EQ(restored.error().message, c.message);
  }
}

}  // namespace
}  // namespace quillory::gui::drag_preferences
