#include "engine/palette/palette.h"
#include "engine/core/json_read.h"
#include "engine/core/work_pool.h"

#include "engine/document/session.h"
#include "engine/palette/automatic_colors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace quillory {
namespace {

using namespace palette;
using Bgra = std::array<std::uint8_t, 4>;

std::vector<std::uint8_t> raster(std::uint64_t w, std::uint64_t h, auto&& color_at) {
  std::vector<std::uint8_t> out;
  out.reserve(w * h * 4);
  for (std::uint64_t y = 0; y < h; ++y) {
    for (std::uint64_t x = 0; x < w; ++x) {
      const Bgra c = color_at(x, y);
      out.insert(out.end(), c.begin(), c.end());
    }
  }
  return out;
}

std::vector<double> single_bin_histogram(std::uint32_t bins) { return std::vector<double>(bins * bins * bins * bins); }

std::uint32_t bin16(int b, int g, int r, int a) { return static_cast<std::uint32_t>(((a * 16 + r) * 16 + g) * 16 + b); }

// --- Measurement and peaks -------------------------------------------------

TEST(PaletteMeasurement, ByteToUnitIsTheSinglePrecisionProduct) {
  const auto& t = byte_to_unit();
  int not_correctly_rounded = 0;
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(t[i], static_cast<float>(i) * 0.003921568859368563f);
    if (t[i] != static_cast<float>(i / 255.0)) ++not_correctly_rounded;
  }
  EXPECT_EQ(not_correctly_rounded, 126);
}

TEST(PaletteMeasurement, LocalContrastByHand) {
  // 2 x 2, only pixel (0, 0) has blue 51 (0.2). Its four mirrored neighbours
  // all differ by 0.2: sqrt(4 * 0.04) * 255 / sqrt(12) = 29.4 -> 29. Pixel
  // (1, 0) sees it twice (left and mirrored right): sqrt(2 * 0.04) * 73.6 = 20.8.
  std::vector<std::uint8_t> px(16, 0);
  px[0] = 51;
  EXPECT_EQ(calculate_measurement(2, 2, px), (std::vector<std::uint8_t>{29, 20, 20, 0}));
  // A uniform image has no contrast; a pixel differing by 255 everywhere gets 255.
  EXPECT_EQ(calculate_measurement(3, 2, std::vector<std::uint8_t>(24, 77)), std::vector<std::uint8_t>(6, 0));
  auto centre = raster(3, 3, [](auto x, auto y) {
    return x == 1 && y == 1 ? Bgra{0, 0, 0, 0} : Bgra{255, 255, 255, 255};
  });
  EXPECT_EQ(calculate_measurement(3, 3, centre)[4], 255);
}

// Bands of rows on several threads: the rows where one band meets the next
// read their neighbours across the seam, and the first and last rows still
// mirror; every count gives the bytes of one thread.
TEST(PaletteMeasurement, ThreadCountNeverChangesTheContrast) {
  constexpr std::uint64_t w = 40, h = 5000;
  std::uint32_t seed = 777;
  const auto px = raster(w, h, [&](auto, auto) {
    seed = seed * 1103515245u + 12345u;
    const auto v = static_cast<std::uint8_t>(seed >> 24);
    return Bgra{v, static_cast<std::uint8_t>(v / 2), static_cast<std::uint8_t>(255 - v), 255};
  });
  const std::vector<std::uint8_t> one = calculate_measurement(w, h, px, 1);
  for (const std::uint32_t threads : {2u, 8u}) EXPECT_EQ(calculate_measurement(w, h, px, threads), one) << threads;
  // The bytes themselves, by hand: the mirrored first and last rows and one between.
  const auto& unit = byte_to_unit();
  const auto by_hand = [&](std::uint64_t x, std::uint64_t y) {
    const auto sq = [&](std::uint64_t nx, std::uint64_t ny) {
      double s = 0;
      for (int c = 0; c < 4; ++c) {
        const float d = unit[px[(ny * w + nx) * 4 + c]] - unit[px[(y * w + x) * 4 + c]];
        s += static_cast<double>(d) * static_cast<double>(d);
      }
      return s;
    };
    const std::uint64_t up = y == 0 ? 1 : y - 1, down = y + 1 == h ? h - 2 : y + 1;
    const double sum = ((sq(x, up) + sq(x, down)) + sq(x - 1, y)) + sq(x + 1, y);
    return static_cast<std::uint8_t>(std::clamp(std::sqrt(sum) * 255.0 / 3.4641016151377544, 0.0, 255.0));
  };
  for (const std::uint64_t y : {std::uint64_t{0}, std::uint64_t{2500}, h - 1})
    EXPECT_EQ(one[y * w + 7], by_hand(7, y)) << "row " << y;
}

TEST(PaletteMeasurement, MeasureAntiAliasChecks) {
  const std::string dims = "Measurement needs dimensions of at least 2 by 2 with exactly width * height BGRA pixels.";
  EXPECT_EQ(measure_anti_alias(2, 2, std::vector<std::uint8_t>(15)).error().message,
            "BGRA pixels must contain four byte channels per pixel.");
  struct Case {
    std::uint64_t w, h;
    std::size_t bytes;
  };
  for (Case c :
       {Case{1, 4, 16}, Case{4, 1, 16}, Case{2, 2, 12}, Case{2147483648u, 2, 16}, Case{1ull << 31, 1ull << 31, 16}}) {
    auto r = measure_anti_alias(c.w, c.h, std::vector<std::uint8_t>(c.bytes));
    ASSERT_FALSE(r) << c.w << "x" << c.h;
    EXPECT_EQ(r.error().message, dims);
  }
  EXPECT_TRUE(measure_anti_alias(2, 2, std::vector<std::uint8_t>(16)));
}

