// The smoothing objective and the request entries on hand-made problems.

#include "engine/smooth/smoothing.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>

#include "engine/core/work_pool.h"
#include "engine/smooth/contour_initialization.h"
#include "tests/support/mosaic_contours.h"

namespace quillory::smoothing {
namespace {

Json base_parameters() {
  Json p = Json::object();
  p["ContourSmoother::measurement_types"] = {0, 0, 2};
  p["ContourSmoother::prior_types"] = {0, 3, 3};
  p["ContourSmoother::prior_strengths"] = {0.5, 0.7, 0.0};
  p["ContourSmoother::length_penalty_weights"] = {0.0, 0.3, 0.3};
  p["ContourSmoother::air_pressure_weight"] = 0.2;
  p["ContourSmoother::anti_inv_pot_prior_scale"] = 1.5;
  p["ContourSmoother::anti_inv_pot_meas_scale"] = 0.25;
  p["ContourSmoother::optimizer_type"] = {0, 0, 0};
  for (int phase = 0; phase < 3; ++phase) {
    const std::string k = "ContourSmoother::phase_" + std::to_string(phase) + ".";
    p[k + "cg_line_search_type"] = phase == 1 ? 5 : 0;
    p[k + "cg_max_eps"] = 0.2;
    p[k + "cg_min_eps"] = 1e-4;
    p[k + "cg_max_step_size"] = 0.5;
    p[k + "cg_step_fraction"] = 0.5;
    p[k + "cg_quad_line_srch_rel_tol"] = 1e-3;
    p[k + "cg_quad_line_srch_max_iter"] = 3;
    p[k + "cg_use_eps_from_step"] = 1;
    p[k + "cg_min_iter"] = 2;
    p[k + "cg_max_iter"] = 40;
    p[k + "cg_iter_for_restart"] = 10;
    p[k + "cg_knock_out_count_down"] = 3;
    p[k + "cg_rel_tol"] = 1e-6;
    p[k + "cg_abs_tol"] = 1e-9;
    p[k + "cg_num_seeing_steps"] = 2;
    p[k + "cg_num_blind_steps"] = 2;
    p[k + "cg_blind_blend_latest"] = 0.5;
  }
  return p;
}

// A 10 x 10 image with its four corners (border counts 2, 2, 0, 0) and
// two regions: a small hexagon (5 pixels) and a large region around it
// whose contour runs over the corners and two interior nodes. Nodes are
// moved off their references, some carry the anti-inversion flag and
// penalty counts, and boundary counts differ.
struct Problem {
  Geometry geometry;
  std::vector<double> references;
  std::vector<std::uint8_t> penalties;
  std::vector<std::int64_t> borders{2, 2, 0, 0};
  Json parameters = base_parameters();
  std::vector<std::int64_t> near_border;
  std::vector<double> direction;

  Problem() {
    auto& n = geometry.nodes;
    n = {{0, 0, 3, 0x80}, {0, 10, 3, 0x80}, {10, 0, 3, 0x80}, {10, 10, 3, 0x80}};
    const double hex[6][2] = {{4.2, 3.9}, {6.1, 4.2}, {7.0, 5.1}, {6.2, 6.8}, {4.1, 6.2}, {3.3, 5.0}};
    for (auto& h : hex) n.push_back({h[0], h[1], 0, 0});
    n.push_back({8.3, 2.2, 0, 0});
    n.push_back({1.4, 8.9, 0, 0});
    n[5].flags = 0x10;
    n[10].flags = 0x10;
    Region small;
    small.pixel_count = 5;
    small.contour = {4, 5, 6, 7, 8, 9};
    small.boundary = {{0, 1, 1}, {1, 1, 2}, {0, 1, 1}, {0, 1, 1}, {1, 1, 1}, {0, 1, 3}};
    Region large;
    large.pixel_count = 95;
    large.contour = {0, 2, 10, 3, 1, 11};
    large.boundary = {{0, -1, 10}, {1, -1, 10}, {0, -1, 4}, {0, -1, 6}, {1, -1, 10}, {0, -1, 5}};
    geometry.regions = {small, large};
    for (const Node& node : n) {
      references.push_back(std::round(node.x));
      references.push_back(std::round(node.y));
    }
    penalties.assign(n.size(), 0);
    penalties[6] = 3;
    penalties[11] = 1;
    direction.assign(2 * n.size(), 0.0);
  }

  SmoothingInput input(std::uint64_t phase) {
    SmoothingInput in;
    in.geometry = &geometry;
    in.reference_positions = references;
    in.penalty_counts = penalties;
    in.border_counts = borders;
    in.parameters = SmoothingParameters::from_json(parameters);
    in.near_border_nodes = near_border;
    in.direction = direction;
    in.phase = phase;
    in.width = 10;
    in.height = 10;
    in.epsilon = 0.1;
    return in;
  }

