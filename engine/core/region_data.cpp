#include "engine/core/region_data.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <type_traits>
#include <unordered_map>

#include "engine/core/work_pool.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quillory::region_data {
namespace {

constexpr std::uint64_t kInt32Max = 2147483647;
// 1/255 rounded to single precision.
constexpr float kUnit = 1.0f / 255.0f;

constexpr const char* kDimensions = "Region dimensions must be positive int32 values with an int32 pixel count.";
constexpr const char* kPixels = "Region pixels must contain exactly width * height BGRA byte pixels.";
constexpr const char* kLabelCount = "Optimizer needs one region label per pixel.";

// Labels per task when a map's labels are checked on the pool.
constexpr std::size_t kCheckChunk = 65536;

// A label outside the map; it equals no int32 label.
constexpr std::int64_t kOutside = std::numeric_limits<std::int64_t>::min();

struct Map {
  std::span<std::int32_t> labels;
  std::span<const std::uint8_t> bgra;
  std::int64_t width;
  std::int64_t height;

  std::int64_t label(std::int64_t x, std::int64_t y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return kOutside;
    return labels[static_cast<std::size_t>(y * width + x)];
  }
  std::size_t index(std::int64_t x, std::int64_t y) const { return static_cast<std::size_t>(y * width + x); }
  const std::uint8_t* pixel(std::int64_t x, std::int64_t y) const { return bgra.data() + 4 * index(x, y); }
};

// Second difference of the image through (x, y) along direction s, squared
// and summed over the channels; 0 where a neighbour lies outside.
float bend_energy(const Map& m, std::int64_t x, std::int64_t y, std::int64_t s) {
  const std::int64_t x1 = x - 1, y1 = y - s, x2 = x + 1, y2 = y + s;
  if (x1 < 0 || y1 < 0 || y1 >= m.height || x2 >= m.width || y2 < 0 || y2 >= m.height) return 0.0f;
  const std::uint8_t* p = m.pixel(x, y);
  const std::uint8_t* q1 = m.pixel(x1, y1);
  const std::uint8_t* q2 = m.pixel(x2, y2);
  float e = 0.0f;
  for (int c = 0; c < 4; ++c) {
    const float d = static_cast<float>(int{q1[c]} + int{q2[c]} - 2 * int{p[c]}) * kUnit;
    e += d * d;
  }
  return e;
}

// Colour distance of one pixel pair: channel differences on the unit scale,
// squared and summed in double precision, the sum rounded to single.
float pair_cost(const std::uint8_t* a, const std::uint8_t* b) {
  double sum = 0.0;
  for (int c = 0; c < 4; ++c) {
    const double d = static_cast<double>(static_cast<float>(int{a[c]} - int{b[c]}) * kUnit);
    sum += d * d;
  }
  return static_cast<float>(sum);
}

void repair_block(Map& m, std::int64_t x, std::int64_t y) {
  const std::int64_t a = m.label(x, y), b = m.label(x + 1, y), c = m.label(x, y + 1), d = m.label(x + 1, y + 1);
  if (a == b || a == c || b == d || c == d) return;
  bool join_anti;
  if (a == d && b != c) {
    join_anti = false;
  } else if (b == c && a != d) {
    join_anti = true;
  } else if (a == d && b == c) {
    float main_energy = 0.0f, anti_energy = 0.0f;
    const std::int64_t px[4] = {x, x + 1, x, x + 1};
    const std::int64_t py[4] = {y, y, y + 1, y + 1};
    for (int i = 0; i < 4; ++i) main_energy += bend_energy(m, px[i], py[i], +1);
    for (int i = 0; i < 4; ++i) anti_energy += bend_energy(m, px[i], py[i], -1);
    if (anti_energy < main_energy) {
      join_anti = true;
    } else if (anti_energy > main_energy) {
      join_anti = false;
    } else {
      return;
    }
  } else {
    return;
  }

  // Candidates (first, second), the joined pair and the label they take.
  std::int64_t fx, fy, sx, sy, jx1, jy1, jx2, jy2, joined;
  bool first_protected, second_protected;
  if (join_anti) {
    fx = x, fy = y, sx = x + 1, sy = y + 1;
    jx1 = x + 1, jy1 = y, jx2 = x, jy2 = y + 1;
    joined = b;
    first_protected = m.label(x, y - 1) == a && m.label(x - 1, y) == a && m.label(x - 1, y - 1) != a;
    second_protected = m.label(x + 1, y + 2) == d && m.label(x + 2, y + 1) == d && m.label(x + 2, y + 2) != d;
  } else {
    fx = x + 1, fy = y, sx = x, sy = y + 1;
    jx1 = x, jy1 = y, jx2 = x + 1, jy2 = y + 1;
    joined = a;
    first_protected = m.label(x + 1, y - 1) == b && m.label(x + 2, y) == b && m.label(x + 2, y - 1) != b;
    second_protected = m.label(x, y + 2) == c && m.label(x - 1, y + 1) == c && m.label(x - 1, y + 2) != c;
  }
  if (first_protected && second_protected) return;
  bool change_first;
  if (first_protected) {
    change_first = false;
  } else if (second_protected) {
    change_first = true;
  } else {
    const float first_cost =
        pair_cost(m.pixel(fx, fy), m.pixel(jx1, jy1)) + pair_cost(m.pixel(fx, fy), m.pixel(jx2, jy2));
    const float second_cost =
        pair_cost(m.pixel(sx, sy), m.pixel(jx1, jy1)) + pair_cost(m.pixel(sx, sy), m.pixel(jx2, jy2));
    change_first = first_cost < second_cost;
  }
  const std::size_t target = change_first ? m.index(fx, fy) : m.index(sx, sy);
  m.labels[target] = static_cast<std::int32_t>(joined);
}

}  // namespace

