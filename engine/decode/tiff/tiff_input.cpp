#include "engine/decode/tiff/tiff_input.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "engine/core/checked_math.h"
#include "engine/decode/jpeg/jpeg_input.h"
#include "engine/decode/tiff/tiff_fax.h"
#include "engine/decode/tiff/tiff_legacy_codecs.h"

namespace quillory {

namespace {

constexpr std::string_view kIncomplete = "TIFF field data is incomplete.";

// Saturating conversion to an unsigned 64-bit integer: the fraction is cut,
// negatives and NaN give 0, values of 2^64 and above the largest value.
std::uint64_t saturate_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// A finite value cut to an integer and reduced modulo 2^32.
std::uint32_t wrap_u32(double v) {
  if (v >= 0 && v < 4294967296.0) return static_cast<std::uint32_t>(v);
  if (!std::isfinite(v)) return 0;
  double m = std::fmod(std::trunc(v), 4294967296.0);
  if (m < 0) m += 4294967296.0;
  return static_cast<std::uint32_t>(m);
}

std::uint8_t byte_rule(double v) { return static_cast<std::uint8_t>(wrap_u32(v) & 0xFFu); }

struct Reader {
  std::span<const std::uint8_t> b;
  bool little;
  std::uint64_t u16(std::uint64_t o) const { return little ? (b[o] | (b[o + 1] << 8)) : ((b[o] << 8) | b[o + 1]); }
  std::uint64_t u32(std::uint64_t o) const {
    const std::uint64_t x0 = b[o], x1 = b[o + 1], x2 = b[o + 2], x3 = b[o + 3];
    return little ? (x0 | (x1 << 8) | (x2 << 16) | (x3 << 24)) : ((x0 << 24) | (x1 << 16) | (x2 << 8) | x3);
  }
  std::uint64_t u64(std::uint64_t o) const {
    return little ? (u32(o) | (u32(o + 4) << 32)) : ((u32(o) << 32) | u32(o + 4));
  }
};

constexpr std::array<std::uint64_t, 13> kTypeSize = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

double entry_value(const Reader& r, std::uint64_t type, std::uint64_t o) {
  switch (type) {
    case 1:
    case 2:
    case 7: return r.b[o];
    case 3: return static_cast<double>(r.u16(o));
    case 4: return static_cast<double>(r.u32(o));
    case 5: return static_cast<double>(r.u32(o)) / static_cast<double>(r.u32(o + 4));
    case 6: return static_cast<std::int8_t>(r.b[o]);
    case 8: return static_cast<std::int16_t>(r.u16(o));
    case 9: return static_cast<std::int32_t>(r.u32(o));
    case 10:
      return static_cast<double>(static_cast<std::int32_t>(r.u32(o))) /
             static_cast<double>(static_cast<std::int32_t>(r.u32(o + 4)));
    case 11: return std::bit_cast<float>(static_cast<std::uint32_t>(r.u32(o)));
    default: return std::bit_cast<double>(r.u64(o));
  }
}

std::expected<Directory, InputError> read_directory(std::span<const std::uint8_t> bytes) {
  const std::uint64_t n = bytes.size();
  if (n < 8) return pixel_input::fail(kIncomplete);
  Directory dir;
  dir.bytes = bytes;
  dir.little_endian = bytes[0] == 'I';
  const Reader r{bytes, dir.little_endian};
  if (r.u16(2) != 42) return pixel_input::fail("Only classic TIFF directories are currently implemented.");
  const std::uint64_t d = r.u32(4);
  if (d + 2 > n) return pixel_input::fail(kIncomplete);
  const std::uint64_t c = r.u16(d);
  if (d + 2 + 12 * c + 4 > n) return pixel_input::fail(kIncomplete);
  for (std::uint64_t i = 0; i < c; ++i) {
    const std::uint64_t e = d + 2 + 12 * i;
    const auto tag = static_cast<std::uint16_t>(r.u16(e));
    const std::uint64_t type = r.u16(e + 2);
    const std::uint64_t count = r.u32(e + 4);
    if (type < 1 || type > 12) return pixel_input::fail("Unsupported TIFF field type.");
    const std::uint64_t size = count * kTypeSize[type];  // at most 2^32 * 8: no overflow
    const std::uint64_t at = size <= 4 ? e + 8 : r.u32(e + 8);
    if (at > n || size > n - at) return pixel_input::fail(kIncomplete);
    std::vector<double> values(count);
    for (std::uint64_t k = 0; k < count; ++k) values[k] = entry_value(r, type, at + k * kTypeSize[type]);
    dir.fields[tag] = std::move(values);
  }
  return dir;
}

// --- codecs -----------------------------------------------------------------

std::expected<std::vector<std::uint8_t>, InputError> decode_lzw(std::span<const std::uint8_t> in,
                                                                std::uint64_t expected) {
  // Per entry: prefix code, last and first byte of its string, string length.
  std::array<std::uint16_t, 4096> prefix;
  std::array<std::uint8_t, 4096> last, first;
  std::array<std::uint16_t, 4096> length;
  for (unsigned i = 0; i < 256; ++i) {
    prefix[i] = 0;
    last[i] = first[i] = static_cast<std::uint8_t>(i);
    length[i] = 1;
  }
  std::vector<std::uint8_t> out(expected);
  std::uint8_t* const o = out.data();
  std::uint64_t q = 0;
  unsigned next = 258, width = 9;
  int prev = -1;
  std::uint64_t bitbuf = 0;
  unsigned nbits = 0;
  std::size_t p = 0;
  const std::size_t n = in.size();
  while (q < expected) {
    if (nbits < width) {
      while (nbits <= 56 && p < n) {
        bitbuf = (bitbuf << 8) | in[p++];
        nbits += 8;
      }
      if (nbits < width) return pixel_input::fail("TIFF LZW pixels are incomplete.");
    }
    const unsigned code = static_cast<unsigned>((bitbuf >> (nbits - width)) & ((1u << width) - 1));
    nbits -= width;
    if (code < 256) {
      // A single byte: the most common code on noisy images.
      o[q++] = static_cast<std::uint8_t>(code);
      if (prev >= 0 && next < 4096) {
        prefix[next] = static_cast<std::uint16_t>(prev);
        last[next] = static_cast<std::uint8_t>(code);
        first[next] = first[static_cast<unsigned>(prev)];
        length[next] = static_cast<std::uint16_t>(length[static_cast<unsigned>(prev)] + 1u);
        ++next;
        if (width < 12 && next == (1u << width) - 1) ++width;
      }
      prev = static_cast<int>(code);
      continue;
    }
    if (code == 256) {
      next = 258;
      width = 9;
      prev = -1;
      continue;
    }
    if (code == 257) return pixel_input::fail("TIFF LZW ended before all strip pixels.");
    if (code > next || (code == next && prev < 0)) return pixel_input::fail("TIFF LZW code is outside the dictionary.");
    std::uint8_t head;
    std::uint64_t len;
    if (code == next) {
      len = length[static_cast<unsigned>(prev)] + 1u;
      head = first[static_cast<unsigned>(prev)];
    } else {
      len = length[code];
      head = first[code];
    }
    if (expected - q < len) return pixel_input::fail("TIFF LZW phrase exceeds the strip.");
    // Write the string backwards along its prefix chain.
    std::uint64_t end = q + len;
    unsigned c = code;
    if (code == next) {
      o[--end] = head;
      c = static_cast<unsigned>(prev);
    }
    while (end > q) {
      o[--end] = last[c];
      c = prefix[c];
    }
    q += len;
    if (prev >= 0 && next < 4096) {
      prefix[next] = static_cast<std::uint16_t>(prev);
      last[next] = head;
      first[next] = first[static_cast<unsigned>(prev)];
      length[next] = static_cast<std::uint16_t>(length[static_cast<unsigned>(prev)] + 1u);
      ++next;
      if (width < 12 && next == (1u << width) - 1) ++width;
    }
    prev = static_cast<int>(code);
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, InputError> decode_deflate(std::span<const std::uint8_t> in,
                                                                    std::uint64_t expected) {
  std::vector<std::uint8_t> out(expected);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return pixel_input::fail("TIFF deflate stream could not be started.");
  std::array<std::uint8_t, 32768> sink;
  std::uint64_t produced = 0;
  std::size_t consumed = 0;
  int ret = Z_OK;
  std::string error;
  while (true) {
    if (z.avail_in == 0 && consumed < in.size()) {
      const std::size_t chunk = std::min<std::size_t>(in.size() - consumed, 1u << 30);
      z.next_in = const_cast<Bytef*>(in.data() + consumed);
      z.avail_in = static_cast<uInt>(chunk);
      consumed += chunk;
    }
    const bool into_out = produced < expected;
    std::uint8_t* dst = into_out ? out.data() + produced : sink.data();
    const uInt room = into_out ? static_cast<uInt>(std::min<std::uint64_t>(expected - produced, 1u << 30))
                               : static_cast<uInt>(sink.size());
    z.next_out = dst;
    z.avail_out = room;
    ret = inflate(&z, Z_NO_FLUSH);
    const std::uint64_t got = room - z.avail_out;
    if (into_out) produced += got;
    if (ret == Z_STREAM_END) break;
    if (ret == Z_BUF_ERROR && z.avail_in == 0 && consumed == in.size()) break;  // input ran out
    if (ret != Z_OK && ret != Z_BUF_ERROR) {
      error = z.msg ? z.msg : zError(ret);
      break;
    }
  }
  inflateEnd(&z);
  if (!error.empty()) return pixel_input::fail(error);
  if (produced < expected) return pixel_input::fail("TIFF deflate strip is incomplete.");
  return out;
}

std::expected<std::vector<std::uint8_t>, InputError> decode_packbits(std::span<const std::uint8_t> in,
                                                                     std::uint64_t expected, std::uint64_t unit) {
  std::vector<std::uint8_t> out(expected, 0);
  std::uint64_t q = 0;
  std::size_t p = 0;
  const std::size_t n = in.size();
  if (unit == 0) unit = expected;
  while (q < expected) {
    if (p >= n) return pixel_input::fail("TIFF PackBits strip is incomplete.");
    const unsigned h = in[p++];
    if (h == 128) continue;
    const std::uint64_t c = h >= 129 ? 257 - h : h + 1;
    const std::uint64_t limit = std::min(unit * (q / unit + 1), expected);
    if (q + c > limit) return pixel_input::fail("TIFF PackBits packet crosses an image row or block boundary.");
    if (h >= 129) {
      if (p >= n) return pixel_input::fail("TIFF PackBits repeat byte is missing.");
      std::memset(out.data() + q, in[p++], c);
    } else {
      if (n - p < c) return pixel_input::fail("TIFF PackBits literal is incomplete.");
      std::memcpy(out.data() + q, in.data() + p, c);
      p += c;
    }
    q += c;
  }
  return out;
}

// --- sample layout ----------------------------------------------------------

const std::array<std::uint8_t, 256>& reversed_bits() {
  static const std::array<std::uint8_t, 256> t = [] {
    std::array<std::uint8_t, 256> r{};
    for (unsigned i = 0; i < 256; ++i) {
      unsigned v = 0;
      for (unsigned k = 0; k < 8; ++k) v |= ((i >> k) & 1u) << (7 - k);
      r[i] = static_cast<std::uint8_t>(v);
    }
    return r;
  }();
  return t;
}

double first_value(const Directory& dir, std::uint16_t tag) {
  auto it = dir.fields.find(tag);
  return it == dir.fields.end() || it->second.empty() ? 0.0 : it->second.front();
}

// Re-orders the assembled image so that it shows as the orientation says:
// 2 mirrors, 3 turns by 180 degrees, 4 flips, 5 to 8 exchange rows and columns.
void apply_orientation(std::vector<std::uint8_t>& px, std::uint64_t& w, std::uint64_t& h, std::uint64_t o) {
  if (o < 2 || o > 8) return;
  const bool transpose = o >= 5;
  // For the stored pixel (x, y): mirror x and/or y first, then transpose.
  const bool mirror_x = o == 2 || o == 3 || o == 6 || o == 7;
  const bool mirror_y = o == 3 || o == 4 || o == 7 || o == 8;
  const std::uint64_t ow = transpose ? h : w, oh = transpose ? w : h;
  std::vector<std::uint8_t> out(px.size());
  // Orientation 6 (row 0 on the right, column 0 at the top) shows stored row y
  // as output column h-1-y; orientation 8 shows it as column y read upwards.
  for (std::uint64_t y = 0; y < h; ++y) {
    for (std::uint64_t x = 0; x < w; ++x) {
      std::uint64_t dx, dy;
      if (!transpose) {
        dx = mirror_x ? w - 1 - x : x;
        dy = mirror_y ? h - 1 - y : y;
      } else {
        // 5: (x,y)->(y,x); 6: (h-1-y, x); 7: (h-1-y, w-1-x); 8: (y, w-1-x).
        dx = mirror_x ? h - 1 - y : y;
        dy = mirror_y ? w - 1 - x : x;
      }
      std::memcpy(&out[(dy * ow + dx) * 4], &px[(y * w + x) * 4], 4);
    }
  }
  px.swap(out);
  w = ow;
  h = oh;
}

}  // namespace

std::uint64_t Directory::n(std::uint16_t tag, std::uint64_t fallback) const {
  auto it = fields.find(tag);
  if (it == fields.end() || it->second.empty()) return fallback;
  return saturate_u64(it->second.front());
}

double Samples::get(std::uint64_t index) const {
  switch (kind) {
    case Kind::bytes: return bytes[index];
    case Kind::indices: return indices[index];
    case Kind::floats: return floats[index];
  }
  return 0;
}

void Samples::set(std::uint64_t index, double value) {
  switch (kind) {
    case Kind::bytes: bytes[index] = byte_rule(value); break;
    case Kind::indices: indices[index] = wrap_u32(value); break;
    case Kind::floats: floats[index] = static_cast<float>(value); break;
  }
}

namespace tiff_input {

std::expected<std::uint64_t, InputError> uint(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                                              std::uint64_t size) {
  if (offset > bytes.size() || size > bytes.size() - offset || size > 8) return pixel_input::fail(kIncomplete);
  std::uint64_t v = 0;
  for (std::uint64_t k = 0; k < size; ++k) v |= std::uint64_t{bytes[offset + k]} << (8 * k);
  return v;
}

std::expected<std::span<const std::uint8_t>, InputError> bounded(std::span<const std::uint8_t> bytes,
                                                                 std::uint64_t offset, std::uint64_t count) {
  const auto end = checked_add(offset, count);
  if (!end || *end > bytes.size()) return pixel_input::fail(kIncomplete);
  return bytes.subspan(offset, count);
}

double sample_quantum(double v, std::uint64_t b, std::uint64_t f, bool sixteen_bit_grey_tile) {
  if (sixteen_bit_grey_tile) return static_cast<double>(wrap_u32(v) >> 8);
  if (b == 32 && f != 3) {
    return static_cast<double>((std::uint64_t{wrap_u32(v)} + 8421504u) / 16843009u);
  }
  double x = v * 255.0;
  if (f == 3) {
    x = static_cast<float>(x);
  } else {
    x /= static_cast<double>((std::uint64_t{1} << b) - 1);
  }
  if (std::isnan(x)) return x;
  return std::clamp(std::floor(x + 0.5), 0.0, 255.0);
}

std::expected<void, InputError> undo_horizontal(std::span<std::uint8_t> block, std::uint64_t bw, std::uint64_t rows,
                                                std::uint64_t b, std::uint64_t spb, bool little_endian) {
  const std::uint64_t size = b / 8;
  const auto per_row = checked_product<std::uint64_t>({bw, spb});
  const auto total = per_row ? checked_product<std::uint64_t>({*per_row, rows, size}) : std::nullopt;
  if (!total || *total > block.size()) return pixel_input::fail(kIncomplete);
  if (size == 1) {
    for (std::uint64_t y = 0; y < rows; ++y) {
      std::uint8_t* row = block.data() + y * *per_row;
      for (std::uint64_t i = spb; i < *per_row; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - spb]);
    }
    return {};
  }
  for (std::uint64_t y = 0; y < rows; ++y) {
    std::uint8_t* row = block.data() + y * *per_row * 2;
    auto get = [&](std::uint64_t i) -> unsigned {
      return little_endian ? row[2 * i] | (row[2 * i + 1] << 8) : (row[2 * i] << 8) | row[2 * i + 1];
    };
    for (std::uint64_t i = spb; i < *per_row; ++i) {
      const unsigned v = (get(i) + get(i - spb)) & 0xFFFFu;
      if (little_endian) {
        row[2 * i] = static_cast<std::uint8_t>(v);
        row[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
      } else {
        row[2 * i] = static_cast<std::uint8_t>(v >> 8);
        row[2 * i + 1] = static_cast<std::uint8_t>(v);
      }
    }
  }
  return {};
}

void undo_floating(std::span<std::uint8_t> block, std::uint64_t bw, std::uint64_t rows, std::uint64_t b,
                   std::uint64_t spb) {
  const std::uint64_t size = b / 8;
  const std::uint64_t W = bw * spb;
  const std::uint64_t L = W * size;
  std::vector<std::uint8_t> tmp(L);
  for (std::uint64_t y = 0; y < rows && (y + 1) * L <= block.size(); ++y) {
    std::uint8_t* row = block.data() + y * L;
    for (std::uint64_t i = spb; i < L; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - spb]);
    for (std::uint64_t l = 0; l < W; ++l) {
      for (std::uint64_t q = 0; q < size; ++q) tmp[l * size + q] = row[(size - 1 - q) * W + l];
    }
    std::memcpy(row, tmp.data(), L);
  }
}

std::expected<std::vector<std::uint8_t>, InputError> decode_strip(std::span<const std::uint8_t> block,
                                                                  std::uint64_t compression, std::uint64_t expected,
                                                                  const BlockRecord& record,
                                                                  std::vector<std::uint8_t>& scratch) {
  switch (compression) {
    case 1:
      if (block.size() < expected) return pixel_input::fail("TIFF uncompressed strip is incomplete.");
      return std::vector<std::uint8_t>(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(expected));
    case 2:
    case 3:
    case 4:
    case 32771:
      return tiff_fax::decode_fax(block, record.width, record.rows, compression, record.fill_order, record.t4_options);
    case 5: return decode_lzw(block, expected);
    case 8:
    case 32946: return decode_deflate(block, expected);
    case 32766: return tiff_legacy_codecs::decode_next(block, record.width, record.rows);
    case 32773: return decode_packbits(block, expected, record.boundary_unit);
    case 32809: return tiff_legacy_codecs::decode_thunder(block, record.width, record.rows, scratch);
    default: return pixel_input::fail("Unsupported TIFF compression.");
  }
}

std::expected<std::vector<std::uint8_t>, InputError> decode_jpeg_block(
    std::span<const std::uint8_t> block, std::optional<std::span<const std::uint8_t>> tables, std::uint64_t bw,
    std::uint64_t rows, std::uint64_t spb, std::uint64_t photometric) {
  if (block.size() < 2 || block[0] != 0xFF || block[1] != 0xD8) {
    return pixel_input::fail("TIFF JPEG block requires an SOI marker.");
  }
  auto decoded =
      tables ? jpeg_input::read_jpeg_samples_with_tables(*tables, block) : jpeg_input::read_jpeg_samples(block);
  if (!decoded) return std::unexpected(decoded.error());
  JpegSamples& js = *decoded;
  if (js.width != bw || js.height != rows || js.planes.size() != spb) {
    return pixel_input::fail("TIFF JPEG frame dimensions or components disagree with its block.");
  }
  // A planar YCbCr image has one component per block: nothing to convert with.
  if (photometric == 6 && js.planes.size() >= 3) jpeg_input::convert_jpeg_ycbcr(js.planes, js.planes.size());
  const std::uint64_t count = bw * rows;
  if (spb == 1) return std::move(js.planes[0]);
  std::vector<std::uint8_t> out(count * spb);
  for (std::uint64_t c = 0; c < spb; ++c) {
    const std::uint8_t* plane = js.planes[c].data();
    for (std::uint64_t i = 0; i < count; ++i) out[i * spb + c] = plane[i];
  }
  return out;
}

std::expected<SampleResult, InputError> read_samples(const Directory& dir, std::uint64_t w, std::uint64_t h,
                                                     std::uint64_t s, std::uint64_t b, std::uint64_t f, bool /*alpha*/,
                                                     std::uint64_t kept_slots) {
  const std::uint64_t p = dir.n(262, 1);
  const std::uint64_t comp = dir.n(259, 1);
  const std::uint64_t pred = dir.n(317, 1);
  const std::uint64_t planar = dir.n(284, 1);
  const bool tiled = dir.has(322);

  if (comp == 7 && b != 8) return pixel_input::fail("TIFF JPEG requires eight-bit samples.");
  if (dir.has(317) && comp != 5 && comp != 8 && comp != 32946) {
    return pixel_input::fail("TIFF predictor tag is not registered for this compression.");
  }
  if (planar != 1 && planar != 2) return pixel_input::fail("Unsupported TIFF planar configuration or predictor.");
  if (pred == 2) {
    if (b != 8 && b != 16) return pixel_input::fail("Unsupported TIFF horizontal predictor sample type.");
  } else if (pred == 3) {
    if (f != 3 || (b != 32 && b != 64)) return pixel_input::fail("Unsupported TIFF floating predictor sample type.");
  } else if (pred != 1) {
    return pixel_input::fail("Unsupported TIFF planar configuration or predictor.");
  }
  std::uint64_t bw, bh;
  if (tiled) {
    if (b != 1 && b != 2 && b != 4 && b != 8 && b != 16) {
      return pixel_input::fail("Original TIFF tile delegate does not support this sample depth.");
    }
    bw = saturate_u64(first_value(dir, 322));
    bh = dir.n(323, 0);
    if (bw == 0 || bh == 0) return pixel_input::fail("TIFF block dimensions must be positive.");
  } else {
    bw = w;
    bh = dir.n(278, h);
    if (bh == 0) return pixel_input::fail("TIFF block dimensions must be positive.");
  }
  const bool native_grey = !tiled && (p == 0 || p == 1 || p == 3);
  if (s >= 2 && planar == 2 && comp != 1 && !tiled && !native_grey && h >= 2 && bh >= 2) {
    return pixel_input::fail("TIFF compressed planar strips do not support native row access.");
  }
  const std::uint64_t across = w / bw + (w % bw != 0);
  const std::uint64_t down = h / bh + (h % bh != 0);
  const std::uint64_t P = planar == 2 ? s : 1;
  const std::uint64_t spb = planar == 2 ? 1 : s;
  const auto blocks = checked_mul(across, down);
  const auto entries = blocks ? checked_mul(*blocks, P) : std::nullopt;
  const std::uint16_t offsets_tag = tiled ? 324 : 273, counts_tag = tiled ? 325 : 279;
  auto offsets_it = dir.fields.find(offsets_tag);
  auto counts_it = dir.fields.find(counts_tag);
  if (!entries || offsets_it == dir.fields.end() || counts_it == dir.fields.end() ||
      offsets_it->second.size() < *entries || counts_it->second.size() < *entries) {
    return pixel_input::fail("TIFF block directory is incomplete.");
  }
  std::vector<std::uint8_t> tables;
  const bool has_tables = comp == 7 && dir.has(347);
  if (has_tables) {
    for (double v : dir.fields.at(347)) tables.push_back(byte_rule(v));
    const std::size_t t = tables.size();
    if (t <= 3 || tables[0] != 0xFF || tables[1] != 0xD8 || tables[t - 2] != 0xFF || tables[t - 1] != 0xD9) {
      return pixel_input::fail("TIFF JPEG tables require SOI and EOI markers.");
    }
  }
  // Bytes per block row and per block, checked: a block may be larger than the
  // image (a small image in one big tile) but not absurdly so.
  const auto row_bits = checked_product<std::uint64_t>({b, spb, bw});
  const auto image_row_bits = checked_product<std::uint64_t>({b, spb, w});
  if (!row_bits || !image_row_bits) return pixel_input::fail("TIFF block dimensions are too large for the image.");
  const std::uint64_t n = *row_bits / 8 + (*row_bits % 8 != 0);
  const std::uint64_t image_row = *image_row_bits / 8 + (*image_row_bits % 8 != 0);
  const auto block_bytes = checked_mul(n, tiled ? bh : std::min(bh, h));
  const auto plane_bytes = checked_mul(image_row, h);
  if (!block_bytes || !plane_bytes || *block_bytes > std::max<std::uint64_t>(*plane_bytes, 1u << 24)) {
    return pixel_input::fail("TIFF block dimensions are too large for the image.");
  }

  SampleResult result;
  result.tiled = tiled;
  Samples& out = result.samples;
  out.stride = kept_slots;
  const std::uint64_t total = w * h * kept_slots;  // w * h <= 2^31, kept_slots <= 5
  if (p == 3) {
    out.kind = Samples::Kind::indices;
    out.indices.assign(total, 0);
  } else if (f == 3) {
    out.kind = Samples::Kind::floats;
    out.floats.assign(total, 0.0f);
  } else {
    out.kind = Samples::Kind::bytes;
    out.bytes.assign(total, 0);
  }

  const std::uint64_t fill_order = dir.n(266, 1);
  if (fill_order != 1 && fill_order != 2) return pixel_input::fail("Unsupported TIFF fill order.");
  if ((comp == 32766 && (s != 1 || b != 2)) || (comp == 32809 && (s != 1 || b != 4))) {
    return pixel_input::fail("TIFF NeXT/ThunderScan requires one sample at its codec depth.");
  }
  std::vector<std::uint8_t> scratch;
  if (comp == 32809) scratch.assign((bw + 1) / 2, 0);
  const bool ccitt = comp == 2 || comp == 3 || comp == 4 || comp == 32771;
  if (ccitt && (b != 1 || s != 1)) return pixel_input::fail("TIFF CCITT requires one bilevel sample per pixel.");

  const bool grey16_tile = tiled && b == 16 && p < 2;
  const bool reverse = fill_order == 2 && comp != 7 && !ccitt;
  const bool swap = b >= 16 && pred != 3 && !dir.little_endian;
  const auto t4 = static_cast<std::uint32_t>(dir.n(292, 0));
  const std::uint64_t B = *blocks;
  const std::uint64_t bytes_per = b / 8;
  bool depth_checked = false;
  std::vector<std::uint8_t> quantum;
  if (f != 3 && b <= 16) {
    quantum.resize(std::size_t{1} << b);
    for (std::size_t v = 0; v < quantum.size(); ++v) {
      quantum[v] = byte_rule(sample_quantum(static_cast<double>(v), b, f, grey16_tile));
    }
  }

  for (std::uint64_t c = 0; c < P; ++c) {
    for (std::uint64_t j = 0; j < B; ++j) {
      const std::uint64_t x0 = (j % across) * bw, y0 = (j / across) * bh;
      const std::uint64_t rv = std::min(h - y0, bh);
      const std::uint64_t r = tiled ? bh : rv;
      const std::uint64_t vw = std::min(w - x0, bw);
      const std::uint64_t e = c * B + j;
      auto data = bounded(dir.bytes, saturate_u64(offsets_it->second[e]), saturate_u64(counts_it->second[e]));
      if (!data) return std::unexpected(data.error());
      std::vector<std::uint8_t> flipped;
      std::span<const std::uint8_t> src = *data;
      if (reverse) {
        const auto& rev = reversed_bits();
        flipped.resize(src.size());
        for (std::size_t k = 0; k < src.size(); ++k) flipped[k] = rev[src[k]];
        src = flipped;
      }
      const std::uint64_t L = r * n;
      std::expected<std::vector<std::uint8_t>, InputError> decoded =
          comp == 7
              ? decode_jpeg_block(src, has_tables ? std::optional<std::span<const std::uint8_t>>(tables) : std::nullopt,
                                  bw, r, spb, p)
              : decode_strip(src, comp, L,
                             BlockRecord{bw, r, tiled ? L : n, static_cast<std::uint32_t>(fill_order), t4}, scratch);
      if (!decoded) return std::unexpected(decoded.error());
      std::vector<std::uint8_t>& blk = *decoded;
      if (blk.size() < L) return pixel_input::fail(kIncomplete);
      if (pred == 2) {
        auto undone = undo_horizontal(blk, bw, r, b, spb, dir.little_endian);
        if (!undone) return std::unexpected(undone.error());
      } else if (pred == 3) {
        undo_floating(blk, bw, r, b, spb);
      }
      if (swap) {
        for (std::uint64_t k = 0; k + bytes_per <= blk.size(); k += bytes_per) {
          std::reverse(blk.begin() + static_cast<std::ptrdiff_t>(k),
                       blk.begin() + static_cast<std::ptrdiff_t>(k + bytes_per));
        }
      }
      if (!depth_checked) {
        if (f != 3 && b >= 8 && b != 8 && b != 16 && b != 32) {
          return pixel_input::fail("Unsupported TIFF integer sample depth.");
        }
        depth_checked = true;
      }
      const std::uint64_t m = spb;
      auto store_rows = [&](auto raw_at, auto put) {
        for (std::uint64_t y = 0; y < rv; ++y) {
          const std::uint8_t* row = blk.data() + y * n;
          for (std::uint64_t x = 0; x < vw; ++x) {
            const std::uint64_t base = (((y0 + y) * w) + x0 + x) * kept_slots;
            for (std::uint64_t k = 0; k < m; ++k) {
              const std::uint64_t slot = planar == 2 ? c : k;
              if (slot >= kept_slots) break;
              put(base + slot, slot, raw_at(row, x * m + k));
            }
          }
        }
      };
      if (f != 3 && b <= 16) {
        // Integer samples of up to 16 bits: every stored value comes from a
        // table of the scaled values.
        auto put = [&](std::uint64_t at, std::uint64_t slot, unsigned raw) {
          if (out.kind == Samples::Kind::indices) {
            out.indices[at] = slot == 0 ? raw : quantum[raw];
          } else {
            out.bytes[at] = quantum[raw];
          }
        };
        const bool whole_rows = out.kind == Samples::Kind::bytes && planar != 2 && m == kept_slots;
        if (whole_rows) {
          // Every sample of a block row is kept: one run of stored bytes per row.
          const std::uint64_t run = vw * m;
          for (std::uint64_t y = 0; y < rv; ++y) {
            const std::uint8_t* row = blk.data() + y * n;
            std::uint8_t* dst = out.bytes.data() + ((y0 + y) * w + x0) * kept_slots;
            switch (b) {
              case 8:
                for (std::uint64_t i = 0; i < run; ++i) dst[i] = quantum[row[i]];
                break;
              case 16:
                for (std::uint64_t i = 0; i < run; ++i) dst[i] = quantum[row[2 * i] | (row[2 * i + 1] << 8)];
                break;
              case 1:
                for (std::uint64_t i = 0; i < run; ++i) dst[i] = quantum[(row[i >> 3] >> (7 - (i & 7))) & 1u];
                break;
              default:
                for (std::uint64_t i = 0; i < run; ++i) {
                  const std::uint64_t bit = i * b;
                  dst[i] = quantum[(row[bit >> 3] >> (8 - b - (bit & 7))) & ((1u << b) - 1)];
                }
                break;
            }
          }
        } else
          switch (b) {
            case 8: store_rows([](const std::uint8_t* row, std::uint64_t i) -> unsigned { return row[i]; }, put); break;
            case 16:
              store_rows([](const std::uint8_t* row,
                            std::uint64_t i) -> unsigned { return row[2 * i] | (row[2 * i + 1] << 8); },
                         put);
              break;
            default:
              store_rows(
                  [b](const std::uint8_t* row, std::uint64_t i) -> unsigned {
                    const std::uint64_t bit = i * b;
                    return (row[bit >> 3] >> (8 - b - (bit & 7))) & ((1u << b) - 1);
                  },
                  put);
              break;
          }
      } else {
        store_rows(
            [&](const std::uint8_t* row, std::uint64_t i) -> double {
              if (f == 3) {
                if (b == 32) {
                  std::uint32_t u;
                  std::memcpy(&u, row + i * 4, 4);
                  return std::bit_cast<float>(u);
                }
                std::uint64_t u;
                std::memcpy(&u, row + i * 8, 8);
                return std::bit_cast<double>(u);
              }
              std::uint32_t u;
              std::memcpy(&u, row + i * 4, 4);
              return u;
            },
            [&](std::uint64_t at, std::uint64_t slot, double v) {
              out.set(at, p == 3 && slot == 0 ? v : sample_quantum(v, b, f, grey16_tile));
            });
      }
    }
  }
  return result;
}

std::expected<TiffPixels, InputError> decode_tiff_pixels(std::span<const std::uint8_t> bytes) {
  auto parsed = read_directory(bytes);
  if (!parsed) return std::unexpected(parsed.error());
  const Directory& dir = *parsed;

  const double wd = first_value(dir, 256), hd = first_value(dir, 257);
  auto dimension_ok = [](double v) { return std::isfinite(v) && v == std::floor(v) && v >= 1; };
  if (!dimension_ok(wd) || !dimension_ok(hd) || wd * hd > 2147483647.0) {
    return pixel_input::fail("TIFF requires positive dimensions with an int32 pixel count.");
  }
  const auto w = static_cast<std::uint64_t>(wd), h = static_cast<std::uint64_t>(hd);
  const std::uint64_t s = dir.n(277, 1);

  std::uint64_t b = 1;
  {
    auto it = dir.fields.find(258);
    if (it != dir.fields.end()) {
      if (it->second.empty()) return pixel_input::fail("Unsupported TIFF sample depths.");
      b = saturate_u64(it->second.front());
      for (double v : it->second) {
        if (v != static_cast<double>(b)) return pixel_input::fail("Unsupported TIFF sample depths.");
      }
    }
    if (b != 1 && b != 2 && b != 4 && b != 8 && b != 16 && b != 32 && b != 64) {
      return pixel_input::fail("Unsupported TIFF sample depths.");
    }
  }
  const std::uint64_t f = dir.n(339, 1);
  if (!(f == 1 || f == 2 || (f == 3 && (b == 32 || b == 64)))) {
    return pixel_input::fail("Unsupported TIFF sample format.");
  }
  const std::uint64_t p = dir.n(262, 1);
  const bool tiled = dir.has(322);
  if (p == 6) {
    if (dir.n(259, 1) != 7) return pixel_input::fail("Unsupported TIFF photometric interpretation.");
    if (s != 3) return pixel_input::fail("TIFF JPEG YCbCr requires three samples.");
    if (!tiled && 4 * w * h > 5 * w + 1) {
      return pixel_input::fail("Original TIFF generic reader overruns its quantum buffer for this raster.");
    }
  } else if (p != 0 && p != 1 && p != 2 && p != 3 && p != 5) {
    return pixel_input::fail("Unsupported TIFF photometric interpretation.");
  }
  bool a = false, associated = false;
  {
    auto it = dir.fields.find(338);
    if (it != dir.fields.end() && !it->second.empty()) {
      const double x = it->second.front();
      a = x == 1 || x == 2 || s >= 4;
      associated = x == 1;
    } else {
      a = p == 2 && s == 4;
    }
  }
  const std::uint64_t k = p == 5 ? 4 : (p == 2 || p == 6) ? 3 : 1;
  if (s < k + (a ? 1 : 0)) return pixel_input::fail("TIFF image has too few samples for its channels.");
  const std::uint64_t kept = k + (a ? 1 : 0);

  TiffPixels px;
  px.width = w;
  px.height = h;
  px.has_alpha = a;
  px.orientation = static_cast<std::uint16_t>(std::min<std::uint64_t>(dir.n(274, 1), 0xFFFF));

  const std::vector<double>* map = nullptr;
  double map_divisor = 255;
  const std::uint64_t N = b < 64 ? std::uint64_t{1} << b : 0;
  if (auto it = dir.fields.find(320); it != dir.fields.end()) {
    map = &it->second;
    for (double v : it->second) {
      if (v > 255) {
        map_divisor = 65535;
        break;
      }
    }
  }
  if (p == 3 && (map == nullptr || b >= 32 || map->size() != 3 * N)) {
    return pixel_input::fail("TIFF palette is incomplete.");
  }

  auto read = read_samples(dir, w, h, s, b, f, a, kept);
  if (!read) return std::unexpected(read.error());
  const Samples& smp = read->samples;

  const std::uint64_t count = w * h;
  px.bgra.assign(count * 4, 0);
  const bool cmyk_plane = p == 5 && !tiled;
  if (cmyk_plane) px.k_plane.emplace(count, 0);
  // WhiteIsZero shows its smallest value as white at every depth.
  const bool invert = p == 0;
  std::uint8_t* o = px.bgra.data();
  // Undoing associated alpha, as a function of (alpha, stored value).
  auto unpremultiply = [](double A, double v) {
    const double q = A == 0 ? 1.0 : 1.0 / (A * 0.00392156862745098);
    const double r = std::floor(v * q + 0.5);
    return std::isnan(r) ? r : std::min(r, 255.0);
  };
  if (smp.kind == Samples::Kind::bytes) {
    // Byte samples are already 0..255: the same rules in integers and tables.
    const bool tiled_cmyk = p == 5 && tiled;
    const bool undo_alpha = a && associated && !tiled_cmyk;
    std::vector<std::uint8_t> undo;
    if (undo_alpha) {
      undo.resize(65536);
      for (unsigned A = 0; A < 256; ++A) {
        for (unsigned v = 0; v < 256; ++v) undo[A * 256 + v] = byte_rule(unpremultiply(A, v));
      }
    }
    const std::uint8_t* sp = smp.bytes.data();
    const bool colour = p == 2 || p == 5 || p == 6;
    for (std::uint64_t i = 0; i < count; ++i, o += 4) {
      const std::uint8_t* v = sp + i * kept;
      const unsigned A = a ? v[k] : 255u;
      unsigned R, G, B;
      if (colour) {
        R = v[0];
        G = v[1];
        B = v[2];
        if (cmyk_plane) (*px.k_plane)[i] = v[3];
      } else {
        R = G = B = invert ? 255u - v[0] : v[0];
      }
      if (tiled_cmyk) {
        const unsigned K = 255u - v[3];
        R = (255u - R) * K / 255u;
        G = (255u - G) * K / 255u;
        B = (255u - B) * K / 255u;
      } else if (undo_alpha) {
        R = undo[A * 256 + R];
        G = undo[A * 256 + G];
        B = undo[A * 256 + B];
      }
      o[0] = static_cast<std::uint8_t>(B);
      o[1] = static_cast<std::uint8_t>(G);
      o[2] = static_cast<std::uint8_t>(R);
      o[3] = static_cast<std::uint8_t>(A);
    }
    return px;
  }
  for (std::uint64_t i = 0; i < count; ++i, o += 4) {
    const std::uint64_t j = i * kept;
    const double A = a ? smp.get(j + k) : 255.0;
    double R, G, B;
    if (p == 3) {
      const std::uint64_t x = saturate_u64(smp.get(j));
      auto entry = [&](std::uint64_t at) {
        if (at >= map->size()) return std::nan("");
        return std::floor((*map)[at] * 255.0 / map_divisor + 0.5);
      };
      R = entry(x);
      G = entry(x + N);
      B = entry(x + 2 * N);
    } else if (p == 2 || p == 5 || p == 6) {
      R = smp.get(j);
      G = smp.get(j + 1);
      B = smp.get(j + 2);
      if (cmyk_plane) (*px.k_plane)[i] = byte_rule(smp.get(j + 3));
    } else {
      double g = smp.get(j);
      if (invert) g = 255.0 - g;
      R = G = B = g;
    }
    if (p == 5 && tiled) {
      const double K = byte_rule(smp.get(j + 3));
      R = std::floor((255.0 - byte_rule(R)) * (255.0 - K) / 255.0);
      G = std::floor((255.0 - byte_rule(G)) * (255.0 - K) / 255.0);
      B = std::floor((255.0 - byte_rule(B)) * (255.0 - K) / 255.0);
    } else if (a && associated) {
      // Associated alpha is stored premultiplied; the decoded image is straight.
      R = unpremultiply(A, R);
      G = unpremultiply(A, G);
      B = unpremultiply(A, B);
    }
    o[0] = byte_rule(B);
    o[1] = byte_rule(G);
    o[2] = byte_rule(R);
    o[3] = byte_rule(A);
  }
  return px;
}

std::expected<DecodedImage, InputError> decode_tiff(std::span<const std::uint8_t> bytes) {
  auto px = decode_tiff_pixels(bytes);
  if (!px) return std::unexpected(px.error());
  if (px->k_plane && !px->k_plane->empty()) {
    const auto& kp = *px->k_plane;
    for (std::size_t i = 0; i < kp.size(); ++i) {
      for (int c = 0; c < 3; ++c) {
        auto& v = px->bgra[i * 4 + static_cast<std::size_t>(c)];
        v = static_cast<std::uint8_t>(((255u - v) * (255u - kp[i]) + 127u) / 255u);
      }
    }
  }
  apply_orientation(px->bgra, px->width, px->height, px->orientation);
  DecodedImage img;
  img.pixels = std::move(px->bgra);
  img.format = "tiff";
  img.width = px->width;
  img.height = px->height;
  img.has_alpha = px->has_alpha;
  return img;
}

}  // namespace tiff_input
}  // namespace quillory
