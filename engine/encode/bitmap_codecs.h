#pragma once
// What the four bitmap encoders share: their input (a BGRA raster, 4 bytes
// per pixel in blue, green, red, alpha order, rows top to bottom, no row
// padding), their error, the checks every one of them makes first, and
// allocations that answer a sentence instead of ending the process.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quillory {

struct BitmapError {
  std::string message;
  bool operator==(const BitmapError&) const = default;
};

namespace bitmap_codecs {

using Encoded = std::expected<std::vector<std::uint8_t>, BitmapError>;

inline std::unexpected<BitmapError> bitmap_fail(std::string message) {
  return std::unexpected(BitmapError{std::move(message)});
}

// Positive int32 sides with an int32 pixel count, and one four-byte pixel per
// image position.
std::expected<void, BitmapError> check_bitmap_input(std::uint64_t width, std::uint64_t height,
                                                    std::span<const std::uint8_t> bgra);

// "Not enough memory for a {W} x {H} bitmap."
std::string not_enough_memory(std::uint64_t width, std::uint64_t height);

// A zero-filled buffer of `bytes`, or the sentence above when the machine
// cannot provide it.
std::expected<std::vector<std::uint8_t>, BitmapError> allocate_zeroed(std::size_t bytes, std::uint64_t width,
                                                                      std::uint64_t height);

// The same without zero-filling, for buffers that are written whole before
// they are read.
std::expected<std::unique_ptr<std::uint8_t[]>, BitmapError> allocate_bytes(std::size_t bytes, std::uint64_t width,
                                                                           std::uint64_t height);

}  // namespace bitmap_codecs
}  // namespace quillory
