#pragma once
// Reads a JPEG interchange stream (baseline, extended sequential and
// progressive Huffman frames, 8-bit) into quantised DCT coefficients, one
// block store per component. The pixel side lives in jpeg_input.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "engine/core/pixel_input.h"
#include "engine/core/platform.h"
#include "engine/decode/decode_limits.h"

namespace quillory {

namespace jpeg_coefficients {

// Natural (row-major) position of each zig-zag index, ITU-T T.81 Figure A.6.
inline constexpr std::array<std::uint8_t, 64> kZigZag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// A std::vector of n copies of value, advised for huge pages before it is filled.
template <class T>
std::vector<T> large_vector(std::size_t n, T value) {
  std::vector<T> v;
  v.reserve(n);
  platform::advise_large_buffer(v.data(), n * sizeof(T));
  v.assign(n, value);
  return v;
}

// A zeroed block store taken from calloc: pages a scan never writes are never
// touched, so a large frame whose data stops early costs little memory.
class CoefficientStore {
 public:
  CoefficientStore() = default;
  // Empty when the allocation fails; the caller reports that.
  static CoefficientStore zeroed(std::size_t values);
  std::int32_t* data() { return data_.get(); }
  const std::int32_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  struct Free {
    void operator()(std::int32_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::int32_t[], Free> data_;
  std::size_t size_ = 0;
};

}  // namespace jpeg_coefficients

struct JpegComponent {
  std::uint8_t id = 0;
  std::uint8_t horizontal = 1;  // sampling factors, 1..4
  std::uint8_t vertical = 1;
  std::uint8_t quantization_selector = 0;
  std::array<std::uint16_t, 64> quantization{};  // natural order, copied at EOI
  std::uint64_t block_columns = 0;
  std::uint64_t block_rows = 0;
  std::uint64_t blocks_per_line = 0;
  std::uint64_t stored_block_rows = 0;  // MCU rows * vertical factor
  // 64 values per block in natural order. Stays empty until the first scan
  // that names the component; an empty store reads as all zeros.
  jpeg_coefficients::CoefficientStore coefficients;
  std::int32_t dc_predictor = 0;

  // The 64 values of block (row, column), or nullptr when no scan touched
  // this component.
  const std::int32_t* block(std::uint64_t row, std::uint64_t column) const;
};

struct JfifInfo {
  bool present = false;
  std::uint8_t version_major = 0;
  std::uint8_t version_minor = 0;
  std::uint8_t density_unit = 0;
  std::uint16_t density_x = 0;
  std::uint16_t density_y = 0;
  std::uint8_t thumbnail_width = 0;
  std::uint8_t thumbnail_height = 0;
  std::vector<std::uint8_t> thumbnail;
};

struct AdobeInfo {
  bool present = false;
  std::uint8_t version = 0;
  std::uint16_t flags0 = 0;
  std::uint16_t flags1 = 0;
  std::uint8_t transform = 0;
};

struct JpegCoefficients {
  std::vector<JpegComponent> components;  // SOF order
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  unsigned hmax = 1;
  unsigned vmax = 1;
  std::uint64_t mcu_columns = 0;
  std::uint64_t mcu_rows = 0;
  bool progressive = false;
  JfifInfo jfif;
  AdobeInfo adobe;
};

namespace jpeg_coefficients {

std::expected<JpegCoefficients, InputError> read_jpeg_coefficients(std::span<const std::uint8_t> bytes);
// The same, refused with its limit sentence once the header names an image
// beyond `limits`.
std::expected<JpegCoefficients, InputError> read_jpeg_coefficients_within(std::span<const std::uint8_t> bytes,
                                                                          const DecodeLimits& limits);

}  // namespace jpeg_coefficients
}  // namespace quillory
