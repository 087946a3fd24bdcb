/*
 * Reads and replaces a JSON file that holds a single named array. Reading separates a missing
 * file, which is an empty answer, from one that is unreadable or has the wrong shape, which is an
 * error. Writing builds the whole text in memory, puts it in a temporary file and only then
 * renames that over the target.
 */
#include "engine/profiles/array_file.h"

#include <atomic>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/core/platform.h"
#include "engine/core/utf8.h"

namespace quillory {
namespace {

std::unexpected<InputError> system_failure(const std::error_code& error) { return pixel_input::fail(error.message()); }

}  // namespace

std::uint32_t filesystem_process_id() { return platform::process_id(); }

std::expected<std::optional<Json>, InputError> saved_profiles::read_array_file(const std::filesystem::path& path,
                                                                               std::string_view key,
                                                                               std::string_view shape_sentence) {
  auto bytes = platform::read_file(path);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return std::nullopt;
    return system_failure(bytes.error());
  }
  if (!utf8::valid(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())))
    return system_failure(std::make_error_code(std::errc::illegal_byte_sequence));
  Json value;
  try {
    value = Json::parse(bytes->begin(), bytes->end());
  } catch (const Json::exception& error) {
    return pixel_input::fail(error.what());
  }
  const Json* array = json_read::find(value, key);
  // The size test refuses extra members too: with the key "a", {"a": [], "b": 1} fails although
  // its array is present.
  if (!array || value.size() != 1 || !array->is_array()) return pixel_input::fail(shape_sentence);
  return std::move(*array);
}

std::expected<std::pair<platform::OutputFile, std::filesystem::path>, std::error_code> saved_profiles::create_temporary(
    const std::function<std::filesystem::path()>& next_name) {
  return platform::create_temporary(next_name);
}

std::expected<void, InputError> saved_profiles::write_array_file(const std::filesystem::path& path,
                                                                 std::string_view key, const Json& array) {
  Json object = Json::object();
  object[key] = array;
  std::string text;
  try {
    // Serialising comes before any file is created, so text that cannot be dumped, such as a
    // string with invalid UTF-8, leaves nothing on disk.
    text = object.dump();
  } catch (const Json::exception& error) {
    return pixel_input::fail(error.what());
  }
  text += '\n';

  // Each writer of whole files numbers its own temporary names.
  static std::atomic<std::uint64_t> counter{0};
  // The temporary file shares the target's folder so that the rename stays within one directory. A
  // bare name such as "profiles.json" has no parent path and needs "." instead.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::string prefix = ".quillory-profiles-" + std::to_string(filesystem_process_id()) + "-";
  // The process id keeps processes apart and the atomic counter keeps threads apart. A name that
  // is already taken costs one counter step: after "-0.tmp" comes "-1.tmp".
  auto created = saved_profiles::create_temporary(
      [&] { return folder / (prefix + std::to_string(counter.fetch_add(1)) + ".tmp"); });
  if (!created) return system_failure(created.error());
  platform::OutputFile& file = created->first;
  platform::TemporaryFileGuard temp(std::move(created->second));

  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  if (auto written = file.write_all({data, text.size()}); !written) return system_failure(written.error());
  // On stable storage before the rename: after a power loss the target must
  // be the old or the new file, never an empty one that blocks start-up.
  if (auto synced = file.sync(); !synced) return system_failure(synced.error());
  if (auto closed = file.close(); !closed) return system_failure(closed.error());
  if (auto renamed = platform::rename_replacing(temp.path(), path); !renamed) return system_failure(renamed.error());
  // The temporary name is gone once the rename succeeds; commit tells the guard that there is
  // nothing left to remove.
  temp.commit();
  return {};
}

}  // namespace quillory
