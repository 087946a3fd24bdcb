/*
 * Turns decoded BGRA pixels into a premultiplied, filtered source, classifies it by measured
 * features and derives palette candidates for it. prepare_image_state builds the source and a
 * reduced working image; analyze_prepared_image and analyze_full_size_source then share one pass,
 * which segments, measures, decides the class, reduces the source again with the anti-aliasing
 * that class implies, and analyses the palette. Segmentation, boundary mask, contrast, peak search
 * and palette analysis are reached through PipelineServices, so a caller can substitute them. The
 * first step that fails ends the pass with its InputError, and stop requests are checked between
 * steps.
 */
#include "engine/document/image_pipeline.h"

#include <cmath>
#include <unordered_set>

#include "engine/classify/image_preparation.h"
#include "engine/classify/image_resize.h"
#include "engine/core/broken_invariant.h"
#include "engine/core/checked_math.h"
#include "engine/core/region_data.h"

#include "engine/core/json_read.h"
#include "engine/palette/automatic_colors.h"
#include "engine/palette/blending.h"
#include "engine/segment/segmentation.h"

namespace quillory::image_pipeline {
namespace {

namespace ic = image_classification;

// Few-colour images decoded without alpha may still carry stray alpha bytes;
// those are made opaque, except for grey images, whose alpha is meaningful.
bool needs_opaque_alpha(std::span<const std::uint8_t> pixels) {
  // Colours are compared without their alpha byte, so pixels that differ in alpha alone count
  // once. An empty image leaves all_grey set and answers false.
  std::unordered_set<std::uint32_t> colours;
  bool all_grey = true;
  for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4) {
    const std::uint8_t b = pixels[i], g = pixels[i + 1], r = pixels[i + 2];
    colours.insert(static_cast<std::uint32_t>(b | (g << 8) | (r << 16)));
    // Exactly 256 distinct colours still count as few; the 257th ends the scan, which also keeps
    // the set small on photographs.
    if (colours.size() >= 257) return false;
    all_grey = all_grey && b == g && g == r;
  }
  return !all_grey;
}

}  // namespace

// Validates the controls before any preparation, runs the prepared analysis and reshapes its
// palettes into candidates, kept in the analysis's order. When `analyzed` is not null it receives
// the full palettes, label maps included; on failure it is left untouched.
std::expected<PaletteOutcome, InputError> analyze_palette_outcome(CoreSession& session, const PreparedImage& working,
                                                                  const PaletteControls& controls,
                                                                  std::optional<ContrastMeasurement> m,
                                                                  const StopToken& stop,
                                                                  std::vector<AnalyzedPalette>* analyzed) {
  if (auto valid = PreparedPaletteAnalysis::validate(working.pixels, controls); !valid)
    return std::unexpected(valid.error());
  // The span only refers to the measurement; m is held by value, so it lives until this function
  // returns.
  std::optional<std::span<const std::uint8_t>> contrast;
  if (m) contrast = m->contrast;
  // The contrast map may have been measured on an image of another size than `working`, so its own
  // width goes with it. Without a measurement the width of the controls is used.
  auto prepared =
      PreparedPaletteAnalysis::from_measurement(working.pixels, controls, contrast, m ? m->width : controls.width);
  auto analysis = PreparedPaletteAnalysis::analyze(std::move(prepared), session, working.pixels, &stop);
  if (!analysis) return std::unexpected(analysis.error());
  // This copy has to come before the loop below, which moves each palette and label map out of the
  // analysis.
  if (analyzed) *analyzed = analysis->palettes;
  PaletteOutcome out;
  for (AnalyzedPalette& p : analysis->palettes)
    out.candidates.push_back(
        {static_cast<std::uint32_t>(p.color_count), p.score, std::move(p.palette), std::move(p.indices)});
  out.classification = {std::move(analysis->label), analysis->label_kind, analysis->recommended_count};
  return out;
}

// One shared instance, built on the first call and alive until the program ends, so the reference
// may be kept. A caller that needs a particular thread count builds its own set with
// threaded_services.
const PipelineServices& default_services() {
  static const PipelineServices services = threaded_services(0);
  return services;
}

