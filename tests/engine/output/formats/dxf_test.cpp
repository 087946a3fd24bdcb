/*
 * Exports small hand-built drawings as DXF and reads the text back to compare entities, layers and
 * handles. Drawing carries the request and its text() runs the export; fields_of splits the result
 * into code and value pairs, from which entities_of and layer_table take their parts.
 * expect_sound_dxf passes the whole text to an ezdxf audit. Handles form one run through a file:
 * layers from 71, then the entities, then the three objects of the closing, so an extra layer
 * moves every handle after it. Source y points down and drawing y up.
 */
#include "engine/output/formats/dxf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/output/formats/dxf_tables.h"
#include "engine/output/vector_file.h"
#include "tests/support/cad_check.h"
#include "tests/support/fitted_geometry_builder.h"
#include "tests/support/page_check.h"

namespace quillory {
namespace {

using test_geometry::add_node;
using test_geometry::add_polygon;
using test_page::square;

constexpr Bgra kRed{0, 0, 255, 255};
const std::vector<float> kRedPalette = {0.0f, 0.0f, 1.0f, 1.0f};

// ---- reading the text back -------------------------------------------------

using Field = std::pair<int, std::string>;

std::vector<Field> fields_of(const std::string& text) {
  std::vector<Field> out;
  std::size_t at = 0;
  while (at < text.size()) {
    // Without a line end code_end is npos, and adding 2 wraps it to 1. The second search then
    // means nothing, but the test below looks at code_end first and stops the loop.
    const std::size_t code_end = text.find("\r\n", at);
    const std::size_t value_end = text.find("\r\n", code_end + 2);
    if (code_end == std::string::npos || value_end == std::string::npos) {
      ADD_FAILURE() << "a field without its two CR LF lines at " << at;
      break;
    }
    out.emplace_back(std::stoi(text.substr(at, code_end - at)), text.substr(code_end + 2, value_end - code_end - 2));
    at = value_end + 2;
  }
  return out;
}

struct Entity {
  std::string type;
  std::vector<Field> fields;  // after the type

  std::string value(int code, std::size_t nth = 0) const {
    for (const auto& [c, v] : fields) {
      // The counter drops only on a matching code, since && stops before it otherwise. With
      // value(40, 4) the first four knots of a spline are passed over and the fifth is returned.
      if (c == code && nth-- == 0) return v;
    }
    // A missing field gives this text, so a comparison fails with a readable message; std::stod on
    // it would throw.
    return "(none)";
  }
};

std::vector<Entity> entities_of(const std::vector<Field>& fields) {
  std::vector<Entity> out;
  bool inside = false;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto& [code, value] = fields[i];
    // The field after SECTION holds the section's name. The flag changes only here, so it stays
    // set past ENDSEC until the next section starts.
    if (code == 0 && value == "SECTION") inside = fields.at(i + 1).second == "ENTITIES";
    if (!inside || (code == 2 && value == "ENTITIES")) continue;
    if (code == 0) {
      if (value == "SECTION" || value == "ENDSEC") continue;
      out.push_back(Entity{value, {}});
    } else if (!out.empty()) {
      out.back().fields.push_back(fields[i]);
    }
  }
  return out;
}

// The names of the layer table after layer "0", and its count field.
std::pair<std::vector<std::string>, std::string> layer_table(const std::vector<Field>& fields) {
  std::vector<std::string> names;
  std::string count;
  for (std::size_t i = 0; i + 1 < fields.size(); ++i) {
    // i - 1 is read only when the field is the table's name, which cannot be the first field in a
    // file that opens with code 999.
    if (fields[i] == Field{2, "LAYER"} && fields[i - 1] == Field{0, "TABLE"}) {
      for (std::size_t k = i; k < fields.size() && fields[k].first != 0; ++k) {
        // The scan ends at the next code 0, where the first record starts, because records carry a
        // 70 of their own that must not replace the count.
        if (fields[k].first == 70) count = fields[k].second;
      }
    }
    if (fields[i] == Field{0, "LAYER"}) {
      for (std::size_t k = i + 1; fields[k].first != 0; ++k) {
        if (fields[k].first == 2 && fields[k].second != "0") names.push_back(fields[k].second);
      }
    }
  }
  return {names, count};
}

// ezdxf's audit of the file plus the table checks of cad_check.h. The
// template's objects carry no owner handles, which ezdxf fills in; those
// fixes, and only those, are expected of every file.
void expect_sound_dxf(const std::string& text, const std::string& name) {
  const std::vector<Field> fields = fields_of(text);
  std::string next;
  for (std::size_t i = 0; i + 1 < fields.size(); ++i) {
    // The field after this name is the handle of the closing's dictionary, the first of the three
    // handed out after the entities.
    if (fields[i] == Field{3, "AcDbVariableDictionary"}) next = fields[i + 1].second;
  }
  ASSERT_FALSE(next.empty());
  const std::uint64_t h = std::stoull(next, nullptr, 16);
  auto fix = [](const std::string& kind, const std::string& handle) {
    return "Fixed invalid owner handle in " + kind + "(#" + handle + ")";
  };
  // The first ten handles are fixed by the template. The last three move with the drawing: with h
  // at 83 hexadecimal they are 83, 84 and 85.
  const std::vector<std::string> template_fixes = {fix("DICTIONARY", "D"),
                                                   fix("DICTIONARY", "1A"),
                                                   fix("DICTIONARY", "17"),
                                                   fix("DICTIONARY", "19"),
                                                   fix("ACDBDICTIONARYWDFLT", "E"),
                                                   fix("ACDBPLACEHOLDER", "F"),
                                                   fix("MLINESTYLE", "18"),
                                                   fix("LAYOUT", "1E"),
                                                   fix("LAYOUT", "26"),
                                                   fix("LAYOUT", "22"),
                                                   fix("DICTIONARY", dxf_container::dxf_handle(h)),
                                                   fix("DICTIONARYVAR", dxf_container::dxf_handle(h + 1)),
                                                   fix("DICTIONARYVAR", dxf_container::dxf_handle(h + 2))};
  const auto problems = test_cad::dxf_problems(text, name, template_fixes);
  EXPECT_TRUE(problems.empty()) << name << ": " << testing::PrintToString(problems);
}

// ---- requests ---------------------------------------------------------------

struct Drawing : test_cad::CadRequest {
  Drawing() { palette = kRedPalette; }

