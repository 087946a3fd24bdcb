// PNG decoding: the chunk walk with CRC checks, inflation of the image data,
// row unfiltering and conversion of every colour type to 8-bit BGRA.
//
// Sizes come from the file's header, which may claim up to 2^31 - 1 pixels, so
// nothing is allocated from the header alone: the inflate output grows only as
// decompressed data actually arrives, and the pixel buffer is allocated once
// the image data has been shown to be complete.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/broken_invariant.h"
#include "engine/core/checked_math.h"
#include "engine/core/crc32.h"
#include "engine/decode/png_input.h"

namespace quillory::image_input {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::string_view kMissing = "PNG image data or trailer is missing.";
constexpr std::string_view kScanlineSize = "PNG decoded scanline size does not match its dimensions.";
constexpr std::string_view kBadFilter = "PNG row filter must be from 0 through 4.";
constexpr std::string_view kBadIndex = "PNG palette index is outside its color table.";

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

struct Pass {
  std::uint32_t x0, y0, dx, dy;
};
constexpr std::array<Pass, 1> kProgressive = {{{0, 0, 1, 1}}};
constexpr std::array<Pass, 7> kAdam7 = {{
    {0, 0, 8, 8},
    {4, 0, 8, 8},
    {0, 4, 4, 8},
    {2, 0, 4, 4},
    {0, 2, 2, 4},
    {1, 0, 2, 2},
    {0, 1, 1, 2},
}};

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned depth = 0;
  unsigned color_type = 0;
  unsigned interlace = 0;
  unsigned channels = 0;

  std::span<const Pass> passes() const {
    if (interlace == 1) return kAdam7;
    return kProgressive;
  }
};

struct PassShape {
  std::uint64_t columns = 0;
  std::uint64_t rows = 0;
  std::uint64_t row_bytes = 0;
  bool empty() const { return columns == 0 || rows == 0; }
};

// Columns, rows and packed row length of one pass. The header has been
// validated, so no term can overflow; the checks keep it so if that changes.
PassShape shape_of(const Header& h, const Pass& p) {
  PassShape s;
  if (h.width > p.x0) s.columns = (std::uint64_t{h.width} - p.x0 + p.dx - 1) / p.dx;
  if (h.height > p.y0) s.rows = (std::uint64_t{h.height} - p.y0 + p.dy - 1) / p.dy;
  const auto bits = checked_product<std::uint64_t>({s.columns, h.channels, h.depth});
  const auto rounded = bits ? checked_add<std::uint64_t>(*bits, 7) : std::nullopt;
  check_invariant(rounded.has_value(), "PNG row length overflows");
  s.row_bytes = *rounded / 8;
  return s;
}

std::optional<std::uint64_t> expected_inflated_size(const Header& h) {
  std::uint64_t total = 0;
  for (const Pass& p : h.passes()) {
    const PassShape s = shape_of(h, p);
    if (s.empty()) continue;
    auto line = checked_add<std::uint64_t>(s.row_bytes, 1);
    auto pass_bytes = line ? checked_mul<std::uint64_t>(*line, s.rows) : std::nullopt;
    auto sum = pass_bytes ? checked_add<std::uint64_t>(total, *pass_bytes) : std::nullopt;
    if (!sum) return std::nullopt;
    total = *sum;
  }
  return total;
}

