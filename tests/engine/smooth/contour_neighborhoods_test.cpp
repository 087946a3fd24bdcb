#include "engine/smooth/contour_neighborhoods.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <span>
#include <vector>

#include "engine/core/work_pool.h"
#include "tests/support/mosaic_contours.h"

namespace quillory::contour_neighborhoods {
namespace {

Geometry triangles(std::initializer_list<std::array<double, 2>> offsets) {
  Geometry g;
  for (auto [ox, oy] : offsets) {
    const std::uint64_t base = g.nodes.size();
    g.nodes.push_back({ox, oy, 0, 0});
    g.nodes.push_back({ox + 1, oy, 0, 0});
    g.nodes.push_back({ox, oy + 1, 0, 0});
    Region r;
    r.contour = {base, base + 1, base + 2};
    g.regions.push_back(r);
  }
  return g;
}

std::string error_of(const Geometry& g) {
  auto n = prepare_contour_neighborhoods(g);
  return n ? "" : n.error().message;
}

TEST(ContourNeighborhoods, RefusesUnusableGeometry) {
  Geometry no_regions = triangles({{0, 0}});
  no_regions.regions.clear();
  Geometry no_nodes = triangles({{0, 0}});
  no_nodes.nodes.clear();
  Geometry nan_node = triangles({{0, 0}});
  nan_node.nodes[1].y = std::nan("");
  Geometry short_contour = triangles({{0, 0}, {3, 3}});
  short_contour.regions[1].contour.pop_back();
  Geometry bad_index = triangles({{0, 0}});
  bad_index.regions[0].contour[2] = 3;
  // 60 nodes but 40 samples: k is 50 and there are too few samples.
  Geometry sparse = triangles({{0, 0}});
  sparse.regions[0].contour.clear();
  for (int i = 0; i < 60; ++i) sparse.nodes.push_back({double(i), 7, 0, 0});
  for (int i = 0; i < 40; ++i) sparse.regions[0].contour.push_back(3 + static_cast<std::uint64_t>(i));

  EXPECT_EQ(error_of(no_regions), "Contour neighborhoods need shared nodes and region contours.");
  EXPECT_EQ(error_of(no_nodes), "Contour neighborhoods need shared nodes and region contours.");
  EXPECT_EQ(error_of(nan_node), "Contour neighborhoods need finite node coordinates and byte flags.");
  EXPECT_EQ(error_of(short_contour), "Contour neighborhoods need nonempty region contours.");
  EXPECT_EQ(error_of(bad_index), "Contour neighborhoods must identify existing nodes.");
  EXPECT_EQ(error_of(sparse), "Contour neighborhoods need at least as many samples as requested neighbors.");
}

TEST(ContourNeighborhoods, ListsOnlySamplesStrictlyWithinFive) {
  // Seen from node 0 at (0, 0): region 0's own other nodes at squared
  // distance 1; region 1 at (5, 0) exactly 25 (out), (6, 0) and (5, 1)
  // farther; region 2 at (0, 4.999) 24.990001 (in), (1, 4.999) and (0, 5.999) out.
  const Geometry g = triangles({{0, 0}, {5, 0}, {0, 4.999}});
  auto n = prepare_contour_neighborhoods(g);
  ASSERT_TRUE(n.has_value());
  const auto& list = n->nearby_edges[0];
  using Entry = std::pair<std::uint32_t, std::uint32_t>;
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(std::set<Entry>(list.begin(), list.begin() + 2), (std::set<Entry>{{0, 1}, {0, 2}}));
  EXPECT_EQ(list[2], (Entry{2, 0}));
}

TEST(ContourNeighborhoods, SkipsTheNodeItselfAndNodesAlreadyMarked) {
  // A 3 x 3 image whose middle pixel is its own region: the corner nodes of
  // that pixel lie on two contours each.
  ContourInput in;
  in.width = in.height = 3;
  in.labels = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  in.counts = {8, 1};
  in.colors = {0, 0};
  in.palette = {0, 0, 0, 1};
  in.anti_alias = true;
  auto g = contours::extract_contours(in);
  ASSERT_TRUE(g.has_value());
  g->nodes[0].flags |= 1;  // already gathered: must be left alone
  auto n = prepare_contour_neighborhoods(*g);
  ASSERT_TRUE(n.has_value());
  EXPECT_TRUE(n->nearby_edges[0].empty());
  EXPECT_EQ(n->node_flags[0], g->nodes[0].flags);
  for (std::size_t node = 1; node < g->nodes.size(); ++node) {
    EXPECT_EQ(n->node_flags[node], g->nodes[node].flags | 1) << node;
    for (auto [region, pos] : n->nearby_edges[node]) {
      EXPECT_NE(g->regions[region].contour[pos], node);
    }
  }
  // Node 4 is (1, 1): the outer region's contour holds only the four image
  // corners (holes are separate regions), the inner one its four corners;
  // every sample but node 4's own lies within distance 5.
  EXPECT_EQ(n->nearby_edges[4].size(), 7u);
}

TEST(ContourNeighborhoods, CoincidentSamplesAreSplitApart) {
  const std::vector<Point> positions = {{2, 3}, {2, 3}, {2, 3}};
  std::vector<std::uint32_t> samples = {0, 1, 2};
  Point low{2, 3}, high{2, 3};
  Tree tree;
  tree.root = build_tree(tree, positions, samples, 0, 3, low, high);
  const Tree::Node& root = tree.nodes[tree.root];
  ASSERT_FALSE(root.leaf);
  EXPECT_EQ(root.axis, 0u);
  EXPECT_EQ(root.cut, 2.0);
  EXPECT_TRUE(tree.nodes[root.lower].leaf);  // 3 / 2 = 1 sample below
  EXPECT_FALSE(tree.nodes[root.upper].leaf);
  EXPECT_EQ(low, (Point{2, 3}));  // bounds restored
  EXPECT_EQ(high, (Point{2, 3}));
}

TEST(ContourNeighborhoods, CoordinateRangeOnlyRaisesTheMaximumWhenNotANewMinimum) {
  const std::vector<Point> positions = {{5, 0}, {3, 0}, {9, 0}, {1, 0}};
  const std::vector<std::uint32_t> samples = {0, 1, 2, 3};
  EXPECT_EQ(coordinate_range(positions, samples, 0, 4, 0), (std::pair<double, double>{1, 9}));
  EXPECT_EQ(coordinate_range(positions, samples, 1, 1, 0), (std::pair<double, double>{3, 3}));
}

// A k-d tree of every sample of positions (there is at least one).
Tree tree_of(std::span<const Point> positions) {
  std::vector<std::uint32_t> samples(positions.size());
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint32_t>(i);
  Point low = positions[0], high = positions[0];
  for (const Point& p : positions) {
    low = {std::min(low[0], p[0]), std::min(low[1], p[1])};
    high = {std::max(high[0], p[0]), std::max(high[1], p[1])};
  }
  Tree tree;
  tree.root = build_tree(tree, positions, samples, 0, samples.size(), low, high);
  return tree;
}

// The search must find exactly the k nearest samples that a brute-force scan finds.
TEST(ContourNeighborhoods, SearchAgreesWithBruteForce) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> coord(0.0, 40.0);
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<Point> positions(1 + rng() % 400);
    for (Point& p : positions) {
      // Some samples on a coarse grid so that equal coordinates occur.
      p = rng() % 3 == 0 ? Point{std::floor(coord(rng) / 4), std::floor(coord(rng) / 4)}
                         : Point{coord(rng), coord(rng)};
    }
    const Tree tree = tree_of(positions);
    for (int q = 0; q < 20; ++q) {
      Search s;
      s.positions = positions;
      s.k = 1 + rng() % std::min<std::size_t>(50, positions.size());
      s.query = {coord(rng), coord(rng)};
      s.visit(tree, tree.root, 0.0);
      std::vector<double> brute;
      for (const Point& p : positions) {
        const double dx = s.query[0] - p[0], dy = s.query[1] - p[1];
        brute.push_back(dx * dx + dy * dy);
      }
      std::sort(brute.begin(), brute.end());
      brute.resize(s.k);
      ASSERT_EQ(s.results.size(), s.k);
      for (std::size_t i = 0; i < s.k; ++i) EXPECT_EQ(s.results[i].second, brute[i]);
    }
  }
}

