#pragma once
// 8-bit RGB or RGBA PNG: adaptive row filters, one zlib stream cut into IDAT
// chunks, 96 dpi.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/encode/bitmap_codecs.h"

namespace quillory::bitmap_codecs {

// With `alpha` the file keeps the fourth channel (colour type 6), else RGB.
Encoded encode_png(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> bgra, bool alpha);

// The deflate bound for `filtered_bytes` of filtered rows, or nothing when it
// passes the 4 GiB the encoder allows itself.
std::optional<std::uint64_t> png_deflate_capacity(std::uint64_t filtered_bytes);

// Appends one chunk: length, type, data and the CRC-32 of type and data.
void push_png_chunk(std::vector<std::uint8_t>& out, std::string_view type, std::span<const std::uint8_t> data);

// Appends the compressed stream as IDAT chunks of at most 8192 bytes.
void append_idat_chunks(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> stream);

// The zlib header of a stream of `source_bytes`: the smallest window that
// covers the data, with the check bits made valid again.
void declare_png_window(std::uint8_t& cmf, std::uint8_t& flg, std::uint64_t source_bytes);

}  // namespace quillory::bitmap_codecs
