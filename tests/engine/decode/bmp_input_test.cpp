#include "engine/decode/bmp_input.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/decode/image_input.h"

namespace quillory {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = v & 0xFF;
  b[at + 1] = v >> 8;
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int k = 0; k < 4; ++k) b[at + k] = (v >> (8 * k)) & 0xFF;
}
void append32(Bytes& b, std::uint32_t v) { put32(b, b.size(), v); }

// A bitmap assembled in the test: information header, the bytes between it and
// the pixel data (masks after a 40-byte header, the colour table), pixel data.
struct Bmp {
  Bytes info;
  Bytes between;
  Bytes pixels;
  Bytes prefix;  // e.g. bitmap-array headers in front of the file header

  Bytes bytes() const {
    Bytes out = prefix;
    const std::size_t i = out.size();
    out.push_back('B');
    out.push_back('M');
    put32(out, i + 2, static_cast<std::uint32_t>(14 + info.size() + between.size() + pixels.size()));
    put32(out, i + 6, 0);
    put32(out, i + 10, static_cast<std::uint32_t>(i + 14 + info.size() + between.size()));
    out.insert(out.end(), info.begin(), info.end());
    out.insert(out.end(), between.begin(), between.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
  }
};

// Windows information header (40 bytes or longer) or OS/2 2.x (64 bytes).
Bmp windows(std::uint32_t size, std::int32_t w, std::int32_t h, std::uint16_t bits, std::uint32_t compression = 0,
            std::uint32_t colors_used = 0) {
  Bmp b;
  b.info.assign(size, 0);
  put32(b.info, 0, size);
  put32(b.info, 4, static_cast<std::uint32_t>(w));
  put32(b.info, 8, static_cast<std::uint32_t>(h));
  put16(b.info, 12, 1);
  put16(b.info, 14, bits);
  put32(b.info, 16, compression);
  put32(b.info, 32, colors_used);
  return b;
}

// OS/2 1.x core header.
Bmp core(std::uint16_t w, std::uint16_t h, std::uint16_t bits) {
  Bmp b;
  b.info.assign(12, 0);
  put32(b.info, 0, 12);
  put16(b.info, 4, w);
  put16(b.info, 6, h);
  put16(b.info, 8, 1);
  put16(b.info, 10, bits);
  return b;
}

// Colour table entries given as 0xRRGGBB, written blue, green, red (and a zero byte for quads).
Bytes table(std::initializer_list<std::uint32_t> rgb, bool quads = true) {
  Bytes t;
  for (std::uint32_t c : rgb) {
    t.push_back(c & 0xFF);
    t.push_back((c >> 8) & 0xFF);
    t.push_back((c >> 16) & 0xFF);
    if (quads) t.push_back(0);
  }
  return t;
}

// Expected pixels given as 0xAARRGGBB, turned into BGRA bytes.
Bytes bgra(std::initializer_list<std::uint32_t> argb) {
  Bytes out;
  for (std::uint32_t c : argb) {
    out.push_back(c & 0xFF);
    out.push_back((c >> 8) & 0xFF);
    out.push_back((c >> 16) & 0xFF);
    out.push_back(c >> 24);
  }
  return out;
}

// Bit replication of an n-bit channel value onto 8 bits, the textbook widening.
std::uint32_t widen(std::uint32_t v, int n) {
  std::uint32_t out = 0;
  for (int shift = 8 - n; shift > -n; shift -= n) out |= shift >= 0 ? v << shift : v >> -shift;
  return out & 0xFF;
}

struct DecodeCase {
  std::string name;
  Bytes file;
  std::uint64_t width, height;
  Bytes pixels;
  bool has_alpha = false;
};

std::vector<DecodeCase> decode_cases() {
  std::vector<DecodeCase> cases;
  auto add = [&](std::string name, const Bmp& bmp, std::uint64_t w, std::uint64_t h, Bytes px, bool alpha = false) {
    cases.push_back({std::move(name), bmp.bytes(), w, h, std::move(px), alpha});
  };

  {  // 1x1 24-bit, bottom-up and top-down
    Bmp b = windows(40, 1, 1, 24);
    b.pixels = {0x30, 0x20, 0x10, 0};
    add("24-bit 1x1", b, 1, 1, bgra({0xFF102030}));
    Bmp t = windows(40, 1, -1, 24);
    t.pixels = b.pixels;
    add("24-bit 1x1 top-down", t, 1, 1, bgra({0xFF102030}));
  }
  {  // 2x2 24-bit: rows of 6 bytes padded to 8, stored bottom row first
    Bmp b = windows(40, 2, 2, 24);
    b.pixels = {3, 3, 3, 4, 4, 4, 0, 0, 1, 1, 1, 2, 2, 2, 0, 0};
    add("24-bit bottom-up rows", b, 2, 2, bgra({0xFF010101, 0xFF020202, 0xFF030303, 0xFF040404}));
    Bmp t = windows(40, 2, -2, 24);
    t.pixels = b.pixels;
    add("24-bit top-down rows", t, 2, 2, bgra({0xFF030303, 0xFF040404, 0xFF010101, 0xFF020202}));
  }
  {  // 1-bit, 9 pixels: packed most significant bit first across two bytes
    Bmp b = windows(40, 9, 1, 1);
    b.between = table({0x000000, 0xFFFFFF});
    b.pixels = {0b10110000, 0b10000000, 0, 0};
    const std::uint32_t K = 0xFF000000, W = 0xFFFFFFFF;
    add("1-bit", b, 9, 1, bgra({W, K, W, W, K, K, K, K, W}));
  }
  {  // 2-bit with a 4-entry table
    Bmp b = windows(40, 5, 1, 2);
    b.between = table({0x000001, 0x000002, 0x000003, 0x000004});
    b.pixels = {0b00011011, 0b10000000, 0, 0};
    add("2-bit", b, 5, 1, bgra({0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004, 0xFF000003}));
  }
  {  // 4-bit, two rows bottom-up
    Bmp b = windows(40, 3, 2, 4, 0, 3);
    b.between = table({0x111111, 0x222222, 0x333333});
    b.pixels = {0x01, 0x20, 0, 0, 0x22, 0x10, 0, 0};
    add("4-bit", b, 3, 2, bgra({0xFF333333, 0xFF333333, 0xFF222222, 0xFF111111, 0xFF222222, 0xFF333333}));
  }
  {  // 8-bit with a short table (colours used)
    Bmp b = windows(40, 3, 1, 8, 0, 3);
    b.between = table({0xAA0000, 0x00BB00, 0x0000CC});
    b.pixels = {2, 0, 1, 0};
    add("8-bit colours used", b, 3, 1, bgra({0xFF0000CC, 0xFFAA0000, 0xFF00BB00}));
  }
  {  // OS/2 1.x: three-byte table entries, full table for the depth
    Bmp b = core(2, 1, 1);
    b.between = table({0x102030, 0x405060}, false);
    b.pixels = {0b01000000, 0, 0, 0};
    add("OS/2 1.x 1-bit", b, 2, 1, bgra({0xFF102030, 0xFF405060}));
    Bmp c = core(1, 1, 24);
    c.pixels = {1, 2, 3, 0};
    add("OS/2 1.x 24-bit", c, 1, 1, bgra({0xFF030201}));
  }
  {  // OS/2 1.x height of 65535 stored as 0xFFFF reads as -1: one top-down row
    Bmp b = core(1, 0xFFFF, 24);
    b.pixels = {9, 8, 7, 0};
    add("OS/2 1.x negative height", b, 1, 1, bgra({0xFF070809}));
  }
  {  // OS/2 2.x: three-byte entries; its field at offset 52 is not an alpha mask
    Bmp b = windows(64, 2, 1, 8, 0, 2);
    put32(b.info, 52, 0x12345678);
    b.between = table({0x010203, 0x040506}, false);
    b.pixels = {1, 0, 0, 0};
    add("OS/2 2.x 8-bit", b, 2, 1, bgra({0xFF040506, 0xFF010203}), false);
  }
  {  // V2 header (52 bytes) with bit fields: offset 52 is already pixel data
    Bmp b = windows(52, 1, 1, 32, 3);
    put32(b.info, 40, 0xFF0000);
    put32(b.info, 44, 0x00FF00);
    put32(b.info, 48, 0x0000FF);
    b.pixels = {0x44, 0x33, 0x22, 0x11};
    add("V2 bit fields", b, 1, 1, bgra({0xFF223344}), false);
  }
  {  // V3 header (56 bytes) carries the alpha mask
    Bmp b = windows(56, 1, 1, 32, 3);
    put32(b.info, 40, 0xFF0000);
    put32(b.info, 44, 0x00FF00);
    put32(b.info, 48, 0x0000FF);
    put32(b.info, 52, 0xFF000000);
    b.pixels = {0x44, 0x33, 0x22, 0x11};
    add("V3 alpha mask", b, 1, 1, bgra({0x11223344}), true);
  }
  {  // V5 with bit fields and alpha mask FF000000; the same header uncompressed
    Bmp b = windows(124, 2, 1, 32, 3);
    put32(b.info, 40, 0xFF0000);
    put32(b.info, 44, 0x00FF00);
    put32(b.info, 48, 0x0000FF);
    put32(b.info, 52, 0xFF000000);
    b.pixels = {0x10, 0x20, 0x30, 0x80, 0x01, 0x02, 0x03, 0xFF};
    add("V5 alpha 0x80", b, 2, 1, bgra({0x80302010, 0xFF030201}), true);
    put32(b.info, 16, 0);
    add("V5 uncompressed alpha ignored", b, 2, 1, bgra({0xFF302010, 0xFF030201}), true);
  }
  {  // 16-bit default 5-5-5: 7FFF is white, each 5-bit field widened
    Bmp b = windows(40, 4, 1, 16);
    b.pixels = {0xFF, 0x7F, 0x00, 0x7C, 0x10, 0x02, 0x00, 0x00};
    add("16-bit 555", b, 4, 1,
        bgra({0xFFFFFFFF, 0xFFFF0000, 0xFF000000 | (widen(16, 5) << 8) | widen(16, 5), 0xFF000000}));
  }
  {  // 16-bit bit fields 5-6-5: green widened from 6 bits
    Bmp b = windows(40, 3, 1, 16, 3);
    append32(b.between, 0xF800);
    append32(b.between, 0x07E0);
    append32(b.between, 0x001F);
    b.pixels = {0xE0, 0x07, 0x20, 0x00, 0x11, 0x88, 0, 0};  // 07E0, 0020, 8811
    add("16-bit 565", b, 3, 1,
        bgra({0xFF00FF00, 0xFF000000 | (widen(1, 6) << 8),
              0xFF000000 | (widen(0x11, 5) << 16) | (widen(0, 6) << 8) | widen(0x11, 5)}));
  }
  {  // 32-bit bit fields of 5 bits are widened as in 16-bit images (31 gives 255)
    Bmp b = windows(40, 2, 1, 32, 3);
    append32(b.between, 0x7C00);
    append32(b.between, 0x03E0);
    append32(b.between, 0x001F);
    b.pixels = {0xFF, 0x7F, 0, 0, 0x10, 0x02, 0, 0};  // 7FFF, 0210
    add("32-bit 5-bit fields", b, 2, 1, bgra({0xFFFFFFFF, 0xFF000000 | (widen(16, 5) << 8) | widen(16, 5)}));
  }
  {  // OS/2 bitmap array: the colour table follows the bitmap's own header
    Bmp b = windows(40, 1, 1, 8, 0, 2);
    b.prefix = {'B', 'A', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    b.between = table({0x000000, 0xABCDEF});
    b.pixels = {1, 0, 0, 0};
    add("bitmap array", b, 1, 1, bgra({0xFFABCDEF}));
  }
  {  // RLE8 with every command: run, absolute run with padding, end of line, delta, end of bitmap
    Bmp b = windows(40, 4, 3, 8, 1, 4);
    b.between = table({0x000000, 0x111111, 0x222222, 0x333333});
    b.pixels = {
        1, 1,              // row 0: 1
        0, 3, 2, 3, 2, 0,  // absolute 2 3 2 and a padding byte; the line is full
        0, 0,              // end of line -> row 1
        0, 2, 1, 1,        // delta right 1, down 1 -> row 2, column 1
        1, 3,              // 3 at column 1
        0, 1,              // end of bitmap
    };
    // File row 0 is the bottom row; unwritten pixels keep index 0.
    const std::uint32_t A = 0xFF000000, B = 0xFF111111, C = 0xFF222222, D = 0xFF333333;
    add("RLE8 commands", b, 4, 3, bgra({A, D, A, A, A, A, A, A, B, C, D, C}));
  }
  {  // RLE8 run longer than its line continues on the next; no end-of-bitmap needed
    Bmp b = windows(40, 2, -2, 8, 1, 2);
    b.between = table({0x000000, 0xFFFFFF});
    b.pixels = {3, 1, 0, 1};
    const std::uint32_t K = 0xFF000000, W = 0xFFFFFFFF;
    add("RLE8 run wraps", b, 2, 2, bgra({W, W, W, K}));
    Bmp e = windows(40, 2, -2, 8, 1, 2);
    e.between = b.between;
    e.pixels = {1, 1, 0, 0, 1, 1, 0, 0};
    add("RLE8 ends after last line", e, 2, 2, bgra({W, K, W, K}));
  }
  {  // RLE4: runs alternate nibbles; absolute runs of 3 (2 bytes) and 5 (3 bytes + padding)
    Bmp b = windows(40, 8, -2, 4, 2, 6);
    b.between = table({0x000000, 0x111111, 0x222222, 0x333333, 0x444444, 0x555555});
    b.pixels = {3, 0x12, 0, 3, 0x34, 0x50, 0, 0, 0, 5, 0x54, 0x32, 0x10, 0, 0, 1};
    const std::uint32_t c[6] = {0xFF000000, 0xFF111111, 0xFF222222, 0xFF333333, 0xFF444444, 0xFF555555};
    add("RLE4 commands", b, 8, 2,
        bgra({c[1], c[2], c[1], c[3], c[4], c[5], c[0], c[0], c[5], c[4], c[3], c[2], c[1], c[0], c[0], c[0]}));
  }
  return cases;
}

TEST(BmpInput, DecodesEveryHeaderDepthAndEncoding) {
  for (const DecodeCase& c : decode_cases()) {
    SCOPED_TRACE(c.name);
    auto r = image_input::decode_image(c.file);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->format, "bmp");
    EXPECT_EQ(r->width, c.width);
    EXPECT_EQ(r->height, c.height);
    EXPECT_EQ(r->has_alpha, c.has_alpha);
    EXPECT_EQ(r->pixels, c.pixels);
  }
}

TEST(BmpInput, SignatureTopBitsAreIgnored) {
  Bmp b = windows(40, 1, 1, 24);
  b.pixels = {1, 2, 3, 0};
  Bytes file = b.bytes();
  file[0] |= 0x80;
  file[1] |= 0x80;
  auto r = image_input::decode_image(file);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->pixels, bgra({0xFF030201}));
}

