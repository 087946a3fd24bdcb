// PNG decoding speed: a 4000 x 3000 RGB photo-like image and a 2000 x 2000
// indexed artwork-like image, both written here with zlib. When libpng is
// available the same files are decoded with it too (benchmark only), and the
// PngVsLibpng benchmarks report our time divided by libpng's as "ratio".

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "engine/decode/image_input.h"

#ifdef QUILLORY_HAVE_LIBPNG
#include <png.h>
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the most significant byte first, the byte order PNG uses for its integers: 4000 (0x0FA0)
// becomes 00 00 0F A0.
void put32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Appends one PNG chunk: length, four-byte type, payload, CRC. The length counts the payload
// alone, while the CRC also covers the type, so `start` is taken after the length is written.
// `type` must point to at least four characters.
void chunk(Bytes& out, const char* type, const Bytes& payload) {
  put32(out, static_cast<std::uint32_t>(payload.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), payload.begin(), payload.end());
  put32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// The order of the comparisons settles ties as PNG requires: left, then up, then upper left. With
// a = 50, b = 60, c = 40, p is 70 and the distances are 20, 10 and 30, so b is returned.
int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Writes a PNG from raw rows. `filter_of(y)` picks each row's filter; IDAT is
// split into 64 KiB chunks as common encoders do.
template <class FilterOf>
Bytes encode(std::uint32_t w, std::uint32_t h, int color, int channels, const Bytes& raw, const Bytes& palette,
             FilterOf filter_of) {
  const std::size_t stride = std::size_t{w} * channels;
  Bytes lines;
  lines.reserve((stride + 1) * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = raw.data() + y * stride;
    const std::uint8_t* up = y ? row - stride : nullptr;
    const int f = filter_of(y);
    lines.push_back(static_cast<std::uint8_t>(f));
    for (std::size_t i = 0; i < stride; ++i) {
      // Neighbours left of the row or above the image count as 0. The left neighbour is one whole
      // pixel back, so each channel is predicted from its own kind.
      const int a = i >= std::size_t(channels) ? row[i - channels] : 0;
      const int b = up ? up[i] : 0;
      const int c = up && i >= std::size_t(channels) ? up[i - channels] : 0;
      const int pred = f == 0 ? 0 : f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2 : paeth(a, b, c);
      // The difference is kept modulo 256, and a decoder undoes it by adding the same prediction
      // modulo 256: a byte of 3 predicted as 10 is stored as 249.
      lines.push_back(static_cast<std::uint8_t>(row[i] - pred));
    }
  }
  // `size` goes in as the buffer's capacity and comes back as the compressed length, hence the
  // resize below.
  uLongf size = compressBound(static_cast<uLong>(lines.size()));
  Bytes z(size);
  if (compress2(z.data(), &size, lines.data(), static_cast<uLong>(lines.size()), 6) != Z_OK) {
    throw std::runtime_error("deflate failed");
  }
  z.resize(size);

  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  put32(ihdr, w);
  put32(ihdr, h);
  // Bit depth 8, the colour type, then zeros for the compression method, the filter method and no
  // interlacing.
  ihdr.insert(ihdr.end(), {8, static_cast<std::uint8_t>(color), 0, 0, 0});
  chunk(png, "IHDR", ihdr);
  // The palette has to stand before the first IDAT chunk.
  if (!palette.empty()) chunk(png, "PLTE", palette);
  // The pieces are consecutive parts of one zlib stream; the last may be shorter than 65536 bytes.
  for (std::size_t at = 0; at < z.size(); at += 65536) {
    chunk(png, "IDAT", Bytes(z.begin() + at, z.begin() + std::min(z.size(), at + 65536)));
  }
  chunk(png, "IEND", {});
  return png;
}

// A linear congruential step modulo 2^32. The top byte is returned because the low bits of such a
// generator repeat after short periods.
std::uint32_t next(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 24;
}

// Smooth gradients with a little noise, rows filtered with all five filters
// in turn (Paeth most often, as adaptive encoders pick for photos).
const Bytes& rgb_file() {
  static const Bytes file = [] {
    const std::uint32_t w = 4000, h = 3000;
    Bytes raw(std::size_t{w} * h * 3);
    std::uint32_t state = 1;
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* p = &raw[(std::size_t{y} * w + x) * 3];
        p[0] = static_cast<std::uint8_t>((x * 255 / w + (next(state) & 7)));
        p[1] = static_cast<std::uint8_t>((y * 255 / h + (next(state) & 7)));
        p[2] = static_cast<std::uint8_t>(((x + y) * 127 / (w + h) + (next(state) & 15)));
      }
    }
    // Of every eight rows, the first four use Paeth (4) and the next four use filters 0, 1, 2 and
    // 3 in that order.
    return encode(w, h, 2, 3, raw, {}, [](std::uint32_t y) { return y % 8 < 4 ? 4 : static_cast<int>(y % 4); });
  }();
  return file;
}

