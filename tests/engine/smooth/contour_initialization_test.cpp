/*
 * Tests the preparation of a contour graph for smoothing, from the checks on raw nodes to the
 * starting coordinates. A state is created from the graph first; it supplies the border counts and
 * reference positions that the coordinate steps take along with pixels, labels and palette.
 * Interior nodes are then shifted by the colour blend around them and, if asked, jittered by a
 * caller's random draws, while border nodes stay put. Most tests use a tiny striped image whose
 * shifts can be worked out by hand, and the last one compares thread counts on a large mosaic.
 */
#include "engine/smooth/contour_initialization.h"
#include "engine/core/json_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "tests/support/mosaic_contours.h"

namespace quillory::contour_initialization {
namespace {

// The four image corners of a w x h image (left column, right column) and
// one region over them.
Geometry corners(double w, double h) {
  Geometry g;
  g.nodes = {{0, 0, 3, 0x80}, {0, h, 3, 0x80}, {w, 0, 3, 0x80}, {w, h, 3, 0x80}};
  Region r;
  r.pixel_count = static_cast<std::int32_t>(w * h);
  // Nodes are stored column by column, but the contour has to run round the outline: (0, 0), (w,
  // 0), (w, h), (0, h).
  r.contour = {0, 2, 3, 1};
  r.boundary.assign(4, {0, -1, 1});
  g.regions.push_back(r);
  return g;
}

// Gives the refusal message, or an empty string when the state is created, so each expectation
// fits on one line.
std::string state_error(std::uint64_t w, std::uint64_t h, std::optional<bool> aa, const Geometry& g) {
  auto s = create_contour_smoothing_state(w, h, aa, g);
  return s ? std::string() : s.error().message;
}

TEST(ContourInitialization, StateRefusesRawGraphsThatAreNotRaw) {
  const std::string grid = "Contour preparation needs integer-grid nodes, raw kinds and byte flags.";
  const std::string order = "Raw contour nodes must follow left/right/top/bottom/interior order.";
  EXPECT_EQ(state_error(1, 4, true, corners(1, 4)), "Contour preparation needs int32 dimensions of at least two.");
  // 2147483648 is 2^31, one more than an int32 can hold.
  EXPECT_EQ(state_error(4, 2147483648ull, true, corners(4, 4)),
            "Contour preparation needs int32 dimensions of at least two.");
  EXPECT_EQ(state_error(4, 4, std::nullopt, corners(4, 4)), "Contour preparation requires antiAlias: true or false.");
  Geometry three = corners(4, 4);
  three.nodes.pop_back();
  EXPECT_EQ(state_error(4, 4, true, three), "Contour preparation needs raw shared geometry.");

  Geometry half = corners(4, 4);
  half.nodes.push_back({0.5, 0, 0, 0});
  EXPECT_EQ(state_error(4, 4, true, half), grid);
  Geometry outside = corners(4, 4);
  outside.nodes.push_back({5, 0, 0, 0});
  EXPECT_EQ(state_error(4, 4, true, outside), grid);
  Geometry kind = corners(4, 4);
  kind.nodes.push_back({2, 2, 1, 0});
  EXPECT_EQ(state_error(4, 4, true, kind), grid);

  Geometry interior_first = corners(4, 4);
  interior_first.nodes.push_back({2, 2, 0, 0});
  // On a height of 4, (2, 4) is a bottom node, and it may not follow the interior node (2, 2).
  interior_first.nodes.push_back({2, 4, 0, 0x80});
  EXPECT_EQ(state_error(4, 4, true, interior_first), order);
  // A node at (0, 0) after the right column counts as left.
  Geometry corner_late = corners(4, 4);
  corner_late.nodes.push_back({0, 0, 3, 0x80});
  EXPECT_EQ(state_error(4, 4, true, corner_late), order);

  Geometry one_left = corners(4, 4);
  // The order is respected here, with one left node, two right, one top and one interior, so the
  // refusal must come from the counts: the left column has a single node.
  one_left.nodes = {{0, 0, 3, 0}, {4, 0, 3, 0}, {4, 4, 3, 0}, {2, 0, 0, 0}, {2, 2, 0, 0}};
  EXPECT_EQ(state_error(4, 4, true, one_left), "Contour preparation needs the four fixed border counts.");
}

TEST(ContourInitialization, NewStateAndItsJson) {
  Geometry g = corners(10, 8);
  for (auto [x, y] : {std::pair{1, 4}, {9, 4}, {5, 1}, {5, 7}, {2, 2}}) g.nodes.push_back({double(x), double(y), 0, 0});
  // Bottom nodes must come before interior ones, so this goes in at index 4 and pushes the five
  // interior nodes to 5 through 9. Of those only the last, (2, 2), lies too far inside to count as
  // near the border.
  g.nodes.insert(g.nodes.begin() + 4, Node{3, 8, 0, 0x80});  // one bottom node
  auto s = create_contour_smoothing_state(10, 8, false, g);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->border_counts, (std::array<std::int64_t, 4>{2, 2, 0, 1}));
  EXPECT_EQ(s->near_border_nodes, (std::vector<std::int32_t>{5, 6, 7, 8}));
  Json j = s->to_json();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The comparison covers the order of the keys too. There is no nearbyEdges yet; it appears once
  // the neighbourhoods are initialized below.
  EXPECT_EQ(keys, (std::vector<std::string>{"geometry", "borderCounts", "referencePositions", "penaltyCounts",
                                            "nearBorderNodes", "repairInterval"}));
  EXPECT_EQ(j["penaltyCounts"], Json(std::vector<int>(10, 0)));
  EXPECT_EQ(j["repairInterval"], 10);
  // Positions are stored as x, y pairs, so entry 8 is the x of node 4, the bottom node at (3, 8).
  EXPECT_EQ(j["referencePositions"][8], 3.0);
  ASSERT_TRUE(initialize_smoothing_neighborhoods(*s, false));
  EXPECT_EQ(s->to_json()["nearbyEdges"], Json(std::vector<Json>(10, Json::array())));
}

TEST(ContourInitialization, NearBorderSelection) {
  Geometry g = corners(10, 8);
  g.nodes.push_back({1.2, 3, 0, 0});
  g.nodes.push_back({1.0999, 3, 0, 0});
  // The margin is 1.1 in single precision: 10 - 1.1 is 8.899999976158142.
  g.nodes.push_back({8.8999999, 3, 0, 0});
  g.nodes.push_back({8.89999998, 3, 0, 0});
  const std::int64_t counts[] = {2, 2, 0, 0};
  auto sel = select_near_border_nodes(10, 8, g, counts);
  ASSERT_TRUE(sel);
  EXPECT_EQ(*sel, (std::vector<std::int32_t>{5, 7}));
  g.nodes[6].y = std::nan("");
  EXPECT_EQ(select_near_border_nodes(10, 8, g, counts).error().message,
            "Near-border selection needs finite node coordinates.");
  // The counts add up to 9, one more than the 8 nodes passed in.
  const std::int64_t too_many[] = {2, 2, 5, 0};
  EXPECT_EQ(read_fixed_border_count(too_many, 8).error().message, "Border counts must fit the shared nodes.");
}

// A 4 x 3 image of two vertical stripes: columns 0 and 1 are region 0
// (black), columns 2 and 3 region 1 (white); column 1 is darkened black
// holding some white.
struct Stripes {
  std::vector<std::uint8_t> pixels;
  std::vector<std::int64_t> labels;
  // Two colours of four channels each: opaque black, then opaque white.
  std::vector<double> palette{0, 0, 0, 1, 1, 1, 1, 1};
  // Kept as JSON so that a test can change, remove or mistype single entries before the next call
  // to input().
  Json parameters = Json{{"Shared::is_anti_aliased", 1}, {"ContourSmoother::perturbation_range", 0.0}};
  ContourSmoothingState state;
  std::vector<double> refs;