TEST(BmpInput, MaskQuantumWidensFieldsAlikeInBothDepths) {
  struct Case {
    std::uint32_t mask;
    unsigned channel;
    std::uint32_t pixel;
    std::uint8_t expected;
  };
  const Case cases[] = {
      {0x001F, 2, 0x001F, 255},  {0x001F, 2, 0x0010, static_cast<std::uint8_t>(widen(16, 5))},
      {0x07E0, 1, 0x07E0, 255},  {0x07E0, 1, 0x0020, static_cast<std::uint8_t>(widen(1, 6))},
      {0x00FF, 0, 0x0080, 0x80}, {0, 3, 0xFFFF, 0},
  };
  for (const Case& c : cases) {
    for (unsigned bits : {16u, 32u}) {
      auto q = bmp_input::MaskQuantum::make(c.mask, bits, c.channel);
      ASSERT_TRUE(q);
      EXPECT_EQ(q->apply(c.pixel), c.expected) << std::hex << c.mask << " " << c.pixel << " bits " << bits;
    }
  }
  // Wide 32-bit fields keep their top bits: a 10-bit 1023 is 255, 512 is 128.
  auto wide = bmp_input::MaskQuantum::make(0x3FF00000, 32, 0);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->apply(0x3FF00000), 255);
  EXPECT_EQ(wide->apply(0x20000000), 128);
  auto full = bmp_input::MaskQuantum::make(0xFFFFFFFF, 32, 0);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, "Unsupported BMP full-word mask.");
}

