/*
 * Drives the observers that turn engine steps into events for the window and update the caller's
 * state, such as the current colour count and the fitting report. Typically a test builds a
 * channel, hands its sender and a shared cancel flag to an observer, calls the observer directly
 * and then drains the queued events. Where an observer takes the flag and the sender, a raised
 * flag or a closed receiver makes it answer with the cancelled error, which ends the engine's
 * work. The overwrite tests add a second channel that carries answers back, and the last test puts
 * the batch observer under a real BatchRunner.
 */
#include "gui/worker/engine_observers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "engine/core/platform.h"
#include "engine/document/session.h"
#include "tests/gui/worker/worker_test_images.h"

namespace quillory::gui::engine_worker {
namespace {

using namespace std::chrono_literals;
using jobs::Event;
using jobs::OverwriteDecision;
namespace event = jobs::event;

constexpr std::string_view kCancelled = "Document task was cancelled.";

// The atomic is shared, so a test can raise the flag after an observer was built and the observer
// still sees it.
CancelFlag flag(bool value) { return std::make_shared<std::atomic<bool>>(value); }

std::vector<Event> drain(Receiver<Event>& receiver) {
  std::vector<Event> out;
  // Never waits: the loop ends at the first try that yields no value, so events sent later need
  // another drain. The order checks below rely on events coming out as they were sent.
  for (auto got = receiver.try_recv(); got.value; got = receiver.try_recv()) out.push_back(std::move(*got.value));
  return out;
}

TEST(InputCount, TakesOnlyAnIntegerFromTwoThroughTwentyFour) {
  struct Case {
    const char* parameters;
    std::int32_t want;
  };
  // Whatever fails the test of being a JSON integer in range gives the fallback, here 5. So 8.0 is
  // refused as a float although its value is whole, and [8] because it has no keys. The last
  // number is the largest unsigned 64-bit value; narrowed to a signed type it would turn into -1,
  // so the range must hold for it too.
  const Case cases[] = {
      {R"({"count": 8})", 8},
      {R"({"count": 8.0})", 5},
      {R"({"count": 30})", 5},
      {R"({"count": 2})", 2},
      {R"({"count": 24})", 24},
      {R"({"count": 1})", 5},
      {R"({"count": 25})", 5},
      {R"({"count": -3})", 5},
      {R"({"count": "8"})", 5},
      {R"({"count": true})", 5},
      {R"({})", 5},
      {R"([8])", 5},
      {R"({"count": 18446744073709551615})", 5},
  };
  for (const Case& c : cases) EXPECT_EQ(input_count(Json::parse(c.parameters), 5), c.want) << c.parameters;
}

TEST(ProgressObserver, ForwardsStageAndPercentOrAnswersTheCancellation) {
  auto [sender, receiver] = make_channel<Event>();
  auto cancel = flag(false);
  const ProgressObserver observer = progress_observer(cancel, sender);
  DocumentProgress progress;
  progress.stage = "smoothing";
  progress.percent = 37;
  ASSERT_TRUE(observer(progress, DocumentSnapshot{}).has_value());
  // Emptying the queue here lets the later emptiness check speak for the refused call alone.
  auto events = drain(receiver);
  ASSERT_EQ(events.size(), 1u);
  const auto& sent = std::get<event::Progress>(events[0]);
  EXPECT_EQ(sent.label, "smoothing");
  EXPECT_EQ(sent.percent, 37.0);

  cancel->store(true);
  auto refused = observer(progress, DocumentSnapshot{});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, kCancelled);
  EXPECT_TRUE(drain(receiver).empty());

  // A window that stopped listening is a cancellation too.
  cancel->store(false);
  // With the flag lowered again, the refusal can come only from the channel that no longer takes
  // events.
  receiver.close();
  EXPECT_EQ(observer(progress, DocumentSnapshot{}).error().message, kCancelled);
}

TEST(ExportProgressObserver, LabelsItsEventsExporting) {
  auto [sender, receiver] = make_channel<Event>();
  auto cancel = flag(false);
  const SaveProgressObserver observer = export_progress_observer(cancel, sender);
  ASSERT_TRUE(observer(42).has_value());
  auto events = drain(receiver);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<event::Progress>(events[0]).label, "Exporting");
  EXPECT_EQ(std::get<event::Progress>(events[0]).percent, 42.0);
  cancel->store(true);
  // The flag went up between two calls of one observer: 42 was sent, 43 is refused.
  EXPECT_EQ(observer(43).error().message, kCancelled);
}

