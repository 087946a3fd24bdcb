#pragma once
// Putting an encoded bitmap on disk: the bytes go into a fresh temporary file
// beside the target, are synchronised to the disk and then renamed over the
// target in one move. A failure or cancellation leaves the old target as it
// was and no temporary file behind.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "engine/core/error.h"

namespace quillory::bitmap_export {

// Pieces between two looks at the cancel flag.
inline constexpr std::size_t kBitmapWritePiece = 65536;

// ".quillory-bitmap-{process id}-{n}.tmp" in the target's folder ("." when
// it has none).
std::filesystem::path bitmap_temp_path(const std::filesystem::path& target, std::uint64_t n);

// What a write tells its watcher: each temporary name just before it is
// tried, and the size of each piece just before it is written (after the
// watcher returns, the cancel flag is looked at).
struct BitmapWriteWatch {
  std::function<void(const std::filesystem::path&)> trying_name;
  std::function<void(std::size_t)> writing_piece;
};

// Writes `bytes` to `target`. A set cancel flag (looked at before every
// temporary name, before every piece and before the rename) answers the
// cancellation error; other failures answer the system's sentence for them
// (kind io). A cancelled or failed write leaves the old target and no
// temporary file, unless removing that failed too, which the sentence says.
std::expected<void, Error> write_bitmap_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                             const std::atomic<bool>* cancel, const BitmapWriteWatch* watch = nullptr);

}  // namespace quillory::bitmap_export
