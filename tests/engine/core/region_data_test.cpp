#include "engine/core/region_data.h"

#include <gtest/gtest.h>

#include "engine/core/work_pool.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillory {
namespace {

using namespace region_data;

// Byte b on the unit scale, derived independently: b * (1/255 as a float),
// formed in double and rounded to single.
float unit(int b) { return static_cast<float>(b * 0.003921568859368563); }

// A width x height grey raster (B = G = R = v, A = 255) with some pixels changed.
struct Raster {
  std::uint64_t width, height;
  std::vector<std::uint8_t> bytes;
  Raster(std::uint64_t w, std::uint64_t h, std::uint8_t v = 100) : width(w), height(h), bytes(w * h * 4) {
    for (std::size_t i = 0; i < w * h; ++i) set(i % w, i / w, v);
  }
  void set(std::uint64_t x, std::uint64_t y, std::uint8_t v) {
    std::uint8_t* p = &bytes[4 * (y * width + x)];
    p[0] = p[1] = p[2] = v;
    p[3] = 255;
  }
};

TEST(RegionData, RasterAndLabelChecks) {
  const std::string dimensions = "Region dimensions must be positive int32 values with an int32 pixel count.";
  const std::string pixels = "Region pixels must contain exactly width * height BGRA byte pixels.";
  const std::string count = "Optimizer needs one region label per pixel.";
  const std::string label = "Optimizer labels must be nonnegative int32 values.";
  std::vector<std::uint8_t> bytes16(16), bytes15(15);
  struct Case {
    std::uint64_t w, h;
    std::span<const std::uint8_t> bytes;
    std::vector<std::int64_t> labels;
    std::string sentence;  // empty: accepted
  };
  const Case cases[] = {
      {0, 2, bytes16, {0, 0, 0, 0}, dimensions},
      {2, 0, bytes16, {0, 0, 0, 0}, dimensions},
      {46341, 46341, bytes16, {}, dimensions},
      {2147483648u, 1, bytes16, {}, dimensions},
      {1ull << 33, 1ull << 33, bytes16, {}, dimensions},  // the product would wrap in 64 bits
      {2, 2, bytes15, {0, 0, 0, 0}, pixels},
      {4, 4, bytes16, {}, pixels},  // never reads past the 16 bytes it has
      {2, 2, bytes16, {0, 1, 1}, count},
      {2, 2, bytes16, {0, 1, 1, 2, 3}, count},
      {2, 2, bytes16, {0, 1, -1, 0}, label},
      {2, 2, bytes16, {0, 1, 2147483648, 0}, label},
      {2, 2, bytes16, {0, 1, 2147483647, 0}, ""},
  };
  for (const Case& c : cases) {
    auto r = read_region_input(c.w, c.h, c.bytes, c.labels);
    if (c.sentence.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->labels, (std::vector<std::int32_t>{0, 1, 2147483647, 0}));
      EXPECT_EQ(r->raster.pixels.data(), c.bytes.data());  // borrowed, not copied
      EXPECT_EQ(r->raster.width, 2u);
    } else {
      ASSERT_FALSE(r) << c.w << "x" << c.h;
      EXPECT_EQ(r.error().message, c.sentence) << c.w << "x" << c.h;
    }
  }
  EXPECT_TRUE(read_raster_input(1, 1, std::span(bytes16).first(4)));
  EXPECT_EQ(read_raster_input(2, 2, bytes15).error().message, pixels);
}