bool supported_combination(unsigned color_type, unsigned depth) {
  switch (color_type) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

std::expected<Header, InputError> read_header(Bytes ihdr, const DecodeLimits& limits) {
  Header h;
  h.width = be32(ihdr.data());
  h.height = be32(ihdr.data() + 4);
  h.depth = ihdr[8];
  h.color_type = ihdr[9];
  const unsigned compression = ihdr[10];
  const unsigned filter = ihdr[11];
  h.interlace = ihdr[12];
  if (!supported_combination(h.color_type, h.depth) || compression != 0 || filter != 0 || h.interlace > 1) {
    return pixel_input::fail("Unsupported PNG color, depth, compression, filter or interlace method.");
  }
  // Read as signed 32-bit values, both must be positive with a pixel count
  // below 2^31: exactly the rule of image_size.
  if (auto size = pixel_input::image_size(h.width, h.height); !size) return std::unexpected(size.error());
  if (auto within = decode_limits::check(limits, h.width, h.height); !within) return std::unexpected(within.error());
  constexpr unsigned kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  h.channels = kChannels[h.color_type];
  return h;
}

// Closes the inflate stream however the decoding ends.
struct InflateStream {
  z_stream zs{};
  bool open = false;
  ~InflateStream() {
    if (open) inflateEnd(&zs);
  }
};

std::string zlib_text(const z_stream& zs, int ret) {
  if (zs.msg != nullptr) return zs.msg;
  return zError(ret);
}

// Inflates the concatenated IDAT payloads as one zlib stream into exactly
// `expected` bytes. At most expected + 1 bytes are produced (enough to tell
// that there are too many), and the output buffer grows with the data that
// actually arrives, so a tiny file claiming a huge image costs little memory.
std::expected<std::vector<std::uint8_t>, InputError> inflate_image_data(std::span<const Bytes> parts,
                                                                        std::uint64_t expected) {
  auto limit64 = checked_add<std::uint64_t>(expected, 1);
  if (!limit64 || *limit64 > SIZE_MAX) throw std::bad_alloc();
  const std::size_t limit = static_cast<std::size_t>(*limit64);

  std::size_t compressed = 0;
  for (Bytes part : parts) compressed += part.size();  // bounded by the file size

  InflateStream stream;
  if (int ret = inflateInit(&stream.zs); ret != Z_OK) {
    if (ret == Z_MEM_ERROR) throw std::bad_alloc();
    return pixel_input::fail(zlib_text(stream.zs, ret));
  }
  stream.open = true;

  // A first guess from the compressed size; deflate rarely exceeds 4:1 on
  // image rows, and doubling covers the rest.
  constexpr std::size_t kMinimumStart = 64 * 1024;
  const std::size_t guess = compressed > SIZE_MAX / 4 ? SIZE_MAX : std::max(kMinimumStart, compressed * 4);
  std::vector<std::uint8_t> out(std::min(limit, guess));
  std::size_t produced = 0;

  // Hands the next slice of compressed data to zlib (avail_in is 32-bit).
  std::size_t part = 0;
  std::size_t part_offset = 0;
  z_stream& zs = stream.zs;
  auto feed = [&] {
    while (part < parts.size() && part_offset == parts[part].size()) {
      ++part;
      part_offset = 0;
    }
    if (part == parts.size()) return;
    const std::size_t n = std::min<std::size_t>(parts[part].size() - part_offset, UINT_MAX);
    zs.next_in = const_cast<Bytef*>(parts[part].data() + part_offset);
    zs.avail_in = static_cast<uInt>(n);
    part_offset += n;
  };

  for (;;) {
    if (zs.avail_in == 0) feed();
    if (produced == out.size()) {
      if (out.size() == limit) break;  // one byte more than expected: refused below
      out.resize(out.size() > limit / 2 ? limit : out.size() * 2);
    }
    const std::size_t room = std::min<std::size_t>(out.size() - produced, UINT_MAX);
    zs.next_out = out.data() + produced;
    zs.avail_out = static_cast<uInt>(room);
    const int ret = inflate(&zs, Z_NO_FLUSH);
    produced += room - zs.avail_out;
    if (ret == Z_STREAM_END) break;  // compressed bytes after the stream are ignored
    if (ret == Z_OK) continue;
    if (ret == Z_MEM_ERROR) throw std::bad_alloc();
    // No progress possible with room left: the input ended before the stream
    // did. The size check below decides; rows that are all there are kept
    // even when only the stream's checksum is missing.
    if (ret == Z_BUF_ERROR) break;
    return pixel_input::fail(zlib_text(zs, ret));
  }
  if (produced != expected) return pixel_input::fail(kScanlineSize);
  out.resize(produced);
  return out;
}

// ---------------------------------------------------------------------------
// Pixel conversion

// Sample of a packed row with 1, 2 or 4 bits per sample, most significant first.
inline unsigned packed_sample(const std::uint8_t* row, std::uint64_t index, unsigned depth) {
  const std::uint64_t bit = index * depth;
  const unsigned shift = 8 - depth - static_cast<unsigned>(bit & 7);
  return (row[bit >> 3] >> shift) & ((1u << depth) - 1);
}

inline void put(std::uint8_t* out, std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a) {
  out[0] = b;
  out[1] = g;
  out[2] = r;
  out[3] = a;
}

// Everything about an image's colours that the row conversion needs, worked
// out once per image.
struct ColorModel {
  unsigned color_type = 0;
  unsigned depth = 0;
  // Transparency key of grey or RGB images (full 16-bit values).
  bool has_key = false;
  std::array<std::uint16_t, 3> key{};
  // Grey levels of 1-, 2- and 4-bit samples scaled to 8 bits.
  std::array<std::uint8_t, 16> grey_levels{};
  // Indexed images: BGRA of every palette entry (with its tRNS alpha).
  std::array<std::array<std::uint8_t, 4>, 256> palette{};
  unsigned palette_entries = 0;
};

ColorModel make_color_model(const Header& h, Bytes palette, std::optional<Bytes> trns) {
  ColorModel m;
  m.color_type = h.color_type;
  m.depth = h.depth;
  if (h.depth < 8) {
    const double step = 255.0 / static_cast<double>((1u << h.depth) - 1);
    for (unsigned s = 0; s < (1u << h.depth); ++s) {
      const double v = std::clamp(static_cast<double>(s) * step, 0.0, 255.0);
      m.grey_levels[s] = static_cast<std::uint8_t>(v);
    }
  }
  if (trns && (h.color_type == 0 || h.color_type == 2)) {
    m.has_key = true;
    for (unsigned c = 0; c < trns->size() / 2; ++c) {
      m.key[c] = static_cast<std::uint16_t>(((*trns)[2 * c] << 8) | (*trns)[2 * c + 1]);
    }
  }
  if (h.color_type == 3) {
    m.palette_entries = static_cast<unsigned>(std::min<std::size_t>(palette.size() / 3, 256));
    for (unsigned i = 0; i < m.palette_entries; ++i) {
      const std::uint8_t alpha = (trns && i < trns->size()) ? (*trns)[i] : 255;
      m.palette[i] = {palette[3 * i + 2], palette[3 * i + 1], palette[3 * i], alpha};
    }
  }
  return m;
}

// Converts `columns` pixels of one reconstructed row to BGRA. The first pixel
// goes to `out`, each next one `step` bytes further on.
std::expected<void, InputError> convert_row(const ColorModel& m, const std::uint8_t* row, std::uint64_t columns,
                                            std::uint8_t* out, std::size_t step) {
  const unsigned depth = m.depth;
  switch (m.color_type) {
    case 0:
      if (depth == 16) {
        for (std::uint64_t k = 0; k < columns; ++k, out += step) {
          const std::uint8_t* s = row + 2 * k;
          const bool clear = m.has_key && ((s[0] << 8) | s[1]) == m.key[0];
          put(out, s[0], s[0], s[0], clear ? 0 : 255);
        }
      } else if (depth == 8) {
        const unsigned key = m.key[0] & 0xFF;
        for (std::uint64_t k = 0; k < columns; ++k, out += step) {
          const std::uint8_t g = row[k];
          put(out, g, g, g, m.has_key && g == key ? 0 : 255);
        }
      } else {
        for (std::uint64_t k = 0; k < columns; ++k, out += step) {
          const unsigned s = packed_sample(row, k, depth);
          const std::uint8_t g = m.grey_levels[s];
          put(out, g, g, g, m.has_key && s == m.key[0] ? 0 : 255);
        }
      }
      return {};
    case 2:
      if (depth == 16) {
        for (std::uint64_t k = 0; k < columns; ++k, out += step) {
          const std::uint8_t* s = row + 6 * k;
          const bool clear = m.has_key && ((s[0] << 8) | s[1]) == m.key[0] && ((s[2] << 8) | s[3]) == m.key[1] &&
                             ((s[4] << 8) | s[5]) == m.key[2];
          put(out, s[4], s[2], s[0], clear ? 0 : 255);
        }
      } else if (!m.has_key) {
        for (std::uint64_t k = 0; k < columns; ++k, out += step) {
          const std::uint8_t* s = row + 3 * k;
          put(out, s[2], s[1], s[0], 255);
        }
      } else {
        // At depth 8 only the low byte of each key channel takes part.
        const unsigned kr = m.key[0] & 0xFF, kg = m.key[1] & 0xFF, kb = m.key[2] & 0xFF;
        for (std::uint64_t k = 0; k < columns; ++k, out += step) {
          const std::uint8_t* s = row + 3 * k;
          const bool clear = s[0] == kr && s[1] == kg && s[2] == kb;
          put(out, s[2], s[1], s[0], clear ? 0 : 255);
        }
      }
      return {};
    case 3:
      for (std::uint64_t k = 0; k < columns; ++k, out += step) {
        const unsigned index = depth == 8 ? row[k] : packed_sample(row, k, depth);
        if (index >= m.palette_entries) return pixel_input::fail(kBadIndex);
        std::memcpy(out, m.palette[index].data(), 4);
      }
      return {};
    case 4:
      if (depth == 16) {
        for (std::uint64_t k = 0; k < columns; ++k, out += step) {
          const std::uint8_t* s = row + 4 * k;
          put(out, s[0], s[0], s[0], s[2]);
        }
      } else {
        for (std::uint64_t k = 0; k < columns; ++k, out += step) {
          const std::uint8_t* s = row + 2 * k;
          put(out, s[0], s[0], s[0], s[1]);
        }
      }
      return {};
    case 6:
      if (depth == 16) {
        for (std::uint64_t k = 0; k < columns; ++k, out += step) {
          const std::uint8_t* s = row + 8 * k;
          put(out, s[4], s[2], s[0], s[6]);
        }
      } else {
        for (std::uint64_t k = 0; k < columns; ++k, out += step) {
          const std::uint8_t* s = row + 4 * k;
          put(out, s[2], s[1], s[0], s[3]);
        }
      }
      return {};
    default: throw BrokenInvariant("PNG colour type was not validated");
  }
}

// ---------------------------------------------------------------------------
// Row filters. Each filter type has its own loop; the first bytes_per_pixel
// bytes have no left neighbour, so they are handled before the main loop.

inline std::uint8_t paeth(int a, int b, int c) {
  const int pa = std::abs(b - c);          // |p - a| with p = a + b - c
  const int pb = std::abs(a - c);          // |p - b|
  const int pc = std::abs(a + b - 2 * c);  // |p - c|
  // Selected without branches: on noisy rows the choice is unpredictable.
  const int b_or_c = pb <= pc ? b : c;
  const bool take_a = (pa <= pb) & (pa <= pc);
  return static_cast<std::uint8_t>(take_a ? a : b_or_c);
}

void unfilter_sub(const std::uint8_t* src, std::uint8_t* cur, std::size_t n, std::size_t bpp) {
  const std::size_t lead = std::min(bpp, n);
  std::memcpy(cur, src, lead);
  for (std::size_t i = lead; i < n; ++i) cur[i] = static_cast<std::uint8_t>(src[i] + cur[i - bpp]);
}

void unfilter_up(const std::uint8_t* src, std::uint8_t* cur, const std::uint8_t* prev, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) cur[i] = static_cast<std::uint8_t>(src[i] + prev[i]);
}