// A search with a reach keeps the samples a search without one keeps within
// it, in the same order. Integer points crowd the query with equal
// distances, some exactly at the reach (3-4-5 and 0-5 steps) and some more
// than k within it, so ties at the k-th place and at the reach both occur;
// the other trials spread the points so that fewer than k lie within reach.
TEST(ContourNeighborhoods, SearchWithinReachKeepsTheUnboundedSearchsNearOnes) {
  std::mt19937 rng(5);
  constexpr double reach = 25.0;
  std::size_t full = 0, short_of_k = 0;
  for (int trial = 0; trial < 60; ++trial) {
    const int span = trial % 2 == 0 ? 9 : 40;
    std::vector<Point> positions(50 + rng() % 500);
    for (Point& p : positions) {
      p = trial % 3 == 2 ? Point{std::uniform_real_distribution<double>(0, span)(rng),
                                 std::uniform_real_distribution<double>(0, span)(rng)}
                         : Point{static_cast<double>(rng() % span), static_cast<double>(rng() % span)};
    }
    const Tree tree = tree_of(positions);
    for (int q = 0; q < 30; ++q) {
      Search unbounded;
      unbounded.positions = positions;
      unbounded.k = 1 + rng() % 50;
      unbounded.query = q % 2 == 0 ? positions[rng() % positions.size()]
                                   : Point{static_cast<double>(rng() % span), std::floor(rng() % (4 * span)) / 4};
      Search bounded = unbounded;
      bounded.reach = reach;
      unbounded.visit(tree, tree.root, 0.0);
      bounded.visit(tree, tree.root, 0.0);
      std::vector<std::pair<std::uint32_t, double>> near, kept;
      for (const auto& r : unbounded.results)
        if (r.second < reach) near.push_back(r);
      for (const auto& r : bounded.results)
        if (r.second < reach) kept.push_back(r);
      ASSERT_EQ(kept, near) << "trial " << trial << " query " << q;
      (near.size() == unbounded.k ? full : short_of_k) += 1;
    }
  }
  EXPECT_GT(full, 100u);
  EXPECT_GT(short_of_k, 100u);
}

