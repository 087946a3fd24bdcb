#pragma once
// The batch's automatic stages asked for by JSON, beside the document's other
// stage requests: the request is the batch controls of one file with its
// "extension", run on whatever source the document holds.

#include <expected>

#include "engine/batch/batch_document.h"
#include "engine/core/json_read.h"
#include "engine/core/pixel_input.h"

namespace quillory::request_interface {

// Classification where a choice is automatic, the background choice, the
// palette and the colour count, then segmentation, smoothing and fitting,
// with neither a progress nor a stage observer. The document keeps the
// stage results the run reached, also when it fails part way. It takes the
// document as the batch holds it, not lent out of an ImageDocument: moving
// the document for the run would leave its cancel flag empty meanwhile, and
// a cancel request from another thread would then find nothing to raise.
std::expected<BatchTracing, InputError> run_batch_image(BatchDocument& document, const Json& request);

}  // namespace quillory::request_interface