const std::array<float, 256>& unit_table() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int b = 0; b < 256; ++b) t[static_cast<std::size_t>(b)] = static_cast<float>(b) * kUnit;
    return t;
  }();
  return table;
}

std::expected<RasterView, RegionError> read_raster_input(std::uint64_t width, std::uint64_t height,
                                                         std::span<const std::uint8_t> bgra) {
  if (width < 1 || width > kInt32Max || height < 1 || height > kInt32Max || width * height > kInt32Max) {
    return pixel_input::fail(kDimensions);
  }
  if (bgra.size() != width * height * 4) return pixel_input::fail(kPixels);
  return RasterView{bgra, width, height};
}

std::expected<RegionInput, RegionError> read_region_input(std::uint64_t width, std::uint64_t height,
                                                          std::span<const std::uint8_t> bgra,
                                                          std::span<const std::int64_t> labels) {
  auto raster = read_raster_input(width, height, bgra);
  if (!raster) return std::unexpected(raster.error());
  if (labels.size() != width * height) return pixel_input::fail(kLabelCount);
  RegionInput result{*raster, {}};
  result.labels.reserve(labels.size());
  for (std::int64_t label : labels) {
    if (static_cast<std::uint64_t>(label) > kInt32Max) {
      return pixel_input::fail("Optimizer labels must be nonnegative int32 values.");
    }
    result.labels.push_back(static_cast<std::int32_t>(label));
  }
  return result;
}

std::expected<void, RegionError> repair_diagonal_map(std::uint64_t width, std::uint64_t height,
                                                     std::span<const std::uint8_t> bgra,
                                                     std::span<std::int32_t> labels) {
  auto raster = read_raster_input(width, height, bgra);
  if (!raster) return std::unexpected(raster.error());
  if (labels.size() != width * height) return pixel_input::fail(kLabelCount);
  if (width < 2 || height < 2) return {};
  Map m{labels, bgra, static_cast<std::int64_t>(width), static_cast<std::int64_t>(height)};
  for (std::int64_t y = 0; y + 1 < m.height; ++y) {
    for (std::int64_t x = 0; x + 1 < m.width; ++x) repair_block(m, x, y);
  }
  return {};
}

std::expected<ConnectedRegions, RegionError> rebuild_connected_regions(
    std::uint64_t width, std::span<const std::uint8_t> bgra, std::span<const std::int32_t> labels,
    const std::optional<std::span<const RegionStatistic>>& statistics) {
  ConnectedRegions result;
  RenumberScratch scratch;
  auto done = rebuild_connected_regions_into(width, bgra, labels, statistics, result, scratch);
  if (!done) return std::unexpected(done.error());
  return result;
}

namespace {

// Horizontal runs of equal label, in raster order; a run never crosses a row
// end. Run r covers the pixels from starts[r] to starts[r + 1]: the entry
// after a row's last run is the row's end, which is also where the next
// row's first run begins.
struct Runs {
  std::uint32_t* starts;
  std::uint32_t* parents;
  std::int32_t* labels;

  // Each run's parent is itself or an earlier run of the same component, so
  // a component's root is its first run in raster order.
  std::uint32_t find(std::uint32_t r) const {
    while (parents[r] != r) {
      parents[r] = parents[parents[r]];
      r = parents[r];
    }
    return r;
  }

  // Adds the runs of the row starting at pixel `row` from slot `runs` on and
  // returns the slot after them, which holds the row's end. Runs are a few
  // pixels long, so a branch on where each ends would mostly be guessed
  // wrong: every pixel instead writes its start into the slot after the
  // current run, which only becomes a run where the label changes (the row's
  // end slot takes the last such write, and is given its start after). The
  // parents and labels are written once a run afterwards, not once a pixel.
  std::uint32_t add_row(const std::int32_t* line, std::size_t row, std::size_t w, std::uint32_t runs) const {
    const std::uint32_t first = runs;
    starts[runs] = static_cast<std::uint32_t>(row);
    for (std::size_t x = 1; x < w; ++x) {
      starts[runs + 1] = static_cast<std::uint32_t>(row + x);
      runs += line[x] != line[x - 1];
    }
    ++runs;
    starts[runs] = static_cast<std::uint32_t>(row + w);
    for (std::uint32_t r = first; r < runs; ++r) {
      parents[r] = r;
      labels[r] = line[starts[r] - row];
    }
    return runs;
  }

