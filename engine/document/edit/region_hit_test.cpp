/*
 * Finds the region at a point by an even-odd test of contour polygons, with the label image giving
 * the order in which they are tried. Both public functions pass their node and region lists to
 * find_region, which turns the point into a pixel, tests the region labelled there, then widens
 * the search in square rings. The pixel only steers the search: every polygon test uses the
 * unrounded x and y. The first polygon that contains the point ends the search.
 */
#include "engine/document/edit/region_hit_test.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "engine/core/broken_invariant.h"
#include "engine/core/numeric.h"

namespace quillory::vector_output {

namespace {

template <class NodeList>
bool polygon_contains(const NodeList& nodes, std::span<const std::uint64_t> contour, double x, double y) {
  if (contour.empty()) return false;
  bool inside = false;
  const auto* a = &checked_at(nodes, contour.back());
  for (std::uint64_t id : contour) {
    const auto* b = &checked_at(nodes, id);
    // An edge counts only when exactly one end has a y above the point's, so a vertex shared by
    // two edges is not counted twice. Horizontal edges fail this test, which also keeps the
    // division away from zero.
    if ((y < a->y) != (y < b->y) && x < (b->x - a->x) * (y - a->y) / (b->y - a->y) + a->x) inside = !inside;
    a = b;
  }
  return inside;
}

std::int32_t pixel_coordinate(double v) {
  const double t = std::trunc(v);
  // The negated form catches NaN as well, which becomes 0.
  if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return 0;
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(t))));
}

template <class NodeList, class RegionList>
std::int64_t find_region(std::int32_t width, std::int32_t height, std::span<const std::int32_t> labels,
                         const NodeList& nodes, const RegionList& regions, double x, double y) {
  const std::int32_t px = pixel_coordinate(x);
  const std::int32_t py = pixel_coordinate(y);
  if (px < 0 || py < 0 || px >= width || py >= height) return -1;
  check_invariant(labels.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                  "hit test labels do not match the image size");
  auto label_at = [&](std::int64_t cx, std::int64_t cy) {
    return labels[static_cast<std::size_t>(cy) * static_cast<std::size_t>(width) + static_cast<std::size_t>(cx)];
  };
  auto contains = [&](std::int32_t label) {
    check_invariant(label >= 0, "hit test label is not a region");
    return polygon_contains(nodes, checked_at(regions, static_cast<std::size_t>(label)).contour, x, y);
  };
  const std::int32_t first = label_at(px, py);
  if (contains(first)) return first;
  std::unordered_set<std::int32_t> tested{first};
  // The distance to the farthest image edge, so the last ring reaches every pixel: width 10,
  // height 4 and pixel (2, 1) give max(2, 7, 1, 2) = 7.
  const std::int64_t reach = std::max({static_cast<std::int64_t>(px), static_cast<std::int64_t>(width) - 1 - px,
                                       static_cast<std::int64_t>(py), static_cast<std::int64_t>(height) - 1 - py});
  for (std::int64_t m = 1; m <= reach; ++m) {
    for (std::int64_t dx = -m; dx <= m; ++dx) {
      const bool edge_column = dx == -m || dx == m;
      // The two outer columns are walked in full and the others only at top and bottom, so m = 1
      // visits 3 + 2 + 3 = 8 pixels.
      for (std::int64_t dy = -m; dy <= m; dy += edge_column ? 1 : 2 * m) {
        const std::int64_t cx = px + dx;
        const std::int64_t cy = py + dy;
        if (cx < 0 || cy < 0 || cx >= width || cy >= height) continue;
        const std::int32_t label = label_at(cx, cy);
        // A label met again has already failed, so each polygon is tested once at most.
        if (!tested.insert(label).second) continue;
        if (contains(label)) return label;
      }
    }
  }
  return -1;
}

}  // namespace

std::int64_t find_contour_region(std::int32_t width, std::int32_t height, std::span<const std::int32_t> labels,
                                 const Geometry& geometry, double x, double y) {
  return find_region(width, height, labels, geometry.nodes, geometry.regions, x, y);
}

std::int64_t find_output_region(std::int32_t width, std::int32_t height, std::span<const std::int32_t> labels,
                                const FittedGeometry& geometry, double x, double y) {
  return find_region(width, height, labels, geometry.nodes, geometry.regions, x, y);
}

}  // namespace quillory::vector_output
