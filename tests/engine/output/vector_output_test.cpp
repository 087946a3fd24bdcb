/*
 * Checks the steps that turn fitted regions into drawing calls. read_vector_output validates a
 * request and yields the output size and hidden set, assemble_output_shapes works out children,
 * holes and colour order, and walk_vector_output takes the geometry with the validated result and
 * drives a VectorWriter. The geometries are mostly small squares built by hand, so the expected
 * edges can be followed on paper. A Recorder stands in for a real format and turns the calls into
 * text, which lets a test compare a whole walk with a list of strings. Bad requests come back as
 * errors with a sentence, while geometry that is inconsistent at the later steps throws
 * BrokenInvariant.
 */
#include "engine/output/vector_output.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "engine/core/broken_invariant.h"
#include "engine/fit/contour_fitting.h"
#include "engine/smooth/contours.h"
#include "tests/support/fitted_geometry_builder.h"

namespace quillory {
namespace {

using vector_output::assemble_output_shapes;
using vector_output::read_vector_output;
using vector_output::walk_vector_output;

// ---- small geometries built by hand --------------------------------------

using test_geometry::add_node;
using test_geometry::add_polygon;

// A square of side `size` at (x, y), clockwise on screen (region on the right).
std::vector<std::uint64_t> square_nodes(FittedGeometry& g, double x, double y, double size) {
  // The elements of a braced list are evaluated from left to right, so the nodes are added in
  // contour order.
  return {add_node(g, x, y), add_node(g, x + size, y), add_node(g, x + size, y + size), add_node(g, x, y + size)};
}

// The components are stored as blue, green, red, alpha, so the 255 in third place makes this red.
constexpr Bgra kRed{0, 0, 255, 255};
constexpr Bgra kBlue{255, 0, 0, 255};
constexpr Bgra kWhite{255, 255, 255, 255};

// Region 0 a 10 x 10 square, region 1 a 4 x 4 square inside it.
FittedGeometry square_with_child(Bgra outer = kWhite, Bgra inner = kRed) {
  FittedGeometry g;
  add_polygon(g, square_nodes(g, 0, 0, 10), outer, -1, -1);
  // The inner square has region 0 as its parent and across its edges, which makes its whole
  // outline the hole of region 0.
  add_polygon(g, square_nodes(g, 3, 3, 4), inner, 0, 0);
  return g;
}

OutputRequest request_for(const FittedGeometry& g, std::uint64_t w = 10, std::uint64_t h = 10) {
  OutputRequest r;
  // The request keeps a pointer, so the geometry has to outlive it. Changes made to the geometry
  // after this call are seen through the request.
  r.geometry = &g;
  r.source_width = w;
  r.source_height = h;
  return r;
}

// Records every call as text.
class Recorder : public VectorWriter {
 public:
  // With the defaults no alpha is too low to be drawn and no underlays are asked for, so a plain
  // Recorder shows the bare layout.
  explicit Recorder(std::uint8_t min_alpha = 0, bool underlays = false) : min_(min_alpha), underlays_(underlays) {}
  std::uint8_t min_alpha() const override { return min_; }
  bool underlays_holes() const override { return underlays_; }
  VoidOutput begin_group(const Bgra& c) override { return log("group " + colour(c)); }
  VoidOutput begin_shape(const Bgra& c, bool holes) override {
    return log("shape " + colour(c) + (holes ? " holes" : ""));
  }
  // The number after "s" is the start mark. In the walks below it is 1 on the first segment of an
  // outer contour, 2 on the first segment of a hole and 0 on the segments that follow.
  VoidOutput line(const FitNode& a, const FitNode& b, std::uint8_t start) override {
    return log("line " + num(a.x) + "," + num(a.y) + "-" + num(b.x) + "," + num(b.y) + " s" + std::to_string(start));
  }
  VoidOutput cubic(const std::array<double, 8>& p, std::uint8_t start, bool reversed) override {
    // The flag is kept beside the text, not in it, so lists of expected calls show just the
    // points, which already arrive in drawing order.
    reversed_cubics.push_back(reversed);
    std::string t = "cubic";
    for (double v : p) t += " " + num(v);
    return log(t + " s" + std::to_string(start));
  }
  VoidOutput progress(std::int32_t percent) override { return log("progress " + std::to_string(percent)); }
  VoidOutput end_group(const Bgra& c) override { return log("endgroup " + colour(c)); }
  VoidOutput end_shape(const Bgra& c, bool) override { return log("end " + colour(c)); }

