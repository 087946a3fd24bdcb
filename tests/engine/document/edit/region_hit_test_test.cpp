#include "engine/document/edit/region_hit_test.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "engine/core/broken_invariant.h"
#include "tests/support/fitted_geometry_builder.h"

namespace quillory {
namespace {

using test_geometry::add_node;
using test_geometry::add_polygon;

constexpr Bgra kRed{0, 0, 255, 255};
constexpr Bgra kWhite{255, 255, 255, 255};

// Region 0 a 10 x 10 square, region 1 a 4 x 4 square inside it.
FittedGeometry square_with_child() {
  FittedGeometry g;
  auto square = [&](double x, double y, double size) {
    return std::vector<std::uint64_t>{add_node(g, x, y), add_node(g, x + size, y), add_node(g, x + size, y + size),
                                      add_node(g, x, y + size)};
  };
  add_polygon(g, square(0, 0, 10), kWhite, -1, -1);
  add_polygon(g, square(3, 3, 4), kRed, 0, 0);
  return g;
}

TEST(FindRegion, PixelLabelThenRingsThenNothing) {
  // 4 x 4 image: region 1 the 2 x 2 block at (1,1), region 0 around it. The
  // child's polygon is pulled in to (1.5, 1.5)-(3,3) as smoothing might.
  Geometry g;
  for (auto [x, y] :
       std::vector<std::pair<double, double>>{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {1.5, 1.5}, {3, 1.5}, {3, 3}, {1.5, 3}}) {
    g.nodes.push_back(Node{x, y});
  }
  Region outer;
  outer.contour = {0, 1, 2, 3};
  Region inner;
  inner.contour = {4, 5, 6, 7};
  inner.parent = 0;
  g.regions = {outer, inner};
  const std::vector<std::int32_t> labels = {0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0};
  using vector_output::find_contour_region;
  EXPECT_EQ(find_contour_region(4, 4, labels, g, 2.5, 2.5), 1);
  EXPECT_EQ(find_contour_region(4, 4, labels, g, 0.5, 0.5), 0);
  // Pixel (1,1) is labelled 1 but (1.2, 1.2) lies outside its polygon: the
  // first ring finds region 0 (the outer polygon contains every point inside it).
  EXPECT_EQ(find_contour_region(4, 4, labels, g, 1.2, 1.2), 0);
  // Right of the pulled-in edge: outside the child, inside the parent.
  EXPECT_EQ(find_contour_region(4, 4, labels, g, 3.5, 2.0), 0);
  EXPECT_EQ(find_contour_region(4, 4, labels, g, 2.0, 4.0), -1);
  EXPECT_EQ(find_contour_region(4, 4, labels, g, -1.5, 1.0), -1);
  // x in (-1, 0) truncates to column 0 and is then tested: outside every polygon.
  EXPECT_EQ(find_contour_region(4, 4, labels, g, -0.5, 1.0), -1);
  // Two side-by-side regions whose shared boundary was smoothed from x = 2
  // to x = 1.7: at (1.8, 2) the pixel belongs to the left region, the point
  // to the right one, found in the first ring.
  Geometry sides;
  for (auto [x, y] : std::vector<std::pair<double, double>>{{0, 0}, {1.7, 0}, {1.7, 4}, {0, 4}, {4, 0}, {4, 4}}) {
    sides.nodes.push_back(Node{x, y});
  }
  Region left;
  left.contour = {0, 1, 2, 3};
  Region right;
  right.contour = {1, 4, 5, 2};
  sides.regions = {left, right};
  const std::vector<std::int32_t> halves = {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1};
  EXPECT_EQ(find_contour_region(4, 4, halves, sides, 1.8, 2.0), 1);
  EXPECT_EQ(find_contour_region(4, 4, halves, sides, 1.6, 2.0), 0);
  // Labels that name no region, or do not cover the image, are broken invariants.
  const std::vector<std::int32_t> stray = {0, 0, 9, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1};
  EXPECT_THROW(find_contour_region(4, 4, stray, sides, 2.5, 0.5), BrokenInvariant);
  EXPECT_THROW(find_contour_region(4, 4, std::vector<std::int32_t>(3, 0), sides, 0.5, 0.5), BrokenInvariant);
  const std::vector<std::int32_t> one = {0};
  EXPECT_EQ(find_contour_region(1, 1, one, g, 0.5, 0.5), 0);

  FittedGeometry fitted = square_with_child();
  const std::vector<std::int32_t> grid(100, 0);
  EXPECT_EQ(vector_output::find_output_region(10, 10, grid, fitted, 5, 5), 0);
}

}  // namespace
}  // namespace quillory
