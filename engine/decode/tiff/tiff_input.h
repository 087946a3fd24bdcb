#pragma once
// Classic TIFF: the image parameters of the first directory, the assembly of
// its samples into 8-bit BGRA with the alpha, palette and CMYK rules, and the
// orientation. The directory, the strip and tile paths, the sample layout and
// the codecs are modules of their own beside this one.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "engine/core/pixel_input.h"
#include "engine/decode/decode_limits.h"

namespace quillory {

struct TiffPixels {
  std::vector<std::uint8_t> bgra;
  std::optional<std::vector<std::uint8_t>> k_plane;  // striped CMYK only
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool has_alpha = false;
  std::uint16_t orientation = 1;
};

namespace tiff_input {

std::expected<DecodedImage, InputError> decode_tiff(std::span<const std::uint8_t> bytes);
// The same, refused with its limit sentence once the header names an image
// beyond `limits`.
std::expected<DecodedImage, InputError> decode_tiff_within(std::span<const std::uint8_t> bytes,
                                                           const DecodeLimits& limits);
// The pixels as stored, before the CMYK composition and the orientation.
std::expected<TiffPixels, InputError> decode_tiff_pixels(std::span<const std::uint8_t> bytes);
// The same, refused with its limit sentence once the header names an image
// beyond `limits`.
std::expected<TiffPixels, InputError> decode_tiff_pixels_within(std::span<const std::uint8_t> bytes,
                                                                const DecodeLimits& limits);

}  // namespace tiff_input
}  // namespace quillory