TEST(AutomaticStageObserver, SendsSelectionsAndSettlesTheColorCount) {
  struct Case {
    const char* stage;
    std::optional<std::uint32_t> chosen;
    const char* parameters;
    std::int32_t want_count;
    int want_selection;  // -1 none, 0 classification, 1 palette
    bool want_fitting;
  };
  // The count starts at 4 in each row, and only the segmentation and fitting rows move it. A
  // chosen 6 wins over the requested 8; with nothing chosen, a valid request is taken, giving 8 or
  // 9; an invalid one, 30 or 8.0, leaves 4. The classification, palette and smoothing rows keep 4
  // although 6 was chosen.
  const Case cases[] = {
      {"classification", 6, R"({"count": 8})", 4, 0, false},
      {"palette", 6, R"({"count": 8})", 4, 1, false},
      {"segmentation", std::nullopt, R"({"count": 30})", 4, -1, false},
      {"segmentation", std::nullopt, R"({"count": 8})", 8, -1, false},
      {"segmentation", std::nullopt, R"({"count": 8.0})", 4, -1, false},
      {"segmentation", 6, R"({"count": 8})", 6, -1, false},
      {"fitting", std::nullopt, R"({"count": 9})", 9, -1, true},
      {"smoothing", 6, R"({"count": 8})", 4, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stage) + " " + c.parameters);
    auto [sender, receiver] = make_channel<Event>();
    std::int32_t count = 4;
    FittingReport fitting;
    const Json parameters = Json::parse(c.parameters);
    // The observer changes count and fitting in place, so both are declared before it and must
    // outlive it.
    const AutomaticStageObserver observer = automatic_stage_observer(flag(false), count, parameters, fitting, sender);
    TaskResult result;
    result.ran = true;
    // Gives the result a recognisable status, which the fitting report must repeat further down.
    result.snapshot.status = 2;
    AutomaticSelection selection;
    selection.color_count = c.chosen;
    selection.settings.palette = {0.25f, 0.5f, 0.75f, 1.0f};
    selection.background_chosen = 1;
    ASSERT_TRUE(observer(c.stage, result, selection).has_value());
    EXPECT_EQ(count, c.want_count);
    auto events = drain(receiver);
    // Both selection stages send the same kind of event with the whole selection; the
    // palette_chosen and classified flags tell the window which one it was.
    if (c.want_selection < 0) {
      EXPECT_TRUE(events.empty());
    } else {
      ASSERT_EQ(events.size(), 1u);
      const auto& chosen = std::get<event::StageSelection>(events[0]);
      EXPECT_EQ(chosen.color_count, c.chosen);
      EXPECT_EQ(chosen.settings.palette, selection.settings.palette);
      EXPECT_EQ(chosen.recommended_background_mode, 1);
      EXPECT_EQ(chosen.palette_chosen, c.want_selection == 1);
      EXPECT_EQ(chosen.classified, c.want_selection == 0);
    }
    EXPECT_EQ(fitting.has_value(), c.want_fitting);
    if (c.want_fitting) {
      EXPECT_EQ(fitting->status, 2);
      EXPECT_TRUE(fitting->ran);
    }
  }
}

TEST(AutomaticStageObserver, AnswersTheCancellationBeforeAnything) {
  auto [sender, receiver] = make_channel<Event>();
  std::int32_t count = 4;
  FittingReport fitting;
  const Json parameters = Json::parse(R"({"count": 8})");
  const AutomaticStageObserver observer = automatic_stage_observer(flag(true), count, parameters, fitting, sender);
  // In the table above a fitting stage fills the report. Here it stays empty, which shows that the
  // flag is read before the stage is handled.
  auto refused = observer("fitting", TaskResult{}, AutomaticSelection{});
  EXPECT_EQ(refused.error().message, kCancelled);
  EXPECT_EQ(count, 4);
  EXPECT_FALSE(fitting.has_value());
  EXPECT_TRUE(drain(receiver).empty());
}

