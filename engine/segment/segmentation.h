#pragma once
// Region-merging segmentation: a quadtree pre-merge of uniform blocks, greedy
// passes that join neighbouring regions by their Ward cost (or move single
// pixels towards the closer mean) under a rising threshold, renumbering into
// 4-connected components, and the entry that turns the result into a palette
// and a label map.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/core/json_fwd.h"
#include "engine/core/pixel_input.h"
#include "engine/core/region_data.h"
#include "engine/segment/segmentation_parameters.h"
#include "engine/segment/segmentation_state.h"

namespace quillory {

class WorkPool;

// SegmentationCallback (segmentation_state.h) is the progress callback; an
// empty function means no callback.

// One quadtree block, in double precision.
struct TileStatistic {
  std::array<double, 4> sums{};     // channel units
  std::array<double, 4> squares{};  // sums of squared channel values
  std::uint64_t count = 0;
  double error = 0;  // mean squared distance to the block mean, summed over channels
};

enum class PassMode : int { Adjacent = 0, Diagonal = 1, MinimumPixels = 2 };

// What RegionOptimizer::snapshot reports.
struct RegionSnapshot {
  std::vector<std::int32_t> labels;         // root region per pixel
  std::vector<std::int32_t> counts;         // per region id
  std::vector<float> sums;                  // four per region id
  std::vector<std::int32_t> color_indices;  // per region id
  std::uint64_t region_count = 0;           // regions with a nonzero count
};

// The final segmentation: every region one 4-connected component.
struct SegmentResult {
  std::vector<std::int32_t> labels;         // region per pixel, row-major
  std::vector<std::int32_t> counts;         // pixels per region
  std::vector<float> sums;                  // B, G, R, A unit sums per region
  std::vector<float> palette;               // four unit BGRA channels per colour
  std::vector<std::int32_t> color_indices;  // palette entry per region
};

// Union-find region merger over a BGRA raster.
class RegionOptimizer {
 public:
  // Takes over the labels (palette indices when a palette is given) and
  // renumbers them into 4-connected components. The raster is borrowed, not
  // copied: the segmentation's callers hold it for the optimizer's whole
  // life, and a copy would be one more raster at the peak.
  static std::expected<RegionOptimizer, InputError> owned(std::span<const std::uint8_t> raster, std::uint64_t width,
                                                          std::uint64_t height, std::vector<std::int32_t> labels,
                                                          float final_lambda, std::uint32_t minimum_pixels,
                                                          std::optional<std::vector<float>> palette);

  // Request form: validates raster, labels, finalLambda and minimumPixels.
  // The optimizer keeps its own copy of the bytes, since a request's buffer
  // may go away before the optimizer does.
  static std::expected<RegionOptimizer, InputError> create(std::uint64_t width, std::uint64_t height,
                                                           std::span<const std::uint8_t> bytes,
                                                           std::span<const std::int64_t> labels, double final_lambda,
                                                           std::uint64_t minimum_pixels);

  // One greedy pass over the raster.
  std::expected<void, InputError> iterate(double lambda, PassMode mode, std::optional<std::uint64_t> minimum_override);

  // Renumbering runs on the pool's threads from now on (for rasters large
  // enough to gain from it); the results are the same without one.
  void set_work_pool(std::shared_ptr<WorkPool> pool);

  // Points every pixel's label at its root region.
  void compress_labels();
  // Renumbers into 4-connected components with exact statistics.
  void rebuild_connected();
  // Request forms: compress first.
  void rebuild();
  void repair_diagonal_contacts();

  // Region means as a palette of distinct colours; with the diagonal flag,
  // regions of equal colour that touch are joined.
  std::expected<std::vector<float>, InputError> project_palette(bool diagonal);

  // Reports (stage, step, 0) with the labels and the optional palette.
  std::expected<void, InputError> publish(const SegmentationCallback& callback, std::int32_t stage, std::int32_t step,
                                          const std::optional<std::span<const float>>& palette) const;

