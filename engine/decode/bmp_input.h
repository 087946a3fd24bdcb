#pragma once
// Windows and OS/2 device-independent bitmaps: core, information (V1..V5) and
// OS/2 2.x headers, bitmap arrays, 1..32 bits per pixel, RLE8, RLE4 and bit fields.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "engine/core/pixel_input.h"
#include "engine/decode/decode_limits.h"

namespace quillory::bmp_input {

std::expected<DecodedImage, InputError> decode_bmp(std::span<const std::uint8_t> bytes);
// The same, refused with its limit sentence once the header names an image
// beyond `limits`.
std::expected<DecodedImage, InputError> decode_bmp_within(std::span<const std::uint8_t> bytes,
                                                          const DecodeLimits& limits);

// Decodes an RLE8 (bits 8) or RLE4 (bits 4) stream starting at `offset` into
// width * rows palette indices in file row order; indices never written stay 0.
std::expected<std::vector<std::uint8_t>, InputError> decode_rle(std::span<const std::uint8_t> bytes,
                                                                std::uint64_t offset, std::uint64_t width,
                                                                std::uint64_t rows, unsigned bits);

// The little-endian 32-bit value at `pos`; the caller has checked that four bytes are there.
std::uint32_t u32le(std::span<const std::uint8_t> bytes, std::uint64_t pos);

// Turns one channel of a 16- or 32-bit pixel into an 8-bit value: a field of
// 8 bits or more gives its top 8 bits, a narrower one its bits repeated.
struct MaskQuantum {
  std::uint32_t mask = 0;
  unsigned shift = 0;                       // leading zero bits of the mask
  unsigned width = 0;                       // leading one bits of mask << shift
  unsigned bits = 0;                        // bits per pixel of the image
  unsigned channel = 0;                     // 0 red, 1 green, 2 blue, 3 alpha
  std::array<std::uint8_t, 128> widened{};  // each value of a field narrower than 8 bits, widened

  static std::expected<MaskQuantum, InputError> make(std::uint32_t mask, unsigned bits, unsigned channel);
  std::uint8_t apply(std::uint32_t pixel) const;
};

}  // namespace quillory::bmp_input
