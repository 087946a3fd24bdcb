/*
 * Expands two old codings of grey rows, 2-bit pixels in decode_next and 4-bit pixels in
 * decode_thunder. Both walk the input once with a read position p, begin every row on a new byte,
 * and fail when the input ends before a row is complete. Both let the output grow row by row
 * towards a total checked for overflow. They differ in what lies under unset pixels: decode_next
 * starts a row from 0xFF bytes, while decode_thunder reuses a scratch row that the caller keeps
 * between calls.
 */
#include "engine/decode/tiff/tiff_legacy_codecs.h"

#include <algorithm>
#include <cstring>

#include "engine/core/checked_math.h"
#include "engine/decode/bounded_growth.h"

namespace quillory::tiff_legacy_codecs {

std::expected<std::vector<std::uint8_t>, InputError> decode_next(std::span<const std::uint8_t> bytes,
                                                                 std::uint64_t width, std::uint64_t rows) {
  constexpr std::string_view kIncomplete = "TIFF NeXT row is incomplete.";
  const std::uint64_t stride = (width + 3) / 4;
  const auto total = checked_mul(stride, rows);
  if (!total) return pixel_input::fail("TIFF field data is incomplete.");
  // Rows are added as they are read: a stream that ends early never holds
  // the rows it claims.
  std::vector<std::uint8_t> out;
  std::size_t p = 0;
  const std::size_t n = bytes.size();
  for (std::uint64_t y = 0; y < rows; ++y) {
    if (p >= n) return pixel_input::fail(kIncomplete);
    grow_within(out, (y + 1) * stride, *total, std::uint8_t{0xFF});
    // Taken again for each row, after the growth, because growing may move the vector's storage.
    std::uint8_t* row = out.data() + y * stride;
    const std::uint8_t h = bytes[p++];
    // Header 0 is a literal row. As run bytes, 0 and 64 would be empty runs of colours 0 and 1, so
    // using them as row modes costs no useful code. Later in a run row they are just empty runs.
    if (h == 0) {
      if (n - p < stride) return pixel_input::fail(kIncomplete);
      std::memcpy(row, bytes.data() + p, stride);
      p += stride;
      continue;
    }
    if (h == 64) {
      if (n - p < 4) return pixel_input::fail(kIncomplete);
      // Offset and count are big-endian 16-bit byte positions, not pixels. Header 64 followed by
      // 0, 2, 0, 3 copies three bytes to row bytes 2 to 4 and leaves the rest at 0xFF.
      const std::uint64_t off = (std::uint64_t{bytes[p]} << 8) | bytes[p + 1];
      const std::uint64_t count = (std::uint64_t{bytes[p + 2]} << 8) | bytes[p + 3];
      p += 4;
      if (off + count > stride) return pixel_input::fail("TIFF NeXT span exceeds its row.");
      if (n - p < count) return pixel_input::fail(kIncomplete);
      std::memcpy(row + off, bytes.data() + p, count);
      p += count;
      continue;
    }
    // Run mode: the header is the first run byte.
    std::uint64_t x = 0;
    std::uint8_t run = h;
    for (;;) {
      const unsigned colour = run >> 6;
      // A run is cut at the row's end, so its surplus never spills into the next row. Byte 0x45 is
      // colour 1 for 5 pixels; at width 5 it writes 0x55 and 0x40.
      const std::uint64_t len = std::min<std::uint64_t>(run & 63u, width - x);
      for (std::uint64_t k = 0; k < len; ++k, ++x) {
        const unsigned field = x & 3;
        // The first pixel of a byte assigns, which clears the 0xFF fill; the other three can then
        // be ORed in.
        if (field == 0) {
          row[x >> 2] = static_cast<std::uint8_t>(colour << 6);
        } else {
          row[x >> 2] |= static_cast<std::uint8_t>(colour << (6 - 2 * field));
        }
      }
      if (x >= width) break;
      if (p >= n) return pixel_input::fail(kIncomplete);
      run = bytes[p++];
    }
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, InputError> decode_thunder(std::span<const std::uint8_t> bytes,
                                                                    std::uint64_t width, std::uint64_t rows,
                                                                    std::vector<std::uint8_t>& scratch) {
  constexpr std::string_view kIncomplete = "TIFF ThunderScan row is incomplete.";
  constexpr std::string_view kCommand = "TIFF ThunderScan command exceeds its row.";
  static constexpr int kDelta2[4] = {0, 1, 0, -1};                // field 2: no pixel
  static constexpr int kDelta3[8] = {0, 1, 2, 3, 0, -3, -2, -1};  // field 4: no pixel
  const std::uint64_t stride = (width + 1) / 2;
  const auto total = checked_mul(stride, rows);
  if (!total) return pixel_input::fail("TIFF field data is incomplete.");
  // The scratch row and the output grow as pixels are written, so that a
  // stream that ends early never holds the rows it claims; bytes of the
  // scratch row that no row has written yet are 0 either way.
  if (scratch.size() > stride) scratch.assign(stride, 0);
  std::vector<std::uint8_t> out;
  std::size_t p = 0;
  const std::size_t n = bytes.size();
  for (std::uint64_t y = 0; y < rows; ++y) {
    if (p >= n) return pixel_input::fail(kIncomplete);
    std::uint64_t x = 0;
    // The last grey value, on which the delta codes build. It starts from 0 in every row.
    unsigned v = 0;
    std::uint64_t w = 0;  // write position in the scratch row
    // Positions are bounded by x < width, so w stays inside the scratch row.
    auto at = [&](std::uint64_t position) -> std::uint8_t& {
      if (position >= scratch.size()) grow_within(scratch, position + 1, stride);
      return scratch.at(position);
    };
    // The even pixel assigns the whole byte and so clears the low half, which the odd pixel then
    // fills by OR.
    auto put = [&](unsigned value) {
      if (x & 1) {
        at(w) |= static_cast<std::uint8_t>(value);
        ++w;
      } else {
        at(w) = static_cast<std::uint8_t>(value << 4);
      }
      ++x;
    };
    for (;;) {
      // Input is left here: p < n was checked before the row and again at the end of each pass.
      const std::uint8_t c = bytes[p++];
      switch (c >> 6) {
        // Repeats the last value c & 63 times, two pixels per byte.
        case 0: {
          std::int64_t count = c & 63;
          if (x + static_cast<std::uint64_t>(count) > width) {
            return pixel_input::fail("TIFF ThunderScan run exceeds its row.");
          }
          // At an odd position the run first completes the half-filled byte. Its high half already
          // holds the last value, so the byte read back is that value doubled, ready for
          // whole-byte writes.
          if (x & 1) {
            at(w) |= static_cast<std::uint8_t>(v);
            v = at(w);
            ++w;
            --count;
          } else {
            // Multiplying by 17 copies the value into both halves: 5 becomes 0x55.
            v = v * 17u;
          }
          x += c & 63u;
          if (x < width) {
            while (count > 0) {
              at(w) = static_cast<std::uint8_t>(v);
              ++w;
              count -= 2;
            }
            // The run ended in the middle of a byte. Three pixels from an even position write two
            // bytes and leave count at -1; the last low half is cleared and w steps back, so that
            // the next odd pixel can be ORed in.
            if (count == -1) {
              at(w - 1) &= 0xF0;
              --w;
            }
          }
          v &= 15u;
          break;
        }
        case 1:
          // Three 2-bit deltas, high bits first. With last value 7, byte 0x5B holds fields 1, 2,
          // 3: it writes 8, skips one, then writes 7. The mask wraps 0 - 1 to 15.
          for (int f = 0; f < 3; ++f) {
            const unsigned field = (c >> (4 - 2 * f)) & 3u;
            if (f > 0 && x >= width) return pixel_input::fail(kCommand);
            if (field != 2) {
              v = static_cast<unsigned>(static_cast<int>(v) + kDelta2[field]) & 15u;
              put(v);
            }
          }
          break;
        case 2:
          for (int f = 0; f < 2; ++f) {
            const unsigned field = (c >> (3 - 3 * f)) & 7u;
            if (f > 0 && x >= width) return pixel_input::fail(kCommand);
            if (field != 4) {
              v = static_cast<unsigned>(static_cast<int>(v) + kDelta3[field]) & 15u;
              put(v);
            }
          }
          break;
        default:
          v = c & 15u;
          put(v);
          break;
      }
      if (x >= width) break;
      if (p >= n) return pixel_input::fail(kIncomplete);
    }
    // The copy below reads stride bytes, so the scratch row must have its full length even if few
    // pixels were written.
    grow_within(scratch, stride, stride);
    grow_within(out, (y + 1) * stride, *total);
    std::memcpy(out.data() + y * stride, scratch.data(), stride);
  }
  return out;
}

}  // namespace quillory::tiff_legacy_codecs