TEST(RegionData, RepairDiagonalMap) {
  struct Case {
    const char* name;
    Raster raster;
    std::vector<std::int32_t> labels, expected;
  };
  // Main diagonal joined through (1, 0), whose colour matches the joined pixels.
  Raster nearer(2, 2);
  nearer.set(0, 1, 200);
  // Checkerboard at the origin of a 3 x 3 map: only pixel (1, 1) has both
  // neighbours inside, so its bends decide. A dark (2, 0) bends the
  // anti-diagonal: the main diagonal joins.
  Raster bend_anti(3, 3);
  bend_anti.set(2, 0, 0);
  bend_anti.set(0, 1, 200);
  // A dark (2, 2) bends the main diagonal: the anti-diagonal joins; the
  // candidates (0, 0) and (1, 1) tie on colour, so (1, 1) changes.
  Raster bend_main(3, 3);
  bend_main.set(2, 2, 0);
  bend_main.set(0, 1, 200);
  // (1, 1) is the only corner link of label 2 and is protected although its
  // colour is the nearer one; (2, 0) changes instead.
  Raster protect(4, 3);
  protect.set(2, 0, 250);
  Case cases[] = {
      {"one colour checkerboard", Raster(2, 2), {0, 1, 1, 0}, {0, 1, 1, 0}},
      {"main diagonal, tie", Raster(2, 2), {0, 1, 2, 0}, {0, 1, 0, 0}},
      {"main diagonal, nearer colour", nearer, {0, 1, 2, 0}, {0, 0, 2, 0}},
      {"anti-diagonal, tie", Raster(2, 2), {0, 1, 1, 2}, {0, 1, 1, 1}},
      {"no diagonal", Raster(2, 2), {0, 1, 2, 3}, {0, 1, 2, 3}},
      {"side pair equal", Raster(2, 2), {0, 0, 1, 0}, {0, 0, 1, 0}},
      {"checkerboard, main", bend_anti, {0, 1, 5, 1, 0, 6, 7, 8, 9}, {0, 0, 5, 1, 0, 6, 7, 8, 9}},
      {"checkerboard, anti", bend_main, {0, 1, 5, 1, 0, 6, 7, 8, 9}, {0, 1, 5, 1, 1, 6, 7, 8, 9}},
      {"protected candidate", protect, {9, 0, 1, 7, 2, 2, 0, 8, 3, 2, 4, 6}, {9, 0, 0, 7, 2, 2, 0, 8, 3, 2, 4, 6}},
      {"single row", Raster(4, 1), {0, 1, 0, 1}, {0, 1, 0, 1}},
      {"single column", Raster(1, 3), {0, 1, 0}, {0, 1, 0}},
  };
  for (Case& c : cases) {
    ASSERT_TRUE(repair_diagonal_map(c.raster.width, c.raster.height, c.raster.bytes, c.labels)) << c.name;
    EXPECT_EQ(c.labels, c.expected) << c.name;
  }
}

TEST(RegionData, RepairChecksSizesFirst) {
  Raster r(2, 2);
  std::vector<std::int32_t> short_map{0, 1, 1};
  EXPECT_EQ(repair_diagonal_map(2, 2, r.bytes, short_map).error().message,
            "Optimizer needs one region label per pixel.");
  std::vector<std::int32_t> map{0, 1, 1, 0};
  EXPECT_EQ(repair_diagonal_map(3, 2, r.bytes, map).error().message,
            "Region pixels must contain exactly width * height BGRA byte pixels.");
  EXPECT_EQ(repair_diagonal_map(0, 4, r.bytes, map).error().message,
            "Region dimensions must be positive int32 values with an int32 pixel count.");
}

TEST(RegionData, RebuildConnectedRegions) {
  {
    Raster r(3, 1);
    r.set(1, 0, 51);
    const std::vector<std::int32_t> labels{5, 7, 5};
    auto result = rebuild_connected_regions(3, r.bytes, labels, std::nullopt);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->labels, (std::vector<std::int32_t>{0, 1, 2}));
    ASSERT_EQ(result->statistics.size(), 3u);
    EXPECT_EQ(result->statistics[1], (RegionStatistic{{unit(51), unit(51), unit(51), unit(255)}, 1, -1}));
    EXPECT_EQ(result->statistics[2], (RegionStatistic{{unit(100), unit(100), unit(100), unit(255)}, 1, -1}));
  }
  {
    // 5 5 7 / 7 5 7 / 7 7 7: the 7s wrap round and form one region.
    Raster r(3, 3);
    r.set(0, 0, 10);
    r.set(1, 0, 20);
    const std::vector<std::int32_t> labels{5, 5, 7, 7, 5, 7, 7, 7, 7};
    std::vector<RegionStatistic> old(8);
    old[5].color_index = 3;
    old[7].color_index = 4;
    auto result = rebuild_connected_regions(3, r.bytes, labels, std::span<const RegionStatistic>(old));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->labels, (std::vector<std::int32_t>{0, 0, 1, 1, 0, 1, 1, 1, 1}));
    ASSERT_EQ(result->statistics.size(), 2u);
    const float first = (unit(10) + unit(20)) + unit(100);  // raster order
    EXPECT_EQ(result->statistics[0],
              (RegionStatistic{{first, first, first, (unit(255) + unit(255)) + unit(255)}, 3, 3}));
    EXPECT_EQ(result->statistics[1].count, 6u);
    EXPECT_EQ(result->statistics[1].color_index, 4);
    // A map already numbered that way comes back unchanged, statistics included.
    auto again =
        rebuild_connected_regions(3, r.bytes, result->labels, std::span<const RegionStatistic>(result->statistics));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->labels, result->labels);
    EXPECT_EQ(again->statistics, result->statistics);
  }
  {
    // Two regions of one label separated by another are numbered apart, in scan order.
    Raster r(2, 3);
    const std::vector<std::int32_t> labels{1, 1, 0, 0, 1, 1};
    auto result = rebuild_connected_regions(2, r.bytes, labels, std::nullopt);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->labels, (std::vector<std::int32_t>{0, 0, 1, 1, 2, 2}));
  }
  EXPECT_TRUE(rebuild_connected_regions(0, {}, {}, std::nullopt)->labels.empty());
}

