/*
 * Checks how a contour graph is validated, loaded into a fitter, fitted with cubics and straight
 * edges, and written to and read from JSON. Small hand-built graphs go through create, set_regions
 * or set_contours, then run, and the tests inspect the returned result or the fitter's snapshot.
 * Failures come back as expected values whose messages are compared with the sentences held in
 * constants here. Later tests cover what outlives a call: results sharing storage with the fitter,
 * reports made during a run, cancellation and thread counts. The last ones fit drawn shapes and
 * measure how far the edges stray from them.
 */
#include "engine/fit/contour_fitting.h"
#include "engine/core/json_read.h"

#include "engine/decode/image_input.h"
#include "engine/document/image_document.h"
#include "engine/smooth/contour_smoothing.h"
#include "tests/support/mosaic_contours.h"
#include "tests/support/sample_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <string>

namespace quillory {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A unit square region with its four corners fixed, and a second region.
Geometry two_squares() {
  // Nodes 1 and 2 belong to both squares. Region 0 walks that side from 1 to 2 and region 1 from 2
  // back to 1, where its contour closes.
  Geometry g;
  g.nodes = {{0, 0, kNodeFixed, 0x80}, {1, 0, kNodeFixed, 0x80}, {1, 1, kNodeFixed, 0x80},
             {0, 1, kNodeFixed, 0x80}, {2, 0, kNodeFixed, 0x80}, {2, 1, kNodeFixed, 0x80}};
  Region a;
  a.pixel_count = 1;
  a.color_index = 0;
  a.bgra = {1, 2, 3, 255};
  a.contour = {0, 1, 2, 3};
  // A record holds flags, the neighbouring region (-1 for none) and a sample count, for the
  // contour position with the same index. Position 1 starts the shared side, so it alone names
  // region 1; in region 1 the matching record is the last.
  a.boundary = {{0, -1, 1}, {0, 1, 1}, {0, -1, 1}, {0, -1, 1}};
  a.neighbors = {1};
  Region b;
  b.pixel_count = 1;
  b.color_index = 1;
  b.bgra = {4, 5, 6, 255};
  b.contour = {1, 4, 5, 2};
  b.boundary = {{0, -1, 1}, {0, -1, 1}, {0, -1, 1}, {0, 0, 1}};
  b.neighbors = {0};
  g.regions = {a, b};
  return g;
}

// These sentences are compared whole, so changing a word in the fitter's messages fails the tests.
const std::string kGraph = "Fitting needs shared nodes and completed region contours.";
const std::string kFinite = "Fitting needs finite node coordinates and byte kinds.";
const std::string kRegion = "Fitting needs region colors, counts, parents and matching contour boundary records.";
const std::string kContour =
    "Fitting needs existing contour identifiers and valid boundary flags, neighbors and sample counts.";

// Each case makes one edit to a fresh valid graph, so the sentence returned belongs to that
// defect. The numeric cases sit just past a limit: parent 2 with two regions, node 6 with six
// nodes, flags 256 and neighbour -2.
TEST(FittingValidation, RefusesEachBrokenPartWithItsSentence) {
  struct Case {
    const char* name;
    void (*edit)(Geometry&);
    std::string message;
  };
  const Case cases[] = {
      {"no regions", [](Geometry& g) { g.regions.clear(); }, kGraph},
      {"no nodes", [](Geometry& g) { g.nodes.clear(); }, kGraph},
      {"infinite x", [](Geometry& g) { g.nodes[2].x = kInf; }, kFinite},
      {"nan y", [](Geometry& g) { g.nodes[5].y = std::nan(""); }, kFinite},
      {"two-node contour",
       [](Geometry& g) {
         // The boundary is cut to the same length as the contour, so the refusal comes from having
         // fewer than three nodes and not from a length mismatch.
         g.regions[1].contour.resize(2);
         g.regions[1].boundary.resize(2);
       },
       kRegion},
      {"short boundary", [](Geometry& g) { g.regions[0].boundary.pop_back(); }, kRegion},
      {"parent = region count", [](Geometry& g) { g.regions[0].parent = 2; }, kRegion},
      {"parent -2", [](Geometry& g) { g.regions[0].parent = -2; }, kRegion},
      {"zero pixels", [](Geometry& g) { g.regions[1].pixel_count = 0; }, kRegion},
      {"negative colour", [](Geometry& g) { g.regions[1].color_index = -1; }, kRegion},
      {"flags 256", [](Geometry& g) { g.regions[0].boundary[1][0] = 256; }, kContour},
      {"flags -1", [](Geometry& g) { g.regions[0].boundary[1][0] = -1; }, kContour},
      {"neighbour -2", [](Geometry& g) { g.regions[0].boundary[3][1] = -2; }, kContour},
      {"neighbour = region count", [](Geometry& g) { g.regions[0].boundary[3][1] = 2; }, kContour},
      {"count 0", [](Geometry& g) { g.regions[1].boundary[0][2] = 0; }, kContour},
      {"node id = node count", [](Geometry& g) { g.regions[1].contour[2] = 6; }, kContour},
  };
  for (const Case& c : cases) {
    Geometry g = two_squares();
    c.edit(g);
    auto r = contour_fitting::validate_geometry(g);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
  }
  // The accepted side of the limits: flags may reach 255 and a region may name region 0 as its
  // parent.
  Geometry ok = two_squares();
  ok.regions[1].parent = 0;
  ok.regions[0].boundary[0][0] = 255;
  ok.nodes[0].kind = 200;  // kinds are never refused
  EXPECT_TRUE(contour_fitting::validate_geometry(ok).has_value());
}

TEST(ContourFitterLoading, SetRegionsCopiesTheGraphAndKeepsSlots) {
  auto fitter = ContourFitter::create(two_squares());
  ASSERT_TRUE(fitter.has_value());
  ASSERT_EQ(fitter->nodes().size(), 6u);
  // The fields are x, y, cubic and kind. A loaded node has cubic -1, meaning it lies on no curve
  // yet.
  EXPECT_EQ(fitter->nodes()[4], (FitNode{2, 0, -1, kNodeFixed}));
  const FitRegion& b = fitter->regions()[1];
  EXPECT_EQ(b.contour, (std::vector<std::uint64_t>{1, 4, 5, 2}));
  // Loading creates neither edges nor cubic slots; both come from a run.
  EXPECT_TRUE(b.edges.empty());
  EXPECT_EQ(b.bgra, (std::array<std::uint8_t, 4>{4, 5, 6, 255}));
  EXPECT_EQ(b.pixel_count, 1);
  EXPECT_EQ(b.color_index, 1);
  EXPECT_EQ(b.parent, -1);
  EXPECT_TRUE(fitter->cubic_slots().empty());
}

TEST(ContourFitterLoading, FailedLoadsLeaveTheFitterAlone) {
  auto fitter = ContourFitter::create(two_squares());
  ASSERT_TRUE(fitter.has_value());
  // Compared again after the refused loads below, so a load that wrote nodes before finding a
  // fault would be caught.
  const FitterSnapshot before = fitter->snapshot();

  Geometry bad = two_squares();
  bad.nodes[0].x = kInf;
  EXPECT_EQ(fitter->set_regions(bad).error().message, kFinite);
  EXPECT_EQ(fitter->set_contours(bad).error().message, kFinite);

  // Dropping region 1 would leave region 0 naming a neighbour that does not exist. Setting that
  // entry to -1 keeps the graph valid, so the refusal can come only from the changed number of
  // regions.
  Geometry fewer = two_squares();
  fewer.regions.pop_back();
  fewer.regions[0].boundary[1][1] = -1;
  auto r = fitter->set_contours(fewer);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            "Contour replacement must preserve region identities. Use setRegions after region reconstruction.");
  EXPECT_EQ(fitter->snapshot(), before);

