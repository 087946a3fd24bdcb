#pragma once
// The program's own icons and typefaces, stored inside the executable so the
// window looks the same on every machine and needs no files beside it.
// Icons are SVG documents named by a bare name ("logo", "zoom-in"); every one
// but the logo is a 24 x 24 outline drawn in currentColor, so it takes the
// text colour of whatever shows it.

#include <QByteArray>
#include <QString>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::gui::assets {

// The icon names, in table order.
const std::vector<std::string_view>& icon_names();

struct Assets {
  // The stored SVG bytes of the icon with exactly this name (no folder, no
  // extension, case-sensitive), read in place from the executable; nothing
  // for any other text.
  static std::optional<QByteArray> load(std::string_view name);
  // The names that begin with `prefix`, in table order; all of them for "".
  static std::vector<std::string> list(std::string_view prefix);
};

// The family names the two typefaces registered under, as stored in the font
// files: the window's text uses `regular`, numeric read-outs `monospace`.
struct FontFamilies {
  QString regular;
  QString monospace;
};

// Adds both typefaces to the application's text system, regular first; either
// both are registered or neither is. Needs a QGuiApplication. The error is a
// sentence fragment for "Cannot load bundled fonts: ".
std::expected<FontFamilies, std::string> register_fonts();

}  // namespace quillory::gui::assets
