#include "engine/document/image_document.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#include "engine/classify/image_preparation.h"
#include "engine/classify/image_resize.h"
#include "engine/core/broken_invariant.h"
#include "engine/core/numeric.h"
#include "engine/core/region_data.h"
#include "engine/document/settings.h"
#include "engine/palette/automatic_colors.h"
#include "engine/segment/segmentation.h"

namespace quillory {
namespace {

Json constructor_parameters() {
  Json p = settings::numeric_data().at("constructor");
  p["usePalette"] = false;
  p["shadowing"] = true;
  p["clusterColors"] = true;
  return p;
}

// A parameter entry read as an unsigned 32-bit control: clamped, truncated,
// 0 when missing or not a number.
std::uint32_t u32_entry(const Json& parameters, std::string_view key) {
  const Json* v = json_read::find(parameters, key);
  if (!v || !v->is_number()) return 0;
  const double d = v->get<double>();
  if (std::isnan(d)) return 0;
  return static_cast<std::uint32_t>(std::trunc(std::clamp(d, 0.0, 4294967295.0)));
}

bool flag_entry(const Json& parameters, std::string_view key) {
  const Json* v = json_read::find(parameters, key);
  return !(v && v->is_number()) || v->get<double>() != 0.0;
}

std::string stage_key(DocumentStage stage, const DocumentSettings& s, const StageKeys& keys) {
  switch (stage) {
    case DocumentStage::palette: return document_palette_key(s);
    case DocumentStage::segmentation: return document_segmentation_key(s);
    case DocumentStage::smoothing: return document_smoothing_key(s, keys.segmentation_edits);
    case DocumentStage::fitting: return document_fitting_key(s, keys.segmentation_edits);
  }
  throw BrokenInvariant("unknown document stage");
}

const char* stage_name(DocumentStage stage) {
  switch (stage) {
    case DocumentStage::palette: return "palette";
    case DocumentStage::segmentation: return "segmentation";
    case DocumentStage::smoothing: return "smoothing";
    case DocumentStage::fitting: return "fitting";
  }
  throw BrokenInvariant("unknown document stage");
}

}  // namespace

ImageDocument CoreSession::create_document() const { return ImageDocument(*this); }

ImageDocument::ImageDocument(CoreSession session)
    : session_(std::move(session)), cancel_flag_(std::make_shared<std::atomic<bool>>(false)) {
  snapshot_.parameters = constructor_parameters();
  snapshot_.scores.fill(kNoScore);
  snapshot_.random_state = session_.random_state();
}

void ImageDocument::reset() {
  ImageDocument fresh(session_);
  fresh.snapshot_.settings = snapshot_.settings.clone();
  fresh.snapshot_.classification.quality = snapshot_.classification.quality;
  fresh.snapshot_.classification.palette_mode = snapshot_.classification.palette_mode;
  fresh.snapshot_.classification.color_count = snapshot_.classification.color_count;
  fresh.background_editor_ = background_editor_;
  fresh.background_editor_.clear(background_editor_.marks().size());
  fresh.background_editor_.finish();
  fresh.editor_pointer_ = editor_pointer_;
  fresh.cancel_flag_ = cancel_flag_;
  fresh.cancel_flag_->store(false);
  fresh.services_ = services_;
  *this = std::move(fresh);
}

std::expected<Json, InputError> ImageDocument::parameters(const DocumentSettings& s, std::string_view stage) const {
  Json request = Json::object();
  request["stage"] = std::string(stage);
  if (s.advanced) {
    request["mode"] = "advanced";
    if (stage == "segmentation") {
      static constexpr const char* rejection[] = {"none", "moderate", "aggressive"};
      request["complexity"] = s.complexity;
      request["minimumPixels"] = s.minimum_pixels;
      request["artifactRejection"] = checked_at(std::span(rejection), static_cast<std::size_t>(s.artifact_rejection));
      request["clusterColors"] = s.cluster_colors;
    } else if (stage == "palette") {
      static constexpr const char* sensitivity[] = {"high", "medium", "low"};
      request["colorSensitivity"] = checked_at(std::span(sensitivity), static_cast<std::size_t>(s.sensitivity));
      request["antiAlias"] = s.anti_alias;
    } else {
      request["smoothness"] = s.smoothness;
      request["curveComplexity"] = s.curve_complexity;
      request["detectCorners"] = s.detect_corners;
      request["antiAlias"] = s.smoothing_anti_alias;
    }
  } else {
    static constexpr const char* category[] = {"photograph", "artwork-with-blending", "artwork-without-blending"};
    static constexpr const char* quality[] = {"high", "medium", "low"};
    request["mode"] = "basic";
    request["category"] = s.category >= 0 && s.category <= 2 ? category[s.category] : "unclassified";
    request["quality"] = s.quality >= 0 && s.quality <= 2 ? Json(quality[s.quality]) : Json(nullptr);
  }
  return settings::resolve_parameters(request);
}

std::string& ImageDocument::stored_key(DocumentStage stage) {
  StageKeys& k = snapshot_.stage_keys;
  switch (stage) {
    case DocumentStage::palette: return k.palette;
    case DocumentStage::segmentation: return k.segmentation;
    case DocumentStage::smoothing: return k.smoothing;
    case DocumentStage::fitting: return k.fitting;
  }
  throw BrokenInvariant("unknown document stage");
}

std::expected<TaskResult, InputError> ImageDocument::run_task(std::string_view stage, const Json& controls,
                                                              const ProgressObserver* observer) {
  if (stage == "classification") return classify(controls);
  auto settings = read_document_settings(controls);
  if (!settings) return std::unexpected(settings.error());
  DocumentStage which;
  if (stage == "segmentation")
    which = DocumentStage::segmentation;
  else if (stage == "smoothing")
    which = DocumentStage::smoothing;
  else if (stage == "palette")
    which = DocumentStage::palette;
  else if (stage == "fitting")
    which = DocumentStage::fitting;
  else
    return pixel_input::fail(
        "Document task stage must be classification, palette, segmentation, smoothing or fitting.");
  bool changed = stage_key(which, *settings, snapshot_.stage_keys) != stored_key(which);
  if (which == DocumentStage::segmentation) {
    if (const Json* encoding = json_read::find(controls, "paletteEncoding"); encoding && encoding->is_string()) {
      const auto& text = encoding->get_ref<const std::string&>();
      if (text == "premultiplied")
        changed = changed || !premultiplied_encoding_;
      else if (text == "straight")
        changed = changed || premultiplied_encoding_;
      else
        return pixel_input::fail("Palette encoding must be straight or premultiplied.");
    }
  }
  std::uint32_t lower = 0, upper = 0;
  if (which == DocumentStage::palette) {
    auto range = palette_range(controls);
    if (!range) return std::unexpected(range.error());
    std::tie(lower, upper) = *range;
    for (std::uint32_t c = lower; c <= upper; ++c) changed = changed || !snapshot_.completed.at(c);
  }
  if (changed && which == DocumentStage::segmentation) {
    std::optional<std::string> encoding;
    if (const Json* e = json_read::find(controls, "paletteEncoding"); e && e->is_string())
      encoding = e->get<std::string>();
    auto done = segment_settings(settings->clone(), std::move(encoding), observer);
    if (!done) return std::unexpected(done.error());
    return TaskResult{*settings, snapshot(), std::nullopt, true};
  }
  if (changed && which == DocumentStage::palette) {
    auto done = analyze_settings(settings->clone(), lower, upper, observer);
    if (!done) return std::unexpected(done.error());
  }
  if (changed && which == DocumentStage::smoothing) {
    auto done = smooth_settings(settings->clone(), observer);
    if (!done) return std::unexpected(done.error());
    return TaskResult{*settings, snapshot(), std::nullopt, true};
  }
  if (changed && which == DocumentStage::fitting) {
    auto done = fit_settings(settings->clone(), observer);
    if (!done) return std::unexpected(done.error());
    return TaskResult{*settings, snapshot(), std::nullopt, true};
  }
  if (which == DocumentStage::palette) {
    if (!changed) snapshot_.settings = settings->clone();
    save_editing_checkpoint();
  }
  return TaskResult{*settings, snapshot(), std::nullopt, changed};
}

std::expected<void, InputError> ImageDocument::segment_settings(DocumentSettings settings,
                                                                std::optional<std::string> encoding,
                                                                const ProgressObserver* observer) {
  const bool fixed_palette = settings.palette_mode == 0 || settings.palette_mode == 1;
  if (fixed_palette && settings.palette.empty())
    return pixel_input::fail("Fixed document segmentation needs at least one palette color.");
  bool premultiplied = false;
  if (encoding) {
    if (*encoding == "premultiplied")
      premultiplied = true;
    else if (*encoding != "straight")
      return pixel_input::fail("Palette encoding must be straight or premultiplied.");
  } else {
    // A palette the automatic run generated for this mode holds premultiplied colours.
    for (const auto& [mode, palette] : generated_palettes_) {
      if (mode == settings.palette_mode && palette == settings.palette) premultiplied = true;
    }
  }
  auto parameters = this->parameters(settings, "segmentation");
  if (!parameters) return std::unexpected(parameters.error());
  if (json_read::number_or_nan(*parameters, "Shared::is_anti_aliased") != 0.0 &&
      (snapshot_.original.width < 2 || snapshot_.original.height < 2))
    return pixel_input::fail("Anti-alias document segmentation needs dimensions of at least 2 by 2.");

  begin_task();
  apply_profile(settings, std::move(*parameters));
  std::string key = document_segmentation_key(settings);
  const bool unchanged = key == snapshot_.stage_keys.segmentation;
  snapshot_.stage_keys.segmentation = std::move(key);
  if (unchanged && (!encoding || premultiplied == premultiplied_encoding_)) {
    finish_task(settings);
    return {};
  }
  premultiplied_encoding_ = premultiplied;
  premultiplied_colors_ = premultiplied;
  if (auto prepared = prepare_source(settings); !prepared) {
    // Nothing was segmented for this key: the same request must run again.
    snapshot_.stage_keys.segmentation.clear();
    return std::unexpected(prepared.error());
  }
  // The segmentation runs at full source size.
  snapshot_.working = snapshot_.source;
  std::optional<std::vector<float>> palette;
  if (fixed_palette) palette = settings.palette;
  SegmentationState state(snapshot_.segmentation ? &*snapshot_.segmentation : nullptr, snapshot_.working.width,
                          snapshot_.working.height, palette);
  segmentation_palette_.reset();
  if (snapshot_.fitting) snapshot_.fitting->completed = false;

  const PreparedImage working = snapshot_.working;
  Json run_parameters = snapshot_.parameters;
  const SegmentationObserver progress = [&](const SegmentationProgress& p,
                                            const SegmentationSnapshot& current) -> std::expected<void, InputError> {
    snapshot_.segmentation = current.clone();
    if (p.minimum_pixels) snapshot_.parameters["Segmenter::min_num_pixels"] = *p.minimum_pixels;
    DocumentProgress record;
    record.stage = "segmentation";
    record.fraction = p.fraction;
    record.stage_code = p.stage;
    record.stage_step = p.step;
    record.iteration = p.percent;
    record.percent = p.overall_percent;
    return notify(record, observer);
  };
  const SegmentationRunner segmenter = [](std::span<const std::uint8_t> bgra, std::uint64_t width, std::uint64_t height,
                                          Json& parameters, const std::optional<std::vector<float>>& palette,
                                          const SegmentationCallback& callback) -> std::expected<void, InputError> {
    auto result = segmentation::segment_with_moments(bgra, width, height, bgra, parameters, palette, callback);
    if (!result) return std::unexpected(result.error());
    return {};
  };
  auto done = state.run(working.pixels, working.width, working.height, run_parameters, palette, progress, segmenter);
  snapshot_.parameters = std::move(run_parameters);

  StageKeys& keys = snapshot_.stage_keys;
  if (!done) {
    keys.segmentation.clear();
    keys.segmentation_edits.clear();
    keys.smoothing.clear();
    keys.fitting.clear();
    if (done.error().message == kCancelledMessage) {
      cancel_flag_->store(true);
      snapshot_.status = 2;
      snapshot_.progress = 100;
      return {};
    }
    return done;
  }
  segmentation_palette_ = state.snapshot().palette;
  snapshot_.segmentation = std::move(state).take_snapshot();
  ++segmentation_generation_;
  // Everything computed from the previous segmentation is gone, and so are
  // hand edits of it.
  editor_.reset();
  checkpoint_.reset();
  snapshot_.contours.reset();
  snapshot_.fitting.reset();
  keys.segmentation_edits.clear();
  keys.smoothing.clear();
  keys.fitting.clear();
  finish_task(settings);
  return {};
}

void ImageDocument::begin_task() {
  cancel_flag_->store(false);
  snapshot_.cancelled = false;
  snapshot_.progress = 0;
}

void ImageDocument::finish_task(const DocumentSettings& settings) {
  snapshot_.status = 0;
  snapshot_.progress = 100;
  snapshot_.settings = settings.clone();
  save_editing_checkpoint();
}

std::expected<void, InputError> ImageDocument::notify(const DocumentProgress& progress,
                                                      const ProgressObserver* observer) {
  snapshot_.progress = progress.percent;
  if (observer && *observer) {
    snapshot_.random_state = session_.random_state();
    snapshot_.cancelled = cancel_flag_->load();
    auto answer = (*observer)(progress, snapshot_);
    if (!answer) {
      if (answer.error().message == kCancelledMessage) cancel_flag_->store(true);
      return answer;
    }
    return {};
  }
  if (cancel_flag_->load()) return pixel_input::fail(kCancelledMessage);
  return {};
}

std::expected<void, InputError> ImageDocument::run_stage(DocumentStage stage, const DocumentSettings& settings,
                                                         const std::function<std::expected<void, InputError>()>& work) {
  auto parameters = this->parameters(settings, stage_name(stage));
  if (!parameters) return std::unexpected(parameters.error());
  begin_task();
  apply_profile(settings, std::move(*parameters));
  std::string key = stage_key(stage, settings, snapshot_.stage_keys);
  const bool unchanged = key == stored_key(stage);
  stored_key(stage) = std::move(key);
  const auto complete = [&] {
    if (stage == DocumentStage::smoothing || stage == DocumentStage::fitting) {
      snapshot_.progress = 100;
      if (cancel_flag_->load()) {
        snapshot_.status = 2;
        stored_key(stage).clear();
        return;
      }
    }
    finish_task(settings);
  };
  if (unchanged) {
    complete();
    return {};
  }
  auto done = work();
  if (!done) {
    if (done.error().message == kCancelledMessage && stage != DocumentStage::palette) {
      cancel_flag_->store(true);
      snapshot_.status = 2;
      snapshot_.progress = 100;
      return {};
    }
    // The stage produced no result: its key must not claim one, or the next
    // identical request would be skipped as unchanged.
    if (done.error().message != kCancelledMessage) stored_key(stage).clear();
    return done;
  }
  complete();
  return {};
}

std::expected<TaskResult, InputError> ImageDocument::classify(const Json& controls) {
  auto settings = read_document_settings(controls);
  if (!settings) return std::unexpected(settings.error());
  const Json* extension = json_read::find(controls, "extension");
  if (!extension || !extension->is_string())
    return pixel_input::fail("Document classification requires an explicit extension string.");
  if (snapshot_.original.width < 2 || snapshot_.original.height < 2)
    return pixel_input::fail("Document classification needs dimensions of at least 2 by 2.");
  auto parameters = settings::resolve_parameters(Json{{"stage", "classification"}});
  if (!parameters) return std::unexpected(parameters.error());
  begin_task();
  DocumentSettings profile = settings->clone();
  profile.palette_mode = 2;
  apply_profile(profile, std::move(*parameters));
  if (auto prepared = prepare_source(*settings); !prepared) return std::unexpected(prepared.error());
  snapshot_.stage_keys.segmentation.clear();
  ImageState state{snapshot_.source, snapshot_.source};
  const image_pipeline::PipelineServices& services = services_ ? *services_ : image_pipeline::default_services();
  auto analyzed =
      image_pipeline::analyze_prepared_image(session_, std::move(state), snapshot_.parameters,
                                             extension->get_ref<const std::string&>(), palette_controls(), services);
  if (!analyzed) return std::unexpected(analyzed.error());
  snapshot_.working = analyzed->working;
  snapshot_.parameters = analyzed->parameters;
  if (!snapshot_.segmentation) snapshot_.segmentation = SegmentationSnapshot{};
  SegmentationSnapshot& seg = *snapshot_.segmentation;
  seg.width = snapshot_.working.width;
  seg.height = snapshot_.working.height;
  if (!analyzed->palette.candidates.empty()) {
    const auto& last = analyzed->palette.candidates.back();
    seg.labels = last.labels;
    seg.palette = last.palette;
  }
  snapshot_.classification.category = analyzed->analysis.image_type;
  snapshot_.classification.quality = analyzed->analysis.quality;
  snapshot_.classification.palette_mode = analyzed->palette.classification.mode;
  snapshot_.classification.color_count = static_cast<std::int32_t>(analyzed->palette.classification.color_count);
  snapshot_.progress = 100;
  if (cancel_flag_->load())
    snapshot_.status = 2;
  else
    finish_task(*settings);
  return TaskResult{*settings, snapshot(), std::move(*analyzed), true};
}

void ImageDocument::apply_profile(const DocumentSettings& settings, Json parameters) {
  if (const Json* s = json_read::find(parameters, "shadowing"); s && s->is_boolean()) {
    shadowing_ = s->get<bool>();
    if (const Json* c = json_read::find(parameters, "clusterColors"); c && c->is_boolean())
      cluster_colors_ = c->get<bool>();
  }
  parameters["shadowing"] = shadowing_;
  parameters["clusterColors"] = cluster_colors_;
  if (shadow_control_) parameters["shadowControl"] = *shadow_control_;
  const bool use_palette = settings.palette_mode == 0 || settings.palette_mode == 1;
  parameters["usePalette"] = use_palette;
  snapshot_.parameters = std::move(parameters);
  if (use_palette && snapshot_.segmentation) snapshot_.segmentation->palette = settings.palette;
}

PaletteControls ImageDocument::palette_controls() const {
  const Json& p = snapshot_.parameters;
  PaletteControls c;
  c.width = snapshot_.working.width;
  c.height = snapshot_.working.height;
  const double bins = json_read::number_or_nan(p, "PaletteFinder::use_16_hist_bins");
  c.bins = bins == 0.0 ? 8 : 16;
  c.cost_per_color = json_read::number_or_nan(p, "PaletteFinder::cost_per_color");
  c.edge_weight_scale = json_read::number_or_nan(p, "EdgeImage::edge_weight_scale");
  c.edge_weight_floor = json_read::number_or_nan(p, "EdgeImage::edge_weight_floor");
  c.use_26_connected_peaks = flag_entry(p, "PaletteFinder::use_26_connected_peaks");
  c.anti_alias = flag_entry(p, "Shared::is_anti_aliased");
  return c;
}

std::expected<void, InputError> ImageDocument::commit_settings(const Json& controls) {
  auto settings = read_document_settings(controls);
  if (!settings) return std::unexpected(settings.error());
  snapshot_.settings = std::move(*settings);
  return {};
}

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
  auto parameters = this->parameters(settings, "palette");
  if (!parameters) return std::unexpected(parameters.error());
  constexpr std::string_view kAntiAliasSize = "Anti-alias document analysis needs dimensions of at least 2 by 2.";
  if (json_read::number_or_nan(*parameters, "Shared::is_anti_aliased") != 0.0 &&
      (snapshot_.original.width < 2 || snapshot_.original.height < 2))
    return pixel_input::fail(kAntiAliasSize);
  begin_task();
  apply_profile(settings, std::move(*parameters));
  std::string key = document_palette_key(settings);
  if (key != snapshot_.stage_keys.palette) {
    snapshot_.completed.fill(false);
  } else {
    bool all_done = true;
    for (std::uint32_t c = lower; c <= upper; ++c) all_done = all_done && snapshot_.completed[c];
    if (lower > upper || all_done) {
      finish_task(settings);
      return {};
    }
  }
  snapshot_.stage_keys.palette = std::move(key);
  if (auto prepared = prepare_source(settings); !prepared) return std::unexpected(prepared.error());
  const PreparedImage& source = snapshot_.source;
  snapshot_.working = image_resize::reduce_working_image(
      source.width, source.height, source.pixels, flag_entry(snapshot_.parameters, "Shared::is_anti_aliased"), true);
  const PaletteControls controls = palette_controls();
  // The reduction keeps at least one pixel per side, not two: a very long,
  // thin original can still come out too narrow to measure contrast on.
  if (controls.anti_alias && (controls.width < 2 || controls.height < 2)) return pixel_input::fail(kAntiAliasSize);
  const std::vector<std::uint8_t> working = snapshot_.working.pixels;
  std::optional<std::vector<std::uint8_t>> measurement;
  if (controls.anti_alias) measurement = palette::calculate_measurement(controls.width, controls.height, working);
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
      SegmentationSnapshot& seg = *snapshot_.segmentation;
      if (seg.width != snapshot_.working.width || seg.height != snapshot_.working.height) seg.labels.reset();
      seg.width = snapshot_.working.width;
      seg.height = snapshot_.working.height;
      seg.palette.assign(palette.begin(), palette.end());
      if (labels) seg.labels = std::vector<std::int32_t>(labels->begin(), labels->end());
      DocumentProgress progress;
      progress.color_count = c;
      progress.step = step;
      progress.stage = "palette";
      progress.fraction = (1.0 / static_cast<double>(upper - lower + 1)) *
                          (static_cast<double>(c - lower) + std::min(static_cast<double>(step * 5) * 0.04, 1.0));
      progress.stage_code = 0;
      progress.stage_step = 0;
      progress.iteration = static_cast<std::int32_t>(step);
      progress.percent = saturating_cast<std::int32_t>(std::trunc(100.0 * progress.fraction + 0.5));
      return notify(progress, observer);
    };
    auto result = prepared.evaluate(session_, working, c, &report);
    if (!result) return std::unexpected(result.error());
    if (!snapshot_.segmentation) snapshot_.segmentation = SegmentationSnapshot{};
    snapshot_.segmentation->labels = result->indices;
    snapshot_.segmentation->palette = result->palette;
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
  finish_task(settings);
  return {};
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