// Flat rectangles of 200 palette colours, unfiltered as palette encoders do.
const Bytes& indexed_file() {
  static const Bytes file = [] {
    const std::uint32_t w = 2000, h = 2000;
    Bytes raw(std::size_t{w} * h);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        // The remainder keeps each index below the 200 palette entries written below.
        raw[std::size_t{y} * w + x] = static_cast<std::uint8_t>(((x / 37) * 7 + (y / 23) * 13 + (x * y) % 3) % 200);
      }
    }
    Bytes palette;
    for (int i = 0; i < 200; ++i) {
      // The first and third components wrap modulo 256, but the second differs for each i, so no
      // two entries are equal.
      palette.insert(palette.end(), {static_cast<std::uint8_t>(i * 5), static_cast<std::uint8_t>(255 - i),
                                     static_cast<std::uint8_t>(i * 91)});
    }
    return encode(w, h, 3, 1, raw, palette, [](std::uint32_t) { return 0; });
  }();
  return file;
}

const Bytes& file_for(int which) { return which == 0 ? rgb_file() : indexed_file(); }

void decode_ours(const Bytes& file) {
  auto image = quillory::image_input::decode_image(file);
  if (!image) throw std::runtime_error(image.error().message);
  benchmark::DoNotOptimize(image->pixels.data());
}

void BM_PngDecode(benchmark::State& state) {
  // Fetching the file before the loop keeps its one-time construction out of the measured time.
  const Bytes& file = file_for(static_cast<int>(state.range(0)));
  for (auto _ : state) decode_ours(file);
  state.SetLabel(state.range(0) == 0 ? "rgb 4000x3000" : "indexed 2000x2000");
}
BENCHMARK(BM_PngDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

#ifdef QUILLORY_HAVE_LIBPNG
// libpng's simplified reader straight to BGRA, the same output as ours.
void decode_libpng(const Bytes& file) {
  png_image image;
  // The simplified API expects a zeroed structure with its version set before reading begins.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) throw std::runtime_error(image.message);
  // The output format must be chosen before PNG_IMAGE_SIZE, which computes the buffer size from
  // it. The zero row stride below means tightly packed rows.
  image.format = PNG_FORMAT_BGRA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) throw std::runtime_error(image.message);
  benchmark::DoNotOptimize(pixels.data());
}

void BM_PngDecodeLibpng(benchmark::State& state) {
  const Bytes& file = file_for(static_cast<int>(state.range(0)));
  for (auto _ : state) decode_libpng(file);
  state.SetLabel(state.range(0) == 0 ? "rgb 4000x3000" : "indexed 2000x2000");
}
BENCHMARK(BM_PngDecodeLibpng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Alternates the two decoders on the same file and reports the time ratio.
void BM_PngVsLibpng(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const Bytes& file = file_for(static_cast<int>(state.range(0)));
  Clock::duration ours{}, theirs{};
  // Both decoders run in every iteration, so slow changes in machine speed affect both sums alike.
  // The benchmark's own reported time therefore covers the two together.
  for (auto _ : state) {
    auto t0 = Clock::now();
    decode_ours(file);
    auto t1 = Clock::now();
    decode_libpng(file);
    auto t2 = Clock::now();
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  // A ratio of summed times, not a mean of ratios: 30 ms against 40 ms gives 0.75, and below 1
  // means our decoder is faster.
  state.counters["ratio"] = std::chrono::duration<double>(ours) / std::chrono::duration<double>(theirs);
  state.SetLabel(state.range(0) == 0 ? "rgb 4000x3000" : "indexed 2000x2000");
}
BENCHMARK(BM_PngVsLibpng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
