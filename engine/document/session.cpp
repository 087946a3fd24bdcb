/*
 * Forwards single-step engine requests to the namespaces that do the work. The analysis and
 * palette calls hand over this session as the first argument and return the callee's result or
 * error unchanged. The two contour calls instead wrap a copy of the random handle in a callable
 * that supplies numbers on demand. Draws advance a cell shared by all copies of the session, so
 * the order of calls decides which numbers each one gets.
 */
#include "engine/document/session.h"

#include "engine/document/request_interface.h"
#include "engine/palette/automatic_colors.h"
#include "engine/smooth/contour_initialization.h"
#include "engine/smooth/contour_smoothing.h"

namespace quillory {

// The qualified name is needed: inside the class, a bare analyze_image would find this member and
// not the free function.
std::expected<request_interface::ImageAnalysisAnswer, InputError> CoreSession::analyze_image(const Json& request) {
  return request_interface::analyze_image(*this, request);
}

std::expected<ColorAnalysis, InputError> CoreSession::analyze_color_counts(std::span<const std::uint8_t> pixels,
                                                                           const PaletteAnalysisSettings& settings) {
  return palette::analyze_color_counts(*this, pixels, settings);
}

// The signed count goes on as given; nothing is clamped or narrowed at this level.
std::expected<GeneratedPalette, InputError> CoreSession::generate_weighted(std::span<const std::uint8_t> pixels,
                                                                           std::int64_t color_count,
                                                                           const PaletteAnalysisSettings& settings) {
  return palette::generate_weighted(*this, pixels, color_count, settings);
}

std::expected<GeneratedPalette, InputError> CoreSession::generate_unweighted(std::span<const std::uint8_t> pixels,
                                                                             std::int64_t color_count,
                                                                             std::int64_t bins,
                                                                             bool use_26_connected_peaks) {
  return palette::generate_unweighted(*this, pixels, color_count, bins, use_26_connected_peaks);
}

// Width and height travel with the pixels here, whereas refine_unweighted passes the bytes alone.
std::expected<GeneratedPalette, InputError> CoreSession::refine_weighted(std::uint64_t width, std::uint64_t height,
                                                                         std::span<const std::uint8_t> pixels,
                                                                         std::span<const double> palette) {
  return palette::refine_weighted(*this, width, height, pixels, palette);
}

std::expected<GeneratedPalette, InputError> CoreSession::refine_unweighted(std::span<const std::uint8_t> pixels,
                                                                           std::span<const double> palette) {
  return palette::refine_unweighted(*this, pixels, palette);
}

std::expected<GeneratedPalette, InputError> CoreSession::refine_prepared(
    std::span<const std::uint8_t> pixels, Palette palette, std::optional<std::span<const std::uint8_t>> measurement,
    std::optional<std::span<const double>> pixel_weights, const RefinementProgress* progress) {
  // The palette arrives by value and is moved on, so a caller that passes a named palette keeps
  // its own copy.
  return palette::refine_prepared(*this, pixels, std::move(palette), measurement, pixel_weights, progress);
}

std::expected<SmoothedContours, InputError> CoreSession::smooth_contours(const ContourSmoothingRequest& request) {
  // Read before the first draw; a later read would already include the smoothing's own draws.
  const std::uint32_t before = random_state();
  // Slices the session to its random part. The copy shares the cell, so draws inside the callable
  // advance this session too, and the restore below undoes them.
  SessionRandom handle = *this;
  auto result =
      contour_smoothing::smooth_contour_geometry(request, [handle]() mutable { return handle.next_random(); }, {});
  if (!result) set_random_state(before);
  return result;
}

std::expected<std::vector<double>, InputError> CoreSession::initialize_contours(const InitializationInput& request) {
  // As in smooth_contours, but without a saved state to go back to.
  SessionRandom handle = *this;
  return contour_initialization::initialize_contour_coordinates(request,
                                                                [handle]() mutable { return handle.next_random(); });
}

}  // namespace quillory