// Components by a plain flood fill from each unvisited pixel in raster order,
// sums added pixel by pixel in raster order: the renumbering must agree with
// it bit for bit.
ConnectedRegions flood_fill_regions(std::size_t width, const std::vector<std::uint8_t>& bytes,
                                    const std::vector<std::int32_t>& labels,
                                    const std::vector<RegionStatistic>* statistics) {
  const std::size_t n = labels.size();
  ConnectedRegions out;
  out.labels.assign(n, -1);
  for (std::size_t start = 0; start < n; ++start) {
    if (out.labels[start] >= 0) continue;
    const auto region = static_cast<std::int32_t>(out.statistics.size());
    RegionStatistic s;
    if (statistics) s.color_index = (*statistics)[static_cast<std::size_t>(labels[start])].color_index;
    out.statistics.push_back(s);
    std::vector<std::size_t> stack{start};
    out.labels[start] = region;
    while (!stack.empty()) {
      const std::size_t p = stack.back();
      stack.pop_back();
      const std::size_t x = p % width;
      for (std::size_t q : {x > 0 ? p - 1 : n, x + 1 < width ? p + 1 : n, p >= width ? p - width : n, p + width}) {
        if (q < n && out.labels[q] < 0 && labels[q] == labels[start]) {
          out.labels[q] = region;
          stack.push_back(q);
        }
      }
    }
  }
  for (std::size_t p = 0; p < n; ++p) {
    RegionStatistic& s = out.statistics[static_cast<std::size_t>(out.labels[p])];
    ++s.count;
    for (int c = 0; c < 4; ++c) s.sums[c] += unit(bytes[4 * p + c]);
  }
  return out;
}

// A random map of `labels` labels that come in blocks of side `blob`, with
// a stray pixel of another label now and then, random colours and alphas,
// and a random colour index per old label.
struct RandomMap {
  Raster raster;
  std::vector<std::int32_t> labels;
  std::vector<RegionStatistic> old;
};

RandomMap random_map(std::size_t width, std::size_t height, std::uint32_t label_count, int blob, std::uint32_t& seed) {
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  RandomMap m{Raster(width, height), std::vector<std::int32_t>(width * height),
              std::vector<RegionStatistic>(label_count)};
  for (std::uint32_t i = 0; i < label_count; ++i) m.old[i].color_index = static_cast<std::int32_t>(next() % 7);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      std::uint32_t block_seed = static_cast<std::uint32_t>((y / blob) * 7919 + (x / blob) * 104729);
      block_seed = block_seed * 2654435761u;
      const std::uint32_t label = next() % 5 == 0 ? next() % label_count : (block_seed >> 7) % label_count;
      m.labels[y * width + x] = static_cast<std::int32_t>(label);
      m.raster.set(x, y, static_cast<std::uint8_t>(next() % 256));
      m.raster.bytes[4 * (y * width + x) + 3] = static_cast<std::uint8_t>(next() % 256);
    }
  }
  return m;
}