TEST(PaletteMeasurement, Weights) {
  const std::vector<std::uint8_t> m{0, 51, 255};
  EXPECT_EQ(measurement_weights(m, 1, 0.01), (std::vector<double>{1.0, 1.0 + 51.0 * -0.00392156862745098, 0.01}));
  EXPECT_EQ(measurement_weights(m, 50, 0.01)[2], 0.01);
  EXPECT_TRUE(std::isnan(measurement_weight(0, 1, NAN)));
  EXPECT_TRUE(std::isnan(measurement_weight(3, NAN, 0.5)));
}

TEST(PalettePeaks, UniformImageGivesOneCentredPeak) {
  const auto white = std::vector<std::uint8_t>(4 * 6, 255);
  const HistogramPeaks p16 = prepare_histogram_peaks(white, 16, false, std::nullopt);
  EXPECT_EQ(p16.weights, std::vector<double>{6});
  EXPECT_EQ(p16.colors, (std::vector<std::uint8_t>{248, 248, 248, 248}));
  const std::vector<double> w{0.5, 1, 1, 1, 1, 1};
  const HistogramPeaks p8 = prepare_histogram_peaks(white, 8, true, std::span<const double>(w));
  EXPECT_EQ(p8.weights, std::vector<double>{5.5});
  EXPECT_EQ(p8.colors, (std::vector<std::uint8_t>{240, 240, 240, 240}));
}

TEST(PalettePeaks, PeakTests) {
  auto h = single_bin_histogram(16);
  h[bin16(3, 3, 3, 3)] = 1.99;
  h[bin16(9, 9, 9, 9)] = 2.0;
  // Two adjacent bins of equal weight are both peaks.
  h[bin16(1, 12, 12, 12)] = 4.0;
  h[bin16(2, 12, 12, 12)] = 4.0;
  auto r = find_histogram_peaks(h, 16, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->weights, (std::vector<double>{4, 4, 2}));
  EXPECT_EQ(r->colors, (std::vector<std::uint8_t>{40, 200, 200, 200, 24, 200, 200, 200, 152, 152, 152, 152}));

  // A diagonal neighbour only counts with 26-connected peaks.
  auto d = single_bin_histogram(8);
  d[((2 * 8 + 2) * 8 + 2) * 8 + 2] = 5;
  d[((2 * 8 + 2) * 8 + 3) * 8 + 3] = 7;
  EXPECT_EQ(find_histogram_peaks(d, 8, false)->weights, (std::vector<double>{7, 5}));
  EXPECT_EQ(find_histogram_peaks(d, 8, true)->weights, (std::vector<double>{7}));
  EXPECT_EQ(neighbor_offsets(false).size(), 8u);
  EXPECT_EQ(neighbor_offsets(true).size(), 80u);
}

TEST(PalettePeaks, EqualWeightsFollowTheMergePattern) {
  // Detected as A, B, C (ascending bins). Every pair has a byte smaller in
  // the first, so each merge takes the second run's head first:
  // level 1 = merge([A], [B]) = [B, A]; then merge([B, A], [C]) = [C, B, A].
  auto h = single_bin_histogram(16);
  h[bin16(10, 0, 0, 0)] = 5;  // A (168, 8, 8, 8)
  h[bin16(0, 10, 0, 0)] = 5;  // B (8, 168, 8, 8)
  h[bin16(0, 0, 10, 0)] = 5;  // C (8, 8, 168, 8)
  auto r = find_histogram_peaks(h, 16, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->colors, (std::vector<std::uint8_t>{8, 8, 168, 8, 8, 168, 8, 8, 168, 8, 8, 8}));
}

TEST(PalettePeaks, FindHistogramPeaksChecks) {
  EXPECT_EQ(find_histogram_peaks({}, 12, false).error().message, "Histogram bins must be 8 or 16.");
  EXPECT_EQ(find_histogram_peaks(std::vector<double>(4095), 8, false).error().message,
            "Histogram must contain bins^4 weights.");
  for (double bad : {-1.0, std::nan(""), HUGE_VAL}) {
    auto h = single_bin_histogram(8);
    h[17] = bad;
    EXPECT_EQ(find_histogram_peaks(h, 8, false).error().message, "Histogram weights must be finite and nonnegative.");
  }
  auto h = single_bin_histogram(8);
  h[17] = -0.0;
  EXPECT_TRUE(find_histogram_peaks(h, 8, false));
}

