// The cell scan converter against coverages worked out by hand and against
// an exact polygon-area computation done independently in the test.

#include "engine/output/raster/gray_raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace quillory::bitmap_raster {
namespace {

using gray_raster::coverage;

// One contour of on-curve points given in pixels.
Outline polygon(const std::vector<std::pair<double, double>>& points) {
  Outline o;
  for (const auto& [x, y] : points) {
    o.points.push_back({static_cast<std::int32_t>(x * 64), static_cast<std::int32_t>(y * 64)});
    o.tags.push_back(Outline::kOnCurve);
  }
  o.contour_ends.push_back(static_cast<std::int32_t>(o.points.size() - 1));
  return o;
}

void append(Outline& o, const Outline& more) {
  const auto base = static_cast<std::int32_t>(o.points.size());
  o.points.insert(o.points.end(), more.points.begin(), more.points.end());
  o.tags.insert(o.tags.end(), more.tags.begin(), more.tags.end());
  for (std::int32_t end : more.contour_ends) o.contour_ends.push_back(base + end);
}

std::vector<std::uint8_t> render(int w, int h, const Outline& o, bool even_odd, std::int32_t pool = 8192,
                                 std::int32_t* status = nullptr) {
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(w * h), 0);
  const std::int32_t s = coverage(w, h, o, even_odd, buffer, pool);
  if (status != nullptr) {
    *status = s;
  } else {
    EXPECT_EQ(s, gray_raster::kDone);
  }
  return buffer;
}

// Exact area of the polygon inside the unit square of pixel (px, py), by
// clipping it against the square's four sides (Sutherland-Hodgman).
double pixel_area(const std::vector<std::pair<double, double>>& poly, int px, int py) {
  using Pt = std::pair<double, double>;
  std::vector<Pt> current = poly;
  auto clip = [&](auto inside, auto cross) {
    std::vector<Pt> out;
    for (std::size_t i = 0; i < current.size(); ++i) {
      const Pt a = current[i];
      const Pt b = current[(i + 1) % current.size()];
      const bool ia = inside(a), ib = inside(b);
      if (ia) out.push_back(a);
      if (ia != ib) out.push_back(cross(a, b));
    }
    current = out;
  };
  const double x0 = px, x1 = px + 1, y0 = py, y1 = py + 1;
  auto at_x = [](double x) {
    return [x](Pt a, Pt b) { return Pt{x, a.second + (b.second - a.second) * (x - a.first) / (b.first - a.first)}; };
  };
  auto at_y = [](double y) {
    return [y](Pt a, Pt b) { return Pt{a.first + (b.first - a.first) * (y - a.second) / (b.second - a.second), y}; };
  };
  clip([&](Pt p) { return p.first >= x0; }, at_x(x0));
  clip([&](Pt p) { return p.first <= x1; }, at_x(x1));
  clip([&](Pt p) { return p.second >= y0; }, at_y(y0));
  clip([&](Pt p) { return p.second <= y1; }, at_y(y1));
  double area = 0;
  for (std::size_t i = 0; i < current.size(); ++i) {
    const Pt a = current[i];
    const Pt b = current[(i + 1) % current.size()];
    area += a.first * b.second - b.first * a.second;
  }
  return std::abs(area) / 2;
}

TEST(GrayRaster, WholePixelSquareWithEitherRule) {
  for (bool even_odd : {true, false}) {
    const auto buffer = render(10, 10, polygon({{2, 2}, {6, 2}, {6, 6}, {2, 6}}), even_odd);
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 10; ++x) {
        const bool inside = x >= 2 && x < 6 && y >= 2 && y < 6;
        EXPECT_EQ(buffer[y * 10 + x], inside ? 255 : 0) << x << "," << y << " even-odd " << even_odd;
      }
    }
  }
}

