/*
 * Checks how a path picks a vector format, how text becomes output bytes, and how a finished
 * drawing reaches the disk. The write tests share a fixture that makes a scratch folder and a
 * request for one red square, then compare the file on disk with a direct SVG export of the same
 * request. Results have two layers. Refused input and a cancelled task come back as an error with
 * a message, while an unknown extension or a file system failure comes back as a value holding a
 * status and, for the failure, an error code. Folder listings after the writes show that no
 * temporary file stays behind.
 */
#include "engine/output/vector_file.h"

#include "engine/core/platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/output/formats/svg.h"
#include "tests/support/svg_check.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using format_table::from_path;

// The dot belongs to the match: ".ai" is accepted with nothing in front of it, while "ai" is not.
// "a.svg.bak" fails because the match is made at the end of the path, not anywhere inside it.
TEST(VectorFormat, ChosenByTheLastBytesCaseSensitive) {
  const struct {
    const char* path;
    std::optional<Format> format;
  } cases[] = {
      {"a.svg", Format::svg},      {"a.pdf", Format::pdf}, {"a.eps", Format::eps}, {"a.ai", Format::ai},
      {".ai", Format::ai},         {"a.dxf", Format::dxf}, {"a.emf", Format::emf}, {"a.SVG", std::nullopt},
      {"a.svg.bak", std::nullopt}, {"ai", std::nullopt},   {"", std::nullopt},     {"abc.ai", Format::ai},
  };
  for (const auto& c : cases) EXPECT_EQ(from_path(c.path), c.format) << c.path;
}

std::string encoded(std::string_view text) {
  std::string out;
  vector_file::encode_text(text, out);
  return out;
}

TEST(VectorTextEncoding, OneBytePerCharacterAndCrLf) {
  EXPECT_EQ(encoded("a\nb"), "a\r\nb");
  // The encoder puts a CR before the LF without looking at what precedes it, so an existing CR
  // passes through and the result has two.
  EXPECT_EQ(encoded("\r\n"), "\r\r\n");
  EXPECT_EQ(encoded("\xC3\xA9"), "\xE9");                               // U+00E9
  EXPECT_EQ(encoded("\xE2\x82\xAC"), "\xAC");                           // U+20AC keeps its low byte
  // Line ends are recognised on the character, not on the byte produced. U+010A also ends up as
  // 0x0A but gets no CR.
  EXPECT_EQ(encoded("\xC4\x8A"), "\x0A");                               // U+010A: its low byte, no CR
  EXPECT_EQ(encoded("\xF0\x9F\x98\x80z"), std::string(1, '\0') + "z");  // U+1F600 has the low byte 00
  vector_file::Collector collector;
  // The collector has to apply the same encoding as encode_text: the two bytes C3 A9 shrink to E9,
  // and both LFs grow to CR LF.
  ASSERT_TRUE(collector.write("\xC3\xA9\na\n", true).has_value());
  EXPECT_EQ(collector.bytes(), "\xC3\xA9\r\na\r\n");
}

// ---- writing paths ------------------------------------------------------------

class VectorFileWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder named after the running test keeps the tests of this fixture apart. Removing it
    // first clears what a run that never reached TearDown may have left.
    dir_ = test_svg::scratch_dir() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    FitRegion r;
    for (auto [x, y] : std::vector<std::pair<double, double>>{{1, 1}, {9, 1}, {9, 9}, {1, 9}}) {
      geometry_.nodes.mutate().push_back(FitNode{x, y, -1, kFitFixed});
    }
    // The contour lists the four nodes in the order they were added, so a contour position and a
    // node index are the same number here. The edges below rely on that when they use i for both.
    r.contour = {0, 1, 2, 3};
    r.bgra = {0, 0, 255, 255};
    r.pixel_count = 64;
    // The modulo closes the square: edge 3 runs from position 3 back to position 0, not to 4.
    for (std::int64_t i = 0; i < 4; ++i)
      r.edges.mutate().push_back(FitEdge{i, kEdgeStraight, -1, i, (i + 1) % 4, i, (i + 1) % 4});
    geometry_.regions.push_back(r);
    // The request points at the fixture's geometry, so regions that a test adds later are part of
    // what gets written.
    request_.geometry = &geometry_;
    request_.source_width = 10;
    request_.source_height = 10;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Every name in the folder, to see that no temporary file stays behind.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    // A directory iterator gives its entries in no fixed order, so they are sorted before being
    // compared with a literal list.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Exports request_ as it is at the moment of the call, so a test that changes the request or the
  // geometry gets bytes to match.
  std::string expected_bytes() const { return *svg::export_svg(request_); }

  fs::path dir_;
  FittedGeometry geometry_;
  OutputRequest request_;
};

