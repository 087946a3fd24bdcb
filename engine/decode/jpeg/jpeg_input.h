#pragma once
// JPEG pixel reconstruction: dequantisation, the integer inverse DCT,
// upsampling and colour conversion of the coefficients read by
// jpeg_coefficients, into 8-bit BGRA or into plain component planes (the
// latter for JPEG-compressed TIFF blocks).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "engine/core/pixel_input.h"
#include "engine/decode/jpeg/jpeg_coefficients.h"

namespace quillory {

struct JpegSamples {
  std::vector<std::vector<std::uint8_t>> planes;  // SOF order, width * height bytes each
  std::vector<std::uint8_t> ids;                  // component identifiers, same order
  AdobeInfo adobe;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

struct JpegPixels {
  std::vector<std::uint8_t> bgra;  // width * height * 4, alpha 255
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  // Four-component images only: the K plane as 255 minus each sample; the
  // colour bytes in bgra are then inverted inks still to be multiplied by it.
  std::optional<std::vector<std::uint8_t>> inverted_k;
};

namespace jpeg_input {

// The JPEG decoder behind image_input::decode_image.
std::expected<DecodedImage, InputError> decode_jpeg(std::span<const std::uint8_t> bytes);
// The same, refused with its limit sentence once the header names an image
// beyond `limits`.
std::expected<DecodedImage, InputError> decode_jpeg_within(std::span<const std::uint8_t> bytes,
                                                           const DecodeLimits& limits);

std::expected<JpegPixels, InputError> decode_jpeg_pixels(std::span<const std::uint8_t> bytes);
// The same, refused with its limit sentence once the header names an image
// beyond `limits`.
std::expected<JpegPixels, InputError> decode_jpeg_pixels_within(std::span<const std::uint8_t> bytes,
                                                                const DecodeLimits& limits);

// One plane per component, not colour-converted.
std::expected<JpegSamples, InputError> read_jpeg_samples(std::span<const std::uint8_t> stream);

// For JPEG-compressed TIFF blocks: the stream is the JPEGTables stream without
// its closing EOI followed by the block without its opening SOI. The caller has
// checked that the tables start with FF D8 and end with FF D9 and that the
// block starts with FF D8. Empty tables mean none: the block alone is decoded.
std::expected<JpegSamples, InputError> read_jpeg_samples_with_tables(std::span<const std::uint8_t> tables,
                                                                     std::span<const std::uint8_t> block);

// The component's plane of width * height bytes, upsampled to the full image.
std::expected<std::vector<std::uint8_t>, InputError> component_samples(const JpegComponent& component,
                                                                       std::uint64_t width, std::uint64_t height,
                                                                       unsigned hmax, unsigned vmax);

// Planes 0, 1, 2 from Y, Cb, Cr to red, green, blue in place; any further
// plane is left alone. Needs at least three planes of equal length.
void convert_jpeg_ycbcr(std::span<std::vector<std::uint8_t>> planes, std::size_t plane_count);

// convert_jpeg_ycbcr's arithmetic for n pixels, written as BGRA with alpha
// 255. Used by the decoder; exposed for the tests.
void ycbcr_row_to_bgra(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, std::uint8_t* bgra,
                       std::size_t n);

// The integer inverse DCT of one dequantised block (natural order) into 8 x 8
// samples at out, rows stride bytes apart. Exposed for the tests.
void inverse_dct(const std::int32_t* dequantized, std::uint8_t* out, std::size_t stride);

}  // namespace jpeg_input
}  // namespace quillory
