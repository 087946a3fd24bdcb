#include "engine/decode/gif_input.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/decode/image_input.h"

namespace quillory {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A textbook LZW encoder for GIF, written independently of the decoder: a map
// from (prefix code, index) to code. Codes are packed least significant bit
// first; the code width follows the decoder's table, which lags the encoder's
// by one entry. `clear_every` > 0 sends a clear code after that many codes.
struct Encoded {
  Bytes data;
  unsigned max_width = 0;
  bool table_filled = false;
};

Encoded lzw_encode(const Bytes& indices, unsigned m, bool literal_only = false, unsigned clear_every = 0,
                   bool end_code = true) {
  Encoded out;
  const unsigned clear = 1u << m;
  std::uint64_t acc = 0;
  unsigned held = 0;
  unsigned width = m + 1;
  unsigned decoder_next = clear + 2;
  unsigned encoder_next = clear + 2;
  unsigned since_clear = 0;
  std::map<std::pair<unsigned, unsigned>, unsigned> dict;
  auto emit = [&](unsigned code) {
    acc |= static_cast<std::uint64_t>(code) << held;
    held += width;
    while (held >= 8) {
      out.data.push_back(acc & 0xFF);
      acc >>= 8;
      held -= 8;
    }
    out.max_width = std::max(out.max_width, width);
  };
  auto emit_data_code = [&](unsigned code) {
    emit(code);
    if (since_clear++ > 0 && decoder_next < 4096) {
      ++decoder_next;
      if (decoder_next == (1u << width) && width < 12) ++width;
    }
    if (decoder_next == 4096) out.table_filled = true;
  };
  auto send_clear = [&] {
    emit(clear);
    width = m + 1;
    decoder_next = encoder_next = clear + 2;
    since_clear = 0;
    dict.clear();
  };
  send_clear();
  int current = -1;
  unsigned codes = 0;
  for (std::uint8_t k : indices) {
    if (current < 0) {
      current = k;
      continue;
    }
    auto it = dict.find({static_cast<unsigned>(current), k});
    if (!literal_only && it != dict.end()) {
      current = static_cast<int>(it->second);
      continue;
    }
    emit_data_code(static_cast<unsigned>(current));
    if (encoder_next < 4096) dict[{static_cast<unsigned>(current), k}] = encoder_next++;
    current = k;
    if (clear_every > 0 && ++codes % clear_every == 0) {
      send_clear();
    }
  }
  emit_data_code(static_cast<unsigned>(current));
  if (end_code) emit(clear + 1);
  if (held > 0) out.data.push_back(acc & 0xFF);
  return out;
}

void put16(Bytes& b, std::uint16_t v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}

void sub_blocks(Bytes& b, const Bytes& payload) {
  for (std::size_t at = 0; at < payload.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, payload.size() - at);
    b.push_back(static_cast<std::uint8_t>(n));
    b.insert(b.end(), payload.begin() + at, payload.begin() + at + n);
  }
  b.push_back(0);
}

// A colour table of 2^(size+1) entries; entry k is (k, 2k, 3k) mod 256 as RGB.
Bytes ramp_table(unsigned size) {
  Bytes t;
  for (unsigned k = 0; k < (2u << size); ++k) {
    t.push_back(k & 0xFF);
    t.push_back((2 * k) & 0xFF);
    t.push_back((3 * k) & 0xFF);
  }
  return t;
}

struct Gif {
  std::string version = "GIF89a";
  int global_size = -1;  // table size field, -1 for no global table
  Bytes global;
  Bytes before;  // extensions before the image
  std::uint16_t width = 1, height = 1;
  int local_size = -1;
  Bytes local;
  bool interlaced = false;
  unsigned min_code_size = 2;
  Bytes lzw;
  Bytes after = {0x3B};

