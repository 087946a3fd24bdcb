// TIFF decoding speed: a letter page at 300 dpi in G4 and a 4000 x 3000 LZW
// RGB image, beside libtiff's RGBA reading of the same bytes (what tiff2rgba
// does). The inputs are written with libtiff, so both need it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/bench_random.h"
#include "engine/decode/tiff/tiff_input.h"

#ifdef QUILLORY_HAVE_LIBTIFF
#include <tiffio.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// libtiff over a byte vector, for writing and reading without files.
struct Memory {
  // The bytes belong to this struct and not to libtiff, so they are still there after TIFFClose.
  Bytes data;
  // May stand past the end of the data after a seek: a read there gives nothing, and a write fills
  // the gap with zeros.
  toff_t pos = 0;
};
tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<Memory*>(h);
  // Both operands are unsigned, so without the comparison a position past the end would wrap to a
  // huge remainder. A read across the end is cut short and returns the smaller count.
  const toff_t left = m->pos < m->data.size() ? m->data.size() - m->pos : 0;
  const auto k = static_cast<toff_t>(n) < left ? static_cast<toff_t>(n) : left;
  std::memcpy(buf, m->data.data() + m->pos, k);
  m->pos += k;
  return static_cast<tmsize_t>(k);
}
tmsize_t mem_write(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<Memory*>(h);
  // Grows only when the write runs past the end. Writes over earlier bytes keep the size, which
  // libtiff relies on when it goes back to fill in an offset it left open.
  if (m->pos + n > m->data.size()) m->data.resize(m->pos + n);
  std::memcpy(m->data.data() + m->pos, buf, static_cast<std::size_t>(n));
  m->pos += n;
  return n;
}
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  // The offset is unsigned, so a negative one arrives as a huge value and the additions below wrap
  // round to the right position.
  auto* m = static_cast<Memory*>(h);
  if (whence == SEEK_SET)
    m->pos = off;
  else if (whence == SEEK_CUR)
    m->pos += off;
  else
    m->pos = m->data.size() + off;
  return m->pos;
}
// Nothing to release: the Memory is the caller's.
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<Memory*>(h)->data.size(); }
// Zero tells libtiff that the data cannot be mapped, so it fetches everything through mem_read.
int mem_map(thandle_t, void**, toff_t*) { return 0; }
void mem_unmap(thandle_t, void*, toff_t) {}

// The handle keeps the address of m, so m must stay in place and alive until TIFFClose.
TIFF* open_memory(Memory& m, const char* mode) {
  return TIFFClientOpen("memory", mode, &m, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map, mem_unmap);
}

using quillory::bench_random::next_random;

// A page of "text": lines of small glyphs made of strokes, about 6% black.
const Bytes& g4_page() {
  // Encoded once, on the first call, so both decoders get the same bytes. The benchmarks call this
  // while passing arguments, before their timed loops begin.
  static const Bytes file = [] {
    // The stride is 319 bytes, or 2552 bits: the last two bits of each row are padding.
    const std::uint32_t w = 2550, h = 3300, stride = (w + 7) / 8;
    std::vector<std::uint8_t> rows(std::size_t{stride} * h, 0);
    // The leftmost pixel is the highest bit of its byte: x = 10 sets 0x20 in byte 1. There is no
    // bounds check, so the loops below have to stay inside the page.
    auto set = [&](std::uint32_t x, std::uint32_t y) { rows[y * stride + x / 8] |= 0x80u >> (x % 8); };
    std::uint32_t seed = 7;
    // The last line starts at 3100 and its strokes end by 3138, well above the bottom edge at
    // 3300.
    for (std::uint32_t line = 150; line + 40 < h - 150; line += 50) {
      for (std::uint32_t x = 150; x + 24 < w - 150; x += 26) {
        if (next_random(seed) % 7 == 0) continue;  // spaces between words
        const std::uint32_t strokes = 2 + next_random(seed) % 3;
        for (std::uint32_t k = 0; k < strokes; ++k) {
          const bool vertical = next_random(seed) & 1;
          // A stroke reaches at most x + 26 and line + 38, so neighbouring glyphs can touch by one
          // column but lines stay apart.
          const std::uint32_t ox = x + next_random(seed) % 18, oy = line + next_random(seed) % 26;
          for (std::uint32_t t = 0; t < (vertical ? 14u : 10u); ++t) {
            for (std::uint32_t d = 0; d < 3; ++d) {
              if (vertical)
                set(ox + d, oy + t);
              else
                set(ox + t, oy + d);
            }
          }
        }
      }
    }
    Memory m;
    TIFF* t = open_memory(m, "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    // Zero bits are white, which matches the cleared rows with set bits as ink.
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    // The whole page is one strip, coded as a single G4 run.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    for (std::uint32_t y = 0; y < h; ++y) TIFFWriteScanline(t, rows.data() + y * stride, y, 0);
    // The close writes out the directory, so the bytes are complete only after it and must not be
    // taken earlier.
    TIFFClose(t);
    return m.data;
  }();
  return file;
}

// A smooth photograph-like RGB image with some noise, LZW without predictor.
const Bytes& lzw_rgb() {
  static const Bytes file = [] {
    const std::uint32_t w = 4000, h = 3000;
    Memory m;
    TIFF* t = open_memory(m, "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Makes 188 strips, the last of 8 rows.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<std::uint8_t> row(std::size_t{w} * 3);
    std::uint32_t seed = 11;
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        // One draw is shared by the three channels, so the noise changes brightness and not hue.
        const std::uint32_t noise = next_random(seed) % 4;
        row[x * 3] = static_cast<std::uint8_t>(x * 255 / w + noise);
        row[x * 3 + 1] = static_cast<std::uint8_t>(y * 255 / h + noise);
        row[x * 3 + 2] = static_cast<std::uint8_t>(((x / 40 + y / 40) % 2) * 120 + noise);
      }
      TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFClose(t);
    return m.data;
  }();
  return file;
}

void ours(benchmark::State& state, const Bytes& file) {
  for (auto _ : state) {
    auto r = quillory::tiff_input::decode_tiff(file);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
}

void libtiff(benchmark::State& state, const Bytes& file) {
  for (auto _ : state) {
    // Memory owns its bytes, so each iteration copies the file; that copy, the raster's allocation
    // and the close all count in the time.
    Memory m{file, 0};
    TIFF* t = open_memory(m, "r");
    std::uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    std::vector<std::uint32_t> raster(std::size_t{w} * h);
    // The top-left orientation asks for the first row first, where libtiff's default raster starts
    // at the bottom. The final 0 lets it carry on after a read error.
    if (!TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) state.SkipWithError("libtiff");
    benchmark::DoNotOptimize(raster.data());
    TIFFClose(t);
  }
}

void BM_TiffG4Page_Quillory(benchmark::State& s) { ours(s, g4_page()); }
void BM_TiffG4Page_Libtiff(benchmark::State& s) { libtiff(s, g4_page()); }
void BM_TiffLzwRgb_Quillory(benchmark::State& s) { ours(s, lzw_rgb()); }
void BM_TiffLzwRgb_Libtiff(benchmark::State& s) { libtiff(s, lzw_rgb()); }

BENCHMARK(BM_TiffG4Page_Quillory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffG4Page_Libtiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffLzwRgb_Quillory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffLzwRgb_Libtiff)->Unit(benchmark::kMillisecond);

}  // namespace
#endif
