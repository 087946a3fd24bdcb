/*
 * Builds small TIFF files in memory, decodes them and compares the pixels, or the exact error
 * sentence, with values worked out by hand. Data goes into a builder first, which hands back the
 * file offset that the strip or tile entries then need; build() lays out the bytes, and the file
 * goes to a helper that returns either the pixels or the error message. Many tests start from a
 * valid image and append a second entry for a tag already present, relying on the reader to let
 * the last entry win. The huge-image test runs its decodes under an allocation cap, and the final
 * test compares files named in a manifest on disk with reference pixels, and is skipped unless an
 * environment variable gives their directory.
 */
#include "engine/decode/tiff/tiff_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "engine/decode/image_input.h"
#include "engine/decode/jpeg/jpeg_input.h"
#include "engine/decode/tiff/tiff_samples.h"
#include "tests/engine/decode/allocation_cap.h"
#include "tests/support/jpeg_test_streams.h"

#include <zlib.h>
#include <cmath>

namespace quillory {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a classic TIFF by hand: data blobs right after the header, then the
// directory, then the values that do not fit in an entry.
class TiffBuilder {
 public:
  // The flag sets the II or MM mark and the byte order of directory numbers only. Blobs are stored
  // as given, so multi-byte samples must already be in the order the test wants.
  explicit TiffBuilder(bool little = true) : little_(little) {}

  // Appends raw data and returns its file offset.
  std::uint32_t data(const Bytes& bytes) {
    // The header takes 8 bytes and build() writes the blobs straight after it, so the first blob
    // lies at offset 8. Tests that write 8 or 10 as a literal strip offset depend on this.
    const auto at = static_cast<std::uint32_t>(8 + blob_.size());
    blob_.insert(blob_.end(), bytes.begin(), bytes.end());
    return at;
  }
  // Appends without sorting or replacing, so a tag can occur twice and the directory need not be
  // in tag order. Values are held as doubles, which represent every 32-bit integer exactly, and
  // are narrowed to the field type in build().
  TiffBuilder& entry(std::uint16_t tag, std::uint16_t type, std::vector<double> values) {
    entries_.push_back({tag, type, std::move(values), {}});
    return *this;
  }
  TiffBuilder& shorts(std::uint16_t tag, std::vector<double> v) { return entry(tag, 3, std::move(v)); }
  TiffBuilder& longs(std::uint16_t tag, std::vector<double> v) { return entry(tag, 4, std::move(v)); }
  // Keeps numerator and denominator apart in raw, because a quotient such as 21/2 in values could
  // not be turned back into the pair the file stores.
  TiffBuilder& rational(std::uint16_t tag, std::uint32_t num, std::uint32_t den) {
    entries_.push_back({tag, 5, {}, {num, den}});
    return *this;
  }
  // An image of one strip: size, samples, depth, photometric and the data.
  TiffBuilder& strip_image(std::uint32_t w, std::uint32_t h, std::uint16_t s, std::uint16_t b,
                           std::uint16_t photometric, const Bytes& pixels, std::uint16_t compression = 1) {
    // The pixels are stored first because StripOffsets below needs their position. No RowsPerStrip
    // entry is written, so a test that wants several strips adds tag 278 and new offsets and
    // counts itself.
    const auto off = data(pixels);
    longs(256, {double(w)});
    longs(257, {double(h)});
    // One depth for each sample. Three shorts take 6 bytes and go out of line, while one or two
    // fit inside the entry; the test that corrupts the BitsPerSample offset needs the three-sample
    // form.
    shorts(258, std::vector<double>(s, b));
    shorts(259, {double(compression)});
    shorts(262, {double(photometric)});
    shorts(277, {double(s)});
    longs(273, {double(off)});
    // The byte count is the size of the data as given, compressed or not, and need not agree with
    // the dimensions. Tests of short data use that freedom.
    longs(279, {double(pixels.size())});
    return *this;
  }
  // Drops every entry with this tag but leaves the blobs alone, so offsets already handed out stay
  // valid. It is needed where a tag must be absent; to change a value, appending a second entry is
  // enough.
  TiffBuilder& remove(std::uint16_t tag) {
    std::erase_if(entries_, [&](const Entry& e) { return e.tag == tag; });
    return *this;
  }

  // Writes header, blobs, directory and out-of-line values in that order. The builder is not
  // changed, so more entries can be added after a build.
  Bytes build() const {
    Bytes out;
    if (little_)
      out = {'I', 'I', 42, 0};
    else
      out = {'M', 'M', 0, 42};
    const auto ifd = static_cast<std::uint32_t>(8 + blob_.size());
    put32(out, ifd);
    out.insert(out.end(), blob_.begin(), blob_.end());
    Bytes extra;
    // Where the out-of-line values begin: past the 2-byte entry count, 12 bytes for each entry and
    // the 4-byte next-directory offset. With a 12-byte blob and 8 entries the directory is at 20
    // and this is 20 + 2 + 96 + 4 = 122.
    const std::uint32_t extra_at = ifd + 2 + 12 * static_cast<std::uint32_t>(entries_.size()) + 4;
    put16(out, static_cast<std::uint16_t>(entries_.size()));
    for (const Entry& e : entries_) {
      Bytes values;
      std::uint32_t count = 0;
      if (e.type == 5) {
        // A rational is two 32-bit numbers but counts as one value, so count rises once for each
        // pair.
        for (std::size_t i = 0; i + 1 < e.raw.size(); i += 2) {
          put32(values, e.raw[i]);
          put32(values, e.raw[i + 1]);
          ++count;
        }
      } else {
        // Types other than 3, 4 and 5 are written as one byte per value, which is what the
        // JPEGTables entries of type 7 need.
        for (double v : e.values) {
          if (e.type == 3)
            put16(values, static_cast<std::uint16_t>(v));
          else if (e.type == 4)
            put32(values, static_cast<std::uint32_t>(v));
          else
            values.push_back(static_cast<std::uint8_t>(v));
          ++count;
        }
      }
      put16(out, e.tag);
      put16(out, e.type);
      put32(out, count);
      // Up to four bytes of values sit in the entry itself, from its first byte on, with zeros
      // behind them. An empty list therefore gives a count of 0 and four zero bytes.
      if (values.size() <= 4) {
        values.resize(4, 0);
        out.insert(out.end(), values.begin(), values.end());
      } else {
        // The offset has to be taken before the insert, while extra.size() is still the position
        // where these values will start.
        put32(out, extra_at + static_cast<std::uint32_t>(extra.size()));
        extra.insert(extra.end(), values.begin(), values.end());
      }
    }
    // A next-directory offset of 0 ends the chain, so each file has one directory.
    put32(out, 0);
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  }