// The widening worked out as text: the field's binary digits written again and
// again until eight digits stand.
std::uint8_t repeated_digits(std::uint32_t value, unsigned width) {
  std::string field;
  for (unsigned bit = width; bit-- > 0;) field += (value >> bit) & 1 ? '1' : '0';
  std::string digits;
  while (digits.size() < 8) digits += field;
  return static_cast<std::uint8_t>(std::stoi(digits.substr(0, 8), nullptr, 2));
}

TEST(BmpInput, NarrowFieldsReachFullScaleAtEveryWidthInBothDepths) {
  // One bit-field image per depth, channel and field width: a row holding
  // every value of the field, the other channels' masks empty.
  for (unsigned bits : {16u, 32u}) {
    for (unsigned channel = 0; channel < 4; ++channel) {
      for (unsigned width = 1; width <= 7; ++width) {
        const unsigned count = 1u << width;
        const unsigned offset = bits - width - channel;  // a field away from both ends of the word
        Bmp b = windows(108, static_cast<std::int32_t>(count), 1, static_cast<std::uint16_t>(bits), 3);
        put32(b.info, 40 + 4 * channel, ((1u << width) - 1) << offset);
        for (std::uint32_t value = 0; value < count; ++value) {
          const std::uint32_t word = value << offset;
          for (unsigned k = 0; k < bits / 8; ++k) b.pixels.push_back(static_cast<std::uint8_t>(word >> (8 * k)));
        }
        while (b.pixels.size() % 4 != 0) b.pixels.push_back(0);
        auto r = bmp_input::decode_bmp(b.bytes());
        ASSERT_TRUE(r) << r.error().message;
        for (std::uint32_t value = 0; value < count; ++value) {
          const std::uint8_t* px = &r->pixels[value * 4];
          // BGRA order: red is byte 2, green 1, blue 0, alpha 3.
          const unsigned byte = channel == 3 ? 3 : 2 - channel;
          for (unsigned c = 0; c < 4; ++c) {
            const std::uint8_t want = c == byte ? repeated_digits(value, width) : c == 3 ? 255 : 0;
            EXPECT_EQ(px[c], want) << bits << "-bit, channel " << channel << ", width " << width << ", value " << value
                                   << ", byte " << c;
          }
        }
      }
    }
  }
}

