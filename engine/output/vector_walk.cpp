/*
 * Sends a fitted geometry to a writer as groups, shapes, lines and cubics, stopping at the first
 * error the writer returns. The walk indexes the cubics by id, has the hole loops and colour order
 * assembled, optionally draws opaque underlays for holes, and then draws the regions one by one.
 * Outer edges go out in their own direction and hole edges in reverse, both through emit_edge.
 * Inputs are expected to be validated already, since a missing cubic throws instead of returning
 * an error.
 */
#include "engine/output/vector_walk.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "engine/core/broken_invariant.h"
#include "engine/core/numeric.h"

namespace quillory::vector_output {

namespace {

using CubicMap = std::unordered_map<std::uint64_t, const std::array<double, 8>*>;

VoidOutput emit_edge(const FittedGeometry& geometry, const CubicMap& cubics, std::uint64_t region_index,
                     std::uint64_t edge_index, bool reversed, std::uint8_t start, VectorWriter& writer) {
  const FitRegion& region = checked_at(geometry.regions, region_index);
  const FitEdge& edge = checked_at(region.edges, edge_index);
  if (edge.shape == kEdgeCurveForward || edge.shape == kEdgeCurveBackward) {
    check_invariant(edge.segment >= 0, "no entry found for key");
    const auto it = cubics.find(static_cast<std::uint64_t>(edge.segment));
    if (it == cubics.end()) throw BrokenInvariant("no entry found for key");
    // A copy, so that reversing the points leaves the geometry's cubic as it was for the other
    // region that shares it.
    std::array<double, 8> points = *it->second;
    const bool against_storage = reversed != (edge.shape == kEdgeCurveBackward);
    if (against_storage) {
      points = {points[6], points[7], points[4], points[5], points[2], points[3], points[0], points[1]};
    }
    return writer.cubic(points, start, against_storage);
  }
  check_invariant(edge.shape == kEdgeStraight && edge.segment >= 0, "edge shape out of range");
  // A straight edge stores only its start position; the end is the next contour node, and the
  // modulo leads from the last node back to the first.
  const std::size_t n = region.contour.size();
  const auto position = static_cast<std::size_t>(edge.segment);
  const FitNode& a = checked_at(geometry.nodes, checked_at(region.contour, position));
  const FitNode& b = checked_at(geometry.nodes, checked_at(region.contour, (position + 1) % n));
  return reversed ? writer.line(b, a, start) : writer.line(a, b, start);
}

VoidOutput emit_hole(const FittedGeometry& geometry, const CubicMap& cubics, const std::vector<EdgeRef>& hole,
                     VectorWriter& writer) {
  // Only the first edge sent carries the hole start byte; the others continue the same path.
  std::uint8_t start = kStartHole;
  for (auto it = hole.rbegin(); it != hole.rend(); ++it) {
    if (auto r = emit_edge(geometry, cubics, it->region, it->edge, true, start, writer); !r) return r;
    start = kStartNone;
  }
  return {};
}

}  // namespace

VoidOutput walk_vector_output(const FittedGeometry& geometry, const ValidatedOutput& output, VectorWriter& writer) {
  CubicMap cubics;
  cubics.reserve(geometry.cubics.size());
  // The map holds pointers to the points inside the geometry, so the geometry must outlive the
  // walk and stay unchanged.
  for (const Cubic& cubic : geometry.cubics) cubics.emplace(cubic.index, &cubic.points);
  const OutputShapes shapes = assemble_output_shapes(geometry);

  const std::size_t region_count = geometry.regions.size();
  if (region_count == 0) return {};
  const std::uint8_t layout = output.layout;

  std::int32_t last = -1;
  bool any_hole = false;
  for (const auto& holes : shapes.holes) any_hole = any_hole || !holes.empty();
  // Underlays need a layout that cuts holes, a writer that asks for them and at least one hole.
  // They are all sent before any region.
  if (layout != kLayoutStacked && writer.underlays_holes() && any_hole) {
    if (auto r = writer.progress(6); !r) return r;
    std::vector<bool> marked(region_count, false);
    for (std::size_t r = 0; r < region_count; ++r) {
      if (geometry.regions[r].bgra[3] > 250 && !output.hidden.contains(r)) continue;
      std::int64_t v = static_cast<std::int64_t>(r);
      // Marking the ancestors too means a translucent region deep inside a child also rules out
      // the underlay of the hole around that child.
      while (v != -1 && !checked_at(marked, static_cast<std::size_t>(v))) {
        marked[static_cast<std::size_t>(v)] = true;
        v = geometry.regions[static_cast<std::size_t>(v)].parent;
      }
    }
    for (std::size_t u = 0; u < region_count; ++u) {
      if (geometry.regions[u].bgra[3] < 251 || output.hidden.contains(u)) continue;
      for (const auto& hole : shapes.holes[u]) {
        bool skip = hole.empty();
        std::array<std::uint64_t, 3> sums{};
        for (const EdgeRef& ref : hole) {
          if (checked_at(marked, ref.region)) skip = true;
          const Bgra& c = checked_at(geometry.regions, ref.region).bgra;
          for (int k = 0; k < 3; ++k) sums[k] += c[k];
        }
        if (skip) continue;
        const std::uint64_t k = hole.size();
        const Bgra colour{static_cast<std::uint8_t>((sums[0] + k / 2) / k),
                          static_cast<std::uint8_t>((sums[1] + k / 2) / k),
                          static_cast<std::uint8_t>((sums[2] + k / 2) / k), 255};
        // The underlay is a filled shape of its own, hence no holes, although its path begins with
        // the hole start byte.
        if (auto r = writer.begin_shape(colour, false); !r) return r;
        if (auto r = emit_hole(geometry, cubics, hole, writer); !r) return r;
        if (auto r = writer.end_shape(colour, false); !r) return r;
      }
    }
    last = 0;
  }

  for (std::size_t m = 0; m < region_count; ++m) {
    if (m % 4 == 0) {
      const auto v = saturating_cast<std::int32_t>(
          std::trunc(static_cast<double>(m) * 50.0 / static_cast<double>(region_count) + 0.5));
      if (v != last) {
        // Maps steps 0 to 50 onto roughly 6 to 96 percent, so the walk itself does not report 100.
        const double percent =
            std::trunc((static_cast<double>(v) / 50.0 * 0.9066610001027584 + 0.0565590001642704) * 100.0 + 0.5);
        if (auto r = writer.progress(saturating_cast<std::int32_t>(percent)); !r) return r;
        last = v;
      }
    }
    std::size_t region_index = m;
    std::uint8_t marker = kGroupSole;
    // In the grouped layout m counts positions in the colour order, not regions; in the other
    // layouts it is the region index itself.
    if (layout == kLayoutGroupedCutouts) {
      const auto& entry = checked_at(shapes.color_order, m);
      region_index = static_cast<std::size_t>(entry.first);
      marker = entry.second;
    }
    const FitRegion& region = checked_at(geometry.regions, region_index);
    if (region.bgra[3] < writer.min_alpha()) continue;
    const bool grouped = layout == kLayoutGroupedCutouts;
    if (grouped && (marker == kGroupFirst || marker == kGroupSole)) {
      if (auto r = writer.begin_group(region.bgra); !r) return r;
    }
    if (!output.hidden.contains(region_index)) {
      const auto& holes = checked_at(shapes.holes, region_index);
      // The stacked layout draws each region's outline filled, ignoring its holes. begin_shape and
      // end_shape receive the same flag.
      const bool has_holes = layout != kLayoutStacked && !holes.empty();
      if (auto r = writer.begin_shape(region.bgra, has_holes); !r) return r;
      for (std::size_t e = 0; e < region.edges.size(); ++e) {
        if (auto r = emit_edge(geometry, cubics, region_index, e, false, e == 0 ? kStartOuter : kStartNone, writer);
            !r) {
          return r;
        }
      }
      if (layout != kLayoutStacked) {
        // A hole left by a hidden child is still cut, because only the region being drawn is
        // tested against the hidden set.
        for (const auto& hole : holes) {
          if (auto r = emit_hole(geometry, cubics, hole, writer); !r) return r;
        }
      }
      if (auto r = writer.end_shape(region.bgra, has_holes); !r) return r;
    }
    if (grouped && (marker == kGroupLast || marker == kGroupSole)) {
      if (auto r = writer.end_group(region.bgra); !r) return r;
    }
  }
  return {};
}

}  // namespace quillory::vector_output