// Average and Paeth depend on the byte reconstructed one pixel earlier. With
// the pixel size known at compile time the left and upper-left neighbours of
// every channel stay in registers instead of being read back from memory.
// Row lengths are whole pixels: depth 8 and 16 rows hold columns * bpp bytes,
// packed rows have bpp 1.
template <std::size_t Bpp>
void unfilter_average_fixed(const std::uint8_t* src, std::uint8_t* cur, const std::uint8_t* prev, std::size_t n) {
  unsigned a[Bpp] = {};
  for (std::size_t x = 0; x < n; x += Bpp) {
    for (std::size_t k = 0; k < Bpp; ++k) {
      const unsigned v = (src[x + k] + ((a[k] + prev[x + k]) >> 1)) & 0xFF;
      cur[x + k] = static_cast<std::uint8_t>(v);
      a[k] = v;
    }
  }
}

template <std::size_t Bpp>
void unfilter_paeth_fixed(const std::uint8_t* src, std::uint8_t* cur, const std::uint8_t* prev, std::size_t n) {
  // Without a left neighbour a = c = 0, and the predictor is b.
  int a[Bpp] = {}, c[Bpp] = {};
  for (std::size_t x = 0; x < n; x += Bpp) {
    for (std::size_t k = 0; k < Bpp; ++k) {
      const int b = prev[x + k];
      const int v = (src[x + k] + paeth(a[k], b, c[k])) & 0xFF;
      cur[x + k] = static_cast<std::uint8_t>(v);
      a[k] = v;
      c[k] = b;
    }
  }
}

