#include "engine/smooth/smoothing_repair.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <emmintrin.h>

#include "engine/core/broken_invariant.h"
#include "engine/core/json_read.h"
#include "engine/smooth/largest_magnitude.h"

namespace quillory::smoothing_repair {
namespace {

using Vec = std::array<double, 2>;

Vec sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1]}; }
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1]; }
double cross(const Vec& u, const Vec& v) { return u[0] * v[1] - u[1] * v[0]; }

// Walks along a contour fetch the position this many nodes on ahead: a
// contour's nodes lie anywhere in the node list.
constexpr std::size_t kPositionsAhead = 16;

// Scaled to unit length when it has any length; a zero vector stays zero.
Vec unit(const Vec& v) {
  const double q = dot(v, v);
  if (q > 0) {
    const double s = 1 / std::sqrt(q);
    return {v[0] * s, v[1] * s};
  }
  return v;
}

// Point p against segment from o along direction u of length len: does p
// lie on the segment (within 1e-4 of its line) or on either end?
bool touches(const Vec& p, const Vec& o, const Vec& end, const Vec& u, double len) {
  const Vec d = sub(p, o);
  if (!(std::abs(d[1] * u[0] - u[1] * d[0]) < 1e-4)) return false;
  const double along = d[0] * u[0] + d[1] * u[1];
  if (0 <= along && along <= len) return true;
  if (dot(d, d) < 1e-8) return true;
  const Vec de = sub(p, end);
  return dot(de, de) < 1e-8;
}

// A segment's bounding box, widened on the far sides by the margin that
// leaves room for rounding in the tests of `crossing_near`: segments whose
// boxes lie apart can neither touch (within 1e-4) nor cross.
struct Box {
  double low_x, high_x, low_y, high_y;  // high sides with the margin
};

inline Box box_of(const Vec& p0, const Vec& p1) {
  constexpr double margin = 1e-3;
  return {std::min(p0[0], p1[0]), std::max(p0[0], p1[0]) + margin, std::min(p0[1], p1[1]),
          std::max(p0[1], p1[1]) + margin};
}

inline bool apart(const Box& a, const Box& b) {
  return a.high_x < b.low_x || b.high_x < a.low_x || a.high_y < b.low_y || b.high_y < a.low_y;
}

// A box on a grid of 16-bit steps (a power of two per pixel, as fine as the
// positions' extent allows): the lower sides rounded down, then the negated
// upper ones rounded up, so that one comparison of four lanes tells whether
// two boxes are apart, and boxes apart on the grid are apart exactly too.
// A side off the grid gives a box apart from none.
using GridBox = std::array<std::int16_t, 4>;
constexpr double kGridLimit = 32767;
constexpr GridBox kEverywhere{-32768, -32768, -32768, -32768};
constexpr GridBox kFacingNothing{32767, 32767, 32767, 32767};

// The grid's steps per pixel for positions within `extent` of the origin.
double grid_scale(double extent) {
  if (!(extent > 0 && extent < 1e300)) return 1;
  int exponent = 0;
  std::frexp(32000 / extent, &exponent);
  return std::ldexp(1.0, exponent - 1);
}

// The four sides on the grid: lower sides down, upper up, the second pair negated.
template <class Lower, class Upper>
bool on_grid(const Box& b, double scale, Lower lower, Upper upper, GridBox& out) {
  const double sides[4] = {lower(b.low_x * scale), lower(b.low_y * scale), upper(b.high_x * scale),
                           upper(b.high_y * scale)};
  for (const double side : sides)
    if (!(side >= -kGridLimit && side <= kGridLimit)) return false;
  out = {static_cast<std::int16_t>(sides[0]), static_cast<std::int16_t>(sides[1]), static_cast<std::int16_t>(-sides[2]),
         static_cast<std::int16_t>(-sides[3])};
  return true;
}