  std::string error(std::uint64_t phase = 0) {
    SmoothingInput in = input(phase);
    auto s = read_objective_input(in);
    return s ? std::string() : s.error().message;
  }
};

void expect_gradient_matches_differences(Problem& problem, std::uint64_t phase) {
  SmoothingInput in = problem.input(phase);
  auto state = read_objective_input(in);
  ASSERT_TRUE(state) << state.error().message;
  std::vector<double> g;
  auto e = state->energy_with_gradient(g);
  ASSERT_TRUE(e);
  for (std::size_t v = 4; v < state->node_positions.size(); ++v) {
    for (int c = 0; c < 2; ++c) {
      const double h = 1e-6;
      const double keep = state->node_positions[v][c];
      state->node_positions[v][c] = keep + h;
      const double up = *state->energy_only();
      state->node_positions[v][c] = keep - h;
      const double down = *state->energy_only();
      state->node_positions[v][c] = keep;
      const double numeric = (up - down) / (2 * h);
      EXPECT_NEAR(g[2 * v + c], numeric, 1e-5 * std::max(1.0, std::abs(numeric)))
          << "phase " << phase << " node " << v << " axis " << c;
    }
  }
  // The corners never move.
  for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(g[k], 0) << k;
  // The gradient-only form agrees once the energy was evaluated at these positions.
  std::vector<double> again;
  state->gradient_only(again);
  EXPECT_EQ(again, g);
}

TEST(SmoothingObjective, GradientIsTheDerivativeOfTheEnergy) {
  Problem p;
  expect_gradient_matches_differences(p, 0);  // prior 0, reference measurement
  expect_gradient_matches_differences(p, 1);  // curvature prior with length penalty
  p.parameters["ContourSmoother::prior_strengths"] = {0.5, 0.7, 0.4};
  expect_gradient_matches_differences(p, 2);  // measurement with a 0.7 pixel dead zone
}

// A large contour graph's prior terms go to a pool (the gradient's from four
// threads on): each sum adds the terms in position order and every gradient
// entry gathers its additions in the order of the serial pass, so energies
// and gradients are bit for bit the same for every phase (both prior
// types), with anti-inversion flags on some nodes or on none, and nodes
// shared by up to four contours. The pooled runs read the state's float
// references in place, the serial one the request form's doubles. The
// measurement's distances are summed beside the prior's terms on a pool,
// also where nodes on no contour outnumber the contour positions. Some
// contours come back to a node two places on, across their wrap, or twice in
// a row, spread over the graph so that such nodes take terms from more than
// one of the pool's ranges.
TEST(SmoothingObjective, PooledPriorTermsMatchTheSerialPass) {
  constexpr std::uint64_t kSize = 132;
  const ContourInput in = test_support::mosaic_contour_input(kSize);
  auto extracted = contours::extract_contours(in);
  ASSERT_TRUE(extracted.has_value()) << extracted.error().message;
  for (const auto& [flagged, loose, revisits] :
       {std::tuple{true, false, false}, {false, false, false}, {false, true, false}, {true, false, true}}) {
    auto state = contour_initialization::create_contour_smoothing_state(kSize, kSize, true, *extracted);
    ASSERT_TRUE(state.has_value()) << state.error().message;
    if (revisits) {
      auto& regions = state->geometry.regions;
      for (std::size_t r = 5; r < regions.size(); r += 23) {
        auto& c = regions[r].contour;
        auto& b = regions[r].boundary;
        const std::uint64_t other = regions[r - 5].contour[1];  // a node of another region's contour
        const auto revisit = [&](std::size_t at, std::uint64_t node) {
          c.insert(c.begin() + static_cast<std::ptrdiff_t>(at), node);
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), b[at % b.size()]);
        };
        if (r % 3 == 0) revisit(2, c[0]);         // two places on
        if (r % 3 == 1) revisit(c.size(), c[1]);  // the wrap's neighbours
        if (r % 3 == 2) revisit(3, c[3]);         // twice in a row
        revisit(c.size() / 2, other);
      }
    }
    if (loose) {
      // Nodes off every contour, beside references a little away from them.
      std::size_t positions = 0;
      for (const Region& region : state->geometry.regions) positions += region.contour.size();
      for (std::size_t k = 0; k < 2 * positions; ++k) {
        const double x = 1 + static_cast<double>(k % 97), y = 1 + static_cast<double>(k % 89);
        state->geometry.nodes.push_back({x, y, 0, 0});
        state->reference_positions.push_back(static_cast<float>(x + 0.25));
        state->reference_positions.push_back(static_cast<float>(y - 0.5));
        state->penalty_counts.push_back(0);
      }
    }
    std::mt19937 random(11);
    std::uniform_real_distribution<double> jitter(-0.4, 0.4);
    for (Node& node : state->geometry.nodes) {
      node.x += jitter(random);
      node.y += jitter(random);
      if (random() % 9 == 0 && flagged) node.flags |= smoothing_repair::kFlagQuadratic;
    }
    // Some nodes pulled back by the anti-inversion measurement as well.
    if (flagged)
      for (std::uint8_t& count : state->penalty_counts) count = static_cast<std::uint8_t>(random() % 7 == 0 ? 3 : 0);
    const std::vector<double> references = state->reference_f64();
    const std::vector<std::int64_t> near_border(state->near_border_nodes.begin(), state->near_border_nodes.end());
    const Json parameters = base_parameters();
    for (std::uint64_t phase = 0; phase < 3; ++phase) {
      const std::string where = "phase " + std::to_string(phase) + (flagged ? ", flagged" : ", no flags") +
                                (loose ? ", loose nodes" : "") + (revisits ? ", revisits" : "") + ", threads ";
      const auto evaluate = [&](std::uint32_t threads) {
        SmoothingInput input;
        input.geometry = &state->geometry;
        if (threads == 1) {
          input.reference_positions = references;
        } else {
          input.lent_references = state->reference_positions;
        }
        input.penalty_counts = state->penalty_counts;
        input.border_counts = state->border_counts;
        input.parameters = SmoothingParameters::from_json(parameters);
        input.near_border_nodes = near_border;
        input.phase = phase;
        input.width = input.height = static_cast<double>(kSize);
        if (threads != 1) input.work_pool = std::make_shared<WorkPool>(threads);
        auto objective = read_objective_input(input);
        EXPECT_TRUE(objective.has_value()) << objective.error().message;
        // The optimiser hands in buffers that still hold an earlier gradient.
        std::vector<double> gradient(2 * state->geometry.nodes.size(), std::numeric_limits<double>::quiet_NaN());
        const double energy = *objective->energy_with_gradient(gradient);
        std::vector<double> only;
        objective->gradient_only(only);
        EXPECT_EQ(only, gradient) << where << threads;
        // Without a gradient the sums are taken another way on a pool.
        const double energy_only = *objective->energy_only();
        EXPECT_EQ(energy_only, energy) << where << threads;
        return std::pair{energy, gradient};
      };
      // Bit for bit: a +0 where the serial pass made -0 would pass ==.
      const auto bits = [](const std::pair<double, std::vector<double>>& result) {
        std::vector<std::uint64_t> out{std::bit_cast<std::uint64_t>(result.first)};
        for (double g : result.second) out.push_back(std::bit_cast<std::uint64_t>(g));
        return out;
      };
      const auto serial = bits(evaluate(1));
      for (const std::uint32_t threads : {2u, 3u, 4u, 8u})
        EXPECT_EQ(bits(evaluate(threads)), serial) << where << threads;
    }
  }
}

