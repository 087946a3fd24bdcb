#pragma once
// Finds where smoothing has made contours cross or touch each other, or turn
// a stretch of a contour inside out, and marks the nodes there: the marks
// switch on the anti-inversion prior and raise the node's penalty count, so
// the next passes of the optimiser pull those nodes back. Nodes are never
// moved here.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "engine/core/json_fwd.h"
#include "engine/core/pixel_input.h"
#include "engine/core/work_pool.h"
#include "engine/smooth/contour_neighborhoods.h"
#include "engine/smooth/contours.h"

namespace quillory::smoothing_repair {

inline constexpr std::uint8_t kFlagQuadratic = 0x10;  // node carries the anti-inversion prior
inline constexpr std::uint8_t kFlagSeen = 0x04;
inline constexpr std::uint8_t kFlagMarked = 0x02;
inline constexpr std::uint8_t kMark = kFlagQuadratic | kFlagSeen | kFlagMarked;
inline constexpr std::uint8_t kMarkedPenalty = 3;

// Per node: (region, contour position) of the samples near it.
using NearbyEdges = contour_neighborhoods::NearbyEdges;

// What every repair operation works on. Positions may differ from the
// nodes' stored x and y (the optimiser's current iterate).
struct RepairView {
  Geometry& geometry;
  std::span<std::uint8_t> penalty_counts;
  std::span<const std::array<double, 2>> positions;
};

struct RepairNodeState {
  std::vector<std::uint8_t> flags;
  std::vector<std::uint8_t> penalty_counts;
  bool operator==(const RepairNodeState&) const = default;
};

// -2..2: 0 apart or parallel, +-1 touching within 1e-4, +-2 properly
// crossing, signed by the turn from segment a to segment b.
int crossing(double a0x, double a0y, double a1x, double a1y, double b0x, double b0y, double b1x, double b1y);

class ContourRepair {
 public:
  ContourRepair(std::size_t region_count, NearbyEdges nearby_edges);
  // Reads lists the caller keeps alive and unchanged for the repair's life:
  // every smoothing phase repairs with the same lists, and a copy per phase
  // would hold them twice at the phase's peak.
  ContourRepair(std::size_t region_count, const NearbyEdges* borrowed_edges);

  // Decays penalty counts above 1 and runs `region` for every region;
  // returns decays plus new marks.
  std::int64_t all(RepairView view);
  // Checks and marks one region's contour; returns the nodes newly marked.
  std::int64_t region(RepairView view, std::size_t r);
  // Runs `region` on each listed region; true when any node was marked.
  bool invalid(RepairView view, std::span<const std::int32_t> regions);
  RepairNodeState node_state(const RepairView& view) const;
  Json snapshot(const RepairView& view) const;

  // Stores the region's probe direction from contour position k and returns
  // the winding seed: 0 for a clean contour with its region on the right.
  std::int32_t seed_winding(const RepairView& view, std::size_t r, std::size_t k);

  const std::vector<std::array<double, 2>>& probe_directions() const { return probes_; }
  const std::vector<std::int32_t>& windings() const { return windings_; }

  // Checks the regions of `all` on the pool's threads (the marks are set
  // region after region as before, so the result is the same).
  void set_work_pool(std::shared_ptr<WorkPool> pool) { pool_ = std::move(pool); }

 private:
  // An edge's crossings with the edges near it: their signed sum along its
  // own contour, and whether any edge crosses or touches it at all.
  struct Tally {
    std::int32_t turn : 31 = 0;
    std::uint32_t hit : 1 = 0;
  };
  // What the plan does at edge i of a contour, from node i to node i + 1, in
  // contour order: mark both its nodes, mark its end, or record the end as seen.
  enum class Mark : std::uint8_t { kSeen, kEnd, kBoth };
  // Lists longer than this could overflow a tally's turn.
  static constexpr std::size_t kMaxListed = std::size_t{1} << 28;
  static constexpr std::uint32_t kNoNode = 0xffffffff;
  // Set on a tabled start node whose end is not the next number's start (the
  // contour's last edge, or the region's last numbered position).
  static constexpr std::uint32_t kEndElsewhere = 0x80000000;

  // What a full check tables for the edge from each listed position, made
  // afresh for each check and let go after it: its start node (kNoNode past
  // a contour's end), whose end is the next number's start unless marked
  // kEndElsewhere, and its box. The smoothing stage's peak falls inside a
  // full check, with the image kernel's working arrays standing, so the
  // tables hold one node per edge rather than two.
  struct EdgeTables {
    std::unique_ptr<std::uint32_t[]> starts;
    std::unique_ptr<std::array<std::int16_t, 4>[]> boxes;
    double scale = 1;  // the boxes' grid steps per pixel
  };
  EdgeTables make_tables(const RepairView& view) const;
  // Tables edges a .. b - 1 of region q where listed, checking their nodes.
  void table_edges(const RepairView& view, std::size_t q, std::size_t a, std::size_t b, EdgeTables& tables) const;
  // With tables, the edges near each edge are tested against their boxes
  // before their nodes are read; without, every listed position is looked
  // up in its contour, checked.
  template <bool kTabled>
  void tally(const RepairView& view, const EdgeTables* tables, std::size_t r, std::size_t a, std::size_t b,
             std::span<Tally> tallies) const;
  template <bool kTabled>
  std::int64_t check(const RepairView& view, const EdgeTables* tables, std::size_t r);
  template <class TallyOf>
  void plan(const RepairView& view, std::size_t r, TallyOf&& tally_of, std::span<Mark> marks);
  template <bool kTabled>
  void plan_in_blocks(const RepairView& view, const EdgeTables* tables, std::size_t r, std::span<Mark> marks);
  std::int64_t apply(const RepairView& view, std::size_t r, std::span<const Mark> marks);
  // Below this many edges a task's hand-off costs more than its crossing tests.
  static constexpr std::size_t kEdgesPerTask = 512;

  std::shared_ptr<const NearbyEdges> owned_;  // empty when the lists are borrowed
  const NearbyEdges* nearby_;                 // owned_ or the borrowed lists; stays put when the repair moves
  std::shared_ptr<WorkPool> pool_;
  std::vector<Mark> marks_;              // one region's plan
  std::vector<std::size_t> first_edge_;  // all's: per region, then the edge count
  std::vector<std::array<double, 2>> probes_;
  std::vector<std::int32_t> windings_;
};

}  // namespace quillory::smoothing_repair
