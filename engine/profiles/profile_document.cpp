/*
 * Forwards a profile run's calls to the wrapped document; random state and cancellation are looked
 * up at each call, so they reflect the document at that moment.
 */
#include "engine/profiles/profile_document.h"

namespace quillory {

std::expected<TaskResult, InputError> ImageProfileDocument::run_task(std::string_view stage, const Json& controls,
                                                                     const ProgressObserver* observer) {
  return document_.run_task(stage, controls, observer);
}

std::uint32_t ImageProfileDocument::random_state() const { return document_.session().random_state(); }

bool ImageProfileDocument::cancelled() const { return document_.cancel_flag()->load(); }

}  // namespace quillory