void unfilter_average(const std::uint8_t* src, std::uint8_t* cur, const std::uint8_t* prev, std::size_t n,
                      std::size_t bpp) {
  switch (bpp) {
    case 1: return unfilter_average_fixed<1>(src, cur, prev, n);
    case 2: return unfilter_average_fixed<2>(src, cur, prev, n);
    case 3: return unfilter_average_fixed<3>(src, cur, prev, n);
    case 4: return unfilter_average_fixed<4>(src, cur, prev, n);
    case 6: return unfilter_average_fixed<6>(src, cur, prev, n);
    case 8: return unfilter_average_fixed<8>(src, cur, prev, n);
    default: throw BrokenInvariant("PNG pixel size must be 1, 2, 3, 4, 6 or 8 bytes");
  }
}

void unfilter_paeth(const std::uint8_t* src, std::uint8_t* cur, const std::uint8_t* prev, std::size_t n,
                    std::size_t bpp) {
  switch (bpp) {
    case 1: return unfilter_paeth_fixed<1>(src, cur, prev, n);
    case 2: return unfilter_paeth_fixed<2>(src, cur, prev, n);
    case 3: return unfilter_paeth_fixed<3>(src, cur, prev, n);
    case 4: return unfilter_paeth_fixed<4>(src, cur, prev, n);
    case 6: return unfilter_paeth_fixed<6>(src, cur, prev, n);
    case 8: return unfilter_paeth_fixed<8>(src, cur, prev, n);
    default: throw BrokenInvariant("PNG pixel size must be 1, 2, 3, 4, 6 or 8 bytes");
  }
}

