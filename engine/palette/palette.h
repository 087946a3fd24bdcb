#pragma once
// The automatic palette finder: local contrast of the working image, a
// weighted 4-D colour histogram and its peaks, palette generation by k-means
// refinement from the heaviest peaks, and palette scores. The per-pixel
// passes of a refinement and a score may run on a pool; every result is the
// same for any thread count. The only shared state is the session's random
// cell, which only the caller's thread draws from.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/core/json_fwd.h"
#include "engine/core/pixel_input.h"
#include "engine/core/progress.h"
#include "engine/core/random.h"
#include "engine/palette/blending.h"

namespace quillory {

class WorkPool;

struct Peak {
  double weight = 0;
  std::array<std::uint8_t, 4> color{};  // B, G, R, A: the bin centre
};

// Heaviest first; four colour bytes per peak.
struct HistogramPeaks {
  std::vector<std::uint8_t> colors;
  std::vector<double> weights;
};

// (blue, green, red, alpha) digit offsets of a neighbouring histogram bin.
using PeakOffset = std::array<std::int8_t, 4>;

using PaletteScore = WeightedScore;

// Called before every refinement iteration with (iteration from 0, current
// palette, current indices or none at iteration 0, pixel count); an error
// ends the refinement with that sentence.
using RefinementProgress = std::function<std::expected<void, InputError>(
    std::uint32_t, std::span<const float>, std::optional<std::span<const std::int32_t>>, std::uint64_t)>;

struct GeneratedPalette {
  Palette palette;
  std::vector<std::int32_t> indices;
  std::vector<double> weights;  // one per palette colour
  std::uint32_t iterations = 0;
};

struct AnalyzedPalette {
  Palette palette;  // channels on the 1/255 grid
  std::vector<std::int32_t> indices;
  std::vector<double> weights;
  std::uint32_t iterations = 0;
  std::uint64_t color_count = 0;
  float score = 0;
  float error = 0;
  float color_cost = 0;
  std::uint32_t random_state = 0;  // the session's state right after generation
};

struct ColorAnalysis;

struct PaletteAnalysisSettings {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint32_t bins = 16;
  double cost_per_color = 0;
  double edge_weight_scale = 0;
  double edge_weight_floor = 0;
  bool use_26_connected_peaks = false;
  bool anti_alias = false;
  // Threads for the per-pixel colour assignment of the refinement, the
  // caller's included (0: one per hardware thread); the palettes are the
  // same for every count.
  std::uint32_t threads = 0;
};

struct PaletteClassification;

// What every colour count of one image shares.
struct PreparedPaletteAnalysis {
  HistogramPeaks peaks;
  std::optional<std::vector<double>> pixel_weights;      // present exactly with a measurement
  std::optional<std::vector<std::uint8_t>> measurement;  // one byte per pixel, row stride = width
  PaletteAnalysisSettings settings;

  static std::expected<void, InputError> validate(std::span<const std::uint8_t> pixels,
                                                  const PaletteAnalysisSettings& settings);
  // Validates, measures when anti-aliasing, prepares.
  static std::expected<PreparedPaletteAnalysis, InputError> create(std::span<const std::uint8_t> pixels,
                                                                   const PaletteAnalysisSettings& settings);
  // The same for input that has been validated.
  static PreparedPaletteAnalysis from_prepared(std::span<const std::uint8_t> pixels,
                                               const PaletteAnalysisSettings& settings);
  static std::expected<PreparedPaletteAnalysis, InputError> from_retained_measurement(
      std::span<const std::uint8_t> pixels, const PaletteAnalysisSettings& settings,
      std::span<const std::uint8_t> measurement, std::uint64_t stride);
  // Pixel (x, y) reads measurement byte y * stride + x.
  static PreparedPaletteAnalysis from_measurement(std::span<const std::uint8_t> pixels,
                                                  const PaletteAnalysisSettings& settings,
                                                  std::optional<std::span<const std::uint8_t>> measurement,
                                                  std::uint64_t stride);

