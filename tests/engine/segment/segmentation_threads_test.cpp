// The thread count must never show in a segmentation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "engine/core/work_pool.h"
#include "engine/document/settings.h"
#include "engine/segment/segmentation.h"
#include "engine/segment/subpixel.h"

namespace quillory {
namespace {

// A noisy image of soft patches, large enough that the renumbering goes to
// the pool: 160 x 128 pixels of 12 x 10 blocks in a few colours, every byte
// jittered, with one-pixel lines of another colour now and then.
std::vector<std::uint8_t> noisy_patches(std::uint64_t w, std::uint64_t h) {
  std::vector<std::uint8_t> bytes(w * h * 4);
  std::uint32_t seed = 4242;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const std::uint32_t colours[] = {0x2040a0, 0xc08020, 0x30b050, 0xe0e0e0, 0x602060};
  for (std::uint64_t y = 0; y < h; ++y) {
    for (std::uint64_t x = 0; x < w; ++x) {
      const std::uint32_t block = static_cast<std::uint32_t>((y / 10) * 31 + (x / 12) * 17) * 2654435761u;
      std::uint32_t bgr = colours[(block >> 9) % 5];
      if (x % 37 == 0 || y % 29 == 0) bgr = colours[(block >> 13) % 5];
      std::uint8_t* p = &bytes[4 * (y * w + x)];
      for (int c = 0; c < 3; ++c) {
        const int v = static_cast<int>((bgr >> (8 * c)) & 0xff) + static_cast<int>(next() % 21) - 10;
        p[c] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
      }
      p[3] = 255;
    }
  }
  return bytes;
}

void expect_same_result(const SegmentResult& result, const SegmentResult& expected, const char* name) {
  EXPECT_EQ(result.labels, expected.labels) << name;
  EXPECT_EQ(result.counts, expected.counts) << name;
  EXPECT_EQ(result.sums, expected.sums) << name;
  EXPECT_EQ(result.palette, expected.palette) << name;
  EXPECT_EQ(result.color_indices, expected.color_indices) << name;
}

Json row(const char* category, const char* quality) {
  auto p = settings::resolve_parameters(
      Json{{"stage", "segmentation"}, {"mode", "basic"}, {"category", category}, {"quality", quality}});
  if (!p) throw std::runtime_error(p.error().message);
  return *p;
}

TEST(SegmentationThreads, EveryThreadCountGivesTheSameResult) {
  // Every path: the base run (renumbering every pass and every other pass),
  // its diagonal form with a minimum, a given palette, and the anti-aliased
  // model, on 1, 2 and 8 threads and one per hardware thread.
  const std::uint64_t w = 160, h = 128;
  const std::vector<std::uint8_t> bytes = noisy_patches(w, h);
  Json every_other = row("photograph", "medium");
  every_other["Segmenter::num_iter_btwn_renum"] = 2;
  Json diagonal = row("artwork-without-blending", "high");
  diagonal["Segmenter::use_over_seg_diag_extr"] = 1;
  diagonal["Segmenter::min_num_pixels"] = 5;
  Json with_minimum = row("artwork-without-blending", "low");
  with_minimum["Segmenter::min_num_pixels"] = 4;
  const std::vector<float> palette{0.6f, 0.25f, 0.1f, 1, 0.1f, 0.5f, 0.75f, 1, 0.9f, 0.9f, 0.9f, 1};
  struct Case {
    const char* name;
    Json parameters;
    std::optional<std::vector<float>> palette;
  };
  const Case cases[] = {
      {"photograph row", row("photograph", "high"), std::nullopt},
      {"renumbering every other pass", every_other, std::nullopt},
      {"diagonal with a minimum", diagonal, std::nullopt},
      {"given palette", with_minimum, palette},
      {"anti-aliased row", row("artwork-with-blending", "high"), std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<SegmentResult> results;
    for (std::uint32_t threads : {1u, 2u, 8u, 0u}) {
      Json p = c.parameters;
      auto result = segmentation::segment_with_moments(bytes, w, h, bytes, p, c.palette, {}, threads);
      ASSERT_TRUE(result) << c.name << ": " << result.error().message;
      results.push_back(std::move(*result));
    }
    EXPECT_GT(results[0].counts.size(), 1u) << c.name;
    for (std::size_t k = 1; k < results.size(); ++k) expect_same_result(results[k], results[0], c.name);
  }
}

// Anti-aliased shapes, large enough that the subpixel model's passes, its
// colour selection and its statistics go to the pool: 256 x 224 pixels of
// light ground with discs of a few colours, many touching, their edges
// blended over a pixel, and a little grain.
std::vector<std::uint8_t> blended_discs(std::uint64_t w, std::uint64_t h) {
  std::uint32_t seed = 777;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  struct Disc {
    double x, y, r;
    int colour;
  };
  std::vector<Disc> discs;
  for (int i = 0; i < 180; ++i)
    discs.push_back({static_cast<double>(next() % w), static_cast<double>(next() % h), 1.5 + (next() % 50) / 10.0,
                     static_cast<int>(next() % 4)});
  const double colours[4][3] = {{30, 30, 30}, {200, 40, 40}, {40, 90, 190}, {60, 160, 70}};
  std::vector<std::uint8_t> bytes(w * h * 4);
  for (std::uint64_t y = 0; y < h; ++y) {
    for (std::uint64_t x = 0; x < w; ++x) {
      double v[3] = {235, 232, 228};
      for (const Disc& d : discs) {
        const double dist = std::hypot(static_cast<double>(x) + 0.5 - d.x, static_cast<double>(y) + 0.5 - d.y);
        const double cover = std::clamp(d.r - dist + 0.5, 0.0, 1.0);
        for (int c = 0; c < 3; ++c) v[c] = v[c] * (1 - cover) + colours[d.colour][c] * cover;
      }
      std::uint8_t* p = &bytes[4 * (y * w + x)];
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<std::uint8_t>(std::clamp(std::lround(v[c]) + static_cast<long>(next() % 5) - 2, 0L, 255L));
      p[3] = 255;
    }
  }
  return bytes;
}

// One report as the segmenter made it.
struct Report {
  std::int32_t stage, step, percent;
  std::vector<std::int32_t> labels;
  bool unchanged;
  bool operator==(const Report&) const = default;
};

TEST(SegmentationThreads, TheSubpixelModelGivesTheSameResultAndReports) {
  // The subpixel model's merging passes, colour selection and statistics on
  // 1, 2 and 8 threads: the labels, the colours and every report with the
  // labels it carried must agree. The passes work steps out ahead and redo
  // those an earlier merge or new colour touched, so merges next to each
  // other (the touching discs) are what would show a step kept stale.
  const std::uint64_t w = 256, h = 224;
  const std::vector<std::uint8_t> bytes = blended_discs(w, h);
  Json clustered = row("artwork-with-blending", "high");
  clustered["clusterColors"] = true;
  Json shadowed = clustered;
  shadowed["shadowing"] = true;
  shadowed["shadowControl"] = 2;
  Json wide = row("artwork-with-blending", "high");
  wide["SubPixelSegmenter::use_connected_24_iteration"] = 1;
  const std::vector<float> palette{
      235 / 255.0f, 232 / 255.0f, 228 / 255.0f, 1, 30 / 255.0f, 30 / 255.0f, 30 / 255.0f, 1, 0.78f, 0.16f, 0.16f, 1};
  struct Case {
    const char* name;
    Json parameters;
    std::optional<std::vector<float>> palette;
  };
  const Case cases[] = {
      {"clustered colours", clustered, std::nullopt},
      {"shadow stage", shadowed, std::nullopt},
      {"24-neighbour pass", wide, std::nullopt},
      {"given palette", clustered, palette},
  };
  for (const Case& c : cases) {
    std::vector<SegmentResult> results;
    std::vector<std::vector<Report>> reports;
    for (std::uint32_t threads : {1u, 2u, 8u}) {
      std::vector<Report> seen;
      const SegmentationCallback record = [&seen](std::int32_t stage, std::int32_t step, std::int32_t percent,
                                                  const ProgressUpdate& update) -> std::expected<void, InputError> {
        Report r{stage, step, percent, {}, update.labels_unchanged};
        if (update.labels) r.labels.assign(update.labels->begin(), update.labels->end());
        seen.push_back(std::move(r));
        return {};
      };
      Json p = c.parameters;
      auto result = segmentation::segment_with_moments(bytes, w, h, bytes, p, c.palette, record, threads);
      ASSERT_TRUE(result) << c.name << ": " << result.error().message;
      results.push_back(std::move(*result));
      reports.push_back(std::move(seen));
    }
    EXPECT_GT(results[0].counts.size(), 20u) << c.name;
    for (std::size_t k = 1; k < results.size(); ++k) {
      expect_same_result(results[k], results[0], c.name);
      EXPECT_TRUE(reports[k] == reports[0]) << c.name << ": the reports differ";
    }
  }
}

TEST(SegmentationThreads, PremergeLabelsAndReportsMatchOneThread) {
  // Tiles are measured a group of rows at a time on the pool and labelled
  // in order afterwards: the fresh labels, and the map each tile row's
  // report shows, must be those of one thread. The size is no multiple of
  // the tile, so edge tiles have blocks outside the raster (which still use
  // up a label), and the patches leave some tiles uniform, some split.
  const std::uint64_t w = 155, h = 123;
  const std::vector<std::uint8_t> bytes = noisy_patches(w, h);
  std::vector<std::uint8_t> flat = bytes;
  for (std::uint64_t y = 0; y < h; ++y) {
    for (std::uint64_t x = 0; x < w; ++x) {
      if ((x / 24 + y / 20) % 3 != 0) continue;
      for (int c = 0; c < 3; ++c) flat[4 * (y * w + x) + c] = static_cast<std::uint8_t>(40 * c + (x / 4) % 2 * 90);
    }
  }
  const std::vector<std::uint8_t>* rasters[] = {&bytes, &flat};
  for (const std::vector<std::uint8_t>* raster : rasters) {
    std::vector<std::vector<std::int32_t>> reference;
    for (std::uint32_t threads : {1u, 2u, 3u, 8u}) {
      auto pool = threads == 1 ? nullptr : std::make_shared<WorkPool>(threads);
      std::vector<std::vector<std::int32_t>> seen;
      auto labels = segmentation::initialize(
          RasterView{*raster, w, h}, 0.002f,
          [&](std::int32_t, std::int32_t, std::int32_t, const ProgressUpdate& u) -> std::expected<void, InputError> {
            seen.emplace_back(u.labels->begin(), u.labels->end());
            return {};
          },
          pool.get());
      ASSERT_TRUE(labels);
      seen.push_back(*labels);
      if (threads == 1) {
        reference = std::move(seen);
        // Tile rows report before they are labelled, then the result.
        ASSERT_EQ(reference.size(), (h + 15) / 16 + 1);
        EXPECT_GT(*std::max_element(reference.back().begin(), reference.back().end()),
                  static_cast<std::int32_t>(w * h));
        continue;
      }
      EXPECT_EQ(seen, reference) << threads;
    }
  }
}

// The self weights the subpixel model's own tests run with.
SubpixelParameters blend_weights() {
  return SubpixelParameters::from_json(Json{{"SubPixelSegmentation::self_weight_eps", 0.1},
                                            {"SubPixelSegmentation::self_weight_penalty_low", 0.01},
                                            {"SubPixelSegmentation::self_weight_penalty_high", 1.0}});
}

// Grey v with a little less red, opaque.
void put_warm_grey(std::vector<std::uint8_t>& bytes, std::uint64_t pixel, std::uint8_t v) {
  std::uint8_t* p = &bytes[4 * pixel];
  p[0] = v;
  p[1] = v;
  p[2] = static_cast<std::uint8_t>(v - 10);
  p[3] = 255;
}

TEST(SegmentationThreads, SubpixelPassesAndColourSelectionMatchOneThread) {
  // Every pixel its own region: the first passes merge pixel into pixel all
  // over the image, a target is often a region the pass visits a moment
  // later, and the colour selection then finds thin regions side by side.
  // Every pass's merges and the whole state after them must be those of one
  // thread.
  const std::uint64_t w = 128, h = 112;
  const std::vector<std::uint8_t> bytes = blended_discs(w, h);
  std::vector<std::int32_t> labels(w * h);
  for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = static_cast<std::int32_t>(i);
  const SubpixelParameters parameters = blend_weights();
  constexpr std::uint64_t kAny = 2147483647;
  struct Run {
    std::vector<std::uint64_t> merges;
    SubpixelState state;
  };
  std::vector<Run> runs;
  for (std::uint32_t threads : {1u, 2u, 8u}) {
    auto pool = threads == 1 ? nullptr : std::make_shared<WorkPool>(threads);
    auto model = SubpixelModel::create(RasterView{bytes, w, h}, labels, parameters, 0, {}, false, pool);
    ASSERT_TRUE(model) << model.error().message;
    Run run;
    for (std::uint64_t limit : {1u, 2u, 3u, 5u}) run.merges.push_back(*model->iterate(0.02, limit, limit, false));
    run.merges.push_back(*model->iterate(0.02, 8, kAny, false));
    ASSERT_TRUE(model->select_colors(0.0));
    run.state = model->snapshot();
    runs.push_back(std::move(run));
  }
  EXPECT_GT(runs[0].merges[0], 1000u);
  for (std::size_t k = 1; k < runs.size(); ++k) {
    EXPECT_EQ(runs[k].merges, runs[0].merges);
    const SubpixelState& a = runs[0].state;
    const SubpixelState& b = runs[k].state;
    EXPECT_EQ(b.labels, a.labels);
    EXPECT_EQ(b.pixel_costs, a.pixel_costs);
    ASSERT_EQ(b.regions.size(), a.regions.size());
    std::size_t differing = 0;
    for (std::size_t r = 0; r < a.regions.size(); ++r) {
      const SubpixelRegion& x = a.regions[r];
      const SubpixelRegion& y = b.regions[r];
      const bool same = x.count == y.count && x.band == y.band && x.reference_color == y.reference_color &&
                        x.color_index == y.color_index && x.region_cost == y.region_cost &&
                        x.interior_sums == y.interior_sums;
      if (!same) ++differing;
    }
    EXPECT_EQ(differing, 0u);
  }
}

TEST(SegmentationThreads, SubpixelStatisticsMatchOneThread) {
  // Regions of a coarse colour class of the discs, in the eight- and the
  // 24-neighbourhood: the pixels' neighbours are looked at in ranges on the
  // pool and taken in order afterwards, so every band must come out in the
  // same order, every float sum with the same bits and the reports in
  // between as one thread makes them.
  const std::uint64_t w = 256, h = 224;
  const std::vector<std::uint8_t> bytes = blended_discs(w, h);
  std::vector<std::int32_t> labels(w * h);
  for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = bytes[4 * i] / 48 + 8 * (bytes[4 * i + 2] / 48);
  auto weights = subpixel::self_weights(blend_weights());
  ASSERT_TRUE(weights);
  for (std::uint8_t connectivity : {0, 1}) {
    std::vector<SubpixelState> states;
    std::vector<std::vector<Report>> reports;
    for (std::uint32_t threads : {1u, 2u, 8u}) {
      auto pool = threads == 1 ? nullptr : std::make_shared<WorkPool>(threads);
      std::vector<Report> seen;
      const SegmentationCallback record = [&seen](std::int32_t stage, std::int32_t step, std::int32_t percent,
                                                  const ProgressUpdate& update) -> std::expected<void, InputError> {
        seen.push_back(Report{stage, step, percent, {}, update.labels_unchanged});
        return {};
      };
      auto state = subpixel::build(RasterView{bytes, w, h}, labels, connectivity, *weights, std::nullopt, record, true,
                                   0, pool.get());
      ASSERT_TRUE(state) << state.error().message;
      states.push_back(std::move(*state));
      reports.push_back(std::move(seen));
    }
    ASSERT_GT(states[0].regions.size(), 100u);
    for (std::size_t k = 1; k < states.size(); ++k) {
      EXPECT_TRUE(reports[k] == reports[0]) << "connectivity " << int{connectivity};
      EXPECT_EQ(states[k].labels, states[0].labels);
      EXPECT_EQ(states[k].pixel_costs, states[0].pixel_costs);
      ASSERT_EQ(states[k].regions.size(), states[0].regions.size());
      std::size_t differing = 0;
      for (std::size_t r = 0; r < states[0].regions.size(); ++r) {
        const SubpixelRegion& a = states[0].regions[r];
        const SubpixelRegion& b = states[k].regions[r];
        const bool same = a.band == b.band && a.squares == b.squares && a.interior_sums == b.interior_sums &&
                          a.interior_squares == b.interior_squares && a.interior_count == b.interior_count &&
                          a.reference_color == b.reference_color && a.region_cost == b.region_cost;
        if (!same) ++differing;
      }
      EXPECT_EQ(differing, 0u) << "connectivity " << int{connectivity};
    }
  }
}

TEST(SegmentationThreads, SubpixelStatisticsReportEveryBlockOfPixelsOnEveryPool) {
  // 600 x 500 pixels of stripes seven wide: more pixels than the pool looks
  // at between two groups of reports, so the groups meet inside the image.
  // The reports of the gathering step come at every 8192nd pixel, with the
  // percent of half the stage that pixel reaches, whoever looks ahead.
  const std::uint64_t w = 600, h = 500, n = w * h;
  std::vector<std::uint8_t> bytes(4 * n);
  std::vector<std::int32_t> labels(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t x = i % w;
    labels[i] = static_cast<std::int32_t>(x / 7);
    for (std::uint64_t c = 0; c < 3; ++c) bytes[4 * i + c] = static_cast<std::uint8_t>((x / 7 * 37 + c * 11) % 256);
    bytes[4 * i + 3] = 255;
  }
  std::vector<std::int32_t> expected;
  for (std::uint64_t i = 0; i < n; i += 8192)
    expected.push_back(
        static_cast<std::int32_t>(std::trunc(static_cast<double>(i) * 50.0 / static_cast<double>(n) + 0.5)));
  ASSERT_EQ(expected.size(), 37u);
  auto weights = subpixel::self_weights(blend_weights());
  ASSERT_TRUE(weights);
  for (std::uint32_t threads : {1u, 2u, 3u}) {
    auto pool = threads == 1 ? nullptr : std::make_shared<WorkPool>(threads);
    std::vector<std::int32_t> seen;
    const SegmentationCallback record = [&seen](std::int32_t, std::int32_t step, std::int32_t percent,
                                                const ProgressUpdate&) -> std::expected<void, InputError> {
      if (step == 1) seen.push_back(percent);
      return {};
    };
    auto state =
        subpixel::build(RasterView{bytes, w, h}, labels, 0, *weights, std::nullopt, record, true, 0, pool.get());
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_EQ(seen, expected) << threads << " threads";
  }
}

TEST(SegmentationThreads, ALongBandIsPricedAloneAsOneThreadDoes) {
  // Light ground around a grid of 3 x 3 dots: the ground's band runs past
  // every dot, long enough that its step goes alone between the batches of
  // the dots' steps, and its pricing is shared out on the pool in pieces.
  // Most dots are dark; every seventh is nearly the ground's colour and so a
  // real candidate for the ground to take. The ground's price for a dot sums
  // tens of thousands of blend costs: only the serial order of that sum gives
  // the same double, and a piece priced twice or left out shows in it.
  const std::uint64_t w = 192, h = 192;
  std::vector<std::uint8_t> bytes(w * h * 4);
  std::vector<std::int32_t> labels(w * h, 0);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      std::uint8_t v = 220;
      if (x % 6 >= 2 && x % 6 < 5 && y % 6 >= 2 && y % 6 < 5) {
        const std::uint64_t dot = (y / 6) * (w / 6) + x / 6;
        labels[y * w + x] = static_cast<std::int32_t>(dot + 1);
        v = dot % 7 == 0 ? static_cast<std::uint8_t>(214 + dot % 5) : static_cast<std::uint8_t>(40 + dot % 60);
      }
      put_warm_grey(bytes, y * w + x, v);
    }
  const SubpixelParameters parameters = blend_weights();
  constexpr std::uint64_t kAny = 2147483647;
  std::vector<std::uint64_t> merges;
  std::vector<std::vector<double>> prices;
  std::vector<SubpixelState> states;
  for (std::uint32_t threads : {1u, 2u, 8u}) {
    auto pool = threads == 1 ? nullptr : std::make_shared<WorkPool>(threads);
    auto model = SubpixelModel::create(RasterView{bytes, w, h}, labels, parameters, 0, {}, false, pool);
    ASSERT_TRUE(model) << model.error().message;
    ASSERT_GE(model->state().regions[0].band.size(), 16384u);
    std::vector<double> priced;
    for (std::int64_t dot : {1, 7, 8, 500}) {
      auto cost = model->merge_cost(0, dot, 1e9);
      ASSERT_TRUE(cost) << cost.error().message;
      priced.push_back(*cost);
    }
    prices.push_back(std::move(priced));
    merges.push_back(*model->iterate(5.0, kAny, kAny, false));
    states.push_back(model->snapshot());
  }
  EXPECT_GT(merges[0], 0u);
  for (std::size_t k = 1; k < states.size(); ++k) {
    EXPECT_EQ(prices[k], prices[0]);
    EXPECT_EQ(merges[k], merges[0]);
    EXPECT_EQ(states[k].labels, states[0].labels);
    EXPECT_EQ(states[k].pixel_costs, states[0].pixel_costs);
  }
}

TEST(SegmentationThreads, MergesIntoALongBandMatchThoseMadeOneAtATime) {
  // Light ground around a grid of dots, each three columns: two nearly
  // light ones of three pixels with a dark one of four between them. The
  // small light columns are the pass's sources and go into the ground one
  // after another, and each hands the ground the dark column's pixels next
  // to it: most of them next to both light columns, so the second merge
  // finds them already given by the first. The ground's band is long, and
  // its new pixels wait between merges until the band is next read; the
  // pass on any number of threads must leave the model exactly as the same
  // merges do made one at a time, every band complete, sorted and without
  // repeats.
  const std::uint64_t cell = 7, cells = 16, w = cell * cells, h = w;
  std::vector<std::uint8_t> bytes(w * h * 4);
  std::vector<std::int32_t> labels(w * h, 0);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      const std::uint64_t cx = x % cell, cy = y % cell;
      const auto dot = static_cast<std::int32_t>((y / cell) * cells + x / cell);
      std::uint8_t v = 220;
      if (cx == 3 && cy >= 2 && cy <= 5) {
        labels[y * w + x] = 3 * dot + 2;
        v = 40;
      } else if ((cx == 2 || cx == 4) && cy >= 2 && cy <= 4) {
        labels[y * w + x] = 3 * dot + (cx == 2 ? 1 : 3);
        v = 214;
      }
      put_warm_grey(bytes, y * w + x, v);
    }
  const SubpixelParameters parameters = blend_weights();
  constexpr std::uint64_t kAny = 2147483647;
  auto replay = SubpixelModel::create(RasterView{bytes, w, h}, labels, parameters, 0, {}, false);
  ASSERT_TRUE(replay) << replay.error().message;
  const std::int32_t ground = replay->state().labels[0];
  ASSERT_GE(replay->state().regions[static_cast<std::size_t>(ground)].band.size(), 4096u);
  std::vector<std::int32_t> light;
  for (std::uint64_t y = 2; y < h; y += cell)
    for (std::uint64_t x = 2; x < w; x += cell)
      for (std::uint64_t dx : {0u, 2u}) light.push_back(replay->state().labels[y * w + x + dx]);
  std::sort(light.begin(), light.end());
  for (std::int32_t r : light) ASSERT_TRUE(replay->merge(r, ground));
  const SubpixelState expected = replay->snapshot();
  for (std::uint32_t threads : {1u, 2u, 8u}) {
    auto pool = threads == 1 ? nullptr : std::make_shared<WorkPool>(threads);
    auto model = SubpixelModel::create(RasterView{bytes, w, h}, labels, parameters, 0, {}, false, pool);
    ASSERT_TRUE(model) << model.error().message;
    auto merges = model->iterate(1e9, 3, kAny, false);
    ASSERT_TRUE(merges) << merges.error().message;
    EXPECT_EQ(*merges, light.size()) << threads;
    const SubpixelState state = model->snapshot();
    EXPECT_EQ(state.labels, expected.labels) << threads;
    EXPECT_EQ(state.pixel_costs, expected.pixel_costs) << threads;
    ASSERT_EQ(state.regions.size(), expected.regions.size());
    for (std::size_t r = 0; r < state.regions.size(); ++r) {
      const SubpixelRegion& a = state.regions[r];
      const SubpixelRegion& b = expected.regions[r];
      EXPECT_TRUE(a.band == b.band && a.count == b.count && a.interior_count == b.interior_count &&
                  a.interior_sums == b.interior_sums && a.region_cost == b.region_cost)
          << "region " << r << " on " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace quillory
