#pragma once
// The output size of a bitmap export: two independent entries (the save
// form keeps one per interface mode), each kept at the source's aspect ratio
// and between 1 and 10000 pixels per side. Every operation either succeeds
// or returns one sentence and leaves the value as it was.

#include <array>
#include <cstdint>
#include <expected>
#include <string>

namespace quillory::gui {

struct PixelSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

struct BitmapSize {
  static constexpr std::int32_t kMinimumSide = 1;
  static constexpr std::int32_t kMaximumSide = 10000;

  std::array<PixelSize, 2> entries{PixelSize{150, 250}, PixelSize{150, 250}};
  std::array<double, 2> scales{1.0, 1.0};  // the scale each entry settled at
  double scale = 1.0;                      // the scale of the last successful change
  PixelSize source{150, 250};

  // A 150 x 250 source with `scale` committed to entry 0, then entry 1.
  static std::expected<BitmapSize, std::string> create(double scale);

  // A new source size; both entries are settled again at the working scale.
  std::expected<void, std::string> source_changed(std::int64_t width, std::int64_t height);
  // Sets one entry's width (which 0), height (1) or scale (2) and settles
  // the other values.
  std::expected<void, std::string> commit(std::int64_t entry, std::int64_t which, double value);
  // Moves an entry's width (side 0) or height (1) to the next multiple of 5,
  // or of 25 when `large`, below (direction -1) or above (+1) it.
  std::expected<void, std::string> step(std::int64_t entry, std::int64_t side, std::int64_t direction, bool large);

  bool operator==(const BitmapSize&) const = default;
};

}  // namespace quillory::gui
