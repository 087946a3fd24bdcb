#include "engine/decode/tiff/tiff_legacy_codecs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillory {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string next_error(const Bytes& data, std::uint64_t w, std::uint64_t rows) {
  auto r = tiff_legacy_codecs::decode_next(data, w, rows);
  return r ? "(decoded)" : r.error().message;
}

TEST(TiffLegacyCodecs, NextRows) {
  // W = 5: rows of 2 bytes, 255 where nothing is written.
  EXPECT_EQ(*tiff_legacy_codecs::decode_next(Bytes{0x00, 0x12, 0x34}, 5, 1), (Bytes{0x12, 0x34}));
  EXPECT_EQ(*tiff_legacy_codecs::decode_next(Bytes{0xC5}, 5, 1), (Bytes{0xFF, 0xC0}));
  // Run 05: five pixels of 0 end the row; the next byte starts the next row.
  EXPECT_EQ(*tiff_legacy_codecs::decode_next(Bytes{0x05, 0xC9}, 5, 2), (Bytes{0x00, 0x00, 0xFF, 0xC0}));
  // Runs mixing colours: 2 of colour 1, then 3 of colour 2.
  EXPECT_EQ(*tiff_legacy_codecs::decode_next(Bytes{0x42, 0x83}, 5, 1), (Bytes{0x5A, 0x80}));
  // Span: offset 1, count 1 leaves byte 0 at 255.
  EXPECT_EQ(*tiff_legacy_codecs::decode_next(Bytes{0x40, 0, 1, 0, 1, 0x77}, 5, 1), (Bytes{0xFF, 0x77}));
  EXPECT_EQ(next_error({0x00, 0x12}, 5, 1), "TIFF NeXT row is incomplete.");
  EXPECT_EQ(next_error({}, 5, 1), "TIFF NeXT row is incomplete.");
  EXPECT_EQ(next_error({0x40, 0, 1}, 5, 1), "TIFF NeXT row is incomplete.");
  EXPECT_EQ(next_error({0x40, 0, 1, 0, 2, 1, 2}, 5, 1), "TIFF NeXT span exceeds its row.");
  EXPECT_EQ(next_error({0x40, 0, 0, 0, 2, 1}, 5, 1), "TIFF NeXT row is incomplete.");
  EXPECT_EQ(next_error({0xC2}, 5, 1), "TIFF NeXT row is incomplete.");
}

TEST(TiffLegacyCodecs, ThunderScanRows) {
  std::vector<std::uint8_t> scratch;
  EXPECT_EQ(*tiff_legacy_codecs::decode_thunder(Bytes{0xC1, 0xC2, 0xC3}, 3, 1, scratch), (Bytes{0x12, 0x30}));
  // W = 4: raw 5 then a run of 3 to the row end: byte 0 = 55, byte 1 keeps the
  // scratch row's earlier content (0 first, the previous row's byte later).
  scratch.clear();
  const Bytes data = {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0x03};
  EXPECT_EQ(*tiff_legacy_codecs::decode_thunder(data, 4, 2, scratch), (Bytes{0x12, 0x34, 0x55, 0x34}));
  // Deltas: raw 8, then 2-bit deltas +1, none, -1 and 3-bit deltas +3, -2.
  scratch.clear();
  EXPECT_EQ(*tiff_legacy_codecs::decode_thunder(Bytes{0xC8, 0x5B, 0x9E}, 5, 1, scratch), (Bytes{0x89, 0x8B, 0x90}));
  // A run in the middle of a row: raw 1, run 2 (odd start), raw 7.
  scratch.clear();
  EXPECT_EQ(*tiff_legacy_codecs::decode_thunder(Bytes{0xC1, 0x02, 0xC7}, 4, 1, scratch), (Bytes{0x11, 0x17}));
  struct Case {
    Bytes data;
    std::uint64_t w;
    std::string message;
  };
  const Case cases[] = {
      {{}, 4, "TIFF ThunderScan row is incomplete."},
      {{0xC1}, 4, "TIFF ThunderScan row is incomplete."},
      {{0x05}, 4, "TIFF ThunderScan run exceeds its row."},
      {{0xC1, 0xC1, 0xC1, 0x40}, 4, "TIFF ThunderScan command exceeds its row."},
      {{0xC1, 0xC1, 0xC1, 0x80}, 4, "TIFF ThunderScan command exceeds its row."},
  };
  for (const Case& c : cases) {
    scratch.clear();
    auto r = tiff_legacy_codecs::decode_thunder(c.data, c.w, 1, scratch);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
}

}  // namespace
}  // namespace quillory
