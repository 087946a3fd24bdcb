// The request interface's segment map: its size and identifier checks and
// the four-connected flood fill, which never steps across a row's end.

#include "engine/document/pixel_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quillory::pixel_map {
namespace {

std::vector<std::int32_t> segments_of(const PixelMap& map) { return {map.segments().begin(), map.segments().end()}; }

TEST(PixelMap, RefusesSizesAndIdentifiersItCannotHold) {
  struct Case {
    std::uint64_t width;
    std::uint64_t height;
    std::vector<std::int64_t> segments;
    const char* message;
  };
  constexpr const char* kSize = "Map width and height must be positive int32 integers.";
  constexpr const char* kCount = "Map segments must contain exactly width * height identifiers.";
  const std::vector<Case> cases = {
      {0, 1, {}, kSize},
      {1, 0, {}, kSize},
      {2147483648u, 1, {1}, kSize},
      {3, 1, {1, 1}, kCount},
      {1, 2, {1, 1, 1}, kCount},
      // Each side fits 32 bits but the pixel count does not: refused before
      // the list length is even compared.
      {65536, 32768, {1}, kCount},
      {2, 1, {1, 2147483648}, "Each segment identifier must be a signed int32 integer."},
      {2, 1, {-2147483649, 1}, "Each segment identifier must be a signed int32 integer."},
  };
  for (const Case& c : cases) {
    auto map = PixelMap::create(c.width, c.height, c.segments);
    ASSERT_FALSE(map) << c.width << " x " << c.height;
    EXPECT_EQ(map.error().message, c.message) << c.width << " x " << c.height;
  }
  auto extremes = PixelMap::create(2, 1, std::vector<std::int64_t>{-2147483648, 2147483647});
  ASSERT_TRUE(extremes);
  EXPECT_EQ(segments_of(*extremes), (std::vector<std::int32_t>{-2147483648, 2147483647}));
}

TEST(PixelMap, FillsARowAndRefusesBadSeedsAndReplacements) {
  auto map = PixelMap::create(3, 1, std::vector<std::int64_t>{1, 1, 1});
  ASSERT_TRUE(map);
  struct Refusal {
    std::int64_t seed;
    std::int64_t replacement;
    const char* message;
  };
  const std::vector<Refusal> refusals = {
      {3, 2, "Fill seed must be a valid row-major pixel index."},
      {-1, 2, "Fill seed must be a valid row-major pixel index."},
      {0, 2147483648, "Replacement must be a signed int32 identifier."},
      {0, 1, "Replacement must differ from the seed segment."},
  };
  for (const Refusal& r : refusals) {
    auto filled = map->flood_fill(r.seed, r.replacement);
    ASSERT_FALSE(filled) << r.seed << " " << r.replacement;
    EXPECT_EQ(filled.error().message, r.message);
    EXPECT_EQ(segments_of(*map), (std::vector<std::int32_t>{1, 1, 1}));  // untouched
  }
  ASSERT_TRUE(map->flood_fill(0, 2));
  EXPECT_EQ(segments_of(*map), (std::vector<std::int32_t>{2, 2, 2}));
}

// Row-major neighbours by index alone would join the last pixel of a row to
// the first of the next; the fill must not.
TEST(PixelMap, FillDoesNotWrapAcrossRows) {
  const std::vector<std::int64_t> segments = {1, 2, 1,   //
                                              1, 2, 2};  //
  struct Case {
    std::int64_t seed;
    std::vector<std::int32_t> expected;
  };
  const std::vector<Case> cases = {
      {2, {1, 2, 9, 1, 2, 2}},  // last column: its right neighbour is no pixel
      {3, {9, 2, 1, 9, 2, 2}},  // first column: its left neighbour is no pixel
      {1, {1, 9, 1, 1, 9, 9}},  // down, then right within the row
  };
  for (const Case& c : cases) {
    auto map = PixelMap::create(3, 2, segments);
    ASSERT_TRUE(map);
    ASSERT_TRUE(map->flood_fill(c.seed, 9));
    EXPECT_EQ(segments_of(*map), c.expected) << "seed " << c.seed;
  }
}

}  // namespace
}  // namespace quillory::pixel_map
