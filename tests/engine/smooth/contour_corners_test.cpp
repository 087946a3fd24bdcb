/*
 * Tests the per-node corner decision first, then the pass that applies it to whole contours. The
 * decision tree is fed hand-made features, one set per leaf, and then random turns whose answer is
 * compared with a second, flat form of the same rules. The contour tests build small closed
 * outlines, pass them through by copy and by move, and compare nodes, kinds and flags, including
 * the cases that must come back unchanged or refused.
 */
#include "engine/smooth/contour_corners.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace quillory::contour_corners {
namespace {

// The decision written out directly, as an independent reference for the tree.
bool reference_corner(double h, double l, double m, double o, double g) {
  // Taking the maximum over all five turns, m included, makes the later m != top test false on a
  // tie, so a tied m counts as the maximum.
  const double top = std::max({h, l, m, o, g});
  // Floating-point sums depend on grouping, so the additions here are paired just as the feature
  // test below expects them; another order could land on the other side of a threshold.
  const double w = (h + g) + (l + o);
  // Both outer turns plus the smaller inner one, with the outer turn on the side of the larger
  // inner turn added last. For h 0.1, l 0.5, o 0.2, g 0.3 this is (0.3 + 0.2) + 0.1.
  const double v = l > o ? (g + std::min(l, o)) + h : (h + std::min(l, o)) + g;
  const double outer = l > o ? h : g;
  // This branch settles everything below 0.611194 without asking whether m is the maximum. With m
  // 0.3, w 0.1 and v 0.01 the quiet test passes but none of the three alternatives does, so the
  // answer is no.
  if (m < 0.611194) return m >= 0.282594 && w < 0.322933 && (v < 0.00209524 || m >= 0.483023 || w < 0.0286571);
  if (m != top) return m >= 1.72002;
  // For a maximum, one of the other four turns must be nearly straight, and then a single one of
  // the four alternatives is enough.
  return std::min({h, l, o, g}) < 0.097537 && (outer < 0.0046405 || w < 0.445642 || m >= 1.42496 || v < 0.122841);
}

// Fills the features directly, so a case can hold values that no five turns would give, such as a
// smallest turn of 0.1 with a sum w of 0. That lets each row aim at one leaf.
CornerFeatures features(double m, bool is_max, double min4, double outer, double w, double v) {
  return CornerFeatures{m, is_max, min4, outer, w, v};
}

TEST(ContourCorners, EveryLeafOfTheTree) {
  struct Case {
    const char* leaf;
    CornerFeatures f;
    bool corner;
  };
  // The rows for the maximum knock out one alternative after another: outer 0.001 decides first,
  // then w 0.4, then m 1.5, then v 0.1, and with v 0.2 nothing is left. A changed threshold
  // therefore fails under the name of its own leaf.
  const Case cases[] = {
      {"gentle turn", features(0.2, true, 0, 0, 0, 0), false},
      {"moderate turn, busy surroundings", features(0.3, true, 0, 0, 0.4, 0), false},
      {"moderate turn, quiet, v tiny", features(0.3, false, 0, 0, 0.2, 0.001), true},
      {"moderate turn above 0.483023", features(0.5, false, 0, 0, 0.2, 0.01), true},
      {"moderate turn, very quiet w", features(0.3, false, 0, 0, 0.02, 0.01), true},
      {"moderate turn, neither", features(0.3, false, 0, 0, 0.1, 0.01), false},
      {"sharp but not the maximum", features(1.0, false, 0, 0, 0, 0), false},
      {"very sharp, not the maximum", features(1.8, false, 0, 0, 5, 5), true},
      {"maximum with turning neighbours", features(1.0, true, 0.1, 0, 0, 0), false},
      {"maximum, straight beyond", features(1.0, true, 0.05, 0.001, 5, 5), true},
      {"maximum, quiet w", features(1.0, true, 0.05, 0.01, 0.4, 5), true},
      {"maximum, very sharp", features(1.5, true, 0.05, 0.01, 0.5, 5), true},
      {"maximum, small v", features(1.0, true, 0.05, 0.01, 0.5, 0.1), true},
      {"maximum, nothing holds", features(1.0, true, 0.05, 0.01, 0.5, 0.2), false},
      // Thresholds are "below takes the first child": equality goes the other way.
      {"m exactly 0.282594", features(0.282594, false, 0, 0, 0.2, 0.001), true},
      {"m exactly 0.611194", features(0.611194, false, 0, 0, 0.2, 0.001), false},
      {"m exactly 1.72002", features(1.72002, false, 0, 0, 0, 0), true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_corner(c.f), c.corner) << c.leaf;
}

TEST(ContourCorners, TreeAgreesWithTheDirectDecision) {
  std::mt19937 rng(5);
  int corners = 0;
  for (int k = 0; k < 20000; ++k) {
    // Mix wide turns with turns near the small thresholds.
    const double scale = (k % 3 == 0) ? 4.0 : (k % 3 == 1 ? 0.4 : 0.02);
    std::uniform_real_distribution<double> d(0, scale);
    double t[5];
    for (double& x : t) x = d(rng);
    // Every fifth round redraws the middle turn across the range of its thresholds. As 5 and 3
    // share no factor, this meets all three scales, including small surroundings with a large m,
    // which a single scale would seldom give.
    if (k % 5 == 0) t[2] = std::uniform_real_distribution<double>(0.25, 2.0)(rng);
    const bool expected = reference_corner(t[0], t[1], t[2], t[3], t[4]);
    corners += expected;
    ASSERT_EQ(is_corner(corner_features(t[0], t[1], t[2], t[3], t[4])), expected)
        << t[0] << " " << t[1] << " " << t[2] << " " << t[3] << " " << t[4];
  }
  // Agreement alone would also hold if both sides kept saying no, so the sample must contain a
  // fair number of corners.
  EXPECT_GT(corners, 100);
}

TEST(ContourCorners, FeaturesPickTheOuterTurnBeyondEachNeighbour) {
  // l > o: H = h, v = (G + o) + h.
  CornerFeatures f = corner_features(0.1, 0.5, 1.0, 0.2, 0.3);
  EXPECT_EQ(f.outer_beyond, 0.1);
  // The comparison is exact on purpose: it pins the order of the additions as well as the terms.
  EXPECT_EQ(f.v, (0.3 + 0.2) + 0.1);
  EXPECT_EQ(f.w, (0.1 + 0.3) + (0.5 + 0.2));
  EXPECT_EQ(f.neighbor_min, 0.1);
  EXPECT_TRUE(f.is_maximum);
  // l <= o: H = G, v = (h + l) + G; a tie with m still counts as the maximum.
  f = corner_features(0.1, 0.2, 1.0, 1.0, 0.3);
  EXPECT_EQ(f.outer_beyond, 0.3);
  EXPECT_EQ(f.v, (0.1 + 0.2) + 0.3);
  EXPECT_TRUE(f.is_maximum);
}

// A w x h rectangle traced along unit steps, clockwise on screen.
Geometry rectangle(int w, int h) {
  Geometry g;
  Region r;
  r.pixel_count = w * h;
  const auto add = [&](double x, double y) {
    // The index is taken before the node is appended, so it is the index the new node will get.
    r.contour.push_back(g.nodes.size());
    g.nodes.push_back({x, y, 0, 0});
    r.boundary.push_back({0, -1, 1});
  };
  // Each loop stops short of its far corner because the next one starts there. Every corner thus
  // appears once, and the outline has 2 * (w + h) nodes, 22 for 6 x 5.
  for (int x = 0; x < w; ++x) add(x, 0);
  for (int y = 0; y < h; ++y) add(w, y);
  for (int x = w; x > 0; --x) add(x, h);
  for (int y = h; y > 0; --y) add(0, y);
  g.regions.push_back(r);
  return g;
}

TEST(ContourCorners, RectangleCornersAreFixedAndStraightRunsFlagged) {
  const Geometry g = rectangle(6, 5);
  auto out = puncture_contour_corners(g);
  ASSERT_TRUE(out);
  const Region& r = out->regions[0];
  for (std::size_t i = 0; i < r.contour.size(); ++i) {
    const Node& n = out->nodes[r.contour[i]];
    const bool at_corner = (n.x == 0 || n.x == 6) && (n.y == 0 || n.y == 5);
    const bool beside_corner = [&] {
      for (int d : {-2, -1, 1, 2}) {
        // The size is added before the negative step so that the index wraps properly: from i = 0
        // with d = -2, 22 - 2 gives position 20.
        const Node& m = out->nodes[r.contour[(i + r.contour.size() + d) % r.contour.size()]];
        if ((m.x == 0 || m.x == 6) && (m.y == 0 || m.y == 5)) return true;
      }
      return false;
    }();
    EXPECT_EQ(n.kind, at_corner ? kNodeFixed : kNodeFree) << i;
    // Corners expect bits 8 and 1, nodes within two steps of a corner expect none. On a 6 x 5
    // outline only (3, 0) and (3, 5) are far enough from both ends to expect a plain 8.
    const int expected_flags = at_corner ? 9 : (beside_corner ? 0 : 8);
    EXPECT_EQ(r.boundary[i][0], expected_flags) << i;
  }
  // The input is untouched.
  EXPECT_EQ(g, rectangle(6, 5));
  // A graph handed over is punctured in place to the same result.
  Geometry handed = rectangle(6, 5);
  auto in_place = puncture_contour_corners(std::move(handed));
  ASSERT_TRUE(in_place);
  EXPECT_EQ(*in_place, *out);
}

TEST(ContourCorners, ShortContoursAreLeftAlone) {
  Geometry g;
  g.nodes = {{0, 0, 0, 0}, {4, 0, 0, 0}, {4, 4, 0, 0}, {2, 5, 0, 0}, {0, 4, 0, 0}, {-1, 2, 0, 0}};
  Region r;
  r.pixel_count = 16;
  // The outline has a right angle at (4, 0), yet with only six nodes the whole geometry must come
  // back equal, kinds and flags included.
  r.contour = {0, 1, 2, 3, 4, 5};
  r.boundary.assign(6, {0, -1, 1});
  g.regions.push_back(r);
  auto out = puncture_contour_corners(g);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, g);
}

TEST(ContourCorners, ZeroLengthEdgeTurnsTwoAtBothEnds) {
  Geometry g = rectangle(3, 3);
  g.nodes.push_back(g.nodes[g.regions[0].contour[1]]);  // a second node at (1, 0)
  auto& c = g.regions[0].contour;
  // The new node has index 12 and goes in right after its twin, so the edge between positions 1
  // and 2 has length zero and later nodes move up by one.
  c.insert(c.begin() + 2, g.nodes.size() - 1);
  const auto t = corner_turns(g, c);
  EXPECT_EQ(t[1], 2);
  EXPECT_EQ(t[2], 2);
  EXPECT_EQ(t[3], 0);  // from (1, 0) to (2, 0) and on to the corner (3, 0): straight
  EXPECT_EQ(t[4], 2);  // the rectangle's corner
}

TEST(ContourCorners, RefusesBadGeometry) {
  // Both forms refuse alike, and a graph handed over comes to no harm.
  const auto error_of = [](const Geometry& g) {
    auto r = puncture_contour_corners(g);
    Geometry handed = g;
    auto in_place = puncture_contour_corners(std::move(handed));
    EXPECT_FALSE(in_place);
    if (!r && !in_place) {
      EXPECT_EQ(in_place.error().message, r.error().message);
    }
    // (Nodes compared by count: one case holds a NaN.)
    EXPECT_EQ(handed.regions, g.regions);
    EXPECT_EQ(handed.nodes.size(), g.nodes.size());
    return r ? std::string() : r.error().message;
  };
  Geometry empty = rectangle(3, 3);
  empty.regions.clear();
  Geometry nan_node = rectangle(3, 3);
  nan_node.nodes.push_back({std::nan(""), 0, 0, 0});  // on no contour, still refused
  Geometry short_boundary = rectangle(3, 3);
  short_boundary.regions[0].boundary.pop_back();
  Geometry bad_node = rectangle(3, 3);
  bad_node.regions[0].contour[4] = 99;
  Geometry bad_flags = rectangle(3, 3);
  // 256 and, further down, -1 are the nearest values outside a byte on either side.
  bad_flags.regions[0].boundary[2][0] = 256;
  Geometry negative_flags = rectangle(3, 3);
  negative_flags.regions[0].boundary[2][0] = -1;
  EXPECT_EQ(error_of(empty), "Corner puncturing needs shared nodes and region contours.");
  EXPECT_EQ(error_of(nan_node), "Corner puncturing needs finite coordinates, byte kinds and byte flags.");
  EXPECT_EQ(error_of(short_boundary), "Corner puncturing needs matching contour nodes and boundary records.");
  EXPECT_EQ(error_of(bad_node), "Corner puncturing needs existing node identifiers and byte boundary flags.");
  EXPECT_EQ(error_of(bad_flags), "Corner puncturing needs existing node identifiers and byte boundary flags.");
  EXPECT_EQ(error_of(negative_flags), "Corner puncturing needs existing node identifiers and byte boundary flags.");
}

}  // namespace
}  // namespace quillory::contour_corners