DocumentSnapshot ImageDocument::snapshot() const { return refresh_snapshot(snapshot_); }

DocumentSnapshot ImageDocument::refresh_snapshot(DocumentSnapshot s) const {
  s.random_state = session_.random_state();
  s.cancelled = cancel_flag_->load();
  return s;
}

std::optional<FittedGeometry> ImageDocument::presentation_geometry() const {
  if (!snapshot_.fitting || !snapshot_.fitting->completed) return std::nullopt;
  FittedGeometry geometry = snapshot_.fitting->geometry;
  if (!premultiplied_colors_) return geometry;
  for (FitRegion& region : geometry.regions) {
    const unsigned alpha = region.bgra[3];
    for (int c = 0; c < 3; ++c) {
      region.bgra[c] =
          alpha == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (region.bgra[c] * 255u + alpha / 2) / alpha));
    }
  }
  return geometry;
}

std::vector<float> ImageDocument::presentation_palette() const {
  if (!generated_palettes_.empty() || premultiplied_encoding_) {
    if (auto geometry = presentation_geometry()) {
      std::vector<std::array<std::uint8_t, 4>> seen;
      std::vector<float> palette;
      for (const FitRegion& region : geometry->regions) {
        if (std::find(seen.begin(), seen.end(), region.bgra) != seen.end()) continue;
        seen.push_back(region.bgra);
        for (std::uint8_t b : region.bgra) palette.push_back(static_cast<float>(b) / 255.0f);
      }
      return palette;
    }
  }
  return snapshot_.segmentation ? snapshot_.segmentation->palette : std::vector<float>{};
}