  // Joins the runs of a row with the touching runs of the row above that
  // carry the same label. Both rows partition the same columns, so stepping
  // past whichever run ends first visits every touching pair.
  void join_rows(std::uint32_t i, std::uint32_t above_end, std::size_t above, std::uint32_t j, std::uint32_t here_end,
                 std::size_t row) const {
    while (i < above_end && j < here_end) {
      if (labels[i] == labels[j]) {
        const std::uint32_t ra = find(i), rb = find(j);
        if (ra < rb) {
          parents[rb] = ra;
        } else if (rb < ra) {
          parents[ra] = rb;
        }
      }
      const std::size_t above_stop = starts[i + 1] - above, here_stop = starts[j + 1] - row;
      if (above_stop <= here_stop) ++i;
      if (here_stop <= above_stop) ++j;
    }
  }
};

// The number of runs in the rows from first_row to end_row: the arrays are
// sized by it rather than by the pixel count, since after the first passes a
// map has several times fewer runs than pixels.
// The count is taken before every renumbering, so the equal neighbours are
// counted four at a time where SSE2 is there.
std::size_t count_runs(const std::int32_t* labels, std::size_t first_row, std::size_t end_row, std::size_t w) {
  std::size_t runs = 0;
  for (std::size_t y = first_row; y < end_row; ++y) {
    const std::int32_t* line = labels + y * w;
    std::size_t x = 1, equal = 0;
#ifdef __SSE2__
    // Each lane of `same` counts down once per equal pair it sees.
    __m128i same = _mm_setzero_si128();
    for (; x + 4 <= w; x += 4) {
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + x));
      const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + x - 1));
      same = _mm_add_epi32(same, _mm_cmpeq_epi32(here, left));
    }
    alignas(16) std::int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), same);
    for (std::int32_t lane : lanes) equal += static_cast<std::size_t>(-static_cast<std::int64_t>(lane));
#endif
    for (; x < w; ++x) equal += line[x] == line[x - 1];
    runs += w - equal;
  }
  return runs;
}

// Room for `slots` runs, left uninitialised, and for the row end entry after
// the last (add_row writes a candidate run there).
void reserve_runs(RenumberScratch& scratch, std::size_t slots) {
  if (scratch.capacity < slots) {
    scratch.run_starts = std::make_unique_for_overwrite<std::uint32_t[]>(slots + 1);
    scratch.run_parents = std::make_unique_for_overwrite<std::uint32_t[]>(slots + 1);
    scratch.run_labels = std::make_unique_for_overwrite<std::int32_t[]>(slots + 1);
    scratch.capacity = slots;
  }
}

// A map of nearly a region per pixel (a fine pre-merge) with no statistics to
// take over: its statistics are then the largest list of the renumbering,
// and it is cheaper to let the run arrays go before making them than to hold
// both at once.
template <class Stat>
bool numbers_fine_map(std::size_t regions, std::size_t pixels, const std::optional<std::span<const Stat>>& statistics) {
  return !statistics && regions > pixels / 8;
}

// Runs begin .. end - 1 write their region numbers over their pixels.
void write_run_labels(std::vector<std::int32_t>& labels, const std::uint32_t* starts, const std::uint32_t* regions,
                      std::uint32_t begin, std::uint32_t end) {
  for (std::uint32_t r = begin; r < end; ++r)
    std::fill(labels.begin() + static_cast<std::ptrdiff_t>(starts[r]),
              labels.begin() + static_cast<std::ptrdiff_t>(starts[r + 1]), static_cast<std::int32_t>(regions[r]));
}

void release_runs(RenumberScratch& scratch) {
  scratch.run_starts.reset();
  scratch.run_parents.reset();
  scratch.run_labels.reset();
  scratch.capacity = 0;
  scratch.region_carried = std::vector<std::uint8_t>();
}

