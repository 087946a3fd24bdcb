/*
 * Builds tiny fitted geometries from squares and checks the scenes made from them: the path
 * segments of a region with a hole, the packed color of a shape, and which regions end up in the
 * vector scene and which in the removed one. A test adds squares to its own geometry, wraps it in
 * a request and passes that to a Scene factory. The request holds a plain pointer to the geometry,
 * so the geometry has to outlive the call.
 */
#include "gui/worker/scene.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/fitted_geometry_builder.h"

namespace quillory::gui {
namespace {

using test_geometry::add_node;
using test_geometry::add_polygon;

void square(FittedGeometry& g, double x, double y, double size, Bgra bgra, std::int32_t parent = -1) {
  add_polygon(g,
              {add_node(g, x, y), add_node(g, x + size, y), add_node(g, x + size, y + size), add_node(g, x, y + size)},
              bgra, parent, std::int64_t{parent});
}

OutputRequest request_of(const FittedGeometry& g, const std::vector<std::int64_t>& hidden) {
  OutputRequest request;
  request.geometry = &g;
  request.hidden_regions = hidden;
  request.source_width = 16;
  request.source_height = 10;
  request.layout = kLayoutCutouts;
  return request;
}

// The enumerators must follow the order of the alternatives in Segment, because kinds() casts the
// variant index straight to this type. Reordering one without the other still compiles.
enum Kind { kMove, kLine, kCubic, kClose };
std::vector<Kind> kinds(const Shape& shape) {
  std::vector<Kind> out;
  for (const Segment& s : shape.segments) out.push_back(static_cast<Kind>(s.index()));
  return out;
}

TEST(Scene, ARegionWithOneHoleIsTwoClosedSubpaths) {
  FittedGeometry g;
  square(g, 0, 0, 10, {255, 255, 255, 255});
  square(g, 3, 3, 4, {0, 0, 255, 255}, 0);
  const auto scene = Scene::from_output(request_of(g, {}));
  ASSERT_TRUE(scene.has_value()) << scene.error();
  ASSERT_EQ((*scene)->shapes.size(), 2u);
  const Shape& parent = (*scene)->shapes[0];
  // Six segments per square: a move, four lines and a close. The hole's six follow the parent's,
  // so its move sits at index 6.
  EXPECT_EQ(kinds(parent),
            (std::vector<Kind>{kMove, kLine, kLine, kLine, kLine, kClose, kMove, kLine, kLine, kLine, kLine, kClose}));
  EXPECT_EQ(std::get<segment::MoveTo>(parent.segments[0]).point, (ScenePoint{0, 0}));
  EXPECT_EQ(std::get<segment::MoveTo>(parent.segments[6]).point, (ScenePoint{3, 3}));
  EXPECT_EQ(parent.color, 0xFFFFFFFFu);
  EXPECT_EQ((*scene)->shapes[1].color, 0xFF0000FFu);  // red from BGRA (0, 0, 255, 255)
  EXPECT_FALSE((*scene)->removed);
}

TEST(Scene, TransparentRegionsOnlyInTheRemovedScene) {
  FittedGeometry g;
  square(g, 0, 0, 4, {10, 20, 30, 0});
  square(g, 6, 0, 4, {40, 50, 60, 255});
  // The vector scene hides what background removal hides; the removed scene
  // hides everything else.
  const auto vector = Scene::from_output(request_of(g, {}));
  ASSERT_TRUE(vector.has_value());
  ASSERT_EQ((*vector)->shapes.size(), 1u);
  // Red goes into the top byte and alpha into the lowest: blue 40, green 50, red 60, alpha 255
  // become 3C 32 28 FF.
  EXPECT_EQ((*vector)->shapes[0].color, 0x3C3228FFu);
  // Hiding region 1 leaves region 0, whose alpha of 0 had already kept it out of the vector scene
  // with an empty hidden list.
  const auto removed = Scene::from_removed_output(request_of(g, {1}));
  ASSERT_TRUE(removed.has_value());
  ASSERT_EQ((*removed)->shapes.size(), 1u);
  EXPECT_EQ((*removed)->shapes[0].color, 0x1E140A00u);
  EXPECT_TRUE((*removed)->removed);
}

TEST(Scene, AnInvalidRequestNamesTheViewer) {
  FittedGeometry g;
  square(g, 0, 0, 4, {0, 0, 0, 255});
  OutputRequest request = request_of(g, {});
  request.source_width = 0;
  const auto scene = Scene::from_output(request);
  ASSERT_FALSE(scene.has_value());
  EXPECT_NE(scene.error().find("Viewer"), std::string::npos) << scene.error();
}

}  // namespace
}  // namespace quillory::gui