TEST(BmpInput, FieldsOfKnownPixelFormatsReachFullScale) {
  // An opaque A1R5G5B5 pixel, a full 4-bit field, a 4-bit 8, a full 2-bit
  // alpha and a full 6-bit red.
  struct Case {
    const char* what;
    unsigned bits;
    std::uint32_t masks[4];  // red, green, blue, alpha
    std::uint32_t pixel;
    std::uint32_t argb;
  };
  const Case cases[] = {
      {"A1R5G5B5 opaque white", 16, {0x7C00, 0x03E0, 0x001F, 0x8000}, 0xFFFF, 0xFFFFFFFF},
      {"A4R4G4B4 full and eight", 16, {0x0F00, 0x00F0, 0x000F, 0xF000}, 0xF8F0, 0xFF88FF00},
      {"A2R10G10B10 full alpha", 32, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}, 0xFFF003FF, 0xFFFF00FF},
      {"R6G5B5 full red", 16, {0xFC00, 0x03E0, 0x001F, 0}, 0xFC00, 0xFFFF0000},
  };
  for (const Case& c : cases) {
    Bmp b = windows(108, 1, 1, static_cast<std::uint16_t>(c.bits), 3);
    for (unsigned k = 0; k < 4; ++k) put32(b.info, 40 + 4 * k, c.masks[k]);
    append32(b.pixels, c.pixel);
    auto r = bmp_input::decode_bmp(b.bytes());
    ASSERT_TRUE(r) << c.what << ": " << r.error().message;
    EXPECT_EQ(r->pixels, bgra({c.argb})) << c.what;
  }
}