// ---- Hand editing of the segmentation ----

void ImageDocument::install_segmentation(SegmentationSnapshot segmentation, std::vector<float> palette,
                                         bool premultiplied) {
  segmentation_palette_ = std::move(palette);
  snapshot_.segmentation = std::move(segmentation);
  premultiplied_colors_ = premultiplied;
  ++segmentation_generation_;
  editor_.reset();
  checkpoint_.reset();
  snapshot_.contours.reset();
  smoothing_.reset();
  snapshot_.stage_keys.segmentation_edits.clear();
  snapshot_.stage_keys.smoothing.clear();
  snapshot_.stage_keys.fitting.clear();
}

std::expected<SegmentationEditor*, InputError> ImageDocument::open_editor() {
  if (!editor_) return pixel_input::fail("Call beginEditing before editing the document.");
  return &*editor_;
}

std::expected<EditorSnapshot, InputError> ImageDocument::begin_editing() {
  const auto& seg = snapshot_.segmentation;
  if (!seg || !segmentation_palette_ || !seg->labels)
    return pixel_input::fail("Document editing needs completed segmentation.");
  background_editor_.finish();
  if (editor_) return editor_->snapshot();
  const std::vector<std::int32_t>& labels = *seg->labels;
  const std::vector<float>& palette = *segmentation_palette_;
  std::vector<std::uint8_t> raster;
  raster.reserve(labels.size() * 4);
  for (std::int32_t label : labels) {
    check_invariant(label >= 0 && static_cast<std::size_t>(label) < seg->color_indices.size(),
                    "segmentation label names a region");
    const std::int32_t color = seg->color_indices[static_cast<std::size_t>(label)];
    check_invariant(color >= 0 && static_cast<std::size_t>(color) * 4 + 3 < palette.size(),
                    "region colour index names a palette colour");
    for (std::size_t c = 0; c < 4; ++c) {
      const double v = std::floor(static_cast<double>(palette[static_cast<std::size_t>(color) * 4 + c]) * 255.0 + 0.5);
      raster.push_back(static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)));
    }
  }
  const DocumentSettings& s = snapshot_.settings;
  // The settings' background colour is what the user paints with; the first
  // segmentation colour is what zap composites the source over.
  const std::vector<double> paint = {s.background[0], s.background[1], s.background[2], s.background[3]};
  std::vector<double> background;
  for (std::size_t c = 0; c < 4 && c < palette.size(); ++c) background.push_back(palette[c]);
  // The segmentation is of the working image, which is smaller than the
  // original for large images; zap then compares with the original reduced
  // the same way, so that its source matches the segmented raster pixel for pixel.
  const PreparedImage& original = snapshot_.original;
  std::optional<PreparedImage> reduced;
  if (!original.pixels.empty() && (original.width != seg->width || original.height != seg->height) && seg->width > 0 &&
      seg->height > 0 && original.width >= seg->width && original.height >= seg->height) {
    reduced = image_resize::resize_prepared_image(
        {original.pixels, original.width, original.height, seg->width, seg->height, true, true});
  }
  auto editor = SegmentationEditor::create(seg->width, seg->height, raster, reduced ? reduced->pixels : original.pixels,
                                           background, paint, s.background_mode);
  if (!editor) return std::unexpected(editor.error());
  editor_ = std::move(*editor);
  return editor_->snapshot();
}

