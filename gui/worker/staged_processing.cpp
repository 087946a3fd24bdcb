/*
 * Carries one settings object through an optional palette step and then the document stages its
 * stage name stands for. The parameters object links the steps: the palette step writes its bounds
 * and colours into it, and the later stages and the final settings read the result. The caller's
 * colour count and fitting report are updated along the way, so an error in a later step can leave
 * them already changed.
 */
#include "gui/worker/staged_processing.h"

#include <array>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/core/broken_invariant.h"
#include "engine/core/pixel_input.h"

namespace quillory::gui::engine_worker {

namespace {

constexpr std::int64_t kTwoColors = 0;
constexpr std::int64_t kFixedColors = 1;

std::unexpected<Error> fail(std::string_view text) { return pixel_input::fail(text); }

// The document stages each accepted stage name runs after the palette step.
std::optional<std::span<const std::string_view>> document_stages(std::string_view stage) {
  // The arrays are static because the returned span only points at them. An empty span means a
  // known stage with nothing more to run, while no value means an unknown name.
  static constexpr std::array<std::string_view, 0> kPalette{};
  static constexpr std::array<std::string_view, 1> kSegmentation{"segmentation"};
  static constexpr std::array<std::string_view, 3> kFitting{"segmentation", "smoothing", "fitting"};
  static constexpr std::array<std::string_view, 2> kVectors{"smoothing", "fitting"};
  if (stage == "palette") return kPalette;
  if (stage == "segmentation") return kSegmentation;
  if (stage == "fitting") return kFitting;
  if (stage == "vectors") return kVectors;
  return std::nullopt;
}

bool is_non_empty_array(const Json* value) { return value != nullptr && value->is_array() && !value->empty(); }

// Decides whether colours must be computed first. The plain two-colour mode computes them even if
// a palette was supplied; advanced two-colour and fixed-colour modes keep a supplied non-empty
// palette. Other modes get one only when the palette stage itself is asked for, and the vectors
// stage never does.
bool palette_step_needed(std::string_view stage, std::int64_t mode, bool advanced, const Json& parameters) {
  if (stage == "palette") return true;
  if (stage == "vectors") return false;
  if (mode == kTwoColors && !advanced) return true;
  if ((mode == kTwoColors && advanced) || mode == kFixedColors) {
    return !is_non_empty_array(json_read::find(parameters, "palette"));
  }
  return false;
}

// Runs one document stage; a stage that ran but stopped on a cancel request
// is a cancellation, whatever it reports.
std::expected<TaskResult, Error> run_stage(ImageDocument& document, std::string_view stage, const Json& parameters,
                                           const ProgressObserver& progress) {
  auto result = document.run_task(stage, parameters, &progress);
  if (!result) return std::unexpected(result.error());
  if (result->ran && result->snapshot.status == 2) return std::unexpected(cancelled_error());
  return std::move(*result);
}

// The palette step: analyses the colour range, picks the slot and writes its
// palette into the parameters. Gives the colour count that then applies.
std::expected<std::int32_t, Error> palette_step(ImageDocument& document, std::int64_t mode, bool advanced,
                                                std::int32_t count, Json& parameters, std::int32_t& current_color_count,
                                                const ProgressObserver& progress) {
  std::int64_t lower = 2;
  std::int64_t upper = 12;
  // Two-colour mode pins the range to 2..2 and ignores any requested count, advanced or not.
  if (mode == kTwoColors) {
    upper = 2;
  } else if (advanced) {
    const Json* given = json_read::find(parameters, "count");
    const auto asked = given != nullptr && given->is_number_integer() ? json_read::integer_value(*given) : std::nullopt;
    if (!asked || *asked < 2 || *asked > 24) return fail("Choose a color count from 2 to 24.");
    // Equal bounds leave the analysis a single candidate: a count of 7 gives 7..7, while 1, 25 or
    // a missing count is refused before any stage runs.
    lower = upper = *asked;
  }
  parameters["lower"] = lower;
  parameters["upper"] = upper;
  if (auto ran = run_stage(document, "palette", parameters, progress); !ran) return std::unexpected(ran.error());
  // Recorded once the analysis has succeeded, before a slot is picked; a later stage that runs
  // replaces it with the count this step returns.
  current_color_count = count;

  const DocumentSnapshot& state = document.live_snapshot();
  // The scores are read after the run, so they belong to the bounds just written. The slot number
  // is itself a colour count and indexes both the scores and the palettes.
  const std::int64_t slot = choose_palette_slot(state.scores, lower, upper, advanced);
  const std::vector<float>& stored = state.palettes.at(static_cast<std::size_t>(slot));
  if (stored.empty()) return fail("Color analysis did not produce the selected palette.");

  // Slots keep alpha, red, green, blue; the settings want blue, green, red, alpha.
  std::vector<float> bgra;
  bgra.reserve(stored.size());
  // Takes whole groups of four only, so an incomplete tail is ignored. A stored 1.0, 0.2, 0.4, 0.6
  // becomes 0.6, 0.4, 0.2, 1.0.
  for (std::size_t i = 0; i + 4 <= stored.size(); i += 4) {
    bgra.insert(bgra.end(), {stored[i + 3], stored[i + 2], stored[i + 1], stored[i]});
  }
  const std::vector<float> palette = pixel_input::quantize_sixteen_bit_channels(bgra);
  Json channels = Json::array();
  // Widening a float to double is exact, so the JSON numbers hold the very values quantizing
  // returned.
  for (float channel : palette) channels.push_back(static_cast<double>(channel));
  parameters["palette"] = std::move(channels);
  parameters["paletteEncoding"] = "premultiplied";

  // The palette is read back through the ordinary settings reader, so the document remembers it in
  // the form the settings use. If that read fails, nothing is remembered.
  auto settings = read_document_settings(parameters);
  if (!settings) return std::unexpected(settings.error());
  document.remember_generated_palette(settings->palette_mode, settings->palette);
  // Advanced mode keeps the count it was given; otherwise the chosen slot becomes the count, so
  // slot 5 answers 5.
  return advanced ? count : static_cast<std::int32_t>(slot);
}

}  // namespace

std::int64_t choose_palette_slot(std::span<const float> scores, std::int64_t lower, std::int64_t upper, bool advanced) {
  // Lowest score wins; the comparison is strict, so ties keep the smaller
  // count and a NaN score never displaces anything.
  std::int64_t slot = lower;
  // With an upper bound of 2, or in advanced mode, no score is read at all. Otherwise the scores
  // must reach index upper. For bounds 2..4 and scores 0.5, 0.3, 0.3 at indexes 2 to 4, slot 3
  // replaces 2 and then survives the tie with 4. A NaN in the starting slot also stays, since
  // every comparison with it is false.
  if (!advanced && upper >= 3) {
    for (std::int64_t k = 3; k <= upper; ++k) {
      if (checked_at(scores, static_cast<std::size_t>(slot)) > checked_at(scores, static_cast<std::size_t>(k))) {
        slot = k;
      }
    }
  }
  return slot;
}

std::int32_t recommended_background_mode(const Json& parameters) {
  const Json* given = json_read::find(parameters, "recommendedBackgroundMode");
  if (given == nullptr || !given->is_number_integer()) return -1;
  const auto value = json_read::integer_value(*given);
  // The range is tested before the narrowing cast: 4294967297 would otherwise turn into mode 1.
  if (!value || *value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max())
    return -1;
  return static_cast<std::int32_t>(*value);
}

// The parameters are taken by value, so the keys added here do not show up in the caller's object.
std::expected<ProcessingOutcome, Error> process(ImageDocument& document, std::string_view stage, Json parameters,
                                                std::int32_t& current_color_count, FittingReport& fitting,
                                                const ProgressObserver& progress) {
  const Json* mode_value = json_read::find(parameters, "paletteMode");
  const auto mode =
      mode_value != nullptr && mode_value->is_number_integer() ? json_read::integer_value(*mode_value) : std::nullopt;
  if (!mode) return fail("Choose a color mode.");
  const Json* advanced_value = json_read::find(parameters, "advanced");
  // A missing or non-boolean value counts as not advanced, whereas a missing colour mode is an
  // error.
  const bool advanced = advanced_value != nullptr && advanced_value->is_boolean() && advanced_value->get<bool>();
  std::int32_t count = input_count(parameters, current_color_count);

  ProcessingOutcome outcome;
  if (palette_step_needed(stage, *mode, advanced, parameters)) {
    auto chosen = palette_step(document, *mode, advanced, count, parameters, current_color_count, progress);
    if (!chosen) return std::unexpected(chosen.error());
    count = *chosen;
    outcome.palette_generated = true;
  }

  const auto stages = document_stages(stage);
  if (!stages) return fail("Unknown processing stage: " + std::string(stage));
  for (std::string_view name : *stages) {
    auto result = run_stage(document, name, parameters, progress);
    if (!result) return std::unexpected(result.error());
    // A stage that reports it did not run leaves the caller's count as it was.
    if (result->ran) current_color_count = count;
    // Only the fitting stage replaces the report, so a palette or segmentation request keeps the
    // one from before.
    if (name == "fitting") fitting = fitting_report(*result);
  }

  // Read last, so that the outcome's settings include a palette generated above.
  auto settings = read_document_settings(parameters);
  if (!settings) return std::unexpected(settings.error());
  outcome.settings = std::move(*settings);
  outcome.color_count = count;
  outcome.recommended_background_mode = recommended_background_mode(parameters);
  return outcome;
}

}  // namespace quillory::gui::engine_worker