struct ErrorCase {
  std::string name;
  Bytes file;
  std::string message;
};

std::vector<ErrorCase> error_cases() {
  const std::string dims = "Decoded image dimensions must be positive int32 values with an int32 pixel count.";
  const std::string encoding = "This BMP pixel encoding is not implemented.";
  const std::string table_msg = "BMP color table is incomplete.";
  const std::string data = "BMP pixel data is incomplete.";
  const std::string rle = "BMP RLE command is incomplete.";
  const std::string index = "BMP palette index is outside its color table.";
  const std::string mask = "Unsupported BMP full-word mask.";
  std::vector<ErrorCase> cases;
  auto add = [&](std::string name, Bytes file, std::string msg) {
    cases.push_back({std::move(name), std::move(file), std::move(msg)});
  };
  auto rgb24 = [](std::int32_t w, std::int32_t h) {
    Bmp b = windows(40, w, h, 24);
    b.pixels.assign(16, 0);
    return b;
  };

  add("array header cut", {'B', 'A', 0, 0, 0, 0, 0, 0, 0, 0}, "BMP array header is incomplete.");
  add("header cut", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "BMP header is incomplete.");
  {
    Bytes f(14, 0);
    f[0] = 'B';
    f[1] = 'A';
    Bytes rest = rgb24(1, 1).bytes();
    rest[0] = 'X';
    f.insert(f.end(), rest.begin(), rest.end());
    add("no identifier after array header", f, "BMP bitmap identifier is missing.");
  }
  {
    Bmp b = windows(40, 1, 1, 24);
    put32(b.info, 0, 16);
    b.pixels.assign(16, 0);
    add("16-byte header", b.bytes(), "This BMP header version is not implemented.");
    Bytes f = windows(124, 1, 1, 24).bytes();
    f.resize(14 + 100);
    add("V5 header cut", f, "BMP information header is incomplete.");
  }
  add("width 0", rgb24(0, 1).bytes(), dims);
  add("width negative", rgb24(-1, 1).bytes(), dims);
  add("height 0", rgb24(1, 0).bytes(), dims);
  add("height int32 min", rgb24(1, INT32_MIN).bytes(), dims);
  add("46341 squared", rgb24(46341, 46341).bytes(), dims);
  {
    Bmp b = core(0x8000, 1, 24);
    b.pixels.assign(16, 0);
    add("OS/2 width 32768", b.bytes(), dims);
  }
  {
    Bmp planes = rgb24(1, 1);
    put16(planes.info, 12, 2);
    add("two planes", planes.bytes(), encoding);
    for (auto [bits, compression] : {std::pair{3, 0}, {24, 4}, {4, 1}, {8, 2}, {8, 3}}) {
      Bmp b = windows(40, 1, 1, bits, compression);
      b.pixels.assign(16, 0);
      add("bits " + std::to_string(bits) + " compression " + std::to_string(compression), b.bytes(), encoding);
    }
  }
  {
    Bytes f = windows(40, 1, 1, 16, 3).bytes();
    append32(f, 0xF800);
    append32(f, 0x07E0);
    add("bit-field masks cut", f, "BMP bitfield masks are incomplete.");
  }
  {
    Bmp b = windows(40, 1, 1, 8, 0, 300);
    b.pixels.assign(16, 0);
    add("300 colours", b.bytes(), table_msg);
    Bytes f = windows(40, 1, 1, 8, 0, 16).bytes();
    f.resize(f.size() + 60);
    add("table cut", f, table_msg);
  }
  {
    Bmp b = rgb24(2, 2);
    b.pixels.resize(15);
    add("pixel data short", b.bytes(), data);
    Bytes f = rgb24(1, 1).bytes();
    put32(f, 10, 40);
    add("pixel offset inside header", f, data);
    f = rgb24(1, 1).bytes();
    put32(f, 10, static_cast<std::uint32_t>(f.size() + 1));
    add("pixel offset past the end", f, data);
  }
  {
    auto rle8 = [](Bytes stream) {
      Bmp b = windows(40, 4, 2, 8, 1, 2);
      b.between = table({0, 0xFFFFFF});
      b.pixels = std::move(stream);
      return b.bytes();
    };
    add("RLE command cut", rle8({2, 1, 0}), rle);
    add("RLE stream empty", rle8({}), rle);
    add("RLE delta cut", rle8({0, 2, 1}), rle);
    add("RLE absolute run cut", rle8({0, 4, 1, 1, 1}), rle);
    add("RLE padding missing", rle8({0, 3, 1, 1, 1}), rle);
    add("RLE index outside table", rle8({1, 2, 0, 1}), index);
  }
  {
    Bmp b = windows(40, 1, 1, 32, 3);
    append32(b.between, 0xFFFFFFFF);
    append32(b.between, 0xFF00);
    append32(b.between, 0xFF);
    b.pixels.assign(4, 0);
    add("full-word red mask", b.bytes(), mask);
    Bmp v5 = windows(124, 1, 1, 32, 3);
    put32(v5.info, 40, 0xFF0000);
    put32(v5.info, 44, 0xFF00);
    put32(v5.info, 48, 0xFF);
    put32(v5.info, 52, 0xFFFFFFFF);
    v5.pixels.assign(4, 0);
    add("full-word alpha mask", v5.bytes(), mask);
  }
  {
    Bmp b = windows(40, 2, 1, 8, 0, 2);
    b.between = table({0, 0xFFFFFF});
    b.pixels = {1, 2, 0, 0};
    add("index outside table", b.bytes(), index);
  }
  return cases;
}

