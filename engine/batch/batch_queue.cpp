/*
 * Keeps the list of files to convert and works out where each result goes. Adding files derives
 * the output folder from the text of the last accepted path, without touching the disk. Output
 * names are made later, in one pass over the whole list, because whether a name is free depends on
 * the records before it. That pass is the step here that queries the file system, and it
 * overwrites the output and write mark of each record, so it has to run again after the list,
 * folder or format changes.
 */
#include "engine/batch/batch_queue.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <set>
#include <system_error>

namespace quillory {
namespace {

constexpr std::string_view kIndexOutOfRange = "Batch record index is out of range.";

std::string forward_slashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Tests the second character only, so "C:", "C:x" and "C:/x" all count as having a drive.
bool has_drive(std::string_view text) { return text.size() >= 2 && text[1] == ':'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Output names are compared as the file systems of the users' machines
// compare them, ignoring case: the full Unicode upper-case mapping.
std::string upper_case(std::string_view text) {
  // The root locale keeps the result the same on every machine; under Turkish rules "i" would not
  // become "I". The full mapping can lengthen text: "straße" becomes "STRASSE" and so collides
  // with a file of that name.
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  unicode.toUpper(icu::Locale::getRoot());
  std::string upper;
  unicode.toUTF8String(upper);
  return upper;
}

// Accepts both separators because sources are stored as added, without the slash conversion that
// folders get.
std::string_view file_name(std::string_view source) {
  const std::size_t slash = source.find_last_of("/\\");
  return slash == std::string_view::npos ? source : source.substr(slash + 1);
}

}  // namespace

namespace overwrite_decision {

std::string_view text(OverwriteDecision decision) {
  switch (decision) {
    case OverwriteDecision::overwrite: return "overwrite";
    case OverwriteDecision::skip: return "skip";
    // Leaves the switch, so a value outside the enumeration also reads as "cancel", the choice
    // that writes nothing.
    case OverwriteDecision::cancel: break;
  }
  return "cancel";
}

std::expected<OverwriteDecision, InputError> try_from(std::string_view text) {
  if (text == "overwrite") return OverwriteDecision::overwrite;
  if (text == "skip") return OverwriteDecision::skip;
  if (text == "cancel") return OverwriteDecision::cancel;
  return pixel_input::fail("Batch overwrite decision must be overwrite, skip or cancel.");
}

}  // namespace overwrite_decision

namespace batch_queue {

// Works in two steps: the path is first joined to the base by its form, then split into components
// to resolve "." and "..". With base "c:/work", "C:x.png" joins to "c:/work/x.png" and gives
// "c:/work"; with base "D:/work" it joins to "C:/x.png" and gives "C:/".
std::string source_folder(std::string_view path_text, std::string_view base_text) {
  const std::string path = forward_slashes(path_text);
  const std::string base = forward_slashes(base_text);

  std::string joined;
  if (path.empty()) {
    joined = base + "/";
  } else if (path.starts_with("//")) {
    joined = path;  // a UNC share
  } else if (path.size() >= 3 && path[1] == ':' && path[2] == '/') {
    joined = path;  // a drive with its root
  } else if (path.starts_with("/")) {
    // Rooted on the base's drive, when the base has one.
    joined = has_drive(base) ? base.substr(0, 2) + path : path;
  } else if (has_drive(path)) {
    // A drive without a root is relative to that drive's folder, which is
    // known only when it is the base's drive.
    if (has_drive(base) && ascii_lower(base[0]) == ascii_lower(path[0])) {
      joined = base + "/" + path.substr(2);
    } else {
      joined = path.substr(0, 2) + "/" + path.substr(2);
    }
  } else {
    joined = base + "/" + path;
  }

  std::string prefix;
  std::string_view rest = joined;
  // The number of leading components that neither ".." nor the removal of the file name may take
  // away. For "//srv/share/../x.png" it is 2, so the ".." is ignored and the folder stays
  // "//srv/share".
  std::size_t protected_components = 0;
  const auto strip_leading_slashes = [&rest] {
    while (rest.starts_with('/')) rest.remove_prefix(1);
  };
  if (joined.starts_with("//")) {
    // Server and share are the root of a UNC path: ".." never climbs above them.
    prefix = "//";
    rest.remove_prefix(2);
    protected_components = 2;
  } else if (has_drive(joined)) {
    prefix = joined.substr(0, 2) + "/";
    rest.remove_prefix(2);
    strip_leading_slashes();
  } else if (joined.starts_with('/')) {
    prefix = "/";
    strip_leading_slashes();
  }

  // These views point into the joined text, which must stay unchanged until the folder has been
  // put together.
  std::vector<std::string_view> kept;
  while (true) {
    const std::size_t slash = rest.find('/');
    // Without a further slash the position is npos, and substr then takes all that remains, so the
    // last component goes through the same checks before the loop ends.
    const std::string_view component = rest.substr(0, slash);
    if (component.empty() || component == ".") {
      // skipped
    } else if (component == "..") {
      if (kept.size() > protected_components) kept.pop_back();
    } else {
      kept.push_back(component);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (kept.size() > protected_components) kept.pop_back();  // the file name

  std::string folder = prefix;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) folder += '/';
    folder += kept[i];
  }
  // A relative path whose components all dropped away names the current
  // folder; an empty folder would put the outputs at the file system root.
  if (folder.empty()) folder = ".";
  return folder;
}

std::string_view file_stem(std::string_view source) {
  const std::string_view name = file_name(source);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// On Windows a path such as "/art/x.png" is not absolute, as it lacks a drive; joining then keeps
// the drive of the base and drops its folders.
std::filesystem::path absolute(std::string_view base, std::string_view path) {
  std::filesystem::path given(path);
  if (given.is_absolute()) return given;
  return std::filesystem::path(base) / given;
}

}  // namespace batch_queue

BatchQueue::BatchQueue(std::string_view output_directory, std::string base_directory)
    : base_directory(std::move(base_directory)), output_directory(forward_slashes(output_directory)) {}

std::vector<std::string> BatchQueue::add_files(std::span<const std::string> paths) {
  std::set<std::string, std::less<>> queued;
  for (const BatchRecord& record : records) queued.insert(record.source);
  std::vector<std::string> rejected;
  for (const std::string& path : paths) {
    // The set also grows with each accepted path, so a path given twice in one call is rejected
    // the second time. Two spellings of one file, such as "a/x.png" and "a\x.png", are both
    // accepted.
    if (!queued.insert(path).second) {
      rejected.push_back(path);
      continue;
    }
    records.push_back(BatchRecord{path, {}, records.size(), false, false});
    // The last accepted path decides the folder for the whole batch; rejected paths leave it
    // alone.
    output_directory = batch_queue::source_folder(path, base_directory);
  }
  return rejected;
}

std::expected<void, InputError> BatchQueue::remove(std::size_t index) {
  if (index >= records.size()) return pixel_input::fail(kIndexOutOfRange);
  if (records[index].selected) {
    // Removing one selected record takes the whole selection with it, so indexes held by the
    // caller may be stale afterwards.
    remove_selected();
  } else {
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(index));
  }
  return {};
}

void BatchQueue::remove_selected() {
  std::erase_if(records, [](const BatchRecord& r) { return r.selected; });
}

// The output folder, format and current position stay as they were.
void BatchQueue::clear() { records.clear(); }

std::expected<void, InputError> BatchQueue::select(std::size_t index, bool value) {
  // The range is checked before the lock, so a bad index fails even while the queue is not
  // selectable.
  if (index >= records.size()) return pixel_input::fail(kIndexOutOfRange);
  if (selectable) records[index].selected = value;
  return {};
}

BatchSnapshot BatchQueue::snapshot() const {
  BatchSnapshot snapshot{output_directory, format, records, current, selectable};
  // Renumbers the copy only; records in the queue keep their index from when they were appended,
  // which removals can leave with gaps.
  for (std::size_t i = 0; i < snapshot.records.size(); ++i) snapshot.records[i].index = i;
  return snapshot;
}

BatchPreparation BatchQueue::prepare_outputs() {
  BatchPreparation preparation;
  std::set<std::string, std::less<>> used;
  for (BatchRecord& record : records) {
    const std::string stem(batch_queue::file_stem(record.source));
    std::string candidate = stem;
    // Counts up until the name is free among the earlier records, ignoring case. Sources
    // "a/logo.png", "b/Logo.jpg" and "c/logo.bmp" give "logo", "Logo_1" and "logo_2". Files on
    // disk play no part in the choice; they are only reported below.
    for (std::uint64_t counter = 1; used.contains(upper_case(candidate)); ++counter) {
      candidate = stem + "_" + std::to_string(counter);
    }
    used.insert(upper_case(candidate));
    record.output = output_directory + "/" + candidate + "." + format;
    // Any failure of the question counts as a free output: the write itself
    // never replaces a file it was not allowed to.
    std::error_code error;
    const auto status = std::filesystem::status(batch_queue::absolute(base_directory, record.output), error);
    const bool exists = !error && std::filesystem::exists(status);
    // An output that exists starts as not to be written; the run changes this when the user agrees
    // to overwrite.
    record.will_write = !exists;
    if (exists) preparation.existing.push_back(record.output);
  }
  return preparation;
}

}  // namespace quillory