TEST(PalettePeaks, TouchedBinsAgreeWithTheFullScan) {
  // Few colours (touched list) and every 8-bin colour (full scan) alike.
  for (std::uint64_t side : {4u, 128u}) {
    const auto px = raster(side, side, [&](auto x, auto y) {
      const auto i = (y * side + x) / 2 * 37 % 4096;  // each colour at least twice
      return Bgra{static_cast<std::uint8_t>((i % 8) * 32), static_cast<std::uint8_t>((i / 8 % 8) * 32),
                  static_cast<std::uint8_t>((i / 64 % 8) * 32), static_cast<std::uint8_t>((i / 512) * 32 + 3)};
    });
    std::vector<double> h(4096);
    for (std::size_t i = 0; i < px.size(); i += 4) {
      h[((px[i + 3] >> 5) * 8 + (px[i + 2] >> 5)) * 64 + (px[i + 1] >> 5) * 8 + (px[i] >> 5)] += 1;
    }
    const HistogramPeaks a = prepare_histogram_peaks(px, 8, false, std::nullopt);
    const HistogramPeaks b = *find_histogram_peaks(h, 8, false);
    EXPECT_EQ(a.colors, b.colors);
    EXPECT_EQ(a.weights, b.weights);
    EXPECT_FALSE(a.weights.empty());
  }
}

// --- Generation, evaluation and refinement ---------------------------------

PaletteAnalysisSettings settings_for(std::uint64_t w, std::uint64_t h, bool anti_alias) {
  PaletteAnalysisSettings s;
  s.width = w;
  s.height = h;
  s.bins = 16;
  s.cost_per_color = 0.15;
  s.edge_weight_scale = 50;
  s.edge_weight_floor = 0.01;
  s.anti_alias = anti_alias;
  return s;
}

std::multiset<std::vector<float>> colour_set(std::span<const float> palette) {
  std::multiset<std::vector<float>> out;
  for (std::size_t i = 0; i < palette.size(); i += 4) out.insert({palette.begin() + i, palette.begin() + i + 4});
  return out;
}

TEST(PaletteSession, RandomSequence) {
  CoreSession a;
  CoreSession shared = a;
  EXPECT_EQ(a.next_random(), 2003 * 0.0001002707309736288);
  EXPECT_EQ(shared.next_random(), 2863 * 0.0001002707309736288);
  EXPECT_EQ(a.random_state(), 2863u);
  EXPECT_EQ(CoreSession().random_state(), 1u);
}

TEST(PaletteGeneration, FlatColourImagesAreFoundExactly) {
  // Channel bytes 0, 85, 170, 255 sit in bins 5 apart, so every colour is its own peak.
  const std::uint8_t levels[4] = {0, 85, 170, 255};
  std::vector<Bgra> all;
  for (int i = 0; i < 64; ++i) all.push_back({levels[i % 4], levels[i / 4 % 4], levels[i / 16], 255});
  for (int n : {2, 3, 5, 8, 12}) {
    std::vector<Bgra> colours;
    for (int k = 0; k < n; ++k) colours.push_back(all[(k * 23) % 64]);
    // 6 x 6 blocks of each colour, 4 blocks per row; block sizes differ by row.
    const std::uint64_t w = 24, h = 6 * ((n + 3) / 4);
    const auto px =
        raster(w, h, [&](auto x, auto y) { return colours[std::min<std::size_t>((y / 6) * 4 + x / 6, n - 1)]; });
    std::multiset<std::vector<float>> expected;
    for (const Bgra& c : colours) {
      expected.insert({byte_to_unit()[c[0]], byte_to_unit()[c[1]], byte_to_unit()[c[2]], byte_to_unit()[c[3]]});
    }
    for (bool anti_alias : {false, true}) {
      CoreSession session;
      auto analysis = PreparedPaletteAnalysis::create(px, settings_for(w, h, anti_alias));
      ASSERT_TRUE(analysis);
      auto result = analysis->evaluate(session, px, static_cast<std::uint64_t>(n));
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(colour_set(result->palette), expected) << n << " colours, anti-alias " << anti_alias;
      EXPECT_EQ(session.random_state(), 1u) << "no random colour was needed";
      EXPECT_GE(result->iterations, 2u);
      EXPECT_LE(result->iterations, 10u);
      EXPECT_EQ(result->color_cost, 0.15f * static_cast<float>(n - 2));
      // Every pixel points at its own colour.
      for (std::size_t i = 0; i < result->indices.size(); ++i) {
        const auto c = static_cast<std::size_t>(result->indices[i]);
        for (int ch = 0; ch < 4; ++ch) ASSERT_EQ(result->palette[c * 4 + ch], byte_to_unit()[px[i * 4 + ch]]);
      }
    }
  }
}

TEST(PaletteGeneration, AntiAliasedEdgeAddsNoBlendColour) {
  // Black left of the slanted line x = 7 + 0.4 y, white right of it, each
  // pixel's grey its coverage from 4 x 4 samples: a one- to two-pixel soft edge.
  const auto px = raster(20, 16, [](auto x, auto y) {
    int hits = 0;
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) hits += (x + (i + 0.5) / 4) > 7 + 0.4 * (y + (j + 0.5) / 4);
    }
    const auto v = static_cast<std::uint8_t>(std::lround(hits * 255.0 / 16));
    return Bgra{v, v, v, 255};
  });
  CoreSession session;
  auto analysis = PreparedPaletteAnalysis::create(px, settings_for(20, 16, true));
  ASSERT_TRUE(analysis);
  auto two = analysis->evaluate(session, px, 2);
  ASSERT_TRUE(two);
  const float one = byte_to_unit()[255];
  EXPECT_EQ(colour_set(two->palette), (std::multiset<std::vector<float>>{{0, 0, 0, one}, {one, one, one, one}}));
  // The edge pixels are explained as blends, so a third (grey) colour only adds cost.
  for (std::uint64_t n : {3u, 4u}) {
    auto more = analysis->evaluate(session, px, n);
    ASSERT_TRUE(more);
    EXPECT_LT(two->score, more->score) << n;
  }
}

