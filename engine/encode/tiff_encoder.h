#pragma once
// Classic little-endian TIFF with one uncompressed strip of RGBA samples.

#include <cstdint>
#include <optional>
#include <span>

#include "engine/encode/bitmap_codecs.h"

namespace quillory::bitmap_codecs {

Encoded encode_tiff(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> bgra);

// The file size for `pixel_bytes` of samples, or nothing when the classic
// format's 32-bit offsets cannot address it.
std::optional<std::uint64_t> tiff_file_size(std::uint64_t pixel_bytes);

}  // namespace quillory::bitmap_codecs
