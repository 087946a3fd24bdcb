#include "engine/smooth/image_measurement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <numeric>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/work_pool.h"
#include "engine/exact/arctangent.h"

namespace quillory::image_measurement {
namespace {

using image_measurement_kernel::ImageKernel;
using image_measurement_kernel::kByteToUnit;
using image_measurement_kernel::PerimeterCorners;
using image_measurement_kernel::PixelFragmentScratch;
using Polygon = std::vector<std::array<double, 2>>;

// ------------------------------------------------ exact coverage reference

// A small exact rational; test polygons use integer and half-integer
// coordinates, so numerators and denominators stay small.
struct Q {
  std::int64_t n = 0, d = 1;
  Q() = default;
  Q(std::int64_t num, std::int64_t den = 1) : n(num), d(den) {
    if (d < 0) n = -n, d = -d;
    const std::int64_t g = std::gcd(n < 0 ? -n : n, d);
    if (g > 1) n /= g, d /= g;
  }
  static Q of(double v) { return Q(static_cast<std::int64_t>(std::llround(v * 64)), 64); }
  friend Q operator+(Q a, Q b) { return Q(a.n * b.d + b.n * a.d, a.d * b.d); }
  friend Q operator-(Q a, Q b) { return Q(a.n * b.d - b.n * a.d, a.d * b.d); }
  friend Q operator*(Q a, Q b) { return Q(a.n * b.n, a.d * b.d); }
  friend Q operator/(Q a, Q b) { return Q(a.n * b.d, a.d * b.n); }
  friend bool operator<(Q a, Q b) { return a.n * b.d < b.n * a.d; }
  friend bool operator<=(Q a, Q b) { return !(b < a); }
  double value() const { return static_cast<double>(n) / static_cast<double>(d); }
};
using QPoint = std::array<Q, 2>;

// Clips a polygon to one half plane of an axis-aligned line (Sutherland-Hodgman).
std::vector<QPoint> clip(const std::vector<QPoint>& in, int axis, Q line, bool keep_below) {
  std::vector<QPoint> out;
  auto inside = [&](const QPoint& p) { return keep_below ? p[axis] <= line : line <= p[axis]; };
  for (std::size_t i = 0; i < in.size(); ++i) {
    const QPoint& a = in[i];
    const QPoint& b = in[(i + 1) % in.size()];
    if (inside(a)) out.push_back(a);
    if (inside(a) != inside(b)) {
      const Q t = (line - a[axis]) / (b[axis] - a[axis]);
      QPoint p;
      p[axis] = line;
      p[1 - axis] = a[1 - axis] + t * (b[1 - axis] - a[1 - axis]);
      out.push_back(p);
    }
  }
  return out;
}

// Exact area of the polygon inside pixel (i, j).
double exact_coverage(const Polygon& poly, int i, int j) {
  std::vector<QPoint> p;
  for (auto [x, y] : poly) p.push_back({Q::of(x), Q::of(y)});
  p = clip(p, 0, Q(i), false);
  p = clip(p, 0, Q(i + 1), true);
  p = clip(p, 1, Q(j), false);
  p = clip(p, 1, Q(j + 1), true);
  Q twice;
  for (std::size_t k = 0; k < p.size(); ++k) {
    const QPoint& a = p[k];
    const QPoint& b = p[(k + 1) % p.size()];
    twice = twice + (a[0] * b[1] - b[0] * a[1]);
  }
  return (twice * Q(1, 2)).value();
}

bool contains(const Polygon& poly, double x, double y) {
  bool in = false;
  for (std::size_t k = 0, m = poly.size() - 1; k < poly.size(); m = k++) {
    const auto& a = poly[k];
    const auto& b = poly[m];
    if ((a[1] > y) != (b[1] > y) && x < (b[0] - a[0]) * (y - a[1]) / (b[1] - a[1]) + a[0]) in = !in;
  }
  return in;
}

// ------------------------------------------------------------------ scenes

// Region 0 is always the whole image; the other regions are polygons
// (clockwise on screen) with the given parents.
struct Scene {
  int w = 0, h = 0;
  std::vector<Polygon> polygons;
  std::vector<int> parents;
  std::vector<std::array<std::uint8_t, 4>> colors;
  std::vector<std::uint8_t> bgra;
  Geometry geometry;
  std::vector<std::uint64_t> initial;
};

Scene make_scene(int w, int h, std::vector<Polygon> inner, std::vector<int> parents) {
  Scene s;
  s.w = w;
  s.h = h;
  s.polygons.push_back({{0, 0}, {double(w), 0}, {double(w), double(h)}, {0, double(h)}});
  s.parents.push_back(-1);
  for (auto& p : inner) s.polygons.push_back(std::move(p));
  for (int p : parents) s.parents.push_back(p);
  for (std::size_t r = 0; r < s.polygons.size(); ++r) {
    s.colors.push_back({static_cast<std::uint8_t>(40 + 70 * r), static_cast<std::uint8_t>(200 - 50 * r),
                        static_cast<std::uint8_t>(10 + 30 * r), 255});
  }
  std::mt19937 rng(3);
  s.bgra.resize(static_cast<std::size_t>(w * h * 4));
  for (auto& b : s.bgra) b = static_cast<std::uint8_t>(rng());
  // Initial labels: the deepest polygon containing a point near the pixel centre.
  std::vector<std::int32_t> counts(s.polygons.size(), 0);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      std::size_t label = 0;
      for (std::size_t r = 1; r < s.polygons.size(); ++r) {
        if (contains(s.polygons[r], i + 0.51, j + 0.513)) label = r;
      }
      s.initial.push_back(label);
      ++counts[label];
    }
  // A sliver containing no pixel centre still needs one pixel of its own.
  for (std::size_t r = 1; r < s.polygons.size(); ++r) {
    if (counts[r] > 0) continue;
    std::size_t p = 0;
    while (s.initial[p] != static_cast<std::size_t>(s.parents[r]) || counts[s.initial[p]] < 2) ++p;
    --counts[s.initial[p]];
    s.initial[p] = r;
    ++counts[r];
  }
  for (std::size_t r = 0; r < s.polygons.size(); ++r) {
    Region region;
    region.pixel_count = counts[r];
    region.bgra = s.colors[r];
    region.parent = s.parents[r];
    for (auto [x, y] : s.polygons[r]) {
      region.contour.push_back(s.geometry.nodes.size());
      s.geometry.nodes.push_back({x, y, 0, 0});
    }
    s.geometry.regions.push_back(region);
  }
  return s;
}

std::vector<double> positions_of(const Geometry& g) {
  std::vector<double> p;
  for (const Node& n : g.nodes) {
    p.push_back(n.x);
    p.push_back(n.y);
  }
  return p;
}

ContourImageModel model_of(const Scene& s) {
  auto m = ContourImageModel::create(s.w, s.h, s.bgra, s.geometry, s.initial);
  if (!m) throw std::runtime_error("model refused: " + m.error().message);
  return std::move(*m);
}

float unit(std::uint8_t b) { return static_cast<float>(b) * kByteToUnit; }

// Every pixel's predicted colour must be the exact area mix of the regions
// inside it: each region owns its polygon minus its children's polygons.
void expect_exact_mix(const Scene& s) {
  ContourImageModel model = model_of(s);
  auto m = model.evaluate(positions_of(s.geometry));
  ASSERT_TRUE(m.has_value()) << m.error().message;
  EXPECT_TRUE(model.kernel().invalid_regions().empty());
  for (int j = 0; j < s.h; ++j)
    for (int i = 0; i < s.w; ++i) {
      const std::size_t p = static_cast<std::size_t>(j * s.w + i);
      EXPECT_EQ(m->status[p], 0) << i << "," << j;
      std::vector<double> own(s.polygons.size());
      for (std::size_t r = 0; r < s.polygons.size(); ++r) own[r] = exact_coverage(s.polygons[r], i, j);
      for (std::size_t r = 1; r < s.polygons.size(); ++r) own[static_cast<std::size_t>(s.parents[r])] -= own[r];
      for (int c = 0; c < 4; ++c) {
        double expected = 0;
        for (std::size_t r = 0; r < s.polygons.size(); ++r) expected += own[r] * unit(s.colors[r][c]);
        EXPECT_NEAR(m->predicted[p * 4 + c], expected, 2e-6) << "pixel " << i << "," << j << " channel " << c;
      }
    }
  // The energy is half the summed squared residuals.
  double sum = 0;
  for (std::size_t p = 0; p < static_cast<std::size_t>(s.w * s.h); ++p) {
    for (int c = 0; c < 4; ++c) {
      const double r = m->predicted[p * 4 + c] + static_cast<float>(s.bgra[p * 4 + c]) * -kByteToUnit;
      sum += r * r;
    }
  }
  EXPECT_NEAR(m->energy, 0.5 * sum, 1e-9 * (1 + sum));
}

TEST(ImageEnergyCoverage, MatchesExactClippingForSimpleShapes) {
  const std::vector<std::pair<std::string, Polygon>> shapes = {
      {"half-pixel square", {{1.5, 1.5}, {3.5, 1.5}, {3.5, 3.5}, {1.5, 3.5}}},
      {"square on grid lines", {{1, 1}, {3, 1}, {3, 3}, {1, 3}}},
      {"triangle through grid corners", {{0.5, 0.5}, {3.5, 0.5}, {0.5, 3.5}}},
      {"thin sliver", {{1.25, 2.5}, {4.75, 2.25}, {4.5, 2.75}}},
      {"diamond", {{2.5, 0.5}, {4.5, 2.5}, {2.5, 4.5}, {0.5, 2.5}}},
      {"concave arrow", {{0.5, 1}, {4.5, 2.5}, {0.5, 4}, {2, 2.5}}},
      // A notch whose tip lies inside a pixel: that pixel's fragment closes
      // around three of its sides, passing all four corners.
      {"notch from the left", {{1, 1}, {5, 1}, {5, 4}, {1, 4}, {1, 2.625}, {2.5, 2.5}, {1, 2.375}}},
      {"notch from below",
       {{1.25, 1.25}, {4.75, 1.25}, {4.75, 4.25}, {3.625, 4.25}, {3.5, 2.5}, {3.375, 4.25}, {1.25, 4.25}}},
  };
  for (const auto& [name, poly] : shapes) {
    SCOPED_TRACE(name);
    expect_exact_mix(make_scene(6, 5, {poly}, {0}));
  }
}

// The energy is half the sum, in pixel order, of every pixel's squared
// residuals added channel by channel (blue, green, red, alpha), each
// residual in single precision and each square and sum in double. Worked out
// here from the predicted colours, it must match bit for bit on one thread
// and on several. The image spans several stretches of the sum, and small
// diamonds off the grid cross most pixels: their mixed colours leave pixel
// energies of every size, where another order of the additions changes low
// bits.
TEST(ImageEnergyCoverage, EnergyIsTheInOrderSumOfEveryPixelsSquaredResiduals) {
  std::vector<Polygon> diamonds;
  for (int j = 0; j < 18; ++j) {
    for (int i = 0; i < 32; ++i) {
      const double x = 4 * i + 2.3, y = 4 * j + 2.1;
      diamonds.push_back({{x, y - 1.9}, {x + 1.9, y}, {x, y + 1.9}, {x - 1.9, y}});
    }
  }
  const Scene s = make_scene(128, 72, diamonds, std::vector<int>(diamonds.size(), 0));
  for (const std::uint32_t threads : {1u, 4u}) {
    ContourImageModel model = model_of(s);
    if (threads > 1) model.set_work_pool(std::make_shared<WorkPool>(threads));
    auto m = model.evaluate(positions_of(s.geometry));
    ASSERT_TRUE(m.has_value()) << m.error().message;
    double sum = 0;
    for (std::size_t p = 0; p < static_cast<std::size_t>(s.w * s.h); ++p) {
      double pixel = 0;
      for (std::size_t c = 0; c < 4; ++c) {
        const float r = m->predicted[p * 4 + c] + static_cast<float>(s.bgra[p * 4 + c]) * -kByteToUnit;
        const double wide = r;
        pixel = c == 0 ? wide * wide : pixel + wide * wide;
      }
      sum += pixel;
    }
    EXPECT_EQ(std::bit_cast<std::uint64_t>(m->energy), std::bit_cast<std::uint64_t>(0.5 * sum)) << threads;
  }
}

TEST(ImageEnergyCoverage, MatchesExactClippingForAPolygonWithAHole) {
  const Polygon outer = {{0.5, 0.5}, {5.5, 0.5}, {5.5, 4.5}, {0.5, 4.5}};
  const Polygon hole = {{1.5, 1.5}, {3.75, 1.25}, {4, 3.5}, {2, 3.5}};
  expect_exact_mix(make_scene(7, 6, {outer, hole}, {0, 1}));
}

TEST(ImageEnergyCoverage, SiblingsSharingABoundaryNeedNoBackground) {
  // Two regions splitting the image along x = 2.5: their areas sum to 1 in
  // every pixel of the boundary column.
  const Scene s = make_scene(4, 3, {}, {});  // for its pixels only
  Geometry g;
  const std::vector<Polygon> halves = {{{0, 0}, {2.5, 0}, {2.5, 3}, {0, 3}}, {{2.5, 0}, {4, 0}, {4, 3}, {2.5, 3}}};
  std::vector<std::uint64_t> initial;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 4; ++i) initial.push_back(i < 2 ? 0 : 1);
  for (std::size_t r = 0; r < 2; ++r) {
    Region region;
    region.pixel_count = 6;
    region.bgra = {static_cast<std::uint8_t>(r * 200), 0, 0, 255};
    for (auto [x, y] : halves[r]) {
      region.contour.push_back(g.nodes.size());
      g.nodes.push_back({x, y, 0, 0});
    }
    g.regions.push_back(region);
  }
  auto model = ContourImageModel::create(4, 3, s.bgra, g, initial);
  ASSERT_TRUE(model.has_value());
  auto m = model->evaluate(positions_of(g));
  ASSERT_TRUE(m.has_value());
  for (int j = 0; j < 3; ++j) {
    const std::size_t p = static_cast<std::size_t>(j * 4 + 2);
    EXPECT_EQ(model->kernel().background(p), -1);
    EXPECT_NEAR(m->predicted[p * 4], 0.5 * unit(200), 1e-6);
    EXPECT_EQ(m->status[p], 0);
  }
  EXPECT_TRUE(model->kernel().invalid_regions().empty());
}

