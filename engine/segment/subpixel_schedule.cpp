// The merging schedule of the anti-aliased segmentation and its colour selection.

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
// The schedule, colour selection and the shadow stage

namespace subpixel {
namespace {

// Turns an image and a starting label map into a merged SubpixelModel by running a fixed sequence
// of merging phases, and can then settle the region colours. The optimize_model overloads all end
// in optimize, which creates the model, runs each phase with its own limits and rebuilds the state
// wherever the neighbourhood may change. select_colors expects the finished model, so it comes
// last. The first failing step or report ends the run, and its error is returned to the caller.
constexpr std::uint64_t kMax = kMaxInt32;

struct Pass {
  std::uint64_t source_limit;
  std::uint64_t target_limit;
  bool interior;
};

// The first pass, then up to 20 more while the previous one merged anything;
// `grow` raises the limits by one with every repeat.
std::expected<void, InputError> run_phase(SubpixelModel& model, const SegmentationCallback& callback, std::int32_t step,
                                          double lambda, Pass pass, bool grow_source, bool grow_target) {
  // The first pass stays outside the loop because its merge count decides whether there is a
  // repeat at all, so a phase takes between 1 and 21 passes. The pass is a by-value copy, which
  // leaves the limits free to change here.
  auto merged = model.iterate(lambda, pass.source_limit, pass.target_limit, pass.interior);
  if (!merged) return std::unexpected(merged.error());
  for (int repeat = 0; repeat < 20 && *merged > 0; ++repeat) {
    auto r = report_labels(callback, step, rounded_percent(50.0 * repeat, 20.0), model.state().labels);
    if (!r) return r;
    // Limits rise before the pass they apply to: a phase that starts at 1 and keeps merging uses
    // 1, 2, 3 and so on, reaching 21 on the twentieth repeat.
    if (grow_source) ++pass.source_limit;
    if (grow_target) ++pass.target_limit;
    merged = model.iterate(lambda, pass.source_limit, pass.target_limit, pass.interior);
    if (!merged) return std::unexpected(merged.error());
  }
  return {};
}

// The schedule over `labels`; `owned`, when given, holds them and is let go
// once the model has its own copy.
std::expected<SubpixelModel, InputError> optimize(const RasterView& raster, std::span<const std::int32_t> labels,
                                                  std::vector<std::int32_t>* owned,
                                                  const SubpixelParameters& parameters,
                                                  const SegmentationCallback& callback,
                                                  std::shared_ptr<WorkPool> pool) {
  auto lambda = segmentation::nonnegative("SubPixelSegmenter::lambda_f", parameters.lambda_f);
  if (!lambda) return std::unexpected(lambda.error());
  // The flag is a double and must match exactly; NaN equals neither value and is refused too.
  const double use24 = parameters.use_connected_24_iteration;
  if (use24 != 0.0 && use24 != 1.0) return fail("SubPixelSegmenter::use_connected_24_iteration must be 0 or 1.");
  // The merging does not use this flag. Reading it now lets a bad value fail before the long work
  // rather than in select_colors.
  auto cluster = cluster_colors(parameters);
  if (!cluster) return std::unexpected(cluster.error());
  const double l = static_cast<double>(*lambda);

  auto r = report_labels(callback, -1, 0, labels);
  if (!r) return std::unexpected(r.error());
  auto created = SubpixelModel::create(raster, labels, parameters, 0, callback, true, std::move(pool));
  if (!created) return std::unexpected(created.error());
  SubpixelModel model = std::move(*created);
  // With owned set, labels is a view into this very vector and must not be read from here on;
  // later reports take the model's labels. The swap gives the memory back, which clear() does not
  // promise.
  if (owned) std::vector<std::int32_t>().swap(*owned);
  const auto say = [&](std::int32_t step) { return report_labels(callback, step, 0, model.state().labels); };
#define QUILLORY_TRY(expr)                                 \
  do {                                                     \
    auto result_ = (expr);                                 \
    if (!result_) return std::unexpected(result_.error()); \
  } while (0)
  QUILLORY_TRY(say(3));
  // Both limits start at 1 and grow together. The next phase lifts the target limit to kMax while
  // the source still grows, and the one after lifts both.
  QUILLORY_TRY(run_phase(model, callback, 3, l, {1, 1, false}, true, true));
  QUILLORY_TRY(model.rebuild_with_progress(0, callback, 4));
  QUILLORY_TRY(say(7));
  QUILLORY_TRY(run_phase(model, callback, 7, l, {1, kMax, false}, true, false));
  QUILLORY_TRY(say(8));
  QUILLORY_TRY(run_phase(model, callback, 8, l, {kMax, kMax, false}, false, false));
  if (use24 == 1.0) {
    // Connectivity 1 is the 24-neighbour table and serves this phase alone. The rebuild to 0 has
    // to follow, since the later steps run at 0; with the flag off, the model is still at 0 from
    // the earlier rebuild.
    QUILLORY_TRY(model.rebuild_with_progress(1, callback, 9));
    QUILLORY_TRY(say(12));
    QUILLORY_TRY(run_phase(model, callback, 12, l, {20, kMax, true}, false, false));
    QUILLORY_TRY(model.rebuild_with_progress(0, callback, 13));
  }
  const std::size_t n = model.state().regions.size();
  // The labels do not change between these reports. Ten regions give (10 + 3) / 4 = 3 reports, g
  // being 0 to 2, and zero regions give none. One region would make n - 1 zero, hence the fixed 0
  // percent.
  for (std::size_t g = 0; g < (n + 3) / 4; ++g) {
    const std::int32_t percent =
        n >= 2 ? rounded_percent(200.0 * static_cast<double>(g), static_cast<double>(n - 1)) : 0;
    QUILLORY_TRY(report_labels(callback, 16, percent, model.state().labels, g > 0));
  }
  model.repair_diagonal_contacts();
  QUILLORY_TRY(say(17));
  QUILLORY_TRY(model.rebuild_with_progress(0, callback, 18));
  QUILLORY_TRY(say(21));
  QUILLORY_TRY(run_phase(model, callback, 21, l, {4, kMax, false}, false, false));
  QUILLORY_TRY(model.rebuild_with_progress(0, callback, 22));
  QUILLORY_TRY(say(25));
#undef QUILLORY_TRY
  return model;
}

}  // namespace

std::expected<SubpixelModel, InputError> optimize_model(const RasterView& raster, std::span<const std::int32_t> labels,
                                                        const SubpixelParameters& parameters,
                                                        const SegmentationCallback& callback,
                                                        std::shared_ptr<WorkPool> pool) {
  return optimize(raster, labels, nullptr, parameters, callback, std::move(pool));
}

std::expected<SubpixelModel, InputError> optimize_model(const RasterView& raster, std::vector<std::int32_t>&& labels,
                                                        const SubpixelParameters& parameters,
                                                        const SegmentationCallback& callback,
                                                        std::shared_ptr<WorkPool> pool) {
  // A named rvalue reference is an lvalue, so the vector serves both as the view and as the owner
  // to empty. If optimize fails before the model exists, the caller's vector keeps its labels.
  return optimize(raster, labels, &labels, parameters, callback, std::move(pool));
}

std::expected<SubpixelModel, InputError> optimize_model(const RasterView& raster, std::span<const std::int32_t> labels,
                                                        const Json& parameters, const SegmentationCallback& callback) {
  return optimize_model(raster, labels, SubpixelParameters::from_json(parameters), callback);
}

// With neither a palette nor clustering the model is left as it is. A palette triggers the
// selection even when clustering is off, and the projection comes second because it works on the
// colours the selection leaves.
std::expected<void, InputError> select_colors(SubpixelModel& model, const SubpixelParameters& parameters,
                                              const std::optional<std::vector<float>>& palette,
                                              const SegmentationCallback& callback) {
  auto cluster = cluster_colors(parameters);
  if (!cluster) return std::unexpected(cluster.error());
  if (!palette && !*cluster) return {};
  auto selected = model.select_with_progress(parameters.color_cluster_margin, callback, true, 46);
  if (!selected) return selected;
  if (palette) model.project_colors(*palette, 0);
  return {};
}

std::expected<SubpixelState, InputError> optimize_subpixel(const RasterView& raster,
                                                           std::span<const std::int32_t> labels, const Json& parameters,
                                                           const std::optional<std::vector<float>>& palette) {
  if (palette) {
    auto valid = segmentation::validate_palette(*palette);
    if (!valid) return std::unexpected(valid.error());
  }
  const SubpixelParameters resolved = SubpixelParameters::from_json(parameters);
  auto model = optimize_model(raster, labels, resolved, {});
  if (!model) return std::unexpected(model.error());
  auto selected = select_colors(*model, resolved, palette, {});
  if (!selected) return std::unexpected(selected.error());
  return std::move(*model).into_snapshot();
}

}  // namespace subpixel

}  // namespace quillory
