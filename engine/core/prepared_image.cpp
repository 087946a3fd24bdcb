#include "engine/core/prepared_image.h"

namespace quillory {

// Out of line: inlined into callers that build the vector just before,
// GCC 12 mistakes the moved block for one freed at an offset and warns.
PixelBuffer::PixelBuffer(std::vector<std::uint8_t> bytes)
    : block_(bytes.empty() ? nullptr : std::make_shared<std::vector<std::uint8_t>>(std::move(bytes))) {}

}  // namespace quillory
