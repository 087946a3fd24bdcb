/*
 * Computes the exact file size, allocates the file once and fills it in place: fixed header fields
 * first, then the pixel rows in reverse order. The size function and the encoder share one stride
 * rule, so the allocation, the size fields and the row positions agree.
 */
#include "engine/encode/bmp_encoder.h"

#include "engine/encode/byte_order.h"

namespace quillory::bitmap_codecs {

namespace {

constexpr std::uint64_t kFileHeaderBytes = 14;
constexpr std::uint64_t kInfoHeaderBytes = 40;  // BITMAPINFOHEADER
constexpr std::uint64_t kPixelOffset = kFileHeaderBytes + kInfoHeaderBytes;
constexpr std::uint32_t kPixelsPerMetre = 3780;  // 96 dpi
// Half the rows' bytes may not pass this: the whole file must stay a signed
// 32-bit size with room for the headers.
constexpr std::uint64_t kLargestHalfImage = 2147483620;

// Rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes 16, a width
// of 4 stays at 12.
std::uint64_t row_stride(std::uint64_t width) { return (width * 3 + 3) / 4 * 4; }

}  // namespace

std::optional<std::uint64_t> bmp_file_size(std::uint64_t width, std::uint64_t height) {
  const std::uint64_t image = row_stride(width) * height;
  // The largest padded image that passes is 4294967240 bytes, which makes a file of 4294967294,
  // still within an unsigned 32-bit field.
  if (image / 2 > kLargestHalfImage) return std::nullopt;
  return kPixelOffset + image;
}

Encoded encode_bmp(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> bgra) {
  if (auto checked = check_bitmap_input(width, height, bgra); !checked) return std::unexpected(checked.error());
  const auto file_size = bmp_file_size(width, height);
  if (!file_size) return bitmap_fail("BMP output exceeds its 32-bit file size.");
  // The zero fill matters: the header fields not written below and the padding at the end of each
  // row keep these zeros.
  auto allocated = allocate_zeroed(static_cast<std::size_t>(*file_size), width, height);
  if (!allocated) return allocated;
  std::vector<std::uint8_t>& out = *allocated;
  const std::uint64_t stride = row_stride(width);

  out[0] = 'B';
  out[1] = 'M';
  put_le32(out, 2, static_cast<std::uint32_t>(*file_size));
  put_le32(out, 10, static_cast<std::uint32_t>(kPixelOffset));
  put_le32(out, 14, static_cast<std::uint32_t>(kInfoHeaderBytes));
  put_le32(out, 18, static_cast<std::uint32_t>(width));
  put_le32(out, 22, static_cast<std::uint32_t>(height));  // positive: bottom-up
  put_le16(out, 26, 1);                                   // planes
  put_le16(out, 28, 24);                                  // bits per pixel
  put_le32(out, 30, 0);                                   // BI_RGB, no compression
  put_le32(out, 34, static_cast<std::uint32_t>(stride * height));
  put_le32(out, 38, kPixelsPerMetre);
  put_le32(out, 42, kPixelsPerMetre);

  for (std::uint64_t r = 0; r < height; ++r) {
    const std::uint8_t* source = bgra.data() + r * width * 4;
    // The top source row goes last: with a height of 3, row 0 lands in stored row 2.
    std::uint8_t* target = out.data() + kPixelOffset + (height - 1 - r) * stride;
    for (std::uint64_t x = 0; x < width; ++x) {
      // BMP stores blue, green, red as the source does, so the channels keep their order.
      target[x * 3] = source[x * 4];
      target[x * 3 + 1] = source[x * 4 + 1];
      target[x * 3 + 2] = source[x * 4 + 2];
    }
  }
  return allocated;
}

}  // namespace quillory::bitmap_codecs
