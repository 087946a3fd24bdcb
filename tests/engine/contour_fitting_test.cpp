/*
 * Checks how contour graphs are validated and loaded into the fitter, and how fitted results pass
 * through JSON. Most tests start from one small valid value, two_squares() for graphs or
 * sample_fitted() for results, and change a single part, so a failure points at that part. Graphs
 * go through validate_geometry, create, set_regions or set_contours, and snapshots show what the
 * fitter holds before and after. Error sentences are compared word for word or by prefix, so
 * rewording one in the engine means changing it here too.
 */
#include "engine/contour_fitting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quillory {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A unit square region with its four corners fixed, and a second region.
Geometry two_squares() {
  // Nodes 1 and 2 are listed once and used by both contours, which makes the side between them
  // shared. The second region walks it in the opposite direction.
  Geometry g;
  g.nodes = {{0, 0, kNodeFixed, 0x80}, {1, 0, kNodeFixed, 0x80}, {1, 1, kNodeFixed, 0x80},
             {0, 1, kNodeFixed, 0x80}, {2, 0, kNodeFixed, 0x80}, {2, 1, kNodeFixed, 0x80}};
  Region a;
  a.pixel_count = 1;
  a.color_index = 0;
  a.bgra = {1, 2, 3, 255};
  a.contour = {0, 1, 2, 3};
  // Record i belongs to the side from contour[i] to the next node, wrapping at the end. It holds
  // flags, neighbour and sample count, with -1 for no neighbour. Here record 1, the side from node
  // 1 to node 2, names region 1.
  a.boundary = {{0, -1, 1}, {0, 1, 1}, {0, -1, 1}, {0, -1, 1}};
  a.neighbors = {1};
  Region b;
  b.pixel_count = 1;
  b.color_index = 1;
  b.bgra = {4, 5, 6, 255};
  b.contour = {1, 4, 5, 2};
  // The last record is the closing side from node 2 back to node 1, so it names region 0.
  b.boundary = {{0, -1, 1}, {0, -1, 1}, {0, -1, 1}, {0, 0, 1}};
  b.neighbors = {0};
  g.regions = {a, b};
  return g;
}

// One sentence covers several faults, so the case name printed on failure tells which edit was at
// work.
const std::string kGraph = "Fitting needs shared nodes and completed region contours.";
const std::string kFinite = "Fitting needs finite node coordinates and byte kinds.";
const std::string kRegion = "Fitting needs region colors, counts, parents and matching contour boundary records.";
const std::string kContour =
    "Fitting needs existing contour identifiers and valid boundary flags, neighbors and sample counts.";

