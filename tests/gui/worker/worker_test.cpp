#include "gui/worker/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>

#include "engine/core/platform.h"
#include "engine/document/session.h"
#include "gui/worker/engine_worker.h"
#include "tests/gui/worker/worker_test_images.h"

namespace quillory::gui::jobs {
namespace {

using namespace std::chrono_literals;
using engine_worker::TaggedDecision;

// Linux lists the threads of a process as folders under /proc/self/task. The count covers the
// whole test program, so callers compare it with a count taken earlier and not with a fixed
// number.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The thread count once it is at most `expected`, or after a few seconds:
// a joined thread can stay listed for a moment after its join returns (and
// one still listed from before can leave meanwhile, hence at most).
std::size_t settled_thread_count(std::size_t expected) {
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  std::size_t n = thread_count();
  while (n > expected && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
    n = thread_count();
  }
  // After a timeout this is the count that is still too high, so the caller's check fails instead
  // of the test hanging.
  return n;
}

DocumentSettings flat_settings(std::int32_t palette_mode) {
  DocumentSettings settings;
  settings.category = 2;
  settings.quality = 0;
  settings.palette_mode = palette_mode;
  return settings;
}

Json flat_parameters(std::int32_t palette_mode) { return flat_settings(palette_mode).to_json(); }

WorkerStart default_start() { return WorkerStart{flat_settings(1), 5, std::nullopt}; }

// Takes events until a CommandFinished (included); fails the test after `limit`.
std::vector<Event> until_finished(Worker& worker, std::chrono::seconds limit = 120s) {
  std::vector<Event> out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto got = worker.try_take();
    // A closed channel with nothing left in it brings no more events, so there is no point in
    // waiting out the limit.
    if (got.status == RecvStatus::closed) break;
    if (got.status == RecvStatus::empty) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    out.push_back(std::move(*got.value));
    if (std::holds_alternative<event::CommandFinished>(out.back())) return out;
  }
  // This records a failure without leaving the function. The caller then gets a list that may be
  // empty or end in another event.
  ADD_FAILURE() << "no CommandFinished";
  return out;
}

// Takes events until an overwrite question (included); false after `limit`.
bool take_question(Worker& worker, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto got = worker.try_take();
    // Events ahead of the question are dropped. Taking the question from the handle matters beyond
    // the waiting, because decide() answers the question last taken.
    if (got.value && std::holds_alternative<event::OverwriteQuestion>(*got.value)) return true;
    if (got.status == RecvStatus::closed) return false;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

const Outcome& finished(const std::vector<Event>& events) {
  // Needs a non-empty list that ends in CommandFinished; std::get throws on another kind. The
  // result refers into the list, so for a list made on the spot it may be used within the same
  // expression but not kept.
  return std::get<event::CommandFinished>(events.back()).outcome;
}

// Variant indices of the events other than progress, in order.
std::vector<std::size_t> kinds(const std::vector<Event>& events) {
  std::vector<std::size_t> out;
  for (const Event& e : events) {
    // Progress is left out because the tests do not fix how many reports a command sends, while
    // the order of the other events is part of what they check.
    if (!std::holds_alternative<event::Progress>(e)) out.push_back(e.index());
  }
  return out;
}

// Positions of the alternatives in Event, compared with index(). Inserting or moving an
// alternative there shifts these numbers without a compile error, so they have to be updated by
// hand.
constexpr std::size_t kPresentation = 1, kPresentationCleared = 2, kSourceShrunk = 3, kStageSelection = 4,
                      kFittingOutcome = 5, kProfileNeedsColorMode = 6, kBatchState = 9, kBatchText = 10,
                      kBatchFinished = 11, kDragFileReady = 13, kCommandFinished = 14;

Command paste(std::uint32_t width, std::uint32_t height,
              const std::function<test_images::Color(std::uint32_t, std::uint32_t)>& color, std::int32_t mode = 1) {
  // The picture travels as the bytes of a whole BMP file behind a shared pointer, so passing the
  // command on does not copy the image.
  return command::PasteImage{"/tmp", flat_parameters(mode),
                             std::make_shared<const std::vector<std::uint8_t>>(test_images::bmp(width, height, color))};
}

TEST(WorkerStart, ARefusedSettingFailsWithTheDocumentsTextAndLeavesNoThread) {
  DocumentSettings refused = flat_settings(1);
  refused.complexity = 0;
  // The sentence the document itself gives for these settings.
  CoreSession session;
  ImageDocument probe = session.create_document();
  const auto want = probe.commit_settings(refused.to_json());
  ASSERT_FALSE(want.has_value());

  // Counted after the probe document was made, and the probe lives to the end of the test, so any
  // thread it might hold is in both counts.
  const std::size_t before = thread_count();
  auto worker = Worker::start(WorkerStart{refused, 5, std::nullopt});
  ASSERT_FALSE(worker.has_value());
  EXPECT_EQ(worker.error(), want.error().message);
  EXPECT_LE(settled_thread_count(before), before);
}

// The thread count of the start reaches the document the loop is handed;
// one the document refuses fails the start with its sentence.
TEST(WorkerStart, TheDocumentGetsTheStartsThreadCount) {
  WorkerStart start = default_start();
  start.threads = 3;
  {
    // Declared before the worker because the loop captures it by reference. The worker is
    // destroyed first and joins its thread, so the reference holds for as long as the loop can use
    // it.
    std::promise<std::uint32_t> seen;
    auto worker =
        Worker::start(start, [&seen](ImageDocument document, auto&&...) { seen.set_value(document.threads()); });
    ASSERT_TRUE(worker.has_value()) << worker.error();
    auto threads = seen.get_future();
    // Waiting with a limit comes first: get() alone would block for good if the loop were not
    // called.
    ASSERT_EQ(threads.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(threads.get(), 3u);
  }  // the worker and its thread are gone before the threads are counted

  const std::size_t before = thread_count();
  // One more than the largest count that the message below allows. The loop given here ignores its
  // document, so the refusal has to come from the start itself.
  start.threads = 257;
  auto refused = Worker::start(start, [](auto&&...) {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "threads must be an integer from 0 to 256.");
  EXPECT_LE(settled_thread_count(before), before);
}

TEST(WorkerAfterItsThreadEnded, SubmitAndDecideAnswerAtOnce) {
  auto worker = Worker::start(default_start(), [](auto&&...) {});
  ASSERT_TRUE(worker.has_value());
  // The stand-in loop returned at once: wait for the channel to say so.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // The channel reads as closed once the loop has returned and its sending end is gone. Before
  // that, a submit could still be accepted and the checks below would depend on timing.
  while (worker->try_take().status != RecvStatus::closed && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  auto submitted = worker->submit(command::CommitSettings{flat_parameters(1)});
  ASSERT_FALSE(submitted.has_value());
  EXPECT_EQ(submitted.error(), "Image worker stopped unexpectedly.");
  auto decided = worker->decide(OverwriteDecision::skip);
  ASSERT_FALSE(decided.has_value());
  EXPECT_EQ(decided.error(), "Image worker stopped before the overwrite decision.");
  worker->cancel();  // harmless after the end
  // The cancel still sets the flag that this reads, even with no thread left to notice it.
  EXPECT_TRUE(worker->cancellation_requested());
}

TEST(WorkerAfterItsThreadEnded, AnExceptionEndsOnlyTheWorker) {
  auto worker = Worker::start(
      default_start(), [](ImageDocument, std::int32_t, Receiver<Command>& commands, Sender<Event>& events, auto&&...) {
        // Waiting for the command keeps the worker alive until the submit below has gone through.
        commands.recv();
        events.send(event::Progress{"before", 1});
        // An exception that leaves a thread's function ends the whole program, so the worker has
        // to catch this one on its own thread for the test to go on.
        throw std::logic_error("broken");
      });
  ASSERT_TRUE(worker.has_value());
  ASSERT_TRUE(worker->submit(command::CommitSettings{flat_parameters(1)}).has_value());
  // What was sent before the failure still arrives, then the channel closes.
  std::vector<RecvStatus> seen;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    auto got = worker->try_take();
    if (got.status == RecvStatus::value) seen.push_back(got.status);
    // A timeout records the last status as well, so a channel that stays open fails the comparison
    // below instead of looping without end.
    if (got.status == RecvStatus::closed || std::chrono::steady_clock::now() > deadline) {
      seen.push_back(got.status);
      break;
    }
  }
  EXPECT_EQ(seen, (std::vector<RecvStatus>{RecvStatus::value, RecvStatus::closed}));
}

TEST(WorkerDrop, AnswersAWaitingOverwriteQuestionWithCancelAndJoins) {
  // Both results are shared with the loop, which writes them on the worker's thread, and outlive
  // the handle. The -1 marks that no answer has arrived.
  auto answer = std::make_shared<std::atomic<int>>(-1);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  {
    auto worker = Worker::start(
        default_start(), [answer, ended](ImageDocument, std::int32_t, Receiver<Command>&, Sender<Event>& events,
                                         const CancelFlag&, Receiver<TaggedDecision>& decisions, auto&&) {
          // A never-set cancel flag of its own: only the handle's last word can end this wait.
          auto never = std::make_shared<std::atomic<bool>>(false);
          std::uint64_t questions = 0;
          const auto decision = engine_worker::ask_overwrite({"out.svg"}, never, nullptr, events, decisions, questions);
          answer->store(static_cast<int>(decision));
          ended->store(true);
        });
    ASSERT_TRUE(worker.has_value());
    // Wait for the question, then drop the handle without answering.
    ASSERT_TRUE(take_question(*worker));
  }
  // The drop waited for the thread.
  EXPECT_TRUE(ended->load());
  EXPECT_EQ(answer->load(), static_cast<int>(OverwriteDecision::cancel));
}

TEST(WorkerDecide, AnswersTheQuestionLastTakenNeverALaterOne) {
  // Filled on the worker's thread without a lock. The test reads it after taking the last
  // CommandFinished, which the loop sends after its push, so the two do not overlap.
  auto answers = std::make_shared<std::vector<OverwriteDecision>>();
  auto worker = Worker::start(
      default_start(), [answers](ImageDocument, std::int32_t, Receiver<Command>& commands, Sender<Event>& events,
                                 const CancelFlag& cancel, Receiver<TaggedDecision>& decisions, auto&&) {
        // Kept outside the loop so that the numbering runs on from one question to the next. If it
        // started again for each command, a late answer to the first question would carry the same
        // number as the second.
        std::uint64_t questions = 0;
        while (commands.recv()) {
          answers->push_back(engine_worker::ask_overwrite({"out.svg"}, cancel, nullptr, events, decisions, questions));
          events.send(event::CommandFinished{Outcome{}});
        }
      });
  ASSERT_TRUE(worker.has_value());
  // First question: cancelled by the window, and only afterwards answered.
  ASSERT_TRUE(worker->submit(command::CommitSettings{}).has_value());
  ASSERT_TRUE(take_question(*worker));
  worker->cancel();
  until_finished(*worker);
  // The first prompt is already over, so this answer is accepted and stays in the channel, where
  // the second prompt comes across it.
  ASSERT_TRUE(worker->decide(OverwriteDecision::overwrite).has_value());  // stale
  // Second question: the stale "overwrite" must not answer it.
  ASSERT_TRUE(worker->submit(command::CommitSettings{}).has_value());
  ASSERT_TRUE(take_question(*worker));
  std::this_thread::sleep_for(120ms);  // the prompt has seen the stale answer by now
  ASSERT_TRUE(worker->decide(OverwriteDecision::skip).has_value());
  until_finished(*worker);
  // The cancel answered the first question and the skip the second. Had the stale answer counted,
  // the second entry would be overwrite.
  EXPECT_EQ(*answers, (std::vector<OverwriteDecision>{OverwriteDecision::cancel, OverwriteDecision::skip}));
}

// The real engine behind the handle.
struct EngineWorker : ::testing::Test {
  // Optional because a Worker comes out of start(), which may fail, and so cannot be made before
  // SetUp. Its destruction together with the fixture joins the thread.
  std::optional<Worker> worker;
  void SetUp() override {
    auto started = Worker::start(default_start());
    ASSERT_TRUE(started.has_value()) << started.error();
    worker.emplace(std::move(*started));
  }
  std::vector<Event> run(Command command) {
    auto submitted = worker->submit(std::move(command));
    // A fatal assertion cannot be used in a function that returns a value, so a refused submit is
    // recorded and the wait below still runs.
    EXPECT_TRUE(submitted.has_value());
    return until_finished(*worker);
  }
};

TEST_F(EngineWorker, EveryCommandEndsWithOneCommandFinishedSentLast) {
  struct Case {
    const char* name;
    std::function<Command()> command;
    std::vector<std::size_t> want_kinds;
    std::optional<std::string> want_failure;
  };
  // The cases share one worker and run in this order. The paste comes first to supply the picture
  // that the stages and edits after it work on, and the last case clears the presentation, so
  // moving a case can change the events of the others.
  const Case cases[] = {
      {"paste", [] { return paste(24, 16, test_images::blocks); }, {kPresentation, kCommandFinished}, std::nullopt},
      {"segmentation",
       [] {
         return command::ProcessStage{flat_parameters(1), "segmentation"};
       },
       {kStageSelection, kPresentation, kCommandFinished},
       std::nullopt},
      {"fitting",
       [] {
         return command::ProcessStage{flat_parameters(1), "fitting"};
       },
       {kStageSelection, kFittingOutcome, kPresentation, kCommandFinished},
       std::nullopt},
      {"unknown stage",
       [] {
         // A stage that is refused still sends the presentation before its closing event, but no
         // stage selection.
         return command::ProcessStage{flat_parameters(2), "smoothing"};
       },
       {kPresentation, kCommandFinished},
       "Unknown processing stage: smoothing"},
      {"float mode",
       [] {
         Json p = flat_parameters(1);
         p["paletteMode"] = 1.0;
         return command::ProcessStage{p, "segmentation"};
       },
       {kPresentation, kCommandFinished},
       "Choose a color mode."},
      {"edit action",
       [] {
         return command::EditSegmentation{Json::object(), "Undo"};
       },
       {kPresentation, kCommandFinished},
       "Unknown segmentation editing action: Undo"},
      {"background action",
       [] {
         return command::EditBackground{Json::object(), "clear"};
       },
       {kPresentation, kCommandFinished},
       "Unknown background editing action: clear"},
      {"keep source",
       [] { return command::ShrinkSource{false}; },
       {kSourceShrunk, kPresentation, kCommandFinished},
       std::nullopt},
      {"automatic",
       [] {
         Json p = flat_parameters(1);
         p["extension"] = ".png";
         return command::RunAutomatic{p};
       },
       {kStageSelection, kStageSelection, kFittingOutcome, kPresentation, kCommandFinished},
       std::nullopt},
      // The exports below are refused before anything is written.
      {"vector export",
       [] {
         // Neither the ending .txt nor the folder is usable. The message is the one for an unknown
         // format, so the format is looked at before the path is tried.
         return command::ExportVector{"/nonexistent/x.txt", Json::object()};
       },
       {kCommandFinished},
       "Export failed with status 1."},
      {"bitmap export",
       [] {
         return command::ExportBitmap{"/nonexistent/x.gif", "gif", 1.0, false};
       },
       {kCommandFinished},
       "Choose a bitmap format: BMP, JPEG, PNG or TIFF."},
      {"profile",
       [] {
         // With palette mode 3 the command does not fail: it reports that a color mode is needed
         // and then finishes as a success.
         SettingsProfile undecided{flat_settings(3), 3, 3, 0, 0};
         return command::RunProfile{undecided, true};
       },
       {kProfileNeedsColorMode, kPresentation, kCommandFinished},
       std::nullopt},
      {"batch",
       [] {
         SettingsProfile flexible{flat_settings(2), 3, 3, 0, 0};
         flexible.settings.background_mode = 0;
         // The queue holds no files, and the batch still sends its state, its text and its finish,
         // so a listener sees the same frame of events around an empty run.
         return command::RunBatch{BatchQueue("out", ""), flexible, Json::object()};
       },
       {kBatchState, kBatchText, kBatchFinished, kPresentation, kCommandFinished},
       std::nullopt},
      {"drag",
       [] {
         // A refused drag also gets its DragFileReady before the closing event, so whoever waits
         // for request 77 is answered.
         return command::ExportDrag{"/nonexistent", Json::object(), "png", 77};
       },
       {kDragFileReady, kCommandFinished},
       "Unknown Drag result format."},
      {"apply settings",
       [] { return command::ApplySettings{flat_parameters(1)}; },
       {kPresentationCleared, kCommandFinished},
       std::nullopt},
  };
  for (const Case& c : cases) {
    // The cases share one loop, so this puts the name of the failing command into the message.
    SCOPED_TRACE(c.name);
    const auto events = run(c.command());
    EXPECT_EQ(kinds(events), c.want_kinds);
    const Outcome& outcome = finished(events);
    if (c.want_failure) {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error(), *c.want_failure);
    } else {
      EXPECT_TRUE(outcome.has_value()) << outcome.error();
    }
  }
  // Nothing is left over after the last command's closing event.
  std::this_thread::sleep_for(20ms);
  // Empty, as opposed to closed, also shows that the worker is still running and ready for more
  // after all these commands, the failed ones included.
  EXPECT_EQ(worker->try_take().status, RecvStatus::empty);
}

TEST_F(EngineWorker, RunsOnItsNamedThreadAndACancelBeforeACommandIsForgotten) {
  bool named = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    // Linux keeps a thread's name in this file. A thread that ends between the listing and the
    // open leaves the name empty, which matches nothing.
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    named = named || name == "quillory-docume";  // the system keeps 15 characters
  }
  EXPECT_TRUE(named);

  ASSERT_TRUE(finished(run(paste(24, 16, test_images::blocks))).has_value());
  // The paste has finished, so there is nothing for this cancel to stop. The point is that it must
  // not carry over to the command after it.
  worker->cancel();
  EXPECT_TRUE(worker->cancellation_requested());
  // The next submit clears the window's flag, the next task the document's.
  const auto staged = run(command::ProcessStage{flat_parameters(1), "fitting"});
  // The flag was true just before the submit, and no further cancel came, so the submit must have
  // cleared it.
  EXPECT_FALSE(worker->cancellation_requested());
  EXPECT_TRUE(finished(staged).has_value()) << finished(staged).error();
  EXPECT_EQ(kinds(staged),
            (std::vector<std::size_t>{kStageSelection, kFittingOutcome, kPresentation, kCommandFinished}));
}

TEST_F(EngineWorker, OpeningAMissingFileWithNoImageClearsThePresentation) {
  const std::filesystem::path missing = std::filesystem::temp_directory_path() / "quillory-no-such-image.png";
  const auto events = run(command::OpenFile{missing, flat_parameters(1)});
  // The failed stages above still sent a presentation because a picture was loaded. This worker
  // has none, so the window is told to clear instead.
  EXPECT_EQ(kinds(events), (std::vector<std::size_t>{kPresentationCleared, kCommandFinished}));
  EXPECT_EQ(finished(events).error(), "Cannot open " + missing.string() + ": No such file or directory");
}

TEST_F(EngineWorker, ClassifyReportsTheDocumentsClassification) {
  ASSERT_TRUE(finished(run(paste(24, 16, test_images::blocks))).has_value());
  DocumentSettings unclassified = flat_settings(1);
  // flat_settings() already says 2, which is the answer expected below. With -1 in its place, a 2
  // in the result has to come from the classification.
  unclassified.category = -1;
  Json parameters = unclassified.to_json();
  parameters["extension"] = ".png";
  const auto events = run(command::Classify{parameters});
  const Outcome& outcome = finished(events);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  // The outcome is an expected around an optional. The check before this one says that the command
  // succeeded, and this one that a classification came with it.
  ASSERT_TRUE(outcome->has_value());
  // The three blocks are flat artwork (category 2) with few colours.
  EXPECT_EQ((*outcome)->image_type, 2);
  EXPECT_GE((*outcome)->quality, 0);
}

TEST_F(EngineWorker, ADragCancelledBeforeItRunsAnswersWithItsRequestNumber) {
  // A batch whose one output exists already waits at its overwrite question,
  // which only the cancel ends: the drag is queued behind a running command
  // whatever the machine's load, so the cancel reaches both.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("quillory-worker-drag-" + std::to_string(platform::process_id()));
  // Removes the folder on every way out of the test, a failed assertion included. It keeps a
  // reference, so folder has to be declared before it.
  struct Removed {
    const std::filesystem::path& folder;
    ~Removed() { std::filesystem::remove_all(folder); }
  } removed{folder};
  std::filesystem::create_directories(folder / "out");
  // The name that a.bmp gets as an SVG in the output folder. Its presence is what makes the batch
  // stop and ask.
  std::ofstream(folder / "out" / "a.svg").put('\n');
  BatchQueue queue(".", folder.string());
  queue.add_files(std::vector<std::string>{"a.bmp"});  // never loaded: the run stops at the question
  queue.output_directory = "out";
  queue.format = "svg";
  SettingsProfile flexible{flat_settings(2), 3, 3, 0, 0};
  flexible.settings.background_mode = 0;
  ASSERT_TRUE(worker->submit(command::RunBatch{std::move(queue), flexible, Json::object()}).has_value());
  ASSERT_TRUE(take_question(*worker));

  ASSERT_TRUE(worker->submit(command::ExportDrag{"/tmp", Json::object(), "svg", 41}).has_value());
  // Has to come after both submits, since a submit clears the cancel flag. Sent between the two,
  // it could be forgotten before the batch notices it.
  worker->cancel();
  const auto batch = until_finished(*worker);
  ASSERT_FALSE(batch.empty());
  EXPECT_EQ(finished(batch).error(), "Cancelled");
  // Events arrive in the order of the commands, so the first wait took the batch's events up to
  // its closing one and this wait starts with the drag's.
  const auto events = until_finished(*worker);
  ASSERT_EQ(kinds(events), (std::vector<std::size_t>{kDragFileReady, kCommandFinished}));
  const auto& ready = std::get<event::DragFileReady>(events[0]);
  EXPECT_EQ(ready.request, 41u);
  // The drag's own event and the closing event carry different texts for the same cancel, so both
  // are pinned.
  EXPECT_EQ(ready.outcome.error(), "Document task was cancelled.");
  EXPECT_EQ(finished(events).error(), "Cancelled");
}

TEST_F(EngineWorker, ACancelledAutomaticRunSendsNoFittingOutcome) {
  ASSERT_TRUE(finished(run(paste(24, 16, test_images::blocks))).has_value());
  Json parameters = flat_parameters(1);
  parameters["extension"] = ".png";
  ASSERT_TRUE(worker->submit(command::RunAutomatic{parameters}).has_value());
  // Nothing fixes when this lands: the run may be about to start or already at work. The checks
  // below are those that hold in both cases, which is why the list of events is not compared as a
  // whole.
  worker->cancel();
  const auto events = until_finished(*worker);
  EXPECT_EQ(finished(events).error(), "Cancelled");
  for (const Event& e : events) EXPECT_FALSE(std::holds_alternative<event::FittingOutcome>(e));
}

TEST_F(EngineWorker, ACancelDuringSmoothingEndsTheCommandWithinSeconds) {
  // Many small flecks: in the sanitizer build smoothing them takes about
  // twice the bound below, so a cancel that went unheard fails the test.
  auto flecks = [](std::uint32_t x, std::uint32_t y) -> test_images::Color {
    // Cells are 3 pixels wide and high, 134 to a side. Both factors leave 4 when divided by 5, so
    // a cell is dark when its column and row add up to a multiple of 5. Pixel (6, 9) is in column
    // 2 and row 3, and 2 * 7919 + 3 * 104729 = 330025 divides by 5. Dark cells therefore meet at
    // corners and do not share an edge.
    const std::uint32_t cell = (x / 3) * 7919u + (y / 3) * 104729u;
    return (cell % 5 == 0) ? test_images::Color{30, 30, 200} : test_images::Color{240, 240, 240};
  };
  ASSERT_TRUE(finished(run(paste(400, 400, flecks, 2))).has_value());
  ASSERT_TRUE(worker->submit(command::ProcessStage{flat_parameters(2), "fitting"}).has_value());
  // Doubles as the mark that the cancel was sent, so later smoothing reports neither repeat it nor
  // move the start of the measured time.
  std::optional<std::chrono::steady_clock::time_point> cancelled_at;
  std::vector<Event> events;
  const auto deadline = std::chrono::steady_clock::now() + 300s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto got = worker->try_take();
    if (!got.value) {
      // An empty channel is worth another try, but a closed one means that the worker has ended
      // without a closing event.
      ASSERT_NE(got.status, RecvStatus::closed);
      std::this_thread::sleep_for(1ms);
      continue;
    }
    if (const auto* progress = std::get_if<event::Progress>(&*got.value)) {
      // Waiting for a report from smoothing itself makes the cancel land inside that stage. A
      // cancel sent right after the submit could be caught earlier and prove nothing about
      // smoothing.
      if (!cancelled_at && progress->label == "smoothing") {
        worker->cancel();
        cancelled_at = std::chrono::steady_clock::now();
      }
    }
    // The progress pointer above looks into this value, so the move has to come after its last
    // use.
    events.push_back(std::move(*got.value));
    if (std::holds_alternative<event::CommandFinished>(events.back())) break;
  }
  // This and the next two checks come before the values are used: without a cancel there is no
  // time to subtract, and without a closing event finished() has nothing to read.
  ASSERT_TRUE(cancelled_at.has_value()) << "smoothing never reported progress";
  ASSERT_FALSE(events.empty());
  ASSERT_TRUE(std::holds_alternative<event::CommandFinished>(events.back()));
  const auto latency = std::chrono::steady_clock::now() - *cancelled_at;
  EXPECT_LT(latency, 5s);
  EXPECT_EQ(finished(events).error(), "Cancelled");
  // No selection and no fitting outcome; the picture as the cancel left it.
  EXPECT_EQ(kinds(events), (std::vector<std::size_t>{kPresentation, kCommandFinished}));
}

TEST(WorkerLoop, AnUndeliverableClosingEventEndsTheLoop) {
  auto commands = make_channel<Command>();
  auto events = make_channel<Event>();
  auto decisions = make_channel<TaggedDecision>();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  events.receiver.close();  // the window stopped listening
  // Queued before the loop starts, so the loop finds a command at once and reaches the point where
  // it sends events to the closed channel.
  ASSERT_TRUE(commands.sender.send(command::CommitSettings{flat_parameters(1)}));
  // Declared before the future, whose destructor waits for the loop, so the session outlives the
  // document that the loop works on.
  CoreSession session;
  auto loop = std::async(std::launch::async, [&] {
    engine_worker::run(session.create_document(), 5, commands.receiver, events.sender, cancel, decisions.receiver);
  });
  // The command sender stays open: only the failed send can end the loop.
  EXPECT_EQ(loop.wait_for(60s), std::future_status::ready);
  // If the wait above timed out, the loop may still be waiting for a command. Closing the sender
  // lets it end, because the future from std::async waits for its thread on destruction and would
  // otherwise hang the test.
  commands.sender.close();
}

}  // namespace
}  // namespace quillory::gui::jobs
