#pragma once
// Bounds on the image a decoder agrees to produce, checked once right after a
// format's header has named the image's size and before any pixel memory is
// taken. The defaults are the largest images any decoder accepts; batch
// thumbnails and previews pass smaller ones.

#include <cstdint>
#include <expected>

#include "engine/core/pixel_input.h"

namespace quillory {

struct DecodeLimits {
  std::uint64_t max_width = 2147483647;   // pixels per row
  std::uint64_t max_height = 2147483647;  // rows
  std::uint64_t max_pixels = 2147483647;  // width * height
  // Bytes of the decoded BGRA pixels, width * height * 4.
  std::uint64_t max_bytes = std::uint64_t{2147483647} * 4;
};

namespace decode_limits {

// Succeeds when an image of width x height pixels lies within every bound;
// otherwise the sentence of the first bound it passes, in the order width,
// height, pixels, bytes. The product is formed without overflow.
std::expected<void, InputError> check(const DecodeLimits& limits, std::uint64_t width, std::uint64_t height);

}  // namespace decode_limits
}  // namespace quillory