TEST(PaletteGeneration, MissingPeaksAreFilledWithRandomColours) {
  const auto px = std::vector<std::uint8_t>(4 * 16, 200);  // one colour, one peak
  const auto s = settings_for(4, 4, false);
  auto analysis = PreparedPaletteAnalysis::create(px, s);
  ASSERT_TRUE(analysis);
  CoreSession session;
  auto first = analysis->evaluate(session, px, 3);
  ASSERT_TRUE(first);
  // Two empty colours draw three values each at the start and in each of 10 iterations.
  std::uint32_t state = 1;
  for (int i = 0; i < 66; ++i) state = state * 2003 % 9973;
  EXPECT_EQ(first->random_state, state);
  EXPECT_EQ(first->iterations, 10u);  // an empty colour keeps moving, so no convergence
  const float c = byte_to_unit()[200];
  EXPECT_EQ(first->palette, (Palette{c, c, c, c, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(first->weights, (std::vector<double>{16, 0, 0}));
  // The same state gives the same result; the next evaluation continues the sequence.
  CoreSession replay;
  EXPECT_EQ(analysis->evaluate(replay, px, 3)->random_state, state);
  auto second = analysis->evaluate(session, px, 3);
  for (int i = 0; i < 66; ++i) state = state * 2003 % 9973;
  EXPECT_EQ(second->random_state, state);
}

TEST(PaletteGeneration, StrideDiffersFromWidth) {
  // An 8-pixel-wide uniform image whose measurement rows are 10 bytes: the
  // two padding bytes of each row hold full contrast. Both the histogram and
  // the refinement must read byte 10 * y + x, that is only the zero bytes.
  const auto px = std::vector<std::uint8_t>(8 * 4 * 4, 90);
  std::vector<std::uint8_t> m(3 * 10 + 8, 255);
  for (int y = 0; y < 4; ++y) std::fill_n(m.begin() + y * 10, 8, std::uint8_t{0});
  const auto s = settings_for(8, 4, true);
  auto analysis = PreparedPaletteAnalysis::from_retained_measurement(px, s, m, 10);
  ASSERT_TRUE(analysis);
  EXPECT_EQ(analysis->peaks.weights, std::vector<double>{32});
  EXPECT_EQ(*analysis->pixel_weights, std::vector<double>(32, 1.0));
  CoreSession session;
  auto result = analysis->evaluate(session, px, 1);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->weights, std::vector<double>{0.0});  // colour weights add the (zero) contrast
}

TEST(PaletteGeneration, DefinedColoursFromDegenerateWeights) {
  // A black-and-white checkerboard has full contrast everywhere, so every
  // pixel takes the floor: tiny floors overflow the reciprocal of the total,
  // huge ones make the total infinite. Neither may put NaN into a palette.
  const auto px = raster(6, 6, [](auto x, auto y) {
    return (x + y) % 2 ? Bgra{255, 255, 255, 255} : Bgra{0, 0, 0, 255};
  });
  for (double floor : {1e-45, 1e300}) {
    auto s = settings_for(6, 6, true);
    s.edge_weight_scale = 1e6;
    s.edge_weight_floor = floor;
    auto analysis = PreparedPaletteAnalysis::create(px, s);
    ASSERT_TRUE(analysis);
    CoreSession session;
    auto result = analysis->evaluate(session, px, 2);
    ASSERT_TRUE(result);
    for (float v : result->palette) EXPECT_TRUE(std::isfinite(v)) << floor;
    EXPECT_TRUE(std::isfinite(result->score)) << floor;
  }
}

TEST(PaletteGeneration, ProgressCallbackCanStopTheRefinement) {
  const auto px = raster(4, 4, [](auto x, auto) { return x < 2 ? Bgra{0, 0, 0, 255} : Bgra{255, 0, 0, 255}; });
  auto analysis = PreparedPaletteAnalysis::create(px, settings_for(4, 4, false));
  std::vector<std::uint32_t> seen;
  std::vector<bool> had_indices;
  RefinementProgress stop = [&](std::uint32_t t, std::span<const float>,
                                std::optional<std::span<const std::int32_t>> idx,
                                std::uint64_t pixels) -> std::expected<void, InputError> {
    seen.push_back(t);
    had_indices.push_back(idx.has_value());
    EXPECT_EQ(pixels, 16u);
    if (t == 1) return pixel_input::fail("Document task was cancelled.");
    return {};
  };
  CoreSession session;
  auto r = analysis->evaluate(session, px, 2, &stop);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Document task was cancelled.");
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(had_indices, (std::vector<bool>{false, true}));
}

TEST(PaletteGeneration, ColorCountLimits) {
  const auto px = std::vector<std::uint8_t>(4 * 4, 10);
  auto analysis = PreparedPaletteAnalysis::create(px, settings_for(2, 2, false));
  CoreSession session;
  for (std::uint64_t bad : {0ull, 2147483648ull, 1ull << 40}) {
    EXPECT_EQ(analysis->evaluate(session, px, bad).error().message, "colorCount must be a positive int32 integer.");
  }
  for (std::uint64_t big : {257ull, 2147483647ull}) {
    EXPECT_EQ(analysis->generate(session, px, big).error().message, "colorCount must be at most 256.");
  }
  EXPECT_TRUE(analysis->evaluate(session, px, 256));
}

TEST(PaletteGeneration, ValidateChecksInOrder) {
  const auto px = std::vector<std::uint8_t>(16);
  struct Case {
    std::size_t bytes;
    PaletteAnalysisSettings s;
    const char* message;
  };
  auto s = settings_for(2, 2, true);
  auto bins = s;
  bins.bins = 12;
  auto wide = s;
  wide.width = 2147483648u;
  auto product = s;
  product.width = 65536;
  product.height = 65536;
  auto thin = settings_for(4, 1, true);
  auto cost = s;
  cost.cost_per_color = 1e39;
  const char* dims = "Automatic color analysis needs positive int32 dimensions and exactly width * height BGRA pixels.";
  const Case cases[] = {
      {15, bins, "BGRA pixels must contain four byte channels per pixel."},
      {16, bins, "Histogram bins must be 8 or 16."},
      {16, wide, dims},
      {16, product, dims},
      {20, s, dims},
      {16, thin, "antiAlias must be boolean, and anti-alias analysis needs dimensions of at least 2 by 2."},
      {16, cost, "costPerColor must be a finite float32 number."},
  };
  for (const Case& c : cases) {
    auto r = PreparedPaletteAnalysis::validate(std::vector<std::uint8_t>(c.bytes), c.s);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message, c.message);
  }
  EXPECT_TRUE(PreparedPaletteAnalysis::validate(px, s));
  thin.anti_alias = false;
  EXPECT_TRUE(PreparedPaletteAnalysis::validate(px, thin));
}

TEST(PaletteAssignment, NearestColourTiesGoToTheLowerIndex) {
  const std::vector<std::uint8_t> px{0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 100, 100, 100, 255};
  const std::vector<double> pal{1, 1, 1, 1, 0.4, 0.4, 0.4, 1, 0, 0, 0, 1, 0.4, 0.4, 0.4, 1};
  auto idx = assign_palette(px, pal);
  ASSERT_TRUE(idx);
  EXPECT_EQ(*idx, (std::vector<std::int32_t>{2, 0, 2, 1}));
  std::vector<std::int32_t> again = *idx;
  const Palette floats{1, 1, 1, 1, 0.4f, 0.4f, 0.4f, 1, 0, 0, 0, 1, 0.4f, 0.4f, 0.4f, 1};
  EXPECT_FALSE(assign_indices(px, floats, again));
  EXPECT_EQ(assign_palette(std::vector<std::uint8_t>(5), pal).error().message,
            "BGRA pixels must contain four byte channels per pixel.");
  EXPECT_EQ(assign_palette(px, std::vector<double>{2, 0, 0, 1}).error().message,
            "Palette channels must be finite numbers from 0 to 1.");
}

// Palettes of one to thirteen colours, whose ties fall inside and across
// groups of four, against a plain nearest-colour search: the full squared
// distance of every colour, the first strictly smallest kept. Some colours
// differ from the pixels in alpha alone, and some palettes share one alpha.
TEST(PaletteAssignment, EveryPaletteSizeFindsTheFirstNearestColour) {
  const auto& unit = byte_to_unit();
  std::vector<std::uint8_t> px;
  std::uint32_t seed = 977;
  const auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(seed >> 24);
  };
  for (int i = 0; i < 3000; ++i) {
    // Few levels, so that many pixels sit at equal distances from two colours.
    px.push_back(static_cast<std::uint8_t>(next() & 0xC0));
    px.push_back(static_cast<std::uint8_t>(next() & 0xC0));
    px.push_back(static_cast<std::uint8_t>(next() & 0x80));
    px.push_back(i % 3 == 0 ? 255 : static_cast<std::uint8_t>(next() | 0x80));
  }
  // A NaN channel (which no finished palette holds) makes that colour's
  // distance NaN: it never wins, and as colour 0 it is never beaten.
  constexpr std::size_t kNoNaN = 99;
  for (const auto& [common_alpha, nan_at] : {std::pair{false, kNoNaN}, {true, kNoNaN}, {false, 0}, {true, 2}}) {
    for (std::size_t colors = 1; colors <= 13; ++colors) {
      Palette pal;
      for (std::size_t c = 0; c < colors; ++c) {
        // Colour c + 4 repeats colour c's bytes but for its alpha (c >= 4
        // ties with c - 4 where the alpha does not decide).
        const std::size_t base = c % 4;
        pal.push_back(unit[64 * base]);
        pal.push_back(unit[(64 * base + 128) & 0xFF]);
        pal.push_back(unit[base % 2 == 0 ? 0 : 128]);
        pal.push_back(unit[common_alpha || c < 4 || c >= 8 ? 255 : 128]);
      }
      if (nan_at < colors) pal[nan_at * 4 + 1] = std::numeric_limits<float>::quiet_NaN();
      std::vector<std::int32_t> expected(px.size() / 4);
      for (std::size_t i = 0; i < expected.size(); ++i) {
        float best = 0;
        for (std::size_t c = 0; c < colors; ++c) {
          float d = 0;
          for (int ch = 0; ch < 4; ++ch) {
            const float diff = unit[px[i * 4 + ch]] - pal[c * 4 + ch];
            d += diff * diff;
          }
          if (c == 0 || d < best) best = d, expected[i] = static_cast<std::int32_t>(c);
        }
      }
      std::vector<std::int32_t> indices(expected.size(), -1);
      EXPECT_TRUE(assign_indices(px, pal, indices, 1));
      EXPECT_EQ(indices, expected) << colors << " colours, common alpha " << common_alpha << ", NaN at " << nan_at;
    }
  }
}