  Bytes bytes() const {
    Bytes b(version.begin(), version.end());
    put16(b, width);
    put16(b, height);
    b.push_back(global_size >= 0 ? static_cast<std::uint8_t>(0x80 | global_size) : 0);
    b.push_back(0);
    b.push_back(0);
    b.insert(b.end(), global.begin(), global.end());
    b.insert(b.end(), before.begin(), before.end());
    b.push_back(0x2C);
    put16(b, 0);
    put16(b, 0);
    put16(b, width);
    put16(b, height);
    std::uint8_t flags = interlaced ? 0x40 : 0;
    if (local_size >= 0) flags |= 0x80 | local_size;
    b.push_back(flags);
    b.insert(b.end(), local.begin(), local.end());
    b.push_back(static_cast<std::uint8_t>(min_code_size));
    sub_blocks(b, lzw);
    b.insert(b.end(), after.begin(), after.end());
    return b;
  }
};

Bytes graphic_control(bool transparent, std::uint8_t index) {
  return {0x21, 0xF9, 4, static_cast<std::uint8_t>(transparent ? 1 : 0), 0, 0, index, 0};
}

Gif simple(const Bytes& indices, std::uint16_t w, std::uint16_t h, unsigned table_size) {
  Gif g;
  g.width = w;
  g.height = h;
  g.global_size = static_cast<int>(table_size);
  g.global = ramp_table(table_size);
  g.min_code_size = std::max(2u, table_size + 1);
  g.lzw = lzw_encode(indices, g.min_code_size).data;
  return g;
}

// Expected BGRA for indices into a ramp table, with an optional transparent index.
Bytes ramp_pixels(const Bytes& indices, int transparent = -1) {
  Bytes out;
  for (std::uint8_t k : indices) {
    out.push_back((3 * k) & 0xFF);
    out.push_back((2 * k) & 0xFF);
    out.push_back(k);
    out.push_back(k == transparent ? 0 : 255);
  }
  return out;
}

TEST(GifInput, HandDerivedLzwStream) {
  // clear, 0, 6 (= 0 0, defined by the code itself), 0, end: widths 3, 3, 3, 3 and 4.
  auto r = gif_input::decode_lzw(Bytes{0x84, 0x51}, 2, 4);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, (Bytes{0, 0, 0, 0}));
}

TEST(GifInput, DecodesVersionsAndTables) {
  const Bytes idx = {0, 1, 2, 3, 3, 2};
  for (const char* version : {"GIF87a", "GIF89a"}) {
    Gif g = simple(idx, 3, 2, 1);
    g.version = version;
    auto r = image_input::decode_image(g.bytes());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->format, "gif");
    EXPECT_EQ(r->width, 3u);
    EXPECT_EQ(r->height, 2u);
    EXPECT_FALSE(r->has_alpha);
    EXPECT_EQ(r->pixels, ramp_pixels(idx));
  }
  // A 256-colour global table without graphic control: opaque, index 255 included.
  Bytes all(256);
  for (unsigned k = 0; k < 256; ++k) all[k] = static_cast<std::uint8_t>(255 - k);
  auto r = gif_input::decode_gif(simple(all, 16, 16, 7).bytes());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(r->has_alpha);
  EXPECT_EQ(r->pixels, ramp_pixels(all));
  // A local table replaces the global one.
  Gif local = simple(idx, 3, 2, 1);
  local.local_size = 1;
  local.local = {9, 9, 9, 8, 8, 8, 7, 7, 7, 6, 6, 6};
  r = gif_input::decode_gif(local.bytes());
  ASSERT_TRUE(r) << r.error().message;
  Bytes expected;
  for (std::uint8_t k : idx)
    expected.insert(expected.end(), {std::uint8_t(9 - k), std::uint8_t(9 - k), std::uint8_t(9 - k), 255});
  EXPECT_EQ(r->pixels, expected);
  // Only a local table.
  local.global_size = -1;
  local.global.clear();
  r = gif_input::decode_gif(local.bytes());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->pixels, expected);
}

