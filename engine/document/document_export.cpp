// Saving the completed fitting result as a vector file.

#include <algorithm>
#include <new>
#include <string>

#include "engine/document/image_document.h"
#include "engine/output/format_table.h"
#include "engine/output/formats/emf.h"

namespace quillory {
namespace {

// Turns the completed fitting result into a vector file. The public save calls differ only in the
// placement and environment they pass, and all of them end in save_with_status, which checks its
// input, gathers document state and options into one OutputRequest and hands that to a vector_file
// writer. While the writer runs, its progress callback updates the snapshot, asks the observer and
// polls the cancel flag. The write status goes back into the snapshot, and save alone folds a
// status or file error into an InputError.
constexpr std::string_view kNoGeometry = "Document export needs completed fitted geometry.";
constexpr std::string_view kBadOptions = "Choose a valid layout, thinStroke/compact booleans and DXF curveMode.";

// The option bytes each writer acts on; any other value would silently mean
// one of these (a layout of 255 wrote the stacked layout), so it is refused.
bool valid_options(const ExportOptions& options) {
  // The check does not look at the path, so one bad field refuses the save even for a format that
  // has no use for it. A curve_mode of 2 passes and 3 is refused.
  return options.thin_stroke <= 1 && options.compact <= 1 && options.layout <= kLayoutGroupedCutouts &&
         options.curve_mode <= 2;
}

}  // namespace

// Failure comes in two layers. The unexpected side carries refusals, cancellation, writer errors
// and lack of memory; a returned value can still hold a status other than kWriteOk or a file
// error, so callers must look at both.
ImageDocument::SaveResult ImageDocument::save_with_status(const std::filesystem::path& path, SavePlacement placement,
                                                          const ExportOptions& options,
                                                          const SaveEnvironment& environment,
                                                          const SaveProgressObserver* observer) {
  // Both refusals come before begin_task and the first write to the snapshot, so a refused call
  // leaves the document as it was.
  if (!snapshot_.fitting || !snapshot_.fitting->completed) return pixel_input::fail(kNoGeometry);
  if (!valid_options(options)) return pixel_input::fail(kBadOptions);
  try {
    // Held apart from the document: the observer may run code that touches
    // the document. A held copy of the result shares it; only straightened
    // colours need a geometry of their own.
    const SharedValue<DocumentFitting> fitting = snapshot_.fitting;
    std::optional<FittedGeometry> straightened;
    if (premultiplied_colors_) straightened = presentation_geometry();
    // The request keeps only a pointer to this geometry. Both possible owners, straightened and
    // the held fitting, are locals declared outside the write, so they outlive it.
    const FittedGeometry& presented = straightened ? *straightened : fitting->geometry;
    begin_task();
    const BackgroundSnapshot background = background_editor_.snapshot();
    std::vector<std::int64_t> hidden;
    hidden.reserve(background.marked.size());
    for (std::uint64_t r : background.marked) hidden.push_back(static_cast<std::int64_t>(r));
    // The writers get the marked regions in ascending order whatever order the snapshot gives: 7,
    // 2, 5 becomes 2, 5, 7. With nothing marked the list is empty.
    std::sort(hidden.begin(), hidden.end());

    OutputRequest request;
    request.output_size = environment.output_size;
    request.geometry = &presented;
    request.hidden_regions = hidden;
    request.source_width = snapshot_.source.width;
    request.source_height = snapshot_.source.height;
    request.thin_stroke = options.thin_stroke;
    request.layout = options.layout;
    request.eps = EpsOptions{environment.creation_date, options.compact};
    request.dxf_palette = presentation_palette();
    request.reference_device = environment.reference_device;
    // EMF files are laid out against a display; without one from the caller
    // the platform's reference display (a fixed default until the window
    // reports its screen) stands in.
    if (!request.reference_device && format_table::from_path(path.native()) == Format::emf) {
      // A device supplied by the caller takes precedence, and other formats never ask for the
      // display. If the lookup fails, the save ends before a writer is called.
      auto device = emf::EmfDevice::current_display();
      if (!device) return pixel_input::fail(device.error());
      request.reference_device = device->values();
    }
    request.curve_mode = options.curve_mode;

    // The writers speak in sentences; whether the sentence that stopped them
    // was a cancellation is remembered here, never read back from its text.
    bool cancelled = false;
    // The percentage is stored before the observer is called, so an observer that reads the
    // document sees the current value. An error returned from here is handed to the writer.
    const VectorProgress progress = [&](std::int32_t percent) -> std::expected<void, std::string> {
      snapshot_.progress = percent;
      if (observer && *observer) {
        if (auto answer = (*observer)(percent); !answer) {
          // Other observer errors leave cancelled false, so they surface below as the writer's
          // error rather than as a cancellation.
          if (answer.error().cancelled()) {
            cancel_flag_.request_stop();
            cancelled = true;
          }
          return std::unexpected(answer.error().message);
        }
      }
      // Polled after the observer, so a stop requested during its call takes effect in the same
      // report even if it answered with success.
      if (cancel_flag_.stop_requested()) {
        cancelled = true;
        return std::unexpected(std::string(kCancelledMessage));
      }
      return {};
    };
    // The callback refers to locals of this function, so the writer must be finished with it on
    // return.
    auto written = placement == SavePlacement::keep_existing
                       ? vector_file::write_vector_file_safely(path, request, progress)
                       : vector_file::write_vector_file_admitted(path, request, true, progress);
    if (!written) {
      // The flag counts only when the write failed; a writer that still completes keeps its
      // result.
      if (cancelled) return std::unexpected(cancelled_error());
      return std::unexpected(written.error());
    }
    snapshot_.status = static_cast<std::uint32_t>(written->status);
    return *written;
  } catch (const std::bad_alloc&) {
    // Covers the preparation and the writer alike; other exceptions pass through to the caller.
    return std::unexpected(out_of_memory_error());
  }
}

std::expected<void, InputError> ImageDocument::save(const std::filesystem::path& path, SavePlacement placement,
                                                    const ExportOptions& options, const SaveEnvironment& environment,
                                                    const SaveProgressObserver* observer) {
  auto written = save_with_status(path, placement, options, environment, observer);
  if (!written) return std::unexpected(written.error());
  // The file error is tested before the status because its message can name the path and the
  // cause, where the status gives only a number.
  if (written->error) {
    return std::unexpected(
        io_error("Cannot save " + path.string() + ": " + written->error->message(), *written->error));
  }
  if (written->status != kWriteOk) {
    return std::unexpected(
        Error(ErrorKind::unsupported, "Export failed with status " + std::to_string(written->status) + "."));
  }
  return {};
}

ImageDocument::SaveResult ImageDocument::save_vector_file_impl(const std::filesystem::path& path,
                                                               const ExportOptions& options,
                                                               const SaveEnvironment& environment, bool replace,
                                                               bool safely, const SaveProgressObserver* observer) {
  // safely outweighs replace: with both true the existing file is kept. Only replace without
  // safely selects replacement.
  const SavePlacement placement = !safely && replace ? SavePlacement::replace_existing : SavePlacement::keep_existing;
  return save_with_status(path, placement, options, environment, observer);
}

ImageDocument::SaveResult ImageDocument::save_vector_file(const std::filesystem::path& path,
                                                          const ExportOptions& options,
                                                          const SaveProgressObserver* observer) {
  // With no environment from the caller, a default SaveEnvironment supplies the output size,
  // creation date and reference device.
  return save_with_status(path, SavePlacement::replace_existing, options, SaveEnvironment{}, observer);
}

ImageDocument::SaveResult ImageDocument::save_vector_file_safely(const std::filesystem::path& path,
                                                                 const ExportOptions& options,
                                                                 const SaveProgressObserver* observer) {
  return save_with_status(path, SavePlacement::keep_existing, options, SaveEnvironment{}, observer);
}

ImageDocument::SaveResult ImageDocument::save_vector_file_admitted(const std::filesystem::path& path,
                                                                   const ExportOptions& options,
                                                                   const SaveEnvironment& environment, bool replace,
                                                                   const SaveProgressObserver* observer) {
  return save_with_status(path, replace ? SavePlacement::replace_existing : SavePlacement::keep_existing, options,
                          environment, observer);
}

ImageDocument::SaveResult ImageDocument::save_vector_file_with_environment(const std::filesystem::path& path,
                                                                           const ExportOptions& options,
                                                                           const SaveEnvironment& environment,
                                                                           const SaveProgressObserver* observer) {
  // Replacement is fixed here; a caller with its own environment who must keep an existing file
  // uses save_vector_file_admitted with replace false.
  return save_with_status(path, SavePlacement::replace_existing, options, environment, observer);
}

}  // namespace quillory
