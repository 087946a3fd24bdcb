#pragma once
// The subpixel model of anti-aliased segmentation: pixels along a region
// boundary are explained as nonnegative blends of the reference colours of
// the regions around them, interior pixels by their distance from their own
// region's colour. Per-region statistics keep those costs cheap, greedy
// merges lower the total cost under a threshold, thin edge regions may take
// the colour of a large neighbour, and a shadow stage gives cast shadows to
// the shapes that cast them.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/core/json_fwd.h"
#include "engine/core/pixel_input.h"
#include "engine/core/region_data.h"
#include "engine/palette/blend_solver.h"
#include "engine/segment/segmentation.h"
#include "engine/segment/shadow_classification.h"

namespace quillory {

class WorkPool;

// The three self-weight parameters of a blend cost.
struct SelfWeights {
  float eps = 0;
  float penalty_low = 0;
  float penalty_high = 0;
};

struct SubpixelRegion {
  // Boundary pixels of the region and the other regions' pixels next to
  // them, ascending: every pixel whose blend can change with this region.
  std::vector<std::uint32_t> band;
  std::array<float, 4> sums{};
  std::array<float, 4> squares{};
  std::array<float, 4> interior_sums{};
  std::array<float, 4> interior_squares{};
  std::array<float, 4> reference_color{};
  double interior_cost = 0;
  double region_cost = 0;
  std::uint32_t count = 0;  // 0: merged away
  std::int32_t color_index = -1;
  std::uint32_t interior_count = 0;
};

struct SubpixelState {
  std::vector<std::int32_t> labels;
  std::vector<float> pixel_costs;  // meaningful for band pixels only
  std::vector<SubpixelRegion> regions;
};

using NeighborTable = std::span<const std::pair<std::int64_t, std::int64_t>>;

struct ShadowRefinement {
  SubpixelState state;
  std::vector<ShadowFeatures> features;
  std::vector<std::uint8_t> accepted;
  std::vector<ShadowChange> proposals;
  std::optional<SubpixelState> before_state;
  std::optional<SubpixelState> after_state;
};

struct TransferredPalette {
  std::vector<float> palette;               // four unit channels per colour
  std::vector<std::int32_t> pixel_indices;  // colour index per pixel
};

namespace subpixel {

inline constexpr std::array<std::pair<std::int64_t, std::int64_t>, 24> kNeighbors24{
    {{1, 0},  {0, 1},  {-1, 0}, {0, -1}, {-1, 1}, {1, -1}, {-1, -1}, {1, 1},  {-2, -2}, {-2, -1}, {-2, 0}, {-2, 1},
     {-2, 2}, {2, -2}, {2, -1}, {2, 0},  {2, 1},  {2, 2},  {-1, -2}, {0, -2}, {1, -2},  {-1, 2},  {0, 2},  {1, 2}}};

// 0: the eight-neighbourhood, 1: the 24-neighbourhood.
NeighborTable neighbor_table(std::uint8_t connectivity);

// The self weights, each checked as a finite nonnegative float32 number.
std::expected<SelfWeights, InputError> self_weights(const SubpixelParameters& parameters);

// Renumbers the label map into 4-connected regions and gathers every
// statistic and band pixel cost, the costs on the pool's threads when one is
// given. Reports (stage 4) steps s, s + 1, s + 2.
std::expected<SubpixelState, InputError> build(const RasterView& raster, std::span<const std::int32_t> labels,
                                               std::uint8_t connectivity, const SelfWeights& weights,
                                               std::optional<std::vector<float>> cost_buffer,
                                               const SegmentationCallback& callback, bool reports,
                                               std::int32_t first_step, WorkPool* pool = nullptr);

// The blend cost of one pixel; every label `from` counts as `to` (-1, -1: none).
std::expected<double, InputError> pixel_cost(const RasterView& raster, const SubpixelState& state, NeighborTable table,
                                             const SelfWeights& weights, std::uint64_t pixel, std::int32_t from,
                                             std::int32_t to, BlendFit& fit);

// Summed squared distance of the region's interior pixels from a colour.
double interior_error(const SubpixelRegion& region, const std::array<float, 4>& color);

std::expected<SubpixelState, InputError> build_subpixel_statistics(std::uint64_t width, std::uint64_t height,
                                                                   std::span<const std::uint8_t> bytes,
                                                                   std::span<const std::int64_t> labels,
                                                                   const Json& parameters, std::uint8_t connectivity);

// Sets reference colour and colour index of every active region without a
// colour index (and with at least `minimum_interior` interior pixels) to
// the nearest palette colour.
void project_colors(std::vector<SubpixelRegion>& regions, std::span<const float> palette,
                    std::uint32_t minimum_interior);

TransferredPalette transfer_subpixel_palette(const SubpixelState& state,
                                             const std::optional<std::vector<float>>& palette);

}  // namespace subpixel

class SubpixelModel {
 public:
  // A region's costs as refresh_costs leaves them.
  struct RegionCosts {
    double interior = 0;
    double region = 0;
  };

