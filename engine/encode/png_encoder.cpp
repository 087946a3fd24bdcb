/*
 * Builds a PNG in memory in three passes: each row is reordered and filtered, all filtered rows
 * are deflated as one stream, and the stream is cut into chunks behind the header. The row filter
 * tries five predictions and keeps the one with the smallest sum of byte magnitudes. The zlib
 * header is rewritten between deflating and chunking, because the chunk checksums cover it.
 */
#include "engine/encode/png_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>

#include "engine/core/crc32.h"
#include "engine/encode/byte_order.h"
#include "engine/encode/compression_glue.h"

namespace quillory::bitmap_codecs {

namespace {

constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kIdatBytes = 8192;
constexpr std::uint32_t kPixelsPerMetre = 3780;  // 96 dpi
constexpr std::uint8_t kUnitMetre = 1;
constexpr std::uint8_t kColorRgb = 2;
constexpr std::uint8_t kColorRgba = 6;
// The deflate bound may not reach this: the encoder keeps within a 32-bit
// address space.
constexpr std::uint64_t kLargestBound = 4294967285;

// Picks the neighbour nearest to a + b - c, preferring a, then b, on ties. For a = 10, b = 20, c =
// 12 the estimate is 18, the distances are 8, 2 and 6, and b is returned.
std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  // The distances of a + b - c to a, b and c, without branches.
  const int pa = std::abs(int{b} - int{c});
  const int pb = std::abs(int{a} - int{c});
  const int pc = std::abs(int{a} + int{b} - 2 * int{c});
  const std::uint8_t b_or_c = pb <= pc ? b : c;
  return pa <= pb && pa <= pc ? a : b_or_c;
}

// The filtered byte's magnitude read as a signed byte: min(v, 256 - v).
std::uint32_t cost(std::uint8_t v) {
  // 255 costs 1 and 128 costs 128, so a small step down is as cheap as a small step up.
  return static_cast<std::uint32_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(v))));
}

// Filters one candidate row: out[i] = raw - predict(left, up, up_left), the
// neighbours before the first pixel counting as zero. Returns its score.
template <class Predict>
std::uint32_t filter_with(const std::uint8_t* raw, const std::uint8_t* above, std::size_t n, std::size_t bpp,
                          std::uint8_t* out, Predict predict) {
  std::uint32_t score = 0;
  // The first pixel's bytes have no left neighbour; reading raw[i - bpp] for them would run before
  // the row.
  const std::size_t head = std::min(bpp, n);
  for (std::size_t i = 0; i < head; ++i) {
    // The difference wraps modulo 256, which a decoder undoes by adding: 5 predicted as 10 is
    // stored as 251 and costs 5.
    out[i] = static_cast<std::uint8_t>(raw[i] - predict(0, above[i], 0));
    score += cost(out[i]);
  }
  for (std::size_t i = head; i < n; ++i) {
    out[i] = static_cast<std::uint8_t>(raw[i] - predict(raw[i - bpp], above[i], above[i - bpp]));
    score += cost(out[i]);
  }
  return score;
}

// Writes the filter byte and the best-scoring filtered version of `row` to
// `out`; on equal scores the lower filter number wins. Each candidate is
// made in a loop of its own, which keeps the per-byte work free of branches.
void filter_row(std::span<const std::uint8_t> row, std::span<const std::uint8_t> above, std::size_t bpp,
                std::array<std::vector<std::uint8_t>, 5>& candidates, std::uint8_t* out) {
  const std::size_t n = row.size();
  const std::uint8_t* raw = row.data();
  const std::uint8_t* up = above.data();
  std::array<std::uint32_t, 5> scores{};
  // Filter 0 leaves the row as it is, so it is scored and later copied straight from the source.
  for (std::size_t i = 0; i < n; ++i) scores[0] += cost(raw[i]);
  scores[1] = filter_with(raw, up, n, bpp, candidates[1].data(), [](int left, int, int) { return left; });
  scores[2] = filter_with(raw, up, n, bpp, candidates[2].data(), [](int, int above, int) { return above; });
  // The sum is taken in int, so 200 and 100 average to 150 instead of wrapping at 256.
  scores[3] =
      filter_with(raw, up, n, bpp, candidates[3].data(), [](int left, int above, int) { return (left + above) >> 1; });
  scores[4] = filter_with(raw, up, n, bpp, candidates[4].data(), [](int left, int above, int up_left) {
    return paeth(static_cast<std::uint8_t>(left), static_cast<std::uint8_t>(above), static_cast<std::uint8_t>(up_left));
  });
  std::size_t best = 0;
  for (std::size_t f = 1; f < 5; ++f) {
    if (scores[f] < scores[best]) best = f;
  }
  out[0] = static_cast<std::uint8_t>(best);
  const std::uint8_t* chosen = best == 0 ? raw : candidates[best].data();
  std::copy(chosen, chosen + n, out + 1);
}

}  // namespace

std::optional<std::uint64_t> png_deflate_capacity(std::uint64_t filtered_bytes) {
  // One million filtered bytes give 1000000 + 244 + 61 = 1000305, and a capacity of 1000316. The
  // limit is tested before the 11 is added, so the largest result is 4294967295.
  const std::uint64_t bound = filtered_bytes + filtered_bytes / 4096 + filtered_bytes / 16384;
  if (bound >= kLargestBound) return std::nullopt;
  return bound + 11;
}

void push_png_chunk(std::vector<std::uint8_t>& out, std::string_view type, std::span<const std::uint8_t> data) {
  append_be32(out, static_cast<std::uint32_t>(data.size()));
  // Kept as an index because the inserts may move the buffer. The checksum starts here, leaving
  // out the length field, which counts the data alone.
  const std::size_t type_at = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  append_be32(out, crc32::of(std::span<const std::uint8_t>(out.data() + type_at, type.size() + data.size())));
}