  EXPECT_EQ(ContourFitter::create(Geometry{}).error().message, kGraph);
}

TEST(ContourFitterLoading, SetContoursMovesNodesAndKeepsEdgesByIndex) {
  auto fitter = ContourFitter::create(two_squares());
  ASSERT_TRUE(fitter.has_value());
  // A run would build these; set_contours must carry them over by region index.
  FitterSnapshot s = fitter->snapshot();
  Geometry moved = two_squares();
  moved.nodes[4].x = 2.5;
  moved.nodes[4].kind = 2;
  moved.regions[0].bgra = {9, 9, 9, 9};
  // With the number of regions unchanged, positions, kinds and colours are all taken from the new
  // graph.
  ASSERT_TRUE(fitter->set_contours(moved).has_value());
  EXPECT_EQ(fitter->nodes()[4], (FitNode{2.5, 0, -1, 2}));
  EXPECT_EQ(fitter->regions()[0].bgra, (std::array<std::uint8_t, 4>{9, 9, 9, 9}));
  EXPECT_EQ(fitter->regions()[0].edges, s.regions[0].edges);
}

FittedGeometry sample_fitted() {
  FittedGeometry g;
  g.cubic_storage_slots = 3;
  // Only filled slots are listed and each entry carries its slot number, so one cubic with index 1
  // can stand in a storage of three slots.
  g.cubics = {Cubic{1, {0, 0, 0.25, -1.5, 0.75, 1e-7, 1, 2}}};
  g.nodes = {{0, 0, -1, 4}, {0.5, 0.125, 1, 2}, {1, 2, -1, 4}, {3, 3, 7, 3}};
  FitRegion r;
  r.bgra = {10, 20, 30, 40};
  r.pixel_count = 12;
  r.color_index = 2;
  r.parent = -1;
  r.contour = {0, 1, 2, 3};
  // An edge lists segment, shape and neighbour, followed by the start and end given both as
  // contour positions and as node ids. The contour here is 0, 1, 2, 3, so the two pairs coincide.
  r.edges = {{1, 1, -1, 0, 2, 0, 2}, {2, 0, 5, 2, 3, 2, 3}, {3, 0, -1, 3, 0, 3, 0}};
  g.regions = {r};
  return g;
}

TEST(FittedGeometryJson, WritesKeysInOrderAndReadsBack) {
  const FittedGeometry g = sample_fitted();
  const Json j = g.to_json();
  const std::string text = j.dump();
  EXPECT_EQ(text.substr(0, 55), R"({"cubicStorageSlots":3,"cubics":[{"index":1,"points":[0)");
  // JSON puts kind before cubic, the reverse of the struct's order. Swapping them would still give
  // valid integers, so the text is checked as well as the round trip.
  EXPECT_NE(text.find(R"({"x":0.5,"y":0.125,"kind":2,"cubic":1})"), std::string::npos);
  EXPECT_NE(text.find(R"({"bgra":[10,20,30,40],"pixelCount":12,"colorIndex":2,"parent":-1,"contour":[0,1,2,3],)"
                      R"("edges":[[1,1,-1,0,2,0,2],[2,0,5,2,3,2,3],[3,0,-1,3,0,3,0]]})"),
            std::string::npos);
  // Reading starts from the text and not from j, so the printing and parsing of numbers such as
  // 1e-7 is part of the round trip.
  auto back = FittedGeometry::from_json(Json::parse(text));
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, g);
}

TEST(FittedGeometryJson, ReadsArrayFormsAndIgnoresExtraKeys) {
  // The array form follows the order of the JSON keys: x, y, kind, cubic. Thus 3 is the kind and
  // -1 the cubic, and the FitNode expected below has them the other way round.
  Json node = Json::array({1.5, 2, 3, -1});
  // The order is colour, pixel count, colour index, parent, contour and edges, with an empty edge
  // list allowed.
  Json region = Json::array({Json::array({1, 2, 3, 4}), 5, 6, -1, Json::array({0, 0, 0}), Json::array()});
  Json cubic = Json::array({0, Json::array({1, 2, 3, 4, 5, 6, 7, 8})});
  Json whole = Json::array({1, Json::array({cubic}), Json::array({node}), Json::array({region})});
  auto g = FittedGeometry::from_json(whole);
  ASSERT_TRUE(g.has_value()) << g.error().message;
  EXPECT_EQ(g->nodes[0], (FitNode{1.5, 2, -1, 3}));
  EXPECT_EQ(g->cubics[0].points[7], 8);
  EXPECT_EQ(g->regions[0].pixel_count, 5);

  Json object = sample_fitted().to_json();
  object["completed"] = true;
  EXPECT_TRUE(FittedGeometry::from_json(object).has_value());
}