// On a pool the nodes are looked up on several threads; every node's list
// and flag must come out as one thread leaves them. The mosaic has many
// small regions (inner nodes on several contours), its nodes are jostled so
// that no two lists are alike, and some nodes are gathered already, so a
// list written to the wrong node, or a lookup skipped or repeated, shows.
// Lists made from pairs number the positions themselves: a region no list
// names, a position past every other and empty lists between must all read
// back as given.
TEST(ContourNeighborhoods, ListsMadeFromPairsReadBackUnchanged) {
  using Entry = NearbyEdges::Entry;
  const std::vector<std::vector<Entry>> pairs = {{{2, 0}, {0, 7}}, {}, {{2, 3}, {2, 1}, {0, 0}}, {}};
  const NearbyEdges lists(pairs);
  ASSERT_EQ(lists.size(), pairs.size());
  for (std::size_t node = 0; node < pairs.size(); ++node) {
    const NearbyEdges::List list = lists[node];
    EXPECT_EQ(std::vector<Entry>(list.begin(), list.end()), pairs[node]) << node;
  }
  EXPECT_EQ(lists, NearbyEdges(pairs));
  std::vector<std::vector<Entry>> other = pairs;
  other[2][1] = {1, 1};
  EXPECT_FALSE(lists == NearbyEdges(other));
  EXPECT_EQ(NearbyEdges(3), NearbyEdges(std::vector<std::vector<Entry>>(3)));
}

// A list is held as its smallest number and the others' offsets from it, in
// the fewest bytes its largest offset needs: at each width's limit the
// largest offset must read back whole, and one more must move the list to
// the next width rather than cut its top byte off. A list on either side,
// of another width, and entries around the largest show a stride or a place
// that does not match the width.
TEST(ContourNeighborhoods, NumbersReadBackWholeAtEachOffsetWidthsLimit) {
  using Entry = NearbyEdges::Entry;
  struct Case {
    std::uint32_t spread;  // largest number less smallest in node 0's list
    std::uint32_t width;   // bytes per offset it needs
  };
  const Case cases[] = {
      {0, 1}, {0xff, 1}, {0x100, 2}, {0xffff, 2}, {0x10000, 3}, {0xffffff, 3}, {0x1000000, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NearbyEdges::offset_width(c.spread), c.width) << c.spread;
    // Region 0 has 3 positions, so region 1's position p is number 3 + p.
    const std::uint32_t low = 7, high = low + c.spread;
    const std::vector<std::vector<Entry>> pairs = {
        {{1, high}, {1, low}, {1, high == low ? low : high - 1}, {1, low + c.spread / 2}},
        {},
        {{0, 2}, {1, 0x1234}, {0, 0}},
        {{1, high}},
        {{0, 1}, {0, 0}}};
    const NearbyEdges lists(pairs);
    ASSERT_EQ(lists.numbered(), 3 + std::max<std::size_t>(high, 0x1234) + 1) << c.spread;
    for (std::size_t node = 0; node < pairs.size(); ++node) {
      const NearbyEdges::List list = lists[node];
      EXPECT_EQ(std::vector<Entry>(list.begin(), list.end()), pairs[node]) << c.spread << " node " << node;
      const NearbyEdges::Numbers numbers = lists.numbers(node);
      ASSERT_EQ(numbers.size(), pairs[node].size());
      for (std::size_t k = 0; k < numbers.size(); ++k) {
        const auto [region, position] = pairs[node][k];
        EXPECT_EQ(numbers[k], (region == 0 ? 0 : 3) + position) << c.spread << " node " << node << " entry " << k;
      }
    }
    EXPECT_EQ(lists.numbers(0).bytes(), 4 * c.width) << c.spread;
  }
  EXPECT_EQ(NearbyEdges::offset_width(0xffffffff), 4u);
}

