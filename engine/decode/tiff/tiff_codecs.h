#pragma once
// TIFF block decompression: one strip or tile into exactly the bytes its rows
// occupy. Uncompressed, LZW, PackBits and Deflate live here, JPEG blocks go
// through the JPEG decoder; the fax, NeXT and ThunderScan codecs have files of
// their own. Compressed codecs grow their output as they produce it, never
// beyond the expected length, so a stream that ends early has reserved about
// what it produced.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "engine/core/pixel_input.h"

namespace quillory {

// A block handed to the strip codecs.
struct TiffBlock {
  std::uint64_t width = 0;          // pixels per block row
  std::uint64_t rows = 0;           // rows to decode
  std::uint64_t boundary_unit = 0;  // PackBits packets stay inside it: one row for strips, the whole tile for tiles
  std::uint32_t fill_order = 1;
  std::uint32_t t4_options = 0;
};

namespace tiff_codecs {

// Exactly `expected` bytes from the block's data, or the codec's sentence.
// `scratch` is the ThunderScan row shared by every block of the image.
std::expected<std::vector<std::uint8_t>, InputError> decode_strip(std::span<const std::uint8_t> data,
                                                                  std::uint64_t compression, std::uint64_t expected,
                                                                  const TiffBlock& block,
                                                                  std::vector<std::uint8_t>& scratch);

// A JPEG-compressed block as block_width * rows pixels of interleaved
// samples; the frame must match the block exactly. The tables, when given,
// open the stream in place of the block's own SOI.
std::expected<std::vector<std::uint8_t>, InputError> decode_jpeg_block(
    std::span<const std::uint8_t> data, std::optional<std::span<const std::uint8_t>> tables, std::uint64_t block_width,
    std::uint64_t rows, std::uint64_t samples_per_block_pixel, std::uint64_t photometric);

}  // namespace tiff_codecs
}  // namespace quillory
