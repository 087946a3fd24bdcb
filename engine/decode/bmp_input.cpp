/*
 * Decodes BMP bytes into a DecodedImage of four-byte BGRA pixels with the top row first, or
 * returns an InputError at the first check that fails. decode_bmp_within drives everything: it
 * reads the headers, settles size, limits and encoding, then loads the colour table, RLE indices
 * or channel masks the depth calls for. Only then does it allocate the output and fill it row by
 * row. Each check makes later unchecked arithmetic and reads valid, so their order matters. RLE
 * data passes through walk_rle twice, first to check the stream and then to store it.
 */
#include "engine/decode/bmp_input.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>

#include "engine/core/broken_invariant.h"
#include "engine/core/checked_math.h"

namespace quillory::bmp_input {

namespace {

using pixel_input::fail;

constexpr std::string_view kDimensions =
    "Decoded image dimensions must be positive int32 values with an int32 pixel count.";
constexpr std::string_view kEncoding = "This BMP pixel encoding is not implemented.";
constexpr std::string_view kColorTable = "BMP color table is incomplete.";
constexpr std::string_view kPixelData = "BMP pixel data is incomplete.";
constexpr std::string_view kRle = "BMP RLE command is incomplete.";
constexpr std::string_view kPaletteIndex = "BMP palette index is outside its color table.";

constexpr std::uint64_t kInfoHeaderStart = 14;

// Signatures are compared with each byte's top bit cleared.
bool signature_is(std::span<const std::uint8_t> b, std::uint64_t pos, char c0, char c1) {
  // The caller has made sure two bytes exist at pos; there is no check here. 0xC2 passes for 'B'
  // (0x42) as well.
  return (b[pos] & 0x7F) == static_cast<std::uint8_t>(c0) && (b[pos + 1] & 0x7F) == static_cast<std::uint8_t>(c1);
}

std::uint16_t u16le(std::span<const std::uint8_t> b, std::uint64_t pos) {
  check_invariant(pos + 2 <= b.size(), "BMP field read past the checked range");
  return static_cast<std::uint16_t>(b[pos] | (b[pos + 1] << 8));
}

// A colour table as ready BGRA words; an index at or past `entries` is refused.
struct ColorTable {
  // Filled and read with memcpy, so the bytes stay in B, G, R, A order on any machine. 256 slots
  // cover the deepest indexed format, 8 bits.
  std::array<std::uint32_t, 256> bgra{};
  std::uint64_t entries = 0;

