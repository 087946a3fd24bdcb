#pragma once
// The whole state of a document as one JSON object, for callers that drive
// the engine through JSON values. Pure: it reads the snapshot and builds a
// new value, and cannot fail.

#include "engine/core/json_read.h"
#include "engine/document/image_document.h"
#include "engine/smooth/contour_smoothing.h"

namespace quillory::snapshot_json {

// The snapshot's JSON object. The snapshot record carries no smoothing
// result, so the caller hands it in (none gives null); `document_json` takes
// it from the document.
Json to_json(const DocumentSnapshot& snapshot, const SmoothedContours* smoothing = nullptr);

// The document's current snapshot with its smoothing result.
Json document_json(const ImageDocument& document);

}  // namespace quillory::snapshot_json
