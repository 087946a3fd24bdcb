#pragma once
// The engine's ImageDocument as the document of a profile run: the one place
// where the profiles touch the document. A caller wraps its document for the
// length of a run:
//   ImageProfileDocument target(document);
//   auto run = run_basic_profile(target, profile, runtime, progress, stages);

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

}  // namespace quillory
