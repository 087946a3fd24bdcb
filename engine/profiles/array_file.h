#pragma once
// Files that hold one JSON object with one named array (profiles.json), read
// whole and replaced whole: a temporary file beside the target is written,
// flushed to stable storage and renamed over it, so that after a crash or a
// power loss the target is the old file or the new one, never a partial one.
// Part of the saved-profiles module, hence its namespace.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "engine/core/platform.h"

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

// Creates a new file under the first name from `next_name` that does not
// exist yet. Any other failure ends the search, and so does the 10,000th
// name that exists: a file system that answers "exists" to every name fails
// instead of looping for ever.
std::expected<std::pair<platform::OutputFile, std::filesystem::path>, std::error_code> create_temporary(
    const std::function<std::filesystem::path()>& next_name);

}  // namespace saved_profiles
}  // namespace quillory