// Contours that come back to a node two and three places on (also across
// the wrap), and one with a node twice in a row; longer ones of odd and even
// length whose positions stand for one unit edge each, or two, and one
// through two nodes at the same place (an edge of no length): the serial
// pass adds every term to each node's entries and to the sums in contour
// order, as the terms one by one from the single-term functions, added with
// add_endpoint_gradient, give.
TEST(SmoothingObjective, SerialGradientAddsTermsInContourOrder) {
  Problem p;
  auto& n = p.geometry.nodes;
  n.resize(4);
  // Positions a float holds exactly: the references sit on them, so the
  // measurement adds nothing. Nodes 20 and 21 stand at the same place.
  const double at[][2] = {{2.5, 2.25},   {4.75, 3.5},   {6.125, 2.875}, {5.5, 5.25},   {3.25, 6.5},
                          {7.25, 7.75},  {8.5, 6.125},  {6.75, 8.625},  {1.5, 1.25},   {2.75, 1.125},
                          {4.0, 1.5},    {5.25, 1.375}, {6.5, 1.75},    {7.625, 2.5},  {7.25, 3.75},
                          {5.875, 3.25}, {4.5, 3.125},  {4.5, 3.125},   {2.25, 3.625}, {1.125, 2.5}};
  for (auto& a : at) n.push_back({a[0], a[1], 0, 0});
  n[5].flags = smoothing_repair::kFlagQuadratic;
  n[10].flags = smoothing_repair::kFlagQuadratic;
  const auto region = [](std::int32_t pixels, std::vector<std::uint64_t> contour,
                         std::vector<std::int32_t> counts = {}) {
    Region r;
    r.pixel_count = pixels;
    for (std::size_t i = 0; i < contour.size(); ++i) {
      const std::int32_t count = counts.empty() ? static_cast<std::int32_t>(1 + i % 3) : counts[i];
      r.boundary.push_back({static_cast<std::int32_t>(i % 4 == 3), 1, count});
    }
    r.contour = std::move(contour);
    return r;
  };
  p.geometry.regions = {region(20, {4, 5, 6, 5, 7, 8}),
                        region(30, {4, 5, 6, 7, 5}),
                        region(12, {9, 10, 10, 11}),
                        region(15, {8, 9, 11, 7}),
                        region(40, {12, 13, 14, 15, 16, 17, 18, 19, 20, 22, 23}, std::vector<std::int32_t>(11, 1)),
                        region(40, {12, 13, 14, 15, 16, 17, 18, 19, 22, 23}, std::vector<std::int32_t>(10, 2)),
                        region(25, {23, 12, 20, 21, 13, 14, 22}, {1, 2, 1, 1, 1, 1, 3})};
  p.references.clear();
  for (const Node& node : n) {
    p.references.push_back(node.x);
    p.references.push_back(node.y);
  }
  p.penalties.assign(n.size(), 0);
  // The prior type, strength and length weight of base_parameters' first
  // two phases, and its anti-inversion prior scale.
  const struct {
    int prior_type;
    double strength, length_weight;
  } phases[] = {{0, 0.5, 0.0}, {3, 0.7, 0.3}};
  const double anti_scale = 1.5;
  for (std::uint64_t phase = 0; phase < 2; ++phase) {
    const auto [prior_type, strength, length_weight] = phases[phase];
    std::vector<double> plain(2 * n.size(), 0.0), anti(2 * n.size(), 0.0);
    double plain_sum = 0, anti_sum = 0;
    for (const Region& r : p.geometry.regions) {
      const std::size_t size = r.contour.size();
      for (std::size_t i = 0; i < size; ++i) {
        const std::size_t next = (i + 1) % size;
        const std::uint64_t u = r.contour[(i + size - 1) % size], v = r.contour[i], w = r.contour[next];
        std::vector<std::vector<double>> points;
        for (std::uint64_t x : {u, v, w}) points.push_back({n[x].x, n[x].y});
        const std::vector<double> counts{static_cast<double>(r.boundary[i][2]),
                                         static_cast<double>(r.boundary[next][2])};
        const PriorGeometry geometry = *read_prior_geometry(points, counts);
        const bool corner = (r.boundary[i][0] & 1) != 0;
        const bool small = r.pixel_count <= 7;
        if ((n[v].flags & smoothing_repair::kFlagQuadratic) != 0) {
          const PriorValue q = quadratic_prior(geometry);
          anti_sum += q.value;
          add_endpoint_gradient(anti, u, v, w, q.ga, q.gc, 1);
        }
        std::optional<PriorValue> term;
        if (prior_type == 0 ? !(corner && !small) : small) {
          term = quadratic_prior(geometry);
        } else if (prior_type != 0 && !corner) {
          term = *curvature_prior(geometry, length_weight);
        }
        if (term) {
          plain_sum += term->value;
          add_endpoint_gradient(plain, u, v, w, term->ga, term->gc, 1);
        }
      }
    }
    SmoothingInput in = p.input(phase);
    auto state = read_objective_input(in);
    ASSERT_TRUE(state) << state.error().message;
    const double energy = strength * plain_sum + anti_scale * anti_sum;
    EXPECT_EQ(*state->energy_only(), energy) << phase;
    std::vector<double> gradient;
    EXPECT_EQ(*state->energy_with_gradient(gradient), energy) << phase;
    std::vector<double> only;
    state->gradient_only(only);
    ASSERT_EQ(gradient.size(), plain.size());
    for (std::size_t k = 8; k < gradient.size(); ++k) {
      const double expected = strength * plain[k] + anti_scale * anti[k];
      EXPECT_EQ(gradient[k], expected) << "phase " << phase << " entry " << k;
      EXPECT_EQ(only[k], expected) << "phase " << phase << " entry " << k;
    }
  }
}

