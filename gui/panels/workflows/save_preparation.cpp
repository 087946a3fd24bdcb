/*
 * Answers, before an export is queued, whether it may go ahead, needs a question first or is
 * refused, and handles the texts of the size fields. check_export() takes the target out of the
 * command and passes it to check_target(), which reads the file system but creates and writes
 * nothing. Creating a folder or replacing a file is only proposed in the returned decision.
 */
#include "gui/panels/workflows/save_preparation.h"

#include <system_error>
#include <variant>

#include "engine/core/platform.h"
#include "engine/exact/decimal_format.h"
#include "gui/worker/path_text.h"

namespace quillory::gui::save_preparation {
namespace {

namespace fs = std::filesystem;

// Nothing exists at the path: the file cannot be the source. A missing path
// component and a component that is a file both say so.
bool names_nothing(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

// Equal paths settle it without touching the disk; otherwise file identity catches the same file
// reached by another path, such as a link. Any error other than a missing file is passed on, since
// the target could then still be the source.
std::expected<bool, std::string> is_source(const fs::path& target, const fs::path& source) {
  if (target == source) return true;
  const auto same = platform::same_file_identity(target, source);
  if (same) return *same;
  if (names_nothing(same.error())) return false;
  return std::unexpected(same.error().message());
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kSpace);
  // Blank text returns early, because substr() throws when started at npos.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

constexpr std::int32_t kLeaveTransparent = 0;

}  // namespace

// The order matters: the source is ruled out before any question, so nobody is asked to agree to
// replacing it. An empty source skips that test.
std::expected<SaveDecision, std::string> check_target(const fs::path& target, const fs::path& source) {
  if (!source.empty()) {
    const auto refused = is_source(target, source);
    if (!refused) return std::unexpected(refused.error());
    if (*refused) return std::unexpected(std::string(kSourceRefused));
  }
  // A bare name such as "out.png" has no parent path and is checked against the current folder.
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
  // Only an image opened from a file has a source to protect; a pasted one, or no view at all,
  // passes an empty path.
  const bool from_file = view != nullptr && !view->pasted;
  return check_target(*target, from_file ? view->source_path : fs::path());
}

// Width, height and the scale in percent, in the order edited_size_field() indexes them: a scale
// of 0.5 is shown as 50 percent.
std::array<std::string, 3> size_field_texts(PixelSize size, double scale) {
  return {std::to_string(size.width), std::to_string(size.height), decimal_format::fixed_decimal(scale * 100, 1)};
}

std::optional<std::size_t> edited_size_field(const std::array<std::string, 3>& typed,
                                             const std::array<std::string, 3>& shown) {
  // The scale is tested first, then height, then width, so the later field wins when several
  // differ. With 800 and 600 shown, typing 801 and 601 returns 1, the height. Surrounding spaces
  // are no edit.
  for (const std::size_t field : {std::size_t{2}, std::size_t{1}, std::size_t{0}}) {
    if (trimmed(typed[field]) != trimmed(shown[field])) return field;
  }
  return std::nullopt;
}

std::optional<std::string_view> bitmap_refusal(const jobs::DocumentView* view, std::string_view format,
                                               std::int32_t background_mode, bool flatten_confirmed) {
  if (view == nullptr) return kNoImageToSave;
  // PNG is never refused for transparency; other formats need the confirmation when the source has
  // alpha and the background is left transparent.
  if (format != "png" && view->source_alpha_type != 0 && background_mode == kLeaveTransparent && !flatten_confirmed) {
    return kFlatteningUnconfirmed;
  }
  return std::nullopt;
}

// A confirmation left set has no effect on PNG.
bool flattens(std::string_view format, bool flatten_confirmed) { return format != "png" && flatten_confirmed; }

}  // namespace quillory::gui::save_preparation