void append_idat_chunks(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> stream) {
  // A stream of 20000 bytes becomes chunks of 8192, 8192 and 3616; an empty one adds no chunk.
  for (std::size_t at = 0; at < stream.size(); at += kIdatBytes) {
    push_png_chunk(out, "IDAT", stream.subspan(at, std::min(kIdatBytes, stream.size() - at)));
  }
}

void declare_png_window(std::uint8_t& cmf, std::uint8_t& flg, std::uint64_t source_bytes) {
  // The number of bits whose power of two covers the data: 1000 bytes need 10, for a window of
  // 1024. Matches cannot reach back further than the data is long, so the smaller window still
  // fits the stream.
  const int digits = source_bytes <= 1 ? 0 : std::bit_width(source_bytes - 1);
  const int bits = std::max(digits, 8);
  const int window_info = std::min(bits, 15) - 8;
  cmf = static_cast<std::uint8_t>((window_info << 4) | 8);  // method 8: deflate
  const int upper = flg & 0xE0;                             // FLEVEL and FDICT stay
  // The two header bytes, read as one big-endian number, must be a multiple of 31. For 1000 bytes
  // and an old flg of 0x9C, cmf is 0x28 and upper 0x80: 10368 leaves 14, the check is 17 and flg
  // becomes 0x91. The outer modulo turns 31 into 0.
  const int check = (31 - (cmf * 256 + upper) % 31) % 31;
  flg = static_cast<std::uint8_t>(upper | check);
}

Encoded encode_png(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> bgra, bool alpha) {
  if (auto checked = check_bitmap_input(width, height, bgra); !checked) return std::unexpected(checked.error());
  const std::size_t samples = alpha ? 4 : 3;
  const std::size_t row_bytes = static_cast<std::size_t>(width) * samples;
  // Each row carries one extra byte for its filter number.
  const std::uint64_t total = static_cast<std::uint64_t>(height) * (row_bytes + 1);
  const auto capacity = png_deflate_capacity(total);
  if (!capacity) return bitmap_fail("PNG compression exceeds the available WebAssembly memory.");

  auto filtered = allocate_bytes(static_cast<std::size_t>(total), width, height);
  if (!filtered) return std::unexpected(filtered.error());
  {
    // These row buffers are released at the end of the block, before the compression buffer is
    // requested.
    std::array<std::vector<std::uint8_t>, 5> candidates;
    // The row above the first one counts as zero.
    std::vector<std::uint8_t> previous(row_bytes, 0);
    std::vector<std::uint8_t> current(row_bytes, 0);
    for (auto& c : candidates) c.resize(row_bytes);
    for (std::uint64_t y = 0; y < height; ++y) {
      const std::uint8_t* source = bgra.data() + y * width * 4;
      for (std::size_t x = 0; x < width; ++x) {
        current[x * samples] = source[x * 4 + 2];
        current[x * samples + 1] = source[x * 4 + 1];
        current[x * samples + 2] = source[x * 4];
        if (alpha) current[x * samples + 3] = source[x * 4 + 3];
      }
      filter_row(current, previous, samples, candidates, filtered->get() + y * (row_bytes + 1));
      // Prediction uses unfiltered bytes, so the row just read becomes the one above. The other
      // buffer is overwritten in full by the next row.
      std::swap(previous, current);
    }
  }

  auto compressed = allocate_bytes(static_cast<std::size_t>(*capacity), width, height);
  if (!compressed) return std::unexpected(compressed.error());
  const std::int64_t length = compression_glue::qy_deflate(filtered->get(), static_cast<std::size_t>(total),
                                                           compressed->get(), static_cast<std::size_t>(*capacity));
  // Zero is refused too: it means the destination filled up before the stream ended.
  if (length < 1) return bitmap_fail("PNG compression failed with zlib status " + std::to_string(length) + ".");
  // The filtered rows are no longer needed, and freeing them before the file is built lowers the
  // peak memory use.
  filtered->reset();
  const auto stream = std::span<std::uint8_t>(compressed->get(), static_cast<std::size_t>(length));
  // Takes the uncompressed size, and must run before the chunks are made.
  declare_png_window(stream[0], stream[1], total);

  std::vector<std::uint8_t> out;
  try {
    // Each chunk adds 12 bytes around its data. The signature, IHDR, pHYs and IEND take 8 + 25 +
    // 21 + 12 = 66 bytes, within the 80, so the appends below do not reallocate.
    out.reserve(stream.size() + (stream.size() / kIdatBytes + 1) * 12 + 80);
  } catch (const std::bad_alloc&) {
    return bitmap_fail(not_enough_memory(width, height));
  }
  // PNG fixes this order: signature, IHDR first, pHYs ahead of the image data, IEND last.
  out.insert(out.end(), kSignature.begin(), kSignature.end());
  std::vector<std::uint8_t> header;
  append_be32(header, static_cast<std::uint32_t>(width));
  append_be32(header, static_cast<std::uint32_t>(height));
  header.insert(header.end(),
                {8, alpha ? kColorRgba : kColorRgb, 0, 0, 0});  // depth, colour, compression, filter, interlace
  push_png_chunk(out, "IHDR", header);
  std::vector<std::uint8_t> physical;
  append_be32(physical, kPixelsPerMetre);
  append_be32(physical, kPixelsPerMetre);
  physical.push_back(kUnitMetre);
  push_png_chunk(out, "pHYs", physical);
  append_idat_chunks(out, stream);
  push_png_chunk(out, "IEND", {});
  return out;
}

}  // namespace quillory::bitmap_codecs
