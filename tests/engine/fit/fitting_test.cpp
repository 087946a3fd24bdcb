/*
 * The tests pin the numerical results of fitting a cubic to a stretch of a node contour and of
 * splitting such a stretch into keepers. Test data starts as a literal point list, which chain()
 * turns into nodes plus a contour of node indices; fit() and partition() then hand both to the
 * engine together with a start and an end position. Expected values are worked out by hand or
 * recomputed here from chord-length parameters with separate formulas, so the engine is compared
 * with an independent result. The partition tests build on the fit tests, because two neighbouring
 * steps merge or stay apart according to the fit error of their union.
 */
#include "engine/fit/fitting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "engine/exact/extended_arithmetic.h"

namespace quillory {
namespace {

// The contour holds indices into nodes, and the engine is addressed by contour position, not by
// node index. The two coincide here only because every chain is built with node i at position i.
struct Chain {
  std::vector<FitNode> nodes;
  std::vector<std::uint64_t> contour;
};

// Nodes in contour order, node i at contour position i.
Chain chain(std::initializer_list<FitPoint> points) {
  Chain c;
  for (const FitPoint& p : points) {
    c.contour.push_back(c.nodes.size());
    c.nodes.push_back(FitNode{p.x, p.y, -1, kFitFree});
  }
  return c;
}

// The const node span goes with the four-argument call, which takes no mark flag; the test that
// changes node kinds passes a mutable span and a fifth argument instead.
IntervalFit fit(const Chain& c, std::int64_t s, std::int64_t e) {
  return fitting::fit_contour_interval(std::span<const FitNode>(c.nodes), c.contour, s, e);
}

// Plain Bernstein evaluation, kept apart from the engine so that reported errors can be checked
// against it. At t = 0.5 the four weights are 1/8, 3/8, 3/8 and 1/8.
FitPoint bezier(const CubicPoints& p, double t) {
  const double u = 1 - t;
  const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
  return {a * p[0].x + b * p[1].x + c * p[2].x + d * p[3].x, a * p[0].y + b * p[1].y + c * p[2].y + d * p[3].y};
}

double distance(FitPoint a, FitPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

TEST(IntervalSamples, ChordLengthParametersAndUnwrapping) {
  const Chain c = chain({{0, 0}, {3, 4}, {3, 4}, {6, 8}, {6, 0}});
  // Positions 0..3: steps of 5, 0 and 5, so the interior parameters are 0.5, 0.5.
  FittingSamples s = fitting::prepare_fitting_samples(std::span<const FitNode>(c.nodes), c.contour, 0, 3);
  // Exact comparison works because the total length is 10 and 5 / 10 has no rounding. The repeated
  // node adds a step of length 0 and so repeats its parameter instead of being dropped.
  EXPECT_EQ(s.parameters, (std::vector<double>{0.5, 0.5}));
  ASSERT_EQ(s.positions.size(), 2u);
  EXPECT_EQ(s.positions[1], (FitPoint{3, 4}));

  // An end before the start wraps around: 3 .. 6 covers positions 4 and 0 as interior nodes.
  s = fitting::prepare_fitting_samples(std::span<const FitNode>(c.nodes), c.contour, 3, 1);
  ASSERT_EQ(s.positions.size(), 2u);
  EXPECT_EQ(s.positions[0], (FitPoint{6, 0}));
  EXPECT_EQ(s.positions[1], (FitPoint{0, 0}));
  // 8 + 6 + 5 (to (3, 4)) = 19.
  EXPECT_DOUBLE_EQ(s.parameters[0], 8.0 / 19.0);
  EXPECT_DOUBLE_EQ(s.parameters[1], 14.0 / 19.0);

  // A whole closed contour: the start node at both ends, the other four nodes as samples.
  s = fitting::prepare_fitting_samples(std::span<const FitNode>(c.nodes), c.contour, 1, 6);
  ASSERT_EQ(s.positions.size(), 4u);
  EXPECT_EQ(s.positions[0], (FitPoint{3, 4}));
  EXPECT_EQ(s.positions[3], (FitPoint{0, 0}));
}

TEST(IntervalSamples, MarkFlagTurnsOnlyInteriorNodesIntoCurveInteriors) {
  Chain c = chain({{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 0}});
  // The ends get two different kinds that are neither free nor curve interior, so an overwrite of
  // either end would show up.
  c.nodes[0].kind = kFitFixed;
  c.nodes[4].kind = kFitIntervalEnd;
  fitting::fit_contour_interval(std::span<FitNode>(c.nodes), c.contour, 0, 4, false);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(c.nodes[i].kind, kFitFree);
  fitting::fit_contour_interval(std::span<FitNode>(c.nodes), c.contour, 0, 4, true);
  EXPECT_EQ(c.nodes[0].kind, kFitFixed);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(c.nodes[i].kind, kFitCurveInterior);
  EXPECT_EQ(c.nodes[4].kind, kFitIntervalEnd);
}

TEST(IntervalFit, SpansWithoutInteriorNodes) {
  const Chain c = chain({{1, 2}, {5, 3}, {7, 9}});
  IntervalFit one = fit(c, 0, 1);
  EXPECT_EQ(one.error, 0);
  // Without samples the inner controls are crossed: the second point is the end node and the third
  // the start node. This differs from the start, start, end, end layout expected for samples that
  // lie on the ends.
  EXPECT_EQ(one.points, (CubicPoints{{{1, 2}, {5, 3}, {1, 2}, {5, 3}}}));
  // Equal start and end mean an interval of no steps, not a full turn; a full turn needs the end
  // raised by the contour length, as in 1 to 6 for five nodes.
  IntervalFit empty = fit(c, 1, 1);
  EXPECT_EQ(empty.error, 0);
  EXPECT_EQ(empty.points[0], (FitPoint{5, 3}));
  EXPECT_EQ(empty.points[3], (FitPoint{5, 3}));
}

TEST(IntervalFit, StraightCurveCountsEverySample) {
  // P0 (0, 0), samples (1, 1) and (2, 1), P3 (3, 0): steps sqrt 2, 1, sqrt 2.
  const Chain c = chain({{0, 0}, {1, 1}, {2, 1}, {3, 0}});
  const IntervalFit f = fit(c, 0, 3);
  const double length = 2 * std::sqrt(2.0) + 1;
  const double t1 = std::sqrt(2.0) / length;
  const double t2 = (std::sqrt(2.0) + 1) / length;
  // Each sample is compared with the chord point (3t, 0) at its own parameter. With t1 about 0.369
  // the chord point is at x = 1.108, and the two samples together give about 2.023, mostly from
  // their height of 1.
  const double expected = (1 - 3 * t1) * (1 - 3 * t1) + 1 + (2 - 3 * t2) * (2 - 3 * t2) + 1;
  EXPECT_NEAR(f.error, expected, 1e-12);
  // The inner controls sit at one and three quarters of the chord. The cubic through them does not
  // run evenly in t, so the error expected above cannot be recomputed by evaluating these points.
  EXPECT_EQ(f.points[1], (FitPoint{0.75, 0}));
  EXPECT_EQ(f.points[2], (FitPoint{2.25, 0}));

  // Bending the second node further away must cost more.
  Chain bent = c;
  bent.nodes[2].y = 2;
  // Only a lower bound is checked, because moving the node also changes the step lengths and with
  // them both parameters. The new error is about 5.13.
  EXPECT_GT(fit(bent, 0, 3).error, f.error + 0.5);

  // One interior node: the squared distance to the chord point at its parameter.
  const Chain tent = chain({{0, 0}, {1, 0.5}, {2, 0}});
  EXPECT_DOUBLE_EQ(fit(tent, 0, 2).error, 0.25);
}

TEST(IntervalFit, ThreeSamplesRaiseAQuadratic) {
  const Chain c = chain({{0, 0}, {1, 2}, {2, 3}, {4, 2.5}, {5, 0}});
  const IntervalFit f = fit(c, 0, 4);
  // Independent solve of the quadratic's free control point.
  std::vector<double> t{0};
  for (std::size_t i = 1; i < 5; ++i) {
    t.push_back(t.back() + distance({c.nodes[i].x, c.nodes[i].y}, {c.nodes[i - 1].x, c.nodes[i - 1].y}));
  }
  // The quadratic has one free control point q with basis 2ut. The start is the origin and adds
  // nothing, while the end (5, 0) contributes t * t * 5 in x, which is subtracted from the samples
  // before projecting.
  double bb = 0, rx = 0, ry = 0, err = 0;
  for (std::size_t i = 1; i <= 3; ++i) {
    const double ti = t[i] / t[4], u = 1 - ti, b = 2 * u * ti;
    bb += b * b;
    rx += b * (c.nodes[i].x - (ti * ti * 5));
    ry += b * (c.nodes[i].y - 0);
  }
  // The 1e-5 is a ridge on the diagonal of the normal equation. It shifts q slightly, so leaving
  // it out would break the 1e-12 comparisons below.
  const FitPoint q{rx / (bb + 1e-5), ry / (bb + 1e-5)};
  for (std::size_t i = 1; i <= 3; ++i) {
    const double ti = t[i] / t[4], u = 1 - ti, b = 2 * u * ti;
    const double ex = c.nodes[i].x - (b * q.x + ti * ti * 5), ey = c.nodes[i].y - b * q.y;
    err += ex * ex + ey * ey;
  }
  // Degree elevation turns the quadratic into the same curve as a cubic: each inner control lies
  // two thirds of the way from its end point to q. The error computed from the quadratic must
  // therefore hold for the returned cubic too.
  EXPECT_NEAR(f.points[1].x, 2.0 / 3.0 * q.x, 1e-12);
  EXPECT_NEAR(f.points[1].y, 2.0 / 3.0 * q.y, 1e-12);
  EXPECT_NEAR(f.points[2].x, 5 + 2.0 / 3.0 * (q.x - 5), 1e-12);
  EXPECT_NEAR(f.points[2].y, 2.0 / 3.0 * q.y, 1e-12);
  EXPECT_NEAR(f.points[3].x, 5, 1e-12);
  EXPECT_NEAR(f.points[3].y, 0, 1e-12);
  EXPECT_NEAR(f.error, err, 1e-12);
}

TEST(IntervalFit, GeneralCubicSolvesTheRidgedNormalEquations) {
  const Chain c = chain({{0, 0}, {1, 1.5}, {2.5, 2.5}, {4, 2.75}, {6, 2}, {7, 0.5}, {8, 0}});
  const IntervalFit f = fit(c, 0, 6);
  // Reference: x and y decouple into two 2x2 systems, solved by Cramer's rule.
  std::vector<double> t{0};
  for (std::size_t i = 1; i < 7; ++i) {
    t.push_back(t.back() + distance({c.nodes[i].x, c.nodes[i].y}, {c.nodes[i - 1].x, c.nodes[i - 1].y}));
  }
  // The matrix entries s11, s12 and s22 depend on the parameters alone and serve both axes; only
  // the right-hand sides differ between x and y.
  double s11 = 0, s12 = 0, s22 = 0, r1x = 0, r1y = 0, r2x = 0, r2y = 0;
  for (std::size_t i = 1; i <= 5; ++i) {
    const double ti = t[i] / t[6], u = 1 - ti;
    const double b1 = 3 * u * u * ti, b2 = 3 * u * ti * ti;
    const double rx = c.nodes[i].x - ti * ti * ti * 8, ry = c.nodes[i].y;
    s11 += b1 * b1, s12 += b1 * b2, s22 += b2 * b2;
    r1x += b1 * rx, r1y += b1 * ry, r2x += b2 * rx, r2y += b2 * ry;
  }
  // The ridge is added to the two diagonal entries and not to s12.
  const double a = s11 + 1e-5, d = s22 + 1e-5, det = a * d - s12 * s12;
  const FitPoint p1{(r1x * d - s12 * r2x) / det, (r1y * d - s12 * r2y) / det};
  const FitPoint p2{(a * r2x - s12 * r1x) / det, (a * r2y - s12 * r1y) / det};
  EXPECT_NEAR(f.points[1].x, p1.x, 1e-9);
  EXPECT_NEAR(f.points[1].y, p1.y, 1e-9);
  EXPECT_NEAR(f.points[2].x, p2.x, 1e-9);
  EXPECT_NEAR(f.points[2].y, p2.y, 1e-9);
  // The error is the plain sum of squared distances at the chord-length parameters, without a
  // ridge term, measured on the returned points rather than on p1 and p2.
  double err = 0;
  for (std::size_t i = 1; i <= 5; ++i) {
    const FitPoint b = bezier(f.points, t[i] / t[6]);
    err += std::pow(b.x - c.nodes[i].x, 2) + std::pow(b.y - c.nodes[i].y, 2);
  }
  EXPECT_NEAR(f.error, err, 1e-12);
  EXPECT_GT(f.error, 0);
}

TEST(IntervalFit, NodesOnTheChordFitTheStraightCubic) {
  // Uneven spacing along the chord from (2, 1) to (12, 6).
  const Chain c = chain({{2, 1}, {3, 1.5}, {3.5, 1.75}, {6, 3}, {10, 5}, {11, 5.5}, {12, 6}});
  const IntervalFit f = fit(c, 0, 6);
  // On a straight chord the chord-length parameter equals the fraction travelled, so inner
  // controls at one and two thirds reproduce every node. The ridge keeps the solution from being
  // exact, hence the looser tolerances.
  EXPECT_NEAR(f.error, 0, 1e-6);
  EXPECT_NEAR(f.points[1].x, 2 + 10.0 / 3, 1e-3);
  EXPECT_NEAR(f.points[1].y, 1 + 5.0 / 3, 1e-3);
  EXPECT_NEAR(f.points[2].x, 2 + 20.0 / 3, 1e-3);
  EXPECT_NEAR(f.points[2].y, 1 + 10.0 / 3, 1e-3);
}

TEST(IntervalFit, SamplesFromAKnownCubicFitItBack) {
  // A cubic of almost constant speed, sampled densely at its own parameters.
  const CubicPoints known{{{10, 10}, {20, 16}, {30, 16}, {40, 10}}};
  Chain c;
  const int count = 40;
  for (int i = 0; i <= count; ++i) {
    const FitPoint p = bezier(known, static_cast<double>(i) / count);
    c.contour.push_back(c.nodes.size());
    c.nodes.push_back(FitNode{p.x, p.y, -1, kFitFree});
  }
  const IntervalFit f = fit(c, 0, count);
  // Chord-length parameters differ a little from the curve's own, so the
  // inner controls move somewhat while the shape stays on the known curve.
  for (int k = 1; k <= 2; ++k) {
    EXPECT_LT(distance(f.points[k], known[k]), 1.2) << k;
  }
  for (int i = 0; i <= 50; ++i) {
    const FitPoint p = bezier(f.points, i / 50.0);
    double nearest = 1e9;
    // The known curve is shorter than 35, so 2000 steps leave gaps below 0.02, well under the 0.1
    // limit.
    for (int j = 0; j <= 2000; ++j) nearest = std::min(nearest, distance(p, bezier(known, j / 2000.0)));
    EXPECT_LT(nearest, 0.1) << i;
  }
  EXPECT_LT(f.error, 0.01 * count);
}

// Every sample lies on an end node, so its parameter is 0 or 1, or 0 / 0 when all nodes coincide.
// At 0 and 1 the inner basis functions vanish, and the ridged solve alone would put the controls
// at (0, 0). None of the chains touches the origin, so such a result would fail.
TEST(IntervalFit, SamplesWithoutSpreadPutInnerControlsOnTheEnds) {
  struct Case {
    const char* name;
    Chain chain;
    // Must be the position of the last node, because the expected end point is read from
    // nodes.back().
    std::int64_t end;
  };
  const Case cases[] = {
      {"all coincide, three samples", chain({{5, 7}, {5, 7}, {5, 7}, {5, 7}, {5, 7}}), 4},
      {"all coincide, four samples", chain({{5, 7}, {5, 7}, {5, 7}, {5, 7}, {5, 7}, {5, 7}}), 5},
      {"on the start, three samples", chain({{4, 4}, {4, 4}, {4, 4}, {4, 4}, {9, 4}}), 4},
      {"on the start, four samples", chain({{4, 4}, {4, 4}, {4, 4}, {4, 4}, {4, 4}, {9, 4}}), 5},
      {"on the end, five samples", chain({{4, 4}, {9, 6}, {9, 6}, {9, 6}, {9, 6}, {9, 6}, {9, 6}}), 6},
      {"split between the ends", chain({{3, 8}, {3, 8}, {3, 8}, {7, 1}, {7, 1}, {7, 1}}), 5},
  };
  for (const Case& c : cases) {
    const IntervalFit f = fit(c.chain, 0, c.end);
    const FitPoint p0{c.chain.nodes.front().x, c.chain.nodes.front().y};
    const FitPoint p3{c.chain.nodes.back().x, c.chain.nodes.back().y};
    EXPECT_EQ(f.points, (CubicPoints{p0, p0, p3, p3})) << c.name;
    EXPECT_NEAR(f.error, 0, 1e-12) << c.name;
  }
}

// ---------------------------------------------------------------- partition

std::expected<IntervalPartition, InputError> partition(const Chain& c, std::int64_t s, std::int64_t e, double initial,
                                                       double final_threshold, std::int64_t passes) {
  // The last argument stays at 0.5, the same value the schedule test passes to
  // fitting_threshold_multiplier, so both sides derive the same multiplier.
  return fitting::partition_contour_interval(std::span<const FitNode>(c.nodes), c.contour, s, e, initial,
                                             final_threshold, passes, 0.5);
}

// Reduces keepers to (start, length) pairs in list order. The last pair belongs to the keeper on
// the end position, which has length 1 although no step follows it.
std::vector<std::pair<std::int64_t, std::int64_t>> spans(const IntervalPartition& p) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (const KeeperRecord& k : p.keepers) out.emplace_back(k.start, k.length);
  return out;
}

TEST(IntervalPartition, WithoutPassesEveryStepStaysItsOwnKeeper) {
  const Chain c = chain({{0, 0}, {1, 0}, {2, 0}, {3, 0}});
  std::optional<double> cache;
  auto p = fitting::partition_contour_interval_cached(std::span<const FitNode>(c.nodes), c.contour, 0, 3, 1e-8, 0.2, 0,
                                                      0.5, cache);
  ASSERT_TRUE(p.has_value());
  // With no passes the multiplier is not needed, so the cache stays empty and the threshold keeps
  // its initial value.
  EXPECT_FALSE(cache.has_value());
  EXPECT_EQ(p->threshold, 1e-8);
  ASSERT_EQ(p->keepers.size(), 4u);
  for (std::int64_t j = 0; j < 4; ++j) {
    EXPECT_EQ(p->keepers[j], (KeeperRecord{j, j, 1, j == 3 ? -1 : j + 1, 0, true}));
  }
}

TEST(IntervalPartition, OneStepNeverPairs) {
  const Chain c = chain({{0, 0}, {4, 3}});
  auto p = partition(c, 0, 1, 0.1, 1, 4);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(spans(*p), (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}, {1, 1}}));
}

