#pragma once
// Batch-file thumbnails, decoded away from the UI thread. A file dropped
// into the batch can be anything, of any size: its size is checked before it
// is read and its dimensions before any pixel memory is taken, and nothing a
// decoder throws may leave the background task, so one bad file costs its
// row a sentence, never the process.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/decode/decode_limits.h"
#include "gui/app/workflows.h"

namespace quillory::gui::previews {

inline constexpr std::string_view kTooLarge = "The image is too large to preview.";

struct PreviewLimits {
  std::uint64_t max_file_bytes = std::uint64_t{256} << 20;
  // 40 megapixels: 160 MB of decoded pixels for a 360-pixel thumbnail is
  // the most a background preview may take.
  DecodeLimits decode{.max_width = 100000, .max_height = 100000, .max_pixels = 40000000, .max_bytes = 160000000};
};

// The thumbnail of one file, or the sentence its row shows instead.
PreviewResult decode_preview(const std::filesystem::path& path, const PreviewLimits& limits = {});

// Every path in order; never throws.
std::vector<std::pair<std::filesystem::path, PreviewResult>> decode_previews(
    std::span<const std::filesystem::path> paths, const PreviewLimits& limits = {}) noexcept;

}  // namespace quillory::gui::previews
