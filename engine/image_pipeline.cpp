/*
 * Checks that a raster's dimensions match its buffer length before giving out the pixel count.
 */
#include "engine/image_pipeline.h"

#include "engine/broken_invariant.h"
#include "engine/checked_math.h"

namespace quillory::image_pipeline {

std::size_t checked_pixel_count(std::uint64_t width, std::uint64_t height, std::size_t byte_count) {
  const auto pixels = checked_mul<std::uint64_t>(width, height);
  // An overflow in either product leaves bytes empty and fails like a mismatch; 2 x 3 needs
  // exactly 24 bytes.
  const auto bytes = pixels ? checked_mul<std::uint64_t>(*pixels, 4) : std::nullopt;
  if (!bytes || *bytes != byte_count) {
    throw BrokenInvariant("image dimensions " + std::to_string(width) + " x " + std::to_string(height) +
                          " do not match a buffer of " + std::to_string(byte_count) + " bytes");
  }
  return static_cast<std::size_t>(*pixels);
}

}  // namespace quillory::image_pipeline
