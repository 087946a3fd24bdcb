// The dispatcher row by row, on the worker's own state and the real engine:
// each command's exact event sequence and closing text, driven on the test's
// thread so that the order of events is the whole story.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "engine/decode/image_input.h"
#include "engine/document/session.h"
#include "gui/worker/drag_file.h"
#include "gui/worker/engine_worker.h"
#include "tests/gui/worker/scratch_folder.h"
#include "tests/gui/worker/worker_test_images.h"
#include "tests/support/cad_check.h"
#include "tests/support/page_check.h"
#include "tests/support/svg_check.h"

namespace quillory::gui::engine_worker {
namespace {

namespace command = jobs::command;
namespace event = jobs::event;
using jobs::Command;
using jobs::Event;

// Event variant indices, in the order of the event list.
constexpr std::size_t kPresentation = 1, kPresentationCleared = 2, kSourceShrunk = 3, kStageSelection = 4,
                      kFittingOutcome = 5, kProfileNeedsColorMode = 6, kShowProfile = 7, kBatchPreview = 8,
                      kBatchState = 9, kBatchText = 10, kBatchFinished = 11, kDragFileReady = 13, kCommandFinished = 14;

// Builds the settings JSON that most commands here carry. Category and quality stay fixed, so that
// cases differ only in the palette mode.
Json flat_parameters(std::int32_t palette_mode) {
  DocumentSettings settings;
  settings.category = 2;
  settings.quality = 0;
  settings.palette_mode = palette_mode;
  return settings.to_json();
}

// The drag export test passes the same 24 x 16 to its SVG check, so the two places must change
// together.
std::shared_ptr<const std::vector<std::uint8_t>> blocks_bmp() {
  return std::make_shared<const std::vector<std::uint8_t>>(test_images::bmp(24, 16, test_images::blocks));
}

// Holds both ends of the event channel, so that a command can run on the test's own thread and its
// events be read afterwards. The channel is made without a capacity for that reason: with a small
// bound the thread would wait for a reader that is itself. The cancel flag is shared with the
// state, which lets a test raise it before or during a command.
struct Dispatcher : ::testing::Test {
  Channel<Event> events = make_channel<Event>();
  Channel<TaggedDecision> decisions = make_channel<TaggedDecision>();
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  std::optional<WorkerState> state;
  std::filesystem::path dir;