// Function objects rather than functions, so that the rounding is inlined
// into `on_grid` instead of called through a pointer for every side.
constexpr auto grid_down = [](double v) { return std::floor(v); };
constexpr auto grid_up = [](double v) { return std::ceil(v); };

GridBox grid_box(const Box& b, double scale) {
  GridBox out;
  return on_grid(b, scale, grid_down, grid_up, out) ? out : kEverywhere;
}
// The other box's sides as `grid_apart` compares them with a GridBox: upper
// sides up, then the negated lower ones down.
GridBox facing(const Box& b, double scale) {
  const Box swapped{b.high_x, b.low_x, b.high_y, b.low_y};
  GridBox out;
  return on_grid(swapped, scale, grid_up, grid_down, out) ? out : kFacingNothing;
}

// `facing` of the box that `grid_box` put on the grid as `sides`: the same
// rounded sides, the pairs swapped and negated.
GridBox facing_of(const GridBox& sides) {
  if (sides == kEverywhere) return kFacingNothing;
  return {static_cast<std::int16_t>(-sides[2]), static_cast<std::int16_t>(-sides[3]),
          static_cast<std::int16_t>(-sides[0]), static_cast<std::int16_t>(-sides[1])};
}

// `facing(a)` against `grid_box(b)`: true only when apart(a, b).
inline bool grid_apart(__m128i a, const GridBox& b) {
  const __m128i other = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b.data()));
  return (_mm_movemask_epi8(_mm_cmplt_epi16(a, other)) & 0xff) != 0;
}

// `crossing` of segments whose boxes are not apart.
int crossing_near(const Vec& a0, const Vec& a1, const Vec& b0, const Vec& b1) {
  const Vec da = sub(a1, a0), db = sub(b1, b0);
  const double den = db[1] * da[0] - da[1] * db[0];
  if (den == 0) return 0;
  const int s = den >= 0 ? 1 : -1;
  const Vec ua = unit(da), ub = unit(db);
  const double len_a = std::sqrt(dot(da, da)), len_b = std::sqrt(dot(db, db));
  if (touches(a0, b0, b1, ub, len_b)) return s;
  if (touches(a1, b0, b1, ub, len_b)) return s;
  if (touches(b0, a0, a1, ua, len_a)) return s;
  if (touches(b1, a0, a1, ua, len_a)) return s;
  const Vec q = sub(a0, b0);
  double t = cross(db, q), u = cross(da, q);
  if (den < 0) {
    t = -t;
    u = -u;
  }
  const double limit = std::abs(den);
  return (t > 0 && u > 0 && t < limit && u < limit) ? 2 * s : 0;
}

}  // namespace

int crossing(double a0x, double a0y, double a1x, double a1y, double b0x, double b0y, double b1x, double b1y) {
  const Vec a0{a0x, a0y}, a1{a1x, a1y}, b0{b0x, b0y}, b1{b1x, b1y};
  return apart(box_of(a0, a1), box_of(b0, b1)) ? 0 : crossing_near(a0, a1, b0, b1);
}

ContourRepair::ContourRepair(std::size_t region_count, NearbyEdges nearby_edges)
    : owned_(std::make_shared<const NearbyEdges>(std::move(nearby_edges))),
      nearby_(owned_.get()),
      probes_(region_count, Vec{0, 0}),
      windings_(region_count, 0) {}

ContourRepair::ContourRepair(std::size_t region_count, const NearbyEdges* borrowed_edges)
    : nearby_(borrowed_edges), probes_(region_count, Vec{0, 0}), windings_(region_count, 0) {
  check_invariant(borrowed_edges != nullptr, "crossing repair borrows existing lists");
}