// (2.5, 2.5)-(4.5, 4.5): one whole pixel, four halves (half of 256, as a
// byte), four quarters; the same whichever way the contour turns.
TEST(GrayRaster, HalfPixelSquareGivesHalvesAndQuarters) {
  const std::vector<std::pair<double, double>> clockwise{{2.5, 2.5}, {4.5, 2.5}, {4.5, 4.5}, {2.5, 4.5}};
  std::vector<std::pair<double, double>> counter(clockwise.rbegin(), clockwise.rend());
  for (const auto& points : {clockwise, counter}) {
    for (bool even_odd : {true, false}) {
      const auto b = render(10, 10, polygon(points), even_odd);
      EXPECT_EQ(b[3 * 10 + 3], 255);
      for (auto [x, y] : {std::pair{3, 2}, {2, 3}, {4, 3}, {3, 4}}) EXPECT_EQ(b[y * 10 + x], 128) << x << "," << y;
      for (auto [x, y] : {std::pair{2, 2}, {4, 2}, {2, 4}, {4, 4}}) EXPECT_EQ(b[y * 10 + x], 64) << x << "," << y;
      int lit = 0;
      for (std::uint8_t v : b) lit += v != 0;
      EXPECT_EQ(lit, 9);
    }
  }
}

// Coverage is area * 256, capped at 255: rounded down or up by the sign of
// the accumulated area (the contour's turn), and the integer splitting of
// edges between cells adds at most one more step.
TEST(GrayRaster, MatchesExactAreaOfPolygons) {
  const std::vector<std::vector<std::pair<double, double>>> shapes{
      {{1.25, 0.5}, {13.75, 3.3}, {6.1, 11.9}},                                      // slanted triangle
      {{0.3, 0.3}, {15.7, 0.9}, {15.2, 1.6}, {0.6, 1.2}},                            // thin sliver across a row
      {{7.5, 0.2}, {15.1, 7.5}, {7.5, 15.3}, {0.4, 7.5}},                            // diamond
      {{2.2, 1.1}, {13.9, 2.7}, {9.3, 6.6}, {14.6, 13.1}, {3.3, 14.4}, {6.4, 7.2}},  // concave
  };
  for (auto shape : shapes) {
    // The exact area of the outline as converted: coordinates on the 1/64 grid.
    for (auto& [x, y] : shape) {
      x = std::trunc(x * 64) / 64;
      y = std::trunc(y * 64) / 64;
    }
    for (bool even_odd : {true, false}) {
      const auto b = render(16, 16, polygon(shape), even_odd);
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
          const double expected = std::min(255.0, pixel_area(shape, x, y) * 256);
          EXPECT_NEAR(b[y * 16 + x], expected, 2.0) << x << "," << y;
        }
      }
    }
  }
}

TEST(GrayRaster, OverlapIsEmptyUnderEvenOddAndFilledUnderNonZero) {
  Outline o = polygon({{1, 1}, {6, 1}, {6, 6}, {1, 6}});
  append(o, polygon({{4, 4}, {9, 4}, {9, 9}, {4, 9}}));  // same orientation
  const auto even_odd = render(10, 10, o, true);
  const auto nonzero = render(10, 10, o, false);
  EXPECT_EQ(even_odd[5 * 10 + 5], 0);
  EXPECT_EQ(nonzero[5 * 10 + 5], 255);
  EXPECT_EQ(even_odd[2 * 10 + 2], 255);
  EXPECT_EQ(even_odd[8 * 10 + 8], 255);
}

TEST(GrayRaster, OutlinesOutsideTheTargetLeaveTheBufferUntouched) {
  const std::vector<Outline> outlines{
      polygon({{-8, -8}, {-2, -8}, {-2, -2}, {-8, -2}}),  // wholly at negative coordinates
      polygon({{12, 2}, {15, 2}, {15, 5}, {12, 5}}),      // starts right of the width
      polygon({{2, 11}, {5, 11}, {5, 14}, {2, 14}}),      // below the height
  };
  for (const Outline& o : outlines) {
    std::vector<std::uint8_t> buffer(100, 7);
    EXPECT_EQ(coverage(10, 10, o, true, buffer, 8192), gray_raster::kDone);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(100, 7));
  }
}

