#pragma once
// EMF points: logical units (hundredths of a millimetre at 72 points per
// inch) and device pixels of the reference device.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "engine/output/vector_output.h"

namespace quillory::vector_output {

// 0.01 mm per point, with as many decimals as the logical unit has always used.
inline constexpr double kLogicalUnitsPerPoint = 35.27777778;

// A length in points (source pixels) as whole logical units, truncated
// towards zero and wrapped to 32 bits.
std::int32_t emf_logical_units(double points);

// The logical point of a source point (x, y): y flipped upward from `height`.
std::pair<std::int32_t, std::int32_t> transform_emf_point(std::int32_t height, double x, double y);

class EmfDeviceMapper {
 public:
  EmfDeviceMapper(std::array<std::int32_t, 2> pixels, std::array<std::int32_t, 2> millimeters);
  std::expected<std::pair<std::int64_t, std::int64_t>, VectorOutputError> point(double x, double y) const;
  std::expected<std::vector<std::int64_t>, VectorOutputError> frame(std::span<const std::int32_t> values) const;
  const std::array<float, 2>& scale() const { return scale_; }

 private:
  std::array<std::int32_t, 2> pixels_;
  std::array<std::int32_t, 2> millimeters_;
  std::array<float, 2> scale_;
};

}  // namespace quillory::vector_output