  // Not copied: a copy would read the raster the original holds.
  SubpixelModel(SubpixelModel&&) = default;
  SubpixelModel& operator=(SubpixelModel&&) = default;
  SubpixelModel(const SubpixelModel&) = delete;
  SubpixelModel& operator=(const SubpixelModel&) = delete;

  // Checks the self weights first, then the raster and the labels. The
  // model reads the raster in place: it must outlive the model.
  static std::expected<SubpixelModel, InputError> create(const RasterView& raster, std::span<const std::int32_t> labels,
                                                         const SubpixelParameters& parameters,
                                                         std::uint8_t connectivity,
                                                         const SegmentationCallback& callback, bool reports,
                                                         std::shared_ptr<WorkPool> pool = nullptr);
  // Request form: validates the raster and the labels first; the model
  // keeps its own copy of the raster.
  static std::expected<SubpixelModel, InputError> create_checked(std::uint64_t width, std::uint64_t height,
                                                                 std::span<const std::uint8_t> bytes,
                                                                 std::span<const std::int64_t> labels,
                                                                 const Json& parameters, std::uint8_t connectivity);

  // Change of total cost when source s takes target t's colour; stops early
  // (interior part only) when that part already exceeds the bound. A long
  // band is priced on the pool's threads, with the same result.
  std::expected<double, InputError> cost(std::int32_t s, std::int32_t t, float bound);
  // Blend part only, cut short once it exceeds the budget.
  std::expected<double, InputError> bounded_cost(std::int32_t s, std::int32_t t, double budget);
  std::expected<void, InputError> apply_merge(std::int32_t s, std::int32_t t);
  // One merging pass; returns the number of merges.
  std::expected<std::uint64_t, InputError> iterate(double lambda, std::uint64_t source_limit,
                                                   std::uint64_t target_limit, bool interior_mode);
  // The merging passes and the colour selection work on the pool's threads
  // from now on; the results are the same without one.
  void set_work_pool(std::shared_ptr<WorkPool> pool);
  std::expected<void, InputError> rebuild(std::uint8_t connectivity);
  std::expected<void, InputError> rebuild_with_progress(std::uint8_t connectivity, const SegmentationCallback& callback,
                                                        std::int32_t first_step);

  // Checked request forms.
  std::expected<double, InputError> merge_cost(std::int64_t s, std::int64_t t, double lambda);
  std::expected<double, InputError> boundary_cost(std::int64_t s, std::int64_t t, double budget);
  std::expected<void, InputError> merge(std::int64_t s, std::int64_t t);
  void repair_diagonal_contacts();

  // Colour selection: thin regions may take the colour of a large one.
  std::expected<void, InputError> select_with_progress(double margin, const SegmentationCallback& callback,
                                                       bool reports, std::int32_t step);
  std::expected<void, InputError> select_colors(double margin);
  void project_colors(std::span<const float> palette, std::uint32_t minimum_interior);
  std::expected<void, InputError> project_palette(std::span<const double> palette, std::uint64_t minimum_interior);

  // Shadow detection and merging on the optimised model.
  std::expected<void, InputError> run_shadow_stage(const RasterView& second_raster,
                                                   const SubpixelParameters& parameters,
                                                   const std::optional<std::vector<float>>& palette,
                                                   std::int32_t shadow_control, const SegmentationCallback& callback);

