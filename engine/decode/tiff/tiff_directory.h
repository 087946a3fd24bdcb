#pragma once
// The first image file directory of a classic TIFF file (TIFF 6.0, section 2):
// every entry's values as doubles keyed by tag, and the names of the tags,
// compressions and photometric interpretations the reader knows.

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <vector>

#include "engine/core/pixel_input.h"

namespace quillory {

// Tags of TIFF 6.0 (baseline and extensions) that the reader looks at.
namespace tiff_tag {
inline constexpr std::uint16_t kImageWidth = 256;
inline constexpr std::uint16_t kImageLength = 257;
inline constexpr std::uint16_t kBitsPerSample = 258;
inline constexpr std::uint16_t kCompression = 259;
inline constexpr std::uint16_t kPhotometricInterpretation = 262;
inline constexpr std::uint16_t kFillOrder = 266;
inline constexpr std::uint16_t kStripOffsets = 273;
inline constexpr std::uint16_t kOrientation = 274;
inline constexpr std::uint16_t kSamplesPerPixel = 277;
inline constexpr std::uint16_t kRowsPerStrip = 278;
inline constexpr std::uint16_t kStripByteCounts = 279;
inline constexpr std::uint16_t kPlanarConfiguration = 284;
inline constexpr std::uint16_t kT4Options = 292;
inline constexpr std::uint16_t kPredictor = 317;
inline constexpr std::uint16_t kColorMap = 320;
inline constexpr std::uint16_t kTileWidth = 322;
inline constexpr std::uint16_t kTileLength = 323;
inline constexpr std::uint16_t kTileOffsets = 324;
inline constexpr std::uint16_t kTileByteCounts = 325;
inline constexpr std::uint16_t kExtraSamples = 338;
inline constexpr std::uint16_t kSampleFormat = 339;
inline constexpr std::uint16_t kJpegTables = 347;
}  // namespace tiff_tag

// Values of the Compression tag (TIFF 6.0 and the registered private codes).
namespace tiff_compression {
inline constexpr std::uint64_t kNone = 1;
inline constexpr std::uint64_t kCcittRle = 2;  // Modified Huffman, rows aligned to bytes
inline constexpr std::uint64_t kCcittT4 = 3;
inline constexpr std::uint64_t kCcittT6 = 4;
inline constexpr std::uint64_t kLzw = 5;
inline constexpr std::uint64_t kJpeg = 7;
inline constexpr std::uint64_t kAdobeDeflate = 8;
inline constexpr std::uint64_t kNext = 32766;
inline constexpr std::uint64_t kCcittRleWord = 32771;  // Modified Huffman, rows aligned to 16-bit words
inline constexpr std::uint64_t kPackBits = 32773;
inline constexpr std::uint64_t kThunderScan = 32809;
inline constexpr std::uint64_t kDeflate = 32946;
}  // namespace tiff_compression

// Values of the PhotometricInterpretation tag.
namespace tiff_photometric {
inline constexpr std::uint64_t kWhiteIsZero = 0;
inline constexpr std::uint64_t kBlackIsZero = 1;
inline constexpr std::uint64_t kRgb = 2;
inline constexpr std::uint64_t kPalette = 3;
inline constexpr std::uint64_t kCmyk = 5;
inline constexpr std::uint64_t kYCbCr = 6;
}  // namespace tiff_photometric

// Values of the SampleFormat tag.
namespace tiff_sample_format {
inline constexpr std::uint64_t kUnsigned = 1;
inline constexpr std::uint64_t kSigned = 2;
inline constexpr std::uint64_t kFloat = 3;
}  // namespace tiff_sample_format

// The first directory of a file: every entry's values as doubles, keyed by
// tag; a repeated tag keeps the values of its last entry.
struct TiffDirectory {
  std::span<const std::uint8_t> bytes;  // the whole file, borrowed
  std::map<std::uint16_t, std::vector<double>> fields;
  bool little_endian = true;

  bool has(std::uint16_t tag) const { return fields.contains(tag); }
  // The first value of the tag saturated to an unsigned 64-bit integer (the
  // fraction cut, negatives and NaN 0), or the fallback when the tag is absent
  // or empty.
  std::uint64_t integer(std::uint16_t tag, std::uint64_t fallback) const;
  // The first value of the tag, or 0 when it is absent or empty.
  double first(std::uint16_t tag) const;
};

namespace tiff_directory {

// Reads the header and the first directory; the next-directory offset must
// lie inside the file but is never followed.
std::expected<TiffDirectory, InputError> read_directory(std::span<const std::uint8_t> bytes);

}  // namespace tiff_directory
}  // namespace quillory