 private:
  // Holds its numbers in values, or in raw as numerator and denominator pairs when type is 5; the
  // other vector stays empty.
  struct Entry {
    std::uint16_t tag, type;
    std::vector<double> values;
    std::vector<std::uint32_t> raw;
  };
  void put16(Bytes& b, std::uint16_t v) const {
    if (little_)
      b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
    else
      b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
  }
  void put32(Bytes& b, std::uint32_t v) const {
    if (little_)
      b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
    else
      b.insert(b.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
  }
  bool little_;
  Bytes blob_;
  std::vector<Entry> entries_;
};

// Returns the text "(decoded)" on success, so a file that unexpectedly decodes shows up as a
// readable mismatch instead of a read of a missing error.
std::string error_of(const Bytes& file) {
  auto r = tiff_input::decode_tiff(file);
  return r ? std::string("(decoded)") : r.error().message;
}

// Per pixel B, G, R, A.
Bytes bgra_of(const Bytes& file) {
  // A failed decode is recorded as a test failure with its message and gives an empty vector.
  // Callers that index into the result must therefore assert its size first.
  auto r = tiff_input::decode_tiff(file);
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return r ? r->pixels : Bytes{};
}

// Makes a zlib stream. The buffer starts at zlib's worst-case size, compress() overwrites size
// with the real length, and the resize drops the unused tail.
Bytes deflated(const Bytes& raw) {
  uLongf size = compressBound(raw.size());
  Bytes z(size);
  EXPECT_EQ(compress(z.data(), &size, raw.data(), raw.size()), Z_OK);
  z.resize(size);
  return z;
}

// Packs codes MSB first with the given widths (LZW test streams).
Bytes pack_codes(const std::vector<std::pair<unsigned, unsigned>>& codes) {
  // acc collects bits at its low end and whole bytes leave from the top of the pending bits. Code
  // 65 in 9 bits is 001000001: byte 0x20 goes out and one bit waits for the next code. Bits
  // already written stay in acc, but the cast to a byte removes them.
  Bytes out;
  std::uint64_t acc = 0;
  unsigned bits = 0;
  for (auto [code, width] : codes) {
    acc = (acc << width) | code;
    bits += width;
    while (bits >= 8) {
      out.push_back(static_cast<std::uint8_t>(acc >> (bits - 8)));
      bits -= 8;
    }
  }
  // The last bits are moved to the top of their byte and followed by zeros. Three 9-bit codes make
  // 27 bits, so four bytes with 5 padding bits.
  if (bits) out.push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
  return out;
}

// The data is taken as already encoded for the given compression, and w and h state how many
// pixels it should yield. A mismatch between the two is what the short-data cases test.
Bytes grey8_with(std::uint16_t compression, const Bytes& data, std::uint32_t w, std::uint32_t h) {
  return TiffBuilder().strip_image(w, h, 1, 8, 1, data, compression).build();
}

// The whole sentence is compared, so rewording a message in the reader breaks its case here. Where
// several checks could refuse a file, the expected sentence also fixes which of them comes first.
TEST(TiffInput, EverySentenceOfTheContainerAndLayoutChecks) {
  struct Case {
    const char* what;
    Bytes file;
    std::string message;
  };
  const Bytes px12(12, 7);  // 2 x 2 RGB
  // Returns a new builder on each call, so entries that one case adds or removes cannot reach
  // another.
  auto base = [&] {
    TiffBuilder t;
    t.strip_image(2, 2, 3, 8, 2, px12);
    return t;
  };
  Bytes next_offset_outside = base().build();
  // The subtraction cancels to a length of 8 + 12 + 2 + 96 + 2 = 120 bytes: header, pixels, entry
  // count, eight entries and only two of the four bytes of the next-directory offset.
  next_offset_outside.resize(next_offset_outside.size() - (next_offset_outside.size() - (8 + 12 + 2 + 12 * 8 + 2)));
  Bytes bad_type = base().build();
  // An entry starts with a 2-byte tag, so its type begins at byte 2, low byte first in this
  // little-endian file.
  bad_type[8 + 12 + 2 + 2] = 13;  // type of the first entry
  Bytes outside = base().build();
  // Skips two entries to reach BitsPerSample, then tag, type and count to reach its value offset.
  // The low byte changes from 0x7A to 0xF0, so the offset becomes 240 in a file of 128 bytes.
  outside[8 + 12 + 2 + 12 * 2 + 8] = 0xF0;  // BitsPerSample (3 shorts, out of line) points past the end
  // A 4-bit palette has 16 colours of three components, so 48 values are needed. One fewer and one
  // more are both refused.
  std::vector<double> map47(47, 0), map48(48, 0), map49(49, 0);
  auto pal4 = [&](const std::vector<double>& map) {
    TiffBuilder t;
    t.strip_image(2, 1, 1, 4, 3, {0x01});
    t.shorts(320, map);
    return t.build();
  };
  auto ycbcr = [&](std::uint32_t rows, std::uint16_t samples, std::uint16_t comp) {
    TiffBuilder t;
    t.strip_image(4, rows, samples, 8, 6, Bytes(4 * rows * samples, 0), comp);
    return t.build();
  };
  // Limits behind some numbers: 46341 squared is 2147488281, just above the int32 maximum of
  // 2147483647; 17 rows at one row per strip need 17 offsets; and offset 8 plus 4294967295 bytes
  // no longer fits in 32 bits, so that end must not be computed with wrap-around.
  const std::vector<Case> cases = {
      {"four bytes", {0x49, 0x49, 0x2A, 0x00}, "TIFF field data is incomplete."},
      {"directory past the end", {'I', 'I', 42, 0, 200, 0, 0, 0}, "TIFF field data is incomplete."},
      {"next-directory offset past the end", next_offset_outside, "TIFF field data is incomplete."},
      {"field data outside", outside, "TIFF field data is incomplete."},
      {"big TIFF II", {'I', 'I', 0x2B, 0, 8, 0, 0, 0}, "Only classic TIFF directories are currently implemented."},
      {"big TIFF MM", {'M', 'M', 0, 0x2B, 0, 0, 0, 8}, "Only classic TIFF directories are currently implemented."},
      {"field type 13", bad_type, "Unsupported TIFF field type."},
      {"no width", base().remove(256).build(), "TIFF requires positive dimensions with an int32 pixel count."},
      {"width 10.5", base().remove(256).rational(256, 21, 2).build(),
       "TIFF requires positive dimensions with an int32 pixel count."},
      {"46341 squared", base().longs(256, {46341}).longs(257, {46341}).build(),
       "TIFF requires positive dimensions with an int32 pixel count."},
      {"depths 8,8,16", base().shorts(258, {8, 8, 16}).build(), "Unsupported TIFF sample depths."},
      {"depth 12", base().shorts(258, {12, 12, 12}).build(), "Unsupported TIFF sample depths."},
      {"empty depths", base().shorts(258, {}).build(), "Unsupported TIFF sample depths."},
      {"float 16-bit", base().shorts(258, {16, 16, 16}).shorts(339, {3}).build(), "Unsupported TIFF sample format."},
      {"format 4", base().shorts(339, {4}).build(), "Unsupported TIFF sample format."},
      {"photometric 4", base().shorts(262, {4}).build(), "Unsupported TIFF photometric interpretation."},
      {"YCbCr with LZW", ycbcr(1, 3, 5), "Unsupported TIFF photometric interpretation."},
      {"YCbCr with four samples", ycbcr(1, 4, 7), "TIFF JPEG YCbCr requires three samples."},
      {"YCbCr strips of two rows", ycbcr(2, 3, 7),
       "Original TIFF generic reader overruns its quantum buffer for this raster."},
      {"CMYK with extra samples", TiffBuilder().strip_image(1, 1, 4, 8, 5, Bytes(4, 0)).shorts(338, {0}).build(),
       "TIFF image has too few samples for its channels."},
      {"RGB with two samples", TiffBuilder().strip_image(1, 1, 2, 8, 2, Bytes(2, 0)).build(),
       "TIFF image has too few samples for its channels."},
      {"palette of 47", pal4(map47), "TIFF palette is incomplete."},
      {"palette of 49", pal4(map49), "TIFF palette is incomplete."},
      {"palette missing", TiffBuilder().strip_image(2, 1, 1, 4, 3, {0x01}).build(), "TIFF palette is incomplete."},
      {"JPEG at 16 bits", base().shorts(258, {16, 16, 16}).shorts(259, {7}).build(),
       "TIFF JPEG requires eight-bit samples."},
      {"predictor 1 uncompressed", base().shorts(317, {1}).build(),
       "TIFF predictor tag is not registered for this compression."},
      {"empty predictor uncompressed", base().shorts(317, {}).build(),
       "TIFF predictor tag is not registered for this compression."},
      {"planar 3", base().shorts(284, {3}).build(), "Unsupported TIFF planar configuration or predictor."},
      {"predictor 4", base().shorts(259, {5}).shorts(317, {4}).build(),
       "Unsupported TIFF planar configuration or predictor."},
      {"predictor 2 at 32 bits", base().shorts(258, {32, 32, 32}).shorts(259, {5}).shorts(317, {2}).build(),
       "Unsupported TIFF horizontal predictor sample type."},
      {"predictor 3 on integers", base().shorts(258, {32, 32, 32}).shorts(259, {8}).shorts(317, {3}).build(),
       "Unsupported TIFF floating predictor sample type."},
      {"tiled 32-bit", base().shorts(258, {32, 32, 32}).longs(322, {16}).longs(323, {16}).build(),
       "Original TIFF tile delegate does not support this sample depth."},
      {"tile without length", base().longs(322, {16}).longs(324, {8}).longs(325, {12}).build(),
       "TIFF block dimensions must be positive."},
      {"tile width 0", base().longs(322, {0}).longs(323, {16}).build(), "TIFF block dimensions must be positive."},
      {"rows per strip 0", base().longs(278, {0}).build(), "TIFF block dimensions must be positive."},
      {"planar LZW strips of two rows",
       TiffBuilder().strip_image(2, 2, 3, 8, 2, Bytes(12, 0), 5).shorts(284, {2}).longs(278, {2}).build(),
       "TIFF compressed planar strips do not support native row access."},
      {"16 offsets for 17 strips",
       TiffBuilder()
           .strip_image(1, 17, 1, 8, 1, Bytes(17, 0))
           .longs(278, {1})
           .longs(273, std::vector<double>(16, 8))
           .longs(279, std::vector<double>(16, 1))
           .build(),
       "TIFF block directory is incomplete."},
      {"no byte counts", base().remove(279).build(), "TIFF block directory is incomplete."},
      {"JPEG tables without EOI", base().shorts(259, {7}).entry(347, 7, {0xFF, 0xD8, 0xFF, 0xD8}).build(),
       "TIFF JPEG tables require SOI and EOI markers."},
      {"JPEG tables too short", base().shorts(259, {7}).entry(347, 7, {0xFF, 0xD8, 0xD9}).build(),
       "TIFF JPEG tables require SOI and EOI markers."},
      {"fill order 3", base().shorts(266, {3}).build(), "Unsupported TIFF fill order."},
      {"NeXT at 8 bits", grey8_with(32766, Bytes(4, 0), 2, 2),
       "TIFF NeXT/ThunderScan requires one sample at its codec depth."},
      {"ThunderScan on RGB", TiffBuilder().strip_image(2, 2, 3, 4, 2, Bytes(6, 0), 32809).build(),
       "TIFF NeXT/ThunderScan requires one sample at its codec depth."},
      {"G4 at 8 bits", grey8_with(4, Bytes(4, 0), 2, 2), "TIFF CCITT requires one bilevel sample per pixel."},
      {"64-bit integers with data", TiffBuilder().strip_image(1, 1, 1, 64, 1, Bytes(8, 0)).build(),
       "Unsupported TIFF integer sample depth."},
      {"huge tile for a small image",
       TiffBuilder()
           .strip_image(1, 1, 1, 8, 1, Bytes(1, 0))
           .longs(322, {65536})
           .longs(323, {65536})
           .longs(324, {8})
           .longs(325, {1})
           .build(),
       "TIFF block dimensions are too large for the image."},
      {"strip outside the file", base().longs(273, {4000000000.0}).build(), "TIFF field data is incomplete."},
      {"strip byte count overflows", base().longs(273, {8}).longs(279, {4294967295.0}).build(),
       "TIFF field data is incomplete."},
      {"uncompressed strip short", base().longs(279, {11}).build(), "TIFF uncompressed strip is incomplete."},
      {"compression 6", base().shorts(259, {6}).build(), "Unsupported TIFF compression."},
      {"compression 34712", base().shorts(259, {34712}).build(), "Unsupported TIFF compression."},
      {"JPEG block without SOI", base().shorts(259, {7}).build(), "TIFF JPEG block requires an SOI marker."},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.file), c.message) << c.what;
  // The same palette image with the right number of values decodes, which shows that the 47 and 49
  // cases fail for their map length alone.
  EXPECT_EQ(error_of(pal4(map48)), "(decoded)");
}

TEST(TiffInput, ContainerReadsValuesAsTheirTypesSay) {
  const Bytes px(12, 9);
  // ImageWidth as the rational 10/1 is 10; a repeated tag keeps its last entry;
  // a missing BitsPerSample means one bit per sample.
  TiffBuilder t;
  t.strip_image(2, 2, 3, 8, 2, px);
  // The width comes back as 2/1. It now stands last in the directory, out of tag order, and its 8
  // bytes lie out of line, so the reader has to cope with both.
  t.remove(256).rational(256, 2, 1);
  auto r = tiff_input::decode_tiff(t.build());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->width, 2u);
  EXPECT_EQ(r->format, "tiff");
  EXPECT_FALSE(r->has_alpha);
  // The same two bytes in both files: 01 02 is 0x0102 = 258 in big-endian order and 0x0201 = 513
  // in little-endian order.
  auto big = TiffBuilder(false).strip_image(1, 1, 1, 16, 1, {0x01, 0x02}).build();
  auto little = TiffBuilder(true).strip_image(1, 1, 1, 16, 1, {0x01, 0x02}).build();
  // 258 and 513 scaled to 0..255 and rounded: 1 and 2.
  EXPECT_EQ(bgra_of(big), (Bytes{1, 1, 1, 255}));
  EXPECT_EQ(bgra_of(little), (Bytes{2, 2, 2, 255}));
  auto one_bit = TiffBuilder().strip_image(3, 1, 1, 1, 1, {0xA0}).remove(258).build();
  // 0xA0 starts with the bits 1 0 1, hence white, black, white. The entry with the depth was
  // removed, so this result rests on the default of one bit.
  EXPECT_EQ(bgra_of(one_bit), (Bytes{255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}));
  // A 4-bit row of width 3 takes 2 bytes; its pad nibble is never read.
  auto four = TiffBuilder().strip_image(3, 2, 1, 4, 1, {0x0F, 0x8F, 0x10, 0x2F}).build();
  // Nibbles scale by 255 / 15 = 17. The first row, 0F 8F, holds 0, 15 and 8, giving 0, 255 and
  // 136; its last F is padding. Reading on without skipping that nibble would shift the second
  // row.
  EXPECT_EQ(bgra_of(four), (Bytes{0,  0,  0,  255, 255, 255, 255, 255, 136, 136, 136, 255,
                                  17, 17, 17, 255, 0,   0,   0,   255, 34,  34,  34,  255}));
}

