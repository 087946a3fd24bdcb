/*
 * Runs real batches over small generated PNG files and compares what comes back with text and
 * statuses known in advance. The fixture lays out an "in" and an "out" folder in a scratch folder,
 * and its helpers build a queue, a runner with a stopped clock and a prompt that records what it
 * was asked. A test passes controls, options, that prompt and sometimes an observer to run(), then
 * looks at the log, the file statuses, the bytes on disk and the runner's snapshot. Observers also
 * act in the middle of a run: they raise the cancel flag, create files or return an error. An
 * ordinary ending, a cancelled one included, is a value with a status, while refused settings or a
 * failed trace come back as an error.
 */
#include "engine/batch/batch_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/decode/image_input.h"
#include "engine/document/session.h"
#include "tests/engine/batch/batch_test_images.h"
#include "tests/support/cad_check.h"
#include "tests/support/page_check.h"
#include "tests/support/svg_check.h"

namespace quillory {
namespace {

using namespace std::chrono_literals;
using batch_test::Rgba;

// The channels stay clear of the limits used on rendered pixels: 230 passes the test for above 200
// and 20 the one for below 60, which leaves room for rounding in tracing and rendering.
constexpr Rgba kRed{230, 20, 20, 255};
constexpr Rgba kBlue{20, 20, 230, 255};
constexpr Rgba kWhite{250, 250, 250, 255};
constexpr Rgba kBlack{10, 10, 10, 255};

// Flat artwork, high quality, a fixed palette of two colours: no choice is
// left to the classifier, so every line of the log is known in advance.
const char* const kControls = R"({"category": 2, "quality": 0, "paletteMode": 1, "colorCount": 2})";

// The settings text of those controls, as the user gave them and as traced.
const std::string kSettingsText =
    "Image Category: Artwork without blending\nImage Quality: High\nPalette Mode: Fixed Palette\n"
    "Number of Colors: 2\nTransparency Mode: Flatten to white";

// A clock standing still at 09:05:07.
BatchClock still_clock() {
  // One instant is captured and returned for every reading, so any difference between two readings
  // is zero and the durations in the log come out as 0:00.000.
  const auto instant = std::chrono::steady_clock::time_point(1000s);
  // The clock has two independent sources: the local time fills the start and end lines, the
  // steady time gives the durations.
  return BatchClock{[] {
                      platform::LocalTime t;
                      t.hour = 9;
                      t.minute = 5;
                      t.second = 7;
                      return std::optional(t);
                    },
                    [instant] { return instant; }};
}

// The log entry of one file that was converted without trouble. Its lines are joined by single
// newlines, because a blank line separates entries, and the settings stand between the palette
// line and the segmentation line.
std::string converted_entry(const std::string& name) {
  return "Converting '" + name + ".png' to '" + name + ".svg'...\nDone finding palette: 0:00.000\n" + kSettingsText +
         "\nDone segmenting: 0:00.000\nDone smoothing: 0:00.000\nDone fitting: 0:00.000";
}

// The entry that lists a queued file before any work starts. The folder is the full path, although
// the tests queue their sources relative to the base folder.
std::string record_entry(const std::string& folder, const std::string& name, bool exists) {
  return "Bitmap Filename: '" + name + ".png'\nBitmap Directory: '" + folder + "'\nVector Filename: '" + name +
         ".svg'\nWould Overwrite: " + (exists ? "true" : "false");
}

// Keeps the queue's order, so one comparison checks the number of files, their order and how each
// of them ended.
std::vector<std::string> statuses(const std::vector<BatchFile>& files) {
  std::vector<std::string> out;
  for (const BatchFile& f : files) out.push_back(f.status);
  return out;
}

// Gives each test its own folder with two valid sources and an empty export folder, so an output
// exists beforehand only where the test itself puts one.
class BatchRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The test's name goes into the folder name and ScratchFolder adds the process id, so tests
    // running side by side in separate processes do not delete each other's files.
    scratch_ = std::make_unique<batch_test::ScratchFolder>("runner-" + name);
    std::filesystem::create_directories(base() / "in");
    std::filesystem::create_directories(base() / "out");
    // At width 4 the split falls at x = 2: columns 0 and 1 take the first colour, columns 2 and 3
    // the second.
    batch_test::write_bytes(base() / "in" / "a.png", batch_test::two_color_png(4, 4, kRed, kBlue));
    batch_test::write_bytes(base() / "in" / "b.png", batch_test::two_color_png(4, 4, kWhite, kBlack));
  }

  const std::filesystem::path& base() const { return scratch_->path(); }
  std::string in_folder() const { return (base() / "in").string(); }