  std::string text() const {
    auto written = dxf::export_dxf(request());
    // The message reads error() only when the check fails. The test then goes on with an empty
    // text, in which fields_of finds no fields.
    EXPECT_TRUE(written.has_value()) << written.error().message;
    return written.value_or("");
  }
};

// One region: (x0, y0) to (x3, y3) as the cubic given, then two straight
// edges back by way of (x0, y3 + 1).
FittedGeometry one_curve(const std::array<double, 8>& cubic) {
  FittedGeometry g;
  const auto a = add_node(g, cubic[0], cubic[1]);
  const auto b = add_node(g, cubic[6], cubic[7]);
  const auto c = add_node(g, cubic[0], cubic[7] + 1);
  g.cubic_storage_slots = 1;
  g.cubics.push_back(Cubic{0, cubic});
  FitRegion r;
  r.contour = {a, b, c};
  r.bgra = kRed;
  r.pixel_count = 1;
  // In a curve edge the first number is the cubic's index, in a straight one the edge's own
  // position. Then come the kind, the neighbouring region or -1, the start and end nodes, and
  // their positions in the contour, where the last edge returns to 0.
  r.edges = {FitEdge{0, kEdgeCurveForward, -1, 0, 1, 0, 1}, FitEdge{1, kEdgeStraight, -1, 1, 2, 1, 2},
             FitEdge{2, kEdgeStraight, -1, 2, 0, 2, 0}};
  g.regions.push_back(r);
  return g;
}

// ---- tests ------------------------------------------------------------------

TEST(DxfWriter, ShapeLayersArePaddedToTheRegionCount) {
  // The number of digits follows the count of regions, not the last number: ten regions need two
  // digits although the last one is 9.
  const struct {
    std::size_t regions;
    std::vector<std::string> first_last;
  } cases[] = {{9, {"shape0", "shape8"}}, {10, {"shape00", "shape09"}}, {100, {"shape000", "shape099"}}};
  for (const auto& c : cases) {
    Drawing d;
    d.width = d.height = 400;
    for (std::size_t i = 0; i < c.regions; ++i)
      square(d.geometry, static_cast<double>(i % 20) * 3, static_cast<double>(i / 20) * 3, 2, kRed);
    const std::string text = d.text();
    const auto fields = fields_of(text);
    const auto [names, count] = layer_table(fields);
    ASSERT_EQ(names.size(), c.regions);
    EXPECT_EQ(names.front(), c.first_last[0]);
    EXPECT_EQ(names.back(), c.first_last[1]);
    EXPECT_EQ(count, std::to_string(c.regions + 1));
    expect_sound_dxf(text, "padding-" + std::to_string(c.regions));
  }
}

TEST(DxfWriter, ShapeNumbersCountTheShapesWritten) {
  // Region 1 is too faint to draw and region 2 is hidden: the third shape
  // written is region 3 and takes the layer shape2.
  Drawing d;
  d.width = d.height = 40;
  for (int i = 0; i < 4; ++i) square(d.geometry, i * 5.0, 0, 4, i == 1 ? Bgra{0, 0, 255, 50} : kRed);
  d.hidden = {2};
  const std::string text = d.text();
  std::vector<std::string> layers;
  for (const Entity& e : entities_of(fields_of(text))) layers.push_back(e.value(8));
  // The number goes up only when a shape is written: region 0 gives the four lines on shape0 and
  // region 3 the four on shape1. The table is sized by the regions, so it still lists four names.
  EXPECT_EQ(layers,
            (std::vector<std::string>{"shape0", "shape0", "shape0", "shape0", "shape1", "shape1", "shape1", "shape1"}));
  EXPECT_EQ(layer_table(fields_of(text)).first, (std::vector<std::string>{"shape0", "shape1", "shape2", "shape3"}));
  expect_sound_dxf(text, "skipped");
}

TEST(DxfWriter, ColourLayersAreNamedFromRgbaBytes) {
  // Bgra lists blue first, the name red first: ff, 80, 00, ff turns into 00, 80, ff, ff, and each
  // byte keeps its leading zero.
  EXPECT_EQ(dxf::color_name(Bgra{0xff, 0x80, 0x00, 0xff}), "color#0080ffff");
  EXPECT_EQ(dxf::color_name(Bgra{0x01, 0x02, 0x03, 0x04}), "color#03020104");

  // The palette colour (1.0, 0.5, 0.0, 1.0) in B, G, R, A: 0.5 * 255 + 0.5
  // truncates to 128.
  Drawing d;
  d.layout = kLayoutGroupedCutouts;
  d.palette = {1.0f, 0.5f, 0.0f, 1.0f};
  square(d.geometry, 1, 1, 4, Bgra{0xff, 0x80, 0x00, 0xff});
  const std::string text = d.text();
  const auto fields = fields_of(text);
  EXPECT_EQ(layer_table(fields).first, std::vector<std::string>{"color#0080ffff"});
  for (const Entity& e : entities_of(fields)) EXPECT_EQ(e.value(8), "color#0080ffff");
  expect_sound_dxf(text, "colour-layer");
}

TEST(DxfWriter, EveryColourLayerIsListedOnce) {
  // A region whose colour is not the rounded palette entry gets a layer of
  // its own; palette entries that round to the same bytes share one.
  const struct {
    const char* name;
    std::vector<float> palette;
    std::vector<Bgra> regions;
    std::vector<std::string> layers;
  } cases[] = {
      {"off-palette",
       {1.0f, 0.5f, 0.0f, 1.0f},
       {Bgra{0xff, 0x7f, 0x00, 0xff}, Bgra{0xff, 0x80, 0x00, 0xff}},
       {"color#0080ffff", "color#007fffff"}},
      {"same-bytes",
       {0.5f, 0.5f, 0.5f, 1.0f, 0.5000001f, 0.5f, 0.5f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f},
       {Bgra{0x80, 0x80, 0x80, 0xff}, kRed},
       {"color#808080ff", "color#ff0000ff"}},
  };
  // Palette colours come first in palette order, then the colours that only regions use. So
  // color#0080ffff leads although the first region is 007fffff. In the second case 0.5000001 * 255
  // + 0.5 also truncates to 128, and three entries give two layers.
  for (const auto& c : cases) {
    Drawing d;
    d.layout = kLayoutGroupedCutouts;
    d.palette = c.palette;
    for (std::size_t i = 0; i < c.regions.size(); ++i)
      square(d.geometry, 1 + 4.0 * static_cast<double>(i), 1, 3, c.regions[i]);
    const std::string text = d.text();
    const auto fields = fields_of(text);
    const auto [names, count] = layer_table(fields);
    EXPECT_EQ(names, c.layers) << c.name;
    EXPECT_EQ(count, std::to_string(c.layers.size() + 1)) << c.name;
    // The first entity follows the layers.
    const auto entities = entities_of(fields);
    ASSERT_FALSE(entities.empty());
    // Layers take 71 and 72, so the first entity is 73, or 49 in hexadecimal. A name listed twice
    // would use up a handle and move it.
    EXPECT_EQ(entities.front().value(5), dxf_container::dxf_handle(71 + c.layers.size())) << c.name;
    expect_sound_dxf(text, c.name);
  }
}

TEST(DxfWriter, HandlesFollowTheLayersAndTheObjectsFollowTheEntities) {
  // 12 layers: the first entity is 71 + 12 = 83 = 0x53.
  Drawing d;
  d.width = d.height = 100;
  for (int i = 0; i < 12; ++i) square(d.geometry, i * 6.0, 1, 5, kRed);
  const std::string text = d.text();
  const auto fields = fields_of(text);
  const auto entities = entities_of(fields);
  ASSERT_EQ(entities.size(), 48u);
  for (std::size_t i = 0; i < entities.size(); ++i) {
    EXPECT_EQ(entities[i].value(5), dxf_container::dxf_handle(0x53 + i)) << i;
  }
  // 0x53 + 48 = 0x83: the closing's three objects.
  EXPECT_NE(text.find("  3\r\nAcDbVariableDictionary\r\n350\r\n83\r\n"), std::string::npos);
  // 0x83 + 2 is the last object, so the next free handle is 0x86. That is below FFFF, and the seed
  // stays as it is.
  EXPECT_NE(text.find("  0\r\nDICTIONARYVAR\r\n  5\r\n85\r\n"), std::string::npos);
  EXPECT_NE(text.find("  9\r\n$HANDSEED\r\n  5\r\nFFFF\r\n"), std::string::npos);
  expect_sound_dxf(text, "handles");
}

TEST(DxfWriter, LineEntitiesInOutputUnitsWithYUp) {
  Drawing d;
  d.width = d.height = 20;
  add_polygon(d.geometry, {add_node(d.geometry, 12.5, 17), add_node(d.geometry, 3, 17), add_node(d.geometry, 3, 2)},
              kRed, -1, std::int64_t{-1});
  const std::string text = d.text();
  const auto entities = entities_of(fields_of(text));
  ASSERT_EQ(entities.size(), 3u);
  const Entity& first = entities[0];
  EXPECT_EQ(first.type, "LINE");
  // Handle 48 is 71 plus the one layer. The values 256, -1 and BYLAYER leave colour, line weight
  // and line type to the layer. y is 20 - 17 = 3, and whole numbers keep one decimal. The list
  // fixes the order of the fields as well.
  const std::vector<Field> expected = {{5, "48"},   {100, "AcDbEntity"}, {100, "AcDbLine"}, {8, "shape0"}, {62, "256"},
                                       {370, "-1"}, {6, "BYLAYER"},      {10, "12.5"},      {20, "3.0"},   {30, "0.0"},
                                       {11, "3.0"}, {21, "3.0"},         {31, "0.0"}};
  EXPECT_EQ(first.fields, expected);
  EXPECT_EQ(entities[2].value(11), "12.5");
  EXPECT_EQ(entities[2].value(21), "3.0");

  // Twice the output size doubles every coordinate: (3, 2) lies 18 of 20
  // units up, so 36 of 40.
  d.output_size = std::make_pair(40ull, 40ull);
  const auto scaled = entities_of(fields_of(d.text()));
  EXPECT_EQ(scaled[1].value(10), "6.0");
  EXPECT_EQ(scaled[1].value(20), "6.0");
  EXPECT_EQ(scaled[1].value(11), "6.0");
  EXPECT_EQ(scaled[1].value(21), "36.0");
  expect_sound_dxf(text, "lines");
}

TEST(DxfWriter, SplinesModeWritesEachCubicAsOneClampedSpline) {
  Drawing d;
  d.geometry = one_curve({2, 2, 3, 4, 5, 1, 6, 2.5});
  const std::string text = d.text();
  const auto entities = entities_of(fields_of(text));
  ASSERT_EQ(entities.size(), 3u);
  EXPECT_EQ(entities[0].type, "SPLINE");
  EXPECT_EQ(entities[1].type, "LINE");
  EXPECT_EQ(entities[2].type, "LINE");
  // Four knots at 0 and four at 1 clamp the curve to its end points, so the control points are
  // those of the cubic with y flipped in a height of 10: 2, 4, 1 and 2.5 become 8, 6, 9 and 7.5.
  // Eight knots are four points plus degree 3 plus 1. Layer and colour come before the 100 markers
  // here, while a LINE has them after.
  const std::vector<Field> expected = {
      {5, "48"},   {8, "shape0"}, {62, "256"}, {370, "-1"}, {6, "BYLAYER"}, {100, "AcDbEntity"}, {100, "AcDbSpline"},
      {70, "8"},   {71, "3"},     {72, "8"},   {73, "4"},   {74, "0"},      {40, "0.0"},         {40, "0.0"},
      {40, "0.0"}, {40, "0.0"},   {40, "1.0"}, {40, "1.0"}, {40, "1.0"},    {40, "1.0"},         {10, "2.0"},
      {20, "8.0"}, {30, "0.0"},   {10, "3.0"}, {20, "6.0"}, {30, "0.0"},    {10, "5.0"},         {20, "9.0"},
      {30, "0.0"}, {10, "6.0"},   {20, "7.5"}, {30, "0.0"}};
  EXPECT_EQ(entities[0].fields, expected);
  expect_sound_dxf(text, "spline");
}

// The point of the cubic at sample i of 30, y flipped in a 10-high source.
std::pair<double, double> bezier(const std::array<double, 8>& c, int i) {
  const double t = i / 29.0;
  const double u = 1 - t;
  const double x = u * u * u * c[0] + 3 * u * u * t * c[2] + 3 * u * t * t * c[4] + t * t * t * c[6];
  const double y = u * u * u * c[1] + 3 * u * u * t * c[3] + 3 * u * t * t * c[5] + t * t * t * c[7];
  return {x, 10 - y};
}

TEST(DxfWriter, LineModesKeepTheSamplesWhereTheCurveBends) {
  // Kept sample indices worked out separately (Python, the same double
  // operations): the second differences add up past 0.002 or 0.0005.
  const std::array<double, 8> curve{2, 2, 3, 4, 5, 1, 6, 2.5};
  const struct {
    std::int32_t mode;
    std::vector<int> kept;
  } cases[] = {{dxf::kCurveSparseLines, {2, 5, 20, 26, 29}},
               {dxf::kCurveDenseLines, {1, 2, 3, 4, 5, 7, 9, 19, 22, 24, 25, 26, 27, 28, 29}}};
  // Each kept index ends one line, and sample 0 is the start of the first. Five kept samples
  // therefore make five lines, and the two straight edges of one_curve bring the sparse case to 7
  // entities.
  for (const auto& c : cases) {
    Drawing d;
    d.geometry = one_curve(curve);
    d.curve_mode = c.mode;
    const std::string text = d.text();
    const auto entities = entities_of(fields_of(text));
    ASSERT_EQ(entities.size(), c.kept.size() + 2) << c.mode;
    std::pair<double, double> from = bezier(curve, 0);
    for (std::size_t k = 0; k < c.kept.size(); ++k) {
      const Entity& e = entities[k];
      EXPECT_EQ(e.type, "LINE");
      const auto to = bezier(curve, c.kept[k]);
      EXPECT_NEAR(std::stod(e.value(10)), from.first, 1e-12) << c.mode << " " << k;
      EXPECT_NEAR(std::stod(e.value(20)), from.second, 1e-12) << c.mode << " " << k;
      EXPECT_NEAR(std::stod(e.value(11)), to.first, 1e-12) << c.mode << " " << k;
      EXPECT_NEAR(std::stod(e.value(21)), to.second, 1e-12) << c.mode << " " << k;
      from = to;
    }
    // The chain starts and ends exactly on the edge's nodes.
    EXPECT_EQ(entities.front().value(10), "2.0");
    // Compared as text, so rounding left over from a sample at t = 1 would show. y is 10 - 2.5.
    EXPECT_EQ(entities[c.kept.size() - 1].value(11), "6.0");
    EXPECT_EQ(entities[c.kept.size() - 1].value(21), "7.5");
    expect_sound_dxf(text, "line-mode-" + std::to_string(c.mode));
  }
}

TEST(DxfWriter, StraightCubicIsOneLineInBothLineModes) {
  for (std::int32_t mode : {dxf::kCurveSparseLines, dxf::kCurveDenseLines}) {
    Drawing d;
    // Evenly spaced control points on one line give samples at equal steps. Their second
    // differences are no more than rounding, so no inner sample is kept and one line runs from end
    // to end. y is 10 - 1 = 9.
    d.geometry = one_curve({0, 1, 1, 1, 2, 1, 3, 1});
    d.curve_mode = mode;
    const std::string text = d.text();
    const auto entities = entities_of(fields_of(text));
    ASSERT_EQ(entities.size(), 3u) << mode;
    EXPECT_EQ(entities[0].value(10), "0.0");
    EXPECT_EQ(entities[0].value(11), "3.0");
    EXPECT_EQ(entities[0].value(21), "9.0");
    expect_sound_dxf(text, "straight-" + std::to_string(mode));
  }
}

// The undirected curve segments (not along an axis) written on a layer.
std::set<std::pair<std::string, std::string>> curve_segments(const std::vector<Entity>& entities,
                                                             const std::string& layer) {
  std::set<std::pair<std::string, std::string>> out;
  for (const Entity& e : entities) {
    if (e.value(8) != layer) continue;
    // Ends are compared as written text, so two sides match only if their coordinates agree to the
    // last digit.
    const std::string a = e.value(10) + "," + e.value(20);
    const std::string b = e.value(11) + "," + e.value(21);
    // This drops the outer sides of the squares. The two slanted straight sides of the child pass,
    // and the parent's hole has them too, so the sets still agree.
    if (e.value(10) == e.value(11) || e.value(20) == e.value(21)) continue;
    // minmax puts the smaller text first, so a segment walked either way gives the same pair.
    out.insert(std::minmax(a, b));
  }
  return out;
}

TEST(DxfWriter, SharedCurveGivesTheSameLinesFromBothSides) {
  // Two squares side by side share the curve from (10, 0) to (10, 10); the
  // left walks it in its stored direction, the right against it. In the
  // cutouts layout the left square also holds a child whose curve the
  // parent's hole walks backwards.
  Drawing d;
  d.width = 20;
  d.height = 10;
  d.layout = kLayoutCutouts;
  FittedGeometry& g = d.geometry;
  const auto p00 = add_node(g, 0, 0), p10 = add_node(g, 10, 0), p20 = add_node(g, 20, 0);
  const auto p01 = add_node(g, 0, 10), p11 = add_node(g, 10, 10), p21 = add_node(g, 20, 10);
  const auto c1 = add_node(g, 2, 2), c2 = add_node(g, 6, 2), c3 = add_node(g, 4, 7);
  g.cubic_storage_slots = 2;
  // The control points differ when seen from the other end. A writer that sampled in walking order
  // could keep other samples for the right square than for the left.
  g.cubics.push_back(Cubic{0, {10, 0, 13, 3, 7.5, 5, 10, 10}});
  g.cubics.push_back(Cubic{1, {2, 2, 3, 0.5, 5, 1, 6, 2}});
  auto region = [&](std::vector<std::uint64_t> contour, std::vector<FitEdge> edges, Bgra bgra, std::int32_t parent) {
    FitRegion r;
    r.contour = std::move(contour);
    r.edges = std::move(edges);
    r.bgra = bgra;
    r.parent = parent;
    r.pixel_count = 1;
    g.regions.push_back(std::move(r));
  };
  // Makes the straight edge at position at of a contour of n nodes; the modulo sends the last edge
  // back to position 0.
  const auto s = [](std::int64_t at, std::int64_t n, std::int64_t from, std::int64_t to, std::int64_t other) {
    return FitEdge{at, kEdgeStraight, other, from, to, at, (at + 1) % n};
  };
  // Regions are numbered in the order of these calls: left 0, right 1, child 2. The neighbour and
  // parent numbers rely on it, and so do the layers shape0 to shape2 below. The left region's own
  // edges do not mention the child.
  region({p00, p10, p11, p01},
         {s(0, 4, p00, p10, -1), FitEdge{0, kEdgeCurveForward, 1, (std::int64_t)p10, (std::int64_t)p11, 1, 2},
          s(2, 4, p11, p01, -1), s(3, 4, p01, p00, -1)},
         kRed, -1);
  region({p10, p20, p21, p11},
         {s(0, 4, p10, p20, -1), s(1, 4, p20, p21, -1), s(2, 4, p21, p11, -1),
          FitEdge{0, kEdgeCurveBackward, 0, (std::int64_t)p11, (std::int64_t)p10, 3, 0}},
         Bgra{255, 0, 0, 255}, -1);
  region({c1, c2, c3},
         {FitEdge{1, kEdgeCurveForward, 0, (std::int64_t)c1, (std::int64_t)c2, 0, 1}, s(1, 3, c2, c3, 0),
          s(2, 3, c3, c1, 0)},
         Bgra{0, 255, 0, 255}, 0);
  for (std::int32_t mode : {dxf::kCurveSparseLines, dxf::kCurveDenseLines}) {
    d.curve_mode = mode;
    const std::string text = d.text();
    const auto entities = entities_of(fields_of(text));
    const auto left = curve_segments(entities, "shape0");
    const auto right = curve_segments(entities, "shape1");
    const auto child = curve_segments(entities, "shape2");
    ASSERT_FALSE(right.empty());
    ASSERT_FALSE(child.empty());
    // The left square's segments are its shared side and its hole.
    std::set<std::pair<std::string, std::string>> both = right;
    both.insert(child.begin(), child.end());
    EXPECT_EQ(left, both) << mode;
    expect_sound_dxf(text, "shared-" + std::to_string(mode));
  }
}

TEST(DxfWriter, RefusesAPaletteThatIsNotFourNormalizedChannelsPerColour) {
  const std::string shape = "DXF needs the original normalized float32 BGRA palette, with four channels per color.";
  const std::string range = "DXF palette channels must be finite numbers in [0,1].";
  // A null message marks a palette that must pass. The lengths 0, 3 and 5 are not a positive
  // multiple of four; 1.0000001f is the next float above 1; -0.0 compares equal to 0 and so lies
  // in the range.
  const struct {
    std::vector<float> palette;
    std::uint8_t layout;
    const char* message;
  } cases[] = {
      {{}, kLayoutStacked, shape.c_str()},
      {{0, 0, 1}, kLayoutCutouts, shape.c_str()},
      {{0, 0, 1, 1, 0}, kLayoutGroupedCutouts, shape.c_str()},
      {{0, 0, 1.0000001f, 1}, kLayoutStacked, range.c_str()},
      {{0, -0.001f, 1, 1}, kLayoutStacked, range.c_str()},
      {{0, 0, NAN, 1}, kLayoutStacked, range.c_str()},
      {{0, 0, INFINITY, 1}, kLayoutStacked, range.c_str()},
      {{-0.0f, 0, 1, 1}, kLayoutStacked, nullptr},
  };
  for (const auto& c : cases) {
    Drawing d;
    square(d.geometry, 1, 1, 4, kRed);
    d.palette = c.palette;
    d.layout = c.layout;
    vector_file::Collector out;
    const auto result = dxf::serialize_dxf(d.request(), out);
    if (c.message == nullptr) {
      EXPECT_TRUE(result.has_value());
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, c.message);
    // The palette is checked before the first byte goes out, so a refusal leaves the collector
    // empty.
    EXPECT_TRUE(out.bytes().empty());
  }
  // The request's own sentence comes first.
  Drawing d;
  // Both the palette and the width are wrong here, and the message about dimensions must win.
  d.palette = {};
  d.width = 0;
  square(d.geometry, 1, 1, 4, kRed);
  EXPECT_EQ(dxf::export_dxf(d.request()).error().message,
            "DXF needs positive int32 source dimensions and both output dimensions or neither.");
}

TEST(DxfWriter, ACoordinateTooLongForItsFieldLeavesTheTargetAsItWas) {
  const auto dir = test_page::test_folder("dxf");
  const auto target = dir / "out.dxf";
  test_cad::write_file(target, "old contents");
  Drawing d;
  d.width = d.height = 1;
  // 1e300 written without an exponent has 301 digits, more than the 256 bytes of the field.
  square(d.geometry, 1e300, 0, 1, kRed);
  const auto result = vector_file::write_vector_file_admitted(target, d.request(), true, nullptr);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "DXF coordinate exceeds the reference writer's 256-byte numeric field.");
  EXPECT_EQ(test_cad::read_file(target), "old contents");
  // The safe path to a new name leaves no file at all.
  const auto fresh = vector_file::write_vector_file_safely(dir / "new.dxf", d.request(), nullptr);
  ASSERT_FALSE(fresh.has_value());
  EXPECT_EQ(fresh.error().message, result.error().message);
  // Neither new.dxf nor a leftover temporary file may be in the folder after both failures.
  EXPECT_EQ(test_page::names_in(dir), std::vector<std::string>{"out.dxf"});
}