TEST(ImageEnergyCoverage, ChildBoundaryPixelTakesTheParentAsBackground) {
  const Scene s = make_scene(5, 5, {{{1.5, 1.5}, {3.5, 1.5}, {3.5, 3.5}, {1.5, 3.5}}}, {0});
  ContourImageModel model = model_of(s);
  ASSERT_TRUE(model.evaluate(positions_of(s.geometry)).has_value());
  // Pixel (1, 1): a quarter of it is the child; region 0 does not cross it.
  EXPECT_EQ(model.kernel().background(1 * 5 + 1), 0);
  // Pixel (2, 2) is inside the child and crossed by nothing: untouched.
  EXPECT_EQ(model.kernel().chain(2 * 5 + 2), -1);
  EXPECT_EQ(model.kernel().background(2 * 5 + 2), -1);
}

TEST(ImageEnergyCoverage, GridAlignedNodesAreRecordedAsCorners) {
  const Scene s = make_scene(4, 4, {{{1, 1}, {3, 1}, {3, 3}, {1, 3}}}, {0});
  ContourImageModel model = model_of(s);
  auto m = model.evaluate(positions_of(s.geometry));
  ASSERT_TRUE(m.has_value());
  // Pixel (1, 1) holds the child's start node (1, 1) with flags 391 first.
  const auto& points = m->points[1 * 4 + 1];
  ASSERT_FALSE(points.empty());
  EXPECT_EQ(points[0][0], 391);
  EXPECT_EQ(points[0][3], 1);
  EXPECT_EQ(points[0][4], 1);
  // Pixel (0, 1) only touches the child along its right side: its runs are
  // too short and are dropped, so it holds nothing of region 1.
  for (const auto& p : m->points[1 * 4 + 0]) EXPECT_NE(p[2], 1);
}

// A pixel that a boundary only touches has every run dropped: it has no
// chain, no status and no fragments to measure, so it keeps the colour of
// the last evaluation that crossed it, or its region's when none has.
TEST(ImageEnergyCoverage, APixelWhoseRunsAreAllDroppedKeepsItsLastColour) {
  const Scene s = make_scene(6, 6, {{{2, 2}, {4, 2}, {4, 4}, {2, 4}}}, {0});
  // Pixel (1, 2): the child's left side runs along its right side.
  const std::size_t p = 2 * 6 + 1;
  std::vector<double> half_over = positions_of(s.geometry);
  half_over[2 * 4] = half_over[2 * 7] = 1.5;  // the child's left side through the pixel's middle
  ContourImageModel reused = model_of(s);
  auto crossed = reused.evaluate(half_over);
  ASSERT_TRUE(crossed.has_value());
  ASSERT_GE(reused.kernel().chain(p), 0);
  for (int c = 0; c < 4; ++c)
    EXPECT_NEAR(crossed->predicted[4 * p + c], 0.5 * unit(s.colors[0][c]) + 0.5 * unit(s.colors[1][c]), 2e-6);

  auto touched = reused.evaluate(positions_of(s.geometry));
  ContourImageModel fresh = model_of(s);
  auto first = fresh.evaluate(positions_of(s.geometry));
  ASSERT_TRUE(touched.has_value() && first.has_value());
  for (const auto& [model, m] : {std::pair{&reused, &*touched}, std::pair{&fresh, &*first}}) {
    EXPECT_EQ(model->kernel().chain(p), -1);
    EXPECT_TRUE(m->points[p].empty());
    EXPECT_EQ(m->status[p], 0);
  }
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(touched->predicted[4 * p + c], crossed->predicted[4 * p + c]) << c;
    EXPECT_EQ(first->predicted[4 * p + c], unit(s.colors[0][c])) << c;
  }
  EXPECT_TRUE(reused.kernel().invalid_regions().empty());
}

// Fragment points keep single-precision positions: an optimiser that drops
// the double -> float -> double round trip (GCC 12's basic-block vectoriser
// did at -O2) changes every later result.
TEST(ImageEnergyCoverage, FragmentPointsAreSinglePrecision) {
  const Scene s = make_scene(6, 5, {{{1.1, 1.3}, {4.7, 1.9}, {2.3, 3.7}}}, {0});
  ContourImageModel model = model_of(s);
  auto m = model.evaluate(positions_of(s.geometry));
  ASSERT_TRUE(m.has_value());
  std::size_t seen = 0;
  for (const auto& pixel : m->points) {
    for (const auto& p : pixel) {
      for (int k : {3, 4, 6}) EXPECT_EQ(p[k], static_cast<double>(static_cast<float>(p[k])));
      ++seen;
    }
  }
  EXPECT_GT(seen, 0u);
}

// Every point a measurement lists carries its own contour's cumulative
// turning at its own edge, whichever region comes before it, and an
// inserted corner none. The contours' edges run along the axes and the
// diagonals, so each turning is a whole number of eighths of a turn, worked
// out by hand: the image's rectangle, an L with one inward turn, and a
// triangle.
TEST(ImageEnergyCoverage, EveryPointCarriesItsContoursTurningAtItsEdge) {
  const Scene s = make_scene(
      9, 7,
      {{{1.5, 1.5}, {5.5, 1.5}, {5.5, 3.5}, {3.5, 3.5}, {3.5, 5.5}, {1.5, 5.5}}, {{6.5, 1.5}, {7.5, 2.5}, {6.5, 2.5}}},
      {0, 0});
  const std::vector<std::vector<int>> eighths = {{0, 2, 4, 6}, {0, 2, 4, 2, 4, 6}, {0, 3, 5}};
  const double eighth = std::numbers::pi / 4;
  ContourImageModel model = model_of(s);
  auto m = model.evaluate(positions_of(s.geometry));
  ASSERT_TRUE(m.has_value());
  std::vector<std::vector<bool>> seen(eighths.size());
  for (std::size_t r = 0; r < eighths.size(); ++r) seen[r].resize(eighths[r].size());
  for (const auto& pixel : m->points) {
    for (const auto& p : pixel) {
      const auto region = static_cast<std::size_t>(p[2]);
      const int edge = static_cast<int>(p[1]);
      if (edge < 0) {
        EXPECT_EQ(p[6], 0) << "corner of region " << region;
        continue;
      }
      ASSERT_LT(region, eighths.size());
      ASSERT_LT(static_cast<std::size_t>(edge), eighths[region].size());
      EXPECT_EQ(p[6], static_cast<float>(eighths[region][static_cast<std::size_t>(edge)] * eighth))
          << "region " << region << ", edge " << edge;
      seen[region][static_cast<std::size_t>(edge)] = true;
    }
  }
  // Every edge of the inner contours crosses a pixel's kept run.
  for (std::size_t r = 1; r < eighths.size(); ++r) {
    for (std::size_t k = 0; k < seen[r].size(); ++k) EXPECT_TRUE(seen[r][k]) << "region " << r << ", edge " << k;
  }
}

// --------------------------------------------------------------- turning