TEST(RegionData, RebuildAgreesWithAFloodFillOnRandomMaps) {
  // Narrow and wide maps, few labels (large winding regions, rings, regions
  // that meet only further down) and many (mostly single pixels), all through
  // one scratch so that its reuse across sizes is covered too.
  struct Case {
    std::size_t width, height;
    std::uint32_t labels;
    int blob;  // side of the blocks the labels come in
  };
  const Case cases[] = {{1, 40, 2, 1},  {40, 1, 3, 1},    {17, 13, 2, 1}, {64, 48, 3, 3},
                        {33, 70, 5, 4}, {50, 50, 400, 1}, {9, 9, 1, 1},   {120, 90, 2, 7}};
  std::uint32_t seed = 2024;
  RenumberScratch scratch;
  ConnectedRegions reused;
  for (const Case& c : cases) {
    const RandomMap m = random_map(c.width, c.height, c.labels, c.blob, seed);
    const Raster& r = m.raster;
    const std::vector<std::int32_t>& labels = m.labels;
    const std::vector<RegionStatistic>& old = m.old;
    const ConnectedRegions expected = flood_fill_regions(c.width, r.bytes, labels, &old);
    auto fresh = rebuild_connected_regions(c.width, r.bytes, labels, std::span<const RegionStatistic>(old));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->labels, expected.labels) << c.width << "x" << c.height;
    EXPECT_EQ(fresh->statistics, expected.statistics) << c.width << "x" << c.height;
    ASSERT_TRUE(rebuild_connected_regions_into(c.width, r.bytes, labels, std::nullopt, reused, scratch));
    EXPECT_EQ(reused.labels, expected.labels) << c.width << "x" << c.height;
    ASSERT_EQ(reused.statistics.size(), expected.statistics.size());
    for (std::size_t i = 0; i < reused.statistics.size(); ++i) {
      EXPECT_EQ(reused.statistics[i].color_index, -1);
      EXPECT_EQ(reused.statistics[i].sums, expected.statistics[i].sums);
      EXPECT_EQ(reused.statistics[i].count, expected.statistics[i].count);
    }
  }
}

TEST(RegionData, RebuildOnThreadsAgreesWithAFloodFill) {
  // Regions that cross many row bands: a comb whose teeth meet only in the
  // bottom row (its first run is in the top band, its joins in the last), a
  // serpentine that runs down the whole map, maps shorter than the bands,
  // one row per band, and random maps with few and many labels. Every pool
  // size and the serial form go through one scratch and one result.
  std::vector<RandomMap> maps;
  std::uint32_t seed = 77;
  {
    const std::size_t w = 15, h = 37;
    RandomMap comb = random_map(w, h, 1, 1, seed);
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) comb.labels[y * w + x] = (x % 2 == 0 || y == h - 1) ? 1 : 2 + (x % 4 == 1);
    comb.old.resize(4);
    maps.push_back(std::move(comb));
  }
  {
    const std::size_t w = 12, h = 41;
    RandomMap serpent = random_map(w, h, 1, 1, seed);
    for (std::size_t y = 0; y < h; ++y) {
      for (std::size_t x = 0; x < w; ++x) {
        // Even rows are corridor; odd rows are wall except one gap at
        // alternating ends.
        const bool gap = (y % 4 == 1) ? x == w - 1 : x == 0;
        serpent.labels[y * w + x] = (y % 2 == 0 || gap) ? 0 : 1;
      }
    }
    serpent.old.resize(2);
    maps.push_back(std::move(serpent));
  }
  maps.push_back(random_map(30, 3, 2, 1, seed));
  maps.push_back(random_map(7, 16, 2, 1, seed));
  maps.push_back(random_map(1, 50, 2, 1, seed));
  maps.push_back(random_map(64, 48, 3, 3, seed));
  maps.push_back(random_map(50, 50, 400, 1, seed));
  maps.push_back(random_map(120, 90, 2, 7, seed));

  RenumberScratch scratch;
  ConnectedRegions result;
  for (const RandomMap& m : maps) {
    const std::size_t w = m.raster.width;
    const ConnectedRegions expected = flood_fill_regions(w, m.raster.bytes, m.labels, &m.old);
    for (std::uint32_t threads : {2u, 3u, 8u, 1u}) {
      WorkPool pool(threads);
      ASSERT_TRUE(rebuild_connected_regions_into(w, m.raster.bytes, m.labels, std::span<const RegionStatistic>(m.old),
                                                 result, scratch, &pool));
      EXPECT_EQ(result.labels, expected.labels) << w << "x" << m.raster.height << " on " << threads;
      EXPECT_EQ(result.statistics, expected.statistics) << w << "x" << m.raster.height << " on " << threads;
    }
  }
}

