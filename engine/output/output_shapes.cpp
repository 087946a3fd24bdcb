/*
 * Derives the drawing order from the fitted graph in three passes. Parent links become child
 * lists, the child edges that face the parent are chained into the parent's hole outlines, and
 * regions are grouped by colour. Edges are kept as region and position pairs, so the result stays
 * meaningful only beside the same geometry. The hash maps are only looked up, never walked, so the
 * order follows region and edge numbers alone.
 */
#include "engine/output/output_shapes.h"

#include <algorithm>
#include <bit>
#include <unordered_map>

#include "engine/core/broken_invariant.h"

namespace quillory::vector_output {

OutputShapes assemble_output_shapes(const FittedGeometry& geometry) {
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

  // A stretch of consecutive edges of one child that border the parent, with the nodes where it
  // starts and ends.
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
      for (std::size_t e = 0; e < child.edges.size(); ++e) {
        const FitEdge& edge = child.edges[e];
        // An edge facing anything but the parent ends the run. Neighbours p, p, s, p give two
        // runs, edges 0 to 1 and edge 3; the chaining below rejoins them if edge 3 ends where edge
        // 0 starts.
        if (edge.neighbor == static_cast<std::int64_t>(p)) {
          if (current.edges.empty()) current.from = edge.from_node;
          current.edges.push_back({c, e});
          current.to = edge.to_node;
        } else if (!current.edges.empty()) {
          runs.push_back(std::move(current));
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
    auto unused_from = [&](std::int64_t node) -> std::optional<std::size_t> {
      const auto it = starts.find(node);
      if (it == starts.end()) return std::nullopt;
      for (std::size_t j : it->second) {
        if (!used[j]) return j;
      }
      return std::nullopt;
    };

    // Runs of different children can form one hole, as when siblings touch. Runs 5 to 8 and 8 to 5
    // become a single outline that starts and closes at node 5.
    for (std::size_t i = 0; i < runs.size(); ++i) {
      if (used[i]) continue;
      std::vector<EdgeRef> hole;
      const std::int64_t origin = runs[i].from;
      std::size_t v = i;
      while (true) {
        // Marked before the search for a successor, so each turn consumes a fresh run and the loop
        // must end.
        used[v] = true;
        hole.insert(hole.end(), runs[v].edges.begin(), runs[v].edges.end());
        // Back at the hole's first node: the loop is closed; any other run
        // through this node starts a hole of its own.
        if (runs[v].to == origin) break;
        const auto next = unused_from(runs[v].to);
        if (!next) break;
        v = *next;
      }
      shapes.holes[p].push_back(std::move(hole));
    }
  }

  std::unordered_map<std::uint32_t, std::size_t> group_of;
  std::vector<std::vector<std::uint64_t>> groups;
  for (std::size_t r = 0; r < region_count; ++r) {
    // All four channels form the key, so colours that differ only in alpha fall into different
    // groups. The key is only compared for equality, so byte order does not matter.
    const std::uint32_t key = std::bit_cast<std::uint32_t>(geometry.regions[r].bgra);
    // The size of groups is the index a new group is about to get; for a known colour try_emplace
    // leaves the stored index alone.
    const auto [it, inserted] = group_of.try_emplace(key, groups.size());
    if (inserted) groups.emplace_back();
    groups[it->second].push_back(r);
  }
  shapes.color_order.reserve(region_count);
  for (const auto& group : groups) {
    for (std::size_t k = 0; k < group.size(); ++k) {
      std::uint8_t marker = kGroupMiddle;
      // Tested first, since a lone region is both first and last. Colours A, B, A, A give region 0
      // first, 2 middle, 3 last, then 1 sole.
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

}  // namespace quillory::vector_output
