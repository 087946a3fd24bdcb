#include "engine/decode/tiff/tiff_fax.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillory {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Packs a string of '0' and '1' (spaces ignored) MSB first, zero padded.
Bytes bits(std::string_view s) {
  Bytes out;
  int n = 0;
  for (char c : s) {
    if (c == ' ') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= static_cast<std::uint8_t>(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

std::string fax_error(const Bytes& data, std::uint64_t w, std::uint64_t rows, std::uint64_t comp,
                      std::uint32_t t4 = 0) {
  auto r = tiff_fax::decode_fax(data, w, rows, comp, 1, t4);
  return r ? "(decoded)" : r.error().message;
}

TEST(TiffFax, CodeTablesArePrefixFreeAndComplete) {
  // Each trie holds 64 terminating, 27 make-up and 13 extended codes, and no
  // code is the prefix of another (no entry below an entry).
  for (const auto* trie : {&tiff_fax::tables().white, &tiff_fax::tables().black}) {
    int count = 0;
    for (std::size_t node = 2; node < trie->size(); ++node) {
      if ((*trie)[node] == 0) continue;
      ++count;
      for (std::size_t up = node / 2; up >= 2; up /= 2) ASSERT_EQ((*trie)[up], 0) << node;
    }
    EXPECT_EQ(count, 104);
  }
  // A few codes written down from the recommendation by hand.
  auto at = [](std::string_view code) {
    std::size_t node = 1;
    for (char c : code) node = 2 * node + (c == '1');
    return node;
  };
  EXPECT_EQ(tiff_fax::tables().white[at("00110101")], 1);  // white 0
  EXPECT_EQ(tiff_fax::tables().white[at("0111")], 3);      // white 2 (node 23)
  EXPECT_EQ(at("0111"), 23u);
  EXPECT_EQ(tiff_fax::tables().white[at("010011011")], 1729);      // white 1728
  EXPECT_EQ(tiff_fax::tables().black[at("0000110111")], 1);        // black 0
  EXPECT_EQ(tiff_fax::tables().black[at("0000001100101")], 1729);  // black 1728
  EXPECT_EQ(tiff_fax::tables().black[at("000000011111")], 2561);   // extended 2560
}

TEST(TiffFax, LongRunsAndScanlineLimit) {
  // Two extended make-up codes (1792 each) and white 10 = 3594 white pixels,
  // then black 384 + 22 = 406 to end a 4000-pixel row.
  const Bytes row = bits("00000001000 00000001000 00111 000000110100 00000110111");
  auto r = tiff_fax::decode_fax(row, 4000, 1, 2, 1, 0);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->size(), 500u);
  for (std::size_t i = 0; i < 500; ++i) {
    // Pixel 3594 starts byte 449 at bit 2.
    const std::uint8_t want = i < 449 ? 0x00 : i == 449 ? 0x3F : 0xFF;
    ASSERT_EQ((*r)[i], want) << i;
  }
  EXPECT_EQ(fax_error(row, 3000, 1, 2), "TIFF CCITT run exceeds the scanline.");
}

TEST(TiffFax, ModifiedHuffmanAlignment) {
  // W = 5: white 3 (1000), black 2 (11): 6 bits per row, pixels 00011; then white 2 (0111), black 3 (10).
  // Compression 2 starts the next row at the next byte, 32771 at the next
  // even byte.
  const Bytes want = {0x18, 0x38};
  EXPECT_EQ(*tiff_fax::decode_fax(bits("1000 11 00 0111 10"), 5, 2, 2, 1, 0), want);
  EXPECT_EQ(*tiff_fax::decode_fax(bits("1000 11 00 00000000 0111 10"), 5, 2, 32771, 1, 0), want);
  // Bit-reversed bytes with FillOrder 2 give the same rows.
  Bytes reversed = bits("1000 11 00 0111 10");
  for (auto& b : reversed) {
    std::uint8_t r = 0;
    for (int k = 0; k < 8; ++k) r |= static_cast<std::uint8_t>(((b >> k) & 1) << (7 - k));
    b = r;
  }
  EXPECT_EQ(*tiff_fax::decode_fax(reversed, 5, 2, 2, 2, 0), want);
}

TEST(TiffFax, Group3EndOfLineCodes) {
  // W = 8: white 8 is 10011.
  EXPECT_EQ(*tiff_fax::decode_fax(bits("000000000001 10011 000000000001 10011"), 8, 2, 3, 1, 0), (Bytes{0, 0}));
  // 20 zero bits of fill before the 1 are accepted.
  EXPECT_EQ(*tiff_fax::decode_fax(bits("00000000000000000000 1 10011"), 8, 1, 3, 1, 0), (Bytes{0}));
  EXPECT_EQ(fax_error(bits("0000000000 1 10011"), 8, 1, 3), "TIFF Group3 end-of-line code is missing.");
  // T4Options bit 0: the tag bit 0 selects a two-dimensional row; against the
  // white reference row V0 ends it at once, and tag bit 1 a one-dimensional one.
  EXPECT_EQ(*tiff_fax::decode_fax(bits("000000000001 0 1 000000000001 1 0111 011 0111"), 8, 2, 3, 1, 1),
            (Bytes{0x00, 0x3C}));
}

TEST(TiffFax, TwoDimensionalModes) {
  // W = 8. Row 1: horizontal (white 2, black 4) then V0: 00111100.
  // Row 2: V0 V0 V0 repeats it. Row 3: pass to 6, then V0: all white.
  const Bytes data = bits("001 0111 011 1  1 1 1  0001 1");
  EXPECT_EQ(*tiff_fax::decode_fax(data, 8, 3, 4, 1, 0), (Bytes{0x3C, 0x3C, 0x00}));
  // Row 2 shifted: VR1 (a1 = 3), VL1 (a1 = 5), V0: 00011000.
  EXPECT_EQ(*tiff_fax::decode_fax(bits("001 0111 011 1  011 010 1"), 8, 2, 4, 1, 0), (Bytes{0x3C, 0x18}));
  // A first row coded as V0 alone is all white.
  EXPECT_EQ(*tiff_fax::decode_fax(bits("1"), 8, 1, 4, 1, 0), (Bytes{0}));
}

TEST(TiffFax, Errors) {
  struct Case {
    const char* what;
    Bytes data;
    std::uint64_t w, rows, comp;
    std::string message;
  };
  const Case cases[] = {
      {"no bits", {}, 8, 1, 2, "TIFF CCITT bitstream is incomplete."},
      {"no mode bits", {}, 8, 1, 4, "TIFF CCITT bitstream is incomplete."},
      {"13 zero bits", bits("0000000000000"), 8, 1, 2, "TIFF CCITT run code is invalid."},
      {"end of line in an MH row", bits("000000000001"), 8, 1, 2, "TIFF CCITT run code is invalid."},
      {"run beyond", bits("1011"), 3, 1, 2, "TIFF CCITT run exceeds the scanline."},
      {"VR1 past the end", bits("011"), 8, 1, 4, "TIFF CCITT transition is outside the scanline."},
      {"horizontal past the end", bits("001 10011 11"), 8, 1, 4, "TIFF CCITT transition is outside the scanline."},
      {"extension code", bits("0000001 111"), 8, 1, 4, "TIFF CCITT two-dimensional code is unsupported or invalid."},
      {"seven zeros", bits("0000000 1"), 8, 1, 4, "TIFF CCITT two-dimensional code is unsupported or invalid."},
      {"G3 out of bits", bits("00000"), 8, 1, 3, "TIFF CCITT bitstream is incomplete."},
  };
  for (const Case& c : cases) EXPECT_EQ(fax_error(c.data, c.w, c.rows, c.comp), c.message) << c.what;
}

TEST(TiffFax, RowPaddingStaysZero) {
  // W = 10, black 10 (0000100): bytes FF C0, the 6 low bits of the second 0.
  EXPECT_EQ(*tiff_fax::decode_fax(bits("00110101 0000100"), 10, 1, 2, 1, 0), (Bytes{0xFF, 0xC0}));
}

}  // namespace
}  // namespace quillory