TEST(RegionData, FineMapsWithoutStatisticsAgreeWithAFloodFillOnEveryPool) {
  // A map of nearly a region per pixel renumbered without statistics makes
  // its statistics from the renumbered labels once the run arrays are gone:
  // a checkerboard (a region per pixel), mostly single pixels, a one-pixel
  // column, then a coarse map that needs the run arrays again from the same
  // scratch; serially and on pools, into another map and in place. A pool
  // adds such a map's statistics range by range once it is large enough: a
  // grid through single pixels is then one region in every range, whose
  // sums must still be one chain in raster order, and its full rows cross
  // the ranges' ends; a solid band of rows, the newest region where a range
  // ends, fills the next range and more.
  std::uint32_t seed = 9001;
  std::vector<RandomMap> maps;
  {
    RandomMap board = random_map(23, 19, 1, 1, seed);
    for (std::size_t i = 0; i < board.labels.size(); ++i)
      board.labels[i] = static_cast<std::int32_t>((i % 23 + i / 23) % 2);
    maps.push_back(std::move(board));
  }
  {
    const std::size_t w = 400, h = 330;
    RandomMap grid = random_map(w, h, 400, 1, seed);
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x)
        if (x % 37 == 5 || y % 9 == 4) grid.labels[y * w + x] = 400;
    std::fill(grid.labels.begin() + 70 * w, grid.labels.begin() + 200 * w, 401);
    maps.push_back(std::move(grid));
  }
  maps.push_back(random_map(50, 50, 400, 1, seed));
  maps.push_back(random_map(1, 50, 40, 1, seed));
  maps.push_back(random_map(120, 90, 2, 7, seed));
  RenumberScratch scratch;
  ConnectedRegions result;
  for (const RandomMap& m : maps) {
    const std::size_t w = m.raster.width;
    const ConnectedRegions expected = flood_fill_regions(w, m.raster.bytes, m.labels, nullptr);
    for (std::uint32_t threads : {0u, 2u, 3u, 8u}) {
      std::optional<WorkPool> pool;
      if (threads > 0) pool.emplace(threads);
      for (bool in_place : {false, true}) {
        result.labels = in_place ? m.labels : std::vector<std::int32_t>();
        std::span<const std::int32_t> labels = in_place ? std::span<const std::int32_t>(result.labels) : m.labels;
        ASSERT_TRUE(rebuild_connected_regions_into(w, m.raster.bytes, labels, std::nullopt, result, scratch,
                                                   pool ? &*pool : nullptr));
        EXPECT_EQ(result.labels, expected.labels) << w << "x" << m.raster.height << " on " << threads;
        EXPECT_EQ(result.statistics, expected.statistics) << w << "x" << m.raster.height << " on " << threads;
      }
    }
  }
}