TEST(FittedGeometryJson, RefusesMalformedValuesWithThePrefixedSentence) {
  const std::string prefix = "Invalid fitted geometry: ";
  struct Case {
    const char* name;
    void (*edit)(Json&);
    const char* names;  // a word the reader's message must contain
  };
  // A value must have the right JSON type as well as the right size: 3.0 is refused as a slot
  // count because it is stored as a floating-point number. 2147483648 is 2^31, one more than an
  // int32 holds, and arrays must have their exact length.
  const Case cases[] = {
      {"missing regions", [](Json& j) { j.erase("regions"); }, "\"regions\""},
      {"fraction slots", [](Json& j) { j["cubicStorageSlots"] = 3.0; }, "cubicStorageSlots"},
      {"kind 256", [](Json& j) { j["nodes"][0]["kind"] = 256; }, "kind"},
      {"cubic beyond int32", [](Json& j) { j["nodes"][0]["cubic"] = 2147483648LL; }, "cubic"},
      {"negative index", [](Json& j) { j["cubics"][0]["index"] = -1; }, "index"},
      {"seven points", [](Json& j) { j["cubics"][0]["points"].erase(0); }, "points"},
      {"six-value edge", [](Json& j) { j["regions"][0]["edges"][0].erase(0); }, "edges"},
      {"fraction in edge", [](Json& j) { j["regions"][0]["edges"][0][2] = 0.5; }, "edges"},
      {"negative contour id", [](Json& j) { j["regions"][0]["contour"][1] = -3; }, "contour"},
      {"bgra of 3", [](Json& j) { j["regions"][0]["bgra"].erase(0); }, "bgra"},
      {"text x", [](Json& j) { j["nodes"][1]["x"] = "1"; }, "x"},
      {"node array of 3",
       [](Json& j) {
         j["nodes"][0] = Json::array({1, 2, 3});
       },
       "3 values where 4"},
      {"region array of 7",
       [](Json& j) {
         j["regions"][0] = Json::array({Json::array({0, 0, 0, 0}), 1, 0, -1, Json::array(), Json::array(), 0});
       },
       "7 values where 6"},
      {"not an object", [](Json& j) { j = 5; }, "fitted geometry"},
  };
  for (const Case& c : cases) {
    Json j = sample_fitted().to_json();
    c.edit(j);
    auto r = FittedGeometry::from_json(j);
    ASSERT_FALSE(r.has_value()) << c.name;
    // rfind with position 0 can match only at the start, so a result of 0 means the message begins
    // with the prefix.
    EXPECT_EQ(r.error().message.rfind(prefix, 0), 0u) << c.name << ": " << r.error().message;
    EXPECT_NE(r.error().message.find(c.names), std::string::npos) << c.name << ": " << r.error().message;
  }
}

TEST(FittedGeometryJson, FittedRegionsComeBackWhole) {
  auto fitter = ContourFitter::create(two_squares());
  ASSERT_TRUE(fitter.has_value());
  // No run has taken place, so this covers regions with contours but no edges, and a geometry
  // without cubics.
  const FittedGeometry g = fitter->snapshot().geometry();
  auto back = FittedGeometry::from_json(g.to_json());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, g);
}

TEST(FittingParameters, ReadsNumbersAndTurnsEverythingElseIntoNaN) {
  Json p = {{"BezierFitter::stat_thresh_initial", 1e-8},
            {"BezierFitter::stat_thresh_final", 2},
            {"BezierFitter::max_iterations", "20"}};
  FittingParameters f = FittingParameters::from_json(p);
  EXPECT_EQ(f.stat_thresh_initial, 1e-8);
  EXPECT_EQ(f.stat_thresh_final, 2.0);
  // A number written as text is not converted. It becomes NaN, as does each field when the JSON is
  // no object, and the refusal is left to run, which rejects NaN.
  EXPECT_TRUE(std::isnan(f.max_iterations));
  EXPECT_TRUE(std::isnan(FittingParameters::from_json(Json::array()).stat_thresh_final));
}

}  // namespace
}  // namespace quillory

// ---------------------------------------------------------------- the run

