#include "engine/palette/blending.h"

#include <array>
#include <cmath>

#include "engine/core/broken_invariant.h"

namespace quillory::blending {

std::vector<std::uint8_t> boundary_mask(std::uint64_t width, std::uint64_t height,
                                        std::span<const std::int32_t> labels) {
  check_invariant(labels.size() == width * height, "boundary mask needs one label per pixel");
  std::vector<std::uint8_t> mask(labels.size(), 0);
  if (width < 2 || height < 2) return mask;
  for (std::uint64_t y = 0; y + 1 < height; ++y) {
    for (std::uint64_t x = 0; x + 1 < width; ++x) {
      const std::uint64_t i = y * width + x;
      const std::int32_t l = labels[i];
      if (labels[i + 1] != l || labels[i + width] != l || labels[i + width + 1] != l) {
        mask[i] = mask[i + 1] = mask[i + width] = mask[i + width + 1] = kBoundaryPixel;
      }
    }
  }
  for (std::uint64_t y = 0; y + 1 < height; ++y) {
    for (std::uint64_t x = 0; x + 1 < width; ++x) {
      const std::uint64_t i = y * width + x;
      const std::array<std::uint64_t, 4> block{i, i + 1, i + width, i + width + 1};
      bool any = false;
      for (std::uint64_t j : block) any = any || mask[j] == kBoundaryPixel;
      if (!any) continue;
      for (std::uint64_t j : block) {
        if (mask[j] == 0) mask[j] = kNextToBoundary;
      }
    }
  }
  return mask;
}

float palette_color_cost(double cost_per_color, std::size_t colors) {
  return static_cast<float>(cost_per_color) * static_cast<float>(static_cast<double>(colors) - 2.0);
}

float log_fit_error(float squared_sum, std::uint64_t pixel_count) {
  if (pixel_count == 0) return 0.0f;
  return static_cast<float>(std::log10(static_cast<double>(squared_sum) + 1.0));
}

WeightedScore score_prepared_weighted_palette(std::uint64_t width, std::uint64_t height,
                                              std::span<const std::uint8_t> pixels, std::span<const float> palette,
                                              std::span<const std::int32_t> indices, double cost_per_color) {
  const std::uint64_t count = width * height;
  check_invariant(pixels.size() >= count * 4 && indices.size() == count && palette.size() % 4 == 0,
                  "weighted score needs one pixel and one index per raster position");
  const std::vector<std::uint8_t> mask = boundary_mask(width, height, indices);
  const auto colors = palette.size() / 4;
  BlendFit fit;
  std::array<std::int32_t, 9> candidates{};
  std::array<float, 36> candidate_colors{};
  float sum = 0.0f;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::array<double, 4> p = blend_solver::pixel_from_bytes(&pixels[i * 4]);
    std::array<float, 4> q{};
    if (mask[i] != 0) {
      const std::size_t n = blend_solver::collect_blend_indices_into(
          indices, width, height, i, blend_solver::kEightNeighborOffsets, -1, -1, candidates);
      for (std::size_t k = 0; k < n; ++k) {
        const auto c = static_cast<std::size_t>(candidates[k]);
        check_invariant(c < colors, "weighted score index outside the palette");
        for (std::size_t ch = 0; ch < 4; ++ch) candidate_colors[k * 4 + ch] = palette[c * 4 + ch];
      }
      auto ok = blend_solver::fit_prepared_blend_into(p, std::span(candidate_colors).first(n * 4), fit);
      // Palette colours lie in 0..1, whose Gram matrix is always positive definite.
      check_invariant(ok.has_value(), "blend fit of palette colours failed");
      q = fit.color;
    } else {
      const auto c = static_cast<std::size_t>(indices[i]);
      check_invariant(c < colors, "weighted score index outside the palette");
      q = {palette[c * 4], palette[c * 4 + 1], palette[c * 4 + 2], palette[c * 4 + 3]};
    }
    std::array<float, 4> d{};
    for (std::size_t ch = 0; ch < 4; ++ch) d[ch] = q[ch] - static_cast<float>(p[ch]);
    sum += ((d[0] * d[0] + d[1] * d[1]) + d[2] * d[2]) + d[3] * d[3];
  }
  WeightedScore out;
  out.error = log_fit_error(sum, count);
  out.color_cost = palette_color_cost(cost_per_color, colors);
  out.score = out.color_cost + out.error;
  return out;
}

std::expected<WeightedScore, InputError> score_weighted_palette(double width, double height,
                                                                std::span<const std::uint8_t> pixels,
                                                                std::span<const double> palette,
                                                                std::span<const std::int64_t> indices,
                                                                double cost_per_color) {
  auto input = pixel_input::read_palette_score_input(pixels, palette, indices, cost_per_color);
  if (!input) return std::unexpected(input.error());
  constexpr double kMax = 2147483647.0;
  const auto whole = [](double v) { return std::isfinite(v) && v >= 0.0 && v <= kMax && std::trunc(v) == v; };
  if (!whole(width) || !whole(height) || width * height > kMax ||
      static_cast<std::uint64_t>(width * height) * 4 != pixels.size()) {
    return pixel_input::fail(
        "Weighted score needs nonnegative int32 dimensions with exactly width * height BGRA pixels.");
  }
  return score_prepared_weighted_palette(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), pixels,
                                         input->palette, input->indices, input->cost_per_color);
}

std::expected<BlendFit, InputError> fit_color_blend(std::span<const std::uint8_t> pixel,
                                                    std::span<const double> palette) {
  if (auto ok = pixel_input::validate_bgra(pixel); !ok) return std::unexpected(ok.error());
  if (pixel.size() != 4) return pixel_input::fail("Blend sample must contain one BGRA byte pixel.");
  auto colors = pixel_input::read_palette_colors(palette);
  if (!colors) return std::unexpected(colors.error());
  if (colors->size() > 36) return pixel_input::fail("Blend colors must contain one through nine BGRA colors.");
  auto fit = blend_solver::fit_prepared_blend(blend_solver::pixel_from_bytes(pixel.data()), *colors);
  if (!fit) return pixel_input::fail(fit.error());
  return std::move(*fit);
}

}  // namespace quillory::blending