  SubpixelState snapshot();
  SubpixelState into_snapshot() &&;

  const SubpixelState& state() const { return state_; }
  RasterView raster() const { return {raster_, width_, height_}; }
  std::uint64_t width() const { return width_; }
  std::uint64_t height() const { return height_; }
  const SelfWeights& weights() const { return weights_; }
  std::uint8_t connectivity() const { return connectivity_; }

 private:
  struct PassLimits {
    float bound;
    std::uint64_t source_limit;
    std::uint64_t target_limit;
    bool interior_mode;
  };
  struct SourceStep;
  struct ColourStep;

  SubpixelModel() = default;
  bool active(std::int64_t r) const;
  RegionCosts fresh_costs(const SubpixelRegion& region) const;
  void refresh_costs(SubpixelRegion& region) const;
  static void store_costs(SubpixelRegion& region, const RegionCosts& costs);
  // cost, with the source's refreshed region cost given.
  // With band_costs, also lists the blend cost of every band pixel when the
  // whole band was priced. With helpers (an idle pool) a long band is
  // priced on its threads; the result is the same to the bit.
  std::expected<double, InputError> price(std::int32_t s, std::int32_t t, float bound, double source_cost,
                                          BlendFit& fit, std::vector<float>* band_costs = nullptr,
                                          WorkPool* helpers = nullptr) const;
  // The blend cost of every band pixel of s with s counted as t, in band order.
  std::expected<void, InputError> price_band(std::int32_t s, std::int32_t t, BlendFit& fit, std::vector<float>& costs,
                                             WorkPool* helpers) const;
  // apply_merge; band_costs, when it has one per band pixel of s, holds the
  // band's costs as price listed them for this very merge.
  std::expected<void, InputError> merge_priced(std::int32_t s, std::int32_t t, std::span<const float> band_costs);
  // bounded_cost with the caller's working fit.
  std::expected<double, InputError> bounded(std::int32_t s, std::int32_t t, double budget, BlendFit& fit) const;
  // Every region whose state pricing region r can read: r, the regions of
  // its band's pixels and those of every pixel next to one of them (a blend
  // cost looks at those), ascending and each once. A merge changes the
  // pixels, statistics and band costs of its two regions only, and a new
  // colour that of its region only, so a step none of whose regions changed
  // reads what it read before.
  void regions_around(std::int32_t r, std::vector<std::int32_t>& out) const;
  // The work of a step around a region, for sizing the batches of a sweep:
  // its band's pixels.
  std::function<std::uint64_t(std::int32_t)> band_weight() const;
  // What iterate does for one source and what select_with_progress does for
  // one thin region, worked out without changing the model; `reads`, when
  // given, receives every region the outcome depends on (regions_around, or
  // the source alone for a source that priced no candidate); `helpers`,
  // when given, is an idle pool the pricing of a long band may share out.
  void choose_target(std::int32_t rs, const PassLimits& limits, SourceStep& step, std::vector<std::int32_t>* reads,
                     WorkPool* helpers) const;
  // choose_target without the list of regions read.
  void pick_target(std::int32_t rs, const PassLimits& limits, SourceStep& step, WorkPool* helpers) const;
  void choose_colour(std::int32_t k, std::span<const std::int32_t> candidates, double margin, ColourStep& step,
                     std::vector<std::int32_t>* reads) const;
  std::expected<void, InputError> report(const SegmentationCallback& callback, std::int32_t step, std::int32_t percent,
                                         bool unchanged = false) const;

  // Pixels of each region, so that a merge relabels only the source's
  // pixels; rebuilt from the labels whenever they were replaced. A region's
  // pixels are a chain through next_pixel_, so that a merge splices the
  // source's chain onto the target's instead of copying it: a page's ground
  // takes merge after merge, and a list of its own would be reallocated,
  // a map's worth at the end, again and again.
  struct MemberChain {
    std::uint32_t first;
    std::uint32_t last;
  };
  static constexpr std::uint32_t kNoPixel = 0xffffffffu;
  void ensure_members();
  // The labels were replaced: the member lists are let go at once rather
  // than held, a label map's worth of them, until the next merge.
  void forget_members();
  // Merges the band pixels held back for region r (or for every region)
  // into its band; a band is read only when none are held back.
  void settle_band(std::int32_t r);
  void settle_bands();