namespace quillory {
namespace {

struct Spot {
  double x, y;
  std::uint8_t kind;
};

// A graph of regions over shared nodes; every boundary record is (0, -1, 1)
// unless the test edits it.
Geometry graph(std::initializer_list<Spot> nodes, std::initializer_list<std::vector<std::uint64_t>> contours) {
  Geometry g;
  for (const Spot& s : nodes) g.nodes.push_back(Node{s.x, s.y, s.kind, 0});
  for (const auto& c : contours) {
    Region r;
    // Validation refuses a region of zero pixels and a sample count of 0, hence the ones here and
    // in the boundary records.
    r.pixel_count = 1;
    r.contour = c;
    // There must be as many records as contour nodes, or the region is refused.
    r.boundary.assign(c.size(), BoundaryRecord{0, -1, 1});
    g.regions.push_back(r);
  }
  return g;
}

FittingParameters params(double initial, double final_threshold, double iterations) {
  return FittingParameters{initial, final_threshold, iterations};
}

FitPoint point_on(const std::array<double, 8>& p, double t) {
  // Bernstein weights of the four control points, stored as x, y pairs. At t = 0 only the first
  // point counts and at t = 1 only the last; at t = 0.5 the weights are 1/8, 3/8, 3/8 and 1/8.
  const double u = 1 - t;
  const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
  return {a * p[0] + b * p[2] + c * p[4] + d * p[6], a * p[1] + b * p[3] + c * p[5] + d * p[7]};
}

const std::string kBadParameters =
    "Fitting needs positive finite thresholds with a finite ratio and a nonnegative int32 iteration count.";

Geometry square_of_fixed() { return graph({{0, 0, 3}, {4, 0, 3}, {4, 4, 3}, {0, 4, 3}}, {{0, 1, 2, 3}}); }

TEST(FittingRun, RefusesUnusableParametersWithoutTouchingTheFitter) {
  const double nan = std::nan("");
  // The iteration count must be a whole number from 0 to 2147483647. Each threshold of the pairs
  // 1e-300 and 1e300 is valid alone, but their quotient is infinite one way round and underflows
  // to zero the other.
  const FittingParameters bad[] = {
      params(1e-4, 1, 20.5),     params(1e-4, 1, -1),    params(1e-4, 1, 2147483648.0),
      params(1e-4, 1, nan),      params(0, 1, 20),       params(-1, 1, 20),
      params(kInf, 1, 20),       params(1e-4, kInf, 20), params(1e-300, 1e300, 20),
      params(1e300, 1e-300, 20), params(nan, 1, 20),
  };
  for (const FittingParameters& p : bad) {
    auto fitter = ContourFitter::create(square_of_fixed());
    ASSERT_TRUE(fitter.has_value());
    const FitterSnapshot before = fitter->snapshot();
    auto r = fitter->run(p);
    ASSERT_FALSE(r.has_value()) << p.stat_thresh_initial << " " << p.stat_thresh_final << " " << p.max_iterations;
    EXPECT_EQ(r.error().message, kBadParameters);
    EXPECT_EQ(fitter->snapshot(), before);
    // The one-call form has to refuse with the same sentence as a fitter's run.
    EXPECT_EQ(contour_fitting::fit_contours(square_of_fixed(), p).error().message, kBadParameters);
  }
  // The iteration count is absent, so it reads as NaN and is refused instead of falling back to a
  // default.
  Json missing = {{"BezierFitter::stat_thresh_initial", 1e-4}, {"BezierFitter::stat_thresh_final", 1}};
  EXPECT_EQ(contour_fitting::fit_contours(square_of_fixed(), FittingParameters::from_json(missing)).error().message,
            kBadParameters);
  // The largest int32 itself is still accepted.
  EXPECT_TRUE(contour_fitting::fit_contours(square_of_fixed(), params(1e-4, 1, 2147483647.0)).has_value());
}

TEST(FittingRun, FixedNodesOnlyGiveOneStraightEdgePerStep) {
  auto r = contour_fitting::fit_contours(square_of_fixed(), params(1e-4, 1, 20));
  ASSERT_TRUE(r.has_value());
  // Fixed nodes next to each other leave nothing between them to fit, so no cubic storage is
  // needed.
  EXPECT_EQ(r->cubic_storage_slots, 0u);
  const std::vector<FitEdge> expected{
      {0, 0, -1, 0, 1, 0, 1}, {1, 0, -1, 1, 2, 1, 2}, {2, 0, -1, 2, 3, 2, 3}, {3, 0, -1, 3, 0, 3, 0}};
  EXPECT_EQ(r->regions[0].edges, expected);
  for (const FitNode& n : r->nodes) EXPECT_EQ(n.kind, kFitFixed);
}

// Two intervals: a tall bump that stays two straight edges and a flat one
// that becomes a curve.
Geometry two_bumps() {
  // The contour runs over fixed nodes 0, 2 and 4 with one free node between each pair, 1 high in
  // the first and 0.1 in the second. Fixed node 5 closes the outline below them.
  return graph({{0, 0, 3}, {1, 1, 0}, {2, 0, 3}, {3, 0.1, 0}, {4, 0, 3}, {2, -3, 3}}, {{0, 1, 2, 3, 4, 5}});
}

TEST(FittingRun, KeepersGetSlotsAndOnlyCurvesAreFilled) {
  auto fitter = ContourFitter::create(two_bumps());
  ASSERT_TRUE(fitter.has_value());
  // Equal thresholds keep the limit the same through both merging passes, so only the height of a
  // bump decides whether it merges.
  auto r = fitter->run(params(0.1, 0.1, 2));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->cubic_storage_slots, 5u);
  // Five slots are reserved but just slot 3 is filled. The cubic list therefore has one entry with
  // index 3: a slot number is not a place in that list.
  EXPECT_EQ(r->cubic_availability, (std::vector<std::uint8_t>{0, 0, 0, 1, 0}));
  ASSERT_EQ(r->cubics.size(), 1u);
  EXPECT_EQ(r->cubics[0].index, 3u);
  // A straight-line cubic with quarter-point controls from (2, 0) to (4, 0).
  EXPECT_EQ(r->cubics[0].points, (std::array<double, 8>{2, 0, 2.5, 0, 3.5, 0, 4, 0}));
  std::vector<std::uint8_t> kinds;
  for (const FitNode& n : r->nodes) kinds.push_back(n.kind);
  // Fixed nodes that end an interval with a free node become 4. Free node 1, between two straight
  // edges, becomes 5, and free node 3, inside the curve, becomes 2. Fixed node 5 has only fixed
  // neighbours and keeps 3.
  EXPECT_EQ(kinds, (std::vector<std::uint8_t>{4, 5, 4, 2, 4, 3}));
  // A node inside a curve refers to it by slot number, not by its place in the list of cubics.
  EXPECT_EQ(r->nodes[3].cubic, 3);
  // The curve goes from position 2 to 4 and so replaces two contour steps. The straight edges keep
  // their start position as segment number, while the curve carries its slot.
  const std::vector<FitEdge> expected{{0, 0, -1, 0, 1, 0, 1},
                                      {1, 0, -1, 1, 2, 1, 2},
                                      {3, 1, -1, 2, 4, 2, 4},
                                      {4, 0, -1, 4, 5, 4, 5},
                                      {5, 0, -1, 5, 0, 5, 0}};
  EXPECT_EQ(r->regions[0].edges, expected);
  const std::string text = r->to_json().dump();
  // A run's result also writes cubicAvailability, which the plain fitted geometry leaves out.
  EXPECT_EQ(text.substr(0, 101),
            R"({"cubicStorageSlots":5,"cubicAvailability":[0,0,0,1,0],"cubics":[{"index":3,"points":[2.0,0.0,2.5,0.0)");