TEST(SmoothingObjective, EnergyTermsByHand) {
  // One triangle region of 3 nodes plus the corners; only the second-difference prior.
  Problem p;
  p.geometry.nodes.resize(4);
  p.geometry.nodes.push_back({2, 2, 0, 0});
  p.geometry.nodes.push_back({5, 2, 0, 0});
  p.geometry.nodes.push_back({2, 6, 0, 0});
  Region r;
  r.pixel_count = 20;
  r.contour = {4, 5, 6};
  r.boundary = {{0, -1, 1}, {0, -1, 1}, {0, -1, 1}};
  p.geometry.regions = {r};
  p.references = {0, 0, 0, 10, 10, 0, 10, 10, 2, 2, 5, 2, 2, 6};
  p.penalties.assign(7, 0);
  p.parameters["ContourSmoother::prior_strengths"] = {2.0, 0, 0};
  SmoothingInput in = p.input(0);
  auto state = read_objective_input(in);
  ASSERT_TRUE(state);
  // Edges (3,0), (-3,4), (0,-4): second differences (-6,4), (3,-8), (3,4): Q = 52 + 73 + 25.
  EXPECT_EQ(*state->energy_only(), 2.0 * 150);
  // Air pressure only for small regions: at 7 pixels the shoelace area 6 counts.
  p.geometry.regions[0].pixel_count = 7;
  in = p.input(0);
  state = read_objective_input(in);
  EXPECT_EQ(*state->energy_only(), 2.0 * 150 + 2.0 * 0.2 * 1.0);
  p.geometry.regions[0].pixel_count = 6;  // area equals count: no pressure, no pressure gradient
  in = p.input(0);
  state = read_objective_input(in);
  EXPECT_EQ(*state->energy_only(), 2.0 * 150);
  // A node off its reference by (3, 4) adds 25 of reference measurement,
  // plus 0.25 x 2 x 25 of anti-inversion pull for a penalty count of 2.
  p.geometry.nodes[4].x = 5;
  p.geometry.nodes[4].y = 6;
  p.references[8] = 2;
  p.references[9] = 2;
  p.geometry.nodes[5] = {8, 6, 0, 0};
  p.geometry.nodes[6] = {5, 10, 0, 0};
  p.references = {0, 0, 0, 10, 10, 0, 10, 10, 2, 2, 8, 6, 5, 10};
  p.penalties[4] = 2;
  in = p.input(0);
  state = read_objective_input(in);
  EXPECT_EQ(*state->energy_only(), 2.0 * 150 + 25 + 0.25 * 2 * 25);
}

