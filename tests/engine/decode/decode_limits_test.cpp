/*
 * Builds tiny PNG, BMP, GIF, JPEG and TIFF files in memory and checks that decoding respects a
 * caller's limits on width, height, pixels and output bytes. One builder per format writes either
 * a whole file of uniform pixels or just its opening headers. The format table lets the first two
 * tests run the same checks over all five builders through image_input::decode_image. The last
 * test calls decode_limits::check directly, because its sizes are too large to build as files.
 */
#include "engine/decode/decode_limits.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/decode/image_input.h"
#include "tests/engine/decode/allocation_cap.h"
#include "tests/support/jpeg_test_streams.h"

namespace quillory {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put_be32(Bytes& out, std::uint32_t v) {
  // The shift must be signed: the loop ends when it steps from 0 to -8.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
// Bits above the low 16 are dropped, so 65536 would be written as 0; GIF sizes passed here must
// stay below that.
void put_le16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_le32(Bytes& out, std::uint32_t v) {
  put_le16(out, v & 0xFFFF);
  put_le16(out, v >> 16);
}

// A grey 8-bit PNG; without pixels only the signature and the IHDR.
Bytes png(std::uint32_t width, std::uint32_t height, bool with_pixels = true) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto chunk = [&](const char* type, const Bytes& payload) {
    put_be32(out, static_cast<std::uint32_t>(payload.size()));
    // Marks the start of the chunk type, since a PNG CRC covers type and payload but not the
    // length field before them.
    const std::size_t from = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), payload.begin(), payload.end());
    put_be32(out, static_cast<std::uint32_t>(crc32(0, out.data() + from, static_cast<uInt>(out.size() - from))));
  };
  Bytes header;
  put_be32(header, width);
  put_be32(header, height);
  // Bit depth 8, colour type 0 (grey), then the default compression and filter methods and no
  // interlacing.
  header.insert(header.end(), {8, 0, 0, 0, 0});
  chunk("IHDR", header);
  if (!with_pixels) return out;
  // Each row has one extra leading byte for its filter type, so a 3 x 2 image takes 2 * (3 + 1) =
  // 8 bytes.
  const Bytes rows(static_cast<std::size_t>(height) * (width + 1), 0);  // filter byte 0, grey 0
  // This is the worst-case size; compress() overwrites it with the real length, and the buffer is
  // then trimmed so that no slack ends up in IDAT.
  uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
  Bytes packed(packed_size);
  compress(packed.data(), &packed_size, rows.data(), static_cast<uLong>(rows.size()));
  packed.resize(packed_size);
  chunk("IDAT", packed);
  chunk("IEND", {});
  return out;
}

// A 24-bit bottom-up BMP with a 40-byte header.
Bytes bmp(std::uint32_t width, std::uint32_t height, bool with_pixels = true) {
  // Rows are padded to a multiple of four bytes: width 3 needs 9 bytes and gets (72 + 31) / 32 * 4
  // = 12.
  const std::uint32_t stride = (24 * width + 31) / 32 * 4;
  Bytes out = {'B', 'M'};
  put_le32(out, 54 + stride * height);
  put_le32(out, 0);
  put_le32(out, 54);
  put_le32(out, 40);
  put_le32(out, width);
  put_le32(out, height);
  put_le16(out, 1);
  put_le16(out, 24);
  // 30 bytes are written so far; the zeros fill the rest of the 54 header bytes, including a
  // compression field of 0 for uncompressed.
  out.resize(54, 0);
  if (with_pixels) out.resize(54 + stride * height, 0);
  return out;
}