  // No merging passes: only unit segments, a polygon, no filled slot.
  auto polygon = fitter->run(params(0.1, 0.1, 0));
  ASSERT_TRUE(polygon.has_value());
  EXPECT_EQ(polygon->cubic_storage_slots, 6u);
  EXPECT_TRUE(polygon->cubics.empty());
  EXPECT_EQ(polygon->regions[0].edges.size(), 6u);
  for (const FitEdge& e : polygon->regions[0].edges) EXPECT_EQ(e.shape, kEdgeStraight);
  // The run before left this node inside a curve. The new kind shows that a run does not build on
  // the kinds of the previous one.
  EXPECT_EQ(polygon->nodes[3].kind, kFitSegmentBoundary);
}

TEST(FittingRun, SharedRunIsFittedOnceAndWalkedBothWays) {
  // Region 0 walks the arc 0 -> 1 downwards, region 1 walks it back upwards.
  Geometry g = graph({{0, 0, 3},
                      {0, 10, 3},
                      {1, 10.0 / 6, 0},
                      {std::sqrt(3.0), 20.0 / 6, 0},
                      {2, 5, 0},
                      {std::sqrt(3.0), 40.0 / 6, 0},
                      {1, 50.0 / 6, 0},
                      {-10, 0, 3},
                      {-10, 10, 3},
                      {10, 0, 3},
                      {10, 10, 3}},
                     {{7, 0, 2, 3, 4, 5, 6, 1, 8}, {0, 9, 10, 1, 6, 5, 4, 3, 2}});
  // Region 0 enters the arc at position 1, so its first interior node is at position 2. Region 1
  // enters at position 3 from the other end, and its first interior node, node 6, is at position
  // 4.
  g.regions[0].boundary[2][1] = 1;  // a curve takes the neighbour of its first interior node
  g.regions[1].boundary[4][1] = 0;
  auto r = contour_fitting::fit_contours(g, params(1e-4, 0.5, 20));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  const auto& a = r->regions[0].edges;
  const auto& b = r->regions[1].edges;
  // Each outline has three straight edges and the arc. Region 0 gives 7 to 0, the arc, 1 to 8 and
  // 8 back to 7.
  ASSERT_EQ(a.size(), 4u);
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(a[1].shape, kEdgeCurveForward);
  EXPECT_EQ(a[1].neighbor, 1);
  EXPECT_EQ(a[1].from_node, 0);
  EXPECT_EQ(a[1].to_node, 1);
  // Both regions refer to one stored cubic, which runs from node 0 to node 1. The region walking
  // it the other way marks its edge as backward, and its end nodes are swapped to match.
  EXPECT_EQ(b[3].shape, kEdgeCurveBackward);
  EXPECT_EQ(b[3].segment, a[1].segment);
  EXPECT_EQ(b[3].neighbor, 0);
  EXPECT_EQ(b[3].from_node, 1);
  EXPECT_EQ(b[3].to_node, 0);
  EXPECT_EQ(b[3].from_index, 3);
  // The arc ends region 1's contour, so the end index wraps to 0 instead of being the contour
  // length 9.
  EXPECT_EQ(b[3].to_index, 0);
  ASSERT_EQ(r->cubics.size(), 1u);
  EXPECT_EQ(r->cubics[0].points[0], 0);
  EXPECT_EQ(r->cubics[0].points[7], 10);
}

// Every edge takes the neighbour of the position it starts from, wherever
// the neighbour changes along the outline: at its first or last position,
// for one position only, back to a value it had before, or never.
TEST(FittingRun, StraightEdgesTakeTheNeighbourOfTheirStart) {
  // Each list gives the neighbour of the eight contour positions. Region numbers 1 and 2 exist
  // because two small extra regions are added below.
  const std::vector<std::vector<std::int32_t>> cases = {
      {1, 1, 2, 2, 2, -1, 1, 1}, {2, -1, -1, -1, -1, -1, -1, 1}, {-1, -1, -1, -1, -1, -1, -1, -1},
      {1, 2, 1, 2, 1, 2, 1, 2},  {-1, 2, -1, -1, 1, 1, 1, -1},
  };
  for (const std::vector<std::int32_t>& neighbours : cases) {
    SCOPED_TRACE(::testing::PrintToString(neighbours));
    Geometry g;
    for (int k = 0; k < 8; ++k) {
      const double angle = k * std::numbers::pi / 4;
      // All nodes are fixed, so no edges merge and each of the eight keeps its own start position
      // and neighbour.
      g.nodes.push_back({10 + 5 * std::cos(angle), 10 + 5 * std::sin(angle), kNodeFixed, 0});
    }
    Region ring;
    ring.pixel_count = 60;
    ring.contour = {0, 1, 2, 3, 4, 5, 6, 7};
    for (std::int32_t n : neighbours) ring.boundary.push_back({0, n, 1});
    Region other;
    other.pixel_count = 1;
    other.contour = {0, 1, 2};
    other.boundary.assign(3, BoundaryRecord{0, -1, 1});
    g.regions = {ring, other, other};
    // Loaded over another graph, then new contours for the same regions
    // whose neighbours are shifted by three positions.
    auto fitter = ContourFitter::create(two_squares());
    ASSERT_TRUE(fitter.has_value());
    ASSERT_TRUE(fitter->set_regions(g).has_value());
    std::vector<std::int32_t> expected = neighbours;
    for (int load = 0; load < 2; ++load) {
      SCOPED_TRACE(load);
      auto r = fitter->run(params(1e-4, 0.5, 20), nullptr, 1);
      ASSERT_TRUE(r.has_value()) << r.error().message;
      const auto& edges = r->regions[0].edges;
      ASSERT_EQ(edges.size(), expected.size());
      for (std::size_t k = 0; k < edges.size(); ++k) {
        EXPECT_EQ(edges[k].shape, kEdgeStraight);
        EXPECT_EQ(edges[k].from_index, static_cast<std::int64_t>(k));
        EXPECT_EQ(edges[k].neighbor, expected[k]) << "edge " << k;
      }
      // Rotating by three turns 1, 1, 2, 2, 2, -1, 1, 1 into 2, 2, -1, 1, 1, 1, 1, 2. The second
      // pass runs on these, so neighbour changes remembered from the first contours would give
      // wrong edges.
      std::rotate(expected.begin(), expected.begin() + 3, expected.end());
      Geometry moved = g;
      // The nodes move too, so the second load replaces coordinates as well as boundary records.
      for (Node& node : moved.nodes) node.x += 1;
      for (std::size_t k = 0; k < expected.size(); ++k) moved.regions[0].boundary[k][1] = expected[k];
      ASSERT_TRUE(fitter->set_contours(moved).has_value());
    }
  }
}

// A closed ring of n free nodes around (30, 30), its contour starting at
// `first`, one region of 1200 pixels.
Geometry free_ring(int n, double radius, std::uint64_t first) {
  Geometry g;
  Region ring;
  ring.pixel_count = 1200;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n;
    g.nodes.push_back(Node{30 + radius * std::cos(a), 30 + radius * std::sin(a), kNodeFree, 0});
    // The modulus wraps the ids round the ring: with n = 48 and first = 5 the contour is 5 to 47
    // and then 0 to 4. The nodes stay where they are; only the starting point changes.
    ring.contour.push_back((first + static_cast<std::uint64_t>(i)) % static_cast<std::uint64_t>(n));
  }
  ring.boundary.assign(static_cast<std::size_t>(n), BoundaryRecord{0, -1, 1});
  g.regions = {ring};
  return g;
}

TEST(FittingRun, ClosedContourWithoutFixedNodesFollowsTheCircle) {
  const double radius = 20;
  const Geometry g = free_ring(64, radius, 0);
  auto r = contour_fitting::fit_contours(g, params(1e-4, 0.05, 20));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  // There is no fixed node to end an interval, so the run has to open the ring itself, here at
  // node 0.
  EXPECT_EQ(r->nodes[0].kind, kFitIntervalEnd);
  const auto& edges = r->regions[0].edges;
  // The bounds exclude both a single curve for the whole circle and a chain of many short ones.
  EXPECT_GE(r->cubics.size(), 2u);
  EXPECT_LE(r->cubics.size(), 8u);
  // The edges go once around the contour, each ending where the next begins.
  for (std::size_t i = 0; i < edges.size(); ++i) {
    // The modulus compares the last edge with the first, so the ring must close as well as
    // continue.
    EXPECT_EQ(edges[i].to_index, edges[(i + 1) % edges.size()].from_index);
    EXPECT_NE(edges[i].shape, kEdgeStraight);
  }
  for (const Cubic& c : r->cubics) {
    for (int k = 0; k <= 20; ++k) {
      // Sampling 21 points along each cubic also catches a curve that bulges between good end
      // points.
      const FitPoint p = point_on(c.points, k / 20.0);
      EXPECT_NEAR(std::hypot(p.x - 30, p.y - 30), radius, 0.05);
    }
  }
}