// Adds the pixels from begin to end to three colour sums and, with kAlpha,
// an alpha sum: running sums in registers, one per channel, each still added
// pixel by pixel. With kLabel the pixels' labels are written on the way, so
// that a run being added is not stepped through twice.
template <bool kAlpha, bool kLabel>
void add_channels(float* sums, float* alpha_sum, const std::uint8_t* bgra, std::size_t begin, std::size_t end,
                  const std::array<float, 256>& units, std::int32_t* labels, std::int32_t label) {
  float b = sums[0], g = sums[1], red = sums[2], alpha = 0.0f;
  if constexpr (kAlpha) alpha = *alpha_sum;
  for (std::size_t p = begin; p != end; ++p) {
    const std::uint8_t* px = bgra + 4 * p;
    b += units[px[0]];
    g += units[px[1]];
    red += units[px[2]];
    if constexpr (kAlpha) alpha += units[px[3]];
    if constexpr (kLabel) labels[p] = label;
  }
  sums[0] = b;
  sums[1] = g;
  sums[2] = red;
  if constexpr (kAlpha) *alpha_sum = alpha;
}

// The same into a statistic, whose alpha sum is at `alpha` (none when it is
// counted rather than added), writing `label` over the pixels when `labels`
// is given.
template <class Stat>
void add_pixels(Stat& s, float* alpha, const std::uint8_t* bgra, std::size_t begin, std::size_t end,
                const std::array<float, 256>& units, std::int32_t* labels = nullptr, std::int32_t label = 0) {
  if (alpha) {
    if (labels) {
      add_channels<true, true>(s.sums.data(), alpha, bgra, begin, end, units, labels, label);
    } else {
      add_channels<true, false>(s.sums.data(), alpha, bgra, begin, end, units, nullptr, 0);
    }
  } else if (labels) {
    add_channels<false, true>(s.sums.data(), nullptr, bgra, begin, end, units, labels, label);
  } else {
    add_channels<false, false>(s.sums.data(), nullptr, bgra, begin, end, units, nullptr, 0);
  }
}

// Where new region `region`'s alpha sum is added: a statistic's fourth
// channel, or the moments' own list (none when alpha is counted).
template <class Out>
float* alpha_slot(Out& result, std::size_t region) {
  if constexpr (std::is_same_v<Out, ConnectedMoments>) {
    return result.alpha_sums.empty() ? nullptr : result.alpha_sums.data() + region;
  } else {
    return &result.statistics[region].sums[3];
  }
}

// Moments keep their alpha sums in a list of their own unless they are counted.
template <class Out>
bool sums_alpha_apart(const MomentAlpha& alpha) {
  return std::is_same_v<Out, ConnectedMoments> && !alpha.counted;
}

// Pixels per range when a fine map's statistics are added on the pool.
constexpr std::size_t kStatisticChunk = 32768;

// Adds the stretches of equal labels from begin to end whose region `take`
// accepts to their statistics, in raster order. A stretch cut at `begin` or
// `end` is added in two pieces, which keeps every sum's additions and their
// order, as each piece goes on from the running sums. Returns where the
// first stretch left out begins and the last one ends (both `end` when none
// is).
template <class Out, class Take>
std::pair<std::size_t, std::size_t> add_stretches(std::span<const std::uint8_t> bgra, Out& result, std::size_t begin,
                                                  std::size_t end, const Take& take) {
  const std::array<float, 256>& units = unit_table();
  const std::int32_t* const labels = result.labels.data();
  std::size_t left_begin = end, left_end = end;
  for (std::size_t at = begin; at < end;) {
    const std::int32_t region = labels[at];
    std::size_t stop = at + 1;
    while (stop < end && labels[stop] == region) ++stop;
    if (take(region)) {
      auto& s = result.statistics[static_cast<std::size_t>(region)];
      add_pixels(s, alpha_slot(result, static_cast<std::size_t>(region)), bgra.data(), at, stop, units);
      s.count += static_cast<std::uint32_t>(stop - at);
    } else {
      if (left_begin == end) left_begin = at;
      left_end = stop;
    }
    at = stop;
  }
  return {left_begin, left_end};
}

