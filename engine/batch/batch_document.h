#pragma once
// The document as a batch run drives it, file after file: the batch controls
// turned into one file's settings, the file loaded into a freshly reset
// document, and the automatic stages run with the batch's choices. Built
// over ImageDocument's public interface; the run holds its document in one
// of these for as long as it lasts.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/json_read.h"
#include "engine/core/pixel_input.h"
#include "engine/document/document_controls.h"
#include "engine/document/image_document.h"

namespace quillory {

// What a loaded file was, for the run's load event.
struct BatchImageInfo {
  std::string format;  // "png", "bmp", "gif", "jpeg" or "tiff"
  bool has_alpha = false;
};

// A traced batch file.
struct BatchTracing {
  std::optional<std::uint32_t> color_count;  // chosen by the palette stage, when it ran
  DocumentSettings settings;                 // what the last stages ran with
  std::int32_t background_chosen = 0;        // 1: transparency flattened to white by the automatic choice
  std::uint8_t source_alpha_type = 0;        // 0 opaque, 1 only 0 and 255, 2 partial alpha
  DocumentSnapshot snapshot;                 // after fitting
};

// Files above this size are refused before they are read: a run reads each
// input whole and decodes it into several times its size, so a larger file
// would take the memory of the whole run (and likely the machine's) before
// tracing could start.
inline constexpr std::uint64_t kMaxBatchInputBytes = std::uint64_t{1} << 30;

class BatchDocument {
 public:
  explicit BatchDocument(ImageDocument document) : document_(std::move(document)) {}

  ImageDocument& document() { return document_; }
  const ImageDocument& document() const { return document_; }
  ImageDocument release() && { return std::move(document_); }

  // The document's snapshot; its status is 1 after a failed load.
  DocumentSnapshot snapshot() const;

  // The document's settings with the batch controls laid over them: the ten
  // advanced values (defaults where the controls give none), the choices
  // (3 meaning automatic), the palette and an opaque white background.
  std::expected<DocumentSettings, InputError> batch_settings(const BatchControls& controls) const;

  // Resets the document and loads one file into it: the source resolved
  // against the base folder, read, decoded and prepared. The document is
  // left reset either way, empty (status 1) after a failure.
  std::expected<BatchImageInfo, InputError> run_batch_load(const Json& controls, std::string_view base_directory,
                                                           std::string_view source, std::int32_t type_code);

  // The automatic stages on the loaded file: classification where a choice is
  // automatic, the background choice, the palette and the colour count, then
  // segmentation, smoothing and fitting. The controls carry the file's
  // "extension". Every stage is reported to `stages`, whose sentence ends the
  // run with it. `whole` hears the tracing as one 0..1, each stage filling
  // the share it has in an automatic run; its stop request stops the stage.
  std::expected<BatchTracing, InputError> run_batch_image_with_observers(
      const Json& controls, const ProgressObserver* progress, const AutomaticStageObserver* stages,
      const ProgressReporter& whole = ProgressReporter());

  // Back to empty with an empty palette, the status kept.
  void reset_with_empty_palette();

 private:
  std::expected<BatchImageInfo, InputError> load(const DocumentSettings& settings, std::string_view base_directory,
                                                 std::string_view source, std::int32_t type_code);

  ImageDocument document_;
  bool failed_load_ = false;
};

}  // namespace quillory
