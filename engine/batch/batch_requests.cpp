/*
 * Forwards a JSON request to the document's automatic stages, passing null for both observers.
 */
#include "engine/batch/batch_requests.h"

namespace quillory::request_interface {

std::expected<BatchTracing, InputError> run_batch_image(BatchDocument& document, const Json& request) {
  return document.run_batch_image_with_observers(request, nullptr, nullptr);
}

}  // namespace quillory::request_interface