TEST(GifInput, TransparentIndexInsideAndOutsideTheTable) {
  const Bytes idx = {0, 1, 2, 3};
  struct Case {
    Bytes extensions;
    int local_size;
    int transparent;
  };
  const Case cases[] = {
      {graphic_control(true, 2), -1, 2},    // inside the 8-entry global table
      {graphic_control(true, 5), 1, -1},    // outside the 4-entry local table: dropped
      {graphic_control(false, 1), -1, -1},  // flag clear: no transparency
      // A later control without the flag leaves the earlier index in force,
      // and an unrelated extension is skipped.
      {[] {
         Bytes b = graphic_control(true, 3);
         Bytes later = graphic_control(false, 0);
         b.insert(b.end(), later.begin(), later.end());
         b.insert(b.end(), {0x21, 0xFE, 2, 'h', 'i', 0});
         return b;
       }(),
       -1, 3},
  };
  for (const Case& c : cases) {
    Gif g = simple(idx, 2, 2, 2);
    g.before = c.extensions;
    if (c.local_size >= 0) {
      g.local_size = c.local_size;
      g.local = ramp_table(c.local_size);
    }
    auto r = gif_input::decode_gif(g.bytes());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->has_alpha, c.transparent >= 0);
    EXPECT_EQ(r->pixels, ramp_pixels(idx, c.transparent));
  }
}

TEST(GifInput, InterlacedRowsLandOnceEach) {
  for (std::uint16_t h : {1, 2, 3, 4, 5, 9, 17}) {
    // Decoded row r carries index r; its place follows the four passes.
    std::vector<unsigned> order;
    for (unsigned y = 0; y < h; y += 8) order.push_back(y);
    for (unsigned y = 4; y < h; y += 8) order.push_back(y);
    for (unsigned y = 2; y < h; y += 4) order.push_back(y);
    for (unsigned y = 1; y < h; y += 2) order.push_back(y);
    Bytes stream, image(h * 2);
    for (unsigned r = 0; r < h; ++r) {
      stream.insert(stream.end(), {std::uint8_t(r), std::uint8_t(r)});
      image[order[r] * 2] = image[order[r] * 2 + 1] = static_cast<std::uint8_t>(r);
    }
    Gif g = simple(stream, 2, h, 4);
    g.interlaced = true;
    auto r = gif_input::decode_gif(g.bytes());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->pixels, ramp_pixels(image)) << "height " << h;
  }
}

TEST(GifInput, CodeWidthGrowsToTwelveBits) {
  // A noisy 256-colour image fills the 4096-entry table (deferred clear);
  // literal-only and periodically cleared streams take other paths through it.
  Bytes idx(160 * 160);
  std::uint32_t x = 12345;
  for (auto& v : idx) {
    x = x * 1103515245u + 12345u;
    v = static_cast<std::uint8_t>((x >> 16) % 7 == 0 ? (x >> 8) & 0xFF : (x >> 24) & 0x0F);
  }
  struct Case {
    bool literal_only;
    unsigned clear_every;
  };
  for (Case c : {Case{false, 0}, Case{true, 0}, Case{false, 3000}}) {
    Encoded e = lzw_encode(idx, 8, c.literal_only, c.clear_every);
    EXPECT_EQ(e.max_width, 12u);
    EXPECT_EQ(e.table_filled, c.clear_every == 0);
    Gif g = simple(idx, 160, 160, 7);
    g.lzw = e.data;
    auto r = gif_input::decode_gif(g.bytes());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->pixels, ramp_pixels(idx));
  }
}

TEST(GifInput, IgnoresWhatFollowsTheLastPixel) {
  const Bytes idx = {1, 2, 3, 0};
  // Garbage instead of the end code.
  Gif g = simple(idx, 2, 2, 1);
  g.lzw = lzw_encode(idx, 2, false, 0, false).data;
  g.lzw.insert(g.lzw.end(), {0xFF, 0xFF, 0xFF});
  auto r = gif_input::decode_gif(g.bytes());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->pixels, ramp_pixels(idx));
  // A malformed second frame.
  g = simple(idx, 2, 2, 1);
  g.after = {0x2C, 1, 2, 3};
  r = gif_input::decode_gif(g.bytes());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->pixels, ramp_pixels(idx));
}

