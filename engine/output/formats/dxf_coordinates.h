#pragma once
// DXF points: source pixels to drawing inches, and their numeric text.

#include <expected>
#include <string>
#include <utility>

#include "engine/output/vector_output.h"

namespace quillory::vector_output {

std::pair<double, double> transform_dxf_point(const ValidatedOutput& output, double x, double y);

// transform_output_coordinate from source to output units (scale `output`,
// divisor `source`), bit for bit. Where every step's result is a normal
// double or zero, IEEE arithmetic rounds each step exactly as the exact
// transform does, so only the other values take the big-integer path.
double scale_dxf_coordinate(double value, std::int32_t source, std::int32_t output, bool flip);
std::expected<std::string, VectorOutputError> format_dxf_coordinate(double value);

}  // namespace quillory::vector_output
