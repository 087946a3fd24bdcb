#pragma once
// DXF points: source pixels to drawing inches, and their numeric text.

#include <expected>
#include <string>
#include <utility>

#include "engine/output/vector_output.h"

namespace quillory::vector_output {

std::pair<double, double> transform_dxf_point(const ValidatedOutput& output, double x, double y);
std::expected<std::string, VectorOutputError> format_dxf_coordinate(double value);

}  // namespace quillory::vector_output
