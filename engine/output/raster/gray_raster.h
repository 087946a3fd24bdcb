#pragma once
// The anti-aliased scan converter of the bitmap export: exact integer area
// accounting per pixel cell, rendered in horizontal bands whose cells live in
// a caller-given byte budget.

#include <cstdint>
#include <span>

#include "engine/output/raster/raster_path.h"

namespace quillory::bitmap_raster::gray_raster {

inline constexpr std::int32_t kDone = 0;
inline constexpr std::int32_t kMalformedOutline = 1;  // control points not in pairs before an on-curve point
inline constexpr std::int32_t kBadContourEnds = -1;   // the last contour end does not close the point list
inline constexpr std::int32_t kPoolTooSmall = -3;     // budget below kMinimumPool
inline constexpr std::int32_t kPoolOverflow = -6;     // a one-row band did not fit: retry with a larger budget

// The worker's own share of the budget plus the smallest band it can work in.
inline constexpr std::int32_t kMinimumPool = 5248;

// Writes the fraction of each pixel of a width x height target covered by the
// outline (0 .. 255) into `buffer` (row pitch = width, zeroed by the caller),
// with the even-odd rule or else non-zero winding. Status 0 also for an empty
// outline or one wholly outside the target. After kPoolOverflow the buffer may
// hold spans of the part already done; the other failures leave it unchanged.
std::int32_t coverage(std::int32_t width, std::int32_t height, const Outline& outline, bool even_odd,
                      std::span<std::uint8_t> buffer, std::int32_t pool_bytes);

}  // namespace quillory::bitmap_raster::gray_raster
