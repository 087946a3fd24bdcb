// The palette stage: a palette, label map and score for every colour count
// of the requested range, kept by count, and the helpers of the automatic
// palette choice.

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/classify/image_resize.h"
#include "engine/core/broken_invariant.h"
#include "engine/core/json_read.h"
#include "engine/core/numeric.h"
#include "engine/document/image_document.h"
#include "engine/palette/automatic_colors.h"
#include "engine/palette/palette_parameters.h"

namespace quillory {

std::expected<std::pair<std::uint32_t, std::uint32_t>, InputError> ImageDocument::palette_range(const Json& controls) {
  const auto bound = [&](std::string_view key) -> std::optional<std::uint32_t> {
    const Json* v = json_read::find(controls, key);
    if (!v || !v->is_number()) return std::nullopt;
    const double d = v->get<double>();
    if (!(d >= 2.0 && d <= 24.0) || d != std::trunc(d)) return std::nullopt;
    return static_cast<std::uint32_t>(d);
  };
  const auto lower = bound("lower");
  if (!lower) return pixel_input::fail("Document lower must be an integer from 2 through 24.");
  const auto upper = bound("upper");
  if (!upper) return pixel_input::fail("Document upper must be an integer from 2 through 24.");
  return std::pair{*lower, std::max(*lower, *upper)};
}

std::expected<void, InputError> ImageDocument::analyze_settings(DocumentSettings settings, std::uint32_t lower,
                                                                std::uint32_t upper, const ProgressObserver* observer) {
  check_invariant(lower >= 2 && upper < kColorSlots, "palette range within 2 to 24 colours");
  constexpr std::string_view kAntiAliasSize = "Anti-alias document analysis needs dimensions of at least 2 by 2.";
  StageSteps steps;
  PaletteParameters resolved;
  steps.check = [&](const Json& parameters) -> std::expected<void, InputError> {
    resolved = PaletteParameters::from_json(parameters);
    if (resolved.anti_aliased && (snapshot_.original.width < 2 || snapshot_.original.height < 2))
      return pixel_input::fail(kAntiAliasSize);
    return {};
  };
  // A new key forgets every count; the same key runs only for counts of the
  // range not yet completed.
  steps.skip = [&](bool unchanged) {
    if (!unchanged) {
      snapshot_.completed.fill(false);
      return false;
    }
    bool all_done = true;
    for (std::uint32_t c = lower; c <= upper; ++c) all_done = all_done && snapshot_.completed[c];
    return lower > upper || all_done;
  };
  steps.work = [&]() -> std::expected<void, InputError> {
    if (auto prepared = prepare_source(settings); !prepared) return std::unexpected(prepared.error());
    const PreparedImage& source = snapshot_.source;
    snapshot_.working = image_resize::reduce_working_image(source, resolved.anti_aliased, true, threads_);
    const PaletteControls controls =
        resolved.analysis_settings(snapshot_.working.width, snapshot_.working.height, threads_);
    // The reduction keeps at least one pixel per side, not two: a very long,
    // thin original can still come out too narrow to measure contrast on.
    if (controls.anti_alias && (controls.width < 2 || controls.height < 2)) return pixel_input::fail(kAntiAliasSize);
    const PixelBuffer working = snapshot_.working.pixels;
    std::optional<std::vector<std::uint8_t>> measurement;
    if (controls.anti_alias)
      measurement = palette::calculate_measurement(controls.width, controls.height, working, threads_);
    std::optional<std::span<const std::uint8_t>> contrast;
    if (measurement) contrast = std::span<const std::uint8_t>(*measurement);
    const PreparedPaletteAnalysis prepared =
        PreparedPaletteAnalysis::from_measurement(working, controls, contrast, controls.width);

    for (std::uint32_t c = lower; c <= upper; ++c) {
      if (snapshot_.completed[c]) continue;
      const RefinementProgress report = [&](std::uint32_t step, std::span<const float> palette,
                                            std::optional<std::span<const std::int32_t>> labels,
                                            std::uint64_t) -> std::expected<void, InputError> {
        if (!snapshot_.segmentation) snapshot_.segmentation = SegmentationSnapshot{};
        SegmentationSnapshot& seg = snapshot_.segmentation.mutate();
        if (seg.width != snapshot_.working.width || seg.height != snapshot_.working.height) seg.labels.reset();
        seg.width = snapshot_.working.width;
        seg.height = snapshot_.working.height;
        seg.palette.assign(palette.begin(), palette.end());
        if (labels) seg.labels = std::vector<std::int32_t>(labels->begin(), labels->end());
        // Each count of the range is an equal share of the stage; within a
        // count's share every evaluation step adds a fifth, up to the whole.
        const double fraction = (1.0 / static_cast<double>(upper - lower + 1)) *
                                (static_cast<double>(c - lower) + std::min(static_cast<double>(step * 5) * 0.04, 1.0));
        DocumentProgress progress = DocumentProgress::of(
            Stage::palette, fraction, saturating_cast<std::int32_t>(std::trunc(100.0 * fraction + 0.5)));
        progress.color_count = c;
        progress.step = step;
        progress.iteration = static_cast<std::int32_t>(step);
        return notify(progress, observer);
      };
      auto result = prepared.evaluate(session_, working, c, &report);
      if (!result) return std::unexpected(result.error());
      if (!snapshot_.segmentation) snapshot_.segmentation = SegmentationSnapshot{};
      SegmentationSnapshot& segmentation = snapshot_.segmentation.mutate();
      // The count's label map moves to the snapshot and the kept analysis
      // goes without one: nothing reads a count's map again (the choice
      // below needs its scores and weights), and a map per count would be
      // one more int32 image per count held for the document's life.
      segmentation.labels = std::exchange(result->indices, {});
      segmentation.palette = result->palette;
      std::vector<float>& stored = snapshot_.palettes[c];
      stored.clear();
      for (std::size_t i = 0; i + 4 <= result->palette.size(); i += 4) {
        for (std::size_t ch = 4; ch-- > 0;) stored.push_back(result->palette[i + ch]);
      }
      snapshot_.scores[c] = result->score;
      snapshot_.completed[c] = true;
      analyses_[c] = std::move(*result);
    }

    if (lower == 2 && upper == 12) {
      std::vector<AnalyzedPalette> candidates;
      for (std::uint32_t c = 2; c <= 12; ++c) {
        check_invariant(analyses_[c].has_value(), "every count of the automatic range was analysed");
        candidates.push_back(*analyses_[c]);
      }
      auto classified = prepared.classify(working, candidates);
      if (!classified) return std::unexpected(classified.error());
      std::uint32_t best = 2;
      float best_score = snapshot_.scores[2];
      for (std::uint32_t c = 2; c < kColorSlots; ++c) {
        if (snapshot_.scores[c] < best_score) {
          best = c;
          best_score = snapshot_.scores[c];
        }
        snapshot_.scores[c] = 1.0f;
      }
      // A leaf that stands for more than twelve colours ranks the palettes by
      // their own scores; any other names its count.
      if (classified->label.label_kind == automatic_colors::kMoreThanTwelve)
        snapshot_.scores[best] = 0.75f;
      else
        snapshot_.scores.at(classified->label.recommended_count) = 0.0f;
    }
    return {};
  };
  return run_stage(DocumentStage::palette, settings, steps);
}

std::optional<std::uint32_t> ImageDocument::minimum_palette() const {
  std::optional<std::uint32_t> best;
  for (std::uint32_t c = 0; c < kColorSlots; ++c) {
    if (!snapshot_.completed[c] || !(snapshot_.scores[c] < kNoScore)) continue;
    if (!best || snapshot_.scores[c] < snapshot_.scores[*best]) best = c;
  }
  return best;
}

std::vector<float> ImageDocument::selected_palette(std::span<const std::vector<float>> palettes, std::size_t count) {
  const std::vector<float>& stored = checked_at(palettes, count);
  std::vector<float> out;
  out.reserve(stored.size());
  for (std::size_t i = 0; i + 4 <= stored.size(); i += 4) {
    for (std::size_t ch = 4; ch-- > 0;) {
      out.push_back(static_cast<float>(std::floor(static_cast<double>(stored[i + ch]) * 65535.0 + 0.5) / 65535.0));
    }
  }
  return out;
}

void ImageDocument::remember_generated_palette(std::int32_t mode, std::span<const float> palette) {
  for (const auto& [known_mode, known] : generated_palettes_) {
    if (known_mode == mode && std::equal(known.begin(), known.end(), palette.begin(), palette.end())) return;
  }
  generated_palettes_.emplace_back(mode, std::vector<float>(palette.begin(), palette.end()));
}

std::optional<std::uint64_t> ImageDocument::promote_automatic_two_color_palette(
    std::span<const std::optional<AnalyzedPalette>> analyses, DocumentSettings& settings) {
  if (settings.palette_mode != 0) return std::nullopt;
  const std::optional<AnalyzedPalette>& two = checked_at(analyses, 2);
  if (!two) return std::nullopt;
  const AnalyzedPalette* best = &*two;
  for (std::size_t c = 3; c <= 12 && c < analyses.size(); ++c) {
    if (analyses[c] && analyses[c]->score < best->score) best = &*analyses[c];
  }
  if (best->color_count < 3) return std::nullopt;
  settings.palette_mode = 1;
  return best->color_count;
}

}  // namespace quillory