TEST(SmoothingObjective, PriorTypeThreeDropsCornersOfLargeRegions) {
  Problem p;
  p.parameters["ContourSmoother::prior_types"] = {3, 3, 3};
  p.parameters["ContourSmoother::measurement_types"] = {2, 2, 2};
  p.parameters["ContourSmoother::air_pressure_weight"] = 0.0;
  p.parameters["ContourSmoother::anti_inv_pot_meas_scale"] = 0.0;
  // Every node within 0.7 of its reference: the measurement is 0.
  for (std::size_t k = 0; k < p.geometry.nodes.size(); ++k) {
    p.references[2 * k] = p.geometry.nodes[k].x + 0.3;
    p.references[2 * k + 1] = p.geometry.nodes[k].y - 0.3;
  }
  for (Node& n : p.geometry.nodes) n.flags = 0;
  Region& large = p.geometry.regions[1];
  for (auto& b : large.boundary) b[0] = 1;  // every position a corner
  p.geometry.regions.erase(p.geometry.regions.begin());
  SmoothingInput in = p.input(0);
  auto state = read_objective_input(in);
  ASSERT_TRUE(state);
  EXPECT_EQ(*state->energy_only(), 0);
  std::vector<double> g;
  ASSERT_TRUE(state->energy_with_gradient(g));
  for (double x : g) EXPECT_EQ(x, 0);
  // A flagged node at a corner still carries the anti-inversion prior: 1.5 x Q.
  p.geometry.nodes[10].flags = 0x10;
  in = p.input(0);
  state = read_objective_input(in);
  const auto& pos = state->node_positions;
  const double ax = pos[10][0] - pos[2][0], ay = pos[10][1] - pos[2][1];
  const double bx = pos[3][0] - pos[10][0], by = pos[3][1] - pos[10][1];
  const double fx = bx / 6 - ax / 4, fy = by / 6 - ay / 4;
  EXPECT_DOUBLE_EQ(*state->energy_only(), 1.5 * (fx * fx + fy * fy));
}

TEST(SmoothingObjective, RepeatedNodeContributesNoCurvatureAndNoNaN) {
  Problem p;
  // Node 6 moved onto node 5: the hexagon has a zero-length edge.
  p.geometry.nodes[6].x = p.geometry.nodes[5].x;
  p.geometry.nodes[6].y = p.geometry.nodes[5].y;
  p.geometry.regions[0].pixel_count = 50;  // large: curvature term applies under prior type 3
  for (auto& b : p.geometry.regions[0].boundary) b[0] = 0;
  SmoothingInput in = p.input(1);
  auto state = read_objective_input(in);
  ASSERT_TRUE(state);
  std::vector<double> g;
  auto e = state->energy_with_gradient(g);
  ASSERT_TRUE(e);
  EXPECT_TRUE(std::isfinite(*e));
  for (double x : g) EXPECT_TRUE(std::isfinite(x));
  // The single-vertex evaluator gives the zero-length segment nothing at all.
  const std::vector<double> pts[] = {{1, 1}, {1, 1}, {3, 2}};
  const double counts[] = {1, 1};
  auto c = curvature_prior(*read_prior_geometry(pts, counts), 0.3);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->value, 0);
  EXPECT_EQ(c->ga, (std::array<double, 2>{0, 0}));
  EXPECT_EQ(c->gc, (std::array<double, 2>{0, 0}));
  // And the optimiser runs on it without producing a non-finite position.
  in = p.input(1);
  auto r = optimize(in, {});
  ASSERT_TRUE(r) << r.error().message;
  for (double x : r->positions) EXPECT_TRUE(std::isfinite(x));
}

TEST(SmoothingObjective, ZeroPriorStrengthKeepsTheAntiInversionPrior) {
  Problem p;
  p.parameters["ContourSmoother::prior_strengths"] = {0.0, 0.0, 0.0};
  p.parameters["ContourSmoother::air_pressure_weight"] = 0.0;
  p.parameters["ContourSmoother::anti_inv_pot_meas_scale"] = 0.0;
  for (std::size_t k = 0; k < p.geometry.nodes.size(); ++k) {
    p.references[2 * k] = p.geometry.nodes[k].x;
    p.references[2 * k + 1] = p.geometry.nodes[k].y;
  }
  SmoothingInput in = p.input(0);
  auto state = read_objective_input(in);
  ASSERT_TRUE(state);
  // Flagged nodes 5 (hexagon, counts 2 in and 1 out) and 10 (large region, counts 4 and 6).
  const auto& q = state->node_positions;
  const auto second = [&](std::size_t u, std::size_t v, std::size_t w, double nin, double nout) {
    const double fx = (q[w][0] - q[v][0]) / nout - (q[v][0] - q[u][0]) / nin;
    const double fy = (q[w][1] - q[v][1]) / nout - (q[v][1] - q[u][1]) / nin;
    return fx * fx + fy * fy;
  };
  const double expected = 1.5 * second(4, 5, 6, 2, 1) + 1.5 * second(2, 10, 3, 4, 6);
  std::vector<double> g;
  auto e = state->energy_with_gradient(g);
  ASSERT_TRUE(e);
  EXPECT_NEAR(*e, expected, 1e-9);  // references are rounded to single precision
  for (double x : g) EXPECT_TRUE(std::isfinite(x));
  expect_gradient_matches_differences(p, 0);
}