  std::vector<std::string> calls;
  std::vector<bool> reversed_cubics;  // the reversed flag of each cubic call
  // The default is a count that the log does not reach, so a Recorder fails only when a test
  // lowers it.
  std::size_t fail_after = SIZE_MAX;

 private:
  VoidOutput log(std::string s) {
    // The call that fails is not recorded. With fail_after = 3, three calls are stored and the
    // fourth returns the error.
    if (calls.size() == fail_after) return output_fail("stop");
    calls.push_back(std::move(s));
    return {};
  }
  static std::string num(double v) {
    char b[32];
    // "%g" drops trailing zeros, so 10.0 prints as "10" and the expected strings stay short.
    std::snprintf(b, sizeof b, "%g", v);
    return b;
  }
  static std::string colour(const Bgra& c) {
    char b[16];
    // Prints red first although blue is stored first: kBlue {255, 0, 0, 255} becomes "0000ffff".
    // The eight digits and the terminator fit in the buffer.
    std::snprintf(b, sizeof b, "%02x%02x%02x%02x", c[2], c[1], c[0], c[3]);
    return b;
  }
  std::uint8_t min_;
  bool underlays_;
};

// The recorder is taken by value, so a caller gets back the list of calls but not the reversed
// flags. A test that needs those has to run the walk itself.
std::vector<std::string> walk(const FittedGeometry& g, std::uint8_t layout, Recorder recorder = Recorder(),
                              std::vector<std::int64_t> hidden = {}) {
  OutputRequest r = request_for(g);
  r.layout = layout;
  r.hidden_regions = hidden;
  auto v = read_vector_output(r, "Test");
  EXPECT_TRUE(v.has_value()) << v.error().message;
  EXPECT_TRUE(walk_vector_output(g, *v, recorder).has_value());
  return recorder.calls;
}

// ---- exact coordinates ----------------------------------------------------

TEST(ReadVectorOutput, AcceptsAValidRequestAndBuildsTheHiddenSet) {
  const FittedGeometry g = square_with_child();
  OutputRequest r = request_for(g, 10, 20);
  auto v = read_vector_output(r, "SVG");
  ASSERT_TRUE(v.has_value());
  // With no output size given, the source size of 10 x 20 is used.
  EXPECT_EQ(v->output_width, 10);
  EXPECT_EQ(v->output_height, 20);
  // An empty hidden list allocates no words at all, so contains() has to answer false for an ID
  // beyond the stored bits.
  EXPECT_TRUE(v->hidden.words.empty());
  EXPECT_EQ(v->hidden.bit_count, 0u);
  EXPECT_FALSE(v->hidden.contains(0));

  // Listing a region twice is allowed. Both entries set bit 1 of the first word, which gives 1 <<
  // 1 = 2.
  const std::vector<std::int64_t> hidden{1, 1};
  r.hidden_regions = hidden;
  r.output_size = std::make_pair(std::uint64_t{5}, std::uint64_t{6});
  v = read_vector_output(r, "EMF");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->hidden.words, std::vector<std::uint32_t>{2});
  EXPECT_EQ(v->hidden.bit_count, 2u);
  EXPECT_TRUE(v->hidden.contains(1));
  EXPECT_FALSE(v->hidden.contains(0));
  EXPECT_EQ(v->output_width, 5);
  // The format name serves the error sentences and leaves no trace in the result: another name
  // gives an equal value.
  EXPECT_EQ(*read_vector_output(r, "Bitmap"), *v);
}

TEST(ReadVectorOutput, RefusesEachDefectWithItsSentence) {
  // The sentences begin with a space because the format name is put in front of them, as in "PDF
  // needs a completed fitted graph."
  const std::string frame_text = " needs positive int32 source dimensions and both output dimensions or neither.";
  const std::string graph = " needs a completed fitted graph.";
  const std::string nodes = " needs finite node coordinates.";
  const std::string cubics = " needs unique initialized cubic IDs and eight finite coordinates per curve.";
  const std::string regions = " needs byte BGRA colors, existing parents, contours and fitted edges.";
  const std::string edges = " needs consistent fitted edge samples, shared node IDs and initialized curve references.";
  const std::string hidden = " hiddenRegions must list existing nonnegative integer region IDs.";

  struct Case {
    const char* what;
    // Receives the geometry, the request and the hidden list of an otherwise valid input, and
    // spoils what its case is about.
    std::function<void(FittedGeometry&, OutputRequest&, std::vector<std::int64_t>&)> damage;
    std::string sentence;
  };
  // Many cases use the first value past the valid range. With two regions, neighbour 2 and hidden
  // region 2 do not exist; with four contour positions, to_index 4 is one too far; and a cubic
  // index equal to the slot count has no slot.
  const std::vector<Case> cases = {
      {"zero output width", [](auto&, auto& r, auto&) { r.output_size = std::make_pair(0ull, 5ull); }, frame_text},
      {"source height 2^31",
       [](auto& g, auto& r, auto&) {
         r.source_height = 2147483648ull;
         // The emptied node list damages the graph too. That the frame sentence is still the one
         // reported shows that the dimensions are checked before the graph.
         g.nodes.mutate().clear();
       },
       frame_text},
      {"no regions", [](auto& g, auto&, auto&) { g.regions.clear(); }, graph},
      {"slots 2^31", [](auto& g, auto&, auto&) { g.cubic_storage_slots = 2147483648ull; }, graph},
      {"infinite node", [](auto& g, auto&, auto&) { g.nodes.mutate()[2].y = INFINITY; }, nodes},
      {"cubic index = slots", [](auto& g, auto&, auto&) { g.cubics[0].index = g.cubic_storage_slots; }, cubics},
      {"duplicate cubic", [](auto& g, auto&, auto&) { g.cubics.push_back(g.cubics[0]); }, cubics},
      {"NaN control point", [](auto& g, auto&, auto&) { g.cubics[0].points[3] = NAN; }, cubics},
      {"two-node contour", [](auto& g, auto&, auto&) { g.regions[1].contour.mutate().resize(2); }, regions},
      {"parent = R", [](auto& g, auto&, auto&) { g.regions[1].parent = 3; }, regions},
      {"no edges", [](auto& g, auto&, auto&) { g.regions[0].edges.mutate().clear(); }, regions},
      {"contour node = N", [](auto& g, auto&, auto&) { g.regions[0].contour.mutate()[0] = g.nodes.size(); }, regions},
      {"straight edge to n", [](auto& g, auto&, auto&) { g.regions[0].edges.mutate()[3].to_index = 4; }, edges},
      {"wrong from node", [](auto& g, auto&, auto&) { g.regions[0].edges.mutate()[1].from_node = 0; }, edges},
      {"shape 3", [](auto& g, auto&, auto&) { g.regions[0].edges.mutate()[1].shape = 3; }, edges},
      {"neighbour = R", [](auto& g, auto&, auto&) { g.regions[0].edges.mutate()[1].neighbor = 2; }, edges},
      {"missing cubic", [](auto& g, auto&, auto&) { g.regions[1].edges.mutate()[0].segment = 5; }, edges},
      {"hidden = R", [](auto&, auto&, auto& h) { h = {2}; }, hidden},
      {"hidden negative", [](auto&, auto&, auto& h) { h = {-1}; }, hidden},
  };
  for (const Case& c : cases) {
    // Region 1's first edge is a curve through cubic 1.
    FittedGeometry g = square_with_child();
    // There are three slots but one cubic, with index 1, so unused slots are allowed. An edge may
    // refer just to an index that a cubic really has.
    g.cubic_storage_slots = 3;
    // The curve begins at (3,3) and ends at (7,3), the two ends of region 1's first edge, so it
    // fits the graph until a case changes something.
    g.cubics.push_back(Cubic{1, {3, 3, 4, 2, 6, 2, 7, 3}});
    g.regions[1].edges.mutate()[0].shape = kEdgeCurveForward;
    g.regions[1].edges.mutate()[0].segment = 1;
    std::vector<std::int64_t> hidden_regions;
    OutputRequest r = request_for(g);
    c.damage(g, r, hidden_regions);
    // Assigned after the damage, because the hidden cases fill this vector inside their function.
    // The geometry needs no such step, since the request points at it.
    r.hidden_regions = hidden_regions;
    auto v = read_vector_output(r, "PDF");
    ASSERT_FALSE(v.has_value()) << c.what;
    EXPECT_EQ(v.error().message, "PDF" + c.sentence) << c.what;
  }
}

TEST(ReadVectorOutput, AStraightEdgeFromTheLastPositionWrapsToZero) {
  const FittedGeometry g = square_with_child();
  // Position 0 is the right successor of position 3 in a contour of four. The case "straight edge
  // to n" above shows that the unwrapped value 4 is refused.
  EXPECT_EQ(g.regions[0].edges[3].to_index, 0);
  EXPECT_TRUE(read_vector_output(request_for(g), "SVG").has_value());
}

// ---- shape assembly ---------------------------------------------------------

TEST(AssembleOutputShapes, ChildrenHolesAndColourOrder) {
  FittedGeometry g = square_with_child(kRed, kBlue);
  // A second red region, apart from the first and with a higher number than the blue one, so that
  // grouping by colour has to change the order.
  add_polygon(g, square_nodes(g, 20, 0, 2), kRed, -1, -1);
  const OutputShapes s = assemble_output_shapes(g);
  EXPECT_EQ(s.children, (std::vector<std::vector<std::uint64_t>>{{1}, {}, {}}));
  ASSERT_EQ(s.holes[0].size(), 1u);
  // A hole holds references to the child's own edges, as region and edge number, in the child's
  // direction. The walk has to turn them round when it draws them as part of the parent.
  EXPECT_EQ(s.holes[0][0], (std::vector<EdgeRef>{{1, 0}, {1, 1}, {1, 2}, {1, 3}}));
  EXPECT_TRUE(s.holes[1].empty());
  using Order = std::vector<std::pair<std::uint64_t, std::uint8_t>>;
  // Red comes first because region 0 is red, and it pulls region 2 ahead of the blue region 1. The
  // second number marks the place in the colour group: 0 for the region that opens the red group,
  // 1 for the one that ends it, and 2 for blue, which is alone in its group.
  EXPECT_EQ(s.color_order, (Order{{0, 0}, {2, 1}, {1, 2}}));

  // Alpha counts: same blue, green and red with another alpha is another group.
  g.regions[2].bgra[3] = 128;
  // Region 2 has left the red group, so the three regions are now alone in their groups, all
  // marked 2 and back in region order.
  EXPECT_EQ(assemble_output_shapes(g).color_order, (Order{{0, 2}, {1, 2}, {2, 2}}));
}

TEST(AssembleOutputShapes, TwoChildrenFillingOneHoleGiveOneChainedHole) {
  // Parent 0 (0..10 square); children 1 (left half 2..5) and 2 (right half
  // 5..8) of the hole 2..8 x 2..5, sharing the edge x = 5.
  FittedGeometry g;
  add_polygon(g, square_nodes(g, 0, 0, 10), kWhite, -1, -1);
  const auto a = add_node(g, 2, 2), b = add_node(g, 5, 2), c = add_node(g, 8, 2);
  const auto d = add_node(g, 8, 5), e = add_node(g, 5, 5), f = add_node(g, 2, 5);
  // Edges are numbered from the first node given: for child 1, 0 is a->b, 1 is b->e, 2 is e->f and
  // 3 is f->a. Child 2 has b->c, c->d, d->e and e->b.
  add_polygon(g, {a, b, e, f}, kRed, 0, 0);
  add_polygon(g, {b, c, d, e}, kBlue, 0, 0);
  // Without these two changes the shared line would count as a border with the parent, and its
  // edges would be taken into the hole.
  g.regions[1].edges.mutate()[1].neighbor = 2;  // b -> e borders the other child
  g.regions[2].edges.mutate()[3].neighbor = 1;  // e -> b
  const OutputShapes s = assemble_output_shapes(g);
  ASSERT_EQ(s.holes[0].size(), 1u);
  // Child 1's runs: [e->f, f->a] and [a->b] (cut at the shared edge, joined
  // through a); then child 2's b->c->d->e, then back to child 1 at e.
  EXPECT_EQ(s.holes[0][0], (std::vector<EdgeRef>{{1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {1, 3}}));
}

// The regions of a label map through extraction and fitting.
FittedGeometry traced(int width, int height, const std::vector<std::int64_t>& labels) {
  ContourInput in;
  in.labels = labels;
  std::int64_t count = 0;
  // Labels serve as region numbers from 0, so the number of regions is the highest label plus one.
  for (auto l : labels) count = std::max(count, l + 1);
  in.counts.assign(static_cast<std::size_t>(count), 0);
  for (auto l : labels) ++in.counts[static_cast<std::size_t>(l)];
  // Region 0 gets palette entry 0, odd regions entry 2 and even ones entry 1. The palette below
  // holds three entries of four components.
  for (std::int64_t r = 0; r < count; ++r) in.colors.push_back(r == 0 ? 0 : 1 + r % 2);
  in.palette = {1, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0, 1};
  in.width = width;
  in.height = height;
  in.anti_alias = false;
  auto geometry = contours::extract_contours(in);
  EXPECT_TRUE(geometry.has_value());
  auto fitted = contour_fitting::fit_contours(*geometry, FittingParameters{1.0, 0.1, 10});
  EXPECT_TRUE(fitted.has_value());
  return fitted->geometry();
}

TEST(AssembleOutputShapes, EveryRunAppearsOnceInAClosedHoleAtPinchPoints) {
  // The white background's hole boundary around the coloured regions touches
  // itself: several runs of the background's children start at one node.
  const std::vector<std::int64_t> labels = {
      0, 0, 0, 0, 0, 0, 0,  //
      0, 1, 1, 2, 0, 3, 0,  //
      0, 1, 0, 0, 4, 0, 0,  //
      0, 0, 5, 0, 0, 0, 0,  //
      0, 5, 5, 0, 6, 7, 0,  //
      0, 0, 0, 0, 0, 0, 0,
  };
  const FittedGeometry g = traced(7, 6, labels);
  ASSERT_EQ(g.regions.size(), 8u);

  // Independently: the runs of region 0's children, and that two start at one node.
  std::multiset<std::int64_t> run_starts;
  std::set<std::pair<std::uint64_t, std::uint64_t>> bordering;
  for (std::uint64_t c = 1; c < g.regions.size(); ++c) {
    ASSERT_EQ(g.regions[c].parent, 0);
    bool in_run = false;
    for (std::uint64_t e = 0; e < g.regions[c].edges.size(); ++e) {
      const FitEdge& edge = g.regions[c].edges[e];
      if (edge.neighbor == 0) {
        // Only the first edge of an unbroken stretch along region 0 adds its start node; the edges
        // after it merely continue the run.
        if (!in_run) run_starts.insert(edge.from_node);
        in_run = true;
        bordering.insert({c, e});
      } else {
        in_run = false;
      }
    }
  }
  bool shared_start = false;
  for (auto node : run_starts) shared_start = shared_start || run_starts.count(node) > 1;
  // Checks the drawing, not the code under test. If no two runs began at one node, there would be
  // no choice of which run to follow, and the test would pass without trying the hard case.
  ASSERT_TRUE(shared_start);

  const OutputShapes s = assemble_output_shapes(g);
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
  for (const auto& hole : s.holes[0]) {
    ASSERT_FALSE(hole.empty());
    for (std::size_t k = 0; k < hole.size(); ++k) {
      const FitEdge& here = g.regions[hole[k].region].edges[hole[k].edge];
      // The modulo compares the last edge with the first, so the chain must close as well as
      // connect.
      const FitEdge& next = g.regions[hole[(k + 1) % hole.size()].region].edges[hole[(k + 1) % hole.size()].edge];
      EXPECT_EQ(here.to_node, next.from_node) << "hole is not a closed chain";
      // insert() reports false for a pair already in the set, which catches an edge used twice,
      // whether in one hole or in two.
      EXPECT_TRUE(seen.insert({hole[k].region, hole[k].edge}).second) << "edge used twice";
    }
  }
  // Equality works both ways: no edge along region 0 may be left out, and no edge between two
  // children may slip in.
  EXPECT_EQ(seen, bordering);
}

TEST(AssembleOutputShapes, AParentOutsideTheRegionListIsABrokenInvariant) {
  FittedGeometry g = square_with_child();
  // There are just two regions. read_vector_output would refuse such a parent with a sentence;
  // called directly, the assembly has no error result to return and throws.
  g.regions[1].parent = 7;
  EXPECT_THROW(assemble_output_shapes(g), BrokenInvariant);
}

// ---- walk -------------------------------------------------------------------

TEST(WalkVectorOutput, StackedLayoutDrawsOuterContoursOnly) {
  // The white square is drawn whole, with no " holes" mark, and the red one comes after it and
  // covers its middle. Drawn the other way round, the child would disappear under its parent.
  const auto calls = walk(square_with_child(), kLayoutStacked);
  const std::vector<std::string> expected = {
      "progress 6",       "shape ffffffff",  "line 0,0-10,0 s1", "line 10,0-10,10 s0", "line 10,10-0,10 s0",
      "line 0,10-0,0 s0", "end ffffffff",    "shape ff0000ff",   "line 3,3-7,3 s1",    "line 7,3-7,7 s0",
      "line 7,7-3,7 s0",  "line 3,7-3,3 s0", "end ff0000ff",
  };
  EXPECT_EQ(calls, expected);
}

TEST(WalkVectorOutput, CutoutsWalkTheHoleBackwardsAndCurvesInTheRightDirection) {
  FittedGeometry g = square_with_child();
  g.cubic_storage_slots = 1;
  // The child's first edge (3,3) -> (7,3) as a curve stored from (7,3) to (3,3).
  g.cubics.push_back(Cubic{0, {7, 3, 6, 2, 4, 2, 3, 3}});
  g.regions[1].edges.mutate()[0].shape = kEdgeCurveBackward;
  g.regions[1].edges.mutate()[0].segment = 0;
  const auto calls = walk(g, kLayoutCutouts);
  // The hole takes the child's edges in the order 3, 2, 1, 0 with their ends swapped, so edge 3,
  // (3,7) to (3,3), comes first as (3,3) to (3,7). This gives the hole the opposite winding to the
  // outer contour. The curve, edge 0, therefore comes last in the hole but first in the child's
  // own shape.
  const std::vector<std::string> expected = {
      "progress 6",
      "shape ffffffff holes",
      "line 0,0-10,0 s1",
      "line 10,0-10,10 s0",
      "line 10,10-0,10 s0",
      "line 0,10-0,0 s0",
      "line 3,3-3,7 s2",
      "line 3,7-7,7 s0",
      "line 7,7-7,3 s0",
      "cubic 7 3 6 2 4 2 3 3 s0",
      "end ffffffff",
      "shape ff0000ff",
      "cubic 3 3 4 2 6 2 7 3 s1",
      "line 7,3-7,7 s0",
      "line 7,7-3,7 s0",
      "line 3,7-3,3 s0",
      "end ff0000ff",
  };
  EXPECT_EQ(calls, expected);
  // The hole meets the curve in its stored order, the child against it.
  OutputRequest r = request_for(g);
  // The walk is repeated with a recorder that stays in reach, because the helper returns only the
  // text of the calls.
  r.layout = kLayoutCutouts;
  Recorder recorder;
  ASSERT_TRUE(walk_vector_output(g, *read_vector_output(r, "Test"), recorder).has_value());
  EXPECT_EQ(recorder.reversed_cubics, (std::vector<bool>{false, true}));
}

TEST(WalkVectorOutput, GroupedCutoutsBracketEachColourAndKeepHiddenGroupsBalanced) {
  FittedGeometry g;
  add_polygon(g, square_nodes(g, 0, 0, 1), kRed, -1, -1);
  add_polygon(g, square_nodes(g, 2, 0, 1), kBlue, -1, -1);
  add_polygon(g, square_nodes(g, 4, 0, 1), kRed, -1, -1);
  auto shapes_only = [](std::vector<std::string> calls) {
    std::vector<std::string> out;
    for (auto& c : calls) {
      // rfind with position 0 can match just at the start of the string, so this drops lines and
      // progress reports and keeps the opening and closing calls.
      if (c.rfind("line", 0) != 0 && c.rfind("progress", 0) != 0) out.push_back(c);
    }
    return out;
  };
  // Both red squares, regions 0 and 2, share one group, and the blue region 1 follows in its own.
  EXPECT_EQ(shapes_only(walk(g, kLayoutGroupedCutouts)),
            (std::vector<std::string>{"group ff0000ff", "shape ff0000ff", "end ff0000ff", "shape ff0000ff",
                                      "end ff0000ff", "endgroup ff0000ff", "group 0000ffff", "shape 0000ffff",
                                      "end 0000ffff", "endgroup 0000ffff"}));
  // Region 1 is the only blue one, yet its group is still opened and closed. A writer can thus
  // rely on a matching end_group for each begin_group, even when nothing is drawn between them.
  EXPECT_EQ(shapes_only(walk(g, kLayoutGroupedCutouts, Recorder(), {1})),
            (std::vector<std::string>{"group ff0000ff", "shape ff0000ff", "end ff0000ff", "shape ff0000ff",
                                      "end ff0000ff", "endgroup ff0000ff", "group 0000ffff", "endgroup 0000ffff"}));
}

TEST(WalkVectorOutput, MinimumAlphaAndProgressSteps) {
  FittedGeometry g;
  for (int i = 0; i < 100; ++i) add_polygon(g, square_nodes(g, i, 0, 1), Bgra{0, 0, 0, 30}, -1, -1);
  std::vector<std::string> progress;
  // All 100 regions are below the minimum alpha and draw nothing, but the reports still come.
  // Progress follows the position in the list, not the number of shapes drawn.
  for (auto& c : walk(g, kLayoutCutouts, Recorder(51))) {
    ASSERT_EQ(c.rfind("progress", 0), 0u) << "alpha 30 is below 51: " << c;
    progress.push_back(c);
  }
  // m = 0, 4, ..., 96 give v = 0, 2, ..., 48 and percent trunc((v/50*0.90666 + 0.05656)*100 + 0.5).
  ASSERT_EQ(progress.size(), 25u);
  for (int k = 0; k < 25; ++k) {
    const double v = 2.0 * k;
    const int percent = static_cast<int>(std::trunc((v / 50 * 0.9066610001027584 + 0.0565590001642704) * 100 + 0.5));
    EXPECT_EQ(progress[k], "progress " + std::to_string(percent));
  }
  EXPECT_EQ(progress[1], "progress 9");  // v = 2: 3.626 + 5.656 -> 9
  // An alpha equal to the minimum is drawn. Each square then adds six calls, its begin, four lines
  // and its end, to the 25 reports.
  EXPECT_EQ(walk(g, kLayoutCutouts, Recorder(30)).size(), 25u + 100u * 6u);
  // Four regions: only m = 0 reports.
  g.regions.resize(4);
  std::vector<std::string> four;
  for (auto& c : walk(g, kLayoutCutouts, Recorder(30))) {
    if (c.rfind("progress", 0) == 0) four.push_back(c);
  }
  EXPECT_EQ(four, std::vector<std::string>{"progress 6"});
}

TEST(WalkVectorOutput, UnderlaysFillHolesWithTheirAverageColourOnlyForOpaqueVisibleChildren) {
  const FittedGeometry g = square_with_child(kWhite, kRed);
  // With underlays the hole is first filled as a shape of its own, and the parent with its cut-out
  // comes after it. One child fills this hole, so the average colour is simply its red.
  const auto calls = walk(g, kLayoutCutouts, Recorder(11, true));
  ASSERT_GE(calls.size(), 7u);
  const std::vector<std::string> underlay(calls.begin(), calls.begin() + 7);
  EXPECT_EQ(underlay, (std::vector<std::string>{"progress 6", "shape ff0000ff", "line 3,3-3,7 s2", "line 3,7-7,7 s0",
                                                "line 7,7-7,3 s0", "line 7,3-3,3 s0", "end ff0000ff"}));
  // The underlay is an extra shape for the same region and must not cause a second report.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "progress 6"), 1);
  // A hidden or translucent child: no underlay.
  EXPECT_EQ(walk(g, kLayoutCutouts, Recorder(11, true), {1})[1], "shape ffffffff holes");
  const FittedGeometry translucent = square_with_child(kWhite, Bgra{0, 0, 255, 200});
  // Alpha 200 is well above the minimum of 11, so this child is visible; it gets no underlay
  // because it is not fully opaque.
  EXPECT_EQ(walk(translucent, kLayoutCutouts, Recorder(11, true))[1], "shape ffffffff holes");
}

TEST(WalkVectorOutput, TheFirstWriterErrorStopsTheWalk) {
  const FittedGeometry g = square_with_child();
  OutputRequest r = request_for(g);
  const auto v = read_vector_output(r, "Test");
  Recorder recorder;
  recorder.fail_after = 3;
  const auto result = walk_vector_output(g, *v, recorder);
  ASSERT_FALSE(result.has_value());
  // The writer's own message must reach the caller unchanged.
  EXPECT_EQ(result.error().message, "stop");
  EXPECT_EQ(recorder.calls.size(), 3u);
}

TEST(WalkVectorOutput, DamagedGeometryIsABrokenInvariantNotAWildRead) {
  FittedGeometry g = square_with_child();
  // The request is read while the geometry is still intact and the damage is done afterwards.
  // Reading it later would refuse the geometry, and the walk's own checks would not be reached.
  const auto v = read_vector_output(request_for(g), "Test");
  ASSERT_TRUE(v.has_value());
  Recorder recorder;
  g.regions[1].edges.mutate()[2].segment = 99;  // straight edge past its contour
  EXPECT_THROW((void)walk_vector_output(g, *v, recorder), BrokenInvariant);
  // A fresh copy removes the first damage, so the second throw has a cause of its own. The earlier
  // result still fits, because the new geometry is built the same way.
  g = square_with_child();
  g.regions[1].edges.mutate()[0].shape = kEdgeCurveForward;
  g.regions[1].edges.mutate()[0].segment = 4;  // no such cubic
  EXPECT_THROW((void)walk_vector_output(g, *v, recorder), BrokenInvariant);
}

// ---- hit tests -------------------------------------------------------------

}  // namespace
}  // namespace quillory