std::expected<EditorSnapshot, InputError> ImageDocument::begin_editing_for_output() {
  if (auto begun = begin_editing(); !begun) return begun;
  if (premultiplied_colors_) {
    if (auto straight = editor_->enable_straight_colors(); !straight) return std::unexpected(straight.error());
  }
  return editor_->snapshot();
}

std::optional<EditorSnapshot> ImageDocument::editing_state() const {
  if (!editor_) return std::nullopt;
  return editor_->snapshot();
}

bool ImageDocument::editing_changed() const {
  if (!editor_) return false;
  return !editor_->matches_active_checkpoint(checkpoint_);
}

std::pair<std::size_t, std::size_t> ImageDocument::editing_history() const {
  if (!editor_) return {0, 0};
  return {editor_->undo_records().size(), editor_->redo_records().size()};
}

std::expected<EditorSnapshot, InputError> ImageDocument::edit(const Json& command) {
  auto e = open_editor();
  if (!e) return std::unexpected(e.error());
  return (*e)->apply(command);
}

std::expected<EditorSnapshot, InputError> ImageDocument::gesture(const Json& gesture) {
  auto e = open_editor();
  if (!e) return std::unexpected(e.error());
  return (*e)->gesture(gesture, editor_pointer_);
}

std::expected<EditorSnapshot, InputError> ImageDocument::grouped_gesture(const Json& gesture) {
  auto e = open_editor();
  if (!e) return std::unexpected(e.error());
  return (*e)->grouped_gesture(gesture, editor_pointer_);
}

