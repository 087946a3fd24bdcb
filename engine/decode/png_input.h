#pragma once
// PNG decoding: every standard colour type and bit depth, both interlace
// methods and all five row filters, into 8-bit straight-alpha BGRA.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "engine/core/pixel_input.h"
#include "engine/decode/decode_limits.h"

namespace quillory::image_input {

// Decodes a whole PNG file (beginning with the eight-byte signature). Running
// out of memory while decoding is reported as an InputError, not thrown.
std::expected<DecodedImage, InputError> decode_png(std::span<const std::uint8_t> bytes);
// The same, refused with its limit sentence once the header names an image
// beyond `limits`.
std::expected<DecodedImage, InputError> decode_png_within(std::span<const std::uint8_t> bytes,
                                                          const DecodeLimits& limits);

// Reverses the filter of one row: reads the filter byte at `pos` and the
// current.size() row bytes after it, writes the reconstructed row into
// `current` (using `previous`, zeros for a pass's first row) and moves `pos`
// past the row. `bytes_per_pixel` is at least 1.
std::expected<void, InputError> unfilter(std::span<const std::uint8_t> data, std::size_t& pos,
                                         std::span<std::uint8_t> current, std::span<const std::uint8_t> previous,
                                         std::size_t bytes_per_pixel);

// Sample number `index` of a row: the big-endian pair at 2 * index for depth
// 16, the byte at index for depth 8, the bits at bit offset index * depth
// (most significant first) for depths 1, 2 and 4.
std::uint32_t sample_at(std::span<const std::uint8_t> row, std::size_t index, unsigned depth);

}  // namespace quillory::image_input
