/*
 * Exports a small traced picture to files, reads the results back with format checkers, and checks
 * that a refused, failed or stopped export leaves what was at the target. The fixture admits the
 * picture and runs process() through fitting, so a test starts from a traced document. Its
 * vector() passes on the fixture's cancel flag and event sender. A test that sets the flag has to
 * clear it again before an export that is meant to get further.
 */
#include "gui/worker/worker_exports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/decode/image_input.h"
#include "engine/document/session.h"
#include "gui/worker/presentation.h"
#include "gui/worker/staged_processing.h"
#include "tests/gui/worker/scratch_folder.h"
#include "tests/gui/worker/worker_test_images.h"
#include "tests/support/cad_check.h"
#include "tests/support/page_check.h"
#include "tests/support/svg_check.h"

namespace quillory::gui::engine_worker {
namespace {

std::string contents(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an
  // empty string, so this alone does not tell a missing file from an empty one.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Lists the top level of the folder without going into subfolders. A temporary file left beside a
// target would show up here, and the set makes the order of the directory irrelevant.
std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) out.insert(entry.path().filename().string());
  return out;
}

// A traced 24 x 16 picture of three flat blocks.
struct Traced : ::testing::Test {
  CoreSession session;
  ImageDocument document = session.create_document();
  // Shared with the calls that take it; storing true asks them to stop.
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  // Made without a capacity, because an export running on the test's own thread sends its reports
  // before anybody takes them. With a small capacity it would wait for room that nobody makes.
  Channel<jobs::Event> events = make_channel<jobs::Event>();
  std::filesystem::path dir;

  void SetUp() override {
    dir = test_folders::fresh_scratch_folder("quillory-exports-");
    DocumentSettings settings;
    settings.category = 2;
    settings.quality = 0;
    settings.palette_mode = 1;
    Json parameters = settings.to_json();
    const auto bytes = test_images::bmp(24, 16, test_images::blocks);
    // After a fatal failure here GoogleTest skips the test body but still calls TearDown, so the
    // folder is removed.
    ASSERT_TRUE(admit_source(document, bytes, "blocks.bmp", parameters, cancel).has_value());
    std::int32_t count = 3;
    FittingReport fitting;
    // An empty observer: process() runs without anyone to report to.
    const ProgressObserver progress;
    auto traced = process(document, "fitting", parameters, count, fitting, progress);
    ASSERT_TRUE(traced.has_value()) << traced.error().message;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::expected<void, Error> vector(const std::filesystem::path& target, const Json& options = Json::object()) {
    return export_vector(document, target, options, cancel, events.sender, std::nullopt);
  }
};

TEST_F(Traced, EveryVectorFormatPassesItsReader) {
  for (const char* format : {"svg", "eps", "pdf", "ai", "dxf", "emf"}) {
    SCOPED_TRACE(format);
    const auto target = dir / (std::string("out.") + format);
    const auto written = vector(target);
    ASSERT_TRUE(written.has_value()) << written.error().message;
    const std::string bytes = contents(target);
    const std::string name = format;
    if (name == "svg") {
      EXPECT_TRUE(test_svg::parse_and_render(target, 24, 16).has_value());
    } else if (name == "eps") {
      EXPECT_TRUE(test_page::render_eps(target).has_value());
    } else if (name == "pdf") {
      EXPECT_TRUE(test_page::qpdf_accepts(target));
      EXPECT_TRUE(test_page::render_pdf(target).has_value());
    } else if (name == "ai") {
      EXPECT_TRUE(test_page::render_ai(target, 24, 16).has_value());
    } else if (name == "dxf") {
      // The writer's fixed template leaves the owner handles of its objects
      // to the reader, which ezdxf reports as fixes; anything else is a fault.
      std::vector<std::string> problems;
      for (std::string& problem : test_cad::dxf_problems(bytes, "worker", {})) {
        if (!problem.starts_with("fix 202: Fixed invalid owner handle in ")) problems.push_back(std::move(problem));
      }
      // Comparing with an empty list instead of asking for its size makes a failure print the
      // problems themselves.
      EXPECT_EQ(problems, std::vector<std::string>{});
    } else {
      // EMF is the one format in the list without a branch of its own, so a format added to the
      // list would be read as EMF until it gets one.
      EXPECT_TRUE(test_cad::emf_to_svg(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), "worker").has_value());
    }
  }
  // The export reports its progress under one label.
  bool exporting = false;
  // The exports have returned, so an empty channel means that the reports are all taken. std::get
  // throws for another kind of event, which makes this loop also check that progress is all they
  // sent.
  for (auto got = events.receiver.try_recv(); got.value; got = events.receiver.try_recv()) {
    const auto& progress = std::get<jobs::event::Progress>(*got.value);
    EXPECT_EQ(progress.label, "Exporting");
    exporting = true;
  }
  EXPECT_TRUE(exporting);
}

TEST_F(Traced, AFailedOrCancelledVectorExportLeavesTheOldFileWhole) {
  const auto target = dir / "out.svg";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // export starts.
  std::ofstream(target) << "old drawing";

  cancel->store(true);
  const auto cancelled = vector(target);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_TRUE(cancelled.error().cancelled());
  EXPECT_EQ(contents(target), "old drawing");
  EXPECT_EQ(names_in(dir), std::set<std::string>{"out.svg"});
  // The window's next submit clears both flags.
  cancel->store(false);
  // With a flag still set, the exports below would end as cancelled and not with the save errors
  // they are meant to reach.
  document.clear_cancel();

  // A folder in the target's place: the finished file cannot be moved there.
  const auto blocked = dir / "blocked.svg";
  // The subfolder gives the later check something to find: a failed save must not empty the folder
  // that stands in its way.
  std::filesystem::create_directories(blocked / "inside");
  const auto refused = vector(blocked);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ErrorKind::io);
  // A search that may match at position 0 alone is a test for a prefix. The system's reason
  // follows it and is left open here.
  EXPECT_EQ(refused.error().message.rfind("Cannot save " + blocked.string() + ": ", 0), 0u) << refused.error().message;
  EXPECT_TRUE(std::filesystem::exists(blocked / "inside"));
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"blocked.svg", "out.svg"}));

  const auto missing = dir / "gone" / "out.svg";
  const auto unwritable = vector(missing);
  ASSERT_FALSE(unwritable.has_value());
  EXPECT_EQ(unwritable.error().message, "Cannot save " + missing.string() + ": No such file or directory");
}