  // Sources and the export folder are relative to the base folder, so "in/a.png" with the format
  // svg ends up as "out/a.svg" below it. The format is passed on unchecked, which lets a test hand
  // in one that the runner must refuse.
  BatchQueue queue(const std::vector<std::string>& sources, std::string format = "svg") const {
    BatchQueue q(".", base().string());
    q.add_files(sources);
    q.output_directory = "out";
    q.format = std::move(format);
    return q;
  }

  // The clock has to be replaced before run(), since the expected logs contain its fixed time.
  BatchRunner runner(BatchQueue q) {
    BatchRunner r(std::move(q), session_);
    r.set_clock(still_clock());
    return r;
  }

  // A prompt that records its calls and gives one answer.
  OverwritePrompt answering(OverwriteDecision decision) {
    // The prompt holds a pointer to the fixture and must not outlive it. Questions pile up over
    // all runs of a test, so an empty questions_ means that none of them asked.
    return [this, decision](const std::vector<std::string>& existing) {
      questions_.push_back(existing);
      return decision;
    };
  }

  // The opening entries for a queue of exactly a.png and b.png exported as svg. Only b's output
  // may exist beforehand; a test that also creates a.svg cannot use this list.
  std::vector<std::string> head_entries(bool b_exists) const {
    return {"Starting batch processing of 2 images...", "Start time: 09:05:07", "Export directory: 'out'",
            record_entry(in_folder(), "a", false), record_entry(in_folder(), "b", b_exists)};
  }

  static std::string joined(const std::vector<std::string>& entries) {
    std::string text;
    // The separator goes before every entry but the first, so {"x", "y"} becomes "x\n\ny" with
    // nothing after the last entry.
    for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? "\n\n" : "") + entries[i];
    return text;
  }

  CoreSession session_;
  // Held by pointer because a ScratchFolder can be neither copied nor assigned and is only made in
  // SetUp. Destroying the fixture removes the folder with all it contains.
  std::unique_ptr<batch_test::ScratchFolder> scratch_;
  // One element per question, each holding the list of existing outputs that the prompt was shown.
  std::vector<std::vector<std::string>> questions_;
};

TEST_F(BatchRunnerTest, TwoFilesConvertWithTheWholeLog) {
  BatchRunner r = runner(queue({"in/a.png", "in/b.png"}));
  std::vector<std::string> events;
  const BatchObserver observer = [&](const BatchEvent& e) -> std::expected<void, InputError> {
    // Events that carry progress are reports from within a stage. Leaving them out gives one entry
    // per stage, however often a stage reports.
    if (e.progress == nullptr) events.push_back(std::to_string(e.index) + " " + std::string(e.kind));
    if (e.kind == "load") {
      EXPECT_EQ(e.image, (std::pair<std::string, bool>{"png", true}));
    }
    return {};
  };
  // No output exists, so the prompt must stay unused. Cancel is the answer that would show a
  // needless question at once, as the run would then not end as "complete".
  const auto result = r.run(Json::parse(kControls), Json::object(), answering(OverwriteDecision::cancel), &observer);
  ASSERT_TRUE(result) << result.error().message;

  std::vector<std::string> expected = head_entries(false);
  for (const std::string& entry :
       {std::string("Using the following settings:"), kSettingsText, std::string("Starting to process images..."),
        converted_entry("a"), converted_entry("b"), std::string("End time: 09:05:07\nElapsed time: 0:00.000"),
        std::string("Done processing images.")}) {
    expected.push_back(entry);
  }
  // The log is compared as a whole, so an extra, missing or reordered entry fails here as well.
  EXPECT_EQ(result->log, joined(expected));
  EXPECT_TRUE(questions_.empty());
  EXPECT_EQ(result->status, "complete");
  EXPECT_EQ(statuses(result->files), (std::vector<std::string>{"written", "written"}));
  EXPECT_EQ(result->files[0].source, "in/a.png");
  EXPECT_EQ(result->files[0].output, "out/a.svg");
  EXPECT_EQ(result->written, 2u);
  EXPECT_EQ(result->failed, 0u);
  EXPECT_EQ(result->skipped, 0u);
  // The index counts from zero, so after two files it rests on 1, the last one.
  EXPECT_EQ(result->snapshot.current, 1);
  EXPECT_TRUE(result->snapshot.records[1].will_write);
  // The first file is exported before the second is loaded: the runner finishes one file at a time
  // instead of taking all files through a stage together.
  EXPECT_EQ(events, (std::vector<std::string>{"0 load", "0 palette", "0 segmentation", "0 smoothing", "0 fitting",
                                              "0 export", "1 load", "1 palette", "1 segmentation", "1 smoothing",
                                              "1 fitting", "1 export"}));

  // Every output is a drawing the validators accept, in the colours of its image.
  for (const char* name : {"a.svg", "b.svg"}) {
    const auto rendered = test_svg::parse_and_render(base() / "out" / name, 4, 4);
    ASSERT_TRUE(rendered) << name;
    EXPECT_EQ(rendered->width, 4u);
  }
  const auto a = test_svg::parse_and_render(base() / "out" / "a.svg", 4, 4);
  ASSERT_TRUE(a);
  // Top-left pixel red, top-right blue (BGRA), within rendering tolerance.
  EXPECT_GT(a->pixels[2], 200);
  // A pixel takes four bytes in the order blue, green, red, alpha, so byte 2 is the red of the
  // first pixel and byte 0 its blue.
  EXPECT_LT(a->pixels[0], 60);
  // The last pixel of the top row is number 3 and starts at byte 3 * 4 = 12: its blue is byte 12
  // and its red byte 14.
  EXPECT_GT(a->pixels[3 * 4 + 0], 200);
  EXPECT_LT(a->pixels[3 * 4 + 2], 60);
}