// A GIF of colour 0 everywhere: a clear code before every pixel keeps the
// codes three bits wide.
Bytes gif(std::uint32_t width, std::uint32_t height, bool with_pixels = true) {
  Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
  put_le16(out, width);
  put_le16(out, height);
  out.insert(out.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // a two-colour global table
  out.push_back(0x2C);
  put_le16(out, 0);
  put_le16(out, 0);
  put_le16(out, width);
  put_le16(out, height);
  out.push_back(0);
  out.push_back(2);  // minimum code size: clear 4, end 5
  if (!with_pixels) return out;
  Bytes data;
  std::uint32_t buffer = 0, buffered = 0;
  auto code = [&](std::uint32_t value) {
    // Codes are packed from the least significant bit up. The codes 4, 0, 4 give the byte 0x04 and
    // leave one set bit waiting for the next code.
    buffer |= value << buffered;
    buffered += 3;
    while (buffered >= 8) {
      data.push_back(static_cast<std::uint8_t>(buffer));
      buffer >>= 8;
      buffered -= 8;
    }
  };
  for (std::uint32_t i = 0; i < width * height; ++i) {
    code(4);
    code(0);
  }
  code(5);
  // Flushes the last partial byte. Six pixels make 13 codes, or 39 bits: four full bytes and seven
  // bits left over.
  if (buffered > 0) data.push_back(static_cast<std::uint8_t>(buffer));
  // GIF image data travels in sub-blocks, each led by a length byte and so at most 255 bytes long;
  // the zero length pushed afterwards ends the chain.
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, data.size() - at);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  out.push_back(0);
  out.push_back(0x3B);
  return out;
}

// A grey baseline JPEG of flat blocks; without pixels it ends after its frame header.
Bytes jpeg(std::uint32_t width, std::uint32_t height, bool with_pixels = true) {
  jpeg_test::Stream s;
  // Here the height is passed before the width, unlike in the builder's own parameters.
  s.soi().dqt_flat(0, 8).test_tables().sof(0xFFC0, height, width, {{1, 1, 1, 0}});
  if (!with_pixels) return s.eoi().b;
  jpeg_test::BitWriter w;
  int prediction = 0;
  // One block covers 8 x 8 pixels and partial blocks count as whole, so 3 x 2 needs 1 * 1 = 1
  // block.
  for (std::uint32_t block = 0; block < (width + 7) / 8 * ((height + 7) / 8); ++block) {
    jpeg_test::encode_block(w, jpeg_test::flat_block(0), prediction);
  }
  return s.sos({{1, 0x00}}).raw(w.take()).eoi().b;
}

// A little-endian grey 8-bit TIFF of one strip; without pixels the strip
// tables are left out.
Bytes tiff(std::uint32_t width, std::uint32_t height, bool with_pixels = true) {
  Bytes out = {'I', 'I', 42, 0};
  put_le32(out, 8);
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t value;
  };
  std::vector<Entry> entries = {{256, 4, width}, {257, 4, height}, {258, 3, 8}, {262, 3, 1}};
  // Header, entry count, six 12-byte entries and the next-directory offset: 8 + 2 + 72 + 4 = 86.
  // The 6 must match the entry count of the with-pixels case, or the strip offset points to the
  // wrong place.
  const std::uint32_t data_at = 8 + 2 + 12 * 6 + 4;
  if (with_pixels) {
    // TIFF wants entries in ascending tag order, so the strip offset and byte count go last.
    entries.push_back({273, 4, data_at});
    entries.push_back({279, 4, width * height});
  }
  put_le16(out, static_cast<std::uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    put_le16(out, e.tag);
    put_le16(out, e.type);
    put_le32(out, 1);
    // A 16-bit value (type 3) belongs in the first two bytes of this field, which a little-endian
    // 32-bit write achieves for small values.
    put_le32(out, e.value);
  }
  put_le32(out, 0);
  if (with_pixels) {
    out.resize(data_at, 0);
    out.resize(data_at + width * height, 0);
  }
  return out;
}

struct Format {
  const char* name;
  // The builders' default for with_pixels is lost through std::function, so callers must pass all
  // three arguments.
  std::function<Bytes(std::uint32_t, std::uint32_t, bool)> make;
};

const std::vector<Format>& formats() {
  static const std::vector<Format> all = {{"PNG", png}, {"BMP", bmp}, {"GIF", gif}, {"JPEG", jpeg}, {"TIFF", tiff}};
  return all;
}