// The cumulative turning of a contour worked out one edge at a time: the
// first edge with a direction sets the angle, every later edge with one
// steps from the angle of the last edge before it that has one (an edge
// without adds nothing), each step wrapped to at most half a turn either
// way, and the closing turn goes back to the first edge's angle.
std::vector<double> turning_one_edge_at_a_time(std::span<const double> pos, const std::vector<std::uint32_t>& contour) {
  const std::size_t n = contour.size();
  const auto dx = [&](std::size_t k) { return pos[2 * contour[(k + 1) % n]] - pos[2 * contour[k]]; };
  const auto dy = [&](std::size_t k) { return pos[2 * contour[(k + 1) % n] + 1] - pos[2 * contour[k] + 1]; };
  const auto wrapped = [](double step) {
    const double pi = std::numbers::pi;
    return step > pi ? step - 2 * pi : step < -pi ? step + 2 * pi : step;
  };
  std::size_t first = 0;
  while (first < n && dx(first) == 0 && dy(first) == 0) ++first;
  std::vector<double> turning(n + 1, 0.0);
  if (first == n) return turning;
  double angle = arctangent::contour_angle_step(dy(first), dx(first), 0).first;
  double sum = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (k > first && (dx(k) != 0 || dy(k) != 0)) {
      const auto [next, step] = arctangent::contour_angle_step(dy(k), dx(k), angle);
      sum += wrapped(step);
      angle = next;
    }
    turning[k] = sum;
  }
  turning[n] = sum + wrapped(arctangent::contour_angle_step(dy(first), dx(first), angle).second);
  return turning;
}

// The kernel works a contour's turning out in runs of edges, each run's
// angles together, a long contour's stretches on any thread: every
// contour's turning must be the one-edge-at-a-time sum, bit for bit. The
// contours have as many edges as a run holds and one fewer and one more
// (where the closing turn has room in the last run or not), twice that,
// and a ring over several stretches; some repeat their first node or nodes
// (the first edge with a direction comes later), one at a run's end, or
// their last (an edge without a direction just before the closing turn).
TEST(ImageEnergyTurning, EveryContoursTurningIsItsOneEdgeAtATimeSum) {
  std::vector<Polygon> shapes;
  const auto circle = [](std::size_t n, double cx, double cy, double radius) {
    Polygon p;
    for (std::size_t k = 0; k < n; ++k) {
      const double angle = 2 * M_PI * static_cast<double>(k) / static_cast<double>(n) + 0.1;
      p.push_back({cx + radius * std::cos(angle), cy + radius * std::sin(angle)});
    }
    return p;
  };
  Polygon ring = circle(1200, 100.13, 100.21, 88);
  for (std::size_t k = 0; k < ring.size(); ++k) ring[k][0] += 3.3 * std::sin(0.37 * static_cast<double>(k));
  shapes.push_back(ring);
  const std::size_t sizes[] = {5, 31, 32, 33, 64, 65};
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    for (std::size_t variant = 0; variant < 4; ++variant) {
      Polygon p = circle(sizes[i], 40 + 24 * static_cast<double>(variant), 40 + 24 * static_cast<double>(i), 9.5);
      switch (variant) {
        case 1: p.insert(p.begin() + 1, 2, p.front()); break;  // nodes 0 to 2 alike
        case 2: p.insert(p.begin() + 31 % p.size(), p[31 % p.size()]); break;
        case 3: p.push_back(p.back()); break;
        default: break;
      }
      shapes.push_back(p);
    }
  }
  std::vector<int> parents(shapes.size(), 1);
  parents[0] = 0;
  const Scene s = make_scene(200, 200, shapes, parents);
  std::mt19937 rng(43);
  std::uniform_real_distribution<double> jitter(-0.2, 0.2);
  std::vector<std::vector<double>> moves{positions_of(s.geometry)};
  std::vector<double> moved = moves.back();
  for (std::size_t k = 8; k < moved.size(); ++k) moved[k] += jitter(rng);
  moves.push_back(moved);
  for (const std::uint32_t threads : {1u, 2u, 8u}) {
    ContourImageModel model = model_of(s);
    if (threads > 1) model.set_work_pool(std::make_shared<WorkPool>(threads));
    for (const std::vector<double>& pos : moves) {
      ASSERT_TRUE(model.evaluate(pos).has_value());
      const ImageKernel& kernel = model.kernel();
      for (std::size_t r = 0; r < kernel.regions().size(); ++r) {
        const std::vector<double> wanted = turning_one_edge_at_a_time(pos, kernel.regions()[r].contour);
        const std::span<const double> got = kernel.turning(r);
        ASSERT_EQ(got.size(), wanted.size()) << r;
        for (std::size_t k = 0; k < wanted.size(); ++k) {
          ASSERT_EQ(std::bit_cast<std::uint64_t>(got[k]), std::bit_cast<std::uint64_t>(wanted[k]))
              << threads << " threads, region " << r << ", edge " << k << " of " << wanted.size() - 1;
        }
      }
    }
  }
}

// ------------------------------------------------------------- gradient

double energy_at(ContourImageModel& model, const std::vector<double>& positions) {
  auto m = model.evaluate(positions);
  EXPECT_TRUE(m.has_value());
  return m ? m->energy : std::nan("");
}

TEST(ImageEnergyGradient, AgreesWithCentralDifferences) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> jitter(-0.35, 0.35);
  for (int trial = 0; trial < 12; ++trial) {
    // A quadrilateral or pentagon around (4, 4) with jittered, non-integral nodes.
    const int corners = 4 + trial % 2;
    Polygon poly;
    for (int k = 0; k < corners; ++k) {
      const double angle = 2 * M_PI * k / corners + 0.3;
      poly.push_back({4.1 + 2.6 * std::cos(angle) + jitter(rng), 4.2 + 2.6 * std::sin(angle) + jitter(rng)});
    }
    const Scene s = make_scene(9, 9, {poly}, {0});
    ContourImageModel model = model_of(s);
    std::vector<double> pos = positions_of(s.geometry);
    auto m = model.evaluate(pos);
    ASSERT_TRUE(m.has_value());
    ASSERT_TRUE(model.kernel().invalid_regions().empty()) << trial;
    const double h = 1e-4;
    // Only the inner polygon's nodes move freely; region 0's lie on the border.
    for (std::size_t i = 8; i < pos.size(); ++i) {
      std::vector<double> plus = pos, minus = pos;
      plus[i] += h;
      minus[i] -= h;
      const double fd = (energy_at(model, plus) - energy_at(model, minus)) / (2 * h);
      // Single-precision colours make each energy exact to about 1e-7.
      EXPECT_NEAR(m->gradient[i], fd, 2e-3 + 1e-3 * std::abs(fd)) << "trial " << trial << " coordinate " << i;
    }
  }
}

// The gradient as a plain reading of the last evaluation's closed chains
// gives it: pixel by pixel, run by run (a run is a stretch of one region's
// points), and for each point a and the one after it, o (the run's first
// after its last), the derivative of the shoelace term of a against o and
// then that of o against a, each entry added to in that order. A run's
// weight is half its colour (less its parent's where the pixel has a
// background) against the pixel's residuals.
std::vector<double> gradient_pair_by_pair(const ImageKernel& kernel, const Measurement& m,
                                          std::span<const std::uint8_t> bgra, std::span<const double> positions) {
  using image_measurement_kernel::FragmentPoint;
  std::vector<double> gradient(positions.size(), 0.0);
  const auto& regions = kernel.regions();
  for (std::size_t pixel = 0; pixel < m.points.size(); ++pixel) {
    const auto& chain = m.points[pixel];
    std::array<double, 4> residual{};
    for (int c = 0; c < 4; ++c) {
      residual[c] = m.predicted[pixel * 4 + c] + static_cast<float>(bgra[pixel * 4 + c]) * -kByteToUnit;
    }
    const bool has_background = kernel.background(pixel) >= 0;
    for (std::size_t start = 0; start < chain.size();) {
      const auto region = static_cast<std::size_t>(chain[start][2]);
      std::size_t stop = start;
      while (stop < chain.size() && static_cast<std::size_t>(chain[stop][2]) == region) ++stop;
      std::array<float, 4> colour = regions[region].color;
      if (has_background && regions[region].parent >= 0) {
        for (int c = 0; c < 4; ++c)
          colour[c] = colour[c] - regions[static_cast<std::size_t>(regions[region].parent)].color[c];
      }
      const double g =
          0.5 *
          (double{colour[3]} * residual[3] +
           ((double{colour[1]} * residual[1] + double{colour[0]} * residual[0]) + double{colour[2]} * residual[2]));
      const auto point = [&](std::size_t k) {
        FragmentPoint f;
        f.flags = static_cast<std::uint32_t>(chain[k][0]);
        f.edge = static_cast<std::int32_t>(chain[k][1]);
        f.region = static_cast<std::uint32_t>(chain[k][2]);
        f.set_position(chain[k][3], chain[k][4]);
        f.perimeter = static_cast<float>(chain[k][5]);
        return f;
      };
      for (std::size_t k = start; k < stop; ++k) {
        const FragmentPoint a = point(k), o = point(k + 1 < stop ? k + 1 : start);
        image_measurement_kernel::add_record_gradient(gradient, positions, regions[region].contour, a, o.x(), o.y(), g,
                                                      1.0);
        image_measurement_kernel::add_record_gradient(gradient, positions, regions[region].contour, o, a.x(), a.y(), g,
                                                      -1.0);
      }
      start = stop;
    }
  }
  return gradient;
}

// Bit for bit, on shapes that reach every kind of point: nodes inside a
// pixel, crossings of vertical and horizontal grid lines, corners closing
// the runs, nodes on grid lines and at pixel corners, a zero-length edge,
// several regions in one pixel, and a child region over its parent.
TEST(ImageEnergyGradient, IsThePairByPairSumOfTheClosedChainsTerms) {
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  std::vector<Scene> scenes;
  for (int trial = 0; trial < 4; ++trial) {
    Polygon outer, inner;
    for (int k = 0; k < 7; ++k) {
      const double angle = 2 * M_PI * k / 7 + 0.2;
      outer.push_back({5.1 + 3.7 * std::cos(angle) + jitter(rng), 5.2 + 3.7 * std::sin(angle) + jitter(rng)});
    }
    for (int k = 0; k < 3; ++k) {
      const double angle = 2 * M_PI * k / 3 + 0.5;
      inner.push_back({5.3 + 1.6 * std::cos(angle) + jitter(rng), 5.1 + 1.6 * std::sin(angle) + jitter(rng)});
    }
    scenes.push_back(make_scene(11, 11, {outer, inner}, {0, 1}));
  }
  // Nodes on grid lines and corners, and a listed-twice node.
  scenes.push_back(make_scene(7, 7, {{{1.5, 1.5}, {4.5, 1.5}, {4.5, 1.5}, {5, 4}, {2, 5}, {1.5, 3}}}, {0}));
  scenes.push_back(
      make_scene(7, 7, {{{2, 2}, {2, 2}, {4, 2}, {4.5, 4.25}, {2, 4}}, {{4.5, 4.5}, {6, 4.5}, {6, 6}}}, {0, 0}));
  for (std::size_t n = 0; n < scenes.size(); ++n) {
    const Scene& s = scenes[n];
    ContourImageModel model = model_of(s);
    const std::vector<double> pos = positions_of(s.geometry);
    auto m = model.evaluate(pos);
    ASSERT_TRUE(m.has_value()) << n;
    const std::vector<double> want = gradient_pair_by_pair(model.kernel(), *m, s.bgra, pos);
    ASSERT_EQ(m->gradient.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(m->gradient[i]), std::bit_cast<std::uint64_t>(want[i]))
          << "scene " << n << ", entry " << i << ": " << m->gradient[i] << " against " << want[i];
    }
  }
}