// Statistics of a renumbered map from its labels alone, once its runs are
// gone. Regions are connected and numbered apart from their neighbours, so a
// stretch of equal labels in raster order is always one region's, and each
// region's sums are added in raster order of its pixels, as with the runs.
// On the pool each range of pixels adds the regions that first appear in it:
// regions are numbered by first appearance, so those are the ones above
// every label of the ranges before it. A region reaching into later ranges
// has its pixels there added afterwards, range by range in raster order,
// so every sum is still one chain in raster order.
template <class Out>
void add_statistics_from_labels(std::span<const std::uint8_t> bgra, Out& result, std::size_t regions,
                                const MomentAlpha& alpha, WorkPool* pool) {
  result.statistics.resize(regions);
  if constexpr (std::is_same_v<Out, ConnectedMoments>) {
    if (!alpha.counted) result.alpha_sums.assign(regions, 0.0f);
  }
  const std::size_t n = result.labels.size();
  const std::size_t chunks = WorkPool::split_count(pool, n, kStatisticChunk);
  if (chunks < 2) {
    add_stretches(bgra, result, 0, n, [](std::int32_t) { return true; });
    return;
  }
  const std::int32_t* const labels = result.labels.data();
  // The largest label of each range, then of all ranges up to each.
  std::vector<std::int32_t> seen(chunks + 1, -1);
  pool->run_chunks(n, chunks, [&](std::size_t c, std::size_t begin, std::size_t end) {
    std::int32_t largest = -1;
    for (std::size_t p = begin; p < end; ++p) largest = std::max(largest, labels[p]);
    seen[c + 1] = largest;
  });
  for (std::size_t c = 1; c <= chunks; ++c) seen[c] = std::max(seen[c], seen[c - 1]);
  // What each range leaves out, from its first such stretch to its last, is
  // added in range order (the stretches between them that the range took
  // are not added again), while later ranges add their own regions: those
  // are above every label the ranges before them hold.
  std::vector<std::pair<std::size_t, std::size_t>> left(chunks);
  WorkPool::run_in_order(
      pool, chunks, chunks,
      [&](std::size_t c, std::size_t) {
        const std::size_t begin = c * n / chunks, end = (c + 1) * n / chunks;
        const std::int32_t before = seen[c];
        left[c] = add_stretches(bgra, result, begin, end, [before](std::int32_t region) { return region > before; });
      },
      [&](std::size_t c, std::size_t) {
        const std::int32_t before = seen[c];
        add_stretches(bgra, result, left[c].first, left[c].second,
                      [before](std::int32_t region) { return region <= before; });
      });
}

template <class Out>
using StatisticOf = typename decltype(Out::statistics)::value_type;

// Sets the statistic new region `region` starts from: the old one when the
// caller marked its old label unchanged (then its pixels are not added
// again; the result says so), otherwise an empty one with the old label's
// colour index. Moments keep the colour index and the alpha sum (when it is
// not counted) in lists of their own. The lists hold every region already
// (size_lists), so that regions can be started on any thread.
template <class Out>
bool start_region(Out& result, std::size_t region, std::int32_t old_label,
                  const std::optional<std::span<const StatisticOf<Out>>>& statistics,
                  std::span<const std::int32_t> colors, std::span<const std::uint8_t> changed,
                  const MomentAlpha& alpha) {
  using Stat = StatisticOf<Out>;
  const auto old_index = static_cast<std::size_t>(old_label);
  const bool kept = statistics && !changed.empty() && changed[old_index] == 0;
  if constexpr (std::is_same_v<Out, ConnectedMoments>) {
    if (!colors.empty()) result.color_indices[region] = colors[old_index];
    if (!alpha.counted) result.alpha_sums[region] = kept ? alpha.given[old_index] : 0.0f;
  }
  if (kept) {
    result.statistics[region] = (*statistics)[old_index];
    return true;
  }
  Stat& s = result.statistics[region];
  s = Stat{};
  if constexpr (std::is_same_v<Stat, RegionStatistic>) {
    if (statistics) s.color_index = (*statistics)[old_index].color_index;
  }
  return false;
}

// Exactly as many statistics, colour indices (when there are old ones) and
// alpha sums (when moments keep them apart) as regions: growing the lists by
// doubling would, on a map of single pixels, hold three times their size at
// once.
template <class Out>
void size_lists(Out& result, std::span<const std::int32_t> colors, const MomentAlpha& alpha, std::size_t regions) {
  result.statistics.resize(regions);
  if constexpr (std::is_same_v<Out, ConnectedMoments>) {
    if (!colors.empty()) result.color_indices.resize(regions);
    if (!alpha.counted) result.alpha_sums.resize(regions);
  }
}

// Writes run `begin .. end`'s pixels with its region's number and, unless the
// region's statistic was taken over, adds them to its sums and count. Inlined:
// it runs once a run, and most runs are a few pixels long.
template <class Out>
[[gnu::always_inline]] inline void finish_run(Out& result, std::span<const std::uint8_t> bgra,
                                              const std::array<float, 256>& units, std::size_t begin, std::size_t end,
                                              std::uint32_t region, bool carried) {
  const auto label = static_cast<std::int32_t>(region);
  if (carried) {
    std::fill(result.labels.begin() + static_cast<std::ptrdiff_t>(begin),
              result.labels.begin() + static_cast<std::ptrdiff_t>(end), label);
    return;
  }
  auto& s = result.statistics[region];
  add_pixels(s, alpha_slot(result, region), bgra.data(), begin, end, units, result.labels.data(), label);
  s.count += static_cast<std::uint32_t>(end - begin);
}