TEST(EditAndProfileStageReports, SettleTheCountOnlyAfterAStageThatRan) {
  const Json parameters = Json::parse(R"({"count": 7})");
  std::int32_t count = 4;
  FittingReport fitting;
  const StageObserver edit = edit_stage_observer(count, parameters, fitting);
  TaskResult skipped;
  EXPECT_TRUE(edit("smoothing", skipped).has_value());
  EXPECT_EQ(count, 4);
  TaskResult ran;
  ran.ran = true;
  // Unlike in the automatic observer, a smoothing stage settles the count here: 4 becomes the
  // requested 7, once the stage has really run.
  EXPECT_TRUE(edit("smoothing", ran).has_value());
  EXPECT_EQ(count, 7);
  EXPECT_FALSE(fitting.has_value());
  // The report is stored even for a fitting stage that was skipped; its ran field is what tells a
  // reader the difference.
  EXPECT_TRUE(edit("fitting", skipped).has_value());
  ASSERT_TRUE(fitting.has_value());
  EXPECT_FALSE(fitting->ran);

  // The edit half left 7 and a report behind, which would hide what the profile calls do.
  count = 4;
  fitting.reset();
  profile_stage_report("palette", ran, 9, count, fitting);
  EXPECT_EQ(count, 4);  // the palette stage leaves the count alone
  profile_stage_report("segmentation", skipped, 9, count, fitting);
  EXPECT_EQ(count, 4);
  // Both conditions hold now, so 4 becomes the 9 passed in. The palette call had the wrong stage,
  // and the segmentation call had a result that did not run.
  profile_stage_report("fitting", ran, 9, count, fitting);
  EXPECT_EQ(count, 9);
  ASSERT_TRUE(fitting.has_value());
  EXPECT_TRUE(fitting->ran);
}

// Holds both directions of the overwrite exchange: questions go out through events and answers,
// with an optional question number, come back through decisions. The fields are passed on to
// ask_overwrite by ask, so the struct must outlive a running question.
struct PromptChannels {
  Channel<Event> events = make_channel<Event>();
  Channel<TaggedDecision> decisions = make_channel<TaggedDecision>();
  CancelFlag cancel = flag(false);
  std::atomic<bool> runner_cancel{false};
  std::uint64_t questions = 0;

  // Blocks the calling thread until there is an answer, a cancel or a closed channel. A test that
  // reacts to the question therefore plays the window on a second thread.
  OverwriteDecision ask() {
    return ask_overwrite({"a.svg", "b.svg"}, cancel, &runner_cancel, events.sender, decisions.receiver, questions);
  }
};

TEST(OverwritePrompt, AsksWithTheNamesAndTakesTheAnswerToThisQuestion) {
  PromptChannels p;
  // A late answer to an earlier question is waiting already; it must not
  // answer this one.
  p.decisions.sender.send({OverwriteDecision::overwrite, 0});
  // Answers with the number copied from the question. Two answers end up in the channel, and skip
  // is the one whose number matches; if numbers were ignored, the overwrite queued first would
  // win.
  std::thread window([&] {
    auto asked = p.events.receiver.recv();
    ASSERT_TRUE(asked.has_value());
    const auto& question = std::get<event::OverwriteQuestion>(*asked);
    EXPECT_EQ(question.names, (std::vector<std::string>{"a.svg", "b.svg"}));
    p.decisions.sender.send({OverwriteDecision::skip, question.question});
  });
  EXPECT_EQ(p.ask(), OverwriteDecision::skip);
  // The thread uses p by reference, so it has to finish before p goes out of scope.
  window.join();
  EXPECT_FALSE(p.runner_cancel.load());
}

