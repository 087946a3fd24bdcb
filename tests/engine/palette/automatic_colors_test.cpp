#include "engine/palette/automatic_colors.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

#include "engine/core/broken_invariant.h"
#include "engine/decode/image_input.h"
#include "engine/document/session.h"
#include "tests/support/sample_image.h"

namespace quillory {
namespace {

using namespace automatic_colors;

PaletteAnalysisSettings settings_for(std::uint64_t w, std::uint64_t h, bool anti_alias) {
  return PaletteAnalysisSettings{w, h, 16, 0.15, 50, 0.01, false, anti_alias};
}

ColorAnalysis analyze_or_die(const std::vector<std::uint8_t>& px, const PaletteAnalysisSettings& s) {
  CoreSession session;
  auto prepared = PreparedPaletteAnalysis::create(px, s);
  EXPECT_TRUE(prepared);
  auto r = PreparedPaletteAnalysis::analyze(std::move(*prepared), session, px);
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return r.value_or(ColorAnalysis{});
}

TEST(AutomaticColors, FlatColourImagesGetTheirCount) {
  // n bands of colours whose channels are 0, 85, 170 or 255, with a disc of
  // the next colour in the middle: 150 x 100 pixels.
  const std::uint8_t levels[4] = {0, 85, 170, 255};
  struct Case {
    int n;
    const char* label;
    std::uint32_t count;
    std::uint8_t kind;
  };
  for (Case c : {Case{2, "2", 2, kTwoColors}, Case{3, "3", 3, kFixedCount}, Case{5, "5", 5, kFixedCount},
                 Case{8, "8", 8, kFixedCount}, Case{12, "13", 12, kMoreThanTwelve}}) {
    std::vector<std::uint8_t> px;
    for (int y = 0; y < 100; ++y) {
      for (int x = 0; x < 150; ++x) {
        int k = x * c.n / 150;
        if ((x - 75) * (x - 75) + (y - 50) * (y - 50) < 400) k = (k + 1) % c.n;
        const int i = k * 23 % 64;
        px.insert(px.end(), {levels[i % 4], levels[i / 4 % 4], levels[i / 16], 255});
      }
    }
    for (bool anti_alias : {false, true}) {
      const ColorAnalysis a = analyze_or_die(px, settings_for(150, 100, anti_alias));
      EXPECT_EQ(a.label, c.label) << c.n << " colours, anti-alias " << anti_alias;
      EXPECT_EQ(a.recommended_count, c.count);
      EXPECT_EQ(a.label_kind, c.kind);
      ASSERT_EQ(a.palettes.size(), 11u);
      EXPECT_EQ(a.peak_weights.size(), static_cast<std::size_t>(c.n));
      for (std::size_t k = 0; k < a.palettes.size(); ++k) {
        const AnalyzedPalette& p = a.palettes[k];
        EXPECT_EQ(p.color_count, k + 2);
        const float expected = c.kind == kMoreThanTwelve ? p.score : (p.color_count == c.count ? 0.0f : 1.0f);
        EXPECT_EQ(recommendation_score(p, a), expected);
      }
    }
  }
}

TEST(AutomaticColors, AntiAliasedSampleHasFiveColours) {
  // The bundled sample: four flat colours on a light ground, one band with
  // anti-aliased edges (data/make_sample.py).
  auto image = image_input::decode_image(test_sample::bytes());
  ASSERT_TRUE(image) << image.error().message;
  const ColorAnalysis a = analyze_or_die(image->pixels, settings_for(image->width, image->height, true));
  EXPECT_EQ(a.label, "5");
  EXPECT_EQ(a.recommended_count, 5u);
  // Its five colours, on the 1/255 grid, are those the sample was drawn with.
  const AnalyzedPalette& five = a.palettes[3];
  std::multiset<std::array<int, 3>> found;
  for (std::size_t i = 0; i < five.palette.size(); i += 4) {
    found.insert({static_cast<int>(std::lround(five.palette[i + 2] * 255)),
                  static_cast<int>(std::lround(five.palette[i + 1] * 255)),
                  static_cast<int>(std::lround(five.palette[i] * 255))});
  }
  EXPECT_EQ(found, (std::multiset<std::array<int, 3>>{
                       {246, 243, 235}, {205, 52, 45}, {38, 84, 160}, {240, 190, 40}, {40, 130, 80}}));
}

TEST(AutomaticColors, ImageWithoutPeaksRecommendsTheBestScore) {
  // 4 x 4 pixels, all different and in separate bins: no bin reaches weight 2.
  std::vector<std::uint8_t> px;
  std::uint32_t seed = 12345;
  for (int i = 0; i < 16; ++i) {
    px.insert(px.end(), {static_cast<std::uint8_t>(i * 16 + 3), static_cast<std::uint8_t>((seed >> 8) & 0xFF),
                         static_cast<std::uint8_t>((seed >> 16) & 0xFF), 255});
    seed = seed * 1103515245u + 12345u;
  }
  for (bool anti_alias : {false, true}) {
    auto s = settings_for(4, 4, anti_alias);
    auto prepared = PreparedPaletteAnalysis::create(px, s);
    ASSERT_TRUE(prepared);
    ASSERT_TRUE(prepared->peaks.weights.empty());
    const ColorAnalysis a = analyze_or_die(px, s);
    ASSERT_EQ(a.palettes.size(), 11u);
    std::size_t best = 0;
    for (std::size_t k = 1; k < 11; ++k) {
      if (a.palettes[k].score < a.palettes[best].score) best = k;
    }
    EXPECT_EQ(a.recommended_count, best + 2);
    EXPECT_EQ(a.label, std::to_string(best + 2));
    EXPECT_EQ(a.label_kind, best == 0 ? kTwoColors : kFixedCount);
    EXPECT_EQ(a.features.size(), kFeatureCount);
    EXPECT_EQ(a.features[36], 0.0);
  }
  // The feature builder of the request interface still refuses empty peaks.
  auto f = build_palette_features(px, {}, {});
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message,
            "Automatic color selection has no histogram peaks. The original classifier faults while reading the "
            "empty peak-weight array.");
}

TEST(AutomaticColors, RankingsAndFeaturesByHand) {
  // Counts 2, 3, 4 with scores (0.5, 0.3, 0.3) and errors (0.5, 0.2, 0.1).
  const std::vector<PaletteCandidate> cands{
      {{5, 7}, 0.5f, 0.5f, 0}, {{4, 1, 9}, 0.3f, 0.2f, 0.1f}, {{}, 0.3f, 0.1f, 0.2f}};
  const std::vector<Ranked> by_score = rank_candidates(cands, true);
  EXPECT_EQ(by_score, (std::vector<Ranked>{{0.3f, 3}, {0.3f, 4}, {0.5f, 2}, {1e6, -1}, {1e6, -1}}));
  const std::vector<std::uint8_t> px{1, 2, 3, 4, 1, 2, 3, 4, 9, 9, 9, 9};
  const std::vector<double> peaks{8, 3, 5};
  auto f = build_palette_features(px, cands, peaks);
  ASSERT_TRUE(f);
  std::vector<double> e(kFeatureCount, 0.0);
  e[0] = 2;  // distinct pixel values
  e[1] = 3;
  e[2] = 3, e[3] = 4, e[4] = 2, e[5] = -1;                // score ranking counts
  e[6] = 4, e[7] = 3, e[8] = 2, e[9] = -1;                // error ranking counts
  e[10] = 0.1f, e[11] = 0.2f, e[12] = 0.5f, e[13] = 1e6;  // error ranking values
  e[14] = 2, e[15] = 0, e[16] = 1;                        // score ranks of counts 2, 3, 4
  e[25] = 2, e[26] = 1, e[27] = 0;                        // error ranks
  e[36] = 3, e[37] = 3;
  const double lo = 0.1f, hi = 0.5f;
  e[38] = 1.0, e[39] = (static_cast<double>(0.2f) - lo) / (hi - lo), e[40] = 0.0;
  e[49] = lo, e[50] = hi;
  e[51] = 5, e[52] = 1, e[53] = INFINITY;  // smallest colour weight; none for an empty list
  EXPECT_EQ(*f, e);

  // Equal errors everywhere: the normalised errors are NaN.
  const std::vector<PaletteCandidate> same{{{1}, 1, 0.25f, 0}, {{1}, 1, 0.25f, 0}};
  auto g = build_palette_features(px, same, std::vector<double>{2, std::nan("")});
  EXPECT_TRUE(std::isnan((*g)[38]) && std::isnan((*g)[39]));
  EXPECT_TRUE(std::isnan((*g)[37]));
}

TEST(AutomaticColors, DecisionTreePaths) {
  const auto with = [](std::initializer_list<std::pair<int, double>> set) {
    std::vector<double> f(kFeatureCount, 0.0);
    for (auto [i, v] : set) f[static_cast<std::size_t>(i)] = v;
    return f;
  };
  const double nan = std::nan("");
  struct Case {
    std::vector<double> f;
    PaletteCountLabel label;
  };
  const Case cases[] = {
      // Small largest error and a heavy two-colour palette.
      {with({{50, 1.0}, {51, 217.677}}), {"2", 2, kTwoColors}},
      {with({{50, 1.0}, {51, 100}, {37, 10}}), {"3", 3, kFixedCount}},
      // NaN normalised errors take the false branch: 5 -> 6 -> 7 -> 8 -> 9.
      {with({{50, 2.0}, {51, 500}, {36, 5}, {39, nan}, {13, 0.5}}), {"13", 12, kMoreThanTwelve}},
      {with({{50, 3.0}, {40, 0.5}, {13, 1.0}, {15, 8}, {36, 3}, {41, 0.1}}), {"5", 5, kFixedCount}},
      {with({{50, 3.0}, {40, 0.5}, {13, 1.0}, {15, 8}, {36, 6}, {3, 9}, {44, 0.2}}), {"9", 9, kFixedCount}},
      {with({{50, 3.0}, {40, 0.5}, {13, 1.0}, {15, 8}, {36, 6}, {3, 5}, {16, 7}, {42, 0.4}}), {"7", 7, kFixedCount}},
      {with({{50, nan}}), {"3", 3, kFixedCount}},  // a NaN root test goes to node 10, then 11
  };
  for (const Case& c : cases) EXPECT_EQ(classify_palette_features(c.f), c.label) << c.label.label;
}

TEST(AutomaticColors, DecodeLabels) {
  EXPECT_EQ(decode_palette_count_label("2"), (PaletteCountLabel{"2", 2, kTwoColors}));
  EXPECT_EQ(decode_palette_count_label("13"), (PaletteCountLabel{"13", 12, kMoreThanTwelve}));
  EXPECT_EQ(decode_palette_count_label("6"), (PaletteCountLabel{"6", 6, kFixedCount}));
  EXPECT_THROW(decode_palette_count_label("six"), BrokenInvariant);
  EXPECT_THROW(decode_palette_count_label(""), BrokenInvariant);
}

// Bands of flat, far-apart colours of falling weight, heaviest first, over
// 160 x 120 pixels (enough for the analysis to take a pool). With
// `near_rank` below `colours`, the colour of that rank sits two levels of
// the histogram from the heaviest one: the palettes that hold both leave a
// colour empty on the way and draw fresh ones from the session.
std::vector<std::uint8_t> weighted_bands(std::size_t colours, std::size_t near_rank) {
  constexpr std::uint8_t kFar[][3] = {{200, 40, 40},   {40, 200, 40},   {40, 40, 200},   {200, 200, 40},
                                      {200, 40, 200},  {40, 200, 200},  {120, 120, 232}, {232, 120, 120},
                                      {120, 232, 120}, {232, 232, 232}, {72, 152, 8},    {152, 72, 8},
                                      {8, 72, 152}};
  std::vector<std::array<std::uint8_t, 3>> rank{{8, 8, 104}};
  for (std::size_t r = 1, f = 0; r < colours; ++r)
    rank.push_back(r == near_rank ? std::array<std::uint8_t, 3>{16, 16, 104}
                                  : std::array<std::uint8_t, 3>{kFar[f][0], kFar[f][1], kFar[f++][2]});
  std::vector<std::size_t> ends;
  std::size_t total = 0;
  for (std::size_t r = 0; r < colours; ++r) ends.push_back(total += colours + 4 - r);
  constexpr std::size_t kPixels = 160 * 120;
  std::vector<std::uint8_t> px;
  for (std::size_t i = 0; i < kPixels; ++i) {
    std::size_t r = 0;
    while (ends[r] <= i * total / kPixels) ++r;
    px.insert(px.end(), {rank[r][0], rank[r][1], rank[r][2], 255});
  }
  return px;
}

// The counts the histogram peaks suffice for are evaluated side by side on
// a pool, each from the session's state; a count that drew from the session
// after an earlier one drew must come out as it does one count after another.
TEST(AutomaticColors, EveryThreadCountGivesThePalettesOfOneThread) {
  struct Case {
    std::size_t colours, near_rank;
    bool anti_alias;
  };
  // Draws from the fourth count on with four peaks (the counts after them
  // start from drawn colours), from the seventh of eight and of fourteen,
  // and none at all.
  for (const Case c : {Case{4, 1, false}, Case{8, 6, false}, Case{14, 6, true}, Case{14, 99, true}}) {
    const auto px = weighted_bands(c.colours, c.near_rank);
    const auto analyze = [&](std::uint32_t threads) {
      PaletteAnalysisSettings s = settings_for(160, 120, c.anti_alias);
      s.threads = threads;
      CoreSession session;
      auto prepared = PreparedPaletteAnalysis::create(px, s);
      EXPECT_TRUE(prepared);
      auto r = PreparedPaletteAnalysis::analyze(std::move(*prepared), session, px);
      EXPECT_TRUE(r);
      return std::pair{r.value_or(ColorAnalysis{}), session.random_state()};
    };
    const auto [one, one_state] = analyze(1);
    ASSERT_EQ(one.palettes.size(), 11u);
    ASSERT_EQ(one.peak_weights.size(), c.colours);
    for (const std::uint32_t threads : {2u, 8u}) {
      const auto [many, many_state] = analyze(threads);
      const auto where = ::testing::Message()
                         << c.colours << " colours, near rank " << c.near_rank << ", " << threads << " threads";
      EXPECT_EQ(many_state, one_state) << where;
      EXPECT_EQ(many.label, one.label) << where;
      EXPECT_EQ(many.features, one.features) << where;
      ASSERT_EQ(many.palettes.size(), one.palettes.size()) << where;
      for (std::size_t k = 0; k < one.palettes.size(); ++k) {
        const AnalyzedPalette &a = many.palettes[k], &b = one.palettes[k];
        EXPECT_EQ(a.palette, b.palette) << where << ", count " << k + 2;
        EXPECT_EQ(a.indices, b.indices) << where << ", count " << k + 2;
        EXPECT_EQ(a.weights, b.weights) << where << ", count " << k + 2;
        EXPECT_EQ(a.random_state, b.random_state) << where << ", count " << k + 2;
        EXPECT_EQ(a.iterations, b.iterations) << where << ", count " << k + 2;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(a.score), std::bit_cast<std::uint32_t>(b.score))
            << where << ", count " << k + 2;
      }
    }
    // The cases draw where they are meant to: the session moves on during
    // the peak-started counts exactly when a colour lies near the heaviest.
    const bool drew_early = one.palettes[std::min<std::size_t>(c.colours, 12) - 2].random_state != 1;
    EXPECT_EQ(drew_early, c.near_rank < c.colours) << c.colours << " colours";
  }
}

}  // namespace
}  // namespace quillory
