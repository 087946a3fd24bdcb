/*
 * Checks a whole request against its geometry and hands back the settled sizes, options and hidden
 * set that the writers work from. The checks build on each other: sizes first, then nodes, then
 * cubics, and last the regions, whose edges are resolved against the node count and the cubic IDs
 * gathered just before. The first failure ends the call with one sentence that starts with the
 * consumer's name, so a ValidatedOutput exists only when every check has passed.
 */
#include "engine/output/output_request.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "engine/core/broken_invariant.h"
#include "engine/core/numeric.h"

namespace quillory::vector_output {

namespace {

constexpr std::uint64_t kInt32Max = 2147483647;

std::string with_name(std::string_view consumer, std::string_view rest) {
  std::string text(consumer);
  text += rest;
  return text;
}

// The sign is tested before the cast, so a negative ID fails here instead of wrapping into a huge
// unsigned number.
bool in_regions(std::int64_t value, std::size_t count) {
  return value >= 0 && static_cast<std::uint64_t>(value) < count;
}

}  // namespace

std::expected<ValidatedOutput, VectorOutputError> read_vector_output(const OutputRequest& request,
                                                                     std::string_view consumer) {
  // A null geometry counts as a broken invariant of the caller, not as an output failure with a
  // sentence.
  check_invariant(request.geometry != nullptr, "vector output request without geometry");
  const FittedGeometry& geometry = *request.geometry;

  // Without an output size both sides fall back to the source, so a 640 by 480 source is written
  // as 640 by 480.
  const std::uint64_t output_width = request.output_size ? request.output_size->first : request.source_width;
  const std::uint64_t output_height = request.output_size ? request.output_size->second : request.source_height;
  for (std::uint64_t v : {request.source_width, request.source_height, output_width, output_height}) {
    if (v < 1 || v > kInt32Max) {
      return output_fail(
          with_name(consumer, " needs positive int32 source dimensions and both output dimensions or neither."));
    }
  }

  if (geometry.nodes.empty() || geometry.regions.empty() || geometry.cubic_storage_slots > kInt32Max) {
    return output_fail(with_name(consumer, " needs a completed fitted graph."));
  }
  for (const FitNode& node : geometry.nodes) {
    if (!std::isfinite(node.x) || !std::isfinite(node.y)) {
      return output_fail(with_name(consumer, " needs finite node coordinates."));
    }
  }

  // The set does two jobs: a failed insert reveals a repeated ID, and the edges below look up
  // their curves in it. Membership is needed because IDs may have gaps below cubic_storage_slots.
  std::unordered_set<std::uint64_t> cubic_ids;
  cubic_ids.reserve(geometry.cubics.size());
  for (const Cubic& cubic : geometry.cubics) {
    bool ok = cubic.index < geometry.cubic_storage_slots && cubic_ids.insert(cubic.index).second;
    for (double p : cubic.points) ok = ok && std::isfinite(p);
    if (!ok) {
      return output_fail(
          with_name(consumer, " needs unique initialized cubic IDs and eight finite coordinates per curve."));
    }
  }

  const std::size_t region_count = geometry.regions.size();
  const std::size_t node_count = geometry.nodes.size();
  for (const FitRegion& region : geometry.regions) {
    bool ok = (region.parent == -1 || in_regions(region.parent, region_count)) && region.contour.size() >= 3 &&
              !region.edges.empty();
    for (std::uint64_t id : region.contour) ok = ok && id < node_count;
    if (!ok) {
      return output_fail(with_name(consumer, " needs byte BGRA colors, existing parents, contours and fitted edges."));
    }
    const auto n = static_cast<std::int64_t>(region.contour.size());
    for (const FitEdge& edge : region.edges) {
      // Both indices must be proved in range here, because the next step uses them to index the
      // contour.
      bool good = edge.shape >= 0 && edge.shape <= 2 &&
                  (edge.neighbor == -1 || in_regions(edge.neighbor, region_count)) && edge.from_index >= 0 &&
                  edge.from_index < n && edge.to_index >= 0 && edge.to_index < n;
      if (good) {
        // An edge stores its end nodes twice, by contour position and by node ID, and both must
        // agree. With contour 7, 4, 9, an edge from position 1 to 2 must name nodes 4 and 9.
        good = edge.from_node >= 0 && static_cast<std::uint64_t>(edge.from_node) == region.contour[edge.from_index] &&
               edge.to_node >= 0 && static_cast<std::uint64_t>(edge.to_node) == region.contour[edge.to_index];
      }
      // The meaning of segment depends on the shape: a cubic ID for curves, the starting contour
      // position for straight edges. A straight edge spans exactly one contour step and wraps at
      // the end, so with four points the edge from 3 must end at (3 + 1) % 4 = 0.
      if (good && edge.shape != kEdgeStraight) {
        good = edge.segment >= 0 && cubic_ids.contains(static_cast<std::uint64_t>(edge.segment));
      } else if (good) {
        good = edge.segment == edge.from_index && edge.to_index == (edge.from_index + 1) % n;
      }
      if (!good) {
        return output_fail(with_name(
            consumer, " needs consistent fitted edge samples, shared node IDs and initialized curve references."));
      }
    }
  }

  for (std::int64_t r : request.hidden_regions) {
    if (!in_regions(r, region_count)) {
      return output_fail(with_name(consumer, " hiddenRegions must list existing nonnegative integer region IDs."));
    }
  }

  ValidatedOutput out;
  // One bit per region, rounded up to whole words: 40 regions take (40 + 31) / 32 = 2 words, and
  // region 37 is bit 5 of word 1. A repeated ID sets the same bit again. With an empty list
  // bit_count stays 0, and contains answers false for every region.
  if (!request.hidden_regions.empty()) {
    out.hidden.words.assign((region_count + 31) / 32, 0);
    out.hidden.bit_count = region_count;
    for (std::int64_t r : request.hidden_regions) {
      out.hidden.words[static_cast<std::size_t>(r) / 32] |= 1u << (static_cast<std::uint64_t>(r) % 32);
    }
  }
  // These narrowing casts lose nothing, because all four sizes were held to 1 through kInt32Max
  // above.
  out.source_width = static_cast<std::int32_t>(request.source_width);
  out.source_height = static_cast<std::int32_t>(request.source_height);
  out.output_width = static_cast<std::int32_t>(output_width);
  out.output_height = static_cast<std::int32_t>(output_height);
  out.thin_stroke = request.thin_stroke;
  out.layout = request.layout;
  return out;
}

}  // namespace quillory::vector_output
