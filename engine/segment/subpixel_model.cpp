// The subpixel model: greedy region merges under a cost threshold.

#include "engine/segment/subpixel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>

#include "engine/classify/image_classification.h"
#include "engine/core/broken_invariant.h"
#include "engine/core/numeric.h"
#include "engine/segment/subpixel_detail.h"

namespace quillory {

using namespace subpixel_detail;  // NOLINT(google-build-using-namespace): the parts share these helpers

// ---------------------------------------------------------------------------
// The model

std::expected<SubpixelModel, InputError> SubpixelModel::create(const RasterView& raster,
                                                               std::span<const std::int32_t> labels,
                                                               const SubpixelParameters& parameters,
                                                               std::uint8_t connectivity,
                                                               const SegmentationCallback& callback, bool reports) {
  auto weights = subpixel::self_weights(parameters);
  if (!weights) return std::unexpected(weights.error());
  auto checked = region_data::read_raster_input(raster.width, raster.height, raster.pixels);
  if (!checked) return std::unexpected(checked.error());
  if (labels.size() != raster.width * raster.height) return fail("Optimizer needs one region label per pixel.");
  for (std::int32_t l : labels)
    if (l < 0) return fail("Optimizer labels must be nonnegative int32 values.");
  SubpixelModel model;
  model.raster_.assign(raster.pixels.begin(), raster.pixels.end());
  model.width_ = raster.width;
  model.height_ = raster.height;
  model.weights_ = *weights;
  model.connectivity_ = connectivity;
  auto state = subpixel::build(model.raster(), labels, connectivity, *weights, std::nullopt, callback, reports, 0);
  if (!state) return std::unexpected(state.error());
  model.state_ = std::move(*state);
  return model;
}

std::expected<SubpixelModel, InputError> SubpixelModel::create_checked(std::uint64_t width, std::uint64_t height,
                                                                       std::span<const std::uint8_t> bytes,
                                                                       std::span<const std::int64_t> labels,
                                                                       const Json& parameters,
                                                                       std::uint8_t connectivity) {
  auto input = region_data::read_region_input(width, height, bytes, labels);
  if (!input) return std::unexpected(input.error());
  return create(input->raster, input->labels, SubpixelParameters::from_json(parameters), connectivity, {}, false);
}

void SubpixelModel::ensure_members() {
  if (members_valid_ && members_.size() == state_.regions.size()) return;
  members_.assign(state_.regions.size(), {});
  for (std::size_t i = 0; i < state_.labels.size(); ++i)
    checked_at(members_, static_cast<std::size_t>(state_.labels[i])).push_back(static_cast<std::uint32_t>(i));
  members_valid_ = true;
}

bool SubpixelModel::active(std::int64_t r) const {
  return r >= 0 && static_cast<std::uint64_t>(r) < state_.regions.size() &&
         state_.regions[static_cast<std::size_t>(r)].count != 0;
}

void SubpixelModel::refresh_costs(SubpixelRegion& region) const {
  region.interior_cost = subpixel::interior_error(region, region.reference_color);
  double band = 0;
  for (std::uint32_t p : region.band) band += static_cast<double>(checked_at(state_.pixel_costs, p));
  region.region_cost = region.interior_cost + band;
}

std::expected<void, InputError> SubpixelModel::report(const SegmentationCallback& callback, std::int32_t step,
                                                      std::int32_t percent, bool unchanged) const {
  return report_labels(callback, step, percent, state_.labels, unchanged);
}

std::expected<double, InputError> SubpixelModel::cost(std::int32_t s, std::int32_t t, float bound) {
  refresh_costs(checked_at(state_.regions, static_cast<std::size_t>(s)));
  return cost_of_refreshed(s, t, bound);
}

std::expected<double, InputError> SubpixelModel::cost_of_refreshed(std::int32_t s, std::int32_t t, float bound) {
  const SubpixelRegion& source = checked_at(state_.regions, static_cast<std::size_t>(s));
  const auto& target_colour = checked_at(state_.regions, static_cast<std::size_t>(t)).reference_color;
  const double a = subpixel::interior_error(source, target_colour);
  const double g = a - source.region_cost;
  if (g > static_cast<double>(bound)) return g;
  const NeighborTable table = subpixel::neighbor_table(connectivity_);
  BlendFit fit;
  double total = 0;
  for (std::uint32_t p : source.band) {
    auto c = subpixel::pixel_cost(raster(), state_, table, weights_, p, s, t, fit);
    if (!c) return std::unexpected(c.error());
    total += static_cast<double>(static_cast<float>(*c));
  }
  return g + total;
}

std::expected<double, InputError> SubpixelModel::bounded_cost(std::int32_t s, std::int32_t t, double budget) {
  const SubpixelRegion& source = checked_at(state_.regions, static_cast<std::size_t>(s));
  const NeighborTable table = subpixel::neighbor_table(connectivity_);
  BlendFit fit;
  double total = 0;
  for (std::uint32_t p : source.band) {
    auto c = subpixel::pixel_cost(raster(), state_, table, weights_, p, s, t, fit);
    if (!c) return std::unexpected(c.error());
    total += *c;
    if (total > budget) break;
  }
  return total;
}

namespace {

// Merges `more` (ascending, none of them in `band`) into the ascending
// `band` in place. A large region's band takes many small merges, so the
// elements are moved in blocks from the back and only those after the first
// new one move at all, instead of the whole band being copied each time.
void insert_sorted(std::vector<std::uint32_t>& band, std::span<const std::uint32_t> more) {
  if (more.empty()) return;
  std::size_t i = band.size();
  band.resize(band.size() + more.size());
  std::size_t out = band.size();
  for (std::size_t j = more.size(); j > 0; --j) {
    const std::uint32_t value = more[j - 1];
    const auto first = band.begin();
    const std::size_t after =
        static_cast<std::size_t>(std::upper_bound(first, first + static_cast<std::ptrdiff_t>(i), value) - first);
    std::move_backward(first + static_cast<std::ptrdiff_t>(after), first + static_cast<std::ptrdiff_t>(i),
                       first + static_cast<std::ptrdiff_t>(out));
    out -= i - after;
    i = after;
    band[--out] = value;
  }
}

}  // namespace

std::expected<void, InputError> SubpixelModel::apply_merge(std::int32_t s, std::int32_t t) {
  check_invariant(s != t && active(s) && active(t), "subpixel merge of inactive or equal regions");
  ensure_members();
  auto& from = members_[static_cast<std::size_t>(s)];
  auto& into = members_[static_cast<std::size_t>(t)];
  for (std::uint32_t p : from) state_.labels[p] = t;
  into.insert(into.end(), from.begin(), from.end());
  from = {};
  SubpixelRegion& source = state_.regions[static_cast<std::size_t>(s)];
  SubpixelRegion& target = state_.regions[static_cast<std::size_t>(t)];
  std::vector<std::uint32_t> moved = std::move(source.band);
  source.band.clear();
  target.count += source.count;
  target.interior_count += source.interior_count;
  for (int c = 0; c < 4; ++c) {
    target.sums[c] += source.sums[c];
    target.squares[c] += source.squares[c];
    target.interior_sums[c] += source.interior_sums[c];
    target.interior_squares[c] += source.interior_squares[c];
  }
  source.count = 0;
  source.interior_count = 0;
  source.sums = {};
  source.interior_sums = {};
  source.interior_squares = {};

  const NeighborTable table = subpixel::neighbor_table(connectivity_);
  BlendFit fit;
  for (std::uint32_t p : moved) {
    auto c = subpixel::pixel_cost(raster(), state_, table, weights_, p, -1, -1, fit);
    if (!c) return std::unexpected(c.error());
    state_.pixel_costs[p] = static_cast<float>(*c);
  }

  std::vector<std::uint32_t> kept;
  kept.reserve(moved.size());
  for (std::uint32_t p : moved) {
    const bool known = std::binary_search(target.band.begin(), target.band.end(), p);
    if (!known && state_.labels[p] == t && all_neighbors_equal(state_.labels, width_, height_, p, table, t)) {
      target.interior_count += 1;
      const auto v = unit_channels(raster_.data() + static_cast<std::size_t>(p) * 4);
      for (int c = 0; c < 4; ++c) {
        target.interior_sums[c] += v[c];
        target.interior_squares[c] += v[c] * v[c];
      }
      continue;
    }
    if (!known) kept.push_back(p);
  }
  insert_sorted(target.band, kept);
  return {};
}

std::expected<std::uint64_t, InputError> SubpixelModel::iterate(double lambda, std::uint64_t source_limit,
                                                                std::uint64_t target_limit, bool interior_mode) {
  auto l = segmentation::nonnegative("Pass lambda", lambda);
  if (!l) return std::unexpected(l.error());
  if (source_limit > kMaxInt32 || target_limit > kMaxInt32)
    return fail("Pass source and target size limits must be nonnegative int32 values.");
  const float bound = *l;
  std::unordered_set<std::uint64_t> evaluated;
  std::uint64_t merges = 0;
  for (std::size_t r = 0; r < state_.regions.size(); ++r) {
    const SubpixelRegion& region = state_.regions[r];
    const bool qualifies = interior_mode ? region.count >= 1 && region.interior_count <= source_limit
                                         : region.count >= 1 && region.count <= source_limit;
    if (!qualifies) continue;
    double best = static_cast<double>(bound);
    std::int32_t target = -1;
    const auto rs = static_cast<std::int32_t>(r);
    // The source's own costs do not change while its candidates are priced:
    // refreshed once, when the first candidate is.
    bool refreshed = false;
    for (std::size_t i = 0; i < state_.regions[r].band.size(); ++i) {
      const std::uint32_t p = state_.regions[r].band[i];
      const std::int32_t candidate = state_.labels[p];
      if (candidate == rs) continue;
      const std::uint64_t key = (static_cast<std::uint64_t>(r) << 32) | static_cast<std::uint32_t>(candidate);
      if (evaluated.contains(key)) continue;
      if (state_.regions[static_cast<std::size_t>(candidate)].count > target_limit) continue;
      if (!refreshed) refresh_costs(state_.regions[r]);
      refreshed = true;
      auto c = cost_of_refreshed(rs, candidate, bound);
      if (!c) return std::unexpected(c.error());
      evaluated.insert(key);
      if (*c < best) {
        best = *c;
        target = candidate;
      }
    }
    if (target >= 0) {
      auto m = apply_merge(rs, target);
      if (!m) return std::unexpected(m.error());
      ++merges;
    }
  }
  return merges;
}

std::expected<void, InputError> SubpixelModel::rebuild(std::uint8_t connectivity) {
  return rebuild_with_progress(connectivity, {}, 0);
}

std::expected<void, InputError> SubpixelModel::rebuild_with_progress(std::uint8_t connectivity,
                                                                     const SegmentationCallback& callback,
                                                                     std::int32_t first_step) {
  connectivity_ = connectivity;
  std::vector<float> buffer = std::move(state_.pixel_costs);
  state_.pixel_costs.clear();
  auto state = subpixel::build(raster(), state_.labels, connectivity, weights_, std::move(buffer), callback,
                               static_cast<bool>(callback), first_step);
  if (!state) return std::unexpected(state.error());
  state_ = std::move(*state);
  members_valid_ = false;
  return {};
}

std::expected<double, InputError> SubpixelModel::merge_cost(std::int64_t s, std::int64_t t, double lambda) {
  if (!active(s) || !active(t)) return fail("Merge source and target must be active region identifiers in the model.");
  auto l = segmentation::nonnegative("Merge lambda", lambda);
  if (!l) return std::unexpected(l.error());
  return cost(static_cast<std::int32_t>(s), static_cast<std::int32_t>(t), *l);
}

std::expected<double, InputError> SubpixelModel::boundary_cost(std::int64_t s, std::int64_t t, double budget) {
  if (!active(s) || !active(t)) return fail("Merge source and target must be active region identifiers in the model.");
  if (!std::isfinite(budget) || budget < 0) return fail("Boundary budget must be a finite nonnegative number.");
  return bounded_cost(static_cast<std::int32_t>(s), static_cast<std::int32_t>(t), budget);
}

std::expected<void, InputError> SubpixelModel::merge(std::int64_t s, std::int64_t t) {
  if (!active(s) || !active(t)) return fail("Merge source and target must be active region identifiers in the model.");
  if (s == t) return fail("An applied merge needs distinct source and target regions.");
  return apply_merge(static_cast<std::int32_t>(s), static_cast<std::int32_t>(t));
}

void SubpixelModel::repair_diagonal_contacts() {
  auto r = region_data::repair_diagonal_map(width_, height_, raster_, state_.labels);
  check_invariant(r.has_value(), "the model's own raster and labels always fit together");
  members_valid_ = false;
}

SubpixelState SubpixelModel::snapshot() {
  for (auto& region : state_.regions) refresh_costs(region);
  return state_;
}

SubpixelState SubpixelModel::into_snapshot() && {
  for (auto& region : state_.regions) refresh_costs(region);
  return std::move(state_);
}

std::expected<void, InputError> SubpixelModel::select_with_progress(double margin, const SegmentationCallback& callback,
                                                                    bool reports, std::int32_t step) {
  auto m = segmentation::nonnegative("Color selection margin", margin);
  if (!m) return std::unexpected(m.error());
  const double margin_f = static_cast<double>(*m);
  std::vector<std::int32_t> candidates;
  for (std::size_t r = 0; r < state_.regions.size(); ++r)
    if (state_.regions[r].interior_count > 2) candidates.push_back(static_cast<std::int32_t>(r));
  std::sort(candidates.begin(), candidates.end(), [&](std::int32_t a, std::int32_t b) {
    const auto ia = state_.regions[static_cast<std::size_t>(a)].interior_count;
    const auto ib = state_.regions[static_cast<std::size_t>(b)].interior_count;
    return ia != ib ? ia > ib : a > b;
  });
  if (candidates.size() > 20 && candidates.size() > 100) candidates.resize(100);
  const SegmentationCallback none;
  const SegmentationCallback& cb = reports ? callback : none;
  auto r = report(cb, step, 0);
  if (!r) return r;
  const std::size_t n = state_.regions.size();
  for (std::size_t k = 0; k < n; ++k) {
    if (k % 4 == 0) {
      const std::int32_t percent =
          n < 2 ? 0 : rounded_percent(50.0 * static_cast<double>(k), static_cast<double>(n - 1));
      // Colour selection relabels no pixel.
      r = report(cb, step, percent, true);
      if (!r) return r;
    }
    SubpixelRegion& region = state_.regions[k];
    if (region.interior_count >= 3) continue;
    refresh_costs(region);
    double best = region.region_cost - margin_f;
    std::int32_t chosen = -1;
    for (std::int32_t c : candidates) {
      const auto& colour = state_.regions[static_cast<std::size_t>(c)].reference_color;
      const double w = subpixel::interior_error(state_.regions[k], colour);
      if (!(w < best)) continue;
      auto b = bounded_cost(static_cast<std::int32_t>(k), c, best - w);
      if (!b) return std::unexpected(b.error());
      if (w + *b < best) {
        best = w + *b;
        chosen = c;
      }
    }
    if (chosen >= 0) {
      state_.regions[k].reference_color = state_.regions[static_cast<std::size_t>(chosen)].reference_color;
      state_.regions[k].color_index = state_.regions[static_cast<std::size_t>(chosen)].color_index;
    }
  }
  return {};
}

std::expected<void, InputError> SubpixelModel::select_colors(double margin) {
  return select_with_progress(margin, {}, false, 0);
}

void SubpixelModel::project_colors(std::span<const float> palette, std::uint32_t minimum_interior) {
  subpixel::project_colors(state_.regions, palette, minimum_interior);
}

std::expected<void, InputError> SubpixelModel::project_palette(std::span<const double> palette,
                                                               std::uint64_t minimum_interior) {
  if (minimum_interior > kMaxInt32) return fail("Palette projection needs a nonnegative int32 minimumInteriorPixels.");
  auto colours = pixel_input::read_palette_colors(palette);
  if (!colours) return std::unexpected(colours.error());
  subpixel::project_colors(state_.regions, *colours, static_cast<std::uint32_t>(minimum_interior));
  return {};
}

}  // namespace quillory
