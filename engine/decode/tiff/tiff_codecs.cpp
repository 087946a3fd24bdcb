/*
 * Decompresses one strip or tile into plain packed sample bytes. decode_strip picks the codec by
 * compression number: LZW, Deflate and PackBits are done here, while the fax, NeXT and ThunderScan
 * schemes are handed to their own decoders. JPEG has a separate entry, decode_jpeg_block, because
 * it needs shared tables and the colour model and has to interleave component planes. The codecs
 * written here enlarge their output through make_room as data arrives, so a tiny input that claims
 * a huge block fails before that memory is taken. They succeed only once `expected` bytes have
 * been produced.
 */
#include "engine/decode/tiff/tiff_codecs.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "engine/decode/bounded_growth.h"
#include "engine/decode/jpeg/jpeg_input.h"
#include "engine/decode/tiff/tiff_directory.h"
#include "engine/decode/tiff/tiff_fax.h"
#include "engine/decode/tiff/tiff_legacy_codecs.h"

namespace quillory::tiff_codecs {

namespace {

// Makes room for `needed` output bytes: the size at least doubles, so a
// codec that grows byte by byte copies its output only a few times.
void make_room(std::vector<std::uint8_t>& out, std::uint64_t needed, std::uint64_t expected) {
  // With 1000 bytes present and 1001 needed, the new size is 2000, or 1500 if that is all the
  // block expects. The cap at `expected` means callers must keep their writes within it
  // themselves.
  if (needed <= out.size()) return;
  grow_within(out, std::min(expected, std::max<std::uint64_t>(needed, 2 * out.size())), expected);
}

// The TIFF variant of LZW (TIFF 6.0, section 13): codes most significant bit
// first, the code width growing one code early.
std::expected<std::vector<std::uint8_t>, InputError> decode_lzw(std::span<const std::uint8_t> in,
                                                                std::uint64_t expected) {
  constexpr unsigned kClear = 256, kEnd = 257, kFirstFree = 258, kTableSize = 4096;
  // Per entry: prefix code, last and first byte of its string, string length.
  std::array<std::uint16_t, kTableSize> prefix;
  std::array<std::uint8_t, kTableSize> last, first;
  // Sixteen bits are enough: each new entry is at most one byte longer than an earlier one, so
  // entry 4095 stands for at most 3839 bytes. That also keeps any string below the kTableSize
  // bytes of room the main loop provides.
  std::array<std::uint16_t, kTableSize> length;
  // The single-byte entries outlast a clear code; those from 258 up are simply overwritten as
  // `next` starts again. Entries 256 and 257 stay unset, as both codes are handled before any
  // lookup.
  for (unsigned i = 0; i < 256; ++i) {
    prefix[i] = 0;
    last[i] = first[i] = static_cast<std::uint8_t>(i);
    length[i] = 1;
  }
  // A first guess at the output from the input's size; it grows when the
  // strings need more.
  std::vector<std::uint8_t> out;
  make_room(out, std::min<std::uint64_t>(expected, 4 * std::uint64_t{in.size()} + 4096), expected);
  // Kept in locals: the byte stores below may alias the vector's own fields,
  // which would otherwise be read again after every byte.
  std::uint8_t* output = out.data();
  std::uint64_t capacity = out.size();
  std::uint64_t written = 0;
  unsigned next = kFirstFree, code_width = 9;
  int previous = -1;
  std::uint64_t bit_buffer = 0;
  unsigned buffered_bits = 0;
  std::size_t read = 0;
  const std::size_t available = in.size();
  // Adds the previous string extended by `head`. Nothing is added for the first code after a
  // clear, when there is no previous string, or once the table is full.
  auto add_entry = [&](std::uint8_t head) {
    if (previous < 0 || next >= kTableSize) return;
    const auto before = static_cast<unsigned>(previous);
    prefix[next] = static_cast<std::uint16_t>(before);
    last[next] = head;
    first[next] = first[before];
    length[next] = static_cast<std::uint16_t>(length[before] + 1u);
    ++next;
    // The width grows when `next` reaches 511, 1023 or 2047, one entry before the codes of the old
    // width run out. At 12 bits it stays put until a clear.
    if (code_width < 12 && next == (1u << code_width) - 1) ++code_width;
  };
  // The output count ends the loop, so an end code is not required, and input after the last
  // needed byte is not looked at.
  while (written < expected) {
    // Room for the longest string a code can stand for, or all that is left.
    if (capacity - written < kTableSize && capacity < expected) [[unlikely]] {
      make_room(out, std::min<std::uint64_t>(expected, written + kTableSize), expected);
      // Growing may move the buffer, so the local pointer and capacity have to be fetched again.
      output = out.data();
      capacity = out.size();
    }
    if (buffered_bits < code_width) {
      // Another byte fits only while at most 56 of the 64 bits are in use. Bits already consumed
      // stay above the live ones and are masked off when a code is taken out.
      while (buffered_bits <= 56 && read < available) {
        bit_buffer = (bit_buffer << 8) | in[read++];
        buffered_bits += 8;
      }
      if (buffered_bits < code_width) return pixel_input::fail("TIFF LZW pixels are incomplete.");
    }
    // The oldest bits are the highest live ones: with 16 buffered and a width of 9, the code is
    // what remains after shifting right by 7.
    const auto code = static_cast<unsigned>((bit_buffer >> (buffered_bits - code_width)) & ((1u << code_width) - 1));
    buffered_bits -= code_width;
    if (code < 256) {
      // A single byte: the most common code on noisy images.
      output[written++] = static_cast<std::uint8_t>(code);
      add_entry(static_cast<std::uint8_t>(code));
      previous = static_cast<int>(code);
      continue;
    }
    if (code == kClear) {
      next = kFirstFree;
      code_width = 9;
      previous = -1;
      continue;
    }
    if (code == kEnd) return pixel_input::fail("TIFF LZW ended before all strip pixels.");
    // A code equal to `next` is legal, as it names the entry about to be made, but only if there
    // is a previous string to build it from. After a clear, only a single-byte code can therefore
    // start a string.
    if (code > next || (code == next && previous < 0)) {
      return pixel_input::fail("TIFF LZW code is outside the dictionary.");
    }
    std::uint8_t head;
    std::uint64_t string_length;
    if (code == next) {
      // The entry still to be made is the previous string plus its own first byte: after "AB" it
      // means "ABA", length 3 with head A.
      string_length = length[static_cast<unsigned>(previous)] + 1u;
      head = first[static_cast<unsigned>(previous)];
    } else {
      string_length = length[code];
      head = first[code];
    }
    if (expected - written < string_length) return pixel_input::fail("TIFF LZW phrase exceeds the strip.");
    // Write the string backwards along its prefix chain.
    std::uint64_t end = written + string_length;
    unsigned chain = code;
    if (code == next) {
      output[--end] = head;
      chain = static_cast<unsigned>(previous);
    }
    while (end > written) {
      output[--end] = last[chain];
      chain = prefix[chain];
    }
    written += string_length;
    // This must come before `previous` changes, since it extends the old one. When the code
    // equalled `next`, it also fills the very entry that `previous` is about to name.
    add_entry(head);
    previous = static_cast<int>(code);
  }
  return out;
}

// A zlib stream inflated to its end; output beyond the expected length is
// decoded (so that a damaged tail still reports its error) and dropped.
std::expected<std::vector<std::uint8_t>, InputError> decode_deflate(std::span<const std::uint8_t> in,
                                                                    std::uint64_t expected) {
  std::vector<std::uint8_t> out;
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return pixel_input::fail("TIFF deflate stream could not be started.");
  std::array<std::uint8_t, 32768> sink;
  std::uint64_t produced = 0;
  std::size_t consumed = 0;
  std::string error;
  while (true) {
    if (stream.avail_in == 0 && consumed < in.size()) {
      // zlib counts input in a 32-bit field, so larger data is fed in pieces of at most 1 GiB.
      const std::size_t chunk = std::min<std::size_t>(in.size() - consumed, 1u << 30);
      stream.next_in = const_cast<Bytef*>(in.data() + consumed);
      stream.avail_in = static_cast<uInt>(chunk);
      consumed += chunk;
    }
    // Once the block is full, further output goes to the sink, which is overwritten on every
    // round, so a long stream costs time but no more memory.
    const bool into_out = produced < expected;
    if (into_out && produced == out.size()) make_room(out, produced + sink.size(), expected);
    std::uint8_t* destination = into_out ? out.data() + produced : sink.data();
    const uInt room = into_out ? static_cast<uInt>(std::min<std::uint64_t>(out.size() - produced, 1u << 30))
                               : static_cast<uInt>(sink.size());
    stream.next_out = destination;
    stream.avail_out = room;
    const int result = inflate(&stream, Z_NO_FLUSH);
    const std::uint64_t got = room - stream.avail_out;
    if (into_out) produced += got;
    if (result == Z_STREAM_END) break;
    // Output room is offered on every round, so no progress here means the input is used up. That
    // is not an error in itself: a stream without its end is accepted if it has already filled the
    // block.
    if (result == Z_BUF_ERROR && stream.avail_in == 0 && consumed == in.size()) break;  // input ran out
    if (result != Z_OK && result != Z_BUF_ERROR) {
      // The loop is left with the message saved, not by returning, so that inflateEnd still
      // releases the stream. zError supplies a text when zlib has set none.
      error = stream.msg ? stream.msg : zError(result);
      break;
    }
  }
  inflateEnd(&stream);
  if (!error.empty()) return pixel_input::fail(error);
  if (produced < expected) return pixel_input::fail("TIFF deflate strip is incomplete.");
  return out;
}

// PackBits (TIFF 6.0, section 9): packets never cross the boundary unit.
std::expected<std::vector<std::uint8_t>, InputError> decode_packbits(std::span<const std::uint8_t> in,
                                                                     std::uint64_t expected, std::uint64_t unit) {
  std::vector<std::uint8_t> out;
  std::uint64_t written = 0;
  std::size_t read = 0;
  const std::size_t available = in.size();
  // A unit of 0 means there are no inner boundaries, just the end of the block. It also keeps the
  // division below away from zero.
  if (unit == 0) unit = expected;
  while (written < expected) {
    if (read >= available) return pixel_input::fail("TIFF PackBits strip is incomplete.");
    const unsigned header = in[read++];
    if (header == 128) continue;  // no operation
    // Headers 129 to 255 repeat one byte 128 down to 2 times, and 0 to 127 announce 1 to 128
    // literal bytes: 254 repeats a byte 3 times, 2 copies 3 bytes.
    const std::uint64_t count = header >= 129 ? 257 - header : header + 1;
    // The end of the unit being written: with units of 10 and 25 bytes written it is 30, so a
    // packet of 6 is refused. As the limit never passes `expected`, make_room can always provide
    // the room asked for below.
    const std::uint64_t limit = std::min(unit * (written / unit + 1), expected);
    if (written + count > limit) {
      return pixel_input::fail("TIFF PackBits packet crosses an image row or block boundary.");
    }
    if (header >= 129) {
      if (read >= available) return pixel_input::fail("TIFF PackBits repeat byte is missing.");
      make_room(out, written + count, expected);
      std::memset(out.data() + written, in[read++], count);
    } else {
      if (available - read < count) return pixel_input::fail("TIFF PackBits literal is incomplete.");
      make_room(out, written + count, expected);
      std::memcpy(out.data() + written, in.data() + read, count);
      read += count;
    }
    written += count;
  }
  return out;
}

}  // namespace

// `expected` governs the raw, LZW, Deflate and PackBits cases; the fax, NeXT and ThunderScan
// decoders work from the block's width and rows, so their output length is left for the caller to
// check. `scratch` is used by ThunderScan alone.
std::expected<std::vector<std::uint8_t>, InputError> decode_strip(std::span<const std::uint8_t> data,
                                                                  std::uint64_t compression, std::uint64_t expected,
                                                                  const TiffBlock& block,
                                                                  std::vector<std::uint8_t>& scratch) {
  switch (compression) {
    case tiff_compression::kNone:
      // Checked before anything is copied: the block must hold all its rows.
      if (data.size() < expected) return pixel_input::fail("TIFF uncompressed strip is incomplete.");
      // Bytes beyond the expected length are left behind without an error.
      return std::vector<std::uint8_t>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(expected));
    case tiff_compression::kCcittRle:
    case tiff_compression::kCcittT4:
    case tiff_compression::kCcittT6:
    case tiff_compression::kCcittRleWord:
      return tiff_fax::decode_fax(data, block.width, block.rows, compression, block.fill_order, block.t4_options);
    case tiff_compression::kLzw: return decode_lzw(data, expected);
    case tiff_compression::kAdobeDeflate:
    case tiff_compression::kDeflate: return decode_deflate(data, expected);
    case tiff_compression::kNext: return tiff_legacy_codecs::decode_next(data, block.width, block.rows);
    case tiff_compression::kPackBits: return decode_packbits(data, expected, block.boundary_unit);
    case tiff_compression::kThunderScan:
      return tiff_legacy_codecs::decode_thunder(data, block.width, block.rows, scratch);
    default: return pixel_input::fail("Unsupported TIFF compression.");
  }
}

