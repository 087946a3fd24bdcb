#pragma once
// A map of segment identifiers, one per pixel, with a four-connected flood
// fill: the request interface's plain form of a label image.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "engine/core/pixel_input.h"

namespace quillory::pixel_map {

class PixelMap {
 public:
  // Width and height from 1 through 2^31 - 1 with fewer than 2^31 pixels,
  // and exactly one signed 32-bit identifier per pixel, row by row.
  static std::expected<PixelMap, InputError> create(std::uint64_t width, std::uint64_t height,
                                                    std::span<const std::int64_t> segments);

  // Gives the seed's four-connected segment the replacement identifier; the
  // map changes only when every check passes.
  std::expected<void, InputError> flood_fill(std::int64_t seed, std::int64_t replacement);

  std::span<const std::int32_t> segments() const { return segments_; }
  std::uint64_t width() const { return width_; }
  std::uint64_t height() const { return height_; }

 private:
  PixelMap(std::vector<std::int32_t> segments, std::uint64_t width, std::uint64_t height)
      : segments_(std::move(segments)), width_(width), height_(height) {}

  std::vector<std::int32_t> segments_;  // row-major
  std::uint64_t width_ = 0;
  std::uint64_t height_ = 0;
};

}  // namespace quillory::pixel_map