// A large image is shared out over threads in chunks of pixels: every count
// gives the indices of one pass, and a change seen only in the last chunk
// is still reported.
TEST(PaletteAssignment, ThreadCountNeverChangesTheIndices) {
  std::vector<std::uint8_t> px(600 * 400 * 4);
  std::uint32_t seed = 12345;
  for (auto& b : px) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  const Palette pal{0.1f, 0.2f, 0.3f, 1, 0.9f, 0.1f, 0.5f, 0.6f, 0.5f, 0.5f, 0.5f, 0.2f, 0, 1, 0.7f, 0.9f};
  std::vector<std::int32_t> serial(px.size() / 4, 0);
  ASSERT_TRUE(assign_indices(px, pal, serial, 1));
  for (const std::uint32_t threads : {2u, 8u}) {
    // Threads started for the call, and a pool the caller keeps.
    WorkPool pool(threads);
    for (const bool kept : {false, true}) {
      const auto assign = [&](std::vector<std::int32_t>& indices) {
        return kept ? assign_indices(px, pal, indices, &pool) : assign_indices(px, pal, indices, threads);
      };
      std::vector<std::int32_t> pooled(px.size() / 4, 0);
      EXPECT_TRUE(assign(pooled));
      EXPECT_EQ(pooled, serial) << threads << " threads";
      EXPECT_FALSE(assign(pooled)) << threads << " threads";
      pooled.back() = 3 - pooled.back();
      EXPECT_TRUE(assign(pooled)) << threads << " threads";
      EXPECT_EQ(pooled, serial) << threads << " threads";
    }
  }
}