// The outputs differ in their extension, so the five runs share one export folder without meeting
// each other's files.
TEST_F(BatchRunnerTest, EveryBatchFormatIsAcceptedByItsValidator) {
  for (const char* format : {"svg", "eps", "pdf", "ai", "dxf"}) {
    BatchRunner r = runner(queue({"in/a.png"}, format));
    const auto result = r.run(Json::parse(kControls), Json::object(), answering(OverwriteDecision::overwrite), nullptr);
    ASSERT_TRUE(result) << format << ": " << result.error().message;
    ASSERT_EQ(statuses(result->files), std::vector<std::string>{"written"}) << format;
    const std::filesystem::path output = base() / "out" / (std::string("a.") + format);
    // A string_view compares the characters; comparing the const char pointers with == would
    // compare addresses.
    const std::string_view name = format;
    if (name == "svg") {
      EXPECT_TRUE(test_svg::parse_and_render(output, 4, 4));
    } else if (name == "eps") {
      EXPECT_TRUE(test_page::render_eps(output));
    } else if (name == "pdf") {
      EXPECT_TRUE(test_page::qpdf_accepts(output));
      EXPECT_TRUE(test_page::render_pdf(output));
    } else if (name == "ai") {
      EXPECT_TRUE(test_page::render_ai(output, 4, 4));
    } else {
      // The writer's fixed template leaves the owner handles of its objects
      // to the reader, which ezdxf reports as fixes; anything else is a fault.
      std::vector<std::string> problems;
      for (std::string& problem : test_cad::dxf_problems(batch_test::read_text(output), "batch-runner-a", {})) {
        // Only this one kind of repair is let through, by its exact opening words. Any other
        // message is kept and makes the comparison below fail with its text.
        if (!problem.starts_with("fix 202: Fixed invalid owner handle in ")) problems.push_back(std::move(problem));
      }
      EXPECT_EQ(problems, std::vector<std::string>{});
    }
  }
}

TEST_F(BatchRunnerTest, ExistingOutputIsAskedAboutOnceAndOverwritten) {
  batch_test::write_bytes(base() / "out" / "b.svg", {'o', 'l', 'd'});
  BatchRunner r = runner(queue({"in/a.png", "in/b.png"}));
  const auto result = r.run(Json::parse(kControls), Json::object(), answering(OverwriteDecision::overwrite), nullptr);
  ASSERT_TRUE(result) << result.error().message;
  // The question names only the output that exists, relative to the base folder, and comes once
  // for the whole batch rather than once per file.
  EXPECT_EQ(questions_, std::vector<std::vector<std::string>>{{"out/b.svg"}});

  std::vector<std::string> expected = head_entries(true);
  // Question and answer form a single entry, with single newlines between its lines.
  expected.push_back(
      "Some files would be overwritten.\nAsking the user what to do...\n"
      "The user has decided to overwrite any existing files.");
  expected.push_back("Using the following settings:");
  // The closing blank line proves that the last expected entry ends there and is not just the
  // beginning of a longer one.
  EXPECT_TRUE(result->log.starts_with(joined(expected) + "\n\n")) << result->log;
  EXPECT_EQ(statuses(result->files), (std::vector<std::string>{"written", "written"}));
  // The old content was the three letters "old", so an XML declaration at the start can only come
  // from the new drawing.
  EXPECT_TRUE(batch_test::read_text(base() / "out" / "b.svg").starts_with("<?xml"));
}

