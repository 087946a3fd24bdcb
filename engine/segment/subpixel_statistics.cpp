// Per-region statistics of the subpixel model and the blend cost of a pixel.

#include "engine/segment/subpixel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/classify/image_classification.h"
#include "engine/core/broken_invariant.h"
#include "engine/core/numeric.h"
#include "engine/core/work_pool.h"
#include "engine/segment/subpixel_detail.h"

namespace quillory {

using namespace subpixel_detail;  // NOLINT(google-build-using-namespace): the parts share these helpers

namespace subpixel {
namespace {

// Below this many band pixels the costs are priced before a pool's threads
// would have woken up.
constexpr std::uint64_t kSharedBandPixels = 4096;
// Ranges per thread: bands differ widely in how many colours their pixels
// blend, and the threads take ranges as they finish.
constexpr std::uint32_t kChunksPerThread = 8;
// Regions are many and mostly small; a range of this many is worth a thread.
constexpr std::size_t kRegionsPerColourRange = 2048;
// Pixels whose neighbours one thread looks at in one go while the bands are
// gathered.
constexpr std::uint64_t kPixelsPerRange = 16384;
// Ranges per thread whose reports are made before they are taken in: the
// threads run ahead of the taking within such a group only.
constexpr std::uint32_t kRangesPerReportGroup = 8;
// From this many values on, counting them is quicker than partial sorting.
constexpr std::size_t kCountedMiddle = 256;
// A region's interior bytes are listed up to this many pixels and counted
// from then on: a page's ground has most of the image's pixels, and their
// bytes would be the statistics' largest list.
constexpr std::uint32_t kListedInterior = 4096;

// How often each byte value occurs.
using ByteCounts = std::array<std::uint32_t, 256>;

// The value at position `middle` of the ascending order of counted values.
std::uint8_t counted_byte(const ByteCounts& counts, std::size_t middle) {
  std::size_t below = 0;
  for (std::size_t v = 0;; ++v) {
    below += counts[v];
    if (below > middle) return static_cast<std::uint8_t>(v);
  }
}

// The value at position size / 2 of the ascending order (the upper middle),
// which the order of the values does not change: many values are counted
// instead of partially sorted.
std::uint8_t middle_byte(std::vector<std::uint8_t>& values) {
  const std::size_t middle = values.size() / 2;
  if (values.size() < kCountedMiddle) {
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(middle);
    std::nth_element(values.begin(), at, values.end());
    return *at;
  }
  ByteCounts counts{};
  for (std::uint8_t v : values) ++counts[v];
  return counted_byte(counts, middle);
}

}  // namespace

NeighborTable neighbor_table(std::uint8_t connectivity) {
  if (connectivity == 0) return blend_solver::kEightNeighborOffsets;
  return kNeighbors24;
}

std::expected<SelfWeights, InputError> self_weights(const SubpixelParameters& parameters) {
  SelfWeights w;
  auto eps = segmentation::nonnegative("SubPixelSegmentation::self_weight_eps", parameters.self_weight_eps);
  if (!eps) return std::unexpected(eps.error());
  auto low =
      segmentation::nonnegative("SubPixelSegmentation::self_weight_penalty_low", parameters.self_weight_penalty_low);
  if (!low) return std::unexpected(low.error());
  auto high =
      segmentation::nonnegative("SubPixelSegmentation::self_weight_penalty_high", parameters.self_weight_penalty_high);
  if (!high) return std::unexpected(high.error());
  w.eps = *eps;
  w.penalty_low = *low;
  w.penalty_high = *high;
  return w;
}

double interior_error(const SubpixelRegion& region, const std::array<float, 4>& color) {
  const std::uint32_t n = region.interior_count;
  if (n == 0) return 0;
  const double nd = static_cast<double>(n);
  const double inverse = 1.0 / nd;
  double total = 0;
  for (int k = 0; k < 4; ++k) {
    const double m = static_cast<double>(region.interior_sums[k]) * inverse;
    const double d = static_cast<double>(color[k]) - m;
    double spread = static_cast<double>(region.interior_squares[k]) - nd * m * m;
    if (k < 3) spread = std::max(spread, 0.0);
    total += nd * d * d + spread;
  }
  return total;
}

std::expected<double, InputError> pixel_cost(const RasterView& raster, const SubpixelState& state, NeighborTable table,
                                             const SelfWeights& weights, std::uint64_t pixel, std::int32_t from,
                                             std::int32_t to, BlendFit& fit) {
  check_invariant(pixel < state.labels.size() && raster.pixels.size() >= state.labels.size() * 4,
                  "subpixel cost of a pixel outside the raster");
  const std::array<double, 4> colour = blend_solver::pixel_from_bytes(raster.pixels.data() + pixel * 4);
  // Only the first n entries of either list are written and read.
  std::array<std::int32_t, 9> candidates;
  const std::size_t n = blend_solver::collect_blend_indices_into(state.labels, raster.width, raster.height, pixel,
                                                                 table, from, to, candidates);
  std::array<float, 36> colours;
  for (std::size_t i = 0; i < n; ++i) {
    const auto r = static_cast<std::size_t>(candidates[i]);
    check_invariant(r < state.regions.size(), "subpixel blend candidate past the regions");
    // Four stores, not a library call for sixteen bytes per candidate.
    const auto& c = state.regions[r].reference_color;
    for (std::size_t ch = 0; ch < 4; ++ch) colours[i * 4 + ch] = c[ch];
  }
  auto fitted = blend_solver::fit_prepared_blend_into(colour, std::span<const float>(colours.data(), n * 4), fit);
  if (!fitted) return fail(fitted.error());
  float residual = 0;
  for (int c = 0; c < 4; ++c) {
    const float d = static_cast<float>(colour[c]) - fit.color[c];
    residual += d * d;
  }
  const double w = fit.own_weight;
  return static_cast<double>(residual) +
         (static_cast<double>(weights.penalty_high) * std::max(static_cast<double>(weights.eps) - w, 0.0) +
          static_cast<double>(weights.penalty_low) * std::max(1.0 - w, 0.0));
}

std::expected<SubpixelState, InputError> build(const RasterView& raster, std::span<const std::int32_t> labels,
                                               std::uint8_t connectivity, const SelfWeights& weights,
                                               std::optional<std::vector<float>> cost_buffer,
                                               const SegmentationCallback& callback, bool reports,
                                               std::int32_t first_step, WorkPool* pool) {
  const SegmentationCallback none;
  const SegmentationCallback& cb = reports ? callback : none;
  const std::int32_t s = first_step;
  auto r = report_labels(cb, s, 0, labels);
  if (!r) return std::unexpected(r.error());
  auto connected = region_data::rebuild_connected_regions(raster.width, raster.pixels, labels, std::nullopt);
  if (!connected) return std::unexpected(connected.error());
  SubpixelState state;
  state.labels = std::move(connected->labels);
  // From here on the build relabels nothing: every later report carries the
  // map this one does.
  for (std::int32_t step : {1, 2}) {
    r = report_labels(cb, s, step, state.labels, step > 1);
    if (!r) return std::unexpected(r.error());
  }
  const std::size_t region_count = connected->statistics.size();
  state.regions.resize(region_count);
  for (std::size_t k = 0; k < region_count; ++k) {
    state.regions[k].sums = connected->statistics[k].sums;
    state.regions[k].count = connected->statistics[k].count;
    state.regions[k].color_index = connected->statistics[k].color_index;
  }
  decltype(connected->statistics)().swap(connected->statistics);
  // A region's listed interior pixels, their four bytes together: one list
  // per region rather than one per channel, as most regions of a drawing
  // are many and small.
  std::vector<std::vector<std::array<std::uint8_t, 4>>> bytes(region_count);
  // The regions past kListedInterior interior pixels, with their counts;
  // the last one found is kept at hand, as runs of pixels share a region.
  std::unordered_map<std::int32_t, std::unique_ptr<std::array<ByteCounts, 4>>> counted;
  std::int32_t last_counted = -1;
  std::array<ByteCounts, 4>* last_counts = nullptr;
  const auto counts_of = [&](std::int32_t k) -> std::array<ByteCounts, 4>& {
    if (k == last_counted) return *last_counts;
    auto& slot = counted[k];
    if (!slot) {
      // The region's listed bytes go into the counts and are let go.
      slot = std::make_unique<std::array<ByteCounts, 4>>();
      for (const std::array<std::uint8_t, 4>& px : bytes[static_cast<std::size_t>(k)]) {
        for (int c = 0; c < 4; ++c) ++(*slot)[c][px[c]];
      }
      bytes[static_cast<std::size_t>(k)] = {};
    }
    last_counted = k;
    last_counts = slot.get();
    return *slot;
  };
  r = report_labels(cb, s, 3, state.labels, true);
  if (!r) return std::unexpected(r.error());

  // A pixel belongs to the band of its own region when a neighbour lies in
  // another, and to the band of every other region a neighbour lies in (the
  // neighbourhood is symmetric). Taking the pixels in order therefore lists
  // every band ascending and without repeats, with no sorting afterwards.
  const NeighborTable table = neighbor_table(connectivity);
  const std::uint64_t width = raster.width, height = raster.height;
  const std::uint64_t n_pixels = width * height;
  const auto w = static_cast<std::int64_t>(width), h = static_cast<std::int64_t>(height);
  // Which other regions lie next to each pixel reads only the labels: the
  // pixels are looked at range by range on the pool's threads, each range
  // into its own lists (per pixel how many, and which), while the ranges
  // already looked at are taken in order, one at a time, so the bands, the
  // sums and the reports are those of one pass over the pixels. The ranges
  // are short: their lists come on top of everything the statistics hold,
  // and a range waits to be looked at until the one that held its lists
  // before has been taken.
  struct Neighbours {
    std::vector<std::uint8_t> counts;
    std::vector<std::int32_t> others;
  };
  const auto find_others = [&](std::uint64_t begin, std::uint64_t end, Neighbours& found) {
    found.counts.resize(end - begin);
    found.others.clear();
    // The column and row move along with the pixel rather than being divided
    // out of it for every pixel.
    auto x = static_cast<std::int64_t>(begin % width), y = static_cast<std::int64_t>(begin / width);
    for (std::uint64_t i = begin; i < end; ++i) {
      const std::int32_t k = state.labels[i];
      const std::size_t at = found.others.size();
      for (const auto& [dx, dy] : table) {
        const std::int64_t nx = x + dx, ny = y + dy;
        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
        const std::int32_t other = state.labels[static_cast<std::size_t>(ny * w + nx)];
        const auto listed = found.others.begin() + static_cast<std::ptrdiff_t>(at);
        if (other == k || std::find(listed, found.others.end(), other) != found.others.end()) continue;
        found.others.push_back(other);
      }
      found.counts[i - begin] = static_cast<std::uint8_t>(found.others.size() - at);
      if (++x == w) {
        x = 0;
        ++y;
      }
    }
  };
  // Takes the pixels of one looked-at range into the statistics.
  const auto take = [&](std::uint64_t begin, std::uint64_t end, const Neighbours& range) {
    const std::vector<std::int32_t>& listed = range.others;
    const std::uint8_t* counts = range.counts.data();
    std::size_t at = 0;
    for (std::uint64_t i = begin; i < end; ++i) {
      const std::int32_t k = state.labels[i];
      SubpixelRegion& region = state.regions[static_cast<std::size_t>(k)];
      const std::size_t others = counts[i - begin];
      const std::uint8_t* px = raster.pixels.data() + i * 4;
      const auto v = unit_channels(px);
      if (others != 0) {
        region.band.push_back(static_cast<std::uint32_t>(i));
        for (std::size_t o = 0; o < others; ++o)
          state.regions[static_cast<std::size_t>(listed[at + o])].band.push_back(static_cast<std::uint32_t>(i));
        at += others;
        for (int c = 0; c < 4; ++c) region.squares[c] += v[c] * v[c];
      } else {
        region.interior_count += 1;
        for (int c = 0; c < 4; ++c) {
          region.squares[c] += v[c] * v[c];
          region.interior_sums[c] += v[c];
          region.interior_squares[c] += v[c] * v[c];
        }
        if (region.interior_count > kListedInterior) {
          std::array<ByteCounts, 4>& counts_here = counts_of(k);
          for (int c = 0; c < 4; ++c) ++counts_here[c][px[c]];
        } else {
          bytes[static_cast<std::size_t>(k)].push_back({px[0], px[1], px[2], px[3]});
        }
      }
    }
  };
  const std::size_t slots = pool && pool->threads() > 1 ? pool->threads() : 1;
  std::vector<Neighbours> found(slots);
  const std::uint64_t range_count = (n_pixels + kPixelsPerRange - 1) / kPixelsPerRange;
  const std::uint64_t group = std::uint64_t{kRangesPerReportGroup} * slots;
  for (std::uint64_t first_range = 0; first_range < range_count; first_range += group) {
    const std::uint64_t ranges = std::min(group, range_count - first_range);
    const std::uint64_t first = first_range * kPixelsPerRange;
    const std::uint64_t last = std::min(first + ranges * kPixelsPerRange, n_pixels);
    // Taking pixels in changes no label, so the group's reports, which show
    // the labels, go first, on the caller, as they would come in between.
    for (std::uint64_t i = (first + 8191) / 8192 * 8192; i < last; i += 8192) {
      r = report_labels(cb, s + 1, rounded_percent(static_cast<double>(i * 50), static_cast<double>(n_pixels)),
                        state.labels, true);
      if (!r) return std::unexpected(r.error());
    }
    const auto range_of = [&](std::size_t task) {
      const std::uint64_t begin = first + task * kPixelsPerRange;
      return std::pair{begin, std::min<std::uint64_t>(begin + kPixelsPerRange, n_pixels)};
    };
    WorkPool::run_in_order(
        pool, static_cast<std::size_t>(ranges), slots,
        [&](std::size_t task, std::size_t slot) {
          const auto [begin, end] = range_of(task);
          find_others(begin, end, found[slot]);
        },
        [&](std::size_t task, std::size_t slot) {
          const auto [begin, end] = range_of(task);
          take(begin, end, found[slot]);
        });
  }
  found = {};

  r = report_labels(cb, s + 2, 0, state.labels, true);
  if (!r) return std::unexpected(r.error());
  // Each region's colour reads only its own statistics and bytes.
  WorkPool::split(pool, region_count, kRegionsPerColourRange, [&](std::size_t, std::size_t begin, std::size_t end) {
    std::vector<std::uint8_t> channel;
    for (std::size_t k = begin; k < end; ++k) {
      SubpixelRegion& region = state.regions[k];
      if (region.interior_count < 3) {
        const float inverse = 1.0f / static_cast<float>(region.count);
        for (int c = 0; c < 4; ++c) region.reference_color[c] = region.sums[c] * inverse;
      } else {
        const auto listed =
            region.interior_count > kListedInterior ? counted.find(static_cast<std::int32_t>(k)) : counted.end();
        for (int c = 0; c < 4; ++c) {
          if (listed == counted.end()) {
            channel.clear();
            for (const std::array<std::uint8_t, 4>& px : bytes[k]) channel.push_back(px[c]);
          }
          const std::uint8_t middle = listed != counted.end()
                                          ? counted_byte((*listed->second)[c], region.interior_count / 2)
                                          : middle_byte(channel);
          region.reference_color[c] = static_cast<float>(middle) * kUnit;
        }
      }
      bytes[k] = {};
    }
  });
  decltype(bytes)().swap(bytes);
  decltype(counted)().swap(counted);
  r = report_labels(cb, s + 2, 1, state.labels, true);
  if (!r) return std::unexpected(r.error());
  if (cost_buffer && cost_buffer->size() == n_pixels) {
    state.pixel_costs = std::move(*cost_buffer);
  } else {
    state.pixel_costs.assign(n_pixels, 0.0f);
  }

  // A band pixel's cost reads only the labels and the colours, and each is
  // written into its own slot: the bands, one after the other, are cut into
  // ranges priced on the pool's threads. The first failure in that order is
  // the one a single pass over them would have met.
  std::vector<std::uint64_t> starts(region_count + 1, 0);
  for (std::size_t k = 0; k < region_count; ++k) starts[k + 1] = starts[k] + state.regions[k].band.size();
  const auto price_bands = [&](std::uint64_t begin, std::uint64_t end) -> std::optional<InputError> {
    BlendFit fit;
    auto k = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), begin) - starts.begin()) - 1;
    for (std::uint64_t at = begin; at < end; ++k) {
      const auto& band = state.regions[k].band;
      for (std::uint64_t i = at - starts[k]; i < band.size() && at < end; ++i, ++at) {
        const std::uint32_t p = band[i];
        if (state.labels[p] != static_cast<std::int32_t>(k)) continue;
        auto c = pixel_cost(raster, state, table, weights, p, -1, -1, fit);
        if (!c) return c.error();
        state.pixel_costs[p] = static_cast<float>(*c);
      }
    }
    return std::nullopt;
  };
  const auto region_costs = [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      SubpixelRegion& region = state.regions[k];
      region.interior_cost = interior_error(region, region.reference_color);
      double total = region.interior_cost;
      double band = 0;
      for (std::uint32_t p : region.band) band += static_cast<double>(state.pixel_costs[p]);
      total += band;
      region.region_cost = total;
    }
  };
  const std::uint64_t band_pixels = starts.back();
  if (pool && pool->threads() > 1 && band_pixels >= kSharedBandPixels) {
    const std::size_t chunks = std::size_t{kChunksPerThread} * pool->threads();
    std::vector<std::optional<InputError>> failures(chunks);
    pool->run_chunks(static_cast<std::size_t>(band_pixels), chunks,
                     [&](std::size_t c, std::size_t begin, std::size_t end) { failures[c] = price_bands(begin, end); });
    for (const auto& failure : failures)
      if (failure) return std::unexpected(*failure);
    pool->run_chunks(region_count, chunks,
                     [&](std::size_t, std::size_t begin, std::size_t end) { region_costs(begin, end); });
  } else {
    if (auto failure = price_bands(0, band_pixels)) return std::unexpected(*failure);
    region_costs(0, region_count);
  }
  r = report_labels(cb, s + 2, 2, state.labels, true);
  if (!r) return std::unexpected(r.error());
  return state;
}

