// Painting scenes into images and probing pixels: the fill rule, the outline
// width at two zooms and the removed style's dashes.
#include "gui/viewer/paint.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <limits>
#include <memory>

namespace quillory::gui::viewer {
namespace {

using segment::Close;
using segment::LineTo;
using segment::MoveTo;

void rectangle(Shape& shape, double x0, double y0, double x1, double y1) {
  shape.segments.push_back(MoveTo{{x0, y0}});
  shape.segments.push_back(LineTo{{x1, y0}});
  shape.segments.push_back(LineTo{{x1, y1}});
  shape.segments.push_back(LineTo{{x0, y1}});
  shape.segments.push_back(Close{});
}

ViewerView view_at(double scale, double origin_x = 0, double origin_y = 0) {
  ViewerView view;
  view.scale = scale;
  view.origin = {origin_x, origin_y};
  return view;
}

QImage paint(const Scene& scene, const ViewerView& view, PaintStyle style, QSize size = {60, 60}) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  paint_scene(painter, scene, {0, 0}, view, style);
  painter.end();
  return image;
}

constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kRemovedRed = 0xFFF87171;

TEST(ViewerPaint, AHoleStaysEmptyWhicheverWayItRuns) {
  for (const bool reversed : {false, true}) {
    Scene scene;
    Shape shape{{}, 0xFF0000FF};
    rectangle(shape, 0, 0, 20, 20);
    if (reversed) {
      rectangle(shape, 15, 5, 5, 15);  // counter-clockwise
    } else {
      rectangle(shape, 5, 5, 15, 15);  // same direction as the outside: a non-zero fill would cover it
    }
    scene.shapes.push_back(shape);
    const QImage image = paint(scene, view_at(1), {});
    EXPECT_EQ(image.pixel(2, 2), kRed);
    EXPECT_EQ(image.pixel(10, 10), kWhite) << "reversed " << reversed;
    EXPECT_EQ(image.pixel(17, 17), kRed);
    EXPECT_EQ(image.pixel(25, 25), kWhite);
  }
}

TEST(ViewerPaint, PathsAreOneBlackPixelAtEveryZoom) {
  // The left edge maps to x = 4.5 at both zooms, a pixel's middle, so a
  // 1-pixel line covers exactly column 4.
  struct Case {
    double scale, origin_x, edge;
  };
  for (const Case& c : {Case{1, 0, 4.5}, Case{2, 0, 2.25}, Case{4, -6, 2.625}}) {
    Scene scene;
    Shape shape{{}, 0xFF0000FF};
    rectangle(shape, c.edge, c.edge, c.edge + 10, c.edge + 10);
    scene.shapes.push_back(shape);
    ViewerView view = view_at(c.scale, c.origin_x, c.origin_x);
    const QImage image = paint(scene, view, {.outline = true});
    const int row = 10;
    EXPECT_EQ(image.pixel(3, row), kWhite) << c.scale;
    EXPECT_EQ(image.pixel(4, row), kBlack) << c.scale;
    EXPECT_EQ(image.pixel(5, row), kRed) << c.scale;
    // Without the Paths toggle the same edge is the fill's half-covered pixel.
    const QImage plain = paint(scene, view, {});
    EXPECT_NE(plain.pixel(4, row), kBlack);
    EXPECT_EQ(plain.pixel(5, row), kRed);
  }
}

TEST(ViewerPaint, RemovedRegionsAreDashedAndUnfilled) {
  Scene scene;
  scene.removed = true;
  Shape shape{{}, 0x00FF00FF};
  rectangle(shape, 2, 5.5, 40, 20.5);
  scene.shapes.push_back(shape);
  const QImage image = paint(scene, view_at(1), {.outline = true, .removed_style = true});
  // Along the top edge from x = 2: on [2, 6), off [6, 9), on [9, 13), off [13, 16).
  struct Probe {
    int x;
    QRgb color;
  };
  for (const Probe& p : {Probe{2, kRemovedRed}, Probe{5, kRemovedRed}, Probe{6, kWhite}, Probe{8, kWhite},
                         Probe{9, kRemovedRed}, Probe{12, kRemovedRed}, Probe{13, kWhite}, Probe{16, kRemovedRed}}) {
    EXPECT_EQ(image.pixel(p.x, 5), p.color) << p.x;
  }
  EXPECT_EQ(image.pixel(20, 12), kWhite);  // never filled
  // A flat region (a line with no area) still shows its dashes.
  Scene flat;
  flat.removed = true;
  Shape line{{}, 0x00FF00FF};
  line.segments = {MoveTo{{2, 30.5}}, segment::LineTo{{40, 30.5}}, Close{}};
  flat.shapes.push_back(line);
  const QImage dashed = paint(flat, view_at(1), {.removed_style = true});
  EXPECT_EQ(dashed.pixel(3, 30), kRemovedRed);
  EXPECT_EQ(dashed.pixel(3, 28), kWhite);
}

TEST(ViewerPaint, ShapesOffTheCanvasAreLeftOutAndOnesCrossingItAreDrawn) {
  Scene scene;
  Shape across{{}, 0xFF0000FF};
  rectangle(across, -500, -500, 500, 30);  // control points all outside the 60 x 60 canvas
  Shape beyond{{}, 0x0000FFFF};
  rectangle(beyond, 70, 0, 90, 60);
  scene.shapes = {across, beyond};
  const QImage image = paint(scene, view_at(1), {.outline = true});
  EXPECT_EQ(image.pixel(30, 10), kRed);
  EXPECT_EQ(image.pixel(30, 40), kWhite);
  EXPECT_EQ(image.pixel(59, 40), kWhite);
}

TEST(ViewerPaint, AShapeThatCannotBeDrawnIsSkippedAndTheRestIsDrawn) {
  Scene scene;
  Shape broken{{}, 0x0000FFFF};
  rectangle(broken, 0, 0, std::numeric_limits<double>::infinity(), 30);
  Shape fine{{}, 0xFF0000FF};
  rectangle(fine, 30, 30, 50, 50);
  scene.shapes = {broken, fine};
  const QImage image = paint(scene, view_at(1), {});
  EXPECT_EQ(image.pixel(10, 10), kWhite);
  EXPECT_EQ(image.pixel(40, 40), kRed);
}

TEST(ViewerPaint, ThePaintedLayerIsReusedUntilSomethingChanges) {
  auto scene = std::make_shared<Scene>();
  Shape shape{{}, 0xFF0000FF};
  rectangle(shape, 0, 0, 10, 10);
  scene->shapes.push_back(shape);
  const std::shared_ptr<const Scene> shared = scene;
  PaintedLayer layer;
  const ViewerView view = view_at(1);
  EXPECT_EQ(layer.render({20, 20}, 1, shared, nullptr, view, false).pixel(5, 5), kRed);
  layer.render({20, 20}, 1, shared, nullptr, view, false);
  EXPECT_EQ(layer.repaints(), 1u);
  const QImage& moved = layer.render({20, 20}, 1, shared, nullptr, view_at(1, 10, 0), false);
  EXPECT_EQ(layer.repaints(), 2u);
  EXPECT_EQ(moved.pixel(5, 5), 0u);  // transparent where the scene no longer lies
  EXPECT_EQ(moved.pixel(15, 5), kRed);
  layer.render({20, 20}, 1, shared, nullptr, view_at(1, 10, 0), true);
  EXPECT_EQ(layer.repaints(), 3u);
}

}  // namespace
}  // namespace quillory::gui::viewer
