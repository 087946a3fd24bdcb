/*
 * Turns the file header and first directory into a map from tag to doubles. Each entry's type and
 * count give its data size, the size decides whether the values sit in the entry or at an offset,
 * and the range is checked before the unchecked byte readers touch it. Lookups afterwards use the
 * map alone.
 */
#include "engine/decode/tiff/tiff_directory.h"

#include <array>
#include <bit>

#include "engine/core/numeric.h"

namespace quillory {

namespace {

constexpr std::string_view kIncomplete = "TIFF field data is incomplete.";

// Multi-byte fields in the file's byte order.
struct Reader {
  // Indexing is unchecked, so the caller must first prove that the 2, 4 or 8 bytes at the position
  // exist.
  std::span<const std::uint8_t> bytes;
  bool little_endian;
  std::uint64_t u16(std::uint64_t at) const {
    return little_endian ? (bytes[at] | (bytes[at + 1] << 8)) : ((bytes[at] << 8) | bytes[at + 1]);
  }
  std::uint64_t u32(std::uint64_t at) const {
    // Widened to 64 bits before shifting, so a high top byte never reaches an int's sign bit.
    const std::uint64_t b0 = bytes[at], b1 = bytes[at + 1], b2 = bytes[at + 2], b3 = bytes[at + 3];
    return little_endian ? (b0 | (b1 << 8) | (b2 << 16) | (b3 << 24)) : ((b0 << 24) | (b1 << 16) | (b2 << 8) | b3);
  }
  std::uint64_t u64(std::uint64_t at) const {
    return little_endian ? (u32(at) | (u32(at + 4) << 32)) : ((u32(at) << 32) | u32(at + 4));
  }
};

// Field types 1 to 12 of TIFF 6.0 and the bytes one value takes.
enum FieldType : std::uint64_t {
  kByte = 1,
  kAscii = 2,
  kShort = 3,
  kLong = 4,
  kRational = 5,
  kSignedByte = 6,
  kUndefined = 7,
  kSignedShort = 8,
  kSignedLong = 9,
  kSignedRational = 10,
  kFloat = 11,
  kDouble = 12,
};
// Indexed by field type; slot 0 is padding, as type 0 is refused before the lookup.
constexpr std::array<std::uint64_t, 13> kTypeSize = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

// A rational with a zero denominator becomes infinity or NaN, not an error. Signed types are
// narrowed first, so the bits 0xFFFF give 65535 as kShort but -1 as kSignedShort.
double entry_value(const Reader& reader, std::uint64_t type, std::uint64_t at) {
  switch (type) {
    case kByte:
    case kAscii:
    case kUndefined: return reader.bytes[at];
    case kShort: return static_cast<double>(reader.u16(at));
    case kLong: return static_cast<double>(reader.u32(at));
    case kRational: return static_cast<double>(reader.u32(at)) / static_cast<double>(reader.u32(at + 4));
    case kSignedByte: return static_cast<std::int8_t>(reader.bytes[at]);
    case kSignedShort: return static_cast<std::int16_t>(reader.u16(at));
    case kSignedLong: return static_cast<std::int32_t>(reader.u32(at));
    case kSignedRational:
      return static_cast<double>(static_cast<std::int32_t>(reader.u32(at))) /
             static_cast<double>(static_cast<std::int32_t>(reader.u32(at + 4)));
    case kFloat: return std::bit_cast<float>(static_cast<std::uint32_t>(reader.u32(at)));
    default: return std::bit_cast<double>(reader.u64(at));
  }
}

}  // namespace

std::uint64_t TiffDirectory::integer(std::uint16_t tag, std::uint64_t fallback) const {
  auto it = fields.find(tag);
  if (it == fields.end() || it->second.empty()) return fallback;
  return saturating_cast<std::uint64_t>(it->second.front());
}

double TiffDirectory::first(std::uint16_t tag) const {
  auto it = fields.find(tag);
  return it == fields.end() || it->second.empty() ? 0.0 : it->second.front();
}

namespace tiff_directory {

std::expected<TiffDirectory, InputError> read_directory(std::span<const std::uint8_t> bytes) {
  const std::uint64_t size = bytes.size();
  if (size < 8) return pixel_input::fail(kIncomplete);
  TiffDirectory dir;
  dir.bytes = bytes;
  dir.little_endian = bytes[0] == 'I';
  const Reader reader{bytes, dir.little_endian};
  if (reader.u16(2) != 42) return pixel_input::fail("Only classic TIFF directories are currently implemented.");
  const std::uint64_t start = reader.u32(4);
  if (start + 2 > size) return pixel_input::fail(kIncomplete);
  const std::uint64_t entries = reader.u16(start);
  // The entries are followed by a 4-byte offset: 3 entries in a directory at 8 need 8 + 2 + 36 + 4
  // = 50 bytes.
  if (start + 2 + 12 * entries + 4 > size) return pixel_input::fail(kIncomplete);
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::uint64_t entry = start + 2 + 12 * i;
    const auto tag = static_cast<std::uint16_t>(reader.u16(entry));
    const std::uint64_t type = reader.u16(entry + 2);
    const std::uint64_t count = reader.u32(entry + 4);
    if (type < kByte || type > kDouble) return pixel_input::fail("Unsupported TIFF field type.");
    const std::uint64_t data_size = count * kTypeSize[type];  // at most 2^32 * 8: no overflow
    // Two shorts (4 bytes) sit in the entry itself, three (6 bytes) are reached by offset. A count
    // of 0 stores an empty vector, so has() is true while integer() gives the fallback.
    const std::uint64_t at = data_size <= 4 ? entry + 8 : reader.u32(entry + 8);
    // Testing at first keeps size - at from wrapping.
    if (at > size || data_size > size - at) return pixel_input::fail(kIncomplete);
    // The values lie inside the file, so the vector is bounded by its size.
    std::vector<double> values(count);
    for (std::uint64_t k = 0; k < count; ++k) values[k] = entry_value(reader, type, at + k * kTypeSize[type]);
    dir.fields[tag] = std::move(values);
  }
  return dir;
}

}  // namespace tiff_directory
}  // namespace quillory