std::expected<DecodedImage, InputError> decode_png_unguarded(Bytes file, const DecodeLimits& limits);

}  // namespace

std::uint32_t sample_at(std::span<const std::uint8_t> row, std::size_t index, unsigned depth) {
  switch (depth) {
    case 16:
      check_invariant(index < row.size() / 2, "PNG sample index beyond its row");
      return (std::uint32_t{row[2 * index]} << 8) | row[2 * index + 1];
    case 8: check_invariant(index < row.size(), "PNG sample index beyond its row"); return row[index];
    case 1:
    case 2:
    case 4:
      check_invariant(index < row.size() * (8 / depth), "PNG sample index beyond its row");
      return packed_sample(row.data(), index, depth);
    default: throw BrokenInvariant("PNG sample depth must be 1, 2, 4, 8 or 16");
  }
}

std::expected<void, InputError> unfilter(std::span<const std::uint8_t> data, std::size_t& pos,
                                         std::span<std::uint8_t> current, std::span<const std::uint8_t> previous,
                                         std::size_t bytes_per_pixel) {
  const std::size_t n = current.size();
  check_invariant(pos < data.size() && data.size() - pos - 1 >= n, "PNG row beyond the inflated data");
  check_invariant(previous.size() >= n && bytes_per_pixel >= 1 && n % bytes_per_pixel == 0,
                  "PNG row buffers do not match");
  const std::uint8_t filter = data[pos];
  const std::uint8_t* src = data.data() + pos + 1;
  std::uint8_t* cur = current.data();
  const std::uint8_t* prev = previous.data();
  switch (filter) {
    case 0: std::memcpy(cur, src, n); break;
    case 1: unfilter_sub(src, cur, n, bytes_per_pixel); break;
    case 2: unfilter_up(src, cur, prev, n); break;
    case 3: unfilter_average(src, cur, prev, n, bytes_per_pixel); break;
    case 4: unfilter_paeth(src, cur, prev, n, bytes_per_pixel); break;
    default: return pixel_input::fail(kBadFilter);
  }
  pos += 1 + n;
  return {};
}

std::expected<DecodedImage, InputError> decode_png_within(std::span<const std::uint8_t> file,
                                                          const DecodeLimits& limits) {
  // A file may honestly describe an image larger than this machine can hold;
  // running out of memory while decoding it is bad input, not a crash.
  try {
    return decode_png_unguarded(file, limits);
  } catch (const std::bad_alloc&) {
    return pixel_input::fail("Not enough memory to decode this image.");
  }
}