// Colours that differ in one byte alone, against an ordered set of whole
// pixels; a trailing partial pixel is not a colour.
TEST(PaletteColorCount, DistinctColoursByWholePixels) {
  std::vector<std::uint8_t> many;
  std::uint32_t seed = 4242;
  for (int i = 0; i < 40000; ++i) {
    seed = seed * 1103515245u + 12345u;
    // Sixteen levels per channel: repeats in every channel.
    many.push_back(static_cast<std::uint8_t>((seed >> 8) & 0xF0));
    many.push_back(static_cast<std::uint8_t>((seed >> 12) & 0xF0));
    many.push_back(static_cast<std::uint8_t>((seed >> 16) & 0xF0));
    many.push_back(static_cast<std::uint8_t>((seed >> 20) & 0xF0));
  }
  const std::vector<std::vector<std::uint8_t>> cases{
      {},
      {1, 2, 3, 4},
      {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4},
      {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0},
      {255, 255, 255, 255, 255, 255, 255, 254, 254, 255, 255, 255, 255, 255, 255, 255},
      {7, 7, 7, 7, 7, 7, 7, 7, 7, 7},
      many,
  };
  for (const std::vector<std::uint8_t>& bytes : cases) {
    std::set<std::uint32_t> seen;
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4)
      seen.insert(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | static_cast<std::uint32_t>(bytes[i + 3]) << 24);
    EXPECT_EQ(count_distinct_colors(bytes), seen.size()) << bytes.size() << " bytes";
  }
}

TEST(PaletteScore, UnweightedScore) {
  const std::vector<std::uint8_t> px{51, 51, 51, 255, 0, 0, 0, 255};
  const std::vector<double> pal{0, 0, 0, 1, 0.25, 0.25, 0.25, 1};
  auto s = score_unweighted_palette(px, pal, std::vector<std::int64_t>{1, 0}, 0.15);
  ASSERT_TRUE(s);
  const float d = byte_to_unit()[51] - 0.25f;
  const float sum = (((d * d + d * d) + d * d) + 0.0f) + 0.0f;
  EXPECT_EQ(s->error, static_cast<float>(std::log10(static_cast<double>(sum) + 1.0)));
  EXPECT_EQ(s->score, s->error);  // two colours cost nothing
  std::vector<double> twelve(48, 0.5);
  auto s12 = score_unweighted_palette(px, twelve, std::vector<std::int64_t>{0, 11}, 0.15);
  EXPECT_EQ(s12->color_cost, 0.15f * 10.0f);
  EXPECT_EQ(score_unweighted_palette(px, pal, std::vector<std::int64_t>{-1, 0}, 0.15).error().message,
            "Score indices must identify existing palette colors.");
  EXPECT_EQ(score_unweighted_palette({}, pal, {}, 0.15)->error, 0.0f);
}

TEST(PaletteScore, FinalizeRoundsToBytes) {
  Palette p{0.5f, 0.0f, 1.0f, 0.3f};
  finalize_palette_colors(p);
  // 0.5 * 255 + 0.5 = 128 exactly; 0.3 * 255 = 76.5 (+0.5 -> 77).
  EXPECT_EQ(p, (Palette{byte_to_unit()[128], 0, byte_to_unit()[255], byte_to_unit()[77]}));
}

