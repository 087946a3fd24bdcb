/*
 * Turns a fitted geometry into an ordered stream of drawing calls, in three stages.
 * read_vector_output checks sizes, graph references and hidden ids and returns them narrowed to
 * int32 and a bit set. assemble_output_shapes derives the hole loops and the colour order from
 * region parents and edge neighbors. walk_vector_output joins both results with a lookup of cubics
 * by id and feeds the writer. Validation comes first because the later stages treat a bad
 * reference as a broken invariant, not as an error to return. The lookup points into the geometry,
 * which must stay unchanged during a walk.
 */
#include "engine/output/vector_output.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <tuple>
#include <unordered_set>

#include "engine/core/broken_invariant.h"
#include "engine/core/numeric.h"
#include "engine/exact/big_integer.h"
#include "engine/exact/decimal_format.h"
#include "engine/exact/extended_arithmetic.h"

namespace quillory::vector_output {

namespace {

// Upper bound for sizes and cubic slots; it makes the int32 casts at the end of validation
// lossless.
constexpr std::uint64_t kInt32Max = 2147483647;

std::string with_name(std::string_view consumer, std::string_view rest) {
  std::string text(consumer);
  text += rest;
  return text;
}

// Rejects -1 like any other negative value, so callers that accept -1 as "no region" test for it
// separately.
bool in_regions(std::int64_t value, std::size_t count) {
  return value >= 0 && static_cast<std::uint64_t>(value) < count;
}

}  // namespace

// ---------------------------------------------------------------------------
// Validation

std::expected<ValidatedOutput, VectorOutputError> read_vector_output(const OutputRequest& request,
                                                                     std::string_view consumer) {
  check_invariant(request.geometry != nullptr, "vector output request without geometry");
  const FittedGeometry& geometry = *request.geometry;

  // Without an output size the drawing keeps the source size: a 640 by 480 source gives a 640 by
  // 480 output.
  const std::uint64_t output_width = request.output_size ? request.output_size->first : request.source_width;
  const std::uint64_t output_height = request.output_size ? request.output_size->second : request.source_height;
  for (std::uint64_t v : {request.source_width, request.source_height, output_width, output_height}) {
    if (v < 1 || v > kInt32Max) {
      return output_fail(
          with_name(consumer, " needs positive int32 source dimensions and both output dimensions or neither."));
    }
  }

  // An empty cubic list is accepted, since a graph may consist of straight edges alone.
  if (geometry.nodes.empty() || geometry.regions.empty() || geometry.cubic_storage_slots > kInt32Max) {
    return output_fail(with_name(consumer, " needs a completed fitted graph."));
  }
  for (const FitNode& node : geometry.nodes) {
    if (!std::isfinite(node.x) || !std::isfinite(node.y)) {
      return output_fail(with_name(consumer, " needs finite node coordinates."));
    }
  }

  // Filled while the cubics are checked and then used to check the edges, so this loop has to run
  // before the one over the regions.
  std::unordered_set<std::uint64_t> cubic_ids;
  cubic_ids.reserve(geometry.cubics.size());
  for (const Cubic& cubic : geometry.cubics) {
    // The insert runs only for an index within the slots and reports a duplicate through its
    // second member. With 5 slots, ids 0 and 4 pass, while a second 4 or a 5 fails. Gaps between
    // ids are allowed.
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
    // Signed, because the edge indices compared with it are signed and may still be negative here.
    const auto n = static_cast<std::int64_t>(region.contour.size());
    for (const FitEdge& edge : region.edges) {
      bool good = edge.shape >= 0 && edge.shape <= 2 &&
                  (edge.neighbor == -1 || in_regions(edge.neighbor, region_count)) && edge.from_index >= 0 &&
                  edge.from_index < n && edge.to_index >= 0 && edge.to_index < n;
      // The contour is indexed only after both positions proved to be in range. Each edge names
      // its ends twice, by contour position and by node id, and the two must agree: in contour {7,
      // 9, 12}, from_index 1 requires from_node 9.
      if (good) {
        good = edge.from_node >= 0 && static_cast<std::uint64_t>(edge.from_node) == region.contour[edge.from_index] &&
               edge.to_node >= 0 && static_cast<std::uint64_t>(edge.to_node) == region.contour[edge.to_index];
      }
      // The meaning of segment depends on the shape. For a curve it is a cubic id; for a straight
      // edge it is the contour position where the edge starts, and the edge covers exactly one
      // contour step. With 4 contour nodes, an edge from position 3 must end at position 0.
      // emit_edge relies on this when it finds the end node from segment alone.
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
  // One bit per region in 32-bit words, rounded up: 40 regions need 2 words, and region 37 is bit
  // 5 of word 1. Listing a region twice sets the same bit again.
  if (!request.hidden_regions.empty()) {
    out.hidden.words.assign((region_count + 31) / 32, 0);
    out.hidden.bit_count = region_count;
    for (std::int64_t r : request.hidden_regions) {
      out.hidden.words[static_cast<std::size_t>(r) / 32] |= 1u << (static_cast<std::uint64_t>(r) % 32);
    }
  }
  out.source_width = static_cast<std::int32_t>(request.source_width);
  out.source_height = static_cast<std::int32_t>(request.source_height);
  out.output_width = static_cast<std::int32_t>(output_width);
  out.output_height = static_cast<std::int32_t>(output_height);
  out.thin_stroke = request.thin_stroke;
  out.layout = request.layout;
  return out;
}

// ---------------------------------------------------------------------------
// Shape assembly

OutputShapes assemble_output_shapes(const FittedGeometry& geometry) {
  // Holes are not stored in the geometry; they are pieced together from the edges on which
  // children face their parent. Expects parents that are -1 or valid region indices.
  const std::size_t region_count = geometry.regions.size();
  OutputShapes shapes;
  shapes.children.resize(region_count);
  shapes.holes.resize(region_count);

  for (std::size_t r = 0; r < region_count; ++r) {
    const std::int32_t parent = geometry.regions[r].parent;
    if (parent == -1) continue;
    check_invariant(parent >= 0 && static_cast<std::size_t>(parent) < region_count, "region parent out of range");
    shapes.children[static_cast<std::size_t>(parent)].push_back(r);
  }

  // A stretch of consecutive edges of one child that all face the parent, with the nodes where it
  // begins and ends.
  struct Run {
    std::vector<EdgeRef> edges;
    std::int64_t from = 0;
    std::int64_t to = 0;
  };
  for (std::size_t p = 0; p < region_count; ++p) {
    std::vector<Run> runs;
    for (std::uint64_t c : shapes.children[p]) {
      const FitRegion& child = geometry.regions[c];
      Run current;
      // The edge list is scanned from its first edge without wrapping. If edges 0, 2 and 3 of a
      // child face the parent, this gives the runs {0} and {2, 3}; the chaining below can join
      // them again through their shared node.
      for (std::size_t e = 0; e < child.edges.size(); ++e) {
        const FitEdge& edge = child.edges[e];
        if (edge.neighbor == static_cast<std::int64_t>(p)) {
          if (current.edges.empty()) current.from = edge.from_node;
          current.edges.push_back({c, e});
          current.to = edge.to_node;
        } else if (!current.edges.empty()) {
          runs.push_back(std::move(current));
          // A moved-from run has no dependable contents, so a fresh one is needed before the next
          // stretch starts.
          current = Run{};
        }
      }
      if (!current.edges.empty()) runs.push_back(std::move(current));
    }
    if (runs.empty()) continue;

    // Every run that starts at a node, in the order found: at a pinch point
    // the boundary passes a node twice, and each pass must be kept.
    std::unordered_map<std::int64_t, std::vector<std::size_t>> starts;
    for (std::size_t j = 0; j < runs.size(); ++j) starts[runs[j].from].push_back(j);
    std::vector<bool> used(runs.size(), false);
    // Gives the earliest found run that starts at the node and is not yet part of a hole, which
    // keeps the result independent of hash order.
    auto unused_from = [&](std::int64_t node) -> std::optional<std::size_t> {
      const auto it = starts.find(node);
      if (it == starts.end()) return std::nullopt;
      for (std::size_t j : it->second) {
        if (!used[j]) return j;
      }
      return std::nullopt;
    };

    // Each run ends up in exactly one hole. With run 0 from node 1 to 5 and run 1 from node 5 to
    // 1, the hole starts at run 0, continues with run 1 and closes at node 1. Marking runs as used
    // also guarantees that the inner loop ends.
    for (std::size_t i = 0; i < runs.size(); ++i) {
      if (used[i]) continue;
      std::vector<EdgeRef> hole;
      const std::int64_t origin = runs[i].from;
      std::size_t v = i;
      while (true) {
        used[v] = true;
        hole.insert(hole.end(), runs[v].edges.begin(), runs[v].edges.end());
        // Back at the hole's first node: the loop is closed; any other run
        // through this node starts a hole of its own.
        if (runs[v].to == origin) break;
        const auto next = unused_from(runs[v].to);
        // No run continues from here; the edges gathered so far are still kept as a hole.
        if (!next) break;
        v = *next;
      }
      shapes.holes[p].push_back(std::move(hole));
    }
  }

  // The map only finds a colour's group; the groups vector holds them in order of first
  // appearance, so the output order does not depend on hashing. Alpha is part of the key, so equal
  // colours with different alpha form separate groups.
  std::unordered_map<std::uint32_t, std::size_t> group_of;
  std::vector<std::vector<std::uint64_t>> groups;
  for (std::size_t r = 0; r < region_count; ++r) {
    const std::uint32_t key = std::bit_cast<std::uint32_t>(geometry.regions[r].bgra);
    const auto [it, inserted] = group_of.try_emplace(key, groups.size());
    if (inserted) groups.emplace_back();
    groups[it->second].push_back(r);
  }
  shapes.color_order.reserve(region_count);
  for (const auto& group : groups) {
    for (std::size_t k = 0; k < group.size(); ++k) {
      // Regions coloured A, B, A give the order 0 first, 2 last, 1 sole. The walk opens and closes
      // groups by these markers.
      std::uint8_t marker = kGroupMiddle;
      if (group.size() == 1)
        marker = kGroupSole;
      else if (k == 0)
        marker = kGroupFirst;
      else if (k + 1 == group.size())
        marker = kGroupLast;
      shapes.color_order.emplace_back(group[k], marker);
    }
  }
  return shapes;
}

// ---------------------------------------------------------------------------
// Walk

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
    std::array<double, 8> points = *it->second;
    // Two reversals cancel out: a backward curve walked in reverse is sent in its stored order.
    // Otherwise, either one alone swaps the four points end for end, keeping each x before its y.
    const bool against_storage = reversed != (edge.shape == kEdgeCurveBackward);
    if (against_storage) {
      points = {points[6], points[7], points[4], points[5], points[2], points[3], points[0], points[1]};
    }
    return writer.cubic(points, start, against_storage);
  }
  check_invariant(edge.shape == kEdgeStraight && edge.segment >= 0, "edge shape out of range");
  const std::size_t n = region.contour.size();
  const auto position = static_cast<std::size_t>(edge.segment);
  const FitNode& a = checked_at(geometry.nodes, checked_at(region.contour, position));
  const FitNode& b = checked_at(geometry.nodes, checked_at(region.contour, (position + 1) % n));
  return reversed ? writer.line(b, a, start) : writer.line(a, b, start);
}

VoidOutput emit_hole(const FittedGeometry& geometry, const CubicMap& cubics, const std::vector<EdgeRef>& hole,
                     VectorWriter& writer) {
  std::uint8_t start = kStartHole;
  // Both the edge list and each edge are reversed, so that ends still meet while the hole runs
  // against its children's outlines. Reversing only one of them would break the path.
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
  for (const Cubic& cubic : geometry.cubics) cubics.emplace(cubic.index, &cubic.points);
  const OutputShapes shapes = assemble_output_shapes(geometry);

  const std::size_t region_count = geometry.regions.size();
  if (region_count == 0) return {};
  const std::uint8_t layout = output.layout;

  // -1 makes the first step of the main loop report progress.
  std::int32_t last = -1;
  bool any_hole = false;
  for (const auto& holes : shapes.holes) any_hole = any_hole || !holes.empty();
  if (layout != kLayoutStacked && writer.underlays_holes() && any_hole) {
    if (auto r = writer.progress(6); !r) return r;
    // Marks each region that is hidden or has alpha below 251, together with its ancestors.
    // Climbing stops at a marked region because its ancestors were marked on an earlier climb.
    std::vector<bool> marked(region_count, false);
    for (std::size_t r = 0; r < region_count; ++r) {
      if (geometry.regions[r].bgra[3] > 250 && !output.hidden.contains(r)) continue;
      std::int64_t v = static_cast<std::int64_t>(r);
      while (v != -1 && !checked_at(marked, static_cast<std::size_t>(v))) {
        marked[static_cast<std::size_t>(v)] = true;
        v = geometry.regions[static_cast<std::size_t>(v)].parent;
      }
    }
    for (std::size_t u = 0; u < region_count; ++u) {
      if (geometry.regions[u].bgra[3] < 251 || output.hidden.contains(u)) continue;
      for (const auto& hole : shapes.holes[u]) {
        // An underlay would show through a translucent or hidden region, so one marked region on
        // the hole's edge rules it out. Skipping empty holes also avoids a division by zero.
        bool skip = hole.empty();
        std::array<std::uint64_t, 3> sums{};
        for (const EdgeRef& ref : hole) {
          if (checked_at(marked, ref.region)) skip = true;
          const Bgra& c = checked_at(geometry.regions, ref.region).bgra;
          for (int k = 0; k < 3; ++k) sums[k] += c[k];
        }
        if (skip) continue;
        const std::uint64_t k = hole.size();
        // Average colour of the bordering children, counted once per edge, so a child with more
        // edges weighs more. Adding half the count rounds to nearest: a sum of 500 over 3 edges
        // gives 501 / 3 = 167.
        const Bgra colour{static_cast<std::uint8_t>((sums[0] + k / 2) / k),
                          static_cast<std::uint8_t>((sums[1] + k / 2) / k),
                          static_cast<std::uint8_t>((sums[2] + k / 2) / k), 255};
        if (auto r = writer.begin_shape(colour, false); !r) return r;
        if (auto r = emit_hole(geometry, cubics, hole, writer); !r) return r;
        if (auto r = writer.end_shape(colour, false); !r) return r;
      }
    }
    // Step 0 works out to 6 percent, which was already reported before the underlays.
    last = 0;
  }

  for (std::size_t m = 0; m < region_count; ++m) {
    if (m % 4 == 0) {
      // At most about 50 steps, checked at every fourth region. With 1000 regions, region 12 is
      // the first to reach step 1, reported as 7 percent; step 50 gives 96.
      const auto v = saturating_cast<std::int32_t>(
          std::trunc(static_cast<double>(m) * 50.0 / static_cast<double>(region_count) + 0.5));
      if (v != last) {
        const double percent =
            std::trunc((static_cast<double>(v) / 50.0 * 0.9066610001027584 + 0.0565590001642704) * 100.0 + 0.5);
        if (auto r = writer.progress(saturating_cast<std::int32_t>(percent)); !r) return r;
        last = v;
      }
    }
    std::size_t region_index = m;
    std::uint8_t marker = kGroupSole;
    if (layout == kLayoutGroupedCutouts) {
      const auto& entry = checked_at(shapes.color_order, m);
      region_index = static_cast<std::size_t>(entry.first);
      marker = entry.second;
    }
    const FitRegion& region = checked_at(geometry.regions, region_index);
    // A colour group shares one alpha, so this skips a group as a whole and leaves no group open.
    if (region.bgra[3] < writer.min_alpha()) continue;
    const bool grouped = layout == kLayoutGroupedCutouts;
    if (grouped && (marker == kGroupFirst || marker == kGroupSole)) {
      if (auto r = writer.begin_group(region.bgra); !r) return r;
    }
    // Tested inside the group calls, so a group is opened and closed even when its first or last
    // region is hidden.
    if (!output.hidden.contains(region_index)) {
      const auto& holes = checked_at(shapes.holes, region_index);
      const bool has_holes = layout != kLayoutStacked && !holes.empty();
      if (auto r = writer.begin_shape(region.bgra, has_holes); !r) return r;
      for (std::size_t e = 0; e < region.edges.size(); ++e) {
        if (auto r = emit_edge(geometry, cubics, region_index, e, false, e == 0 ? kStartOuter : kStartNone, writer);
            !r) {
          return r;
        }
      }
      if (layout != kLayoutStacked) {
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
