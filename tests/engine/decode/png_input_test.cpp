/*
 * Builds small PNG files in memory, runs them through image_input::decode_image and compares
 * pixels, flags or exact error sentences with values worked out separately. For valid images the
 * path is Raw samples, then scanlines for filtering, deflate for compression and png_of for
 * chunks, while expected_bgra computes the answer straight from the same Raw. Malformed and
 * unusual files are chained together by hand from the Png builder, which writes what it is told
 * without checking it. The last two tests skip the file layer and call sample_at and unfilter on
 * raw bytes.
 */
#include "engine/decode/png_input.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/decode/image_input.h"

namespace quillory {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// Writing PNG files in the test, with zlib's own CRC and deflate, so that the
// decoder is checked against an independent encoder.

void put32(Bytes& out, std::uint32_t v) {
  // PNG stores integers most significant byte first, so 0x0102 is written as 00 00 01 02.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Starts with the signature and grows by one chunk per call, in call order. The methods return a
// reference to the same object, so a chain begun on a temporary Png() must be used or copied
// within that full expression.
struct Png {
  Bytes bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

  // Appends a chunk; `type` is four raw bytes. `crc_delta` spoils the CRC.
  Png& chunk(std::string_view type, const Bytes& payload, std::uint32_t crc_delta = 0) {
    // The length field counts the payload alone, not the type or the CRC.
    put32(bytes, static_cast<std::uint32_t>(payload.size()));
    Bytes body(type.begin(), type.end());
    body.insert(body.end(), payload.begin(), payload.end());
    bytes.insert(bytes.end(), body.begin(), body.end());
    // The CRC covers type and payload but not the length. The four type bytes keep body non-empty
    // even for an empty payload, and a non-zero crc_delta guarantees a mismatch.
    put32(bytes, static_cast<std::uint32_t>(::crc32(0, body.data(), static_cast<uInt>(body.size()))) + crc_delta);
    return *this;
  }
  // The parameters are not in file order: interlace comes before compression and filter so that
  // the common calls can leave those two at zero.
  Png& ihdr(std::uint32_t w, std::uint32_t h, int depth, int color, int interlace = 0, int compression = 0,
            int filter = 0) {
    Bytes p;
    put32(p, w);
    put32(p, h);
    // These five bytes follow the order the format fixes, with interlace last; together with the
    // two sizes they make 13 bytes.
    for (int v : {depth, color, compression, filter, interlace}) p.push_back(static_cast<std::uint8_t>(v));
    return chunk("IHDR", p);
  }
  Png& idat(const Bytes& payload) { return chunk("IDAT", payload); }
  Png& iend() { return chunk("IEND", {}); }
};

// Produces a complete zlib stream, header and trailing checksum included, which is what IDAT
// carries. size goes in as the capacity of out and comes back as the bytes written, hence the
// resize afterwards.
Bytes deflate(const Bytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
  out.resize(size);
  return out;
}

std::expected<DecodedImage, InputError> decode(const Png& png) { return image_input::decode_image(png.bytes); }

// Success yields a text that equals no expected message, so a file that decodes by mistake shows
// up as a plain string mismatch.
std::string error_of(const Png& png) {
  auto r = decode(png);
  return r ? std::string("(decoded)") : r.error().message;
}

// ---------------------------------------------------------------------------
// A reference encoder for scanlines: packs samples, walks the Adam7 passes and
// applies each of the five filters, written straight from the format's
// definition rather than from the decoder.

struct Raw {
  // Samples are kept at their native depth, unscaled, so a 2-bit image holds values 0 to 3. The
  // tests fill this struct by position, so reordering the members would silently change their
  // meaning.
  std::uint32_t width = 0, height = 0;
  int depth = 8, color = 0, channels = 1;
  std::vector<std::uint16_t> samples;  // width * height * channels, row-major
  std::uint16_t at(std::uint32_t x, std::uint32_t y, int c) const {
    // Widening y first makes the whole index computation run in size_t instead of 32 bits.
    return samples[(std::size_t{y} * width + x) * channels + c];
  }
};

int channels_of(int color) { return color == 0 || color == 3 ? 1 : color == 2 ? 3 : color == 4 ? 2 : 4; }

// Works in int because p can fall below 0 or exceed 255. Ties must resolve in the order a, b, c,
// as the decoder has to make the same choice. For a=10, b=20, c=12, p is 18 and the distances are
// 8, 2 and 6, so b is returned.
int paeth_reference(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

// Packs only the listed columns of row y, which lets one function serve both whole rows and the
// thinned rows of an interlace pass. Samples below 8 bits must fit their depth, otherwise they
// would spill into their neighbours.
Bytes pack_row(const Raw& img, const std::vector<std::uint32_t>& columns, std::uint32_t y) {
  Bytes row;
  unsigned acc = 0;
  int bits = 0;
  for (std::uint32_t x : columns) {
    for (int c = 0; c < img.channels; ++c) {
      const std::uint16_t s = img.at(x, y, c);
      if (img.depth == 16) {
        row.push_back(static_cast<std::uint8_t>(s >> 8));
        row.push_back(static_cast<std::uint8_t>(s));
      } else if (img.depth == 8) {
        row.push_back(static_cast<std::uint8_t>(s));
      } else {
        // Earlier samples end up in the higher bits: the 2-bit samples 0, 3, 1, 3 become 00110111,
        // or 0x37.
        acc = (acc << img.depth) | s;
        bits += img.depth;
        // Depths 1, 2 and 4 divide 8 evenly, so the count hits 8 exactly and no sample straddles
        // two bytes.
        if (bits == 8) {
          row.push_back(static_cast<std::uint8_t>(acc));
          acc = 0;
          bits = 0;
        }
      }
    }
  }
  // A partly filled last byte is left-aligned with zero padding. Nine 1-bit samples of 1 give
  // 0xFF, then 1 << 7 = 0x80.
  if (bits > 0) row.push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
  return row;
}

// The inflated stream of an image: each row gets filter (pass + row) % 5.
Bytes scanlines(const Raw& img, bool interlaced) {
  // One pass over the image: its first column and row, then the step between columns and between
  // rows.
  struct P {
    std::uint32_t x0, y0, dx, dy;
  };
  // A non-interlaced image is treated as a single pass that visits every pixel.
  std::vector<P> passes = {{0, 0, 1, 1}};
  if (interlaced) {
    passes = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  }
  // Distance in bytes to the matching byte of the pixel on the left. It is 6 for 16-bit RGB, while
  // depths under 8 would give 0 for one channel and are raised to 1.
  const int bpp = std::max(1, img.channels * img.depth / 8);
  Bytes out;
  for (std::size_t pi = 0; pi < passes.size(); ++pi) {
    const P& p = passes[pi];
    std::vector<std::uint32_t> cols;
    for (std::uint32_t x = p.x0; x < img.width; x += p.dx) cols.push_back(x);
    // A pass without columns must write nothing, not even filter bytes. A pass without rows writes
    // nothing either, because the row loop never runs. A 1x1 image therefore gets output from the
    // first pass only.
    if (cols.empty()) continue;
    // Declared inside the pass loop because filtering restarts with each pass: its first row sees
    // zeros above it, not the last row of the pass before, which may also differ in length.
    Bytes prior;
    int r = 0;
    for (std::uint32_t y = p.y0; y < img.height; y += p.dy, ++r) {
      const Bytes raw = pack_row(img, cols, y);
      if (prior.empty()) prior.assign(raw.size(), 0);
      // r counts rows within the pass, not image rows. Adding the pass index makes the first rows
      // of the seven passes use filters 0, 1, 2, 3, 4, 0, 1, so even short images exercise several
      // filters.
      const int filter = static_cast<int>((pi + r) % 5);
      out.push_back(static_cast<std::uint8_t>(filter));
      for (std::size_t i = 0; i < raw.size(); ++i) {
        // a, b and c are the bytes to the left, above and above left, taken from unfiltered data;
        // anything outside the pass counts as 0.
        const int a = i >= static_cast<std::size_t>(bpp) ? raw[i - bpp] : 0;
        const int b = prior[i];
        const int c = i >= static_cast<std::size_t>(bpp) ? prior[i - bpp] : 0;
        // The average is taken in int: 200 and 100 give 150, where an 8-bit sum would wrap to 44
        // and give 22.
        const int predictor = filter == 0   ? 0
                              : filter == 1 ? a
                              : filter == 2 ? b
                              : filter == 3 ? (a + b) / 2
                                            : paeth_reference(a, b, c);
        // The difference is kept modulo 256: 3 minus a predictor of 5 is stored as 254, and adding
        // 5 back wraps to 3.
        out.push_back(static_cast<std::uint8_t>(raw[i] - predictor));
      }
      prior = raw;
    }
  }
  return out;
}

// A deterministic spread of sample values covering the whole range.
Raw make_raw(std::uint32_t w, std::uint32_t h, int depth, int color, std::uint32_t seed) {
  Raw img{w, h, depth, color, channels_of(color), {}};
  // Largest sample for the depth. For indexed images samples are palette indices, so a palette of
  // 1 << depth entries covers them all.
  const std::uint32_t max = depth == 16 ? 65535 : (1u << depth) - 1;
  std::uint32_t state = seed;
  for (std::size_t i = 0; i < std::size_t{w} * h * img.channels; ++i) {
    // Unsigned arithmetic wraps by definition, so a given seed yields the same samples on every
    // platform.
    state = state * 1103515245u + 12345u;
    // The low 8 bits of the state are dropped because in a generator modulo a power of two they
    // repeat after very short cycles.
    img.samples.push_back(static_cast<std::uint16_t>((state >> 8) % (max + 1)));
  }
  return img;
}

// Reduces a sample to 8 bits. 16-bit values keep the high byte without rounding, so 0x1234 becomes
// 0x12; shallow ones are stretched to the full range, so a 2-bit 2 becomes 2 * 255 / 3 = 170.
std::uint8_t to8(std::uint16_t s, int depth) {
  if (depth == 16) return static_cast<std::uint8_t>(s >> 8);
  if (depth == 8) return static_cast<std::uint8_t>(s);
  return static_cast<std::uint8_t>(s * 255 / ((1 << depth) - 1));
}

// Expected BGRA of an image without tRNS; `palette` holds RGB triples.
Bytes expected_bgra(const Raw& img, const Bytes& palette) {
  Bytes out;
  for (std::uint32_t y = 0; y < img.height; ++y) {
    for (std::uint32_t x = 0; x < img.width; ++x) {
      auto s = [&](int c) { return to8(img.at(x, y, c), img.depth); };
      std::array<std::uint8_t, 4> bgra{};
      switch (img.color) {
        case 0: bgra = {s(0), s(0), s(0), 255}; break;
        case 2: bgra = {s(2), s(1), s(0), 255}; break;
        case 3: {
          // The index is read unscaled; passing it through to8 would turn a 1-bit index 1 into
          // 255.
          const std::size_t i = img.at(x, y, 0);
          bgra = {palette[3 * i + 2], palette[3 * i + 1], palette[3 * i], 255};
          break;
        }
        case 4: bgra = {s(0), s(0), s(0), s(1)}; break;
        case 6: bgra = {s(2), s(1), s(0), s(3)}; break;
      }
      out.insert(out.end(), bgra.begin(), bgra.end());
    }
  }
  return out;
}

// Writes chunks in the order the format requires, palette and transparency before image data. trns
// is a pointer so that null means no tRNS chunk, whereas an empty vector would still write an
// empty one; an empty palette simply omits PLTE.
Png png_of(const Raw& img, bool interlaced, const Bytes& palette = {}, const Bytes* trns = nullptr) {
  Png png;
  png.ihdr(img.width, img.height, img.depth, img.color, interlaced ? 1 : 0);
  if (!palette.empty()) png.chunk("PLTE", palette);
  if (trns) png.chunk("tRNS", *trns);
  png.idat(deflate(scanlines(img, interlaced)));
  return std::move(png.iend());
}

// ---------------------------------------------------------------------------

TEST(PngInput, EveryColourTypeDepthAndInterlace) {
  // The 15 colour type and depth pairs the format allows; with two interlace settings and four
  // sizes this makes 120 images.
  const std::vector<std::pair<int, std::vector<int>>> combos = {
      {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
  // The small sizes leave some interlace passes empty. Widths 13 and 33 leave a partly used last
  // byte at shallow depths: 33 one-bit pixels take 5 bytes with 7 padding bits.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes = {{1, 1}, {3, 2}, {13, 11}, {33, 9}};
  for (const auto& [color, depths] : combos) {
    for (int depth : depths) {
      for (bool interlaced : {false, true}) {
        for (auto [w, h] : sizes) {
          SCOPED_TRACE(testing::Message() << "color " << color << " depth " << depth << " interlaced " << interlaced
                                          << " " << w << "x" << h);
          const Raw img = make_raw(w, h, depth, color, w * 31 + h + depth);
          Bytes palette;
          if (color == 3) {
            // Fills 1 << depth RGB entries so that whatever index make_raw produces is valid.
            // Entry 1 holds 24, 31, 38, three distinct values, so swapped channels would show.
            for (int i = 0; i < (1 << depth) * 3; ++i) palette.push_back(static_cast<std::uint8_t>(i * 7 + 3));
          }
          auto r = decode(png_of(img, interlaced, palette));
          // An assertion that ends the test is needed here, since reading r-> below is undefined
          // when r holds an error.
          ASSERT_TRUE(r) << r.error().message;
          EXPECT_EQ(r->format, "png");
          EXPECT_EQ(r->width, w);
          EXPECT_EQ(r->height, h);
          EXPECT_EQ(r->has_alpha, color == 4 || color == 6);
          EXPECT_EQ(r->pixels, expected_bgra(img, palette));
        }
      }
    }
  }
}

// Guards the size calculation for empty passes: counting a filter byte for any of the other six
// would expect more than the two bytes supplied.
TEST(PngInput, InterlacedOnePixelUsesFirstPassOnly) {
  // 1x1 grey 8-bit Adam7: the stream is one filter byte and one sample.
  auto r = decode(Png().ihdr(1, 1, 8, 0, 1).idat(deflate({0, 200})).iend());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->pixels, (Bytes{200, 200, 200, 255}));
}

TEST(PngInput, ChunkHandling) {
  // IHDR's type bytes are compared with the top bits cleared.
  Png top_bit;
  {
    // The header is assembled by hand because ihdr() always writes the plain type name.
    Bytes p;
    put32(p, 1);
    put32(p, 1);
    for (int v : {8, 0, 0, 0, 0}) p.push_back(static_cast<std::uint8_t>(v));
    // 0xD2 without its top bit is 0x52, the letter R. The CRC is still computed over the raw 0xD2.
    top_bit.chunk("IHD\xD2", p).idat(deflate({0, 9})).iend();
  }
  auto r = decode(top_bit);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->pixels, (Bytes{9, 9, 9, 255}));

  // Ancillary chunks are skipped; IDAT may be split and interleaved with
  // other chunks; bytes after IEND are ignored, as are bytes after the zlib
  // stream.
  Bytes stream = deflate({0, 1, 2, 3, 0, 4, 5, 6});
  stream.push_back(0xEE);
  Png split;
  split.ihdr(1, 2, 8, 2).chunk("teXt", {'a', 0, 'b'});
  // The cut after five bytes falls inside the zlib stream, so the pieces must be joined before or
  // while inflating. The lowercase first letter of zzZz marks it as ancillary, hence skippable.
  split.idat(Bytes(stream.begin(), stream.begin() + 5)).chunk("zzZz", {1, 2});
  split.idat({}).idat(Bytes(stream.begin() + 5, stream.end())).iend();
  split.bytes.push_back(0x42);
  r = decode(split);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->pixels, (Bytes{3, 2, 1, 255, 6, 5, 4, 255}));

  // A zlib stream that stops right after its last row, without its checksum,
  // still holds the whole image.
  Bytes unchecked = deflate({0, 7});
  // The last four bytes of a zlib stream are its Adler-32 checksum.
  unchecked.resize(unchecked.size() - 4);
  r = decode(Png().ihdr(1, 1, 8, 0).idat(unchecked).iend());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->pixels, (Bytes{7, 7, 7, 255}));

  // The later of two PLTE chunks counts; PLTE in a non-indexed image is ignored.
  r = decode(Png()
                 .ihdr(2, 1, 8, 3)
                 .chunk("PLTE", {1, 1, 1})
                 .chunk("PLTE", {10, 20, 30, 40, 50, 60})
                 .idat(deflate({0, 1, 0}))
                 .iend());
  ASSERT_TRUE(r) << r.error().message;
  // The indices are 1 then 0, so the second entry comes first. The one-entry first palette would
  // have made index 1 invalid had it been the one used.
  EXPECT_EQ(r->pixels, (Bytes{60, 50, 40, 255, 30, 20, 10, 255}));
  r = decode(Png().ihdr(1, 1, 8, 0).chunk("PLTE", {1}).idat(deflate({0, 7})).iend());
  ASSERT_TRUE(r) << r.error().message;

  // A 1-bit indexed image with a two-entry palette and index 1 everywhere.
  r = decode(Png().ihdr(9, 1, 1, 3).chunk("PLTE", {0, 0, 0, 1, 2, 3}).idat(deflate({0, 0xFF, 0x80})).iend());
  ASSERT_TRUE(r) << r.error().message;
  // The nine pixels are the eight bits of 0xFF and the top bit of 0x80. Offset 2 in BGRA is red,
  // which is 1 in the second palette entry.
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(r->pixels[4 * i + 2], 1);
}

// trns is the raw chunk payload: two bytes per channel for a grey or RGB colour key, one alpha
// byte per palette entry for indexed images.
struct TrnsCase {
  const char* name;
  Raw img;
  Bytes trns;
  Bytes palette;
  std::vector<std::uint8_t> alpha;  // expected alpha per pixel
};

TEST(PngInput, Transparency) {
  // Keys are matched at native depth. Key 4 cannot occur among 2-bit samples and matches nothing,
  // while for 8-bit samples key 0x1234 is cut to 0x34. At 16 bits, 0x1234 and 0x1235 both come out
  // as 0x12, yet only the first is transparent, so matching has to precede the reduction to 8
  // bits.
  const std::vector<TrnsCase> cases = {
      {"grey 2-bit key 3", {4, 1, 2, 0, 1, {0, 3, 1, 3}}, {0, 3}, {}, {255, 0, 255, 0}},
      {"grey 2-bit key 4 matches nothing", {4, 1, 2, 0, 1, {0, 3, 1, 3}}, {0, 4}, {}, {255, 255, 255, 255}},
      {"grey 8-bit uses the key's low byte", {3, 1, 8, 0, 1, {0x34, 0x12, 0x35}}, {0x12, 0x34}, {}, {0, 255, 255}},
      {"grey 16-bit full key", {3, 1, 16, 0, 1, {0x1234, 0x1235, 0x3412}}, {0x12, 0x34}, {}, {0, 255, 255}},
      {"rgb 8-bit low bytes", {2, 1, 8, 2, 3, {1, 2, 3, 1, 2, 4}}, {9, 1, 9, 2, 9, 3}, {}, {0, 255}},
      {"rgb 16-bit",
       {3, 1, 16, 2, 3, {0x0102, 0x0304, 0x0506, 0x0102, 0x0304, 0x0507, 0x0506, 0x0304, 0x0102}},
       {1, 2, 3, 4, 5, 6},
       {},
       {0, 255, 255}},
      {"palette alpha, shorter than the palette",
       {3, 1, 8, 3, 1, {0, 1, 2}},
       {10, 20},
       {1, 1, 1, 2, 2, 2, 3, 3, 3},
       {10, 20, 255}},
      {"grey+alpha ignores tRNS", {1, 1, 8, 4, 2, {5, 77}}, {0, 5}, {}, {77}},
      {"rgba ignores tRNS", {1, 1, 8, 6, 4, {1, 2, 3, 88}}, {0, 1, 0, 2, 0, 3}, {}, {88}},
  };
  for (const TrnsCase& c : cases) {
    for (bool interlaced : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (interlaced ? " interlaced" : ""));
      auto r = decode(png_of(c.img, interlaced, c.palette, &c.trns));
      ASSERT_TRUE(r) << r.error().message;
      // Holds even where no pixel matches the key: the presence of a tRNS chunk is enough.
      EXPECT_TRUE(r->has_alpha);
      Bytes colours = expected_bgra(c.img, c.palette);
      for (std::size_t i = 0; i < c.alpha.size(); ++i) {
        EXPECT_EQ(r->pixels[4 * i + 3], c.alpha[i]) << "pixel " << i;
        // Alpha has been checked just above, so it is copied into the expected bytes. The final
        // comparison then covers colour alone and shows that transparent pixels keep theirs.
        colours[4 * i + 3] = r->pixels[4 * i + 3];
      }
      EXPECT_EQ(r->pixels, colours);
    }
  }
  // Without tRNS a 16-bit RGB image is opaque and says so.
  auto r = decode(png_of({1, 1, 16, 2, 3, {0x0102, 0x0304, 0x0506}}, false));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_alpha);
  EXPECT_EQ(r->pixels, (Bytes{5, 3, 1, 255}));
}

