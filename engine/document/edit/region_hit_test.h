#pragma once
// Which region a point of the image lies in, for the background editor's
// clicks: the contour polygons decide, the label image only says where to
// start looking.

#include <cstdint>
#include <span>

#include "engine/geometry/contour_graph.h"
#include "engine/geometry/fitted_geometry.h"

namespace quillory::vector_output {

// The region whose contour polygon contains the point: first the region of
// the pixel under it, then the regions met in square rings around it; -1
// when none does or the point lies outside the image.
std::int64_t find_contour_region(std::int32_t width, std::int32_t height, std::span<const std::int32_t> labels,
                                 const Geometry& geometry, double x, double y);
std::int64_t find_output_region(std::int32_t width, std::int32_t height, std::span<const std::int32_t> labels,
                                const FittedGeometry& geometry, double x, double y);

}  // namespace quillory::vector_output
