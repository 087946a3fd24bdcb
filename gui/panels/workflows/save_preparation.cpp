#include "gui/panels/workflows/save_preparation.h"

#include <system_error>
#include <variant>

#include "engine/core/platform.h"
#include "gui/worker/path_text.h"

namespace quillory::gui::save_preparation {
namespace {

namespace fs = std::filesystem;

// Nothing exists at the path: the file cannot be the source. A missing path
// component and a component that is a file both say so.
bool names_nothing(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

std::expected<bool, std::string> is_source(const fs::path& target, const fs::path& source) {
  if (target == source) return true;
  const auto same = platform::same_file_identity(target, source);
  if (same) return *same;
  if (names_nothing(same.error())) return false;
  return std::unexpected(same.error().message());
}

}  // namespace

std::expected<SaveDecision, std::string> check_target(const fs::path& target, const fs::path& source) {
  if (!source.empty()) {
    const auto refused = is_source(target, source);
    if (!refused) return std::unexpected(refused.error());
    if (*refused) return std::unexpected(std::string(kSourceRefused));
  }
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::error_code error;
  const fs::file_status folder_status = fs::status(folder, error);
  if (error || !fs::exists(folder_status)) {
    return SaveDecision{.kind = SaveDecision::Kind::create_folder,
                        .question = "Create directory " + path_text::lossy(folder) + "?",
                        .folder = folder};
  }
  if (!fs::is_directory(folder_status)) {
    return std::unexpected("The save directory is a file: " + path_text::lossy(folder));
  }
  const fs::file_status target_status = fs::status(target, error);
  if (error || !fs::exists(target_status)) return SaveDecision{.kind = SaveDecision::Kind::queue, .folder = folder};
  return SaveDecision{
      .kind = SaveDecision::Kind::replace, .question = "Replace " + path_text::lossy(target) + "?", .folder = folder};
}

std::expected<SaveDecision, std::string> check_export(const jobs::Command& command, const jobs::DocumentView* view) {
  const fs::path* target = nullptr;
  if (const auto* vector = std::get_if<jobs::command::ExportVector>(&command)) target = &vector->target;
  if (const auto* bitmap = std::get_if<jobs::command::ExportBitmap>(&command)) target = &bitmap->target;
  if (target == nullptr) return std::unexpected(std::string(kNotAnExport));
  const bool from_file = view != nullptr && !view->pasted;
  return check_target(*target, from_file ? view->source_path : fs::path());
}

SuggestedName suggested_name(const fs::path& source, std::string_view format) {
  const fs::path folder = source.has_parent_path() ? source.parent_path() : fs::path(".");
  std::string name = source.has_stem() ? path_text::lossy(source.stem()) : std::string();
  name += '.';
  name += format;
  return {folder, name};
}

}  // namespace quillory::gui::save_preparation
