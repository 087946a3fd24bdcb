/*
 * Converts source points to logical units and those to device pixels, and turns pixel bounds back
 * into hundredths of a millimetre for the header's frame.
 */
#include "engine/output/formats/emf_coordinates.h"

#include <cmath>
#include <cstdint>

#include "engine/core/numeric.h"

namespace quillory::vector_output {

// The factor is rounded slightly up, so 72 points give 2540.00000016 and truncate to 2540, exactly
// one inch.
std::int32_t emf_logical_units(double points) { return truncate_wrapping_int32(points * kLogicalUnitsPerPoint); }

std::pair<std::int32_t, std::int32_t> transform_emf_point(std::int32_t height, double x, double y) {
  return {emf_logical_units(x), emf_logical_units(static_cast<double>(height) - y)};
}

EmfDeviceMapper::EmfDeviceMapper(std::array<std::int32_t, 2> pixels, std::array<std::int32_t, 2> millimeters)
    : pixels_(pixels), millimeters_(millimeters) {
  // Pixels per logical unit: 1000 pixels over 250 mm give 0.04.
  for (int a = 0; a < 2; ++a) {
    scale_[a] = static_cast<float>(static_cast<double>(pixels[a]) / (static_cast<double>(millimeters[a]) * 100.0));
  }
}

std::expected<std::pair<std::int64_t, std::int64_t>, VectorOutputError> EmfDeviceMapper::point(double x,
                                                                                               double y) const {
  const float sx = static_cast<float>(x) * scale_[0];
  // Logical y runs upward and device y downward, hence the minus sign.
  const float sy = static_cast<float>(y) * -scale_[1];
  const double f = std::round(static_cast<double>(sx) * 16.0);
  const double g = std::round(static_cast<double>(sy) * 16.0);
  for (double v : {f, g}) {
    // Written as a negated range test so that NaN fails as well.
    if (!(v >= -2147483648.0 && v <= 2147483647.0))
      return output_fail("EMF device coordinates exceed signed 28.4 storage.");
  }
  // Rounds sixteenths to whole pixels, halves upward: 2.5 is 40 and gives 3, -2.5 is -40 and gives
  // -2.
  return std::pair<std::int64_t, std::int64_t>{static_cast<std::int64_t>(std::floor((f + 8.0) * 0.0625)),
                                               static_cast<std::int64_t>(std::floor((g + 8.0) * 0.0625))};
}

std::expected<std::vector<std::int64_t>, VectorOutputError> EmfDeviceMapper::frame(
    std::span<const std::int32_t> values) const {
  std::vector<std::int64_t> out;
  out.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::size_t axis = i % 2;
    if (pixels_[axis] == 0) return output_fail("Division by zero");
    // Even positions use the width, odd ones the height. The product can pass 64 bits.
    const __int128 n = static_cast<__int128>(values[i]) * 100 * millimeters_[axis];
    const __int128 magnitude = n < 0 ? -n : n;
    const __int128 divisor = pixels_[axis] < 0 ? -static_cast<__int128>(pixels_[axis]) : pixels_[axis];
    __int128 q = magnitude / divisor;
    // Rounds halves away from zero, since the sign returns afterwards.
    if (2 * (magnitude % divisor) >= divisor) ++q;
    if (n < 0) q = -q;
    // A result outside int32 becomes -1 instead of an error.
    out.push_back(q < INT32_MIN || q > INT32_MAX ? -1 : static_cast<std::int64_t>(q));
  }
  return out;
}

}  // namespace quillory::vector_output