TEST_F(Traced, AVectorExportStoppedPartWayLeavesTheOldFileAndNoPartialOne) {
  // A checkerboard of 20 cells: the walk reports its progress every fourth
  // region, so the export reports five times.
  const auto board = test_images::bmp(30, 24, [](std::uint32_t x, std::uint32_t y) -> test_images::Color {
    // Cells are 6 pixels wide and high, so 30 x 24 gives 5 columns and 4 rows. Pixel (7, 0) lies
    // in column 1 and row 0, an odd sum, and is light.
    return ((x / 6 + y / 6) % 2 == 0) ? test_images::Color{20, 40, 200} : test_images::Color{240, 240, 240};
  });
  DocumentSettings settings;
  settings.category = 2;
  settings.quality = 0;
  settings.palette_mode = 0;
  ASSERT_TRUE(admit_source(document, board, "board.bmp", settings.to_json(), cancel).has_value());
  std::int32_t count = 2;
  FittingReport fitting;
  const ProgressObserver progress;
  ASSERT_TRUE(process(document, "fitting", settings.to_json(), count, fitting, progress).has_value());
  // The stop below needs a third report. With reports at the first, fifth and ninth region, nine
  // regions are the fewest that give one.
  ASSERT_GE(document.presentation_geometry()->regions.size(), 9u);

  const auto target = dir / "out.svg";
  std::ofstream(target) << "old drawing";
  // Room for one report: the export runs on until its third report waits
  // for room, and then finds that nobody listens any more, which stops it
  // with the file half written.
  auto reports = make_channel<jobs::Event>(1);
  // Written by the exporting thread and read after join(), which puts the two accesses in order
  // without a lock.
  std::expected<void, Error> result;
  std::thread exporting(
      [&] { result = export_vector(document, target, Json::object(), cancel, reports.sender, std::nullopt); });
  // Waiting for one report makes sure the export is under way before the receiver closes. The
  // close has to come before join(), or the export could wait for room while the test waits for
  // the export.
  EXPECT_TRUE(reports.receiver.recv().has_value());
  reports.receiver.close();
  exporting.join();
  ASSERT_FALSE(result.has_value());
  // The cancel flag was not set in this test: a listener that has gone away counts as a cancel.
  EXPECT_TRUE(result.error().cancelled());
  EXPECT_EQ(contents(target), "old drawing");
  EXPECT_EQ(names_in(dir), std::set<std::string>{"out.svg"});
}

TEST_F(Traced, VectorExportRefusals) {
  struct Case {
    const char* name;
    std::filesystem::path target;
    Json options;
    std::string want;
  };
  const Case cases[] = {
      // Extensions are matched exactly: EMF names no format.
      {"upper-case extension", dir / "out.EMF", Json::object(), "Export failed with status 1."},
      {"no extension", dir / "out", Json::object(), "Export failed with status 1."},
      {"unknown option", dir / "out.svg", Json{{"colour", true}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refused = vector(c.target, c.options);
    ASSERT_FALSE(refused.has_value());
    // An empty want asks for a refusal without pinning its text.
    if (!c.want.empty()) {
      EXPECT_EQ(refused.error().message, c.want);
    }
    EXPECT_FALSE(std::filesystem::exists(c.target));
  }
}

TEST_F(Traced, BitmapExportWritesTheRenderedFile) {
  const auto target = dir / "out.png";
  // A scale of 2 turns the 24 x 16 picture into the 48 x 32 pixels checked below.
  ASSERT_TRUE(export_bitmap(document, target, "png", 2.0, false, cancel).has_value());
  const std::string bytes = contents(target);
  const auto decoded = image_input::decode_image({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  EXPECT_EQ(decoded->width, 48u);
  EXPECT_EQ(decoded->height, 32u);
  EXPECT_EQ(names_in(dir), std::set<std::string>{"out.png"});

  const auto gif = export_bitmap(document, dir / "out.gif", "gif", 1.0, false, cancel);
  ASSERT_FALSE(gif.has_value());
  EXPECT_EQ(gif.error().message, "Choose a bitmap format: BMP, JPEG, PNG or TIFF.");

  // Set after the GIF case, so that one is refused for its format and the next export for the
  // cancel.
  cancel->store(true);
  std::ofstream(target) << "old";
  const auto stopped = export_bitmap(document, target, "png", 1.0, false, cancel);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_TRUE(stopped.error().cancelled());
  EXPECT_EQ(contents(target), "old");
}

}  // namespace
}  // namespace quillory::gui::engine_worker
