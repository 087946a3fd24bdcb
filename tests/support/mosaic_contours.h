#pragma once
// A contour-extraction input of many small regions: blocks of three by
// three pixels, every other one with its middle pixel a region of its own,
// numbered in order of appearance as a segmentation numbers them. Inner
// nodes lie on up to four contours, which is what the threaded smoothing
// steps must combine in a fixed order.

#include <cstdint>
#include <vector>

#include "engine/smooth/contours.h"

namespace quillory::test_support {

// A square contour-extraction input whose pixel (x, y) belongs to the
// region of key(x, y), regions numbered in order of appearance as a
// segmentation numbers them; keys run below key_count.
template <class Key>
ContourInput keyed_contour_input(std::uint64_t size, std::uint64_t key_count, Key&& key) {
  ContourInput in;
  in.width = in.height = static_cast<double>(size);
  std::vector<std::int64_t> label_of(key_count, -1);
  for (std::uint64_t y = 0; y < size; ++y) {
    for (std::uint64_t x = 0; x < size; ++x) {
      std::int64_t& label = label_of[key(x, y)];
      if (label < 0) {
        label = static_cast<std::int64_t>(in.counts.size());
        in.counts.push_back(0);
      }
      in.labels.push_back(label);
      ++in.counts[static_cast<std::size_t>(label)];
    }
  }
  in.colors.assign(in.counts.size(), 0);
  in.palette = {0, 0, 0, 1};
  in.anti_alias = true;
  return in;
}

inline ContourInput mosaic_contour_input(std::uint64_t size) {
  const std::uint64_t blocks = (size + 2) / 3;
  return keyed_contour_input(size, 2 * blocks * blocks, [blocks](std::uint64_t x, std::uint64_t y) {
    const std::uint64_t block = (y / 3) * blocks + x / 3;
    const bool middle = x % 3 == 1 && y % 3 == 1 && block % 2 == 0;
    return middle ? blocks * blocks + block : block;
  });
}

}  // namespace quillory::test_support