std::int32_t ContourRepair::seed_winding(const RepairView& view, std::size_t r, std::size_t k) {
  const auto& contour = checked_at(view.geometry.regions, r).contour;
  const std::size_t n = contour.size();
  check_invariant(n > 0, "crossing repair needs nonempty contours");
  // Positions are below n here; a plain check, as this runs once per edge.
  const auto at = [&](std::size_t position) -> const Vec& {
    const std::uint64_t id = contour[position];
    check_invariant(id < view.positions.size(), "crossing repair contour nodes exist");
    return view.positions[id];
  };
  k %= n;
  const Vec base = at(k);
  const Vec ua = unit(sub(at((k + n - 1) % n), base));
  const Vec uc = unit(sub(at((k + 1) % n), base));
  const Vec d{ua[1] - uc[1], uc[0] - ua[0]};
  const Vec w{ua[0] + uc[0], ua[1] + uc[1]};
  Vec probe = d;
  if (dot(w, w) > dot(d, d)) {
    probe = w;
    if (ua[0] * uc[1] > ua[1] * uc[0]) probe = {-w[0], -w[1]};
  }
  probe = unit(probe);
  checked_at(probes_, r) = probe;
  if (n < 3) return 2;

  std::int64_t sum = 0;
  // The edges from position k + 1 round to k - 1, without the two at k.
  std::size_t before = (k + 1) % n;
  for (std::size_t step = 2; step < n; ++step) {
    const std::size_t after = before + 1 == n ? 0 : before + 1;
    if (after + kPositionsAhead < n) {
      const std::uint64_t ahead = contour[after + kPositionsAhead];
      if (ahead < view.positions.size()) __builtin_prefetch(view.positions.data() + ahead);
    }
    const Vec& m = at(before);
    const Vec& nn = at(after);
    before = after;
    const Vec e = sub(nn, m);
    const double den = cross(probe, e);
    if (den == 0) continue;
    if (std::abs(cross(probe, sub(nn, base))) < 1e-4 || std::abs(cross(probe, sub(m, base))) < 1e-4) {
      sum += den > 0 ? 1 : -1;
      continue;
    }
    const Vec q = sub(base, m);
    const double a = cross(e, q), b = cross(probe, q);
    if (den > 0 && a >= 0 && 0 < b && b < den) {
      sum += 2;
    } else if (den < 0 && a <= 0 && den < b && b < 0) {
      sum -= 2;
    }
  }
  if (sum % 2 != 0) return 2;
  return static_cast<std::int32_t>(2 - sum);
}

ContourRepair::EdgeTables ContourRepair::make_tables(const RepairView& view) const {
  const auto& nodes = view.geometry.nodes;
  check_invariant(nodes.size() < kEndElsewhere, "crossing repair node ids fit 31 bits");
  check_invariant(view.positions.size() == nodes.size(), "crossing repair needs one position per node");
  const std::size_t numbered = nearby_->numbered();
  // Two packed coordinates per position.
  static_assert(sizeof(Vec) == 2 * sizeof(double));
  const double extent = smoothing::largest_magnitude(
      {view.positions.empty() ? nullptr : view.positions.front().data(), 2 * view.positions.size()}, pool_.get());
  EdgeTables tables{std::make_unique_for_overwrite<std::uint32_t[]>(numbered),
                    std::make_unique_for_overwrite<GridBox[]>(numbered), grid_scale(extent + 1)};
  // The numbers that name no contour position (past the end of a contour, or
  // of a region the graph lacks) are never ruled out, and fail when read.
  const auto unlisted = [&](std::size_t begin, std::size_t end) {
    std::fill(tables.starts.get() + begin, tables.starts.get() + end, kNoNode);
    std::fill(tables.boxes.get() + begin, tables.boxes.get() + end, kEverywhere);
  };
  std::size_t numbers_seen = 0;
  for (std::size_t q = 0; q < view.geometry.regions.size() && numbers_seen < numbered; ++q) {
    const auto [first, count] = nearby_->region_numbers(q);
    const std::size_t n = view.geometry.regions[q].contour.size();
    unlisted(first + std::min<std::size_t>(count, n), first + count);
    numbers_seen = first + count;
  }
  unlisted(numbers_seen, numbered);
  return tables;
}

