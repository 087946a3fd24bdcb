/*
 * Runs a document's stages and decides which of them have to be computed again. A task's controls
 * become settings, the settings become a key, and only a key that differs from the stored one, or
 * a missing result, leads to the stage's own method. run_stage is the frame for a stage's work: it
 * resolves the parameters, stores the key, does the work and records how it ended. The snapshot
 * holds the results, keys, status and progress that these steps share. A stop travels through the
 * document's cancel flag, which notify sets when an observer or the caller's reporter answers with
 * a cancellation.
 */
#include "engine/document/image_document.h"

#include <algorithm>
#include <new>
#include <tuple>

#include "engine/core/broken_invariant.h"
#include "engine/core/json_read.h"
#include "engine/document/settings.h"
#include "engine/palette/palette_parameters.h"

namespace quillory {
namespace {

Json constructor_parameters() {
  Json p = settings::numeric_data().at("constructor");
  p["usePalette"] = false;
  p["shadowing"] = true;
  p["clusterColors"] = true;
  return p;
}

// Smoothing and fitting also take in the stored key of the segmentation edits, so their keys
// depend on the document's state and not on the settings alone.
std::string stage_key(DocumentStage stage, const DocumentSettings& s, const StageKeys& keys) {
  switch (stage) {
    case DocumentStage::palette: return document_palette_key(s);
    case DocumentStage::segmentation: return document_segmentation_key(s);
    case DocumentStage::smoothing: return document_smoothing_key(s, keys.segmentation_edits);
    case DocumentStage::fitting: return document_fitting_key(s, keys.segmentation_edits);
    default: break;
  }
  throw BrokenInvariant("stage without a stage key");
}

// Classification has no key and gives nullopt like an unknown name, so run_task has to deal with
// it before asking here.
std::optional<DocumentStage> keyed_stage(std::string_view name) {
  if (name == "segmentation") return DocumentStage::segmentation;
  if (name == "smoothing") return DocumentStage::smoothing;
  if (name == "palette") return DocumentStage::palette;
  if (name == "fitting") return DocumentStage::fitting;
  return std::nullopt;
}

}  // namespace

ImageDocument CoreSession::create_document() const { return ImageDocument(*this); }

DocumentProgress DocumentProgress::of(Stage stage, double fraction, std::int32_t percent) {
  DocumentProgress progress;
  progress.stage = std::string(stage_name(stage));
  progress.fraction = fraction;
  progress.percent = percent;
  return progress;
}

ImageDocument::ImageDocument(CoreSession session)
    : session_(std::move(session)), reporter_(ProgressReporter::Sink(), cancel_flag_) {
  snapshot_.parameters = constructor_parameters();
  snapshot_.scores.fill(kNoScore);
  snapshot_.random_state = session_.random_state();
}

// Builds a new document and moves it over this one, so whatever is not carried across below
// returns to its initial state, the stage keys and results included. A member that must survive a
// reset has to be added to this list.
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
  fresh.cancel_flag_.clear();
  // The constructor gave its reporter the flag as it was before the assignment above, so the
  // reporter is made again with the carried and cleared one.
  fresh.reporter_ = ProgressReporter(ProgressReporter::Sink(), fresh.cancel_flag_);
  fresh.services_ = services_;
  fresh.threads_ = threads_;
  *this = std::move(fresh);
}

// Turns the settings into a request and lets resolve_parameters work out the numbers. Advanced
// mode sends the individual controls of the stage, and a stage other than segmentation or palette
// gets the smoothing controls. Basic mode sends only the category and quality.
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
      // The index runs from the most sensitive down: 0 is "high" and 2 is "low", the opposite
      // direction to the rejection list above.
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
    // Values outside 0 to 2 are accepted here: category 1 with quality 0 gives
    // "artwork-with-blending" and "high", while category 3 with quality -1 gives "unclassified"
    // and null.
    request["category"] = s.category >= 0 && s.category <= 2 ? category[s.category] : "unclassified";
    request["quality"] = s.quality >= 0 && s.quality <= 2 ? Json(quality[s.quality]) : Json(nullptr);
  }
  return settings::resolve_parameters(request);
}

// Returns a reference into the snapshot, so callers can compare, replace or clear the key in
// place.
std::string& ImageDocument::stored_key(DocumentStage stage) {
  StageKeys& k = snapshot_.stage_keys;
  switch (stage) {
    case DocumentStage::palette: return k.palette;
    case DocumentStage::segmentation: return k.segmentation;
    case DocumentStage::smoothing: return k.smoothing;
    case DocumentStage::fitting: return k.fitting;
    default: break;
  }
  throw BrokenInvariant("stage without a stage key");
}

