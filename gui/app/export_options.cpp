/*
 * Copies the export choices out of a preferences value into a fresh object; the view's member
 * function applies the same builder to its own preferences, so both routes yield the same object.
 */
#include "gui/app/export_options.h"

#include "gui/app/quillory_app.h"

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

namespace quillory::gui {

Json QuilloryApp::export_options() const { return gui::export_options::from_preferences(preferences); }

}  // namespace quillory::gui