  explicit Stripes(std::uint8_t column1_gray) {
    ContourInput in;
    in.width = 4;
    in.height = 3;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) {
        const std::uint8_t v = x < 1 ? 0 : x == 1 ? column1_gray : 255;
        pixels.insert(pixels.end(), {v, v, v, 255});
        in.labels.push_back(x < 2 ? 0 : 1);
      }
    labels = in.labels;
    // Two columns of three rows make six pixels per region.
    in.counts = {6, 6};
    in.colors = {0, 1};
    in.palette = palette;
    in.anti_alias = true;
    auto g = contours::extract_contours(in);
    // A constructor cannot use the ASSERT macros, which return from the function on failure, so
    // these are EXPECT checks.
    EXPECT_TRUE(g);
    auto s = create_contour_smoothing_state(4, 3, true, *g);
    EXPECT_TRUE(s) << s.error().message;
    state = *s;
    refs = state.reference_f64();
  }
  // Built afresh on each call, so edits to the members show up in the next input. It holds a
  // pointer to the state, so the Stripes object must outlive it.
  InitializationInput input() const {
    return InitializationInput{
        pixels, 4, 3, palette, labels, &state, refs, state.border_counts, SmoothingParameters::from_json(parameters)};
  }
};

TEST(ContourInitialization, StripesShiftNodesTowardsTheBlendedColumn) {
  Stripes s(26);  // about 10 % white in column 1
  auto coords = preadjust_contours(s.input());
  ASSERT_TRUE(coords) << coords.error().message;
  // Border nodes come first in the graph, so the sum of the four border counts is the index of the
  // first interior node.
  const std::size_t first = static_cast<std::size_t>(s.state.border_counts[0] + s.state.border_counts[1] +
                                                     s.state.border_counts[2] + s.state.border_counts[3]);
  // Without an interior node the loop below would check nothing and still pass.
  ASSERT_GT(s.state.geometry.nodes.size(), first);
  for (std::size_t k = first; k < s.state.geometry.nodes.size(); ++k) {
    const Node& n = s.state.geometry.nodes[k];
    ASSERT_EQ(n.x, 2);
    // Both left pixels hold 0.102 white, once for each white corner: aTL = aBL = 0.204, aTR = aBR = 0.
    EXPECT_NEAR((*coords)[2 * k] - n.x, -0.204 * 0.7071067811865475, 0.002) << k;
    EXPECT_EQ((*coords)[2 * k + 1], n.y) << k;  // dy is exactly 0
  }
  // Border nodes keep their raw positions.
  for (std::size_t k = 0; k < first; ++k) {
    EXPECT_EQ((*coords)[2 * k], s.state.geometry.nodes[k].x);
    EXPECT_EQ((*coords)[2 * k + 1], s.state.geometry.nodes[k].y);
  }
}

