#pragma once
// Plain functions between the bitmap encoders and the two compression
// libraries (zlib's deflate, libjpeg's version 62 interface). Library errors
// come back as integer status codes; nothing unwinds through the encoders,
// and no C++ object is alive across libjpeg's setjmp.

#include <cstddef>
#include <cstdint>

namespace quillory::compression_glue {

// zlib reads and writes at most this many bytes per call, far below its
// 32-bit counters.
inline constexpr std::size_t kDeflateSliceBytes = std::size_t{1} << 30;

// Compresses `source` into one zlib stream (level 6, 32 KiB window, filtered
// strategy). Returns the number of compressed bytes, or a status below 1:
// deflate's own status when the destination was too small (0) or a zlib error
// (negative). A destination of deflate_bound() bytes always holds the stream.
std::int64_t qy_deflate(const std::uint8_t* source, std::size_t source_length, std::uint8_t* destination,
                        std::size_t destination_capacity);

// The same with slices of `slice_bytes` (at most kDeflateSliceBytes).
std::int64_t deflate_in_slices(const std::uint8_t* source, std::size_t source_length, std::uint8_t* destination,
                               std::size_t destination_capacity, std::size_t slice_bytes);

// Compresses BGRA pixels (alpha ignored) as a baseline JPEG of quality 75 with
// a JFIF density of 96 x 96 dots per inch. Status 0: *out holds a buffer of
// *out_length bytes that the caller releases with qy_jpeg_free. Otherwise
// libjpeg's message code (-1 when it gave none, 54 when memory ran out or the
// output would pass 2^30 bytes) and *out stays null.
int qy_jpeg_encode(const std::uint8_t* bgra, unsigned width, unsigned height, std::uint8_t** out,
                   std::size_t* out_length);

void qy_jpeg_free(std::uint8_t* buffer);

}  // namespace quillory::compression_glue