template <class Out>
void rebuild_serial(std::size_t w, std::size_t h, std::span<const std::uint8_t> bgra,
                    std::span<const std::int32_t> labels,
                    const std::optional<std::span<const StatisticOf<Out>>>& statistics,
                    std::span<const std::int32_t> colors, std::span<const std::uint8_t> changed,
                    const MomentAlpha& alpha, Out& result, RenumberScratch& scratch) {
  const std::size_t n = w * h;
  reserve_runs(scratch, count_runs(labels.data(), 0, h, w));
  const Runs runs_of{scratch.run_starts.get(), scratch.run_parents.get(), scratch.run_labels.get()};
  std::uint32_t* const starts = runs_of.starts;
  std::uint32_t* const parents = runs_of.parents;
  std::int32_t* const run_labels = runs_of.labels;
  std::uint32_t runs = 0, previous_first = 0;
  for (std::size_t y = 0; y < h; ++y) {
    const std::size_t row = y * w;
    const std::uint32_t first = runs;
    runs = runs_of.add_row(labels.data() + row, row, w, runs);
    if (y > 0) runs_of.join_rows(previous_first, first, row - w, first, runs, row);
    previous_first = first;
  }

  // Regions numbered by their first run; later runs take their root's
  // number. The numbers replace the parents in place: every parent precedes
  // its run, so by the time a run is reached its parent already holds its
  // region number, while the run itself still holds its parent.
  std::uint32_t* const regions = parents;
  std::uint32_t next = 0;
  std::vector<std::uint8_t>& carried = scratch.region_carried;
  carried.clear();
  std::size_t roots = 0;
  for (std::uint32_t r = 0; r < runs; ++r) roots += parents[r] == r;
  const bool fine = numbers_fine_map(roots, n, statistics);
  if (!fine) {
    size_lists(result, colors, alpha, roots);
    carried.resize(roots);
  }
  for (std::uint32_t r = 0; r < runs; ++r) {
    if (parents[r] == r) {
      regions[r] = next++;
      if (fine) continue;
      carried[regions[r]] = start_region(result, regions[r], run_labels[r], statistics, colors, changed, alpha);
    } else {
      regions[r] = regions[parents[r]];
    }
  }

  result.labels.resize(n);
  if (fine) {
    write_run_labels(result.labels, starts, regions, 0, runs);
    release_runs(scratch);
    add_statistics_from_labels(bgra, result, roots, alpha, nullptr);
    return;
  }
  // Labels and exact statistics, each region's sums added in raster order of
  // its pixels.
  const std::array<float, 256>& units = unit_table();
  for (std::uint32_t r = 0; r < runs; ++r)
    finish_run(result, bgra, units, starts[r], starts[r + 1], regions[r], carried[regions[r]]);
}

