// BMP and GIF decoding speed on large synthetic files built in memory.
// bytes_per_second counts decoded BGRA output; input_bytes_per_second the file.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench/bench_random.h"
#include "engine/decode/bmp_input.h"
#include "engine/decode/gif_input.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low byte first by shifting, so the result is little-endian on any host, as BMP and
// GIF fields need: 500 (0x01F4) becomes F4 01.
void put16(Bytes& b, std::uint16_t v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}
void put32(Bytes& b, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back((v >> (8 * k)) & 0xFF);
}

using quillory::bench_random::next_random;

// Builds the two BMP headers (14 and 40 bytes) and the palette; the caller must append exactly
// data_size bytes of pixel data. That data starts at byte 14 + 40 + 1024 = 1078 with 256 colours
// and at byte 54 with none.
Bytes bmp_headers(std::uint32_t w, std::uint32_t h, std::uint16_t bits, std::uint32_t compression, std::uint32_t colors,
                  std::uint32_t data_size) {
  Bytes b = {'B', 'M'};
  const std::uint32_t offset = 14 + 40 + colors * 4;
  put32(b, offset + data_size);
  put32(b, 0);
  put32(b, offset);
  put32(b, 40);
  put32(b, w);
  put32(b, h);
  put16(b, 1);
  put16(b, bits);
  put32(b, compression);
  put32(b, data_size);
  put32(b, 2835);
  put32(b, 2835);
  put32(b, colors);
  put32(b, 0);
  // The product repeats c in the blue, green and red bytes and leaves the fourth at 0, which gives
  // a grey ramp.
  for (std::uint32_t c = 0; c < colors; ++c) put32(b, c * 0x010101u);
  return b;
}

Bytes bmp24(std::uint32_t w, std::uint32_t h) {
  // BMP rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes and a stride of 16, while
  // 4000 pixels take 12000 and need no padding.
  const std::uint32_t stride = (w * 3 + 3) / 4 * 4;
  Bytes b = bmp_headers(w, h, 24, 0, 0, stride * h);
  std::uint32_t x = 1;
  for (std::uint32_t r = 0; r < h; ++r) {
    for (std::uint32_t c = 0; c < stride; ++c) b.push_back(static_cast<std::uint8_t>(next_random(x)));
  }
  return b;
}

