/*
 * Exercises the palette command path from JSON to state. A command is parsed first, with
 * unreadable numbers carried on as NaN, and is then applied to a target and a runtime that are
 * both changed in place. The parser refuses wrong shapes and unknown actions, while channel
 * values, indexes and counts are judged only when the command is applied. A table of cases runs
 * single commands against fresh copies of the state, and a last test chains several commands on
 * one state to show that the backup survives an edit. Expected floats are compared exactly, so the
 * helpers build them on the same 16-bit grid.
 */
#include "engine/profiles/profile_palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quillory {
namespace {

// What a parsed command holds where a number is absent or has the wrong type. NaN never equals
// itself, so the parser tests look for it with std::isnan instead of EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// These sentences are matched in full, so rewording one in the engine means rewording it here too.
constexpr const char* kChannels = "Palette must contain four normalized BGRA channels per color.";
constexpr const char* kBadChannel = "Palette channels must be finite numbers from 0 to 1.";
constexpr const char* kCount = "Number of colors must be an integer from 2 through 24.";
constexpr const char* kExisting = "Choose an existing palette color.";

// A channel on the 16-bit grid, worked out independently: the channel is
// single precision first (0.7 becomes 0.69999999), then v * 65535 is rounded
// half away from zero and brought back to a unit value.
float q16(float v) { return static_cast<float>(std::floor(static_cast<double>(v) * 65535.0 + 0.5) / 65535.0); }

// `colors` distinct grey colours, already on the 16-bit grid.
std::vector<float> greys(int colors) {
  // Holds four floats per colour, so greys(3) gives 12 and greys(0) gives an empty palette.
  std::vector<float> palette;
  for (int i = 0; i < colors; ++i) {
    // Steps of 0.01 lie about 655 grid steps apart, so neighbours stay distinct after rounding:
    // the first is 655.35, which becomes 655 / 65535. Exact comparison can then tell which colour
    // was changed or removed.
    const float g = q16(0.01f * static_cast<float>(i + 1));
    palette.insert(palette.end(), {g, g, g, 1.0f});
  }
  return palette;
}

// Parsing succeeds even when a payload number is unusable. The text "x" among the channels and the
// quoted index "1" both turn into NaN, with no conversion from text, and it is the apply step that
// refuses them.
TEST(PaletteCommandTest, ReadsActionsAndPayloads) {
  auto count = PaletteCommand::from_json(Json::parse(R"({"action": "count"})"));
  ASSERT_TRUE(count);
  EXPECT_EQ(count->action, PaletteAction::Count);
  EXPECT_TRUE(std::isnan(count->value));

  auto color = PaletteCommand::from_json(Json::parse(R"({"action": "color", "index": 2, "color": [0.5, "x", 1, 0]})"));
  ASSERT_TRUE(color);
  EXPECT_EQ(color->action, PaletteAction::Color);
  EXPECT_EQ(color->value, 2.0);
  // Stops the test here on a wrong size, since the lines below index into the vector.
  ASSERT_EQ(color->channels.size(), 4u);
  EXPECT_EQ(color->channels[0], 0.5);
  EXPECT_TRUE(std::isnan(color->channels[1]));

  auto remove = PaletteCommand::from_json(Json::parse(R"({"action": "delete", "index": "1"})"));
  ASSERT_TRUE(remove);
  EXPECT_EQ(remove->action, PaletteAction::Delete);
  EXPECT_TRUE(std::isnan(remove->value));
}

// Covers what the parser itself turns away: a command that is not an object, an action that is
// absent, not text or not an exact lower-case match, and a colour payload that is not an array. An
// absent palette gets the same sentence as one of the wrong type.
TEST(PaletteCommandTest, RefusesBadCommands) {
  const std::string action = "Choose count, replace, choose, color, add, delete, revert or source for the palette.";
  const struct {
    const char* json;
    std::string sentence;
  } cases[] = {
      {R"([])", "Choose a palette command."},
      {R"({})", action},
      {R"({"action": 4})", action},
      {R"({"action": "Add"})", action},
      {R"({"action": "undo"})", action},
      {R"({"action": "replace"})", kChannels},
      {R"({"action": "choose", "palette": {"a": 1}})", kChannels},
      {R"({"action": "color", "index": 0, "color": 1})", kChannels},
  };
  for (const auto& c : cases) {
    auto command = PaletteCommand::from_json(Json::parse(c.json));
    ASSERT_FALSE(command) << c.json;
    EXPECT_EQ(command.error().message, c.sentence) << c.json;
  }
}

// The backup must be whole groups of four finite channels from 0 to 1, and customized must be a
// real boolean, so 1 is refused. A state without customized gets the general sentence, whereas one
// without a backup gets the channel sentence. An empty backup is valid, being zero whole colours.
TEST(PaletteRuntimeTest, ReadsAndChecksTheBackup) {
  auto runtime = read_palette_runtime(Json::parse(R"({"backup": [0.5, 0.25, 0, 1], "customized": true})"));
  ASSERT_TRUE(runtime);
  // Read as given, not put on the 16-bit grid.
  EXPECT_EQ(runtime->backup, (std::vector<float>{0.5f, 0.25f, 0.0f, 1.0f}));
  EXPECT_TRUE(runtime->customized);

  auto empty = read_palette_runtime(Json::parse(R"({"backup": [], "customized": false})"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->backup.empty());

  const struct {
    const char* json;
    const char* sentence;
  } cases[] = {
      {R"([1])", "Expected palette runtime state."},
      {R"({"backup": []})", "Expected palette runtime state."},
      {R"({"backup": [], "customized": 1})", "Expected palette runtime state."},
      {R"({"customized": false})", kChannels},
      {R"({"backup": [0, 0, 0], "customized": false})", kChannels},
      {R"({"backup": [0, 0, 0, 2], "customized": false})", kBadChannel},
      {R"({"backup": [0, 0, null, 1], "customized": false})", kBadChannel},
  };
  for (const auto& c : cases) {
    auto read = read_palette_runtime(Json::parse(c.json));
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(read.error().message, c.sentence) << c.json;
  }
}

// One row of the table, filled by position, so reordering these fields means reordering the values
// in each row. The target and runtime are the state before the command, and the two expected
// fields are the state after it, also when the command is refused.
struct ApplyCase {
  const char* name;
  PaletteTarget target;
  PaletteRuntime runtime;
  PaletteCommand command;
  // Expected outcome: an error sentence, or the flag and the new state.
  std::string error;
  // Set only for a successful count command, where false means the count already had that value.
  // Other successful commands answer with an empty optional.
  std::optional<bool> flag;
  PaletteTarget expected_target;
  PaletteRuntime expected_runtime;
};

// The palette count is passed in separately and not derived from the palette, because the two may
// disagree: deleting one of three colours leaves a count of 3 beside 8 floats.
PaletteTarget target_of(double count, double palette_count, std::vector<float> palette) {
  return PaletteTarget{count, palette_count, std::move(palette)};
}

// Overwrites the four floats from index * 4, so index 1 replaces elements 4 to 7. The index must
// name an existing colour, and color must hold no more than four floats, or the copy can run past
// the end.
std::vector<float> with_color(std::vector<float> palette, std::size_t index, std::vector<float> color) {
  std::copy(color.begin(), color.end(), palette.begin() + static_cast<std::ptrdiff_t>(index * 4));
  return palette;
}

// Closes the gap after removing a colour: taking index 1 out of three leaves 8 floats, with the
// old third colour now at index 1. The index must exist, as erase does no range check.
std::vector<float> without_color(std::vector<float> palette, std::size_t index) {
  palette.erase(palette.begin() + static_cast<std::ptrdiff_t>(index * 4),
                palette.begin() + static_cast<std::ptrdiff_t>(index * 4 + 4));
  return palette;
}

// Opaque white is the colour an add command is expected to append. All four channels are 1, alpha
// included.
std::vector<float> plus_white(std::vector<float> palette) {
  palette.insert(palette.end(), {1.0f, 1.0f, 1.0f, 1.0f});
  return palette;
}

// The base has a colour count of 5 but three palette colours, so a command that changes the wrong
// count shows up. Two results are easy to miss: a color command at index 7 writes nothing yet
// still marks the runtime customized, while an add at 25 colours succeeds and changes neither
// state.
std::vector<ApplyCase> apply_cases() {
  const std::vector<float> three = greys(3);
  const PaletteTarget base = target_of(5, 3, three);
  // The two starting runtimes differ only in the flag. Commands that should clear it start from
  // dirty and those that should set it start from clean, so a flag left alone cannot pass by
  // accident.
  const PaletteRuntime clean{three, false};
  const PaletteRuntime dirty{three, true};
  const std::vector<double> half{0.5, 0.5, 0.5, 0.5};
  const float h = q16(0.5f);  // 32768 / 65535
  const std::vector<double> three_halves(12, 0.5);
  // An empty error string means the command must succeed, and a {} in the flag position means no
  // flag is returned.
  std::vector<ApplyCase> cases = {
      // Count: integral 2..24 only; the flag says whether it changed.
      {"count missing", base, clean, {PaletteAction::Count, kNaN, {}}, kCount, {}, base, clean},
      {"count 24.0", base, clean, {PaletteAction::Count, 24.0, {}}, "", true, target_of(24, 3, three), clean},
      {"count same", base, clean, {PaletteAction::Count, 5.0, {}}, "", false, base, clean},
      {"count 24.5", base, clean, {PaletteAction::Count, 24.5, {}}, kCount, {}, base, clean},
      {"count 25", base, clean, {PaletteAction::Count, 25.0, {}}, kCount, {}, base, clean},
      {"count 1", base, clean, {PaletteAction::Count, 1.0, {}}, kCount, {}, base, clean},
      // Replace: any number of colours, quantised, becomes the backup.
      {"replace empty", base, dirty, {PaletteAction::Replace, kNaN, {}}, "", {}, target_of(5, 0, {}), {{}, false}},
      {"replace half",
       base,
       dirty,
       {PaletteAction::Replace, kNaN, half},
       "",
       {},
       target_of(5, 1, {h, h, h, h}),
       {{h, h, h, h}, false}},
      {"replace five numbers",
       base,
       dirty,
       {PaletteAction::Replace, kNaN, {0, 0, 0, 0, 0}},
       kChannels,
       {},
       base,
       dirty},
      {"replace text channel",
       base,
       dirty,
       {PaletteAction::Replace, kNaN, {0, kNaN, 0, 0}},
       kBadChannel,
       {},
       base,
       dirty},
      // Choose: 2 to 24 colours, and the colour count follows.
      {"choose one color", base, dirty, {PaletteAction::Choose, kNaN, half}, kCount, {}, base, dirty},
      {"choose empty", base, dirty, {PaletteAction::Choose, kNaN, {}}, kCount, {}, base, dirty},
      {"choose three",
       base,
       dirty,
       {PaletteAction::Choose, kNaN, three_halves},
       "",
       {},
       target_of(3, 3, std::vector<float>(12, h)),
       {std::vector<float>(12, h), false}},
      // Color: one colour, an integral index; outside the palette nothing is written.
      {"color index 1",
       base,
       clean,
       {PaletteAction::Color, 1.0, half},
       "",
       {},
       target_of(5, 3, with_color(three, 1, {h, h, h, h})),
       {three, true}},
      {"color index -0",
       base,
       clean,
       {PaletteAction::Color, -0.0, half},
       "",
       {},
       target_of(5, 3, with_color(three, 0, {h, h, h, h})),
       {three, true}},
      {"color index 7", base, clean, {PaletteAction::Color, 7.0, half}, "", {}, base, {three, true}},
      {"color index 1.5",
       base,
       clean,
       {PaletteAction::Color, 1.5, half},
       "Choose an integer palette color index.",
       {},
       base,
       clean},
      {"color eight channels",
       base,
       clean,
       {PaletteAction::Color, 0.0, std::vector<double>(8, 0.5)},
       "A palette color needs four BGRA channels.",
       {},
       base,
       clean},
      {"color no channels", base, clean, {PaletteAction::Color, 0.0, {}}, kChannels, {}, base, clean},
      {"color text channel",
       base,
       clean,
       {PaletteAction::Color, 0.0, {0.5, kNaN, 0.5, 1}},
       kBadChannel,
       {},
       base,
       clean},
      // Add: up to 25 colours, one more than a count accepts.
      {"add to three",
       base,
       clean,
       {PaletteAction::Add, kNaN, {}},
       "",
       {},
       target_of(5, 4, plus_white(three)),
       {three, true}},
      {"add to 24",
       target_of(5, 24, greys(24)),
       clean,
       {PaletteAction::Add, kNaN, {}},
       "",
       {},
       target_of(5, 25, plus_white(greys(24))),
       {three, true}},
      {"add to 25",
       target_of(5, 25, greys(25)),
       clean,
       {PaletteAction::Add, kNaN, {}},
       "",
       {},
       target_of(5, 25, greys(25)),
       clean},
      // Delete: an existing index; the palette colour count stays.
      {"delete 1",
       base,
       clean,
       {PaletteAction::Delete, 1.0, {}},
       "",
       {},
       target_of(5, 3, without_color(three, 1)),
       {three, true}},
      {"delete the only color",
       target_of(5, 1, greys(1)),
       clean,
       {PaletteAction::Delete, 0.0, {}},
       "",
       {},
       target_of(5, 1, {}),
       {three, true}},
      {"delete -1", base, clean, {PaletteAction::Delete, -1.0, {}}, kExisting, {}, base, clean},
      {"delete 3 of 3", base, clean, {PaletteAction::Delete, 3.0, {}}, kExisting, {}, base, clean},
      {"delete NaN", base, clean, {PaletteAction::Delete, kNaN, {}}, kExisting, {}, base, clean},
      {"delete 0.5", base, clean, {PaletteAction::Delete, 0.5, {}}, kExisting, {}, base, clean},
      // Revert and source.
      {"revert",
       target_of(5, 4, plus_white(three)),
       dirty,
       {PaletteAction::Revert, kNaN, {}},
       "",
       {},
       target_of(5, 3, three),
       clean},
      {"source", base, dirty, {PaletteAction::Source, kNaN, {}}, "", {}, target_of(5, 2, {}), {three, false}},
  };
  return cases;
}

TEST(ApplyPaletteCommandTest, EveryCommandAndItsEdges) {
  // Taken by value because the command edits the target and runtime of this copy in place.
  for (ApplyCase c : apply_cases()) {
    SCOPED_TRACE(c.name);
    auto result = apply_palette_command(c.target, c.runtime, c.command);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error().message;
      // Compares optionals, so a command that should return no flag fails here if it returns one.
      EXPECT_EQ(*result, c.flag);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, c.error);
    }
    // Checked after refusals as well, which shows that a refused command leaves both states as
    // they were.
    EXPECT_EQ(c.target, c.expected_target);
    EXPECT_EQ(c.runtime, c.expected_runtime);
  }
}

