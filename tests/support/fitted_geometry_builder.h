#pragma once
// Small fitted geometries built by hand for the vector output and SVG tests:
// fixed nodes and regions outlined by straight edges.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/fit/contour_fitting.h"
#include "engine/output/vector_output.h"

namespace quillory::test_geometry {

// A fixed node at (x, y); returns its index.
inline std::uint64_t add_node(FittedGeometry& g, double x, double y) {
  g.nodes.mutate().push_back(FitNode{x, y, -1, kFitFixed});
  return g.nodes.size() - 1;
}

// A region whose outline is straight edges around the given nodes; edge i
// (from node i to the next) borders `neighbors[i]`.
inline void add_polygon(FittedGeometry& g, std::vector<std::uint64_t> contour, Bgra bgra, std::int32_t parent,
                        const std::vector<std::int64_t>& neighbors) {
  FitRegion r;
  r.contour = contour;
  r.bgra = bgra;
  r.pixel_count = 1;
  r.parent = parent;
  const auto n = static_cast<std::int64_t>(contour.size());
  for (std::int64_t i = 0; i < n; ++i) {
    r.edges.mutate().push_back(FitEdge{i, kEdgeStraight, neighbors.at(static_cast<std::size_t>(i)),
                                       static_cast<std::int64_t>(contour[i]),
                                       static_cast<std::int64_t>(contour[(i + 1) % n]), i, (i + 1) % n});
  }
  g.regions.push_back(std::move(r));
}

// The same with every edge bordering `neighbor`.
inline void add_polygon(FittedGeometry& g, std::vector<std::uint64_t> contour, Bgra bgra, std::int32_t parent,
                        std::int64_t neighbor) {
  const std::vector<std::int64_t> neighbors(contour.size(), neighbor);
  add_polygon(g, std::move(contour), bgra, parent, neighbors);
}

}  // namespace quillory::test_geometry