TEST(TiffInput, SampleQuantum) {
  // b is the sample depth and f the SampleFormat value, 1 for unsigned integers and 3 for floating
  // point. tile16 selects the rule for 16-bit samples in tiles.
  struct Case {
    double v;
    std::uint64_t b, f;
    bool tile16;
    double want;
  };
  // 32768 gives 127.502 and rounds to 128. With tile16 the high byte is taken instead: 0x1FF gives
  // 1, where scaling would round 1.99 to 2. For 32 bits the step from 0 to 1 lies at 8421504.5, so
  // the two neighbours fall on either side of it. Floats are scaled from 0..1, and 2.0 and -1.0
  // are clamped.
  const Case cases[] = {
      {1, 1, 1, false, 255},      {2, 2, 1, false, 170},      {5, 4, 1, false, 85},
      {200, 8, 1, false, 200},    {32768, 16, 1, false, 128}, {257, 16, 1, false, 1},
      {65535, 16, 1, true, 255},  {0x1FF, 16, 1, true, 1},    {4294967295.0, 32, 1, false, 255},
      {8421504, 32, 1, false, 0}, {8421505, 32, 1, false, 1}, {0.5, 32, 3, false, 128},
      {2.0, 32, 3, false, 255},   {-1.0, 64, 3, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tiff_samples::sample_quantum(c.v, c.b, c.f, c.tile16), c.want) << c.v << " at " << c.b;
  }
  // NaN comes through instead of being clamped. It needs its own check because it compares unequal
  // even to itself.
  EXPECT_TRUE(std::isnan(tiff_samples::sample_quantum(std::nan(""), 32, 3, false)));
}

