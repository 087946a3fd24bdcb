#pragma once
// What one batch run is told to do: the document controls laid over every
// file and the export options of its outputs, read once before the run, and
// the settings text of the run's log.

#include <expected>
#include <string>

#include "engine/core/json_read.h"
#include "engine/core/pixel_input.h"
#include "engine/document/document_controls.h"
#include "engine/document/image_document.h"

namespace quillory {

struct BatchConfiguration {
  BatchControls controls;
  ExportOptions options;
};

namespace batch_configuration {

// The controls must be an object of known batch keys ("background" and
// "extension" are the document's own and refused here), then valid batch
// controls; the export options are read over the defaults.
std::expected<BatchConfiguration, InputError> read_batch_configuration(const Json& controls,
                                                                       const Json& export_options);

// An export options object read over the defaults every caller starts
// from, as the document's save takes them; the options' own sentence on failure.
std::expected<ExportOptions, InputError> read_save_options(const Json& export_options);

// The log's account of the settings. `automatic` describes the settings a
// file was traced with (colour count from its palette); otherwise the
// controls as the user gave them.
std::string settings_log(const BatchControls& controls, bool automatic);

// The batch controls that describe a file's final document settings.
BatchControls controls_of(const DocumentSettings& settings);

}  // namespace batch_configuration
}  // namespace quillory
