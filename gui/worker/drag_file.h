#pragma once
// The file a drag of the result out of the window offers: a vector export
// written into a fresh folder of its own inside the drag-exports folder, so
// that a drag always offers a file that exists. The folder goes with the last
// reference to the file, unless the file was handed to a receiving
// application, which may read it after the drop.

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/error.h"

namespace quillory::gui::jobs {

struct DragFile {
  std::filesystem::path folder;  // the file's own fresh subfolder
  std::filesystem::path path;    // the prepared file inside `folder`
  // Set once the system drag took the file: the folder then stays on disk.
  mutable std::atomic<bool> keep{false};

  // Makes `drag_directory` (absolute, with its parents) and a fresh
  // "{process id}-{n}" subfolder in it, and names the file after the
  // source's stem ("vector" without one) with the format as extension. The
  // format must be "ai", "dxf", "emf", "eps", "pdf" or "svg".
  static std::expected<std::shared_ptr<DragFile>, Error> create(const std::filesystem::path& drag_directory,
                                                                const std::filesystem::path& source,
                                                                std::string_view format);

  void retain_for_receiver() const { keep.store(true); }

  DragFile(std::filesystem::path folder_path, std::filesystem::path file_path)
      : folder(std::move(folder_path)), path(std::move(file_path)) {}
  DragFile(const DragFile&) = delete;
  DragFile& operator=(const DragFile&) = delete;
  // Removes the folder with everything in it unless `keep`; a failure only
  // goes to standard error.
  ~DragFile();
};

}  // namespace quillory::gui::jobs
