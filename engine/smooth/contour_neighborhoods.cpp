#include "engine/smooth/contour_neighborhoods.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/broken_invariant.h"

namespace quillory::contour_neighborhoods {

namespace {

constexpr std::size_t kMaxNeighbors = 50;
constexpr double kNearSquared = 25.0;
// Samples per pool task: a lookup takes a few microseconds and most nodes
// have two or three samples, so a task of this many outweighs handing it out.
constexpr std::size_t kSamplesPerTask = 512;
// Lets the far side of a split be skipped only when it is clearly farther
// than the worst result, so rounding in the incremental bound never prunes a
// sample that belongs in the result.
constexpr double kPruneSlack = 1.0000000000020002;

struct SampleRef {
  std::uint64_t region;
  std::uint64_t position;
  std::uint64_t node;
};

}  // namespace

NearbyEdges::NearbyEdges(std::span<const std::vector<Entry>> lists) : first_(lists.size() + 1, 0) {
  std::vector<std::uint32_t> positions_per_region;
  for (const std::vector<Entry>& list : lists) {
    for (const auto& [region, position] : list) {
      if (region >= positions_per_region.size()) positions_per_region.resize(std::size_t{region} + 1, 0);
      check_invariant(position < std::numeric_limits<std::uint32_t>::max(), "nearby edge positions fit 32 bits");
      positions_per_region[region] = std::max(positions_per_region[region], position + 1);
    }
  }
  number_positions(positions_per_region);
  const auto numbers_of = [&](std::size_t node) {
    std::vector<std::uint32_t> numbers;
    numbers.reserve(lists[node].size());
    for (const Entry& e : lists[node]) numbers.push_back(number(e));
    return numbers;
  };
  for (std::size_t node = 0; node < lists.size(); ++node) {
    const std::size_t bytes = list_bytes(numbers_of(node));
    check_invariant(bytes <= std::numeric_limits<std::uint32_t>::max(), "nearby edge lists fit 32-bit places");
    first_[node + 1] = static_cast<std::uint32_t>(bytes);
  }
  place_lists();
  for (std::size_t node = 0; node < lists.size(); ++node) {
    if (!lists[node].empty()) write_list(bytes_.data() + first_[node], numbers_of(node));
  }
}

std::size_t NearbyEdges::list_bytes(std::span<const std::uint32_t> numbers) {
  if (numbers.empty()) return 0;
  const auto [low, high] = std::minmax_element(numbers.begin(), numbers.end());
  return kHead + numbers.size() * offset_width(*high - *low);
}

void NearbyEdges::place_lists() {
  for (std::size_t node = 0; node + 1 < first_.size(); ++node) {
    check_invariant(first_[node + 1] <= std::numeric_limits<std::uint32_t>::max() - first_[node],
                    "nearby edge lists fit 32-bit places");
    first_[node + 1] += first_[node];
  }
  // Past the last list, the bytes a four-byte read of its last offset reaches.
  bytes_.assign(std::size_t{first_.back()} + 3, 0);
}

void NearbyEdges::write_list(std::uint8_t* at, std::span<const std::uint32_t> numbers) {
  const auto [low, high] = std::minmax_element(numbers.begin(), numbers.end());
  const std::uint32_t base = *low, width = offset_width(*high - base);
  const auto put = [&at](std::uint32_t value, std::uint32_t bytes) {
    for (std::uint32_t b = 0; b < bytes; ++b) *at++ = static_cast<std::uint8_t>(value >> (8 * b));
  };
  put(base | ((width - 1) << kBaseBits), 4);
  for (const std::uint32_t n : numbers) put(n - base, width);
}

void NearbyEdges::number_positions(std::span<const std::uint32_t> positions_per_region) {
  region_first_.resize(positions_per_region.size());
  std::size_t total = 0;
  for (std::size_t r = 0; r < positions_per_region.size(); ++r) {
    region_first_[r] = static_cast<std::uint32_t>(total);
    total += positions_per_region[r];
    check_invariant(total <= std::size_t{1} << kBaseBits, "nearby edge numbers fit a list's head");
  }
  numbered_ = total;
  region_at_step_.resize((total + (std::size_t{1} << kStepShift) - 1) >> kStepShift);
  std::size_t r = 0;
  for (std::size_t step = 0; step < region_at_step_.size(); ++step) {
    const std::size_t number = step << kStepShift;
    while (region_first_[r] + std::size_t{positions_per_region[r]} <= number) ++r;
    region_at_step_[step] = static_cast<std::uint32_t>(r);
  }
}

std::pair<std::uint32_t, std::uint32_t> NearbyEdges::region_numbers(std::size_t region) const {
  if (region >= region_first_.size()) return {static_cast<std::uint32_t>(numbered_), 0};
  const std::uint32_t first = region_first_[region];
  const std::size_t end = region + 1 < region_first_.size() ? region_first_[region + 1] : numbered_;
  return {first, static_cast<std::uint32_t>(end - first)};
}

bool NearbyEdges::operator==(const NearbyEdges& other) const {
  if (size() != other.size()) return false;
  for (std::size_t node = 0; node < size(); ++node) {
    const List a = (*this)[node], b = other[node];
    if (a.size() != b.size() || !std::equal(a.begin(), a.end(), b.begin())) return false;
  }
  return true;
}

std::pair<double, double> coordinate_range(std::span<const Point> positions, std::span<const std::uint32_t> samples,
                                           std::size_t first, std::size_t count, std::size_t axis) {
  check_invariant(axis < 2 && count > 0 && first + count <= samples.size(), "coordinate range stretch");
  double lo = positions[samples[first]][axis];
  double hi = lo;
  for (std::size_t i = first + 1; i < first + count; ++i) {
    const double c = positions[samples[i]][axis];
    if (c < lo) {
      lo = c;
    } else if (c > hi) {
      hi = c;
    }
  }
  return {lo, hi};
}

namespace {

// Moves the elements of the stretch that satisfy `goes_first` to its front
// by swapping from both ends; returns how many there are.
template <class Pred>
std::size_t partition_from_both_ends(std::span<std::uint32_t> samples, std::size_t begin, std::size_t end,
                                     Pred goes_first) {
  std::ptrdiff_t f = static_cast<std::ptrdiff_t>(begin);
  std::ptrdiff_t b = static_cast<std::ptrdiff_t>(end) - 1;
  const auto lo = static_cast<std::ptrdiff_t>(begin);
  const auto hi = static_cast<std::ptrdiff_t>(end);
  for (;;) {
    while (f < hi && goes_first(samples[static_cast<std::size_t>(f)])) ++f;
    while (b >= lo && !goes_first(samples[static_cast<std::size_t>(b)])) --b;
    if (b < f) return static_cast<std::size_t>(f) - begin;
    std::swap(samples[static_cast<std::size_t>(f)], samples[static_cast<std::size_t>(b)]);
    ++f;
    --b;
  }
}

}  // namespace

std::uint32_t build_tree(Tree& tree, std::span<const Point> positions, std::span<std::uint32_t> samples,
                         std::size_t first, std::size_t count, Point& low, Point& high) {
  check_invariant(count > 0 && first + count <= samples.size(), "k-d tree stretch");
  const auto index = static_cast<std::uint32_t>(tree.nodes.size());
  tree.nodes.emplace_back();
  if (count == 1) {
    tree.nodes[index].leaf = true;
    tree.nodes[index].sample = samples[first];
    return index;
  }

  const double width = high[0] - low[0];
  const double height = high[1] - low[1];
  const double larger = (std::isnan(height) || width >= height ? width : height) * 0.999;
  std::size_t axis = 0;
  double lo = 0, hi = 0, best = -1;
  if (width >= larger) {
    std::tie(lo, hi) = coordinate_range(positions, samples, first, count, 0);
    if (hi - lo > best) best = hi - lo;
  }
  if (height >= larger) {
    auto [ylo, yhi] = coordinate_range(positions, samples, first, count, 1);
    if (yhi - ylo > best) {
      axis = 1;
      lo = ylo;
      hi = yhi;
    }
  }

  const double t = (high[axis] + low[axis]) * 0.5;
  const double u = lo > t ? lo : std::min(hi, t);
  const std::size_t end = first + count;
  const std::size_t below =
      partition_from_both_ends(samples, first, end, [&](std::uint32_t s) { return positions[s][axis] < u; });
  const std::size_t not_above = below + partition_from_both_ends(samples, first + below, end, [&](std::uint32_t s) {
                                  return positions[s][axis] <= u;
                                });
  std::size_t split;
  if (lo > t) {
    split = 1;
  } else if (hi < t) {
    split = count - 1;
  } else {
    split = std::max(below, std::min(not_above, count / 2));
  }

  const double cell_low = low[axis], cell_high = high[axis];
  high[axis] = u;
  const std::uint32_t lower = build_tree(tree, positions, samples, first, split, low, high);
  high[axis] = cell_high;
  low[axis] = u;
  const std::uint32_t upper = build_tree(tree, positions, samples, first + split, count - split, low, high);
  low[axis] = cell_low;

  Tree::Node& node = tree.nodes[index];
  node.lower = lower;
  node.upper = upper;
  node.axis = static_cast<std::uint32_t>(axis);
  node.cut = u;
  node.low = cell_low;
  node.high = cell_high;
  return index;
}

void Search::visit(const Tree& tree, std::uint32_t index, double bound) {
  const Tree::Node& node = tree.nodes[index];
  // Until k are found, a sample counts when within reach; after, when
  // nearer than the farthest kept.
  const double worst_if_not_full = reach;
  if (node.leaf) {
    const double worst = results.size() == k ? results.back().second : worst_if_not_full;
    const Point& p = positions[node.sample];
    const double dx = query[0] - p[0];
    if (dx * dx > worst) return;
    const double dy = query[1] - p[1];
    const double e = dx * dx + dy * dy;
    if (e > worst) return;
    const bool full = results.size() == k;
    auto at = std::upper_bound(results.begin(), results.end(), e,
                               [](double value, const auto& entry) { return value < entry.second; });
    results.insert(at, {node.sample, e});
    if (full) results.pop_back();
    return;
  }
  const std::size_t axis = node.axis;
  check_invariant(axis < 2, "k-d tree axis");
  const double d = query[axis] - node.cut;
  std::uint32_t near, far;
  double a;
  if (d >= 0) {
    near = node.upper;
    far = node.lower;
    a = query[axis] - node.high;
  } else {
    near = node.lower;
    far = node.upper;
    a = node.low - query[axis];
  }
  visit(tree, near, bound);
  const double clamped = std::max(a, 0.0);
  const double far_bound = bound + d * d - clamped * clamped;
  const double worst = results.size() == k ? results.back().second : worst_if_not_full;
  if (worst > far_bound * kPruneSlack) visit(tree, far, far_bound);
}

std::expected<Neighborhoods, InputError> prepare_contour_neighborhoods(const Geometry& geometry, WorkPool* pool) {
  const std::vector<quillory::Node>& nodes = geometry.nodes;
  if (nodes.empty() || geometry.regions.empty()) {
    return pixel_input::fail("Contour neighborhoods need shared nodes and region contours.");
  }
  for (const quillory::Node& n : nodes) {
    if (!std::isfinite(n.x) || !std::isfinite(n.y)) {
      return pixel_input::fail("Contour neighborhoods need finite node coordinates and byte flags.");
    }
  }
  Neighborhoods out;
  out.node_flags.reserve(nodes.size());
  for (const quillory::Node& n : nodes) out.node_flags.push_back(n.flags);

  std::vector<Point> positions;
  std::vector<SampleRef> refs;
  for (std::size_t r = 0; r < geometry.regions.size(); ++r) {
    const std::vector<std::uint64_t>& contour = geometry.regions[r].contour;
    if (contour.size() < 3) return pixel_input::fail("Contour neighborhoods need nonempty region contours.");
    for (std::size_t j = 0; j < contour.size(); ++j) {
      if (contour[j] >= nodes.size()) return pixel_input::fail("Contour neighborhoods must identify existing nodes.");
      const quillory::Node& n = nodes[contour[j]];
      positions.push_back({n.x, n.y});
      refs.push_back({r, j, contour[j]});
    }
  }
  const std::size_t k = std::min(kMaxNeighbors, nodes.size());
  if (positions.size() < k) {
    return pixel_input::fail("Contour neighborhoods need at least as many samples as requested neighbors.");
  }
  check_invariant(positions.size() <= std::numeric_limits<std::uint32_t>::max(), "sample numbers fit 32 bits");

  std::vector<std::uint32_t> order(positions.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  Point low = positions[0], high = positions[0];
  for (const Point& p : positions) {
    low = {std::min(low[0], p[0]), std::min(low[1], p[1])};
    high = {std::max(high[0], p[0]), std::max(high[1], p[1])};
  }
  Tree tree;
  tree.nodes.reserve(positions.size() * 2);
  tree.root = build_tree(tree, positions, order, 0, order.size(), low, high);

  // Every node not gathered yet is looked up once, from its first sample. A
  // node's list depends on its position alone, so the lookups run in any
  // order and on any thread; each writes only its own node's list.
  std::vector<bool> asks(refs.size());
  for (std::size_t i = 0; i < refs.size(); ++i) {
    std::uint8_t& flags = out.node_flags[refs[i].node];
    if (flags & 1u) continue;
    asks[i] = true;
    flags |= 1u;
  }
  // Each task of kSamplesPerTask samples keeps the nodes it looked up and
  // their lists already written as they will be stored, one after another,
  // in vectors trimmed to fit: the lists are held about twice (here and in
  // the one array) and never in growing records, with or without a pool.
  // Once every list has its place, each task copies its own nodes' lists
  // into the one array and lets them go. A sample's number is its place
  // among the samples, which are numbered region after region with each
  // region's contour positions in order, as the lists number their entries.
  struct Gathered {
    std::vector<std::uint32_t> nodes;
    std::vector<std::uint8_t> bytes;
  };
  check_invariant(nodes.size() <= std::numeric_limits<std::uint32_t>::max(), "node numbers fit 32 bits");
  const bool pooled = pool != nullptr && pool->threads() > 1 && refs.size() >= 2 * kSamplesPerTask;
  const std::size_t tasks = (refs.size() + kSamplesPerTask - 1) / kSamplesPerTask;
  std::vector<Gathered> gathered(tasks);
  std::vector<std::uint32_t> positions_per_region(geometry.regions.size());
  for (std::size_t r = 0; r < geometry.regions.size(); ++r)
    positions_per_region[r] = static_cast<std::uint32_t>(geometry.regions[r].contour.size());
  NearbyEdges& lists = out.nearby_edges;
  lists.number_positions(positions_per_region);
  lists.first_.assign(nodes.size() + 1, 0);
  const auto gather = [&](std::size_t task, std::size_t begin, std::size_t end) {
    Gathered& to = gathered[task];
    Search search;
    search.positions = positions;
    search.k = k;
    // Only samples strictly within the distance are listed, so none farther
    // is looked for.
    search.reach = kNearSquared;
    search.results.reserve(k + 1);
    std::vector<std::uint32_t> found;
    found.reserve(k);
    for (std::size_t i = begin; i < end; ++i) {
      if (!asks[i]) continue;
      const std::uint64_t node = refs[i].node;
      const quillory::Node& n = nodes[node];
      search.results.clear();
      search.query = {n.x, n.y};
      search.visit(tree, tree.root, 0.0);
      found.clear();
      for (const auto& [sample, distance] : search.results) {
        if (distance < kNearSquared && refs[sample].node != node) found.push_back(sample);
      }
      // A list holds at most kMaxNeighbors entries, so its bytes fit 32 bits.
      const std::size_t bytes = NearbyEdges::list_bytes(found);
      lists.first_[node + 1] = static_cast<std::uint32_t>(bytes);
      to.nodes.push_back(static_cast<std::uint32_t>(node));
      if (bytes == 0) continue;
      const std::size_t before = to.bytes.size();
      to.bytes.resize(before + bytes);
      NearbyEdges::write_list(to.bytes.data() + before, found);
    }
    to.nodes.shrink_to_fit();
    to.bytes.shrink_to_fit();
  };
  const auto store = [&](std::size_t task) {
    Gathered& g = gathered[task];
    const std::uint8_t* from = g.bytes.data();
    for (const std::uint32_t node : g.nodes) {
      const std::size_t bytes = lists.first_[node + 1] - lists.first_[node];
      if (bytes != 0) std::memcpy(lists.bytes_.data() + lists.first_[node], from, bytes);
      from += bytes;
    }
    check_invariant(from == g.bytes.data() + g.bytes.size(), "gathered lists fill their places");
    g = Gathered{};  // released as it goes, so that the lists are held about twice at most
  };
  if (pooled) {
    pool->run_chunks(refs.size(), tasks, gather);
  } else {
    for (std::size_t task = 0; task < tasks; ++task)
      gather(task, task * refs.size() / tasks, (task + 1) * refs.size() / tasks);
  }
  // The lookups are done: what they searched goes before the one array comes.
  tree = Tree{};
  positions = {};
  refs = {};
  order = {};
  asks = {};
  lists.place_lists();
  if (pooled) {
    pool->run(tasks, store);
  } else {
    for (std::size_t task = 0; task < tasks; ++task) store(task);
  }
  return out;
}

}  // namespace quillory::contour_neighborhoods
