#include "engine/profiles/profile_run.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/document/session.h"
#include "engine/profiles/profile_document.h"

namespace quillory {
namespace {

// Fills the score slots a test leaves unscripted. Lower scores win, so a slot with this value
// loses to the scripted ones, and if all slots in the range hold it they tie.
constexpr float kNone = 1e10f;

// Answers each stage from a script and records what it was asked.
class StandInDocument : public ProfileDocument {
 public:
  // Keeps its own copy of the controls, so each entry shows what that stage was given even after
  // later stages receive different ones.
  struct Call {
    std::string stage;
    Json controls;
  };

  std::expected<TaskResult, InputError> run_task(std::string_view stage, const Json& controls,
                                                 const ProgressObserver*) override {
    // Recorded before the failure check, so a stage that fails still appears in the list of calls.
    calls.push_back({std::string(stage), controls});
    if (stage == failing_stage) return pixel_input::fail("The stage failed.");
    TaskResult result;
    // A skipped stage still answers successfully with a full snapshot. Only the ran flag tells the
    // caller that no work was done.
    result.ran = !skipped.contains(std::string(stage));
    result.snapshot.scores = scores;
    result.snapshot.palettes = palettes;
    // A run takes status 2 from a stage after the palette as a cancellation, provided that stage
    // ran.
    result.snapshot.status = stage == cancelled_stage ? 2 : 0;
    // Numbers the snapshots by call, so a test can tell which stage's snapshot ended up in the
    // result.
    result.snapshot.progress = static_cast<std::int32_t>(calls.size());
    return result;
  }
  // Neither this value nor the cancelled flag below is put into the stage snapshots, so finding
  // them in a run's result shows that they were read from the document. Cancelled is true
  // throughout, yet runs still complete, because it is the stage status that stops them.
  std::uint32_t random_state() const override { return 4242; }
  bool cancelled() const override { return true; }

  std::vector<Call> calls;
  // Indexed directly by colour count, as are the palettes: slot 3 belongs to three colours. A
  // palette slot left empty makes the run fail if its count is chosen.
  std::array<float, kColorSlots> scores = filled(kNone);
  std::array<std::vector<float>, kColorSlots> palettes;
  std::set<std::string> skipped;
  std::string failing_stage;
  std::string cancelled_stage;