// The stage's key and the keys of every stage computed from its result.
void ImageDocument::clear_keys_from(DocumentStage stage) {
  StageKeys& k = snapshot_.stage_keys;
  switch (stage) {
    case DocumentStage::palette: k.palette.clear(); return;
    case DocumentStage::segmentation:
      k.segmentation.clear();
      // The edits key goes too, because stage_key feeds it into the smoothing and fitting keys.
      k.segmentation_edits.clear();
      k.smoothing.clear();
      k.fitting.clear();
      return;
    case DocumentStage::smoothing:
      k.smoothing.clear();
      k.fitting.clear();
      return;
    case DocumentStage::fitting: k.fitting.clear(); return;
    default: break;
  }
  throw BrokenInvariant("stage without a stage key");
}

// The lambda holds its own copy of the caller's reporter, so reporter_ does not depend on how long
// the argument lives.
void ImageDocument::begin_reports(const ProgressReporter& whole) {
  // The stop check is the document's own flag; the caller's reporter then
  // adds its own stop request and maps the stage's fraction into its share.
  reporter_ = ProgressReporter([whole](double fraction) { return whole.report(fraction); }, cancel_flag_);
}

std::expected<TaskResult, InputError> ImageDocument::run_task(std::string_view stage, const Json& controls,
                                                              const ProgressObserver* observer,
                                                              const ProgressReporter& whole) {
  return run_task(stage, controls, observer, whole, TaskSnapshot::copied);
}

std::expected<TaskResult, InputError> ImageDocument::run_task(std::string_view stage, const Json& controls,
                                                              const ProgressObserver* observer,
                                                              const ProgressReporter& whole, TaskSnapshot carried) {
  // Stage methods called on their own report only to the observer, and
  // their results carry the state again.
  struct EndReports {
    ImageDocument& document;
    // Being a destructor, this runs on every way out of the task, early error returns and
    // exceptions included.
    ~EndReports() {
      document.reporter_ = ProgressReporter(ProgressReporter::Sink(), document.cancel_flag_);
      document.omit_task_snapshot_ = false;
    }
  } const end_reports{*this};
  begin_reports(whole);
  omit_task_snapshot_ = carried == TaskSnapshot::omitted;
  if (stage == "classification") return classify(controls);
  auto settings = read_document_settings(controls);
  if (!settings) return std::unexpected(settings.error());
  const std::optional<DocumentStage> keyed = keyed_stage(stage);
  if (!keyed)
    return pixel_input::fail(
        "Document task stage must be classification, palette, segmentation, smoothing or fitting.");
  const DocumentStage which = *keyed;
  // Only compares; the new key is stored later by run_stage, which needs the old one for its own
  // comparison.
  bool changed = stage_key(which, *settings, snapshot_.stage_keys) != stored_key(which);
  std::optional<std::string> encoding;
  if (which == DocumentStage::segmentation) {
    // A missing or non-string encoding is ignored, but an unknown text is an error. Asking for
    // "straight" while the document is premultiplied forces a new segmentation even when the keys
    // are equal.
    if (const Json* e = json_read::find(controls, "paletteEncoding"); e && e->is_string()) {
      const auto& text = e->get_ref<const std::string&>();
      if (text == "premultiplied")
        changed = changed || !premultiplied_encoding_;
      else if (text == "straight")
        changed = changed || premultiplied_encoding_;
      else
        return pixel_input::fail("Palette encoding must be straight or premultiplied.");
      encoding = text;
    }
  }
  std::uint32_t lower = 0, upper = 0;
  if (which == DocumentStage::palette) {
    auto range = palette_range(controls);
    if (!range) return std::unexpected(range.error());
    std::tie(lower, upper) = *range;
    // Both ends are included: a range of 2 to 4 looks at 2, 3 and 4, and one count without a
    // completed result is enough to run the analysis, even with an unchanged key.
    for (std::uint32_t c = lower; c <= upper; ++c) changed = changed || !snapshot_.completed.at(c);
  }
  if (changed) {
    std::expected<void, InputError> done;
    switch (which) {
      case DocumentStage::segmentation:
        done = segment_settings(settings->clone(), std::move(encoding), observer);
        break;
      case DocumentStage::palette: done = analyze_settings(settings->clone(), lower, upper, observer); break;
      case DocumentStage::smoothing: done = smooth_settings(settings->clone(), observer); break;
      default: done = fit_settings(settings->clone(), observer); break;
    }
    if (!done) return std::unexpected(done.error());
  }
  if (which == DocumentStage::palette) {
    // No stage method ran in this case, so nothing else has stored the requested settings.
    if (!changed) snapshot_.settings = settings->clone();
    save_editing_checkpoint();
  }
  // The result is built before end_reports is destroyed, so task_snapshot() still runs with
  // omit_task_snapshot_ as it was set for this task.
  return TaskResult{*settings, task_snapshot(), std::nullopt, changed};
}

