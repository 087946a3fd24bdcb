#include "gui/widgets/embedded_assets.h"

#include <QFontDatabase>
#include <QResource>
#include <QStringList>
#include <algorithm>

// The resources live in a static library: naming their initialiser keeps the
// linker from dropping them, and Qt wants it called outside any namespace.
static void ensure_embedded_resources() {
  static const bool done = [] {
    Q_INIT_RESOURCE(assets);
    return true;
  }();
  (void)done;
}

namespace quillory::gui::assets {
namespace {

// Resource paths inside assets.qrc.
QString icon_path(std::string_view name) {
  return QStringLiteral(":/icons/") + QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) +
         QStringLiteral(".svg");
}

struct StoredFont {
  const char* path;
  const char* file_name;
};
// Regular first: the order the text system learns them in.
constexpr StoredFont kFonts[] = {{":/fonts/DejaVuSans.ttf", "DejaVuSans.ttf"},
                                 {":/fonts/DejaVuSansMono.ttf", "DejaVuSansMono.ttf"}};

}  // namespace

const std::vector<std::string_view>& icon_names() {
  static const std::vector<std::string_view> names = {"arrow-up", "arrow-down",  "arrow-left", "arrow-right", "zoom-in",
                                                      "zoom-out", "folder-open", "clipboard",  "layers",      "export",
                                                      "sparkles", "sliders",     "image",      "pen",         "logo"};
  return names;
}

std::optional<QByteArray> Assets::load(std::string_view name) {
  // Only a table name: a folder or an extension added would otherwise reach
  // other resources of the program.
  const auto& names = icon_names();
  if (std::find(names.begin(), names.end(), name) == names.end()) return std::nullopt;
  ensure_embedded_resources();
  const QResource resource(icon_path(name));
  if (!resource.isValid()) return std::nullopt;
  if (resource.compressionAlgorithm() == QResource::NoCompression) {
    // Borrowed: the bytes stay where the executable holds them.
    return QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()), resource.size());
  }
  return resource.uncompressedData();
}

std::vector<std::string> Assets::list(std::string_view prefix) {
  std::vector<std::string> out;
  for (std::string_view name : icon_names()) {
    if (name.starts_with(prefix)) out.emplace_back(name);
  }
  return out;
}

std::expected<FontFamilies, std::string> register_fonts() {
  ensure_embedded_resources();
  QStringList families;
  std::vector<int> added;
  for (const StoredFont& font : kFonts) {
    const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(font.path));
    const QStringList names = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (names.isEmpty()) {
      // All or nothing: the window would otherwise draw half its text in a
      // fallback face.
      if (id >= 0) QFontDatabase::removeApplicationFont(id);
      for (int earlier : added) QFontDatabase::removeApplicationFont(earlier);
      return std::unexpected(std::string("the text system refused ") + font.file_name + ".");
    }
    added.push_back(id);
    families.push_back(names.front());
  }
  return FontFamilies{families[0], families[1]};
}

}  // namespace quillory::gui::assets