  // An initialiser list would set only the slots it names and zero the rest, and a zero score
  // would beat the scripted ones. Being static, it can be called from the member initialiser
  // above.
  static std::array<float, kColorSlots> filled(float v) {
    std::array<float, kColorSlots> a;
    a.fill(v);
    return a;
  }
  std::vector<std::string> stages() const {
    std::vector<std::string> names;
    for (const Call& c : calls) names.push_back(c.stage);
    return names;
  }
};

// A stored palette of `colors` colours, channels alpha, red, green, blue.
std::vector<float> argb_palette(int colors) {
  // Blue grows by 0.1 per colour to keep the colours distinct. The largest palette used here has 7
  // colours, so blue peaks at about 0.6 and stays within the unit range.
  std::vector<float> p;
  for (int i = 0; i < colors; ++i) p.insert(p.end(), {1.0f, 0.5f, 0.25f, 0.1f * static_cast<float>(i)});
  return p;
}

// In these tests mode 0 asks for two colours, mode 1 for palette_colors, mode 2 skips the palette
// stage, and mode 3 gives no run. Explicit ranges handed to run_profile take the place of that
// choice.
SettingsProfile profile_with_mode(std::int32_t mode, std::int32_t palette_colors, std::int32_t colors = 2) {
  SettingsProfile p;
  p.settings.palette_mode = mode;
  p.palette_color_count = palette_colors;
  p.color_count = colors;
  return p;
}

const std::vector<std::string> kAllStages = {"palette", "segmentation", "smoothing", "fitting"};
const std::vector<std::string> kLaterStages = {"segmentation", "smoothing", "fitting"};

// Both tied counts have a palette, so either could finish the run and only the tie rule decides.
// The profile starts at 7 colours, which shows that the winner overwrites it: 3 colours, hence 12
// floats.
TEST(ProfileRunTest, TiedScoresKeepTheSmallerCount) {
  StandInDocument document;
  document.scores[3] = 0.4f;
  document.scores[4] = 0.4f;
  document.palettes[3] = argb_palette(3);
  document.palettes[4] = argb_palette(4);
  auto run = run_profile(document, profile_with_mode(1, 0, 7), ColorRange{3, 4}, PaletteRuntime{}, nullptr, nullptr);
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->profile.color_count, 3);
  EXPECT_EQ(run->profile.palette_color_count, 3);
  EXPECT_EQ(run->profile.settings.palette.size(), 12u);
  EXPECT_EQ(document.stages(), kAllStages);
  EXPECT_EQ(document.calls[0].controls.at("lower"), 3);
  EXPECT_EQ(document.calls[0].controls.at("upper"), 4);
  EXPECT_TRUE(run->ran_palette_stage);
}

// The range includes both ends, and scores outside it are ignored: 9 wins with 0.2 in 2 to 12, but
// 5 wins with 0.3 once the range stops at 8. With no usable score the lower end is the answer.
TEST(ProfileRunTest, BestCountOverScores) {
  const auto with = [](std::initializer_list<std::pair<int, float>> scores) {
    DocumentSnapshot s;
    s.scores.fill(kNone);
    for (auto [count, score] : scores) s.scores[count] = score;
    return s;
  };
  EXPECT_EQ(profile_run::best_color_count(with({}), {2, 12}), 2);
  EXPECT_EQ(profile_run::best_color_count(with({{3, 0.4f}, {4, 0.4f}}), {2, 12}), 3);
  EXPECT_EQ(profile_run::best_color_count(with({{5, 0.3f}, {9, 0.2f}}), {2, 12}), 9);
  EXPECT_EQ(profile_run::best_color_count(with({{5, 0.3f}, {9, 0.2f}}), {2, 8}), 5);
  // The lower end lies above the upper one, so there is nothing to search and the lower end, 6,
  // comes back despite the better scores elsewhere.
  EXPECT_EQ(profile_run::best_color_count(with({{2, 0.9f}, {3, 0.1f}}), {6, 4}), 6);
}

// Going from alpha-first to BGRA reverses each group of four: 1, 0.5, 0.25, 0 becomes 0, 0.25,
// 0.5, 1. The result also becomes the backup, with customized cleared.
TEST(ProfileRunTest, ChosenPaletteIsTurnedToBgraAndQuantised) {
  StandInDocument document;
  document.scores[2] = 0.5f;
  document.palettes[2] = {1.0f, 0.5f, 0.25f, 0.0f, 1.0f, 0.0f, 1.0f, 0.2f};
  PaletteRuntime runtime{{0.0f, 0.0f, 0.0f, 1.0f}, true};
  auto run = run_profile(document, profile_with_mode(0, 0), ColorRange{2, 2}, runtime, nullptr, nullptr);
  ASSERT_TRUE(run);
  // Rounds straight from double, without a single-precision step. That makes no difference for
  // these inputs: 0.2 * 65535 is 13107 either way, and 0.25 gives 16383.75, which rounds to 16384.
  const auto q = [](double v) { return static_cast<float>(std::floor(v * 65535.0 + 0.5) / 65535.0); };
  const std::vector<float> bgra = {0.0f, q(0.25f), q(0.5f), 1.0f, q(0.2f), 1.0f, 0.0f, 1.0f};
  EXPECT_EQ(run->profile.settings.palette, bgra);
  EXPECT_EQ(run->runtime, (PaletteRuntime{bgra, false}));
  // The caller's runtime is not touched: the run works on a copy.
  EXPECT_TRUE(runtime.customized);
  // The later stages run with the chosen palette and no range keys.
  const Json& fitting = document.calls.back().controls;
  EXPECT_FALSE(fitting.contains("lower"));
  EXPECT_EQ(fitting.at("palette").size(), 8u);
}

// No palette is scripted, so the only count in the range, 5, wins with an empty slot. The run
// stops there with the colour-count sentence, and no later stage is asked for.
TEST(ProfileRunTest, EmptyPaletteForTheBestCountEndsTheRun) {
  StandInDocument document;
  auto run = run_profile(document, profile_with_mode(1, 5), ColorRange{5, 5}, PaletteRuntime{}, nullptr, nullptr);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message, "Number of colors must be an integer from 2 through 24.");
  EXPECT_EQ(document.stages(), std::vector<std::string>{"palette"});
}