  std::expected<GeneratedPalette, InputError> generate(SessionRandom& session, std::span<const std::uint8_t> pixels,
                                                       std::uint64_t color_count,
                                                       const RefinementProgress* progress = nullptr) const;
  std::expected<AnalyzedPalette, InputError> evaluate(SessionRandom& session, std::span<const std::uint8_t> pixels,
                                                      std::uint64_t color_count,
                                                      const RefinementProgress* progress = nullptr) const;
  // The same two on a pool the caller keeps for several counts (none: on the
  // caller's thread alone).
  std::expected<GeneratedPalette, InputError> generate_on(WorkPool* pool, SessionRandom& session,
                                                          std::span<const std::uint8_t> pixels,
                                                          std::uint64_t color_count,
                                                          const RefinementProgress* progress = nullptr) const;
  std::expected<AnalyzedPalette, InputError> evaluate_on(WorkPool* pool, SessionRandom& session,
                                                         std::span<const std::uint8_t> pixels,
                                                         std::uint64_t color_count,
                                                         const RefinementProgress* progress = nullptr) const;
  // Features and recommended count of the palettes of 2 to 12 colours.
  std::expected<PaletteClassification, InputError> classify(std::span<const std::uint8_t> pixels,
                                                            std::span<const AnalyzedPalette> palettes) const;
  // The whole automatic analysis; a stop requested through `stop` ends it
  // at the next refinement step with the cancellation error.
  static std::expected<ColorAnalysis, InputError> analyze(PreparedPaletteAnalysis analysis, SessionRandom& session,
                                                          std::span<const std::uint8_t> pixels,
                                                          const StopToken* stop = nullptr);
};

namespace palette {

// The largest colour count any palette request may ask for.
inline constexpr std::uint64_t kMaxColorCount = 256;

// Entry i is float(i) * float(1/255), not the correctly rounded i/255.
const std::array<float, 256>& byte_to_unit();

// Number of distinct BGRA colours among the pixels (whole pixels only).
std::size_t count_distinct_colors(std::span<const std::uint8_t> bgra);

// Local contrast per pixel, 0..255; width and height at least 2. Bands of
// rows are shared out over `threads` threads (0: one per hardware thread);
// the bytes are the same for every count.
std::vector<std::uint8_t> calculate_measurement(std::uint64_t width, std::uint64_t height,
                                                std::span<const std::uint8_t> pixels, std::uint32_t threads = 1);
std::expected<std::vector<std::uint8_t>, InputError> measure_anti_alias(std::uint64_t width, std::uint64_t height,
                                                                        std::span<const std::uint8_t> pixels);
double measurement_weight(std::uint8_t m, double scale, double floor);
std::vector<double> measurement_weights(std::span<const std::uint8_t> measurement, double scale, double floor);

std::vector<PeakOffset> neighbor_offsets(bool use_26_connected_peaks);
HistogramPeaks prepare_histogram_peaks(std::span<const std::uint8_t> pixels, std::uint32_t bins,
                                       bool use_26_connected_peaks,
                                       std::optional<std::span<const double>> pixel_weights);
std::expected<HistogramPeaks, InputError> find_histogram_peaks(std::span<const double> histogram, std::uint64_t bins,
                                                               bool use_26_connected_peaks);
HistogramPeaks detect_histogram_peaks(std::span<const double> histogram, std::uint32_t bins,
                                      bool use_26_connected_peaks);
HistogramPeaks detect_histogram_peaks_touched(std::span<const double> histogram, std::uint32_t bins,
                                              bool use_26_connected_peaks, std::span<const std::uint32_t> touched);
std::optional<Peak> histogram_peak_at(std::span<const double> histogram, std::uint32_t bins,
                                      std::span<const PeakOffset> offsets, std::uint32_t bin, double weight);
std::vector<Peak> merge_peak_runs(std::vector<Peak> first, std::vector<Peak> second);
HistogramPeaks finish_peaks(std::vector<Peak> peaks);

// Nearest palette colour per pixel (ties to the lower index); returns
// whether any index changed. Large images are shared out over `threads`
// threads (0: one per hardware thread); the indices are the same for every
// count.
bool assign_indices(std::span<const std::uint8_t> pixels, std::span<const float> palette,
                    std::span<std::int32_t> indices, std::uint32_t threads = 0);
// The same on a pool the caller keeps (none: on the caller), for callers that
// assign again and again.
bool assign_indices(std::span<const std::uint8_t> pixels, std::span<const float> palette,
                    std::span<std::int32_t> indices, WorkPool* pool);
std::expected<std::vector<std::int32_t>, InputError> assign_palette(std::span<const std::uint8_t> pixels,
                                                                    std::span<const double> palette);

PaletteScore score_prepared_unweighted_palette(std::span<const std::uint8_t> pixels, std::span<const float> palette,
                                               std::span<const std::int32_t> indices, double cost_per_color);
std::expected<PaletteScore, InputError> score_unweighted_palette(std::span<const std::uint8_t> pixels,
                                                                 std::span<const double> palette,
                                                                 std::span<const std::int64_t> indices,
                                                                 double cost_per_color);

// Puts every channel on the nearest multiple of 1/255 (halves up).
void finalize_palette_colors(std::span<float> palette);

// The analysed palette as the request interface writes it.
Json analyzed_palette_json(const AnalyzedPalette& palette, float recommendation_score);

// The request interface's palette finder. Colour counts arrive as request
// integers and bins as a request number, hence the signed types.
std::expected<ColorAnalysis, InputError> analyze_color_counts(SessionRandom& session,
                                                              std::span<const std::uint8_t> pixels,
                                                              const PaletteAnalysisSettings& settings);
// Palettes with every channel on the 1/255 grid; at most 256 colours and
// no more colours than pixels.
std::expected<GeneratedPalette, InputError> generate_weighted(SessionRandom& session,
                                                              std::span<const std::uint8_t> pixels,
                                                              std::int64_t color_count,
                                                              const PaletteAnalysisSettings& settings);
std::expected<GeneratedPalette, InputError> generate_unweighted(SessionRandom& session,
                                                                std::span<const std::uint8_t> pixels,
                                                                std::int64_t color_count, std::int64_t bins,
                                                                bool use_26_connected_peaks);
// Refinements of a given palette (channels not rounded).
std::expected<GeneratedPalette, InputError> refine_weighted(SessionRandom& session, std::uint64_t width,
                                                            std::uint64_t height, std::span<const std::uint8_t> pixels,
                                                            std::span<const double> palette);
std::expected<GeneratedPalette, InputError> refine_unweighted(SessionRandom& session,
                                                              std::span<const std::uint8_t> pixels,
                                                              std::span<const double> palette);

// k-means refinement of a starting palette, at most 10 iterations; the
// colour assignment shares the pixels out over `threads` threads (0: one per
// hardware thread) with the same result for every count.
std::expected<GeneratedPalette, InputError> refine_prepared(SessionRandom& session,
                                                            std::span<const std::uint8_t> pixels, Palette palette,
                                                            std::optional<std::span<const std::uint8_t>> measurement,
                                                            std::optional<std::span<const double>> pixel_weights,
                                                            const RefinementProgress* progress,
                                                            std::uint32_t threads = 0);
// The same on a pool the caller keeps (none: on the caller).
std::expected<GeneratedPalette, InputError> refine_on_pool(SessionRandom& session, std::span<const std::uint8_t> pixels,
                                                           Palette palette,
                                                           std::optional<std::span<const std::uint8_t>> measurement,
                                                           std::optional<std::span<const double>> pixel_weights,
                                                           const RefinementProgress* progress, WorkPool* pool);
// The pool an analysis of `pixel_count` pixels runs on with `threads`
// threads (0: one per hardware thread); none where it would not pay.
std::unique_ptr<WorkPool> analysis_pool(std::uint32_t threads, std::size_t pixel_count);

}  // namespace palette
}  // namespace quillory
