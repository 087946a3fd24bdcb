#pragma once
// Small pictures made in code for the worker tests: BGRA pixels and the same
// picture as the bytes of an uncompressed 24-bit BMP file.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace quillory::gui::test_images {

using Color = std::array<std::uint8_t, 3>;  // blue, green, red

// BGRA pixels, opaque, from a colour per (x, y).
inline std::vector<std::uint8_t> bgra(std::uint32_t width, std::uint32_t height,
                                      const std::function<Color(std::uint32_t, std::uint32_t)>& color) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const Color c = color(x, y);
      out.insert(out.end(), {c[0], c[1], c[2], 255});
    }
  }
  return out;
}

// BITMAPFILEHEADER + BITMAPINFOHEADER, rows bottom-up, each padded to 4 bytes.
inline std::vector<std::uint8_t> bmp(std::uint32_t width, std::uint32_t height,
                                     const std::function<Color(std::uint32_t, std::uint32_t)>& color) {
  const std::uint32_t row = (width * 3 + 3) / 4 * 4;
  const std::uint32_t data = row * height;
  std::vector<std::uint8_t> out;
  auto u16 = [&](std::uint32_t v) { out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); };
  auto u32 = [&](std::uint32_t v) {
    out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
  };
  out.insert(out.end(), {'B', 'M'});
  u32(14 + 40 + data);
  u32(0);
  u32(14 + 40);
  u32(40);
  u32(width);
  u32(height);
  u16(1);   // planes
  u16(24);  // bits per pixel
  u32(0);   // no compression
  u32(data);
  u32(2835);
  u32(2835);
  u32(0);
  u32(0);
  for (std::uint32_t y = height; y-- > 0;) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const Color c = color(x, y);
      out.insert(out.end(), c.begin(), c.end());
    }
    out.insert(out.end(), row - width * 3, 0);
  }
  return out;
}

// Three flat colour blocks: enough for a palette, a segmentation and a trace.
inline Color blocks(std::uint32_t x, std::uint32_t y) {
  if (x < 12 && y < 10) return {20, 40, 200};
  if (x >= 12) return {200, 180, 30};
  return {240, 240, 240};
}

}  // namespace quillory::gui::test_images
