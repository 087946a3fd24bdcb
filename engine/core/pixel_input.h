#pragma once
// The decoded image shared by the whole engine, plus the small validators for
// pixel buffers, palettes and colours. Their errors are the engine's one
// error type (engine/core/error.h), of kind input.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/error.h"

namespace quillory {

// 8-bit BGRA, rows top to bottom, straight alpha.
struct DecodedImage {
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
  std::string_view format;           // "png", "bmp", "gif", "jpeg" or "tiff"
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool has_alpha = false;
};

// A flat palette: four single-precision channels (B, G, R, A in 0..1) per colour.
using Palette = std::vector<float>;

struct PaletteScoreInput {
  Palette palette;
  std::vector<std::int32_t> indices;
  double cost_per_color = 0;
};

namespace pixel_input {

// The one way errors are built: converts to any std::expected<T, InputError>.
inline std::unexpected<InputError> fail(std::string_view message) {
  return std::unexpected(InputError{std::string(message)});
}

// width * height when both lie in 1..2147483647 and so does the product.
std::expected<std::uint64_t, InputError> image_size(std::uint64_t width, std::uint64_t height);

std::expected<void, InputError> validate_bgra(std::span<const std::uint8_t> bgra);

std::expected<Palette, InputError> read_palette_colors(std::span<const double> channels);

std::expected<Palette, InputError> read_palette_input(std::span<const std::uint8_t> bgra,
                                                      std::span<const double> channels);

std::expected<PaletteScoreInput, InputError> read_palette_score_input(std::span<const std::uint8_t> bgra,
                                                                      std::span<const double> channels,
                                                                      std::span<const std::uint64_t> indices,
                                                                      double cost_per_color);
// The same for signed indices as the scoring calls take them; negative ones
// fail the palette-range check.
std::expected<PaletteScoreInput, InputError> read_palette_score_input(std::span<const std::uint8_t> bgra,
                                                                      std::span<const double> channels,
                                                                      std::span<const std::int64_t> indices,
                                                                      double cost_per_color);

// Puts each channel on the 16-bit grid: round(v * 65535) / 65535.
std::vector<float> quantize_sixteen_bit_channels(std::span<const float> channels);

// Composes inverted CMY bytes with a K plane into RGB, in place.
void normalize_cmyk_pixels(std::span<std::uint8_t> bgra, std::span<const std::uint8_t> k);

}  // namespace pixel_input
}  // namespace quillory
