#include "engine/palette/blend_solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quillory {
namespace {

using namespace blend_solver;

BlendFit fit_or_die(const std::array<double, 4>& pixel, const std::vector<float>& candidates) {
  auto fit = fit_prepared_blend(pixel, candidates);
  EXPECT_TRUE(fit.has_value());
  return fit.value_or(BlendFit{});
}

TEST(BlendSolver, OneCandidateIsTheCandidate) {
  const BlendFit fit = fit_or_die({0.9, 0.1, 0.2, 0.3}, {0.25f, 0.5f, 0.75f, 0.125f});
  EXPECT_EQ(fit.weights, std::vector<double>{1.0});
  EXPECT_EQ(fit.own_weight, 1.0);
  EXPECT_EQ(fit.color, (std::array<float, 4>{0.25f, 0.5f, 0.75f, 0.125f}));
}

TEST(BlendSolver, TwoColourClosedForm) {
  const std::vector<float> black_white{0, 0, 0, 1, 1, 1, 1, 1};
  // Identical candidates: no direction to fit along.
  BlendFit same = fit_or_die({0.3, 0.3, 0.3, 1}, {0.5f, 0.5f, 0.5f, 1, 0.5f, 0.5f, 0.5f, 1});
  EXPECT_EQ(same.weights, (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(same.own_weight, 0.5);
  EXPECT_EQ(same.color, (std::array<float, 4>{0.5f, 0.5f, 0.5f, 1}));

  // Pixel equal to the first colour: s = 0, e = 3, so g = 0.01 / 3.02 (not 0).
  BlendFit at_first = fit_or_die({0, 0, 0, 1}, black_white);
  const double g = 0.01 / 3.02;
  EXPECT_EQ(at_first.weights, (std::vector<double>{1.0 - g, g}));
  EXPECT_EQ(at_first.own_weight, 1.0 - g);
  EXPECT_EQ(at_first.color[0], static_cast<float>(g));
  EXPECT_EQ(at_first.color[3], 1.0f);

  // Exactly halfway: t = 0.5, so the pull towards 0.5 changes nothing.
  BlendFit half = fit_or_die({0.5, 0.5, 0.5, 1}, black_white);
  EXPECT_EQ(half.weights, (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(half.color, (std::array<float, 4>{0.5f, 0.5f, 0.5f, 1}));

  // Far beyond the second colour: clamps to [0, 1].
  BlendFit beyond = fit_or_die({1, 1, 1, 1}, {0, 0, 0, 1, 0.5f, 0.5f, 0.5f, 1});
  EXPECT_EQ(beyond.weights, (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(beyond.color, (std::array<float, 4>{0.5f, 0.5f, 0.5f, 1}));

  // The two-colour form blends alpha too.
  BlendFit alpha = fit_or_die({0, 0, 0, 0.5}, {0, 0, 0, 0, 0, 0, 0, 1});
  EXPECT_EQ(alpha.weights, (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(alpha.color[3], 0.5f);
}

// Unit blue, green and red candidates make G = 1.01 I, so the sum-constrained
// optimum is w_j = (p_j + I) / 1.01 with the multiplier I = (1.01 - sum p) / n.
// Pixel (0.957, 0.755, 0.048) gives I = -0.25 and weights (0.7, 0.5, -0.2):
// red is clamped and blue and green refitted: I' = (1.01 - 1.712) / 2 = -0.351,
// weights (0.606, 0.404) / 1.01 = (0.6, 0.4).
TEST(BlendSolver, ThreeColoursClampTheMostNegativeWeight) {
  const std::vector<float> primaries{1, 0, 0, 0.2f, 0, 1, 0, 0.4f, 0, 0, 1, 0.6f};
  const BlendFit fit = fit_or_die({0.957, 0.755, 0.048, 0.75}, primaries);
  ASSERT_EQ(fit.weights.size(), 3u);
  EXPECT_NEAR(fit.weights[0], 0.6, 1e-12);
  EXPECT_NEAR(fit.weights[1], 0.4, 1e-12);
  EXPECT_NEAR(fit.weights[2], 0.0, 1e-12);
  EXPECT_EQ(fit.own_weight, fit.weights[0]);
  EXPECT_NEAR(fit.color[0], 0.6f, 1e-6);
  EXPECT_NEAR(fit.color[1], 0.4f, 1e-6);
  EXPECT_NEAR(fit.color[2], 0.0f, 1e-6);
  EXPECT_EQ(fit.color[3], 0.75f);  // the pixel's alpha, not a blend of the candidates'

  // Weights (0.7, 0.30005, -0.00005) lie within the tolerance: nothing is clamped.
  const BlendFit small = fit_or_die({0.957, 1.01 * 0.30005 + 0.25, 1.01 * -0.00005 + 0.25, 1}, primaries);
  EXPECT_NEAR(small.weights[0], 0.7, 1e-12);
  EXPECT_NEAR(small.weights[1], 0.30005, 1e-12);
  EXPECT_NEAR(small.weights[2], -0.00005, 1e-12);
}

TEST(BlendSolver, WeightsStayNonnegativeAndSumToOne) {
  // Nine greys and colours around a pixel far outside their hull.
  std::vector<float> candidates;
  for (int i = 0; i < 9; ++i) {
    candidates.insert(candidates.end(), {i / 8.0f, (8 - i) / 8.0f, (i % 3) / 2.0f, 1});
  }
  for (const auto& pixel : {std::array<double, 4>{1, 1, 1, 1}, {0, 0, 0, 1}, {0.2, 0.9, 0.4, 1}, {1, 0, 1, 1}}) {
    for (std::size_t k = 3; k <= 9; ++k) {
      const std::vector<float> c(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(4 * k));
      const BlendFit fit = fit_or_die(pixel, c);
      double sum = 0;
      for (double w : fit.weights) {
        EXPECT_GE(w, -0.0001);
        sum += w;
      }
      EXPECT_NEAR(sum, 1.0, 1e-9);
      // A cached set-up gives the same answer as a fresh one.
      const BlendFit again = fit_or_die(pixel, c);
      EXPECT_EQ(again.weights, fit.weights);
    }
  }
}

TEST(BlendSolver, CholeskyFactorAndSolveByHand) {
  // [[4, 2], [2, 5]] = U^T U with U = [[2, 1], [0, 2]]; A (1, 1) = (6, 7).
  std::vector<double> a{4, 2, 2, 5};
  ASSERT_TRUE(factor_positive_matrix_in_place(a, 2));
  EXPECT_EQ(a[0], 2.0);
  EXPECT_EQ(a[1], 1.0);
  EXPECT_EQ(a[3], 2.0);
  std::vector<double> x{6, 7};
  solve_factored_in_place(a, x, 2);
  EXPECT_EQ(x, (std::vector<double>{1, 1}));

  std::vector<double> indefinite{1, 2, 2, 1};
  auto r = factor_positive_matrix_in_place(indefinite, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Color-blend matrix is not positive definite.");
}

TEST(BlendSolver, SetupSlotKeysOnExactBits) {
  EXPECT_EQ(setup_slot({}), 2531u);
  const std::vector<float> plus{0.0f, 0.5f, 0.5f, 1, 1, 1, 1, 1, 0.5f, 0.5f, 0.5f, 1};
  std::vector<float> minus = plus;
  minus[0] = -0.0f;
  EXPECT_NE(setup_slot(plus), setup_slot(minus));
}

// A one-slot cache makes every set evict the one before it; a set that only
// resembles the cached one (same leading colours, a last channel apart, one
// colour more or fewer) must be prepared afresh, not reused.
TEST(BlendSolver, ASharedSlotReusesOnlyTheSameSet) {
  const std::vector<float> three{1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1};
  std::vector<float> last_apart = three;
  last_apart.back() = 0.5f;
  std::vector<float> blue_apart = three;
  blue_apart[8] = 0.25f;
  std::vector<float> four = three;
  four.insert(four.end(), {0.5f, 0.5f, 0.5f, 1});
  const std::array<double, 4> pixel{0.3, 0.2, 0.6, 1};
  const struct {
    const char* name;
    const std::vector<float>& cached;
    const std::vector<float>& asked;
  } cases[] = {{"same set", three, three},
               {"alpha of the last colour", three, last_apart},
               {"blue of the last colour", three, blue_apart},
               {"one colour more", three, four},
               {"one colour fewer", four, three}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetupCache shared(1);
    BlendFit fit;
    ASSERT_TRUE(fit_prepared_blend_into(pixel, c.cached, shared, fit));
    ASSERT_TRUE(fit_prepared_blend_into(pixel, c.asked, shared, fit));
    SetupCache fresh(1);
    BlendFit expected;
    ASSERT_TRUE(fit_prepared_blend_into(pixel, c.asked, fresh, expected));
    EXPECT_EQ(fit.weights, expected.weights);
    EXPECT_EQ(fit.color, expected.color);
  }
}

TEST(BlendSolver, AReleasedThreadCacheServesTheNextFit) {
  const std::vector<float> three{1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1};
  const std::array<double, 4> pixel{0.3, 0.2, 0.6, 1};
  const BlendFit before = fit_or_die(pixel, three);
  release_thread_setups();
  release_thread_setups();  // twice, and with nothing cached, is harmless
  const BlendFit after = fit_or_die(pixel, three);
  EXPECT_EQ(after.weights, before.weights);
  EXPECT_EQ(after.color, before.color);
}

TEST(BlendSolver, CollectBlendIndices) {
  // 3 x 3 values:  0 1 2 / 3 4 5 / 6 7 8
  const std::vector<std::int32_t> grid{0, 1, 2, 3, 4, 5, 6, 7, 8};
  const std::span offsets(kEightNeighborOffsets);
  EXPECT_EQ(collect_blend_indices(grid, 3, 3, 0, offsets, -1, -1), (std::vector<std::int32_t>{0, 1, 3, 4}));
  EXPECT_EQ(collect_blend_indices(grid, 3, 3, 4, offsets, -1, -1),
            (std::vector<std::int32_t>{4, 5, 7, 3, 1, 6, 2, 0, 8}));
  const std::vector<std::int32_t> same(9, 7);
  EXPECT_EQ(collect_blend_indices(same, 3, 3, 4, offsets, -1, -1), std::vector<std::int32_t>{7});
  // Repeats are written once; the remap applies to the pixel and its neighbours.
  const std::vector<std::int32_t> stripes{1, 2, 1, 1, 2, 1, 1, 2, 1};
  EXPECT_EQ(collect_blend_indices(stripes, 3, 3, 4, offsets, -1, -1), (std::vector<std::int32_t>{2, 1}));
  EXPECT_EQ(collect_blend_indices(stripes, 3, 3, 4, offsets, 1, 9), (std::vector<std::int32_t>{2, 9}));
  // A wider than high image (4 x 2:  0 1 2 3 / 4 5 6 7), whose row and
  // column cannot be mistaken for each other: the end of the top row and the
  // start of the bottom one, each missing the neighbours past its edges.
  const std::vector<std::int32_t> wide{0, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(collect_blend_indices(wide, 4, 2, 3, offsets, -1, -1), (std::vector<std::int32_t>{3, 7, 2, 6}));
  EXPECT_EQ(collect_blend_indices(wide, 4, 2, 4, offsets, -1, -1), (std::vector<std::int32_t>{4, 5, 0, 1}));
}

TEST(BlendSolver, PixelFromBytes) {
  const std::uint8_t px[4] = {1, 2, 3, 255};
  const auto p = pixel_from_bytes(px);
  const double c = static_cast<double>(0.003921568859368563f);
  EXPECT_EQ(p[0], 1.0 * c);
  EXPECT_EQ(p[1], 2.0 * c);
  EXPECT_EQ(p[2], static_cast<double>(3.0f * 0.003921568859368563f));
  EXPECT_EQ(p[3], static_cast<double>(255.0f * 0.003921568859368563f));
}

}  // namespace
}  // namespace quillory
