#include "engine/profiles/profile_document.h"

#include <utility>

namespace quillory {

std::expected<TaskResult, InputError> ImageProfileDocument::run_task(std::string_view stage, const Json& controls,
                                                                     const ProgressObserver* observer) {
  return document_.run_task(stage, controls, observer);
}

std::uint32_t ImageProfileDocument::random_state() const { return document_.session().random_state(); }

bool ImageProfileDocument::cancelled() const { return document_.cancel_flag()->load(); }

std::expected<ProfileRun, InputError> run_profile(ImageDocument& document, SettingsProfile profile,
                                                  std::optional<ColorRange> range, const PaletteRuntime& runtime,
                                                  const ProgressObserver* progress,
                                                  const ProfileStageObserver* stage_observer) {
  ImageProfileDocument target(document);
  return run_profile(target, std::move(profile), range, runtime, progress, stage_observer);
}

std::expected<std::optional<ProfileRun>, InputError> run_basic_profile(ImageDocument& document,
                                                                       const SettingsProfile& profile,
                                                                       const PaletteRuntime& runtime,
                                                                       const ProgressObserver* progress,
                                                                       const ProfileStageObserver* stage_observer) {
  ImageProfileDocument target(document);
  return run_basic_profile(target, profile, runtime, progress, stage_observer);
}

std::expected<std::optional<ProfileRun>, InputError> run_advanced_profile(ImageDocument& document,
                                                                          const SettingsProfile& profile,
                                                                          const PaletteRuntime& runtime,
                                                                          const ProgressObserver* progress,
                                                                          const ProfileStageObserver* stage_observer) {
  ImageProfileDocument target(document);
  return run_advanced_profile(target, profile, runtime, progress, stage_observer);
}

}  // namespace quillory
