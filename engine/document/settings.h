#pragma once
// Resolution of user controls into the engine parameter object: a whole row
// of the built-in parameter table, with a few entries overwritten from the
// per-control tables of the same document.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string_view>

#include "engine/core/json_read.h"
#include "engine/core/pixel_input.h"

namespace quillory::settings {

// The built-in parameter table ("profiles", "segmentation", "smoothing", "curves",
// "constructor"), parsed once on first use; a parse failure is a BrokenInvariant.
const Json& numeric_data();

// Position of the request's string value for key among words, or "<key> must be one of: <words>.".
std::expected<std::size_t, InputError> choice(const Json& request, std::string_view key,
                                              std::initializer_list<std::string_view> words);

// The request's boolean value for key, or "<key> must be true or false.".
std::expected<bool, InputError> boolean(const Json& request, std::string_view key);

// An integral number (12.0 counts) within [min, max], or "<key> must be an integer from <min> to <max>.".
std::expected<std::int64_t, InputError> integer(const Json& request, std::string_view key, std::int64_t min,
                                                std::int64_t max);

// The most threads a document's stages may be given (the calling thread
// included); 0 asks for one per hardware thread.
inline constexpr std::uint32_t kMaxThreads = 256;

// A thread count for the document's stages, or "threads must be an integer from 0 to <kMaxThreads>.".
std::expected<std::uint32_t, InputError> thread_count(std::int64_t threads);
// The request's "threads" (0, automatic, when the key is absent), refused as above.
std::expected<std::uint32_t, InputError> thread_count(const Json& request);

// The parameter object for a request {"stage", "mode", ...}; a fresh copy owned by the caller.
std::expected<Json, InputError> resolve_parameters(const Json& request);

}  // namespace quillory::settings