TEST_F(BatchRunnerTest, SkippingEveryExistingOutputLeavesNothingToDo) {
  batch_test::write_bytes(base() / "out" / "a.svg", {'A'});
  batch_test::write_bytes(base() / "out" / "b.svg", {'B'});
  BatchRunner r = runner(queue({"in/a.png", "in/b.png"}));
  int events = 0;
  const BatchObserver observer = [&](const BatchEvent&) -> std::expected<void, InputError> {
    ++events;
    return {};
  };
  const auto result = r.run(Json::parse(kControls), Json::object(), answering(OverwriteDecision::skip), &observer);
  ASSERT_TRUE(result) << result.error().message;
  // A queue whose files were all skipped is told apart from one that held no files, which ends as
  // "empty".
  EXPECT_EQ(result->status, "no-files");
  EXPECT_EQ(statuses(result->files), (std::vector<std::string>{"skipped", "skipped"}));
  EXPECT_EQ(result->skipped, 2u);
  // Not even a load is announced: skipped files are left out before any source is opened for
  // tracing.
  EXPECT_EQ(events, 0);
  EXPECT_TRUE(
      result->log.ends_with("\n\nSome files would be overwritten.\nAsking the user what to do...\n"
                            "The user has decided to skip any files that would overwrite exising files."))
      << result->log;
  EXPECT_EQ(batch_test::read_text(base() / "out" / "a.svg"), "A");
  EXPECT_EQ(batch_test::read_text(base() / "out" / "b.svg"), "B");
}

TEST_F(BatchRunnerTest, SkipConvertsOnlyTheFreeOutputs) {
  batch_test::write_bytes(base() / "out" / "a.svg", {'A'});
  BatchRunner r = runner(queue({"in/a.png", "in/b.png"}));
  const auto result = r.run(Json::parse(kControls), Json::object(), answering(OverwriteDecision::skip), nullptr);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->status, "complete");
  EXPECT_EQ(statuses(result->files), (std::vector<std::string>{"skipped", "written"}));
  EXPECT_EQ(batch_test::read_text(base() / "out" / "a.svg"), "A");
  // This is the position in the whole queue, with skipped files counted. Among the converted files
  // alone, b.png would be number 0.
  EXPECT_EQ(result->snapshot.current, 1);
  // The skipped file has no entry of its own.
  EXPECT_EQ(result->log.find("Converting 'a.png'"), std::string::npos);
}

TEST_F(BatchRunnerTest, CancelAtTheQuestionConvertsNothing) {
  batch_test::write_bytes(base() / "out" / "b.svg", {'B'});
  BatchRunner r = runner(queue({"in/a.png", "in/b.png"}));
  const auto result = r.run(Json::parse(kControls), Json::object(), answering(OverwriteDecision::cancel), nullptr);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->status, "cancelled");
  // The two files end differently: b.png was the subject of the question and counts as skipped,
  // while a.png was free to be written but never reached.
  EXPECT_EQ(statuses(result->files), (std::vector<std::string>{"pending", "skipped"}));
  std::vector<std::string> expected = head_entries(true);
  expected.push_back("Some files would be overwritten.\nAsking the user what to do...");
  // Cancelling adds no line of its own, so the log stops right after the question, without a
  // decision, an end time or an elapsed time.
  EXPECT_EQ(result->log, joined(expected));
  EXPECT_FALSE(std::filesystem::exists(base() / "out" / "a.svg"));
}

