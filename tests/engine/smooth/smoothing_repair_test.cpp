#include "engine/smooth/smoothing_repair.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "engine/core/json_read.h"
#include "engine/core/work_pool.h"
#include "engine/smooth/contour_neighborhoods.h"
#include "tests/support/mosaic_contours.h"

namespace quillory::smoothing_repair {
namespace {

using Positions = std::vector<std::array<double, 2>>;

TEST(SmoothingRepair, CrossingClassifiesSegmentPairs) {
  struct Case {
    const char* what;
    std::array<double, 8> s;
    int expected;
  };
  const Case cases[] = {
      {"parallel apart", {0, 0, 2, 0, 0, 1, 2, 1}, 0},
      {"parallel overlapping", {0, 0, 2, 0, 1, 0, 3, 0}, 0},
      {"proper crossing, turning right", {0, 0, 2, 0, 1, -1, 1, 1}, 2},
      {"proper crossing, turning left", {1, -1, 1, 1, 0, 0, 2, 0}, -2},
      {"end of b on a", {0, 0, 2, 0, 1, 0, 1, 1}, 1},
      {"end of b within 1e-4 of a", {0, 0, 2, 0, 1, 0.00005, 1, 1}, 1},
      {"end of a on b, turning left", {1, 0, 1, 1, 0, 0, 2, 0}, -1},
      {"ends meet", {0, 0, 1, 1, 1, 1, 2, 0}, -1},
      {"apart, not parallel", {0, 0, 1, 0, 3, -1, 3, 1}, 0},
      {"would cross beyond the end of b", {0, 0, 2, 0, 1, 0.5, 1, 1}, 0},
  };
  for (const Case& c : cases) {
    const auto& s = c.s;
    EXPECT_EQ(crossing(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]), c.expected) << c.what;
  }
}

// Rectangles traced clockwise on screen in unit steps from their top-left
// corner, each with its own nodes.
Geometry rectangles(std::initializer_list<std::array<int, 4>> boxes) {
  Geometry g;
  for (auto [x0, y0, x1, y1] : boxes) {
    Region r;
    r.pixel_count = (x1 - x0) * (y1 - y0);
    const auto add = [&](int x, int y) {
      r.contour.push_back(g.nodes.size());
      g.nodes.push_back({double(x), double(y), 0, 0});
      r.boundary.push_back({0, -1, 1});
    };
    for (int x = x0; x < x1; ++x) add(x, y0);
    for (int y = y0; y < y1; ++y) add(x1, y);
    for (int x = x1; x > x0; --x) add(x, y1);
    for (int y = y1; y > y0; --y) add(x0, y);
    g.regions.push_back(r);
  }
  return g;
}

Positions positions_of(const Geometry& g) {
  Positions p;
  for (const Node& n : g.nodes) p.push_back({n.x, n.y});
  return p;
}

NearbyEdges nearby(Geometry& g) {
  auto n = contour_neighborhoods::prepare_contour_neighborhoods(g);
  EXPECT_TRUE(n);
  return n->nearby_edges;
}

std::size_t node_at(const Geometry& g, double x, double y) {
  for (std::size_t k = 0; k < g.nodes.size(); ++k)
    if (g.nodes[k].x == x && g.nodes[k].y == y) return k;
  ADD_FAILURE() << "no node at " << x << ", " << y;
  return 0;
}

TEST(SmoothingRepair, CleanContourIsSeenButNotMarked) {
  Geometry g = rectangles({{0, 0, 6, 5}});
  ContourRepair repair(1, nearby(g));
  std::vector<std::uint8_t> penalty(g.nodes.size(), 0);
  const Positions p = positions_of(g);
  g.nodes[3].flags = 0x81;  // low bits are cleared by the pass, 0x80 stays
  RepairView view{g, penalty, p};
  EXPECT_EQ(repair.seed_winding(view, 0, 0), 0);
  EXPECT_EQ(repair.region(view, 0), 0);
  EXPECT_EQ(repair.windings()[0], 0);
  for (std::size_t k = 0; k < g.nodes.size(); ++k) EXPECT_EQ(g.nodes[k].flags, k == 3 ? 0x84 : 0x04) << k;
  EXPECT_EQ(penalty, std::vector<std::uint8_t>(g.nodes.size(), 0));
  // The probe from the top-left corner points into the region.
  EXPECT_GT(repair.probe_directions()[0][0], 0);
  EXPECT_GT(repair.probe_directions()[0][1], 0);
}

TEST(SmoothingRepair, TwoContoursMadeToCrossAreMarked) {
  Geometry g = rectangles({{0, 0, 3, 3}, {4, 0, 7, 3}});
  ContourRepair repair(2, nearby(g));
  std::vector<std::uint8_t> penalty(g.nodes.size(), 0);
  Positions p = positions_of(g);
  // Pull the right side's node (3, 1) of the left square across the right square's left side.
  const std::size_t pulled = node_at(g, 3, 1);
  p[pulled] = {5, 1.5};
  RepairView view{g, penalty, p};
  const std::int64_t marked = repair.region(view, 0);
  EXPECT_GT(marked, 0);
  EXPECT_EQ(g.nodes[pulled].flags & kMark, kMark);
  EXPECT_EQ(penalty[pulled], 3);
  // The right square's left side, crossed by the two moved edges, gets marked from its side too.
  EXPECT_GT(repair.region(view, 1), 0);
  EXPECT_EQ(g.nodes[node_at(g, 4, 2)].flags & kMark, kMark);
  // Unchanged positions give the same answer again: each pass clears its own marks first.
  EXPECT_EQ(repair.region(view, 0), marked);
  // The nodes far from the crossing stay unmarked.
  EXPECT_EQ(g.nodes[node_at(g, 0, 3)].flags & kFlagMarked, 0);
  EXPECT_EQ(penalty[node_at(g, 0, 3)], 0);
  const std::int32_t both[] = {0, 1};
  EXPECT_TRUE(repair.invalid(view, both));
}

TEST(SmoothingRepair, SingleEdgeCrossingMarksItsTwoNodes) {
  // Only the edge from a to b is listed near the crossing edge's start.
  Geometry g = rectangles({{0, 0, 3, 3}, {10, 0, 13, 3}});
  std::vector<std::vector<NearbyEdges::Entry>> lists(g.nodes.size());
  const std::size_t a = node_at(g, 3, 1), b = node_at(g, 3, 2);
  // Region 1's top edge from (11, 0) to (12, 0) is moved to cross a-b.
  const std::size_t f = node_at(g, 11, 0), h = node_at(g, 12, 0);
  std::size_t k = 0;
  while (g.regions[1].contour[k] != f) ++k;
  lists[a].push_back({1, k});
  ContourRepair repair(2, NearbyEdges(lists));
  std::vector<std::uint8_t> penalty(g.nodes.size(), 0);
  Positions p = positions_of(g);
  p[f] = {2, 1.5};
  p[h] = {4, 1.5};
  RepairView view{g, penalty, p};
  EXPECT_EQ(repair.region(view, 0), 2);
  EXPECT_EQ(g.nodes[a].flags, kMark);
  EXPECT_EQ(g.nodes[b].flags, kMark);
  EXPECT_EQ(penalty[a], 3);
  EXPECT_EQ(penalty[b], 3);
  EXPECT_EQ(repair.region(view, 0), 2);
}

TEST(SmoothingRepair, TwistInsideOneContourIsMarked) {
  Geometry g = rectangles({{0, 0, 6, 5}});
  ContourRepair repair(1, nearby(g));
  std::vector<std::uint8_t> penalty(g.nodes.size(), 0);
  Positions p = positions_of(g);
  const std::size_t two = node_at(g, 2, 0), three = node_at(g, 3, 0);
  // (1,0) -> (3,1) -> (2,1) -> (4,0): the first and last of these edges cross.
  p[two] = {3, 1};
  p[three] = {2, 1};
  RepairView view{g, penalty, p};
  EXPECT_GT(repair.region(view, 0), 0);
  EXPECT_EQ(g.nodes[two].flags & kMark, kMark);
  EXPECT_EQ(g.nodes[three].flags & kMark, kMark);
  EXPECT_EQ(g.nodes[node_at(g, 0, 4)].flags & kFlagMarked, 0);
}

TEST(SmoothingRepair, AllDecaysPenaltiesFirst) {
  Geometry g = rectangles({{0, 0, 1, 1}});
  ContourRepair repair(1, NearbyEdges(4));
  std::vector<std::uint8_t> penalty{3, 1, 0, 2};
  const Positions p = positions_of(g);
  RepairView view{g, penalty, p};
  EXPECT_EQ(repair.all(view), 2);
  EXPECT_EQ(penalty, (std::vector<std::uint8_t>{2, 1, 0, 1}));
  EXPECT_EQ(repair.node_state(view), (RepairNodeState{{4, 4, 4, 4}, {2, 1, 0, 1}}));
  EXPECT_EQ(
      repair.snapshot(view).dump(),
      R"({"flags":[4,4,4,4],"penaltyCounts":[2,1,0,1],"probeDirections":[[0.7071067811865475,0.7071067811865475]],"windings":[0]})");
}

TEST(SmoothingRepair, TwoPositionContourSeedsTwo) {
  Geometry g;
  g.nodes = {{0, 0, 0, 0}, {1, 0, 0, 0}};
  Region r;
  r.contour = {0, 1};
  g.regions.push_back(r);
  ContourRepair repair(1, NearbyEdges(2));
  std::vector<std::uint8_t> penalty(2, 0);
  const Positions p = positions_of(g);
  RepairView view{g, penalty, p};
  EXPECT_EQ(repair.seed_winding(view, 0, 0), 2);
}

// A full check tests the edges near each edge against boxes held as floats
// (made again for each check) before it reads their nodes, a region check
// runs every exact test: both
// must mark the same nodes when two squares' facing sides lie apart by less
// than, about or more than the touching distance and the boxes' margin, far
// enough from the origin that neighbouring floats are up to 1/16 apart.
TEST(SmoothingRepair, FullCheckMarksAsRegionChecksWhereSidesAlmostMeet) {
  const double offsets[] = {0, 4096.37, 65536.3, 1048576.55};
  struct Gap {
    double gap;
    bool touching;
  };
  const Gap gaps[] = {{-2e-4, true},    {0, true},         {5e-5, true}, {5e-4, false},
                      {9.99e-4, false}, {1.001e-3, false}, {0.01, false}};
  for (const double offset : offsets) {
    for (const auto& [gap, touching] : gaps) {
      Geometry g = rectangles({{0, 0, 3, 3}, {4, 0, 7, 3}});
      const NearbyEdges lists = nearby(g);
      Positions p = positions_of(g);
      const std::size_t left_square = g.regions[0].contour.size();
      for (std::size_t k = 0; k < p.size(); ++k) {
        p[k][0] += offset - (k < left_square ? 0 : 1 - gap);
        p[k][1] += offset * 0.75;
      }
      const auto check = [&](bool full) {
        Geometry copy = g;
        std::vector<std::uint8_t> penalty(copy.nodes.size(), 0);
        ContourRepair repair(2, &lists);
        // Once where the squares stand a pixel apart: the boxes must follow the nodes.
        const Positions before = positions_of(g);
        if (full) repair.all(RepairView{copy, penalty, before});
        RepairView view{copy, penalty, p};
        const std::int64_t marked = full ? repair.all(view) : repair.region(view, 0) + repair.region(view, 1);
        return std::pair(marked, repair.node_state(view));
      };
      const auto [marked, nodes] = check(true);
      const auto [marked_by_region, nodes_by_region] = check(false);
      EXPECT_EQ(marked, marked_by_region) << "offset " << offset << ", gap " << gap;
      EXPECT_EQ(nodes, nodes_by_region) << "offset " << offset << ", gap " << gap;
      EXPECT_EQ(marked_by_region > 0, touching) << "offset " << offset << ", gap " << gap;
    }
  }
}

// A full check tables the start of each listed edge and reads its end as
// the next number's start, except on a contour's last edge and at the last
// position its region's numbers cover (lists made from pairs number a region
// only as far as they list it, or past its contour's end), where the next
// number is another region's edge or names none. An edge of the middle
// square moved across the left square's right side must be marked from its
// true end, not from the first node of the square far below.
TEST(SmoothingRepair, FullCheckReadsTheTrueEndOfAnEdgeWhereItsNumbersEnd) {
  struct Case {
    const char* name;
    std::array<double, 2> from, to;  // the moved edge's nodes, as traced
    bool numbered_past_contour;
  };
  const Case cases[] = {
      {"the last position its region's numbers cover", {11, 0}, {12, 0}, false},
      {"the contour's last edge", {10, 1}, {10, 0}, false},
      {"the contour's last edge, numbered past the contour", {10, 1}, {10, 0}, true},
  };
  for (const Case& c : cases) {
    Geometry g = rectangles({{0, 0, 3, 3}, {10, 0, 13, 3}, {0, 20, 3, 23}});
    const std::size_t a = node_at(g, 3, 1), b = node_at(g, 3, 2);
    const std::size_t f = node_at(g, c.from[0], c.from[1]), h = node_at(g, c.to[0], c.to[1]);
    std::size_t k = 0;
    while (g.regions[1].contour[k] != f) ++k;
    // A node on no contour: its list is never read, but numbers positions.
    g.nodes.push_back({30, 30, 0, 0});
    std::vector<std::vector<NearbyEdges::Entry>> lists(g.nodes.size());
    // Region 2's numbers follow region 1's last listed position.
    lists[a] = {{1, k}, {2, 0}};
    if (c.numbered_past_contour) lists.back().push_back({1, g.regions[1].contour.size() + 2});
    const NearbyEdges listed(lists);
    Positions p = positions_of(g);
    p[f] = {2, 1.5};
    p[h] = {4, 1.5};
    const auto check = [&](bool full) {
      Geometry copy = g;
      std::vector<std::uint8_t> penalty(copy.nodes.size(), 0);
      ContourRepair repair(3, &listed);
      RepairView view{copy, penalty, p};
      const std::int64_t marked =
          full ? repair.all(view) : repair.region(view, 0) + repair.region(view, 1) + repair.region(view, 2);
      return std::pair(marked, repair.node_state(view));
    };
    const auto [marked, nodes] = check(true);
    const auto [marked_by_region, nodes_by_region] = check(false);
    EXPECT_EQ(nodes.flags[a] & kMark, kMark) << c.name;
    EXPECT_EQ(nodes.flags[b] & kMark, kMark) << c.name;
    EXPECT_EQ(marked, marked_by_region) << c.name;
    EXPECT_EQ(nodes, nodes_by_region) << c.name;
  }
}

// A comb: one region of long teeth on a background, so that both contours
// run to about a thousand edges.
ContourInput comb_contour_input(std::uint64_t size) {
  return test_support::keyed_contour_input(size, 2, [size](std::uint64_t x, std::uint64_t y) {
    const bool tooth = x % 4 == 1 && y > 1 && y + 3 < size;
    const bool spine = y + 3 == size && x > 0 && x + 2 < size;
    return tooth || spine ? 1 : 0;
  });
}

// On a pool the contours' edges are checked in stretches on several threads
// (a long contour over several, a short one cut where a stretch begins) and
// their marks set region after region, so shared nodes end as a serial pass
// leaves them: a mosaic of many small regions (every inner node on several
// contours), a larger one that makes several stretches, and a comb whose two
// long contours each span several, all jostled until contours cross and twist.
TEST(SmoothingRepair, AllOnAPoolMarksAsTheSerialPass) {
  struct Case {
    const char* name;
    ContourInput input;
    std::size_t min_regions;
  };
  const Case cases[] = {
      {"mosaic 24", test_support::mosaic_contour_input(24), 64},
      {"mosaic 60", test_support::mosaic_contour_input(60), 400},
      {"comb 48", comb_contour_input(48), 1},
  };
  for (const Case& c : cases) {
    std::mt19937 random(7);
    auto extracted = contours::extract_contours(c.input);
    ASSERT_TRUE(extracted.has_value()) << extracted.error().message;
    ASSERT_GT(extracted->regions.size(), c.min_regions) << c.name;
    const NearbyEdges lists = nearby(*extracted);
    Positions p = positions_of(*extracted);
    std::uniform_real_distribution<double> jitter(-0.9, 0.9);
    for (auto& q : p) q = {q[0] + jitter(random), q[1] + jitter(random)};

    struct Outcome {
      std::vector<std::int64_t> changes;
      RepairNodeState nodes;
      std::vector<std::int32_t> windings;
      std::vector<std::array<double, 2>> probes;
    };
    const auto run = [&](std::uint32_t threads) {
      Geometry g = *extracted;
      std::vector<std::uint8_t> penalty(g.nodes.size(), 0);
      for (std::size_t k = 0; k < penalty.size(); k += 7) penalty[k] = 3;
      ContourRepair repair(g.regions.size(), lists);
      if (threads != 1) repair.set_work_pool(std::make_shared<WorkPool>(threads));
      RepairView view{g, penalty, p};
      Outcome out;
      for (int pass = 0; pass < 3; ++pass) out.changes.push_back(repair.all(view));
      out.nodes = repair.node_state(view);
      out.windings = repair.windings();
      out.probes = repair.probe_directions();
      return out;
    };
    const Outcome serial = run(1);
    EXPECT_GT(serial.changes[0], 0) << c.name;
    for (const std::uint32_t threads : {2u, 8u}) {
      const Outcome pooled = run(threads);
      EXPECT_EQ(pooled.changes, serial.changes) << c.name << ", " << threads << " threads";
      EXPECT_EQ(pooled.nodes, serial.nodes) << c.name << ", " << threads << " threads";
      EXPECT_EQ(pooled.windings, serial.windings) << c.name << ", " << threads << " threads";
      EXPECT_EQ(pooled.probes, serial.probes) << c.name << ", " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace quillory::smoothing_repair
