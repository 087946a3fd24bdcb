#pragma once
// Draws an ordered list of shapes into one premultiplied BGRA raster: maps
// each path into device pixels, widens thin strokes, scan-converts it to an
// 8-bit coverage and composites its colour source-over with integer
// arithmetic. Each path is drawn over everything drawn before it.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "engine/output/raster/raster_path.h"

namespace quillory::bitmap_raster {

struct RasterJob {
  // A point (x, y) maps to (x * scale_x + translate_x, y * scale_y + translate_y).
  double scale_x = 1;
  double scale_y = 1;
  double translate_x = 0;
  double translate_y = 0;
  std::span<const RasterPath> paths;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::optional<std::array<std::uint8_t, 4>> background;  // straight BGRA
  bool transparent = false;
};

// Largest side the scan converter's 16-bit span coordinates can address.
inline constexpr std::int64_t kMaxRasterSide = 32767;
inline constexpr std::int32_t kFirstPoolBytes = 8192;
inline constexpr std::int32_t kLargestPoolBytes = 1048576;

std::expected<RasterImage, RasterError> rasterize_paths(const RasterJob& job);

// x / 255 for a product of two bytes, in two roundings: exact for most
// products, one less than rounding half up for twelve of them.
constexpr std::uint32_t divide255(std::uint32_t x) { return (x + (x >> 8) + 128) >> 8; }
// x / 255 rounded half up for every product of two bytes.
constexpr std::uint32_t divide255_simd(std::uint32_t x) { return (x + ((x + 128) >> 8) + 128) >> 8; }

// 26.6 fixed point of a device coordinate: truncated toward zero, saturated,
// NaN as 0.
std::int32_t to_fixed_26_6(double value);

// The device-space commands as one outline; every subpath is closed.
std::expected<Outline, RasterError> path_outline(std::span<const PathCommand> commands);

}  // namespace quillory::bitmap_raster
