#pragma once
// The short lists the front end offers for opening images again: the three
// images opened most recently and the four image folders used most recently,
// most recent first. Every change answers the list's new snapshot, the JSON
// form that callers display and store. Path texts only: no file is read.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/json_read.h"
#include "engine/core/pixel_input.h"

namespace quillory {

struct RecentFile {
  std::string filename;                      // as the caller gave it, never empty
  std::string description;                   // "640x480, 1.2 MB"
  std::array<std::uint32_t, 2> thumbnail{};  // width, height inside 32 x 32; both 0 for a thin strip
  bool operator==(const RecentFile&) const = default;
};

class SourceHistory {
 public:
  static constexpr std::uint32_t kCapacity = 3;

  // From a stored snapshot (null when none was stored); the stored
  // descriptions are kept as they are.
  static std::expected<SourceHistory, InputError> from_snapshot(const Json& value);
  std::expected<Json, InputError> add(std::string_view filename, std::int32_t width, std::int32_t height,
                                      std::uint64_t file_size);
  // Removes the entries spelled exactly so (byte comparison).
  Json remove(std::string_view filename);
  Json clear();
  // {"capacity": 3, "files": [{"filename", "description", "thumbnailDimensions"}]}.
  Json snapshot() const;
  // The image fitted into 32 x 32 (truncated); (0, 0) when its short side would vanish.
  static std::expected<std::array<std::uint32_t, 2>, InputError> thumbnail_dimensions(std::int32_t width,
                                                                                      std::int32_t height);
  const std::vector<RecentFile>& files() const { return files_; }

 private:
  std::vector<RecentFile> files_;
};

class SourceDirectories {
 public:
  static constexpr std::uint32_t kCapacity = 4;

  static std::expected<SourceDirectories, InputError> from_snapshot(const Json& value);
  std::expected<Json, InputError> add(std::string_view directory);
  Json clear();
  // {"capacity": 4, "directories": [...]}.
  Json snapshot() const;
  const std::vector<std::string>& directories() const { return directories_; }

 private:
  std::vector<std::string> directories_;
};

namespace source_history {

// "0.0 B", "1.4 kB", "1000.0 kB", "5.0 GB": steps of 1000, one decimal rounded
// half to even on the exact value; sizes from 2^53 bytes on are refused.
std::expected<std::string, InputError> format_file_size(std::uint64_t size);

// Equal bytes, or equal once backslashes are forward slashes and the whole
// text has its full, context-aware Unicode lower-case mapping. Purely textual.
bool same_path(std::string_view a, std::string_view b);

}  // namespace source_history
}  // namespace quillory
