#include "engine/output/raster/bitmap_file.h"

#include <algorithm>

#include "engine/core/platform.h"

namespace quillory::bitmap_export {

namespace {

constexpr std::string_view kCancelled = "Document task was cancelled.";

bool cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

std::expected<void, std::string> write_and_move(platform::OutputFile& file, const std::filesystem::path& temp,
                                                const std::filesystem::path& target,
                                                std::span<const std::uint8_t> bytes, const std::atomic<bool>* cancel) {
  for (std::size_t at = 0; at < bytes.size(); at += kBitmapWritePiece) {
    if (cancelled(cancel)) return std::unexpected(std::string(kCancelled));
    const auto piece = bytes.subspan(at, std::min(kBitmapWritePiece, bytes.size() - at));
    if (auto written = file.write_all(piece); !written) return std::unexpected(written.error().message());
  }
  // On the disk before the rename, so that a crash right after it cannot
  // leave an empty file in the user's place.
  if (auto synced = file.sync(); !synced) return std::unexpected(synced.error().message());
  if (auto closed = file.close(); !closed) return std::unexpected(closed.error().message());
  if (cancelled(cancel)) return std::unexpected(std::string(kCancelled));
  if (auto moved = platform::rename_replacing(temp, target); !moved) return std::unexpected(moved.error().message());
  return {};
}

}  // namespace

std::filesystem::path bitmap_temp_path(const std::filesystem::path& target, std::uint64_t n) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  return folder / (".quillory-bitmap-" + std::to_string(platform::process_id()) + "-" + std::to_string(n) + ".tmp");
}

std::expected<void, std::string> write_bitmap_file(const std::filesystem::path& target,
                                                   std::span<const std::uint8_t> bytes,
                                                   const std::atomic<bool>* cancel) {
  // Names are claimed by exclusive creation, so exports of several processes
  // (or threads) into one folder never share a temporary file; the bitmap
  // writer numbers its names with its own process-wide counter.
  static std::atomic<std::uint64_t> counter{0};
  auto created = platform::create_temporary([&] { return bitmap_temp_path(target, counter.fetch_add(1)); });
  if (!created) return std::unexpected(created.error().message());
  platform::OutputFile& file = created->first;
  const std::filesystem::path& temp = created->second;

  auto result = write_and_move(file, temp, target, bytes, cancel);
  if (!result) {
    (void)file.close();
    std::error_code removal;
    std::filesystem::remove(temp, removal);
    if (removal) return std::unexpected(result.error() + "; cannot remove temporary bitmap: " + removal.message());
  }
  return result;
}

}  // namespace quillory::bitmap_export