void ImageDocument::begin_task() {
  // The cancel flag is left alone: a request made before the task began (or
  // between two stages of a run) must still stop it.
  snapshot_.cancelled = cancel_flag_.stop_requested();
  snapshot_.progress = 0;
}

// The common end of a stage that counts as done: status 0, where a stopped stage leaves 2. The
// settings are stored here and not at the start, so a stage that fails or is stopped does not
// replace them through this path.
void ImageDocument::finish_task(const DocumentSettings& settings) {
  snapshot_.status = 0;
  snapshot_.progress = 100;
  snapshot_.settings = settings.clone();
  save_editing_checkpoint();
}

// The observer is asked first, then the reporter. An error from either is returned unchanged, and
// the stage has to stop on it; only a cancellation also sets the document's flag. A null pointer
// and an empty function both mean that there is no observer.
std::expected<void, InputError> ImageDocument::notify(const DocumentProgress& progress,
                                                      const ProgressObserver* observer) {
  snapshot_.progress = progress.percent;
  if (observer && *observer) {
    // The random state and the stop request live outside the snapshot, so they are copied in just
    // before the observer sees it.
    snapshot_.random_state = session_.random_state();
    snapshot_.cancelled = cancel_flag_.stop_requested();
    auto answer = (*observer)(progress, snapshot_);
    if (!answer) {
      if (answer.error().cancelled()) cancel_flag_.request_stop();
      return answer;
    }
  }
  // Checked after the observer too: another thread's request must not wait
  // for the end of a watched stage. A stop requested through the caller's
  // reporter becomes the document's own, as an observer's would.
  auto reported = reporter_.report(progress.fraction);
  if (!reported && reported.error().cancelled()) cancel_flag_.request_stop();
  return reported;
}

// A stop that arrives after smoothing or fitting has done its work still counts: the keys are
// cleared so that the same request computes again, and the settings are not stored. The call
// nevertheless succeeds, with status 2 as the sign. Palette and segmentation finish normally at
// this point.
std::expected<void, InputError> ImageDocument::complete_stage(DocumentStage stage, const DocumentSettings& settings) {
  if (stage == DocumentStage::smoothing || stage == DocumentStage::fitting) {
    snapshot_.progress = 100;
    if (cancel_flag_.stop_requested()) {
      snapshot_.status = 2;
      clear_keys_from(stage);
      return {};
    }
  }
  finish_task(settings);
  return {};
}

std::expected<void, InputError> ImageDocument::run_stage(DocumentStage stage, const DocumentSettings& settings,
                                                         const std::function<std::expected<void, InputError>()>& work) {
  // Without a check or skip step, the stage is skipped exactly when its key is unchanged.
  return run_stage(stage, settings, StageSteps{nullptr, nullptr, work});
}

std::expected<void, InputError> ImageDocument::run_stage(DocumentStage stage, const DocumentSettings& settings,
                                                         const StageSteps& steps) {
  // Parameters and check come before begin_task, so a request rejected here returns before the
  // progress, parameters or key have been touched.
  auto parameters = this->parameters(settings, stage_name(stage));
  if (!parameters) return std::unexpected(parameters.error());
  if (steps.check) {
    if (auto checked = steps.check(*parameters); !checked) return checked;
  }
  begin_task();
  apply_profile(settings, std::move(*parameters));
  std::string key = stage_key(stage, settings, snapshot_.stage_keys);
  // Must be worked out before the next line overwrites the stored key, or every stage would look
  // unchanged.
  const bool unchanged = key == stored_key(stage);
  stored_key(stage) = std::move(key);
  // A skip step overrules the key in both directions. A skipped stage still goes through
  // complete_stage, so its settings are stored and progress reaches 100.
  if (steps.skip ? steps.skip(unchanged) : unchanged) return complete_stage(stage, settings);

  std::expected<void, InputError> done;
  try {
    done = steps.work();
  } catch (const std::bad_alloc&) {
    // Whatever the stage had built is incomplete: everything computed from
    // it must be computed again, and the document stays usable.
    clear_keys_from(stage);
    return std::unexpected(out_of_memory_error());
  }
  if (done) return complete_stage(stage, settings);
  // A cancelled palette analysis hands the error to its caller. The other stages turn it into a
  // success with status 2, so callers have to read the snapshot's status to tell a stopped stage
  // from a finished one.
  if (done.error().cancelled()) {
    if (stage == DocumentStage::palette) return done;
    cancel_flag_.request_stop();
    snapshot_.status = 2;
    snapshot_.progress = 100;
    return {};
  }
  // The stage produced no result: its key must not claim one, or the next
  // identical request would be skipped as unchanged.
  stored_key(stage).clear();
  return done;
}