// Choose stores its quantised colours as the backup, the color command changes only the target's
// palette, and revert copies the backup back. The three must run in this order on the same two
// objects.
TEST(ApplyPaletteCommandTest, RevertRestoresTheChosenPaletteAfterAnEdit) {
  PaletteTarget target = target_of(2, 2, {});
  PaletteRuntime runtime;
  ASSERT_TRUE(
      apply_palette_command(target, runtime, {PaletteAction::Choose, kNaN, {0.1, 0.2, 0.3, 1, 0.7, 0.6, 0.5, 1}}));
  // A copy taken before the edit, because the next command writes into target.palette.
  const std::vector<float> chosen = target.palette;
  EXPECT_EQ(chosen, (std::vector<float>{q16(0.1f), q16(0.2f), q16(0.3f), 1, q16(0.7f), q16(0.6f), q16(0.5f), 1}));
  // 0.7 lands on 45874 / 65535, where the double 0.7 would have rounded up to 45875.
  EXPECT_EQ(chosen[4], static_cast<float>(45874.0 / 65535.0));
  ASSERT_TRUE(apply_palette_command(target, runtime, {PaletteAction::Color, 0.0, {1, 0, 0, 1}}));
  EXPECT_TRUE(runtime.customized);
  ASSERT_TRUE(apply_palette_command(target, runtime, {PaletteAction::Revert, kNaN, {}}));
  EXPECT_EQ(target.palette, chosen);
  EXPECT_FALSE(runtime.customized);
}

}  // namespace
}  // namespace quillory
