#include "gui/worker/engine_observers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <variant>

namespace quillory::gui::engine_worker {
namespace {

using namespace std::chrono_literals;
using jobs::Event;
using jobs::OverwriteDecision;
namespace event = jobs::event;

constexpr std::string_view kCancelled = "Document task was cancelled.";

CancelFlag flag(bool value) { return std::make_shared<std::atomic<bool>>(value); }

std::vector<Event> drain(Receiver<Event>& receiver) {
  std::vector<Event> out;
  for (auto got = receiver.try_recv(); got.value; got = receiver.try_recv()) out.push_back(std::move(*got.value));
  return out;
}

TEST(InputCount, TakesOnlyAnIntegerFromTwoThroughTwentyFour) {
  struct Case {
    const char* parameters;
    std::int32_t want;
  };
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
    const AutomaticStageObserver observer = automatic_stage_observer(flag(false), count, parameters, fitting, sender);
    TaskResult result;
    result.ran = true;
    result.snapshot.status = 2;
    AutomaticSelection selection;
    selection.color_count = c.chosen;
    selection.settings.palette = {0.25f, 0.5f, 0.75f, 1.0f};
    selection.background_chosen = 1;
    ASSERT_TRUE(observer(c.stage, result, selection).has_value());
    EXPECT_EQ(count, c.want_count);
    auto events = drain(receiver);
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
  EXPECT_TRUE(edit("smoothing", ran).has_value());
  EXPECT_EQ(count, 7);
  EXPECT_FALSE(fitting.has_value());
  EXPECT_TRUE(edit("fitting", skipped).has_value());
  ASSERT_TRUE(fitting.has_value());
  EXPECT_FALSE(fitting->ran);

  count = 4;
  fitting.reset();
  profile_stage_report("palette", ran, 9, count, fitting);
  EXPECT_EQ(count, 4);  // the palette stage leaves the count alone
  profile_stage_report("segmentation", skipped, 9, count, fitting);
  EXPECT_EQ(count, 4);
  profile_stage_report("fitting", ran, 9, count, fitting);
  EXPECT_EQ(count, 9);
  ASSERT_TRUE(fitting.has_value());
  EXPECT_TRUE(fitting->ran);
}

struct PromptChannels {
  Channel<Event> events = make_channel<Event>();
  Channel<TaggedDecision> decisions = make_channel<TaggedDecision>();
  CancelFlag cancel = flag(false);
  std::atomic<bool> runner_cancel{false};
  std::uint64_t questions = 0;

  OverwriteDecision ask() {
    return ask_overwrite({"a.svg", "b.svg"}, cancel, &runner_cancel, events.sender, decisions.receiver, questions);
  }
};

TEST(OverwritePrompt, AsksWithTheNamesAndTakesTheAnswerToThisQuestion) {
  PromptChannels p;
  // A late answer to an earlier question is waiting already; it must not
  // answer this one.
  p.decisions.sender.send({OverwriteDecision::overwrite, 0});
  std::thread window([&] {
    auto asked = p.events.receiver.recv();
    ASSERT_TRUE(asked.has_value());
    const auto& question = std::get<event::OverwriteQuestion>(*asked);
    EXPECT_EQ(question.names, (std::vector<std::string>{"a.svg", "b.svg"}));
    p.decisions.sender.send({OverwriteDecision::skip, question.question});
  });
  EXPECT_EQ(p.ask(), OverwriteDecision::skip);
  window.join();
  EXPECT_FALSE(p.runner_cancel.load());
}

TEST(OverwritePrompt, AnUntaggedAnswerAnswersWhateverIsOpen) {
  PromptChannels p;
  p.decisions.sender.send({OverwriteDecision::overwrite, std::nullopt});
  EXPECT_EQ(p.ask(), OverwriteDecision::overwrite);
}

TEST(OverwritePrompt, ACancelEndsTheWaitAndStopsTheRunner) {
  PromptChannels p;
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
  closed.decisions.sender.close();
  EXPECT_EQ(closed.ask(), OverwriteDecision::cancel);

  PromptChannels gone;
  gone.events.receiver.close();
  gone.decisions.sender.send({OverwriteDecision::overwrite, std::nullopt});
  EXPECT_EQ(gone.ask(), OverwriteDecision::cancel);
}

}  // namespace
}  // namespace quillory::gui::engine_worker