TEST(RegionData, RebuildTakesOverUnchangedRegionsAsAFullRenumberingWouldFind) {
  // A renumbered map, then a pass-like change: some pixels take a
  // neighbour's region or a far one (which may split, join or empty
  // regions), and their old and new regions are flagged changed, along with
  // a few untouched ones (flagging too many is allowed). The renumbering that
  // takes the unflagged statistics over must give what a flood fill of the
  // changed map gives, serially and on a pool.
  struct Case {
    std::size_t width, height;
    std::uint32_t labels;
    int blob;
    std::uint32_t changes;
  };
  const Case cases[] = {
      {40, 30, 6, 5, 12}, {64, 48, 3, 3, 200}, {50, 50, 400, 1, 30}, {1, 60, 3, 2, 5}, {120, 90, 2, 7, 0}};
  std::uint32_t seed = 31337;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  RenumberScratch scratch;
  ConnectedRegions result;
  WorkPool pool(3);
  for (const Case& c : cases) {
    const RandomMap m = random_map(c.width, c.height, c.labels, c.blob, seed);
    auto first = rebuild_connected_regions(c.width, m.raster.bytes, m.labels, std::nullopt);
    ASSERT_TRUE(first);
    std::vector<RegionStatistic> old = first->statistics;
    for (RegionStatistic& s : old) s.color_index = static_cast<std::int32_t>(next() % 9);
    std::vector<std::int32_t> labels = first->labels;
    std::vector<std::uint8_t> changed(old.size(), 0);
    const std::size_t n = labels.size();
    for (std::uint32_t k = 0; k < c.changes; ++k) {
      const std::size_t p = next() % n;
      const std::size_t q = next() % 3 == 0 ? next() % n : (p + 1 < n ? p + 1 : p - 1);
      changed[static_cast<std::size_t>(labels[p])] = 1;
      changed[static_cast<std::size_t>(labels[q])] = 1;
      labels[p] = labels[q];
    }
    for (std::size_t i = 0; i < old.size(); i += 7) changed[i] = 1;
    const ConnectedRegions expected = flood_fill_regions(c.width, m.raster.bytes, labels, &old);
    for (WorkPool* on : {static_cast<WorkPool*>(nullptr), &pool}) {
      ASSERT_TRUE(rebuild_connected_regions_into(c.width, m.raster.bytes, labels, std::span<const RegionStatistic>(old),
                                                 result, scratch, on, changed));
      EXPECT_EQ(result.labels, expected.labels) << c.width << "x" << c.height << (on ? " on the pool" : "");
      EXPECT_EQ(result.statistics, expected.statistics) << c.width << "x" << c.height << (on ? " on the pool" : "");
    }
  }
  // Flags need the statistics, one per statistic.
  const std::vector<std::int32_t> two{0, 1};
  const std::vector<RegionStatistic> stats(2);
  const std::vector<std::uint8_t> one_flag{0};
  Raster r(2, 1);
  auto refused = rebuild_connected_regions_into(2, r.bytes, two, std::span<const RegionStatistic>(stats), result,
                                                scratch, nullptr, one_flag);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Unchanged-region flags need one flag per region statistic.");
  EXPECT_FALSE(rebuild_connected_regions_into(2, r.bytes, two, std::nullopt, result, scratch, nullptr, one_flag));
}

// The flood fill's statistics as moments, with their colour indices and
// alpha sums apart.
struct SplitStatistics {
  std::vector<RegionMoments> moments;
  std::vector<std::int32_t> colors;
  std::vector<float> alphas;
};
SplitStatistics split(const std::vector<RegionStatistic>& statistics) {
  SplitStatistics out;
  for (const RegionStatistic& s : statistics) {
    out.moments.push_back({{s.sums[0], s.sums[1], s.sums[2]}, s.count});
    out.colors.push_back(s.color_index);
    out.alphas.push_back(s.sums[3]);
  }
  return out;
}

