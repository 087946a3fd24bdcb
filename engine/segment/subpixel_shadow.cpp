// The shadow stage of the subpixel model and the whole anti-aliased path.

#include "engine/segment/subpixel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>

#include "engine/classify/image_classification.h"
#include "engine/core/broken_invariant.h"
#include "engine/core/numeric.h"
#include "engine/core/work_pool.h"
#include "engine/segment/subpixel_detail.h"

namespace quillory {

using namespace subpixel_detail;  // NOLINT(google-build-using-namespace): the parts share these helpers

namespace subpixel {

namespace {

// A wrapper that adds the shadow stage's palette to every report it passes on.
SegmentationCallback with_palette_callback(const SegmentationCallback& callback,
                                           const std::optional<std::vector<float>>& palette) {
  // Without a callback or a palette there is nothing to add, and an empty callback stays empty.
  // Otherwise the wrapper holds references to both arguments, so it must not outlive either of
  // them.
  if (!callback || !palette) return callback;
  return
      [&callback, &palette](std::int32_t stage, std::int32_t step, std::int32_t percent, const ProgressUpdate& update) {
        ProgressUpdate copy = update;
        copy.palette = std::span<const float>(*palette);
        return callback(stage, step, percent, copy);
      };
}

// The regions as the shadow measurement reads them. Each band moves over
// rather than being copied; give_bands_back returns them once the
// measurement is done.
std::vector<ShadowRegion> shadow_regions(SubpixelState& state) {
  std::vector<ShadowRegion> out;
  out.reserve(state.regions.size());
  for (auto& region : state.regions) {
    ShadowRegion s;
    // From here until give_bands_back the state's own band must not be read. Entry r of the result
    // comes from region r, and that order is what the return trip relies on.
    s.pixels = std::move(region.band);
    s.sums = region.sums;
    s.squares = region.squares;
    s.color = region.reference_color;
    s.count = region.count;
    s.interior_count = region.interior_count;
    out.push_back(std::move(s));
  }
  return out;
}

void give_bands_back(SubpixelState& state, std::vector<ShadowRegion>& regions) {
  for (std::size_t r = 0; r < regions.size(); ++r) state.regions[r].band = std::move(regions[r].pixels);
}

}  // namespace

// Tries a shadow relabelling and keeps it candidate by candidate. s1 gives the costs before, the
// proposed labels are built into s3 for the costs after, and both go into the features that decide
// acceptance. Rejected candidates get their pixels back before the final build. The returned
// features and accepted flags are indexed by the caller's regions, not by those of the final
// state.
std::expected<ShadowRefinement, InputError> refine_shadow_state_with_progress(
    const RasterView& raster, const SubpixelState& state, std::span<const ShadowFeatures> features,
    std::span<const std::uint8_t> classes, const SubpixelParameters& parameters, std::int32_t shadow_control,
    const SegmentationCallback& callback) {
  auto weights = self_weights(parameters);
  if (!weights) return std::unexpected(weights.error());
  if (classes.size() != state.regions.size() || features.size() != state.regions.size())
    return fail("Shadow refinement needs one feature list and one class per region.");
  if (state.labels.size() != raster.width * raster.height || raster.pixels.size() != state.labels.size() * 4)
    return fail("Shadow refinement needs one label per BGRA pixel.");
  // Labels serve as direct indexes further down, so a negative or too large one has to be stopped
  // here.
  for (std::int32_t l : state.labels)
    if (l < 0 || static_cast<std::size_t>(l) >= state.regions.size())
      return fail("Shadow refinement labels must identify existing regions.");

  ShadowRefinement out;
  out.features.assign(features.begin(), features.end());
  out.accepted.assign(classes.size(), 0);
  std::vector<std::int32_t> candidates;
  // Bit 0 marks a candidate: classes 1 and 3 count, 0 and 2 do not.
  for (std::size_t r = 0; r < classes.size(); ++r)
    if (classes[r] & 1) candidates.push_back(static_cast<std::int32_t>(r));
  // With no candidates the given state is copied through unchanged, the features stay as supplied,
  // and before_state and after_state keep their defaults.
  if (candidates.empty()) {
    out.state = state;
    return out;
  }
  const auto say = [&](std::int32_t step, std::int32_t percent, std::span<const std::int32_t> labels) {
    return report_labels(callback, step, percent, labels);
  };

  auto s1 = build(raster, state.labels, 1, *weights, state.pixel_costs, callback, true, 32);
  if (!s1) return std::unexpected(s1.error());
  // The candidate numbers come from the caller's regions but are used on s1's, so the build must
  // not have altered the number of regions.
  if (s1->regions.size() != classes.size())
    return fail("Shadow refinement needs labels that are already connected regions.");
  if (auto r = say(35, 0, s1->labels); !r) return std::unexpected(r.error());
  const std::size_t n_pixels = s1->labels.size();
  std::vector<std::vector<std::uint32_t>> inside(candidates.size()), outside(candidates.size());
  std::vector<float> before(candidates.size(), 0.0f);
  {
    // slot maps a region to its position among the candidates, or -1. Classes {0, 1, 0, 3} give
    // candidates {1, 3} and slots {-1, 0, -1, 1}, so one walk over the image fills the inside
    // lists of all candidates.
    std::vector<std::int32_t> slot(classes.size(), -1);
    for (std::size_t c = 0; c < candidates.size(); ++c)
      slot[static_cast<std::size_t>(candidates[c])] = static_cast<std::int32_t>(c);
    for (std::size_t i = 0; i < n_pixels; ++i) {
      const std::int32_t c = slot[static_cast<std::size_t>(s1->labels[i])];
      if (c >= 0) inside[static_cast<std::size_t>(c)].push_back(static_cast<std::uint32_t>(i));
    }
  }
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    const SubpixelRegion& region = s1->regions[static_cast<std::size_t>(candidates[c])];
    // The cost before is the interior total plus the cost of each band pixel, including band
    // pixels owned by neighbours. Those are kept in outside so that the cost after can be taken
    // over the region's own pixels and these neighbours. The sum is kept in float, where the order
    // of addition can affect the last bits.
    float sum = static_cast<float>(region.interior_cost);
    for (std::uint32_t p : region.band) {
      if (s1->labels[p] != candidates[c]) outside[c].push_back(p);
      sum += s1->pixel_costs[p];
    }
    before[c] = sum;
  }
  if (auto r = say(35, 1, s1->labels); !r) return std::unexpected(r.error());
  if (auto r = say(35, 2, s1->labels); !r) return std::unexpected(r.error());
  auto reassigned =
      shadow_classification::reassign_shadow_pixels(raster.width, raster.height, raster.pixels, s1->labels, classes);
  if (!reassigned) return std::unexpected(reassigned.error());
  std::vector<std::int32_t> relabelled = std::move(reassigned->labels);
  out.proposals = std::move(reassigned->changes);
  if (auto r = say(35, 3, relabelled); !r) return std::unexpected(r.error());
  if (auto r = say(35, 4, relabelled); !r) return std::unexpected(r.error());
  // The proposal is first built at connectivity 0, then at 1 to match s1, so the costs before and
  // after refer to the same neighbourhood. s2 gives up its costs to the second build and is not
  // used again.
  auto s2 = build(raster, relabelled, 0, *weights, std::nullopt, callback, true, 36);
  if (!s2) return std::unexpected(s2.error());
  auto s3 = build(raster, s2->labels, 1, *weights, std::move(s2->pixel_costs), callback, true, 39);
  if (!s3) return std::unexpected(s3.error());
  if (auto r = say(42, 0, s3->labels); !r) return std::unexpected(r.error());