// -------------------------------------------------- validity and repairs

TEST(ImageEnergyValidity, CounterClockwiseRegionIsInvalidEveryTime) {
  Scene s = make_scene(6, 6, {{{1.5, 1.5}, {1.5, 4.5}, {4.5, 4.5}, {4.5, 1.5}}}, {0});
  ContourImageModel model = model_of(s);
  ImageKernel& kernel = model.read_kernel(s.geometry)->get();
  const std::vector<double> pos = positions_of(s.geometry);
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(kernel.energy(pos).has_value());
    // The child's fragments are negative, so the pixels it crosses are
    // invalid and name the parent as well.
    EXPECT_EQ(kernel.take_invalid_regions(), (std::vector<std::int32_t>{0, 1}));
    EXPECT_TRUE(kernel.take_invalid_regions().empty());
  }
}

// A region without edges has no turn at all, and so is invalid at every
// evaluation, whatever positions the other regions are walked at, on any
// threads.
TEST(ImageEnergyValidity, ARegionWithoutEdgesIsInvalidEveryTime) {
  const std::vector<std::uint8_t> bgra(8 * 8 * 4, 0);
  for (const std::uint32_t threads : {1u, 8u}) {
    std::vector<image_measurement_kernel::KernelRegion> regions(2);
    regions[0].contour = {0, 1, 2, 3};
    regions[0].pixel_count = 64;
    regions[1].parent = 0;
    ImageKernel kernel(8, 8, bgra, 4, std::move(regions), std::vector<std::uint32_t>(64, 0));
    if (threads != 1) kernel.set_work_pool(std::make_shared<WorkPool>(threads));
    for (const double x : {2.5, 2.75}) {
      ASSERT_TRUE(kernel.energy(std::vector<double>{x, 2.5, 5.5, 2.5, 5.5, 5.5, 2.5, 5.5}).has_value());
      const std::vector<std::int32_t> invalid = kernel.take_invalid_regions();
      EXPECT_NE(std::find(invalid.begin(), invalid.end(), 1), invalid.end()) << threads << " threads, x " << x;
    }
  }
}

TEST(ImageEnergyValidity, RepeatedNodeAddsNoTurnAndNoNan) {
  // The child square lists its second node twice: a zero-length edge.
  Scene s = make_scene(6, 6, {{{1.5, 1.5}, {4.5, 1.5}, {4.5, 1.5}, {4.5, 4.5}, {1.5, 4.5}}}, {0});
  ContourImageModel model = model_of(s);
  auto m = model.evaluate(positions_of(s.geometry));
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(model.kernel().invalid_regions().empty());
  EXPECT_TRUE(std::isfinite(m->energy));
  for (double g : m->gradient) EXPECT_TRUE(std::isfinite(g));
  // The same with the repeated node at a grid corner and first in the contour.
  Scene t = make_scene(6, 6, {{{2, 2}, {2, 2}, {4, 2}, {4, 4}, {2, 4}}}, {0});
  ContourImageModel model2 = model_of(t);
  auto m2 = model2.evaluate(positions_of(t.geometry));
  ASSERT_TRUE(m2.has_value());
  EXPECT_TRUE(model2.kernel().invalid_regions().empty());
  for (double g : m2->gradient) EXPECT_TRUE(std::isfinite(g));
}

TEST(ImageEnergyValidity, FoldedPolygonMakesItsPixelsInvalid) {
  // A bow-tie of six nodes: the right lobe runs counter-clockwise.
  Scene s = make_scene(8, 6, {{{1.5, 1.5}, {3.5, 2.5}, {6.5, 1.5}, {6.5, 4.5}, {3.5, 3.5}, {1.5, 4.5}}}, {0});
  s.geometry.nodes[4 + 1] = {3.2, 2.2, 0, 0};
  s.geometry.nodes[4 + 4] = {3.8, 3.6, 0, 0};
  s.geometry.nodes[4 + 2] = {6.5, 4.5, 0, 0};
  s.geometry.nodes[4 + 3] = {6.5, 1.5, 0, 0};
  ContourImageModel model = model_of(s);
  auto m = model.evaluate(positions_of(s.geometry));
  ASSERT_TRUE(m.has_value());
  const auto invalid = model.kernel().invalid_regions();
  EXPECT_NE(std::find(invalid.begin(), invalid.end(), 1), invalid.end());
  bool negative_pixel = false;
  for (std::size_t p = 0; p < m->status.size(); ++p) {
    if (m->status[p] & ImageKernel::kNegativeArea) {
      negative_pixel = true;
      // It adds nothing to the energy.
      for (int c = 0; c < 4; ++c) EXPECT_EQ(m->predicted[p * 4 + c], unit(s.bgra[p * 4 + c]));
    }
  }
  EXPECT_TRUE(negative_pixel);
}

TEST(ImageEnergyValidity, ElevenRegionsInOnePixelOverflowTheScratch) {
  // Eleven thin sibling slices of the pixel (2, 2), nested in region 0.
  std::vector<Polygon> slices;
  for (int k = 0; k < 11; ++k) {
    const double x0 = 2 + k / 16.0, x1 = 2 + (k + 1) / 16.0;
    slices.push_back({{x0, 1.5}, {x1, 1.5}, {x1, 3.5}, {x0, 3.5}});
  }
  const Scene s = make_scene(5, 5, slices, std::vector<int>(11, 0));
  ContourImageModel model = model_of(s);
  auto m = model.evaluate(positions_of(s.geometry));
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message, "Image fragment scratch access exceeds the original 128-byte record.");
}

TEST(ImageEnergyValidity, NodesOutsideTheImageAreClipped) {
  // A child square reaching far beyond the image's right side.
  Scene s = make_scene(5, 4, {{{2.5, 1.5}, {1e9, 1.5}, {1e9, 2.5}, {2.5, 2.5}}}, {0});
  ContourImageModel model = model_of(s);
  auto m = model.evaluate(positions_of(s.geometry));
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(std::isfinite(m->energy));
}

TEST(PixelFragmentScratchRecord, HoldsTenFragments) {
  PixelFragmentScratch s;
  EXPECT_EQ(s.find(3), -1);
  for (int k = 0; k < 10; ++k) ASSERT_TRUE(s.push(k * 2, k * 0.5).has_value());
  auto eleventh = s.push(99, 1.0);
  ASSERT_FALSE(eleventh.has_value());
  EXPECT_EQ(eleventh.error().message, "Image fragment scratch access exceeds the original 128-byte record.");
  EXPECT_EQ(s.count(), 10);
  EXPECT_EQ(s.find(6), 3);
  EXPECT_FALSE(s.id(10).has_value());
  EXPECT_FALSE(s.set_area(10, 1.0).has_value());
  s.set_count(0);
  EXPECT_EQ(s.find(0), -1);
}

// The corners closing goes through, against the whole numbers strictly
// between the two perimeter positions counted one by one: positions on the
// sides and at their ends, each on either side of the other, and positions
// off the square or NaN (which are reckoned in doubles).
TEST(PerimeterCornerCount, CountsTheWholeNumbersBetweenTwoPositionsInTheirDirection) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> positions = {0.0, 0.25, 1.0, 1.5, 2.0, 2.75, 3.0, 3.999, 4.0, -0.5, 4.5, 7.25, nan};
  for (const double pa : positions) {
    for (const double pb : positions) {
      for (const bool backwards : {false, true}) {
        // Clockwise the numbers grow from pa to pb, which lies a turn
        // further on when it is behind pa; the other way round they shrink.
        std::vector<int> between;
        if (!std::isnan(pa) && !std::isnan(pb)) {
          if (backwards) {
            const double to = pa < pb ? pb - 4 : pb;
            for (int m = 16; m >= -16; --m) {
              if (to < m && m < pa) between.push_back(m);
            }
          } else {
            const double to = pb < pa ? pb + 4 : pb;
            for (int m = -16; m <= 16; ++m) {
              if (pa < m && m < to) between.push_back(m);
            }
          }
        }
        SCOPED_TRACE(testing::Message() << pa << " to " << pb << (backwards ? " backwards" : " clockwise"));
        const PerimeterCorners corners = image_measurement_kernel::perimeter_corners(pa, pb, backwards);
        EXPECT_EQ(corners.count, std::min<int>(static_cast<int>(between.size()), 8));
        if (!between.empty()) {
          EXPECT_EQ(corners.first, (between.front() % 4 + 4) % 4);
          EXPECT_EQ(corners.backwards, backwards && between.size() > 1);
        }
      }
    }
  }
}

// A pixel's column and row against the quotient and remainder by the
// width: widths from one to the widest image, each with the indices next
// to whole rows, near the top of 32 bits (where a reciprocal rounded too
// coarsely first goes wrong) and spread at random between.
TEST(PixelPlaceLookup, GivesTheRemainderAndQuotientByTheWidthForEveryThirtyTwoBitIndex) {
  const std::uint64_t top = std::numeric_limits<std::uint32_t>::max();
  std::mt19937_64 random(37);
  for (const std::uint64_t width :
       {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3}, std::uint64_t{7}, std::uint64_t{1000},
        std::uint64_t{4097}, std::uint64_t{999983}, (std::uint64_t{1} << 24) - 1, std::uint64_t{1} << 24}) {
    const image_measurement_kernel::PixelPlaces place_of(static_cast<std::int64_t>(width));
    std::vector<std::uint64_t> pixels = {0, width - 1, width, width + 1, top, top - 1};
    for (const std::uint64_t row : {std::uint64_t{1}, std::uint64_t{2}, top / width - 1, top / width}) {
      for (const std::uint64_t back : {std::uint64_t{1}, std::uint64_t{0}}) {
        if (row * width >= back && row * width - back <= top) pixels.push_back(row * width - back);
      }
    }
    for (int k = 0; k < 2000; ++k) pixels.push_back(random() % (top + 1));
    for (const std::uint64_t pixel : pixels) {
      SCOPED_TRACE(testing::Message() << "pixel " << pixel << " of width " << width);
      const auto [column, row] = place_of(static_cast<std::size_t>(pixel));
      EXPECT_EQ(row, static_cast<std::int64_t>(pixel / width));
      EXPECT_EQ(column, static_cast<std::int64_t>(pixel % width));
    }
  }
}