TEST(ContourInitialization, LargeShiftsAreClampedAndUniformBlocksStay) {
  // 128 / 255 is about 0.502, so the unclamped shift would be about 0.71.
  Stripes strong(128);  // half white: 2 x 0.5 x 0.7071 exceeds a third of a pixel
  auto coords = preadjust_contours(strong.input());
  ASSERT_TRUE(coords);
  // Interior nodes are stored last, so the last node is one that may move.
  const std::size_t last = strong.state.geometry.nodes.size() - 1;
  EXPECT_EQ((*coords)[2 * last], 2 - 0.333);

  Stripes flat(0);  // column 1 pure black: the blends hold nothing of the other colour
  coords = preadjust_contours(flat.input());
  ASSERT_TRUE(coords);
  for (std::size_t k = 0; k < flat.state.geometry.nodes.size(); ++k) {
    EXPECT_EQ((*coords)[2 * k], flat.state.geometry.nodes[k].x);
    EXPECT_EQ((*coords)[2 * k + 1], flat.state.geometry.nodes[k].y);
  }
}

TEST(ContourInitialization, JitterDrawsTwicePerInteriorNodeAfterTheShift) {
  Stripes s(26);
  s.parameters["ContourSmoother::perturbation_range"] = 0.25;
  // Takes no draws, so it gives the shifted positions without jitter, the base that the jittered
  // ones are measured from.
  const auto shifted = *preadjust_contours(s.input());
  int draws = 0;
  auto coords = initialize_contour_coordinates(s.input(), [&] {
    ++draws;
    // A draw from 0 to 1 is stretched to run from minus to plus the range: 0.75 * 0.5 - 0.25 =
    // 0.125, and 0 gives -0.25. Different values for odd and even draws show that x is drawn
    // before y.
    return draws % 2 == 1 ? 0.75 : 0.0;  // x moves by +0.125, y by -0.25
  });
  ASSERT_TRUE(coords);
  const std::size_t first = 4 + 2;  // left and right columns of two corners each, one top and one bottom junction
  EXPECT_EQ(s.state.border_counts, (std::array<std::int64_t, 4>{2, 2, 1, 1}));
  // Two draws for each interior node and none for border nodes; an extra draw would shift the
  // sequence for every later node.
  EXPECT_EQ(draws, 2 * static_cast<int>(s.state.geometry.nodes.size() - first));
  for (std::size_t k = first; k < s.state.geometry.nodes.size(); ++k) {
    EXPECT_EQ((*coords)[2 * k], shifted[2 * k] + (0.75 * 0.5 - 0.25));
    EXPECT_EQ((*coords)[2 * k + 1], shifted[2 * k + 1] - 0.25);
  }
  // Not anti-aliased: nothing moves and nothing is drawn.
  s.parameters["Shared::is_anti_aliased"] = 0;
  draws = 0;
  // A draw of 0.5 would move a node by 0.5 * 0.5 - 0.25 = 0, so the positions could not reveal it;
  // the counter does.
  coords = initialize_contour_coordinates(s.input(), [&] { return ++draws, 0.5; });
  ASSERT_TRUE(coords);
  EXPECT_EQ(draws, 0);
  EXPECT_EQ((*coords)[2 * first], s.state.geometry.nodes[first].x);
}