std::expected<EditorSnapshot, InputError> ImageDocument::grouped_gestures(std::span<const Json> gestures) {
  auto e = open_editor();
  if (!e) return std::unexpected(e.error());
  return (*e)->grouped_gestures(gestures, editor_pointer_);
}

std::expected<EditorSnapshot, InputError> ImageDocument::undo_edit() {
  auto e = open_editor();
  if (!e) return std::unexpected(e.error());
  return (*e)->undo();
}

std::expected<EditorSnapshot, InputError> ImageDocument::redo_edit() {
  auto e = open_editor();
  if (!e) return std::unexpected(e.error());
  return (*e)->redo();
}

std::expected<EditorSnapshot, InputError> ImageDocument::grouped_undo_edit() {
  auto e = open_editor();
  if (!e) return std::unexpected(e.error());
  return (*e)->grouped_undo();
}

std::expected<EditorSnapshot, InputError> ImageDocument::grouped_redo_edit() {
  auto e = open_editor();
  if (!e) return std::unexpected(e.error());
  return (*e)->grouped_redo();
}

std::expected<EditorSnapshot, InputError> ImageDocument::revert_edits() {
  auto e = open_editor();
  if (!e) return std::unexpected(e.error());
  return (*e)->revert();
}

std::expected<void, InputError> ImageDocument::leave_editing() {
  auto e = open_editor();
  if (!e) return std::unexpected(e.error());
  (*e)->end_editing();
  return {};
}

void ImageDocument::save_editing_checkpoint() {
  if (editor_)
    checkpoint_ = editor_->history_checkpoint();
  else
    checkpoint_.reset();
}

std::expected<DocumentSnapshot, InputError> ImageDocument::commit_editing() {
  if (auto e = open_editor(); !e) return std::unexpected(e.error());
  save_editing_checkpoint();
  return apply_editing();
}

std::optional<std::expected<EditorSnapshot, InputError>> ImageDocument::restore_committed_editing() {
  if (!editor_) return std::nullopt;
  return editor_->restore_checkpoint(checkpoint_ ? *checkpoint_ : EditorCheckpoint{});
}

std::expected<DocumentSnapshot, InputError> ImageDocument::apply_editing() {
  auto e = open_editor();
  if (!e) return std::unexpected(e.error());
  SegmentationEditor& editor = **e;
  EditorSnapshot edited = editor.snapshot();
  editor.end_editing();
  background_editor_.finish();
  if (edited.history != snapshot_.stage_keys.segmentation_edits) {
    const std::size_t count = edited.raster.size() / 4;
    std::vector<std::uint32_t> colors(count);
    for (std::size_t i = 0; i < count; ++i) std::memcpy(&colors[i], &edited.raster[i * 4], 4);
    BytePalette palette = region_data::palette_from_byte_colors(colors);
    std::vector<RegionStatistic> empty(palette.palette.size() / 4);
    for (std::size_t i = 0; i < empty.size(); ++i) empty[i].color_index = static_cast<std::int32_t>(i);
    const std::vector<std::int32_t> indices(palette.indices.begin(), palette.indices.end());
    auto regions = region_data::rebuild_connected_regions(edited.width, edited.raster, indices,
                                                          std::optional<std::span<const RegionStatistic>>(empty));
    if (!regions) return std::unexpected(regions.error());
    SegmentationSnapshot rebuilt;
    rebuilt.palette = palette.palette;
    for (const RegionStatistic& r : regions->statistics) {
      rebuilt.counts.push_back(static_cast<std::int32_t>(r.count));
      rebuilt.color_indices.push_back(r.color_index);
    }
    rebuilt.labels = std::move(regions->labels);
    rebuilt.width = edited.width;
    rebuilt.height = edited.height;
    premultiplied_colors_ = false;
    snapshot_.segmentation = std::move(rebuilt);
    segmentation_palette_ = std::move(palette.palette);
    ++segmentation_generation_;
    snapshot_.stage_keys.segmentation_edits = edited.history;
    // Everything traced from the old regions must be computed again.
    snapshot_.contours.reset();
    smoothing_.reset();
  }
  return snapshot();
}

std::expected<DocumentSnapshot, InputError> ImageDocument::finish_editing(const Json& settings,
                                                                          const ProgressObserver* observer) {
  return finish_editing_with_observers(settings, observer, nullptr);
}

std::expected<DocumentSnapshot, InputError> ImageDocument::finish_editing_with_observers(
    const Json& settings, const ProgressObserver* observer, const StageObserver* stage_observer) {
  auto read = read_document_settings(settings);
  if (!read) return std::unexpected(read.error());
  if (auto committed = commit_editing(); !committed) return std::unexpected(committed.error());
  const Json controls = read->to_json();
  for (const char* stage : {"smoothing", "fitting"}) {
    auto result = run_task(stage, controls, observer);
    if (!result) return std::unexpected(result.error());
    if (result->ran && result->snapshot.status == 2) return pixel_input::fail(kCancelledMessage);
    if (stage_observer && *stage_observer) {
      if (auto told = (*stage_observer)(stage, *result); !told) return std::unexpected(told.error());
    }
  }
  return snapshot();
}

