#pragma once
// The order in which a fitted geometry is drawn: every region's children and
// hole outlines, and the colour groups of the grouped layout.

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/geometry/fitted_geometry.h"

namespace quillory {

// One edge of a child region, by region number and position in its edge list.
struct EdgeRef {
  std::uint64_t region = 0;
  std::uint64_t edge = 0;
  bool operator==(const EdgeRef&) const = default;
};

inline constexpr std::uint8_t kGroupFirst = 0;
inline constexpr std::uint8_t kGroupLast = 1;
inline constexpr std::uint8_t kGroupSole = 2;
inline constexpr std::uint8_t kGroupMiddle = 3;

struct OutputShapes {
  std::vector<std::vector<std::uint64_t>> children;
  std::vector<std::vector<std::vector<EdgeRef>>> holes;
  std::vector<std::pair<std::uint64_t, std::uint8_t>> color_order;  // region, group marker
  bool operator==(const OutputShapes&) const = default;
};

namespace vector_output {

// Children, holes and colour groups of a geometry accepted by read_vector_output.
OutputShapes assemble_output_shapes(const FittedGeometry& geometry);

}  // namespace vector_output
}  // namespace quillory
