#include "gui/worker/drag_file.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "engine/core/pixel_input.h"
#include "engine/core/platform.h"
#include "gui/worker/path_text.h"

namespace quillory::gui::jobs {

namespace {

constexpr std::array<std::string_view, 6> kFormats{"ai", "dxf", "emf", "eps", "pdf", "svg"};

// Only a folder that answers "exists" to every name runs out; without a
// bound that folder would hold the worker forever.
constexpr int kFolderAttempts = 10000;

// One counter for the whole process, so that two preparations never race
// for one name; a leftover folder of an earlier run is skipped, not reused.
std::atomic<std::uint64_t> folder_counter{0};

std::unexpected<Error> failed(std::string_view prefix, const std::error_code& error) {
  return pixel_input::fail(std::string(prefix) + error.message());
}

}  // namespace

std::expected<std::shared_ptr<DragFile>, Error> DragFile::create(const std::filesystem::path& drag_directory,
                                                                 const std::filesystem::path& source,
                                                                 std::string_view format) {
  if (std::find(kFormats.begin(), kFormats.end(), format) == kFormats.end()) {
    return pixel_input::fail("Unknown Drag result format.");
  }
  constexpr std::string_view kResolve = "Cannot resolve drag export directory: ";
  if (drag_directory.empty()) return failed(kResolve, std::make_error_code(std::errc::invalid_argument));
  std::error_code error;
  const std::filesystem::path directory = std::filesystem::absolute(drag_directory, error);
  if (error) return failed(kResolve, error);
  std::filesystem::create_directories(directory, error);
  if (error) return failed("Cannot create drag export directory: ", error);

  const std::string process = std::to_string(platform::process_id());
  for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
    const std::filesystem::path folder = directory / (process + "-" + std::to_string(folder_counter.fetch_add(1)));
    // Made without parents: a name that exists in any form is someone else's.
    const bool made = std::filesystem::create_directory(folder, error);
    if (error && error != std::errc::file_exists) return failed("Cannot prepare drag export: ", error);
    if (!made) {
      error = std::make_error_code(std::errc::file_exists);
      continue;
    }
    const std::filesystem::path stem = source.stem();
    const std::string name = (stem.empty() ? std::string("vector") : stem.string()) + "." + std::string(format);
    return std::make_shared<DragFile>(folder, folder / name);
  }
  return failed("Cannot prepare drag export: ", error);
}

DragFile::~DragFile() {
  if (keep.load()) return;
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    const std::string line =
        "Cannot remove unused drag export " + path_text::lossy(folder) + ": " + error.message() + "\n";
    std::fputs(line.c_str(), stderr);
  }
}

}  // namespace quillory::gui::jobs