TEST_F(BatchRunnerTest, RunsThatEndBeforeTheFirstFile) {
  {
    BatchRunner r = runner(queue({}));
    const auto result = r.run(Json::object(), Json::object(), answering(OverwriteDecision::overwrite), nullptr);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, "empty");
    EXPECT_TRUE(result->files.empty());
    EXPECT_TRUE(result->log.empty());
  }
  {
    BatchRunner r = runner(queue({"in/a.png"}));
    // A flag raised before run() still counts: the run does not reset it, and it ends before it
    // lists files or writes to the log.
    r.cancel_flag()->store(true);
    const auto result = r.run(Json::object(), Json::object(), answering(OverwriteDecision::overwrite), nullptr);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, "cancelled");
    EXPECT_TRUE(result->files.empty());
    EXPECT_TRUE(result->log.empty());
  }
  // The configuration is refused before the format, and the format before
  // any file is looked at.
  struct Case {
    const char* controls;
    const char* options;
    const char* format;
    const char* message;
  };
  // The first two rows also carry the unsupported format "emf", so the message shows which check
  // comes first. The last row shows that the format is matched with its case.
  for (const Case& c :
       {Case{R"({"background": [1, 1, 1, 1]})", "{}", "emf", "Unknown batch setting: background"},
        Case{"{}", R"({"layout": 1})", "emf", "Choose a valid layout, thinStroke/compact booleans and DXF curveMode."},
        Case{"{}", "{}", "emf", "Batch format must be svg, eps, pdf, ai or dxf."},
        Case{"{}", "{}", "SVG", "Batch format must be svg, eps, pdf, ai or dxf."}}) {
    // An output that already exists would cause a question if the run got as far as looking at
    // files, so the empty questions_ below proves that it did not.
    batch_test::write_bytes(base() / "out" / "a.emf", {'E'});
    BatchRunner r = runner(queue({"in/a.png"}, c.format));
    const auto result =
        r.run(Json::parse(c.controls), Json::parse(c.options), answering(OverwriteDecision::overwrite), nullptr);
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_TRUE(result.error().log.empty());
    EXPECT_TRUE(questions_.empty());
    // The refused run has not even worked out an output name for the queued file.
    EXPECT_TRUE(r.snapshot().queue.records[0].output.empty());
    EXPECT_EQ(batch_test::read_text(base() / "out" / "a.emf"), "E");
  }
}

TEST_F(BatchRunnerTest, FilesThatDoNotLoadAreReportedAndTheRunGoesOn) {
  // The name still ends in .png, so the refusal has to come from the content and not from the
  // extension.
  batch_test::write_bytes(base() / "in" / "a.png", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  // The good file stands last, so its conversion shows that neither kind of failed load stops the
  // run.
  BatchRunner r = runner(queue({"in/a.png", "in/missing.png", "in/b.png"}));
  std::vector<bool> loads;
  const BatchObserver observer = [&](const BatchEvent& e) -> std::expected<void, InputError> {
    if (e.kind == "load") {
      loads.push_back(e.image.has_value());
      // A failed load leaves the document empty and marked.
      if (!e.image) {
        EXPECT_EQ(e.snapshot.status, 1u);
        EXPECT_EQ(e.snapshot.source.width, 0u);
      }
    }
    return {};
  };
  const auto result = r.run(Json::parse(kControls), Json::object(), answering(OverwriteDecision::cancel), &observer);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->status, "complete");
  EXPECT_EQ(statuses(result->files), (std::vector<std::string>{"failed-load", "failed-load", "written"}));
  EXPECT_EQ(result->files[0].message,
            "Unsupported image format. PNG, BMP, JPEG, GIF and TIFF are currently implemented.");
  EXPECT_EQ(result->files[1].message, "No such file or directory");
  EXPECT_EQ(result->files[2].message, std::nullopt);
  EXPECT_EQ(result->failed, 2u);
  EXPECT_EQ(result->written, 1u);
  EXPECT_EQ(loads, (std::vector<bool>{false, false, true}));
  // Blank lines on both sides pin the entry to exactly two lines: a file that fails to load gets
  // no stage lines.
  EXPECT_NE(result->log.find("\n\nConverting 'a.png' to 'a.svg'...\nFailed To Open File.\n\n"), std::string::npos);
  EXPECT_NE(result->log.find("\n\nConverting 'missing.png' to 'missing.svg'...\nFailed To Open File.\n\n"),
            std::string::npos);
}

TEST_F(BatchRunnerTest, AnOutputThatIsItsOwnSourceIsNeverWritten) {
  // A PNG under the name of its own output.
  const auto image = batch_test::two_color_png(4, 4, kRed, kBlue);
  batch_test::write_bytes(base() / "out" / "a.svg", image);
  // The output name is the source's stem with the new extension in the export folder, so
  // "out/a.svg" maps onto itself.
  BatchRunner r = runner(queue({"out/a.svg", "in/b.png"}));
  // Permission to overwrite does not extend to a queued source. The user is asked and agrees, and
  // the file is still refused.
  const auto result = r.run(Json::parse(kControls), Json::object(), answering(OverwriteDecision::overwrite), nullptr);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(questions_, std::vector<std::vector<std::string>>{{"out/a.svg"}});
  EXPECT_EQ(statuses(result->files), (std::vector<std::string>{"failed-save", "written"}));
  EXPECT_EQ(result->files[0].message, "Batch output refers to a queued source file. Choose another export folder.");
  EXPECT_EQ(batch_test::read_text(base() / "out" / "a.svg"), std::string(image.begin(), image.end()));
  // The refusal comes at the export, after all stages have run, which is why the finished fitting
  // stands in the log before the failure.
  EXPECT_NE(result->log.find("\nDone fitting: 0:00.000\nFailed To Save File.\n\n"), std::string::npos);
}

