#include "engine/document/pixel_map.h"

#include <limits>
#include <utility>

namespace quillory::pixel_map {
namespace {

constexpr std::uint64_t kInt32Limit = 2147483648;  // 2^31

bool fits_int32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

std::expected<PixelMap, InputError> PixelMap::create(std::uint64_t width, std::uint64_t height,
                                                     std::span<const std::int64_t> segments) {
  if (width < 1 || width >= kInt32Limit || height < 1 || height >= kInt32Limit)
    return pixel_input::fail("Map width and height must be positive int32 integers.");
  // Both sides are below 2^31, so the product cannot overflow 64 bits.
  const std::uint64_t pixels = width * height;
  if (pixels >= kInt32Limit || segments.size() != pixels)
    return pixel_input::fail("Map segments must contain exactly width * height identifiers.");
  std::vector<std::int32_t> kept;
  kept.reserve(segments.size());
  for (std::int64_t id : segments) {
    if (!fits_int32(id)) return pixel_input::fail("Each segment identifier must be a signed int32 integer.");
    kept.push_back(static_cast<std::int32_t>(id));
  }
  return PixelMap(std::move(kept), width, height);
}

std::expected<void, InputError> PixelMap::flood_fill(std::int64_t seed, std::int64_t replacement) {
  if (seed < 0 || static_cast<std::uint64_t>(seed) >= segments_.size())
    return pixel_input::fail("Fill seed must be a valid row-major pixel index.");
  if (!fits_int32(replacement)) return pixel_input::fail("Replacement must be a signed int32 identifier.");
  const std::int32_t original = segments_[static_cast<std::size_t>(seed)];
  const auto fill = static_cast<std::int32_t>(replacement);
  if (fill == original) return pixel_input::fail("Replacement must differ from the seed segment.");

  // A pixel is queued only when it is given the new identifier, and it never
  // holds the original again, so the queue holds each pixel at most once. It
  // grows with the fill instead of being reserved for the whole map, and
  // 32-bit entries suffice because a map has fewer than 2^31 pixels.
  std::vector<std::uint32_t> queue;
  segments_[static_cast<std::size_t>(seed)] = fill;
  queue.push_back(static_cast<std::uint32_t>(seed));
  const std::size_t w = static_cast<std::size_t>(width_);
  const std::size_t h = static_cast<std::size_t>(height_);
  const auto visit = [&](std::size_t p) {
    if (segments_[p] != original) return;
    segments_[p] = fill;
    queue.push_back(static_cast<std::uint32_t>(p));
  };
  for (std::size_t next = 0; next < queue.size(); ++next) {
    const std::size_t p = queue[next];
    const std::size_t x = p % w;
    const std::size_t y = p / w;
    // Columns are tested by x, never by index arithmetic alone, so the fill
    // cannot step from the end of one row to the start of the next.
    if (x > 0) visit(p - 1);
    if (x + 1 < w) visit(p + 1);
    if (y > 0) visit(p - w);
    if (y + 1 < h) visit(p + w);
  }
  return {};
}

}  // namespace quillory::pixel_map
