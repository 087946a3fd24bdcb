/*
 * Exercises the file, naming and clock helpers against the real file system. Each test of the
 * fixture gets its own empty folder, so counting directory entries reveals a leftover temporary
 * file. Contents are read back through a plain stream in most tests, which keeps the checks on
 * writing independent of platform::read_file. Failures are compared with std::errc values, so the
 * tests also fix which error a caller can expect.
 */
#include "engine/core/platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

namespace quillory {
namespace {

namespace fs = std::filesystem;

// Gives each test a folder of its own, made before the test body runs and deleted after it.
class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs apart. Process ids are reused, so a folder
    // left by an earlier run is removed first.
    dir_ = fs::temp_directory_path() / ("quillory-platform-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& p) {
    // Binary mode keeps bytes unchanged. A file that cannot be opened reads as an empty string.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Borrows the text without copying it, so the text must outlive the span. A literal's closing
  // zero is not part of the view.
  static std::span<const std::uint8_t> span_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }

  fs::path dir_;
};

TEST_F(PlatformTest, ProcessIdAndCounter) {
  EXPECT_EQ(platform::process_id(), static_cast<std::uint32_t>(::getpid()));
  std::set<std::uint64_t> seen;
  // The set drops duplicates, so 100 entries mean 100 different values; their order is not tested.
  for (int i = 0; i < 100; ++i) seen.insert(platform::next_temp_counter());
  EXPECT_EQ(seen.size(), 100u);
}

TEST_F(PlatformTest, PositionedWritesLandAtTheirOffsets) {
  const fs::path p = dir_ / "bytes.bin";
  auto f = platform::create_new(p);
  ASSERT_TRUE(f);
  // A placeholder, records after it, then the placeholder rewritten; a write
  // past the end leaves zeros in the gap.
  ASSERT_TRUE(f->write_at(span_of("HHHH"), 0));
  ASSERT_TRUE(f->write_at(span_of("abc"), 4));
  // Seven bytes exist so far, so offset 9 leaves positions 7 and 8 as the gap.
  ASSERT_TRUE(f->write_at(span_of("z"), 9));
  ASSERT_TRUE(f->write_at(span_of("head"), 0));
  ASSERT_TRUE(f->close());
  // The length is given because the text holds zero bytes, which would otherwise end it after
  // "headabc".
  EXPECT_EQ(read(p), std::string("headabc\0\0z", 10));
}

TEST_F(PlatformTest, CreateNewRefusesExistingFile) {
  const fs::path p = dir_ / "a.txt";
  auto f = platform::create_new(p);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->write_all(span_of("first")));
  ASSERT_TRUE(f->close());
  auto again = platform::create_new(p);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), std::errc::file_exists);
  // The refused call must not have emptied the file on its way to the error.
  EXPECT_EQ(read(p), "first");
}

TEST_F(PlatformTest, CreateAlwaysTruncates) {
  const fs::path p = dir_ / "a.txt";
  for (std::string_view text : {"a longer first text", "short"}) {
    auto f = platform::create_always(p);
    ASSERT_TRUE(f);
    // There is no close() here: leaving the scope has to be enough for the text to be readable
    // below. Without truncation the second round would leave "shortger first text".
    ASSERT_TRUE(f->write_all(span_of(text)));
  }
  EXPECT_EQ(read(p), "short");
}