  const NeighborTable table24 = neighbor_table(1);
  BlendFit fit;
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    float after = 0;
    for (const auto* list : {&inside[c], &outside[c]})
      for (std::uint32_t p : *list) {
        auto cost = pixel_cost(raster, *s3, table24, *weights, p, -1, -1, fit);
        if (!cost) return std::unexpected(cost.error());
        // The addition is done in double and rounded to float at each pixel, so summing in double
        // throughout could give a slightly different feature. The sum runs over the recorded
        // pixels, not over a region of s3, and so does not depend on how s3 numbers its regions.
        after = static_cast<float>(*cost + static_cast<double>(after));
      }
    const std::size_t count = inside[c].size() + outside[c].size();
    ShadowFeatures& f = out.features[static_cast<std::size_t>(candidates[c])];
    // Only candidates have these six entries rewritten. With 12 before, 9 after and 6 pixels,
    // f[33] to f[38] become 12, 9, about 2, about 1.5, -3 and -0.5. The two averages use a float
    // reciprocal while f[38] divides in double, so their difference need not equal f[38] exactly.
    const double a = static_cast<double>(before[c]), b = static_cast<double>(after);
    f[33] = a;
    f[34] = b;
    // A candidate always owns pixels; the guard keeps the ratios defined anyway.
    const float inverse = count == 0 ? 0.0f : 1.0f / static_cast<float>(count);
    f[35] = a * static_cast<double>(inverse);
    f[36] = b * static_cast<double>(inverse);
    f[37] = b - a;
    f[38] = count == 0 ? 0.0 : (b - a) / static_cast<double>(count);
  }
  if (auto r = say(42, 1, relabelled); !r) return std::unexpected(r.error());
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    const auto k = candidates[c];
    // A zero verdict undoes the proposal by giving the region's former pixels its old number
    // again. The inside lists are disjoint, since each pixel has one label in s1, so the order of
    // the candidates does not matter. Pixels in outside are not restored here.
    if (shadow_classification::accept_shadow_features(out.features[static_cast<std::size_t>(k)], shadow_control) == 0) {
      for (std::uint32_t p : inside[c]) relabelled[p] = k;
    } else {
      out.accepted[static_cast<std::size_t>(k)] = 1;
    }
  }
  if (auto r = say(42, 2, relabelled); !r) return std::unexpected(r.error());
  // Partly undone proposals can leave a label in several pieces or without pixels, so connected
  // regions are formed afresh before the last build. That build uses connectivity 0, which
  // run_shadow_stage counts on when it takes over the state.
  auto connected = region_data::rebuild_connected_regions(raster.width, raster.pixels, relabelled, std::nullopt);
  if (!connected) return std::unexpected(connected.error());
  auto final_state = build(raster, connected->labels, 0, *weights, std::nullopt, callback, true, 43);
  if (!final_state) return std::unexpected(final_state.error());
  out.state = std::move(*final_state);
  out.before_state = std::move(*s1);
  out.after_state = std::move(*s3);
  return out;
}

