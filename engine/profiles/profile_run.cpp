/*
 * Runs a settings profile through the document's stages. The basic and advanced entry points each
 * derive an adjusted profile, translate its palette mode into an optional range of colour counts
 * and pass both to run_profile. With a range, the palette stage runs first and its best-scoring
 * palette is applied as a Choose command, so profile and runtime change just as they would for a
 * user's choice. Without one, the profile's own palette is used. Segmentation, smoothing and
 * fitting follow, and an error from a stage or from the observer ends the run.
 */
#include "engine/profiles/profile_run.h"

#include <array>
#include <vector>

#include "engine/core/broken_invariant.h"
#include "engine/core/numeric.h"

namespace quillory {
namespace {

// The stages after the palette, in the order a run takes them.
constexpr std::array<std::string_view, 3> kLaterStages = {"segmentation", "smoothing", "fitting"};

// A stored palette keeps each colour as alpha, red, green, blue; profiles
// hold blue, green, red, alpha.
std::vector<double> bgra_channels(const std::vector<float>& argb) {
  check_invariant(argb.size() % 4 == 0, "an analysed palette holds four channels per colour");
  std::vector<double> channels;
  channels.reserve(argb.size());
  for (std::size_t first = 0; first < argb.size(); first += 4) {
    // The index runs 3, 2, 1, 0, which reverses each colour: {1.0, 0.2, 0.4, 0.6} becomes {0.6,
    // 0.4, 0.2, 1.0}. Colours themselves keep their order.
    for (std::size_t c = 4; c-- > 0;) channels.push_back(static_cast<double>(argb[first + c]));
  }
  return channels;
}

std::expected<void, InputError> tell(const ProfileStageObserver* observer, std::string_view stage,
                                     const TaskResult& result, const SettingsProfile& profile,
                                     const PaletteRuntime& runtime) {
  // Both a null pointer and an empty function mean that nobody is listening, which counts as
  // success.
  if (!observer || !*observer) return {};
  return (*observer)(stage, result, profile, runtime);
}

float slot_score(const DocumentSnapshot& snapshot, std::int32_t count) {
  // Scores are looked up by the colour count itself, so slot 5 belongs to five colours. A negative
  // count would turn into a huge index in the cast.
  check_invariant(count >= 0, "palette slots are indexed by colour count");
  return checked_at(snapshot.scores, static_cast<std::size_t>(count));
}

}  // namespace

std::int32_t profile_run::best_color_count(const DocumentSnapshot& snapshot, ColorRange range) {
  const auto [lower, upper] = range;
  std::int32_t best = lower;
  for (std::int32_t k = lower + 1; k <= upper; ++k) {
    // The lowest score wins, and the strict comparison keeps the smaller count on a tie: scores 5,
    // 3, 3 for 2, 3 and 4 colours give 3. For a range such as 2..2 the loop is skipped and no
    // score is read.
    if (slot_score(snapshot, best) > slot_score(snapshot, k)) best = k;
  }
  return best;
}

std::expected<ProfileRun, InputError> run_profile(ProfileDocument& document, SettingsProfile profile,
                                                  std::optional<ColorRange> range, const PaletteRuntime& runtime,
                                                  const ProgressObserver* progress,
                                                  const ProfileStageObserver* stage_observer) {
  ProfileRun run;
  // Edits go to this copy; the caller's runtime is const and gets the new state only through the
  // returned run.
  run.runtime = runtime;
  run.ran_palette_stage = range.has_value();

  if (range) {
    Json controls = profile.settings.to_json();
    controls["lower"] = range->first;
    controls["upper"] = range->second;
    auto palette = document.run_task("palette", controls, progress);
    if (!palette) return std::unexpected(palette.error());
    run.stages["palette"] = palette->ran;

    const std::int32_t best = profile_run::best_color_count(palette->snapshot, *range);
    PaletteCommand choose{PaletteAction::Choose, 0.0,
                          bgra_channels(checked_at(palette->snapshot.palettes, static_cast<std::size_t>(best)))};
    // The command works on a separate target, and its fields are written back to the profile only
    // after it succeeds.
    PaletteTarget target{static_cast<double>(profile.color_count), static_cast<double>(profile.palette_color_count),
                         profile.settings.palette};
    if (auto chosen = apply_palette_command(target, run.runtime, std::move(choose)); !chosen) {
      return std::unexpected(chosen.error());
    }
    profile.settings.palette = std::move(target.palette);
    profile.color_count = saturating_cast<std::int32_t>(target.color_count);
    profile.palette_color_count = saturating_cast<std::int32_t>(target.palette_color_count);
    if (auto told = tell(stage_observer, "palette", *palette, profile, run.runtime); !told) {
      return std::unexpected(told.error());
    }
  }

  std::optional<TaskResult> fitting;
  for (std::string_view stage : kLaterStages) {
    // The controls come from the profile after the palette step, so these stages work with the
    // palette just chosen.
    auto result = document.run_task(stage, profile.settings.to_json(), progress);
    if (!result) return std::unexpected(result.error());
    // A stage that stopped on a cancel request answers with a result of
    // status 2 rather than an error.
    if (result->ran && result->snapshot.status == 2) return std::unexpected(cancelled_error());
    run.stages[std::string(stage)] = result->ran;
    if (auto told = tell(stage_observer, stage, *result, profile, run.runtime); !told) {
      return std::unexpected(told.error());
    }
    // Each stage overwrites the one before, so after the loop this holds the last stage's result.
    // The dereference below relies on kLaterStages not being empty.
    fitting = std::move(*result);
  }

  run.snapshot = std::move(fitting->snapshot);
  // Random state and cancel flag are read from the document after the last stage and replace what
  // its snapshot carried.
  run.snapshot.random_state = document.random_state();
  run.snapshot.cancelled = document.cancelled();
  run.profile = std::move(profile);
  return run;
}

std::expected<std::optional<ProfileRun>, InputError> run_basic_profile(ProfileDocument& document,
                                                                       const SettingsProfile& profile,
                                                                       const PaletteRuntime& runtime,
                                                                       const ProgressObserver* progress,
                                                                       const ProfileStageObserver* stage_observer) {
  SettingsProfile basic = apply_basic_profile(profile);
  std::optional<ColorRange> range;
  switch (basic.settings.palette_mode) {
    case 0: range = ColorRange{2, 2}; break;
    case 1:
      // No stand-in for 0 here: the document refuses the range 0..0.
      range = ColorRange{basic.palette_color_count, basic.palette_color_count};
      break;
    // No range means no palette stage: the palette already in the profile goes straight to the
    // later stages.
    case 2: break;
    // An empty answer is not an error; it says that the mode has no run here, and no stage has
    // been started.
    default: return std::nullopt;
  }
  auto run = run_profile(document, std::move(basic), range, runtime, progress, stage_observer);
  if (!run) return std::unexpected(run.error());
  return std::move(*run);
}

std::expected<std::optional<ProfileRun>, InputError> run_advanced_profile(ProfileDocument& document,
                                                                          const SettingsProfile& profile,
                                                                          const PaletteRuntime& runtime,
                                                                          const ProgressObserver* progress,
                                                                          const ProfileStageObserver* stage_observer) {
  auto advanced = apply_advanced_profile(std::nullopt, profile, false);
  if (!advanced) return std::unexpected(advanced.error());
  // No colour mode chosen yet: the caller asks for one, whatever the count.
  if (advanced->settings.palette_mode == 3) return std::nullopt;
  if (advanced->color_count < 2 || advanced->color_count > 24) {
    return pixel_input::fail("Number of colors must be an integer from 2 through 24.");
  }
  std::optional<ColorRange> range;
  if (advanced->settings.palette_mode == 0) {
    // Mode 0 is pinned to two colours, so the search has a single candidate. Modes other than 0
    // and 1 leave the range empty and skip the palette stage.
    range = ColorRange{2, 2};
  } else if (advanced->settings.palette_mode == 1) {
    // A fixed palette of 0 colours means: the best of 2 to 12.
    range = advanced->palette_color_count == 0
                ? ColorRange{2, 12}
                : ColorRange{advanced->palette_color_count, advanced->palette_color_count};
  }
  auto run = run_profile(document, std::move(*advanced), range, runtime, progress, stage_observer);
  if (!run) return std::unexpected(run.error());
  return std::move(*run);
}

}  // namespace quillory