// The walk tells whether the time to a grid line is 1 or more before
// dividing it out, and must tell it exactly as the rounded quotient does.
// The edges here are the awkward ones: ending or starting on a line, a hair
// either side of one, extents that round as they are formed, subnormal and
// huge extents, far-flung starts, either direction, and ends of every
// scale. Each is asked about the lines near both its ends and about offsets
// within a few units in the last place of its extent, where a quotient
// rounds to 1 or just below.
TEST(WalkLinePastEnd, IsTheRoundedQuotientReachingOne) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double below_two = std::nextafter(2.0, 0.0), above_two = std::nextafter(2.0, 4.0);
  using Edges = std::vector<std::array<double, 2>>;
  const Edges on_a_line = {{0.3, 2.0}, {2.0, 0.3}, {1.0, 2.5}, {2.5, 1.0}, {1.0 - 0x1p-53, 1.0}, {3.0, 1.0 - 0x1p-53}};
  const Edges beside_a_line = {{0.5, below_two}, {0.5, above_two}, {3.5, below_two}, {3.5, above_two}};
  const Edges rounded_extents = {{-3.0, 1.0 + 0x1p-52}, {1.0 + 0x1p-52, -3.0}, {-0.25, 0x1p52 + 1}, {0x1p53, 3.0}};
  const Edges tiny_extents = {{0.5, 0.5 + 0x1p-40}, {0.5 + 0x1p-40, 0.5}, {7.0, 7.0 + 0x1p-49},
                              {0.0, tiny},          {-tiny, 0.0},         {tiny, -tiny}};
  const Edges huge_extents = {{-1e300, 1e300}, {1e300, -1e300}, {1e9, 2.5}, {2.5, -1e9}};
  Edges edges;
  for (const Edges* group : {&on_a_line, &beside_a_line, &rounded_extents, &tiny_extents, &huge_extents})
    edges.insert(edges.end(), group->begin(), group->end());
  // Ends of every scale and sign, far from or near each other.
  std::mt19937_64 rng(37);
  std::uniform_real_distribution<double> significand(-2.0, 2.0);
  std::uniform_int_distribution<int> scale(-60, 60);
  for (int k = 0; k < 2000; ++k) {
    const double x0 = std::ldexp(significand(rng), scale(rng));
    const double x1 =
        k % 2 == 0 ? std::ldexp(significand(rng), scale(rng)) : x0 + std::ldexp(significand(rng), -k % 50);
    if (x1 != x0) edges.push_back({x0, x1});
  }
  for (const auto& [x0, x1] : edges) {
    const double extent = x1 - x0;
    const double direction = extent > 0 ? 1.0 : -1.0;
    std::vector<double> offsets;
    for (const double end : {x0, x1}) {
      for (int k = -2; k <= 2; ++k) offsets.push_back(std::floor(end) + k - x0);
    }
    double below = extent, above = extent;
    for (int k = 0; k < 4; ++k) {
      offsets.push_back(below);
      offsets.push_back(above);
      below = std::nextafter(below, 0.0);
      above = std::nextafter(above, 2 * extent);
    }
    for (const double offset : offsets) {
      SCOPED_TRACE(testing::Message() << std::hexfloat << "edge " << x0 << " to " << x1 << ", offset " << offset);
      EXPECT_EQ(image_measurement_kernel::line_past_end(offset, extent, direction), offset / extent >= 1);
    }
  }
}

// ---------------------------------------------------------- model checks

TEST(ContourImageModelChecks, RefusesInconsistentInputWithItsSentence) {
  const Scene base = make_scene(4, 4, {{{1.5, 1.5}, {2.5, 1.5}, {2.5, 2.5}, {1.5, 2.5}}}, {0});
  struct Case {
    std::string sentence;
    std::function<void(double&, double&, std::vector<std::uint8_t>&, Geometry&, std::vector<std::uint64_t>&)> mutate;
  };
  const std::vector<Case> cases = {
      {"Image measurement needs int32 dimensions of at least 2 by 2.",
       [](double& w, double&, auto&, auto&, auto&) { w = 2.5; }},
      {"Image measurement needs int32 dimensions of at least 2 by 2.",
       [](double& w, double& h, auto&, auto&, auto&) {
         w = 65536;
         h = 32768;
       }},
      {"Image measurement needs int32 dimensions of at least 2 by 2.",
       [](double&, double& h, auto&, auto&, auto&) { h = 1; }},
      // Wider than single precision holds every pixel corner of.
      {"Image measurement needs at most 16777216 pixels a side.",
       [](double& w, double& h, auto&, auto&, auto&) {
         w = 16777217;
         h = 2;
       }},
      {"BGRA pixels must contain four byte channels per pixel.",
       [](double&, double&, auto& b, auto&, auto&) { b.pop_back(); }},
      {"Image dimensions must match the prepared BGRA pixels.",
       [](double&, double&, auto& b, auto&, auto&) { b.resize(b.size() + 4); }},
      {"Image measurement needs shared nodes and region contours.",
       [](double&, double&, auto&, Geometry& g, auto&) { g.regions.clear(); }},
      {"Image measurement needs finite node coordinates.",
       [](double&, double&, auto&, Geometry& g, auto&) { g.nodes[5].x = INFINITY; }},
      {"Image measurement needs nonempty contours, region pixel counts and nesting parents.",
       [](double&, double&, auto&, Geometry& g, auto&) { g.regions[1].parent = 2; }},
      {"Image measurement needs nonempty contours, region pixel counts and nesting parents.",
       [](double&, double&, auto&, Geometry& g, auto&) { g.regions[1].contour.resize(2); }},
      {"Image contours must identify existing nodes.",
       [](double&, double&, auto&, Geometry& g, auto&) { g.regions[1].contour[0] = 8; }},
      {"Image measurement needs one initial region identifier per pixel.",
       [](double&, double&, auto&, auto&, auto& i) { i.pop_back(); }},
      {"Initial image labels must identify existing regions.",
       [](double&, double&, auto&, auto&, auto& i) { i[0] = 2; }},
      {"Initial image labels must match region pixel counts.",
       [](double&, double&, auto&, auto&, auto& i) { i[0] = 1; }},
  };
  for (const Case& c : cases) {
    double w = base.w, h = base.h;
    auto bgra = base.bgra;
    Geometry g = base.geometry;
    auto initial = base.initial;
    c.mutate(w, h, bgra, g, initial);
    auto m = ContourImageModel::create(w, h, bgra, g, initial);
    ASSERT_FALSE(m.has_value()) << c.sentence;
    EXPECT_EQ(m.error().message, c.sentence);
  }
}

// A model made by create keeps its own copy of the pixels: scribbling over
// the caller's buffer afterwards, or moving the model, changes nothing. One
// made by borrow reads the caller's buffer in place and measures the same.
TEST(ContourImageModelChecks, CreatedModelsKeepTheirPixelsAndBorrowedOnesReadTheCallers) {
  const Scene s = make_scene(9, 8, {{{2.3, 2.2}, {5.6, 2.4}, {5.4, 5.7}, {2.2, 5.5}}}, {0});
  const std::vector<double> pos = positions_of(s.geometry);
  const Measurement want = *model_of(s).evaluate(pos);
  const auto made = [&](bool borrowed, std::span<const std::uint8_t> bgra) {
    auto m = borrowed ? ContourImageModel::borrow(s.w, s.h, bgra, s.geometry, s.initial)
                      : ContourImageModel::create(s.w, s.h, bgra, s.geometry, s.initial);
    if (!m) throw std::runtime_error(m.error().message);
    return std::move(*m);
  };
  const auto expect_same = [&](ContourImageModel& model, const std::string& where) {
    const auto got = model.evaluate(pos);
    ASSERT_TRUE(got.has_value()) << where;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got->energy), std::bit_cast<std::uint64_t>(want.energy)) << where;
    EXPECT_EQ(got->predicted, want.predicted) << where;
    EXPECT_EQ(got->gradient, want.gradient) << where;
  };
  {
    std::vector<std::uint8_t> scribbled = s.bgra;
    ContourImageModel model = made(false, scribbled);
    std::fill(scribbled.begin(), scribbled.end(), std::uint8_t{7});
    expect_same(model, "created, its source overwritten");
    ContourImageModel moved = std::move(model);
    scribbled = std::vector<std::uint8_t>(scribbled.size(), 201);
    expect_same(moved, "created, then moved");
  }
  {
    ContourImageModel model = made(true, s.bgra);
    expect_same(model, "borrowed");
    ContourImageModel moved = std::move(model);
    expect_same(moved, "borrowed, then moved");
  }
  // Borrowed pixels are read in place: another image under the same model
  // measures as a model of that image.
  std::vector<std::uint8_t> other = s.bgra;
  ContourImageModel borrowed = made(true, other);
  for (auto& b : other) b = static_cast<std::uint8_t>(255 - b);
  const auto got = borrowed.evaluate(pos);
  const auto reference = made(false, other).evaluate(pos);
  ASSERT_TRUE(got.has_value() && reference.has_value());
  EXPECT_NE(got->energy, want.energy);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got->energy), std::bit_cast<std::uint64_t>(reference->energy));
}

TEST(ContourImageModelChecks, ReadKernelAndEvaluateCheckTheirInputs) {
  // The smallest accepted model: 2 x 2 pixels, 4 nodes, one region of 3 nodes.
  Geometry tiny;
  tiny.nodes = {{0, 0, 3, 0}, {2, 0, 3, 0}, {2, 2, 3, 0}, {0, 2, 3, 0}};
  Region r;
  r.pixel_count = 4;
  r.contour = {0, 1, 2};
  tiny.regions = {r};
  auto small =
      ContourImageModel::create(2, 2, std::vector<std::uint8_t>(16, 0), tiny, std::vector<std::uint64_t>(4, 0));
  ASSERT_TRUE(small.has_value());

  const Scene s = make_scene(4, 4, {{{1.5, 1.5}, {2.5, 1.5}, {2.5, 2.5}, {1.5, 2.5}}}, {0});
  ContourImageModel model = model_of(s);
  EXPECT_TRUE(model.read_kernel(s.geometry).has_value());
  Geometry fewer = s.geometry;
  fewer.nodes.pop_back();
  EXPECT_EQ(model.read_kernel(fewer).error().message,
            "Image measurement code 1 needs a matching createContourImageModel instance.");
  Geometry moved = s.geometry;
  std::swap(moved.regions[1].contour[0], moved.regions[1].contour[1]);
  // The kernel holds node ids in 32 bits: one 2^32 past a held id names
  // another node, which a narrowed comparison would take for the same.
  Geometry wrapped = s.geometry;
  wrapped.regions[1].contour[0] += std::uint64_t{1} << 32;
  for (const Geometry& other : {moved, wrapped}) {
    EXPECT_EQ(model.read_kernel(other).error().message,
              "Smoothing geometry must match the image model region contours and pixel counts.");
  }

  std::vector<double> pos = positions_of(s.geometry);
  pos[9] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(model.evaluate(pos).error().message, "Image measurement needs two finite double coordinates per node.");
  pos.pop_back();
  EXPECT_EQ(model.evaluate(pos).error().message, "Image measurement needs two finite double coordinates per node.");
}

// ------------------------------------------------------------- trials