TEST(PngInput, ErrorSentences) {
  const std::string missing = "PNG image data or trailer is missing.";
  const std::string header_once = "PNG requires one initial 13-byte IHDR.";
  const std::string unsupported = "Unsupported PNG color, depth, compression, filter or interlace method.";
  const std::string dimensions = "Decoded image dimensions must be positive int32 values with an int32 pixel count.";
  const std::string palette = "Indexed PNG requires a valid RGB palette.";
  const std::string key_size = "PNG transparency key has the wrong size.";
  const std::string scanline = "PNG decoded scanline size does not match its dimensions.";

  const Bytes grey1 = deflate({0, 7});  // one 8-bit grey pixel
  // The lambda returns by value, so each call hands out its own copy and later appends do not
  // affect other cases.
  auto grey = [&] { return Png().ihdr(1, 1, 8, 0); };
  Png truncated_header = grey();
  // Keeps the signature and 11 bytes, one short of the 12 that length, type and CRC take up in
  // even an empty chunk.
  truncated_header.bytes.resize(8 + 11);
  Png truncated_payload = grey();
  // Drops only the last CRC byte, which is expected to be reported as an incomplete payload, not
  // as a CRC mismatch.
  truncated_payload.bytes.resize(truncated_payload.bytes.size() - 1);
  Png no_iend = grey().idat(grey1);
  Png oversized_length = grey();
  // Adding the 12 bytes of chunk overhead to this length in 32 bits would wrap round to 11 and
  // look small enough to fit.
  put32(oversized_length.bytes, 0xFFFFFFFF);
  oversized_length.bytes.insert(oversized_length.bytes.end(), {'I', 'D', 'A', 'T', 0, 0, 0, 0});

  struct Case {
    const char* name;
    Png png;
    std::string message;
  };
  // Many files end right after the offending chunk, so the error must be raised there and not
  // replaced by a complaint about missing data. The pixel limit is tested from both sides: 46341
  // squared is 2147488281, above the int32 maximum of 2147483647, while 46340 squared is
  // 2147395600 and passes the dimension check. Palettes of 4 and 769 bytes are not multiples of
  // three; 771 bytes would be 257 entries.
  const std::vector<Case> cases = {
      {"signature only", Png(), missing},
      {"chunk header cut", truncated_header, "PNG chunk header is incomplete."},
      {"chunk payload cut", truncated_payload, "PNG chunk payload is incomplete."},
      {"length past the end", oversized_length, "PNG chunk payload is incomplete."},
      {"IHDR CRC", Png().chunk("IHDR", Bytes(13, 1), 1), "PNG IHDR chunk CRC does not match."},
      {"ancillary CRC", grey().chunk("abCd", {1}, 5).idat(grey1).iend(), "PNG abCd chunk CRC does not match."},
      {"type top bits in message", grey().chunk("\xC1\xC2\xC3\xC4", {}, 1), "PNG ABCD chunk CRC does not match."},
      {"first chunk not IHDR", Png().idat(grey1).iend(), "PNG image header is missing."},
      {"IHDR too short", Png().chunk("IHDR", Bytes(12, 1)), header_once},
      {"IHDR too long", Png().chunk("IHDR", Bytes(14, 1)), header_once},
      {"IHDR twice", grey().ihdr(1, 1, 8, 0).idat(grey1).iend(), header_once},
      {"grey depth 3", Png().ihdr(1, 1, 3, 0), unsupported},
      {"rgb depth 4", Png().ihdr(1, 1, 4, 2), unsupported},
      {"indexed depth 16", Png().ihdr(1, 1, 16, 3), unsupported},
      {"grey+alpha depth 1", Png().ihdr(1, 1, 1, 4), unsupported},
      {"colour type 1", Png().ihdr(1, 1, 8, 1), unsupported},
      {"colour type 7", Png().ihdr(1, 1, 8, 7), unsupported},
      {"compression 1", Png().ihdr(1, 1, 8, 0, 0, 1), unsupported},
      {"filter method 1", Png().ihdr(1, 1, 8, 0, 0, 0, 1), unsupported},
      {"interlace 2", Png().ihdr(1, 1, 8, 0, 2), unsupported},
      {"zero width", Png().ihdr(0, 1, 8, 0), dimensions},
      {"zero height", Png().ihdr(1, 0, 8, 0), dimensions},
      {"negative width", Png().ihdr(0x80000000u, 1, 8, 0), dimensions},
      {"negative height", Png().ihdr(1, 0xFFFFFFFFu, 8, 0), dimensions},
      {"too many pixels", Png().ihdr(46341, 46341, 8, 0), dimensions},
      {"critical chunk", grey().chunk("ABCD", {}).idat(grey1).iend(), "Unsupported PNG critical chunk ABCD."},
      {"critical chunk top bits", grey().chunk("A\xC2\xC3\xC4", {}), "Unsupported PNG critical chunk ABCD."},
      {"IEND with payload", grey().idat(grey1).chunk("IEND", {0}), "PNG IEND must be empty."},
      {"no IDAT", grey().iend(), missing},
      {"no IEND", no_iend, missing},
      {"indexed without PLTE", Png().ihdr(1, 1, 8, 3).idat(grey1).iend(), palette},
      {"PLTE of 4 bytes", Png().ihdr(1, 1, 8, 3).chunk("PLTE", Bytes(4)).idat(grey1).iend(), palette},
      {"PLTE of 769 bytes", Png().ihdr(1, 1, 8, 3).chunk("PLTE", Bytes(769)).idat(grey1).iend(), palette},
      {"PLTE of 771 bytes", Png().ihdr(1, 1, 8, 3).chunk("PLTE", Bytes(771)).idat(grey1).iend(), palette},
      {"grey key of 3 bytes", grey().chunk("tRNS", {0, 0, 0}).idat(grey1).iend(), key_size},
      {"rgb key of 2 bytes", Png().ihdr(1, 1, 8, 2).chunk("tRNS", {0, 0}).idat(deflate({0, 1, 2, 3})).iend(), key_size},
      {"too little data", grey().idat(deflate({0})).iend(), scanline},
      {"too much data", grey().idat(deflate({0, 7, 8})).iend(), scanline},
      {"empty IDAT only", grey().idat({}).iend(), scanline},
      {"zlib stream cut short", grey().idat(Bytes(grey1.begin(), grey1.end() - 6)).iend(), scanline},
      // A header that claims about 2^31 pixels over a few bytes of data is
      // refused after inflating only what the file holds.
      {"oversized header, tiny data", Png().ihdr(46340, 46340, 8, 0).idat(deflate({0, 1, 2, 3})).iend(), scanline},
      {"oversized interlaced RGBA", Png().ihdr(2147483647, 1, 16, 6, 1).idat(deflate(Bytes(64))).iend(), scanline},
      {"bad zlib header", grey().idat({0x78, 0x00, 1, 2}).iend(), "incorrect header check"},
      {"bad zlib checksum",
       grey()
           .idat([&] {
             Bytes b = grey1;
             // The last byte belongs to the checksum, so the pixel data still inflates completely
             // and only the final check can fail.
             b.back() ^= 1;
             return b;
           }())
           .iend(),
       "incorrect data check"},
      {"filter byte 5", grey().idat(deflate({5, 7})).iend(), "PNG row filter must be from 0 through 4."},
      {"palette index 2 of 2", Png().ihdr(3, 1, 8, 3).chunk("PLTE", Bytes(6)).idat(deflate({0, 0, 1, 2})).iend(),
       "PNG palette index is outside its color table."},
      {"1-bit index beyond a 1-entry palette",
       Png().ihdr(8, 1, 1, 3).chunk("PLTE", Bytes(3)).idat(deflate({0, 0x01})).iend(),
       "PNG palette index is outside its color table."},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.png), c.message) << c.name;
}

