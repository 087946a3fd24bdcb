/*
 * Checks how JSON from an editor is turned into typed gestures, colours and points, and which
 * sentence answers each malformed input. A gesture's phase decides which alternative of the result
 * is filled and which other fields are read. The list of allowed tools comes from the caller, so
 * the same reader serves editors with different tools. Refusals are compared word for word, which
 * also fixes the order in which the fields are checked.
 */
#include "engine/document/edit/editor_input.h"
#include "engine/core/json_read.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace quillory {
namespace {

// The order matters: the refusal sentence lists the tools just as they stand here.
constexpr std::array<std::string_view, 2> kBackgroundTools{"pan", "background"};
constexpr std::array<std::string_view, 5> kRegionTools{"pan", "pencil", "fill", "zap", "picker"};

// Reads with the background tools only; tests that need the region tools call the reader directly.
std::expected<EditorGesture, InputError> read(const char* text) {
  return editor_input::read_editor_gesture(Json::parse(text), kBackgroundTools);
}

TEST(EditorGesture, ReadsPointerGestures) {
  auto g = read(R"({"phase": "move", "point": [10.5, 3], "buttons": 1})");
  ASSERT_TRUE(g.has_value()) << g.error().message;
  // The values are phase, buttons, modifiers and point. Modifiers were not sent and read as 0,
  // unlike buttons, which must be present.
  EXPECT_EQ(std::get<GesturePointer>(*g), (GesturePointer{PointerPhase::move, 1, 0, {10.5, 3}}));

  // 4294967295 is the largest 32-bit mask, and 2.0 passes as a whole number. A huge but finite
  // coordinate is accepted too.
  g = read(R"({"phase": "release", "point": [1e308, 0], "buttons": 4294967295, "button": 2.0, "modifiers": 6})");
  ASSERT_TRUE(g.has_value()) << g.error().message;
  EXPECT_EQ(std::get<GesturePointer>(*g), (GesturePointer{PointerPhase::release, 4294967295u, 6, {1e308, 0}}));

  // No button held is a valid mask, and a negative coordinate is a valid point.
  g = read(R"({"phase": "press", "point": [-2, 7.25], "buttons": 0})");
  EXPECT_EQ(std::get<GesturePointer>(*g).phase, PointerPhase::press);
}

TEST(EditorGesture, SelectsToolsFromTheCallersList) {
  auto g = read(R"({"phase": "select", "tool": "background"})");
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(std::get<GestureSelect>(*g).tool, "background");
  // The tool zap is known only to the region list, so this passes because of the list handed in.
  auto zap = editor_input::read_editor_gesture(Json::parse(R"({"phase": "select", "tool": "zap"})"), kRegionTools);
  EXPECT_EQ(std::get<GestureSelect>(*zap).tool, "zap");
  auto bad = editor_input::read_editor_gesture(Json::parse(R"({"phase": "select", "tool": "lasso"})"), kRegionTools);
  EXPECT_EQ(bad.error().message, "Gesture tool must be pan, pencil, fill, zap, picker.");
}

TEST(EditorGesture, QuantisesColoursToSixteenBits) {
  auto g = read(R"({"phase": "color", "color": [0.5, 0, 1, 0.25]})");
  ASSERT_TRUE(g.has_value()) << g.error().message;
  const auto& c = std::get<GestureColor>(*g);
  // 0.5 * 65535 = 32767.5 rounds up to 32768, so the stored value is slightly more than 0.5. The
  // expectation repeats the division in double and narrows once, which makes an exact comparison
  // possible.
  EXPECT_EQ(c.bgra[0], static_cast<float>(32768.0 / 65535.0));
  EXPECT_EQ(c.bgra[1], 0.0f);
  EXPECT_EQ(c.bgra[2], 1.0f);
  EXPECT_EQ(c.bgra[3], static_cast<float>(16384.0 / 65535.0));  // 16383.75 rounds up
}

TEST(EditorGesture, RefusesBadGesturesWithTheirSentences) {
  const std::string phase = "Gesture phase must be select, color, press, move or release.";
  const std::string point = "Gesture point must contain two finite world coordinates.";
  const std::string buttons = "Gesture buttons must be an unsigned int32 bit mask.";
  const std::string palette = "Palette must contain four normalized BGRA channels per color.";
  struct Case {
    const char* gesture;
    std::string message;
  };
  // Two colours pass the general palette check, which wants a multiple of four channels, and are
  // refused only by the gesture's own rule of exactly one colour. For the masks, 4294967296 is one
  // past the largest value, and an optional mask such as button is refused when it is present but
  // null.
  const Case cases[] = {
      {R"([1, 2])", "Expected an editor gesture."},
      {R"("press")", "Expected an editor gesture."},
      {R"({"point": [1, 2], "buttons": 1})", phase},
      {R"({"phase": "Press", "point": [1, 2], "buttons": 1})", phase},
      {R"({"phase": "drag", "point": [1, 2], "buttons": 1})", phase},
      {R"({"phase": 3})", phase},
      {R"({"phase": "select", "tool": "pencil"})", "Gesture tool must be pan, background."},
      {R"({"phase": "select"})", "Gesture tool must be pan, background."},
      {R"({"phase": "select", "tool": 1})", "Gesture tool must be pan, background."},
      {R"({"phase": "color"})", palette},
      {R"({"phase": "color", "color": [0, 0, 0]})", palette},
      {R"({"phase": "color", "color": [0, 0, 0, 1, 0, 0, 0, 1]})", "Gesture color must contain four BGRA channels."},
      {R"({"phase": "color", "color": [0, 0, 0, 1.5]})", "Palette channels must be finite numbers from 0 to 1."},
      {R"({"phase": "color", "color": [0, "x", 0, 1]})", "Palette channels must be finite numbers from 0 to 1."},
      {R"({"phase": "press", "point": [1, 2, 3], "buttons": 1})", point},
      {R"({"phase": "press", "point": [1], "buttons": 1})", point},
      {R"({"phase": "press", "point": [1, "x"], "buttons": 1})", point},
      {R"({"phase": "press", "buttons": 1})", point},
      {R"({"phase": "press", "point": [1, 2], "buttons": 1.5})", buttons},
      {R"({"phase": "press", "point": [1, 2], "buttons": -1})", buttons},
      {R"({"phase": "press", "point": [1, 2], "buttons": 4294967296})", buttons},
      {R"({"phase": "press", "point": [1, 2], "buttons": "1"})", buttons},
      {R"({"phase": "press", "point": [1, 2]})", buttons},
      {R"({"phase": "move", "point": [1, 2], "buttons": 1, "button": null})",
       "Gesture button must be an unsigned int32 bit mask."},
      {R"({"phase": "move", "point": [1, 2], "buttons": 1, "modifiers": 1e10})",
       "Gesture modifiers must be an unsigned int32 bit mask."},
      // The point is read before the masks.
      {R"({"phase": "press", "point": [1], "buttons": -1})", point},
  };
  // A case passes only with its exact sentence, so a gesture refused for another reason still
  // fails the test.
  for (const Case& c : cases) {
    auto g = read(c.gesture);
    ASSERT_FALSE(g.has_value()) << c.gesture;
    EXPECT_EQ(g.error().message, c.message) << c.gesture;
  }
}

TEST(EditorInput, ReadsColoursAndPoints) {
  // Eight channels are two colours in one flat list.
  auto colors = editor_input::read_color(Json::parse("[0, 0.5, 1, 1, 0.25, 0.25, 0.25, 0]"));
  ASSERT_TRUE(colors.has_value());
  EXPECT_EQ(colors->size(), 8u);
  // Read directly, 0.5 stays exactly 0.5; the rounding to sixteen bits shows only in colour
  // gestures.
  EXPECT_EQ((*colors)[1], 0.5f);
  EXPECT_EQ(editor_input::read_color(Json::parse("{}")).error().message,
            "Palette must contain four normalized BGRA channels per color.");
  // Points are not held to an image's bounds here, so -0.5 is kept; the reader is given no image
  // size.
  auto p = editor_input::read_editor_point(Json::parse("[3, -0.5]"));
  EXPECT_EQ(*p, (EditorPoint{3, -0.5}));
}

}  // namespace
}  // namespace quillory
