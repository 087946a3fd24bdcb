/*
 * Compares SVG text from the writer with text put together from small builders, and renders much
 * of it to check the pixels as well. The tests build a FittedGeometry by hand, svg_of wraps it in
 * a request and exports it, and root and path spell out the elements expected in return. Most
 * geometries are squares, optionally nested, which show how the stacked, cutout and grouped
 * layouts treat holes, underlays and colours. The last test runs a sample image through contour
 * extraction and fitting first, and measures how far the rendered SVG is from the image.
 */
#include "engine/output/formats/svg.h"
#include "engine/core/json_read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cmath>
#include <fstream>
#include <iostream>
#include <iterator>

#include "engine/document/image_document.h"
#include "engine/fit/contour_fitting.h"
#include "engine/smooth/contours.h"
#include "tests/support/fitted_geometry_builder.h"
#include "tests/support/sample_image.h"
#include "tests/support/svg_check.h"

namespace quillory {
namespace {

// ---- geometries ---------------------------------------------------------

using test_geometry::add_node;
using test_geometry::add_polygon;

// The corners run clockwise on a page with y pointing down. The parent index is passed twice, as
// the enclosing region and as the neighbour across the edges; -1 stands for no region.
void square(FittedGeometry& g, double x, double y, double size, Bgra bgra, std::int32_t parent = -1) {
  add_polygon(g,
              {add_node(g, x, y), add_node(g, x + size, y), add_node(g, x + size, y + size), add_node(g, x, y + size)},
              bgra, parent, std::int64_t{parent});
}

// The components are in B, G, R, A order, so red has its 255 in third place.
constexpr Bgra kRed{0, 0, 255, 255};
constexpr Bgra kBlue{255, 0, 0, 255};
constexpr Bgra kWhite{255, 255, 255, 255};

const std::string kProlog =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
    "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\r\n";
const std::string kEnd = "\r\n</svg>\r\n";

// The output size goes into width and height in points, the source size into the viewBox. Path
// coordinates thus stay in source units and the viewer does the scaling.
std::string root(int ow, int oh, int sw, int sh) {
  return "<svg width=\"" + std::to_string(ow) + "pt\" height=\"" + std::to_string(oh) + "pt\" viewBox=\"0 0 " +
         std::to_string(sw) + " " + std::to_string(sh) + "\" version=\"1.1\" xmlns=\"http://www.w3.org/2000/svg\">";
}

// The data must begin with a space, as the expected texts do, and must not close itself, since "
// Z" is added here. The line break comes first, which is why kEnd starts with one too.
std::string path(const std::string& colour, const std::string& opacity, const std::string& data, bool thin = false) {
  return "\r\n<path fill=\"#" + colour + "\"" +
         (thin ? " stroke=\"#" + colour + "\" stroke-width=\"0.09375\"" : std::string()) + " opacity=\"" + opacity +
         "\" d=\"" + data + " Z\" />";
}

std::string svg_of(const FittedGeometry& g, std::uint8_t layout, std::uint64_t w = 10, std::uint64_t h = 10,
                   std::uint8_t thin = 0, std::optional<std::pair<std::uint64_t, std::uint64_t>> size = std::nullopt,
                   std::vector<std::int64_t> hidden = {}) {
  OutputRequest r;
  // The request keeps a pointer to the caller's geometry, which is enough because the export
  // finishes before this function returns.
  r.geometry = &g;
  r.source_width = w;
  r.source_height = h;
  r.layout = layout;
  r.thin_stroke = thin;
  r.output_size = size;
  r.hidden_regions = hidden;
  auto text = svg::export_svg(r);
  EXPECT_TRUE(text.has_value()) << text.error().message;
  // A failed export gives an empty text, so the caller's comparison fails too instead of reading a
  // missing value.
  return text.value_or("");
}

// ---- tests ------------------------------------------------------------------

TEST(SvgWriter, OneSquare) {
  FittedGeometry g;
  square(g, 1, 1, 8, kRed);
  const std::string text = svg_of(g, kLayoutStacked);
  EXPECT_EQ(kProlog.size(), 141u);  // 139 characters with the two CRs the file layer adds
  EXPECT_EQ(text, kProlog + root(10, 10, 10, 10) +
                      path("ff0000", "1.00", " M 1.00 1.00 L 9.00 1.00 L 9.00 9.00 L 1.00 9.00 L 1.00 1.00") + kEnd);
  const auto image = test_svg::parse_and_render_text(text, "one-square", 40, 40);
  ASSERT_TRUE(image.has_value());
  // Rendering 10 units to 40 pixels makes 4 pixels per unit: pixel 20 lies at 5, in the middle of
  // the square, and pixel 1 lies before its edge at pixel 4.
  EXPECT_EQ(test_svg::pixel(*image, 20, 20), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_EQ(test_svg::pixel(*image, 1, 1)[3], 0);  // outside the square: nothing drawn
}

TEST(SvgWriter, StraightEdgeAndCurveWithTheSourceAsViewBox) {
  FittedGeometry g;
  const auto a = add_node(g, 10, 20), b = add_node(g, 30.5, 20), c = add_node(g, 28, 25);
  g.cubic_storage_slots = 1;
  // The eight numbers are the start, two control points and the end. The C command continues from
  // the current point, so the expected path names only the last three pairs.
  g.cubics.push_back(Cubic{0, {30.5, 20, 31, 22, 30, 24, 28, 25}});
  FitRegion r;
  r.contour = {a, b, c};
  r.bgra = kRed;
  r.pixel_count = 1;
  r.edges = {FitEdge{0, kEdgeStraight, -1, 0, 1, 0, 1}, FitEdge{0, kEdgeCurveForward, -1, 1, 2, 1, 2},
             FitEdge{2, kEdgeStraight, -1, 2, 0, 2, 0}};
  g.regions.push_back(r);
  const std::string expected_path =
      path("ff0000", "1.00", " M 10.00 20.00 L 30.50 20.00 C 31.00 22.00 30.00 24.00 28.00 25.00 L 10.00 20.00");
  EXPECT_EQ(svg_of(g, kLayoutStacked, 40, 30), kProlog + root(40, 30, 40, 30) + expected_path + kEnd);
  // Another output size changes only width and height.
  const std::string scaled = svg_of(g, kLayoutStacked, 40, 30, 0, std::make_pair(200ull, 150ull));
  EXPECT_EQ(scaled, kProlog + root(200, 150, 40, 30) + expected_path + kEnd);
  EXPECT_TRUE(test_svg::parse_and_render_text(scaled, "curve", 80, 60).has_value());
}

// Region 0 white 0..10 holding region 1 red 3..7; region 2 a white square
// beside them at 12..15 (source 16 x 10).
FittedGeometry two_colours() {
  FittedGeometry g;
  square(g, 0, 0, 10, kWhite);
  square(g, 3, 3, 4, kRed, 0);
  square(g, 12, 0, 3, kWhite);
  return g;
}

// The closing corner is written out again before Z, so four corners give five points.
const std::string kOuter0 = " M 0.00 0.00 L 10.00 0.00 L 10.00 10.00 L 0.00 10.00 L 0.00 0.00";
// Same square as kChild, walked in the opposite direction. With the default nonzero fill rule this
// is what opens the hole when it is appended to kOuter0.
const std::string kHole0 = " M 3.00 3.00 L 3.00 7.00 L 7.00 7.00 L 7.00 3.00 L 3.00 3.00";
const std::string kChild = " M 3.00 3.00 L 7.00 3.00 L 7.00 7.00 L 3.00 7.00 L 3.00 3.00";
const std::string kSide = " M 12.00 0.00 L 15.00 0.00 L 15.00 3.00 L 12.00 3.00 L 12.00 0.00";

TEST(SvgWriter, TwoColoursInEachLayout) {
  const FittedGeometry g = two_colours();
  const std::string head = kProlog + root(16, 10, 16, 10);
  const std::string stacked = svg_of(g, kLayoutStacked, 16, 10);
  // The stacked layout paints regions in index order and gives the parent no hole; the red child
  // simply covers the white beneath it.
  EXPECT_EQ(stacked, head + path("ffffff", "1.00", kOuter0) + path("ff0000", "1.00", kChild) +
                         path("ffffff", "1.00", kSide) + kEnd);
  // Cutouts: the underlay beneath the hole first, then the parent with its hole.
  const std::string cutouts = svg_of(g, kLayoutCutouts, 16, 10);
  EXPECT_EQ(cutouts, head + path("ff0000", "1.00", kHole0) + path("ffffff", "1.00", kOuter0 + kHole0) +
                         path("ff0000", "1.00", kChild) + path("ffffff", "1.00", kSide) + kEnd);
  const std::string grouped = svg_of(g, kLayoutGroupedCutouts, 16, 10);
  // Regions of one colour are gathered into one group, in the order the colours first appear:
  // regions 0 and 2 come together ahead of region 1. The underlay belongs to no group and stays in
  // front of them. The group id is the colour as RGBA, while fill has no alpha.
  EXPECT_EQ(grouped, head + path("ff0000", "1.00", kHole0) + "\r\n<g id=\"#ffffffff\">" +
                         path("ffffff", "1.00", kOuter0 + kHole0) + path("ffffff", "1.00", kSide) + "\r\n</g>" +
                         "\r\n<g id=\"#ff0000ff\">" + path("ff0000", "1.00", kChild) + "\r\n</g>" + kEnd);
  for (const auto& [name, text] : {std::pair{"stacked", stacked}, {"cutouts", cutouts}, {"grouped", grouped}}) {
    const auto image = test_svg::parse_and_render_text(text, name, 160, 100);
    ASSERT_TRUE(image.has_value()) << name;
    // At 10 pixels per unit, (50, 50) is the point (5, 5) inside the child and (10, 10) is (1, 1)
    // in the white parent. The layouts differ in text but must agree here.
    EXPECT_EQ(test_svg::pixel(*image, 50, 50), (std::array<std::uint8_t, 4>{0, 0, 255, 255})) << name;
    EXPECT_EQ(test_svg::pixel(*image, 10, 10), (std::array<std::uint8_t, 4>{255, 255, 255, 255})) << name;
  }
}

TEST(SvgWriter, HiddenChildLeavesTheHoleOpenWithoutUnderlay) {
  const FittedGeometry g = two_colours();
  // Region 1 is the red child. Hiding it drops its path and the underlay in its colour, but the
  // parent keeps the hole.
  const std::string text = svg_of(g, kLayoutCutouts, 16, 10, 0, std::nullopt, {1});
  EXPECT_EQ(text, kProlog + root(16, 10, 16, 10) + path("ffffff", "1.00", kOuter0 + kHole0) +
                      path("ffffff", "1.00", kSide) + kEnd);
  const auto image = test_svg::parse_and_render_text(text, "hidden", 160, 100);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(test_svg::pixel(*image, 50, 50)[3], 0);  // the hole is empty
}

TEST(SvgWriter, OpacityTexts) {
  const struct {
    std::uint8_t alpha;
    const char* text;
  } cases[] = {{255, "1.00"}, {251, "1.00"}, {250, "0.98"}, {128, "0.50"}, {11, "0.04"}};
  // The text is alpha / 255 with two decimals, except near the top: 251 / 255 is 0.984 and would
  // read 0.98, yet alphas from 251 up count as opaque and give 1.00. 250 is the highest that keeps
  // its own value. The fill 102030 also shows the B, G, R bytes being turned round into R, G, B.
  for (const auto& c : cases) {
    FittedGeometry g;
    square(g, 1, 1, 8, Bgra{0x30, 0x20, 0x10, c.alpha});
    EXPECT_EQ(svg_of(g, kLayoutCutouts),
              kProlog + root(10, 10, 10, 10) +
                  path("102030", c.text, " M 1.00 1.00 L 9.00 1.00 L 9.00 9.00 L 1.00 9.00 L 1.00 1.00") + kEnd)
        << int(c.alpha);
  }
  // Below 11 nothing is drawn.
  FittedGeometry g;
  square(g, 1, 1, 8, Bgra{0, 0, 255, 10});
  const std::string empty = svg_of(g, kLayoutCutouts);
  EXPECT_EQ(empty, kProlog + root(10, 10, 10, 10) + kEnd);
  EXPECT_TRUE(test_svg::parse_and_render_text(empty, "empty", 10, 10).has_value());
}

TEST(SvgWriter, TranslucentRegionRendersBlended) {
  FittedGeometry g;
  square(g, 0, 0, 10, Bgra{0, 0, 255, 128});
  const std::string text = svg_of(g, kLayoutStacked);
  EXPECT_NE(text.find("opacity=\"0.50\""), std::string::npos);
  const auto image = test_svg::parse_and_render_text(text, "translucent", 20, 20);
  ASSERT_TRUE(image.has_value());
  const auto p = test_svg::pixel(*image, 10, 10);
  // The rendering has a transparent background, so the opacity can be read from the alpha channel:
  // 0.50 * 255 is 127.5, within 2 of 128.
  EXPECT_NEAR(p[3], 128, 2);
}

TEST(SvgWriter, ThinStrokesOutlineEveryPathAndDropTheUnderlays) {
  const FittedGeometry g = two_colours();
  const std::string text = svg_of(g, kLayoutCutouts, 16, 10, 1);
  // With strokes on, the hole is still cut but the path beneath it, expected first in the plain
  // cutouts text, is gone.
  EXPECT_EQ(text, kProlog + root(16, 10, 16, 10) + path("ffffff", "1.00", kOuter0 + kHole0, true) +
                      path("ff0000", "1.00", kChild, true) + path("ffffff", "1.00", kSide, true) + kEnd);
  EXPECT_TRUE(test_svg::parse_and_render_text(text, "thin", 160, 100).has_value());
}

TEST(SvgWriter, UnderlayColourAveragesTheEdgesOfTheHole) {
  // Hole a(2,2) b(8,2) c(8,8) d(2,8) in a white parent. Red child: a b c m d
  // (three edges on the parent: ab, bc, da); blue child: c d m (one: cd).
  FittedGeometry g;
  square(g, 0, 0, 10, kWhite);
  const auto a = add_node(g, 2, 2), b = add_node(g, 8, 2), c = add_node(g, 8, 8), d = add_node(g, 2, 8);
  const auto m = add_node(g, 5, 6);
  // The last list names the region across each edge, in node order: a-b, b-c and d-a touch the
  // parent 0, while c-m and m-d touch the blue sibling 2. Edges shared by the two children do not
  // border the hole and must not weigh in.
  add_polygon(g, {a, b, c, m, d}, kRed, 0, {0, 0, 2, 2, 0});
  add_polygon(g, {c, d, m}, kBlue, 0, {0, 1, 1});
  const std::string text = svg_of(g, kLayoutCutouts);
  // B = (255 + 2) div 4 = 64, G = 0, R = (3 * 255 + 2) div 4 = 191.
  const std::string underlay = path("bf0040", "1.00", " M 2.00 2.00 L 2.00 8.00 L 8.00 8.00 L 8.00 2.00 L 2.00 2.00");
  // Only the beginning is compared, which fixes the underlay as the first path after the root
  // element.
  EXPECT_EQ(text.substr(0, kProlog.size() + root(10, 10, 10, 10).size() + underlay.size()),
            kProlog + root(10, 10, 10, 10) + underlay);
  EXPECT_TRUE(test_svg::parse_and_render_text(text, "average", 50, 50).has_value());
}

TEST(SvgWriter, CoordinateTextsAreCachedWithBothZerosSharingOneEntry) {
  FittedGeometry g;
  // -0.0 and 0.0 compare equal, so they land on one cache entry, and the first one met decides its
  // text. Were the sign kept, every zero in the path would read -0.00.
  add_polygon(g, {add_node(g, -0.0, 0.0), add_node(g, 4, 0.0), add_node(g, 4, 4), add_node(g, 0.0, 4)}, kRed, -1,
              {-1, -1, -1, -1});
  const std::string text = svg_of(g, kLayoutStacked, 4, 4);
  // The first zero met is -0.0; its text serves every later zero.
  EXPECT_NE(text.find(" M 0.00 0.00 L 4.00 0.00 L 4.00 4.00 L 0.00 4.00 L 0.00 0.00 Z"), std::string::npos) << text;
}

TEST(SvgWriter, RefusedRequestsWriteNothing) {
  FittedGeometry g;
  square(g, 1, 1, 8, kRed);
  OutputRequest r;
  r.geometry = &g;
  r.source_width = 0;
  r.source_height = 10;
  vector_file::Collector out;
  // serialize_svg is called directly, rather than through svg_of, so that the collector can be
  // inspected after the failure. The dimensions must be checked before the first byte goes out, or
  // the prolog would already be in it.
  const auto result = svg::serialize_svg(r, out);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message,
            "SVG needs positive int32 source dimensions and both output dimensions or neither.");
  EXPECT_TRUE(out.bytes().empty());
}

}  // namespace
}  // namespace quillory

