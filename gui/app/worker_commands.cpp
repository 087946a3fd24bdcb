/*
 * Turns the window's settings, colour count and current view into the parameter object sent with a
 * job, and sorts commands into counted work and gestures.
 */
#include "gui/app/worker_commands.h"

#include "engine/core/utf8.h"
#include "gui/app/quillory_app.h"

namespace quillory::gui {

namespace worker_commands {

bool is_counted(const jobs::Command& command) { return !jobs::is_gesture(command); }

std::string source_extension(const std::filesystem::path& source) {
  // "scan.tar.PNG" gives ".PNG" and then "PNG"; "scan." gives "." and then an empty text.
  std::string extension = source.extension().native();
  if (!extension.empty()) extension.erase(0, 1);  // the dot
  if (!utf8::valid(extension)) return {};
  return extension;
}

}  // namespace worker_commands

jobs::Parameters QuilloryApp::task_input() const {
  jobs::Parameters parameters = settings.to_json();
  // Set after the settings are copied, so color_count replaces whatever they hold under these
  // three keys.
  parameters["lower"] = color_count;
  parameters["upper"] = color_count;
  parameters["count"] = color_count;
  // A palette the user edited travels as it is, without being re-derived.
  if (workflows.palette_edits[0].customized) parameters["paletteEncoding"] = "straight";
  parameters["recommendedBackgroundMode"] = workflows.recommended_background_mode;
  // Without a view the key is still present, with an empty text.
  parameters["extension"] = view ? worker_commands::source_extension(view->source_path) : std::string();
  return parameters;
}

}  // namespace quillory::gui
