#pragma once
// Encapsulated PostScript output (DSC 3.0, EPSF 3.0, language level 3): a
// dated header whose bounding box is the output size in points, optionally
// two-letter operator names, then one filled path per region (one per colour
// run in the grouped-cutouts layout). Coordinates are output points with the
// origin at the bottom left; alpha is not expressed, so regions below alpha 51
// are left out.

#include <expected>
#include <optional>
#include <string>

#include "engine/core/platform.h"
#include "engine/output/output_channel.h"
#include "engine/output/vector_output.h"

namespace quillory::eps {

// Writes one complete file through the channel with the request's EPS options
// (creation date and compact form). Nothing is written when the request or the
// date is refused.
VoidOutput serialize_eps(const OutputRequest& request, TextOutput& output);

// The file as the bytes a file would hold (CR LF line ends).
std::expected<std::string, VectorOutputError> export_eps(const OutputRequest& request);

// The creation date in the classic calendar layout, "Sun Jan  5 09:03:07 2025"
// (day space-padded); none when a field is out of its range, which is how a
// failed local-time conversion shows.
std::optional<std::string> creation_date_text(const platform::LocalTime& time);

}  // namespace quillory::eps
