/*
 * Scales points from source pixels to DXF units and turns coordinates into decimal text that keeps
 * its decimal point.
 */
#include "engine/output/formats/dxf_coordinates.h"

#include "engine/exact/decimal_format.h"
#include "engine/output/formats/page_coordinates.h"

namespace quillory::vector_output {

std::pair<double, double> transform_dxf_point(const ValidatedOutput& output, double x, double y) {
  const std::int64_t sw = output.source_width;
  const std::int64_t sh = output.source_height;
  return {transform_output_coordinate(x, sw, output.output_width, 72 * sw, false),
          transform_output_coordinate(y, sh, output.output_height, 72 * sh, true)};
}

std::expected<std::string, VectorOutputError> format_dxf_coordinate(double value) {
  std::string text = decimal_format::fixed_decimal(value, 16);
  // Checked before any zeros are trimmed. PointTexts in dxf.cpp stores each length in one byte and
  // relies on this limit.
  if (text.size() > 255) return output_fail("DXF coordinate exceeds the reference writer's 256-byte numeric field.");
  // Trailing zeros go but one decimal stays: 12.5000000000000000 becomes 12.5, and
  // 3.0000000000000000 becomes 3.0.
  const std::size_t dot = text.find('.');
  if (dot == std::string::npos) return text;
  while (text.size() > dot + 2 && text.back() == '0') text.pop_back();
  return text;
}

}  // namespace quillory::vector_output