// The contours of a mosaic of this size, every node jostled (so that no two
// lists are alike) and every `marked`-th node gathered already.
std::expected<Geometry, InputError> jostled_mosaic(std::uint64_t size, std::uint32_t seed, std::size_t marked) {
  auto g = contours::extract_contours(test_support::mosaic_contour_input(size));
  if (!g) return g;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> jitter(-0.45, 0.45);
  for (quillory::Node& n : g->nodes) {
    n.x += jitter(rng);
    n.y += jitter(rng);
  }
  for (std::size_t k = 0; k < g->nodes.size(); k += marked) g->nodes[k].flags |= 1;
  return g;
}

TEST(ContourNeighborhoods, PoolThreadsGiveTheSerialLists) {
  auto g = jostled_mosaic(60, 11, 13);
  ASSERT_TRUE(g.has_value()) << g.error().message;
  ASSERT_GT(g->nodes.size(), 1000u);

  auto serial = prepare_contour_neighborhoods(*g);
  ASSERT_TRUE(serial.has_value()) << serial.error().message;
  std::size_t listed = 0;
  for (std::size_t node = 0; node < serial->nearby_edges.size(); ++node) listed += !serial->nearby_edges[node].empty();
  ASSERT_GT(listed, g->nodes.size() / 2);
  for (const std::uint32_t threads : {1u, 2u, 8u}) {
    WorkPool pool(threads);
    auto pooled = prepare_contour_neighborhoods(*g, &pool);
    ASSERT_TRUE(pooled.has_value()) << pooled.error().message;
    EXPECT_EQ(pooled->node_flags, serial->node_flags) << threads << " threads";
    EXPECT_EQ(pooled->nearby_edges, serial->nearby_edges) << threads << " threads";
  }
}

// Without a pool the nodes are still looked up a stretch of samples at a
// time and their lists copied into place afterwards. Every list must hold
// what a plain scan over all samples gives: among the 50 nearest samples
// (ties at the fiftieth may go either way), those within distance 5 that
// are not the node's own, nearest first.
TEST(ContourNeighborhoods, SerialListsMatchAScanOverEverySample) {
  auto g = jostled_mosaic(48, 5, 7);
  ASSERT_TRUE(g.has_value()) << g.error().message;
  struct Sample {
    std::uint32_t region, position;
    std::uint64_t node;
  };
  std::vector<Sample> samples;
  for (std::size_t r = 0; r < g->regions.size(); ++r) {
    const std::vector<std::uint64_t>& contour = g->regions[r].contour;
    for (std::size_t j = 0; j < contour.size(); ++j)
      samples.push_back({static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(j), contour[j]});
  }
  ASSERT_GT(samples.size(), 3000u);  // several stretches, the last one short

  auto n = prepare_contour_neighborhoods(*g);
  ASSERT_TRUE(n.has_value()) << n.error().message;
  const std::size_t k = 50;
  std::size_t crowded = 0;
  for (std::size_t node = 0; node < g->nodes.size(); ++node) {
    const auto list = n->nearby_edges[node];
    if (g->nodes[node].flags & 1u) {
      EXPECT_TRUE(list.empty()) << node;
      continue;
    }
    const auto distance = [&](std::uint64_t other) {
      const double dx = g->nodes[node].x - g->nodes[other].x, dy = g->nodes[node].y - g->nodes[other].y;
      return dx * dx + dy * dy;
    };
    std::vector<double> all;
    for (const Sample& s : samples) all.push_back(distance(s.node));
    std::sort(all.begin(), all.end());
    const double kth = all[k - 1];
    const auto nearer = static_cast<std::size_t>(std::lower_bound(all.begin(), all.end(), kth) - all.begin());
    std::set<NearbyEdges::Entry> strictly, tied;
    for (const Sample& s : samples) {
      const double d = distance(s.node);
      if (s.node == node || d >= 25.0 || d > kth) continue;
      (d < kth ? strictly : tied).insert({s.region, s.position});
    }
    crowded += kth < 25.0;
    const std::size_t expected = strictly.size() + (kth < 25.0 ? k - nearer : 0);
    ASSERT_EQ(list.size(), expected) << "node " << node;
    std::set<NearbyEdges::Entry> listed;
    double last = 0;
    for (const auto [region, position] : list) {
      const double d = distance(g->regions[region].contour[position]);
      EXPECT_GE(d, last) << "node " << node;
      last = d;
      EXPECT_TRUE(strictly.contains({region, position}) || tied.contains({region, position})) << "node " << node;
      listed.insert({region, position});
    }
    EXPECT_EQ(listed.size(), list.size()) << "node " << node;
    EXPECT_TRUE(std::includes(listed.begin(), listed.end(), strictly.begin(), strictly.end())) << "node " << node;
  }
  EXPECT_GT(crowded, 0u);  // some lists are cut at fifty
}

}  // namespace
}  // namespace quillory::contour_neighborhoods
