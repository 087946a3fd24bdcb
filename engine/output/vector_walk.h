#pragma once
// The one walk that feeds every writer (files, bitmap rendering, viewer) in
// drawing order, and the interface a writer implements to receive it.

#include <array>
#include <cstdint>
#include <expected>

#include "engine/core/error.h"
#include "engine/geometry/fitted_geometry.h"
#include "engine/output/output_request.h"
#include "engine/output/output_shapes.h"

namespace quillory {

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

// Feeds the writer in drawing order; the first writer error stops the walk.
VoidOutput walk_vector_output(const FittedGeometry& geometry, const ValidatedOutput& output, VectorWriter& writer);

}  // namespace vector_output
}  // namespace quillory