void ContourRepair::table_edges(const RepairView& view, std::size_t q, std::size_t a, std::size_t b,
                                EdgeTables& tables) const {
  const auto& contour = view.geometry.regions[q].contour;
  const std::size_t n = contour.size();
  const auto [first, count] = nearby_->region_numbers(q);
  const Vec* pos = view.positions.data();
  for (std::size_t k = a; k < b; ++k) {
    const std::uint64_t from = contour[k], to = contour[(k + 1) % n];
    // Every edge's nodes, listed or not: the tallies read them unchecked.
    check_invariant(from < view.positions.size() && to < view.positions.size(), "crossing repair contour nodes exist");
    if (k >= count) continue;
    if (k + kPositionsAhead < b && contour[k + kPositionsAhead] < view.positions.size())
      __builtin_prefetch(pos + contour[k + kPositionsAhead]);
    const bool end_elsewhere = k + 1 == n || k + 1 == count;
    tables.starts[first + k] = static_cast<std::uint32_t>(from) | (end_elsewhere ? kEndElsewhere : 0);
    tables.boxes[first + k] = grid_box(box_of(pos[from], pos[to]), tables.scale);
  }
}

// The crossings of edges a .. b - 1 of region r with the edges near them,
// into tallies (from edge a on). Each edge's tally reads only positions and
// contours, so the edges of one long contour can be tallied on several threads.
template <bool kTabled>
void ContourRepair::tally(const RepairView& view, const EdgeTables* tables, std::size_t r, std::size_t a, std::size_t b,
                          std::span<Tally> tallies) const {
  const auto& contour = checked_at(view.geometry.regions, r).contour;
  const std::size_t n = contour.size();
  check_invariant(n > 0, "crossing repair needs nonempty contours");
  check_invariant(
      view.penalty_counts.size() == view.geometry.nodes.size() && view.positions.size() == view.geometry.nodes.size(),
      "crossing repair needs one position and penalty count per node");
  // The tables hold checked node ids only; without them every id is checked here.
  const auto pos = [&](std::uint64_t id) -> const Vec& {
    if constexpr (kTabled) {
      return view.positions[id];
    } else {
      return checked_at(view.positions, id);
    }
  };
  // The edge from listed number `number`, its start and end node.
  const auto edge_at = [&](std::uint32_t number) -> std::array<std::uint64_t, 2> {
    if constexpr (kTabled) {
      const std::uint32_t f = tables->starts[number];
      check_invariant(f != kNoNode, "crossing repair lists name contour positions");
      if ((f & kEndElsewhere) == 0) return {f, tables->starts[number + 1] & ~kEndElsewhere};
      const auto [q, k] = nearby_->entry(number);
      const auto& other = view.geometry.regions[q].contour;
      return {f & ~kEndElsewhere, other[(k + 1) % other.size()]};
    } else {
      const auto [q, k] = nearby_->entry(number);
      const auto& other = checked_at(view.geometry.regions, q).contour;
      check_invariant(!other.empty(), "crossing repair needs nonempty contours");
      return {checked_at(other, k), other[(k + 1) % other.size()]};
    }
  };
  // Listed numbers in [own, own + own_count) are positions on r's own contour.
  const auto [own, own_count] = nearby_->region_numbers(r);
  for (std::size_t i = a; i < b; ++i) {
    const std::uint64_t b_node = contour[i];
    const std::uint64_t e = contour[(i + 1) % n];
    const auto listed = nearby_->numbers(b_node);
    check_invariant(listed.size() <= kMaxListed, "crossing repair lists fit a tally");
    if constexpr (kTabled) {
      // The lists and boxes are read in the order of the nodes near each
      // contour node, far apart in memory: the next edges' are fetched ahead.
      // A list's place first, then its bytes, then the boxes it names,
      // each a few edges before it is read.
      if (i + 6 < b) nearby_->prefetch_place(contour[(i + 6) % n]);
      if (i + 3 < b) nearby_->prefetch_list(contour[(i + 3) % n]);
      if (i + 1 < b) {
        for (const std::uint32_t number : nearby_->numbers(e)) __builtin_prefetch(&tables->boxes[number]);
      }
    }
    std::int32_t t = 0;
    bool hit = false;
    const Vec &pb = pos(b_node), &pe = pos(e);
    const Box own_box = box_of(pb, pe);
    // The tables hold this edge's box on the grid where it is listed.
    GridBox own_sides{};
    if constexpr (kTabled)
      own_sides = i < own_count ? facing_of(tables->boxes[own + i]) : facing(own_box, tables->scale);
    const __m128i own_facing = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(own_sides.data()));
    for (const std::uint32_t number : listed) {
      // An edge whose box is apart from this one neither crosses nor
      // touches it, and shares no node with it (nor is the contour's second
      // pass through e), so skipping it changes no tally.
      if constexpr (kTabled) {
        if (grid_apart(own_facing, tables->boxes[number])) continue;
      }
      const auto [f, g] = edge_at(number);
      const bool same = number - own < own_count;
      if (same && g == e) {
        // The contour passes through e a second time: do the two passes cross there?
        const std::uint64_t c2 = contour[(i + 2) % n];
        const std::uint64_t h = contour[(number - own + 2) % n];
        const Vec db = unit(sub(pb, pe)), dc = unit(sub(pos(c2), pe));
        const Vec df = unit(sub(pos(f), pe)), dh = unit(sub(pos(h), pe));
        const int d = crossing(db[0], db[1], dc[0], dc[1], df[0], df[1], dh[0], dh[1]);
        t += d;
        hit |= d != 0;
      } else if (e != g && e != f && b_node != f && b_node != g) {
        const Vec &pf = pos(f), &pg = pos(g);
        if (apart(own_box, box_of(pf, pg))) continue;
        const int d = crossing_near(pb, pe, pf, pg);
        hit |= d != 0;
        if (same) t += d;
      }
    }
    tallies[i - a] = Tally{t, hit};
  }
}