TEST_F(VectorFileWrite, NewFileHoldsTheDocumentAndParses) {
  const fs::path target = dir_ / "out.svg";
  for (bool replace : {false, true}) {
    // The second pass needs this as well. Without it, the file from the first pass would still be
    // there and replace = true would not be tried on a missing target.
    fs::remove(target);
    const auto outcome = vector_file::write_vector_file_admitted(target, request_, replace, nullptr);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, (VectorWriteOutcome{kWriteOk, std::nullopt}));
    EXPECT_EQ(test_svg::read_file(target), expected_bytes());
    EXPECT_EQ(names(), std::vector<std::string>{"out.svg"});
  }
  EXPECT_TRUE(test_svg::parse_and_render(target, 10, 10).has_value());
}

TEST_F(VectorFileWrite, LongLegalNamesSaveOnEveryPath) {
  // Names of 243 to 255 bytes are legal; their temporary names must be too.
  for (std::size_t length : {243u, 250u, 255u}) {
    // The suffix takes four of the bytes: for 255 the name is 251 times "n" plus ".svg".
    const std::string name = std::string(length - 4, 'n') + ".svg";
    const fs::path target = dir_ / name;
    // The file of the previous length would otherwise still be listed and break the check for
    // exactly one name.
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove(entry.path());
    auto created = vector_file::write_vector_file_safely(target, request_, nullptr);
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(*created, (VectorWriteOutcome{kWriteOk, std::nullopt})) << length;
    auto replaced = vector_file::write_vector_file_admitted(target, request_, true, nullptr);
    ASSERT_TRUE(replaced.has_value());
    EXPECT_EQ(*replaced, (VectorWriteOutcome{kWriteOk, std::nullopt})) << length;
    EXPECT_EQ(test_svg::read_file(target), expected_bytes());
    EXPECT_EQ(names(), std::vector<std::string>{name});
  }
}

TEST_F(VectorFileWrite, ReplacingKeepsThePermissionsAndTheLinkOfTheOldFile) {
  // A private file stays private.
  const fs::path target = dir_ / "private.svg";
  { std::ofstream(target) << "old"; }
  // The mode is set explicitly because the mode of a newly created file depends on the umask of
  // the process. A replacement that took the default mode instead of the old file's would fail the
  // check below.
  fs::permissions(target, fs::perms(0600));
  ASSERT_TRUE(vector_file::write_vector_file_admitted(target, request_, true, nullptr).has_value());
  EXPECT_EQ(test_svg::read_file(target), expected_bytes());
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0600));
  // Saving onto a symbolic link replaces the file it points to, in its own
  // folder, and leaves the link as it was.
  fs::create_directories(dir_ / "elsewhere");
  const fs::path real = dir_ / "elsewhere" / "drawing.svg", link = dir_ / "link.svg";
  { std::ofstream(real) << "old"; }
  fs::permissions(real, fs::perms(0640));
  fs::create_symlink(real, link);
  const auto outcome = vector_file::write_vector_file_admitted(link, request_, true, nullptr);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, (VectorWriteOutcome{kWriteOk, std::nullopt}));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), real);
  EXPECT_EQ(test_svg::read_file(real), expected_bytes());
  EXPECT_EQ(fs::status(real).permissions(), fs::perms(0640));
  // "private.svg" is still here from the first half of the test. names() does not look into
  // subfolders, so "elsewhere" is counted separately on the next line, where a temporary file
  // beside the real target would show up.
  EXPECT_EQ(names(), (std::vector<std::string>{"elsewhere", "link.svg", "private.svg"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "elsewhere"), fs::directory_iterator()), 1);
}

TEST_F(VectorFileWrite, UnknownExtensionTouchesNothing) {
  // "ab" is shorter than any of the suffixes, so the match must also cope with a path that has too
  // few bytes to compare.
  for (const char* name : {"out.SVG", "out.svg.bak", "ab"}) {
    const auto outcome = vector_file::write_vector_file(dir_ / name, request_, nullptr);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, (VectorWriteOutcome{kWriteUnknownFormat, std::nullopt}));
  }
  EXPECT_TRUE(names().empty());
}

TEST_F(VectorFileWrite, ReplaceSwapsTheWholeFileAndNoReplaceRefuses) {
  const fs::path target = dir_ / "out.svg";
  test_svg::write_file(target, "old contents");
  // Both ways of asking for no replacement are tried: write_vector_file_safely, which takes no
  // replace flag, and the admitted call with the flag false. They must report the same error and
  // leave the old bytes alone.
  for (bool safe : {false, true}) {
    const auto refused = safe ? vector_file::write_vector_file_safely(target, request_, nullptr)
                              : vector_file::write_vector_file_admitted(target, request_, false, nullptr);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->status, kWriteIoFailure);
    EXPECT_EQ(refused->error, std::make_error_code(std::errc::file_exists));
    EXPECT_EQ(test_svg::read_file(target), "old contents");
    EXPECT_EQ(names(), std::vector<std::string>{"out.svg"});
  }
  const auto replaced = vector_file::write_vector_file_admitted(target, request_, true, nullptr);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(replaced->status, kWriteOk);
  EXPECT_EQ(test_svg::read_file(target), expected_bytes());
  EXPECT_EQ(names(), std::vector<std::string>{"out.svg"});
}

