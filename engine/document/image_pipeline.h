#pragma once
// Decoded pixels become the premultiplied images every stage works on, and
// the classification pass: segmentation, classifier features, class decision
// and the automatic palette analysis.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/classify/image_classification.h"
#include "engine/core/json_fwd.h"
#include "engine/core/pixel_input.h"
#include "engine/core/prepared_image.h"
#include "engine/core/progress.h"
#include "engine/document/held_json.h"
#include "engine/document/session.h"
#include "engine/palette/palette.h"

namespace quillory {

// The settings of every palette-analysis call.
using PaletteControls = PaletteAnalysisSettings;

namespace image_pipeline {

// The classifier pass's segmentation of the working image.
struct ClassifierSegmentResult {
  std::vector<std::int32_t> labels;  // one per working pixel
  std::vector<std::int32_t> counts;  // one per region
  std::vector<float> sums;           // B, G, R, A unit sums per region
};

// One evaluated palette of the automatic analysis, as far as the document
// reads it.
struct PaletteCandidate {
  std::uint32_t color_count = 0;
  float score = 0;
  std::vector<float> palette;        // 4 unit channels per colour
  std::vector<std::int32_t> labels;  // colour index per working pixel
};

// The palette classifier's verdict, as far as the document reads it.
struct PaletteVerdict {
  std::string label;
  std::int32_t mode = 0;
  std::uint32_t color_count = 0;
};

struct PaletteOutcome {
  std::vector<PaletteCandidate> candidates;  // colour counts 2 to 12
  PaletteVerdict classification;
};

// Per-pixel contrast handed to the palette analysis as pixel weights, with
// the width of the image it was measured on.
struct ContrastMeasurement {
  std::span<const std::uint8_t> contrast;
  std::uint64_t width = 0;
};

// What the classification pass needs of the segmentation and palette
// modules; the defaults call them, tests may stand in for them. The two long
// ones are handed the run's stop request and end with the cancellation error
// soon after it is made.
struct PipelineServices {
  std::function<std::expected<ClassifierSegmentResult, InputError>(
      const PreparedImage& working, const PreparedImage& source, const Json& parameters, const StopToken& stop)>
      segment;
  std::function<std::expected<std::vector<std::uint8_t>, InputError>(std::uint64_t width, std::uint64_t height,
                                                                     std::span<const std::int32_t> labels)>
      boundary_mask;
  std::function<std::expected<std::vector<std::uint8_t>, InputError>(std::uint64_t width, std::uint64_t height,
                                                                     std::span<const std::uint8_t> bgra)>
      contrast;
  image_classification::PeakFinder find_peaks;
  std::function<std::expected<PaletteOutcome, InputError>(
      CoreSession& session, const PreparedImage& working, const PaletteControls& controls,
      std::optional<ContrastMeasurement> measurement, const StopToken& stop)>
      analyze_palette;
};

}  // namespace image_pipeline

// What the classification pass keeps of its measurements. The full-size
// ones it takes its figures from (the pass's segmentation, the blurred
// source, the gradient images) go before the palette analysis that follows:
// they would be several more images at its peak.
struct ImageAnalysis {
  image_classification::EdgeRecord edges;
  image_classification::RegionRecord regions{};
  image_classification::ColorRecord colors;
  std::array<float, image_classification::kFeatureCount> features{};
  std::string label;
  std::uint8_t image_type = 0;
  std::uint8_t quality = 0;
};

struct AnalyzedImage {
  PreparedImage source;
  PreparedImage working;
  ImageAnalysis analysis;
  HeldJson parameters;
  image_pipeline::PaletteOutcome palette;
  std::vector<float> recommendation_scores;  // one per candidate
  std::uint32_t random_state = 0;
};

namespace image_pipeline {

const PipelineServices& default_services();
// The default services with the classifier pass's segmentation on `threads`
// threads, the caller's included (0: one per hardware thread).
PipelineServices threaded_services(std::uint32_t threads);

// The default services' palette analysis: the candidates of 2 to 12 colours
// and the palette classifier's verdict. With `analyzed` given, the whole
// analysed palettes are kept there too (the request interface answers them).
std::expected<PaletteOutcome, InputError> analyze_palette_outcome(CoreSession& session, const PreparedImage& working,
                                                                  const PaletteControls& controls,
                                                                  std::optional<ContrastMeasurement> m,
                                                                  const StopToken& stop,
                                                                  std::vector<AnalyzedPalette>* analyzed = nullptr);

// Raster check, transparency correction for few-colour images without alpha,
// premultiplication and the preprocessing filter; the pixel passes run on
// `threads` threads (0: one per hardware thread) with the same result.
std::expected<PreparedImage, InputError> prepare_decoded_source(std::uint64_t width, std::uint64_t height,
                                                                std::span<const std::uint8_t> pixels, bool has_alpha,
                                                                std::uint32_t mode, std::uint32_t amount,
                                                                std::uint32_t threads = 0);

std::expected<ImageState, InputError> prepare_image_state(std::uint64_t width, std::uint64_t height,
                                                          std::span<const std::uint8_t> pixels, bool has_alpha,
                                                          std::uint32_t mode, std::uint32_t amount,
                                                          const Json& parameters);

// A stop requested through `stop` ends the pass between its measurements
// (and inside the segmentation and palette analysis) with the cancellation
// error.
std::expected<ImageAnalysis, InputError> classify_image_state(const ImageState& state, std::string_view extension,
                                                              const Json& parameters,
                                                              const PipelineServices& services = default_services(),
                                                              const StopToken& stop = StopToken());

// The state is consumed: its prepared source becomes the result's. The
// measurements and the working image reduction run on controls.threads
// threads, as the palette analysis does.
std::expected<AnalyzedImage, InputError> analyze_prepared_image(CoreSession& session, ImageState state,
                                                                const Json& parameters, std::string_view extension,
                                                                PaletteControls controls,
                                                                const PipelineServices& services = default_services(),
                                                                const StopToken& stop = StopToken());

// The same pass over a prepared source that also serves as its own full-size
// working image, read in place: the caller keeps it, and the result holds a
// copy of it made only once the pass has succeeded.
std::expected<AnalyzedImage, InputError> analyze_full_size_source(CoreSession& session, const PreparedImage& source,
                                                                  const Json& parameters, std::string_view extension,
                                                                  PaletteControls controls,
                                                                  const PipelineServices& services = default_services(),
                                                                  const StopToken& stop = StopToken());

}  // namespace image_pipeline
}  // namespace quillory
