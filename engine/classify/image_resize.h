#pragma once
// The two reduced images: the working image (about 150,000 pixels, tent
// filter or nearest pixel) and the block-averaged shrunk source.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/core/prepared_image.h"

namespace quillory::image_resize {

using Size = std::pair<std::uint64_t, std::uint64_t>;

// Size of the shrunk source: unchanged up to 1,600,000 pixels, else divided
// by the smallest integer factor that brings it to that area or below.
Size source_shrink_dimensions(std::uint64_t width, std::uint64_t height);

// The passes below that take `threads` share the rows out over that many
// threads (0: one per hardware thread); the pixels are the same for every
// count.

// The original image averaged over square blocks, or none when it is small enough.
std::optional<PreparedImage> shrink_source_image(const PreparedImage& original, std::uint32_t threads = 0);

// Size of the working image alone.
Size working_image_dimensions(std::uint64_t width, std::uint64_t height);

// Fits a size into a target; a target of 0 leaves that axis free.
Size fit_resize_geometry(std::uint64_t width, std::uint64_t height, std::uint64_t target_width,
                         std::uint64_t target_height);

struct ResizeRequest {
  std::span<const std::uint8_t> pixels;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t target_width = 0;
  std::uint64_t target_height = 0;
  bool tent = true;  // else nearest pixel
  bool alpha_weighted = true;
  std::uint32_t threads = 0;
};

// A copy when the image holds at most 200,000 pixels, else the working size.
PreparedImage reduce_working_image(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> pixels,
                                   bool tent, bool alpha_weighted, std::uint32_t threads = 0);
// The same for a whole image; one that keeps its size is returned as a copy
// sharing its pixels.
PreparedImage reduce_working_image(const PreparedImage& source, bool tent, bool alpha_weighted,
                                   std::uint32_t threads = 0);

PreparedImage resize_prepared_image(const ResizeRequest& request);

// One tent-filter pass along one axis to the target size on that axis.
PreparedImage triangle_pass(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> pixels,
                            std::uint64_t target, bool horizontal, bool alpha_weighted, std::uint32_t threads = 0);

// The taps of every target index along one axis: source index and weight
// (a single-precision value kept in a double).
struct Tap {
  std::uint64_t index;
  double weight;
};
std::vector<std::vector<Tap>> tent_weights(std::uint64_t source_size, std::uint64_t target_size);

}  // namespace quillory::image_resize
