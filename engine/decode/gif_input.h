#pragma once
// The first image of a GIF87a or GIF89a file, with its own LZW decompressor.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "engine/core/pixel_input.h"
#include "engine/decode/decode_limits.h"

namespace quillory::gif_input {

std::expected<DecodedImage, InputError> decode_gif(std::span<const std::uint8_t> bytes);
// The same, refused with its limit sentence once the header names an image
// beyond `limits`.
std::expected<DecodedImage, InputError> decode_gif_within(std::span<const std::uint8_t> bytes,
                                                          const DecodeLimits& limits);

// Exactly `pixel_count` colour indices in decoding order; data after the last
// pixel is not examined.
std::expected<std::vector<std::uint8_t>, InputError> decode_lzw(std::span<const std::uint8_t> data,
                                                                unsigned min_code_size, std::uint64_t pixel_count);

// The file bytes and a read position.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // The next n bytes.
  std::expected<std::span<const std::uint8_t>, InputError> take(std::uint64_t n);
  // The concatenated payload of a data sub-block sequence, its zero terminator consumed.
  std::expected<std::vector<std::uint8_t>, InputError> blocks();

  std::uint64_t position() const { return pos_; }
  std::uint64_t remaining() const { return bytes_.size() - pos_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t pos_ = 0;
};

}  // namespace quillory::gif_input
