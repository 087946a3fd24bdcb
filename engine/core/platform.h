#pragma once
// Operating-system services the engine and front end need, in one place:
// process id, file creation modes, atomic replacement, no-clobber moves and
// local time. POSIX underneath.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace quillory::platform {

std::uint32_t process_id();

// Whether a process with this id exists (one we may not signal counts too).
bool process_running(std::uint32_t pid);

// A process-wide counter for naming temporary files and folders; every call
// returns a new value.
std::uint64_t next_temp_counter();

// An open file for writing; closed when it goes.
class OutputFile {
 public:
  OutputFile() = default;
  explicit OutputFile(int fd) : fd_(fd) {}
  OutputFile(OutputFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  bool is_open() const { return fd_ >= 0; }
  std::expected<void, std::error_code> write_all(std::span<const std::uint8_t> bytes);
  // Writes the bytes at the offset from the file's start; the file position
  // used by write_all does not move.
  std::expected<void, std::error_code> write_at(std::span<const std::uint8_t> bytes, std::uint64_t offset);
  // Flushes the data to the storage device.
  std::expected<void, std::error_code> sync();
  std::expected<void, std::error_code> close();

 private:
  int fd_ = -1;
};

// Fails with errc::file_exists when the path exists.
std::expected<OutputFile, std::error_code> create_new(const std::filesystem::path& path);
// Creates the file or truncates an existing one.
std::expected<OutputFile, std::error_code> create_always(const std::filesystem::path& path);

// Name of a temporary file beside the target, unique within the machine for
// this process: ".<target name>.<pid>-<counter>.tmp". When that would pass
// the folder's limit on name length, the target name is cut (at a character
// boundary) so that every legal target has a legal temporary name.
std::filesystem::path temp_path_beside(const std::filesystem::path& target);

// The file that replacing `target` must write: the target itself, or, when it
// is a symbolic link, the file the chain of links ends at (which need not
// exist yet), so that the link stays a link. Fails with errc::too_many_links
// for a chain of more than 40 links.
std::expected<std::filesystem::path, std::error_code> replacement_target(const std::filesystem::path& target);

// Writes the bytes to a temporary file beside the target, flushes it and
// renames it over the target. The target is either the old or the new file,
// never a partial one. The temporary file is removed on failure.
std::expected<void, std::error_code> atomic_replace(const std::filesystem::path& target,
                                                    std::span<const std::uint8_t> bytes);

// Removes a temporary file when it goes out of scope, also when the writer
// ends by an exception, unless the file was moved into place (`commit`).
class TemporaryFileGuard {
 public:
  explicit TemporaryFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
  TemporaryFileGuard(const TemporaryFileGuard&) = delete;
  TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;
  ~TemporaryFileGuard();
  // After the move the name belongs to the target: nothing is left to remove.
  void commit() { committed_ = true; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool committed_ = false;
};

// Moves a file to a path that must not exist yet (errc::file_exists when it
// does); never replaces an existing file.
std::expected<void, std::error_code> move_no_clobber(const std::filesystem::path& from,
                                                     const std::filesystem::path& to);

// Whether a path names something (a file, folder or link, even a dangling one).
bool path_exists(const std::filesystem::path& path);

// Creates a new file under the first name from `next_name` that does not
// exist yet. Any other failure ends the search, and so does the 10,000th
// name that exists: a file system that answers "exists" to every name fails
// instead of looping for ever.
std::expected<std::pair<OutputFile, std::filesystem::path>, std::error_code> create_temporary(
    const std::function<std::filesystem::path()>& next_name);
// The same, asking `stop` before each name: true ends the search with
// errc::operation_canceled, so that a cancelled export is not held up by a
// folder full of taken names.
std::expected<std::pair<OutputFile, std::filesystem::path>, std::error_code> create_temporary(
    const std::function<std::filesystem::path()>& next_name, const std::function<bool()>& stop);

// Renames a file over the target, replacing it when it exists. The new file
// first takes the replaced file's permission bits, so that replacing a
// private file never leaves it readable by others; a symbolic link at the
// target is kept and the file it points to is replaced (see
// replacement_target; `from` should lie beside that file).
std::expected<void, std::error_code> rename_replacing(const std::filesystem::path& from,
                                                      const std::filesystem::path& to);

// Whether two paths name one and the same existing file; the error of either
// path otherwise (no_such_file_or_directory when one does not exist).
std::expected<bool, std::error_code> same_file_identity(const std::filesystem::path& a, const std::filesystem::path& b);

// Asks the system to back a large, not yet touched buffer with huge pages:
// decoding fills buffers of tens of megabytes once, and faulting them in 4 KiB
// at a time costs more than the decoding itself. Only advice; harmless when
// refused.
void advise_large_buffer(void* data, std::size_t bytes);

// The whole file's bytes; errc::no_such_file_or_directory when it does not exist.
std::expected<std::vector<std::uint8_t>, std::error_code> read_file(const std::filesystem::path& path);

struct LocalTime {
  int year = 0;     // e.g. 2026
  int month = 0;    // 1..12
  int day = 0;      // 1..31
  int hour = 0;     // 0..23
  int minute = 0;   // 0..59
  int second = 0;   // 0..60
  int weekday = 0;  // 0 = Sunday
  int millisecond = 0;
};

LocalTime local_time();

// The screen an EMF picture is made on: its size in pixels and millimetres.
struct DisplayMetrics {
  std::int32_t width_pixels = 0;
  std::int32_t height_pixels = 0;
  std::int32_t width_millimeters = 0;
  std::int32_t height_millimeters = 0;
  bool operator==(const DisplayMetrics&) const = default;
};

// A 1920 x 1080 screen at 96 pixels per inch: what reference_display answers
// while no screen is known.
inline constexpr DisplayMetrics kDefaultDisplay{1920, 1080, 508, 286};

// Asks the screen for its metrics; an error is the system's own text.
using DisplayProvider = std::function<std::expected<DisplayMetrics, std::string>()>;

// The front end installs the provider that reads its screen; an empty one
// goes back to the fixed default. Safe to call from any thread.
void set_display_provider(DisplayProvider provider);

// The installed provider's answer, or kDefaultDisplay when none is installed.
std::expected<DisplayMetrics, std::string> reference_display();

}  // namespace quillory::platform