// Without a range the stage map has no palette entry at all. The skipped smoothing stage is still
// called and is listed as false, and fitting follows it as usual.
TEST(ProfileRunTest, ResultCarriesStagesSnapshotAndDocumentState) {
  StandInDocument document;
  document.skipped = {"smoothing"};
  auto run = run_profile(document, profile_with_mode(2, 0), std::nullopt, PaletteRuntime{}, nullptr, nullptr);
  ASSERT_TRUE(run);
  EXPECT_EQ(document.stages(), kLaterStages);
  EXPECT_FALSE(run->ran_palette_stage);
  EXPECT_EQ(run->stages,
            (std::map<std::string, bool>{{"fitting", true}, {"segmentation", true}, {"smoothing", false}}));
  EXPECT_EQ(run->snapshot.progress, 3);  // the fitting stage's snapshot
  EXPECT_EQ(run->snapshot.random_state, 4242u);
  EXPECT_TRUE(run->snapshot.cancelled);
}

TEST(ProfileRunTest, CancellationAndFailuresEndTheRun) {
  {
    StandInDocument document;
    document.cancelled_stage = "smoothing";
    auto run = run_profile(document, profile_with_mode(2, 0), std::nullopt, PaletteRuntime{}, nullptr, nullptr);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message, "Document task was cancelled.");
    // The cancelled stage is the last one called, so fitting never starts.
    EXPECT_EQ(document.stages(), (std::vector<std::string>{"segmentation", "smoothing"}));
  }
  {
    // A skipped stage's status is not a cancellation of this run.
    StandInDocument document;
    document.cancelled_stage = "smoothing";
    document.skipped = {"smoothing"};
    EXPECT_TRUE(run_profile(document, profile_with_mode(2, 0), std::nullopt, PaletteRuntime{}, nullptr, nullptr));
  }
  {
    // The palette stage has no such test.
    StandInDocument document;
    document.cancelled_stage = "palette";
    // Needed so that the run can get past choosing a palette, which leaves the status as the only
    // thing that could stop it.
    document.palettes[2] = argb_palette(2);
    EXPECT_TRUE(run_profile(document, profile_with_mode(0, 0), ColorRange{2, 2}, PaletteRuntime{}, nullptr, nullptr));
  }
  {
    StandInDocument document;
    document.failing_stage = "segmentation";
    auto run = run_profile(document, profile_with_mode(2, 0), std::nullopt, PaletteRuntime{}, nullptr, nullptr);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message, "The stage failed.");
  }
}

// The observer is called after its stage and before the next one. It already sees 8 palette floats
// at the palette stage, so the chosen colours are in the profile by then. An error from it ends
// the run with its own message, and fitting is not called.
TEST(ProfileRunTest, StageObserverSeesEachStageAndCanStopTheRun) {
  StandInDocument document;
  document.palettes[2] = argb_palette(2);
  std::vector<std::string> seen;
  ProfileStageObserver observer = [&](std::string_view stage, const TaskResult&, const SettingsProfile& profile,
                                      const PaletteRuntime&) -> std::expected<void, InputError> {
    seen.push_back(std::string(stage) + ":" + std::to_string(profile.settings.palette.size()));
    if (stage == "smoothing") return pixel_input::fail("Stop here.");
    return {};
  };
  auto run = run_profile(document, profile_with_mode(0, 0), ColorRange{2, 2}, PaletteRuntime{}, nullptr, &observer);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message, "Stop here.");
  EXPECT_EQ(seen, (std::vector<std::string>{"palette:8", "segmentation:8", "smoothing:8"}));
  EXPECT_EQ(document.stages(), (std::vector<std::string>{"palette", "segmentation", "smoothing"}));
}