TEST(SmoothingObjective, RefusesBadInput) {
  {
    Problem p;
    EXPECT_EQ(p.error(3), "Smoothing phase must be 0, 1 or 2.");
    EXPECT_EQ(p.error(0), "");
  }
  {
    Problem p;
    p.parameters["ContourSmoother::prior_types"] = {1, 1, 1};
    EXPECT_EQ(p.error(), "This smoothing prior remains under reconstruction.");
    p.parameters["ContourSmoother::measurement_types"] = {4, 0, 0};
    EXPECT_EQ(p.error(), "This smoothing measurement remains under reconstruction.");
    p.parameters["ContourSmoother::prior_types"] = {1, 1};
    EXPECT_EQ(p.error(), "prior_types must supply three phase values.");
  }
  {
    Problem p;
    p.parameters["ContourSmoother::prior_strengths"] = {1, 1};
    EXPECT_EQ(p.error(), "prior_strengths must supply three phase values.");
    p.parameters["ContourSmoother::prior_strengths"] = {-1, 1, 1};
    EXPECT_EQ(p.error(), "prior_strengths must be finite and nonnegative.");
    p.parameters["ContourSmoother::prior_strengths"] = {-0.0, 1, 1};
    EXPECT_EQ(p.error(), "");
    p.parameters.erase("ContourSmoother::air_pressure_weight");
    EXPECT_EQ(p.error(), "air_pressure_weight must be finite and nonnegative.");
    p.parameters = Json::array();
    EXPECT_EQ(p.error(), "Expected numeric smoothing parameters.");
  }
  {
    Problem p;
    p.references[3] = 1e39;
    EXPECT_EQ(p.error(), "Reference positions need two finite float32 channels per node.");
  }
  {
    // Lent float references are checked the same way, and read instead of the doubles.
    Problem p;
    std::vector<float> lent(p.references.begin(), p.references.end());
    const auto lent_error = [&] {
      SmoothingInput in = p.input(0);
      in.lent_references = lent;
      auto s = read_objective_input(in);
      return s ? std::string() : s.error().message;
    };
    p.references[3] = 1e39;
    EXPECT_EQ(lent_error(), "");
    lent[3] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(lent_error(), "Reference positions need two finite float32 channels per node.");
    lent.pop_back();
    EXPECT_EQ(lent_error(), "Reference positions need two finite float32 channels per node.");
  }
  {
    Problem p;
    p.penalties.pop_back();
    EXPECT_EQ(p.error(), "Smoothing penaltyCounts must contain one byte count per node.");
  }
  {
    Problem p;
    p.borders = {1, 2, 0, 0};
    EXPECT_EQ(p.error(), "Smoothing borderCounts must describe the left, right, top and bottom node groups.");
    p.borders = {2, 2, 9, 0};
    EXPECT_EQ(p.error(), "Smoothing borderCounts must describe the left, right, top and bottom node groups.");
  }
  {
    Problem p;
    p.geometry.regions[0].contour = {4, 5, 6};
    p.geometry.regions[0].boundary.resize(3);
    for (auto& b : p.geometry.regions[0].boundary) b = {0, 1, 1};
    EXPECT_EQ(p.error(), "");
    p.geometry.regions[0].contour = {4, 5};
    p.geometry.regions[0].boundary.resize(2);
    EXPECT_EQ(p.error(), "Smoothing regions need positive pixel counts and matching contour/boundary records.");
  }
  {
    Problem p;
    p.geometry.regions[1].contour[2] = 12;
    EXPECT_EQ(p.error(), "Smoothing contours must identify existing nodes.");
  }
  {
    Problem p;
    p.geometry.regions[1].boundary[2][2] = 0;
    EXPECT_EQ(p.error(), "Smoothing boundaries need byte flags and positive int32 sample counts.");
  }
  {
    Problem p;
    p.geometry.nodes[7].x = std::nan("");
    EXPECT_EQ(p.error(), "Smoothing nodes need finite x/y and byte flags.");
  }
  {
    Problem p;
    p.parameters["ContourSmoother::measurement_types"] = {1, 1, 1};
    EXPECT_EQ(p.error(), "Image measurement code 1 needs a matching createContourImageModel instance.");
  }
}

