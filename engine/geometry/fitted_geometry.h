#pragma once
// The fitted result of a contour graph: nodes with their fitter kinds, the
// fitted edges of every region outline and the cubics they refer to. Vector
// output, the writers and the viewer read this type only.

#include <array>
#include <cstdint>
#include <expected>
#include <vector>

#include "engine/core/json_fwd.h"
#include "engine/core/pixel_input.h"
#include "engine/geometry/contour_graph.h"
#include "engine/geometry/shared_list.h"

namespace quillory {

// Node kinds of the fitter. The contour graph itself only uses free and fixed.
inline constexpr std::uint8_t kFitFree = 0;
inline constexpr std::uint8_t kFitSegmentInterior = 1;  // only while a run is going
inline constexpr std::uint8_t kFitCurveInterior = 2;
inline constexpr std::uint8_t kFitFixed = 3;
inline constexpr std::uint8_t kFitIntervalEnd = 4;
inline constexpr std::uint8_t kFitSegmentBoundary = 5;

struct FitPoint {
  double x = 0;
  double y = 0;
  bool operator==(const FitPoint&) const = default;
};

struct FitNode {
  double x = 0;
  double y = 0;
  std::int32_t cubic = -1;  // slot of the cubic whose interior holds the node (kinds 1 and 2)
  std::uint8_t kind = kFitFree;
  bool operator==(const FitNode&) const = default;
};

// Edge shapes.
inline constexpr std::int64_t kEdgeStraight = 0;
inline constexpr std::int64_t kEdgeCurveForward = 1;   // stored points run from from_node to to_node
inline constexpr std::int64_t kEdgeCurveBackward = 2;  // stored points run from to_node to from_node

struct FitEdge {
  std::int64_t segment = 0;  // cubic slot, or for a straight edge its start position
  std::int64_t shape = kEdgeStraight;
  std::int64_t neighbor = -1;
  std::int64_t from_node = 0;
  std::int64_t to_node = 0;
  std::int64_t from_index = 0;
  std::int64_t to_index = 0;
  bool operator==(const FitEdge&) const = default;
};

// The outline lists are shared between the fitter, its snapshots and the
// fitted result: copying a region copies none of them. The graph's boundary
// records are not part of a fitted region: its edges carry their neighbours.
struct FitRegion {
  SharedList<std::uint64_t> contour;
  SharedList<FitEdge> edges;
  std::array<std::uint8_t, 4> bgra{};
  std::int32_t pixel_count = 0;
  std::int32_t color_index = 0;
  std::int32_t parent = -1;
  bool operator==(const FitRegion&) const = default;
};

using CubicPoints = std::array<FitPoint, 4>;

struct Cubic {
  std::uint64_t index = 0;
  std::array<double, 8> points{};  // x0, y0, x1, y1, x2, y2, x3, y3
  bool operator==(const Cubic&) const = default;
};

// The fitted result that vector output, the writers and the viewer read.
struct FittedGeometry {
  std::uint64_t cubic_storage_slots = 0;
  std::vector<Cubic> cubics;
  SharedList<FitNode> nodes;  // shared with the fitter that made them
  std::vector<FitRegion> regions;

  Json to_json() const;
  static std::expected<FittedGeometry, InputError> from_json(const Json& value);
  bool operator==(const FittedGeometry&) const = default;
};

}  // namespace quillory