// The callables are matched to the members of PipelineServices by position, so their order here
// must follow the declaration. The thread count is captured by value in the first three; the peak
// search takes none, and the palette analysis sees only what its PaletteControls carry.
PipelineServices threaded_services(std::uint32_t threads) {
  return PipelineServices{
      [threads](const PreparedImage& working, const PreparedImage& source, const Json& parameters,
                const StopToken& stop) -> std::expected<ClassifierSegmentResult, InputError> {
        // The progress reports only carry the stop check: the pass keeps
        // the result, not the reports (nor the minimum region size they
        // carry, so the parameters are only read).
        const SegmentationCallback check_stop = [&stop](std::int32_t, std::int32_t, std::int32_t,
                                                        const ProgressUpdate&) { return stop.check(); };
        auto r = segmentation::segment_with_parameters(
            working.pixels, working.width, working.height, RasterView{source.pixels, source.width, source.height},
            SegmentationParameters::from_json(parameters), std::nullopt, check_stop, threads);
        if (!r) return std::unexpected(r.error());
        // Only the labels, counts and sums go on to the classifier; the rest of the segmentation
        // result is dropped here.
        return ClassifierSegmentResult{std::move(r->labels), std::move(r->counts), std::move(r->sums)};
      },
      [threads](std::uint64_t w, std::uint64_t h,
                std::span<const std::int32_t> labels) -> std::expected<std::vector<std::uint8_t>, InputError> {
        return blending::boundary_mask(w, h, labels, threads);
      },
      [threads](std::uint64_t w, std::uint64_t h,
                std::span<const std::uint8_t> bgra) -> std::expected<std::vector<std::uint8_t>, InputError> {
        return palette::calculate_measurement(w, h, bgra, threads);
      },
      [](std::span<const double> histogram, std::uint32_t bins, bool full, std::span<const std::uint32_t> touched) {
        return palette::detect_histogram_peaks_touched(histogram, bins, full, touched);
      },
      [](CoreSession& session, const PreparedImage& working, const PaletteControls& controls,
         std::optional<ContrastMeasurement> m,
         const StopToken& stop) { return analyze_palette_outcome(session, working, controls, std::move(m), stop); },
  };
}

std::expected<PreparedImage, InputError> prepare_decoded_source(std::uint64_t width, std::uint64_t height,
                                                                std::span<const std::uint8_t> pixels, bool has_alpha,
                                                                std::uint32_t mode, std::uint32_t amount,
                                                                std::uint32_t threads) {
  if (auto raster = region_data::read_raster_input(width, height, pixels); !raster)
    return std::unexpected(raster.error());
  // Both values are unsigned, so the upper bound is the whole range check.
  if (mode >= 4 || amount >= 4)
    return pixel_input::fail("Image preparation requires explicit mode and amount from 0 through 3.");
  // Declared outside the branch because `pixels` may be pointed at it and is still read by the
  // premultiplication below.
  std::vector<std::uint8_t> opaque;
  // Alpha has to be repaired before premultiplying: a coloured pixel with a stray alpha of 0 would
  // otherwise lose its colour for good. The caller's buffer is not modified; the repair is made in
  // a copy, at bytes 3, 7, 11 and so on.
  if (!has_alpha && needs_opaque_alpha(pixels)) {
    opaque.assign(pixels.begin(), pixels.end());
    for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
    pixels = opaque;
  }
  PreparedImage image{ic::premultiply_classifier_pixels(pixels, threads), width, height};
  return image_preparation::filter_prepared_image(std::move(image), mode, amount, threads);
}

std::expected<ImageState, InputError> prepare_image_state(std::uint64_t width, std::uint64_t height,
                                                          std::span<const std::uint8_t> pixels, bool has_alpha,
                                                          std::uint32_t mode, std::uint32_t amount,
                                                          const Json& parameters) {
  // A NaN differs from both 0 and 1, so a control that reads as NaN is refused by the same test,
  // before any pixel work is done.
  const double aa = json_read::number_or_nan(parameters, "Shared::is_anti_aliased");
  if (aa != 0.0 && aa != 1.0)
    return pixel_input::fail("Image preparation requires an explicit anti-alias control of 0 or 1.");
  auto source = prepare_decoded_source(width, height, pixels, has_alpha, mode, amount);
  if (!source) return std::unexpected(source.error());
  // The working image is derived from the filtered source, so it must be made before the source is
  // moved into the state.
  PreparedImage working = image_resize::reduce_working_image(*source, aa == 1.0, true);
  return ImageState{std::move(*source), std::move(working)};
}

