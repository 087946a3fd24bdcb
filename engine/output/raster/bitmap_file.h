#pragma once
// Putting an encoded bitmap on disk: the bytes go into a fresh temporary file
// beside the target, are synchronised to the disk and then renamed over the
// target in one move. A failure or cancellation leaves the old target as it
// was and no temporary file behind.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace quillory::bitmap_export {

// Pieces between two looks at the cancel flag.
inline constexpr std::size_t kBitmapWritePiece = 65536;

// ".quillory-bitmap-{process id}-{n}.tmp" in the target's folder ("." when
// it has none).
std::filesystem::path bitmap_temp_path(const std::filesystem::path& target, std::uint64_t n);

// Writes `bytes` to `target`; a set cancel flag (checked before every piece,
// and before the rename) answers "Document task was cancelled.". Other
// failures answer the system's sentence for them.
std::expected<void, std::string> write_bitmap_file(const std::filesystem::path& target,
                                                   std::span<const std::uint8_t> bytes,
                                                   const std::atomic<bool>* cancel);

}  // namespace quillory::bitmap_export