TEST_F(BatchRunnerTest, AnOutputThatAppearsDuringTheRunIsNotReplaced) {
  BatchRunner r = runner(queue({"in/a.png"}));
  const BatchObserver observer = [&](const BatchEvent& e) -> std::expected<void, InputError> {
    // The load event falls after the check for existing outputs and before the export, so the file
    // appears exactly between the two.
    if (e.kind == "load") batch_test::write_bytes(base() / "out" / "a.svg", {'m', 'i', 'n', 'e'});
    return {};
  };
  // The prompt would allow overwriting, but it was never asked about this file, so its answer must
  // not count as consent.
  const auto result = r.run(Json::parse(kControls), Json::object(), answering(OverwriteDecision::overwrite), &observer);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(questions_.empty());
  EXPECT_EQ(statuses(result->files), std::vector<std::string>{"failed-save"});
  // The expected text is taken from the standard library, as its wording differs between
  // platforms.
  EXPECT_EQ(result->files[0].message, std::make_error_code(std::errc::file_exists).message());
  EXPECT_EQ(batch_test::read_text(base() / "out" / "a.svg"), "mine");
  EXPECT_TRUE(
      result->log.ends_with("Failed To Save File.\n\nEnd time: 09:05:07\nElapsed time: 0:00.000\n\n"
                            "Done processing images."));
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(base() / "out"), {}), 1);
}

TEST_F(BatchRunnerTest, ElapsedTimesInMinutesSecondsAndMilliseconds) {
  struct Case {
    std::chrono::milliseconds elapsed;
    const char* text;
  };
  // Minutes are not carried into hours: 3725000 ms is 3725 s, or 62 minutes and 5 seconds, hence
  // 62:05.000. The pair 59999 and 60000 checks both sides of the step to a full minute.
  for (const Case& c : {Case{0ms, "0:00.000"}, Case{999ms, "0:00.999"}, Case{61500ms, "1:01.500"},
                        Case{3725000ms, "62:05.000"}, Case{59999ms, "0:59.999"}, Case{60000ms, "1:00.000"}}) {
    EXPECT_EQ(batch_runner::format_elapsed(c.elapsed), c.text);
  }
  platform::LocalTime t;
  t.hour = 23;
  t.minute = 0;
  t.second = 9;
  EXPECT_EQ(batch_runner::format_time_of_day(t), "23:00:09");
  // Without a local time the text is empty, and the log line keeps only its label, as the runs
  // below show.
  EXPECT_EQ(batch_runner::format_time_of_day(std::nullopt), "");
  // The index counts from zero and the label from one, so 0 is shown as 1.
  EXPECT_EQ(batch_runner::progress_label(0, "segmentation"), "1 \u00B7 segmentation");

  // The run's elapsed time runs from its start; a clock that jumps once
  // after the start puts the whole time into the elapsed line.
  for (const Case& c : {Case{61500ms, "1:01.500"}, Case{3725000ms, "62:05.000"}}) {
    // The previous round left its output behind. With the answer "skip", that file would turn this
    // round into a run with nothing to do.
    std::filesystem::remove(base() / "out" / "a.svg");
    BatchRunner r = runner(queue({"in/a.png"}));
    // The count lives behind a shared pointer, so copies of the clock's function go on counting
    // together instead of each starting from zero.
    auto calls = std::make_shared<int>(0);
    const auto start = std::chrono::steady_clock::time_point(5s);
    // Only the first reading returns the start and all later ones return start plus elapsed, so
    // the total is right only if the run reads its starting time first.
    r.set_clock(BatchClock{[] { return std::optional<platform::LocalTime>(); },
                           [calls, start, c] { return (*calls)++ == 0 ? start : start + c.elapsed; }});
    const auto result = r.run(Json::parse(kControls), Json::object(), answering(OverwriteDecision::skip), nullptr);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(result->log.starts_with("Starting batch processing of 1 images...\n\nStart time: \n\n"));
    EXPECT_TRUE(
        result->log.ends_with("\n\nEnd time: \nElapsed time: " + std::string(c.text) + "\n\nDone processing images."))
        << result->log;
  }
}

