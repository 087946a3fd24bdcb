#pragma once
// The export options object that travels with every vector export, drag-out
// export and batch run: the shape layout, the DXF curve mode and the two
// outline choices from the preferences, keys in this order. The format is
// not part of it; each export takes that from its own source.

#include "engine/core/json_read.h"
#include "gui/worker/preferences.h"

namespace quillory::gui::export_options {

// {"layout", "curveMode", "thinStroke", "compact"}; the texts are copied
// unchecked, the worker's reader validates them. "compact" is the
// preferences' compact-EPS flag.
Json from_preferences(const preferences::Preferences& preferences);

}  // namespace quillory::gui::export_options