TEST(PngInput, SampleAt) {
  // The index counts samples, not bytes, from the high bits down. At depth 2, index 5 is the
  // second pair of 0x4F (01 00 11 11), which is 0; at depth 4, index 3 is its low half, 0xF.
  const Bytes row = {0b10110010, 0x4F, 0xA5};
  struct Case {
    std::size_t index;
    unsigned depth;
    std::uint32_t value;
  };
  for (Case c :
       {Case{0, 1, 1}, Case{1, 1, 0}, Case{7, 1, 0}, Case{9, 1, 1}, Case{0, 2, 2}, Case{3, 2, 2}, Case{5, 2, 0},
        Case{0, 4, 0xB}, Case{3, 4, 0xF}, Case{5, 4, 5}, Case{2, 8, 0xA5}, Case{0, 16, 0xB24F}}) {
    EXPECT_EQ(image_input::sample_at(row, c.index, c.depth), c.value) << c.index << "@" << c.depth;
  }
}

TEST(PngInput, UnfilterMovesPastTheRow) {
  // Two rows of 3 bytes with 1 byte per pixel: Sub, then Paeth over it.
  const Bytes data = {1, 10, 1, 1, 4, 0, 0, 0, 99};
  // a receives the first row while the zeroed b stands in for the row above it; the second call
  // swaps them.
  std::array<std::uint8_t, 3> a{}, b{};
  std::size_t pos = 0;
  ASSERT_TRUE(image_input::unfilter(data, pos, a, b, 1));
  // Sub adds the byte on the left: 10, then 1 + 10 = 11, then 1 + 11 = 12.
  EXPECT_EQ(a, (std::array<std::uint8_t, 3>{10, 11, 12}));
  EXPECT_EQ(pos, 4u);
  ASSERT_TRUE(image_input::unfilter(data, pos, b, a, 1));
  // The Paeth residuals are all 0 and the predictor picks the byte above each time, so the row
  // repeats. At the second byte left, above and above left are 10, 11 and 10, p is 11, and 11
  // wins.
  EXPECT_EQ(b, (std::array<std::uint8_t, 3>{10, 11, 12}));
  // Each call consumes one filter byte and three data bytes, leaving the trailing 99 unread.
  EXPECT_EQ(pos, 8u);
  const Bytes bad = {5, 0};
  pos = 0;
  std::array<std::uint8_t, 1> one{}, zero{};
  auto r = image_input::unfilter(bad, pos, one, zero, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "PNG row filter must be from 0 through 4.");
}

}  // namespace
}  // namespace quillory