// Mode 0 uses 2 to 2 whatever the palette count says, here 9, and mode 1 uses the palette count
// for both ends.
TEST(ProfileRunTest, BasicRunsChooseTheirRangeByPaletteMode) {
  const struct {
    std::int32_t mode, palette_colors;
    std::optional<std::pair<int, int>> range;  // none: no palette stage
    // False leaves the outcome of the run unchecked, so that row tests only the controls the
    // document received.
    bool runs;
  } cases[] = {
      {0, 9, std::pair{2, 2}, true},
      {1, 6, std::pair{6, 6}, true},
      {1, 0, std::pair{0, 0}, false},  // the document is asked for 0..0 as it stands
      {2, 6, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    StandInDocument document;
    document.palettes[2] = argb_palette(2);
    document.palettes[6] = argb_palette(6);
    SettingsProfile profile = profile_with_mode(c.mode, c.palette_colors);
    // Set to true on purpose: a basic run must pass advanced as false to the document whatever the
    // profile says.
    profile.settings.advanced = true;
    auto run = run_basic_profile(document, profile, PaletteRuntime{}, nullptr, nullptr);
    // Guards the calls[0] and calls.back() below, which are undefined on an empty vector.
    ASSERT_TRUE(document.calls.size() >= 1);
    if (c.range) {
      EXPECT_EQ(document.calls[0].stage, "palette");
      EXPECT_EQ(document.calls[0].controls.at("lower"), c.range->first);
      EXPECT_EQ(document.calls[0].controls.at("upper"), c.range->second);
    } else {
      EXPECT_EQ(document.calls[0].stage, "segmentation");
    }
    EXPECT_FALSE(document.calls.back().controls.at("advanced").get<bool>());
    if (c.runs) {
      ASSERT_TRUE(run && *run);
      EXPECT_EQ((*run)->ran_palette_stage, c.range.has_value());
    }
  }
}

// No run is a success that holds an empty optional, not an error, so callers must test both layers
// before using the result. The advanced profile has 40 colours, which would otherwise be refused.
TEST(ProfileRunTest, ProfilesWithoutAColorModeAnswerNoRun) {
  StandInDocument document;
  auto basic = run_basic_profile(document, profile_with_mode(3, 0), PaletteRuntime{}, nullptr, nullptr);
  ASSERT_TRUE(basic);
  EXPECT_FALSE(*basic);
  // No colour mode comes before the count check.
  auto advanced = run_advanced_profile(document, profile_with_mode(3, 0, 40), PaletteRuntime{}, nullptr, nullptr);
  ASSERT_TRUE(advanced);
  EXPECT_FALSE(*advanced);
  EXPECT_TRUE(document.calls.empty());
}

TEST(ProfileRunTest, AdvancedRuns) {
  {
    StandInDocument document;
    // The palette count of 4 is fine, but the colour count of 40 is refused before any stage is
    // called.
    auto run = run_advanced_profile(document, profile_with_mode(1, 4, 40), PaletteRuntime{}, nullptr, nullptr);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message, "Number of colors must be an integer from 2 through 24.");
    EXPECT_TRUE(document.calls.empty());
  }
  {
    // A fixed palette of 0 colours: the best of 2 to 12 becomes both counts.
    StandInDocument document;
    document.scores[7] = 0.25f;
    document.scores[8] = 0.5f;
    // Only the winning count has a palette. Picking 8, the worse score, would find an empty slot
    // and fail the run.
    document.palettes[7] = argb_palette(7);
    auto run = run_advanced_profile(document, profile_with_mode(1, 0, 3), PaletteRuntime{}, nullptr, nullptr);
    ASSERT_TRUE(run && *run);
    EXPECT_EQ(document.calls[0].controls.at("lower"), 2);
    EXPECT_EQ(document.calls[0].controls.at("upper"), 12);
    EXPECT_TRUE(document.calls[0].controls.at("advanced").get<bool>());
    EXPECT_EQ((*run)->profile.color_count, 7);
    EXPECT_EQ((*run)->profile.palette_color_count, 7);
  }
  {
    StandInDocument document;
    auto run = run_advanced_profile(document, profile_with_mode(2, 0, 5), PaletteRuntime{}, nullptr, nullptr);
    ASSERT_TRUE(run && *run);
    EXPECT_EQ(document.stages(), kLaterStages);
  }
}

