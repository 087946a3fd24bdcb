/*
 * Stores the image's samples in one of three element types and holds the arithmetic that brings
 * raw file samples to that form. get reads whichever vector is in use as a double, set converts to
 * its element type, and cover_rows must have made a slot exist before either touches it. The free
 * functions scale raw samples, undo the predictors in place on a block, and read bounds-checked
 * integers and ranges. Predictors store differences between raw values, so they have to be undone
 * before scaling.
 */
#include "engine/decode/tiff/tiff_samples.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/checked_math.h"
#include "engine/decode/bounded_growth.h"

namespace quillory {

namespace {

constexpr std::string_view kIncomplete = "TIFF field data is incomplete.";

}  // namespace

// A double holds each of the three element types exactly, so reading loses nothing. The index is
// not checked here.
double TiffSamples::get(std::uint64_t index) const {
  switch (kind) {
    case Kind::bytes: return bytes[index];
    case Kind::indices: return indices[index];
    case Kind::floats: return floats[index];
  }
  return 0;
}

void TiffSamples::set(std::uint64_t index, double value) {
  switch (kind) {
    case Kind::bytes: bytes[index] = tiff_samples::byte_rule(value); break;
    case Kind::indices: indices[index] = tiff_samples::wrap_u32(value); break;
    case Kind::floats: floats[index] = static_cast<float>(value); break;
  }
}

void TiffSamples::cover_rows(std::uint64_t rows) {
  // The caller checked that the whole image, width * height * stride slots,
  // stays below 2^31 * 5.
  const std::uint64_t limit = height * row_length;
  // Rows past the image are cut off: tiles 64 rows high over an image of 100 rows may ask for 128
  // and get 100.
  const std::uint64_t size = std::min(rows, height) * row_length;
  switch (kind) {
    case Kind::bytes: grow_within(bytes, size, limit); break;
    case Kind::indices: grow_within(indices, size, limit); break;
    case Kind::floats: grow_within(floats, size, limit); break;
  }
}

namespace tiff_samples {

std::uint32_t wrap_u32(double value) {
  if (value >= 0 && value < 4294967296.0) return static_cast<std::uint32_t>(value);
  if (!std::isfinite(value)) return 0;
  // Converting an out-of-range double to an integer is undefined, so the value is reduced first.
  // 4294967301 gives 5, and -1 gives 4294967295, whose low byte is 255.
  double reduced = std::fmod(std::trunc(value), 4294967296.0);
  if (reduced < 0) reduced += 4294967296.0;
  return static_cast<std::uint32_t>(reduced);
}

std::uint8_t byte_rule(double value) { return static_cast<std::uint8_t>(wrap_u32(value) & 0xFFu); }

std::expected<std::uint64_t, InputError> uint(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                                              std::uint64_t size) {
  // Subtracting from the size avoids the overflow that offset + size could have. More than 8 bytes
  // would shift past the 64-bit result.
  if (offset > bytes.size() || size > bytes.size() - offset || size > 8) return pixel_input::fail(kIncomplete);
  std::uint64_t value = 0;
  for (std::uint64_t k = 0; k < size; ++k) value |= std::uint64_t{bytes[offset + k]} << (8 * k);
  return value;
}

std::expected<std::span<const std::uint8_t>, InputError> bounded(std::span<const std::uint8_t> bytes,
                                                                 std::uint64_t offset, std::uint64_t count) {
  const auto end = checked_add(offset, count);
  if (!end || *end > bytes.size()) return pixel_input::fail(kIncomplete);
  // A view into the caller's bytes, valid as long as they are.
  return bytes.subspan(offset, count);
}

double sample_quantum(double value, std::uint64_t bits_per_sample, std::uint64_t sample_format,
                      bool sixteen_bit_grey_tile) {
  if (sixteen_bit_grey_tile) return static_cast<double>(wrap_u32(value) >> 8);
  if (bits_per_sample == 32 && sample_format != 3) {
    // Rounds v / 16843009 (that is v * 255 / (2^32 - 1)) without leaving integers.
    return static_cast<double>((std::uint64_t{wrap_u32(value)} + 8421504u) / 16843009u);
  }
  double scaled = value * 255.0;
  if (sample_format == 3) {
    scaled = static_cast<float>(scaled);
  } else {
    // The largest unsigned value of the depth maps to 255: a 4-bit 7 becomes 7 * 255 / 15 = 119.
    scaled /= static_cast<double>((std::uint64_t{1} << bits_per_sample) - 1);
  }
  if (std::isnan(scaled)) return scaled;
  // Negative samples end at 0 and floats above 1 at 255. Clamping here matters because byte_rule
  // would wrap them.
  return std::clamp(std::floor(scaled + 0.5), 0.0, 255.0);
}

std::expected<void, InputError> undo_horizontal(std::span<std::uint8_t> block, std::uint64_t block_width,
                                                std::uint64_t rows, std::uint64_t bits_per_sample,
                                                std::uint64_t samples_per_block_pixel, bool little_endian) {
  const std::uint64_t sample_bytes = bits_per_sample / 8;
  const std::uint64_t spb = samples_per_block_pixel;
  const auto per_row = checked_product<std::uint64_t>({block_width, spb});
  // The products are checked for overflow before they are compared with the block, since all later
  // indexing relies on them.
  const auto total = per_row ? checked_product<std::uint64_t>({*per_row, rows, sample_bytes}) : std::nullopt;
  if (!total || *total > block.size()) return pixel_input::fail(kIncomplete);
  if (sample_bytes == 1) {
    for (std::uint64_t y = 0; y < rows; ++y) {
      std::uint8_t* row = block.data() + y * *per_row;
      // Adds the same channel of the pixel before. Going left to right is essential, as that pixel
      // must already be restored: 10 20 30, 1 2 3 becomes 10 20 30, 11 22 33. The first pixel is
      // stored whole.
      for (std::uint64_t i = spb; i < *per_row; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - spb]);
    }
    return {};
  }
  // From here samples are taken as two bytes wide, so callers may pass depths of 8 or 16 only.
  for (std::uint64_t y = 0; y < rows; ++y) {
    std::uint8_t* row = block.data() + y * *per_row * 2;
    auto get = [&](std::uint64_t i) -> unsigned {
      return little_endian ? row[2 * i] | (row[2 * i + 1] << 8) : (row[2 * i] << 8) | row[2 * i + 1];
    };
    for (std::uint64_t i = spb; i < *per_row; ++i) {
      // Sums wrap modulo 65536, which is how negative differences work: 5 + 0xFFFF gives 4. The
      // result goes back in the file's byte order.
      const unsigned sum = (get(i) + get(i - spb)) & 0xFFFFu;
      if (little_endian) {
        row[2 * i] = static_cast<std::uint8_t>(sum);
        row[2 * i + 1] = static_cast<std::uint8_t>(sum >> 8);
      } else {
        row[2 * i] = static_cast<std::uint8_t>(sum >> 8);
        row[2 * i + 1] = static_cast<std::uint8_t>(sum);
      }
    }
  }
  return {};
}

void undo_floating(std::span<std::uint8_t> block, std::uint64_t block_width, std::uint64_t rows,
                   std::uint64_t bits_per_sample, std::uint64_t samples_per_block_pixel) {
  const std::uint64_t sample_bytes = bits_per_sample / 8;
  const std::uint64_t spb = samples_per_block_pixel;
  const std::uint64_t row_samples = block_width * spb;
  const std::uint64_t row_bytes = row_samples * sample_bytes;
  std::vector<std::uint8_t> rebuilt(row_bytes);
  // Stops at the last row that lies wholly inside the block; a partial row stays as it is.
  for (std::uint64_t y = 0; y < rows && (y + 1) * row_bytes <= block.size(); ++y) {
    std::uint8_t* row = block.data() + y * row_bytes;
    // The deltas run over the bytes as stored, spb bytes apart, so they must be summed before the
    // planes are taken apart.
    for (std::uint64_t i = spb; i < row_bytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - spb]);
    // The row holds the samples' most significant bytes first, then the next
    // ones, and so on: little-endian byte k of a sample comes from byte plane
    // (sample_bytes - 1 - k).
    for (std::uint64_t sample = 0; sample < row_samples; ++sample) {
      for (std::uint64_t k = 0; k < sample_bytes; ++k) {
        // For two 4-byte samples A and B the row reads A3 B3 A2 B2 A1 B1 A0 B0. Byte 0 of A comes
        // from index 3 * 2 + 0 = 6. The separate buffer keeps source bytes from being overwritten
        // before they are read.
        rebuilt[sample * sample_bytes + k] = row[(sample_bytes - 1 - k) * row_samples + sample];
      }
    }
    std::memcpy(row, rebuilt.data(), row_bytes);
  }
}

}  // namespace tiff_samples
}  // namespace quillory