std::expected<SubpixelState, InputError> build_subpixel_statistics(std::uint64_t width, std::uint64_t height,
                                                                   std::span<const std::uint8_t> bytes,
                                                                   std::span<const std::int64_t> labels,
                                                                   const Json& parameters, std::uint8_t connectivity) {
  auto weights = self_weights(SubpixelParameters::from_json(parameters));
  if (!weights) return std::unexpected(weights.error());
  auto input = region_data::read_region_input(width, height, bytes, labels);
  if (!input) return std::unexpected(input.error());
  return build(input->raster, input->labels, connectivity, *weights, std::nullopt, {}, false, 0);
}

void project_colors(std::vector<SubpixelRegion>& regions, std::span<const float> palette,
                    std::uint32_t minimum_interior) {
  const std::size_t colours = palette.size() / 4;
  if (colours == 0) return;
  for (auto& region : regions) {
    if (region.color_index >= 0 || region.interior_count < minimum_interior || region.count == 0) continue;
    std::size_t best = 0;
    double best_distance = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < colours; ++j) {
      double distance = 0;
      for (int c = 0; c < 4; ++c) {
        const float d = region.reference_color[c] - palette[j * 4 + c];
        distance += static_cast<double>(d) * static_cast<double>(d);
      }
      if (j == 0 || distance < best_distance) {
        best = j;
        best_distance = distance;
      }
    }
    for (int c = 0; c < 4; ++c) region.reference_color[c] = palette[best * 4 + c];
    region.color_index = static_cast<std::int32_t>(best);
  }
}