  std::vector<std::int32_t> labels() &;
  RegionSnapshot snapshot() &;
  // The same from an optimizer that is done: its map is handed over rather
  // than copied, and its renumbering buffers go before the lists are made.
  std::vector<std::int32_t> labels() &&;
  RegionSnapshot snapshot() &&;

  // The region of pixel p, compressing one step on the way.
  std::int32_t root_of_pixel(std::size_t p);

  std::span<const std::int32_t> raw_labels() const { return labels_; }
  // The merge forest (-1 for a root) and the statistics, a merged-away
  // region with no pixels: copies made for inspection.
  std::vector<std::int32_t> parents() const;
  std::vector<RegionStatistic> regions() const;
  // Region ids in use, merged-away ones included.
  std::size_t region_slots() const { return regions_.size(); }
  const std::optional<std::vector<float>>& palette() const { return palette_; }
  std::uint64_t width() const { return width_; }
  std::uint64_t height() const { return height_; }
  float final_lambda() const { return final_lambda_; }
  std::uint32_t minimum_pixels() const { return minimum_pixels_; }

 private:
  RegionOptimizer() = default;
  // AlphaCounted: every region's alpha sum is its count (no list of them),
  // so that each form compiles its own loop without the other's branch.
  template <PassMode Mode, bool AlphaCounted>
  void pass(float lambda, std::uint32_t minimum);
  // The first pixel from `from` on whose visit in a pass over two
  // neighbours merges or moves, on the statistics as they stand, found on
  // the pool's threads; all pixels when none does, `from` when there is no
  // pool to look with.
  template <PassMode Mode, bool AlphaCounted>
  std::size_t first_change(float lambda, std::uint32_t minimum, std::size_t from) const;
  // The pool the look-ahead searches on, or none: without two threads, or
  // on a raster too small for a hand-off to pay.
  WorkPool* look_ahead_pool() const;
  // Points the labels of pixels begin .. end - 1 at their roots.
  void compress_range(std::size_t begin, std::size_t end);
  static constexpr std::uint32_t kMergedAway = std::uint32_t{1} << 31;
  // A region's pixels: 0 for a merged-away one, whose count holds its parent.
  static std::uint32_t pixels_of(const RegionMoments& r) { return (r.count & kMergedAway) != 0 ? 0 : r.count; }
  // The four channel sums of region id i: its alpha sum is its count when
  // every pixel is opaque, and kept apart otherwise.
  std::array<float, 4> sums_of(std::size_t i) const {
    const RegionMoments& r = regions_[i];
    return {r.sums[0], r.sums[1], r.sums[2], alpha_of(i)};
  }
  float alpha_of(std::size_t i) const {
    return alpha_sums_.empty() ? static_cast<float>(pixels_of(regions_[i])) : alpha_sums_[i];
  }
  // The root of pixel p's label; the label and its record are then pointed
  // straight at it. Shared: other threads do the same at once while no
  // region merges, so a record is only ever rewritten with its own root
  // (its reads and writes are relaxed atomic ones).
  template <bool kShared>
  static std::int32_t point_at_root(std::int32_t* labels, RegionMoments* regions, std::size_t p);
  // What a pass reads and writes, as plain pointers: its loop keeps them in
  // registers, where the vectors' own would be read again after every store
  // through a merge or a move. None of the lists is resized during a pass.
  struct PassRecords {
    std::int32_t* labels;
    RegionMoments* regions;
    float* alpha_sums;      // none when alpha is counted
    std::uint8_t* touched;  // none unless statistics are carried
    const std::uint8_t* raster;
    const float* units;  // a byte's value in channel units
  };
  PassRecords pass_records();
  static void merge(const PassRecords& r, std::int32_t into, std::int32_t from);
  static void move_pixel(const PassRecords& r, std::size_t p, std::int32_t from, std::int32_t to);
  // Counts, sums and colour indices of every region id, without the labels.
  RegionSnapshot region_lists() const;