std::expected<void, InputError> ImageDocument::set_source(std::uint64_t width, std::uint64_t height,
                                                          std::span<const std::uint8_t> pixels, bool has_alpha,
                                                          double shadow_control) {
  auto prepared = image_pipeline::prepare_decoded_source(width, height, pixels, has_alpha, 0, 0);
  if (!prepared) return std::unexpected(prepared.error());
  if (!std::isfinite(shadow_control) || shadow_control != std::trunc(shadow_control) ||
      shadow_control < -2147483648.0 || shadow_control > 2147483647.0)
    return pixel_input::fail("Document source shadowControl must be an explicit signed int32 integer.");
  reset();
  install_source(std::move(*prepared), static_cast<std::int32_t>(shadow_control));
  return {};
}

void ImageDocument::install_source(PreparedImage prepared, std::int32_t shadow_control) {
  snapshot_.source = prepared;
  snapshot_.original = std::move(prepared);
  shadow_control_ = shadow_control;
  snapshot_.parameters["shadowControl"] = shadow_control;
}

bool ImageDocument::shrink_source() {
  auto reduced = image_resize::shrink_source_image(snapshot_.original);
  if (!reduced) return false;
  check_invariant(shadow_control_.has_value(), "loaded source has shadow control");
  const std::uint8_t alpha_type = source_alpha_type();
  const std::int32_t shadow = *shadow_control_;
  reset();
  install_source(std::move(*reduced), shadow);
  source_alpha_type_ = alpha_type;
  return true;
}

std::uint8_t ImageDocument::source_alpha_type() {
  if (source_alpha_type_) return *source_alpha_type_;
  std::uint8_t answer = 0;
  const auto& px = snapshot_.original.pixels;
  for (std::size_t i = 3; i < px.size(); i += 4) {
    if (px[i] != 0 && px[i] != 255) {
      answer = 2;
      break;
    }
    if (px[i] == 0) answer = 1;
  }
  source_alpha_type_ = answer;
  return answer;
}

std::expected<void, InputError> ImageDocument::prepare_source(const DocumentSettings& settings) {
  const PreparedImage& original = snapshot_.original;
  const bool composite = settings.background_mode == 1 || settings.background_mode == 2;
  const std::array<double, 4> background = {settings.background[0], settings.background[1], settings.background[2],
                                            settings.background[3]};
  PreparedImage image = image_preparation::composite_source_image(original.width, original.height, original.pixels,
                                                                  composite, background);
  const std::uint32_t mode = u32_entry(snapshot_.parameters, "Preprocessor::filter_type");
  const std::uint32_t amount = u32_entry(snapshot_.parameters, "Preprocessor::reduce_noise_order");
  auto filtered = image_preparation::filter_prepared_image(std::move(image), mode, amount);
  if (!filtered) return std::unexpected(filtered.error());
  snapshot_.source = std::move(*filtered);
  snapshot_.processed = mode != 0;
  return {};
}

void ImageDocument::cancel_load() {
  snapshot_.settings.palette.clear();
  const std::uint32_t status = snapshot_.status;
  reset();
  snapshot_.status = status;
}

std::expected<void, InputError> ImageDocument::smooth_settings(DocumentSettings settings,
                                                               const ProgressObserver* observer) {
  if (!segmentation_palette_) return pixel_input::fail("Document smoothing needs completed segmentation.");
  auto parameters = this->parameters(settings, "smoothing");
  if (!parameters) return std::unexpected(parameters.error());
  begin_task();
  apply_profile(settings, std::move(*parameters));
  StageKeys& keys = snapshot_.stage_keys;
  std::string key = document_smoothing_key(settings, keys.segmentation_edits);
  const bool unchanged = key == keys.smoothing;
  keys.smoothing = std::move(key);

  const auto complete = [&]() -> std::expected<void, InputError> {
    snapshot_.progress = 100;
    if (cancel_flag_->load()) {
      snapshot_.status = 2;
      keys.smoothing.clear();
      keys.fitting.clear();
      return {};
    }
    finish_task(settings);
    return {};
  };
  if (unchanged) return complete();

  // A failure from here to the smoother keeps the new key, so the same
  // request is not tried again on the same segmentation.
  const SegmentationSnapshot* seg = snapshot_.segmentation ? &*snapshot_.segmentation : nullptr;
  if (seg == nullptr || !seg->labels) return pixel_input::fail("Document smoothing needs produced labels.");
  ContourInput contour_input;
  contour_input.labels.assign(seg->labels->begin(), seg->labels->end());
  contour_input.counts.assign(seg->counts.begin(), seg->counts.end());
  contour_input.colors.assign(seg->color_indices.begin(), seg->color_indices.end());
  contour_input.palette.assign(segmentation_palette_->begin(), segmentation_palette_->end());
  contour_input.width = static_cast<double>(seg->width);
  contour_input.height = static_cast<double>(seg->height);
  contour_input.anti_alias = flag_entry(snapshot_.parameters, "Shared::is_anti_aliased");
  auto geometry = contours::extract_contours(contour_input);
  if (!geometry) return std::unexpected(geometry.error());

  // The current segmentation palette wins; a longer recorded one keeps its tail.
  std::vector<double> palette = contour_input.palette;
  if (seg->palette.size() > palette.size()) palette.resize(seg->palette.size(), 0.0);
  std::copy(seg->palette.begin(), seg->palette.end(), palette.begin());
  const PreparedImage working = snapshot_.working;
  const Json run_parameters = snapshot_.parameters;
  const std::vector<std::int64_t>& labels = contour_input.labels;
  snapshot_.fitting.reset();
  CoreSession random_handle = session_;
  const RandomSource random = [random_handle]() mutable { return random_handle.next_random(); };

  bool created = false;
  const SmoothingObserver progress = [&](const SmoothingProgress& p,
                                         const SmoothingSnapshot& current) -> std::expected<void, InputError> {
    if (created && smoothing_) {
      smoothing_->geometry.nodes = current.geometry.nodes;
      if (smoothing_->geometry.regions != current.geometry.regions)
        smoothing_->geometry.regions = current.geometry.regions;
      smoothing_->penalty_counts.assign(current.penalty_counts.begin(), current.penalty_counts.end());
    } else {
      SmoothedContours fresh;
      fresh.geometry = current.geometry;
      fresh.penalty_counts.assign(current.penalty_counts.begin(), current.penalty_counts.end());
      fresh.reference_positions.assign(current.reference_positions.begin(), current.reference_positions.end());
      check_invariant(current.border_counts.size() == 4, "smoothing reports four border counts");
      std::copy(current.border_counts.begin(), current.border_counts.end(), fresh.border_counts.begin());
      smoothing_ = std::move(fresh);
      created = true;
    }
    if (observer && *observer) snapshot_.contours = current.geometry;
    DocumentProgress record;
    record.stage = "smoothing";
    record.fraction = p.fraction;
    record.stage_code = p.stage;
    record.stage_step = p.step;
    record.iteration = p.iteration;
    record.percent = p.percent;
    return notify(record, observer);
  };

  const ContourSmoothingRequest request{working.pixels,  &*geometry,    labels,        palette,
                                        &run_parameters, working.width, working.height};
  auto result = contour_smoothing::smooth_contour_geometry(request, random, progress);
  if (result) {
    snapshot_.contours = result->geometry;
    smoothing_ = std::move(*result);
    keys.fitting.clear();
    if (auto bound = bind_smoothing(); !bound) return bound;
    return complete();
  }
  if (!(observer && *observer) && created && smoothing_) snapshot_.contours = smoothing_->geometry;
  keys.smoothing.clear();
  keys.fitting.clear();
  if (snapshot_.contours) {
    if (auto bound = bind_smoothing(); !bound) return bound;
  }
  if (result.error().message == kCancelledMessage) {
    cancel_flag_->store(true);
    snapshot_.status = 2;
    snapshot_.progress = 100;
    return {};
  }
  return std::unexpected(result.error());
}

