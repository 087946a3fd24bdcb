/*
 * Wraps the POSIX calls for files, processes, memory advice and time, and holds the replaceable
 * source of display metrics. System failures come back as error codes taken from errno. Replacing
 * a file runs through several of the functions: links are resolved to the real destination, a
 * temporary file is created beside it, written, synced and closed, and a rename puts it in place.
 * The display provider is the one piece of shared state under a mutex; the counter for temporary
 * names is atomic.
 */
#include "engine/core/platform.h"

#include <fcntl.h>
#include <signal.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <mutex>

namespace quillory::platform {

namespace {

// Must run before any other call that can overwrite errno, which is why callers that still have to
// clean up store its result first.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

std::expected<OutputFile, std::error_code> open_with(const std::filesystem::path& path, int flags) {
  // Mode 0666 is narrowed by the process's umask. O_CLOEXEC keeps the descriptor out of programs
  // started with exec.
  const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(last_error());
  return OutputFile(fd);
}

}  // namespace

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

bool process_running(std::uint32_t pid) {
  // Signal 0 only asks whether the process exists; ids beyond pid_t's range,
  // or 0 (which would address our own process group), name no process.
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  // EPERM means that the process exists but may not be signalled by this one.
  return errno == EPERM;
}

std::uint64_t next_temp_counter() {
  static std::atomic<std::uint64_t> counter{0};
  // Relaxed order is enough: callers need distinct numbers, not ordering with other memory.
  return counter.fetch_add(1, std::memory_order_relaxed);
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before the new one is taken over. The source is left at
    // -1, so its destructor closes nothing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OutputFile::~OutputFile() {
  // A close error is lost here; a caller that needs to know calls close() first.
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::error_code> OutputFile::write_all(std::span<const std::uint8_t> bytes) {
  // One write may take only part of the bytes, so the loop goes on with the rest. After an error,
  // an earlier part may already be in the file.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::error_code> OutputFile::write_at(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    // Tested on every round because the offset grows with each partial write and must still fit
    // off_t when it is cast.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    }
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

std::expected<void, std::error_code> OutputFile::sync() {
  if (::fsync(fd_) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> OutputFile::close() {
  // The descriptor is given up before the system call, so even a failed close is not repeated by
  // the destructor. Closing twice reports success.
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<OutputFile, std::error_code> create_new(const std::filesystem::path& path) {
  // O_EXCL makes the call fail when the name exists, even as a dangling link, so the caller knows
  // the file is its own creation.
  return open_with(path, O_CREAT | O_EXCL);
}

std::expected<OutputFile, std::error_code> create_always(const std::filesystem::path& path) {
  return open_with(path, O_CREAT | O_TRUNC);
}

std::filesystem::path temp_path_beside(const std::filesystem::path& target) {
  // For a target "a.png", process 1234 and counter 7 the name becomes ".a.png.1234-7.tmp". It lies
  // in the target's folder so that the later rename stays within one directory.
  const std::string suffix = "." + std::to_string(process_id()) + "-" + std::to_string(next_temp_counter()) + ".tmp";
  std::string stem = target.filename().string();
  // The folder's limit on one name; the common 255 bytes when it cannot say.
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  const std::size_t name_max = limit > 0 ? static_cast<std::size_t>(limit) : 255;
  // The leading 1 counts the dot. With a limit of 255 and the 11-byte suffix ".1234-7.tmp", 243
  // bytes of the stem are kept. The stem is longer than that whenever this branch runs, so reading
  // stem[keep] stays in range.
  if (1 + stem.size() + suffix.size() > name_max) {
    // The process id and counter keep the shortened name unique.
    std::size_t keep = name_max > 1 + suffix.size() ? name_max - 1 - suffix.size() : 0;
    // Never cut inside a UTF-8 sequence: back up over continuation bytes.
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
    stem.resize(keep);
  }
  return target.parent_path() / ("." + stem + suffix);
}

// Follows symbolic links by hand to the path that a replacement must rename onto; renaming onto
// the link itself would replace the link and leave its target unchanged.
std::expected<std::filesystem::path, std::error_code> replacement_target(const std::filesystem::path& target) {
  std::filesystem::path current = target;
  // The limit of the system's own path resolution (SYMLOOP_MAX on Linux).
  for (int links = 0; links <= 40; ++links) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      if (errno == ENOENT) return current;  // a new file, or the end of a dangling link
      return std::unexpected(last_error());
    }
    if (!S_ISLNK(info.st_mode)) return current;
    std::error_code error;
    // A link /a/x that holds "b/c" leads to /a/b/c.
    const std::filesystem::path next = std::filesystem::read_symlink(current, error);
    if (error) return std::unexpected(error);
    // A relative link is read from the folder that holds it.
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return std::unexpected(std::make_error_code(std::errc::too_many_links));
}

std::expected<void, std::error_code> atomic_replace(const std::filesystem::path& target,
                                                    std::span<const std::uint8_t> bytes) {
  const auto destination = replacement_target(target);
  if (!destination) return std::unexpected(destination.error());
  const std::filesystem::path temp = temp_path_beside(*destination);
  auto file = create_new(temp);
  if (!file) return std::unexpected(file.error());
  // The order matters: the data is synced and the file closed before the rename, so the
  // destination name is not switched to contents whose write has already failed. Each step runs
  // only if the one before it succeeded.
  auto result = file->write_all(bytes);
  if (result) result = file->sync();
  if (result) result = file->close();
  if (result) result = rename_replacing(temp, *destination);
  if (!result) {
    // Removal is best effort; the caller gets the error that stopped the replacement.
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
  }
  return result;
}

std::expected<void, std::error_code> move_no_clobber(const std::filesystem::path& from,
                                                     const std::filesystem::path& to) {
  // link() refuses an existing target atomically; the source name then goes.
  if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  if (::unlink(from.c_str()) != 0) {
    // Stored before the new name is removed again, since that second unlink can change errno.
    const std::error_code error = last_error();
    ::unlink(to.c_str());
    return std::unexpected(error);
  }
  return {};
}

TemporaryFileGuard::~TemporaryFileGuard() {
  // Once committed, the path is left alone; otherwise the file is removed, and a failure to do so
  // is ignored.
  if (committed_) return;
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

bool path_exists(const std::filesystem::path& path) {
  struct stat info {};
  // lstat looks at the link itself, so a dangling link counts as existing.
  return ::lstat(path.c_str(), &info) == 0;
}

std::expected<std::pair<OutputFile, std::filesystem::path>, std::error_code> create_temporary(
    const std::function<std::filesystem::path()>& next_name) {
  return create_temporary(next_name, {});
}

std::expected<std::pair<OutputFile, std::filesystem::path>, std::error_code> create_temporary(
    const std::function<std::filesystem::path()>& next_name, const std::function<bool()>& stop) {
  // Enough for any real folder: only a file system that answers "exists" to
  // every name runs out.
  constexpr int kTempNameAttempts = 10000;
  std::error_code error;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    // Asked before each attempt, the first included; an empty function means that the search
    // cannot be stopped.
    if (stop && stop()) return std::unexpected(std::make_error_code(std::errc::operation_canceled));
    std::filesystem::path name = next_name();
    auto file = create_new(name);
    if (file) return std::pair{std::move(*file), std::move(name)};
    error = file.error();
    // Only a taken name is worth another try, so next_name has to give a different one each time.
    // Other errors, such as a missing folder, end the search at once.
    if (error != std::errc::file_exists) break;
  }
  return std::unexpected(error);
}

std::expected<void, std::error_code> rename_replacing(const std::filesystem::path& from,
                                                      const std::filesystem::path& to) {
  const auto destination = replacement_target(to);
  if (!destination) return std::unexpected(destination.error());
  struct stat replaced {};
  // An existing destination passes its permissions on to the new file. This happens before the
  // rename, so the file never appears under the destination name with its temporary mode.
  if (::stat(destination->c_str(), &replaced) == 0) {
    // Through a descriptor opened without following links, so that only the
    // new file itself can receive the permissions.
    const int fd = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    // The mask keeps the nine permission bits and drops set-id and sticky bits: 04755 becomes
    // 0755.
    const int changed = ::fchmod(fd, replaced.st_mode & 0777);
    const std::error_code error = changed != 0 ? last_error() : std::error_code();
    ::close(fd);
    if (changed != 0) return std::unexpected(error);
  } else if (errno != ENOENT) {
    return std::unexpected(last_error());
  }
  if (std::rename(from.c_str(), destination->c_str()) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<bool, std::error_code> same_file_identity(const std::filesystem::path& a,
                                                        const std::filesystem::path& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0) return std::unexpected(last_error());
  if (::stat(b.c_str(), &sb) != 0) return std::unexpected(last_error());
  // Inode numbers are unique only within one device, so both are compared. Since stat follows
  // links, a link and its target count as the same file. A missing path is an error, not false.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void advise_large_buffer(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  // A buffer of at least 4 MiB holds at least one aligned 2 MiB block wherever it starts.
  if (data == nullptr || bytes < 2 * kHuge) return;
  // The start is rounded up and the end down, so that only whole blocks inside the buffer are
  // advised. A 5 MiB buffer at address 3 MiB yields the range from 4 to 8 MiB. The call's result
  // is ignored because it is only a hint.
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

std::expected<std::vector<std::uint8_t>, std::error_code> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::error_code error = last_error();
      ::close(fd);
      return std::unexpected(error);
    }
    // Reading goes on until the system reports the end, so no size is needed beforehand.
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  return bytes;
}

LocalTime local_time() {
  // The clock is read once, so the seconds and the milliseconds belong to the same moment.
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  LocalTime out;
  // tm counts years from 1900 and months from 0; its weekday starts with Sunday as 0 and is passed
  // on unchanged.
  out.year = tm.tm_year + 1900;
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  out.second = tm.tm_sec;
  out.weekday = tm.tm_wday;
  out.millisecond =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  return out;
}

namespace {

struct DisplaySource {
  std::mutex lock;
  DisplayProvider provider;
};

DisplaySource& display_source() {
  // Built on first use, so it is ready even for a call made while other static objects are being
  // initialized.
  static DisplaySource source;
  return source;
}

}  // namespace

void set_display_provider(DisplayProvider provider) {
  DisplaySource& source = display_source();
  const std::lock_guard guard(source.lock);
  // Installing an empty provider brings back the default display.
  source.provider = std::move(provider);
}

std::expected<DisplayMetrics, std::string> reference_display() {
  DisplayProvider provider;
  {
    DisplaySource& source = display_source();
    const std::lock_guard guard(source.lock);
    // The copy stays valid for the call below even if another thread installs a different provider
    // meanwhile.
    provider = source.provider;
  }
  // Called outside the lock: the provider may take its time or install
  // another provider.
  if (!provider) return kDefaultDisplay;
  return provider();
}

}  // namespace quillory::platform