  void SetUp() override {
    dir = test_folders::fresh_scratch_folder("quillory-dispatch-");
    CoreSession session;
    // The session ends with SetUp, while its document lives on inside the state.
    ImageDocument document = session.create_document();
    ASSERT_TRUE(document.commit_settings(flat_parameters(1)));
    // These values are matched to the fields by position, here and in the bounded drag test, so a
    // change to the field order of WorkerState has to reach both. A second emplace destroys the
    // earlier state first, which lets the table test start each row afresh.
    state.emplace(WorkerState{events.sender,
                              decisions.receiver,
                              std::move(document),
                              {},
                              cancel,
                              5,
                              false,
                              false,
                              std::nullopt,
                              0,
                              std::nullopt,
                              {}});
  }
  // Removing a folder that is already gone is no error, so this may run by hand after a table row
  // and once more from the framework.
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Runs one command to its end and then empties the queue without waiting, so no event leaks into
  // the result of the next call. The processor has to return true for refused and cancelled
  // commands as well, since those go through here too. The loop stops at the first answer without
  // a value.
  std::vector<Event> send(Command command) {
    EXPECT_TRUE(processor(*state, std::move(command)));
    std::vector<Event> out;
    for (auto got = events.receiver.try_recv(); got.value; got = events.receiver.try_recv()) {
      out.push_back(std::move(*got.value));
    }
    return out;
  }
  // Runs a command that must succeed on the way to the state a case needs.
  void prepare(Command command) {
    // A fatal failure in here returns only from prepare; the calling test goes on and will usually
    // fail at its next check.
    const auto got = send(std::move(command));
    ASSERT_FALSE(got.empty());
    const auto& outcome = std::get<event::CommandFinished>(got.back()).outcome;
    // The streamed text is evaluated only when the check fails, so error() is not read from a
    // successful outcome.
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
  }
  void pasted() { prepare(command::PasteImage{dir, flat_parameters(1), blocks_bmp()}); }
  // Leaves a document with completed fitted geometry, which the exports need. The fitting stage
  // can be asked for straight after the paste, with no palette or segmentation command in between.
  void fitted() {
    pasted();
    prepare(command::ProcessStage{flat_parameters(1), "fitting"});
  }
  std::filesystem::path blocks_file() {
    const auto path = dir / "blocks.bmp";
    const auto bytes = test_images::bmp(24, 16, test_images::blocks);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anyone gets the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
};

// The variant indices of everything but progress, in order.
std::vector<std::size_t> kinds(const std::vector<Event>& events) {
  std::vector<std::size_t> out;
  for (const Event& e : events) {
    // The index is compared with the constants at the top, so inserting an alternative into Event
    // shifts their meaning and they must be renumbered.
    if (!std::holds_alternative<event::Progress>(e)) out.push_back(e.index());
  }
  return out;
}

// Looks only at the last event, which makes its position part of the check: std::get throws if
// another kind closes the sequence. The list must not be empty, and the returned reference lives
// only as long as the list.
const jobs::Outcome& finished(const std::vector<Event>& events) {
  return std::get<event::CommandFinished>(events.back()).outcome;
}

// Gives the first drag answer as a reference into the list, so the caller has to keep the list
// alive. There is no null to return, hence the exception, which fails the test.
const event::DragFileReady& drag_answer(const std::vector<Event>& events) {
  for (const Event& e : events) {
    if (const auto* ready = std::get_if<event::DragFileReady>(&e)) return *ready;
  }
  throw std::logic_error("no DragFileReady");
}

// Gives a pointer to the first presented view inside the list, or null if nothing was presented;
// the caller checks for null.
const jobs::DocumentView* view_of(const std::vector<Event>& events) {
  for (const Event& e : events) {
    if (const auto* shown = std::get_if<event::Presentation>(&e)) return &shown->view;
  }
  return nullptr;
}

// Each row gets a fresh fixture, runs its optional preparation and only then builds its command.
// The command is a function because the folder and the document it uses belong to that row. Events
// of the preparation have been drained by then, so the wanted list covers the row's own command
// alone.
TEST_F(Dispatcher, EveryCommandRowSendsItsEventsAndOneClosingEventLast) {
  struct Case {
    const char* name;
    std::function<void(Dispatcher&)> before;
    std::function<Command(Dispatcher&)> command;
    std::vector<std::size_t> want;
    std::optional<std::string> failure;  // none: success
  };
  SettingsProfile flexible;
  flexible.settings = read_document_settings(flat_parameters(2)).value();
  flexible.color_count = 3;
  flexible.basic_color_count = 3;
  // The same profile with palette mode 3, which counts as no colour mode chosen. The basic run
  // answers it with an event of its own and closes successfully, while the advanced run sends no
  // such event and closes with an error.
  SettingsProfile undecided = flexible;
  undecided.settings.palette_mode = 3;

  // A staged processing command with the flat controls.
  auto stage = [](const char* name) {
    // Only the pointer is captured, which is enough because the names passed in are string
    // literals.
    return [name](Dispatcher&) -> Command { return command::ProcessStage{flat_parameters(1), name}; };
  };
  const Case cases[] = {
      {"open",
       nullptr,
       [](Dispatcher& d) {
         return command::OpenFile{d.blocks_file(), flat_parameters(1)};
       },
       {kPresentation, kCommandFinished},
       std::nullopt},
      {"paste",
       nullptr,
       [](Dispatcher& d) {
         return command::PasteImage{d.dir, flat_parameters(1), blocks_bmp()};
       },
       {kPresentation, kCommandFinished},
       std::nullopt},
      {"apply settings on a loaded image",
       &Dispatcher::pasted,
       [](Dispatcher&) { return command::ApplySettings{flat_parameters(1)}; },
       {kPresentationCleared, kCommandFinished},
       std::nullopt},
      {"commit settings",
       &Dispatcher::pasted,
       [](Dispatcher&) { return command::CommitSettings{flat_parameters(2)}; },
       {kPresentation, kCommandFinished},
       std::nullopt},
      {"keep the source",
       &Dispatcher::pasted,
       [](Dispatcher&) { return command::ShrinkSource{false}; },
       {kSourceShrunk, kPresentation, kCommandFinished},
       std::nullopt},
      {"classify",
       &Dispatcher::pasted,
       [](Dispatcher&) {
         Json p = flat_parameters(1);
         p["extension"] = ".png";
         return command::Classify{p};
       },
       {kPresentation, kCommandFinished},
       std::nullopt},
      {"palette stage",
       &Dispatcher::pasted,
       stage("palette"),
       {kStageSelection, kPresentation, kCommandFinished},
       std::nullopt},
      {"segmentation stage",
       &Dispatcher::pasted,
       stage("segmentation"),
       {kStageSelection, kPresentation, kCommandFinished},
       std::nullopt},
      {"fitting stage",
       &Dispatcher::pasted,
       stage("fitting"),
       {kStageSelection, kFittingOutcome, kPresentation, kCommandFinished},
       std::nullopt},
      {"vectors stage",
       &Dispatcher::fitted,
       // The window sends the settings its last stage selection carried.
       [](Dispatcher& d) {
         return command::ProcessStage{d.state->document.live_snapshot().settings.to_json(), "vectors"};
       },
       {kStageSelection, kFittingOutcome, kPresentation, kCommandFinished},
       std::nullopt},
      {"automatic run",
       &Dispatcher::pasted,
       [](Dispatcher&) {
         Json p = flat_parameters(1);
         p["extension"] = ".png";
         return command::RunAutomatic{p};
       },
       {kStageSelection, kStageSelection, kFittingOutcome, kPresentation, kCommandFinished},
       std::nullopt},
      {"begin segmentation editing",
       &Dispatcher::fitted,
       [](Dispatcher&) {
         return command::EditSegmentation{flat_parameters(1), "begin"};
       },
       {kPresentation, kCommandFinished},
       std::nullopt},
      {"unknown segmentation action",
       &Dispatcher::pasted,
       [](Dispatcher&) {
         // A refused action still presents the document before the closing event, and the text
         // repeats the action's name as it was sent.
         return command::EditSegmentation{Json::object(), "Undo"};
       },
       {kPresentation, kCommandFinished},
       "Unknown segmentation editing action: Undo"},
      {"begin background editing",
       &Dispatcher::fitted,
       [](Dispatcher&) {
         return command::EditBackground{Json::object(), "begin"};
       },
       {kPresentation, kCommandFinished},
       std::nullopt},
      {"unknown background action",
       &Dispatcher::pasted,
       [](Dispatcher&) {
         return command::EditBackground{Json::object(), "clear"};
       },
       {kPresentation, kCommandFinished},
       "Unknown background editing action: clear"},
      {"basic profile",
       &Dispatcher::pasted,
       [flexible](Dispatcher&) {
         return command::RunProfile{flexible, true};
       },
       {kStageSelection, kFittingOutcome, kPresentation, kCommandFinished},
       std::nullopt},
      {"basic profile without a colour mode",
       &Dispatcher::pasted,
       [undecided](Dispatcher&) {
         return command::RunProfile{undecided, true};
       },
       {kProfileNeedsColorMode, kPresentation, kCommandFinished},
       std::nullopt},
      {"advanced profile without a colour mode",
       &Dispatcher::pasted,
       [undecided](Dispatcher&) {
         return command::RunProfile{undecided, false};
       },
       {kPresentation, kCommandFinished},
       "Choose a color mode before running this profile."},
      {"vector export",
       &Dispatcher::fitted,
       [](Dispatcher& d) {
         return command::ExportVector{d.dir / "out.svg", Json::object()};
       },
       {kCommandFinished},
       std::nullopt},
      {"vector export into a missing folder",
       &Dispatcher::fitted,
       [](Dispatcher& d) {
         // The export does not create missing parent folders; the system's reason becomes part of
         // the closing text. As with the other file exports, no presentation follows.
         return command::ExportVector{d.dir / "gone" / "out.svg", Json::object()};
       },
       {kCommandFinished},
       "Cannot save " + (dir / "gone" / "out.svg").string() + ": No such file or directory"},
      {"vector export of an upper-case extension",
       &Dispatcher::fitted,
       [](Dispatcher& d) {
         // The document is fitted here, so missing geometry cannot be what makes this export fail.
         return command::ExportVector{d.dir / "out.EMF", Json::object()};
       },
       {kCommandFinished},
       "Export failed with status 1."},
      {"drag export",
       &Dispatcher::fitted,
       [](Dispatcher& d) {
         return command::ExportDrag{d.dir / "drag-exports", Json::object(), "svg", 9};
       },
       {kDragFileReady, kCommandFinished},
       std::nullopt},
      {"bitmap export",
       &Dispatcher::fitted,
       [](Dispatcher& d) {
         return command::ExportBitmap{d.dir / "out.png", "png", 1.0, false};
       },
       {kCommandFinished},
       std::nullopt},
      {"bitmap export in an unknown format",
       &Dispatcher::fitted,
       [](Dispatcher& d) {
         return command::ExportBitmap{d.dir / "out.gif", "gif", 1.0, false};
       },
       {kCommandFinished},
       "Choose a bitmap format: BMP, JPEG, PNG or TIFF."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the state and the document, so rows do not depend on their order. The cancel flag
    // is not renewed, which is fine as long as no row raises it.
    SetUp();
    if (c.before) c.before(*this);
    const auto got = send(c.command(*this));
    EXPECT_EQ(kinds(got), c.want);
    const jobs::Outcome& outcome = finished(got);
    if (c.failure) {
      // A fatal failure leaves the loop before the row's TearDown; the framework's own call then
      // removes the folder.
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error(), *c.failure);
    } else {
      EXPECT_TRUE(outcome.has_value()) << outcome.error();
    }
    TearDown();
  }
}

TEST_F(Dispatcher, ASourceFileIsRefusedBeforeItIsReadWhenTooLargeOrNoFile) {
  const auto file = blocks_file();
  const auto size = std::filesystem::file_size(file);
  struct Case {
    std::filesystem::path path;
    std::uint64_t limit;
    std::string reason;
  };
  // The limit is inclusive: one byte below the file's size is refused, and the last line of the
  // test reads the whole file with a limit equal to its size. The folder and the missing path get
  // that larger limit, so that their own reasons are reported.
  const Case cases[] = {{file, size - 1, "File too large"},
                        {dir, size, "Is a directory"},
                        {dir / "missing.bmp", size, "No such file or directory"}};
  for (const Case& c : cases) {
    const auto read = read_source_file(c.path, c.limit);
    ASSERT_FALSE(read.has_value()) << c.reason;
    EXPECT_EQ(read.error().message, "Cannot open " + c.path.string() + ": " + c.reason);
  }
  EXPECT_EQ(read_source_file(file, size)->size(), size);
}

TEST_F(Dispatcher, ABatchRunsItsFilesAndGivesTheDocumentBack) {
  // Gives the worker another image first, so that the source path checked at the end shows the
  // batch file has taken its place.
  pasted();
  BatchQueue queue((dir / "out").string(), dir.string());
  std::filesystem::create_directories(dir / "out");
  queue.format = "svg";
  const std::vector<std::string> files{blocks_file().string()};
  ASSERT_TRUE(queue.add_files(files).empty());
  SettingsProfile profile;
  profile.settings = read_document_settings(flat_parameters(2)).value();
  profile.color_count = 3;
  profile.settings.background_mode = 0;

  const auto got = send(command::RunBatch{queue, profile, Json::object()});
  // The load shows the batch profile; segmentation, smoothing and fitting
  // each show the settings they ran with; the export only reports progress.
  ASSERT_TRUE(finished(got).has_value()) << finished(got).error();
  ASSERT_EQ(kinds(got),
            (std::vector<std::size_t>{kBatchPreview, kShowProfile, kShowProfile, kShowProfile, kShowProfile,
                                      kBatchState, kBatchText, kBatchFinished, kPresentation, kCommandFinished}));
  ASSERT_TRUE(finished(got).has_value()) << finished(got).error();
  // Counted from the end because the list still holds the progress events that kinds() leaves out.
  // The last three are BatchFinished, Presentation and CommandFinished; std::get throws if a
  // progress event slips in between.
  const auto& done = std::get<event::BatchFinished>(got[got.size() - 3]).result;
  EXPECT_EQ(done.status, "complete");
  EXPECT_TRUE(done.log.empty());  // it went out as BatchText
  ASSERT_EQ(done.files.size(), 1u);
  EXPECT_EQ(done.files[0].status, "written");
  EXPECT_TRUE(std::filesystem::exists(done.files[0].output)) << done.files[0].output;
  // The presentation shows the batch file in the worker's own document.
  const jobs::DocumentView* view = view_of(got);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->source_path, files[0]);
  EXPECT_NE(view->current_scene, nullptr);
}

TEST_F(Dispatcher, ABatchCancelledWhileLoadingShowsTheBatchProfileAgainAndClears) {
  BatchQueue queue((dir / "out").string(), dir.string());
  std::filesystem::create_directories(dir / "out");
  queue.format = "svg";
  const std::vector<std::string> files{blocks_file().string()};
  ASSERT_TRUE(queue.add_files(files).empty());
  SettingsProfile profile;
  profile.settings = read_document_settings(flat_parameters(2)).value();
  profile.color_count = 3;
  // Background mode 0 here and the count 7 below differ from the -1 and 2 expected later, so the
  // checks can tell a cleared profile from one passed on unchanged.
  profile.settings.background_mode = 0;
  profile.palette_color_count = 7;
  // Nothing looks at the window's flag before the first file's load event.
  cancel->store(true);

  const auto got = send(command::RunBatch{queue, profile, Json::object()});
  ASSERT_EQ(finished(got).error(), "Cancelled");
  // Compared with a full batch, the profiles shown for the three stages give way to a single
  // cleared one, and the presentation is cleared because no image was loaded.
  ASSERT_EQ(kinds(got), (std::vector<std::size_t>{kBatchPreview, kShowProfile, kShowProfile, kBatchState, kBatchText,
                                                  kBatchFinished, kPresentationCleared, kCommandFinished}));
  EXPECT_EQ(finished(got).error(), "Cancelled");
  // Index 2 is the second ShowProfile and index 5 below is BatchFinished. Counting from the front
  // works only while no progress event comes before them.
  const auto& shown = std::get<event::ShowProfile>(got[2]);
  EXPECT_FALSE(shown.color_count_chosen);
  EXPECT_TRUE(shown.profile.settings.palette.empty());
  EXPECT_EQ(shown.profile.settings.background, (std::array<float, 4>{1.0F, 1.0F, 1.0F, 0.0F}));
  EXPECT_EQ(shown.profile.settings.background_mode, -1);
  EXPECT_EQ(shown.profile.palette_color_count, 2);
  EXPECT_EQ(shown.profile.recommended_background_mode, -1);
  EXPECT_EQ(std::get<event::BatchFinished>(got[5]).result.status, "cancelled");
  EXPECT_TRUE(state->source_path.empty());
  // A cancelled batch still lists its file with the planned output path, which is how the test
  // knows where nothing may have been written.
  const auto& outputs = std::get<event::BatchFinished>(got[5]).result.files;
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(outputs[0].output));
}

TEST_F(Dispatcher, ADragWithTheCancelAlreadySetAnswersTheSentenceAndEndsCancelled) {
  fitted();
  // Raised only after fitted(), whose commands have to succeed.
  cancel->store(true);
  const auto got = send(command::ExportDrag{dir / "drag-exports", Json::object(), "svg", 41});
  ASSERT_EQ(kinds(got), (std::vector<std::size_t>{kDragFileReady, kCommandFinished}));
  const auto& ready = drag_answer(got);
  EXPECT_EQ(ready.request, 41u);
  // Cancelling gives two texts: the drag answer carries a full sentence for the request it names,
  // while the closing event carries the short word.
  EXPECT_EQ(ready.outcome.error(), "Document task was cancelled.");
  EXPECT_EQ(finished(got).error(), "Cancelled");
  EXPECT_FALSE(std::filesystem::exists(dir / "drag-exports"));  // not even its folder was made
}

TEST_F(Dispatcher, ADragExportIsAVectorFileNamedAfterTheSource) {
  fitted();
  const std::filesystem::path drags = dir / "drag-exports";
  // Declared outside the block so that the path can still be tested once the events, and the drag
  // file they hold, are destroyed.
  std::filesystem::path folder;
  {
    const auto got = send(command::ExportDrag{drags, Json::object(), "svg", 3});
    const auto& ready = drag_answer(got);
    ASSERT_TRUE(ready.outcome.has_value()) << ready.outcome.error();
    // The first star takes the value out of the outcome, the second follows it to the file. The
    // reference is good only inside this block.
    const jobs::DragFile& file = **ready.outcome;
    EXPECT_EQ(ready.request, 3u);
    // The pasted image is "clipboard.png": its stem names the file.
    EXPECT_EQ(file.path, file.folder / "clipboard.svg");
    // The file sits in a folder of its own below the drag folder, so removing it with the file
    // leaves other exports alone.
    EXPECT_EQ(file.folder.parent_path(), drags);
    EXPECT_TRUE(test_svg::parse_and_render(file.path, 24, 16).has_value());
    folder = file.folder;
  }
  // The event was the last holder of the file.
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(Dispatcher, ADragCancelledDuringItsExportAnswersTheSentenceAndRemovesItsFolder) {
  // A checkerboard of 20 cells: its export reports progress five times.
  const auto board = std::make_shared<const std::vector<std::uint8_t>>(
      test_images::bmp(30, 24, [](std::uint32_t x, std::uint32_t y) -> test_images::Color {
        // Cells are 6 pixels wide and high, which gives 5 x 4 of them. Pixel (7, 0) lies in cell
        // (1, 0) with the odd sum 1 and takes the second colour; (7, 6) lies in cell (1, 1) with
        // the sum 2 and takes the first.
        return ((x / 6 + y / 6) % 2 == 0) ? test_images::Color{20, 40, 200} : test_images::Color{240, 240, 240};
      }));
  // Both preparations still use the fixture's state and its channel without a limit. The document
  // then moves into a second worker, so send() and prepare() must not be used in this test after
  // that.
  prepare(command::PasteImage{dir, flat_parameters(0), board});
  prepare(command::ProcessStage{flat_parameters(0), "fitting"});

  // Room for one event: the export waits at its third report until the
  // test has raised the cancel flag and takes what was sent.
  auto bounded = make_channel<Event>(1);
  WorkerState worker{bounded.sender,
                     decisions.receiver,
                     std::move(state->document),
                     {},
                     cancel,
                     5,
                     false,
                     false,
                     std::nullopt,
                     0,
                     std::nullopt,
                     {}};
  // The new state does not carry over the path set by the paste, so it is given one by hand.
  worker.source_path = dir / "board.png";
  bool going_on = false;
  std::thread running([&] {
    going_on = processor(worker, command::ExportDrag{dir / "drag-exports", Json::object(), "svg", 8});
  });
  std::vector<Event> got;
  // Taking the first report proves that the export has begun. The second can then fill the single
  // place and the third has to wait, so the flag goes up before the export can finish.
  if (auto first = bounded.receiver.recv()) got.push_back(std::move(*first));
  cancel->store(true);
  // Reading has to go on up to the closing event: a worker stuck on a full channel would never
  // return, and the join below would hang.
  while (got.empty() || !std::holds_alternative<event::CommandFinished>(got.back())) {
    auto next = bounded.receiver.recv();
    if (!next) break;
    got.push_back(std::move(*next));
  }
  running.join();
  // Written by the worker's thread and read only after the join, so a plain bool is enough.
  EXPECT_TRUE(going_on);
  ASSERT_EQ(kinds(got), (std::vector<std::size_t>{kDragFileReady, kCommandFinished}));
  EXPECT_EQ(drag_answer(got).outcome.error(), "Document task was cancelled.");
  EXPECT_EQ(finished(got).error(), "Cancelled");
  // The shared drag folder stays and only the export's own folder is gone, unlike a drag cancelled
  // before it starts, which makes neither.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "drag-exports"));
}

TEST_F(Dispatcher, ADragExportThatFailsLeavesNoFolderBehind) {
  pasted();  // nothing traced: the document refuses to save
  const auto got = send(command::ExportDrag{dir / "drag-exports", Json::object(), "pdf", 5});
  const auto& ready = drag_answer(got);
  ASSERT_FALSE(ready.outcome.has_value());
  // An ordinary failure puts the same text into the drag answer and the closing event, whereas a
  // cancelled drag has a different one for each.
  EXPECT_EQ(ready.outcome.error(), "Document export needs completed fitted geometry.");
  EXPECT_EQ(finished(got).error(), "Document export needs completed fitted geometry.");
  // is_empty throws for a path that does not exist, so this also requires the shared drag folder
  // to have been made.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "drag-exports"));
}

}  // namespace
}  // namespace quillory::gui::engine_worker
