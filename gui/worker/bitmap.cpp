#include "gui/worker/bitmap.h"

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/core/broken_invariant.h"
#include "engine/core/checked_math.h"

namespace quillory::gui::jobs {

namespace {

constexpr double kPreviewSide = 360.0;

// round(side * scale) with halves away from zero, never below one pixel; the
// scale is at most 1, so the result never exceeds the side.
std::uint32_t scaled_side(std::uint32_t side, double scale) {
  const double rounded = std::round(static_cast<double>(side) * scale);
  return std::max<std::uint32_t>(static_cast<std::uint32_t>(rounded), 1);
}

}  // namespace

Bitmap Bitmap::preview(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels) {
  check_invariant(width >= 1 && height >= 1, "preview needs a picture of at least 1 x 1");
  const auto needed = checked_product<std::uint64_t>({width, height, 4});
  check_invariant(needed && pixels.size() >= *needed, "engine dimensions match BGRA bytes");
  const double scale = std::min(kPreviewSide / static_cast<double>(std::max(width, height)), 1.0);
  Bitmap out;
  out.width = scaled_side(width, scale);
  out.height = scaled_side(height, scale);
  out.pixels.reserve(static_cast<std::size_t>(out.width) * out.height * 4);
  for (std::uint64_t y = 0; y < out.height; ++y) {
    const std::uint64_t sy = (static_cast<std::uint64_t>(height) * y) / out.height;
    for (std::uint64_t x = 0; x < out.width; ++x) {
      const std::uint64_t sx = (x * width) / out.width;
      const auto at = pixels.begin() + static_cast<std::ptrdiff_t>((sy * width + sx) * 4);
      out.pixels.insert(out.pixels.end(), at, at + 4);
    }
  }
  return out;
}

RenderImage Bitmap::into_render_image() && {
  const auto needed = checked_product<std::uint64_t>({width, height, 4});
  check_invariant(needed && pixels.size() >= *needed, "engine dimensions match BGRA bytes");
  // QImage sizes are int; a picture beyond them cannot be drawn at all.
  constexpr auto kMaxSide = static_cast<std::uint32_t>(std::numeric_limits<int>::max());
  check_invariant(width <= kMaxSide && height <= kMaxSide, "engine dimensions match BGRA bytes");
  // ARGB32 is stored as B, G, R, A bytes on little-endian machines, the
  // engine's own order, so rows are copied as they are.
  auto image = std::make_shared<QImage>(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32);
  check_invariant(width == 0 || height == 0 || !image->isNull(), "render image allocation failed");
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::memcpy(image->scanLine(static_cast<int>(y)), pixels.data() + y * row_bytes, row_bytes);
  }
  pixels.clear();
  pixels.shrink_to_fit();
  return image;
}

}  // namespace quillory::gui::jobs