TEST_F(BatchRunnerTest, AFileThatCannotBeTracedEndsTheRunWithItsRecord) {
  // With a width of 1 the split lies at 1 / 2 = 0, so the only pixel takes the right-hand colour;
  // both are red.
  batch_test::write_bytes(base() / "in" / "tiny.png", batch_test::two_color_png(1, 1, kRed, kRed));
  // The file that cannot be traced stands in the middle, so the record shows one finished file
  // before it and one never reached after it.
  BatchRunner r = runner(queue({"in/a.png", "in/tiny.png", "in/b.png"}));
  // Automatic choices: the classifier refuses the 1 x 1 image.
  const auto result = r.run(Json::object(), Json::object(), answering(OverwriteDecision::cancel), nullptr);
  ASSERT_FALSE(result);
  // The document's own sentence for that image, unchanged.
  ImageDocument direct = session_.create_document();
  const auto tiny = batch_test::two_color_png(1, 1, kRed, kRed);
  const auto decoded = image_input::decode_image(tiny);
  ASSERT_TRUE(decoded);
  ASSERT_TRUE(direct.set_source(1, 1, decoded->pixels, decoded->has_alpha, 2));
  // Repeats by hand the request that the batch makes: the document's current settings plus the
  // source's extension.
  Json request = direct.live_snapshot().settings.to_json();
  request["extension"] = ".png";
  const auto refused = direct.run_task("classification", request);
  ASSERT_FALSE(refused);
  // Comparing with a live refusal instead of a fixed sentence keeps this test valid when the
  // classifier's wording changes.
  EXPECT_EQ(result.error().message, refused.error().message);
  // Unlike a failed load, a failed trace ends the whole run. The file concerned stays "pending",
  // and the error carries the statuses and the log gathered so far.
  EXPECT_EQ(statuses(result.error().files), (std::vector<std::string>{"written", "pending", "pending"}));
  EXPECT_TRUE(result.error().log.ends_with("\n\nConverting 'tiny.png' to 'tiny.svg'...")) << result.error().log;
  EXPECT_NE(result.error().log.find("Converting 'a.png' to 'a.svg'..."), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(base() / "out" / "a.svg"));
  // The runner is free for another run.
  EXPECT_FALSE(r.snapshot().running);
}

TEST_F(BatchRunnerTest, CancellingDuringTracingKeepsWhatWasDone) {
  BatchRunner r = runner(queue({"in/a.png", "in/b.png"}));
  // The flag is shared with the runner, so storing to it from the observer reaches the run in
  // progress.
  const CancelFlag cancel = r.cancel_flag();
  const BatchObserver observer = [&](const BatchEvent& e) -> std::expected<void, InputError> {
    // Progress reports of the stage also match this condition; storing true again changes nothing.
    if (e.index == 1 && e.kind == "segmentation") cancel->store(true);
    return {};
  };
  const auto result = r.run(Json::parse(kControls), Json::object(), answering(OverwriteDecision::cancel), &observer);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->status, "cancelled");
  EXPECT_EQ(statuses(result->files), (std::vector<std::string>{"written", "pending"}));
  EXPECT_EQ(result->written, 1u);
  // The request is seen at the segmentation's next report, before the stage
  // ends: the settings it would have logged on completion never come.
  EXPECT_TRUE(result->log.ends_with("\n\nConverting 'b.png' to 'b.svg'...\nDone finding palette: 0:00.000"))
      << result->log;
  EXPECT_FALSE(std::filesystem::exists(base() / "out" / "b.svg"));
}

TEST_F(BatchRunnerTest, CancellingAtALoadLeavesTheDocumentEmpty) {
  BatchRunner r = runner(queue({"in/a.png", "in/b.png"}));
  const CancelFlag cancel = r.cancel_flag();
  const BatchObserver observer = [&](const BatchEvent& e) -> std::expected<void, InputError> {
    if (e.kind == "load") cancel->store(true);
    return {};
  };
  const auto result = r.run(Json::parse(kControls), Json::object(), answering(OverwriteDecision::cancel), &observer);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->status, "cancelled");
  // The file whose load was announced is still "pending", since a status changes only when a file
  // is written, skipped or fails.
  EXPECT_EQ(statuses(result->files), (std::vector<std::string>{"pending", "pending"}));
  EXPECT_TRUE(result->log.ends_with("\n\nConverting 'a.png' to 'a.svg'..."));
  // Taking the document out consumes the runner, which must not be used after this line.
  const ImageDocument document = std::move(r).into_document();
  EXPECT_EQ(document.live_snapshot().source.width, 0u);
  EXPECT_TRUE(document.live_snapshot().settings.palette.empty());
}