TEST(BmpInput, RefusesBadFilesWithTheirSentence) {
  for (const ErrorCase& c : error_cases()) {
    SCOPED_TRACE(c.name);
    auto r = bmp_input::decode_bmp(c.file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(BmpInput, HugeClaimsInTinyFilesFailBeforeAllocating) {
  // 30000 x 30000 pixels would take 900 MB of indices and 3.6 GB of BGRA; a
  // cut stream or short pixel data must be refused before either exists.
  const long before = peak_rss_kib();
  Bmp plain = windows(40, 30000, 30000, 24);
  plain.pixels.assign(46, 0);
  auto r = bmp_input::decode_bmp(plain.bytes());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "BMP pixel data is incomplete.");
  Bmp rle = windows(40, 30000, 30000, 8, 1, 1);
  rle.between = table({0});
  rle.pixels = {255, 0, 0, 2, 255, 255, 0, 0, 2};
  r = bmp_input::decode_bmp(rle.bytes());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "BMP RLE command is incomplete.");
  EXPECT_LT(peak_rss_kib() - before, 256 * 1024);
}

TEST(BmpInput, RleStopsAtTheBufferEndOrPastTheLastLine) {
  // The stream may stop without end-of-bitmap; later pixels stay index 0.
  auto r = bmp_input::decode_rle(Bytes{3, 7, 0, 0}, 0, 2, 3, 8);
  ASSERT_FALSE(r);  // the end-of-line moves to line 1, then the stream is cut
  EXPECT_EQ(r.error().message, "BMP RLE command is incomplete.");
  auto full = bmp_input::decode_rle(Bytes{6, 7}, 0, 2, 3, 8);
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (Bytes{7, 7, 7, 7, 7, 7}));
  auto delta_out = bmp_input::decode_rle(Bytes{1, 5, 0, 2, 0, 9}, 0, 2, 3, 8);
  ASSERT_TRUE(delta_out);  // a delta past the last line ends the bitmap
  EXPECT_EQ(*delta_out, (Bytes{5, 0, 0, 0, 0, 0}));
  // Runs are clipped to the end of the whole buffer; an absolute run still
  // needs all its bytes and its padding.
  auto clipped = bmp_input::decode_rle(Bytes{9, 7}, 0, 2, 2, 8);
  ASSERT_TRUE(clipped);
  EXPECT_EQ(*clipped, (Bytes{7, 7, 7, 7}));
  auto absolute = bmp_input::decode_rle(Bytes{0, 5, 1, 2, 3, 4, 5, 0}, 0, 2, 2, 8);
  ASSERT_TRUE(absolute);
  EXPECT_EQ(*absolute, (Bytes{1, 2, 3, 4}));
  // RLE4 nibbles, high first. End of line counts lines, not positions: after
  // a run that wrapped into line 2, it goes back to the start of line 1.
  auto nibbles = bmp_input::decode_rle(Bytes{0, 7, 0x12, 0x34, 0x56, 0x70, 0, 0, 9, 0xAB}, 0, 3, 3, 4);
  ASSERT_TRUE(nibbles);
  EXPECT_EQ(*nibbles, (Bytes{1, 2, 3, 0xA, 0xB, 0xA, 0xB, 0xA, 0xB}));
}

