#pragma once
// The engine handle: the session's random cell and the requests that run one
// engine step on their own, outside a document.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "engine/core/json_fwd.h"
#include "engine/core/pixel_input.h"
#include "engine/core/random.h"
#include "engine/palette/palette.h"

namespace quillory {

class ImageDocument;
struct ContourSmoothingRequest;
struct SmoothedContours;
struct InitializationInput;
namespace request_interface {
struct ImageAnalysisAnswer;
}

// Copies share one random cell (see SessionRandom), and so do the documents
// a session creates: the cell has no lock, so a session and everything made
// from it stay on one thread. Work on another thread takes a session of its
// own (a new CoreSession), which shares nothing with this one; two sessions
// that start alike draw alike, so each trace is the same whichever thread
// runs it and whatever runs beside it.
class CoreSession : public SessionRandom {
 public:
  // A new empty document sharing this handle's random cell.
  ImageDocument create_document() const;

  // The stand-alone image analysis request (request_interface::analyze_image)
  // drawing from this handle's random cell.
  std::expected<request_interface::ImageAnalysisAnswer, InputError> analyze_image(const Json& request);

  // The request interface's palette finder. Colour counts arrive as request
  // integers and bins as a request number, hence the signed types.
  std::expected<ColorAnalysis, InputError> analyze_color_counts(std::span<const std::uint8_t> pixels,
                                                                const PaletteAnalysisSettings& settings);
  // Palettes with every channel on the 1/255 grid; at most 256 colours and
  // no more colours than pixels.
  std::expected<GeneratedPalette, InputError> generate_weighted(std::span<const std::uint8_t> pixels,
                                                                std::int64_t color_count,
                                                                const PaletteAnalysisSettings& settings);
  std::expected<GeneratedPalette, InputError> generate_unweighted(std::span<const std::uint8_t> pixels,
                                                                  std::int64_t color_count, std::int64_t bins,
                                                                  bool use_26_connected_peaks);
  // Refinements of a given palette (channels not rounded).
  std::expected<GeneratedPalette, InputError> refine_weighted(std::uint64_t width, std::uint64_t height,
                                                              std::span<const std::uint8_t> pixels,
                                                              std::span<const double> palette);
  std::expected<GeneratedPalette, InputError> refine_unweighted(std::span<const std::uint8_t> pixels,
                                                                std::span<const double> palette);

  // k-means refinement of a starting palette, at most 10 iterations.
  std::expected<GeneratedPalette, InputError> refine_prepared(std::span<const std::uint8_t> pixels, Palette palette,
                                                              std::optional<std::span<const std::uint8_t>> measurement,
                                                              std::optional<std::span<const double>> pixel_weights,
                                                              const RefinementProgress* progress);

  // Contour smoothing drawing from this handle; a failed smoothing puts the
  // random state back, so that it leaves no trace.
  std::expected<SmoothedContours, InputError> smooth_contours(const ContourSmoothingRequest& request);
  // Starting positions; draws made before a failure stay drawn.
  std::expected<std::vector<double>, InputError> initialize_contours(const InitializationInput& request);
};

}  // namespace quillory
