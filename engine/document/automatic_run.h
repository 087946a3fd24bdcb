#pragma once
// The automatic run: classification, palette, segmentation, smoothing and
// fitting without user decisions, written over the document's public
// interface.

#include <expected>

#include "engine/core/error.h"
#include "engine/core/json_fwd.h"
#include "engine/core/progress.h"
#include "engine/document/image_document.h"

namespace quillory::automatic_run {

// The controls must carry "extension". Each stage's choices reach `stages`
// after the stage; a cancel request (made before the run or by any observer)
// stops the run at the next stage boundary with the cancellation error, and
// an allocation failure anywhere answers the out-of-memory error with the
// document still usable.
//
// `whole` hears the run's progress as one 0..1: each stage fills its share
// (stage_share) and reports the end of its share once it is done; its stop
// request stops the running stage like the document's cancel flag.
std::expected<AutomaticOutcome, Error> run(ImageDocument& document, const Json& controls,
                                           const ProgressObserver* progress = nullptr,
                                           const AutomaticStageObserver* stages = nullptr,
                                           const ProgressReporter& whole = ProgressReporter());

// The part of a whole automatic run that `stage` fills.
ProgressReporter stage_share(const ProgressReporter& whole, Stage stage);

}  // namespace quillory::automatic_run
