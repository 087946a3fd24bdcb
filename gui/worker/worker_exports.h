#pragma once
// The worker's two ways of putting the traced result on disk: a vector file
// through the document's save, the format chosen by the target's extension,
// and a bitmap rendered by the engine and written through a temporary file
// beside the target. Both write beside the target and move the finished
// file into place, so a cancelled or failed export leaves an existing file
// as it was. Worker thread only.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/core/error.h"
#include "engine/core/json_read.h"
#include "engine/document/image_document.h"
#include "engine/output/raster/bitmap_file.h"
#include "gui/worker/channel.h"
#include "gui/worker/jobs.h"

namespace quillory::gui::engine_worker {

// The EMF reference device the window read from the screen: pixel width and
// height, millimetre width and height, and the size in thousandths of a millimetre.
using ReferenceDevice = std::array<std::int32_t, 6>;

// Saves the fitted result at `target` with the command's export options,
// reporting "Exporting" progress. An ".emf" target (lower case: extensions
// are matched exactly) is laid out against `device` when the window gave one.
// Failures: the options' sentence, the document's refusal or validation
// sentence, the cancellation error, "Cannot save {path}: {system text}" or
// "Export failed with status {n}.".
std::expected<void, Error> export_vector(ImageDocument& document, const std::filesystem::path& target,
                                         const Json& options, const CancelFlag& cancel, Sender<jobs::Event>& events,
                                         const std::optional<ReferenceDevice>& device);

// Renders the result at `scale` output pixels per source pixel and writes it
// as `format` ("bmp", "jpg"/"jpeg", "png", "tif"/"tiff"). `flatten` says the
// user agreed that transparency may be flattened. `watch` sees the write's
// steps (tests).
std::expected<void, Error> export_bitmap(ImageDocument& document, const std::filesystem::path& target,
                                         std::string_view format, double scale, bool flatten, const CancelFlag& cancel,
                                         const bitmap_export::BitmapWriteWatch* watch = nullptr);

}  // namespace quillory::gui::engine_worker
