#pragma once
// Baseline JPEG of quality 75 at 96 dpi through libjpeg; alpha is dropped.

#include <cstdint>
#include <span>

#include "engine/encode/bitmap_codecs.h"

namespace quillory::bitmap_codecs {

// Sides above this fail: libjpeg refuses them.
inline constexpr std::uint64_t kMaxJpegSide = 65500;

Encoded encode_jpeg(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> bgra);

}  // namespace quillory::bitmap_codecs