TEST(PaletteScore, JsonForm) {
  AnalyzedPalette a;
  a.color_count = 2;
  a.palette = {0.15f, 0, 0, 1, 1, 1, 1, 1};
  a.weights = {3, 1};
  a.error = 0.5f;
  a.color_cost = 0;
  a.score = 0.5f;
  const Json j = analyzed_palette_json(a, NAN);
  EXPECT_EQ(j.dump(), R"({"colorCount":2,"palette":[0.15000000596046448,0.0,0.0,1.0,1.0,1.0,1.0,1.0],)"
                      R"("weights":[3.0,1.0],"error":0.5,"colorCost":0.0,"recommendationScore":null})");
}

// --- Session requests --------------------------------------------------------

TEST(PaletteSession, GenerateUnweightedChecksInOrder) {
  const std::string bgra = "BGRA pixels must contain four byte channels per pixel.";
  const std::string bins = "Histogram bins must be 8 or 16.";
  const std::string positive = "colorCount must be a positive int32 integer.";
  const std::string at_most = "colorCount must be at most 256.";
  const std::string pixels = "colorCount must not exceed the number of pixels.";
  struct Case {
    std::size_t bytes;
    std::int64_t count;
    std::int64_t bins;
    const std::string& message;
  };
  const Case cases[] = {
      {15, 0, 12, bgra},
      {16, 0, 12, bins},
      {16, 0, 16, positive},
      {16, -1, 8, positive},
      {16, 2147483648, 8, positive},
      {2000, 257, 16, at_most},
      {2000, 2147483647, 16, at_most},
      {16, 5, 16, pixels},
      {0, 1, 16, pixels},
  };
  for (const Case& c : cases) {
    CoreSession session;
    auto r = session.generate_unweighted(std::vector<std::uint8_t>(c.bytes, 7), c.count, c.bins, false);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message, c.message) << c.bytes << " bytes, " << c.count << " colours, " << c.bins << " bins";
    EXPECT_EQ(session.random_state(), 1u);
  }
  CoreSession session;
  EXPECT_TRUE(session.generate_unweighted(std::vector<std::uint8_t>(16, 7), 4, 8, true));
  EXPECT_TRUE(session.generate_unweighted(std::vector<std::uint8_t>(256 * 4, 7), 256, 16, false));
}

TEST(PaletteSession, GenerateUnweightedFindsFlatColours) {
  // Two colours in different bins: the peaks are their bin centres, the
  // refinement moves them onto the colours themselves.
  const auto px = raster(5, 3, [](auto x, auto) { return x < 2 ? Bgra{10, 200, 30, 255} : Bgra{250, 5, 99, 255}; });
  CoreSession session;
  auto r = session.generate_unweighted(px, 2, 16, false);
  ASSERT_TRUE(r) << r.error().message;
  const auto& u = byte_to_unit();
  // The heavier colour (9 pixels) is the first peak.
  EXPECT_EQ(r->palette, (Palette{u[250], u[5], u[99], u[255], u[10], u[200], u[30], u[255]}));
  EXPECT_EQ(r->weights, (std::vector<double>{9, 6}));
  for (std::size_t i = 0; i < r->indices.size(); ++i) EXPECT_EQ(r->indices[i], i % 5 < 2 ? 1 : 0);
  EXPECT_EQ(session.random_state(), 1u);
  // A third colour has no peak: it starts random and, attracting no pixel, ends empty.
  auto three = session.generate_unweighted(px, 3, 8, false);
  ASSERT_TRUE(three);
  EXPECT_EQ(std::vector<float>(three->palette.begin() + 8, three->palette.end()), (Palette{0, 0, 0, 0}));
  EXPECT_NE(session.random_state(), 1u);
}

TEST(PaletteSession, GenerateWeightedChecks) {
  const auto px = std::vector<std::uint8_t>(4 * 4, 10);
  const std::string dims =
      "Automatic color analysis needs positive int32 dimensions and exactly width * height BGRA pixels.";
  struct Case {
    std::size_t bytes;
    PaletteAnalysisSettings s;
    std::int64_t count;
    std::string message;
  };
  auto s = settings_for(2, 2, false);
  auto bins = s;
  bins.bins = 4;
  auto thin = settings_for(4, 1, false);  // anti-aliasing is forced on, so one row is too few
  auto cost = s;
  cost.cost_per_color = std::nan("");
  const Case cases[] = {
      {15, s, 2, "BGRA pixels must contain four byte channels per pixel."},
      {16, bins, 2, "Histogram bins must be 8 or 16."},
      {20, s, 2, dims},
      {16, thin, 2, "antiAlias must be boolean, and anti-alias analysis needs dimensions of at least 2 by 2."},
      {16, cost, 2, "costPerColor must be a finite float32 number."},
      {16, s, 0, "colorCount must be a positive int32 integer."},
      {16, s, 2147483648, "colorCount must be a positive int32 integer."},
      {16, s, 257, "colorCount must be at most 256."},
      {16, s, 5, "colorCount must not exceed the number of pixels."},
  };
  for (const Case& c : cases) {
    CoreSession session;
    auto r = session.generate_weighted(std::vector<std::uint8_t>(c.bytes, 10), c.count, c.s);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message, c.message);
  }
  CoreSession session;
  EXPECT_TRUE(session.generate_weighted(px, 4, s));
}

