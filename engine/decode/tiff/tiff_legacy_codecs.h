#pragma once
// Two old TIFF compressions of grey images: NeXT 2-bit (32766) and
// ThunderScan 4-bit (32809). Both return the block's rows packed most
// significant pixel first.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "engine/core/pixel_input.h"

namespace quillory::tiff_legacy_codecs {

// rows rows of ceil(width / 4) bytes; pixels a row does not set stay 3.
std::expected<std::vector<std::uint8_t>, InputError> decode_next(std::span<const std::uint8_t> bytes,
                                                                 std::uint64_t width, std::uint64_t rows);

// rows rows of ceil(width / 2) bytes. Every row is decoded into the scratch row
// (ceil(width / 2) bytes, shared by all blocks of one image and never cleared)
// and then copied out, so bytes a row leaves alone keep the previous row's.
std::expected<std::vector<std::uint8_t>, InputError> decode_thunder(std::span<const std::uint8_t> bytes,
                                                                    std::uint64_t width, std::uint64_t rows,
                                                                    std::vector<std::uint8_t>& scratch);

}  // namespace quillory::tiff_legacy_codecs