// Which nodes of the region to mark or to record as seen, in contour order,
// from its edges' tallies (tally_of(i) for edge i, asked in order), into
// marks (one per edge). It reads only positions and contours (and sets the
// region's own probe and winding), never the node flags, so regions can be
// planned on any thread.
template <class TallyOf>
void ContourRepair::plan(const RepairView& view, std::size_t r, TallyOf&& tally_of, std::span<Mark> marks) {
  const std::size_t n = marks.size();
  checked_at(windings_, r) = seed_winding(view, r, 0);
  std::int64_t total = 0;
  std::int64_t run = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Tally tallied = tally_of(i);
    total += tallied.turn;
    if (tallied.hit) {
      marks[i] = Mark::kBoth;
    } else if (windings_[r] + total != 0) {
      // The stretch since the seed is inside out.
      marks[i] = Mark::kEnd;
      ++run;
      if (run == 21) {
        windings_[r] = seed_winding(view, r, i);
        total = 0;
        run = -2147483647;
      }
    } else {
      marks[i] = Mark::kSeen;
      run = 0;
    }
  }
}

// Clears the region's marks and sets the planned ones, edge after edge.
// Regions share nodes, so this part runs region after region.
std::int64_t ContourRepair::apply(const RepairView& view, std::size_t r, std::span<const Mark> marks) {
  auto& nodes = view.geometry.nodes;
  const auto& contour = checked_at(view.geometry.regions, r).contour;
  const std::size_t n = contour.size();
  check_invariant(marks.size() == n, "crossing repair plans every edge");
  for (std::uint64_t id : contour) nodes[id].flags &= 0xf0;
  std::int64_t marked = 0;
  const auto mark = [&](std::uint64_t id) {
    Node& node = nodes[id];
    if ((node.flags & kFlagMarked) == 0) ++marked;
    node.flags |= kMark;
    view.penalty_counts[id] = kMarkedPenalty;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t e = contour[(i + 1) % n];
    switch (marks[i]) {
      case Mark::kBoth:
        mark(contour[i]);
        mark(e);
        break;
      case Mark::kEnd: mark(e); break;
      case Mark::kSeen: nodes[e].flags |= kFlagSeen; break;
    }
  }
  return marked;
}