  // The working image, read in place: the anti-aliased path holds it
  // throughout, and a copy would be one more image at the stage's peak.
  std::span<const std::uint8_t> raster_;
  std::vector<std::uint8_t> own_raster_;  // what raster_ shows, for the request form only
  std::shared_ptr<WorkPool> pool_;
  SubpixelState state_;
  std::vector<MemberChain> members_;
  std::vector<std::uint32_t> next_pixel_;  // per pixel: the next of its region's, or kNoPixel
  bool members_valid_ = false;
  // Band pixels a merge gave a region with a long band, ascending, not yet
  // in its band: a page's ground takes merge after merge between two reads
  // of its band, and sorting each merge's few pixels into it would move
  // most of the band every time. Empty outside a merging pass.
  std::unordered_map<std::int32_t, std::vector<std::uint32_t>> held_back_;
  std::uint64_t width_ = 0;
  std::uint64_t height_ = 0;
  SelfWeights weights_;
  std::uint8_t connectivity_ = 0;
};

namespace subpixel {

// The merging schedule of the anti-aliased segmentation; the model works on
// the pool's threads when one is given.
std::expected<SubpixelModel, InputError> optimize_model(const RasterView& raster, std::span<const std::int32_t> labels,
                                                        const SubpixelParameters& parameters,
                                                        const SegmentationCallback& callback,
                                                        std::shared_ptr<WorkPool> pool = nullptr);
// The same, letting go of the labels once the model holds its own copy.
std::expected<SubpixelModel, InputError> optimize_model(const RasterView& raster, std::vector<std::int32_t>&& labels,
                                                        const SubpixelParameters& parameters,
                                                        const SegmentationCallback& callback,
                                                        std::shared_ptr<WorkPool> pool = nullptr);
// Request form: the same over the parameters' JSON form.
std::expected<SubpixelModel, InputError> optimize_model(const RasterView& raster, std::span<const std::int32_t> labels,
                                                        const Json& parameters, const SegmentationCallback& callback);

// Colour selection and palette projection as the parameters ask (step 46).
std::expected<void, InputError> select_colors(SubpixelModel& model, const SubpixelParameters& parameters,
                                              const std::optional<std::vector<float>>& palette,
                                              const SegmentationCallback& callback);

// Request form: the schedule and the colour selection, without reports.
std::expected<SubpixelState, InputError> optimize_subpixel(const RasterView& raster,
                                                           std::span<const std::int32_t> labels, const Json& parameters,
                                                           const std::optional<std::vector<float>>& palette);

std::expected<ShadowRefinement, InputError> refine_shadow_state_with_progress(
    const RasterView& raster, const SubpixelState& state, std::span<const ShadowFeatures> features,
    std::span<const std::uint8_t> classes, const SubpixelParameters& parameters, std::int32_t shadow_control,
    const SegmentationCallback& callback);
// Request form: the parameters' JSON form, no reports.
std::expected<ShadowRefinement, InputError> refine_shadow_state(const RasterView& raster, const SubpixelState& state,
                                                                std::span<const ShadowFeatures> features,
                                                                std::span<const std::uint8_t> classes,
                                                                const Json& parameters, std::int32_t shadow_control);

// The anti-aliased path's subpixel model: optimisation, the optional shadow
// stage (second_raster feeds its blurred gradients) and colour selection,
// on the pool's threads when one is given.
std::expected<SubpixelState, InputError> segment_subpixel_state(
    const RasterView& raster, const RasterView& second_raster, std::vector<std::int32_t> labels,
    const SubpixelParameters& parameters, const std::optional<std::vector<float>>& palette,
    const SegmentationCallback& callback, std::shared_ptr<WorkPool> pool = nullptr);

}  // namespace subpixel
}  // namespace quillory
