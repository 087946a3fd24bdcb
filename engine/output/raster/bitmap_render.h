#pragma once
// Renders a fitted result as a bitmap: region fills in the cutouts order of
// the vector output walk, over thin strokes along the shared edges that keep
// neighbouring anti-aliased regions from leaving a light seam between them.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "engine/geometry/fitted_geometry.h"
#include "engine/output/raster/raster_path.h"
#include "engine/output/vector_output.h"

namespace quillory::bitmap_raster {

struct RenderRequest {
  const FittedGeometry* geometry = nullptr;  // present
  std::span<const std::int64_t> hidden_regions;
  std::int64_t source_width = 0;
  std::int64_t source_height = 0;
  double scale = 1;  // output pixels per source pixel
  // Transparent black background and no edge strokes; otherwise the shapes
  // are flattened over opaque white.
  bool transparent = false;
};

// Collects one RasterPath per shape of the walk, every region whatever its
// alpha. No Z is emitted: every M starts a new subpath, which the rasteriser
// closes.
class FillCollector : public VectorWriter {
 public:
  std::uint8_t min_alpha() const override { return 0; }
  VoidOutput begin_shape(const Bgra& bgra, bool has_holes) override;
  VoidOutput line(const FitNode& from, const FitNode& to, std::uint8_t start) override;
  VoidOutput cubic(const std::array<double, 8>& points, std::uint8_t start, bool reversed) override;

  std::vector<RasterPath>& paths() { return paths_; }

 private:
  std::vector<RasterPath> paths_;
};

// The thin strokes under a flattened picture, in drawing order: one per
// cubic (in cubic id order) whose two sides are opaque, then one per straight
// edge side. Hidden regions lay no strokes and count as no neighbour.
std::vector<RasterPath> edge_strokes(const FittedGeometry& geometry, const HiddenRegionSet& hidden);

// floor(source * scale + 0.5), saturated; NaN gives 0.
std::int64_t output_side(std::int64_t source, double scale);

// Premultiplied BGRA of the result at `scale`.
std::expected<RasterImage, RasterError> render_bitmap(const RenderRequest& request);

}  // namespace quillory::bitmap_raster
