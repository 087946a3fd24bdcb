#include "gui/app/export_options.h"

namespace quillory::gui::export_options {

Json from_preferences(const preferences::Preferences& preferences) {
  Json options = Json::object();
  options["layout"] = preferences.layout;
  options["curveMode"] = preferences.curve_mode;
  options["thinStroke"] = preferences.thin_stroke;
  options["compact"] = preferences.compact_eps;
  return options;
}

}  // namespace quillory::gui::export_options
