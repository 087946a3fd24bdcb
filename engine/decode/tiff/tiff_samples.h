#pragma once
// TIFF sample layout: the array of every sample of the image, the scaling of
// raw samples to 0..255, the byte-order helpers and the two predictors.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "engine/core/pixel_input.h"

namespace quillory {

// Every sample of the image, pixel-interleaved in row-major order, scaled to
// 0..255 except palette indices. Only the first `stride` sample slots of each
// pixel are kept: the colour channels and alpha; further extra samples are
// never looked at. The array holds only the rows that decoded blocks reached
// (`cover_rows`), so a file whose data ends early never reserves the whole
// image; slots no block wrote stay 0.
struct TiffSamples {
  enum class Kind { bytes, indices, floats };
  Kind kind = Kind::bytes;
  std::uint64_t stride = 1;      // kept slots per pixel
  std::uint64_t row_length = 0;  // elements per image row: width * stride
  std::uint64_t height = 0;      // rows of the image
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint32_t> indices;
  std::vector<float> floats;

  double get(std::uint64_t index) const;
  void set(std::uint64_t index, double value);
  // Makes the first `rows` image rows exist, new slots 0.
  void cover_rows(std::uint64_t rows);
};

namespace tiff_samples {

// A finite value cut to an integer and reduced modulo 2^32; not finite gives 0.
std::uint32_t wrap_u32(double value);
// The low 8 bits of wrap_u32: how every stored byte is made.
std::uint8_t byte_rule(double value);

// A raw sample scaled to 0..255: 16-bit grey tiles keep their high byte,
// 32-bit integers are divided by 16843009 with rounding, floats are taken as
// 0..1, other integers scaled by 255 / (2^bits - 1) and rounded; NaN stays NaN.
double sample_quantum(double value, std::uint64_t bits_per_sample, std::uint64_t sample_format,
                      bool sixteen_bit_grey_tile);

// Undoes the horizontal predictor in place on 8- or 16-bit samples in the
// file's byte order; fails when the block holds fewer bytes than its rows.
std::expected<void, InputError> undo_horizontal(std::span<std::uint8_t> block, std::uint64_t block_width,
                                                std::uint64_t rows, std::uint64_t bits_per_sample,
                                                std::uint64_t samples_per_block_pixel, bool little_endian);
// Undoes the floating-point predictor in place: byte deltas, then the byte
// planes put back together, each sample ending little-endian.
void undo_floating(std::span<std::uint8_t> block, std::uint64_t block_width, std::uint64_t rows,
                   std::uint64_t bits_per_sample, std::uint64_t samples_per_block_pixel);

// The little-endian unsigned integer of `size` bytes at `offset`.
std::expected<std::uint64_t, InputError> uint(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                                              std::uint64_t size);
// The `count` bytes at `offset`, when they lie inside the sequence.
std::expected<std::span<const std::uint8_t>, InputError> bounded(std::span<const std::uint8_t> bytes,
                                                                 std::uint64_t offset, std::uint64_t count);

}  // namespace tiff_samples
}  // namespace quillory
