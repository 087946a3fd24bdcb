#pragma once
// Profile runs over the engine's ImageDocument. The one place where the
// profiles touch the document; everything else goes through ProfileDocument.

#include "engine/document/image_document.h"
#include "engine/profiles/profile_run.h"

namespace quillory {

class ImageProfileDocument final : public ProfileDocument {
 public:
  explicit ImageProfileDocument(ImageDocument& document) : document_(document) {}
  std::expected<TaskResult, InputError> run_task(std::string_view stage, const Json& controls,
                                                 const ProgressObserver* observer) override;
  std::uint32_t random_state() const override;
  bool cancelled() const override;

 private:
  ImageDocument& document_;
};

std::expected<ProfileRun, InputError> run_profile(ImageDocument& document, SettingsProfile profile,
                                                  std::optional<ColorRange> range, const PaletteRuntime& runtime,
                                                  const ProgressObserver* progress,
                                                  const ProfileStageObserver* stage_observer);
std::expected<std::optional<ProfileRun>, InputError> run_basic_profile(ImageDocument& document,
                                                                       const SettingsProfile& profile,
                                                                       const PaletteRuntime& runtime,
                                                                       const ProgressObserver* progress,
                                                                       const ProfileStageObserver* stage_observer);
std::expected<std::optional<ProfileRun>, InputError> run_advanced_profile(ImageDocument& document,
                                                                          const SettingsProfile& profile,
                                                                          const PaletteRuntime& runtime,
                                                                          const ProgressObserver* progress,
                                                                          const ProfileStageObserver* stage_observer);

}  // namespace quillory