TEST(OverwritePrompt, AnUntaggedAnswerAnswersWhateverIsOpen) {
  PromptChannels p;
  // Queued before the question is asked, so ask can return without a second thread. With no number
  // there is nothing to mark the answer as out of date.
  p.decisions.sender.send({OverwriteDecision::overwrite, std::nullopt});
  EXPECT_EQ(p.ask(), OverwriteDecision::overwrite);
}

TEST(OverwritePrompt, ACancelEndsTheWaitAndStopsTheRunner) {
  PromptChannels p;
  // Waiting for the question first makes sure the cancel comes after it was sent. No answer
  // follows, so the prompt must notice the flag while its decision channel stays silent.
  std::thread window([&] {
    p.events.receiver.recv();
    p.cancel->store(true);
  });
  EXPECT_EQ(p.ask(), OverwriteDecision::cancel);
  window.join();
  EXPECT_TRUE(p.runner_cancel.load());
}

TEST(OverwritePrompt, AClosedDecisionChannelOrAGoneWindowAnswerCancelAtOnce) {
  PromptChannels closed;
  // With the sending end closed no answer can ever arrive, so waiting on would hang.
  closed.decisions.sender.close();
  EXPECT_EQ(closed.ask(), OverwriteDecision::cancel);

  PromptChannels gone;
  gone.events.receiver.close();
  // A usable answer is already waiting, yet the result must be cancel: a question that could not
  // be delivered counts for more than an untagged overwrite.
  gone.decisions.sender.send({OverwriteDecision::overwrite, std::nullopt});
  EXPECT_EQ(gone.ask(), OverwriteDecision::cancel);
}

// The middle dot U+00B7 in UTF-8, written out byte by byte.
constexpr std::string_view kDot = " \xC2\xB7 ";

// The dispatcher's variables a batch observer works on, with recognisable
// starting values, and a channel standing in for the window.
struct BatchFixture {
  Channel<Event> events = make_channel<Event>();
  CancelFlag cancel = flag(false);
  CancelFlag runner_cancel = flag(false);
  std::filesystem::path source_path = "earlier.png";
  // These flags start opposite to what loading a picture with alpha sets, so that test sees each
  // of them change.
  bool pasted = true;
  bool source_has_alpha = false;
  bool new_source = false;
  bool last_event_was_load = false;
  std::int32_t current_color_count = 4;
  SettingsProfile batch_profile;
  SettingsProfile shown_profile;

  BatchFixture() {
    batch_profile.settings.category = 2;
    batch_profile.settings.background = {0.25F, 0.5F, 0.75F, 0.0F};
    // The counts 6 and 3 differ from each other and from the current count of 4, so a mix-up
    // between them shows in a check.
    batch_profile.color_count = 6;
    batch_profile.palette_color_count = 3;
  }

  // The state refers to the fixture's own fields, which is why tests read the outcome from f and
  // why the observer must not outlive it. The flags are taken as they are at this call, so a test
  // that replaces runner_cancel has to do it earlier.
  BatchObserver observer() {
    return batch_observer(BatchObserverState{source_path, pasted, source_has_alpha, new_source, last_event_was_load,
                                             current_color_count, batch_profile, shown_profile},
                          cancel, runner_cancel, events.sender);
  }
};

// A 4 x 2 picture with every pixel different, small enough to preview unchanged.
PreparedImage numbered_image() {
  PreparedImage image;
  image.width = 4;
  image.height = 2;
  std::vector<std::uint8_t>& bytes = image.pixels.mutable_bytes();
  // Pixel i gets the bytes i, i + 10, 7, 255, so pixel 3 is 3, 13, 7, 255. Eight pixels give the
  // 32 bytes that a 4 x 2 picture needs.
  for (std::uint8_t i = 0; i < 8; ++i) bytes.insert(bytes.end(), {i, std::uint8_t(i + 10), 7, 255});
  return image;
}

// std::get throws when the event is of another kind, so an unexpected order fails the test here.
const event::Progress& progress_of(const Event& e) { return std::get<event::Progress>(e); }

