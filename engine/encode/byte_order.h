/*
 * Splits integers by shifting, so the result does not depend on the host's byte order. The
 * little-endian writers overwrite bytes that must already exist, while the big-endian one grows
 * the buffer.
 */
#pragma once
// Little- and big-endian integers written into encoder output.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillory::bitmap_codecs {

inline void put_le16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  out.at(at) = static_cast<std::uint8_t>(v);
  out.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}

inline void put_le32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out.at(at + static_cast<std::size_t>(k)) = static_cast<std::uint8_t>(v >> (8 * k));
}

// 3780 is appended as 00 00 0E C4.
inline void append_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int k = 3; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

}  // namespace quillory::bitmap_codecs
