/*
 * Hands overwrite decisions from a sending thread to a waiting one through a queue guarded by one
 * mutex. send and close change the state under the lock and then wake the waiters, while receive
 * takes answers in arrival order. channel_prompt drains before it asks, so an answer sent from
 * inside ask is kept.
 */
#include "engine/batch/decision_channel.h"

#include <utility>

namespace quillory {

void DecisionChannel::send(OverwriteDecision decision) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    pending_.push_back(decision);
  }
  arrived_.notify_all();
}

void DecisionChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  arrived_.notify_all();
}

bool DecisionChannel::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void DecisionChannel::drain() {
  std::lock_guard lock(mutex_);
  pending_.clear();
}

OverwriteDecision DecisionChannel::receive(const std::function<bool()>& stop, std::chrono::milliseconds step) {
  std::unique_lock lock(mutex_);
  while (true) {
    // Looked at before closed_, so that an answer queued before close is still delivered.
    if (!pending_.empty()) {
      const OverwriteDecision decision = pending_.front();
      pending_.pop_front();
      return decision;
    }
    if (closed_) return OverwriteDecision::cancel;
    // The stop check must not hold the lock: it may look at state that a
    // sender changes before it sends.
    lock.unlock();
    if (stop && stop()) return OverwriteDecision::cancel;
    lock.lock();
    // A send or close made while the lock was released has already notified; without this second
    // look the wait could sleep a whole step for it.
    if (pending_.empty() && !closed_) arrived_.wait_for(lock, step);
  }
}

OverwritePrompt channel_prompt(std::shared_ptr<DecisionChannel> channel,
                               std::function<void(const std::vector<std::string>&)> ask, std::function<bool()> stop) {
  return [channel = std::move(channel), ask = std::move(ask),
          stop = std::move(stop)](const std::vector<std::string>& existing) {
    channel->drain();
    if (ask) ask(existing);
    return channel->receive(stop);
  };
}

}  // namespace quillory
