/*
 * Turns JSON requests into calls on the image pipeline or on an image document, and pipeline
 * results back into JSON. One path needs no document: a request's pixels and switches are checked,
 * prepared and analysed in a single pass, and the answer is then written out as JSON. The stage
 * requests instead share one frame that parses the settings, runs the stage and answers with the
 * document's snapshot. Automatic runs return their own outcome, and the palette preview reuses a
 * finished palette or computes one in a scratch document. Errors come back as values, and the
 * first failing check decides the message.
 */
#include "engine/document/request_interface.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "engine/core/numeric.h"
#include "engine/document/document_controls.h"
#include "engine/palette/automatic_colors.h"

namespace quillory::request_interface {
namespace {

// An exclusive bound: 2147483647 is the largest side that passes.
constexpr std::int64_t kInt32Limit = 2147483648;  // 2^31

// A JSON integer (2.0 is not one) that is not negative.
std::optional<std::int64_t> unsigned_integer(const Json* value) {
  // A null pointer counts as a missing value, so callers can pass a lookup's result straight in.
  // Missing, non-integer and negative values all come back as the same empty result.
  if (value == nullptr) return std::nullopt;
  auto v = json_read::integer_value(*value);
  if (!v || *v < 0) return std::nullopt;
  return v;
}

bool is_boolean(const Json* value) { return value != nullptr && value->is_boolean(); }

// JSON has no NaN or infinity, so such a value is written as null and still holds its place in an
// array. Finite floats are widened exactly, so 0.1f appears as about 0.10000000149.
Json float_json(float value) { return std::isfinite(value) ? Json(static_cast<double>(value)) : Json(nullptr); }
Json double_json(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// The pipeline's own services, except that the palette analysis also hands
// the evaluated palettes, weights and costs included, to `palettes`.
image_pipeline::PipelineServices recording_services(std::vector<AnalyzedPalette>& palettes) {
  // A copy, so replacing one service below leaves the shared defaults as they were.
  image_pipeline::PipelineServices services = image_pipeline::default_services();
  // The lambda keeps a reference to the caller's vector, which must outlive the returned services
  // and every copy of them.
  services.analyze_palette = [&palettes](CoreSession& session, const PreparedImage& working,
                                         const PaletteControls& controls,
                                         std::optional<image_pipeline::ContrastMeasurement> m, const StopToken& stop) {
    return image_pipeline::analyze_palette_outcome(session, working, controls, std::move(m), stop, &palettes);
  };
  return services;
}

}  // namespace

// The fields are checked in a fixed order, and the session is first used by the analysis call near
// the end, so a request refused earlier leaves it alone.
std::expected<ImageAnalysisAnswer, InputError> analyze_image(CoreSession& session, const Json& request) {
  if (!request.is_object()) return pixel_input::fail("Expected an image analysis object.");
  const Json* parameters = json_read::find(request, "parameters");
  const Json* controls = json_read::find(request, "paletteControls");
  if (controls == nullptr || !controls->is_object())
    return pixel_input::fail("Image analysis requires explicit paletteControls.");
  const Json no_parameters;
  // Both arms are const lvalues, so this refers to the request's own object without a copy.
  // no_parameters has to be a named local for that, and must live as long as params.
  const Json& params = parameters ? *parameters : no_parameters;
  if (!is_boolean(json_read::find(params, "shadowing")) || !is_boolean(json_read::find(params, "clusterColors")))
    return pixel_input::fail("Image analysis requires explicit shadowing and clusterColors switches.");
  const auto width = unsigned_integer(json_read::find(request, "width"));
  const auto height = unsigned_integer(json_read::find(request, "height"));
  if (!width || !height || *width >= kInt32Limit || *height >= kInt32Limit)
    return pixel_input::fail("Region dimensions must be positive int32 values with an int32 pixel count.");
  const Json* bgra = json_read::find(request, "bgra");
  if (bgra == nullptr || !bgra->is_array()) return pixel_input::fail("Expected BGRA byte pixels.");
  std::vector<std::uint8_t> pixels;
  pixels.reserve(bgra->size());  // bounded by the request's own array
  // 0 and 255 pass, while -1, 256 and 2.5 end the request, so the narrowing cast below loses
  // nothing.
  for (const Json& element : *bgra) {
    const auto byte = unsigned_integer(&element);
    if (!byte || *byte > 255) return pixel_input::fail("Expected BGRA byte pixels.");
    pixels.push_back(static_cast<std::uint8_t>(*byte));
  }
  const Json* has_alpha = json_read::find(request, "hasAlpha");
  if (!is_boolean(has_alpha))
    return pixel_input::fail("Decoded image preparation requires an explicit hasAlpha boolean.");
  const auto mode = unsigned_integer(json_read::find(request, "mode"));
  const auto amount = unsigned_integer(json_read::find(request, "amount"));
  if (!mode || !amount || *mode > 3 || *amount > 3)
    return pixel_input::fail("Image preparation requires explicit mode and amount from 0 through 3.");
  const Json* extension = json_read::find(request, "extension");
  if (extension == nullptr || !extension->is_string())
    return pixel_input::fail("Image classification requires an explicit extension string.");

  // Preparation runs before the palette controls are read, so an image it refuses is reported
  // ahead of a bad "connected". The casts keep their values because negatives were refused above.
  auto state = image_pipeline::prepare_image_state(
      static_cast<std::uint64_t>(*width), static_cast<std::uint64_t>(*height), pixels, has_alpha->get<bool>(),
      static_cast<std::uint32_t>(*mode), static_cast<std::uint32_t>(*amount), params);
  if (!state) return std::unexpected(state.error());
  const Json* connected = json_read::find(*controls, "connected");
  if (!is_boolean(connected)) return pixel_input::fail("connected must be boolean.");

  PaletteControls settings;
  settings.width = static_cast<std::uint64_t>(*width);
  settings.height = static_cast<std::uint64_t>(*height);
  // Bins that are no integer count as 0, which the palette analysis refuses
  // with its own sentence; so does a count beyond 32 bits.
  const auto bins = unsigned_integer(json_read::find(*controls, "bins"));
  // The clamp comes before the cast: 4294967297 would otherwise wrap to 1 and pass for a real bin
  // count, whereas here it becomes 4294967295.
  settings.bins =
      bins ? static_cast<std::uint32_t>(std::min<std::int64_t>(*bins, std::numeric_limits<std::uint32_t>::max())) : 0;
  settings.use_26_connected_peaks = connected->get<bool>();
  settings.anti_alias = false;  // the classification decides
  settings.cost_per_color = json_read::number_or_nan(*controls, "costPerColor");
  // Unlike the cost above, the two edge weights are read from the parameters object, not from
  // paletteControls.
  settings.edge_weight_scale = json_read::number_or_nan(params, "EdgeImage::edge_weight_scale");
  settings.edge_weight_floor = json_read::number_or_nan(params, "EdgeImage::edge_weight_floor");

  ImageAnalysisAnswer answer;
  // The services write into answer.palettes, so answer is declared first and must stay in place
  // until the run has ended.
  const image_pipeline::PipelineServices services = recording_services(answer.palettes);
  auto analysed = image_pipeline::analyze_prepared_image(session, std::move(*state), params,
                                                         extension->get_ref<const std::string&>(), settings, services);
  if (!analysed) return std::unexpected(analysed.error());
  // Only the image is assigned here; the palettes were already recorded during the run.
  answer.image = std::move(*analysed);
  return answer;
}

// Joins two parallel lists by index: the recorded palettes and the recommendation scores of the
// analysed image.
Json analysis_json(const ImageAnalysisAnswer& answer) {
  const AnalyzedImage& image = answer.image;
  Json out = Json::object();
  Json classification = Json::object();
  classification["label"] = image.analysis.label;
  classification["imageType"] = static_cast<std::uint64_t>(image.analysis.image_type);
  classification["quality"] = static_cast<std::uint64_t>(image.analysis.quality);
  out["imageClassification"] = std::move(classification);
  // Read from the parameters the analysis returned, not from those of the request.
  const Json* code = json_read::find(image.parameters, "Shared::image_type_code");
  out["imageTypeCode"] = code ? *code : Json(nullptr);
  const Json* anti_alias = json_read::find(image.parameters, "Shared::is_anti_aliased");
  // False only for a number equal to 0. A missing entry, a 1 and even a JSON false, which is not a
  // number, all give true.
  out["antiAlias"] = !(anti_alias && anti_alias->is_number() && anti_alias->get<double>() == 0.0);
  // The size of the working image, which may be a reduced form of the source.
  out["width"] = static_cast<std::uint64_t>(image.working.width);
  out["height"] = static_cast<std::uint64_t>(image.working.height);
  Json palette_classification = Json::object();
  palette_classification["label"] = image.palette.classification.label;
  palette_classification["mode"] = static_cast<std::uint64_t>(image.palette.classification.mode);
  palette_classification["colorCount"] = static_cast<std::uint64_t>(image.palette.classification.color_count);
  out["paletteClassification"] = std::move(palette_classification);
  // Created as an array up front, so a result without candidates is written as [] and not as null.
  Json candidates = Json::array();
  // The shorter list sets the count, so the index is valid in both: 11 palettes with 9 scores give
  // 9 candidates.
  const std::size_t count = std::min(answer.palettes.size(), image.recommendation_scores.size());
  for (std::size_t i = 0; i < count; ++i) {
    const AnalyzedPalette& p = answer.palettes[i];
    Json candidate = Json::object();
    candidate["colorCount"] = static_cast<std::uint64_t>(p.color_count);
    Json channels = Json::array();
    for (float v : p.palette) channels.push_back(float_json(v));
    candidate["palette"] = std::move(channels);
    Json weights = Json::array();
    for (double w : p.weights) weights.push_back(double_json(w));
    candidate["weights"] = std::move(weights);
    candidate["error"] = float_json(p.error);
    candidate["colorCost"] = float_json(p.color_cost);
    candidate["recommendationScore"] = float_json(image.recommendation_scores[i]);
    candidates.push_back(std::move(candidate));
  }
  out["candidates"] = std::move(candidates);
  out["randomState"] = static_cast<std::uint64_t>(image.random_state);
  return out;
}

std::expected<PreparedImage, InputError> prepare_original_image(std::uint64_t width, std::uint64_t height,
                                                                std::span<const std::uint8_t> pixels, bool has_alpha) {
  // Mode and amount are fixed at 0 for every caller, and the thread count keeps its default of one
  // per hardware thread.
  return image_pipeline::prepare_decoded_source(width, height, pixels, has_alpha, 0, 0);
}

namespace {

// The frame every stage request shares: the settings are read first, the
// stage runs with them, and the answer is the document's snapshot.
template <typename Stage>
std::expected<DocumentSnapshot, InputError> stage_request(ImageDocument& document, const Json& settings,
                                                          Stage&& stage) {
  // Settings that cannot be read end the request before the stage has touched the document.
  auto read = read_document_settings(settings);
  if (!read) return std::unexpected(read.error());
  // The parsed settings are moved into the stage, so they must not be used after this line. The
  // snapshot is taken only once the stage has succeeded.
  if (auto done = stage(std::move(*read)); !done) return std::unexpected(done.error());
  return document.snapshot();
}

}  // namespace

std::expected<DocumentSnapshot, InputError> analyze(ImageDocument& document, const Json& settings,
                                                    const ProgressObserver* observer) {
  return stage_request(document, settings, [&](DocumentSettings read) -> std::expected<void, InputError> {
    // The range is read from the raw JSON, after the settings have parsed, so a settings error is
    // reported before a range error.
    auto range = ImageDocument::palette_range(settings);
    if (!range) return std::unexpected(range.error());
    return document.analyze_settings(std::move(read), range->first, range->second, observer);
  });
}

std::expected<DocumentSnapshot, InputError> segment(ImageDocument& document, const Json& settings,
                                                    const ProgressObserver* observer) {
  return stage_request(document, settings, [&](DocumentSettings read) {
    // Stays empty when the entry is missing or not a string; neither case is an error here.
    std::optional<std::string> encoding;
    if (const Json* e = json_read::find(settings, "paletteEncoding"); e && e->is_string())
      encoding = e->get<std::string>();
    return document.segment_settings(std::move(read), std::move(encoding), observer);
  });
}

std::expected<DocumentSnapshot, InputError> smooth(ImageDocument& document, const Json& settings,
                                                   const ProgressObserver* observer) {
  // Capturing by reference is fine because the frame calls the lambda before it returns and does
  // not keep it.
  return stage_request(document, settings,
                       [&](DocumentSettings read) { return document.smooth_settings(std::move(read), observer); });
}

std::expected<DocumentSnapshot, InputError> fit(ImageDocument& document, const Json& settings,
                                                const ProgressObserver* observer) {
  return stage_request(document, settings,
                       [&](DocumentSettings read) { return document.fit_settings(std::move(read), observer); });
}

std::expected<AutomaticOutcome, InputError> run_automatic(ImageDocument& document, const Json& request) {
  return document.run_automatic_with_observers(request, nullptr, nullptr);
}

std::expected<AutomaticOutcome, InputError> run_automatic_with_observer(ImageDocument& document, const Json& request,
                                                                        const ProgressObserver& observer) {
  // The observer is passed on by address, so it must stay alive for the whole run.
  return document.run_automatic_with_observers(request, &observer, nullptr);
}

std::expected<std::vector<float>, InputError> preview_palette(ImageDocument& document, const Json& settings,
                                                              std::int64_t color_count) {
  // Checked before the narrowing cast and before the count is used as an index below.
  if (color_count < 2 || color_count > 24) return pixel_input::fail("Choose 2 to 24 colors.");
  auto read = read_document_settings(settings);
  if (!read) return std::unexpected(read.error());
  const auto n = static_cast<std::uint32_t>(color_count);
  // A reference to the document's live state, not a copy.
  const DocumentSnapshot& current = document.live_snapshot();
  std::vector<float> palette;
  // A stored palette is reused only if this count has been completed and the palette key of the
  // given settings equals the one it was made with. If 5 colours are done but the key differs, 5
  // is computed again.
  if (current.completed.at(n) && document_palette_key(*read) == current.stage_keys.palette) {
    palette = ImageDocument::selected_palette(current.palettes, n);
  } else {
    if (current.source.width == 0) return pixel_input::fail("Open an image first.");
    // A scratch document on the same random cell: the preview draws from the
    // session like any palette run, but the document's own results stay.
    ImageDocument scratch(document.session());
    // The scratch document takes over the thread count, and its source must be installed before
    // the analysis.
    if (auto threads = scratch.set_threads(document.threads()); !threads) return std::unexpected(threads.error());
    scratch.install_source(current.source, document.shadow_control().value_or(0));
    // Using n as both ends of the range computes just this one count. The settings are cloned
    // because palette_mode is still needed below.
    if (auto done = scratch.analyze_settings(read->clone(), n, n, nullptr); !done) return std::unexpected(done.error());
    palette = ImageDocument::selected_palette(scratch.live_snapshot().palettes, n);
  }
  // Reached by both branches, so a reused palette is remembered just like a newly computed one.
  document.remember_generated_palette(read->palette_mode, palette);
  return palette;
}

}  // namespace quillory::request_interface
