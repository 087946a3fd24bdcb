#pragma once
// Pixel operations that turn the original image into the stage input:
// compositing over the background colour and the preprocessing filters
// (edge-preserving smoothing, median noise reduction, despeckle).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "engine/core/pixel_input.h"
#include "engine/core/prepared_image.h"

namespace quillory::image_preparation {

// Filter modes: 0 none, 1 edge-preserving smoothing (amount = passes),
// 2 median noise reduction (amount = radius), 3 despeckle. The smoothing
// passes run on `threads` threads as enhance_prepared_image does.
std::expected<PreparedImage, InputError> filter_prepared_image(PreparedImage image, std::uint32_t mode,
                                                               std::uint32_t amount, std::uint32_t threads = 0);

// One pass of the edge-preserving 5 x 5 weighted mean. An image narrower or
// lower than the kernel comes back unchanged. Large images are shared out
// over `threads` threads (0: one per hardware thread), with the same result
// for every count.
PreparedImage enhance_prepared_image(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> pixels,
                                     std::uint32_t threads = 0);

// Lays the premultiplied pixels over a straight background colour (B, G, R, A
// in 0..1, single-precision values held in doubles) when enabled.
PreparedImage composite_source_image(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> pixels,
                                     bool enabled, const std::array<double, 4>& background);

// Premultiplies straight pixels, then filters them.
std::expected<PreparedImage, InputError> prepare_image_pixels(std::uint64_t width, std::uint64_t height,
                                                              std::span<const std::uint8_t> straight,
                                                              std::uint32_t mode, std::uint32_t amount);

// Premultiplies straight pixels, then runs that many smoothing passes.
PreparedImage prepare_enhanced_image(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> straight,
                                     std::uint32_t passes);

// Per-channel median over a (2r + 1)^2 window, r = max(amount, 1), that
// avoids returning the window's extreme value. "ImageSmallerThanKernelRadius"
// unless the image is wider and higher than 2r.
std::expected<PreparedImage, InputError> reduce_prepared_noise(std::uint64_t width, std::uint64_t height,
                                                               std::span<const std::uint8_t> pixels,
                                                               std::uint32_t amount);

// Per-channel speckle filter by complementary hulling.
PreparedImage despeckle_prepared_image(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> pixels);

// One two-step hulling pass over the interior of a (width + 2) x (height + 2)
// plane whose one-cell frame is 0, along the signed cell offset.
void hull_plane(std::span<std::uint8_t> plane, std::span<std::uint8_t> scratch, std::uint64_t width,
                std::uint64_t height, std::ptrdiff_t offset, bool raise);

}  // namespace quillory::image_preparation
