#pragma once
// Scores a palette against an anti-aliased image: pixels on and next to
// region boundaries are explained as blends of the colours meeting there,
// every other pixel by its own palette colour. Also the boundary mask the
// classifiers share, and two checked request entries.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "engine/core/pixel_input.h"
#include "engine/palette/blend_solver.h"

namespace quillory {

class WorkPool;

// Lower is better; score = color_cost + error.
struct WeightedScore {
  float score = 0;
  float error = 0;
  float color_cost = 0;
  bool operator==(const WeightedScore&) const = default;
};

namespace blending {

inline constexpr std::uint8_t kBoundaryPixel = 2;
inline constexpr std::uint8_t kNextToBoundary = 1;

// One byte per pixel: 2 where some 2 x 2 block holding the pixel has more
// than one label, 1 where a block holding it has a 2, else 0.
// Bands of rows are shared out over `pool` when one is given, or over
// `threads` threads started for the call (0: one per hardware thread); the
// mask is the same for every thread count.
std::vector<std::uint8_t> boundary_mask(std::uint64_t width, std::uint64_t height, std::span<const std::int32_t> labels,
                                        WorkPool* pool = nullptr);
std::vector<std::uint8_t> boundary_mask(std::uint64_t width, std::uint64_t height, std::span<const std::int32_t> labels,
                                        std::uint32_t threads);

// Cost of the palette size: cost per colour x (colours - 2), single precision.
float palette_color_cost(double cost_per_color, std::size_t colors);

// log10(sum + 1) rounded to single precision; 0 for an image without pixels.
float log_fit_error(float squared_sum, std::uint64_t pixel_count);

// The caller guarantees valid indices and matching lengths. The blend fits
// are shared out over `pool` when one is given (none: on the caller); the
// score is the same for every thread count.
WeightedScore score_prepared_weighted_palette(std::uint64_t width, std::uint64_t height,
                                              std::span<const std::uint8_t> pixels, std::span<const float> palette,
                                              std::span<const std::int32_t> indices, double cost_per_color,
                                              WorkPool* pool = nullptr);

std::expected<WeightedScore, InputError> score_weighted_palette(double width, double height,
                                                                std::span<const std::uint8_t> pixels,
                                                                std::span<const double> palette,
                                                                std::span<const std::int64_t> indices,
                                                                double cost_per_color);

std::expected<BlendFit, InputError> fit_color_blend(std::span<const std::uint8_t> pixel,
                                                    std::span<const double> palette);

}  // namespace blending
}  // namespace quillory