namespace {

std::expected<ImageAnalysis, InputError> classify_images(const PreparedImage& source, const PreparedImage& working,
                                                         std::string_view extension, const Json& parameters,
                                                         const PipelineServices& services, const StopToken& stop,
                                                         std::uint32_t threads) {
  if (auto raster = region_data::read_raster_input(source.width, source.height, source.pixels); !raster)
    return std::unexpected(raster.error());
  if (working.width < 2 || working.height < 2)
    return pixel_input::fail("Image classification requires a prepared image of at least 2 by 2.");
  // The working image may equal the source in size, which is how analyze_full_size_source calls
  // this.
  if (working.width > source.width || working.height > source.height)
    return pixel_input::fail("Working image must fit within the preprocessed source.");
  prepared_image::checked_pixel_count(working.width, working.height, working.pixels.size());
  const double scale = json_read::number_or_nan(parameters, "EdgeImage::edge_weight_scale");
  const double floor = json_read::number_or_nan(parameters, "EdgeImage::edge_weight_floor");
  // The finite tests also turn away controls that read as NaN. The scale has no upper limit, while
  // the floor is a fraction. Checking here means a bad control costs no segmentation.
  if (!std::isfinite(scale) || scale < 0 || !std::isfinite(floor) || floor < 0 || floor > 1)
    return pixel_input::fail("Classifier edge controls require a nonnegative scale and a floor from 0 to 1.");

  ImageAnalysis a;
  auto segmentation = services.segment(working, source, Json(parameters), stop);
  if (!segmentation) return std::unexpected(segmentation.error());
  // Each measurement below is one pass over the image: a stop request is
  // honoured between them.
  if (auto go_on = stop.check(); !go_on) return std::unexpected(go_on.error());
  auto mask = services.boundary_mask(working.width, working.height, segmentation->labels);
  if (!mask) return std::unexpected(mask.error());
  auto contrast = services.contrast(working.width, working.height, working.pixels);
  if (!contrast) return std::unexpected(contrast.error());
  if (auto go_on = stop.check(); !go_on) return std::unexpected(go_on.error());

  {
    // The blurred copy is as large as the source; this scope frees it before the edge, region and
    // colour measurements start.
    const std::vector<std::uint8_t> blurred =
        ic::blur_classifier_pixels(source.width, source.height, source.pixels, threads);
    if (auto go_on = stop.check(); !go_on) return std::unexpected(go_on.error());
    // `blurred` lies on the source's grid while the other pixels lie on the working image's, hence
    // the separate source width.
    const ic::GradientRecord gradients =
        ic::measure_classifier_gradients(working.width, working.height, working.pixels, blurred, source.width, threads);
    a.features[0] = gradients.gradient_energy;
    a.features[1] = gradients.laplacian_energy;
  }
  if (auto go_on = stop.check(); !go_on) return std::unexpected(go_on.error());
  a.edges = ic::measure_classifier_edges(working.width, working.height, working.pixels, threads);
  if (auto go_on = stop.check(); !go_on) return std::unexpected(go_on.error());
  // Last reader of the label map and the mask, so it must stay ahead of their release.
  a.regions = ic::measure_classifier_regions(working.width, working.height, working.pixels,
                                             {segmentation->labels, segmentation->counts, segmentation->sums}, *mask);
  // The pass's label map and the boundary mask go before the colour measurement.
  *segmentation = {};
  *mask = {};
  // Takes over the contrast map; analyze_images later reads it back as colors.contrast for the
  // palette analysis.
  a.colors = ic::measure_classifier_colors(working.width, working.height, working.pixels, std::move(*contrast), scale,
                                           floor, services.find_peaks, threads);
  // The slot order is a contract with classify_image_features: 0 and 1 gradients, 2 to 4 edges, 5
  // to 13 regions, 14 onwards colours. More than nine region values would be overwritten by the
  // colour copy.
  a.features[2] = a.edges.outer;
  a.features[3] = a.edges.inner;
  a.features[4] = a.edges.central;
  std::copy(a.regions.begin(), a.regions.end(), a.features.begin() + 5);
  std::copy(a.colors.values.begin(), a.colors.values.end(), a.features.begin() + 14);
  const ic::ImageClass decision = ic::classify_image_features(a.features, extension);
  a.label = std::string(decision.label);
  a.image_type = decision.image_type;
  a.quality = decision.quality;
  return a;
}

// The whole pass; the result's source is left for the caller to fill.
std::expected<AnalyzedImage, InputError> analyze_images(CoreSession& session, const PreparedImage& source,
                                                        const PreparedImage& pass_working, const Json& parameters,
                                                        std::string_view extension, PaletteControls controls,
                                                        const PipelineServices& services, const StopToken& stop) {
  auto analysis = classify_images(source, pass_working, extension, parameters, services, stop, controls.threads);
  if (!analysis) return std::unexpected(analysis.error());
  // Image type 2 is the one class treated as having hard edges; every other type counts as
  // anti-aliased.
  const bool anti_aliased = analysis->image_type != 2;
  Json updated = parameters;
  // Packs type and quality into one number: type 1 with quality 0 gives 8 - 3 - 0 = 5, type 2 with
  // quality 1 gives 8 - 6 - 1 = 1. Codes stay distinct while quality is within 0 to 2.
  updated["Shared::image_type_code"] =
      8 - 3 * static_cast<int>(analysis->image_type) - static_cast<int>(analysis->quality);
  updated["Shared::is_anti_aliased"] = anti_aliased ? 1 : 0;
  // Reduced afresh from the source, not taken from pass_working, because that image was made
  // before the class, and so the anti-aliasing choice, was known.
  PreparedImage working = image_resize::reduce_working_image(source, anti_aliased, true, controls.threads);
  // The caller's size and anti-alias values are replaced, so that the controls describe the new
  // working image.
  controls.width = working.width;
  controls.height = working.height;
  controls.anti_alias = anti_aliased;
  std::optional<ContrastMeasurement> measurement;
  // The map was measured on pass_working and keeps that row width: with a pass image 800 wide and
  // a new working image 400 wide, 800 is passed. Hard-edged images go without a measurement.
  if (anti_aliased) measurement = ContrastMeasurement{analysis->colors.contrast, pass_working.width};
  if (auto go_on = stop.check(); !go_on) return std::unexpected(go_on.error());
  auto palette = services.analyze_palette(session, working, controls, measurement, stop);
  if (!palette) return std::unexpected(palette.error());
  std::vector<float> scores;
  for (const PaletteCandidate& c : palette->candidates) {
    // Mode 2 keeps the measured scores. In other modes the recommended count gets 0 and the others
    // 1, so the smallest score marks it: counts 2, 3, 4 with 3 recommended give 1, 0, 1.
    if (palette->classification.mode == 2)
      scores.push_back(c.score);
    else
      scores.push_back(c.color_count == palette->classification.color_count ? 0.0f : 1.0f);
  }
  // The random state is read after the palette analysis, which receives the session by mutable
  // reference, so the result records the state the session is left in.
  return AnalyzedImage{PreparedImage{},     std::move(working), std::move(*analysis),  std::move(updated),
                       std::move(*palette), std::move(scores),  session.random_state()};
}

}  // namespace