TEST(GrayRaster, RefusesMalformedOutlinesAndSmallPools) {
  const Outline square = polygon({{2, 2}, {6, 2}, {6, 6}, {2, 6}});
  Outline single_control = polygon({{1, 1}, {5, 1}, {5, 5}});
  single_control.tags = {1, 2, 1};
  Outline starts_with_control = square;
  starts_with_control.tags[0] = Outline::kCubicControl;
  Outline short_ends = square;
  short_ends.contour_ends = {2};

  struct Case {
    const char* name;
    const Outline* outline;
    std::int32_t pool;
    std::int32_t status;
  };
  const Case cases[] = {
      {"one control point", &single_control, 8192, gray_raster::kMalformedOutline},
      {"control point first", &starts_with_control, 8192, gray_raster::kMalformedOutline},
      {"contour ends short of the points", &short_ends, 8192, gray_raster::kBadContourEnds},
      {"pool of 5247 bytes", &square, 5247, gray_raster::kPoolTooSmall},
      {"pool of 5248 bytes", &square, 5248, gray_raster::kDone},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> buffer(100, 0);
    EXPECT_EQ(coverage(10, 10, *c.outline, true, buffer, c.pool), c.status) << c.name;
    if (c.status != gray_raster::kDone) {
      EXPECT_EQ(buffer, std::vector<std::uint8_t>(100, 0)) << c.name;
    }
  }
  // The smallest pool draws the same picture.
  EXPECT_EQ(render(10, 10, square, true, 5248), render(10, 10, square, true, 8192));
}

// Two slopes through one pixel row, 400 pixels each: about 512 cells get a
// share of the row's height; an 8192-byte pool holds 311 in a one-row band.
TEST(GrayRaster, OneRowBandBeyondThePoolOverflows) {
  const Outline roof = polygon({{0, 0}, {400, 1}, {800, 0}});
  std::int32_t status = 0;
  render(1024, 2, roof, true, 8192, &status);
  EXPECT_EQ(status, gray_raster::kPoolOverflow);
  const auto drawn = render(1024, 2, roof, true, 16384, &status);
  EXPECT_EQ(status, gray_raster::kDone);
  EXPECT_NEAR(drawn[200], 128, 1);  // the roof is half way down the row there

  // A roof of 280 pixels touches fewer cells than that and fits.
  const Outline small = polygon({{0, 0}, {140, 1}, {280, 0}});
  render(1024, 2, small, true, 8192, &status);
  EXPECT_EQ(status, gray_raster::kDone);
}

// Bands that overflow are split and redone; the picture is the same as with
// a pool large enough for the whole target at once.
TEST(GrayRaster, SplitBandsDrawTheSamePicture) {
  std::vector<std::pair<double, double>> zigzag;
  for (int k = 0; k <= 60; ++k) zigzag.push_back({2 + k * 4.1, (k % 2) ? 3.3 : 196.7});
  zigzag.push_back({2 + 60 * 4.1, 199.5});
  zigzag.push_back({2, 199.5});
  const Outline o = polygon(zigzag);
  std::int32_t status = 0;
  const auto small = render(256, 200, o, true, 8192, &status);
  ASSERT_EQ(status, gray_raster::kDone);
  const auto large = render(256, 200, o, true, 1048576, &status);
  ASSERT_EQ(status, gray_raster::kDone);
  EXPECT_EQ(small, large);
}

// A quarter of a circle of radius 8 as one cubic, closed through the centre:
// the curve is flattened into chords, which cut off well under 1% of the
// exact area.
TEST(GrayRaster, CubicContourCoversItsArea) {
  Outline o;
  const double k = 0.5522847498 * 8;
  const std::vector<std::pair<std::pair<double, double>, std::uint8_t>> points{
      {{1, 1}, 1}, {{9, 1}, 1}, {{9, 1 + k}, 2}, {{1 + k, 9}, 2}, {{1, 9}, 1}};
  for (const auto& [p, tag] : points) {
    o.points.push_back({static_cast<std::int32_t>(p.first * 64), static_cast<std::int32_t>(p.second * 64)});
    o.tags.push_back(tag);
  }
  o.contour_ends = {4};
  const auto b = render(12, 12, o, false);
  double total = 0;
  for (std::uint8_t v : b) total += v;
  const double quarter_disc = std::acos(-1.0) * 64 / 4;
  EXPECT_NEAR(total / 256, quarter_disc, 0.5);
  EXPECT_EQ(b[2 * 12 + 2], 255);
  EXPECT_EQ(b[10 * 12 + 10], 0);
}

}  // namespace
}  // namespace quillory::bitmap_raster
