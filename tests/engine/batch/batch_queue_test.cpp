/*
 * Exercises the list of files waiting for a batch run: adding, selecting and removing records,
 * copying the queue, and working out where each result will be written. Adding a file also moves
 * the output folder to that file's folder, so tests that need a fixed folder set it after adding.
 * Output names are only worked out by prepare_outputs, which fills in the records and returns the
 * outputs that already exist. The path rules and the overwrite answers are checked on their own
 * through free functions.
 */
#include "engine/batch/batch_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/batch/batch_test_images.h"

namespace quillory {
namespace {

std::vector<std::string> sources(const BatchQueue& queue) {
  std::vector<std::string> out;
  for (const BatchRecord& r : queue.records) out.push_back(r.source);
  return out;
}

// Reads the stored index of each record, which need not match its position once records have been
// removed.
std::vector<std::uint64_t> indices(const std::vector<BatchRecord>& records) {
  std::vector<std::uint64_t> out;
  for (const BatchRecord& r : records) out.push_back(r.index);
  return out;
}

// Only the output folder is rewritten with forward slashes; the base folder keeps its text.
TEST(BatchQueue, NewQueueTakesSlashesInTheOutputFolderOnly) {
  const BatchQueue queue("C:\\Users\\x", "C:\\Users\\x");
  EXPECT_EQ(queue.output_directory, "C:/Users/x");
  EXPECT_EQ(queue.base_directory, "C:\\Users\\x");
  EXPECT_EQ(queue.format, "ai");
  EXPECT_EQ(queue.current, 0);
  EXPECT_TRUE(queue.selectable);
  EXPECT_TRUE(queue.records.empty());
}

TEST(BatchQueue, AddFilesRejectsExactRepeatsOnly) {
  BatchQueue queue(".", ".");
  const std::vector<std::string> first = {"a.png", "b.png", "a.png"};
  // The repeat is caught within a single call, and the return value lists what was rejected, not
  // what was added.
  EXPECT_EQ(queue.add_files(first), std::vector<std::string>{"a.png"});
  EXPECT_EQ(sources(queue), (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_EQ(indices(queue.records), (std::vector<std::uint64_t>{0, 1}));
  EXPECT_FALSE(queue.records[0].selected);
  EXPECT_FALSE(queue.records[0].will_write);
  EXPECT_TRUE(queue.records[0].output.empty());

  // Byte-for-byte comparison: another letter case is another file.
  const std::vector<std::string> second = {"A.png", "b.png", "b.png"};
  // Each rejected path is listed as often as it was given, so "b.png" comes back twice.
  EXPECT_EQ(queue.add_files(second), (std::vector<std::string>{"b.png", "b.png"}));
  EXPECT_EQ(sources(queue), (std::vector<std::string>{"a.png", "b.png", "A.png"}));
  EXPECT_EQ(queue.records[2].index, 2u);
}

TEST(BatchQueue, AcceptedFilesMoveTheOutputFolder) {
  BatchQueue queue("C:/w", "C:/w");
  const std::vector<std::string> one = {"D:\\set\\one.png"};
  queue.add_files(one);
  EXPECT_EQ(queue.output_directory, "D:/set");
  queue.output_directory = "E:/chosen";
  // The whole list is rejected as a repeat. Since nothing was accepted, the folder chosen by hand
  // stays.
  EXPECT_EQ(queue.add_files(one), one);
  EXPECT_EQ(queue.output_directory, "E:/chosen");
}

TEST(BatchQueue, RemoveTakesTheSelectionWhenTheRecordIsSelected) {
  BatchQueue queue(".", ".");
  const std::vector<std::string> paths = {"a.png", "b.png", "c.png"};
  queue.add_files(paths);
  ASSERT_TRUE(queue.select(0, true));
  ASSERT_TRUE(queue.select(2, true));

  // Record 1 is not selected, so it goes alone and the selected records 0 and 2 stay.
  ASSERT_TRUE(queue.remove(1));
  EXPECT_EQ(sources(queue), (std::vector<std::string>{"a.png", "c.png"}));
  EXPECT_EQ(indices(queue.records), (std::vector<std::uint64_t>{0, 2}));  // stored values stay
  // A snapshot numbers its records by position, so the stored 0 and 2 are shown as 0 and 1.
  EXPECT_EQ(indices(queue.snapshot().records), (std::vector<std::uint64_t>{0, 1}));

  // Record 0 is selected, so the whole selection goes with it: "a.png" and "c.png" both leave.
  ASSERT_TRUE(queue.remove(0));
  EXPECT_TRUE(queue.records.empty());
}

TEST(BatchQueue, IndexChecksAndTheSelectionLock) {
  BatchQueue queue(".", ".");
  const std::vector<std::string> paths = {"a.png", "b.png"};
  queue.add_files(paths);
  // With two records the valid indices are 0 and 1, so 2 is the first one refused.
  EXPECT_EQ(queue.remove(2).error().message, "Batch record index is out of range.");
  EXPECT_EQ(queue.select(2, true).error().message, "Batch record index is out of range.");
  EXPECT_EQ(queue.records.size(), 2u);

  queue.selectable = false;
  // A locked queue reports success and ignores the change; callers cannot learn of the lock from
  // the result.
  EXPECT_TRUE(queue.select(0, true));
  EXPECT_FALSE(queue.records[0].selected);

  queue.selectable = true;
  ASSERT_TRUE(queue.select(1, true));
  queue.remove_selected();
  EXPECT_EQ(sources(queue), std::vector<std::string>{"a.png"});
  queue.clear();
  EXPECT_TRUE(queue.records.empty());
  EXPECT_TRUE(queue.selectable);
}

TEST(BatchQueue, SnapshotAndCloneAreIndependentValues) {
  BatchQueue queue("out", "/base");
  const std::vector<std::string> paths = {"a.png"};
  queue.add_files(paths);
  // Adding "a.png" moved the folder to the one it resolves to under "/base", so it is set back
  // here.
  queue.output_directory = "out";
  queue.format = "svg";
  queue.current = 3;
  BatchQueue copy = queue.clone();
  copy.records[0].source = "changed.png";
  EXPECT_EQ(queue.records[0].source, "a.png");

  const BatchSnapshot snapshot = queue.snapshot();
  EXPECT_EQ(snapshot.output_directory, "out");
  EXPECT_EQ(snapshot.format, "svg");
  EXPECT_EQ(snapshot.current, 3);
  EXPECT_TRUE(snapshot.selectable);
  // Equal including the index, because nothing was removed and the stored numbers still match the
  // positions.
  EXPECT_EQ(snapshot.records, queue.records);
}

TEST(BatchQueue, SourceFolderNormalisesEveryPathForm) {
  struct Case {
    const char* path;
    const char* base;
    const char* folder;
  };
  // Rows give a source path, the base it is resolved against and the folder expected. For
  // "/x/./y/../d.png" against "E:/w", "." is dropped, ".." cancels "y", and the rooted path
  // borrows only the base's drive, giving "E:/x". Drive letters match in either case, so
  // "C:photos" is joined to "c:/base".
  const Case cases[] = {
      {"a.png", "C:/work", "C:/work"},
      {"D:\\img\\set\\b.png", "C:/work", "D:/img/set"},
      {"\\\\server\\share\\c.png", "C:/work", "//server/share"},
      {"/x/./y/../d.png", "E:/w", "E:/x"},
      // A drive without a root: relative to the base only on the base's drive.
      {"C:photos\\a.png", "c:/base", "c:/base/photos"},
      {"D:photos\\a.png", "C:/base", "D:/photos"},
      {"C:", "D:/x", "C:/"},
      // ".." never climbs above a share.
      {"\\\\server\\share\\..\\..\\x.png", "C:/work", "//server/share"},
      {"/abs/file.png", "/home/u", "/abs"},
      {"sub/./../pic.png", "/home/u", "/home/u"},
      {"sub//deeper/pic.png", "/home/u", "/home/u/sub/deeper"},
      {"", "C:/w", "C:/"},
      // Everything dropped: the current folder, never the file system root.
      {"a.png", ".", "."},
      {"../a.png", ".", "."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(batch_queue::source_folder(c.path, c.base), c.folder) << c.path << " against " << c.base;
  }
}

TEST(BatchQueue, OutputNamesAreUniqueIgnoringCase) {
  BatchQueue queue("out", ".");
  // The source folders play no part in the names, so "x/Photo.png" and "y/photo.jpg" collide and
  // the second becomes photo_1. That takes the name of "z/photo_1.png", which becomes photo_1_1.
  // "STRASSE" collides with "straße" because ß counts as "ss" when case is ignored.
  const std::vector<std::string> paths = {"x/Photo.png",   "y/photo.jpg", "z/photo_1.png", ".png",
                                          "w\\straße.png", "STRASSE.tif", "noext"};
  queue.add_files(paths);
  queue.output_directory = "out";
  queue.format = "svg";
  const BatchPreparation preparation = queue.prepare_outputs();
  std::vector<std::string> outputs;
  for (const BatchRecord& r : queue.records) outputs.push_back(r.output);
  EXPECT_EQ(outputs, (std::vector<std::string>{"out/Photo.svg", "out/photo_1.svg", "out/photo_1_1.svg", "out/.svg",
                                               "out/straße.svg", "out/STRASSE_1.svg", "out/noext.svg"}));
  EXPECT_TRUE(preparation.existing.empty());
  for (const BatchRecord& r : queue.records) EXPECT_TRUE(r.will_write) << r.output;
}

TEST(BatchQueue, ExistingOutputsAreListedAsFormatted) {
  const batch_test::ScratchFolder scratch("queue-existing");
  std::filesystem::create_directories(scratch.path() / "out");
  batch_test::write_bytes(scratch.path() / "out" / "b.svg", {'x'});

  // The relative output folder is looked up under this base, where b.svg is waiting, yet the
  // output is listed in its short form "out/b.svg".
  BatchQueue queue("out", scratch.path().string());
  const std::vector<std::string> paths = {"a.png", "b.png"};
  queue.add_files(paths);
  queue.output_directory = "out";
  queue.format = "svg";
  const BatchPreparation preparation = queue.prepare_outputs();
  EXPECT_EQ(preparation.existing, std::vector<std::string>{"out/b.svg"});
  EXPECT_TRUE(queue.records[0].will_write);
  // An output that already exists is not marked for writing by the preparation.
  EXPECT_FALSE(queue.records[1].will_write);

  // An absolute output folder is asked as it is.
  queue.output_directory = (scratch.path() / "out").string();
  EXPECT_EQ(queue.prepare_outputs().existing, std::vector<std::string>{queue.output_directory + "/b.svg"});
}

TEST(BatchQueue, OverwriteDecisionTexts) {
  struct Case {
    const char* text;
    OverwriteDecision decision;
  };
  for (const Case& c : {Case{"overwrite", OverwriteDecision::overwrite}, Case{"skip", OverwriteDecision::skip},
                        Case{"cancel", OverwriteDecision::cancel}}) {
    // Comparing the result with a plain value is true only if it holds one, so an unexpected
    // refusal fails here without touching error().
    EXPECT_EQ(overwrite_decision::try_from(c.text), c.decision);
    EXPECT_EQ(overwrite_decision::text(c.decision), c.text);
  }
  // The match is exact: another letter case or a trailing space is refused.
  for (const char* bad : {"Overwrite", "skip ", "", "yes"}) {
    EXPECT_EQ(overwrite_decision::try_from(bad).error().message,
              "Batch overwrite decision must be overwrite, skip or cancel.")
        << bad;
  }
}

}  // namespace
}  // namespace quillory
