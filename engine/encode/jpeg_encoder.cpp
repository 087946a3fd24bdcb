/*
 * Checks the raster, has it compressed into a C buffer and copies that into the vector it returns.
 * The side limit comes before the casts to unsigned, and a failed status leaves no buffer to
 * release.
 */
#include "engine/encode/jpeg_encoder.h"

#include <new>

#include "engine/encode/compression_glue.h"

namespace quillory::bitmap_codecs {

Encoded encode_jpeg(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> bgra) {
  if (auto checked = check_bitmap_input(width, height, bgra); !checked) return std::unexpected(checked.error());
  if (width > kMaxJpegSide || height > kMaxJpegSide) return bitmap_fail("JPEG dimensions cannot exceed 65500 pixels.");
  std::uint8_t* buffer = nullptr;
  std::size_t length = 0;
  const int status = compression_glue::qy_jpeg_encode(bgra.data(), static_cast<unsigned>(width),
                                                      static_cast<unsigned>(height), &buffer, &length);
  if (status != 0) return bitmap_fail("JPEG compression failed with IJG status " + std::to_string(status) + ".");
  Encoded out;
  // Catching here lets both outcomes reach the release below; an escaping exception would leak the
  // compressed buffer.
  try {
    out = std::vector<std::uint8_t>(buffer, buffer + length);
  } catch (const std::bad_alloc&) {
    out = bitmap_fail(not_enough_memory(width, height));
  }
  compression_glue::qy_jpeg_free(buffer);
  return out;
}

}  // namespace quillory::bitmap_codecs