// The returned reference points into e, so the list of events must stay alive while a caller uses
// it.
const event::BatchPreview& expect_preview(const Event& e, const std::string& name, std::uint32_t width,
                                          std::uint32_t height) {
  const auto& preview = std::get<event::BatchPreview>(e);
  EXPECT_EQ(preview.name, name);
  EXPECT_EQ(preview.preview.width, width);
  EXPECT_EQ(preview.preview.height, height);
  return preview;
}

TEST(BatchObserver, ALoadedFileSendsItsPreviewTheBatchProfileAndItsProgressInThatOrder) {
  BatchFixture f;
  const BatchObserver observer = f.observer();
  DocumentSnapshot snapshot;
  snapshot.original = numbered_image();
  // The pair is present because the file loaded, and its second half says that the picture has
  // alpha. The closing 2 is an index from zero, which the label shows as 3.
  const BatchEvent load{std::nullopt, std::pair<std::string, bool>{"png", true}, "in/c.png", "load", snapshot, 2};
  ASSERT_TRUE(observer(load).has_value());

  auto events = drain(f.events.receiver);
  ASSERT_EQ(events.size(), 3U);
  EXPECT_EQ(expect_preview(events[0], "in/c.png", 4, 2).preview.pixels, snapshot.original.pixels);

  const auto& shown = std::get<event::ShowProfile>(events[1]);
  // A load shows the batch profile with an opaque white background in place of its own, and the
  // same altered profile must end up in shown_profile.
  SettingsProfile expected = f.batch_profile;
  expected.settings.background = {1.0F, 1.0F, 1.0F, 1.0F};
  EXPECT_EQ(shown.profile, expected);
  EXPECT_FALSE(shown.color_count_chosen);
  EXPECT_EQ(f.shown_profile, expected);

  EXPECT_EQ(progress_of(events[2]).label, "3" + std::string(kDot) + "load");
  EXPECT_EQ(progress_of(events[2]).percent, 0.0);

  EXPECT_EQ(f.source_path, std::filesystem::path("in/c.png"));
  EXPECT_FALSE(f.pasted);
  EXPECT_TRUE(f.source_has_alpha);
  EXPECT_TRUE(f.new_source);
  EXPECT_TRUE(f.last_event_was_load);
  EXPECT_EQ(f.current_color_count, 6);
}

TEST(BatchObserver, AFileThatDidNotLoadShowsTheProfileWithoutAPreview) {
  BatchFixture f;
  // Starts as true so that a false written for a file that never loaded would be noticed.
  f.source_has_alpha = true;
  const BatchObserver observer = f.observer();
  const DocumentSnapshot snapshot;
  ASSERT_TRUE(observer(BatchEvent{std::nullopt, std::nullopt, "in/missing.png", "load", snapshot, 0}).has_value());
  auto events = drain(f.events.receiver);
  // One event fewer than for a loaded file: the preview is left out, and the profile moves to the
  // front.
  ASSERT_EQ(events.size(), 2U);
  EXPECT_TRUE(std::holds_alternative<event::ShowProfile>(events[0]));
  EXPECT_EQ(progress_of(events[1]).label, "1" + std::string(kDot) + "load");
  EXPECT_TRUE(f.source_has_alpha);  // only a loaded file tells
  EXPECT_TRUE(f.new_source);
}