  // On a refused index nothing is written to `out`.
  bool put(std::uint8_t* out, unsigned index) const {
    if (index >= entries) return false;
    std::memcpy(out, &bgra[index], 4);
    return true;
  }
};

// Walks an RLE stream once. `put(position, index)` receives every pixel write;
// the decoder runs the walk first with a sink that stores nothing, so that a
// cut stream is refused before a buffer of the claimed size is allocated.
template <class Put>
std::expected<void, InputError> walk_rle(std::span<const std::uint8_t> b, std::uint64_t offset, std::uint64_t width,
                                         std::uint64_t rows, unsigned bits, Put&& put) {
  const std::uint64_t n = b.size();
  const std::uint64_t total = width * rows;  // at most 2^31 - 1, checked by the caller
  std::uint64_t p = offset;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  while (true) {
    // line < rows and column grows by at most 255 per command byte pair, so
    // this stays far below 2^64.
    const std::uint64_t pos = line * width + column;
    // A full image ends the walk, so a stream without an end-of-bitmap command is accepted once
    // every position has been passed.
    if (pos >= total) return {};
    // Testing p > n first keeps n - p from wrapping when the offset lies past the end.
    if (p > n || n - p < 2) return fail(kRle);
    const unsigned count = b[p];
    const unsigned value = b[p + 1];
    p += 2;
    if (count > 0) {
      const std::uint64_t k = std::min<std::uint64_t>(count, total - pos);
      for (std::uint64_t j = 0; j < k; ++j) {
        // At 4 bits the value byte holds two alternating indices, high half first: count 5 with
        // 0x3A gives 3, A, 3, A, 3.
        const unsigned v = bits == 8 ? value : (j % 2 == 0 ? value >> 4 : value & 0x0F);
        put(pos + j, v);
      }
      column += k;
      continue;
    }
    switch (value) {
      case 0:  // end of line
        ++line;
        // Leaving the last row counts as a normal end, not an error.
        if (line >= rows) return {};
        column = 0;
        break;
      case 1:  // end of bitmap
        return {};
      case 2: {  // delta
        if (n - p < 2) return fail(kRle);
        const unsigned dx = b[p];
        const unsigned dy = b[p + 1];
        p += 2;
        // The jump is relative and keeps the column; the pixels passed over are never put.
        line += dy;
        if (line >= rows) return {};
        column += dx;
        break;
      }
      default: {  // absolute run
        // The value is at least 3 here, since 0 to 2 are commands. Five 4-bit pixels take (5 + 1)
        // / 2 = 3 bytes.
        const std::uint64_t used = bits == 8 ? value : (value + 1) / 2;
        // The whole run must be present, even where the end of the image cuts off some of its
        // pixels.
        if (n - p < used) return fail(kRle);
        const std::uint64_t k = std::min<std::uint64_t>(value, total - pos);
        for (std::uint64_t j = 0; j < k; ++j) {
          const unsigned byte = b[p + (bits == 8 ? j : j / 2)];
          const unsigned v = bits == 8 ? byte : (j % 2 == 0 ? byte >> 4 : byte & 0x0F);
          put(pos + j, v);
        }
        column += k;
        p += used;
        // Absolute runs are padded to an even byte count, so a 3-byte run is followed by one
        // filler byte, which must exist too.
        if (used % 2 == 1) {
          if (p >= n) return fail(kRle);
          ++p;
        }
        break;
      }
    }
  }
}

}  // namespace

std::uint32_t u32le(std::span<const std::uint8_t> b, std::uint64_t pos) {
  // Written as a subtraction so that a huge pos cannot wrap around and pass.
  check_invariant(pos <= b.size() && b.size() - pos >= 4, "BMP field read past the checked range");
  return static_cast<std::uint32_t>(b[pos]) | (static_cast<std::uint32_t>(b[pos + 1]) << 8) |
         (static_cast<std::uint32_t>(b[pos + 2]) << 16) | (static_cast<std::uint32_t>(b[pos + 3]) << 24);
}

std::expected<MaskQuantum, InputError> MaskQuantum::make(std::uint32_t mask, unsigned bits, unsigned channel) {
  if (mask == 0xFFFFFFFFu) return fail("Unsupported BMP full-word mask.");
  MaskQuantum q;
  q.mask = mask;
  q.bits = bits;
  q.channel = channel;
  // A zero mask has 32 leading zeros, and shifting a 32-bit word by 32 is undefined. For 0x03E0
  // the shift is 22 and the width 5. In a mask with gaps, only the topmost run of ones sets the
  // width.
  if (mask != 0) {
    q.shift = static_cast<unsigned>(std::countl_zero(mask));
    q.width = static_cast<unsigned>(std::countl_one(mask << q.shift));
  }
  // A field narrower than a byte is widened by repeating its bits, so that
  // all ones is 255 and all zeros 0 at every width, colour and alpha alike.
  if (q.width > 0 && q.width < 8) {
    const int field = static_cast<int>(q.width);
    for (std::uint32_t value = 0; value < (1u << q.width); ++value) {
      std::uint32_t out = 0;
      // `at` goes negative for the last, partial copy, hence the signed field. The 5-bit value 22
      // gives 22 << 3 = 176, then 22 >> 2 = 5, together 181.
      for (int at = 8 - field; at > -field; at -= field) out |= at >= 0 ? value << at : value >> -at;
      q.widened[value] = static_cast<std::uint8_t>(out);
    }
  }
  return q;
}

std::uint8_t MaskQuantum::apply(std::uint32_t pixel) const {
  // Besides giving an absent channel 0, this keeps the last shift below 32.
  if (width == 0) return 0;
  // The field with its top bit moved to bit 31.
  const std::uint32_t top = (pixel & mask) << shift;
  // A wider field keeps its top eight bits; the lower ones are dropped.
  if (width >= 8) return static_cast<std::uint8_t>(top >> 24);
  // With mask 0x03E0, pixel 0x02C0 yields index 22, which widens to 181.
  return widened[top >> (32 - width)];
}

std::expected<std::vector<std::uint8_t>, InputError> decode_rle(std::span<const std::uint8_t> bytes,
                                                                std::uint64_t offset, std::uint64_t width,
                                                                std::uint64_t rows, unsigned bits) {
  check_invariant(bits == 8 || bits == 4, "RLE decoding needs 8 or 4 bits per pixel");
  // walk_rle multiplies the same two numbers unchecked, so the overflow is ruled out here.
  const auto total = checked_mul(width, rows);
  check_invariant(total.has_value(), "RLE image size overflows");
  if (auto ok = walk_rle(bytes, offset, width, rows, bits, [](std::uint64_t, unsigned) {}); !ok) {
    return std::unexpected(ok.error());
  }
  // Pixels the stream skips or never reaches keep index 0, the first colour table entry.
  std::vector<std::uint8_t> out(*total, 0);
  auto ok = walk_rle(bytes, offset, width, rows, bits,
                     [&out](std::uint64_t pos, unsigned v) { out[pos] = static_cast<std::uint8_t>(v); });
  check_invariant(ok.has_value(), "RLE stream changed between passes");
  return out;
}

std::expected<DecodedImage, InputError> decode_bmp_within(std::span<const std::uint8_t> b, const DecodeLimits& limits) {
  const std::uint64_t n = b.size();

  // OS/2 bitmap arrays: skip the array headers and decode the first bitmap.
  std::uint64_t i = 0;
  while (n - i >= 2 && signature_is(b, i, 'B', 'A')) {
    if (n - i < 14) return fail("BMP array header is incomplete.");
    i += 14;
  }
  // 26 bytes are the 14-byte file header plus the smallest information header, 12 bytes.
  if (n - i < 26) return fail("BMP header is incomplete.");
  if (!signature_is(b, i, 'B', 'M') && !signature_is(b, i, 'C', 'I')) {
    return fail("BMP bitmap identifier is missing.");
  }
  // This offset counts from the start of the whole input, not from `i`, so it is compared with
  // header_end as it stands.
  const std::uint64_t data_offset = u32le(b, i + 10);
  const std::uint64_t o = u32le(b, i + 14);
  if (o != 12 && o < 40) return fail("This BMP header version is not implemented.");
  const std::uint64_t header_end = i + kInfoHeaderStart + o;  // o < 2^32: no overflow
  if (header_end > n) return fail("BMP information header is incomplete.");

  std::int64_t width, height;
  unsigned planes, bits;
  std::uint32_t compression = 0, colors_used = 0;
  if (o == 12) {
    // The 12-byte header has 16-bit sizes, read as signed: a stored height of 0xFFFF is -1, one
    // row stored top-down.
    width = static_cast<std::int16_t>(u16le(b, i + 18));
    height = static_cast<std::int16_t>(u16le(b, i + 20));
    planes = u16le(b, i + 22);
    bits = u16le(b, i + 24);
  } else {
    width = static_cast<std::int32_t>(u32le(b, i + 18));
    height = static_cast<std::int32_t>(u32le(b, i + 22));
    planes = u16le(b, i + 26);
    bits = u16le(b, i + 28);
    compression = u32le(b, i + 30);
    colors_used = u32le(b, i + 46);
  }

  if (width < 1 || height == 0) return fail(kDimensions);
  const bool top_down = height < 0;
  // Height is held in 64 bits, so negating the lowest int32 value cannot overflow.
  const std::uint64_t rows = top_down ? static_cast<std::uint64_t>(-height) : static_cast<std::uint64_t>(height);
  const auto pixel_count = pixel_input::image_size(static_cast<std::uint64_t>(width), rows);
  if (!pixel_count) return std::unexpected(pixel_count.error());
  if (auto within = decode_limits::check(limits, static_cast<std::uint64_t>(width), rows); !within) {
    return std::unexpected(within.error());
  }
  const std::uint64_t cols = static_cast<std::uint64_t>(width);

  constexpr std::array<unsigned, 7> kDepths = {1, 2, 4, 8, 16, 24, 32};
  if (planes != 1 || std::ranges::find(kDepths, bits) == kDepths.end() || compression > 3 ||
      (compression == 1 && bits != 8) || (compression == 2 && bits != 4) || (compression == 3 && bits < 16)) {
    return fail(kEncoding);
  }

  std::uint32_t red_mask = bits == 16 ? 0x7C00 : 0xFF0000;
  std::uint32_t green_mask = bits == 16 ? 0x03E0 : 0x00FF00;
  std::uint32_t blue_mask = bits == 16 ? 0x001F : 0x0000FF;
  std::uint32_t alpha_mask = 0;
  // Only Windows headers from V3 (56 bytes) on hold the alpha mask at offset 52;
  // a V2 header ends there, and the 64-byte OS/2 2.x header keeps another field there.
  std::uint32_t alpha_field = 0;
  const bool has_alpha_field = o >= 56 && o != 64;
  if (has_alpha_field) {
    if (n < i + 70) return fail("BMP extended mask fields are incomplete.");
    alpha_field = u32le(b, i + 66);
  }
  if (compression == 3) {
    // The masks sit at the same place for every header size: right behind a 40-byte header, or
    // inside a longer one.
    if (n < i + 66) return fail("BMP bitfield masks are incomplete.");
    red_mask = u32le(b, i + 54);
    green_mask = u32le(b, i + 58);
    blue_mask = u32le(b, i + 62);
    alpha_mask = alpha_field;
  }

  ColorTable table;
  if (bits <= 8) {
    const std::uint64_t max_entries = std::uint64_t{1} << bits;
    const std::uint64_t entries = colors_used == 0 ? max_entries : colors_used;
    // This bound also keeps the entries within the table's 256 slots.
    if (entries > max_entries) return fail(kColorTable);
    const std::uint64_t entry_size = (o == 12 || o == 64) ? 3 : 4;
    if (n - header_end < entries * entry_size) return fail(kColorTable);
    table.entries = entries;
    for (std::uint64_t e = 0; e < entries; ++e) {
      const std::uint64_t at = header_end + e * entry_size;
      // The fourth byte of a 4-byte entry is ignored; palette colours are opaque.
      const std::uint8_t px[4] = {b[at], b[at + 1], b[at + 2], 255};
      std::memcpy(&table.bgra[e], px, 4);
    }
  }

  // Later subtractions of data_offset from n rely on this check.
  if (data_offset < header_end || data_offset > n) return fail(kPixelData);
  // bits * width < 2^36 and the stride times the rows stays below 2^35.
  const std::uint64_t stride = (bits * cols + 31) / 32 * 4;
  if (compression == 0 || compression == 3) {
    // Rows are padded to four bytes, and the last row's padding must be present too: three 24-bit
    // pixels use 9 bytes but a stride of 12.
    const auto need = checked_mul(stride, rows);
    if (!need || n - data_offset < *need) return fail(kPixelData);
  }

  const bool rle = compression == 1 || compression == 2;
  std::vector<std::uint8_t> indices;
  if (rle) {
    auto rle = decode_rle(b, data_offset, cols, rows, bits);
    if (!rle) return std::unexpected(rle.error());
    indices = std::move(*rle);
  }

  std::array<MaskQuantum, 4> quanta{};
  if (bits == 16 || bits == 32) {
    // Kept in red, green, blue, alpha order, while the output is BGRA; the pixel loop therefore
    // reads quanta 2, 1, 0, 3.
    const std::array<std::uint32_t, 4> masks = {red_mask, green_mask, blue_mask, alpha_mask};
    for (unsigned c = 0; c < 4; ++c) {
      auto q = MaskQuantum::make(masks[c], bits, c);
      if (!q) return std::unexpected(q.error());
      quanta[c] = *q;
    }
  }
  const bool masked_alpha = compression == 3 && alpha_mask != 0;

  DecodedImage img;
  img.format = "bmp";
  img.width = cols;
  img.height = rows;
  // Set from the header field whatever the compression, whereas pixel alpha is read from the data
  // only with bitfields.
  img.has_alpha = has_alpha_field && alpha_field != 0;
  img.pixels.resize(*pixel_count * 4);

  for (std::uint64_t y = 0; y < rows; ++y) {
    // Bottom-up files store the last row first: with 3 rows, output row 0 comes from stored row 2.
    const std::uint64_t r = top_down ? y : rows - 1 - y;
    std::uint8_t* out = img.pixels.data() + y * cols * 4;
    if (rle) {
      // The indices keep the file's row order but have no row padding, so the step is cols, not
      // stride.
      const std::uint8_t* src = indices.data() + r * cols;
      for (std::uint64_t x = 0; x < cols; ++x) {
        if (!table.put(out + x * 4, src[x])) return fail(kPaletteIndex);
      }
      continue;
    }
    const std::uint8_t* row = b.data() + data_offset + r * stride;
    switch (bits) {
      case 1:
      case 2:
      case 4:
      case 8: {
        const unsigned index_mask = (1u << bits) - 1;
        for (std::uint64_t x = 0; x < cols; ++x) {
          const std::uint64_t bit = x * bits;
          // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 starts at bit 12: byte
          // 1, shift 8 - 4 - 4 = 0, the low half.
          const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & index_mask;
          if (!table.put(out + x * 4, index)) return fail(kPaletteIndex);
        }
        break;
      }
      case 24:
        for (std::uint64_t x = 0; x < cols; ++x) {
          out[x * 4] = row[x * 3];
          out[x * 4 + 1] = row[x * 3 + 1];
          out[x * 4 + 2] = row[x * 3 + 2];
          out[x * 4 + 3] = 255;
        }
        break;
      default:  // 16 and 32 bits
        for (std::uint64_t x = 0; x < cols; ++x) {
          const std::uint32_t p = bits == 16 ? static_cast<std::uint32_t>(row[x * 2] | (row[x * 2 + 1] << 8))
                                             : u32le(b, data_offset + r * stride + x * 4);
          out[x * 4] = quanta[2].apply(p);
          out[x * 4 + 1] = quanta[1].apply(p);
          out[x * 4 + 2] = quanta[0].apply(p);
          out[x * 4 + 3] = masked_alpha ? quanta[3].apply(p) : 255;
        }
        break;
    }
  }
  return img;
}

std::expected<DecodedImage, InputError> decode_bmp(std::span<const std::uint8_t> bytes) {
  return decode_bmp_within(bytes, DecodeLimits{});
}

}  // namespace quillory::bmp_input