namespace {

std::expected<DecodedImage, InputError> decode_png_unguarded(Bytes file, const DecodeLimits& limits) {
  if (file.size() <= 8) return pixel_input::fail(kMissing);

  std::optional<Header> header;
  Bytes palette;
  std::optional<Bytes> trns;
  std::vector<Bytes> idat;  // payloads in file order, inflated as one stream
  std::uint32_t iend_length = 0;

  std::size_t offset = 8;
  for (;;) {
    if (file.size() - offset < 12) return pixel_input::fail("PNG chunk header is incomplete.");
    const std::uint32_t length = be32(file.data() + offset);
    if (std::uint64_t{length} > file.size() - offset - 12) {
      return pixel_input::fail("PNG chunk payload is incomplete.");
    }
    const std::uint8_t* type_bytes = file.data() + offset + 4;
    const char type_chars[4] = {static_cast<char>(type_bytes[0] & 0x7F), static_cast<char>(type_bytes[1] & 0x7F),
                                static_cast<char>(type_bytes[2] & 0x7F), static_cast<char>(type_bytes[3] & 0x7F)};
    const std::string_view type(type_chars, 4);
    const Bytes payload = file.subspan(offset + 8, length);
    if (crc32::of(file.subspan(offset + 4, 4 + std::size_t{length})) != be32(payload.data() + length)) {
      return pixel_input::fail("PNG " + std::string(type) + " chunk CRC does not match.");
    }

    if (type == "IHDR") {
      if (offset != 8 || header || length != 13) {
        return pixel_input::fail("PNG requires one initial 13-byte IHDR.");
      }
      auto h = read_header(payload, limits);
      if (!h) return std::unexpected(h.error());
      header = *h;
    } else if (!header) {
      return pixel_input::fail("PNG image header is missing.");
    } else if (type == "PLTE") {
      palette = payload;
    } else if (type == "tRNS") {
      trns = payload;
    } else if (type == "IDAT") {
      idat.push_back(payload);
    } else if (type == "IEND") {
      iend_length = length;
      break;
    } else if ((type_bytes[0] & 0x20) == 0) {
      return pixel_input::fail("Unsupported PNG critical chunk " + std::string(type) + ".");
    }
    // Ancillary chunks other than tRNS need nothing beyond their CRC check.

    offset += 12 + std::size_t{length};
    if (offset >= file.size()) return pixel_input::fail(kMissing);
  }

  if (iend_length != 0) return pixel_input::fail("PNG IEND must be empty.");
  if (idat.empty()) return pixel_input::fail(kMissing);
  const Header& h = *header;
  if (h.color_type == 3 && (palette.size() < 3 || palette.size() > 768 || palette.size() % 3 != 0)) {
    return pixel_input::fail("Indexed PNG requires a valid RGB palette.");
  }
  if (trns && ((h.color_type == 0 && trns->size() != 2) || (h.color_type == 2 && trns->size() != 6))) {
    return pixel_input::fail("PNG transparency key has the wrong size.");
  }

  const auto expected = expected_inflated_size(h);
  check_invariant(expected.has_value(), "PNG image data size overflows");
  auto data = inflate_image_data(idat, *expected);
  if (!data) return std::unexpected(data.error());

  // The image data is complete: now the pixel buffer is worth allocating.
  const std::uint64_t width = h.width;
  const std::uint64_t height = h.height;
  DecodedImage image;
  image.format = "png";
  image.width = width;
  image.height = height;
  image.has_alpha = trns.has_value() || h.color_type == 4 || h.color_type == 6;
  const auto pixel_bytes = checked_product<std::uint64_t>({width, height, 4});
  if (!pixel_bytes || *pixel_bytes > SIZE_MAX) throw std::bad_alloc();
  image.pixels.resize(static_cast<std::size_t>(*pixel_bytes));

  const ColorModel model = make_color_model(h, palette, trns);
  const std::size_t bpp = std::max<std::size_t>(1, (h.channels * h.depth + 7) / 8);
  std::uint64_t widest = 0;
  for (const Pass& p : h.passes()) widest = std::max(widest, shape_of(h, p).row_bytes);
  std::vector<std::uint8_t> current(static_cast<std::size_t>(widest));
  std::vector<std::uint8_t> previous(static_cast<std::size_t>(widest));

  std::size_t pos = 0;
  for (const Pass& p : h.passes()) {
    const PassShape s = shape_of(h, p);
    if (s.empty()) continue;
    const std::size_t row_bytes = static_cast<std::size_t>(s.row_bytes);
    std::span<std::uint8_t> cur(current.data(), row_bytes);
    std::span<std::uint8_t> prev(previous.data(), row_bytes);
    std::fill(prev.begin(), prev.end(), std::uint8_t{0});
    for (std::uint64_t r = 0; r < s.rows; ++r) {
      if (auto ok = unfilter(*data, pos, cur, prev, bpp); !ok) return std::unexpected(ok.error());
      const std::uint64_t y = p.y0 + r * p.dy;
      std::uint8_t* out = image.pixels.data() + (y * width + p.x0) * 4;
      if (auto ok = convert_row(model, cur.data(), s.columns, out, std::size_t{p.dx} * 4); !ok) {
        return std::unexpected(ok.error());
      }
      std::swap(cur, prev);
    }
  }
  return image;
}

}  // namespace

std::expected<DecodedImage, InputError> decode_png(std::span<const std::uint8_t> bytes) {
  return decode_png_within(bytes, DecodeLimits{});
}

}  // namespace quillory::image_input