// Classification alone: no palette is analysed and no session is needed. The thread count is
// passed as 0.
std::expected<ImageAnalysis, InputError> classify_image_state(const ImageState& state, std::string_view extension,
                                                              const Json& parameters, const PipelineServices& services,
                                                              const StopToken& stop) {
  return classify_images(state.source, state.working, extension, parameters, services, stop, 0);
}

// Owns its state, so the source is lent to the pass by reference and moved into the result only on
// success, without a copy of the pixels.
std::expected<AnalyzedImage, InputError> analyze_prepared_image(CoreSession& session, ImageState state,
                                                                const Json& parameters, std::string_view extension,
                                                                PaletteControls controls,
                                                                const PipelineServices& services,
                                                                const StopToken& stop) {
  auto analyzed = analyze_images(session, state.source, state.working, parameters, extension, controls, services, stop);
  if (analyzed) analyzed->source = std::move(state.source);
  return analyzed;
}

// Classifies at full size by using the source as its own pass image; the result's working image is
// still the reduced one. The source is only borrowed, so a successful result carries a copy of it.
std::expected<AnalyzedImage, InputError> analyze_full_size_source(CoreSession& session, const PreparedImage& source,
                                                                  const Json& parameters, std::string_view extension,
                                                                  PaletteControls controls,
                                                                  const PipelineServices& services,
                                                                  const StopToken& stop) {
  auto analyzed = analyze_images(session, source, source, parameters, extension, controls, services, stop);
  if (analyzed) analyzed->source = source;
  return analyzed;
}

}  // namespace quillory::image_pipeline
