#pragma once
// The plain picture that crosses from the worker thread to the window: BGRA,
// 8 bits per channel, straight alpha, rows top to bottom without padding.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class QImage;

namespace quillory::gui::jobs {

// The window's drawable form of a picture, shared read-only between threads.
using RenderImage = std::shared_ptr<const QImage>;

struct Bitmap {
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // A thumbnail whose long side fits 360 pixels, sampled nearest-neighbour;
  // never enlarges. The picture must be at least 1 x 1 with all its bytes.
  static Bitmap preview(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels);

  // The same pixels, unconverted, as a render image; a buffer shorter than
  // width * height * 4 bytes is a programming error (BrokenInvariant).
  RenderImage into_render_image() &&;
};

}  // namespace quillory::gui::jobs