// A pixel no boundary crosses keeps the records of the last evaluation that
// crossed it, so an evaluation at a trial position would leave its mark on
// later energies. After roll_back the kernel must be exactly as if the trial
// had never been evaluated: the reference is a second kernel that only ever
// sees the accepted position.
TEST(ImageEnergyTrials, RollBackForgetsARejectedTrial) {
  const Scene s = make_scene(9, 8, {{{2.3, 2.2}, {5.6, 2.4}, {5.4, 5.7}, {2.2, 5.5}}}, {0});
  const std::vector<double> accepted = positions_of(s.geometry);
  std::vector<double> trial = accepted;
  for (std::size_t k = 8; k < trial.size(); k += 2) trial[k] += 2.25;  // the square's x, into fresh pixels

  ContourImageModel reference_model = model_of(s);
  ImageKernel& reference = reference_model.read_kernel(s.geometry)->get();
  const double expected = *reference.energy(accepted);
  ASSERT_EQ(*reference.energy(accepted), expected);  // the same position twice changes nothing

  ContourImageModel model = model_of(s);
  ImageKernel& kernel = model.read_kernel(s.geometry)->get();
  ASSERT_EQ(*kernel.energy(accepted), expected);
  kernel.commit();
  ASSERT_NE(*kernel.energy(trial), expected);
  kernel.roll_back();
  const double again = *kernel.energy(accepted);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(again), std::bit_cast<std::uint64_t>(expected));
  EXPECT_EQ(kernel.snapshot(again, {}).predicted, reference.snapshot(expected, {}).predicted);

  // Without the roll-back the trial's pixels keep their records: this is the
  // fault the roll-back mends, and the fixture does show it.
  ContourImageModel stale_model = model_of(s);
  ImageKernel& stale = stale_model.read_kernel(s.geometry)->get();
  ASSERT_TRUE(stale.energy(accepted).has_value());
  ASSERT_TRUE(stale.energy(trial).has_value());
  EXPECT_NE(*stale.energy(accepted), expected);

  // A committed trial is accepted: its records stay, as in the stale run.
  ContourImageModel committed_model = model_of(s);
  ImageKernel& committed = committed_model.read_kernel(s.geometry)->get();
  ASSERT_TRUE(committed.energy(accepted).has_value());
  committed.commit();
  ASSERT_TRUE(committed.energy(trial).has_value());
  committed.commit();
  committed.roll_back();
  EXPECT_EQ(*committed.energy(accepted), *stale_model.read_kernel(s.geometry)->get().energy(accepted));
}

// The optimiser measures some positions twice running (after accepting
// them, say), and the kernel then hands back what it found the first time.
// Whatever came between must not make that stale: taking the invalid
// regions empties them, and a roll-back that restores records puts the
// accepted position's colours back into the trial's pixels. Each history
// ends at the trial position and then rolls back to the accepted one; a
// kernel that saw each position once must agree at both ends. One of the
// two squares runs counter-clockwise, so there are invalid regions to lose.
TEST(ImageEnergyTrials, MeasuringThePositionsAgainMatchesMeasuringThemOnce) {
  const Scene s = make_scene(
      12, 8, {{{1.3, 2.2}, {4.6, 2.4}, {4.4, 5.7}, {1.2, 5.5}}, {{7.5, 2.4}, {7.3, 5.6}, {10.4, 5.5}, {10.6, 2.3}}},
      {0, 0});
  const std::vector<double> accepted = positions_of(s.geometry);
  std::vector<double> trial = accepted;
  for (std::size_t k = 8; k < 16; k += 2) trial[k] += 2.25;  // the first square's x, into fresh pixels
  struct Seen {
    std::uint64_t energy = 0;
    Measurement m;
    std::vector<std::int32_t> invalid;
  };
  const auto seen = [&](ImageKernel& kernel, const std::vector<double>& pos) {
    const auto e = kernel.energy(pos);
    if (!e) throw std::runtime_error(e.error().message);
    std::vector<double> gradient(pos.size(), 0.0);
    kernel.add_gradient(gradient, pos);
    return Seen{std::bit_cast<std::uint64_t>(*e), kernel.snapshot(*e, std::move(gradient)), kernel.invalid_regions()};
  };
  const auto expect_same = [](const Seen& got, const Seen& want, const std::string& where) {
    EXPECT_EQ(got.energy, want.energy) << where;
    EXPECT_EQ(got.m.predicted, want.m.predicted) << where;
    EXPECT_EQ(got.m.status, want.m.status) << where;
    EXPECT_EQ(got.m.points, want.m.points) << where;
    EXPECT_EQ(got.m.gradient, want.m.gradient) << where;
    EXPECT_EQ(got.invalid, want.invalid) << where;
  };
  ContourImageModel reference_model = model_of(s);
  ImageKernel& reference = reference_model.read_kernel(s.geometry)->get();
  ASSERT_TRUE(reference.energy(accepted).has_value());
  reference.commit();
  const Seen at_trial = seen(reference, trial);
  ASSERT_FALSE(at_trial.invalid.empty());
  reference.roll_back();
  const Seen back = seen(reference, accepted);

  const std::vector<std::pair<std::string, std::function<void(ImageKernel&)>>> between{
      {"nothing", [](ImageKernel&) {}},
      {"taking the invalid regions", [](ImageKernel& k) { EXPECT_FALSE(k.take_invalid_regions().empty()); }},
      {"a roll-back", [](ImageKernel& k) { k.roll_back(); }},
  };
  for (const auto& [name, step] : between) {
    ContourImageModel model = model_of(s);
    ImageKernel& kernel = model.read_kernel(s.geometry)->get();
    ASSERT_TRUE(kernel.energy(accepted).has_value());
    kernel.commit();
    ASSERT_TRUE(kernel.energy(trial).has_value());
    step(kernel);
    expect_same(seen(kernel, trial), at_trial, "at the trial after " + name);
    kernel.roll_back();
    expect_same(seen(kernel, accepted), back, "back at the accepted position after " + name);
  }
}

// Thirty squares whose pixels fill several chunks of the pool's passes,
// their positions, and the squares moved right and down into fresh pixels.
struct SquareGrid {
  Scene scene;
  std::vector<double> accepted, right, down;
};

SquareGrid square_grid() {
  std::vector<Polygon> squares;
  for (int row = 0; row < 5; ++row) {
    for (int column = 0; column < 6; ++column) {
      const double x = 3.3 + 29 * column, y = 3.4 + 29 * row;
      squares.push_back({{x, y}, {x + 24.1, y + 0.2}, {x + 23.9, y + 24.2}, {x - 0.1, y + 23.8}});
    }
  }
  SquareGrid grid{make_scene(180, 150, squares, std::vector<int>(squares.size(), 0)), {}, {}, {}};
  grid.accepted = positions_of(grid.scene.geometry);
  grid.right = grid.accepted;
  grid.down = grid.accepted;
  for (std::size_t k = 8; k < grid.accepted.size(); k += 2) {
    grid.right[k] += 2.25;
    grid.down[k + 1] += 2.25;
  }
  return grid;
}

// On a pool the journal is kept in one part per chunk of each evaluation.
// Two trials between commits touch different pixels (one moves the squares
// right, the other down); rolling back must restore the parts of both
// evaluations, whichever threads wrote them.
TEST(ImageEnergyTrials, RollBackRestoresEveryTrialSinceTheCommitOnAnyThreads) {
  const SquareGrid grid = square_grid();
  const Scene& s = grid.scene;
  const std::vector<double>& accepted = grid.accepted;
  const std::vector<double>& right = grid.right;
  const std::vector<double>& down = grid.down;
  ContourImageModel reference_model = model_of(s);
  ImageKernel& reference = reference_model.read_kernel(s.geometry)->get();
  const double expected = *reference.energy(accepted);
  for (const std::uint32_t threads : {1u, 2u, 8u}) {
    ContourImageModel model = model_of(s);
    if (threads != 1) model.set_work_pool(std::make_shared<WorkPool>(threads));
    ImageKernel& kernel = model.read_kernel(s.geometry)->get();
    ASSERT_EQ(*kernel.energy(accepted), expected) << threads;
    kernel.commit();
    ASSERT_NE(*kernel.energy(right), expected) << threads;
    ASSERT_NE(*kernel.energy(down), expected) << threads;
    kernel.roll_back();
    const double again = *kernel.energy(accepted);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(again), std::bit_cast<std::uint64_t>(expected)) << threads;
    EXPECT_EQ(kernel.snapshot(again, {}).predicted, reference.snapshot(expected, {}).predicted) << threads;
  }
}

// A pixel keeps its region's colour until a boundary first crosses it, and
// after that the colour the last evaluation that crossed it worked out,
// whatever was rolled back since. Here the squares move right (committed),
// back (committed), down (rolled back) and back again: each pixel's colour
// must be the one a fresh kernel finds where the last kept position crosses
// it, else its region's, and the energy half the sum of their squared
// residuals in pixel order, on one thread and on several (the squares'
// pixels fill several chunks).
TEST(ImageEnergyTrials, PixelsKeepTheColourOfTheLastEvaluationThatCrossedThem) {
  const SquareGrid grid = square_grid();
  const Scene& s = grid.scene;
  const std::vector<double>& back = grid.accepted;
  const std::vector<double>& right = grid.right;
  const std::vector<double>& down = grid.down;
  const auto fresh = [&](const std::vector<double>& pos) {
    ContourImageModel model = model_of(s);
    return *model.evaluate(pos);
  };
  const Measurement at_back = fresh(back), at_right = fresh(right);
  const auto pixels = static_cast<std::size_t>(s.w * s.h);
  std::vector<float> expected(4 * pixels);
  double sum = 0;
  for (std::size_t p = 0; p < pixels; ++p) {
    for (std::size_t c = 0; c < 4; ++c) {
      if (!at_back.points[p].empty()) {
        expected[4 * p + c] = at_back.predicted[4 * p + c];
      } else if (!at_right.points[p].empty()) {
        expected[4 * p + c] = at_right.predicted[4 * p + c];
      } else {
        expected[4 * p + c] = unit(s.colors[s.initial[p]][c]);
      }
    }
    std::array<double, 4> r{};
    for (std::size_t c = 0; c < 4; ++c)
      r[c] = expected[4 * p + c] + static_cast<float>(s.bgra[4 * p + c]) * -kByteToUnit;
    sum += ((r[0] * r[0] + r[1] * r[1]) + r[2] * r[2]) + r[3] * r[3];
  }
  for (const std::uint32_t threads : {1u, 2u, 8u}) {
    ContourImageModel model = model_of(s);
    if (threads != 1) model.set_work_pool(std::make_shared<WorkPool>(threads));
    ImageKernel& kernel = model.read_kernel(s.geometry)->get();
    ASSERT_TRUE(kernel.energy(right).has_value());
    kernel.commit();
    ASSERT_TRUE(kernel.energy(back).has_value());
    kernel.commit();
    ASSERT_TRUE(kernel.energy(down).has_value());
    kernel.roll_back();
    const auto got = model.evaluate(back);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->predicted, expected) << threads;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got->energy), std::bit_cast<std::uint64_t>(0.5 * sum)) << threads;
  }
}

