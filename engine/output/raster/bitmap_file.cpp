#include "engine/output/raster/bitmap_file.h"

#include <algorithm>

#include "engine/core/platform.h"

namespace quillory::bitmap_export {

namespace {

bool cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

std::unexpected<Error> system_failure(const std::error_code& error) {
  return std::unexpected(io_error(error.message(), error));
}

std::expected<void, Error> write_and_move(platform::OutputFile& file, const std::filesystem::path& temp,
                                          const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                          const std::atomic<bool>* cancel, const BitmapWriteWatch* watch) {
  for (std::size_t at = 0; at < bytes.size(); at += kBitmapWritePiece) {
    const auto piece = bytes.subspan(at, std::min(kBitmapWritePiece, bytes.size() - at));
    if (watch != nullptr && watch->writing_piece) watch->writing_piece(piece.size());
    if (cancelled(cancel)) return std::unexpected(cancelled_error());
    if (auto written = file.write_all(piece); !written) return system_failure(written.error());
  }
  // On the disk before the rename, so that a crash right after it cannot
  // leave an empty file in the user's place.
  if (auto synced = file.sync(); !synced) return system_failure(synced.error());
  if (auto closed = file.close(); !closed) return system_failure(closed.error());
  if (cancelled(cancel)) return std::unexpected(cancelled_error());
  if (auto moved = platform::rename_replacing(temp, target); !moved) return system_failure(moved.error());
  return {};
}

}  // namespace

std::filesystem::path bitmap_temp_path(const std::filesystem::path& target, std::uint64_t n) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  return folder / (".quillory-bitmap-" + std::to_string(platform::process_id()) + "-" + std::to_string(n) + ".tmp");
}

std::expected<void, Error> write_bitmap_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                             const std::atomic<bool>* cancel, const BitmapWriteWatch* watch) {
  // Names are claimed by exclusive creation, so exports of several processes
  // (or threads) into one folder never share a temporary file; the bitmap
  // writer numbers its names with its own process-wide counter.
  static std::atomic<std::uint64_t> counter{0};
  // The name search is bounded by the platform, and a cancel request ends
  // it between two names.
  auto created = platform::create_temporary(
      [&] {
        std::filesystem::path name = bitmap_temp_path(target, counter.fetch_add(1));
        if (watch != nullptr && watch->trying_name) watch->trying_name(name);
        return name;
      },
      [&] { return cancelled(cancel); });
  if (!created) {
    if (created.error() == std::errc::operation_canceled) return std::unexpected(cancelled_error());
    return system_failure(created.error());
  }
  platform::OutputFile& file = created->first;
  const std::filesystem::path& temp = created->second;

  auto result = write_and_move(file, temp, target, bytes, cancel, watch);
  if (!result) {
    (void)file.close();
    std::error_code removal;
    std::filesystem::remove(temp, removal);
    if (removal) {
      Error both = result.error();
      both.message += "; cannot remove temporary bitmap: " + removal.message();
      if (!both.detail) both.detail = removal;
      if (both.kind == ErrorKind::cancelled) both.kind = ErrorKind::io;
      return std::unexpected(std::move(both));
    }
  }
  return result;
}

}  // namespace quillory::bitmap_export