TEST(FittingValidation, RefusesEachBrokenPartWithItsSentence) {
  struct Case {
    const char* name;
    void (*edit)(Geometry&);
    std::string message;
  };
  // The edits sit just outside the accepted ranges. With two regions and six nodes, parents and
  // neighbours run from -1 to 1, node identifiers from 0 to 5 and flags from 0 to 255.
  const Case cases[] = {
      {"no regions", [](Geometry& g) { g.regions.clear(); }, kGraph},
      {"no nodes", [](Geometry& g) { g.nodes.clear(); }, kGraph},
      {"infinite x", [](Geometry& g) { g.nodes[2].x = kInf; }, kFinite},
      {"nan y", [](Geometry& g) { g.nodes[5].y = std::nan(""); }, kFinite},
      {"two-node contour",
       [](Geometry& g) {
         // Both lists shrink together; otherwise their unequal lengths would be a second reason
         // for the same refusal.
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
    // A fresh graph for each case keeps one edit from hiding behind an earlier one.
    Geometry g = two_squares();
    c.edit(g);
    auto r = contour_fitting::validate_geometry(g);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
  }
  // Values on the accepted edge: the first region as parent and the highest flag value.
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
  // FitNode holds x, y, cubic and kind in that order. A loaded node has no cubic yet, hence -1.
  EXPECT_EQ(fitter->nodes()[4], (FitNode{2, 0, -1, kNodeFixed}));
  const FitRegion& b = fitter->regions()[1];
  EXPECT_EQ(b.contour, (std::vector<std::uint64_t>{1, 4, 5, 2}));
  EXPECT_EQ(b.boundary[3], (BoundaryRecord{0, 0, 1}));
  // Loading copies contours and boundary records but makes no edges or cubics.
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
  // Comparing whole snapshots shows a partial change in any compared part, not just in the nodes
  // edited below.
  const FitterSnapshot before = fitter->snapshot();

  Geometry bad = two_squares();
  bad.nodes[0].x = kInf;
  EXPECT_EQ(fitter->set_regions(bad).error().message, kFinite);
  EXPECT_EQ(fitter->set_contours(bad).error().message, kFinite);

  Geometry fewer = two_squares();
  fewer.regions.pop_back();
  // With one region left, neighbour 1 would equal the region count and be refused by validation.
  // Clearing it leaves the changed number of regions as the fault under test.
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
  // The same two regions with a new position, kind and colour: a replacement may change these as
  // long as the regions keep their identities.
  Geometry moved = two_squares();
  moved.nodes[4].x = 2.5;
  moved.nodes[4].kind = 2;
  moved.regions[0].bgra = {9, 9, 9, 9};
  ASSERT_TRUE(fitter->set_contours(moved).has_value());
  EXPECT_EQ(fitter->nodes()[4], (FitNode{2.5, 0, -1, 2}));
  EXPECT_EQ(fitter->regions()[0].bgra, (std::array<std::uint8_t, 4>{9, 9, 9, 9}));
  EXPECT_EQ(fitter->regions()[0].edges, s.regions[0].edges);
}

FittedGeometry sample_fitted() {
  FittedGeometry g;
  // Slots and cubics are counted apart: three slots, but one listed cubic, which carries its own
  // index 1. A reader must therefore not take a cubic's place in the list for its index.
  g.cubic_storage_slots = 3;
  g.cubics = {Cubic{1, {0, 0, 0.25, -1.5, 0.75, 1e-7, 1, 2}}};
  // Node 3 names cubic 7 although there are three slots. The round trip expects it back unchanged,
  // so reading does not tie the two together.
  g.nodes = {{0, 0, -1, 4}, {0.5, 0.125, 1, 2}, {1, 2, -1, 4}, {3, 3, 7, 3}};
  FitRegion r;
  r.bgra = {10, 20, 30, 40};
  r.pixel_count = 12;
  r.color_index = 2;
  r.parent = -1;
  r.contour = {0, 1, 2, 3};
  r.edges = {{1, 1, -1, 0, 2, 0, 2}, {2, 0, 5, 2, 3, 2, 3}, {3, 0, -1, 3, 0, 3, 0}};
  g.regions = {r};
  return g;
}

TEST(FittedGeometryJson, WritesKeysInOrderAndReadsBack) {
  const FittedGeometry g = sample_fitted();
  const Json j = g.to_json();
  const std::string text = j.dump();
  // The 55 characters end right after the first digit of the first point, so the check fixes the
  // key order but not how the rest of that number is written.
  EXPECT_EQ(text.substr(0, 55), R"({"cubicStorageSlots":3,"cubics":[{"index":1,"points":[0)");
  // The text puts kind before cubic, the reverse of the order in FitNode.
  EXPECT_NE(text.find(R"({"x":0.5,"y":0.125,"kind":2,"cubic":1})"), std::string::npos);
  EXPECT_NE(text.find(R"({"bgra":[10,20,30,40],"pixelCount":12,"colorIndex":2,"parent":-1,"contour":[0,1,2,3],)"
                      R"("edges":[[1,1,-1,0,2,0,2],[2,0,5,2,3,2,3],[3,0,-1,3,0,3,0]]})"),
            std::string::npos);
  // Parsing the dumped text, not the Json value in memory, also tests that numbers such as 1e-7
  // survive being printed.
  auto back = FittedGeometry::from_json(Json::parse(text));
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, g);
}

TEST(FittedGeometryJson, ReadsArrayFormsAndIgnoresExtraKeys) {
  // Array forms list the values in the order of the object's keys, so 3 is the kind and -1 the
  // cubic. Whole numbers are accepted as coordinates.
  Json node = Json::array({1.5, 2, 3, -1});
  Json region = Json::array({Json::array({1, 2, 3, 4}), 5, 6, -1, Json::array({0, 0, 0}), Json::array()});
  Json cubic = Json::array({0, Json::array({1, 2, 3, 4, 5, 6, 7, 8})});
  Json whole = Json::array({1, Json::array({cubic}), Json::array({node}), Json::array({region})});
  auto g = FittedGeometry::from_json(whole);
  ASSERT_TRUE(g.has_value()) << g.error().message;
  EXPECT_EQ(g->nodes[0], (FitNode{1.5, 2, -1, 3}));
  EXPECT_EQ(g->cubics[0].points[7], 8);
  EXPECT_EQ(g->regions[0].pixel_count, 5);

  Json object = sample_fitted().to_json();
  // An object may carry unknown keys, while an array with one value too many is refused, as the
  // cases of the next test show.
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
  // Integers are judged by their JSON type as well as their value: 3.0 is refused for the slots
  // although it is whole. 2147483648 is one more than an int32 can hold.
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
      {"node array of 3", [](Json& j) { j["nodes"][0] = Json::array({1, 2, 3}); }, "3 values where 4"},
      {"region array of 7",
       [](Json& j) { j["regions"][0] = Json::array({Json::array({0, 0, 0, 0}), 1, 0, -1, Json::array(), Json::array(), 0}); },
       "7 values where 6"},
      {"not an object", [](Json& j) { j = 5; }, "fitted geometry"},
  };
  for (const Case& c : cases) {
    Json j = sample_fitted().to_json();
    c.edit(j);
    auto r = FittedGeometry::from_json(j);
    ASSERT_FALSE(r.has_value()) << c.name;
    // Searching backwards from position 0 can match at the start alone, so this tests that the
    // message begins with the prefix.
    EXPECT_EQ(r.error().message.rfind(prefix, 0), 0u) << c.name << ": " << r.error().message;
    EXPECT_NE(r.error().message.find(c.names), std::string::npos) << c.name << ": " << r.error().message;
  }
}