TEST(RegionData, MomentsKeepTheirColourIndicesBeside) {
  // The renumbering over moments gives what the flood fill gives: the same
  // labels, sums and counts, and each new region the colour index of the old
  // label it came from, in its own list; no list without old indices. With
  // and without unchanged-region flags (a third of the old regions changed),
  // serially and on a pool, over coarse maps and a map of single pixels.
  // Over translucent pixels the alpha sums come in a list of their own; over
  // opaque ones they are counted, and the flood fill's alpha sums are then
  // exactly the counts.
  struct Case {
    std::size_t width, height;
    std::uint32_t labels;
    int blob;
  };
  const Case cases[] = {{40, 30, 6, 5}, {50, 50, 400, 1}, {1, 60, 3, 2}, {120, 90, 2, 7}};
  std::uint32_t seed = 2718;
  RenumberScratch scratch;
  ConnectedMoments result;
  WorkPool pool(3);
  for (const Case& c : cases) {
    for (bool opaque : {false, true}) {
      RandomMap m = random_map(c.width, c.height, c.labels, c.blob, seed);
      if (opaque) {
        for (std::size_t i = 3; i < m.raster.bytes.size(); i += 4) m.raster.bytes[i] = 255;
      }
      EXPECT_EQ(alpha_is_count(m.raster.bytes), opaque);
      auto first = rebuild_connected_regions(c.width, m.raster.bytes, m.labels, std::nullopt);
      ASSERT_TRUE(first);
      std::vector<RegionStatistic> old = first->statistics;
      for (std::size_t i = 0; i < old.size(); ++i) old[i].color_index = static_cast<std::int32_t>((i * 5) % 11);
      const SplitStatistics given = split(old);
      // Old regions 0, 3, 6, ... lose their first pixel to the region before them.
      std::vector<std::int32_t> labels = first->labels;
      std::vector<std::uint8_t> changed(old.size(), 0);
      for (std::size_t p = 1; p < labels.size(); ++p) {
        const auto label = static_cast<std::size_t>(labels[p]);
        if (label % 3 == 0 && labels[p - 1] != labels[p] && changed[label] == 0) {
          changed[label] = 1;
          changed[static_cast<std::size_t>(labels[p - 1])] = 1;
          labels[p] = labels[p - 1];
        }
      }
      const ConnectedRegions filled = flood_fill_regions(c.width, m.raster.bytes, labels, &old);
      const SplitStatistics expected = split(filled.statistics);
      const std::vector<std::int32_t>& expected_labels = filled.labels;
      const std::vector<float> expected_alphas = opaque ? std::vector<float>() : expected.alphas;
      if (opaque) {
        for (std::size_t i = 0; i < expected.moments.size(); ++i)
          EXPECT_EQ(expected.alphas[i], static_cast<float>(expected.moments[i].count));
      }
      const MomentAlpha alpha{opaque, opaque ? std::span<const float>() : std::span<const float>(given.alphas)};
      for (WorkPool* on : {static_cast<WorkPool*>(nullptr), &pool}) {
        for (bool flags : {false, true}) {
          const std::string where = std::to_string(c.width) + "x" + std::to_string(c.height) +
                                    (on ? " on the pool" : "") + (flags ? " with flags" : "") +
                                    (opaque ? " opaque" : "");
          ASSERT_TRUE(rebuild_connected_moments_into(
              c.width, m.raster.bytes, labels, std::span<const RegionMoments>(given.moments), given.colors, result,
              scratch, on, flags ? std::span<const std::uint8_t>(changed) : std::span<const std::uint8_t>(), alpha));
          EXPECT_EQ(result.labels, expected_labels) << where;
          EXPECT_EQ(result.statistics, expected.moments) << where;
          EXPECT_EQ(result.color_indices, expected.colors) << where;
          EXPECT_EQ(result.alpha_sums, expected_alphas) << where;
        }
        ASSERT_TRUE(rebuild_connected_moments_into(c.width, m.raster.bytes, labels, std::nullopt, {}, result, scratch,
                                                   on, {}, {opaque, {}}));
        EXPECT_EQ(result.labels, expected_labels);
        EXPECT_EQ(result.statistics, expected.moments);
        EXPECT_TRUE(result.color_indices.empty());
        EXPECT_EQ(result.alpha_sums, expected_alphas);
      }
    }
  }
  // Colour indices need the statistics, one per statistic.
  const Raster r(2, 1);
  const std::vector<std::int32_t> two{0, 1};
  const std::vector<RegionMoments> moments(2);
  const std::vector<std::int32_t> one_color{0}, two_colors{0, 1};
  const std::string sentence = "Region colour indices need one index per region statistic.";
  auto refused = rebuild_connected_moments_into(2, r.bytes, two, std::span<const RegionMoments>(moments), one_color,
                                                result, scratch);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, sentence);
  refused = rebuild_connected_moments_into(2, r.bytes, two, std::nullopt, two_colors, result, scratch);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, sentence);
  // Summed alpha with statistics needs one given alpha sum per statistic.
  const std::vector<float> one_alpha{0.0f};
  refused = rebuild_connected_moments_into(2, r.bytes, two, std::span<const RegionMoments>(moments), {}, result,
                                           scratch, nullptr, {}, {false, one_alpha});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Region alpha sums need one sum per region statistic.");
}

