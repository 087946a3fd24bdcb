/*
 * Pins the geometry that contour extraction yields for small label grids that can be worked out by
 * hand, the messages it gives for bad input, and the JSON form of the result. Grids pass through
 * input_from, which derives the counts and colours, and then through extract, which runs both
 * input forms and compares them. Pseudo-random grids have no expected listing: components turns
 * them into valid label maps, and check_invariants compares each outline with a length measured
 * separately by flood fill. The hand-written expectations depend on node numbering and on where a
 * trace starts, so changing either breaks many of them at once.
 */
#include "engine/smooth/contours.h"
#include "engine/core/json_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace quillory {
namespace {

using Grid = std::vector<std::vector<int>>;
using Points = std::vector<std::pair<double, double>>;
using Records = std::vector<BoundaryRecord>;

// Two palette colours: opaque blue-ish and half-transparent red-ish (BGRA).
const std::vector<double> kPalette = {1.0, 0.5, 0.0, 1.0, 0.0, 0.2, 0.8, 0.5};

// The region count is the highest label plus one, so {{0, 1}, {2, 2}} gives counts 1, 1, 2 and
// colours 0, 1, 0. Rows must have equal lengths, because the width is read from the first one, and
// labels must not be negative, because each one indexes the counts.
ContourInput input_from(const Grid& rows, bool anti_alias) {
  ContourInput in;
  in.height = static_cast<double>(rows.size());
  in.width = static_cast<double>(rows.front().size());
  int regions = 0;
  for (const auto& row : rows)
    for (int l : row) {
      in.labels.push_back(l);
      regions = std::max(regions, l + 1);
    }
  in.counts.assign(static_cast<std::size_t>(regions), 0);
  for (auto l : in.labels) ++in.counts[static_cast<std::size_t>(l)];
  // Alternating between the two palette entries keeps the colour list valid for any number of
  // regions.
  for (int r = 0; r < regions; ++r) in.colors.push_back(r % 2);
  in.palette = kPalette;
  in.anti_alias = anti_alias;
  return in;
}

// The in-place form of the same input, over 32-bit copies of its lists.
struct Narrowed {
  // The 32-bit lists sit beside the view so that they last as long as it does. The palette has no
  // copy here and comes straight from the input, so keep that input alive while the view is in
  // use.
  std::vector<std::int32_t> labels, counts, colors;
  ContourLabels view;
  explicit Narrowed(const ContourInput& in)
      : labels(in.labels.begin(), in.labels.end()),
        counts(in.counts.begin(), in.counts.end()),
        colors(in.colors.begin(), in.colors.end()) {
    // Width and height go through unconverted, so a NaN or fractional size reaches this form as
    // well.
    view = {labels, counts, colors, in.palette, in.width, in.height, in.anti_alias};
  }
};

// Extracted through both input forms, which must agree.
Geometry extract(const Grid& rows, bool anti_alias = true) {
  const ContourInput in = input_from(rows, anti_alias);
  auto g = contours::extract_contours(in);
  EXPECT_TRUE(g.has_value()) << (g ? "" : g.error().message);
  const Narrowed narrowed(in);
  auto read_in_place = contours::extract_contours(narrowed.view);
  EXPECT_EQ(read_in_place, g);
  // A failure has already been recorded by the expectation above; the empty Geometry only lets the
  // caller carry on.
  return g ? *g : Geometry{};
}

Points positions(const Geometry& g) {
  Points out;
  for (const Node& n : g.nodes) out.emplace_back(n.x, n.y);
  return out;
}

// Builds records from {neighbour, step count} pairs; the leading field is 0 in all these
// expectations. The two values look in opposite directions along the trace: the neighbour lies
// beside the step that leaves the node, with -1 for outside the image, while the count is the
// number of unit steps since the previous kept node.
Records records(std::initializer_list<std::array<int, 2>> neighbour_count) {
  Records out;
  for (auto [n, c] : neighbour_count) out.push_back({0, n, c});
  return out;
}

TEST(ContourExtraction, SingleRegionKeepsOnlyTheImageCorners) {
  const Geometry g = extract({{0, 0}, {0, 0}});
  // Nodes are numbered down the left edge, then down the right edge, then along the top edge, then
  // through the interior row by row. The edge midpoints such as (1, 0) are dropped, which is why
  // each side below counts 2 steps.
  EXPECT_EQ(positions(g), (Points{{0, 0}, {0, 2}, {2, 0}, {2, 2}}));
  for (const Node& n : g.nodes) {
    EXPECT_EQ(n.kind, kNodeFixed);
    EXPECT_EQ(n.flags, kFlagBorder);
  }
  ASSERT_EQ(g.regions.size(), 1u);
  const Region& r = g.regions[0];
  // Contours hold node indices, here (0, 0), (2, 0), (2, 2), (0, 2): clockwise on screen, since y
  // points down.
  EXPECT_EQ(r.contour, (std::vector<std::uint64_t>{0, 2, 3, 1}));
  EXPECT_EQ(r.boundary, records({{-1, 2}, {-1, 2}, {-1, 2}, {-1, 2}}));
  EXPECT_TRUE(r.neighbors.empty());
  EXPECT_EQ(r.parent, -1);
  EXPECT_EQ(r.pixel_count, 4);
  EXPECT_EQ(r.color_index, 0);
  // trunc(c * 255 + 0.5) of 1.0, 0.5, 0.0, 1.0
  EXPECT_EQ(r.bgra, (std::array<std::uint8_t, 4>{255, 128, 0, 255}));
}

TEST(ContourExtraction, EnclosedRegionHasItsEncloserAsParent) {
  const Geometry g = extract({{0, 0, 0}, {0, 1, 0}, {0, 0, 0}});
  EXPECT_EQ(positions(g), (Points{{0, 0}, {0, 3}, {3, 0}, {3, 3}, {1, 1}, {2, 1}, {1, 2}, {2, 2}}));
  ASSERT_EQ(g.regions.size(), 2u);
  EXPECT_EQ(g.regions[0].contour, (std::vector<std::uint64_t>{0, 2, 3, 1}));
  EXPECT_EQ(g.regions[0].boundary, records({{-1, 3}, {-1, 3}, {-1, 3}, {-1, 3}}));
  // Neighbours come from the outer outline alone, so the encloser does not list the region in its
  // hole, while the enclosed region does list its encloser.
  EXPECT_TRUE(g.regions[0].neighbors.empty());
  EXPECT_EQ(g.regions[0].parent, -1);
  EXPECT_EQ(g.regions[1].contour, (std::vector<std::uint64_t>{4, 5, 7, 6}));
  EXPECT_EQ(g.regions[1].boundary, records({{0, 1}, {0, 1}, {0, 1}, {0, 1}}));
  EXPECT_EQ(g.regions[1].neighbors, (std::vector<std::int32_t>{0}));
  EXPECT_EQ(g.regions[1].parent, 0);
  // Region 1 uses the second palette colour 0.0, 0.2, 0.8, 0.5; for example 0.2 * 255 + 0.5 =
  // 51.5, which truncates to 51.
  EXPECT_EQ(g.regions[1].bgra, (std::array<std::uint8_t, 4>{0, 51, 204, 128}));
}

TEST(ContourExtraction, ThreeRegionsMeetAtAJunction) {
  const Geometry g = extract({{0, 1}, {2, 2}});
  // (1, 2) lies on the bottom border between two pixels of one region: removed.
  EXPECT_EQ(positions(g), (Points{{0, 0}, {0, 1}, {0, 2}, {2, 0}, {2, 1}, {2, 2}, {1, 0}, {1, 1}}));
  // Nodes 1, 4 and 6 are the border points where two regions meet, and node 7 is the interior
  // point (1, 1) where all three meet. Such points must stay fixed because several outlines share
  // them.
  for (std::size_t i : {1u, 4u, 6u, 7u}) EXPECT_EQ(g.nodes[i].kind, kNodeFixed) << i;
  EXPECT_EQ(g.nodes[7].flags, 0);
  ASSERT_EQ(g.regions.size(), 3u);
  EXPECT_EQ(g.regions[0].contour, (std::vector<std::uint64_t>{0, 6, 7, 1}));
  EXPECT_EQ(g.regions[0].boundary, records({{-1, 1}, {1, 1}, {2, 1}, {-1, 1}}));
  EXPECT_EQ(g.regions[0].neighbors, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(g.regions[1].contour, (std::vector<std::uint64_t>{6, 3, 4, 7}));
  EXPECT_EQ(g.regions[1].boundary, records({{-1, 1}, {-1, 1}, {2, 1}, {0, 1}}));
  EXPECT_EQ(g.regions[1].neighbors, (std::vector<std::int32_t>{0, 2}));
  EXPECT_EQ(g.regions[2].contour, (std::vector<std::uint64_t>{1, 7, 4, 5, 2}));
  // Shows how a record is split: node 5 at (2, 2) counts the single step down from (2, 1), and the
  // two steps along the bottom, over the dropped (1, 2), are counted at node 2 where they end.
  EXPECT_EQ(g.regions[2].boundary, records({{0, 1}, {1, 1}, {-1, 1}, {-1, 1}, {-1, 2}}));
  EXPECT_EQ(g.regions[2].neighbors, (std::vector<std::int32_t>{0, 1}));
  for (const Region& r : g.regions) EXPECT_EQ(r.parent, -1);
}

// Region 1 touches itself diagonally at corner (1, 1) around region 2, which
// in turn touches region 0 only at that corner. The trace passes the pinch
// twice and must close only when it is back at its start.
TEST(ContourExtraction, PinchCornerIsPassedTwice) {
  const Geometry g = extract({{0, 1, 1}, {1, 2, 1}, {1, 1, 1}});
  EXPECT_EQ(positions(g), (Points{{0, 0}, {0, 1}, {0, 3}, {3, 0}, {3, 3}, {1, 0}, {1, 1}, {2, 1}, {1, 2}, {2, 2}}));
  ASSERT_EQ(g.regions.size(), 3u);
  EXPECT_EQ(g.regions[0].contour, (std::vector<std::uint64_t>{0, 5, 6, 1}));
  EXPECT_EQ(g.regions[0].boundary, records({{-1, 1}, {1, 1}, {1, 1}, {-1, 1}}));
  // Node 6, the pinch at (1, 1), appears twice: first the trace turns there from region 0 to run
  // around region 2, then it returns there and goes up to its start at (1, 0). Closing on the
  // first repeated node would lose the four steps around region 2.
  EXPECT_EQ(g.regions[1].contour, (std::vector<std::uint64_t>{5, 3, 4, 2, 1, 6, 8, 9, 7, 6}));
  EXPECT_EQ(g.regions[1].boundary,
            records({{-1, 1}, {-1, 2}, {-1, 3}, {-1, 3}, {0, 2}, {2, 1}, {2, 1}, {2, 1}, {2, 1}, {0, 1}}));
  EXPECT_EQ(g.regions[1].neighbors, (std::vector<std::int32_t>{0, 2}));
  EXPECT_EQ(g.regions[2].contour, (std::vector<std::uint64_t>{6, 7, 9, 8}));
  EXPECT_EQ(g.regions[2].boundary, records({{1, 1}, {1, 1}, {1, 1}, {1, 1}}));
  EXPECT_EQ(g.regions[0].neighbors, (std::vector<std::int32_t>{1}));
  // Regions 0 and 2 share only a corner and no edge, so neither lists the other.
  EXPECT_EQ(g.regions[2].neighbors, (std::vector<std::int32_t>{1}));
  // Region 2 has region 1 on all four sides, yet it has no parent: the outer outline of region 1
  // runs around it, so it does not lie in a hole.
  for (const Region& r : g.regions) EXPECT_EQ(r.parent, -1);
}

Grid two_rows(int width) { return {std::vector<int>(width, 0), std::vector<int>(width, 1)}; }

// With anti_alias off, long straight runs between regions are thinned to one node per five steps;
// the image border is thinned to its corners and junctions in either mode.
TEST(ContourExtraction, HardEdgesKeepAboutOneNodeInFiveAlongStraightRuns) {
  const Geometry g = extract(two_rows(30), /*anti_alias=*/false);
  // The top region's trace runs right along the border, then leftwards along
  // y = 1 from (30, 1). Runs of five steps match from (29, 1) on; the last
  // three steps before the junction at (0, 1) are too short for a pattern.
  EXPECT_EQ(positions(g), (Points{{0, 0},
                                  {0, 1},
                                  {0, 2},
                                  {30, 0},
                                  {30, 1},
                                  {30, 2},
                                  {1, 1},
                                  {2, 1},
                                  {3, 1},
                                  {4, 1},
                                  {9, 1},
                                  {14, 1},
                                  {19, 1},
                                  {24, 1},
                                  {29, 1}}));
  const Region& top = g.regions[0];
  EXPECT_EQ(top.contour, (std::vector<std::uint64_t>{0, 3, 4, 14, 13, 12, 11, 10, 9, 8, 7, 6, 1}));
  // The counts must still add up to the full perimeter of the 30 by 1 strip: 1 + 30 + 1 + 1 + 5 *
  // 5 + 3 * 1 + 1 = 62.
  EXPECT_EQ(top.boundary, records({{-1, 1},
                                   {-1, 30},
                                   {1, 1},
                                   {1, 1},
                                   {1, 5},
                                   {1, 5},
                                   {1, 5},
                                   {1, 5},
                                   {1, 5},
                                   {1, 1},
                                   {1, 1},
                                   {1, 1},
                                   {-1, 1}}));
  // Passed nodes carry the border flag; removed ones are gone.
  for (const Node& n : g.nodes) EXPECT_EQ(n.flags & kFlagRemoved, 0);

  // The same image traced as anti-aliased keeps every interior corner.
  const Geometry soft = extract(two_rows(30), /*anti_alias=*/true);
  // Three nodes on the left edge, three on the right and the 29 interior points from (1, 1) to
  // (29, 1) make 35.
  EXPECT_EQ(soft.nodes.size(), 35u);
}

// ------------------------------------------------------------------ errors

struct ErrorCase {
  std::string name;
  // A plain function pointer is enough because the lambdas below capture nothing.
  void (*mutate)(ContourInput&);
  // Left empty when the wording is not pinned; the case then checks only that extraction fails and
  // that both input forms give the same message.
  std::string sentence;
};

const char* const kDims = "Contour extraction needs int32 dimensions of at least 2 by 2.";
const char* const kLists = "Contour extraction needs pixel labels, region counts and one color identifier per region.";

TEST(ContourExtraction, RefusesBadInputWithItsSentence) {
  // Most mutations break one rule and leave the rest intact, so that the expected sentence is the
  // one that applies. Swapping labels 1 and 2, for instance, gives 0 2 / 1 2: the counts 1, 1, 2
  // still match and each region is still connected, but region 2 now comes before region 1.
  const std::vector<ErrorCase> cases = {
      {"one pixel wide",
       [](ContourInput& in) {
         // 1 by 4 still matches the four labels, so only the minimum size is violated.
         in.width = 1;
         in.height = 4;
       },
       kDims},
      {"fractional width", [](ContourInput& in) { in.width = 2.5; }, kDims},
      {"nan height", [](ContourInput& in) { in.height = std::nan(""); }, kDims},
      {"infinite width", [](ContourInput& in) { in.width = std::numeric_limits<double>::infinity(); }, kDims},
      {"too many pixels",
       [](ContourInput& in) {
         // 65536 * 32768 is 2147483648, one more than an int32 can hold, though each side fits.
         // The four labels do not match this size either, so the expected sentence also pins that
         // dimensions are checked before the lists.
         in.width = 65536;
         in.height = 32768;
       },
       kDims},
      {"no antiAlias", [](ContourInput& in) { in.anti_alias.reset(); },
       "Contour extraction requires antiAlias: true or false."},
      {"short labels", [](ContourInput& in) { in.labels.pop_back(); }, kLists},
      {"no regions",
       [](ContourInput& in) {
         in.counts.clear();
         in.colors.clear();
       },
       kLists},
      {"colour list short", [](ContourInput& in) { in.colors.pop_back(); }, kLists},
      {"bad palette",
       [](ContourInput& in) {
         // Two values cannot make up a colour of four components.
         in.palette = {0.5, 0.5};
       },
       ""},
      {"label = region count", [](ContourInput& in) { in.labels[3] = 3; },
       "Contour labels must identify existing regions."},
      {"negative label", [](ContourInput& in) { in.labels[3] = -1; }, "Contour labels must identify existing regions."},
      {"encounter order", [](ContourInput& in) { std::swap(in.labels[1], in.labels[2]); },
       "Contour regions must follow first row-major encounter order."},
      {"count differs", [](ContourInput& in) { in.counts[1] = 2; },
       "Contour counts must match nonempty pixel regions."},
      {"colour outside palette", [](ContourInput& in) { in.colors[2] = 2; },
       "Contour colors must identify existing palette entries."},
  };
  for (const ErrorCase& c : cases) {
    // Labels 0 1 / 2 2: regions in encounter order; swapping 1 and 2 breaks it.
    ContourInput in = input_from({{0, 1}, {2, 2}}, true);
    // The input is rebuilt for each case, so mutations do not pile up.
    c.mutate(in);
    auto g = contours::extract_contours(in);
    ASSERT_FALSE(g.has_value()) << c.name;
    if (!c.sentence.empty()) {
      EXPECT_EQ(g.error().message, c.sentence) << c.name;
    }
    // The copy is taken after the mutation, so the second form sees the same bad input.
    const Narrowed narrowed(in);
    auto read_in_place = contours::extract_contours(narrowed.view);
    ASSERT_FALSE(read_in_place.has_value()) << c.name;
    EXPECT_EQ(read_in_place.error().message, g.error().message) << c.name;
  }
}

TEST(ContourExtraction, RefusesEmptyRegionAndDiagonalOnlyRegion) {
  ContourInput empty = input_from({{0, 0}, {0, 0}}, true);
  // The added count of 0 agrees with the labels, since no pixel carries label 1; the region is
  // refused for being empty.
  empty.counts.push_back(0);
  empty.colors.push_back(0);
  auto g = contours::extract_contours(empty);
  ASSERT_FALSE(g.has_value());
  EXPECT_EQ(g.error().message, "Contour counts must match nonempty pixel regions.");

  // Label 0 at two pixels touching only at a corner.
  ContourInput diagonal = input_from({{0, 1}, {1, 0}}, true);
  g = contours::extract_contours(diagonal);
  ASSERT_FALSE(g.has_value());
  EXPECT_EQ(g.error().message, "Contour regions must be four-connected.");
}

// ------------------------------------------------------------ random images

// Relabels a grid of arbitrary values into 4-connected regions numbered in
// order of first row-major encounter.
Grid components(const Grid& values) {
  const int h = static_cast<int>(values.size()), w = static_cast<int>(values[0].size());
  Grid out(h, std::vector<int>(w, -1));
  int next = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // A pixel without a label here is the first of its region in row-major order, because the
      // fill below finishes a whole region before the scan moves on. That gives the numbering
      // extraction demands: {{5, 7}, {7, 5}} becomes {{0, 1}, {2, 3}}.
      if (out[y][x] >= 0) continue;
      std::vector<std::pair<int, int>> stack{{x, y}};
      out[y][x] = next;
      while (!stack.empty()) {
        auto [cx, cy] = stack.back();
        stack.pop_back();
        const int d[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        for (auto& s : d) {
          const int nx = cx + s[0], ny = cy + s[1];
          if (nx < 0 || ny < 0 || nx >= w || ny >= h || out[ny][nx] >= 0) continue;
          if (values[ny][nx] != values[cy][cx]) continue;
          // Labelling on push rather than on pop keeps a pixel from entering the stack twice.
          out[ny][nx] = next;
          stack.emplace_back(nx, ny);
        }
      }
      ++next;
    }
  return out;
}

// Length of the region's outer outline: the perimeter of the region with its
// holes filled. Non-region pixels 8-connected to the outside are not holes.
int outer_outline_length(const Grid& labels, int r) {
  const int h = static_cast<int>(labels.size()), w = static_cast<int>(labels[0].size());
  // Work on a grid padded by one ring of outside pixels.
  std::vector<std::vector<char>> outside(h + 2, std::vector<char>(w + 2, 0));
  // Takes padded coordinates, where image pixel (0, 0) is at (1, 1), and answers false for the
  // ring.
  auto is_r = [&](int x, int y) { return x >= 1 && y >= 1 && x <= w && y <= h && labels[y - 1][x - 1] == r; };
  std::vector<std::pair<int, int>> stack{{0, 0}};
  outside[0][0] = 1;
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    stack.pop_back();
    // The flood also steps diagonally, because a region is only 4-connected and its trace runs
    // through diagonal gaps. For region 1 of the pinch test this reaches region 2 through the
    // corner and gives 16 edges, the sum of its record counts; a flood in four directions would
    // give 12.
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int nx = x + dx, ny = y + dy;
        if (nx < 0 || ny < 0 || nx > w + 1 || ny > h + 1 || outside[ny][nx] || is_r(nx, ny)) continue;
        outside[ny][nx] = 1;
        stack.emplace_back(nx, ny);
      }
  }
  int edges = 0;
  for (int y = 0; y <= h + 1; ++y)
    for (int x = 0; x <= w + 1; ++x) {
      if (outside[y][x]) continue;  // inside the filled region
      const int d[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
      for (auto& s : d) {
        const int nx = x + s[0], ny = y + s[1];
        // Each side between a filled pixel and an outside one is a unit step of the outline. Holes
        // were never flooded, so their sides add nothing.
        if (nx >= 0 && ny >= 0 && nx <= w + 1 && ny <= h + 1 && outside[ny][nx]) ++edges;
      }
    }
  return edges;
}

void check_invariants(const Grid& labels, const Geometry& g) {
  for (const Node& n : g.nodes) {
    EXPECT_TRUE(n.kind == kNodeFree || n.kind == kNodeFixed);
    // No bit other than the border flag may survive, which also rules out nodes marked as removed.
    EXPECT_EQ(n.flags & ~kFlagBorder, 0);
    EXPECT_EQ(n.x, std::floor(n.x));
    EXPECT_EQ(n.y, std::floor(n.y));
  }
  for (std::size_t r = 0; r < g.regions.size(); ++r) {
    const Region& region = g.regions[r];
    ASSERT_EQ(region.contour.size(), region.boundary.size());
    long total = 0;
    double twice_area = 0;
    for (std::size_t j = 0; j < region.contour.size(); ++j) {
      ASSERT_LT(region.contour[j], g.nodes.size());
      EXPECT_GE(region.boundary[j][2], 1);
      total += region.boundary[j][2];
      const Node& a = g.nodes[region.contour[j]];
      const Node& b = g.nodes[region.contour[(j + 1) % region.contour.size()]];
      // Shoelace sum: positive means clockwise on screen with y pointing down. The 2 by 2 single
      // region gives 8, twice its area.
      twice_area += a.x * b.y - b.x * a.y;
    }
    // Dropping nodes must not lose steps, so the counts have to add up to the measured outline in
    // both anti_alias modes.
    EXPECT_EQ(total, outer_outline_length(labels, static_cast<int>(r))) << "region " << r;
    EXPECT_GT(twice_area, 0) << "region " << r;
    // Strictly ascending means sorted and free of duplicates.
    for (std::size_t k = 1; k < region.neighbors.size(); ++k) EXPECT_LT(region.neighbors[k - 1], region.neighbors[k]);
  }
}

TEST(ContourExtraction, RandomLabelMapsKeepTheGraphInvariants) {
  // The fixed seed and the plain remainders, instead of library distributions, make the same
  // images appear on every run.
  std::mt19937 rng(20261231);
  for (int trial = 0; trial < 300; ++trial) {
    const int w = 2 + static_cast<int>(rng() % 24), h = 2 + static_cast<int>(rng() % 24);
    const int values = 2 + static_cast<int>(rng() % 3);
    Grid raw(h, std::vector<int>(w));
    // Blocky noise gives long runs (staircases) as well as single pixels.
    const int block = 1 + static_cast<int>(rng() % 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        raw[y][x] = static_cast<int>(((x / block) * 7 + (y / block) * 13 + rng() % 3) % values);
    // Raw values repeat in separate places and in no set order, which extraction would refuse, so
    // they are relabelled first.
    const Grid labels = components(raw);
    for (bool anti_alias : {true, false}) {
      SCOPED_TRACE("trial " + std::to_string(trial) + (anti_alias ? " soft" : " hard"));
      const Geometry g = extract(labels, anti_alias);
      check_invariants(labels, g);
    }
  }
}

// ---------------------------------------------------------------- JSON form

TEST(GeometryJson, RoundTripsObjectAndArrayForms) {
  const Geometry g = extract({{0, 1, 1}, {1, 2, 1}, {1, 1, 1}});
  const Json j = g.to_json();
  ASSERT_TRUE(j.contains("nodes"));
  // Comparing dumped text pins the key order as well, and that coordinates print as 0.0 while kind
  // and flags stay integers.
  EXPECT_EQ(j["nodes"][0].dump(), R"({"x":0.0,"y":0.0,"kind":3,"flags":128})");
  EXPECT_EQ(j["regions"][2].dump(),
            R"({"pixelCount":1,"colorIndex":0,"bgra":[255,128,0,255],"parent":-1,"contour":[6,7,9,8],)"
            R"("boundary":[[0,1,1],[0,1,1],[0,1,1],[0,1,1]],"neighbors":[1]})");
  auto back = Geometry::from_json(Json::parse(j.dump()));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, g);

  // In the array form position replaces the key: a node is x, y, kind, flags, and a region lists
  // its values in the key order of the object form.
  const Json arrays = Json::parse(
      R"([[[0, 0, 3, 128], [2.5, 1, 0, 0]], [[4, 1, [1, 2, 3, 4], -1, [0, 1], [[0, -1, 2], [1, 3, 2]], [3]]]])");
  auto g2 = Geometry::from_json(arrays);
  ASSERT_TRUE(g2.has_value());
  EXPECT_EQ(g2->nodes[1], (Node{2.5, 1, 0, 0}));
  EXPECT_EQ(g2->regions[0].boundary, (Records{{0, -1, 2}, {1, 3, 2}}));
  EXPECT_EQ(g2->regions[0].neighbors, (std::vector<std::int32_t>{3}));
}

TEST(GeometryJson, RefusesMalformedForms) {
  const std::string region = R"({"pixelCount":1,"colorIndex":0,"bgra":[1,2,3,4],"parent":-1,"contour":[0],)"
                             R"("boundary":[[0,-1,4]],"neighbors":[]})";
  // Covers missing keys, short arrays, wrong types and values out of range. An integer field
  // refuses 3.0 although coordinates accept whole numbers, and 2147483648 is one past the int32
  // maximum for a pixel count.
  const std::vector<std::string> bad = {
      R"({"nodes":[]})",
      R"({"nodes":[{"x":0,"y":0,"kind":3.0,"flags":0}],"regions":[]})",
      R"({"nodes":[{"x":0,"y":0,"kind":256,"flags":0}],"regions":[]})",
      R"({"nodes":[{"x":"0","y":0,"kind":0,"flags":0}],"regions":[]})",
      R"({"nodes":[[0,0,0]],"regions":[]})",
      R"({"nodes":[],"regions":[{"pixelCount":1}]})",
      R"({"nodes":[],"regions":[[1,0,[1,2,3],-1,[0],[[0,-1,4]],[]]]})",
      R"({"nodes":[],"regions":[[1,0,[1,2,3,4],-1,[-1],[[0,-1,4]],[]]]})",
      R"({"nodes":[],"regions":[[1,0,[1,2,3,4],-1,[0],[[0,-1]],[]]]})",
      R"({"nodes":[],"regions":[[2147483648,0,[1,2,3,4],-1,[0],[[0,-1,4]],[]]]})",
      R"([[], [], []])",
      R"(7)",
  };
  for (const std::string& text : bad) EXPECT_FALSE(Geometry::from_json(Json::parse(text)).has_value()) << text;
  // Extra keys are ignored.
  EXPECT_TRUE(Geometry::from_json(Json::parse(R"({"nodes":[],"extra":1,"regions":[)" + region + "]}")).has_value());
}

}  // namespace
}  // namespace quillory
