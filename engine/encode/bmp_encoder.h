#pragma once
// 24-bit uncompressed BMP, rows stored bottom-up, alpha dropped.

#include <cstdint>
#include <optional>
#include <span>

#include "engine/encode/bitmap_codecs.h"

namespace quillory::bitmap_codecs {

Encoded encode_bmp(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> bgra);

// The file size, or nothing when it would not fit the header's 32-bit field.
std::optional<std::uint64_t> bmp_file_size(std::uint64_t width, std::uint64_t height);

}  // namespace quillory::bitmap_codecs
