#include "engine/fit/contour_fitting.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "engine/core/broken_invariant.h"
#include "engine/core/json_read.h"
#include "engine/core/numeric.h"
#include "engine/core/work_pool.h"
#include "engine/fit/fitting.h"

namespace quillory {
namespace {

constexpr std::string_view kNeedsGraph = "Fitting needs shared nodes and completed region contours.";
constexpr std::string_view kNeedsFinite = "Fitting needs finite node coordinates and byte kinds.";
constexpr std::string_view kNeedsRegions =
    "Fitting needs region colors, counts, parents and matching contour boundary records.";
constexpr std::string_view kNeedsContours =
    "Fitting needs existing contour identifiers and valid boundary flags, neighbors and sample counts.";
constexpr std::string_view kSameRegions =
    "Contour replacement must preserve region identities. Use setRegions after region reconstruction.";

std::vector<FitNode> own_nodes(const Geometry& g) {
  std::vector<FitNode> out;
  out.reserve(g.nodes.size());
  for (const Node& n : g.nodes) out.push_back(FitNode{n.x, n.y, -1, n.kind});
  return out;
}

std::vector<FitRegion> own_regions(const Geometry& g) {
  std::vector<FitRegion> out;
  out.reserve(g.regions.size());
  for (const Region& r : g.regions) {
    FitRegion f;
    f.contour = r.contour;
    f.bgra = r.bgra;
    f.pixel_count = r.pixel_count;
    f.color_index = r.color_index;
    f.parent = r.parent;
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- records

Json FitterSnapshot::to_json() const {
  // The fitted geometry's form with the slot availability after the slot count.
  const Json fitted = geometry().to_json();
  try {
    Json j = Json::object();
    j["cubicStorageSlots"] = cubic_storage_slots;
    j["cubicAvailability"] = cubic_availability;
    j["cubics"] = fitted.at("cubics");
    j["nodes"] = fitted.at("nodes");
    j["regions"] = fitted.at("regions");
    return j;
  } catch (const Json::exception&) {
    throw BrokenInvariant("fitter snapshot is serializable");
  }
}

FittedGeometry FitterSnapshot::geometry() const& { return FittedGeometry{cubic_storage_slots, cubics, nodes, regions}; }

FittedGeometry FitterSnapshot::geometry() && {
  return FittedGeometry{cubic_storage_slots, std::move(cubics), std::move(nodes), std::move(regions)};
}

FittingParameters FittingParameters::from_json(const Json& parameters) {
  auto read = [&](std::string_view key) { return json_read::number_or_nan(parameters, key); };
  return FittingParameters{read("BezierFitter::stat_thresh_initial"), read("BezierFitter::stat_thresh_final"),
                           read("BezierFitter::max_iterations")};
}

// ---------------------------------------------------------------- the fitter

std::expected<ContourFitter, InputError> ContourFitter::create(const Geometry& geometry) {
  ContourFitter fitter;
  auto loaded = fitter.set_regions(geometry);
  if (!loaded) return std::unexpected(loaded.error());
  return fitter;
}

std::expected<void, InputError> ContourFitter::set_regions(const Geometry& geometry) {
  auto valid = contour_fitting::validate_geometry(geometry);
  if (!valid) return valid;
  nodes_ = own_nodes(geometry);
  regions_ = own_regions(geometry);
  load_neighbors(geometry);
  ++regions_revision_;
  return {};
}

std::expected<void, InputError> ContourFitter::set_contours(const Geometry& geometry) {
  auto valid = contour_fitting::validate_geometry(geometry);
  if (!valid) return valid;
  if (geometry.regions.size() != regions_.size()) return pixel_input::fail(kSameRegions);
  std::vector<FitRegion> regions = own_regions(geometry);
  for (std::size_t i = 0; i < regions.size(); ++i) regions[i].edges = std::move(regions_[i].edges);
  regions_ = std::move(regions);
  load_neighbors(geometry);
  ++regions_revision_;
  nodes_ = own_nodes(geometry);
  return {};
}

void ContourFitter::load_neighbors(const Geometry& geometry) {
  std::size_t count = 0;
  for (const Region& r : geometry.regions) {
    for (std::size_t j = 0; j < r.boundary.size(); ++j) count += j == 0 || r.boundary[j][1] != r.boundary[j - 1][1];
  }
  std::vector<NeighborRun> runs;
  runs.reserve(count);
  std::vector<std::size_t> first;
  first.reserve(geometry.regions.size() + 1);
  for (const Region& r : geometry.regions) {
    first.push_back(runs.size());
    for (std::size_t j = 0; j < r.boundary.size(); ++j) {
      if (j == 0 || r.boundary[j][1] != r.boundary[j - 1][1])
        runs.push_back({static_cast<std::uint32_t>(j), r.boundary[j][1]});
    }
  }
  first.push_back(runs.size());
  neighbor_runs_ = std::move(runs);
  first_run_ = std::move(first);
}

namespace {

// The filled slots that `keep` accepts, in slot order, written over `cubics`
// in a list of exactly their number.
template <class Keep>
void list_filled_cubics(const std::vector<std::optional<CubicPoints>>& slots, std::vector<Cubic>& cubics,
                        const Keep& keep) {
  cubics.clear();
  std::size_t count = 0;
  for (std::size_t i = 0; i < slots.size(); ++i) count += slots[i] && keep(i) ? 1 : 0;
  cubics.reserve(count);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const auto& slot = slots[i];
    if (!slot || !keep(i)) continue;
    Cubic c;
    c.index = i;
    for (std::size_t k = 0; k < 4; ++k) {
      c.points[2 * k] = (*slot)[k].x;
      c.points[2 * k + 1] = (*slot)[k].y;
    }
    cubics.push_back(c);
  }
}

void list_availability(const std::vector<std::optional<CubicPoints>>& slots, std::vector<std::uint8_t>& out) {
  out.clear();
  out.reserve(slots.size());
  for (const auto& slot : slots) out.push_back(slot ? 1 : 0);
}

}  // namespace

FitterSnapshot ContourFitter::snapshot() const {
  FitterSnapshot s;
  s.cubic_storage_slots = cubic_slots_.size();
  list_cubics(s.cubics, s.cubic_availability);
  // The nodes and the regions' lists are shared with the fitter, which
  // never writes a shared list: a later run or load gives the fitter lists
  // of its own and leaves this copy as it is.
  s.nodes = nodes_;
  s.regions = regions_;
  return s;
}

void ContourFitter::list_cubics(std::vector<Cubic>& cubics, std::vector<std::uint8_t>& availability) const {
  list_filled_cubics(cubic_slots_, cubics, [](std::size_t) { return true; });
  list_availability(cubic_slots_, availability);
}

std::vector<std::uint8_t> ContourFitter::cubic_availability() const {
  std::vector<std::uint8_t> out;
  list_availability(cubic_slots_, out);
  return out;
}

std::vector<FitNode>& ContourFitter::writable_nodes() {
  // A report may have shared the nodes with the shown result: they are copied
  // then, into the list that result held before, which the result has let go
  // of by now, so that a watched run does not allocate a list per report.
  if (nodes_.shared()) {
    if (spare_nodes_.shared()) spare_nodes_ = SharedList<FitNode>();
    spare_nodes_.mutate() = nodes_.list();
    std::swap(nodes_, spare_nodes_);
  }
  return nodes_.mutate();
}

namespace contour_fitting {

std::expected<void, InputError> validate_geometry(const Geometry& geometry) {
  if (geometry.nodes.empty() || geometry.regions.empty()) return pixel_input::fail(kNeedsGraph);
  for (const Node& n : geometry.nodes) {
    if (!std::isfinite(n.x) || !std::isfinite(n.y)) return pixel_input::fail(kNeedsFinite);
  }
  const auto region_count = static_cast<std::int64_t>(geometry.regions.size());
  for (const Region& r : geometry.regions) {
    if (r.pixel_count <= 0 || r.color_index < 0 || r.parent < -1 || r.parent >= region_count || r.contour.size() < 3 ||
        r.boundary.size() != r.contour.size() || r.contour.size() > std::numeric_limits<std::uint32_t>::max()) {
      return pixel_input::fail(kNeedsRegions);
    }
    for (std::size_t j = 0; j < r.contour.size(); ++j) {
      const BoundaryRecord& b = r.boundary[j];
      if (r.contour[j] >= geometry.nodes.size() || static_cast<std::uint32_t>(b[0]) > 255 || b[1] < -1 ||
          b[1] >= region_count || b[2] <= 0) {
        return pixel_input::fail(kNeedsContours);
      }
    }
  }
  return {};
}

}  // namespace contour_fitting

// ---------------------------------------------------------------- the run

namespace {

constexpr std::string_view kBadParameters =
    "Fitting needs positive finite thresholds with a finite ratio and a nonnegative int32 iteration count.";

std::int32_t percent_of(double fraction) { return saturating_cast<std::int32_t>(std::floor(100 * fraction + 0.5)); }

double region_fraction(std::int32_t k) {
  if (k <= 0) return 0.00572500005364418;
  if (k >= 50) return 0.9383379817008972;
  return (k / 50.0) * 0.932612981647253 + 0.00572500005364418;
}

// Reports progress; steps 3 and -2 skip a report that repeats the last one.
class Reporter {
 public:
  Reporter(const FittingCallback& callback, const ContourFitter& fitter) : callback_(callback), fitter_(fitter) {}

  std::expected<void, InputError> report(std::int32_t step, double fraction, std::int32_t iteration = 0) {
    if (!callback_) return {};
    return callback_(FittingProgress{fraction, 10, step, iteration, percent_of(fraction)}, fitter_);
  }
  std::expected<void, InputError> report_once(std::int32_t step, double fraction) {
    if (last_ && last_->first == step && last_->second == 0) return {};
    last_ = std::pair{step, 0};
    return report(step, fraction);
  }

 private:
  const FittingCallback& callback_;
  const ContourFitter& fitter_;
  std::optional<std::pair<std::int32_t, std::int32_t>> last_;
};

std::size_t position_index(std::int64_t position, std::size_t n) {
  return static_cast<std::size_t>(euclid_rem(position, static_cast<std::int64_t>(n)));
}

FitNode& node_at(std::vector<FitNode>& nodes, std::span<const std::uint64_t> contour, std::int64_t position) {
  return checked_at(nodes, checked_at(contour, position_index(position, contour.size())));
}

// The edges of one region from the kinds and slots a run left.
using NeighborRun = ContourFitter::NeighborRun;

std::vector<FitEdge> build_edges(const std::vector<FitNode>& nodes, const FitRegion& region,
                                 std::span<const NeighborRun> runs,
                                 const std::vector<std::optional<CubicPoints>>& slots) {
  // Read through a view: the list's items sit behind its shared block.
  const std::span<const std::uint64_t> contour = region.contour;
  const auto n = static_cast<std::int64_t>(contour.size());
  auto id = [&](std::int64_t p) { return contour[position_index(p, contour.size())]; };
  auto node = [&](std::int64_t p) -> const FitNode& { return checked_at(nodes, id(p)); };
  // The run that holds the position: the last one starting at or before it.
  check_invariant(!runs.empty() && runs.front().start == 0,
                  "a fitted outline's neighbours start at its first position");
  auto neighbor = [&](std::int64_t p) {
    const auto at = static_cast<std::uint32_t>(position_index(p, contour.size()));
    const auto after = std::upper_bound(runs.begin(), runs.end(), at,
                                        [](std::uint32_t q, const NeighborRun& run) { return q < run.start; });
    return std::prev(after)->neighbor;
  };

  std::int64_t start = 0;
  if (node(0).kind == kFitCurveInterior) {
    start = -1;
    for (std::int64_t p = n - 1; p >= 0; --p) {
      if (node(p).kind != kFitCurveInterior) {
        start = p;
        break;
      }
    }
    check_invariant(start >= 0, "a fitted contour has a curve end");
  }
  // Every position that is not a curve interior starts one edge: a straight
  // one to the next position, or the curve through the interiors after it.
  std::vector<FitEdge> edges;
  std::size_t edge_count = 0;
  for (std::uint64_t k : contour) edge_count += checked_at(nodes, k).kind != kFitCurveInterior ? 1 : 0;
  edges.reserve(edge_count);
  for (std::int64_t p = start; p < start + n;) {
    const auto from = static_cast<std::int64_t>(position_index(p, contour.size()));
    if (node(p).kind == kFitCurveInterior) {
      std::int64_t end = p + 1;
      while (node(end).kind == kFitCurveInterior) {
        ++end;
        check_invariant(end - p <= n, "a fitted contour has a curve end");
      }
      const std::int32_t slot = node(p).cubic;
      check_invariant(slot >= 0 && static_cast<std::size_t>(slot) < slots.size() && slots[slot].has_value(),
                      "a curve interior names a filled cubic slot");
      const FitNode& first = node(p - 1);
      const FitPoint stored = (*slots[slot])[0];
      constexpr double kSamePoint = 9.999999974752427e-7;
      const bool backward = std::abs(stored.x - first.x) > kSamePoint || std::abs(stored.y - first.y) > kSamePoint;
      edges.push_back(FitEdge{slot, backward ? kEdgeCurveBackward : kEdgeCurveForward, neighbor(p),
                              static_cast<std::int64_t>(id(p - 1)), static_cast<std::int64_t>(id(end)),
                              static_cast<std::int64_t>(position_index(p - 1, contour.size())),
                              static_cast<std::int64_t>(position_index(end, contour.size()))});
      p = end;
      continue;
    }
    if (node(p + 1).kind != kFitCurveInterior) {
      edges.push_back(FitEdge{from, kEdgeStraight, neighbor(p), static_cast<std::int64_t>(id(p)),
                              static_cast<std::int64_t>(id(p + 1)), from,
                              static_cast<std::int64_t>(position_index(p + 1, contour.size()))});
    }
    ++p;
  }
  return edges;
}

// A stretch of free nodes between two stops (nodes that are not free, or
// the node it was found from met again): positions s .. e of the region's
// contour, s in 0 .. n - 1 and e past s by at most n.
struct PlannedInterval {
  std::size_t region = 0;
  std::int64_t s = 0;
  std::int64_t e = 0;
};

// Partitions per pool task and per batch: a batch is partitioned on the
// threads before its regions are written back, so it is kept short enough
// for a stop request between progress reports to be honoured soon.
constexpr std::size_t kIntervalsPerTask = 16;
constexpr std::size_t kIntervalsPerBatch = 1024;

// Appends the region's intervals in contour order, clearing the free mark
// of every node they cover.
void find_free_intervals(const FitRegion& region, std::size_t r, std::vector<std::uint8_t>& free,
                         std::vector<PlannedInterval>& out) {
  const std::span<const std::uint64_t> contour = region.contour;
  const auto n = static_cast<std::int64_t>(contour.size());
  const auto id = [&](std::int64_t q) { return contour[position_index(q, contour.size())]; };
  for (std::int64_t p = 0; p < n; ++p) {
    const std::uint64_t found = contour[static_cast<std::size_t>(p)];
    if (checked_at(free, found) == 0) continue;
    auto stops = [&](std::int64_t q) { return id(q) == found || free[id(q)] == 0; };
    std::int64_t s = p - 1;
    while (!stops(s)) --s;
    std::int64_t e = p + 1;
    while (!stops(e)) ++e;
    while (e - n > s) e -= n;
    const std::int64_t s_mod = euclid_rem(s, n);
    e = s_mod + (e - s);
    s = s_mod;
    for (std::int64_t q = s; q <= e; ++q) free[id(q)] = 0;
    out.push_back({r, s, e});
  }
}

}  // namespace

std::expected<FitterSnapshot, InputError> ContourFitter::run(const FittingParameters& parameters,
                                                             const FittingCallback& callback, std::uint32_t threads) {
  auto valid = contour_fitting::validate_parameters(parameters);
  if (!valid) return std::unexpected(valid.error());
  Reporter reporter(callback, *this);
  if (auto r = reporter.report(-1, 0.004614000208675861); !r) return std::unexpected(r.error());

  // The spare list only serves while the run writes nodes.
  struct ReleaseSpare {
    SharedList<FitNode>& spare;
    ~ReleaseSpare() { spare = SharedList<FitNode>(); }
  } const release_spare{spare_nodes_};
  for (FitNode& node : writable_nodes()) {
    if (node.kind == kFitSegmentInterior || node.kind == kFitCurveInterior || node.kind == kFitSegmentBoundary) {
      node.kind = kFitFree;
    } else if (node.kind == kFitIntervalEnd) {
      node.kind = kFitFixed;
    }
  }
  if (auto r = reporter.report(0, 0.005648000165820122); !r) return std::unexpected(r.error());

  const auto passes = static_cast<std::int64_t>(parameters.max_iterations);
  std::optional<double> multiplier_cache;
  std::int64_t slot_counter = 0;
  std::optional<std::int32_t> last_k;
  const std::size_t region_count = regions_.size();
  // Which nodes are still free. An interval's partition reads node positions
  // only, and every node of an interval stops being free whatever its
  // partition, so the intervals of a run of regions are found ahead with
  // this mask, partitioned on the pool's threads, and written back interval
  // after interval in the serial order, progress reports between regions as
  // before.
  std::vector<std::uint8_t> free(nodes_.size());
  for (std::size_t k = 0; k < nodes_.size(); ++k) free[k] = nodes_[k].kind == kFitFree ? 1 : 0;
  std::unique_ptr<WorkPool> pool;  // made when a batch is worth sharing out
  std::vector<PlannedInterval> planned;
  std::vector<std::expected<IntervalPartition, InputError>> partitions;
  for (std::size_t batch = 0; batch < region_count;) {
    planned.clear();
    std::size_t batch_end = batch;
    while (batch_end < region_count && planned.size() < kIntervalsPerBatch) {
      find_free_intervals(regions_[batch_end], batch_end, free, planned);
      ++batch_end;
    }
    partitions.clear();
    partitions.reserve(planned.size());
    const auto partition_of = [&](const PlannedInterval& interval, std::optional<double>& cache) {
      return fitting::partition_contour_interval_cached(nodes_, regions_[interval.region].contour, interval.s,
                                                        interval.e, parameters.stat_thresh_initial,
                                                        parameters.stat_thresh_final, passes, 0.5, cache);
    };
    // The first partition fills the run's multiplier cache; the others read copies of it.
    if (!planned.empty()) partitions.push_back(partition_of(planned[0], multiplier_cache));
    for (std::size_t j = 1; j < planned.size(); ++j) partitions.emplace_back(std::unexpect);
    const auto partition_range = [&](std::size_t begin, std::size_t end) {
      std::optional<double> cache = multiplier_cache;
      for (std::size_t j = std::max<std::size_t>(begin, 1); j < end; ++j)
        partitions[j] = partition_of(planned[j], cache);
    };
    if (threads == 1 || planned.size() < 2 * kIntervalsPerTask) {
      partition_range(0, planned.size());
    } else {
      if (!pool) pool = std::make_unique<WorkPool>(threads);
      pool->run_chunks(planned.size(), (planned.size() + kIntervalsPerTask - 1) / kIntervalsPerTask,
                       [&](std::size_t, std::size_t begin, std::size_t end) { partition_range(begin, end); });
    }

    std::size_t j = 0;
    for (std::size_t i = batch; i < batch_end; ++i) {
      if (i % 4 == 0) {
        const auto k = static_cast<std::int32_t>(std::floor(
            static_cast<double>(static_cast<std::uint64_t>(i) * 50) / static_cast<double>(region_count) + 0.5));
        if (!last_k || *last_k != k) {
          last_k = k;
          if (auto r = reporter.report(1, region_fraction(k), k); !r) return std::unexpected(r.error());
        }
      }
      const std::span<const std::uint64_t> contour = regions_[i].contour;
      for (; j < planned.size() && planned[j].region == i; ++j) {
        if (!partitions[j]) return std::unexpected(partitions[j].error());
        // Fetched again after every report: a report may share the nodes,
        // and a shared list is never written.
        std::vector<FitNode>& nodes = writable_nodes();
        const std::int64_t s = planned[j].s, e = planned[j].e;
        const std::vector<KeeperRecord>& keepers = partitions[j]->keepers;
        for (std::size_t k = 0; k < keepers.size(); ++k) {
          const std::int64_t first = s + keepers[k].start;
          const std::int64_t stop = k + 1 < keepers.size() ? s + keepers[k + 1].start : e + 1;
          node_at(nodes, contour, first).kind = kFitSegmentBoundary;
          check_invariant(slot_counter <= std::numeric_limits<std::int32_t>::max(), "cubic slots fit int32");
          for (std::int64_t q = first + 1; q < stop && q <= e; ++q) {
            FitNode& interior = node_at(nodes, contour, q);
            interior.kind = kFitSegmentInterior;
            interior.cubic = static_cast<std::int32_t>(slot_counter);
          }
          ++slot_counter;
        }
        node_at(nodes, contour, s).kind = kFitIntervalEnd;
        node_at(nodes, contour, e).kind = kFitIntervalEnd;
      }
    }
    batch = batch_end;
  }

  cubic_slots_.assign(static_cast<std::size_t>(slot_counter), std::nullopt);
  if (auto r = reporter.report(2, 0.9716119766235352); !r) return std::unexpected(r.error());

  contour_fitting::fit_intervals(writable_nodes(), regions_, cubic_slots_);
  spare_nodes_ = SharedList<FitNode>();
  if (auto r = reporter.report_once(3, 0.9902650117874146); !r) return std::unexpected(r.error());

  ++regions_revision_;
  for (std::size_t i = 0; i < region_count; ++i) {
    const std::span<const NeighborRun> runs(neighbor_runs_.data() + first_run_[i], first_run_[i + 1] - first_run_[i]);
    regions_[i].edges = build_edges(nodes_.list(), regions_[i], runs, cubic_slots_);
  }
  if (auto r = reporter.report_once(-2, 0.994268000125885); !r) return std::unexpected(r.error());

  std::vector<std::uint8_t> used(cubic_slots_.size(), 0);
  for (const FitRegion& region : regions_) {
    for (const FitEdge& edge : region.edges) {
      if (edge.shape == kEdgeCurveForward || edge.shape == kEdgeCurveBackward) {
        used.at(static_cast<std::size_t>(edge.segment)) = 1;
      }
    }
  }
  // The result may be taken over and kept as long as the document holds its
  // fitting: it lists the cubics some edge uses, in a list of their number,
  // and shares the nodes and the regions' lists with the fitter.
  FitterSnapshot result;
  result.cubic_storage_slots = cubic_slots_.size();
  list_availability(cubic_slots_, result.cubic_availability);
  list_filled_cubics(cubic_slots_, result.cubics, [&](std::size_t i) { return used[i] != 0; });
  result.nodes = nodes_;
  result.regions = regions_;
  return result;
}

namespace contour_fitting {

std::expected<void, InputError> validate_parameters(const FittingParameters& p) {
  const double ratio = p.stat_thresh_final / p.stat_thresh_initial;
  const bool thresholds = std::isfinite(p.stat_thresh_initial) && p.stat_thresh_initial > 0 &&
                          std::isfinite(p.stat_thresh_final) && p.stat_thresh_final > 0 && std::isfinite(ratio) &&
                          ratio > 0;
  const bool iterations = std::isfinite(p.max_iterations) && std::trunc(p.max_iterations) == p.max_iterations &&
                          p.max_iterations >= 0 && p.max_iterations <= 2147483647.0;
  if (!thresholds || !iterations) return pixel_input::fail(kBadParameters);
  return {};
}

void fit_intervals(std::vector<FitNode>& nodes, const std::vector<FitRegion>& regions,
                   std::vector<std::optional<CubicPoints>>& cubic_slots) {
  for (const FitRegion& region : regions) {
    const std::span<const std::uint64_t> contour = region.contour;
    const auto n = static_cast<std::int64_t>(contour.size());
    for (std::int64_t p = 0; p < n; ++p) {
      const FitNode& node = node_at(nodes, contour, p);
      if (node.kind != kFitSegmentInterior) continue;
      const std::uint64_t self = contour[static_cast<std::size_t>(p)];
      auto stops = [&](std::int64_t q) {
        return contour[position_index(q, contour.size())] == self ||
               node_at(nodes, contour, q).kind != kFitSegmentInterior;
      };
      std::int64_t s = p - 1;
      while (!stops(s)) --s;
      std::int64_t e = p + 1;
      while (!stops(e)) ++e;
      const std::int32_t slot = node.cubic;
      check_invariant(slot >= 0 && static_cast<std::size_t>(slot) < cubic_slots.size(),
                      "a segment interior names an existing cubic slot");
      const IntervalFit fit = fitting::fit_contour_interval(nodes, contour, s, e, true);
      cubic_slots[static_cast<std::size_t>(slot)] = fit.points;
    }
  }
}

std::expected<FitterSnapshot, InputError> fit_contours(const Geometry& geometry, const FittingParameters& parameters,
                                                       const FittingCallback& callback) {
  auto valid = validate_parameters(parameters);
  if (!valid) return std::unexpected(valid.error());
  auto fitter = ContourFitter::create(geometry);
  if (!fitter) return std::unexpected(fitter.error());
  return fitter->run(parameters, callback);
}

}  // namespace contour_fitting
}  // namespace quillory
