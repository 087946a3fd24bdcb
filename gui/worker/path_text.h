#pragma once
// File names as the JSON text the preferences keep. On this platform a path
// is bytes; text must be UTF-8, so names that are not are either refused
// (where a wrong name would be proposed) or written with U+FFFD in place of
// each byte that does not belong to a valid sequence.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillory::gui::path_text {

// RFC 3629 UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view bytes);

// The text itself when it is valid UTF-8, else nothing.
std::optional<std::string> exact(const std::filesystem::path& path);

// The text with every invalid byte replaced by U+FFFD.
std::string lossy(const std::filesystem::path& path);

}  // namespace quillory::gui::path_text
