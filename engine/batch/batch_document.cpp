/*
 * Drives one ImageDocument through a batch, file by file. run_batch_load lays the batch controls
 * over the document's settings, resets the document, then reads, decodes, prepares and installs
 * the file. run_batch_image_with_observers then runs the stages on that source, settling the
 * automatic choices before segmentation starts. Both get their settings from batch_settings, and
 * errors come back as values; only settings that fail to read back throw.
 */
#include "engine/batch/batch_document.h"

#include <array>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "engine/batch/batch_queue.h"
#include "engine/core/broken_invariant.h"
#include "engine/core/platform.h"
#include "engine/decode/image_input.h"
#include "engine/document/automatic_run.h"
#include "engine/document/image_pipeline.h"

namespace quillory {
namespace {

// The wording repeats the limit in kMaxBatchInputBytes, so the two must change together.
constexpr std::string_view kTooLarge =
    "Image file is larger than 1 GiB; batch processing reads at most 1 GiB per file.";
constexpr std::string_view kNoMemory = "Not enough memory to load this image.";

// The ten document controls the batch controls impose on every file.
constexpr std::array<const char*, 10> kAdvancedKeys = {
    "sensitivity",   "antiAlias",  "complexity",    "minimumPixels",   "artifactRejection",
    "clusterColors", "smoothness", "detectCorners", "curveComplexity", "smoothingAntiAlias"};

// The size is asked first, so that an oversized file is refused without being read. A file of
// exactly 1 GiB still passes.
std::expected<std::vector<std::uint8_t>, InputError> read_input(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return pixel_input::fail(error.message());
  if (size > kMaxBatchInputBytes) return pixel_input::fail(kTooLarge);
  auto bytes = platform::read_file(path);
  if (!bytes) return pixel_input::fail(bytes.error().message());
  // The file may have grown since its size was asked.
  if (bytes->size() > kMaxBatchInputBytes) return pixel_input::fail(kTooLarge);
  // Without the move the whole file, up to 1 GiB, would be copied into the result.
  return std::move(*bytes);
}

// The stage observer, then the end of the stage's share of the tracing.
std::expected<void, InputError> observe(const AutomaticStageObserver* stages, ImageDocument& document, Stage stage,
                                        const TaskResult& result, const AutomaticSelection& selection,
                                        const ProgressReporter& whole) {
  // Both a null pointer and an empty observer mean that nobody listens; the stage's progress is
  // reported all the same.
  if (stages && *stages) {
    auto answer = (*stages)(stage_name(stage), result, selection);
    // A cancelling answer is also passed to the document, so that it knows of the request and not
    // just the caller who gets the error.
    if (!answer && answer.error().cancelled()) document.request_cancel();
    if (!answer) return answer;
  }
  return automatic_run::stage_share(whole, stage).report(1.0);
}

}  // namespace

DocumentSnapshot BatchDocument::snapshot() const {
  DocumentSnapshot snapshot = document_.snapshot();
  // The document knows nothing of a load that failed out here, so its status is overridden in the
  // copy; the next load sets the flag anew.
  if (failed_load_) snapshot.status = 1;
  return snapshot;
}

// Starts from the live settings and overwrites them as JSON, so the result passes the same reader
// as any other document settings. The document itself is not changed.
std::expected<DocumentSettings, InputError> BatchDocument::batch_settings(const BatchControls& controls) const {
  Json settings = document_.live_snapshot().settings.to_json();
  const Json defaults = DocumentSettings{}.to_json();
  for (const char* key : kAdvancedKeys) {
    const Json* given = json_read::find(controls.overrides, key);
    // A key the controls leave out goes back to the default, not to the live value; otherwise one
    // file's settings could carry over into the next.
    settings[key] = given ? *given : defaults.at(key);
  }
  settings["advanced"] = controls.advanced;
  settings["category"] = controls.category;
  settings["quality"] = controls.quality;
  settings["paletteMode"] = controls.palette_mode;
  settings["backgroundMode"] = controls.background_mode;
  Json palette = Json::array();
  // Widening a float to double is exact, so the channels keep their values on the way through
  // JSON.
  for (float channel : controls.palette) palette.push_back(static_cast<double>(channel));
  settings["palette"] = std::move(palette);
  settings["background"] = Json::array({1.0, 1.0, 1.0, 1.0});
  return read_document_settings(settings);
}

std::expected<BatchImageInfo, InputError> BatchDocument::run_batch_load(const Json& controls,
                                                                        std::string_view base_directory,
                                                                        std::string_view source,
                                                                        std::int32_t type_code) {
  auto read = read_batch_controls(controls);
  if (!read) return std::unexpected(read.error());
  auto settings = batch_settings(*read);
  if (!settings) return std::unexpected(settings.error());
  auto loaded = load(*settings, base_directory, source, type_code);
  // Set on success as well as failure, so a good file clears the mark left by a bad one before it.
  failed_load_ = !loaded.has_value();
  return loaded;
}

std::expected<BatchImageInfo, InputError> BatchDocument::load(const DocumentSettings& settings,
                                                              std::string_view base_directory, std::string_view source,
                                                              std::int32_t type_code) {
  const auto install = [this](const DocumentSettings& installed) {
    // Settings read by the document's own reader read again unchanged.
    if (auto committed = document_.commit_settings(installed.to_json()); !committed) {
      // The settings came out of read_document_settings, so a refusal here is a programming error
      // and not a fault of the file.
      throw BrokenInvariant("batch settings read back unchanged");
    }
  };
  // A document that already holds a source takes the new settings before the reset; an empty one
  // gets them only once its source is installed.
  if (document_.live_snapshot().source.width != 0) install(settings);
  reset_with_empty_palette();

  // One file's memory is that file's problem: a file that cannot be held in
  // memory fails like a damaged one and the run goes on with the next.
  try {
    auto bytes = read_input(batch_queue::absolute(base_directory, source));
    if (!bytes) return std::unexpected(bytes.error());
    auto decoded = image_input::decode_image(*bytes);
    if (!decoded) return std::unexpected(decoded.error());
    BatchImageInfo info{std::string(decoded->format), decoded->has_alpha};
    // The encoded file is no longer needed once decoded. It is released before preparation
    // allocates its own buffers, to keep the peak memory down; clear alone would keep the
    // capacity.
    bytes->clear();
    bytes->shrink_to_fit();
    auto prepared = image_pipeline::prepare_decoded_source(decoded->width, decoded->height, decoded->pixels,
                                                           decoded->has_alpha, 0, 0, document_.threads());
    if (!prepared) return std::unexpected(prepared.error());
    // The decoded pixels go for the same reason, now that the prepared source stands on its own.
    decoded->pixels.clear();
    decoded->pixels.shrink_to_fit();
    document_.install_source(std::move(*prepared), type_code);
    // Needed even if the settings were installed above, because reset_with_empty_palette has
    // emptied the palette since.
    install(settings);
    return info;
  } catch (const std::bad_alloc&) {
    // Memory can run out at any step of the block, even after the source went in, so the document
    // is emptied again before the failure is returned.
    document_.reset();
    return pixel_input::fail(kNoMemory);
  }
}

// Works on a copy of the live settings: only the palette is emptied, and the copy is committed
// before the reset.
void BatchDocument::reset_with_empty_palette() {
  DocumentSettings emptied = document_.live_snapshot().settings;
  emptied.palette.clear();
  if (auto committed = document_.commit_settings(emptied.to_json()); !committed) {
    throw BrokenInvariant("document settings read back unchanged");
  }
  document_.reset();
}

// `choice` keeps what the user asked for, while `settings` takes the resolved values as the stages
// answer. Later conditions test one or the other on purpose.
std::expected<BatchTracing, InputError> BatchDocument::run_batch_image_with_observers(
    const Json& controls, const ProgressObserver* progress, const AutomaticStageObserver* stages,
    const ProgressReporter& whole) {
  const auto share = [&](Stage stage) { return automatic_run::stage_share(whole, stage); };
  auto read = read_batch_controls(controls);
  if (!read) return std::unexpected(read.error());
  const BatchControls& choice = *read;
  const Json* extension = json_read::find(controls, "extension");
  if (!extension || !extension->is_string())
    return pixel_input::fail("Batch image processing requires an extension string.");
  auto batch = batch_settings(choice);
  if (!batch) return std::unexpected(batch.error());
  DocumentSettings settings = std::move(*batch);
  const std::uint8_t alpha_type = document_.source_alpha_type();

  // Classification only answers the choices left to it.
  const bool classify = !choice.advanced && (choice.category == 3 || choice.quality == 3 || choice.palette_mode == 3);
  if (classify) {
    // The extension goes into this request only; `settings` stays free of it for the later stages.
    Json request = settings.to_json();
    request["extension"] = *extension;
    auto classified =
        document_.run_task(stage_name(Stage::classification), request, nullptr, share(Stage::classification));
    if (!classified) return std::unexpected(classified.error());
    // A stage can return a result and still have been cancelled: status 2 in its snapshot is
    // turned into the error here.
    if (classified->snapshot.status == 2) return std::unexpected(cancelled_error());
    const AutomaticSelection selection{std::nullopt, settings, 0};
    if (auto told = observe(stages, document_, Stage::classification, *classified, selection, whole); !told)
      return std::unexpected(told.error());
    const DocumentClassification& found = document_.live_snapshot().classification;
    // Only choices left at 3 are replaced. With category 1 and quality 3, the category stays 1 and
    // the quality comes from the classification.
    if (choice.category == 3) settings.category = found.category;
    if (choice.quality == 3) settings.quality = found.quality;
    if (choice.palette_mode == 3) settings.palette_mode = found.palette_mode;
  }

  // Transparency is kept only where it is a cut-out: artwork with blending
  // whose alpha is all or nothing.
  const std::int32_t background = alpha_type == 1 && settings.category == 1 ? 1 : 0;
  if (!choice.advanced && choice.background_mode == 3) {
    settings.background_mode = background;
    settings.background = {1.0f, 1.0f, 1.0f, static_cast<float>(background)};
  }

  // Observers of the palette stage see this selection with no colour count yet; the count and the
  // palette are added after that stage has been reported.
  AutomaticSelection selection{std::nullopt, settings, background};
  // This tests the requested mode, not the resolved one: a choice of 3 that classification turned
  // into 2 still runs the palette stage, while a requested 2 skips it.
  const bool find_palette = choice.advanced ? choice.palette_mode == 1 : choice.palette_mode != 2;
  if (find_palette) {
    Json request = settings.to_json();
    // Advanced settings ask for exactly one size, so a count of 6 searches 6 to 6; otherwise sizes
    // 2 to 12 are analysed.
    request["lower"] = choice.advanced ? choice.color_count : 2;
    request["upper"] = choice.advanced ? choice.color_count : 12;
    auto analysed = document_.run_task(stage_name(Stage::palette), request, progress, share(Stage::palette));
    if (!analysed) return std::unexpected(analysed.error());
    if (auto told = observe(stages, document_, Stage::palette, *analysed, selection, whole); !told)
      return std::unexpected(told.error());

    // The requested count stands for advanced settings and for a fixed palette with a count of its
    // own: mode 1 with 8 colours stays at 8.
    std::uint32_t count = static_cast<std::uint32_t>(choice.color_count);
    if (!choice.advanced) {
      if (settings.palette_mode == 0) {
        count = 2;
        // Two colours may grow to more only if both the mode and the count were left automatic; an
        // explicit two-colour choice stays at 2.
        if (choice.color_count == 0 && choice.palette_mode == 3) {
          if (auto promoted = ImageDocument::promote_automatic_two_color_palette(document_.analyses(), settings)) {
            count = static_cast<std::uint32_t>(*promoted);
          }
        }
      } else if (choice.palette_mode != 1 || choice.color_count == 0) {
        // Reached when the size is open, for example mode 1 with count 0. Without a candidate
        // there is no palette to trace with, so the file fails.
        const auto minimum = document_.minimum_palette();
        if (!minimum) return pixel_input::fail("Batch palette selection found no eligible candidate.");
        count = *minimum;
      }
    }
    settings.palette = ImageDocument::selected_palette(document_.live_snapshot().palettes, count);
    document_.remember_generated_palette(settings.palette_mode, settings.palette);
    selection.color_count = count;
  }
  // The copy in `selection` predates the chosen palette, so it is refreshed before the remaining
  // stages are reported.
  selection.settings = settings;

  // All three stages get the same settings, and the first error, cancellation or refusing observer
  // ends the run before the next stage starts.
  for (const Stage stage : {Stage::segmentation, Stage::smoothing, Stage::fitting}) {
    auto result = document_.run_task(stage_name(stage), settings.to_json(), progress, share(stage));
    if (!result) return std::unexpected(result.error());
    if (result->snapshot.status == 2) return std::unexpected(cancelled_error());
    if (auto told = observe(stages, document_, stage, *result, selection, whole); !told)
      return std::unexpected(told.error());
  }
  // The colour count is empty here when the palette stage did not run.
  return BatchTracing{selection.color_count, settings, background, alpha_type, document_.snapshot()};
}

}  // namespace quillory