TEST(BatchObserver, StageResultsShowTheDocumentSettingsAndAChosenCount) {
  struct Case {
    const char* kind;
    std::optional<std::uint32_t> colors;
    bool shows;
    std::int32_t want_count;  // current and shown colour count afterwards
  };
  const Case cases[] = {
      {"segmentation", 7, true, 7},
      {"smoothing", std::nullopt, true, 4},
      {"fitting", std::nullopt, true, 4},
      {"export", std::nullopt, false, 4},
      {"failed-save", std::nullopt, false, 4},
      {"palette", 7, false, 4},  // only the three stages named above change the panels
  };
  for (const Case& c : cases) {
    BatchFixture f;
    // Matches current_color_count, so one wanted number covers the current count and both shown
    // counts: a chosen 7 moves all three, no choice leaves all at 4.
    f.shown_profile.color_count = 4;
    f.shown_profile.palette_color_count = 4;
    const BatchObserver observer = f.observer();
    DocumentSnapshot snapshot;
    snapshot.settings.quality = 0;
    snapshot.settings.palette = {0.5F, 0.25F, 0.125F, 1.0F};
    // This black background must reach the window unchanged; the white one belongs to load steps.
    snapshot.settings.background = {0.0F, 0.0F, 0.0F, 1.0F};
    ASSERT_TRUE(observer(BatchEvent{c.colors, std::nullopt, "in/a.png", c.kind, snapshot, 1}).has_value()) << c.kind;

    auto events = drain(f.events.receiver);
    // Progress closes every step here, alone or after the profile.
    ASSERT_EQ(events.size(), c.shows ? 2U : 1U) << c.kind;
    if (c.shows) {
      const auto& shown = std::get<event::ShowProfile>(events[0]);
      EXPECT_EQ(shown.profile.settings, snapshot.settings) << c.kind;
      EXPECT_EQ(shown.profile.color_count, c.want_count) << c.kind;
      EXPECT_EQ(shown.profile.palette_color_count, c.want_count) << c.kind;
      EXPECT_EQ(shown.color_count_chosen, c.colors.has_value()) << c.kind;
    }
    EXPECT_EQ(progress_of(events.back()).label, "2" + std::string(kDot) + c.kind);
    EXPECT_EQ(f.current_color_count, c.want_count) << c.kind;
    EXPECT_FALSE(f.new_source) << c.kind;
    EXPECT_FALSE(f.last_event_was_load) << c.kind;
    // The path follows the file of the step, even for kinds that leave the panels as they are.
    EXPECT_EQ(f.source_path, std::filesystem::path("in/a.png"));
  }
}

TEST(BatchObserver, AProgressRecordOnlyReportsItsPercent) {
  BatchFixture f;
  const BatchObserver observer = f.observer();
  const DocumentSnapshot snapshot;
  DocumentProgress record;
  record.stage = "fitting";
  record.percent = 37;
  // A record named like a stage is still only progress: the panels change
  // when the stage has finished.
  ASSERT_TRUE(observer(BatchEvent{7, std::nullopt, "in/a.png", "fitting", snapshot, 0, &record}).has_value());
  auto events = drain(f.events.receiver);
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(progress_of(events[0]).label, "1" + std::string(kDot) + "fitting");
  EXPECT_EQ(progress_of(events[0]).percent, 37.0);
  // The event carried a colour count of 7, but with a progress record attached it is not taken
  // over.
  EXPECT_EQ(f.current_color_count, 4);
}

TEST(BatchObserver, ACancelStopsTheRunnerAfterTheStepEvents) {
  BatchFixture f;
  f.cancel->store(true);
  const BatchObserver observer = f.observer();
  const DocumentSnapshot snapshot;
  auto answer = observer(BatchEvent{std::nullopt, std::nullopt, "in/a.png", "load", snapshot, 0});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, kCancelled);
  // The runner watches a flag of its own, so the observer has to pass the cancel on besides
  // returning the error.
  EXPECT_TRUE(f.runner_cancel->load());
  auto events = drain(f.events.receiver);
  // The profile still went out, but the cancel was answered before the progress event that would
  // have closed the step.
  ASSERT_EQ(events.size(), 1U);
  EXPECT_TRUE(std::holds_alternative<event::ShowProfile>(events[0]));
}

TEST(BatchObserver, AWindowThatStoppedListeningEndsTheRun) {
  // The kinds meet the closed channel at different sends: load and segmentation at the profile,
  // export at its progress.
  for (const char* kind : {"load", "segmentation", "export"}) {
    BatchFixture f;
    f.events.receiver.close();
    const BatchObserver observer = f.observer();
    const DocumentSnapshot snapshot;
    auto answer = observer(BatchEvent{std::nullopt, std::nullopt, "in/a.png", kind, snapshot, 0});
    ASSERT_FALSE(answer.has_value()) << kind;
    EXPECT_EQ(answer.error().message, kCancelled) << kind;
  }
}

