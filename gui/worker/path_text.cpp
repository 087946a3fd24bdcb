/*
 * Converts native path bytes to UTF-8 text, either strictly, giving nothing for invalid bytes, or
 * with replacements.
 */
#include "gui/worker/path_text.h"

#include <cstddef>

#include "engine/core/utf8.h"

namespace quillory::gui::path_text {
bool valid_utf8(std::string_view bytes) { return utf8::valid(bytes); }

std::optional<std::string> exact(const std::filesystem::path& path) {
  std::string text = path.native();
  if (!valid_utf8(text)) return std::nullopt;
  return text;
}

std::string lossy(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    // Length 0 marks an invalid byte; skipping just that one lets "a\xFFb" keep its "b" after the
    // U+FFFD.
    const std::size_t length = utf8::sequence_length(bytes, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes, i, length);
      i += length;
    }
  }
  return out;
}

}  // namespace quillory::gui::path_text
