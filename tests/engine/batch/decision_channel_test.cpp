/*
 * Checks the queue that carries a user's overwrite decisions to a waiting batch. Answers are sent
 * on one side and taken in order on the other, where waiting also ends when the channel is closed
 * or a stop check returns true, both giving Cancel. The last test covers the prompt built on top,
 * which has to ignore answers sent before its question.
 */
#include "engine/batch/decision_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace quillory {
namespace {

using namespace std::chrono_literals;

TEST(DecisionChannel, AnswersInOrderOfSending) {
  DecisionChannel channel;
  channel.send(OverwriteDecision::skip);
  channel.send(OverwriteDecision::overwrite);
  EXPECT_EQ(channel.receive(nullptr), OverwriteDecision::skip);
  EXPECT_EQ(channel.receive(nullptr), OverwriteDecision::overwrite);
}

TEST(DecisionChannel, ClosedChannelAnswersCancel) {
  DecisionChannel channel;
  channel.send(OverwriteDecision::overwrite);
  channel.close();
  // What was sent before closing is still taken; after it, Cancel.
  EXPECT_EQ(channel.receive(nullptr), OverwriteDecision::overwrite);
  EXPECT_EQ(channel.receive(nullptr), OverwriteDecision::cancel);
  // An answer sent after closing is dropped, so the next receive gives Cancel and not this
  // overwrite.
  channel.send(OverwriteDecision::overwrite);
  EXPECT_EQ(channel.receive(nullptr), OverwriteDecision::cancel);
  EXPECT_TRUE(channel.closed());
}

TEST(DecisionChannel, WaitingEndsOnAnAnswerFromAnotherThreadOrOnStop) {
  DecisionChannel channel;
  std::thread sender([&] {
    std::this_thread::sleep_for(20ms);
    channel.send(OverwriteDecision::overwrite);
  });
  EXPECT_EQ(channel.receive([] { return false; }, 5ms), OverwriteDecision::overwrite);
  sender.join();

  std::atomic<bool> stop = false;
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    // Setting the flag does not notify the channel, so receive has to look at the stop check
    // repeatedly while it waits.
    stop = true;
  });
  EXPECT_EQ(channel.receive([&] { return stop.load(); }, 5ms), OverwriteDecision::cancel);
  stopper.join();

  std::thread closer([&] {
    std::this_thread::sleep_for(20ms);
    channel.close();
  });
  EXPECT_EQ(channel.receive([] { return false; }, 1s), OverwriteDecision::cancel);
  closer.join();
}

TEST(DecisionChannel, PromptDropsAnswersLeftFromAnEarlierQuestion) {
  auto channel = std::make_shared<DecisionChannel>();
  channel->send(OverwriteDecision::overwrite);  // meant for a question that has ended
  int asked = 0;
  std::vector<std::string> shown;
  const OverwritePrompt prompt = channel_prompt(
      channel,
      [&](const std::vector<std::string>& existing) {
        ++asked;
        shown = existing;
        // The answer is sent while the question is still being shown, so old answers must be
        // dropped before this callback runs; dropping them afterwards would lose this one too.
        channel->send(OverwriteDecision::skip);  // the answer to this question
      },
      nullptr);
  EXPECT_EQ(prompt({"out/a.svg"}), OverwriteDecision::skip);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(shown, std::vector<std::string>{"out/a.svg"});
}

}  // namespace
}  // namespace quillory