// The 48-node ring the sharing tests fit, one boundary record marked.
Geometry marked_ring(double radius, std::uint64_t first) {
  Geometry g = free_ring(48, radius, first);
  g.regions[0].boundary[0][2] = 2;
  return g;
}

TEST(FittingRun, ResultsShareTheFitterRegionsYetKeepThemThroughLaterLoadsAndRuns) {
  auto fitter = ContourFitter::create(marked_ring(20, 0));
  ASSERT_TRUE(fitter.has_value());
  auto first = fitter->run(params(1e-4, 0.05, 20), nullptr, 1);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  // The result reads the fitter's lists rather than copies of them.
  EXPECT_TRUE(first->regions[0].contour.shares_items_with(fitter->regions()[0].contour));
  // Shared storage is what makes a result cheap to hand out, and also why the checks below are
  // needed: a later write by the fitter must not reach a list that a result still reads.
  EXPECT_TRUE(first->regions[0].edges.shares_items_with(fitter->regions()[0].edges));
  EXPECT_TRUE(first->nodes.shares_items_with(fitter->nodes()));
  // The text and the plain vector are copies of their own, so they would not change along with the
  // shared lists if a later write reached them.
  const std::string first_json = first->to_json().dump();
  const std::vector<std::uint64_t> first_contour = first->regions[0].contour.list();

  // New contours and edges in the fitter leave the earlier result as it was.
  ASSERT_TRUE(fitter->set_contours(marked_ring(12, 5)).has_value());
  auto second = fitter->run(params(1e-3, 0.5, 3), nullptr, 1);
  ASSERT_TRUE(second.has_value()) << second.error().message;
  // If both runs gave the same output, an unchanged first result would prove nothing.
  ASSERT_NE(second->to_json().dump(), first_json);
  EXPECT_EQ(first->to_json().dump(), first_json);
  EXPECT_EQ(first->regions[0].contour, first_contour);

  // Writing a copy's list gives that copy its own and the fitter keeps its.
  FitterSnapshot edited = *second;
  // The contour loaded last starts at node 5, so writing 47 is a visible change. It must appear in
  // this copy alone, not in the fitter or in second.
  edited.regions[0].contour.mutate()[0] = 47;
  EXPECT_EQ(fitter->regions()[0].contour[0], 5u);
  EXPECT_EQ(fitter->regions(), second->regions);
  EXPECT_NE(edited, *second);
}

TEST(FittingRun, SnapshotsTakenAtReportsStayAsTheyWereWhileTheRunGoesOn) {
  // Many regions, so that the run reports between regions and writes nodes
  // after each report.
  Geometry g;
  for (std::uint64_t r = 0; r < 12; ++r) {
    // The radii go from 4 to 15, so the regions do not all have the same outline.
    const Geometry ring = marked_ring(4 + static_cast<double>(r), 0);
    Region region = ring.regions[0];
    const std::uint64_t base = g.nodes.size();
    // Each ring numbers its nodes from 0, so its ids are moved up by the number of nodes already
    // in the graph. That number has to be read before the ring's nodes are appended.
    for (std::uint64_t& id : region.contour) id += base;
    g.nodes.insert(g.nodes.end(), ring.nodes.begin(), ring.nodes.end());
    g.regions.push_back(region);
  }
  auto fitter = ContourFitter::create(g);
  ASSERT_TRUE(fitter.has_value());
  // Kept to the end, and kept until the next report only, as a shown result
  // is (its nodes' storage then takes a later copy of the fitter's).
  std::vector<std::pair<FitterSnapshot, std::string>> seen;
  std::optional<std::pair<FitterSnapshot, std::string>> latest;
  std::size_t latest_checked = 0, reports = 0;
  const FittingCallback keep = [&](const FittingProgress&,
                                   const ContourFitter& running) -> std::expected<void, InputError> {
    if (latest) {
      // The previous report's snapshot is checked here, after the fitter has gone on working and
      // before the snapshot is replaced.
      EXPECT_EQ(latest->first.to_json().dump(), latest->second);
      ++latest_checked;
    }
    FitterSnapshot s = running.snapshot();
    std::string json = s.to_json().dump();
    // Every second snapshot is kept until the end; the others go away at the next report. This
    // must come before the next statement, which moves s and json away.
    if (reports++ % 2 == 0) seen.emplace_back(s, json);
    latest.emplace(std::move(s), std::move(json));
    return {};
  };
  auto result = fitter->run(params(1e-4, 0.05, 20), keep, 1);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  // Guards that the run reported often enough for the comparisons to mean something.
  ASSERT_GT(seen.size(), 3u);
  EXPECT_GT(latest_checked, 5u);
  for (const auto& [snapshot, json] : seen) EXPECT_EQ(snapshot.to_json().dump(), json);
  // The first and last kept states must differ, or the fitter never changed while snapshots were
  // held.
  EXPECT_NE(seen.front().second, seen.back().second);
}

TEST(FittingRun, ReportsEveryStepAndStopsOnACallbackError) {
  // Ten separate squares of fixed nodes.
  Geometry g;
  for (int i = 0; i < 10; ++i) {
    // Taken before the four corners are added, so base is the id of this square's first node.
    const auto base = static_cast<std::uint64_t>(g.nodes.size());
    const double x = 10.0 * i;
    for (auto [dx, dy] : {std::pair{0, 0}, {2, 0}, {2, 2}, {0, 2}}) g.nodes.push_back(Node{x + dx, 0.0 + dy, 3, 0});
    Region r;
    r.pixel_count = 4;
    r.contour = {base, base + 1, base + 2, base + 3};
    r.boundary.assign(4, BoundaryRecord{0, -1, 1});
    g.regions.push_back(r);
  }
  auto fitter = ContourFitter::create(g);
  ASSERT_TRUE(fitter.has_value());
  std::vector<FittingProgress> seen;
  // The callback returns a value-initialised expected, which means success and lets the run go on.
  auto r = fitter->run(params(1e-4, 1, 20), [&](const FittingProgress& p, const ContourFitter&) {
    seen.push_back(p);
    return std::expected<void, InputError>{};
  });
  ASSERT_TRUE(r.has_value());
  // The reports are compared exactly, fractions included. The last number is the fraction as a
  // rounded percentage: 20 of 50 gives 0.4 * 0.9326 + 0.0057 = 0.3788, thus 38. Step 1 reports
  // more than once, and the steps -1 and -2 open and close the run.
  const std::vector<FittingProgress> expected{
      {0.004614000208675861, 10, -1, 0, 0},
      {0.005648000165820122, 10, 0, 0, 1},
      {0.00572500005364418, 10, 1, 0, 1},
      {(20 / 50.0) * 0.932612981647253 + 0.00572500005364418, 10, 1, 20, 38},
      {(40 / 50.0) * 0.932612981647253 + 0.00572500005364418, 10, 1, 40, 75},
      {0.9716119766235352, 10, 2, 0, 97},
      {0.9902650117874146, 10, 3, 0, 99},
      {0.994268000125885, 10, -2, 0, 99},
  };
  EXPECT_EQ(seen, expected);
}

