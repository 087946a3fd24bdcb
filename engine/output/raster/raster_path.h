#pragma once
// The shapes the bitmap rasteriser draws and the raster it draws them into.
// Coordinates are doubles in the units of the caller (source pixels before a
// job's transform, device pixels after it), origin top-left, y growing
// downward. Colours are four bytes B, G, R, A.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quillory {

struct RasterPoint {
  double x = 0;
  double y = 0;
  bool operator==(const RasterPoint&) const = default;
};

// One drawing command. `M` and `L` use points[0]; `C` uses control 1,
// control 2 and the end in points[0..2]; `Z` closes the current subpath.
struct PathCommand {
  enum class Tag : std::uint8_t { M = 0, L = 1, C = 2, Z = 3 };
  Tag tag = Tag::M;
  std::array<RasterPoint, 3> points{};

  static PathCommand move(RasterPoint p) { return {Tag::M, {p}}; }
  static PathCommand line(RasterPoint p) { return {Tag::L, {p}}; }
  static PathCommand curve(RasterPoint c1, RasterPoint c2, RasterPoint end) { return {Tag::C, {c1, c2, end}}; }
  static PathCommand close() { return {Tag::Z, {}}; }
  bool operator==(const PathCommand&) const = default;
};

// One shape. Every `M` starts a new subpath; subpaths are closed by the
// rasteriser. A cosmetic stroke is one `M` and one `L` or `C`, drawn as a
// band one device pixel wide.
struct RasterPath {
  std::vector<PathCommand> commands;
  std::array<std::uint8_t, 4> color{};  // straight, not premultiplied
  bool nonzero = false;                 // non-zero winding instead of even-odd
  bool cosmetic_stroke = false;
  bool operator==(const RasterPath&) const = default;
};

// Premultiplied BGRA, rows top to bottom, row pitch width * 4.
struct RasterImage {
  std::vector<std::uint8_t> pixels;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool transparent = false;
};

struct RasterError {
  std::string message;
  bool operator==(const RasterError&) const = default;
};

// One closed outline for the scan converter: 26.6 fixed-point points (1/64
// pixel), a tag per point and the index of the last point of each contour.
struct Outline {
  static constexpr std::uint8_t kOnCurve = 1;
  static constexpr std::uint8_t kCubicControl = 2;
  std::vector<std::array<std::int32_t, 2>> points;
  std::vector<std::uint8_t> tags;
  std::vector<std::int32_t> contour_ends;
};

}  // namespace quillory
