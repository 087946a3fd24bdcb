// Our JPEG decoder side by side with libjpeg-turbo (linked here only, as a
// yardstick) on a 4000 x 3000 photo-like image, baseline 4:2:0 and
// progressive. Both produce 8-bit BGRA with the default integer transform
// and triangle upsampling.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

#include "engine/decode/jpeg/jpeg_input.h"

namespace {

// Compares two JPEG decoders on the same in-memory files, one baseline and one progressive. A
// synthetic RGB image is generated and compressed with libjpeg once per process, on first use, and
// both files are then kept in statics. Each decoder's benchmark fetches its file before the timed
// loop, so generation and encoding are not measured.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

std::vector<std::uint8_t> photo_like_rgb() {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
  std::uint32_t seed = 12345;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      // The top five bits give 0 to 31, so the noise runs from -16 to 15.
      const int noise = static_cast<int>(seed >> 27) - 16;
      // Stays within 0.05 and 0.95. With the channel factor, noise and ripple added below, a value
      // can still reach about 277 or -27, so it is clamped.
      const double base = 0.5 + 0.25 * std::sin(x / 37.0) * std::cos(y / 53.0) + 0.2 * std::sin((x + y) / 301.0);
      for (int c = 0; c < 3; ++c) {
        const double v = 255.0 * base * (0.7 + 0.15 * c) + noise + 20 * std::sin(x / (11.0 + 7 * c));
        rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3 + c] =
            static_cast<std::uint8_t>(std::clamp(static_cast<int>(v), 0, 255));
      }
    }
  }
  return rgb;
}

std::vector<std::uint8_t> encode(bool progressive) {
  static const std::vector<std::uint8_t> rgb = photo_like_rgb();
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The standard handler exits the process on a fatal error, which is why no call below is
  // checked. It has to be in place before the compressor is created.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // A null buffer of size 0 makes the library allocate and grow the output itself; it is then ours
  // to free once copied.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = kWidth;
  c.image_height = kHeight;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that is set first; quality and progression
  // then adjust them.
  jpeg_set_defaults(&c);  // YCbCr 4:2:0
  jpeg_set_quality(&c, 85, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + static_cast<std::size_t>(c.next_scanline) * kWidth * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<std::uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

// The first call builds both encodings, whichever is asked for.
const std::vector<std::uint8_t>& file(bool progressive) {
  static const std::vector<std::uint8_t> baseline = encode(false);
  static const std::vector<std::uint8_t> prog = encode(true);
  return progressive ? prog : baseline;
}

void quillory_decode(benchmark::State& state, bool progressive) {
  const auto& bytes = file(progressive);
  for (auto _ : state) {
    auto img = quillory::jpeg_input::decode_jpeg(bytes);
    if (!img) {
      state.SkipWithError(img.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(img->pixels.data());
  }
  state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
}

void libjpeg_decode(benchmark::State& state, bool progressive) {
  const auto& bytes = file(progressive);
  // Allocated once and reused by every iteration, so its allocation is not timed.
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(kWidth) * kHeight * 4);
  for (auto _ : state) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, bytes.data(), bytes.size());
    jpeg_read_header(&d, TRUE);
    // Reading the header resets the decompression parameters, so these choices must come after it
    // and before decompression starts. This format writes four bytes per pixel, matching the row
    // stride below.
    d.out_color_space = JCS_EXT_BGRA;
    d.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = bgra.data() + static_cast<std::size_t>(d.output_scanline) * kWidth * 4;
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(bgra.data());
  }
  // Size of the compressed file in millions of bytes, not of the decoded pixels.
  state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
}

void BM_JpegBaseline420_Quillory(benchmark::State& s) { quillory_decode(s, false); }
void BM_JpegBaseline420_Libjpeg(benchmark::State& s) { libjpeg_decode(s, false); }
void BM_JpegProgressive_Quillory(benchmark::State& s) { quillory_decode(s, true); }
void BM_JpegProgressive_Libjpeg(benchmark::State& s) { libjpeg_decode(s, true); }

BENCHMARK(BM_JpegBaseline420_Quillory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegBaseline420_Libjpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegProgressive_Quillory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegProgressive_Libjpeg)->Unit(benchmark::kMillisecond);

}  // namespace