TEST(GifInput, RefusesBadFilesWithTheirSentence) {
  const std::string incomplete = "GIF data is incomplete.";
  const std::string no_frame = "GIF contains no image frame.";
  const std::string dims = "GIF dimensions require a positive int32 pixel count.";
  const std::string dictionary = "GIF LZW code is outside the current dictionary.";
  const Bytes idx = {0, 1, 2, 3};
  const Gif good = simple(idx, 2, 2, 1);
  const Bytes good_bytes = good.bytes();
  const Bytes header(good_bytes.begin(), good_bytes.begin() + 13 + 12);  // header and global table
  auto with = [&](Bytes tail) {
    Bytes b = header;
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  auto lzw_case = [&](Bytes data, unsigned m = 2, std::uint16_t w = 2, std::uint16_t h = 2) {
    Gif g = good;
    g.lzw = std::move(data);
    g.min_code_size = m;
    g.width = w;
    g.height = h;
    return g.bytes();
  };
  struct Case {
    std::string name;
    Bytes file;
    std::string message;
  };
  std::vector<Case> cases = {
      {"12 bytes", Bytes(header.begin(), header.begin() + 12), incomplete},
      {"global table cut", Bytes(header.begin(), header.begin() + 20), incomplete},
      {"nothing after the table", header, no_frame},
      {"introducer is the last byte", with({0x21}), incomplete},
      {"extension sub-blocks cut", with({0x21, 0xFE, 5, 'a'}), incomplete},
      {"ends after an extension", with({0x21, 0xFE, 0}), no_frame},
      {"trailer first", with({0x3B}), no_frame},
      {"graphic control of 3 bytes", with({0x21, 0xF9, 3, 1, 0, 0, 0}), "GIF graphic control requires four bytes."},
      {"unknown block", with({0x2D}), "GIF image descriptor is missing."},
      {"descriptor cut", with({0x2C, 0, 0, 0, 0, 2, 0, 2}), incomplete},
      {"width 0", with({0x2C, 0, 0, 0, 0, 0, 0, 10, 0, 0}), dims},
      {"height 0", with({0x2C, 0, 0, 0, 0, 1, 0, 0, 0, 0}), dims},
      {"65535 x 65535", with({0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0}), dims},
      {"local table cut", with({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x81, 1, 2, 3}), incomplete},
      {"no colour table",
       [] {
         Gif g = simple({0}, 1, 1, 1);
         g.global_size = -1;
         g.global.clear();
         return g.bytes();
       }(),
       "GIF requires an active color table."},
      {"code size byte missing", with({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0}), incomplete},
      {"LZW sub-blocks cut", with({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 4, 1}), incomplete},
      {"code size 1", lzw_case({0x84, 0x51}, 1), "GIF LZW minimum code size must be from 2 through 8."},
      {"code size 9", lzw_case({0x84, 0x51}, 9), "GIF LZW minimum code size must be from 2 through 8."},
      // clear, 0, then the data runs out.
      {"LZW data ends", lzw_case({0x04}), "GIF LZW pixels are incomplete."},
      // clear, 0, end.
      {"early end code", lzw_case({0x44, 0x01}), "GIF LZW stream ended before all pixels were decoded."},
      // clear, 7: above the next free code 6.
      {"code above next free", lzw_case({0x3C}), dictionary},
      // clear, 6: equal to the next free code with no previous code.
      {"next free without previous", lzw_case({0x34}), dictionary},
      // clear, 0, 6 (two pixels), 6 is now a defined entry of two pixels: 5 > 4.
      {"more pixels than the image", lzw_case({0x84, 0x0D}, 2, 2, 2), "GIF LZW code exceeds the image pixel count."},
      {"index outside the table",
       [] {
         Gif g = simple({0, 1, 2, 3, 4}, 5, 1, 1);
         g.min_code_size = 3;
         g.lzw = lzw_encode({0, 1, 2, 3, 4}, 3).data;
         return g.bytes();
       }(),
       "GIF palette index is outside its color table."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = image_input::decode_image(c.file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(GifInput, ShortStreamClaimingAHugeImageFailsWithoutReservingIt) {
  // 46340 x 46340 pixels from four bytes of data: the output is sized by
  // what the data can produce, and the early end code is reported.
  auto r = gif_input::decode_lzw(Bytes{0x84, 0x51, 0x00, 0x00}, 2, 46340ull * 46340ull);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "GIF LZW stream ended before all pixels were decoded.");
}

}  // namespace
}  // namespace quillory