std::expected<ShadowRefinement, InputError> refine_shadow_state(const RasterView& raster, const SubpixelState& state,
                                                                std::span<const ShadowFeatures> features,
                                                                std::span<const std::uint8_t> classes,
                                                                const Json& parameters, std::int32_t shadow_control) {
  return refine_shadow_state_with_progress(raster, state, features, classes, SubpixelParameters::from_json(parameters),
                                           shadow_control, {});
}

std::expected<SubpixelState, InputError> segment_subpixel_state(
    const RasterView& raster, const RasterView& second_raster, std::vector<std::int32_t> labels,
    const SubpixelParameters& parameters, const std::optional<std::vector<float>>& palette,
    const SegmentationCallback& callback, std::shared_ptr<WorkPool> pool) {
  // The model's blend fits fill this thread's set-up cache with the
  // candidate sets of this image's regions; the pool threads' caches go
  // with the pool, this one is let go here, however the run ends.
  struct ReleaseSetups {
    // Locals are destroyed in reverse order, so this one, declared first, goes after the model.
    ~ReleaseSetups() { blend_solver::release_thread_setups(); }
  } release;
  if (palette) {
    auto valid = segmentation::validate_palette(*palette);
    if (!valid) return std::unexpected(valid.error());
  }
  auto shadowing = checked_choice(parameters.shadowing, "shadowing must be a boolean when supplied.");
  if (!shadowing) return std::unexpected(shadowing.error());
  std::int32_t shadow_control = 0;
  if (*shadowing) {
    const double h = parameters.shadow_control;
    // The checks come before the cast because converting a double outside the int32 range is
    // undefined. 7.0 passes; 7.5, NaN and 2147483648.0 are refused. With shadowing off, the value
    // is not looked at.
    if (!std::isfinite(h) || std::trunc(h) != h || h < -2147483648.0 || h > 2147483647.0)
      return fail("Enabled shadowing requires an explicit int32 shadowControl.");
    shadow_control = static_cast<std::int32_t>(h);
    if (raster.width < 2 || raster.height < 2) return fail("Shadowing requires a prepared image of at least 2 by 2.");
    if (!second_raster_fits(second_raster, raster)) return fail(kSecondRasterSentence);
  }
  // Moving the labels selects the overload that frees them once the model has its copy.
  auto model = optimize_model(raster, std::move(labels), parameters, callback, std::move(pool));
  if (!model) return std::unexpected(model.error());
  // The shadow stage replaces the labels and regions, so it must run before select_colors, which
  // settles colours for the final regions.
  if (*shadowing) {
    auto stage = model->run_shadow_stage(second_raster, parameters, palette, shadow_control, callback);
    if (!stage) return std::unexpected(stage.error());
  }
  auto selected = select_colors(*model, parameters, palette, callback);
  if (!selected) return std::unexpected(selected.error());
  return std::move(*model).into_snapshot();
}

}  // namespace subpixel

