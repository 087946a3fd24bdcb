#pragma once
// ASCII DXF output (AutoCAD 2000, "AC1015"): the outlines of the regions on
// named layers, no fill. Straight edges become LINE entities; each cubic
// becomes one SPLINE (splines mode) or a chain of LINEs that follows it
// (sparse-lines and dense-lines modes). The frame around the entities comes
// from the DXF container tables.

#include <expected>
#include <string>

#include "engine/output/output_channel.h"
#include "engine/output/vector_output.h"

namespace quillory::dxf {

inline constexpr std::int32_t kCurveSplines = 0;
inline constexpr std::int32_t kCurveSparseLines = 1;
inline constexpr std::int32_t kCurveDenseLines = 2;

// Writes the whole file; the request carries the palette (four normalized
// B, G, R, A floats per colour) and the curve mode.
VoidOutput serialize_dxf(const OutputRequest& request, TextOutput& output);

// The file as the bytes a file would hold (CR LF line ends).
std::expected<std::string, VectorOutputError> export_dxf(const OutputRequest& request);

// "color#" and R, G, B, A as two lower-case hexadecimal digits each.
std::string color_name(const Bgra& bgra);

}  // namespace quillory::dxf
