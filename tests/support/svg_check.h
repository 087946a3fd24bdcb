#pragma once
// Checks of written SVG text with outside tools: xmllint parses it as XML and
// rsvg-convert renders it to a PNG, which our decoder reads back.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "engine/decode/image_input.h"

namespace quillory::test_svg {

inline std::filesystem::path scratch_dir() {
  // One folder per test process, removed when that process ends: the test
  // programs of two build trees may run at once and name their files alike.
  struct Folder {
    pid_t owner = ::getpid();
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("quillory-svg-tests-" + std::to_string(::getpid()));
    ~Folder() {
      std::error_code ignored;
      if (::getpid() == owner) std::filesystem::remove_all(path, ignored);  // not from a forked child
    }
  };
  static const Folder folder;
  std::filesystem::create_directories(folder.path);
  return folder.path;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Parses the file with xmllint (no network) and renders it with rsvg-convert
// at the given pixel size; returns the decoded rendering.
inline std::optional<DecodedImage> parse_and_render(const std::filesystem::path& svg, int width, int height) {
  const std::string quoted = "'" + svg.string() + "'";
  if (std::system(("xmllint --noout --nonet " + quoted + " 2>&1").c_str()) != 0) {
    ADD_FAILURE() << "xmllint refused " << svg;
    return std::nullopt;
  }
  const auto png = std::filesystem::path(svg.string() + ".png");
  const std::string command = "rsvg-convert -w " + std::to_string(width) + " -h " + std::to_string(height) + " -o '" +
                              png.string() + "' " + quoted + " 2>&1";
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << "rsvg-convert could not render " << svg;
    return std::nullopt;
  }
  const std::string bytes = read_file(png);
  std::filesystem::remove(png);
  auto decoded = image_input::decode_image(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!decoded) {
    ADD_FAILURE() << "rendering of " << svg << " does not decode: " << decoded.error().message;
    return std::nullopt;
  }
  return std::move(*decoded);
}

// The same for SVG text held in memory.
inline std::optional<DecodedImage> parse_and_render_text(const std::string& text, const std::string& name, int width,
                                                         int height) {
  const auto path = scratch_dir() / (name + ".svg");
  write_file(path, text);
  auto image = parse_and_render(path, width, height);
  std::filesystem::remove(path);
  return image;
}

// BGRA of one pixel.
inline std::array<std::uint8_t, 4> pixel(const DecodedImage& image, std::uint64_t x, std::uint64_t y) {
  const std::size_t at = (y * image.width + x) * 4;
  return {image.pixels.at(at), image.pixels.at(at + 1), image.pixels.at(at + 2), image.pixels.at(at + 3)};
}

}  // namespace quillory::test_svg