std::int64_t ContourRepair::region(RepairView view, std::size_t r) { return check<false>(view, nullptr, r); }

// The region's edges are tallied a block at a time as the plan goes along,
// so that a long contour needs no tally per edge.
template <bool kTabled>
void ContourRepair::plan_in_blocks(const RepairView& view, const EdgeTables* tables, std::size_t r,
                                   std::span<Mark> marks) {
  const std::size_t n = marks.size();
  std::array<Tally, 256> block;
  std::size_t block_start = 0, block_end = 0;
  plan(
      view, r,
      [&](std::size_t i) {
        if (i >= block_end) {
          block_start = i;
          block_end = std::min(n, i + block.size());
          tally<kTabled>(view, tables, r, block_start, block_end, block);
        }
        return block[i - block_start];
      },
      marks);
}

// One region on the calling thread.
template <bool kTabled>
std::int64_t ContourRepair::check(const RepairView& view, const EdgeTables* tables, std::size_t r) {
  const std::size_t n = checked_at(view.geometry.regions, r).contour.size();
  marks_.resize(n);
  const std::span<Mark> marks(marks_.data(), n);
  plan_in_blocks<kTabled>(view, tables, r, marks);
  return apply(view, r, marks);
}

// On the pool the contours' edges are cut into stretches of about equal
// length, a long contour over several: a task boxes its stretch's edges,
// then, once all are boxed, plans every region it holds whole, tallying its
// edges a block at a time; a region cut by a stretch's start keeps a tally
// per edge and is planned once all its edges are tallied. The marks are
// applied region after region, as one thread applies them.
std::int64_t ContourRepair::all(RepairView view) {
  std::int64_t changes = 0;
  for (auto& count : view.penalty_counts) {
    if (count > 1) {
      --count;
      ++changes;
    }
  }
  const std::size_t regions = view.geometry.regions.size();
  EdgeTables tables = make_tables(view);
  const auto one_by_one = [&] {
    for (std::size_t r = 0; r < regions; ++r) table_edges(view, r, 0, view.geometry.regions[r].contour.size(), tables);
    for (std::size_t r = 0; r < regions; ++r) changes += check<true>(view, &tables, r);
    return changes;
  };
  if (!pool_ || pool_->threads() == 1) return one_by_one();
  first_edge_.resize(regions + 1);
  first_edge_[0] = 0;
  for (std::size_t r = 0; r < regions; ++r) {
    const std::size_t n = view.geometry.regions[r].contour.size();
    // A contour without edges is in no stretch and would go unchecked.
    check_invariant(n > 0, "crossing repair needs nonempty contours");
    first_edge_[r + 1] = first_edge_[r] + n;
  }
  const std::size_t edges = first_edge_.back();
  const std::size_t stretches = WorkPool::split_count(pool_.get(), edges, kEdgesPerTask);
  if (stretches <= 1) return one_by_one();
  // The region holding edge e, in the stretches' numbering.
  const auto region_of_edge = [&](std::size_t e) {
    return static_cast<std::size_t>(std::upper_bound(first_edge_.begin(), first_edge_.end() - 1, e) -
                                    first_edge_.begin() - 1);
  };
  // The regions cut by a stretch's start, ascending, and the places of their
  // tallies: only their edges keep a tally each.
  std::vector<std::size_t> cut;
  std::vector<std::size_t> cut_first{0};
  for (std::size_t c = 1; c < stretches; ++c) {
    const std::size_t begin = c * edges / stretches;
    const std::size_t r = region_of_edge(begin);
    if (first_edge_[r] == begin || (!cut.empty() && cut.back() == r)) continue;
    cut.push_back(r);
    cut_first.push_back(cut_first.back() + first_edge_[r + 1] - first_edge_[r]);
  }
  // Let go with the tables.
  const auto tally_storage = std::make_unique_for_overwrite<Tally[]>(cut_first.back());
  const auto mark_storage = std::make_unique_for_overwrite<Mark[]>(edges);
  const std::span<Mark> marks_all(mark_storage.get(), edges);
  const auto cut_tallies = [&](std::size_t r) {
    const auto k = static_cast<std::size_t>(std::lower_bound(cut.begin(), cut.end(), r) - cut.begin());
    check_invariant(k < cut.size() && cut[k] == r, "crossing repair tallies a cut region per edge");
    return std::span<Tally>(tally_storage.get() + cut_first[k], cut_first[k + 1] - cut_first[k]);
  };
  // A region's stretch of the marks.
  const auto region_marks = [&](std::size_t r) {
    return marks_all.subspan(first_edge_[r], first_edge_[r + 1] - first_edge_[r]);
  };
  // Hands visit(region, a, b) edges a .. b - 1 of each region within
  // stretch c's edges.
  const auto for_region_edges = [&](std::size_t c, const auto& visit) {
    std::size_t begin = c * edges / stretches;
    const std::size_t end = (c + 1) * edges / stretches;
    auto r = region_of_edge(begin);
    for (; begin < end; ++r) {
      const std::size_t first = first_edge_[r], stop = std::min(end, first_edge_[r + 1]);
      visit(r, begin - first, stop - first);
      begin = stop;
    }
  };
  pool_->run(stretches, [&](std::size_t c) {
    for_region_edges(c, [&](std::size_t r, std::size_t a, std::size_t b) { table_edges(view, r, a, b, tables); });
  });
  // Stretch c's regions that end in it are applied once c is tallied, in
  // stretch order, so region after region; the chain moves along while
  // later stretches are still being tallied.
  WorkPool::run_in_order(
      pool_.get(), stretches, stretches,
      [&](std::size_t c, std::size_t) {
        for_region_edges(c, [&](std::size_t r, std::size_t a, std::size_t b) {
          if (a == 0 && b == first_edge_[r + 1] - first_edge_[r]) {
            plan_in_blocks<true>(view, &tables, r, region_marks(r));
          } else {
            tally<true>(view, &tables, r, a, b, cut_tallies(r).subspan(a));
          }
        });
      },
      [&](std::size_t c, std::size_t) {
        for_region_edges(c, [&](std::size_t r, std::size_t a, std::size_t b) {
          if (b != first_edge_[r + 1] - first_edge_[r]) return;
          // Begun in an earlier stretch, the region has all its tallies now.
          if (a != 0) {
            const std::span<const Tally> own = cut_tallies(r);
            plan(
                view, r, [own](std::size_t i) { return own[i]; }, region_marks(r));
          }
          changes += apply(view, r, region_marks(r));
        });
      });
  return changes;
}

bool ContourRepair::invalid(RepairView view, std::span<const std::int32_t> regions) {
  std::int64_t total = 0;
  for (std::int32_t r : regions) {
    check_invariant(r >= 0, "crossing repair region index");
    total += region(view, static_cast<std::size_t>(r));
  }
  return total > 0;
}

RepairNodeState ContourRepair::node_state(const RepairView& view) const {
  RepairNodeState state;
  state.flags.reserve(view.geometry.nodes.size());
  for (const Node& node : view.geometry.nodes) state.flags.push_back(node.flags);
  state.penalty_counts.assign(view.penalty_counts.begin(), view.penalty_counts.end());
  return state;
}

Json ContourRepair::snapshot(const RepairView& view) const {
  const RepairNodeState state = node_state(view);
  Json out = Json::object();
  out["flags"] = state.flags;
  out["penaltyCounts"] = state.penalty_counts;
  Json probes = Json::array();
  for (const Vec& p : probes_) probes.push_back(Json::array({p[0], p[1]}));
  out["probeDirections"] = std::move(probes);
  out["windings"] = windings_;
  return out;
}

}  // namespace quillory::smoothing_repair