TEST(IntervalPartition, TwoStepsMergeExactlyWhenTheThresholdExceedsTheChordDistance) {
  const Chain c = chain({{0, 0}, {1, 0.5}, {2, 0}});  // union error 0.25
  // Equal initial and final values hold the threshold constant, which isolates the comparison. It
  // is strict: an error of 0.25 merges under 0.26 but not under 0.25.
  auto merged = partition(c, 0, 2, 0.26, 0.26, 2);
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(spans(*merged), (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 2}, {2, 1}}));
  EXPECT_EQ(merged->keepers[0].origin, 0);
  EXPECT_EQ(merged->keepers[1].origin, 2);
  auto kept = partition(c, 0, 2, 0.25, 0.25, 2);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(spans(*kept), (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}, {1, 1}, {2, 1}}));
}

TEST(IntervalPartition, ThresholdScheduleAndMultiplierCache) {
  const Chain c = chain({{0, 0}, {1, 0}, {2, 0}});
  const double r1 = extended_arithmetic::fitting_threshold_multiplier(0.01, 0.1, 1, 0.5);
  EXPECT_NEAR(r1, 100, 1e-9);
  // One pass: the growth step after pass 0 still runs, past the final value.
  auto one = partition(c, 0, 2, 0.01, 0.1, 1);
  ASSERT_TRUE(one.has_value());
  // The result is about 0.01 * 100 = 1, ten times the final value, so a single pass is not clamped
  // to 0.1.
  EXPECT_EQ(one->threshold, 0.01 * r1);
  // An even count ends on the final value exactly.
  auto four = partition(c, 0, 2, 0.01, 0.1, 4);
  EXPECT_EQ(four->threshold, 0.1);
  auto same = partition(c, 0, 2, 0.3, 0.3, 5);
  EXPECT_EQ(same->threshold, 0.3);

  // A cached multiplier is taken as it is.
  std::optional<double> cache = 2.0;
  auto cached = fitting::partition_contour_interval_cached(std::span<const FitNode>(c.nodes), c.contour, 0, 2, 0.01,
                                                           0.1, 1, 0.5, cache);
  EXPECT_EQ(cached->threshold, 0.02);
  std::optional<double> fresh;
  fitting::partition_contour_interval_cached(std::span<const FitNode>(c.nodes), c.contour, 0, 2, 1e-8, 0.2, 20, 0.5,
                                             fresh);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(*fresh, extended_arithmetic::fitting_threshold_multiplier(1e-8, 0.2, 20, 0.5));
}