// The same numbering on the pool. Each band of rows finds its runs and joins
// them within the band on its own thread, in a slot range of its own (its
// runs, counted first, and its end entry); slot order is still raster order.
// The joins across band edges run in raster order on the caller; the bands
// then number their runs and add them, every region's sums in the same
// order as above.
template <class Out>
void rebuild_on_pool(std::size_t w, std::size_t h, std::span<const std::uint8_t> bgra,
                     std::span<const std::int32_t> labels,
                     const std::optional<std::span<const StatisticOf<Out>>>& statistics,
                     std::span<const std::int32_t> colors, std::span<const std::uint8_t> changed,
                     const MomentAlpha& alpha, Out& result, RenumberScratch& scratch, WorkPool& pool) {
  const std::size_t n = w * h;
  const std::size_t band_count = std::min<std::size_t>(h, 2 * std::size_t{pool.threads()});
  std::vector<RenumberScratch::Band>& bands = scratch.bands;
  bands.resize(band_count);
  for (std::size_t b = 0; b < band_count; ++b) {
    bands[b].first_row = h * b / band_count;
    bands[b].end_row = h * (b + 1) / band_count;
  }
  // Each band's runs are counted on its thread; its slots follow the
  // previous band's runs and end entry.
  pool.run(band_count, [&](std::size_t b) {
    bands[b].end = static_cast<std::uint32_t>(count_runs(labels.data(), bands[b].first_row, bands[b].end_row, w));
  });
  std::size_t slots = 0;
  for (RenumberScratch::Band& band : bands) {
    band.base = static_cast<std::uint32_t>(slots);
    slots += band.end + std::size_t{1};
  }
  reserve_runs(scratch, slots);
  const Runs runs_of{scratch.run_starts.get(), scratch.run_parents.get(), scratch.run_labels.get()};
  pool.run(band_count, [&](std::size_t b) {
    RenumberScratch::Band& band = bands[b];
    std::uint32_t runs = band.base, previous_first = band.base;
    for (std::size_t y = band.first_row; y < band.end_row; ++y) {
      const std::size_t row = y * w;
      const std::uint32_t first = runs;
      runs = runs_of.add_row(labels.data() + row, row, w, runs);
      if (y == band.first_row) {
        band.top_row_end = runs;
      } else {
        runs_of.join_rows(previous_first, first, row - w, first, runs, row);
      }
      previous_first = first;
    }
    band.bottom_row_first = previous_first;
    band.end = runs;
  });
  for (std::size_t b = 1; b < band_count; ++b) {
    const std::size_t row = bands[b].first_row * w;
    runs_of.join_rows(bands[b - 1].bottom_row_first, bands[b - 1].end, row - w, bands[b].base, bands[b].top_row_end,
                      row);
  }

  // The numbers replace the parents in place, as in the serial form.
  std::uint32_t* const starts = runs_of.starts;
  std::uint32_t* const regions = runs_of.parents;
  pool.run(band_count, [&](std::size_t b) {
    RenumberScratch::Band& band = bands[b];
    std::uint32_t roots = 0;
    for (std::uint32_t r = band.base; r < band.end; ++r) roots += runs_of.parents[r] == r;
    band.roots = roots;
  });
  std::size_t roots = 0;
  for (RenumberScratch::Band& band : bands) {
    band.first_region = static_cast<std::uint32_t>(roots);
    roots += band.roots;
  }
  // The numbering, each band on its own thread: a band's roots follow the
  // roots of the bands before it, and a run whose parent lies in the band
  // takes the parent's number. A run whose parent lies in an earlier band
  // holds that slot, marked, until every band has numbered its roots; it
  // then follows the marked slots back to a number. Such a slot is
  // meanwhile replaced with the number it leads to by its own band, so
  // entries of other bands are read and written atomically. Each region is
  // started where its root is numbered.
  const bool fine = numbers_fine_map(roots, n, statistics);
  std::vector<std::uint8_t>& carried = scratch.region_carried;
  carried.clear();
  if (!fine) {
    size_lists(result, colors, alpha, roots);
    carried.resize(roots);
  }
  constexpr std::uint32_t kSlot = std::uint32_t{1} << 31;
  pool.run(band_count, [&](std::size_t b) {
    const RenumberScratch::Band& band = bands[b];
    std::uint32_t next = band.first_region;
    for (std::uint32_t r = band.base; r < band.end; ++r) {
      const std::uint32_t parent = runs_of.parents[r];
      if (parent == r) {
        regions[r] = next;
        if (!fine) carried[next] = start_region(result, next, runs_of.labels[r], statistics, colors, changed, alpha);
        ++next;
      } else {
        regions[r] = parent >= band.base ? regions[parent] : kSlot | parent;
      }
    }
  });
  pool.run(band_count, [&](std::size_t b) {
    const RenumberScratch::Band& band = bands[b];
    // Relaxed atomic loads and stores on the plain entries, through the
    // compiler's builtins: the decoders' fuzz build uses a standard library
    // without std::atomic_ref.
    for (std::uint32_t r = band.base; r < band.end; ++r) {
      std::uint32_t number = __atomic_load_n(&regions[r], __ATOMIC_RELAXED);
      if ((number & kSlot) == 0) continue;
      while ((number & kSlot) != 0) number = __atomic_load_n(&regions[number & ~kSlot], __ATOMIC_RELAXED);
      __atomic_store_n(&regions[r], number, __ATOMIC_RELAXED);
    }
  });
  result.labels.resize(n);
  if (fine) {
    // Each band writes the labels of its runs.
    pool.run(band_count,
             [&](std::size_t b) { write_run_labels(result.labels, starts, regions, bands[b].base, bands[b].end); });
    release_runs(scratch);
    add_statistics_from_labels(bgra, result, roots, alpha, &pool);
    return;
  }
  // Each band adds the runs of the regions it starts, and fills the runs of
  // every region whose statistic was taken over; the runs it has of regions
  // that earlier bands started are added afterwards, band by band in raster
  // order, from its first such run to its last, while later bands go on
  // with their own. Every region's sums are so added in raster order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> left(band_count);
  const std::array<float, 256>& units = unit_table();
  WorkPool::run_in_order(
      &pool, band_count, band_count,
      [&](std::size_t b, std::size_t) {
        const RenumberScratch::Band& band = bands[b];
        std::uint32_t first = band.end, last = band.end;
        for (std::uint32_t r = band.base; r < band.end; ++r) {
          const std::uint32_t region = regions[r];
          if (carried[region] || region >= band.first_region) {
            finish_run(result, bgra, units, starts[r], starts[r + 1], region, carried[region]);
          } else {
            if (first == band.end) first = r;
            last = r + 1;
          }
        }
        left[b] = {first, last};
      },
      [&](std::size_t b, std::size_t) {
        const RenumberScratch::Band& band = bands[b];
        for (std::uint32_t r = left[b].first; r < left[b].second; ++r) {
          const std::uint32_t region = regions[r];
          if (!carried[region] && region < band.first_region)
            finish_run(result, bgra, units, starts[r], starts[r + 1], region, false);
        }
      });
}

