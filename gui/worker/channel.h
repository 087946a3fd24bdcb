#pragma once
// A message channel between two threads: values arrive in the order sent,
// each exactly once. Either end learns when the other is gone: a send to a
// dropped receiver fails (the sender keeps its value's fate: it is dropped),
// and a receiver sees "closed" once every sender is gone and nothing is left
// to take. Queued values are destroyed with the receiver, on its thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quillory::gui {

namespace channel_detail {

template <typename T>
struct State {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<T> queue;
  std::size_t capacity = 0;  // 0: unbounded
  std::size_t senders = 1;
  bool receiver_alive = true;
};

}  // namespace channel_detail

// What a non-blocking or timed receive found.
enum class RecvStatus { value, empty, closed };

template <typename T>
struct Received {
  RecvStatus status = RecvStatus::empty;
  std::optional<T> value;  // set exactly when status is value
};

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { close(); }

  // Queues the value; false (the value dropped) when the receiver is gone or
  // this end was closed. A bounded channel waits for room while the receiver lives.
  bool send(T value) {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    if (state_->capacity != 0) {
      state_->changed.wait(lock, [&] { return !state_->receiver_alive || state_->queue.size() < state_->capacity; });
    }
    if (!state_->receiver_alive) return false;
    state_->queue.push_back(std::move(value));
    lock.unlock();
    state_->changed.notify_all();
    return true;
  }

  bool receiver_alive() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_alive;
  }

  // Gives up this end; the receiver sees "closed" once all senders did.
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->changed.notify_all();
    state_.reset();
  }

 private:
  std::shared_ptr<channel_detail::State<T>> state_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // Blocks until a value arrives; none once the channel is closed and drained.
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return take(lock);
  }

  Received<T> try_recv() {
    if (!state_) return {RecvStatus::closed, std::nullopt};
    std::unique_lock lock(state_->mutex);
    return received(lock);
  }

  // Waits at most `timeout`; empty when it passed without a value.
  template <typename Rep, typename Period>
  Received<T> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
    if (!state_) return {RecvStatus::closed, std::nullopt};
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return received(lock);
  }

  // Stops receiving: later sends fail, and what was queued is destroyed now.
  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
    }
    state_->changed.notify_all();
    state_.reset();
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>& lock) {
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(state_->queue.front()));
    state_->queue.pop_front();
    lock.unlock();
    state_->changed.notify_all();  // a bounded sender may be waiting for room
    return value;
  }

  Received<T> received(std::unique_lock<std::mutex>& lock) {
    if (!state_->queue.empty()) return {RecvStatus::value, take(lock)};
    return {state_->senders == 0 ? RecvStatus::closed : RecvStatus::empty, std::nullopt};
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

template <typename T>
struct Channel {
  Sender<T> sender;
  Receiver<T> receiver;
};

// capacity 0 makes an unbounded channel.
template <typename T>
Channel<T> make_channel(std::size_t capacity = 0) {
  auto state = std::make_shared<channel_detail::State<T>>();
  state->capacity = capacity;
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace quillory::gui