// Rebuilds the state, measures and classifies its regions, then takes over the refined result. The
// old state is taken apart on the way, so after an error the model may be partly emptied and
// should be dropped, as segment_subpixel_state does.
std::expected<void, InputError> SubpixelModel::run_shadow_stage(const RasterView& second_raster,
                                                                const SubpixelParameters& parameters,
                                                                const std::optional<std::vector<float>>& palette,
                                                                std::int32_t shadow_control,
                                                                const SegmentationCallback& callback) {
  if (width_ < 2 || height_ < 2) return fail("Shadowing requires a prepared image of at least 2 by 2.");
  if (!second_raster_fits(second_raster, raster())) return fail(kSecondRasterSentence);
  auto cluster = cluster_colors(parameters);
  if (!cluster) return std::unexpected(cluster.error());
  // A given palette takes precedence here and skips the clustering, unlike in select_colors, where
  // the selection runs first and the projection follows.
  if (palette) {
    project_colors(*palette, 0);
  } else if (*cluster) {
    auto selected = select_with_progress(parameters.color_cluster_margin, callback, true, 26);
    if (!selected) return selected;
  }
  std::optional<std::vector<float>> stage_palette;
  // The state is built afresh over these labels, from nothing else of the
  // old one: once the palette has been read off the old labels and regions,
  // they go, so that no two label maps but the build's input and output are
  // held at once.
  forget_members();
  if (palette || *cluster) {
    // The transfer reads the old regions and labels, so it has to finish before the swaps release
    // them.
    TransferredPalette transferred = subpixel::transfer_subpixel_palette(state_, palette);
    std::vector<SubpixelRegion>().swap(state_.regions);
    std::vector<std::int32_t>().swap(state_.labels);
    auto connected = region_data::rebuild_connected_regions(width_, raster_, transferred.pixel_indices, std::nullopt);
    if (!connected) return std::unexpected(connected.error());
    state_.labels = std::move(connected->labels);
    stage_palette = std::move(transferred.palette);
  } else {
    std::vector<SubpixelRegion>().swap(state_.regions);
  }
  const SegmentationCallback wrapped = subpixel::with_palette_callback(callback, stage_palette);
  // The costs are handed to the build instead of copied; clear() then puts the moved-from vector
  // into a known empty state. state_ itself is replaced only after the build has succeeded.
  std::vector<float> buffer = std::move(state_.pixel_costs);
  state_.pixel_costs.clear();
  auto built = subpixel::build(raster(), state_.labels, 0, weights_, std::move(buffer), wrapped, true, 27, pool_.get());
  if (!built) return std::unexpected(built.error());
  state_ = std::move(*built);
  connectivity_ = 0;

  if (auto r = report(callback, 30, 0); !r) return r;
  // The blurred image, the gradients and the regions serve the feature
  // measurement only: they are let go before the refinement.
  auto measured = [&]() -> std::expected<ShadowMeasurement, InputError> {
    image_classification::GradientRecord gradients;
    const std::uint32_t threads = pool_ ? pool_->threads() : 1;
    {
      // This block ends the blurred image's life as soon as the gradients exist, before the
      // feature measurement starts. The second raster's width is passed along because it is
      // separate from the model's own.
      const std::vector<std::uint8_t> blurred = image_classification::blur_classifier_pixels(
          second_raster.width, second_raster.height, second_raster.pixels, threads);
      if (auto r = report(callback, 30, 1); !r) return std::unexpected(r.error());
      gradients = image_classification::measure_classifier_gradients(width_, height_, raster_, blurred,
                                                                     second_raster.width, threads);
    }
    if (auto r = report(callback, 30, 2); !r) return std::unexpected(r.error());
    std::vector<ShadowRegion> regions = subpixel::shadow_regions(state_);
    auto features = shadow_classification::measure_shadow_features(
        width_, height_, raster_, state_.labels, regions, std::span<const float>(gradients.gradient),
        std::span<const float>(gradients.laplacian), 0, pool_.get());
    // The bands go back before anyone looks at the result, so a failed measurement does not leave
    // the state without them.
    subpixel::give_bands_back(state_, regions);
    return features;
  }();
  if (!measured) return std::unexpected(measured.error());
  if (auto r = report(callback, 30, 3); !r) return r;
  std::vector<std::uint8_t> classes;
  classes.reserve(measured->features.size());
  for (const auto& f : measured->features) classes.push_back(shadow_classification::classify_shadow_features(f));
  if (auto r = report(callback, 30, 4); !r) return r;
  if (auto r = report(callback, 31, 0); !r) return r;
  if (auto r = report(callback, 31, 1); !r) return r;
  // This takes the plain callback, not the wrapped one, so refinement reports do not carry the
  // stage palette.
  auto refined = subpixel::refine_shadow_state_with_progress(raster(), state_, measured->features, classes, parameters,
                                                             shadow_control, callback);
  if (!refined) return std::unexpected(refined.error());
  state_ = std::move(refined->state);
  forget_members();
  return {};
}

}  // namespace quillory