// Blocks of pixels whose energies are all zero are left out of the sum. A
// roll-back that restores nonzero records into such a block must bring it
// back, even when the next position crosses none of those pixels.
TEST(ImageEnergyTrials, RestoredRecordsCountInTheSumWhereNoBoundaryCrosses) {
  Scene s = make_scene(128, 8, {{{10, 2}, {100, 2}, {100, 6}, {10, 6}}}, {0});
  for (std::size_t p = 0; p < s.initial.size(); ++p) {
    for (std::size_t c = 0; c < 4; ++c) s.bgra[4 * p + c] = s.colors[s.initial[p]][c];
  }
  const std::vector<double> exact = positions_of(s.geometry);  // predicts every pixel exactly
  std::vector<double> off = exact, far = exact;
  for (const std::size_t node : {4u, 7u}) {  // the rectangle's left side
    off[2 * node] = 10.5;
    far[2 * node] = 80.5;  // into the next block of each row
  }
  ContourImageModel reference_model = model_of(s);
  ImageKernel& reference = reference_model.read_kernel(s.geometry)->get();
  ASSERT_GT(*reference.energy(off), 0.0);
  reference.commit();
  const double expected = *reference.energy(far);

  ContourImageModel model = model_of(s);
  ImageKernel& kernel = model.read_kernel(s.geometry)->get();
  ASSERT_TRUE(kernel.energy(off).has_value());
  kernel.commit();
  ASSERT_EQ(*kernel.energy(exact), 0.0);  // every block of the image holds zeros only
  kernel.roll_back();
  EXPECT_EQ(std::bit_cast<std::uint64_t>(*kernel.energy(far)), std::bit_cast<std::uint64_t>(expected));
}

// The kernel keeps its point storage between evaluations and lays the
// chains out afresh each time. Whatever it reuses must not leak into the
// next evaluation: after every move the chains, the invalid regions and the
// gradient (all functions of the current positions alone) equal those of a
// kernel that sees the positions for the first time, on one thread and on
// several.
TEST(ImageEnergyTrials, ReusedKernelMatchesAFreshOneAfterEveryMove) {
  const Scene s = make_scene(12, 10,
                             {{{1.3, 1.2}, {5.6, 1.4}, {5.4, 4.7}, {1.2, 4.5}},
                              {{6.4, 1.3}, {10.6, 1.6}, {10.2, 8.3}, {6.7, 8.6}},
                              {{7.5, 3.2}, {9.3, 3.4}, {9.1, 6.1}}},
                             {0, 0, 2});
  std::mt19937 rng(29);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  std::uniform_int_distribution<std::size_t> pick(8, 2 * s.geometry.nodes.size() - 1);
  for (const std::uint32_t threads : {1u, 2u, 8u}) {
    ContourImageModel reused = model_of(s);
    if (threads != 1) reused.set_work_pool(std::make_shared<WorkPool>(threads));
    std::vector<double> pos = positions_of(s.geometry);
    for (int step = 0; step < 12; ++step) {
      // Alternately one coordinate (most chains stay as they were) and all of them.
      if (step % 2 == 0) {
        pos[pick(rng)] += jitter(rng);
      } else {
        for (std::size_t k = 8; k < pos.size(); ++k) pos[k] += 0.2 * jitter(rng);
      }
      auto got = reused.evaluate(pos);
      ContourImageModel fresh = model_of(s);
      auto want = fresh.evaluate(pos);
      ASSERT_TRUE(got.has_value() && want.has_value());
      EXPECT_EQ(got->points, want->points) << threads << " threads, step " << step;
      EXPECT_EQ(got->gradient, want->gradient) << threads << " threads, step " << step;
      EXPECT_EQ(reused.kernel().invalid_regions(), fresh.kernel().invalid_regions()) << step;
    }
  }
}

// The walk writes its points where the last evaluation's chains were, each
// list in a stretch sized by what it walked the time before, and the points
// past it into a spill; a band whose points outgrow its stretches is walked
// again into larger ones. A ring that grows tenfold spills nearly every
// list and outgrows every band it crosses; after a roll-back it shrinks
// again into stretches far too large, whose far ends still hold the big
// ring's points. The chains and the gradient must be those of a kernel that
// sees the positions for the first time, and the energy after the roll-back
// that of the accepted position.
TEST(ImageEnergyTrials, WalksOutgrowingOrUnderfillingTheirStretchesMatchAFreshKernel) {
  constexpr double kCx = 40.3, kCy = 40.2;
  Polygon ring;
  for (int k = 0; k < 1200; ++k) {
    const double angle = 2 * M_PI * k / 1200;
    ring.push_back({kCx + 30.7 * std::cos(angle), kCy + 30.7 * std::sin(angle)});
  }
  const Scene s = make_scene(80, 80, {ring}, {0});
  const std::vector<double> large = positions_of(s.geometry);
  std::vector<double> small = large;
  for (std::size_t k = 8; k < small.size(); k += 2) {
    small[k] = kCx + 0.1 * (large[k] - kCx);
    small[k + 1] = kCy + 0.1 * (large[k + 1] - kCy);
  }
  const auto fresh = [&](const std::vector<double>& pos) {
    ContourImageModel model = model_of(s);
    return *model.evaluate(pos);
  };
  const Measurement want_small = fresh(small), want_large = fresh(large);
  for (const std::uint32_t threads : {1u, 2u, 8u}) {
    ContourImageModel model = model_of(s);
    if (threads != 1) model.set_work_pool(std::make_shared<WorkPool>(threads));
    ImageKernel& kernel = model.read_kernel(s.geometry)->get();
    ASSERT_TRUE(model.evaluate(small).has_value());
    kernel.commit();
    ASSERT_TRUE(kernel.energy(large).has_value());  // the ring's points spill
    kernel.roll_back();
    const auto back = model.evaluate(small);  // into stretches sized for the large ring
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back->energy), std::bit_cast<std::uint64_t>(want_small.energy)) << threads;
    EXPECT_EQ(back->points, want_small.points) << threads;
    EXPECT_EQ(back->gradient, want_small.gradient) << threads;
    EXPECT_EQ(back->predicted, want_small.predicted) << threads;
    for (int round = 0; round < 2; ++round) {
      const auto grown = model.evaluate(large);
      ASSERT_TRUE(grown.has_value());
      EXPECT_EQ(grown->points, want_large.points) << threads << " threads, round " << round;
      EXPECT_EQ(grown->gradient, want_large.gradient) << threads << " threads, round " << round;
      const auto shrunk = model.evaluate(small);
      ASSERT_TRUE(shrunk.has_value());
      EXPECT_EQ(shrunk->points, want_small.points) << threads << " threads, round " << round;
      EXPECT_EQ(shrunk->gradient, want_small.gradient) << threads << " threads, round " << round;
    }
  }
}

// Between evaluations the kernel keeps the last positions, the first of
// them in the idle spare of its chains and the rest in a list of their own
// (a gradient lets the list go while it works and takes it again), and
// hands back what it found only for positions equal to them bit for bit.
// An evaluation that moves one coordinate, near the start of the positions,
// in their middle or at their end, right after one at the first positions
// (with or without a gradient between), must find the chains and the
// gradient of a kernel that sees the moved positions first.
TEST(ImageEnergyTrials, AnyMovedCoordinateIsMeasuredAfresh) {
  Polygon ring;
  for (int k = 0; k < 1200; ++k) {
    const double angle = 2 * M_PI * k / 1200;
    ring.push_back({40.3 + 30.7 * std::cos(angle), 40.2 + 30.7 * std::sin(angle)});
  }
  const Scene s = make_scene(80, 80, {ring}, {0});
  const std::vector<double> first = positions_of(s.geometry);
  for (const std::size_t index :
       {std::size_t{8}, std::size_t{9}, std::size_t{301}, first.size() / 2, first.size() - 2, first.size() - 1}) {
    std::vector<double> moved = first;
    moved[index] += 0.0625;
    ContourImageModel fresh = model_of(s);
    const Measurement want = *fresh.evaluate(moved);
    for (const std::uint32_t threads : {1u, 8u}) {
      for (const bool gradient_between : {false, true}) {
        ContourImageModel model = model_of(s);
        if (threads != 1) model.set_work_pool(std::make_shared<WorkPool>(threads));
        ImageKernel& kernel = model.read_kernel(s.geometry)->get();
        ASSERT_TRUE(kernel.energy(first).has_value());
        if (gradient_between) {
          std::vector<double> gradient(first.size(), 0.0);
          kernel.add_gradient(gradient, first);
        }
        const auto got = model.evaluate(moved);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->points, want.points) << index << ", " << threads << " threads, " << gradient_between;
        EXPECT_EQ(got->gradient, want.gradient) << index << ", " << threads << " threads, " << gradient_between;
      }
    }
  }
}

// The same on a pool with positions enough to be copied and compared in
// several ranges: a ring of very short edges, so that its positions outrun
// the chains' idle spare and most of them lie in the list. Coordinates are
// moved at steps that fall all over the ranges and the pieces of the idle
// spare, each after a gradient at the first positions or without one, and
// the first positions measured again after a gradient must still be known
// as the ones measured last.
TEST(ImageEnergyTrials, AnyMovedCoordinateOfManyIsMeasuredAfreshOnAPool) {
  Polygon ring;
  constexpr int kNodes = 60000;
  for (int k = 0; k < kNodes; ++k) {
    const double angle = 2 * M_PI * k / kNodes;
    ring.push_back({60.3 + 50.7 * std::cos(angle), 60.2 + 50.7 * std::sin(angle)});
  }
  const Scene s = make_scene(120, 120, {ring}, {0});
  const std::vector<double> first = positions_of(s.geometry);
  ContourImageModel fresh_first = model_of(s);
  const Measurement want_first = *fresh_first.evaluate(first);
  std::vector<std::size_t> indices;
  for (std::size_t index = 8; index < first.size(); index += 8191) indices.push_back(index);
  indices.push_back(first.size() - 1);
  ContourImageModel model = model_of(s);
  model.set_work_pool(std::make_shared<WorkPool>(8));
  ImageKernel& kernel = model.read_kernel(s.geometry)->get();
  ASSERT_TRUE(kernel.energy(first).has_value());
  kernel.commit();
  for (const std::size_t index : indices) {
    std::vector<double> moved = first;
    moved[index] += 0.0625;
    ContourImageModel fresh = model_of(s);
    const Measurement want = *fresh.evaluate(moved);
    for (const bool gradient_between : {false, true}) {
      // Each round starts from the records of the first positions.
      kernel.roll_back();
      ASSERT_TRUE(kernel.energy(first).has_value());
      if (gradient_between) {
        std::vector<double> gradient(first.size(), 0.0);
        kernel.add_gradient(gradient, first);
        const auto again = model.evaluate(first);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(std::bit_cast<std::uint64_t>(again->energy), std::bit_cast<std::uint64_t>(want_first.energy))
            << index;
        EXPECT_EQ(again->points, want_first.points) << index;
        EXPECT_EQ(again->gradient, want_first.gradient) << index;
      }
      const auto got = model.evaluate(moved);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->points, want.points) << index << ", " << gradient_between;
      EXPECT_EQ(got->gradient, want.gradient) << index << ", " << gradient_between;
    }
  }
}