// Runs of 1 to 40 pixels mixed with absolute runs, one end-of-line per row.
Bytes bmp_rle8(std::uint32_t w, std::uint32_t h) {
  Bytes data;
  std::uint32_t x = 7;
  for (std::uint32_t r = 0; r < h; ++r) {
    std::uint32_t col = 0;
    while (col < w) {
      const std::uint32_t left = w - col;
      // An absolute run needs at least 3 pixels, because after a zero byte the counts 0, 1 and 2
      // are the escapes for end of line, end of bitmap and delta.
      if (next_random(x) % 4 == 0 && left >= 3) {
        const std::uint32_t n = std::min<std::uint32_t>(left, 3 + next_random(x) % 20);
        data.push_back(0);
        data.push_back(static_cast<std::uint8_t>(n));
        for (std::uint32_t k = 0; k < n; ++k) data.push_back(static_cast<std::uint8_t>(next_random(x)));
        // Absolute runs are padded to an even length. Without this byte a decoder would read every
        // later code one byte off.
        if (n % 2) data.push_back(0);
        col += n;
      } else {
        const std::uint32_t n = std::min<std::uint32_t>(left, 1 + next_random(x) % 40);
        data.push_back(static_cast<std::uint8_t>(n));
        data.push_back(static_cast<std::uint8_t>(next_random(x)));
        col += n;
      }
    }
    data.push_back(0);
    data.push_back(0);
  }
  data.push_back(0);
  data.push_back(1);
  Bytes b = bmp_headers(w, h, 8, 1, 256, static_cast<std::uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// LZW with a direct (code, index) -> code table; the code width follows the
// decoder's table, one entry behind the encoder's.
Bytes lzw(const Bytes& indices, unsigned m) {
  const unsigned clear = 1u << m;
  // Zero marks an absent pair. No real entry can be mistaken for it, since new codes start at
  // clear + 2.
  std::vector<std::uint16_t> table(4096 * 256, 0);
  Bytes out;
  std::uint64_t acc = 0;
  unsigned held = 0, width = m + 1, dnext = clear + 2, enext = clear + 2, since = 0;
  // Packs codes from the low bit up. At most 7 bits are left over from the previous call, so even
  // a 12-bit code fits the accumulator easily.
  auto emit = [&](unsigned code) {
    acc |= static_cast<std::uint64_t>(code) << held;
    held += width;
    while (held >= 8) {
      out.push_back(acc & 0xFF);
      acc >>= 8;
      held -= 8;
    }
  };
  // The code goes out at the current width before the width can change. The first code after a
  // clear adds no decoder entry, so with m = 8 dnext reaches 512 after 255 codes and the next one
  // takes 10 bits. The width stops at 12.
  auto data_code = [&](unsigned code) {
    emit(code);
    if (since++ > 0 && dnext < 4096 && ++dnext == (1u << width) && width < 12) ++width;
  };
  auto reset = [&] {
    // The clear code must be written at the old width, because the decoder narrows its codes only
    // after reading it.
    emit(clear);
    width = m + 1;
    dnext = enext = clear + 2;
    since = 0;
    std::fill(table.begin(), table.end(), 0);
  };
  reset();
  unsigned current = indices[0];
  // Extends the current string while the table knows it. At the first unknown pair it emits the
  // string's code, stores the pair under a new code and starts again from k; with all 4096 codes
  // used, it clears the table instead.
  for (std::size_t i = 1; i < indices.size(); ++i) {
    const unsigned k = indices[i];
    if (const unsigned code = table[current * 256 + k]; code != 0) {
      current = code;
      continue;
    }
    data_code(current);
    if (enext < 4096) {
      table[current * 256 + k] = static_cast<std::uint16_t>(enext++);
    } else {
      reset();
    }
    current = k;
  }
  data_code(current);
  emit(clear + 1);
  // Flushes the last partial byte, whose unused high bits are zero.
  if (held > 0) out.push_back(acc & 0xFF);
  return out;
}

Bytes gif(std::uint16_t w, std::uint16_t h) {
  // Soft bands with noise: compresses like a typical flat-ish picture.
  Bytes indices(static_cast<std::size_t>(w) * h);
  std::uint32_t x = 3;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t c = 0; c < w; ++c) {
      // Each block of 37 x 29 pixels has one index: column 100, row 60 gives 2 * 13 + 2 * 7 = 40.
      // About one pixel in eight is replaced by a random index.
      const std::uint32_t base = ((c / 37) * 13 + (y / 29) * 7) & 0xFF;
      indices[y * w + c] = static_cast<std::uint8_t>(next_random(x) % 8 == 0 ? next_random(x) & 0xFF : base);
    }
  }
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  put16(b, w);
  put16(b, h);
  b.insert(b.end(), {0xF7, 0, 0});
  for (unsigned k = 0; k < 256; ++k) b.insert(b.end(), {std::uint8_t(k), std::uint8_t(255 - k), std::uint8_t(k / 2)});
  b.push_back(0x2C);
  put16(b, 0);
  put16(b, 0);
  put16(b, w);
  put16(b, h);
  b.push_back(0);
  // The minimum code size, which must equal the m passed to lzw.
  b.push_back(8);
  const Bytes data = lzw(indices, 8);
  // A sub-block's length is a single byte, so the stream is cut into pieces of at most 255 bytes.
  // The zero length after the loop ends the image data.
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, data.size() - at);
    b.push_back(static_cast<std::uint8_t>(n));
    b.insert(b.end(), data.begin() + at, data.begin() + at + n);
  }
  b.push_back(0);
  b.push_back(0x3B);
  return b;
}

template <class Decode>
void run(benchmark::State& state, const Bytes& file, Decode decode) {
  std::uint64_t out_bytes = 0;
  for (auto _ : state) {
    auto r = decode(file);
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      return;
    }
    // The file is the same in each iteration, so the last size stands for all of them in the
    // throughput.
    out_bytes = r->pixels.size();
    benchmark::DoNotOptimize(r->pixels.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out_bytes));
  state.counters["input_bytes_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations() * file.size()), benchmark::Counter::kIsRate, benchmark::Counter::kIs1024);
}

void BM_DecodeBmp24_4000x3000(benchmark::State& state) {
  // Static, so the file is built once, outside the timed loop, even if the library calls this
  // function several times to settle the iteration count.
  static const Bytes file = bmp24(4000, 3000);
  run(state, file, quillory::bmp_input::decode_bmp);
}
BENCHMARK(BM_DecodeBmp24_4000x3000)->Unit(benchmark::kMillisecond);

void BM_DecodeBmpRle8_4000x3000(benchmark::State& state) {
  static const Bytes file = bmp_rle8(4000, 3000);
  run(state, file, quillory::bmp_input::decode_bmp);
}
BENCHMARK(BM_DecodeBmpRle8_4000x3000)->Unit(benchmark::kMillisecond);

void BM_DecodeGif_2000x2000(benchmark::State& state) {
  static const Bytes file = gif(2000, 2000);
  run(state, file, quillory::gif_input::decode_gif);
}
BENCHMARK(BM_DecodeGif_2000x2000)->Unit(benchmark::kMillisecond);

}  // namespace