// Resolved parameters may lack the two switches, so the last known values are remembered and
// written back. The remembered clusterColors is renewed only when a boolean shadowing comes with
// it; otherwise the remembered value replaces whatever the parameters held.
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
  // An existing segmentation takes the palette of the settings at once, without being computed
  // again; with other palette modes it keeps its own.
  if (use_palette && snapshot_.segmentation) snapshot_.segmentation.mutate().palette = settings.palette;
}

// Reads the parameters last put into the snapshot, so during a stage it must be called after
// apply_profile.
PaletteControls ImageDocument::palette_controls() const {
  return PaletteParameters::from_json(snapshot_.parameters)
      .analysis_settings(snapshot_.working.width, snapshot_.working.height, threads_);
}

std::expected<void, InputError> ImageDocument::set_threads(std::uint32_t threads) {
  auto count = settings::thread_count(threads);
  if (!count) return std::unexpected(count.error());
  // Stores the count that the check returned, not the argument; a rejected count leaves the old
  // one in force.
  threads_ = *count;
  return {};
}

// Stores the settings without running a stage or touching the keys, so a later task still compares
// against what was last computed.
std::expected<void, InputError> ImageDocument::commit_settings(const Json& controls) {
  auto settings = read_document_settings(controls);
  if (!settings) return std::unexpected(settings.error());
  snapshot_.settings = std::move(*settings);
  return {};
}

DocumentSnapshot ImageDocument::snapshot() const { return refresh_snapshot(snapshot_); }

// Works on its by-value copy, so snapshot_ itself is not changed.
DocumentSnapshot ImageDocument::refresh_snapshot(DocumentSnapshot s) const {
  s.random_state = session_.random_state();
  s.cancelled = cancel_flag_.stop_requested();
  return s;
}

// Divides premultiplied channels by alpha, rounding to the nearest value, and leaves alpha as it
// is. With alpha 128, a channel of 64 gives (64 * 255 + 64) / 128 = 128. A channel larger than its
// alpha is capped at 255, and alpha 0 gives black instead of a division by zero.
std::array<std::uint8_t, 4> ImageDocument::presented_color(std::array<std::uint8_t, 4> bgra) const {
  if (!premultiplied_colors_) return bgra;
  const unsigned alpha = bgra[3];
  for (int c = 0; c < 3; ++c)
    bgra[c] = alpha == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (bgra[c] * 255u + alpha / 2) / alpha));
  return bgra;
}

std::optional<FittedGeometry> ImageDocument::presentation_geometry() const {
  if (!snapshot_.fitting || !snapshot_.fitting->completed) return std::nullopt;
  // The colours are converted in a copy, because the stored geometry must keep its own encoding:
  // converting it in place would divide by alpha again on the next call.
  FittedGeometry geometry = snapshot_.fitting->geometry;
  for (FitRegion& region : geometry.regions) region.bgra = presented_color(region.bgra);
  return geometry;
}

// Gives four floats per colour in B, G, R, A order, taken from the finished fitting when palettes
// were generated or the encoding is premultiplied. Otherwise, or while no fitting is complete, the
// segmentation's palette is returned, which is empty without a segmentation.
std::vector<float> ImageDocument::presentation_palette() const {
  if (!generated_palettes_.empty() || premultiplied_encoding_) {
    // Read from the result in place: the colours are all it needs of the
    // presented geometry, which would be a copy of the whole result.
    if (snapshot_.fitting && snapshot_.fitting->completed) {
      std::vector<std::array<std::uint8_t, 4>> seen;
      std::vector<float> palette;
      for (const FitRegion& region : snapshot_.fitting->geometry.regions) {
        const std::array<std::uint8_t, 4> bgra = presented_color(region.bgra);
        // Compared after conversion, so stored colours that become equal only when presented give
        // one entry, at the place of the first.
        if (std::find(seen.begin(), seen.end(), bgra) != seen.end()) continue;
        seen.push_back(bgra);
        for (std::uint8_t b : bgra) palette.push_back(static_cast<float>(b) / 255.0f);
      }
      return palette;
    }
  }
  return snapshot_.segmentation ? snapshot_.segmentation->palette : std::vector<float>{};
}

}  // namespace quillory
