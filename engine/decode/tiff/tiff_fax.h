#pragma once
// Bilevel TIFF blocks compressed with the CCITT codes: Modified Huffman
// (compression 2), T.4 one- and two-dimensional rows (3), T.6 (4) and
// Modified Huffman aligned to 16-bit words (32771).
//
// Every row starts with colour 0 and runs alternate; colour-1 pixels are
// written as 1 bits, most significant pixel first, one row per
// ceil(width / 8) bytes. What the colours mean on screen is decided by the
// photometric interpretation later.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "engine/core/pixel_input.h"

namespace quillory::tiff_fax {

// Run-length code tries, one per colour. A code of k bits c1..ck sits at the
// index whose binary digits are 1 c1 .. ck; the entry holds the run length
// plus one, 0 where no code ends.
struct Tables {
  std::array<std::uint16_t, 16384> white{};
  std::array<std::uint16_t, 16384> black{};
};

// Built once, on first use, then only read.
const Tables& tables();

// The bit reader over one block.
struct Bits {
  std::span<const std::uint8_t> bytes;
  std::uint64_t pos = 0;   // bit position
  bool lsb_first = false;  // FillOrder 2

  std::uint64_t size() const { return bytes.size() * 8; }
  bool at_end() const { return pos >= size(); }
  unsigned bit_at(std::uint64_t i) const {
    const unsigned byte = bytes[i >> 3];
    const unsigned shift = lsb_first ? (i & 7) : 7 - (i & 7);
    return (byte >> shift) & 1u;
  }
  // Reads one bit; the caller has checked at_end().
  unsigned next() { return bit_at(pos++); }

  // One run of the given colour (0 white, 1 black): any number of make-up
  // codes followed by one terminating code. The sum may not exceed limit.
  std::expected<std::uint32_t, InputError> run(unsigned colour, std::uint32_t limit);
};

// Decodes rows of width pixels; returns rows * ceil(width / 8) bytes.
std::expected<std::vector<std::uint8_t>, InputError> decode_fax(std::span<const std::uint8_t> bytes,
                                                                std::uint64_t width, std::uint64_t rows,
                                                                std::uint64_t compression, std::uint32_t fill_order,
                                                                std::uint32_t t4_options);

}  // namespace quillory::tiff_fax
