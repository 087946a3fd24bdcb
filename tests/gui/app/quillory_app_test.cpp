/*
 * Checks how a QuilloryApp is built from the files in its preferences folder and how it reports
 * trouble afterwards. The tests call the fixture's make(), which builds the app on gui.json in a
 * fresh scratch folder, with the scripted worker unless a test passes its own starter. The files
 * are read during that call, so a test that needs stored values or a damaged file writes them
 * first. A damaged file yields an error and no app, while a worker that cannot start still leaves
 * an app whose status holds the reason.
 */
#include "gui/app/quillory_app.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "tests/gui/app/scripted_worker.h"

namespace quillory::gui {
namespace {

// Reads in binary mode so that no line ending is translated. A file that cannot be opened gives an
// empty string.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Replaces what the file held. The stream is a temporary, so it is flushed and closed when the
// statement ends, and the next call can already read the bytes.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

using ApplicationState = testing::AppTest;

TEST_F(ApplicationState, WithoutAPreferencesFileTheViewStartsFromTheDefaults) {
  auto made = make();
  ASSERT_TRUE(made.has_value()) << made.error();
  QuilloryApp& app = **made;
  const auto defaults = preferences::Preferences::create(folder_ / "gui.json");
  EXPECT_EQ(app.status, "Ready");
  EXPECT_FALSE(app.status_is_error);
  EXPECT_TRUE(app.worker.has_value());
  EXPECT_EQ(app.settings, defaults.selected.settings);
  EXPECT_EQ(app.color_count, defaults.selected.color_count);
  EXPECT_EQ(app.directory, defaults.source_directory);
  EXPECT_EQ(app.batch_queue.output_directory, defaults.batch_directory.string());
  EXPECT_EQ(app.batch_queue.base_directory, std::filesystem::current_path().string());
  EXPECT_EQ(app.wizard.page, Page::LoadImage);
  EXPECT_EQ(app.wizard.return_page, Page::ImageSegmentation);
  EXPECT_EQ(app.wizard.skip_review, defaults.skip_review);
  EXPECT_EQ(app.wizard.auto_palette, defaults.auto_palette);
  EXPECT_EQ(app.workflows.profiles_path, folder_ / "profiles.json");
  EXPECT_EQ(app.workflows.bitmap_size.entries[0], (PixelSize{150, 250}));
  // The profile in force starts as the stored single-image profile.
  EXPECT_EQ(app.workflows.recommended_background_mode, defaults.selected.recommended_background_mode);
  EXPECT_EQ(app.workflows.palette_color_count, defaults.selected.palette_color_count);
  EXPECT_EQ(app.workflows.profile_name->value(), "Settings 1");
  EXPECT_FALSE(app.busy);
  EXPECT_TRUE(app.pending.empty());
  EXPECT_EQ(app.counted_job, CountedJob::none);
  EXPECT_EQ(app.source_size_choice, SourceSizeChoice::no_choice);
  EXPECT_FALSE(app.view || app.batch || app.dialog || app.smoke_output || app.job_started);
  // Starting writes nothing.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "gui.json"));
}

TEST_F(ApplicationState, TheWorkerStartsFromTheSingleImageProfile) {
  preferences::Preferences stored = preferences::Preferences::create(folder_ / "gui.json");
  stored.selected.settings.complexity = 9;
  stored.selected.color_count = 7;
  stored.bitmap_scale = 2.0;
  stored.threads = 6;  // the preferences' own, not the profile's
  ASSERT_TRUE(stored.save().has_value());

  // The starter keeps a copy of what it was given and then refuses, so the test sees the start
  // values without running a worker thread.
  std::optional<jobs::WorkerStart> seen;
  auto made = make([&seen](jobs::WorkerStart start) -> std::expected<jobs::Worker, std::string> {
    seen = start;
    return std::unexpected(std::string("The image worker stopped during startup."));
  });
  ASSERT_TRUE(made.has_value());
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->settings.complexity, 9);
  EXPECT_EQ(seen->color_count, 7);
  EXPECT_EQ(seen->threads, 6u);
  EXPECT_EQ((*made)->settings.complexity, 9);
  EXPECT_EQ((*made)->color_count, 7);
  // A scale of 2.0 gives 300 by 500, twice the 150 by 250 of the first entry in the test above.
  EXPECT_EQ((*made)->workflows.bitmap_size.entries[1], (PixelSize{300, 500}));
  EXPECT_EQ((*made)->status, "The image worker stopped during startup.");
  EXPECT_TRUE((*made)->status_is_error);
}

// A damaged file is reported with the loader's sentence and left exactly as
// it was for the user to repair.
TEST_F(ApplicationState, UnreadableFilesFailConstructionAndStayUnchanged) {
  const struct {
    const char* name;
    const char* file;
    const char* bytes;
    const char* sentence_start;
  } cases[] = {
      {"preferences", "gui.json", "{\"skipReview\": 3", "Cannot load preferences"},
      {"saved profiles", "profiles.json", "[1, 2", "Cannot load saved profiles "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files go first, so a round has just one damaged file; otherwise the gui.json of the
    // first round would still be there in the second.
    std::filesystem::remove(folder_ / "gui.json");
    std::filesystem::remove(folder_ / "profiles.json");
    write_file(folder_ / c.file, c.bytes);
    auto made = make();
    ASSERT_FALSE(made.has_value());
    // Searching backwards from position 0 can match just at the start, so this is a prefix check.
    EXPECT_EQ(made.error().rfind(c.sentence_start, 0), 0u) << made.error();
    EXPECT_EQ(file_bytes(folder_ / c.file), c.bytes);
  }
  // The profiles.json of the last round is still damaged, so this further make() fails too;
  // error() may be read only on a failed result.
  EXPECT_NE(make().error().find(" The file was not changed. Repair it, or move it aside to start with defaults, "
                                "then restart Quillory."),
            std::string::npos);
}

TEST_F(ApplicationState, FailAndPersistShowTheirSentenceAsAnError) {
  auto made = make();
  ASSERT_TRUE(made.has_value());
  QuilloryApp& app = **made;
  // Taken after construction so that just the redraw asked for by fail() is counted.
  const int redraws = clock_.state->redraws;
  app.fail("Enter a whole number.");
  EXPECT_EQ(app.status, "Enter a whole number.");
  EXPECT_TRUE(app.status_is_error);
  EXPECT_EQ(clock_.state->redraws, redraws + 1);

  app.status = "Ready";
  app.status_is_error = false;
  app.persist();
  EXPECT_EQ(app.status, "Ready");
  EXPECT_TRUE(std::filesystem::exists(folder_ / "gui.json"));

  // A folder where the file's folder should be: the save cannot succeed.
  write_file(folder_ / "blocked", "");
  // "blocked" is an ordinary file, so nothing can be created below it.
  app.preferences.path = folder_ / "blocked" / "gui.json";
  app.persist();
  EXPECT_TRUE(app.status_is_error);
  EXPECT_NE(app.status, "Ready");
  EXPECT_EQ(app.preferences.path, folder_ / "blocked" / "gui.json");
}

}  // namespace
}  // namespace quillory::gui