TEST(FittingRun, CallbackErrorAtSlotPreparationKeepsTheOldEdges) {
  auto fitter = ContourFitter::create(two_bumps());
  ASSERT_TRUE(fitter.has_value());
  auto first = fitter->run(params(0.1, 0.1, 2));
  ASSERT_TRUE(first.has_value());
  auto stopped = fitter->run(params(0.1, 0.1, 2), [](const FittingProgress& p, const ContourFitter&) {
    if (p.step == 2)
      return std::expected<void, InputError>(std::unexpected(InputError{"Document task was cancelled."}));
    return std::expected<void, InputError>{};
  });
  ASSERT_FALSE(stopped.has_value());
  // The callback's own error comes back unchanged.
  EXPECT_EQ(stopped.error().message, "Document task was cancelled.");
  const FitterSnapshot s = fitter->snapshot();
  // The run was stopped after the slots had been prepared and before one was filled, so there are
  // five slots, none available.
  EXPECT_EQ(s.cubic_availability, (std::vector<std::uint8_t>{0, 0, 0, 0, 0}));
  // The edges are still those of the first run, so a cancelled run can leave old edges beside
  // emptied slots.
  EXPECT_EQ(s.regions[0].edges, first->regions[0].edges);

  // Loading new regions keeps the slots until the next run.
  ASSERT_TRUE(fitter->set_regions(two_bumps()).has_value());
  EXPECT_EQ(fitter->snapshot().cubic_storage_slots, 5u);
  // The new nodes refer to no cubic even though the slots remain, so nothing loaded points at a
  // curve of the former graph.
  for (const FitNode& n : fitter->nodes()) EXPECT_EQ(n.cubic, -1);
  EXPECT_TRUE(fitter->regions()[0].edges.empty());
  // A later run starts from restored kinds and gives the first result again.
  auto again = fitter->run(params(0.1, 0.1, 2));
  ASSERT_TRUE(again.has_value());
  // Neither the cancelled run nor the kept slots may influence a later run: the same graph and
  // parameters give an equal result.
  EXPECT_EQ(*again, *first);
}

TEST(FittingRun, StaircaseDiscFollowsTheDrawnCircle) {
  // A pixel disc, extracted as a contour graph and fitted as it is.
  const int size = 40;
  const double cx = 20, cy = 20, radius = 12;
  ContourInput in;
  in.width = size;
  in.height = size;
  in.anti_alias = false;
  std::int64_t inside = 0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // The half pixel moves the test to the pixel's centre. The disc is then symmetric about (20,
      // 20), a pixel corner.
      const bool disc = std::pow(x + 0.5 - cx, 2) + std::pow(y + 0.5 - cy, 2) < radius * radius;
      in.labels.push_back(disc ? 1 : 0);
      inside += disc;
    }
  }
  // The counts are in label order, background first, and together make up all 1600 pixels.
  in.counts = {size * size - inside, inside};
  in.colors = {0, 1};
  // Four values for each colour, so labels 0 and 1 take the first and second group.
  in.palette = {1, 1, 1, 1, 0, 0, 0, 1};
  auto geometry = contours::extract_contours(in);
  ASSERT_TRUE(geometry.has_value()) << geometry.error().message;
  auto r = contour_fitting::fit_contours(*geometry, params(1e-4, 0.5, 20));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  const auto& edges = r->regions[1].edges;
  ASSERT_FALSE(edges.empty());
  std::size_t curves = 0;
  for (const FitEdge& e : edges) {
    if (e.shape == kEdgeStraight) {
      // A straight edge is checked at its ends only, while curves are checked along their length.
      for (std::int64_t id : {e.from_node, e.to_node}) {
        const FitNode& n = r->nodes[id];
        EXPECT_NEAR(std::hypot(n.x - cx, n.y - cy), radius, 1.0);
      }
      continue;
    }
    ++curves;
    // The list holds filled slots only, so the cubic is searched for by its slot number. Using
    // e.segment as a list index could read another curve or pass the end.
    const auto it = std::find_if(r->cubics.begin(), r->cubics.end(),
                                 [&](const Cubic& c) { return static_cast<std::int64_t>(c.index) == e.segment; });
    ASSERT_NE(it, r->cubics.end());
    for (int k = 0; k <= 20; ++k) {
      const FitPoint p = point_on(it->points, k / 20.0);
      // The input is a staircase, so the fit is allowed to be up to one pixel off the drawn
      // circle.
      EXPECT_NEAR(std::hypot(p.x - cx, p.y - cy), radius, 1.0);
    }
  }
  EXPECT_GE(curves, 4u);
  // The disc's outline runs along 96 pixel sides, 24 in each of four directions, so at most 40
  // edges means that the steps were merged.
  EXPECT_LE(edges.size(), 40u);
}

