#include "engine/segment/shadow_classification.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "engine/core/work_pool.h"

namespace quillory {
namespace {

using shadow_classification::accept_shadow_features;
using shadow_classification::classify_shadow_features;
using shadow_classification::measure_shadow_features;
using shadow_classification::principal_color_direction;
using shadow_classification::reassign_shadow_pixels;
using shadow_classification::write_shadow_proposal;

double below(double t) { return std::nextafter(t, -std::numeric_limits<double>::infinity()); }

struct TreeCase {
  std::vector<std::pair<int, double>> set;  // every other feature is 0
  std::int32_t category;
  std::uint8_t expected;
};

ShadowFeatures features_of(const TreeCase& c) {
  ShadowFeatures f{};
  for (auto [i, v] : c.set) f[static_cast<std::size_t>(i)] = v;
  return f;
}

// One case per leaf, each path driven just below ("<" holds) or exactly at
// (it fails) the thresholds of the nodes it passes.
TEST(ShadowClassificationTest, RegionTreeEveryLeaf) {
  const double f23a = 0.00402429, f23b = 0.0241458;
  const std::vector<TreeCase> cases = {
      {{{23, below(f23a)}, {18, below(1.5)}, {14, below(1.5)}}, 0, 0},
      {{{18, 1}, {14, 1.5}, {5, below(0.0491163)}, {20, below(1.5)}}, 0, 1},
      {{{14, 1.5}, {5, below(0.0491163)}, {20, 1.5}}, 0, 0},
      {{{14, 1.5}, {5, 0.0491163}, {22, below(0.196468)}}, 0, 0},
      {{{14, 1.5}, {5, 0.0491163}, {22, 0.196468}}, 0, 1},
      {{{18, 1.5}, {20, below(0.5)}}, 0, 0},
      {{{18, 1.5}, {20, 0.5}, {19, below(0.5)}, {1, below(0.0112894)}}, 0, 1},
      {{{18, 1.5}, {20, 0.5}, {19, below(0.5)}, {1, 0.0112894}}, 0, 0},
      {{{18, 1.5}, {20, 0.5}, {19, 0.5}, {41, 0.449972}}, 0, 0},
      {{{18, 1.5}, {20, 0.5}, {19, 0.5}, {41, below(0.449972)}, {21, below(0.118876)}, {0, below(41.535)}}, 0, 1},
      {{{18, 1.5}, {20, 0.5}, {19, 0.5}, {21, below(0.118876)}, {0, 41.535}}, 0, 0},
      {{{18, 1.5}, {20, 0.5}, {19, 0.5}, {21, 0.118876}, {11, below(5.5)}}, 0, 1},
      {{{18, 1.5}, {20, 0.5}, {19, 0.5}, {21, 0.118876}, {11, 5.5}}, 0, 0},
      {{{23, f23b}}, 0, 0},
      {{{23, f23a}, {5, 0.0473801}}, 0, 0},
      {{{23, below(f23b)}, {5, below(0.0473801)}, {22, 0.0138127}}, 0, 1},
      {{{23, f23a}, {22, below(0.0138127)}, {39, below(0.0102382)}}, 0, 0},
      {{{23, f23a}, {22, below(0.0138127)}, {39, 0.0102382}}, 0, 1},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(classify_shadow_features(features_of(cases[i])), cases[i].expected) << "case " << i;
  // NaN is never below a threshold: node 1 goes to node 14, whose NaN again
  // takes the second child.
  ShadowFeatures nan{};
  nan[23] = std::nan("");
  EXPECT_EQ(classify_shadow_features(nan), 0);
  nan[23] = 0.01;
  nan[22] = std::nan("");  // node 16 takes "result 1"
  EXPECT_EQ(classify_shadow_features(nan), 1);
}

TEST(ShadowClassificationTest, AcceptanceTreeEveryLeaf) {
  const std::vector<TreeCase> cases = {
      {{{37, below(3.57554)}, {28, below(0.0442212)}, {39, below(0.00627504)}}, 1, 1},
      {{{39, below(0.00627504)}}, 2, 1},
      {{{4, below(0.934367)}}, -1, 0},
      {{{4, 0.934367}}, -1, 1},
      {{{4, 0.934367}}, 0, 1},  // category 0 passes nodes 4 and 5
      {{{39, 0.00627504}}, -1, 1},
      {{{28, 0.0442212}}, 0, 1},
      {{{28, 0.0442212}, {34, 0.694472}, {0, 5}}, 1, 0},
      {{{28, 0.0442212}, {34, below(0.694472)}, {0, below(3.09081)}}, -1, 0},
      {{{28, 0.0442212}, {34, below(0.694472)}, {0, 3.09081}}, 2, 1},
      {{{37, 3.57554}, {35, below(0.00258463)}}, 0, 1},
      {{{37, 3.57554}, {35, 0.00258463}}, 1, 0},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(accept_shadow_features(features_of(cases[i]), cases[i].category), cases[i].expected) << "case " << i;
}

TEST(ShadowClassificationTest, PrincipalDirectionFindsTheLargestAxis) {
  std::array<float, 16> c{};
  c[0] = 4;  // variance 4 in blue, 1 in green
  c[5] = 1;
  const auto pd = principal_color_direction(c, 0, 10, 0.000001f);
  EXPECT_NEAR(pd.direction[0], 1.0, 1e-3);
  EXPECT_NEAR(pd.direction[1], 0.0, 1e-3);
  EXPECT_NEAR(pd.eigenvalue, 4.0, 1e-3);
  const auto none = principal_color_direction(c, 2.5f, 0, 0.000001f);
  EXPECT_EQ(none.direction, (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_EQ(none.eigenvalue, 2.5f);
  // The first pass: start (4, 1, 0, 0) normalised, t = C v, lambda = v . t.
  const auto one = principal_color_direction(c, 100, 1, 0.000001f);
  const double len = std::sqrt(17.0);
  EXPECT_NEAR(one.direction[0], 4 / len, 1e-6);
  EXPECT_NEAR(one.eigenvalue, (4 * 16 + 1) / 17.0, 1e-5);
}

// Two flat regions side by side, three columns each, two rows.
struct TwoRegions {
  std::uint64_t w = 6, h = 2;
  std::vector<std::uint8_t> bgra;
  std::vector<std::int32_t> labels;
  std::vector<ShadowRegion> regions{2};
  std::vector<double> g = std::vector<double>(12, 1.0), l = std::vector<double>(12, 0.25);
  TwoRegions() {
    const std::uint8_t a[4] = {0, 0, 200, 255}, b[4] = {100, 100, 100, 255};
    const float unit = 0.003921569f;
    for (std::uint64_t y = 0; y < h; ++y)
      for (std::uint64_t x = 0; x < w; ++x) {
        const int k = x < 3 ? 0 : 1;
        const std::uint8_t* c = k == 0 ? a : b;
        bgra.insert(bgra.end(), c, c + 4);
        labels.push_back(k);
        for (int ch = 0; ch < 4; ++ch) {
          const float u = static_cast<float>(c[ch]) * unit;
          regions[k].sums[ch] += u;
          regions[k].squares[ch] += u * u;
          regions[k].color[ch] = u;
        }
        regions[k].count += 1;
      }
    for (auto& r : regions) {
      r.interior_count = 4;
      r.pixels = {2, 3, 8, 9};
    }
  }
};

// The shadow stage hands over the classifier's float gradients as they are:
// each value is widened before its square root, so the features equal those
// over the double copies. Roots of these values differ between float and
// double, which a narrowed root would show.
TEST(ShadowClassificationTest, FloatGradientsGiveTheFeaturesOfTheirDoubleCopies) {
  TwoRegions t;
  const std::vector<float> g = {2, 3, 5, 7, 0.1f, 11, 13, 17, 19, 23, 0.3f, 29};
  const std::vector<float> l = {0.1f, -0.7f, 1.3f, 0.2f, -2.9f, 0.6f, 3.1f, -0.4f, 0.9f, 1.7f, -1.1f, 0.05f};
  t.g.assign(g.begin(), g.end());
  t.l.assign(l.begin(), l.end());
  auto wide = measure_shadow_features(t.w, t.h, t.bgra, t.labels, t.regions, t.g, t.l, 0);
  auto narrow = measure_shadow_features(t.w, t.h, t.bgra, t.labels, t.regions, std::span<const float>(g),
                                        std::span<const float>(l), 0);
  ASSERT_TRUE(wide.has_value() && narrow.has_value());
  // Bit patterns, as some features of this fixture are NaN.
  for (std::size_t r = 0; r < 2; ++r)
    for (std::size_t k = 0; k < kShadowFeatureCount; ++k)
      EXPECT_EQ(std::bit_cast<std::uint64_t>(narrow->features[r][k]),
                std::bit_cast<std::uint64_t>(wide->features[r][k]))
          << "region " << r << " feature " << k;
  EXPECT_TRUE(narrow->directions == wide->directions);
  // Region 0 holds columns 0 to 2 of both rows, summed in pixel order.
  double roots = 0, narrowed = 0;
  for (std::size_t p : {0u, 1u, 2u, 6u, 7u, 8u}) {
    roots += std::sqrt(static_cast<double>(g[p]));
    narrowed += static_cast<double>(std::sqrt(g[p]));
  }
  ASSERT_NE(roots, narrowed);
  EXPECT_EQ(narrow->features[0][6], roots);
}

TEST(ShadowClassificationTest, MeasuresCountsNeighboursAndShape) {
  TwoRegions t;
  auto m = measure_shadow_features(t.w, t.h, t.bgra, t.labels, t.regions, t.g, t.l, 0);
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->features.size(), 2u);
  const auto& f = m->features[0];
  EXPECT_EQ(f[0], 6);
  EXPECT_EQ(f[1], 1.5);
  EXPECT_EQ(f[7], 1.5);
  EXPECT_EQ(f[6], 6);
  EXPECT_DOUBLE_EQ(f[2], std::sqrt(6.0));
  EXPECT_EQ(f[4], 1);
  EXPECT_EQ(f[5], 0.5);
  EXPECT_EQ(f[8], 6);
  EXPECT_EQ(f[9], 4);
  EXPECT_EQ(f[10], 2);  // only column 0 lies in no block touching the edge
  EXPECT_EQ(f[11], 1);
  EXPECT_EQ(f[12], 0);
  EXPECT_EQ(f[13], 1);
  EXPECT_EQ(f[14], 0);
  EXPECT_EQ(f[16], 0);
  EXPECT_EQ(f[19], 1);  // the grey neighbour is brighter than the red region
  EXPECT_EQ(f[20], 0);
  EXPECT_EQ(m->features[1][19], 0);
  EXPECT_EQ(m->features[1][20], 1);
  EXPECT_DOUBLE_EQ(f[21], 0.3 * static_cast<double>(200 * 0.003921569f));
  EXPECT_NEAR(f[22], 0, 1e-6);
  EXPECT_EQ(f[23], 1);
  EXPECT_EQ(f[24], 1);
  EXPECT_EQ(f[25], 1);
  EXPECT_EQ(f[26], 0.25);
  EXPECT_DOUBLE_EQ(f[27], std::sqrt(6.0) / 6);
  EXPECT_EQ(f[31], 1);
  for (int i = 33; i <= 38; ++i) EXPECT_EQ(f[i], 0);
  EXPECT_EQ(f[39], 1e100);  // no region has more than 10 interior pixels
  EXPECT_EQ(f[40], 0);
  EXPECT_NEAR(f[41], 0, 1e-10);
}

TEST(ShadowClassificationTest, NeighboursAreCountedOnceHoweverOftenTheyRecur) {
  // A ground row above a row of 600 small regions, labels 1 .. 600 left to
  // right and then 1 again: the ground's band meets every one of them, two
  // or three times and never twice in a row, far more than one look through
  // a short list covers. Region j claims j pixels and j % 20 interior ones,
  // so each neighbour count below has its own answer; every neighbour is
  // brighter than the dark ground. The regions are many enough to be
  // described on several threads, which must give the very same features.
  constexpr std::uint64_t kOthers = 600, w = 2 * kOthers + 1, h = 2;
  std::vector<std::uint8_t> bgra;
  std::vector<std::int32_t> labels;
  std::vector<ShadowRegion> regions(kOthers + 1);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      const std::uint8_t v = y == 0 ? 20 : 230;
      bgra.insert(bgra.end(), {v, v, v, 255});
      labels.push_back(y == 0 ? 0 : static_cast<std::int32_t>(1 + x % kOthers));
    }
  for (std::uint64_t p = 0; p < w * h; ++p) regions[0].pixels.push_back(static_cast<std::uint32_t>(p));
  regions[0].count = static_cast<std::uint32_t>(w);
  regions[0].color = {0.08f, 0.08f, 0.08f, 1};
  for (std::uint32_t j = 1; j <= kOthers; ++j) {
    regions[j].count = j;
    regions[j].interior_count = j % 20;
    regions[j].color = {0.9f, 0.9f, 0.9f, 1};
    regions[j].pixels = {j - 1, static_cast<std::uint32_t>(w) + j - 1};
  }
  const std::vector<double> g(w * h, 1.0), l(w * h, 0.5);
  auto serial = measure_shadow_features(w, h, bgra, labels, regions, g, l, 0);
  ASSERT_TRUE(serial.has_value()) << serial.error().message;
  const ShadowFeatures& f = serial->features[0];
  EXPECT_EQ(f[11], 600);
  EXPECT_EQ(f[12], 30);   // j % 20 == 0
  EXPECT_EQ(f[13], 596);  // j > 4
  EXPECT_EQ(f[14], 591);
  EXPECT_EQ(f[15], 586);
  EXPECT_EQ(f[16], 450);  // j % 20 > 4: 15 of every 20
  EXPECT_EQ(f[17], 300);
  EXPECT_EQ(f[18], 150);
  EXPECT_EQ(f[19], 600);
  EXPECT_EQ(f[20], 0);
  EXPECT_EQ(serial->features[7][11], 1);  // region 7 meets the ground only
  for (std::uint32_t threads : {2u, 8u}) {
    WorkPool pool(threads);
    auto pooled = measure_shadow_features(w, h, bgra, labels, regions, g, l, 0, &pool);
    ASSERT_TRUE(pooled.has_value());
    EXPECT_TRUE(pooled->features == serial->features) << threads << " threads";
    EXPECT_TRUE(pooled->directions == serial->directions) << threads << " threads";
  }
}

TEST(ShadowClassificationTest, ReferenceDistanceAndDegenerateBoxes) {
  TwoRegions t;
  t.regions[1].interior_count = 11;  // region 1 becomes a reference region
  t.regions[0].pixels = {0, 1};      // one row, two columns
  t.regions[1].pixels = {};
  auto m = measure_shadow_features(t.w, t.h, t.bgra, t.labels, t.regions, t.g, t.l, 0);
  ASSERT_TRUE(m.has_value());
  double d = 0;
  for (int c = 0; c < 4; ++c) {
    const double e = static_cast<double>(t.regions[0].color[c]) - static_cast<double>(t.regions[1].color[c]);
    d += e * e;
  }
  EXPECT_EQ(m->features[0][39], d);
  EXPECT_EQ(m->features[1][39], 0);  // it qualifies itself
  EXPECT_EQ(m->features[0][24], std::numeric_limits<double>::infinity());
  EXPECT_EQ(m->features[0][11], 0);
  EXPECT_EQ(m->features[1][24], 3.0);  // an empty list gives W / H
  EXPECT_EQ(m->features[1][11], -1);
  t.regions[0].pixels = {0};
  m = measure_shadow_features(t.w, t.h, t.bgra, t.labels, t.regions, t.g, t.l, 0);
  EXPECT_TRUE(std::isnan(m->features[0][24]));
}

TEST(ShadowClassificationTest, MeasurementRefusesIndicesPastTheRegions) {
  TwoRegions t;
  t.labels[5] = 2;
  EXPECT_EQ(measure_shadow_features(t.w, t.h, t.bgra, t.labels, t.regions, t.g, t.l, 0).error().message,
            "Shadow measurement labels must identify existing regions.");
  t.labels[5] = 1;
  t.regions[0].pixels.push_back(12);
  EXPECT_EQ(measure_shadow_features(t.w, t.h, t.bgra, t.labels, t.regions, t.g, t.l, 0).error().message,
            "Shadow region pixels must lie inside the image.");
  t.regions[0].pixels.pop_back();
  t.g.pop_back();
  EXPECT_FALSE(measure_shadow_features(t.w, t.h, t.bgra, t.labels, t.regions, t.g, t.l, 0).has_value());
}

std::vector<std::uint8_t> grey_row(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values)
    out.insert(out.end(),
               {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v), 255});
  return out;
}

TEST(ShadowClassificationTest, ProposalTakesTheCloserNeighbourAndLeftOnTies) {
  const std::vector<std::int32_t> labels = {0, 1, 2};
  const std::vector<std::uint8_t> flags = {0, 1, 0};
  auto bgra = grey_row({100, 90, 70});
  auto p = write_shadow_proposal(3, 1, bgra, labels, flags, 1);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->label, 0);
  const float d = 100 * 0.003921569f - 90 * 0.003921569f;
  EXPECT_EQ(p->cost, (d * d + d * d) + d * d);
  // Equal distances (one channel off by the same step): left before right.
  bgra = {100, 90, 90, 255, 90, 90, 90, 255, 90, 100, 90, 255};
  EXPECT_EQ(write_shadow_proposal(3, 1, bgra, labels, flags, 1)->label, 0);
  bgra = grey_row({100, 90, 85});
  EXPECT_EQ(write_shadow_proposal(3, 1, bgra, labels, flags, 1)->label, 2);
  const std::vector<std::uint8_t> all = {1, 1, 1};
  EXPECT_FALSE(write_shadow_proposal(3, 1, bgra, labels, all, 1).has_value());
}

TEST(ShadowClassificationTest, ReassignmentGrowsFromTheBorderInwards) {
  // 4 x 1: region 0 | shadow 1 (two pixels) | shadow 2, next to each other.
  const std::vector<std::int32_t> labels = {0, 1, 1, 2};
  const auto bgra = grey_row({10, 20, 60, 30});
  const std::vector<std::uint8_t> flags = {0, 1, 1};
  auto r = reassign_shadow_pixels(4, 1, bgra, labels, flags);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->labels, (std::vector<std::int32_t>{0, 0, 0, 0}));
  ASSERT_EQ(r->changes.size(), 3u);
  EXPECT_EQ(r->changes[0].pixel, 1u);  // only pixel 1 touches a non-shadow region at first
  EXPECT_EQ(r->changes[1].pixel, 2u);  // then pixel 2 through its reassigned neighbour
  EXPECT_EQ(r->changes[2].pixel, 3u);  // the second shadow grows from the first one's new label
  const float d = 60 * 0.003921569f - 20 * 0.003921569f;
  EXPECT_EQ(r->changes[1].cost, (d * d + d * d) + d * d);
  // A shadow that fills the image has nowhere to go.
  const std::vector<std::int32_t> one = {0, 0, 0, 0};
  EXPECT_EQ(reassign_shadow_pixels(4, 1, bgra, one, std::vector<std::uint8_t>{1}).error().message,
            "Shadow region has no non-shadow boundary.");
  EXPECT_EQ(reassign_shadow_pixels(4, 1, bgra, labels, std::vector<std::uint8_t>{0, 1}).error().message,
            "Shadow reassignment labels must identify regions with a shadow flag.");
}

}  // namespace
}  // namespace quillory
