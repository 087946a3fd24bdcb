/*
 * Refuses rasters the encoders could not index or describe, and turns failed allocations into
 * error values. Each encoder runs the input check before anything else, so its later size
 * arithmetic and pixel reads rest on sides and a buffer length that agree.
 */
#include "engine/encode/bitmap_codecs.h"

#include <new>
#include <stdexcept>

namespace quillory::bitmap_codecs {

std::expected<void, BitmapError> check_bitmap_input(std::uint64_t width, std::uint64_t height,
                                                    std::span<const std::uint8_t> bgra) {
  constexpr std::uint64_t kInt32Max = 2147483647;
  // The sides are bounded first, so their 64-bit product stays below 2^62 and cannot wrap. 46340 x
  // 46340 passes with 2147395600 pixels; 46341 x 46341 is refused.
  if (width < 1 || width > kInt32Max || height < 1 || height > kInt32Max ||
      width * height >= (std::uint64_t{1} << 31)) {
    return bitmap_fail("Decoded image dimensions must be positive int32 values with an int32 pixel count.");
  }
  // Without this test the division below would hide up to three stray bytes.
  if (bgra.size() % 4 != 0) return bitmap_fail("BGRA pixels must contain four byte channels per pixel.");
  if (bgra.size() / 4 != width * height) {
    return bitmap_fail("Bitmap encoding needs one BGRA pixel for each image position.");
  }
  return {};
}

std::string not_enough_memory(std::uint64_t width, std::uint64_t height) {
  return "Not enough memory for a " + std::to_string(width) + " x " + std::to_string(height) + " bitmap.";
}

std::expected<std::vector<std::uint8_t>, BitmapError> allocate_zeroed(std::size_t bytes, std::uint64_t width,
                                                                      std::uint64_t height) {
  try {
    return std::vector<std::uint8_t>(bytes, 0);
  } catch (const std::bad_alloc&) {
    return bitmap_fail(not_enough_memory(width, height));
  } catch (const std::length_error&) {
    // A vector throws this, not bad_alloc, when the request passes its max_size.
    return bitmap_fail(not_enough_memory(width, height));
  }
}

std::expected<std::unique_ptr<std::uint8_t[]>, BitmapError> allocate_bytes(std::size_t bytes, std::uint64_t width,
                                                                           std::uint64_t height) {
  // The bytes are left indeterminate, and the nothrow form gives null instead of throwing.
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[bytes]);
  if (!buffer) return bitmap_fail(not_enough_memory(width, height));
  return buffer;
}

}  // namespace quillory::bitmap_codecs