std::expected<std::vector<std::uint8_t>, InputError> decode_jpeg_block(
    std::span<const std::uint8_t> data, std::optional<std::span<const std::uint8_t>> tables, std::uint64_t block_width,
    std::uint64_t rows, std::uint64_t samples_per_block_pixel, std::uint64_t photometric) {
  if (data.size() < 2 || data[0] != 0xFF || data[1] != 0xD8) {
    return pixel_input::fail("TIFF JPEG block requires an SOI marker.");
  }
  auto decoded =
      tables ? jpeg_input::read_jpeg_samples_with_tables(*tables, data) : jpeg_input::read_jpeg_samples(data);
  if (!decoded) return std::unexpected(decoded.error());
  JpegSamples& frame = *decoded;
  const std::uint64_t spb = samples_per_block_pixel;
  // The match must be exact, because the loops below index each plane by the block's size and the
  // caller lays out rows by its width.
  if (frame.width != block_width || frame.height != rows || frame.planes.size() != spb) {
    return pixel_input::fail("TIFF JPEG frame dimensions or components disagree with its block.");
  }
  // A planar YCbCr image has one component per block: nothing to convert with.
  if (photometric == tiff_photometric::kYCbCr && frame.planes.size() >= 3) {
    jpeg_input::convert_jpeg_ycbcr(frame.planes, frame.planes.size());
  }
  const std::uint64_t count = block_width * rows;
  // A single component is already in the block's layout and can be handed over without a copy.
  if (spb == 1) return std::move(frame.planes[0]);
  std::vector<std::uint8_t> out(count * spb);
  for (std::uint64_t c = 0; c < spb; ++c) {
    const std::uint8_t* plane = frame.planes[c].data();
    // Planes become interleaved pixels: with 3 components, component 1 of pixel 2 lands at 2 * 3 +
    // 1 = 7.
    for (std::uint64_t i = 0; i < count; ++i) out[i * spb + c] = plane[i];
  }
  return out;
}

}  // namespace quillory::tiff_codecs