TEST(DxfWriter, HandleSeedPassesEveryHandleOfALargeFile) {
  // 760 triangles whose three edges all follow one bending cubic: 29 lines
  // each in the dense mode, 66,120 entities in all, past FFFF.
  Drawing d;
  d.width = d.height = 100;
  d.curve_mode = dxf::kCurveDenseLines;
  FittedGeometry& g = d.geometry;
  g.cubic_storage_slots = 1;
  // The cubic bends so much that the dense mode keeps all samples after the first. It runs from a
  // to b, yet the three edges share it, since the test counts entities and handles and does not
  // look at the shape.
  g.cubics.push_back(Cubic{0, {0, 0, 60, 90, -20, 90, 40, 0}});
  const auto a = add_node(g, 0, 0), b = add_node(g, 40, 0), c = add_node(g, 20, 30);
  for (int i = 0; i < 760; ++i) {
    FitRegion r;
    r.contour = {a, b, c};
    r.bgra = kRed;
    r.pixel_count = 1;
    r.edges = {FitEdge{0, kEdgeCurveForward, -1, 0, 1, 0, 1}, FitEdge{0, kEdgeCurveForward, -1, 1, 2, 1, 2},
               FitEdge{0, kEdgeCurveForward, -1, 2, 0, 2, 0}};
    g.regions.push_back(std::move(r));
  }
  const std::string text = d.text();
  const auto entities = entities_of(fields_of(text));
  ASSERT_EQ(entities.size(), 760u * 3 * 29);
  // Layers 0x47 to 0x47 + 759, then the entities, then three objects.
  const std::uint64_t next_free = 71 + 760 + entities.size() + 3;
  // 71 + 760 + 66,120 + 3 is 66,954, or 1058A in hexadecimal, so the seed must leave its usual
  // FFFF.
  EXPECT_NE(text.find("$HANDSEED\r\n  5\r\n" + dxf_container::dxf_handle(next_free) + "\r\n"), std::string::npos);
  expect_sound_dxf(text, "large");
}