TEST(ProfileRunTest, TheImageDocumentRefusesAnEmptyFixedRange) {
  CoreSession session;
  ImageDocument image = session.create_document();
  ImageProfileDocument document(image);
  auto run = run_basic_profile(document, profile_with_mode(1, 0), PaletteRuntime{}, nullptr, nullptr);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message, "Document lower must be an integer from 2 through 24.");
}

TEST(ProfileRunTest, RunsTheImageDocumentThroughEveryStage) {
  // Two flat halves, dark blue and light grey.
  CoreSession session;
  // The objects are destroyed in reverse order: the adapter first, then the image, and the session
  // last.
  ImageDocument image = session.create_document();
  ImageProfileDocument document(image);
  const std::uint64_t w = 12, h = 8;
  std::vector<std::uint8_t> pixels;
  for (std::uint64_t y = 0; y < h; ++y) {
    for (std::uint64_t x = 0; x < w; ++x) {
      // Blue comes first in each pixel, so 160, 20, 20 is the dark blue half. The 12 by 8 image
      // comes to 384 bytes.
      const std::array<std::uint8_t, 4> px =
          x < 6 ? std::array<std::uint8_t, 4>{160, 20, 20, 255} : std::array<std::uint8_t, 4>{220, 220, 220, 255};
      pixels.insert(pixels.end(), px.begin(), px.end());
    }
  }
  // The source has to be in place before the run, as the stages work on its pixels.
  ASSERT_TRUE(image.set_source(w, h, pixels, false, 0));
  // Mode 0 asks for exactly two colours, which is why the checks below expect a count of 2 and 8
  // palette floats.
  SettingsProfile profile = profile_with_mode(0, 0);
  profile.settings.category = 2;
  profile.settings.quality = 0;

  auto run = run_basic_profile(document, profile, PaletteRuntime{}, nullptr, nullptr);
  ASSERT_TRUE(run) << run.error().message;
  ASSERT_TRUE(*run);
  EXPECT_EQ((*run)->stages, (std::map<std::string, bool>{
                                {"fitting", true}, {"palette", true}, {"segmentation", true}, {"smoothing", true}}));
  EXPECT_EQ((*run)->profile.color_count, 2);
  EXPECT_EQ((*run)->profile.settings.palette.size(), 8u);
  EXPECT_EQ((*run)->runtime.backup, (*run)->profile.settings.palette);
  // An assertion, because the next line reads through this optional part of the snapshot.
  ASSERT_TRUE((*run)->snapshot.fitting);
  EXPECT_TRUE((*run)->snapshot.fitting->completed);
  EXPECT_EQ((*run)->snapshot.random_state, session.random_state());

  // The same profile again: every stage key is unchanged, nothing reruns.
  auto again = run_basic_profile(document, profile, PaletteRuntime{}, nullptr, nullptr);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->stages,
            (std::map<std::string, bool>{
                {"fitting", false}, {"palette", false}, {"segmentation", false}, {"smoothing", false}}));
}

}  // namespace
}  // namespace quillory
