#pragma once
// The files one batch run converts, the folder and format of their outputs,
// and the small records the window and the worker exchange about a batch.
// Nothing here touches a document or writes a file; preparing the outputs
// only asks whether each output already exists.
//
// A queue is a plain value: copies are deep and independent, and each one
// belongs to one thread at a time (the window's stays on the UI thread, a run
// works on its own copy).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/pixel_input.h"

namespace quillory {

// One queued file.
struct BatchRecord {
  std::string source;       // exactly as added, never normalised
  std::string output;       // "<output folder>/<unique name>.<format>"; empty until outputs are prepared
  std::uint64_t index = 0;  // position when appended; snapshots renumber
  bool selected = false;    // chosen in the window, for removal
  bool will_write = false;  // the output is free, or the user chose to overwrite it
  bool operator==(const BatchRecord&) const = default;
};

// A value copy for the window and for batch results; records renumbered 0 .. n-1.
struct BatchSnapshot {
  std::string output_directory;
  std::string format;
  std::vector<BatchRecord> records;
  std::int32_t current = 0;
  bool selectable = true;
  bool operator==(const BatchSnapshot&) const = default;
};

// The outputs of a prepared run that exist already, as formatted, in queue order.
struct BatchPreparation {
  std::vector<std::string> existing;
};

enum class OverwriteDecision : std::uint8_t { overwrite = 0, skip = 1, cancel = 2 };

namespace overwrite_decision {

// "overwrite", "skip" or "cancel".
std::string_view text(OverwriteDecision decision);
// The exact text form (case-sensitive) back to its decision.
std::expected<OverwriteDecision, InputError> try_from(std::string_view text);

}  // namespace overwrite_decision

class BatchQueue {
 public:
  // Backslashes of the output folder become slashes; the base is kept as given.
  BatchQueue(std::string_view output_directory, std::string base_directory);

  // Appends the paths not queued yet (exact text comparison) and gives back
  // the rejected ones in input order; each accepted path makes its folder the
  // output folder.
  std::vector<std::string> add_files(std::span<const std::string> paths);
  // Removes the record, or every selected record when it is selected.
  std::expected<void, InputError> remove(std::size_t index);
  void remove_selected();
  void clear();
  // Changes nothing (and succeeds) while the queue is not selectable.
  std::expected<void, InputError> select(std::size_t index, bool value);
  BatchSnapshot snapshot() const;
  BatchQueue clone() const { return *this; }

  // Gives every record its unique output name and whether it will be
  // written, and lists the outputs that exist already.
  BatchPreparation prepare_outputs();

  // Open to the owner.
  std::vector<BatchRecord> records;
  std::string base_directory;    // relative paths are resolved against it
  std::string output_directory;  // slashes as the window gives them
  std::string format = "ai";     // extension without the dot
  std::int32_t current = 0;      // the file a run works on, in the run's copy
  bool selectable = true;        // cleared by the window while a batch is pending
};

namespace batch_queue {

// The normalised folder of a path against a base folder, in the forms a
// user's list may hold: drive letters with and without a root, UNC shares,
// rooted and relative paths, "." and ".." components. Never empty: a path
// whose folder normalises to nothing is the current folder ".".
std::string source_folder(std::string_view path, std::string_view base);

// The file name's stem: the part after the last slash or backslash, before
// its last dot (empty for a name whose only dot is its first character).
std::string_view file_stem(std::string_view source);

// The path itself when it is absolute, else the base joined with it.
std::filesystem::path absolute(std::string_view base, std::string_view path);

}  // namespace batch_queue
}  // namespace quillory