TEST(FittedGeometryJson, RegionsLoseTheirBoundaryRecordsOnly) {
  auto fitter = ContourFitter::create(two_squares());
  ASSERT_TRUE(fitter.has_value());
  const FittedGeometry g = fitter->snapshot().geometry();
  auto back = FittedGeometry::from_json(g.to_json());
  ASSERT_TRUE(back.has_value());
  FittedGeometry expected = g;
  // The written form has no boundary records, so they are cleared from the expected value.
  // Everything else that the comparison covers must come back equal.
  for (FitRegion& r : expected.regions) r.boundary.clear();
  EXPECT_EQ(*back, expected);
}

TEST(FittingParameters, ReadsNumbersAndTurnsEverythingElseIntoNaN) {
  Json p = {{"BezierFitter::stat_thresh_initial", 1e-8},
            {"BezierFitter::stat_thresh_final", 2},
            {"BezierFitter::max_iterations", "20"}};
  // Reading parameters reports no error. A number given as text, a missing key and a value that is
  // not an object come out as NaN, so callers have to test for NaN before using one.
  FittingParameters f = FittingParameters::from_json(p);
  EXPECT_EQ(f.stat_thresh_initial, 1e-8);
  EXPECT_EQ(f.stat_thresh_final, 2.0);
  EXPECT_TRUE(std::isnan(f.max_iterations));
  EXPECT_TRUE(std::isnan(FittingParameters::from_json(Json::array()).stat_thresh_final));
}

}  // namespace
}  // namespace quillory