TEST(TiffInput, ColourRules) {
  // Striped CMYK: C=M=Y=0, K=255 is black; C=255 alone is cyan.
  auto cmyk = TiffBuilder().strip_image(2, 1, 4, 8, 5, {0, 0, 0, 255, 255, 0, 0, 0}).build();
  // The second pixel has full C and no K, which removes red only: B and G are 255 and R is 0.
  EXPECT_EQ(bgra_of(cmyk), (Bytes{0, 0, 0, 255, 255, 255, 0, 255}));
  // Associated alpha is undone: A = 128 and 100 gives 199; A = 0 keeps its colour.
  auto assoc = TiffBuilder().strip_image(2, 1, 4, 8, 2, {100, 100, 100, 128, 50, 60, 70, 0}).shorts(338, {1}).build();
  // The colour is divided by alpha: 100 * 255 / 128 = 199.2, stored as 199. With alpha 0 there is
  // nothing to divide by, so 50, 60, 70 are kept and only reordered to B, G, R.
  EXPECT_EQ(bgra_of(assoc), (Bytes{199, 199, 199, 128, 70, 60, 50, 0}));
  // Four RGB samples without ExtraSamples carry alpha; so does ExtraSamples 0.
  auto plain4 = TiffBuilder().strip_image(1, 1, 4, 8, 2, {1, 2, 3, 4}).build();
  auto r = tiff_input::decode_tiff(plain4);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->has_alpha);
  EXPECT_EQ(r->pixels, (Bytes{3, 2, 1, 4}));
  auto extra0 = TiffBuilder().strip_image(1, 1, 4, 8, 2, {1, 2, 3, 4}).shorts(338, {0}).build();
  EXPECT_TRUE(tiff_input::decode_tiff(extra0)->has_alpha);
  // A second grey sample without an ExtraSamples entry is not taken as alpha, unlike the fourth
  // RGB sample above.
  auto grey2 = TiffBuilder().strip_image(1, 1, 2, 8, 1, {1, 2}).build();
  EXPECT_FALSE(tiff_input::decode_tiff(grey2)->has_alpha);
  // An 8-bit colour map divides by 255; one value above 255 switches the whole
  // map to 65535.
  std::vector<double> map(6, 0);
  // A TIFF colour map lists all reds, then all greens, then all blues. With two colours, index 1
  // has its red at 1, green at 3 and blue at 5. The pixel byte 0x40 holds index 0 and then index
  // 1.
  map[1] = 255;  // red of index 1
  map[5] = 128;  // blue of index 1
  auto pal = TiffBuilder().strip_image(2, 1, 1, 1, 3, {0x40}).shorts(320, map).build();
  EXPECT_EQ(bgra_of(pal), (Bytes{0, 0, 0, 255, 128, 0, 255, 255}));
  // Both entries are 257 times their 8-bit values, 255 and 128, so the expected pixels are the
  // same as for the small map.
  map[1] = 65535;
  map[5] = 32896;  // 32896 * 255 / 65535 = 128
  auto pal16 = TiffBuilder().strip_image(2, 1, 1, 1, 3, {0x40}).shorts(320, map).build();
  EXPECT_EQ(bgra_of(pal16), (Bytes{0, 0, 0, 255, 128, 0, 255, 255}));
}

// Faults the reader once had: each shows the picture the file describes.
TEST(TiffInput, WhiteIsZeroIsInvertedAtEveryDepth) {
  struct Case {
    std::uint16_t b;
    Bytes data;
    Bytes grey;
  };
  // The samples are read at their own depth and then inverted: 0x1B holds the 2-bit values 0, 1,
  // 2, 3, which give 255, 170, 85, 0. The 16-bit case uses only 0 and the maximum, so byte order
  // does not matter.
  const Case cases[] = {
      {1, {0x80}, {0, 255}},    {2, {0x1B}, {255, 170, 85, 0}},     {4, {0x0F}, {255, 0}},
      {8, {0, 200}, {255, 55}}, {16, {0, 0, 0xFF, 0xFF}, {255, 0}},
  };
  for (const Case& c : cases) {
    // The width follows from the expected list, because a row may hold fewer pixels than its bytes
    // have room for; the 1-bit case uses two bits of its byte.
    const auto w = static_cast<std::uint32_t>(c.grey.size());
    auto px = bgra_of(TiffBuilder().strip_image(w, 1, 1, c.b, 0, c.data).build());
    ASSERT_EQ(px.size(), c.grey.size() * 4) << c.b;
    for (std::size_t i = 0; i < c.grey.size(); ++i) EXPECT_EQ(px[i * 4], c.grey[i]) << c.b << " pixel " << i;
  }
  // With alpha too.
  auto alpha = TiffBuilder().strip_image(1, 1, 2, 8, 0, {0, 77}).shorts(338, {2}).build();
  // Only the colour is inverted: grey 0 becomes 255 while alpha 77 stays as stored.
  EXPECT_EQ(bgra_of(alpha), (Bytes{255, 255, 255, 77}));
}

