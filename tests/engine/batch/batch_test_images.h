#pragma once
// Small generated PNG files for the batch tests and benchmark: an RGBA image
// made in code, deflated by zlib and wrapped in the four chunks a PNG needs.

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/platform.h"

namespace quillory::batch_test {

using Bytes = std::vector<std::uint8_t>;

// Red, green, blue, alpha of one pixel.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

inline void put32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline void chunk(Bytes& png, const char* type, const Bytes& data) {
  put32(png, static_cast<std::uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  put32(png, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// An 8-bit RGBA PNG (colour type 6), every row unfiltered.
inline Bytes png(std::uint32_t width, std::uint32_t height,
                 const std::function<Rgba(std::uint32_t, std::uint32_t)>& at) {
  Bytes lines;
  lines.reserve((std::size_t{width} * 4 + 1) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    lines.push_back(0);
    for (std::uint32_t x = 0; x < width; ++x) {
      const Rgba p = at(x, y);
      lines.insert(lines.end(), {p.r, p.g, p.b, p.a});
    }
  }
  uLongf size = compressBound(static_cast<uLong>(lines.size()));
  Bytes deflated(size);
  if (compress2(deflated.data(), &size, lines.data(), static_cast<uLong>(lines.size()), 6) != Z_OK) {
    throw std::runtime_error("deflate failed");
  }
  deflated.resize(size);
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  put32(header, width);
  put32(header, height);
  header.insert(header.end(), {8, 6, 0, 0, 0});
  chunk(file, "IHDR", header);
  chunk(file, "IDAT", deflated);
  chunk(file, "IEND", {});
  return file;
}

// Two flat colours, split down the middle.
inline Bytes two_color_png(std::uint32_t width, std::uint32_t height, Rgba left, Rgba right) {
  return png(width, height, [&](std::uint32_t x, std::uint32_t) { return x < width / 2 ? left : right; });
}

inline void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fresh empty folder under the system's temporary folder, removed with the value.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name)
      : path_(std::filesystem::temp_directory_path() /
              ("quillory-batch-" + std::to_string(platform::process_id()) + "-" + name)) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quillory::batch_test
