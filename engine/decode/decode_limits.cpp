/*
 * Tests the single-side bounds first, then builds the pixel count and from it the byte count, so
 * the second product starts from a count already known to fit.
 */
#include "engine/decode/decode_limits.h"

#include "engine/core/checked_math.h"

namespace quillory::decode_limits {

std::expected<void, InputError> check(const DecodeLimits& limits, std::uint64_t width, std::uint64_t height) {
  if (width > limits.max_width) return pixel_input::fail("The image is wider than the decoding limits allow.");
  if (height > limits.max_height) return pixel_input::fail("The image is taller than the decoding limits allow.");
  const auto pixels = checked_mul(width, height);
  // An empty result from checked_mul means the product did not fit, which counts as over the
  // bound.
  if (!pixels || *pixels > limits.max_pixels) {
    return pixel_input::fail("The image has more pixels than the decoding limits allow.");
  }
  const auto bytes = checked_mul(*pixels, std::uint64_t{4});
  if (!bytes || *bytes > limits.max_bytes) {
    return pixel_input::fail("The image needs more memory than the decoding limits allow.");
  }
  return {};
}

}  // namespace quillory::decode_limits