TEST_F(PlatformTest, AtomicReplaceLeavesNoTemporaryFile) {
  const fs::path p = dir_ / "prefs.json";
  ASSERT_TRUE(platform::atomic_replace(p, span_of("one")));
  ASSERT_TRUE(platform::atomic_replace(p, span_of("two")));
  EXPECT_EQ(read(p), "two");
  // One entry means that prefs.json is alone in the folder after two replacements.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(PlatformTest, AtomicReplaceIntoMissingFolderFailsCleanly) {
  // The missing folder is not created on the way; the caller gets the error.
  auto r = platform::atomic_replace(dir_ / "missing" / "x", span_of("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
}

TEST_F(PlatformTest, TempPathBesideTarget) {
  const fs::path t = platform::temp_path_beside(dir_ / "out.svg");
  EXPECT_EQ(t.parent_path(), dir_);
  EXPECT_NE(t.filename().string().find(std::to_string(::getpid())), std::string::npos);
  // A second call for the same target gives another name, so two writers in one process do not
  // share a temporary file.
  EXPECT_NE(platform::temp_path_beside(dir_ / "out.svg"), t);
}

TEST_F(PlatformTest, TempNamesOfLongTargetsFitTheNameLimit) {
  // Legal names up to 255 bytes, where the plain temporary name would be 13
  // or more bytes too long; the temporary file can be made for every one.
  for (std::size_t length : {10u, 242u, 243u, 250u, 255u}) {
    const std::string name = std::string(length - 4, 'a') + ".svg";
    const fs::path temp = platform::temp_path_beside(dir_ / name);
    const std::string temp_name = temp.filename().string();
    EXPECT_EQ(temp.parent_path(), dir_);
    EXPECT_LE(temp_name.size(), 255u) << length;
    EXPECT_EQ(temp_name.front(), '.');
    EXPECT_TRUE(temp_name.ends_with(".tmp"));
    EXPECT_NE(temp_name.find("." + std::to_string(::getpid()) + "-"), std::string::npos);
    // Ten bytes leave ample room, so the whole name must appear; longer ones may be cut.
    if (length == 10) {
      EXPECT_TRUE(temp_name.starts_with("." + name + ".")) << temp_name;
    }
    auto file = platform::create_new(temp);
    // The message is built on failure alone, so error() is not called on a result that holds a
    // file.
    EXPECT_TRUE(file) << length << ": " << file.error().message();
  }
  // A name of two-byte characters is cut between characters, not inside one.
  std::string accented;
  // 125 characters of two bytes make 250, and the ending brings the name to 254 bytes: legal
  // itself, but too long once anything is added.
  for (int i = 0; i < 125; ++i) accented += "\xC3\xA9";
  const std::string temp_name = platform::temp_path_beside(dir_ / (accented + ".svg")).filename().string();
  // The search starts at 1 to skip the leading dot. The accented part has no dot, so the next one
  // ends the stem.
  const std::size_t stem_end = temp_name.find('.', 1);
  ASSERT_NE(stem_end, std::string::npos);
  const std::string stem = temp_name.substr(1, stem_end - 1);
  // An odd count would mean that the last character lost its second byte.
  EXPECT_EQ(stem.size() % 2, 0u);
  EXPECT_EQ(stem, accented.substr(0, stem.size()));
  EXPECT_LE(temp_name.size(), 255u);
}

TEST_F(PlatformTest, ReplacingKeepsPermissionsAndSymbolicLinks) {
  // The replaced file's permission bits pass to the new file, whatever the
  // process's default for new files.
  for (fs::perms mode : {fs::perms(0600), fs::perms(0640), fs::perms(0444)}) {
    const fs::path p = dir_ / "private.json";
    // Starting without the file keeps the mode of the previous round from passing to this one.
    fs::remove(p);
    ASSERT_TRUE(platform::atomic_replace(p, span_of("old")));
    fs::permissions(p, mode);
    // With mode 0444 an ordinary user cannot open the old file for writing, so the replacement
    // must not depend on that.
    ASSERT_TRUE(platform::atomic_replace(p, span_of("new")));
    EXPECT_EQ(read(p), "new");
    EXPECT_EQ(fs::status(p).permissions(), mode) << std::oct << static_cast<int>(mode);
  }
  // A relative link in another folder stays a link; the file it names is
  // replaced, keeping its permissions, and no temporary file is left in
  // either folder.
  const fs::path real = dir_ / "real.json", link = dir_ / "sub" / "link.json";
  fs::create_directories(dir_ / "sub");
  ASSERT_TRUE(platform::atomic_replace(real, span_of("old")));
  fs::permissions(real, fs::perms(0600));
  // The target is relative to the link's folder, sub, and not to the working directory; resolved
  // from the wrong place it would miss real.json.
  fs::create_symlink("../real.json", link);
  ASSERT_TRUE(platform::atomic_replace(link, span_of("new")));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "../real.json");
  EXPECT_EQ(read(real), "new");
  EXPECT_EQ(fs::status(real).permissions(), fs::perms(0600));
  // The single entry is the link itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "sub"), fs::directory_iterator()), 1);
  // A dangling link gets the file it names; a loop of links is refused.
  const fs::path dangling = dir_ / "dangling.json";
  fs::create_symlink("made.json", dangling);
  ASSERT_TRUE(platform::atomic_replace(dangling, span_of("made")));
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_EQ(read(dir_ / "made.json"), "made");
  fs::create_symlink("loop-b", dir_ / "loop-a");
  fs::create_symlink("loop-a", dir_ / "loop-b");
  // Following the two links never ends at a file, so the call must give up with an error and leave
  // the links in place.
  auto loop = platform::atomic_replace(dir_ / "loop-a", span_of("x"));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error(), std::errc::too_many_links);
  EXPECT_TRUE(fs::is_symlink(dir_ / "loop-a"));
}

TEST_F(PlatformTest, MoveNoClobber) {
  const fs::path a = dir_ / "a", b = dir_ / "b", c = dir_ / "c";
  ASSERT_TRUE(platform::atomic_replace(a, span_of("A")));
  ASSERT_TRUE(platform::atomic_replace(b, span_of("B")));
  auto refused = platform::move_no_clobber(a, b);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::errc::file_exists);
  // A refused move changes neither side: the source still exists and the target keeps its content.
  EXPECT_EQ(read(a), "A");
  EXPECT_EQ(read(b), "B");
  ASSERT_TRUE(platform::move_no_clobber(a, c));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(read(c), "A");
}

TEST_F(PlatformTest, ReadFileTellsAMissingFileFromOtherFailures) {
  const fs::path p = dir_ / "bytes.bin";
  std::string bytes(100000, '\0');
  // Multiplying by 7 runs through all 256 byte values before repeating, zeros and line ends
  // included, so a reader that stops at one or translates it is noticed.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(platform::atomic_replace(p, span_of(bytes)));
  auto read_back = platform::read_file(p);
  ASSERT_TRUE(read_back);
  EXPECT_EQ(std::string(read_back->begin(), read_back->end()), bytes);
  auto missing = platform::read_file(dir_ / "missing.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  // A folder exists but has no bytes to read; its error must differ from that of a missing file.
  auto folder = platform::read_file(dir_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), std::errc::is_a_directory);
}

TEST_F(PlatformTest, LocalTimeIsPlausible) {
  // The clock cannot be predicted, so ranges are tested. Months count from 1 and the year is
  // complete, unlike std::tm, which counts months from 0 and years from 1900.
  const platform::LocalTime t = platform::local_time();
  EXPECT_GE(t.year, 2024);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_GE(t.day, 1);
  EXPECT_LE(t.day, 31);
  EXPECT_LE(t.hour, 23);
  EXPECT_LE(t.millisecond, 999);
}

}  // namespace
}  // namespace quillory
