/*
 * Performs the two kinds of export. A vector export hands the whole write to the document, while a
 * bitmap export gathers document state into one input, renders it to bytes in memory and only then
 * writes the file. Both answer with an Error on failure, and the bitmap path turns the renderer's
 * own error into its display text.
 */
#include "gui/worker/worker_exports.h"

#include <new>
#include <utility>
#include <vector>

#include "engine/batch/batch_configuration.h"
#include "engine/output/raster/bitmap_export.h"
#include "gui/worker/engine_observers.h"

namespace quillory::gui::engine_worker {

std::expected<void, Error> export_vector(ImageDocument& document, const std::filesystem::path& target,
                                         const Json& options, const CancelFlag& cancel, Sender<jobs::Event>& events,
                                         const std::optional<ReferenceDevice>& device) {
  // Options are parsed first, so bad ones fail before the save is started.
  auto read = batch_configuration::read_save_options(options);
  if (!read) return std::unexpected(read.error());
  SaveEnvironment environment;
  if (target.extension() == ".emf") environment.reference_device = device;
  const SaveProgressObserver progress = export_progress_observer(cancel, events);
  // The save writes beside the target and moves the file into place: the
  // user's file is never truncated by an export that then fails.
  return document.save(target, SavePlacement::replace_existing, *read, environment, &progress);
}

std::expected<void, Error> export_bitmap(ImageDocument& document, const std::filesystem::path& target,
                                         std::string_view format, double scale, bool flatten, const CancelFlag& cancel,
                                         const bitmap_export::BitmapWriteWatch* watch) {
  const BackgroundSnapshot background = document.background_state();
  std::vector<std::int64_t> hidden;
  hidden.reserve(background.marked.size());
  for (std::uint64_t id : background.marked) hidden.push_back(static_cast<std::int64_t>(id));
  const std::optional<FittedGeometry> geometry = document.presentation_geometry();
  const DocumentSnapshot& state = document.live_snapshot();

  BitmapExportInput input;
  input.hidden_regions = hidden;
  // Points into the local optional, which must therefore outlive the rendering call. Null means
  // the document has no presentation geometry to offer.
  input.geometry = geometry ? &*geometry : nullptr;
  input.source_width = static_cast<std::int64_t>(state.source.width);
  input.source_height = static_cast<std::int64_t>(state.source.height);
  // The number of edits is the number of entries on the undo list.
  input.background_edits = static_cast<std::int64_t>(background.undo.size());
  input.background_mode = state.settings.background_mode;
  input.source_alpha = document.source_alpha_type();

  // Rendering is not given the cancel flag, so it is checked on both sides: a request made during
  // rendering takes effect once the bytes are done and before the file write begins.
  if (cancel->load()) return std::unexpected(cancelled_error());
  auto parsed = BitmapFormat::from_str(format);
  if (!parsed) return pixel_input::fail(parsed.error().display());
  // Starts out as an error, so an empty buffer cannot pass for a rendered image.
  std::expected<std::vector<std::uint8_t>, BitmapExportError> bytes = std::unexpected(BitmapExportError{});
  // Running out of memory while rendering becomes an ordinary error result instead of an exception
  // leaving this function.
  try {
    bytes = bitmap_export::export_bitmap(input, BitmapExportOptions{scale, *parsed, flatten});
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory_error());
  }
  if (!bytes) return pixel_input::fail(bytes.error().display());
  if (cancel->load()) return std::unexpected(cancelled_error());
  // The write gets the bare flag pointer, which it can consult while this call's shared owner
  // keeps the flag alive.
  return bitmap_export::write_bitmap_file(target, *bytes, cancel.operator->(), watch);
}

}  // namespace quillory::gui::engine_worker