TEST(SmoothingObjective, SingleVertexPriors) {
  const std::vector<double> pts[] = {{0, 0}, {2, 0}, {2, 1}};
  const double counts[] = {2, 1};
  auto g = read_prior_geometry(pts, counts);
  ASSERT_TRUE(g);
  // f = (0, 1) / 1 - (2, 0) / 2 = (-1, 1).
  const PriorValue q = quadratic_prior(*g);
  EXPECT_EQ(q.value, 2);
  EXPECT_EQ(q.ga, (std::array<double, 2>{-1, 1}));
  EXPECT_EQ(q.gc, (std::array<double, 2>{-2, 2}));
  // A right angle with equal scaled lengths: C = sqrt(2.001).
  auto c = curvature_prior(*g, 5);
  ASSERT_TRUE(c);
  EXPECT_DOUBLE_EQ(c->value, std::sqrt(2.001));
  EXPECT_EQ(curvature_prior(*g, -1).error().message, "Curvature lengthWeight must be finite and nonnegative.");
  const std::vector<double> two[] = {{0, 0}, {2, 0}};
  EXPECT_EQ(read_prior_geometry(two, counts).error().message, "Smoothing prior needs three coordinate pairs.");
  const std::vector<double> bad[] = {{0, 0}, {2, std::nan("")}, {1, 1}};
  EXPECT_EQ(read_prior_geometry(bad, counts).error().message, "Smoothing coordinates must be finite double x/y pairs.");
  const double zero[] = {0, 1};
  EXPECT_EQ(read_prior_geometry(pts, zero).error().message, "Smoothing prior needs two positive int32 sample counts.");
}

TEST(SmoothingRequests, LineSearchChecksAndMoves) {
  Problem p;
  {
    SmoothingInput in = p.input(0);
    std::vector<double> short_direction(3, 0.0);
    in.direction = short_direction;
    EXPECT_EQ(smoothing_line_search(in).error().message,
              "Line-search direction needs two finite double channels per node.");
    in = p.input(0);
    in.epsilon = 0;
    EXPECT_EQ(smoothing_line_search(in).error().message, "Line-search epsilon must be finite and positive.");
    in = p.input(0);
    in.width = 1;
    EXPECT_EQ(smoothing_line_search(in).error().message,
              "Line search needs positive image dimensions of at least two pixels.");
    in = p.input(0);
    const std::vector<std::int64_t> border_node{2};
    in.near_border_nodes = border_node;
    EXPECT_EQ(smoothing_line_search(in).error().message,
              "Line search needs the prepared cache of near-border interior node identifiers.");
    p.parameters["ContourSmoother::phase_0.cg_use_eps_from_step"] = 2;
    in = p.input(0);
    EXPECT_EQ(smoothing_line_search(in).error().message, "Invalid quadratic line-search phase controls.");
    p.parameters["ContourSmoother::phase_0.cg_use_eps_from_step"] = 1;
  }
  // Downhill along the negative gradient the energy drops.
  SmoothingInput in = p.input(0);
  auto value = smoothing_objective(in);
  ASSERT_TRUE(value);
  for (std::size_t k = 0; k < value->gradient.size(); ++k) p.direction[k] = -value->gradient[k];
  in = p.input(0);
  auto line = smoothing_line_search(in);
  ASSERT_TRUE(line) << line.error().message;
  EXPECT_LT(line->energy, value->energy);
  EXPECT_GT(line->step, 0);
  EXPECT_GE(line->iterations, 1);
  EXPECT_EQ(line->positions.size(), 2 * p.geometry.nodes.size());
}

TEST(SmoothingRequests, NonFinitePositionStopsTheSearch) {
  Problem p;
  for (double& d : p.direction) d = 1e300;
  p.parameters["ContourSmoother::phase_0.cg_max_step_size"] = 0.0;
  SmoothingInput in = p.input(0);
  in.epsilon = 1e300;
  auto line = smoothing_line_search(in);
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().message, "Smoothing moved a contour node to a non-finite position.");
}

TEST(SmoothingRequests, OptimizeWithAndWithoutRepair) {
  Problem p;
  p.parameters["ContourSmoother::optimizer_type"] = {0, 1, 0};
  SmoothingInput in = p.input(1);
  EXPECT_EQ(smoothing_optimize(in, {}).error().message,
            "Prepared smoothing optimization requires optimizer 0 and line-search type 0 or 5.");
  p.parameters["ContourSmoother::optimizer_type"] = {0, 0, 0};
  p.parameters["ContourSmoother::phase_0.cg_line_search_type"] = 3;
  in = p.input(0);
  EXPECT_EQ(smoothing_optimize(in, {}).error().message,
            "Prepared smoothing optimization requires optimizer 0 and line-search type 0 or 5.");
  p.parameters["ContourSmoother::phase_0.cg_line_search_type"] = 0;
  p.parameters["ContourSmoother::phase_0.cg_max_iter"] = 0;
  in = p.input(0);
  EXPECT_EQ(smoothing_optimize(in, {}).error().message, "Invalid conjugate-gradient phase controls.");
  p.parameters["ContourSmoother::phase_0.cg_max_iter"] = 40;
  p.parameters["ContourSmoother::phase_1.cg_blind_blend_latest"] = 1.5;
  in = p.input(1);
  EXPECT_EQ(smoothing_optimize(in, {}).error().message, "Invalid seeing/blind line-search controls.");
  p.parameters["ContourSmoother::phase_1.cg_blind_blend_latest"] = 0.5;

  for (std::uint64_t phase : {0u, 1u}) {
    in = p.input(phase);
    SmoothingInput first = p.input(phase);
    const double start = smoothing_objective(first)->energy;
    std::int64_t calls = 0;
    auto r = smoothing_optimize(in, [&](std::int64_t, ObjectiveState&) {
      ++calls;
      return std::expected<void, InputError>{};
    });
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_LT(r->energy, start) << phase;
    EXPECT_GT(calls, 0);
    EXPECT_FALSE(r->to_json().contains("repairState"));
  }

  // Nearby edges switch on crossing repair; with the reference measurement
  // no kernel is evaluated, but one must be supplied.
  smoothing_repair::NearbyEdges lists(p.geometry.nodes.size());
  in = p.input(0);
  in.nearby_edges = &lists;
  in.repair_interval = 10;
  EXPECT_EQ(smoothing_optimize(in, {}).error().message,
            "Image measurement code 1 needs a matching createContourImageModel instance.");
  in = p.input(0);
  in.nearby_edges = &lists;
  in.repair_interval = 0;
  EXPECT_EQ(smoothing_optimize(in, {}).error().message,
            "Contour repair needs fixed nearby edges per node and a positive int32 repair interval.");
  std::vector<std::vector<smoothing_repair::NearbyEdges::Entry>> outside(p.geometry.nodes.size());
  outside[4].push_back({1, 6});
  const smoothing_repair::NearbyEdges outside_lists(outside);
  in = p.input(0);
  in.nearby_edges = &outside_lists;
  in.repair_interval = 10;
  EXPECT_EQ(smoothing_optimize(in, {}).error().message, "Nearby contour edges must identify existing region samples.");
}

