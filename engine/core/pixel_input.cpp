/*
 * Checks pixel buffers, palettes and scoring requests before they are used, and rewrites channel
 * values in two fixed ways. The readers build on each other: the score reader runs the buffer
 * check, then the palette reader, then its own tests on indices and cost, and the first failure
 * ends the call with its sentence. The CMYK step works in the caller's memory and treats a size
 * mismatch as a broken invariant, not as an input error.
 */
#include "engine/core/pixel_input.h"

#include <cmath>

#include "engine/core/broken_invariant.h"

namespace quillory::pixel_input {

namespace {
constexpr std::uint64_t kMaxInt32 = 2147483647;
constexpr std::string_view kBgraSentence = "BGRA pixels must contain four byte channels per pixel.";
}  // namespace

std::expected<std::uint64_t, InputError> image_size(std::uint64_t width, std::uint64_t height) {
  // The sides are bounded before they are multiplied, so the product stays below 2^62 and cannot
  // wrap in 64 bits. 50000 by 50000 passes the side tests but is refused, because 2,500,000,000
  // exceeds 2147483647.
  if (width < 1 || width > kMaxInt32 || height < 1 || height > kMaxInt32 || width * height > kMaxInt32) {
    return fail("Decoded image dimensions must be positive int32 values with an int32 pixel count.");
  }
  return width * height;
}

std::expected<void, InputError> validate_bgra(std::span<const std::uint8_t> bgra) {
  // An empty buffer passes as zero pixels.
  if (bgra.size() % 4 != 0) return fail(kBgraSentence);
  return {};
}

std::expected<Palette, InputError> read_palette_colors(std::span<const double> channels) {
  if (channels.empty() || channels.size() % 4 != 0) {
    return fail("Palette must contain four normalized BGRA channels per color.");
  }
  Palette out;
  out.reserve(channels.size());
  for (double c : channels) {
    // NaN would slip through both comparisons, so finiteness is tested as well.
    if (!std::isfinite(c) || c < 0.0 || c > 1.0) {
      return fail("Palette channels must be finite numbers from 0 to 1.");
    }
    out.push_back(static_cast<float>(c));
  }
  return out;
}

std::expected<Palette, InputError> read_palette_input(std::span<const std::uint8_t> bgra,
                                                      std::span<const double> channels) {
  if (auto ok = validate_bgra(bgra); !ok) return std::unexpected(ok.error());
  return read_palette_colors(channels);
}

std::expected<PaletteScoreInput, InputError> read_palette_score_input(std::span<const std::uint8_t> bgra,
                                                                      std::span<const double> channels,
                                                                      std::span<const std::uint64_t> indices,
                                                                      double cost_per_color) {
  if (auto ok = validate_bgra(bgra); !ok) return std::unexpected(ok.error());
  auto palette = read_palette_colors(channels);
  if (!palette) return std::unexpected(palette.error());
  if (indices.size() != bgra.size() / 4) return fail("Score needs one palette index per BGRA pixel.");
  const std::uint64_t colors = palette->size() / 4;
  for (std::uint64_t i : indices) {
    if (i >= colors) return fail("Score indices must identify existing palette colors.");
  }
  // The cost must also survive narrowing: 1e39 is finite as a double but infinite as a float. The
  // result still keeps the double.
  if (!std::isfinite(cost_per_color) || !std::isfinite(static_cast<float>(cost_per_color))) {
    return fail("costPerColor must be a finite float32 number.");
  }
  PaletteScoreInput out;
  out.palette = std::move(*palette);
  out.indices.reserve(indices.size());
  // Every index is below the colour count, itself far below 2^31.
  for (std::uint64_t i : indices) out.indices.push_back(static_cast<std::int32_t>(i));
  out.cost_per_color = cost_per_color;
  return out;
}

std::expected<PaletteScoreInput, InputError> read_palette_score_input(std::span<const std::uint8_t> bgra,
                                                                      std::span<const double> channels,
                                                                      std::span<const std::int64_t> indices,
                                                                      double cost_per_color) {
  // Negative indices wrap to huge values and fail the palette-range check.
  const std::vector<std::uint64_t> unsigned_indices(indices.begin(), indices.end());
  return read_palette_score_input(bgra, channels, std::span<const std::uint64_t>(unsigned_indices), cost_per_color);
}

std::vector<float> quantize_sixteen_bit_channels(std::span<const float> channels) {
  std::vector<float> out;
  out.reserve(channels.size());
  for (float v : channels) {
    // The product is formed in double, where 24 bits of float times 16 bits is exact. 0.5 gives
    // 32767.5, rounds to 32768 and comes back as about 0.5000076.
    out.push_back(static_cast<float>(std::round(static_cast<double>(v) * 65535.0) / 65535.0));
  }
  return out;
}

void normalize_cmyk_pixels(std::span<std::uint8_t> bgra, std::span<const std::uint8_t> k) {
  check_invariant(bgra.size() >= k.size() * 4, "CMYK pixels need four bytes for every K byte");
  for (std::size_t p = 0; p < k.size(); ++p) {
    const unsigned inv_k = 255u - k[p];
    for (std::size_t c = 0; c < 3; ++c) {
      std::uint8_t& byte = bgra[p * 4 + c];
      // Adding 127 before the division rounds to nearest. With byte 55 and K 55 this is (200 * 200
      // + 127) / 255 = 157. The fourth byte of the pixel is left alone.
      byte = static_cast<std::uint8_t>(((255u - byte) * inv_k + 127u) / 255u);
    }
  }
}

}  // namespace quillory::pixel_input