TEST(RegionData, RebuildInPlaceGivesWhatARebuildIntoAnotherMapGives) {
  // The map handed in as the result's own labels is read in full before it
  // is overwritten: serially, on pools whose bands cut through regions, and
  // with single-pixel regions (the renumbering's own scratch then holds a
  // run per pixel).
  std::uint32_t seed = 4242;
  const RandomMap maps[] = {random_map(64, 48, 3, 3, seed), random_map(50, 50, 400, 1, seed),
                            random_map(1, 50, 2, 1, seed), random_map(120, 90, 2, 7, seed)};
  RenumberScratch scratch;
  ConnectedRegions result;
  for (const RandomMap& m : maps) {
    const std::size_t w = m.raster.width;
    const ConnectedRegions expected = flood_fill_regions(w, m.raster.bytes, m.labels, &m.old);
    for (std::uint32_t threads : {1u, 2u, 5u}) {
      WorkPool pool(threads);
      result.labels = m.labels;
      ASSERT_TRUE(rebuild_connected_regions_into(w, m.raster.bytes, result.labels,
                                                 std::span<const RegionStatistic>(m.old), result, scratch, &pool));
      EXPECT_EQ(result.labels, expected.labels) << w << "x" << m.raster.height << " on " << threads;
      EXPECT_EQ(result.statistics, expected.statistics) << w << "x" << m.raster.height << " on " << threads;
    }
  }
  // A refused map renumbered in place is left as given.
  const Raster r(2, 1);
  result.labels = {0, 5};
  const std::vector<RegionStatistic> stats(2);
  EXPECT_FALSE(rebuild_connected_regions_into(2, r.bytes, result.labels, std::span<const RegionStatistic>(stats),
                                              result, scratch));
  EXPECT_EQ(result.labels, (std::vector<std::int32_t>{0, 5}));
  EXPECT_TRUE(result.statistics.empty());
}

TEST(RegionData, RebuildRefusesInconsistentInput) {
  Raster r(2, 2);
  const std::vector<std::int32_t> labels{0, 1, 1, 2};
  std::vector<RegionStatistic> two(2);
  struct Case {
    std::uint64_t width;
    std::span<const std::uint8_t> bytes;
    std::span<const std::int32_t> labels;
    std::optional<std::span<const RegionStatistic>> statistics;
    std::string sentence;
  };
  const std::vector<std::int32_t> negative{0, -1, 1, 0};
  const Case cases[] = {
      {0, r.bytes, labels, std::nullopt, "Region dimensions must be positive int32 values with an int32 pixel count."},
      {3, r.bytes, labels, std::nullopt, "Optimizer needs one region label per pixel."},
      {2, std::span(r.bytes).first(12), labels, std::nullopt,
       "Region pixels must contain exactly width * height BGRA byte pixels."},
      {2, r.bytes, labels, std::span<const RegionStatistic>(two), "Region labels must index the region statistics."},
      {2, r.bytes, negative, std::span<const RegionStatistic>(two), "Region labels must index the region statistics."},
  };
  for (const Case& c : cases) {
    auto result = rebuild_connected_regions(c.width, c.bytes, c.labels, c.statistics);
    ASSERT_FALSE(result) << c.sentence;
    EXPECT_EQ(result.error().message, c.sentence);
  }
  // Without statistics a negative old label is only compared, never used as an index.
  EXPECT_TRUE(rebuild_connected_regions(2, r.bytes, negative, std::nullopt));
}

TEST(RegionData, PaletteFromByteColors) {
  const std::uint32_t red = 0xffff0000u, blue = 0xff0000ffu, clear_red = 0x00ff0000u, mixed = 0x80402010u;
  auto result = palette_from_byte_colors(std::vector<std::uint32_t>{red, blue, red, clear_red, mixed, blue});
  EXPECT_EQ(result.indices, (std::vector<std::uint32_t>{0, 1, 0, 2, 3, 1}));
  EXPECT_EQ(result.palette,
            (std::vector<float>{0, 0, 1, 1, 1, 0, 0, 1, 0, 0, 1, 0, unit(0x10), unit(0x20), unit(0x40), unit(0x80)}));
  EXPECT_TRUE(palette_from_byte_colors({}).palette.empty());
}

}  // namespace
}  // namespace quillory