TEST_F(BatchRunnerTest, AnObserverSentenceEndsTheRunAndASecondRunIsRefusedMeanwhile) {
  BatchRunner r = runner(queue({"in/a.png", "in/b.png"}));
  std::optional<std::string> inner;
  const BatchObserver observer = [&](const BatchEvent& e) -> std::expected<void, InputError> {
    if (e.kind == "load" && !inner) {
      // The second run is started from inside the first, on the same thread. It has to be refused
      // at once, because waiting for the first to finish would never end.
      auto again = r.run(Json::object(), Json::object(), answering(OverwriteDecision::cancel), nullptr);
      inner = again ? "ran" : again.error().message;
    }
    // An error returned by the observer ends the run with that very message, unlike the cancel
    // flag, which leads to an ordinary result.
    if (e.kind == "fitting") return pixel_input::fail("The window has gone.");
    return {};
  };
  const auto result = r.run(Json::parse(kControls), Json::object(), answering(OverwriteDecision::cancel), &observer);
  EXPECT_EQ(inner, "This batch runner is already processing a queue.");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "The window has gone.");
  // The error arrives at the fitting event, before the export, so a.png has not been written and
  // stays "pending".
  EXPECT_EQ(statuses(result.error().files), (std::vector<std::string>{"pending", "pending"}));
}

TEST_F(BatchRunnerTest, AnAnswerLeftFromACancelledQuestionDoesNotDecideTheNextBatch) {
  batch_test::write_bytes(base() / "out" / "a.svg", {'A'});
  auto channel = std::make_shared<DecisionChannel>();
  // Counts the questions of both batches and is never reset: the first window waits for 1, the
  // second for 2. It is atomic because the batch's thread raises it while a window's thread reads
  // it.
  std::atomic<int> asked = 0;
  CancelFlag cancel;
  // The stop check captures the variable cancel by reference, so one prompt serves both batches
  // and follows the flag assigned last. That assignment must come before run(), as the flag is
  // null until then.
  const OverwritePrompt prompt = channel_prompt(
      channel, [&](const std::vector<std::string>&) { ++asked; }, [&] { return cancel->load(); });

  // The window: cancels the first batch while its question is open, and
  // its Overwrite click arrives only after that.
  {
    BatchRunner first = runner(queue({"in/a.png"}));
    cancel = first.cancel_flag();
    std::thread window([&] {
      while (asked.load() < 1) std::this_thread::sleep_for(1ms);
      cancel->store(true);
      std::this_thread::sleep_for(120ms);  // the question has noticed
      channel->send(OverwriteDecision::overwrite);
    });
    const auto result = first.run(Json::parse(kControls), Json::object(), prompt, nullptr);
    // Joining comes before the assertion, because a failing ASSERT returns from the test and
    // destroying a thread that is still joinable ends the process. It also ensures that the late
    // answer lies in the channel before the next batch starts.
    window.join();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, "cancelled");
  }
  // The next batch asks again and waits for its own answer.
  {
    BatchRunner second = runner(queue({"in/a.png"}));
    cancel = second.cancel_flag();
    std::thread window([&] {
      while (asked.load() < 2) std::this_thread::sleep_for(1ms);
      channel->send(OverwriteDecision::skip);
    });
    const auto result = second.run(Json::parse(kControls), Json::object(), prompt, nullptr);
    window.join();
    ASSERT_TRUE(result);
    EXPECT_EQ(asked.load(), 2);
    // Had the old "overwrite" been taken, the run would have ended as "complete" and replaced the
    // file. "no-files" and the untouched content show that the new "skip" decided.
    EXPECT_EQ(result->status, "no-files");
    EXPECT_EQ(batch_test::read_text(base() / "out" / "a.svg"), "A");
  }
}

TEST_F(BatchRunnerTest, TheCallersDocumentComesBack) {
  ImageDocument document = session_.create_document();
  BatchRunner r = BatchRunner::from_document(queue({"in/a.png"}), std::move(document));
  // The runner() helper always builds from the session, so this runner needs its clock set here.
  r.set_clock(still_clock());
  // A runner made from a document shows it before any run, while one made from a session has none
  // to show yet.
  EXPECT_TRUE(r.snapshot().document.has_value());
  EXPECT_FALSE(BatchRunner(queue({"in/a.png"}), session_).snapshot().document.has_value());
  const auto result = r.run(Json::parse(kControls), Json::object(), answering(OverwriteDecision::cancel), nullptr);
  ASSERT_TRUE(result);
  const ImageDocument back = std::move(r).into_document();
  // Holding the last file traced.
  EXPECT_EQ(back.live_snapshot().source.width, 4u);
  ASSERT_TRUE(back.live_snapshot().fitting.has_value());
  EXPECT_TRUE(back.live_snapshot().fitting->completed);
}

}  // namespace
}  // namespace quillory