std::expected<void, InputError> ImageDocument::bind_smoothing() {
  if (!snapshot_.contours) return pixel_input::fail("Document fitting needs completed contours.");
  if (!fitter_) {
    ContourFitter fitter;
    if (auto loaded = fitter.set_regions(*snapshot_.contours); !loaded) return loaded;
    fitter_ = std::move(fitter);
    fitter_generation_ = segmentation_generation_;
    return {};
  }
  auto loaded = fitter_generation_ == segmentation_generation_ ? fitter_->set_contours(*snapshot_.contours)
                                                               : fitter_->set_regions(*snapshot_.contours);
  if (!loaded) return loaded;
  fitter_generation_ = segmentation_generation_;
  return {};
}

namespace {

void copy_node_kinds(Geometry& contours, const std::vector<FitNode>& fitted) {
  const std::size_t n = std::min(contours.nodes.size(), fitted.size());
  for (std::size_t i = 0; i < n; ++i) contours.nodes[i].kind = fitted[i].kind;
}

}  // namespace

std::expected<void, InputError> ImageDocument::fit_settings(DocumentSettings settings,
                                                            const ProgressObserver* observer) {
  constexpr std::string_view kNeedsContours = "Document fitting needs completed contours.";
  if (!snapshot_.contours) return pixel_input::fail(kNeedsContours);
  auto parameters = this->parameters(settings, "fitting");
  if (!parameters) return std::unexpected(parameters.error());
  begin_task();
  apply_profile(settings, std::move(*parameters));
  StageKeys& keys = snapshot_.stage_keys;
  std::string key = document_fitting_key(settings, keys.segmentation_edits);
  const bool unchanged = key == keys.fitting;
  keys.fitting = std::move(key);

  const auto complete = [&]() -> std::expected<void, InputError> {
    snapshot_.progress = 100;
    if (cancel_flag_->load()) {
      snapshot_.status = 2;
      keys.fitting.clear();
      return {};
    }
    finish_task(settings);
    return {};
  };
  if (unchanged) return complete();
  if (!fitter_) return pixel_input::fail(kNeedsContours);

  // The fitter leaves the document for the run and comes back in any case.
  ContourFitter fitter = std::move(*fitter_);
  fitter_.reset();
  const FittingParameters fitting_parameters = FittingParameters::from_json(snapshot_.parameters);
  const FittingCallback progress = [&](const FittingProgress& p,
                                       const ContourFitter& running) -> std::expected<void, InputError> {
    if (observer && *observer) sync_fitting(running.snapshot());
    DocumentProgress record;
    record.stage = "fitting";
    record.fraction = p.fraction;
    record.stage_code = p.stage;
    record.stage_step = p.step;
    record.iteration = p.iteration;
    record.percent = p.percent;
    return notify(record, observer);
  };
  auto result = fitter.run(fitting_parameters, progress);
  if (!result) {
    sync_fitting(fitter.snapshot());
    fitter_ = std::move(fitter);
    keys.fitting.clear();
    if (result.error().message == kCancelledMessage) {
      cancel_flag_->store(true);
      snapshot_.status = 2;
      snapshot_.progress = 100;
      return {};
    }
    return std::unexpected(result.error());
  }
  FittedGeometry geometry = result->geometry();
  if (snapshot_.contours) copy_node_kinds(*snapshot_.contours, geometry.nodes);
  OutputShapes shapes = vector_output::assemble_output_shapes(geometry);
  background_editor_.clear(geometry.regions.size());
  std::vector<std::uint8_t> availability = fitter.cubic_availability();
  snapshot_.fitting = DocumentFitting{std::move(geometry), std::move(availability), std::move(shapes), true};
  fitter_ = std::move(fitter);
  return complete();
}

void ImageDocument::sync_fitting(const FitterSnapshot& snapshot) {
  if (snapshot_.contours) copy_node_kinds(*snapshot_.contours, snapshot.nodes);
  std::optional<OutputShapes> chains;
  if (snapshot_.fitting) chains = std::move(snapshot_.fitting->output_chains);
  snapshot_.fitting = DocumentFitting{snapshot.geometry(), snapshot.cubic_availability, std::move(chains), false};
}

std::expected<BackgroundSnapshot, InputError> ImageDocument::begin_background_editing() {
  auto begun = background_editor_.begin();
  if (begun && editor_) editor_->end_editing();
  return begun;
}

BackgroundSnapshot ImageDocument::finish_background_editing() { return background_editor_.finish(); }
BackgroundSnapshot ImageDocument::undo_background() { return background_editor_.undo(); }
BackgroundSnapshot ImageDocument::redo_background() { return background_editor_.redo(); }
BackgroundSnapshot ImageDocument::revert_background() { return background_editor_.revert(); }
BackgroundSnapshot ImageDocument::background_state() const { return background_editor_.snapshot(); }

namespace {

// The segmentation's raster size and labels, or nothing without a segmentation.
struct HitRaster {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::span<const std::int32_t> labels;
};

HitRaster hit_raster(const std::optional<SegmentationSnapshot>& seg) {
  if (!seg || !seg->labels) return {};
  return {static_cast<std::int32_t>(seg->width), static_cast<std::int32_t>(seg->height), *seg->labels};
}

}  // namespace

std::expected<BackgroundSnapshot, InputError> ImageDocument::toggle_background(EditorPoint point) {
  const HitRaster r = hit_raster(snapshot_.segmentation);
  return background_editor_.toggle(point, r.width, r.height, r.labels,
                                   snapshot_.contours ? &*snapshot_.contours : nullptr);
}

std::expected<BackgroundSnapshot, InputError> ImageDocument::background_gesture(const Json& gesture) {
  const HitRaster r = hit_raster(snapshot_.segmentation);
  EditorPoint pointer{editor_pointer_.first, editor_pointer_.second};
  auto result = background_editor_.gesture(gesture, r.width, r.height, r.labels,
                                           snapshot_.contours ? &*snapshot_.contours : nullptr, pointer);
  editor_pointer_ = {pointer.x, pointer.y};
  return result;
}

// ---------------------------------------------------------------------------
// Vector file saving

