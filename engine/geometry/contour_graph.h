#pragma once
// The planar contour graph of a label image: nodes at pixel corners and, for
// every region, its outer contour, one boundary record per contour position
// and its neighbouring regions. Smoothing, fitting, hit tests and the
// document snapshot all read this one type.

#include <array>
#include <cstdint>
#include <expected>
#include <vector>

#include "engine/core/json_fwd.h"
#include "engine/core/pixel_input.h"

namespace quillory {

// Node kinds and flag bits shared by the contour stages.
inline constexpr std::uint8_t kNodeFree = 0;
inline constexpr std::uint8_t kNodeFixed = 3;
inline constexpr std::uint8_t kFlagBorder = 0x80;   // on the image border, or passed by staircase thinning
inline constexpr std::uint8_t kFlagRemoved = 0x40;  // removal mark, only while extracting

struct Node {
  double x = 0;  // pixel units, origin top-left, y grows downward
  double y = 0;
  std::uint8_t kind = kNodeFree;
  std::uint8_t flags = 0;
  bool operator==(const Node&) const = default;
};

// One record per contour position j: {flags, neighbour across the edge that
// leaves contour[j] (-1 outside), count of unit edges the edge entering
// contour[j] stands for}.
using BoundaryRecord = std::array<std::int32_t, 3>;

struct Region {
  std::int32_t pixel_count = 0;
  std::int32_t color_index = 0;
  std::array<std::uint8_t, 4> bgra{};
  std::int32_t parent = -1;
  std::vector<std::uint64_t> contour;  // closed cycle, first node not repeated
  std::vector<BoundaryRecord> boundary;
  std::vector<std::int32_t> neighbors;  // ascending, no repeats, no -1
  bool operator==(const Region&) const = default;
};

struct Geometry {
  std::vector<Node> nodes;
  std::vector<Region> regions;

  Json to_json() const;
  // Reads the object or array form; checks the JSON form only, not indices.
  static std::expected<Geometry, InputError> from_json(const Json& value);
  bool operator==(const Geometry&) const = default;
};

}  // namespace quillory
