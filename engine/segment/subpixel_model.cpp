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
#include "engine/segment/subpixel_sweep.h"

namespace quillory {

using namespace subpixel_detail;  // NOLINT(google-build-using-namespace): the parts share these helpers

namespace {

// A long band priced on the pool goes out in pieces of at least this many
// pixels: each is a blend fit, so a piece is far more work than handing it
// out to a thread.
constexpr std::size_t kPixelsPerSharedChunk = 1024;
// A merge into a region with a band at least this long holds its new band
// pixels back until the band is next read.
constexpr std::size_t kLongBand = 4096;

}  // namespace

// ---------------------------------------------------------------------------
// The model

std::expected<SubpixelModel, InputError> SubpixelModel::create(
    const RasterView& raster, std::span<const std::int32_t> labels, const SubpixelParameters& parameters,
    std::uint8_t connectivity, const SegmentationCallback& callback, bool reports, std::shared_ptr<WorkPool> pool) {
  auto weights = subpixel::self_weights(parameters);
  if (!weights) return std::unexpected(weights.error());
  auto checked = region_data::read_raster_input(raster.width, raster.height, raster.pixels);
  if (!checked) return std::unexpected(checked.error());
  if (labels.size() != raster.width * raster.height) return fail("Optimizer needs one region label per pixel.");
  for (std::int32_t l : labels)
    if (l < 0) return fail("Optimizer labels must be nonnegative int32 values.");
  SubpixelModel model;
  model.raster_ = raster.pixels;
  model.width_ = raster.width;
  model.height_ = raster.height;
  model.weights_ = *weights;
  model.connectivity_ = connectivity;
  model.pool_ = std::move(pool);
  auto state = subpixel::build(model.raster(), labels, connectivity, *weights, std::nullopt, callback, reports, 0,
                               model.pool_.get());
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
  std::vector<std::uint8_t> own(input->raster.pixels.begin(), input->raster.pixels.end());
  auto model = create(RasterView{own, input->raster.width, input->raster.height}, input->labels,
                      SubpixelParameters::from_json(parameters), connectivity, {}, false);
  if (!model) return model;
  // Moving the list keeps its storage, which raster_ shows.
  model->own_raster_ = std::move(own);
  return model;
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

void SubpixelModel::ensure_members() {
  if (members_valid_ && members_.size() == state_.regions.size()) return;
  members_.assign(state_.regions.size(), {kNoPixel, kNoPixel});
  next_pixel_.resize(state_.labels.size());
  // Taken from the back, each pixel goes in front of its region's chain.
  for (std::size_t i = state_.labels.size(); i-- > 0;) {
    MemberChain& chain = checked_at(members_, static_cast<std::size_t>(state_.labels[i]));
    next_pixel_[i] = chain.first;
    if (chain.first == kNoPixel) chain.last = static_cast<std::uint32_t>(i);
    chain.first = static_cast<std::uint32_t>(i);
  }
  members_valid_ = true;
}

void SubpixelModel::forget_members() {
  std::vector<MemberChain>().swap(members_);
  std::vector<std::uint32_t>().swap(next_pixel_);
  members_valid_ = false;
}

void SubpixelModel::settle_band(std::int32_t r) {
  if (held_back_.empty()) return;
  const auto held = held_back_.find(r);
  if (held == held_back_.end()) return;
  insert_sorted(state_.regions[static_cast<std::size_t>(r)].band, held->second);
  held_back_.erase(held);
}

void SubpixelModel::settle_bands() {
  for (const auto& [r, pixels] : held_back_) insert_sorted(state_.regions[static_cast<std::size_t>(r)].band, pixels);
  held_back_.clear();
}

bool SubpixelModel::active(std::int64_t r) const {
  return r >= 0 && static_cast<std::uint64_t>(r) < state_.regions.size() &&
         state_.regions[static_cast<std::size_t>(r)].count != 0;
}

SubpixelModel::RegionCosts SubpixelModel::fresh_costs(const SubpixelRegion& region) const {
  RegionCosts costs;
  costs.interior = subpixel::interior_error(region, region.reference_color);
  double band = 0;
  for (std::uint32_t p : region.band) band += static_cast<double>(checked_at(state_.pixel_costs, p));
  costs.region = costs.interior + band;
  return costs;
}

void SubpixelModel::refresh_costs(SubpixelRegion& region) const { store_costs(region, fresh_costs(region)); }

void SubpixelModel::store_costs(SubpixelRegion& region, const RegionCosts& costs) {
  region.interior_cost = costs.interior;
  region.region_cost = costs.region;
}

std::function<std::uint64_t(std::int32_t)> SubpixelModel::band_weight() const {
  return
      [this](std::int32_t r) -> std::uint64_t { return state_.regions[static_cast<std::size_t>(r)].band.size() + 1; };
}

void SubpixelModel::regions_around(std::int32_t r, std::vector<std::int32_t>& out) const {
  out.clear();
  out.push_back(r);
  const NeighborTable table = subpixel::neighbor_table(connectivity_);
  const auto w = static_cast<std::int64_t>(width_), h = static_cast<std::int64_t>(height_);
  // Neighbouring pixels mostly share a region: a repeat of the last one
  // found is dropped at once, which keeps the list short. The other repeats
  // are sorted out at the end: the list is made on the pool's threads, but
  // looked through on the caller, once for every step carried out after a
  // change in the batch.
  const auto add = [&out](std::int32_t region) {
    if (out.back() != region) out.push_back(region);
  };
  for (std::uint32_t p : state_.regions[static_cast<std::size_t>(r)].band) {
    add(state_.labels[p]);
    const auto [column, row] = blend_solver::column_and_row(p, width_);
    const auto x = static_cast<std::int64_t>(column), y = static_cast<std::int64_t>(row);
    for (const auto& [dx, dy] : table) {
      const std::int64_t nx = x + dx, ny = y + dy;
      if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
      add(state_.labels[static_cast<std::size_t>(ny * w + nx)]);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

std::expected<void, InputError> SubpixelModel::report(const SegmentationCallback& callback, std::int32_t step,
                                                      std::int32_t percent, bool unchanged) const {
  return report_labels(callback, step, percent, state_.labels, unchanged);
}

std::expected<double, InputError> SubpixelModel::cost(std::int32_t s, std::int32_t t, float bound) {
  SubpixelRegion& source = checked_at(state_.regions, static_cast<std::size_t>(s));
  refresh_costs(source);
  BlendFit fit;
  WorkPool* const helpers = pool_ && pool_->threads() > 1 ? pool_.get() : nullptr;
  return price(s, t, bound, source.region_cost, fit, nullptr, helpers);
}

std::expected<double, InputError> SubpixelModel::price(std::int32_t s, std::int32_t t, float bound, double source_cost,
                                                       BlendFit& fit, std::vector<float>* band_costs,
                                                       WorkPool* helpers) const {
  const SubpixelRegion& source = checked_at(state_.regions, static_cast<std::size_t>(s));
  const auto& target_colour = checked_at(state_.regions, static_cast<std::size_t>(t)).reference_color;
  const double a = subpixel::interior_error(source, target_colour);
  const double g = a - source_cost;
  if (g > static_cast<double>(bound)) return g;
  std::vector<float> own_costs;
  std::vector<float>& costs = band_costs ? *band_costs : own_costs;
  auto priced = price_band(s, t, fit, costs, helpers);
  if (!priced) return std::unexpected(priced.error());
  // Summed in band order whoever worked the costs out, so the total is the
  // same to the last bit for every number of threads.
  double total = 0;
  for (float cost : costs) total += static_cast<double>(cost);
  return g + total;
}

std::expected<void, InputError> SubpixelModel::price_band(std::int32_t s, std::int32_t t, BlendFit& fit,
                                                          std::vector<float>& costs, WorkPool* helpers) const {
  const std::vector<std::uint32_t>& band = state_.regions[static_cast<std::size_t>(s)].band;
  const NeighborTable table = subpixel::neighbor_table(connectivity_);
  costs.resize(band.size());
  // Prices band[begin, end) into costs; the first failure in band order is
  // the one a serial loop would have stopped at.
  const auto price_range = [&](std::size_t begin, std::size_t end, BlendFit& range_fit) -> std::optional<InputError> {
    for (std::size_t i = begin; i < end; ++i) {
      auto c = subpixel::pixel_cost(raster(), state_, table, weights_, band[i], s, t, range_fit);
      if (!c) return c.error();
      costs[i] = static_cast<float>(*c);
    }
    return std::nullopt;
  };
  const std::size_t chunks =
      helpers ? std::min<std::size_t>(std::size_t{4} * helpers->threads(), band.size() / kPixelsPerSharedChunk) : 0;
  if (chunks < 2) {
    if (auto failure = price_range(0, band.size(), fit)) return std::unexpected(*failure);
    return {};
  }
  std::vector<std::optional<InputError>> failures(chunks);
  std::vector<BlendFit> fits(chunks);
  helpers->run_chunks(band.size(), chunks, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
    failures[chunk] = price_range(begin, end, fits[chunk]);
  });
  for (const std::optional<InputError>& failure : failures)
    if (failure) return std::unexpected(*failure);
  return {};
}

std::expected<double, InputError> SubpixelModel::bounded_cost(std::int32_t s, std::int32_t t, double budget) {
  BlendFit fit;
  return bounded(s, t, budget, fit);
}

std::expected<double, InputError> SubpixelModel::bounded(std::int32_t s, std::int32_t t, double budget,
                                                         BlendFit& fit) const {
  const SubpixelRegion& source = checked_at(state_.regions, static_cast<std::size_t>(s));
  const NeighborTable table = subpixel::neighbor_table(connectivity_);
  double total = 0;
  for (std::uint32_t p : source.band) {
    auto c = subpixel::pixel_cost(raster(), state_, table, weights_, p, s, t, fit);
    if (!c) return std::unexpected(c.error());
    total += *c;
    if (total > budget) break;
  }
  return total;
}

std::expected<void, InputError> SubpixelModel::apply_merge(std::int32_t s, std::int32_t t) {
  auto merged = merge_priced(s, t, {});
  settle_bands();
  return merged;
}

std::expected<void, InputError> SubpixelModel::merge_priced(std::int32_t s, std::int32_t t,
                                                            std::span<const float> band_costs) {
  check_invariant(s != t && active(s) && active(t), "subpixel merge of inactive or equal regions");
  check_invariant(!held_back_.contains(s), "subpixel merge of a source whose band was not settled");
  ensure_members();
  MemberChain& from = members_[static_cast<std::size_t>(s)];
  MemberChain& into = members_[static_cast<std::size_t>(t)];
  for (std::uint32_t p = from.first; p != kNoPixel; p = next_pixel_[p]) state_.labels[p] = t;
  if (from.first != kNoPixel) {
    if (into.first == kNoPixel) {
      into.first = from.first;
    } else {
      next_pixel_[into.last] = from.first;
    }
    into.last = from.last;
  }
  from = {kNoPixel, kNoPixel};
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
  if (band_costs.size() == moved.size()) {
    for (std::size_t i = 0; i < moved.size(); ++i) state_.pixel_costs[moved[i]] = band_costs[i];
  } else {
    BlendFit fit;
    for (std::uint32_t p : moved) {
      auto c = subpixel::pixel_cost(raster(), state_, table, weights_, p, -1, -1, fit);
      if (!c) return std::unexpected(c.error());
      state_.pixel_costs[p] = static_cast<float>(*c);
    }
  }

  std::vector<std::uint32_t>* held = nullptr;
  if (const auto found = held_back_.find(t); found != held_back_.end()) {
    held = &found->second;
  } else if (target.band.size() >= kLongBand) {
    held = &held_back_[t];
  }
  std::vector<std::uint32_t> kept;
  kept.reserve(moved.size());
  for (std::uint32_t p : moved) {
    const bool known = std::binary_search(target.band.begin(), target.band.end(), p) ||
                       (held && std::binary_search(held->begin(), held->end(), p));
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
  insert_sorted(held ? *held : target.band, kept);
  return {};
}

// One source of a merging pass, worked out.
struct SubpixelModel::SourceStep {
  std::int32_t target = -1;  // the cheapest candidate under the bound, or none
  bool priced = false;       // some candidate was priced: `costs` are the source's refreshed costs
  RegionCosts costs;
  std::optional<InputError> failure;
  std::vector<std::int32_t> evaluated;  // candidates priced, ascending
  // The band's blend costs with the target's colour in the source's place:
  // after the merge they are the costs of those pixels, since a merge gives
  // the source's pixels the target's label and keeps the target's colour.
  std::vector<float> target_costs;
  std::vector<float> trial_costs;
  std::vector<std::int32_t> reads;
  BlendFit fit;
};

void SubpixelModel::choose_target(std::int32_t rs, const PassLimits& limits, SourceStep& step,
                                  std::vector<std::int32_t>* reads, WorkPool* helpers) const {
  step.target = -1;
  step.priced = false;
  step.failure.reset();
  pick_target(rs, limits, step, helpers);
  if (!reads) return;
  // A step that priced no candidate read only its own region: every other
  // region of its band was too large to be a target, a merge only makes its
  // target larger, and a region's pixels take another's label only when it
  // merges into that one. So the step's outcome stays what it was until its
  // own region changes (which the stamps check anyway), and the regions
  // around it, which the pool's threads would take far longer to list than
  // the step took, are not needed. Most steps of the passes over small
  // sources and targets are of this kind.
  if (step.priced) {
    regions_around(rs, *reads);
  } else {
    reads->assign(1, rs);
  }
}

void SubpixelModel::pick_target(std::int32_t rs, const PassLimits& limits, SourceStep& step, WorkPool* helpers) const {
  const SubpixelRegion& region = state_.regions[static_cast<std::size_t>(rs)];
  const bool qualifies = limits.interior_mode ? region.count >= 1 && region.interior_count <= limits.source_limit
                                              : region.count >= 1 && region.count <= limits.source_limit;
  if (!qualifies) return;
  double best = static_cast<double>(limits.bound);
  step.evaluated.clear();
  for (std::uint32_t p : region.band) {
    const std::int32_t candidate = state_.labels[p];
    if (candidate == rs) continue;
    const auto seen = std::lower_bound(step.evaluated.begin(), step.evaluated.end(), candidate);
    if (seen != step.evaluated.end() && *seen == candidate) continue;
    if (state_.regions[static_cast<std::size_t>(candidate)].count > limits.target_limit) continue;
    // The source's own costs do not change while its candidates are priced:
    // refreshed once, when the first candidate is.
    if (!step.priced) step.costs = fresh_costs(region);
    step.priced = true;
    auto c = price(rs, candidate, limits.bound, step.costs.region, step.fit, &step.trial_costs, helpers);
    if (!c) {
      step.failure = c.error();
      return;
    }
    step.evaluated.insert(seen, candidate);
    if (*c < best) {
      best = *c;
      step.target = candidate;
      step.target_costs.swap(step.trial_costs);
    }
  }
}

std::expected<std::uint64_t, InputError> SubpixelModel::iterate(double lambda, std::uint64_t source_limit,
                                                                std::uint64_t target_limit, bool interior_mode) {
  auto l = segmentation::nonnegative("Pass lambda", lambda);
  if (!l) return std::unexpected(l.error());
  if (source_limit > kMaxInt32 || target_limit > kMaxInt32)
    return fail("Pass source and target size limits must be nonnegative int32 values.");
  const PassLimits limits{*l, source_limit, target_limit, interior_mode};
  // A merge only adds to its target's counts, and the source is the region
  // the pass is at: a region that does not qualify as a source now cannot
  // qualify later in the pass, so only those that do now are visited.
  std::vector<std::int32_t> sources;
  for (std::size_t r = 0; r < state_.regions.size(); ++r) {
    const SubpixelRegion& region = state_.regions[r];
    const std::uint64_t size = interior_mode ? region.interior_count : region.count;
    if (region.count >= 1 && size <= source_limit) sources.push_back(static_cast<std::int32_t>(r));
  }
  std::uint64_t merges = 0;
  const auto nothing_before = [](std::int32_t) -> std::expected<void, InputError> { return {}; };
  const auto work = [&](std::int32_t rs, SourceStep& step, std::vector<std::int32_t>* reads, WorkPool* helpers) {
    choose_target(rs, limits, step, reads, helpers);
  };
  const auto apply = [&](std::int32_t rs, SourceStep& step, ChangeStamps& marks) -> std::expected<void, InputError> {
    if (step.priced) store_costs(state_.regions[static_cast<std::size_t>(rs)], step.costs);
    if (step.failure) return std::unexpected(*step.failure);
    if (step.target < 0) return {};
    auto m = merge_priced(rs, step.target, step.target_costs);
    if (!m) return m;
    // The source's pixels and band costs changed. Of the target, another
    // region's step sees only the colour, which a merge keeps, and whether
    // the count is above the target limit, which it may no longer be.
    marks.changed(rs);
    if (state_.regions[static_cast<std::size_t>(step.target)].count > target_limit) {
      marks.changed(step.target);
    } else {
      marks.changed_for_itself(step.target);
    }
    ++merges;
    return {};
  };
  // A step reads its source's band: what merges held back for it goes in
  // first, on the caller, before the step is worked out anywhere.
  const auto settle = [&](std::int32_t rs) { settle_band(rs); };
  auto swept = sweep<SourceStep>(pool_.get(), sources, state_.regions.size(), band_weight(), nothing_before, settle,
                                 work, apply);
  settle_bands();
  if (!swept) return std::unexpected(swept.error());
  return merges;
}

void SubpixelModel::set_work_pool(std::shared_ptr<WorkPool> pool) { pool_ = std::move(pool); }

std::expected<void, InputError> SubpixelModel::rebuild(std::uint8_t connectivity) {
  return rebuild_with_progress(connectivity, {}, 0);
}

std::expected<void, InputError> SubpixelModel::rebuild_with_progress(std::uint8_t connectivity,
                                                                     const SegmentationCallback& callback,
                                                                     std::int32_t first_step) {
  connectivity_ = connectivity;
  // The new state numbers its regions afresh and is built from the labels
  // alone, so the member lists and the old regions with their bands go
  // before it is built rather than alongside it. Should the build fail, the
  // model has no regions left; the schedule gives it up then.
  forget_members();
  std::vector<SubpixelRegion>().swap(state_.regions);
  std::vector<float> buffer = std::move(state_.pixel_costs);
  state_.pixel_costs.clear();
  auto state = subpixel::build(raster(), state_.labels, connectivity, weights_, std::move(buffer), callback,
                               static_cast<bool>(callback), first_step, pool_.get());
  if (!state) return std::unexpected(state.error());
  state_ = std::move(*state);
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
  forget_members();
}

SubpixelState SubpixelModel::snapshot() {
  for (auto& region : state_.regions) refresh_costs(region);
  return state_;
}

SubpixelState SubpixelModel::into_snapshot() && {
  for (auto& region : state_.regions) refresh_costs(region);
  return std::move(state_);
}

// One region of the colour selection, worked out.
struct SubpixelModel::ColourStep {
  std::int32_t chosen = -1;  // the candidate whose colour the region takes, or none
  RegionCosts costs;
  std::optional<InputError> failure;
  std::vector<std::int32_t> reads;
  BlendFit fit;
};

void SubpixelModel::choose_colour(std::int32_t k, std::span<const std::int32_t> candidates, double margin,
                                  ColourStep& step, std::vector<std::int32_t>* reads) const {
  step.chosen = -1;
  step.failure.reset();
  if (reads) regions_around(k, *reads);
  const SubpixelRegion& region = state_.regions[static_cast<std::size_t>(k)];
  step.costs = fresh_costs(region);
  double best = step.costs.region - margin;
  for (std::int32_t c : candidates) {
    const auto& colour = state_.regions[static_cast<std::size_t>(c)].reference_color;
    const double w = subpixel::interior_error(region, colour);
    if (!(w < best)) continue;
    auto b = bounded(k, c, best - w, step.fit);
    if (!b) {
      step.failure = b.error();
      return;
    }
    if (w + *b < best) {
      best = w + *b;
      step.chosen = c;
    }
  }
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
  // Only thin regions change colour, and a candidate never is one: the
  // colours the candidates offer stay as they are throughout.
  std::vector<std::int32_t> thin;
  for (std::size_t k = 0; k < n; ++k)
    if (state_.regions[k].interior_count < 3) thin.push_back(static_cast<std::int32_t>(k));
  // Every fourth region is reported, thin or not.
  std::size_t reported = 0;
  const auto report_up_to = [&](std::size_t end) -> std::expected<void, InputError> {
    for (; reported < end; ++reported) {
      if (reported % 4 != 0) continue;
      const std::int32_t percent =
          n < 2 ? 0 : rounded_percent(50.0 * static_cast<double>(reported), static_cast<double>(n - 1));
      // Colour selection relabels no pixel.
      if (auto done = report(cb, step, percent, true); !done) return done;
    }
    return {};
  };
  const auto before = [&](std::int32_t k) { return report_up_to(static_cast<std::size_t>(k) + 1); };
  // A colour's pricing stops once it is out of the running, so the band is
  // not shared out: most of it would be priced for nothing.
  const auto work = [&](std::int32_t k, ColourStep& s, std::vector<std::int32_t>* reads, WorkPool*) {
    choose_colour(k, candidates, margin_f, s, reads);
  };
  const auto apply = [&](std::int32_t k, ColourStep& s, ChangeStamps& marks) -> std::expected<void, InputError> {
    SubpixelRegion& region = state_.regions[static_cast<std::size_t>(k)];
    store_costs(region, s.costs);
    if (s.failure) return std::unexpected(*s.failure);
    if (s.chosen < 0) return {};
    const SubpixelRegion& chosen = state_.regions[static_cast<std::size_t>(s.chosen)];
    region.reference_color = chosen.reference_color;
    region.color_index = chosen.color_index;
    marks.changed(k);
    return {};
  };
  // Up to a hundred candidates price the band, but most stop early.
  const auto settled = [](std::int32_t) {};
  auto swept = sweep<ColourStep>(pool_.get(), thin, n, band_weight(), before, settled, work, apply);
  if (!swept) return swept;
  return report_up_to(n);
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