TEST(PaletteSession, GenerateWeightedRoundsToBytes) {
  // A soft vertical edge from black to white: the palette is on the 1/255 grid.
  const auto px = raster(12, 6, [](auto x, auto) {
    const auto v = static_cast<std::uint8_t>(std::clamp<int>((static_cast<int>(x) - 4) * 64, 0, 255));
    return Bgra{v, v, v, 255};
  });
  CoreSession session;
  auto r = session.generate_weighted(px, 3, settings_for(12, 6, false));
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->palette.size(), 12u);
  const auto& u = byte_to_unit();
  for (float v : r->palette) EXPECT_NE(std::find(u.begin(), u.end(), v), u.end()) << v;
  EXPECT_EQ(r->indices.size(), 72u);
}

TEST(PaletteSession, RefineChecks) {
  const std::string bgra = "BGRA pixels must contain four byte channels per pixel.";
  const std::string dims = "Measurement needs dimensions of at least 2 by 2 with exactly width * height BGRA pixels.";
  const std::string shape = "Palette must contain four normalized BGRA channels per color.";
  const std::string range = "Palette channels must be finite numbers from 0 to 1.";
  const std::vector<double> good{0, 0, 0, 1};
  CoreSession session;
  struct Weighted {
    std::uint64_t w, h;
    std::size_t bytes;
    std::vector<double> palette;
    const std::string& message;
  };
  const Weighted weighted[] = {
      {2, 2, 15, good, bgra},
      {1, 4, 16, good, dims},
      {2, 2, 20, good, dims},
      {2, 2, 16, {}, shape},
      {2, 2, 16, {0, 0, 1}, shape},
      {2, 2, 16, {0, 0, 1.5, 1}, range},
      {2, 2, 16, {0, std::nan(""), 0, 1}, range},
  };
  for (const Weighted& c : weighted) {
    auto r = session.refine_weighted(c.w, c.h, std::vector<std::uint8_t>(c.bytes), c.palette);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message, c.message);
  }
  struct Unweighted {
    std::size_t bytes;
    std::vector<double> palette;
    const std::string& message;
  };
  const Unweighted unweighted[] = {{15, good, bgra}, {16, {}, shape}, {16, {0, 0, 0, -0.5}, range}};
  for (const Unweighted& c : unweighted) {
    auto r = session.refine_unweighted(std::vector<std::uint8_t>(c.bytes), c.palette);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message, c.message);
  }
  EXPECT_EQ(session.random_state(), 1u);
}

TEST(PaletteSession, RefineWeightsEdgesByTheirContrast) {
  // 2 x 2 with only pixel (0, 0) at blue 51 (0.2): contrasts 29, 20, 20, 0.
  // Weighted, the pixels count max(1 - 50 m / 255, 0.01): 0.01, 0.01, 0.01, 1.
  std::vector<std::uint8_t> px(16, 0);
  px[0] = 51;
  for (std::size_t i = 3; i < 16; i += 4) px[i] = 255;
  const std::vector<double> start{0.5, 0.5, 0.5, 1};
  CoreSession session;
  auto plain = session.refine_unweighted(px, start);
  ASSERT_TRUE(plain);
  EXPECT_NEAR(plain->palette[0], 0.2 / 4, 1e-7);
  EXPECT_EQ(plain->weights, std::vector<double>{4});
  auto weighted = session.refine_weighted(2, 2, px, start);
  ASSERT_TRUE(weighted);
  EXPECT_NEAR(weighted->palette[0], (0.01 * 0.2) / (3 * 0.01 + 1), 1e-7);
  EXPECT_EQ(weighted->palette[1], 0.0f);
  EXPECT_NEAR(weighted->palette[3], 1.0, 1e-6);
  // With a measurement the colour weights add the contrast, in units of 1/255.
  ASSERT_EQ(weighted->weights.size(), 1u);
  EXPECT_NEAR(weighted->weights[0], 69.0 / 255.0, 1e-12);
  // Refined channels are not put on the byte grid.
  const auto& u = byte_to_unit();
  EXPECT_EQ(std::find(u.begin(), u.end(), weighted->palette[0]), u.end());
}

TEST(PaletteSession, AnalyzeColorCounts) {
  // Three bands with a disc of the next colour in the middle, 150 x 100.
  const Bgra colours[3] = {{0, 0, 0, 255}, {255, 85, 170, 255}, {170, 255, 0, 255}};
  const auto px = raster(150, 100, [&](auto x, auto y) {
    const int dx = static_cast<int>(x) - 75, dy = static_cast<int>(y) - 50;
    int k = static_cast<int>(x) * 3 / 150;
    if (dx * dx + dy * dy < 400) k = (k + 1) % 3;
    return colours[k];
  });
  for (bool anti_alias : {false, true}) {
    CoreSession session;
    auto a = session.analyze_color_counts(px, settings_for(150, 100, anti_alias));
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(a->label, "3") << anti_alias;
    EXPECT_EQ(a->recommended_count, 3u);
    ASSERT_EQ(a->palettes.size(), 11u);
    EXPECT_EQ(colour_set(a->palettes[1].palette).size(), 3u);
    EXPECT_EQ(a->peak_weights.size(), 3u);
  }
  CoreSession session;
  auto bad = session.analyze_color_counts(std::vector<std::uint8_t>(12), settings_for(3, 1, true));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message,
            "antiAlias must be boolean, and anti-alias analysis needs dimensions of at least 2 by 2.");
  auto odd = session.analyze_color_counts(std::vector<std::uint8_t>(13), settings_for(3, 1, false));
  EXPECT_EQ(odd.error().message, "BGRA pixels must contain four byte channels per pixel.");
}

}  // namespace
}  // namespace quillory