// The intervals are partitioned on several threads and written back in the
// serial order: every report must see the fitter as one thread leaves it,
// and the result must be the same. The mosaic's regions share nodes (an
// interval of one region ends those of its neighbours), there are more
// intervals than one batch holds, and the jostled nodes make every
// partition different, so a write-back out of order moves slots and kinds.
TEST(FittingRun, ThreadCountsGiveTheSameReportsAndResult) {
  auto geometry = contours::extract_contours(test_support::mosaic_contour_input(90));
  ASSERT_TRUE(geometry.has_value()) << geometry.error().message;
  // The fixed seed and a single jostled graph give all runs the same input, leaving the number of
  // threads as the only difference.
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  for (std::size_t k = 0; k < geometry->nodes.size(); ++k) {
    Node& n = geometry->nodes[k];
    n.x += jitter(rng);
    n.y += jitter(rng);
    // Fixing every eleventh node adds interval ends, which splits the contours into more and
    // shorter pieces.
    if (k % 11 == 0) n.kind = kNodeFixed;
  }
  struct Run {
    std::vector<FittingProgress> progress;
    std::vector<FitterSnapshot> seen;
    FitterSnapshot result;
  };
  const auto run = [&](std::uint32_t threads) {
    Run out;
    // Each run has a fitter of its own, so no slots or kinds carry over from one thread count to
    // the next.
    auto fitter = ContourFitter::create(*geometry);
    // EXPECT is needed here because the lambda returns a value, and the ASSERT macros use a plain
    // return that would not compile in it.
    EXPECT_TRUE(fitter.has_value());
    auto r = fitter->run(
        params(1e-3, 0.4, 6),
        [&](const FittingProgress& p, const ContourFitter& running) {
          out.progress.push_back(p);
          // Whole snapshots are kept at each report, so a difference between threads shows up even
          // if a later step would have hidden it.
          out.seen.push_back(running.snapshot());
          return std::expected<void, InputError>{};
        },
        threads);
    EXPECT_TRUE(r.has_value()) << r.error().message;
    if (r) out.result = std::move(*r);
    return out;
  };
  const Run serial = run(1);
  // These two checks keep the mosaic large: with few slots or reports the pooled runs could agree
  // without much work being shared.
  ASSERT_GT(serial.result.cubic_storage_slots, 3000u);
  ASSERT_GT(serial.progress.size(), 40u);
  for (const std::uint32_t threads : {2u, 8u}) {
    const Run pooled = run(threads);
    EXPECT_EQ(pooled.progress, serial.progress) << threads << " threads";
    EXPECT_TRUE(pooled.seen == serial.seen) << threads << " threads";
    EXPECT_TRUE(pooled.result == serial.result) << threads << " threads";
  }
}

}  // namespace
}  // namespace quillory

namespace quillory {
namespace {

// The bundled sample, segmented by the document, smoothed and fitted: the
// disc's and the rectangle's outlines follow the shapes the sample draws.
TEST(FittingRun, SampleShapesAreFollowed) {
  test_sample::SegmentedSample sample;
  ASSERT_EQ(sample.error, "");
  ImageDocument& doc = sample.doc;
  const DocumentSettings& settings = sample.settings;
  const SegmentationSnapshot& seg = *sample.segmentation;
  const ContourInput in = test_sample::contour_input(seg);
  auto graph = contours::extract_contours(in);
  ASSERT_TRUE(graph) << graph.error().message;
  // Smoothed as the smoothing stage does, on the working image.
  auto smoothing = doc.parameters(settings, "smoothing");
  ASSERT_TRUE(smoothing) << smoothing.error().message;
  const PreparedImage& working = doc.live_snapshot().working;
  ContourSmoothingRequest request;
  request.image = working.pixels;
  // The request refers to the graph by address, so the graph has to stay alive until smoothing has
  // returned.
  request.geometry = &*graph;
  request.labels = in.labels;
  request.palette = in.palette;
  request.parameters = SmoothingParameters::from_json(*smoothing);
  request.width = seg.width;
  request.height = seg.height;
  std::uint32_t cell = 1;
  auto smoothed = contour_smoothing::smooth_contour_geometry(request,
                                                             [&cell] {
                                                               // A repeatable sequence of numbers between 0 and 1:
                                                               // cell goes 1, 2003, 2863 and so on, and the factor
                                                               // is about 1 / 9973. Since 9973 is prime and does
                                                               // not divide 2003, cell never becomes 0, and the
                                                               // product stays below 2^32. The state lives outside
                                                               // the lambda and is captured by reference, so it
                                                               // advances from call to call.
                                                               cell = cell * 2003u % 9973u;
                                                               return cell * 0.0001002707309736288;
                                                             },
                                                             {});
  ASSERT_TRUE(smoothed) << smoothed.error().message;
  auto parameters = doc.parameters(settings, "fitting");
  ASSERT_TRUE(parameters) << parameters.error().message;
  auto fitted = contour_fitting::fit_contours(smoothed->geometry, FittingParameters::from_json(*parameters));
  ASSERT_TRUE(fitted) << fitted.error().message;

  // Distance of a point to each drawn outline.
  auto to_disc = [](FitPoint p) { return std::abs(std::hypot(p.x - 300, p.y - 90) - 55); };
  auto to_rectangle = [](FitPoint p) {
    // The rectangle spans x from 40 to 170 and y from 40 to 140. dx and dy are above zero only
    // outside it: (180, 90) gives dx = 10 and distance 10. For (45, 90) both are 0 and the nearest
    // side, 5 away, decides.
    const double dx = std::max({40 - p.x, 0.0, p.x - 170}), dy = std::max({40 - p.y, 0.0, p.y - 140});
    const double outside = std::hypot(dx, dy);
    const double inside = std::min({p.x - 40, 170 - p.x, p.y - 40, 140 - p.y});
    return outside > 0 ? outside : inside;
  };
  struct Shape {
    std::size_t inside_pixel;  // a pixel well inside the shape names its region
    double (*distance)(FitPoint);
    double tolerance;
  };
  // A pixel's index is row * 400 + column, so both shapes are looked up on row 90, at columns 300
  // and 100. The plus sign turns a lambda without captures into the plain function pointer that
  // Shape stores.
  const Shape shapes[] = {{90 * 400 + 300, +to_disc, 0.5}, {90 * 400 + 100, +to_rectangle, 0.5}};
  for (const Shape& shape : shapes) {
    // The label at that pixel is also the index of the region in the fitted result, so the test
    // does not depend on the order in which segmentation numbers the shapes.
    const auto label = static_cast<std::size_t>(seg.labels->at(shape.inside_pixel));
    const FitRegion* region = &fitted->regions.at(label);
    std::size_t curves = 0;
    for (const FitEdge& e : region->edges) {
      const FitNode& from = fitted->nodes.at(static_cast<std::size_t>(e.from_node));
      // Only the start of an edge is measured, which also covers the end of the edge before it.
      EXPECT_LT(shape.distance({from.x, from.y}), shape.tolerance);
      if (e.shape == kEdgeStraight) continue;
      ++curves;
      const auto cubic = std::find_if(fitted->cubics.begin(), fitted->cubics.end(),
                                      [&](const Cubic& c) { return static_cast<std::int64_t>(c.index) == e.segment; });
      ASSERT_NE(cubic, fitted->cubics.end());
      for (int k = 0; k <= 16; ++k) {
        const FitPoint p = point_on(cubic->points, k / 16.0);
        EXPECT_LT(shape.distance(p), shape.tolerance) << p.x << ", " << p.y;
      }
    }
    // At least one curve is required of each shape, the rectangle included; without one the
    // sampling above would never have run.
    EXPECT_GT(curves, 0u);
  }
}

}  // namespace
}  // namespace quillory
