/*
 * Keeps the recently used image files and directories, newest first, and exchanges both with JSON
 * snapshots. Adding drops entries that name the same path, puts the new one in front and cuts the
 * list to its capacity; paths match regardless of letter case and slash direction. For a file, the
 * size text and thumbnail dimensions are worked out once, when it is added, and stored with the
 * entry. Loading is strict: a single bad or repeated entry rejects the whole snapshot, and the
 * accepted order is kept.
 */
#include "engine/profiles/source_history.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <optional>

#include "engine/exact/decimal_format.h"

namespace quillory {
namespace {

// Thumbnails are fitted into a square of this side.
constexpr std::int64_t kThumbnailSide = 32;
// Above this, sizes stop being exact doubles.
constexpr std::uint64_t kLargestSafeSize = std::uint64_t{1} << 53;

// A non-negative integer written without fraction or exponent.
std::optional<std::uint64_t> plain_unsigned(const Json* value) {
  // Floats are refused even when integral, so 32.0 does not pass. A signed value can still be
  // non-negative, as when the Json was built in code, hence the second branch.
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  const auto v = value->get<std::int64_t>();
  if (v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

// The array member when the value is an object holding it with at most
// `capacity` elements and "capacity" is exactly that number.
const Json* listed(const Json& value, std::string_view key, std::uint64_t capacity) {
  const Json* list = json_read::find(value, key);
  if (!list || !list->is_array() || list->size() > capacity) return nullptr;
  // An empty optional compares unequal to any number, so a missing or malformed capacity is
  // refused here too.
  if (plain_unsigned(json_read::find(value, "capacity")) != capacity) return nullptr;
  return list;
}

// The lower-cased text with forward slashes; none when the text is not UTF-8
// (such a path matches only itself, byte for byte).
std::optional<std::string> normalized_path(std::string_view text) {
  std::string slashed(text);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  // fromUTF8 replaces bad bytes silently; a text that does not come back
  // unchanged was not UTF-8.
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(slashed);
  std::string back;
  unicode.toUTF8String(back);
  if (back != slashed) return std::nullopt;
  // The root locale's full mapping: context-aware (a final capital sigma
  // becomes a final small sigma) and several code points where Unicode says
  // so (a capital I with dot above becomes i and a combining dot).
  unicode.toLower(icu::Locale::getRoot());
  std::string lowered;
  unicode.toUTF8String(lowered);
  return lowered;
}

// Removes every entry naming the same path, then puts the new one first.
template <class Entry, class Name>
void add_first(std::vector<Entry>& entries, Entry entry, Name name_of, std::size_t capacity) {
  // This view points into entry, so it may be used only until entry is moved into the list below.
  const std::string_view name = name_of(entry);
  std::erase_if(entries, [&](const Entry& e) { return source_history::same_path(name_of(e), name); });
  entries.insert(entries.begin(), std::move(entry));
  if (entries.size() > capacity) entries.resize(capacity);
}

}  // namespace

std::expected<std::string, InputError> source_history::format_file_size(std::uint64_t size) {
  if (size >= kLargestSafeSize) return pixel_input::fail("File size must be a nonnegative safe integer.");
  static constexpr std::array<std::string_view, 4> kUnits = {"B", "kB", "MB", "GB"};
  double x = static_cast<double>(size);
  std::size_t unit = 0;
  // Both comparisons are strict, so 1000 bytes stay "1000.0 B" and 1001 become "1.0 kB". The loop
  // stops at GB, the last unit, and larger sizes just get more digits: 5000000000000 bytes read
  // "5000.0 GB".
  if (size > 1000) {
    x *= 0.001;
    unit = 1;
    while (unit < 3 && x > 1000) {
      x *= 0.001;
      ++unit;
    }
  }
  // Tenths of x, rounded half to even on every digit of its exact value.
  std::uint64_t tenths = 0;
  if (x != 0) {
    const decimal_format::DigitSequence digits = decimal_format::exact_digits(x);
    // digits[i] stands for 10^(exponent - i); the last kept one is the tenths digit.
    const std::int64_t kept = digits.exponent + 2;
    const auto digit = [&](std::int64_t i) -> unsigned {
      return i >= 0 && i < static_cast<std::int64_t>(digits.digits.size()) ? digits.digits[static_cast<std::size_t>(i)]
                                                                           : 0u;
    };
    // Builds the number of tenths from the leading digits, with zeros where the digits run out.
    // For 1.25 the exponent is 0 and kept is 2, giving 12; for 5 it gives 50.
    for (std::int64_t i = 0; i < kept; ++i) tenths = tenths * 10 + digit(i);
    const unsigned next = digit(kept);
    bool beyond = false;
    for (std::int64_t i = std::max<std::int64_t>(kept + 1, 0); i < static_cast<std::int64_t>(digits.digits.size());
         ++i) {
      beyond = beyond || digits.digits[static_cast<std::size_t>(i)] != 0;
    }
    // A 5 with nothing after it is a true half and goes to the even tenth: 1250 bytes become "1.2
    // kB" and 1750 become "1.8 kB". The unit is already fixed, so 999960 bytes round up to "1000.0
    // kB", not to the next unit.
    if (next > 5 || (next == 5 && (beyond || tenths % 2 == 1))) ++tenths;
  }
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + std::string(kUnits[unit]);
}

bool source_history::same_path(std::string_view a, std::string_view b) {
  // Must come first: a path that is not UTF-8 has no normalized form, and this comparison is the
  // only way it can match itself.
  if (a == b) return true;
  const auto left = normalized_path(a);
  const auto right = normalized_path(b);
  return left && right && *left == *right;
}

std::expected<std::array<std::uint32_t, 2>, InputError> SourceHistory::thumbnail_dimensions(std::int32_t width,
                                                                                            std::int32_t height) {
  if (width <= 0 || height <= 0) return pixel_input::fail("Image dimensions must be positive signed 32-bit integers.");
  // Widened to 64 bits because a side near the int32 limit times 32 would overflow.
  const std::int64_t w = width;
  const std::int64_t h = height;
  // The longer side becomes 32 and the other is scaled and rounded down: 640x480 gives 32x24, and
  // 16x8 is enlarged to 32x16. When the long side is more than 32 times the short one, as in
  // 2000x10, the result is 0 and both dimensions are reported as 0.
  const std::int64_t short_side = w < h ? w * kThumbnailSide / h : h * kThumbnailSide / w;
  if (short_side == 0) return std::array<std::uint32_t, 2>{0, 0};
  const auto side = static_cast<std::uint32_t>(kThumbnailSide);
  const auto other = static_cast<std::uint32_t>(short_side);
  return w < h ? std::array<std::uint32_t, 2>{other, side} : std::array<std::uint32_t, 2>{side, other};
}

std::expected<Json, InputError> SourceHistory::add(std::string_view filename, std::int32_t width, std::int32_t height,
                                                   std::uint64_t file_size) {
  // All checks run before the list is touched, so a failed add leaves it as it was.
  if (filename.empty()) return pixel_input::fail("Choose a filename for the recent image.");
  auto thumbnail = thumbnail_dimensions(width, height);
  if (!thumbnail) return std::unexpected(thumbnail.error());
  auto size_text = source_history::format_file_size(file_size);
  if (!size_text) return std::unexpected(size_text.error());
  RecentFile entry{std::string(filename), std::to_string(width) + "x" + std::to_string(height) + ", " + *size_text,
                   *thumbnail};
  add_first(
      files_, std::move(entry), [](const RecentFile& f) -> std::string_view { return f.filename; }, kCapacity);
  return snapshot();
}

Json SourceHistory::remove(std::string_view filename) {
  // Compares bytes, unlike add: the name must be spelled as it is in the list, and an unknown name
  // changes nothing.
  std::erase_if(files_, [&](const RecentFile& f) { return f.filename == filename; });
  return snapshot();
}

Json SourceHistory::clear() {
  files_.clear();
  return snapshot();
}

Json SourceHistory::snapshot() const {
  Json files = Json::array();
  for (const RecentFile& f : files_) {
    Json element = Json::object();
    element["filename"] = f.filename;
    element["description"] = f.description;
    element["thumbnailDimensions"] = Json::array({f.thumbnail[0], f.thumbnail[1]});
    files.push_back(std::move(element));
  }
  Json j = Json::object();
  // listed() demands this exact number on loading, so a snapshot written under another capacity is
  // refused.
  j["capacity"] = kCapacity;
  j["files"] = std::move(files);
  return j;
}

std::expected<SourceHistory, InputError> SourceHistory::from_snapshot(const Json& value) {
  const Json* files = listed(value, "files", kCapacity);
  if (!files) return pixel_input::fail("Invalid recent-file history.");
  SourceHistory history;
  for (const Json& element : *files) {
    const Json* filename = json_read::find(element, "filename");
    const Json* description = json_read::find(element, "description");
    const Json* thumbnail = json_read::find(element, "thumbnailDimensions");
    if (!filename || !filename->is_string() || filename->get_ref<const std::string&>().empty() || !description ||
        !description->is_string() || !thumbnail || !thumbnail->is_array() || thumbnail->size() != 2) {
      return pixel_input::fail("Invalid recent-file entry.");
    }
    const auto& name = filename->get_ref<const std::string&>();
    // Repeats are found byte for byte, so two names differing only in case both load; a later add
    // of either replaces both.
    if (std::any_of(history.files_.begin(), history.files_.end(),
                    [&](const RecentFile& f) { return f.filename == name; })) {
      return pixel_input::fail("Invalid recent-file entry.");
    }
    const auto w = plain_unsigned(&(*thumbnail)[0]);
    const auto h = plain_unsigned(&(*thumbnail)[1]);
    // Accepts just the shapes thumbnail_dimensions can produce: 0x0, or both sides at least 1 with
    // the longer one 32. So 32x24 passes, while 16x16 and 32x0 fail. Either case implies that w
    // and h hold values, which the dereferences below rely on.
    const bool none = w == 0u && h == 0u;
    const bool fitted = w && h && *w >= 1 && *h >= 1 && std::max(*w, *h) == static_cast<std::uint64_t>(kThumbnailSide);
    if (!none && !fitted) return pixel_input::fail("Invalid recent-file thumbnail dimensions.");
    history.files_.push_back(
        {name, description->get<std::string>(), {static_cast<std::uint32_t>(*w), static_cast<std::uint32_t>(*h)}});
  }
  return history;
}

std::expected<SourceDirectories, InputError> SourceDirectories::from_snapshot(const Json& value) {
  const Json* directories = listed(value, "directories", kCapacity);
  if (!directories) return pixel_input::fail("Invalid recent-directory history.");
  SourceDirectories list;
  for (const Json& element : *directories) {
    // The type test must stay first, because get_ref throws on an element that is not a string.
    if (!element.is_string() || element.get_ref<const std::string&>().empty() ||
        std::find(list.directories_.begin(), list.directories_.end(), element.get_ref<const std::string&>()) !=
            list.directories_.end()) {
      return pixel_input::fail("Invalid recent-directory history.");
    }
    list.directories_.push_back(element.get<std::string>());
  }
  return list;
}

std::expected<Json, InputError> SourceDirectories::add(std::string_view directory) {
  if (directory.empty()) return pixel_input::fail("Choose a recent image directory.");
  // The new spelling replaces the old one, so adding "C:/Pics" to a list holding "c:\pics" leaves
  // only "C:/Pics", at the front.
  add_first(
      directories_, std::string(directory), [](const std::string& d) -> std::string_view { return d; }, kCapacity);
  return snapshot();
}

Json SourceDirectories::clear() {
  directories_.clear();
  return snapshot();
}

Json SourceDirectories::snapshot() const {
  Json j = Json::object();
  j["capacity"] = kCapacity;
  j["directories"] = Json::array();
  for (const std::string& d : directories_) j["directories"].push_back(d);
  return j;
}

}  // namespace quillory