TransferredPalette transfer_subpixel_palette(const SubpixelState& state,
                                             const std::optional<std::vector<float>>& palette) {
  TransferredPalette out;
  std::vector<std::int32_t> region_index(state.regions.size(), 0);
  if (palette) {
    out.palette = *palette;
    // A region the projection never reached (none on the segmentation's
    // paths) falls back to the first colour rather than an invalid index.
    for (std::size_t k = 0; k < state.regions.size(); ++k) region_index[k] = std::max(state.regions[k].color_index, 0);
  } else {
    std::vector<std::uint32_t> colours;
    colours.reserve(state.regions.size());
    for (const auto& region : state.regions) {
      std::uint32_t packed = 0;
      for (int c = 0; c < 4; ++c) {
        const double v = std::trunc(static_cast<double>(region.reference_color[c]) * 255.0 + 0.5);
        packed |= static_cast<std::uint32_t>(saturating_cast<std::uint8_t>(v)) << (8 * c);
      }
      colours.push_back(packed);
    }
    BytePalette bp = region_data::palette_from_byte_colors(colours);
    out.palette = std::move(bp.palette);
    for (std::size_t k = 0; k < state.regions.size(); ++k) region_index[k] = static_cast<std::int32_t>(bp.indices[k]);
  }
  out.pixel_indices.resize(state.labels.size());
  for (std::size_t i = 0; i < state.labels.size(); ++i)
    out.pixel_indices[i] = checked_at(region_index, static_cast<std::size_t>(state.labels[i]));
  return out;
}

}  // namespace subpixel
}  // namespace quillory