TEST(IntervalPartition, OddPassCountGrowsOnePassBeyondTheFinalThreshold) {
  // Union error 0.15 lies between the final threshold 0.1 and the threshold of
  // pass 2 with three passes, 0.01 * 10^(4/3) = 0.215.
  const Chain c = chain({{0, 0}, {1, std::sqrt(0.15)}, {2, 0}});
  auto three = partition(c, 0, 2, 0.01, 0.1, 3);
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(three->keepers.size(), 2u);
  EXPECT_EQ(three->threshold, 0.1);
  // With four passes two growth steps cover the factor of 10, so the threshold runs 0.01, about
  // 0.032, 0.1, 0.1. It never exceeds the union error of 0.15, and the two steps stay apart.
  auto four = partition(c, 0, 2, 0.01, 0.1, 4);
  EXPECT_EQ(four->keepers.size(), 3u);
}

TEST(IntervalPartition, CornerSplitsTheIntervalIntoTwoStraightRuns) {
  // An L of unit steps: straight runs merge, the corner stays a boundary.
  const Chain c = chain({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {4, 1}, {4, 2}, {4, 3}, {4, 4}});
  // The smallest union across the corner joins (3, 0) and (4, 1) and misses (4, 0) by a squared
  // distance of 0.5, ten times the final threshold. The even pass count matters, since an odd one
  // can overshoot that value.
  auto p = partition(c, 0, 8, 1e-4, 0.05, 20);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(spans(*p), (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 4}, {4, 4}, {8, 1}}));
  EXPECT_EQ(p->keepers.front().origin, 0);
  EXPECT_EQ(p->keepers.back().next, -1);
}

}  // namespace
}  // namespace quillory
