#include "engine/palette/blending.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "engine/core/broken_invariant.h"
#include "engine/core/work_pool.h"

namespace quillory::blending {

namespace {

// Pixels per run of the weighted score: long enough that handing a run to a
// thread costs little beside its blend fits, short enough that a few
// buffers of them stay small.
constexpr std::size_t kScoreRun = 2048;
// Set-up slots of a run's own cache on a pool: a run's boundaries meet few
// colour sets, and the threads' large caches would stay behind with the pool.
constexpr std::size_t kRunSetups = 256;
// Pixels per band of rows of the boundary mask, at the least.
constexpr std::size_t kMaskPixelsPerBand = 16384;

// The mask, its bands of rows handed to share(minimum_rows, band), which
// runs band(first, end) over bands covering every row.
template <class Share>
std::vector<std::uint8_t> mask_in_bands(std::uint64_t width, std::uint64_t height, std::span<const std::int32_t> labels,
                                        const Share& share) {
  check_invariant(labels.size() == width * height, "boundary mask needs one label per pixel");
  std::vector<std::uint8_t> mask(labels.size(), 0);
  if (width < 2 || height < 2) return mask;
  // Whether each 2 x 2 block of a block row (top-left corner in row `y`)
  // holds more than one label; none for the rows above and below the blocks.
  const auto block_row = [&](std::uint64_t y, std::vector<std::uint8_t>& out) {
    if (y + 1 >= height) {
      std::fill(out.begin(), out.end(), std::uint8_t{0});
      return;
    }
    for (std::uint64_t x = 0; x + 1 < width; ++x) {
      const std::uint64_t i = y * width + x;
      const std::int32_t l = labels[i];
      out[x] = labels[i + 1] != l || labels[i + width] != l || labels[i + width + 1] != l;
    }
  };
  // A pixel is on a boundary when one of the (up to four) blocks holding it
  // is mixed; next to one when it is not, but one of the blocks holding it
  // holds a boundary pixel, that is when one of its eight neighbours is on
  // a boundary. Each band of rows works out the boundary rows just above
  // and below it for itself, so that it reads no row another band writes.
  const std::size_t minimum_rows = std::max<std::size_t>(1, kMaskPixelsPerBand / width);
  share(minimum_rows, [&](std::size_t first, std::size_t end) {
    std::vector<std::uint8_t> above(width, 0), below(width, 0);
    std::vector<std::uint8_t> upper(width - 1), lower(width - 1);
    const std::uint64_t from = first == 0 ? 0 : first - 1, to = end == height ? end : end + 1;
    if (from == 0)
      std::fill(upper.begin(), upper.end(), std::uint8_t{0});
    else
      block_row(from - 1, upper);
    const auto row_of = [&](std::uint64_t y) {
      return y < first ? above.data() : y >= end ? below.data() : mask.data() + y * width;
    };
    for (std::uint64_t y = from; y < to; ++y) {
      block_row(y, lower);
      std::uint8_t* row = row_of(y);
      for (std::uint64_t x = 0; x < width; ++x) {
        const bool left = x > 0 && (upper[x - 1] || lower[x - 1]);
        const bool right = x + 1 < width && (upper[x] || lower[x]);
        row[x] = left || right ? kBoundaryPixel : 0;
      }
      std::swap(upper, lower);
    }
    for (std::uint64_t y = first; y < end; ++y) {
      std::uint8_t* row = row_of(y);
      const std::uint8_t* up = y > 0 ? row_of(y - 1) : nullptr;
      const std::uint8_t* down = y + 1 < height ? row_of(y + 1) : nullptr;
      for (std::uint64_t x = 0; x < width; ++x) {
        if (row[x] != 0) continue;
        const std::uint64_t lo = x > 0 ? x - 1 : 0, hi = x + 1 < width ? x + 1 : x;
        bool near = false;
        for (std::uint64_t n = lo; n <= hi; ++n) {
          near = near || row[n] == kBoundaryPixel || (up && up[n] == kBoundaryPixel) ||
                 (down && down[n] == kBoundaryPixel);
        }
        if (near) row[x] = kNextToBoundary;
      }
    }
  });
  return mask;
}

}  // namespace

std::vector<std::uint8_t> boundary_mask(std::uint64_t width, std::uint64_t height, std::span<const std::int32_t> labels,
                                        WorkPool* pool) {
  return mask_in_bands(width, height, labels, [&](std::size_t minimum_rows, const auto& band) {
    WorkPool::split(pool, height, minimum_rows,
                    [&](std::size_t, std::size_t first, std::size_t end) { band(first, end); });
  });
}

std::vector<std::uint8_t> boundary_mask(std::uint64_t width, std::uint64_t height, std::span<const std::int32_t> labels,
                                        std::uint32_t threads) {
  return mask_in_bands(width, height, labels, [&](std::size_t minimum_rows, const auto& band) {
    WorkPool::chunks(height, minimum_rows, threads, band);
  });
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
                                              std::span<const std::int32_t> indices, double cost_per_color,
                                              WorkPool* pool) {
  const std::uint64_t count = width * height;
  check_invariant(pixels.size() >= count * 4 && indices.size() == count && palette.size() % 4 == 0,
                  "weighted score needs one pixel and one index per raster position");
  const std::vector<std::uint8_t> mask = boundary_mask(width, height, indices, pool);
  const auto colors = palette.size() / 4;
  // Each pixel's squared error is its own; only their single-precision sum
  // runs in pixel order. Runs of pixels are measured on any thread into a
  // few buffers and added up one run after the other, so the sum is the
  // same for every thread count.
  const std::size_t runs = (count + kScoreRun - 1) / kScoreRun;
  const std::size_t slots = pool ? 2 * static_cast<std::size_t>(pool->threads()) : 1;
  std::vector<std::array<float, kScoreRun>> terms(std::min(slots, std::max<std::size_t>(runs, 1)));
  const auto measure = [&](std::size_t run, std::size_t slot) {
    std::optional<SetupCache> setups;
    if (pool) setups.emplace(kRunSetups);
    BlendFit fit;
    std::array<std::int32_t, 9> candidates{};
    std::array<float, 36> candidate_colors{};
    const std::uint64_t begin = run * kScoreRun, end = std::min<std::uint64_t>(begin + kScoreRun, count);
    for (std::uint64_t i = begin; i < end; ++i) {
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
        const auto blend = std::span(candidate_colors).first(n * 4);
        auto ok = setups ? blend_solver::fit_prepared_blend_into(p, blend, *setups, fit)
                         : blend_solver::fit_prepared_blend_into(p, blend, fit);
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
      terms[slot][i - begin] = ((d[0] * d[0] + d[1] * d[1]) + d[2] * d[2]) + d[3] * d[3];
    }
  };
  float sum = 0.0f;
  const auto add = [&](std::size_t run, std::size_t slot) {
    const std::uint64_t length = std::min<std::uint64_t>(kScoreRun, count - run * kScoreRun);
    for (std::uint64_t k = 0; k < length; ++k) sum += terms[slot][k];
  };
  WorkPool::run_in_order(pool, runs, terms.size(), measure, add);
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