TEST(TiffInput, PlanarGreyWithAlphaReadsItsAlphaPlane) {
  // 3 x 1, 4-bit grey plane then 4-bit alpha plane.
  auto four = TiffBuilder()
                  .strip_image(3, 1, 2, 4, 1, {0xF0, 0x80, 0x0F, 0xF0})
                  .shorts(284, {2})
                  .shorts(338, {2})
                  .longs(279, {2, 2})
                  .longs(273, {8, 10})
                  .build();
  // Each plane is one 2-byte row with a padding nibble, at offsets 8 and 10. The grey nibbles F,
  // 0, 8 pair with the alpha nibbles 0, F, F from the second plane, which gives 255/0, 0/255 and
  // 136/255.
  EXPECT_EQ(bgra_of(four), (Bytes{255, 255, 255, 0, 0, 0, 0, 255, 136, 136, 136, 255}));
  // 8-bit, the same layout: grey and alpha of pixel x come from both planes.
  auto eight = TiffBuilder()
                   .strip_image(2, 1, 2, 8, 1, {10, 20, 30, 40})
                   .shorts(284, {2})
                   .shorts(338, {2})
                   .longs(279, {2, 2})
                   .longs(273, {8, 10})
                   .build();
  EXPECT_EQ(bgra_of(eight), (Bytes{10, 10, 10, 30, 20, 20, 20, 40}));
  // 16-bit grey with one unspecified extra sample, interleaved: stride 4 bytes.
  auto sixteen = TiffBuilder().strip_image(2, 1, 2, 16, 1, {0, 0x80, 9, 9, 0xFF, 0xFF, 9, 9}).shorts(338, {0}).build();
  // The bytes 00 80 are 32768 in little-endian order, which gives 128. The two bytes 9, 9 after
  // each grey value are skipped and alpha is 255: for grey, ExtraSamples 0 does not mean alpha,
  // though it does for RGB.
  EXPECT_EQ(bgra_of(sixteen), (Bytes{128, 128, 128, 255, 255, 255, 255, 255}));
}

// A tiled image: tiles of tw x th, data given per tile.
Bytes tiled(std::uint32_t w, std::uint32_t h, std::uint16_t s, std::uint16_t b, std::uint16_t p, std::uint32_t tw,
            std::uint32_t th, const std::vector<Bytes>& tiles) {
  // The tiles are stored before any entry is made, since their offsets go into the directory. They
  // must come in row order, left to right, and each holds a full tw x th block even where the
  // image covers only part of it.
  TiffBuilder t;
  std::vector<double> offsets, counts;
  for (const Bytes& tile : tiles) {
    offsets.push_back(t.data(tile));
    counts.push_back(double(tile.size()));
  }
  // Compression is left out, so the tests that use this helper also rely on its default of
  // uncompressed data.
  t.longs(256, {double(w)}).longs(257, {double(h)}).shorts(258, std::vector<double>(s, b)).shorts(262, {double(p)});
  t.shorts(277, {double(s)}).longs(322, {double(tw)}).longs(323, {double(th)}).longs(324, offsets).longs(325, counts);
  return t.build();
}

TEST(TiffInput, PartialSixteenBitGreyTilesUseTheFullTileStride) {
  // 20 x 2 image, 16 x 16 tiles: the right tile shows 4 columns but its rows
  // are 16 samples long like every tile row.
  Bytes left(16 * 16 * 2, 0), right(16 * 16 * 2, 0);
  // Only the four visible columns of the right tile are filled. A reader that stepped by the
  // visible width would take row 1 from samples 4 to 7 of row 0 and find zeros instead of 20 to
  // 23.
  for (int x = 0; x < 4; ++x) {
    right[(0 * 16 + x) * 2 + 1] = static_cast<std::uint8_t>(10 + x);  // high bytes, row 0
    right[(1 * 16 + x) * 2 + 1] = static_cast<std::uint8_t>(20 + x);  // row 1
  }
  auto px = bgra_of(tiled(20, 2, 1, 16, 1, 16, 16, {left, right}));
  ASSERT_EQ(px.size(), 20u * 2 * 4);
  // The right tile begins at image column 16, and the image row is 20 pixels long, unlike the 16
  // samples of a tile row.
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(px[(0 * 20 + 16 + x) * 4], 10 + x);
    EXPECT_EQ(px[(1 * 20 + 16 + x) * 4], 20 + x);
  }
}

TEST(TiffInput, TiledAlphaFollowsTheExtraSampleKind) {
  // Unassociated alpha stays as stored; associated alpha is undone as in strips.
  const Bytes tile = {100, 100, 100, 128};
  auto unassoc = tiled(1, 1, 4, 8, 2, 16, 16, {[&] {
                         Bytes t(16 * 16 * 4, 0);
                         std::copy(tile.begin(), tile.end(), t.begin());
                         return t;
                       }()});
  // Rebuild with ExtraSamples: the helper leaves it out.
  auto with_extra = [&](std::uint16_t kind) {
    Bytes file = unassoc;
    TiffBuilder t;
    // The tile holds all 256 pixels although the image shows only the first, so the byte count
    // agrees with the tile size and the decode reaches the alpha step.
    Bytes data(16 * 16 * 4, 0);
    std::copy(tile.begin(), tile.end(), data.begin());
    const auto off = t.data(data);
    t.longs(256, {1}).longs(257, {1}).shorts(258, {8, 8, 8, 8}).shorts(262, {2}).shorts(277, {4});
    t.longs(322, {16}).longs(323, {16}).longs(324, {double(off)}).longs(325, {double(data.size())});
    t.shorts(338, {double(kind)});
    return t.build();
  };
  // ExtraSamples 2 is unassociated alpha and leaves the colour as stored. Kind 1 is associated,
  // and 100 * 255 / 128 gives 199.
  EXPECT_EQ(bgra_of(with_extra(2)), (Bytes{100, 100, 100, 128}));
  EXPECT_EQ(bgra_of(with_extra(1)), (Bytes{199, 199, 199, 128}));
}

