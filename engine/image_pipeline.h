#pragma once
// Decoded pixels become the premultiplied images every stage works on.

#include <cstddef>
#include <cstdint>
#include <vector>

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

namespace image_pipeline {

// The pixel count of a width x height raster held in byte_count bytes. Sizes
// that do not describe the buffer exactly are a programming error: throws
// BrokenInvariant rather than letting any filter read past the buffer.
std::size_t checked_pixel_count(std::uint64_t width, std::uint64_t height, std::size_t byte_count);

}  // namespace image_pipeline
}  // namespace quillory
