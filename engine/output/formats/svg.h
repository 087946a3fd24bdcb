#pragma once
// SVG 1.1 output: the drawing in source pixel units (the view box is the
// source size), width and height in points, one path per region.

#include <expected>
#include <string>

#include "engine/output/output_channel.h"
#include "engine/output/vector_output.h"

namespace quillory::svg {

// Writes one complete document through the channel.
VoidOutput serialize_svg(const OutputRequest& request, TextOutput& output);

// The document as the bytes a file would hold (CR LF line ends).
std::expected<std::string, VectorOutputError> export_svg(const OutputRequest& request);

}  // namespace quillory::svg