TEST(TiffInput, OrientationAppliesToTheWholeImage) {
  // 3 x 2 grey image with values 1..6 in stored order.
  const Bytes stored = {1, 2, 3, 4, 5, 6};
  struct Case {
    std::uint16_t o;
    std::uint64_t w, h;
    Bytes shown;
  };
  // Values 5 to 8 swap width and height. For 6 the stored rows 1 2 3 and 4 5 6 are shown as 4 1, 5
  // 2 and 6 3, a quarter turn clockwise. 9 is outside the defined range of 1 to 8 and is shown
  // like 1.
  const Case cases[] = {
      {1, 3, 2, {1, 2, 3, 4, 5, 6}}, {2, 3, 2, {3, 2, 1, 6, 5, 4}}, {3, 3, 2, {6, 5, 4, 3, 2, 1}},
      {4, 3, 2, {4, 5, 6, 1, 2, 3}}, {5, 2, 3, {1, 4, 2, 5, 3, 6}}, {6, 2, 3, {4, 1, 5, 2, 6, 3}},
      {7, 2, 3, {6, 3, 5, 2, 4, 1}}, {8, 2, 3, {3, 6, 2, 5, 1, 4}}, {9, 3, 2, {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    auto r =
        tiff_input::decode_tiff(TiffBuilder().strip_image(3, 2, 1, 8, 1, stored).shorts(274, {double(c.o)}).build());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->width, c.w) << c.o;
    EXPECT_EQ(r->height, c.h) << c.o;
    Bytes grey;
    // Blue stands for the grey value here, so one byte in four is enough to compare the order of
    // the pixels.
    for (std::size_t i = 0; i < r->pixels.size(); i += 4) grey.push_back(r->pixels[i]);
    EXPECT_EQ(grey, c.shown) << "orientation " << c.o;
  }
  // Tiled: two 16-wide tiles side by side are mirrored as one image, not each
  // in its own columns.
  Bytes a(16 * 16, 0), b(16 * 16, 0);
  a[0] = 11;  // pixel (0, 0)
  b[0] = 22;  // pixel (16, 0)
  TiffBuilder t;
  const auto oa = t.data(a), ob = t.data(b);
  t.longs(256, {20}).longs(257, {1}).shorts(258, {8}).shorts(262, {1}).longs(322, {16}).longs(323, {16});
  t.longs(324, {double(oa), double(ob)}).longs(325, {256, 256}).shorts(274, {2});
  auto px = bgra_of(t.build());
  ASSERT_EQ(px.size(), 80u);
  // In a 20-pixel row, column x moves to 19 - x: pixel 0 goes to 19 and pixel 16 to 3. Mirroring
  // each tile alone would leave the 11 within the first 16 columns.
  EXPECT_EQ(px[19 * 4], 11);
  EXPECT_EQ(px[3 * 4], 22);
}

TEST(TiffInput, StripCodecs) {
  // LZW: no clear code needed; an end code after the last pixel is not read.
  auto ab = pack_codes({{65, 9}, {66, 9}, {257, 9}});
  EXPECT_EQ(bgra_of(grey8_with(5, ab, 2, 1)), (Bytes{65, 65, 65, 255, 66, 66, 66, 255}));
  struct Case {
    const char* what;
    Bytes file;
    std::string message;
  };
  // In TIFF LZW 256 is the clear code, 257 the end code and 258 the first free entry. After the
  // codes 65 and 66, entry 258 is the pair 65, 66: two bytes where the 3-pixel strip has room for
  // one. In PackBits 0xFF repeats the next byte twice and 0xFE three times, so 0xFE overruns a row
  // of 2. The deflate header error is zlib's own text.
  const Case cases[] = {
      {"LZW short", grey8_with(5, {0x20}, 2, 1), "TIFF LZW pixels are incomplete."},
      {"LZW early end", grey8_with(5, pack_codes({{65, 9}, {257, 9}}), 2, 1),
       "TIFF LZW ended before all strip pixels."},
      {"LZW unknown code", grey8_with(5, pack_codes({{258, 9}}), 2, 1), "TIFF LZW code is outside the dictionary."},
      {"LZW code past next", grey8_with(5, pack_codes({{65, 9}, {259, 9}}), 3, 1),
       "TIFF LZW code is outside the dictionary."},
      {"LZW phrase too long", grey8_with(5, pack_codes({{65, 9}, {66, 9}, {258, 9}}), 3, 1),
       "TIFF LZW phrase exceeds the strip."},
      {"PackBits only 128s", grey8_with(32773, {128, 128}, 2, 1), "TIFF PackBits strip is incomplete."},
      {"PackBits repeat missing", grey8_with(32773, {0xFF}, 2, 1), "TIFF PackBits repeat byte is missing."},
      {"PackBits literal short", grey8_with(32773, {1, 5}, 2, 1), "TIFF PackBits literal is incomplete."},
      {"PackBits across rows", grey8_with(32773, {0xFE, 7}, 2, 2),
       "TIFF PackBits packet crosses an image row or block boundary."},
      {"deflate short", grey8_with(8, {}, 2, 1), "TIFF deflate strip is incomplete."},
      {"deflate bad header", grey8_with(8, {0x78, 0x00, 0x00}, 2, 1), "incorrect header check"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.file), c.message) << c.what;
  // PackBits: 128 is skipped between packets; a repeat across tile rows is fine.
  EXPECT_EQ(bgra_of(grey8_with(32773, {0xFF, 9, 128, 0, 4}, 3, 1)), (Bytes{9, 9, 9, 255, 9, 9, 9, 255, 4, 4, 4, 255}));
  // One repeat packet fills all eight rows of the tile, as 0x81 means 257 - 129 = 128 copies. The
  // strip case above refuses a packet that crosses a row, so the two layouts need separate limits.
  TiffBuilder t;
  Bytes packed = {0x81, 5};  // 128 copies: the whole 16 x 8 tile
  const auto off = t.data(packed);
  t.longs(256, {2}).longs(257, {2}).shorts(258, {8}).shorts(259, {32773}).shorts(262, {1});
  t.longs(322, {16}).longs(323, {8}).longs(324, {double(off)}).longs(325, {2});
  EXPECT_EQ(bgra_of(t.build()), (Bytes{5, 5, 5, 255, 5, 5, 5, 255, 5, 5, 5, 255, 5, 5, 5, 255}));
}

TEST(TiffInput, LzwCodeWidthGrowsOneCodeEarly) {
  // Literal codes only: the 254th code completes entry 510 (next code 511), so
  // from the 255th code on codes are 10 bits wide.
  std::vector<std::pair<unsigned, unsigned>> codes;
  Bytes want;
  for (unsigned k = 1; k <= 300; ++k) {
    // The first code adds no entry and each later one adds one, so code k completes entry 256 + k,
    // and code 254 completes 510. A reader that waited until entry 511 was in use would take code
    // 255 with 9 bits and lose its place in the stream.
    const unsigned value = (k * 7) % 256;
    codes.push_back({value, k <= 254 ? 9u : 10u});
    want.push_back(static_cast<std::uint8_t>(value));
  }
  auto px = bgra_of(grey8_with(5, pack_codes(codes), 300, 1));
  ASSERT_EQ(px.size(), 1200u);
  for (std::size_t i = 0; i < 300; ++i) ASSERT_EQ(px[i * 4], want[i]) << i;
}

TEST(TiffInput, PredictorsAndDeflate) {
  // Horizontal predictor on 8-bit RGB, deflated; the stream inflates to more
  // bytes than the strip needs, which is accepted.
  const Bytes diffs = {10, 20, 30, 1, 2, 3, 250, 0, 0};
  // The row needs 9 bytes; three more are added before compression, so the stream still has output
  // left when the strip is full.
  Bytes raw = diffs;
  raw.insert(raw.end(), {1, 2, 3});
  auto file = TiffBuilder().strip_image(3, 1, 3, 8, 2, deflated(raw), 8).shorts(317, {2}).build();
  // Pixels: (10,20,30), (11,22,33), (5,22,33) with wrap-around; stored B,G,R.
  EXPECT_EQ(bgra_of(file), (Bytes{30, 20, 10, 255, 33, 22, 11, 255, 33, 22, 5, 255}));
  // 16-bit big-endian with predictor: 0x0100 + 0xFF00 wraps to 0x0000.
  // Values 256 and 0 scale to 1 and 0.
  auto be = TiffBuilder(false).strip_image(2, 1, 1, 16, 1, deflated({0x01, 0x00, 0xFF, 0x00}), 8).shorts(317, {2});
  EXPECT_EQ(bgra_of(be.build()), (Bytes{1, 1, 1, 255, 0, 0, 0, 255}));
  auto le = TiffBuilder(true).strip_image(2, 1, 1, 16, 1, deflated({0x00, 0x01, 0x00, 0xFF}), 8).shorts(317, {2});
  EXPECT_EQ(bgra_of(le.build()), (Bytes{1, 1, 1, 255, 0, 0, 0, 255}));
  // Floating-point predictor: byte planes (high bytes first) with byte deltas.
  // Samples 1.0f (3F800000) and 0.5f (3F000000), one row of two samples.
  const Bytes planes = {0x3F, 0x3F, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00};
  Bytes deltas(planes.size());
  deltas[0] = planes[0];
  // The differences run through the whole row and across the plane borders, modulo 256: 80 - 3F =
  // 41 at the start of the second plane, then 00 - 80 = 80. Restarting at each plane would give a
  // stream the reader undoes to other values.
  for (std::size_t i = 1; i < planes.size(); ++i) deltas[i] = static_cast<std::uint8_t>(planes[i] - planes[i - 1]);
  auto fp = TiffBuilder(false).strip_image(2, 1, 1, 32, 1, deflated(deltas), 8).shorts(317, {3}).shorts(339, {3});
  // 0.5 scales to 127.5 and is rounded up to 128.
  EXPECT_EQ(bgra_of(fp.build()), (Bytes{255, 255, 255, 255, 128, 128, 128, 255}));
}

// An 8 x 8 grey JPEG of one flat value; the tables either inline or apart.
struct GreyJpeg {
  Bytes tables;  // SOI, DQT, DHT, EOI
  Bytes block;   // SOI, SOF, SOS, data, EOI
  // The same tables and the same coded data in one stream, so it decodes without JPEGTables and
  // must give the same pixels as tables and block together.
  Bytes whole;
};
GreyJpeg grey_jpeg(int value) {
  jpeg_test::Stream tables;
  tables.soi().dqt_flat(0, 8).test_tables().eoi();
  jpeg_test::BitWriter w;
  // The DC value in JPEG is coded as a difference from the previous block, and the first block of
  // a scan starts from 0.
  int pred = 0;
  jpeg_test::encode_block(w, jpeg_test::flat_block(value), pred);
  const Bytes data = w.take();
  jpeg_test::Stream frame;
  // This frame refers to tables it does not contain, so it can only be decoded after the tables
  // stream has been loaded.
  frame.soi().sof(0xFFC0, 8, 8, {{1, 1, 1, 0}}).sos({{1, 0x00}}).raw(data).eoi();
  jpeg_test::Stream whole;
  whole.soi().dqt_flat(0, 8).test_tables().sof(0xFFC0, 8, 8, {{1, 1, 1, 0}}).sos({{1, 0x00}}).raw(data).eoi();
  return {tables.b, frame.b, whole.b};
}

TEST(TiffInput, JpegBlocks) {
  const GreyJpeg j = grey_jpeg(200);
  const Bytes want = [] {
    Bytes b;
    for (int i = 0; i < 64; ++i) b.insert(b.end(), {200, 200, 200, 255});
    return b;
  }();
  // A self-contained stream, and one whose tables sit in JPEGTables.
  EXPECT_EQ(bgra_of(TiffBuilder().strip_image(8, 8, 1, 8, 1, j.whole, 7).build()), want);
  // The iterator pair fills a vector of doubles with one number for each table byte, and type 7
  // makes build() write each back as a single byte.
  EXPECT_EQ(bgra_of(TiffBuilder()
                        .strip_image(8, 8, 1, 8, 1, j.block, 7)
                        .entry(347, 7, {j.tables.begin(), j.tables.end()})
                        .build()),
            want);
  // A tile wider than its JPEG frame, or a strip taller, disagrees.
  TiffBuilder t;
  // The tile is declared 16 x 8 but the JPEG frame is 8 x 8. The second check keeps the width and
  // declares 9 rows for the same frame, so each dimension is tested separately.
  const auto off = t.data(j.whole);
  t.longs(256, {9}).longs(257, {8}).shorts(258, {8}).shorts(259, {7}).shorts(262, {1});
  t.longs(322, {16}).longs(323, {8}).longs(324, {double(off)}).longs(325, {double(j.whole.size())});
  EXPECT_EQ(error_of(t.build()), "TIFF JPEG frame dimensions or components disagree with its block.");
  EXPECT_EQ(error_of(TiffBuilder().strip_image(8, 9, 1, 8, 1, j.whole, 7).build()),
            "TIFF JPEG frame dimensions or components disagree with its block.");
  // The JPEG decoder's own errors pass through unchanged.
  Bytes cut(j.whole.begin(), j.whole.begin() + 4);
  // Four bytes hold the SOI marker and two more, enough to pass the check for SOI and then fail
  // inside the JPEG decoder. The expected sentence is taken from that decoder, so this test need
  // not change when its wording does.
  const auto own = jpeg_input::read_jpeg_samples(cut);
  ASSERT_FALSE(own);
  EXPECT_EQ(error_of(TiffBuilder().strip_image(8, 8, 1, 8, 1, cut, 7).build()), own.error().message);
}

// Small files that claim 30000 x 30000 pixels (2.7 GB of RGB samples) but
// whose data ends early: each is refused with its own sentence while no
// allocation may take more than a sliver of the claim.
TEST(TiffInput, ShortDataClaimingHugeImagesFailsBeforeReservingThem) {
  // 30000 squared is 900 million, below the int32 limit, so these images pass the dimension check
  // and fail later, on their data.
  constexpr std::uint32_t kSide = 30000;
  // 16 MiB, far less than even the 112.5 million bytes of the 1-bit image, so reserving any of
  // these images whole would fail.
  const std::size_t cap_bytes = std::size_t{16} << 20;
  auto huge = [&](std::uint16_t samples, std::uint16_t bits, std::uint16_t photometric, const Bytes& data,
                  std::uint16_t compression) {
    // The lambda returns a copy of the builder. strip_image() gives a reference to the temporary,
    // which would be dangling once the lambda has returned.
    return TiffBuilder().strip_image(kSide, kSide, samples, bits, photometric, data, compression);
  };
  std::vector<std::pair<unsigned, unsigned>> literals;
  // The codes stay below 256, so none is a clear or end code, and 90 are too few to need 10 bits.
  // They pack into 810 bits, 102 bytes, which is the byte count given to the tiles below.
  for (unsigned k = 0; k < 90; ++k) literals.push_back({(k * 37) % 256, 9});
  Bytes tiles;
  {
    // 4096 x 4096 LZW tiles; the first one's data ends after a few codes.
    TiffBuilder t;
    const auto off = t.data(pack_codes(literals));
    // Rounds up to 8 tiles in each direction, so 64 entries share one offset and one byte count.
    const std::uint32_t across = (kSide + 4095) / 4096;
    t.longs(256, {double(kSide)}).longs(257, {double(kSide)}).shorts(258, {8, 8, 8}).shorts(259, {5});
    t.shorts(262, {2}).shorts(277, {3}).longs(322, {4096}).longs(323, {4096});
    t.longs(324, std::vector<double>(across * across, off)).longs(325, std::vector<double>(across * across, 102));
    tiles = t.build();
  }
  // Rows of one strip each, all reading the same 90000 bytes; the first 100
  // strips are whole, the next one is cut.
  std::vector<double> row_counts(kSide, 100);
  std::fill_n(row_counts.begin(), 100, 90000);
  const Bytes many_strips = huge(3, 8, 2, Bytes(90000, 1), 1)
                                .longs(278, {1})
                                .longs(273, std::vector<double>(kSide, 8))
                                .longs(279, row_counts)
                                .build();
  // One row of 60 million 64-bit float RGB pixels in three planes; the first
  // plane's stream inflates to 4096 bytes of its 480 million.
  const Bytes packed = deflated(Bytes(4096, 0));
  // The same count is used for all three planes, which also share offset 8.
  const double packed_size = double(packed.size());
  const Bytes float_planar = huge(3, 64, 2, packed, 8)
                                 .longs(256, {60000000})
                                 .longs(257, {1})
                                 .shorts(284, {2})
                                 .shorts(339, {3})
                                 .shorts(317, {3})
                                 .longs(273, {8, 8, 8})
                                 .longs(279, {packed_size, packed_size, packed_size})
                                 .build();
  // Tiles 16 pixels wide and as tall as the image: the first one inflates to
  // all its 480000 bytes, its neighbours hold nothing. The tile's data would
  // justify its own columns, never the 900 million samples of its rows.
  Bytes tall_tiles;
  {
    TiffBuilder t;
    const Bytes packed_tile = deflated(Bytes(16 * kSide, 0));
    const auto off = t.data(packed_tile);
    const std::uint32_t across = kSide / 16;
    // 1875 tiles stand side by side and only the first has data. The others keep the same offset
    // with a count of 0, so the decode has to get past a complete tile before it reaches an empty
    // one.
    std::vector<double> counts(across, 0);
    counts[0] = double(packed_tile.size());
    t.longs(256, {double(kSide)}).longs(257, {double(kSide)}).shorts(258, {8}).shorts(259, {8}).shorts(262, {1});
    t.longs(322, {16}).longs(323, {double(kSide)}).longs(324, std::vector<double>(across, off)).longs(325, counts);
    tall_tiles = t.build();
  }
  struct Case {
    const char* what;
    Bytes file;
    std::string message;
  };
  const Case cases[] = {
      {"deflate grey tiles as tall as the image", tall_tiles, "TIFF deflate strip is incomplete."},
      {"LZW RGB", huge(3, 8, 2, pack_codes(literals), 5).build(), "TIFF LZW pixels are incomplete."},
      {"uncompressed RGB", huge(3, 8, 2, Bytes(200, 1), 1).build(), "TIFF uncompressed strip is incomplete."},
      {"uncompressed RGB, one-row strips sharing their data", many_strips, "TIFF uncompressed strip is incomplete."},
      {"64-bit float planar, deflate with predictor", float_planar, "TIFF deflate strip is incomplete."},
      {"PackBits grey", huge(1, 8, 1, {0x81, 7, 0x81, 7}, 32773).build(), "TIFF PackBits strip is incomplete."},
      {"CCITT T.6 bilevel", huge(1, 1, 0, {0xFF, 0xFF}, 4).build(), "TIFF CCITT bitstream is incomplete."},
      {"NeXT 2-bit", huge(1, 2, 1, {0xC5}, 32766).build(), "TIFF NeXT row is incomplete."},
      {"ThunderScan 4-bit", huge(1, 4, 1, {0xC1, 0xC2}, 32809).build(), "TIFF ThunderScan row is incomplete."},
      {"LZW RGB tiles", tiles, "TIFF LZW pixels are incomplete."},
  };
  // Set after all the files are built, so the limit bears on the decoding and not on the builder
  // or on zlib's compression.
  const test_support::AllocationCap cap(cap_bytes);
  // The cap is real: a request above it fails as it would without memory.
  EXPECT_THROW(std::vector<std::uint8_t>(cap_bytes + 1), std::bad_alloc);
  for (const Case& c : cases) {
    // Goes through the general image entry point, so format detection and whatever it allocates
    // come under the cap as well. The exact sentence matters here: a decoder that ran out of
    // memory instead would not report that its data is incomplete.
    auto r = image_input::decode_image(c.file);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message, c.message) << c.what << " (" << c.file.size() << " bytes)";
  }
}

