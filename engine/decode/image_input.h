#pragma once
// The one entry through which encoded image files become pixels.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "engine/core/pixel_input.h"
#include "engine/decode/decode_limits.h"

namespace quillory::image_input {

// Recognises the format from the first bytes and decodes the whole file. The
// limits are checked once the format's header has named the image's size.
std::expected<DecodedImage, InputError> decode_image(std::span<const std::uint8_t> bytes,
                                                     const DecodeLimits& limits = {});

// Reduces a file name to its extension (".jpg" -> ".jpeg", ".tif" -> ".tiff")
// and a small code: 2 for ".png", 1 for ".jpeg", 0 for ".gif", -1 otherwise.
std::pair<std::string, int> resolve_image_filename(std::string_view name);

}  // namespace quillory::image_input
