#pragma once
// Files that hold one JSON object with one named array (profiles.json), read
// whole and replaced whole: a temporary file beside the target is written,
// flushed to stable storage and renamed over it, so that after a crash or a
// power loss the target is the old file or the new one, never a partial one.
// Part of the saved-profiles module, hence its namespace.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/core/json_read.h"
#include "engine/core/pixel_input.h"

namespace quillory {

// The id with which temporary files and folders of this process are named.
std::uint32_t filesystem_process_id();

namespace saved_profiles {

// The array under `key`; none when the file does not exist. A file that is not
// UTF-8 or not JSON answers the system's or the JSON reader's text; any other
// shape than {key: [...]} answers `shape_sentence`.
std::expected<std::optional<Json>, InputError> read_array_file(const std::filesystem::path& path, std::string_view key,
                                                               std::string_view shape_sentence);

// Writes {key: array} as compact JSON and one line feed, through a temporary
// file ".quillory-profiles-<pid>-<counter>.tmp" in the target's folder.
// A failure leaves the target as it was and removes the temporary file.
std::expected<void, InputError> write_array_file(const std::filesystem::path& path, std::string_view key,
                                                 const Json& array);

}  // namespace saved_profiles
}  // namespace quillory