TEST(DxfWriter, TracedSampleIsASoundDrawingInEveryMode) {
  const ImageDocument& doc = test_page::traced_sample();
  const auto fitted = doc.presentation_geometry();
  // A fatal check, because the geometry is dereferenced next. The drawing holds its own copy,
  // which the loop exports four times.
  ASSERT_TRUE(fitted);
  Drawing d;
  d.geometry = *fitted;
  d.width = doc.live_snapshot().source.width;
  d.height = doc.live_snapshot().source.height;
  d.palette = doc.presentation_palette();
  const struct {
    std::uint8_t layout;
    std::int32_t mode;
  } cases[] = {{kLayoutStacked, dxf::kCurveSplines},
               {kLayoutCutouts, dxf::kCurveSparseLines},
               {kLayoutGroupedCutouts, dxf::kCurveDenseLines},
               {kLayoutGroupedCutouts, dxf::kCurveSplines}};
  for (const auto& c : cases) {
    d.layout = c.layout;
    d.curve_mode = c.mode;
    // Layout and mode both go into the name because the grouped layout appears twice. The four
    // pairs cover the three layouts and the three curve modes used in these tests.
    expect_sound_dxf(d.text(), "sample-" + std::to_string(c.layout) + "-" + std::to_string(c.mode));
  }
}

}  // namespace
}  // namespace quillory