template <class Out>
std::expected<void, RegionError> rebuild_into(std::uint64_t width, std::span<const std::uint8_t> bgra,
                                              std::span<const std::int32_t> labels,
                                              const std::optional<std::span<const StatisticOf<Out>>>& statistics,
                                              std::span<const std::int32_t> colors, Out& result,
                                              RenumberScratch& scratch, WorkPool* pool,
                                              std::span<const std::uint8_t> changed, const MomentAlpha& alpha) {
  const std::size_t n = labels.size();
  const bool in_place = n > 0 && labels.data() == result.labels.data() && n == result.labels.size();
  // Whatever fails below leaves an in-place map as it was given.
  if (!in_place) result.labels.clear();
  result.statistics.clear();
  if constexpr (std::is_same_v<Out, ConnectedMoments>) {
    result.color_indices.clear();
    result.alpha_sums.clear();
  }
  if (n == 0) {
    if (!bgra.empty()) return pixel_input::fail(kPixels);
    return {};
  }
  // The region numbers and counts are 32-bit, so the pixel count must be too.
  if (width < 1 || width > kInt32Max || n > kInt32Max) return pixel_input::fail(kDimensions);
  if (n % width != 0) return pixel_input::fail(kLabelCount);
  if (bgra.size() != n * 4) return pixel_input::fail(kPixels);
  if (statistics) {
    // A label read as unsigned is out of range when negative too: one test a
    // pixel with no branch, shared out on the pool (this runs before every
    // renumbering of the optimizer).
    const std::size_t count = statistics->size();
    std::vector<std::uint8_t> outside(WorkPool::split_count(pool, n, kCheckChunk), 0);
    WorkPool::split(pool, n, kCheckChunk, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
      bool any = false;
      for (std::size_t p = begin; p < end; ++p) any |= static_cast<std::uint32_t>(labels[p]) >= count;
      outside[chunk] = any;
    });
    if (std::find(outside.begin(), outside.end(), 1) != outside.end())
      return pixel_input::fail("Region labels must index the region statistics.");
  }
  if (!changed.empty() && (!statistics || changed.size() != statistics->size())) {
    return pixel_input::fail("Unchanged-region flags need one flag per region statistic.");
  }
  if (!colors.empty() && (!statistics || colors.size() != statistics->size())) {
    return pixel_input::fail("Region colour indices need one index per region statistic.");
  }
  if (sums_alpha_apart<Out>(alpha) && statistics && alpha.given.size() != statistics->size()) {
    return pixel_input::fail("Region alpha sums need one sum per region statistic.");
  }
  const std::size_t w = static_cast<std::size_t>(width), h = n / w;
  if (pool && pool->threads() > 1 && h > 1) {
    rebuild_on_pool(w, h, bgra, labels, statistics, colors, changed, alpha, result, scratch, *pool);
  } else {
    rebuild_serial(w, h, bgra, labels, statistics, colors, changed, alpha, result, scratch);
  }
  return {};
}

}  // namespace

std::expected<void, RegionError> rebuild_connected_regions_into(
    std::uint64_t width, std::span<const std::uint8_t> bgra, std::span<const std::int32_t> labels,
    const std::optional<std::span<const RegionStatistic>>& statistics, ConnectedRegions& result,
    RenumberScratch& scratch, WorkPool* pool, std::span<const std::uint8_t> changed) {
  return rebuild_into(width, bgra, labels, statistics, {}, result, scratch, pool, changed, MomentAlpha{});
}

std::expected<void, RegionError> rebuild_connected_moments_into(
    std::uint64_t width, std::span<const std::uint8_t> bgra, std::span<const std::int32_t> labels,
    const std::optional<std::span<const RegionMoments>>& statistics, std::span<const std::int32_t> color_indices,
    ConnectedMoments& result, RenumberScratch& scratch, WorkPool* pool, std::span<const std::uint8_t> changed,
    const MomentAlpha& alpha) {
  return rebuild_into(width, bgra, labels, statistics, color_indices, result, scratch, pool, changed, alpha);
}

bool alpha_is_count(std::span<const std::uint8_t> bgra) {
  constexpr std::size_t kExactCounts = std::size_t{1} << 24;
  if (bgra.size() / 4 > kExactCounts || unit_table()[255] != 1.0f) return false;
  std::uint8_t all = 255;
  for (std::size_t i = 3; i < bgra.size(); i += 4) all &= bgra[i];
  return all == 255;
}

BytePalette palette_from_byte_colors(std::span<const std::uint32_t> colors) {
  BytePalette result;
  result.indices.reserve(colors.size());
  std::unordered_map<std::uint32_t, std::uint32_t> seen;
  for (std::uint32_t color : colors) {
    auto [it, inserted] = seen.try_emplace(color, static_cast<std::uint32_t>(seen.size()));
    if (inserted) {
      for (int shift = 0; shift < 32; shift += 8) {
        result.palette.push_back(static_cast<float>((color >> shift) & 0xffu) * kUnit);
      }
    }
    result.indices.push_back(it->second);
  }
  return result;
}

}  // namespace quillory::region_data
