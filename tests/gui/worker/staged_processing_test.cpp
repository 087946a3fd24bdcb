/*
 * Checks the staged processing of a document: reading a recommended mode from JSON, choosing a
 * color count from scores, and running the palette, segmentation and fitting stages through
 * process(). The fixture loads a small picture, and its run() hands process() the fixture's own
 * count and fitting report. Both are updated in place, so the tests look at them as well as at the
 * returned outcome. A refusal comes back as an error whose message is compared word for word.
 */
#include "gui/worker/staged_processing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "engine/document/session.h"
#include "tests/gui/worker/worker_test_images.h"

namespace quillory::gui::engine_worker {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(RecommendedBackgroundMode, AValueOutsideSigned32BitsIsNoMode) {
  struct Case {
    const char* parameters;
    std::int32_t want;
  };
  // The result -1 means no mode. The type counts as well as the range: the float 1.0 and the text
  // "1" give -1 just like a missing key. At the lower end, -2147483649 would wrap to 2147483647 if
  // it were merely cut to 32 bits.
  const Case cases[] = {
      {R"({"recommendedBackgroundMode": 1})", 1},
      {R"({"recommendedBackgroundMode": 0})", 0},
      {R"({"recommendedBackgroundMode": 2147483647})", 2147483647},
      {R"({"recommendedBackgroundMode": -2147483648})", -2147483648},
      // Beyond the signed 32-bit range: absent, never the wrapped value
      // (4294967297 would wrap to the valid mode 1).
      {R"({"recommendedBackgroundMode": 2147483648})", -1},
      {R"({"recommendedBackgroundMode": 4294967297})", -1},
      {R"({"recommendedBackgroundMode": -2147483649})", -1},
      {R"({"recommendedBackgroundMode": 18446744073709551615})", -1},
      {R"({"recommendedBackgroundMode": 1.0})", -1},
      {R"({"recommendedBackgroundMode": "1"})", -1},
      {R"({})", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(recommended_background_mode(Json::parse(c.parameters)), c.want) << c.parameters;
}

TEST(ChoosePaletteSlot, LowestScoreWithTiesToTheSmallerCount) {
  struct Case {
    std::vector<std::pair<int, float>> scores;  // slot, score; others 1e10
    std::int64_t lower, upper;
    bool advanced;
    std::int64_t want;
  };
  // The choice starts at the lower slot and moves on to a strictly smaller score, so the tie of 3
  // and 4 at 3.0 stays with 3. A NaN in the starting slot is therefore not beaten by the 1.0 after
  // it, while a NaN further on is passed over and 4.0 beats 5.0.
  const Case cases[] = {
      {{{2, 5.0f}, {3, 3.0f}, {4, 3.0f}}, 2, 12, false, 3},
      {{{2, 5.0f}, {3, 4.0f}, {12, 1.0f}}, 2, 12, false, 12},
      {{{2, 5.0f}, {3, 4.0f}, {12, 1.0f}}, 2, 11, false, 3},  // slot 12 is outside the range
      {{{2, kNaN}, {3, 1.0f}}, 2, 12, false, 2},              // a NaN compares false both ways
      {{{2, 5.0f}, {3, kNaN}, {4, 4.0f}}, 2, 12, false, 4},
      {{{2, 5.0f}, {3, 1.0f}}, 2, 2, false, 2},  // two colours: nothing to choose
      {{{7, 5.0f}, {3, 1.0f}}, 7, 7, true, 7},   // advanced: the asked count
  };
  for (const Case& c : cases) {
    // The index is the color count itself, so 25 entries cover counts up to 24.
    std::array<float, 25> scores;
    scores.fill(1e10f);
    for (auto [slot, score] : c.scores) scores[static_cast<std::size_t>(slot)] = score;
    EXPECT_EQ(choose_palette_slot(scores, c.lower, c.upper, c.advanced), c.want);
  }
}

// A document holding the three-block picture, and the parameters of a flat
// artwork trace.
struct StagedDocument : ::testing::Test {
  // Must stay above document, whose initializer uses it. Members are destroyed in reverse order,
  // so the document also goes before its session.
  CoreSession session;
  ImageDocument document = session.create_document();
  std::int32_t count = 5;
  FittingReport fitting;
  // An empty result tells the stage to go on; a test that wants a stop swaps in an observer that
  // returns an error.
  ProgressObserver progress = [](const DocumentProgress&, const DocumentSnapshot&) -> std::expected<void, InputError> {
    return {};
  };

  void SetUp() override {
    const auto pixels = test_images::bgra(24, 16, test_images::blocks);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a document
    // without a picture.
    ASSERT_TRUE(document.set_source(24, 16, pixels, false, 2).has_value());
  }

  static Json parameters(std::int32_t mode, bool advanced) {
    DocumentSettings settings;
    settings.category = 2;
    settings.quality = 0;
    settings.palette_mode = mode;
    settings.advanced = advanced;
    return settings.to_json();
  }

  std::expected<ProcessingOutcome, Error> run(std::string_view stage, Json parameters) {
    return process(document, stage, std::move(parameters), count, fitting, progress);
  }
};

TEST_F(StagedDocument, RefusesWhatItCannotRun) {
  struct Case {
    const char* stage;
    Json parameters;
    const char* want;
  };
  Json float_mode = parameters(1, false);
  float_mode["paletteMode"] = 1.0;
  Json text_mode = parameters(1, false);
  text_mode["paletteMode"] = "1";
  Json no_mode = parameters(1, false);
  no_mode.erase("paletteMode");
  Json wide_count = parameters(1, true);
  wide_count["count"] = 30;
  Json float_count = parameters(1, true);
  float_count["count"] = 8.0;
  // Stage names are matched exactly, so "Palette" is not "palette". The count 8.0 lies within 2 to
  // 24 and is refused for being a float, whereas 30 is an integer outside the range.
  const Case cases[] = {
      {"segmentation", float_mode, "Choose a color mode."},
      {"segmentation", text_mode, "Choose a color mode."},
      {"segmentation", no_mode, "Choose a color mode."},
      {"segmentation", wide_count, "Choose a color count from 2 to 24."},
      {"segmentation", float_count, "Choose a color count from 2 to 24."},
      {"smoothing", parameters(2, false), "Unknown processing stage: smoothing"},
      {"Palette", parameters(2, false), "Unknown processing stage: Palette"},
  };
  for (const Case& c : cases) {
    auto outcome = run(c.stage, c.parameters);
    ASSERT_FALSE(outcome.has_value()) << c.want;
    EXPECT_EQ(outcome.error().message, c.want);
  }
  // The refusals ran one after another on the same document and left the caller's count at its
  // starting value. The next test shows that an unknown stage does not rule out palette work when
  // the mode is 1.
  EXPECT_EQ(count, 5);
}

TEST_F(StagedDocument, AnUnknownStageIsRefusedAfterThePaletteStep) {
  auto outcome = run("smoothing", parameters(1, false));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message, "Unknown processing stage: smoothing");
  // The palette step ran and its colour count was kept.
  EXPECT_NE(document.live_snapshot().stage_keys.palette, "");
}

TEST_F(StagedDocument, FixedColorsAnalyseTwoToTwelveAndTakeTheBestScore) {
  auto outcome = run("segmentation", parameters(1, false));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  const DocumentSnapshot& state = document.live_snapshot();

  // The best slot, found the plain way: first smallest score of 2..12.
  std::size_t best = 2;
  for (std::size_t k = 3; k <= 12; ++k) {
    // A strict comparison keeps the smaller count on a tie, the same rule that choose_palette_slot
    // follows.
    if (state.scores[k] < state.scores[best]) best = k;
  }
  EXPECT_TRUE(outcome->palette_generated);
  EXPECT_EQ(outcome->color_count, static_cast<std::int32_t>(best));
  EXPECT_EQ(count, outcome->color_count);

  // The slot's (alpha, red, green, blue) colours as blue, green, red, alpha
  // on the 1/65535 grid.
  const std::vector<float>& slot = state.palettes[best];
  // With an empty slot the wanted list would be empty too, and the comparison below could pass
  // without checking a single color.
  ASSERT_FALSE(slot.empty());
  std::vector<float> want;
  for (std::size_t i = 0; i < slot.size(); i += 4) {
    for (std::size_t ch : {3u, 2u, 1u, 0u}) {
      // The arithmetic stays in double until the last step because the palettes are compared
      // exactly. For example, 0.5 * 65535 is 32767.5, which rounds to 32768 and gives about
      // 0.5000076.
      want.push_back(static_cast<float>(std::round(static_cast<double>(slot[i + ch]) * 65535.0) / 65535.0));
    }
  }
  EXPECT_EQ(outcome->settings.palette, want);
  EXPECT_EQ(document.generated_palettes().back().second, want);
  ASSERT_TRUE(state.segmentation.has_value());
  // Segmentation was the stage asked for, so the run stopped short of fitting and the report is
  // still empty.
  EXPECT_FALSE(fitting.has_value());
  EXPECT_EQ(outcome->recommended_background_mode, -1);
}

TEST_F(StagedDocument, AGivenPaletteSkipsThePaletteStep) {
  Json given = parameters(1, false);
  // Two colors of four channels, in the order blue, green, red, alpha: opaque black and opaque
  // white. The count below agrees with that.
  given["palette"] = {0.0, 0.0, 0.0, 1.0, 1.0, 1.0, 1.0, 1.0};
  given["count"] = 2;
  given["recommendedBackgroundMode"] = 1;
  auto outcome = run("segmentation", given);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_FALSE(outcome->palette_generated);
  EXPECT_EQ(outcome->settings.palette, (std::vector<float>{0, 0, 0, 1, 1, 1, 1, 1}));
  EXPECT_EQ(outcome->color_count, 2);
  EXPECT_EQ(outcome->recommended_background_mode, 1);
  EXPECT_EQ(document.live_snapshot().stage_keys.palette, "");
}

TEST_F(StagedDocument, TwoColorsRunThePaletteStepForTwoOnly) {
  auto outcome = run("palette", parameters(0, false));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_TRUE(outcome->palette_generated);
  EXPECT_EQ(outcome->color_count, 2);
  EXPECT_EQ(outcome->settings.palette.size(), 8u);
  const DocumentSnapshot& state = document.live_snapshot();
  // The array is indexed by color count. Slot 2 was worked out and slot 3 was not, so no wider
  // range was analysed for this mode.
  EXPECT_TRUE(state.completed[2]);
  EXPECT_FALSE(state.completed[3]);
}

TEST_F(StagedDocument, AdvancedKeepsTheAskedCount) {
  Json asked = parameters(1, true);
  asked["count"] = 3;
  auto outcome = run("palette", asked);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  // The asked 3 is taken without a search for the best score. The palette then holds 3 * 4 = 12
  // floats, and the caller's count moves from 5 to 3.
  EXPECT_EQ(outcome->color_count, 3);
  EXPECT_EQ(outcome->settings.palette.size(), 12u);
  EXPECT_EQ(count, 3);
}

TEST_F(StagedDocument, FittingRunsEveryStageAndReportsTheOutcome) {
  auto outcome = run("fitting", parameters(1, false));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  ASSERT_TRUE(fitting.has_value());
  EXPECT_EQ(fitting->status, 0);
  EXPECT_TRUE(fitting->ran);
  EXPECT_TRUE(document.presentation_geometry().has_value());

  // The vectors again with the same settings: both stages are up to date,
  // so nothing runs and the count stays.
  count = 17;
  Json again = parameters(1, false);
  // Giving the first run's palette back spares the palette step, as in
  // AGivenPaletteSkipsThePaletteStep.
  again["palette"] = Json(outcome->settings.palette);
  again["paletteEncoding"] = "premultiplied";
  auto vectors = run("vectors", again);
  ASSERT_TRUE(vectors.has_value()) << vectors.error().message;
  // The report was true for the first run, so this call refreshed it even though no stage had work
  // to do.
  EXPECT_FALSE(fitting->ran);
  EXPECT_EQ(count, 17);
}

TEST_F(StagedDocument, ACancelDuringAStageIsTheCancellation) {
  progress = [](const DocumentProgress&, const DocumentSnapshot&) -> std::expected<void, InputError> {
    return std::unexpected(cancelled_error());
  };
  auto outcome = run("fitting", parameters(2, false));
  ASSERT_FALSE(outcome.has_value());
  // The observer's error comes back as the plain cancellation, with no stage name or other text
  // wrapped around it, so callers can recognise it by comparing.
  EXPECT_EQ(outcome.error(), cancelled_error());
  EXPECT_EQ(count, 5);
}

}  // namespace
}  // namespace quillory::gui::engine_worker
