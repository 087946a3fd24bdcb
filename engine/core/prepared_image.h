#pragma once
// The premultiplied images every stage after decoding works on.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/broken_invariant.h"
#include "engine/core/checked_math.h"

namespace quillory {

// BGRA bytes whose blue, green and red are premultiplied by alpha; exactly
// width * height * 4 bytes. Copies are deep.
struct PreparedImage {
  std::vector<std::uint8_t> pixels;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool operator==(const PreparedImage&) const = default;
};

// The prepared source together with its working-size copy.
struct ImageState {
  PreparedImage source;
  PreparedImage working;
};

namespace prepared_image {

// The pixel count of a BGRA buffer of width x height. Dimensions
// that do not describe the buffer exactly are a programming error: throws
// BrokenInvariant rather than letting any filter read past the buffer.
inline std::size_t checked_pixel_count(std::uint64_t width, std::uint64_t height, std::size_t byte_count) {
  const auto pixels = checked_mul<std::uint64_t>(width, height);
  const auto bytes = pixels ? checked_mul<std::uint64_t>(*pixels, 4) : std::nullopt;
  if (!bytes || *bytes != byte_count) {
    throw BrokenInvariant("image dimensions " + std::to_string(width) + " x " + std::to_string(height) +
                          " do not match a buffer of " + std::to_string(byte_count) + " bytes");
  }
  return static_cast<std::size_t>(*pixels);
}

}  // namespace prepared_image
}  // namespace quillory