// Decodes the files that ImageMagick wrote for the conformance script and
// compares them with ImageMagick's own raw RGBA decoding, pixel for pixel.
TEST(BmpGifConformance, MatchesImageMagick) {
  const char* dir = std::getenv("QUILLORY_BMPGIF_CONFORMANCE");
  if (dir == nullptr) GTEST_SKIP() << "run by scripts/conformance/bmpgif.sh";
  int compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".bmp" && entry.path().extension() != ".gif") continue;
    SCOPED_TRACE(entry.path().string());
    auto read = [](const std::filesystem::path& p) {
      std::ifstream in(p, std::ios::binary);
      return Bytes(std::istreambuf_iterator<char>(in), {});
    };
    const Bytes file = read(entry.path());
    std::filesystem::path raw = entry.path();
    raw += ".rgba";
    const Bytes rgba = read(raw);
    auto r = image_input::decode_image(file);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->pixels.size(), rgba.size());
    // Files named opaque-* hold a reserved fourth byte that we do not read as
    // alpha: they must decode opaque, with the same colours.
    const bool opaque = entry.path().filename().string().starts_with("opaque-");
    std::uint64_t mismatches = 0;
    for (std::size_t p = 0; p < rgba.size(); p += 4) {
      const std::uint8_t alpha = r->pixels[p + 3];
      const bool same_color =
          r->pixels[p] == rgba[p + 2] && r->pixels[p + 1] == rgba[p + 1] && r->pixels[p + 2] == rgba[p];
      // Fully transparent pixels carry no colour worth comparing.
      const bool same = opaque ? alpha == 255 && same_color : alpha == rgba[p + 3] && (alpha == 0 || same_color);
      if (!same && mismatches++ < 3) {
        ADD_FAILURE() << "pixel " << p / 4 << ": ours BGRA " << int(r->pixels[p]) << "," << int(r->pixels[p + 1]) << ","
                      << int(r->pixels[p + 2]) << "," << int(alpha) << " theirs RGBA " << int(rgba[p]) << ","
                      << int(rgba[p + 1]) << "," << int(rgba[p + 2]) << "," << int(rgba[p + 3]);
      }
    }
    EXPECT_EQ(mismatches, 0u);
    ++compared;
  }
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace quillory
