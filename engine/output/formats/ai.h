#pragma once
// Adobe Illustrator 5 output: the fixed PostScript header of DSC and
// Illustrator comments with the procedure-set prolog and setup calls, one
// layer, every region as a painted path (a compound path inside a group when
// the region has holes), and the fixed trailer. Only the drawing size varies
// in the header. Coordinates are output points with the origin at the bottom
// left; alpha is not expressed, so regions below alpha 51 are left out.

#include <expected>
#include <string>

#include "engine/output/output_channel.h"
#include "engine/output/vector_output.h"

namespace quillory::ai {

// Writes the whole file through the channel; nothing is written when the
// request is refused.
VoidOutput serialize_ai(const OutputRequest& request, TextOutput& output);

// The file as the bytes a file would hold (CR LF line ends).
std::expected<std::string, VectorOutputError> export_ai(const OutputRequest& request);

}  // namespace quillory::ai