TEST(ContourInitialization, RefusesBadStartingInput) {
  const auto error_of = [](const InitializationInput& in) {
    auto r = preadjust_contours(in);
    return r ? std::string() : r.error().message;
  };
  const std::string params =
      "Contour initialization needs an anti-alias flag and finite nonnegative perturbation range.";
  {
    Stripes s(26);
    s.labels.pop_back();
    EXPECT_EQ(error_of(s.input()), "Contour initialization needs one completed region label per pixel.");
  }
  {
    Stripes s(26);
    s.parameters["ContourSmoother::perturbation_range"] = -0.5;
    EXPECT_EQ(error_of(s.input()), params);
    // A missing range is refused just like a negative one; it does not fall back to zero.
    s.parameters.erase("ContourSmoother::perturbation_range");
    EXPECT_EQ(error_of(s.input()), params);
    // Negative zero compares equal to zero, so it passes as nonnegative.
    s.parameters["ContourSmoother::perturbation_range"] = -0.0;
    EXPECT_EQ(error_of(s.input()), "");
    // The flag must be a number, and 0.5 is not accepted as one of its values; the string below
    // fails for its type.
    s.parameters["Shared::is_anti_aliased"] = 0.5;
    EXPECT_EQ(error_of(s.input()), params);
    s.parameters["Shared::is_anti_aliased"] = "1";
    EXPECT_EQ(error_of(s.input()), params);
  }
  {
    Stripes s(26);
    // The six border nodes take up the first twelve entries. With x = 0 there is no pixel column
    // to the left, so the 2 by 2 block around the joint is incomplete.
    s.refs[2 * 6] = 0;  // first interior node's reference at (0, y)
    EXPECT_EQ(error_of(s.input()), "Interior node references must identify a complete original 2 by 2 pixel joint.");
    // Finite as a double, but beyond the largest float32, about 3.4e38.
    s.refs[2 * 6] = 1e39;
    EXPECT_EQ(error_of(s.input()), "Contour references must fit finite float32 coordinates.");
    // The 1e39 is still in place, so this also shows that the length is checked before the values.
    s.refs.pop_back();
    EXPECT_EQ(error_of(s.input()), "Contour initialization needs two float32 references per node.");
  }
  {
    Stripes s(26);
    // The regions are numbered 0 and 1, so 2 is the first label without a region.
    s.labels[3] = 2;
    EXPECT_EQ(error_of(s.input()), "Contour labels must identify existing regions.");
  }
  {
    Stripes s(26);
    // The palette holds two colours, so index 2 is the first one past its end.
    s.state.geometry.regions[1].color_index = 2;
    EXPECT_EQ(error_of(s.input()), "Contour region colors must identify the completed palette.");
    // Without anti-aliasing the palette is not consulted and nothing moves.
    s.parameters["Shared::is_anti_aliased"] = 0;
    auto coords = preadjust_contours(s.input());
    ASSERT_TRUE(coords);
    EXPECT_EQ((*coords)[2 * 6], s.state.geometry.nodes[6].x);
  }
  {
    Stripes s(26);
    // Seven numbers are left, which is not a whole number of four-channel colours.
    s.palette.pop_back();
    EXPECT_EQ(error_of(s.input()), "Palette must contain four normalized BGRA channels per color.");
  }
}

