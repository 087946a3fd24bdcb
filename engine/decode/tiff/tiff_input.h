#pragma once
// Classic TIFF: the first image file directory, strips and tiles, every
// compression the reader knows, and the assembly of samples into 8-bit BGRA.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "engine/core/pixel_input.h"

namespace quillory {

// The first directory of a file: every entry's values as doubles, keyed by tag.
struct Directory {
  std::span<const std::uint8_t> bytes;
  std::map<std::uint16_t, std::vector<double>> fields;
  bool little_endian = true;

  bool has(std::uint16_t tag) const { return fields.contains(tag); }
  // The first value of the tag saturated to an unsigned 64-bit integer, or the
  // default when the tag is absent or empty.
  std::uint64_t n(std::uint16_t tag, std::uint64_t fallback) const;
};

// Every sample of the image, pixel-interleaved, scaled to 0..255 except
// palette indices. Only the first `stride` sample slots of each pixel are kept:
// the colour channels and alpha; further extra samples are never looked at.
struct Samples {
  enum class Kind { bytes, indices, floats };
  Kind kind = Kind::bytes;
  std::uint64_t stride = 1;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint32_t> indices;
  std::vector<float> floats;

  double get(std::uint64_t index) const;
  void set(std::uint64_t index, double value);
};

// A block handed to the strip codecs.
struct BlockRecord {
  std::uint64_t width = 0;
  std::uint64_t rows = 0;
  std::uint64_t boundary_unit = 0;  // PackBits: one row for strips, the whole tile for tiles
  std::uint32_t fill_order = 1;
  std::uint32_t t4_options = 0;
};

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
std::expected<TiffPixels, InputError> decode_tiff_pixels(std::span<const std::uint8_t> bytes);

struct SampleResult {
  Samples samples;
  bool tiled = false;
};
std::expected<SampleResult, InputError> read_samples(const Directory& dir, std::uint64_t w, std::uint64_t h,
                                                     std::uint64_t s, std::uint64_t b, std::uint64_t f, bool alpha,
                                                     std::uint64_t kept_slots);

double sample_quantum(double value, std::uint64_t b, std::uint64_t f, bool sixteen_bit_grey_tile);

std::expected<void, InputError> undo_horizontal(std::span<std::uint8_t> block, std::uint64_t bw, std::uint64_t rows,
                                                std::uint64_t b, std::uint64_t spb, bool little_endian);
void undo_floating(std::span<std::uint8_t> block, std::uint64_t bw, std::uint64_t rows, std::uint64_t b,
                   std::uint64_t spb);

std::expected<std::uint64_t, InputError> uint(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                                              std::uint64_t size);
std::expected<std::span<const std::uint8_t>, InputError> bounded(std::span<const std::uint8_t> bytes,
                                                                 std::uint64_t offset, std::uint64_t count);

std::expected<std::vector<std::uint8_t>, InputError> decode_strip(std::span<const std::uint8_t> block,
                                                                  std::uint64_t compression, std::uint64_t expected,
                                                                  const BlockRecord& record,
                                                                  std::vector<std::uint8_t>& scratch);

std::expected<std::vector<std::uint8_t>, InputError> decode_jpeg_block(
    std::span<const std::uint8_t> block, std::optional<std::span<const std::uint8_t>> tables, std::uint64_t bw,
    std::uint64_t rows, std::uint64_t spb, std::uint64_t photometric);

}  // namespace tiff_input
}  // namespace quillory
