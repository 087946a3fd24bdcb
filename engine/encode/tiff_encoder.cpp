/*
 * Writes an uncompressed RGBA TIFF as one strip, in the order header, pixels, directory,
 * bits-per-sample values. The file size is settled first, so the buffer is allocated once and each
 * part is stored at a computed offset. The directory follows the pixels, so its position, and that
 * of the values behind it, depends on the raster's size.
 */
#include "engine/encode/tiff_encoder.h"

#include <array>

#include "engine/encode/byte_order.h"

namespace quillory::bitmap_codecs {

namespace {

constexpr std::uint64_t kHeaderBytes = 8;
constexpr std::uint16_t kEntryCount = 9;
constexpr std::uint64_t kEntryBytes = 12;
// Header, entry count, entries, next-IFD offset and the four bits-per-sample values.
constexpr std::uint64_t kFixedBytes = kHeaderBytes + 2 + kEntryCount * kEntryBytes + 4 + 8;
static_assert(kFixedBytes == 130);

// TIFF 6.0 field types.
constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;

// TIFF 6.0 baseline tags.
constexpr std::uint16_t kImageWidth = 256;
constexpr std::uint16_t kImageLength = 257;
constexpr std::uint16_t kBitsPerSample = 258;
constexpr std::uint16_t kCompression = 259;
constexpr std::uint16_t kPhotometricInterpretation = 262;
constexpr std::uint16_t kStripOffsets = 273;
constexpr std::uint16_t kSamplesPerPixel = 277;
constexpr std::uint16_t kStripByteCounts = 279;
constexpr std::uint16_t kPlanarConfiguration = 284;

constexpr std::uint32_t kNoCompression = 1;
constexpr std::uint32_t kPhotometricRgb = 2;
constexpr std::uint32_t kChunky = 1;

// One 12-byte directory entry. `value` holds the value itself when it fits in four bytes,
// otherwise the file offset where the values are stored.
struct Entry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::uint32_t value;
};

}  // namespace

std::optional<std::uint64_t> tiff_file_size(std::uint64_t pixel_bytes) {
  // Subtracting from the limit avoids a sum that could wrap. The largest accepted input is
  // 4294967165 bytes, for a file of 4294967295.
  if (pixel_bytes > 0xFFFFFFFFull - kFixedBytes) return std::nullopt;
  return pixel_bytes + kFixedBytes;
}

Encoded encode_tiff(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> bgra) {
  if (auto checked = check_bitmap_input(width, height, bgra); !checked) return std::unexpected(checked.error());
  const std::uint64_t n = bgra.size();
  const auto file_size = tiff_file_size(n);
  if (!file_size) return bitmap_fail("TIFF output exceeds its classic 32-bit offsets.");
  auto allocated = allocate_zeroed(static_cast<std::size_t>(*file_size), width, height);
  if (!allocated) return allocated;
  std::vector<std::uint8_t>& out = *allocated;

  // "II" declares little-endian numbers, which the put_le writers produce; 42 is the TIFF
  // signature number.
  out[0] = 'I';
  out[1] = 'I';
  put_le16(out, 2, 42);
  // The pixel bytes are a multiple of four, so the directory starts on an even offset, as TIFF
  // requires.
  const auto ifd = static_cast<std::uint32_t>(n + kHeaderBytes);
  put_le32(out, 4, ifd);
  for (std::uint64_t i = 0; i < n; i += 4) {
    // Blue and red change places because TIFF stores RGB; the fourth byte is kept.
    out[kHeaderBytes + i] = bgra[i + 2];
    out[kHeaderBytes + i + 1] = bgra[i + 1];
    out[kHeaderBytes + i + 2] = bgra[i];
    out[kHeaderBytes + i + 3] = bgra[i + 3];
  }

  // For a 2 x 2 raster there are 16 pixel bytes, the directory starts at 24 and these values at 24
  // + 2 + 108 + 4 = 138; their 8 bytes end the file at 146.
  const std::uint32_t bits_offset = ifd + 2 + kEntryCount * kEntryBytes + 4;
  // TIFF wants entries in ascending tag order, so a new one must go in its place, and kEntryCount
  // and the asserted fixed size must change with it.
  const std::array<Entry, kEntryCount> entries{{
      {kImageWidth, width < 65536 ? kShort : kLong, 1, static_cast<std::uint32_t>(width)},
      {kImageLength, height < 65536 ? kShort : kLong, 1, static_cast<std::uint32_t>(height)},
      {kBitsPerSample, kShort, 4, bits_offset},
      {kCompression, kShort, 1, kNoCompression},
      {kPhotometricInterpretation, kShort, 1, kPhotometricRgb},
      {kStripOffsets, kLong, 1, static_cast<std::uint32_t>(kHeaderBytes)},
      {kSamplesPerPixel, kShort, 1, 4},
      {kStripByteCounts, kLong, 1, static_cast<std::uint32_t>(n)},
      {kPlanarConfiguration, kShort, 1, kChunky},
  }};
  std::size_t at = ifd;
  put_le16(out, at, kEntryCount);
  at += 2;
  for (const Entry& e : entries) {
    put_le16(out, at, e.tag);
    put_le16(out, at + 2, e.type);
    put_le32(out, at + 4, e.count);
    // A SHORT value sits in the low two bytes of the value field.
    if (e.type == kShort && e.count == 1) {
      put_le16(out, at + 8, static_cast<std::uint16_t>(e.value));
    } else {
      // Taken by LONG values and by the bits-per-sample entry, whose four SHORTs need 8 bytes and
      // are therefore given by offset.
      put_le32(out, at + 8, e.value);
    }
    at += kEntryBytes;
  }
  put_le32(out, at, 0);  // no next IFD
  at += 4;
  // `at` now equals bits_offset; the directory entry points here, so nothing may be written in
  // between.
  for (int k = 0; k < 4; ++k) put_le16(out, at + static_cast<std::size_t>(2 * k), 8);
  return allocated;
}

}  // namespace quillory::bitmap_codecs
