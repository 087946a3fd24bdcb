#pragma once
// Vector output of a fitted geometry: the request of one output and its
// validation, the order of shapes and holes, and the one walk that feeds
// every writer (files, bitmap rendering, viewer).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/geometry/contour_graph.h"
#include "engine/geometry/fitted_geometry.h"

namespace quillory {

// An output failure: one sentence, for validation and writer errors alike.
struct VectorOutputError {
  std::string message;
  bool operator==(const VectorOutputError&) const = default;
};

inline std::unexpected<VectorOutputError> output_fail(std::string message) {
  return std::unexpected(VectorOutputError{std::move(message)});
}

inline constexpr std::uint8_t kLayoutStacked = 0;
inline constexpr std::uint8_t kLayoutCutouts = 1;
inline constexpr std::uint8_t kLayoutGroupedCutouts = 2;

struct EpsOptions {
  std::optional<std::string> creation_date;
  std::uint8_t compact = 0;
};

// One vector output; borrows the geometry and the hidden-region list.
struct OutputRequest {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> output_size;  // none: the source size
  const FittedGeometry* geometry = nullptr;
  std::span<const std::int64_t> hidden_regions;
  std::uint64_t source_width = 0;
  std::uint64_t source_height = 0;
  std::uint8_t thin_stroke = 0;
  std::uint8_t layout = kLayoutCutouts;
  EpsOptions eps;
  std::vector<float> dxf_palette;                               // four BGRA channels per colour
  std::optional<std::array<std::int32_t, 6>> reference_device;  // pixels, millimetres, micrometres
  std::uint8_t curve_mode = 2;
};

struct HiddenRegionSet {
  std::vector<std::uint32_t> words;
  std::uint64_t bit_count = 0;

  bool contains(std::uint64_t region) const {
    return region < bit_count && ((words.at(region / 32) >> (region % 32)) & 1u) != 0;
  }
  bool operator==(const HiddenRegionSet&) const = default;
};

struct ValidatedOutput {
  HiddenRegionSet hidden;
  std::int32_t source_width = 0;
  std::int32_t source_height = 0;
  std::int32_t output_width = 0;
  std::int32_t output_height = 0;
  std::uint8_t thin_stroke = 0;
  std::uint8_t layout = 0;
  bool operator==(const ValidatedOutput&) const = default;
};

// One edge of a child region, by region number and position in its edge list.
struct EdgeRef {
  std::uint64_t region = 0;
  std::uint64_t edge = 0;
  bool operator==(const EdgeRef&) const = default;
};

inline constexpr std::uint8_t kGroupFirst = 0;
inline constexpr std::uint8_t kGroupLast = 1;
inline constexpr std::uint8_t kGroupSole = 2;
inline constexpr std::uint8_t kGroupMiddle = 3;

struct OutputShapes {
  std::vector<std::vector<std::uint64_t>> children;
  std::vector<std::vector<std::vector<EdgeRef>>> holes;
  std::vector<std::pair<std::uint64_t, std::uint8_t>> color_order;  // region, group marker
  bool operator==(const OutputShapes&) const = default;
};

using Bgra = std::array<std::uint8_t, 4>;
using VoidOutput = std::expected<void, VectorOutputError>;

// Start bytes of line and cubic.
inline constexpr std::uint8_t kStartNone = 0;
inline constexpr std::uint8_t kStartOuter = 1;
inline constexpr std::uint8_t kStartHole = 2;

// Receives the drawing calls of one walk. The optional operations do nothing
// unless a writer defines them.
class VectorWriter {
 public:
  virtual ~VectorWriter() = default;
  // Regions whose alpha byte is below this are not drawn.
  virtual std::uint8_t min_alpha() const = 0;
  // The writer wants opaque underlays beneath the holes (see the walk).
  virtual bool underlays_holes() const { return false; }

  virtual VoidOutput begin_group(const Bgra&) { return {}; }
  virtual VoidOutput begin_shape(const Bgra& bgra, bool has_holes) = 0;
  virtual VoidOutput line(const FitNode& from, const FitNode& to, std::uint8_t start) = 0;
  // The points come in walk order; `reversed` is set when that order runs
  // against the cubic's stored one (two regions sharing a curve, or a hole
  // walking its child's edge, then see the same cubic in opposite orders).
  virtual VoidOutput cubic(const std::array<double, 8>& points, std::uint8_t start, bool reversed) = 0;
  virtual VoidOutput progress(std::int32_t) { return {}; }
  virtual VoidOutput end_group(const Bgra&) { return {}; }
  virtual VoidOutput end_shape(const Bgra&, bool) { return {}; }
};

namespace vector_output {

// Checks a request for the named consumer ("SVG", "Bitmap", "Viewer", ...);
// every sentence begins with that name.
std::expected<ValidatedOutput, VectorOutputError> read_vector_output(const OutputRequest& request,
                                                                     std::string_view consumer);

// Children, holes and colour groups of a geometry accepted by read_vector_output.
OutputShapes assemble_output_shapes(const FittedGeometry& geometry);

// Feeds the writer in drawing order; the first writer error stops the walk.
VoidOutput walk_vector_output(const FittedGeometry& geometry, const ValidatedOutput& output, VectorWriter& writer);

}  // namespace vector_output
}  // namespace quillory