// A file that cannot be opened gives an empty vector and no error; the decode or the size check in
// the caller then reports it.
Bytes read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Files made by scripts/conformance/tiff.sh, compared with tiff2rgba's pixels.
// tiff2rgba hands out associated (premultiplied) colour for most layouts, so
// ours is premultiplied the same way before the comparison where the manifest
// says so.
TEST(TiffConformance, MatchesReferenceDecoder) {
  // Without this variable the test is skipped, so an ordinary run needs no reference files.
  const char* dir = std::getenv("QUILLORY_TIFF_CONFORMANCE");
  if (dir == nullptr) GTEST_SKIP() << "run through scripts/conformance/tiff.sh";
  std::ifstream manifest(std::filesystem::path(dir) / "manifest.txt");
  std::string line;
  int files = 0;
  while (std::getline(manifest, line)) {
    std::istringstream fields(line);
    std::string name, reference, alpha;
    std::uint64_t w = 0, h = 0;
    int tolerance = 0;
    // One line describes one file. The reference has its own name, so several TIFF files can share
    // one set of pixels. If the last word is missing, alpha stays empty and the colours are
    // compared without premultiplying.
    fields >> name >> w >> h >> tolerance >> reference >> alpha;
    const bool premultiply = alpha == "premultiplied";
    SCOPED_TRACE(name);
    ++files;
    auto decoded = tiff_input::decode_tiff(read_file(std::filesystem::path(dir) / (name + ".tif")));
    // An assertion ends the whole test at the first file that fails to decode or has the wrong
    // size, while a pixel difference is recorded and the loop goes on to the next file.
    ASSERT_TRUE(decoded) << decoded.error().message;
    const Bytes ref = read_file(std::filesystem::path(dir) / (reference + ".rgba"));
    ASSERT_EQ(decoded->width, w);
    ASSERT_EQ(decoded->height, h);
    // The loop below indexes the reference by pixel, so its length must be exact before any byte
    // is read.
    ASSERT_EQ(ref.size(), w * h * 4);
    int worst = 0;
    std::uint64_t worst_at = 0;
    for (std::uint64_t i = 0; i < w * h; ++i) {
      const std::uint8_t* o = &decoded->pixels[i * 4];
      // With a = 255 the formula below returns the value unchanged, so one expression serves both
      // cases. With alpha 128, a colour of 199 becomes (199 * 128 + 127) / 255 = 100.
      const unsigned a = premultiply ? o[3] : 255;
      // The decoded pixels are B, G, R, A and the reference is R, G, B, A, so bytes 2 and 0 change
      // places.
      const int ours[4] = {int((o[2] * a + 127) / 255), int((o[1] * a + 127) / 255), int((o[0] * a + 127) / 255),
                           int(o[3])};
      for (int c = 0; c < 4; ++c) {
        const int d = std::abs(ours[c] - int(ref[i * 4 + c]));
        // Strictly greater, so the first pixel with the largest difference is the one reported.
        if (d > worst) {
          worst = d;
          worst_at = i;
        }
      }
    }
    // One check for each file reports the worst difference and its column and row, instead of one
    // failure for each pixel.
    EXPECT_LE(worst, tolerance) << "at pixel " << worst_at % w << "," << worst_at / w;
  }
  // A missing or truncated manifest would leave the loop with little or nothing to do and the test
  // would pass without comparing much; this count makes it fail.
  EXPECT_GT(files, 100);
}

}  // namespace
}  // namespace quillory
