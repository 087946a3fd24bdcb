#pragma once
// The engine driven by JSON values alone: the stand-alone image analysis and
// the document's stage requests. Each request is checked key by key and
// answers with its result or the first failure's sentence; everything runs on
// the caller's thread and touches only the document or values it is given.

#include <cstdint>
#include <expected>
#include <vector>

#include "engine/core/json_read.h"
#include "engine/core/pixel_input.h"
#include "engine/document/image_document.h"
#include "engine/document/image_pipeline.h"
#include "engine/document/session.h"
#include "engine/palette/palette.h"

namespace quillory::request_interface {

// The analysis of one image together with every evaluated palette as the
// palette finder made it (the pipeline's candidates keep only what the
// document reads; the answer's JSON form needs weights and costs too).
struct ImageAnalysisAnswer {
  AnalyzedImage image;
  std::vector<AnalyzedPalette> palettes;  // in candidate order
};

// Classification and palette analysis of raw BGRA pixels described by the
// request {"parameters", "paletteControls", "width", "height", "bgra",
// "hasAlpha", "mode", "amount", "extension"}, drawing from the session.
std::expected<ImageAnalysisAnswer, InputError> analyze_image(CoreSession& session, const Json& request);

// The analysis in its JSON form; cannot fail.
Json analysis_json(const ImageAnalysisAnswer& answer);

// The preparation of a freshly decoded image, without a preprocessing filter.
std::expected<PreparedImage, InputError> prepare_original_image(std::uint64_t width, std::uint64_t height,
                                                                std::span<const std::uint8_t> pixels, bool has_alpha);

// The document's stage requests. Each reads the settings JSON, runs its stage
// (skipped by the document when the stage key is unchanged) and answers with
// the document's snapshot. A failure leaves the document as far as the stage
// got.
std::expected<DocumentSnapshot, InputError> analyze(ImageDocument& document, const Json& settings,
                                                    const ProgressObserver* observer = nullptr);
std::expected<DocumentSnapshot, InputError> segment(ImageDocument& document, const Json& settings,
                                                    const ProgressObserver* observer = nullptr);
std::expected<DocumentSnapshot, InputError> smooth(ImageDocument& document, const Json& settings,
                                                   const ProgressObserver* observer = nullptr);
std::expected<DocumentSnapshot, InputError> fit(ImageDocument& document, const Json& settings,
                                                const ProgressObserver* observer = nullptr);
std::expected<AutomaticOutcome, InputError> run_automatic(ImageDocument& document, const Json& request);
std::expected<AutomaticOutcome, InputError> run_automatic_with_observer(ImageDocument& document, const Json& request,
                                                                        const ProgressObserver& observer);

// The palette of `color_count` colours for these settings, BGRA on the
// 1/65535 grid: the document's own when it holds one for the same palette
// key, else analysed on a scratch copy of its source, which leaves the
// document's stage results alone. The answer joins the document's generated
// palettes; a failure records nothing.
std::expected<std::vector<float>, InputError> preview_palette(ImageDocument& document, const Json& settings,
                                                              std::int64_t color_count);

}  // namespace quillory::request_interface