TEST(OverwritePrompt, TheBatchPromptStopsTheRunnersOwnFlagOnCancel) {
  Channel<Event> events = make_channel<Event>();
  Channel<TaggedDecision> decisions = make_channel<TaggedDecision>();
  // Raised before the prompt is called, so the call returns without a second thread. The question
  // is still sent first, as the drained event shows.
  CancelFlag cancel = flag(true);
  CancelFlag runner_cancel = flag(false);
  std::uint64_t questions = 0;
  const OverwritePrompt prompt = overwrite_prompt(cancel, runner_cancel, events.sender, decisions.receiver, questions);
  EXPECT_EQ(prompt({"a.svg"}), OverwriteDecision::cancel);
  EXPECT_TRUE(runner_cancel->load());
  auto asked = drain(events.receiver);
  ASSERT_EQ(asked.size(), 1U);
  EXPECT_EQ(std::get<event::OverwriteQuestion>(asked[0]).names, (std::vector<std::string>{"a.svg"}));
}

// The observer over a real run: the engine's steps arrive in the order the
// window relies on, for one small image file.
TEST(BatchObserver, ARealRunReportsLoadPreviewProfileAndNumberedProgress) {
  // The process id keeps test processes that run side by side apart, and the removal clears what
  // an earlier process with the same id may have left.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("quillory-worker-batch-" + std::to_string(platform::process_id()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "out");
  {
    const auto bytes = test_images::bmp(24, 16, test_images::blocks);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // runner reads it.
    std::ofstream(folder / "a.bmp", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  BatchQueue queue(".", folder.string());
  // The picture exists only in the scratch folder, so this relative name must be resolved there.
  // The events report it in the same short form.
  queue.add_files(std::vector<std::string>{"a.bmp"});
  queue.output_directory = "out";
  queue.format = "svg";

  BatchFixture f;
  f.batch_profile.settings.quality = 0;
  f.batch_profile.settings.palette_mode = 1;
  f.batch_profile.settings.background_mode = 0;
  // Replaces the fixture's 6, and the first profile event must show this 3.
  f.batch_profile.color_count = 3;
  CoreSession session;
  BatchRunner runner(std::move(queue), session);
  // Must come before observer() is called. In the other order the observer would keep the
  // fixture's flag, and a cancel would never reach this runner.
  f.runner_cancel = runner.cancel_flag();
  const BatchObserver observer = f.observer();
  // The new output folder holds nothing to overwrite, so no question is expected.
  const OverwritePrompt never = [](const std::vector<std::string>&) { return OverwriteDecision::cancel; };
  const auto result = runner.run(batch_profile_controls(f.batch_profile), Json::object(), never, &observer);
  // Cleans up before the checks, because a failing ASSERT leaves the test at once and the folder
  // would stay behind.
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->status, "complete");

  auto events = drain(f.events.receiver);
  // The preview, the profile, the load progress and the final export progress make four. How many
  // events the engine sends in between is left open.
  ASSERT_GE(events.size(), 4U);
  expect_preview(events[0], "a.bmp", 24, 16);
  EXPECT_EQ(std::get<event::ShowProfile>(events[1]).profile.color_count, 3);
  EXPECT_EQ(progress_of(events[2]).label, "1" + std::string(kDot) + "load");
  for (const Event& e : events) {
    if (const auto* p = std::get_if<event::Progress>(&e)) {
      // A single file means index 0, so the number in front is 1 in every progress label.
      EXPECT_EQ(p->label.rfind("1" + std::string(kDot), 0), 0U) << p->label;
      EXPECT_GE(p->percent, 0.0);
      EXPECT_LE(p->percent, 100.0);
    }
  }
  EXPECT_EQ(progress_of(events.back()).label, "1" + std::string(kDot) + "export");
  EXPECT_EQ(f.source_path, std::filesystem::path("a.bmp"));
  // The load raised new_source and later steps leave it up, while last_event_was_load falls again
  // with the steps that follow.
  EXPECT_TRUE(f.new_source);
  EXPECT_FALSE(f.last_event_was_load);
}

}  // namespace
}  // namespace quillory::gui::engine_worker
