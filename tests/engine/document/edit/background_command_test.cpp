// Reading background-editing requests: the seven actions and their payloads,
// and a sentence for every request that names none of them.

#include "engine/document/edit/background_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillory::background_editor {
namespace {

// Expected for an action that is absent, is not a string or differs only in case, so one sentence
// covers all three.
constexpr const char* kAction = "Choose begin, gesture, toggle, undo, redo, revert or finish for background editing.";

TEST(BackgroundCommand, ReadsEachAction) {
  struct Case {
    const char* action;
    // Position of the expected alternative in the command variant, so reordering the alternatives
    // breaks this table. Gesture and toggle are left out because they carry a payload, and are
    // checked by type below.
    std::size_t variant;
  };
  const std::vector<Case> cases = {{"begin", 0}, {"undo", 2}, {"redo", 3}, {"revert", 4}, {"finish", 5}};
  for (const Case& c : cases) {
    auto command = read_background_command(Json{{"action", c.action}});
    ASSERT_TRUE(command) << c.action;
    EXPECT_EQ(command->index(), c.variant) << c.action;
  }

  // A point mixes a fraction with a negative integer: -1 is read as -1.0 and is not refused for
  // lying outside an image.
  auto toggle = read_background_command(Json{{"action", "toggle"}, {"point", {2.5, -1}}});
  ASSERT_TRUE(toggle);
  ASSERT_TRUE(std::holds_alternative<ToggleCommand>(*toggle));
  EXPECT_EQ(std::get<ToggleCommand>(*toggle).point, (EditorPoint{2.5, -1.0}));

  // The events are taken as given; their contents are not this reader's business.
  const Json events = Json::array({Json{{"phase", "anything"}}, 7});
  auto gesture = read_background_command(Json{{"action", "gesture"}, {"events", events}});
  ASSERT_TRUE(gesture);
  ASSERT_TRUE(std::holds_alternative<GestureCommand>(*gesture));
  EXPECT_EQ(std::get<GestureCommand>(*gesture).events, events);
}

// The faults run from the outside in: first the request must be an object, then its action must be
// known, and only then is the payload of that action looked at.
TEST(BackgroundCommand, RefusesWithTheSentenceOfTheFirstFault) {
  struct Case {
    Json request;
    const char* message;
  };
  constexpr const char* kPoint = "Gesture point must contain two finite world coordinates.";
  constexpr const char* kEvents = "Submit a nonempty array of background gesture events.";
  const std::vector<Case> cases = {
      {Json::array({"begin"}), "Expected a background editing command."},
      {Json("begin"), "Expected a background editing command."},
      {Json{{"action", "Begin"}}, kAction},
      {Json{{"action", 1}}, kAction},
      {Json::object(), kAction},
      {Json{{"action", "toggle"}}, kPoint},
      {Json{{"action", "toggle"}, {"point", {1, 2, 3}}}, kPoint},
      {Json{{"action", "toggle"}, {"point", {1, "2"}}}, kPoint},
      {Json{{"action", "gesture"}, {"events", Json::array()}}, kEvents},
      {Json{{"action", "gesture"}, {"events", Json::object()}}, kEvents},
      {Json{{"action", "gesture"}}, kEvents},
  };
  for (const Case& c : cases) {
    auto command = read_background_command(c.request);
    // The cases have no names, so the dumped request tells which one failed.
    ASSERT_FALSE(command) << c.request.dump();
    EXPECT_EQ(command.error().message, c.message) << c.request.dump();
  }
}

}  // namespace
}  // namespace quillory::background_editor
