#pragma once
// The staged processing command: brings the palette, the segmentation or the
// vectors up to date for a settings object, computing a fresh palette first
// where the colour mode needs one and choosing its colour count.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "engine/core/error.h"
#include "engine/core/json_read.h"
#include "engine/document/document_controls.h"
#include "engine/document/image_document.h"
#include "gui/worker/engine_observers.h"

namespace quillory::gui::engine_worker {

struct ProcessingOutcome {
  DocumentSettings settings;                      // read from the final parameters
  std::int32_t color_count = 0;                   // the colour count that now applies
  std::int32_t recommended_background_mode = -1;  // -1 when none was given
  bool palette_generated = false;                 // this call computed and stored a palette
};

// The palette slot the palette step takes: `lower`, or with a range of more
// than two colours (not advanced) the count of the lowest score.
std::int64_t choose_palette_slot(std::span<const float> scores, std::int64_t lower, std::int64_t upper, bool advanced);

// "recommendedBackgroundMode" when it is a JSON integer in the signed 32-bit
// range, else -1: a larger value is no mode at all, never a wrapped one.
std::int32_t recommended_background_mode(const Json& parameters);

// Runs the palette step when needed, then the document stages of `stage`
// ("palette": none; "segmentation"; "fitting": segmentation, smoothing and
// fitting; "vectors": smoothing and fitting). `parameters` gains "lower",
// "upper", "palette" and "paletteEncoding" on the way. A stage stopped by a
// cancel request answers the cancellation error.
std::expected<ProcessingOutcome, Error> process(ImageDocument& document, std::string_view stage, Json parameters,
                                                std::int32_t& current_color_count, FittingReport& fitting,
                                                const ProgressObserver& progress);

}  // namespace quillory::gui::engine_worker