  std::span<const std::uint8_t> raster_;
  std::vector<std::uint8_t> own_raster_;  // what raster_ shows, for the request form only
  std::shared_ptr<WorkPool> pool_;
  std::vector<std::int32_t> labels_;
  // One record per region id. A merged-away region's count holds
  // kMergedAway | its parent instead (its sums are zero): the merge forest
  // lives in the statistics, so finding a root reads the record the pass
  // weighs next, and there is no second list of an entry per region.
  // Counts stay below kMergedAway since a raster has at most 2^31 - 1 pixels.
  std::vector<RegionMoments> regions_;
  // Alpha sum per region id, unless every pixel of the raster is opaque
  // (alpha_counted_): then each region's is its count and the list is empty.
  std::vector<float> alpha_sums_;
  bool alpha_counted_ = false;
  // Palette index per region id once there is a palette (empty before):
  // kept apart so that the list of nearly a region per pixel carries none.
  std::vector<std::int32_t> color_indices_;
  std::optional<std::vector<float>> palette_;
  std::uint64_t width_ = 0;
  std::uint64_t height_ = 0;
  float final_lambda_ = 0;
  std::uint32_t minimum_pixels_ = 0;
  // Buffers of the renumbering, reused from one renumbering to the next.
  ConnectedMoments spare_;
  RenumberScratch scratch_;
  // What weighing a region against a neighbour reads besides its moments,
  // per region id: its own share of the Ward cost and the factor from its
  // sums to its mean in byte units. Made when a weighing pass starts (once
  // regions are far fewer than pixels) and kept up to date by its merges and
  // moves, since one region is weighed against each of its neighbours in
  // turn and each is two divisions.
  struct Weights {
    float own_cost = 0;
    float mean_factor = 0;
  };
  std::vector<Weights> weights_;
  // Merges and moves of the last pass: a pass after one that changed
  // little looks ahead on the pool again whenever its sweep goes quiet.
  std::size_t last_pass_changes_ = SIZE_MAX;
  // Which regions a merge or move has touched since the last renumbering,
  // valid while `carry_` holds: the renumbering takes the statistics of the
  // others over instead of adding their pixels again.
  std::vector<std::uint8_t> touched_;
  bool carry_ = false;
};

namespace segmentation {

// Reads the segmenter's keys from the engine parameter object.
std::expected<SegmenterSettings, InputError> settings(const Json& parameters);

// A finite value that is not below zero and stays finite in single precision.
std::expected<float, InputError> nonnegative(std::string_view name, double value);
// The key's value (missing or non-numeric reads as NaN) through nonnegative.
std::expected<float, InputError> parameter(const Json& parameters, std::string_view key);

// Increase of the summed squared colour error when regions A and B join.
float merge_cost(const std::array<float, 4>& sa, std::uint32_t na, const std::array<float, 4>& sb, std::uint32_t nb);
std::expected<float, InputError> region_color_merge_cost(std::int64_t count_a, std::int64_t count_b,
                                                         std::span<const double, 8> sums);

// Quadtree pre-merge: labels that group the pixels of uniform blocks. With a
// pool the tiles are measured on its threads; labels and reports are the same.
std::expected<std::vector<std::int32_t>, InputError> initialize(const RasterView& raster, float lambda_pre,
                                                                const SegmentationCallback& callback,
                                                                WorkPool* pool = nullptr);
std::expected<std::vector<std::int32_t>, InputError> initialize_regions(std::uint64_t width, std::uint64_t height,
                                                                        std::span<const std::uint8_t> bytes,
                                                                        double threshold);

// The pre-merge and the lambda schedule; returns the optimizer and the last
// lambda. The optimizer renumbers on the pool when one is given. With the
// diagonal flag the reports carry the minimum region size the passes work
// with: none during the adjacent passes, the setting from the diagonal pass on.
std::expected<std::pair<RegionOptimizer, float>, InputError> run_base(const RasterView& raster,
                                                                      const SegmenterSettings& settings, bool diagonal,
                                                                      const SegmentationCallback& callback,
                                                                      std::shared_ptr<WorkPool> pool = nullptr);
// Request form: also writes each reported minimum into "Segmenter::min_num_pixels".
std::expected<std::pair<RegionOptimizer, float>, InputError> run_base(const RasterView& raster,
                                                                      const SegmenterSettings& settings, bool diagonal,
                                                                      Json& parameters,
                                                                      const SegmentationCallback& callback,
                                                                      std::shared_ptr<WorkPool> pool = nullptr);
std::expected<RegionSnapshot, InputError> presegment_regions(std::uint64_t width, std::uint64_t height,
                                                             std::span<const std::uint8_t> bytes,
                                                             const Json& parameters);

std::expected<void, InputError> validate_palette(std::span<const float> palette);

std::expected<void, InputError> publish(const SegmentationCallback& callback, std::int32_t stage, std::int32_t step,
                                        std::int32_t percent, const ProgressUpdate& update);

// Removes regions below the minimum pixel count and takes the result.
std::expected<SegmentResult, InputError> finish(RegionOptimizer optimizer, std::vector<float> palette, float lambda,
                                                const SegmentationCallback& callback);

// The segmentation stage's entry, over parameters resolved once
// (SegmentationParameters::from_json). The refusals come in the order the
// request form has always given them: the raster, the segmenter's settings,
// the palette, the anti-alias value; the subpixel stage of the anti-aliased
// path then checks its own controls as it reaches them. second_raster is
// only for the shadow stage of that path. `threads` counts the threads the
// renumbering and the subpixel model may use, the caller's included: 0 means
// one per hardware thread, 1 keeps everything on the caller. The result and
// the reports are the same for every count.
std::expected<SegmentResult, InputError> segment_with_parameters(
    std::span<const std::uint8_t> bytes, std::uint64_t width, std::uint64_t height, const RasterView& second_raster,
    const SegmentationParameters& resolved, const std::optional<std::vector<float>>& palette,
    const SegmentationCallback& callback, std::uint32_t threads = 0);

// Request forms of the entry: resolve the parameters, run, and write the
// minimum region size the passes report into "Segmenter::min_num_pixels"
// while they run (only with a callback, as before).
std::expected<SegmentResult, InputError> segment_with_moments(
    std::span<const std::uint8_t> bytes, std::uint64_t width, std::uint64_t height,
    std::span<const std::uint8_t> second_raster, Json& parameters, const std::optional<std::vector<float>>& palette,
    const SegmentationCallback& callback, std::uint32_t threads = 0);
// The same with the second raster's own size (the prepared source may be
// larger than the working image it belongs to).
std::expected<SegmentResult, InputError> segment_with_moments(std::span<const std::uint8_t> bytes, std::uint64_t width,
                                                              std::uint64_t height, const RasterView& second_raster,
                                                              Json& parameters,
                                                              const std::optional<std::vector<float>>& palette,
                                                              const SegmentationCallback& callback,
                                                              std::uint32_t threads = 0);

// Request forms: a private copy of the parameters, no callback.
std::expected<SegmentResult, InputError> segment(std::span<const std::uint8_t> bytes, std::uint64_t width,
                                                 std::uint64_t height, const Json& parameters,
                                                 const std::optional<std::vector<float>>& palette,
                                                 std::uint32_t threads = 0);
std::expected<SegmentResult, InputError> segment_unweighted(std::span<const std::uint8_t> bytes, std::uint64_t width,
                                                            std::uint64_t height, const Json& parameters,
                                                            const std::optional<std::vector<float>>& palette,
                                                            std::uint32_t threads = 0);

}  // namespace segmentation
}  // namespace quillory
