#pragma once
// Profile runs: a document driven through the palette, segmentation,
// smoothing and fitting stages with one settings profile's controls, each
// stage reported to a profile stage observer. Runs work on copies of the
// caller's profile and palette state and hand the results back.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/core/json_read.h"
#include "engine/core/pixel_input.h"
#include "engine/document/image_document.h"
#include "engine/profiles/profile_palette.h"
#include "engine/profiles/settings_profile.h"

namespace quillory {

// The part of a document that a run drives; profile_document.h adapts
// ImageDocument to it.
class ProfileDocument {
 public:
  virtual ~ProfileDocument() = default;
  virtual std::expected<TaskResult, InputError> run_task(std::string_view stage, const Json& controls,
                                                         const ProgressObserver* observer) = 0;
  // The state a finished run's snapshot reports as current.
  virtual std::uint32_t random_state() const = 0;
  virtual bool cancelled() const = 0;
};

// Told the stage name, its result, the profile after it and the run's palette
// state; an error sentence ends the run with it.
using ProfileStageObserver = std::function<std::expected<void, InputError>(
    std::string_view, const TaskResult&, const SettingsProfile&, const PaletteRuntime&)>;

// Colour counts the palette stage analyses, lower through upper.
using ColorRange = std::pair<std::int32_t, std::int32_t>;

struct ProfileRun {
  SettingsProfile profile;             // with the palette and counts the palette stage chose
  PaletteRuntime runtime;              // after the palette stage
  DocumentSnapshot snapshot;           // of the fitting stage, random state and cancel flag as they are now
  std::map<std::string, bool> stages;  // stage name -> ran (false: skipped, its key unchanged)
  bool ran_palette_stage = false;
};

namespace profile_run {

// The best colour count of a finished palette stage: the lowest score from
// lower to upper, a tie keeping the smaller count.
std::int32_t best_color_count(const DocumentSnapshot& snapshot, ColorRange range);

}  // namespace profile_run

std::expected<ProfileRun, InputError> run_profile(ProfileDocument& document, SettingsProfile profile,
                                                  std::optional<ColorRange> range, const PaletteRuntime& runtime,
                                                  const ProgressObserver* progress,
                                                  const ProfileStageObserver* stage_observer);

// No run (an empty optional) when the profile has no colour mode to run with;
// the document is then left untouched.
std::expected<std::optional<ProfileRun>, InputError> run_basic_profile(ProfileDocument& document,
                                                                       const SettingsProfile& profile,
                                                                       const PaletteRuntime& runtime,
                                                                       const ProgressObserver* progress,
                                                                       const ProfileStageObserver* stage_observer);
std::expected<std::optional<ProfileRun>, InputError> run_advanced_profile(ProfileDocument& document,
                                                                          const SettingsProfile& profile,
                                                                          const PaletteRuntime& runtime,
                                                                          const ProgressObserver* progress,
                                                                          const ProfileStageObserver* stage_observer);

}  // namespace quillory
