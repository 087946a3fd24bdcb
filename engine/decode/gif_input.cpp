/*
 * Turns the first image of a GIF into BGRA pixels. decode_gif_within walks the file once with a
 * Reader, from the screen header through extension blocks to the image descriptor, then joins the
 * data sub-blocks and hands them to decode_lzw for one palette index per pixel. A last pass maps
 * the indices through the image's own color table, or the global one when it has none, and puts
 * interlaced rows in place. The Reader moves forward through one shared position, so the parts
 * must be taken in file order.
 */
#include "engine/decode/gif_input.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "engine/core/broken_invariant.h"

namespace quillory::gif_input {

namespace {

using pixel_input::fail;

constexpr std::string_view kIncomplete = "GIF data is incomplete.";
constexpr std::string_view kNoFrame = "GIF contains no image frame.";
constexpr std::string_view kOutsideDictionary = "GIF LZW code is outside the current dictionary.";
constexpr unsigned kMaxCodes = 4096;
constexpr unsigned kMaxWidth = 12;

// Reads codes least significant bit first.
class CodeReader {
 public:
  explicit CodeReader(std::span<const std::uint8_t> data) : data_(data) {}
  // New bytes enter above the bits still held: at width 3 the byte 0x8C gives code 4, then 1, and
  // its top two bits become the low bits of the next code. At most 11 bits are held before a byte
  // is added, which keeps the shift inside 32 bits for widths up to kMaxWidth.
  bool read(unsigned width, unsigned& code) {
    while (held_ < width) {
      if (pos_ >= data_.size()) return false;
      bits_ |= static_cast<std::uint32_t>(data_[pos_++]) << held_;
      held_ += 8;
    }
    code = bits_ & ((1u << width) - 1);
    bits_ >>= width;
    held_ -= width;
    return true;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  std::uint32_t bits_ = 0;
  unsigned held_ = 0;
};

// A view into the file bytes, so it must not outlive them.
struct ColorTable {
  std::span<const std::uint8_t> rgb;  // three bytes per entry
  std::uint64_t entries() const { return rgb.size() / 3; }
};

// The image rows in the order an interlaced image delivers them.
std::vector<std::uint64_t> interlaced_rows(std::uint64_t height) {
  std::vector<std::uint64_t> order;
  order.reserve(height);
  // Pairs of first row and step; for 10 rows the order is 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
  constexpr std::array<std::pair<std::uint64_t, std::uint64_t>, 4> kPasses = {{{0, 8}, {4, 8}, {2, 4}, {1, 2}}};
  for (auto [start, step] : kPasses) {
    for (std::uint64_t y = start; y < height; y += step) order.push_back(y);
  }
  return order;
}

}  // namespace

std::expected<std::span<const std::uint8_t>, InputError> Reader::take(std::uint64_t n) {
  if (remaining() < n) return fail(kIncomplete);
  auto out = bytes_.subspan(pos_, n);
  pos_ += n;
  return out;
}

std::expected<std::vector<std::uint8_t>, InputError> Reader::blocks() {
  std::vector<std::uint8_t> out;
  while (true) {
    auto len = take(1);
    if (!len) return std::unexpected(len.error());
    if ((*len)[0] == 0) return out;
    auto chunk = take((*len)[0]);
    if (!chunk) return std::unexpected(chunk.error());
    out.insert(out.end(), chunk->begin(), chunk->end());
  }
}

std::expected<std::vector<std::uint8_t>, InputError> decode_lzw(std::span<const std::uint8_t> data,
                                                                unsigned min_code_size, std::uint64_t pixel_count) {
  if (min_code_size < 2 || min_code_size > 8) {
    return fail("GIF LZW minimum code size must be from 2 through 8.");
  }
  // With a minimum code size of 2 the plain indices are 0 to 3, clear is 4, end is 5 and the first
  // dictionary entry is 6.
  const unsigned clear = 1u << min_code_size;
  const unsigned end = clear + 1;
  std::array<std::uint16_t, kMaxCodes> prefix{};
  std::array<std::uint8_t, kMaxCodes> suffix{};
  std::array<std::uint8_t, kMaxCodes> stack;

  unsigned width = min_code_size + 1;
  unsigned next = clear + 2;
  constexpr int kNone = -1;
  int prev = kNone;  // the previous code, or none

  // Every code yields at most kMaxCodes indices, so the data bounds what can
  // come out: a short stream claiming a huge image never reserves it all.
  const std::uint64_t max_codes = data.size() * 8 / (min_code_size + 1);
  std::vector<std::uint8_t> out;
  // Nine data bytes at minimum code size 8 hold at most 72 / 9 = 8 codes, so no more than 32768
  // bytes are reserved whatever the header claims.
  out.reserve(std::min<std::uint64_t>(pixel_count, max_codes * kMaxCodes));

  CodeReader reader(data);
  while (out.size() < pixel_count) {
    unsigned code;
    if (!reader.read(width, code)) return fail("GIF LZW pixels are incomplete.");
    if (code == clear) {
      width = min_code_size + 1;
      next = clear + 2;
      prev = kNone;
      continue;
    }
    if (code == end) return fail("GIF LZW stream ended before all pixels were decoded.");

    // Unwind the code's string backwards into the stack buffer.
    unsigned top = kMaxCodes;
    unsigned c;
    if (code < next) {
      c = code;
    } else if (code == next && prev != kNone) {
      // The previous string followed by its own first index; the last slot is
      // filled once that first index is known.
      --top;
      c = static_cast<unsigned>(prev);
    } else {
      return fail(kOutsideDictionary);
    }
    while (c >= clear) {
      // clear and end stand for no string, so meeting one inside a chain is an error. top at 0
      // means the string no longer fits the buffer.
      if (c <= end || top == 0) return fail(kOutsideDictionary);
      stack[--top] = suffix[c];
      c = prefix[c];
    }
    if (top == 0) return fail(kOutsideDictionary);
    stack[--top] = static_cast<std::uint8_t>(c);
    // The string ends with its own first index, so the slot held back above gets the value just
    // found at the front.
    if (code == next) stack[kMaxCodes - 1] = stack[top];

    const unsigned length = kMaxCodes - top;
    if (length > pixel_count - out.size()) return fail("GIF LZW code exceeds the image pixel count.");
    out.insert(out.end(), stack.begin() + top, stack.end());

    // The first code after a clear has no predecessor and adds no entry. Once the dictionary holds
    // 4096 codes it stays as it is until the next clear.
    if (prev != kNone && next < kMaxCodes) {
      prefix[next] = static_cast<std::uint16_t>(prev);
      suffix[next] = stack[top];
      ++next;
      // The width grows as soon as the next free entry needs another bit: from 3 to 4 bits when
      // next becomes 8.
      if (next == (1u << width) && width < kMaxWidth) ++width;
    }
    prev = static_cast<int>(code);
  }
  return out;
}

std::expected<DecodedImage, InputError> decode_gif_within(std::span<const std::uint8_t> bytes,
                                                          const DecodeLimits& limits) {
  if (bytes.size() <= 12) return fail(kIncomplete);
  Reader reader(bytes);
  // Six signature bytes and the seven-byte screen descriptor, whose flags are at offset 10.
  auto header = reader.take(13);
  if (!header) return std::unexpected(header.error());
  const std::uint8_t screen_flags = (*header)[10];

  std::optional<ColorTable> global;
  if (screen_flags & 0x80) {
    // The low three flag bits give the table size: 0 means 2 entries in 6 bytes, 7 means 256
    // entries in 768 bytes.
    auto rgb = reader.take(3ull << ((screen_flags & 7) + 1));
    if (!rgb) return std::unexpected(rgb.error());
    global = ColorTable{*rgb};
  }

  int transparent = -1;  // the transparent index, or none
  while (true) {
    if (reader.remaining() == 0) return fail(kNoFrame);
    // The remaining() test above guarantees this byte, so the result is used without a check.
    const std::uint8_t introducer = (*reader.take(1))[0];
    if (introducer == 0x21) {
      auto label = reader.take(1);
      if (!label) return std::unexpected(label.error());
      // An extension is read through to its terminator whatever its label, which leaves the
      // position at the next introducer.
      auto payload = reader.blocks();
      if (!payload) return std::unexpected(payload.error());
      if ((*label)[0] == 0xF9) {
        if (payload->size() != 4) return fail("GIF graphic control requires four bytes.");
        if ((*payload)[0] & 1) transparent = (*payload)[3];
      }
      continue;
    }
    if (introducer == 0x3B) return fail(kNoFrame);
    if (introducer == 0x2C) break;
    return fail("GIF image descriptor is missing.");
  }

  auto descriptor = reader.take(9);
  if (!descriptor) return std::unexpected(descriptor.error());
  const auto& d = *descriptor;
  // Offsets 5 and 7 from the separator are 4 and 6 within the nine bytes after it.
  const std::uint64_t width = d[4] | (d[5] << 8);
  const std::uint64_t height = d[6] | (d[7] << 8);
  if (width == 0 || height == 0 || width * height > 2147483647) {
    return fail("GIF dimensions require a positive int32 pixel count.");
  }
  if (auto within = decode_limits::check(limits, width, height); !within) return std::unexpected(within.error());
  const std::uint8_t image_flags = d[8];
  std::optional<ColorTable> table = global;
  if (image_flags & 0x80) {
    auto rgb = reader.take(3ull << ((image_flags & 7) + 1));
    if (!rgb) return std::unexpected(rgb.error());
    table = ColorTable{*rgb};
  }
  if (!table) return fail("GIF requires an active color table.");
  const std::uint64_t entries = table->entries();
  // An index beyond the table can match no pixel that passes the palette check below, so the image
  // counts as opaque.
  if (transparent >= 0 && static_cast<std::uint64_t>(transparent) >= entries) transparent = -1;

  auto min_code_size = reader.take(1);
  if (!min_code_size) return std::unexpected(min_code_size.error());
  auto data = reader.blocks();
  if (!data) return std::unexpected(data.error());

  const std::uint64_t count = width * height;
  // Success means exactly count indices, which lets the loop below read src without a length
  // check.
  auto indices = decode_lzw(*data, (*min_code_size)[0], count);
  if (!indices) return std::unexpected(indices.error());

  DecodedImage img;
  img.format = "gif";
  img.width = width;
  img.height = height;
  img.has_alpha = transparent >= 0;
  img.pixels.resize(count * 4);

  std::vector<std::uint64_t> rows;
  if (image_flags & 0x40) rows = interlaced_rows(height);
  const std::uint8_t* rgb = table->rgb.data();
  const std::uint8_t* src = indices->data();
  for (std::uint64_t r = 0; r < height; ++r) {
    const std::uint64_t y = rows.empty() ? r : rows[r];
    std::uint8_t* out = img.pixels.data() + y * width * 4;
    for (std::uint64_t x = 0; x < width; ++x) {
      const unsigned k = src[r * width + x];
      if (k >= entries) return fail("GIF palette index is outside its color table.");
      out[x * 4] = rgb[k * 3 + 2];
      out[x * 4 + 1] = rgb[k * 3 + 1];
      out[x * 4 + 2] = rgb[k * 3];
      out[x * 4 + 3] = static_cast<int>(k) == transparent ? 0 : 255;
    }
  }
  return img;
}

std::expected<DecodedImage, InputError> decode_gif(std::span<const std::uint8_t> bytes) {
  return decode_gif_within(bytes, DecodeLimits{});
}

}  // namespace quillory::gif_input