// A driver may lend its graph to a phase instead of having it copied: the
// phase must end with the graph back in place, whether it ran or refused,
// and a run on the lent graph must move the nodes exactly as one on a copy.
TEST(SmoothingRequests, ALentGraphComesBackWhateverThePhaseDoes) {
  struct Case {
    const char* name;
    std::function<void(Problem&)> change;
    bool repair;
    const char* message;  // empty: the phase runs
  };
  const std::vector<Case> cases = {
      {"phase runs", [](Problem&) {}, false, ""},
      {"bad phase controls", [](Problem& p) { p.parameters["ContourSmoother::phase_0.cg_max_iter"] = 0; }, false,
       "Invalid conjugate-gradient phase controls."},
      {"image measurement without a model",
       [](Problem& p) {
         p.parameters["ContourSmoother::measurement_types"] = {1, 0, 2};
       },
       false, "Image measurement code 1 needs a matching createContourImageModel instance."},
      {"repair without a model", [](Problem&) {}, true,
       "Image measurement code 1 needs a matching createContourImageModel instance."},
  };
  for (const Case& c : cases) {
    Problem p;
    c.change(p);
    smoothing_repair::NearbyEdges lists(p.geometry.nodes.size());
    const Geometry original = p.geometry;

    SmoothingInput copied = p.input(0);
    if (c.repair) {
      copied.nearby_edges = &lists;
      copied.repair_interval = 10;
    }
    auto on_copy = optimize(copied, {});
    SmoothingInput lent = copied;
    lent.lent_geometry = &p.geometry;
    auto on_lent = optimize(lent, {});

    // Lent with its coordinates free, the graph holds the positions the
    // line searches set aside: the phase must run the same, and everything
    // but the coordinates comes back as lent. The penalty counts are lent
    // beside it, as a driver lends them, and come back too.
    Geometry free_graph = original;
    std::vector<std::uint8_t> free_counts = p.penalties;
    SmoothingInput free = copied;
    free.geometry = &free_graph;
    free.lent_geometry = &free_graph;
    free.lent_coordinates_free = true;
    free.penalty_counts = free_counts;
    free.lent_penalty_counts = &free_counts;
    auto on_free = optimize(free, {});
    EXPECT_EQ(free_counts, p.penalties) << c.name;

    EXPECT_EQ(p.geometry, original) << c.name;
    EXPECT_EQ(free_graph.regions, original.regions) << c.name;
    ASSERT_EQ(free_graph.nodes.size(), original.nodes.size()) << c.name;
    for (std::size_t k = 0; k < original.nodes.size(); ++k) {
      EXPECT_EQ(free_graph.nodes[k].kind, original.nodes[k].kind) << c.name << " node " << k;
      EXPECT_EQ(free_graph.nodes[k].flags, p.geometry.nodes[k].flags) << c.name << " node " << k;
    }
    ASSERT_EQ(on_lent.has_value(), on_copy.has_value()) << c.name;
    ASSERT_EQ(on_free.has_value(), on_copy.has_value()) << c.name;
    if (*c.message != 0) {
      ASSERT_FALSE(on_lent) << c.name;
      EXPECT_EQ(on_lent.error().message, c.message) << c.name;
      EXPECT_EQ(on_free.error().message, c.message) << c.name;
    } else {
      ASSERT_TRUE(on_lent) << on_lent.error().message;
      EXPECT_EQ(on_lent->positions, on_copy->positions) << c.name;
      EXPECT_EQ(on_lent->energy, on_copy->energy) << c.name;
      EXPECT_EQ(on_free->positions, on_copy->positions) << c.name;
      EXPECT_EQ(on_free->energy, on_copy->energy) << c.name;
      EXPECT_EQ(on_free->iterations, on_copy->iterations) << c.name;
    }
  }
}

}  // namespace
}  // namespace quillory::smoothing