// A wavy ring of many short edges inside a 200 x 200 image and three dozen
// small circles inside it.
Scene ring_and_circles() {
  std::vector<Polygon> shapes;
  Polygon ring;
  for (int k = 0; k < 1500; ++k) {
    const double angle = 2 * M_PI * k / 1500;
    const double radius = 88 + 3.3 * std::sin(31 * angle);
    ring.push_back({100.13 + radius * std::cos(angle), 100.21 + radius * std::sin(angle)});
  }
  shapes.push_back(ring);
  for (int row = 0; row < 6; ++row) {
    for (int column = 0; column < 6; ++column) {
      Polygon circle;
      for (int k = 0; k < 64; ++k) {
        const double angle = 2 * M_PI * k / 64;
        circle.push_back({45.3 + 22 * column + 9.6 * std::cos(angle), 45.4 + 22 * row + 9.6 * std::sin(angle)});
      }
      shapes.push_back(circle);
    }
  }
  std::vector<int> parents(shapes.size(), 1);
  parents[0] = 0;
  return make_scene(200, 200, shapes, parents);
}

// On a pool the walk cuts the edges into stretches, a long contour over
// several, and the gradient goes through the touched pixels in chunks,
// adding at once where one chunk alone reaches a node and deferring where
// two do. The ring spans several stretches, and the circles make many
// chunks whose edges cut contours: the chains, the energy, the gradient and
// the invalid regions must come out as on one thread, bit for bit, after
// every move.
TEST(ImageEnergyTrials, ThreadsSplittingLongContoursAndSharedNodesChangeNoBit) {
  const Scene s = ring_and_circles();
  std::mt19937 rng(41);
  std::uniform_real_distribution<double> jitter(-0.2, 0.2);
  std::vector<std::vector<double>> moves{positions_of(s.geometry)};
  for (int step = 0; step < 3; ++step) {
    std::vector<double> pos = moves.back();
    for (std::size_t k = 8; k < pos.size(); ++k) pos[k] += jitter(rng);
    moves.push_back(pos);
  }
  // A pixel no boundary crosses keeps what the last evaluation that crossed
  // it left, so every kernel goes through the same moves from the start.
  ContourImageModel serial = model_of(s);
  std::vector<Measurement> wanted;
  std::vector<std::vector<std::int32_t>> wanted_invalid;
  for (const std::vector<double>& pos : moves) {
    auto m = serial.evaluate(pos);
    ASSERT_TRUE(m.has_value());
    wanted.push_back(std::move(*m));
    wanted_invalid.push_back(serial.kernel().invalid_regions());
  }
  for (const std::uint32_t threads : {2u, 8u}) {
    ContourImageModel pooled = model_of(s);
    pooled.set_work_pool(std::make_shared<WorkPool>(threads));
    for (std::size_t step = 0; step < moves.size(); ++step) {
      const Measurement* want = &wanted[step];
      auto got = pooled.evaluate(moves[step]);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got->energy), std::bit_cast<std::uint64_t>(want->energy)) << threads;
      EXPECT_EQ(got->points, want->points) << threads << " threads, step " << step;
      EXPECT_EQ(got->predicted, want->predicted) << threads << " threads, step " << step;
      EXPECT_EQ(got->status, want->status) << threads << " threads, step " << step;
      ASSERT_EQ(got->gradient.size(), want->gradient.size());
      for (std::size_t i = 0; i < want->gradient.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got->gradient[i]), std::bit_cast<std::uint64_t>(want->gradient[i]))
            << threads << " threads, step " << step << ", entry " << i;
      }
      EXPECT_EQ(pooled.kernel().invalid_regions(), wanted_invalid[step]) << step;
    }
  }
}

// The additions a gradient chunk defers are kept in lists that start with
// room for what they deferred the time before: the first gradient's start
// with none and grow, the next ones' are sized by the last. Nodes no
// contour uses lengthen the positions the kernel keeps (and lets go while
// the additions are made) without adding a point. The gradient must come
// out as on one thread, bit for bit.
TEST(ImageEnergyTrials, DeferredGradientAdditionsOutgrowingTheirRoomChangeNoBit) {
  const Scene base = ring_and_circles();
  std::vector<std::vector<double>> moves{positions_of(base.geometry)};
  std::mt19937 rng(43);
  std::uniform_real_distribution<double> jitter(-0.2, 0.2);
  // Then the circles move, the ring staying put.
  moves.push_back(moves.back());
  for (std::size_t k = 2 * base.geometry.regions[1].contour.size() + 8; k < moves.back().size(); ++k)
    moves.back()[k] += jitter(rng);
  for (const std::size_t unused : {0, 6000, 9000, 12000, 40000}) {
    Scene s = base;
    for (std::size_t k = 0; k < unused; ++k) s.geometry.nodes.push_back({-50.0 - k, 7.5, 0, 0});
    std::vector<std::vector<double>> positions = moves;
    for (std::vector<double>& pos : positions) {
      for (std::size_t k = 0; k < unused; ++k) pos.insert(pos.end(), {-50.0 - static_cast<double>(k), 7.5});
    }
    ContourImageModel serial = model_of(s);
    ContourImageModel pooled = model_of(s);
    pooled.set_work_pool(std::make_shared<WorkPool>(8));
    for (std::size_t step = 0; step < positions.size(); ++step) {
      const auto want = serial.evaluate(positions[step]);
      const auto got = pooled.evaluate(positions[step]);
      ASSERT_TRUE(want.has_value() && got.has_value());
      ASSERT_EQ(got->gradient.size(), want->gradient.size());
      for (std::size_t i = 0; i < want->gradient.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got->gradient[i]), std::bit_cast<std::uint64_t>(want->gradient[i]))
            << unused << " unused nodes, step " << step << ", entry " << i;
      }
    }
  }
}

// The walk rounds with SSE4.1's instruction where the processor has it and
// with conversions where it has not, and both must walk the same points to
// the bit. Nodes off the grid, snapped onto it (axis-parallel edges, ends
// and crossings on grid lines and corners), a hair off it either way, on
// half-pixels, and thrown past every side of the image.
TEST(ImageEnergyWalk, TheRoundingInstructionChangesNoBit) {
  const Scene base = ring_and_circles();
  const std::vector<double> start = positions_of(base.geometry);
  using Move = std::function<double(double, std::size_t)>;
  const std::vector<std::pair<std::string, Move>> moves = {
      {"off the grid", [](double v, std::size_t) { return v; }},
      {"on the grid", [](double v, std::size_t) { return std::round(v); }},
      {"a hair off it", [](double v, std::size_t k) { return std::round(v) + (k % 3 == 0 ? 0x1p-44 : -0x1p-44); }},
      {"a unit off it", [](double v, std::size_t k) { return std::nextafter(std::round(v), k % 2 == 0 ? 1e9 : -1e9); }},
      {"on half-pixels", [](double v, std::size_t) { return std::round(2 * v) / 2; }},
      {"past the sides", [](double v, std::size_t k) { return k % 7 == 0 ? 3 * v - 250 : v; }},
  };
  for (const auto& [name, move] : moves) {
    SCOPED_TRACE(name);
    std::vector<double> positions = start;
    for (std::size_t k = 0; k < positions.size(); ++k) positions[k] = move(positions[k], k);
    ContourImageModel rounding = model_of(base);
    ContourImageModel converting = model_of(base);
    converting.read_kernel(base.geometry)->get().walk_without_rounding_instruction();
    const auto want = converting.evaluate(positions);
    const auto got = rounding.evaluate(positions);
    ASSERT_EQ(got.has_value(), want.has_value());
    if (!want) {
      EXPECT_EQ(got.error().message, want.error().message);
      continue;
    }
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got->energy), std::bit_cast<std::uint64_t>(want->energy));
    EXPECT_EQ(got->points, want->points);
    EXPECT_EQ(got->predicted, want->predicted);
    EXPECT_EQ(got->status, want->status);
    ASSERT_EQ(got->gradient.size(), want->gradient.size());
    for (std::size_t i = 0; i < want->gradient.size(); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(got->gradient[i]), std::bit_cast<std::uint64_t>(want->gradient[i])) << i;
    }
  }
}

// ------------------------------------------------------------- grouping

// Grouping counts each pixel's walked points and finds the pixels a
// boundary crosses by their counts. A pixel crossed by as many points as
// 2^15 or 2^16 (where a count narrowed to 8 or 16 bits, with or without
// saturation, would read as none) must keep every point in its chain, in
// walk order, beside pixels that hold a handful: here a fine polygon wholly
// inside pixel (2, 1) of a 5 x 3 image, whose every node is one point of
// that pixel's chain on its own edge, and a square over the pixels left of it.
TEST(ImageEnergyGrouping, APixelCrossedByTensOfThousandsOfPointsKeepsThemAll) {
  for (const std::size_t nodes : {std::size_t{12}, std::size_t{1} << 15, std::size_t{1} << 16}) {
    Polygon fine;
    for (std::size_t k = 0; k < nodes; ++k) {
      const double angle = 2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(nodes);
      fine.push_back({2.5 + 0.375 * std::cos(angle), 1.5 + 0.375 * std::sin(angle)});
    }
    const Scene s = make_scene(5, 3, {fine, {{0.3, 0.2}, {1.6, 0.4}, {1.4, 2.7}, {0.2, 2.5}}}, {0, 0});
    for (const std::uint32_t threads : {1u, 8u}) {
      ContourImageModel model = model_of(s);
      if (threads != 1) model.set_work_pool(std::make_shared<WorkPool>(threads));
      const auto got = model.evaluate(positions_of(s.geometry));
      ASSERT_TRUE(got.has_value());
      const auto& chain = got->points[1 * 5 + 2];
      ASSERT_EQ(chain.size(), nodes) << threads << " threads";
      for (std::size_t k = 0; k < nodes; ++k) {
        ASSERT_EQ(chain[k][1], static_cast<double>(k)) << nodes << " nodes, " << threads << " threads";
        ASSERT_EQ(chain[k][2], 1.0);
        ASSERT_EQ(chain[k][3], static_cast<double>(static_cast<float>(fine[k][0])));
        ASSERT_EQ(chain[k][4], static_cast<double>(static_cast<float>(fine[k][1])));
        ASSERT_EQ(chain[k][5], -1.0);
      }
      // Beside it, a pixel the square crosses and one that nothing crosses
      // (the image's frame runs through every pixel of its sides).
      EXPECT_FALSE(got->points[1 * 5 + 1].empty()) << threads << " threads";
      EXPECT_TRUE(got->points[1 * 5 + 3].empty()) << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace quillory::image_measurement
