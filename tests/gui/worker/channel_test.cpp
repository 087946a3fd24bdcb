/*
 * Exercises a typed channel whose sending end may be copied and moved into threads and whose
 * receiving end is read by polling, by a timed wait or by a blocking wait. Closing the senders
 * lets queued values drain before the receiver reports closed; closing the receiver drops the
 * queue and makes sends fail. The single-threaded cases pin these states down exactly. The
 * threaded ones use short sleeps to let a producer reach its wait, and join it before the locals
 * it captured are gone.
 */
#include "gui/worker/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace quillory::gui {
namespace {

using namespace std::chrono_literals;

TEST(Channel, KeepsOrderAndTellsEmptyFromClosed) {
  auto [sender, receiver] = make_channel<int>();
  EXPECT_EQ(receiver.try_recv().status, RecvStatus::empty);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sender.send(i));
  sender.close();
  // What was sent before the close is still delivered, then "closed".
  for (int i = 0; i < 3; ++i) {
    auto got = receiver.try_recv();
    ASSERT_EQ(got.status, RecvStatus::value);
    EXPECT_EQ(*got.value, i);
  }
  EXPECT_EQ(receiver.try_recv().status, RecvStatus::closed);
  EXPECT_EQ(receiver.recv(), std::nullopt);
  EXPECT_EQ(receiver.recv_timeout(1ms).status, RecvStatus::closed);
}

TEST(Channel, ClosedOnlyWhenEveryCopyOfTheSenderIsGone) {
  auto [sender, receiver] = make_channel<int>();
  {
    // The copy alone keeps the channel open after the original closes, so an empty queue still
    // reads as empty until the block ends and destroys it.
    Sender<int> copy = sender;
    sender.close();
    EXPECT_EQ(receiver.try_recv().status, RecvStatus::empty);
    ASSERT_TRUE(copy.send(7));
  }
  EXPECT_EQ(*receiver.try_recv().value, 7);
  EXPECT_EQ(receiver.try_recv().status, RecvStatus::closed);
}

TEST(Channel, SendFailsOnceTheReceiverIsGoneAndQueuedValuesAreReleased) {
  auto channel = make_channel<std::shared_ptr<int>>();
  auto value = std::make_shared<int>(1);
  ASSERT_TRUE(channel.sender.send(value));
  EXPECT_TRUE(channel.sender.receiver_alive());
  channel.receiver.close();
  EXPECT_EQ(value.use_count(), 1);  // the queued copy went with the receiver
  EXPECT_FALSE(channel.sender.receiver_alive());
  EXPECT_FALSE(channel.sender.send(value));
  EXPECT_EQ(value.use_count(), 1);  // a refused value is dropped, not kept
}

TEST(Channel, TimedReceiveWaitsForAValueFromAnotherThread) {
  auto [sender, receiver] = make_channel<int>();
  EXPECT_EQ(receiver.recv_timeout(5ms).status, RecvStatus::empty);
  std::thread producer([s = std::move(sender)]() mutable {
    std::this_thread::sleep_for(20ms);
    s.send(42);
  });
  // The 10 s is only a ceiling, as the value ends the wait after about 20 ms. Joining before the
  // assertion matters: a fatal failure would otherwise destroy a joinable thread, which terminates
  // the program.
  auto got = receiver.recv_timeout(10s);
  producer.join();
  ASSERT_EQ(got.status, RecvStatus::value);
  EXPECT_EQ(*got.value, 42);
  // The producer's sender went with its thread.
  EXPECT_EQ(receiver.recv_timeout(10s).status, RecvStatus::closed);
}

TEST(Channel, BoundedChannelHoldsBackTheSenderUntilThereIsRoom) {
  auto [sender, receiver] = make_channel<int>(1);
  ASSERT_TRUE(sender.send(1));
  std::atomic<bool> second_sent{false};
  std::thread producer([&] {
    sender.send(2);
    second_sent = true;
  });
  // Gives the producer time to block. A thread that starts late leaves the flag false too, so
  // slowness cannot fail the next check.
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(second_sent.load());
  EXPECT_EQ(*receiver.recv(), 1);
  EXPECT_EQ(*receiver.recv(), 2);
  producer.join();
  EXPECT_TRUE(second_sent.load());
}

TEST(Channel, BoundedSenderIsReleasedWhenTheReceiverGoes) {
  auto channel = make_channel<int>(1);
  ASSERT_TRUE(channel.sender.send(1));
  std::thread producer([&] { EXPECT_FALSE(channel.sender.send(2)); });
  std::this_thread::sleep_for(20ms);
  channel.receiver.close();
  producer.join();
}

TEST(Channel, ManyProducersKeepTheirOwnOrder) {
  constexpr int kPerProducer = 2000;
  auto [sender, receiver] = make_channel<std::pair<int, int>>();
  std::vector<std::thread> producers;
  for (int p = 0; p < 3; ++p) {
    producers.emplace_back([s = sender, p]() mutable {
      for (int i = 0; i < kPerProducer; ++i) s.send({p, i});
    });
  }
  // The producers hold their own copies; with this one left open, the loop below would wait
  // forever after the last value.
  sender.close();
  std::vector<int> next(3, 0);
  int total = 0;
  while (auto got = receiver.recv()) {
    // Streams of different producers may interleave, but within one a lost, repeated or swapped
    // value breaks the count in next.
    EXPECT_EQ(got->second, next[got->first]);
    next[got->first] = got->second + 1;
    ++total;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(total, 3 * kPerProducer);
}

}  // namespace
}  // namespace quillory::gui
