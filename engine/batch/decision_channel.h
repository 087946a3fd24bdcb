#pragma once
// The channel that carries the user's answers to the overwrite question from
// the window to the thread running the batch, and the prompt that asks over
// it. Answers may arrive at any time, also after the question they were meant
// for has ended (the run was cancelled while the dialog was open): every new
// question therefore starts by dropping what is left in the channel, so that
// such a stale answer never decides a later batch.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/batch/batch_queue.h"

namespace quillory {

class DecisionChannel {
 public:
  // Queues an answer; ignored once the channel is closed.
  void send(OverwriteDecision decision);
  // No more answers will come; a waiting question then ends as Cancel.
  void close();
  bool closed() const;
  // Drops every answer not taken yet.
  void drain();
  // The next answer, waiting in steps of `step` and asking `stop` after each
  // one; Cancel when `stop` answers true or the channel is closed and empty.
  OverwriteDecision receive(const std::function<bool()>& stop,
                            std::chrono::milliseconds step = std::chrono::milliseconds(50));

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<OverwriteDecision> pending_;
  bool closed_ = false;
};

// Called with the list of existing outputs; answers the user's decision.
using OverwritePrompt = std::function<OverwriteDecision(const std::vector<std::string>&)>;

// A prompt over the channel: drains it, shows the question through `ask` (for
// example by sending an event to the window), then waits for the answer. It
// answers Cancel when `stop` becomes true while waiting (the user cancelled
// the batch) or the channel closes.
OverwritePrompt channel_prompt(std::shared_ptr<DecisionChannel> channel,
                               std::function<void(const std::vector<std::string>&)> ask, std::function<bool()> stop);

}  // namespace quillory