TEST(ContourInitialization, PreparedStateGathersNeighbourhoods) {
  Stripes s(26);
  auto prepared = prepare_contour_smoothing(4, 3, true, s.state.geometry);
  ASSERT_TRUE(prepared);
  ASSERT_TRUE(prepared->nearby_edges.has_value());
  EXPECT_EQ(prepared->nearby_edges->size(), s.state.geometry.nodes.size());
  // Only the lowest bit is tested, since border nodes carry other flag bits as well.
  for (const Node& n : prepared->geometry.nodes) EXPECT_EQ(n.flags & 1, 1);
}

// On several threads the colour-blend shifts are found apart and the
// jitter is drawn afterwards, node after node: the starting positions must
// be the ones one thread gives. The mosaic's blocks have colours of their
// own and noisy pixels, so every node shifts its own way, and the draws
// count up, so a draw given to the wrong node shows.
TEST(ContourInitialization, PoolThreadsGiveTheSameStartingPositions) {
  ContourInput in = test_support::mosaic_contour_input(60);
  std::mt19937 rng(4);
  const std::size_t regions = in.counts.size();
  in.palette.clear();
  in.colors.clear();
  for (std::size_t r = 0; r < regions; ++r) {
    // Each region points at a palette entry of its own, so a label also serves as the colour index
    // when the pixels are made below.
    in.colors.push_back(static_cast<std::int32_t>(r));
    for (int c = 0; c < 3; ++c) in.palette.push_back((rng() % 256) / 255.0);
    in.palette.push_back(1);
  }
  std::vector<std::uint8_t> pixels;
  for (std::int64_t label : in.labels) {
    for (int c = 0; c < 3; ++c) {
      // Scales the channel back to 0 to 255 and adds noise from -20 to 20.
      const double v = in.palette[4 * static_cast<std::size_t>(label) + c] * 255 + double(rng() % 41) - 20;
      // The noise can leave the byte range, and converting such a double to uint8 would be
      // undefined, so it is clamped first.
      pixels.push_back(static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)));
    }
    pixels.push_back(255);
  }
  auto g = contours::extract_contours(in);
  ASSERT_TRUE(g) << g.error().message;
  auto state = create_contour_smoothing_state(60, 60, true, *g);
  ASSERT_TRUE(state) << state.error().message;
  const std::vector<double> refs = state->reference_f64();
  const Json parameters{{"Shared::is_anti_aliased", 1}, {"ContourSmoother::perturbation_range", 0.1}};
  ASSERT_GT(state->geometry.nodes.size(), 2000u);

  const auto start = [&](std::uint32_t threads) {
    const InitializationInput input{pixels,
                                    60,
                                    60,
                                    in.palette,
                                    in.labels,
                                    &*state,
                                    refs,
                                    state->border_counts,
                                    SmoothingParameters::from_json(parameters),
                                    threads};
    // The sequence restarts at zero for each run, so every thread count sees the same draws in the
    // same order.
    double draw = 0;
    auto coords =
        initialize_contour_coordinates(input, [&] { return draw = std::fmod(draw + 0.3819660112501051, 1.0); });
    EXPECT_TRUE(coords) << coords.error().message;
    // An empty result keeps the lambda usable after a failed run, which the check above has
    // already reported.
    return coords ? *coords : std::vector<double>{};
  };
  const std::vector<double> serial = start(1);
  std::size_t shifted = 0;
  // Counts coordinates, two per node, that left their reference. If few had moved, equal results
  // would say little about the shifts or the jitter.
  for (std::size_t k = 0; k < refs.size(); ++k) shifted += serial[k] != refs[k];
  ASSERT_GT(shifted, refs.size() / 2);
  for (const std::uint32_t threads : {2u, 8u}) {
    // The vectors are compared without tolerance, so even a last-bit difference between thread
    // counts fails.
    EXPECT_EQ(start(threads), serial) << threads << " threads";
  }
}

}  // namespace
}  // namespace quillory::contour_initialization
