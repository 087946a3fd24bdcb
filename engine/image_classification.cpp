/*
 * Scales B, G and R by alpha in a copy of the buffer, rounding toward zero.
 */
#include "engine/image_classification.h"

#include <algorithm>
#include <cmath>

namespace quillory::image_classification {

std::vector<std::uint8_t> premultiply_classifier_pixels(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
  const std::size_t whole = bytes.size() / 4 * 4;
  for (std::size_t i = 0; i < whole; i += 4) {
    // The constant is about 1/255: colour 200 at alpha 128 gives 100.39, which is cut to 100.
    const double a = bytes[i + 3] * 0.00392156862745098;
    for (std::size_t c = 0; c < 3; ++c)
      out[i + c] = static_cast<std::uint8_t>(std::trunc(std::min(255.0, std::max(0.0, bytes[i + c] * a))));
  }
  return out;
}

}  // namespace quillory::image_classification
