#include "engine/output/raster/bitmap_render.h"

#include <cmath>
#include <map>
#include <unordered_map>

#include "engine/core/broken_invariant.h"
#include "engine/core/numeric.h"
#include "engine/output/raster/path_raster.h"

namespace quillory::bitmap_raster {

namespace {

// Strokes that are not (nearly) opaque would darken the fills' edges rather
// than close the seam; a border edge, averaged with nothing, never passes.
constexpr std::uint8_t kMinStrokeAlpha = 250;

RasterPoint point_at(const std::array<double, 8>& p, std::size_t k) { return {p[2 * k], p[2 * k + 1]}; }

}  // namespace

VoidOutput FillCollector::begin_shape(const Bgra& bgra, bool) {
  paths_.push_back(RasterPath{{}, bgra, false, false});
  return {};
}

VoidOutput FillCollector::line(const FitNode& from, const FitNode& to, std::uint8_t start) {
  check_invariant(!paths_.empty(), "line outside a shape");
  auto& commands = paths_.back().commands;
  if (start != kStartNone) commands.push_back(PathCommand::move({from.x, from.y}));
  commands.push_back(PathCommand::line({to.x, to.y}));
  return {};
}

VoidOutput FillCollector::cubic(const std::array<double, 8>& p, std::uint8_t start, bool) {
  check_invariant(!paths_.empty(), "cubic outside a shape");
  auto& commands = paths_.back().commands;
  if (start != kStartNone) commands.push_back(PathCommand::move(point_at(p, 0)));
  commands.push_back(PathCommand::curve(point_at(p, 1), point_at(p, 2), point_at(p, 3)));
  return {};
}

std::vector<RasterPath> edge_strokes(const FittedGeometry& geometry, const HiddenRegionSet& hidden) {
  std::unordered_map<std::uint64_t, const std::array<double, 8>*> cubics;
  cubics.reserve(geometry.cubics.size());
  for (const Cubic& cubic : geometry.cubics) cubics.emplace(cubic.index, &cubic.points);

  // A cubic shared by two regions is stroked once (both sides compute the
  // same colour); keyed by id so the strokes come out in id order without a
  // slot per possible id.
  std::map<std::uint64_t, RasterPath> curve_strokes;
  std::vector<RasterPath> straight_strokes;
  for (std::size_t r = 0; r < geometry.regions.size(); ++r) {
    // A removed region lays no stroke: half of it would lie on the removed
    // background and show as a seam of the removed colour.
    if (hidden.contains(r)) continue;
    const FitRegion& region = geometry.regions[r];
    for (const FitEdge& edge : region.edges) {
      Bgra other{region.bgra[0], region.bgra[1], region.bgra[2], 0};
      if (edge.neighbor >= 0 && !hidden.contains(static_cast<std::uint64_t>(edge.neighbor))) {
        other = checked_at(geometry.regions, static_cast<std::size_t>(edge.neighbor)).bgra;
      }
      Bgra color{};
      for (std::size_t c = 0; c < 4; ++c) color[c] = static_cast<std::uint8_t>((region.bgra[c] + other[c]) / 2);

      RasterPath path{{}, color, false, true};
      if (edge.shape != kEdgeStraight) {
        const auto it = cubics.find(static_cast<std::uint64_t>(edge.segment));
        if (edge.segment < 0 || it == cubics.end()) throw BrokenInvariant("no entry found for key");
        const auto& p = *it->second;
        if (edge.shape == kEdgeCurveBackward) {
          path.commands = {PathCommand::move(point_at(p, 3)),
                           PathCommand::curve(point_at(p, 2), point_at(p, 1), point_at(p, 0))};
        } else {
          path.commands = {PathCommand::move(point_at(p, 0)),
                           PathCommand::curve(point_at(p, 1), point_at(p, 2), point_at(p, 3))};
        }
        curve_strokes[static_cast<std::uint64_t>(edge.segment)] = std::move(path);
      } else {
        const FitNode& from = checked_at(geometry.nodes, static_cast<std::size_t>(edge.from_node));
        const FitNode& to = checked_at(geometry.nodes, static_cast<std::size_t>(edge.to_node));
        path.commands = {PathCommand::move({from.x, from.y}), PathCommand::line({to.x, to.y})};
        straight_strokes.push_back(std::move(path));
      }
    }
  }

  std::vector<RasterPath> kept;
  for (auto& [id, path] : curve_strokes) {
    if (path.color[3] >= kMinStrokeAlpha) kept.push_back(std::move(path));
  }
  for (auto& path : straight_strokes) {
    if (path.color[3] >= kMinStrokeAlpha) kept.push_back(std::move(path));
  }
  return kept;
}

std::int64_t output_side(std::int64_t source, double scale) {
  return saturating_cast<std::int64_t>(std::floor(static_cast<double>(source) * scale + 0.5));
}

std::expected<RasterImage, RasterError> render_bitmap(const RenderRequest& request) {
  if (!(request.scale > 0) || !std::isfinite(request.scale)) {
    return std::unexpected(RasterError{"Bitmap scale must be a positive finite number."});
  }
  check_invariant(request.geometry != nullptr, "bitmap render without geometry");
  const FittedGeometry& geometry = *request.geometry;

  OutputRequest output_request;
  output_request.geometry = &geometry;
  output_request.hidden_regions = request.hidden_regions;
  // A negative size reads as a huge one, which validation refuses.
  output_request.source_width = static_cast<std::uint64_t>(request.source_width);
  output_request.source_height = static_cast<std::uint64_t>(request.source_height);
  output_request.thin_stroke = 0;
  output_request.layout = kLayoutCutouts;
  auto output = vector_output::read_vector_output(output_request, "Bitmap");
  if (!output) return std::unexpected(RasterError{output.error().message});

  // The cutouts walk with every region filled, whatever its alpha: the
  // vector formats' rule against faint regions does not apply to pixels.
  FillCollector fills;
  if (auto walked = vector_output::walk_vector_output(geometry, *output, fills); !walked) {
    return std::unexpected(RasterError{walked.error().message});
  }

  std::vector<RasterPath> paths;
  if (!request.transparent) paths = edge_strokes(geometry, output->hidden);
  paths.insert(paths.end(), std::make_move_iterator(fills.paths().begin()),
               std::make_move_iterator(fills.paths().end()));

  RasterJob job;
  job.scale_x = request.scale;
  job.scale_y = request.scale;
  job.paths = paths;
  job.width = output_side(request.source_width, request.scale);
  job.height = output_side(request.source_height, request.scale);
  job.transparent = request.transparent;
  return rasterize_paths(job);
}

}  // namespace quillory::bitmap_raster