// The tests compare these sentences exactly, so a change to the engine's wording must be repeated
// here.
constexpr char kWider[] = "The image is wider than the decoding limits allow.";
constexpr char kTaller[] = "The image is taller than the decoding limits allow.";
constexpr char kMorePixels[] = "The image has more pixels than the decoding limits allow.";
constexpr char kMoreBytes[] = "The image needs more memory than the decoding limits allow.";

TEST(DecodeLimits, EachBoundRefusesOnePixelOverAndAcceptsTheImageAtIt) {
  // A 3 x 2 image: 6 pixels, 24 bytes of BGRA.
  struct Bound {
    const char* what;
    DecodeLimits at;
    DecodeLimits over;
    const char* message;
  };
  // Each entry sets a single limit and leaves the others at their defaults, so a refusal can be
  // traced to that limit. The byte bound drops by 4, one BGRA pixel, from 24 to 20.
  const Bound bounds[] = {
      {"width", {.max_width = 3}, {.max_width = 2}, kWider},
      {"height", {.max_height = 2}, {.max_height = 1}, kTaller},
      {"pixels", {.max_pixels = 6}, {.max_pixels = 5}, kMorePixels},
      {"bytes", {.max_bytes = 24}, {.max_bytes = 20}, kMoreBytes},
  };
  for (const Format& format : formats()) {
    const Bytes file = format.make(3, 2, true);
    // Decoding without explicit limits gives the reference pixels, showing that a limit which is
    // just met does not alter the result.
    auto plain = image_input::decode_image(file);
    ASSERT_TRUE(plain) << format.name << ": " << plain.error().message;
    for (const Bound& bound : bounds) {
      auto at = image_input::decode_image(file, bound.at);
      ASSERT_TRUE(at) << format.name << " at its " << bound.what << " bound: " << at.error().message;
      EXPECT_EQ(at->pixels, plain->pixels) << format.name;
      auto over = image_input::decode_image(file, bound.over);
      ASSERT_FALSE(over) << format.name << " one over its " << bound.what << " bound";
      EXPECT_EQ(over.error().message, bound.message) << format.name;
    }
  }
}

TEST(DecodeLimits, HugeHeadersAreRefusedBeforeTheirPixelsAreTaken) {
  // Headers claiming 40000 x 40000 pixels (6.4 GB of BGRA) and no data: each
  // format's limit check answers before anything the size of the image is
  // reserved, and before the missing data is noticed.
  const std::uint64_t claimed = 40000ull * 40000ull;
  const test_support::AllocationCap cap(std::size_t{16} << 20);
  for (const Format& format : formats()) {
    const Bytes file = format.make(40000, 40000, false);
    // One below the claimed 1,600,000,000 pixels. That count is within the default limits, so this
    // bound is what causes the refusal.
    auto over = image_input::decode_image(file, {.max_pixels = claimed - 1});
    ASSERT_FALSE(over) << format.name;
    EXPECT_EQ(over.error().message, kMorePixels) << format.name;
  }
}

TEST(DecodeLimits, DefaultsAreTheLargestImageAnyDecoderAccepts) {
  const DecodeLimits defaults;
  EXPECT_TRUE(decode_limits::check(defaults, 2147483647, 1));
  EXPECT_TRUE(decode_limits::check(defaults, 1, 2147483647));
  // 46341 squared is 2,147,488,281, just above the 2,147,483,647 pixels accepted in the two lines
  // before.
  EXPECT_EQ(decode_limits::check(defaults, 46341, 46341).error().message, kMorePixels);
  // Products that overflow 64 bits are refused, not wrapped.
  const DecodeLimits open{
      .max_width = UINT64_MAX, .max_height = UINT64_MAX, .max_pixels = UINT64_MAX, .max_bytes = UINT64_MAX};
  // 2^32 * 2^32 is 2^64, so the pixel count itself overflows. In the next check 2^62 pixels still
  // fit, but four bytes for each make 2^64, so the byte limit answers instead.
  EXPECT_EQ(decode_limits::check(open, 1ull << 32, 1ull << 32).error().message, kMorePixels);
  EXPECT_EQ(decode_limits::check(open, 1ull << 31, 1ull << 31).error().message, kMoreBytes);
}

}  // namespace
}  // namespace quillory