ImageDocument::SaveResult ImageDocument::save_vector_file_impl(const std::filesystem::path& path,
                                                               const ExportOptions& options,
                                                               const SaveEnvironment& environment, bool replace,
                                                               bool safely, const SaveProgressObserver* observer) {
  constexpr std::string_view kNoGeometry = "Document export needs completed fitted geometry.";
  // A copy: the observer may run code that touches the document.
  const std::optional<FittedGeometry> presented = presentation_geometry();
  if (!presented) return pixel_input::fail(kNoGeometry);
  begin_task();
  const BackgroundSnapshot background = background_editor_.snapshot();
  std::vector<std::int64_t> hidden;
  hidden.reserve(background.marked.size());
  for (std::uint64_t r : background.marked) hidden.push_back(static_cast<std::int64_t>(r));
  std::sort(hidden.begin(), hidden.end());
  const FittedGeometry& geometry = *presented;

  OutputRequest request;
  request.output_size = environment.output_size;
  request.geometry = &geometry;
  request.hidden_regions = hidden;
  request.source_width = snapshot_.source.width;
  request.source_height = snapshot_.source.height;
  request.thin_stroke = options.thin_stroke;
  request.layout = options.layout;
  request.eps = EpsOptions{environment.creation_date, options.compact};
  request.dxf_palette = presentation_palette();
  request.reference_device = environment.reference_device;
  request.curve_mode = options.curve_mode;

  const VectorProgress progress = [this, observer](std::int32_t percent) -> std::expected<void, std::string> {
    snapshot_.progress = percent;
    if (observer && *observer) {
      if (auto answer = (*observer)(percent); !answer) {
        if (answer.error().message == kCancelledMessage) cancel_flag_->store(true);
        return std::unexpected(answer.error().message);
      }
    }
    if (cancel_flag_->load()) return std::unexpected(std::string(kCancelledMessage));
    return {};
  };
  auto written = safely ? vector_file::write_vector_file_safely(path, request, progress)
                        : vector_file::write_vector_file_admitted(path, request, replace, progress);
  if (!written) return pixel_input::fail(written.error().message);
  snapshot_.status = static_cast<std::uint32_t>(written->status);
  return *written;
}

ImageDocument::SaveResult ImageDocument::save_vector_file(const std::filesystem::path& path,
                                                          const ExportOptions& options,
                                                          const SaveProgressObserver* observer) {
  return save_vector_file_impl(path, options, SaveEnvironment{}, true, false, observer);
}

ImageDocument::SaveResult ImageDocument::save_vector_file_safely(const std::filesystem::path& path,
                                                                 const ExportOptions& options,
                                                                 const SaveProgressObserver* observer) {
  return save_vector_file_impl(path, options, SaveEnvironment{}, false, true, observer);
}

ImageDocument::SaveResult ImageDocument::save_vector_file_admitted(const std::filesystem::path& path,
                                                                   const ExportOptions& options,
                                                                   const SaveEnvironment& environment, bool replace,
                                                                   const SaveProgressObserver* observer) {
  return save_vector_file_impl(path, options, environment, replace, false, observer);
}

ImageDocument::SaveResult ImageDocument::save_vector_file_with_environment(const std::filesystem::path& path,
                                                                           const ExportOptions& options,
                                                                           const SaveEnvironment& environment,
                                                                           const SaveProgressObserver* observer) {
  return save_vector_file_impl(path, options, environment, true, false, observer);
}

// ---------------------------------------------------------------------------
// Automatic run

std::expected<AutomaticOutcome, InputError> ImageDocument::run_automatic_with_observers(
    const Json& controls, const ProgressObserver* progress, const AutomaticStageObserver* stages) {
  const Json* extension = controls.is_object() ? json_read::find(controls, "extension") : nullptr;
  if (!extension || !extension->is_string())
    return pixel_input::fail("Automatic processing requires an extension string.");
  Json merged = snapshot_.settings.to_json();
  for (const auto& [key, value] : controls.items()) merged[key] = value;
  auto read = read_document_settings(merged);
  if (!read) return std::unexpected(read.error());
  DocumentSettings settings = std::move(*read);
  settings.advanced = false;
  const std::uint8_t alpha_type = source_alpha_type();

  auto notify_stage = [&](std::string_view stage, const TaskResult& result,
                          const AutomaticSelection& selection) -> std::expected<void, InputError> {
    if (stages && *stages) return (*stages)(stage, result, selection);
    return {};
  };

  Json request = settings.to_json();
  request["extension"] = *extension;
  auto classified = run_task("classification", request);
  if (!classified) return std::unexpected(classified.error());
  if (classified->snapshot.status == 2) return pixel_input::fail(kCancelledMessage);
  const DocumentClassification& found = classified->snapshot.classification;
  settings.category = found.category;
  settings.quality = found.quality;
  settings.palette_mode = found.palette_mode;
  const std::int32_t background_chosen = settings.category == 1 && alpha_type == 1 ? 1 : 0;
  settings.background_mode = background_chosen;
  settings.background = {1.0f, 1.0f, 1.0f, static_cast<float>(background_chosen)};

  AutomaticSelection selection{std::nullopt, settings, background_chosen};
  if (auto r = notify_stage("classification", *classified, selection); !r) return std::unexpected(r.error());

  if (selection.settings.palette_mode == 0 || selection.settings.palette_mode == 1) {
    Json palette_request = selection.settings.to_json();
    palette_request["lower"] = 2;
    palette_request["upper"] = 12;
    auto analysed = run_task("palette", palette_request, progress);
    if (!analysed) return std::unexpected(analysed.error());
    std::optional<std::uint64_t> count = promote_automatic_two_color_palette(analyses(), selection.settings);
    if (!count) {
      if (auto minimum = minimum_palette()) count = *minimum;
    }
    if (!count) return pixel_input::fail("Automatic palette selection found no eligible candidate.");
    selection.color_count = static_cast<std::uint32_t>(*count);
    selection.settings.palette = selected_palette(snapshot_.palettes, static_cast<std::size_t>(*count));
    if (auto r = notify_stage("palette", *analysed, selection); !r) return std::unexpected(r.error());
  }
  remember_generated_palette(selection.settings.palette_mode, selection.settings.palette);

  for (const char* stage : {"segmentation", "smoothing", "fitting"}) {
    auto result = run_task(stage, selection.settings.to_json(), progress);
    if (!result) return std::unexpected(result.error());
    if (result->ran && result->snapshot.status == 2) return pixel_input::fail(kCancelledMessage);
    if (std::string_view(stage) == "segmentation")
      premultiplied_colors_ = snapshot_.stage_keys.segmentation_edits.empty();
    if (auto r = notify_stage(stage, *result, selection); !r) return std::unexpected(r.error());
  }
  return AutomaticOutcome{selection.color_count, selection.settings, snapshot(), background_chosen, alpha_type};
}

}  // namespace quillory