TEST_F(VectorFileWrite, ACancelledReplaceLeavesTheOldFileByteForByteAndNoTemporaryFile) {
  const fs::path target = dir_ / "out.svg";
  const std::string old = "<svg>the user's drawing</svg>\r\n";
  test_svg::write_file(target, old);
  int calls = 0;
  const VectorProgress cancel = [&](std::int32_t) -> std::expected<void, std::string> {
    // The prolog and the first progress report are behind us.
    if (++calls == 2) return std::unexpected(std::string("Document task was cancelled."));
    return {};
  };
  // Enough regions for several progress reports.
  for (int i = 0; i < 20; ++i) geometry_.regions.push_back(geometry_.regions[0]);
  const auto outcome = vector_file::write_vector_file_admitted(target, request_, true, cancel);
  // Cancelling is an error of the outer result and carries the callback's own text. It is not
  // turned into a write status as the I/O failures are.
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message, "Document task was cancelled.");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(test_svg::read_file(target), old);
  EXPECT_EQ(names(), std::vector<std::string>{"out.svg"});
}

TEST_F(VectorFileWrite, IoFailuresAlwaysComeWithStatusFour) {
  // A folder that does not exist: the temporary file cannot be created.
  const auto missing = vector_file::write_vector_file_admitted(dir_ / "no" / "out.svg", request_, true, nullptr);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->status, kWriteIoFailure);
  EXPECT_EQ(missing->error, std::make_error_code(std::errc::no_such_file_or_directory));
  // A target that is a folder: the final move fails, the folder stays.
  fs::create_directory(dir_ / "folder.svg");
  // A file inside makes the folder non-empty, and reading it back afterwards shows that the failed
  // move did not touch the contents.
  test_svg::write_file(dir_ / "folder.svg" / "inside", "x");
  const auto folder = vector_file::write_vector_file_admitted(dir_ / "folder.svg", request_, true, nullptr);
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->status, kWriteIoFailure);
  // Just the presence of an error code is checked here, not which one it is.
  EXPECT_TRUE(folder->error.has_value());
  EXPECT_EQ(test_svg::read_file(dir_ / "folder.svg" / "inside"), "x");
  EXPECT_EQ(names(), std::vector<std::string>{"folder.svg"});
  // A NUL in the name.
  const auto nul = vector_file::write_vector_file(fs::path(std::string("a\0b.svg", 7)), request_, nullptr);
  ASSERT_TRUE(nul.has_value());
  EXPECT_EQ(nul->status, kWriteIoFailure);
  EXPECT_EQ(nul->error, std::make_error_code(std::errc::invalid_argument));
}

TEST_F(VectorFileWrite, ValidationFailuresCreateNoFile) {
  // A zero width is refused before anything is created, so the folder stays empty and the message
  // comes through the outer error.
  request_.source_width = 0;
  const auto outcome = vector_file::write_vector_file(dir_ / "out.svg", request_, nullptr);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message,
            "SVG needs positive int32 source dimensions and both output dimensions or neither.");
  EXPECT_TRUE(names().empty());
}

TEST_F(VectorFileWrite, SameFileIdentity) {
  const fs::path a = dir_ / "a.svg";
  test_svg::write_file(a, "x");
  // "b.svg" is a second name for the same file, whereas "c.svg" below has equal contents but is a
  // file of its own. Identity must therefore not be judged by contents, nor by the spelling of the
  // path, as the "." case shows.
  fs::create_hard_link(a, dir_ / "b.svg");
  test_svg::write_file(dir_ / "c.svg", "x");
  EXPECT_EQ(platform::same_file_identity(a, dir_ / "b.svg"), true);
  EXPECT_EQ(platform::same_file_identity(a, dir_ / "." / "a.svg"), true);
  EXPECT_EQ(platform::same_file_identity(a, dir_ / "c.svg"), false);
  // A missing file is an error, not the answer false, so a caller can tell "different" from "could
  // not look".
  EXPECT_EQ(platform::same_file_identity(a, dir_ / "d.svg").error(),
            std::make_error_code(std::errc::no_such_file_or_directory));
}

}  // namespace
}  // namespace quillory
