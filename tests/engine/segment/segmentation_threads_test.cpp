// The renumbering's thread count must never show in a segmentation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "engine/document/settings.h"
#include "engine/segment/segmentation.h"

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
    for (std::size_t k = 1; k < results.size(); ++k) {
      EXPECT_EQ(results[k].labels, results[0].labels) << c.name;
      EXPECT_EQ(results[k].counts, results[0].counts) << c.name;
      EXPECT_EQ(results[k].sums, results[0].sums) << c.name;
      EXPECT_EQ(results[k].palette, results[0].palette) << c.name;
      EXPECT_EQ(results[k].color_indices, results[0].color_indices) << c.name;
    }
  }
}

}  // namespace
}  // namespace quillory