// The sample, segmented by the document, traced into a contour graph and
// fitted, is written as SVG; rendered back it matches the sample closely.
namespace quillory {
namespace {

TEST(SvgWriter, TracedSampleRendersCloseToTheSample) {
  test_sample::SegmentedSample sample;
  // This must hold before the segmentation is dereferenced below, as must each later assertion
  // before the next stage uses its result.
  ASSERT_EQ(sample.error, "");
  const DecodedImage* image = &sample.image;
  ImageDocument& doc = sample.doc;
  const DocumentSettings& settings = sample.settings;
  const SegmentationSnapshot& seg = *sample.segmentation;
  auto graph = contours::extract_contours(test_sample::contour_input(seg));
  ASSERT_TRUE(graph) << graph.error().message;
  auto parameters = doc.parameters(settings, "fitting");
  ASSERT_TRUE(parameters) << parameters.error().message;
  auto fitted = contour_fitting::fit_contours(*graph, FittingParameters::from_json(*parameters));
  ASSERT_TRUE(fitted) << fitted.error().message;
  const FittedGeometry geometry = fitted->geometry();

  for (std::uint8_t layout : {kLayoutStacked, kLayoutCutouts, kLayoutGroupedCutouts}) {
    const std::string text = svg_of(geometry, layout, image->width, image->height);
    // Rendering at the source size lets pixels be compared one to one, without resampling.
    const auto rendered = test_svg::parse_and_render_text(
        text, "sample-" + std::to_string(layout), static_cast<int>(image->width), static_cast<int>(image->height));
    ASSERT_TRUE(rendered.has_value());
    // The loop below uses one index for both buffers, so they must be equally long.
    ASSERT_EQ(rendered->pixels.size(), image->pixels.size());
    // Mean absolute difference over the colour channels, the rendering's
    // partly covered pixels composited on white like the opaque sample.
    double total = 0;
    for (std::size_t i = 0; i < image->pixels.size(); i += 4) {
      const double alpha = rendered->pixels[i + 3] / 255.0;
      for (int c = 0; c < 3; ++c) {
        // Shown as a worked case: a black channel of 0 at alpha 128 becomes 255 * (1 - 128 / 255)
        // = 127 on white.
        const double shown = rendered->pixels[i + c] * alpha + 255.0 * (1 - alpha);
        total += std::abs(shown - image->pixels[i + c]);
      }
    }
    // Four bytes per pixel, of which three are colour channels: the divisor is the number of
    // differences summed, with alpha left out.
    const double mean = total / (image->pixels.size() / 4 * 3);
    std::cout << "layout " << int(layout) << ": " << geometry.regions.size() << " regions, " << text.size()
              << " bytes of SVG, mean channel difference " << mean << "\n";
    // The limit is on a scale of 0 to 255, so the average channel may be off by less than 2 steps.
    // It is an average and leaves room for larger differences along edges.
    EXPECT_LT(mean, 2.0) << "layout " << int(layout);
  }
}

}  // namespace
}  // namespace quillory
