#pragma once
// An optional value whose copies share it until one of them is written.

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "engine/core/broken_invariant.h"

namespace quillory {

// The block a holder is about to write, made its own first: a block another
// holder still shares is copied. A sole holder's count is read relaxed, so
// when the last other holder let go on another thread, the acquire fence
// orders that thread's earlier reads before the writes to come. The thread
// sanitizer does not model fences (and warns of them): its builds leave the
// fence out, which changes nothing the sanitizer sees.
template <class T>
T& own_shared(std::shared_ptr<T>& block) {
  if (block.use_count() > 1) {
    block = std::make_shared<T>(*block);
  } else {
#if !defined(__SANITIZE_THREAD__)
    std::atomic_thread_fence(std::memory_order_acquire);
#endif
  }
  return *block;
}

// Reads like std::optional<T>; a copy shares the value and costs nothing,
// and mutate() gives the writing copy its own value first when another copy
// still holds it. A shared value is never written, so copies may be read on
// any number of threads at once. Copies compare by value.
template <class T>
class SharedValue {
 public:
  SharedValue() = default;
  SharedValue(std::nullopt_t) {}                                           // NOLINT(google-explicit-constructor)
  SharedValue(T value) : value_(std::make_shared<T>(std::move(value))) {}  // NOLINT(google-explicit-constructor)
  SharedValue(std::optional<T> value) {                                    // NOLINT(google-explicit-constructor)
    if (value) value_ = std::make_shared<T>(std::move(*value));
  }

  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const T& operator*() const { return checked(); }
  const T* operator->() const { return &checked(); }
  const T& value() const { return checked(); }
  // A copy of its own, for a caller that keeps a value apart from the document.
  // Explicit: the value may be a whole label map or graph, and a silent copy
  // handed to a std::optional parameter is both slow and easy to outlive.
  explicit operator std::optional<T>() const { return value_ ? std::optional<T>(*value_) : std::nullopt; }

  // The value for writing, this copy's own.
  T& mutate() {
    checked();
    return own_shared(value_);
  }
  template <class... Args>
  T& emplace(Args&&... args) {
    value_ = std::make_shared<T>(std::forward<Args>(args)...);
    return *value_;
  }
  void reset() { value_.reset(); }
  // Whether another copy reads this value too.
  bool shared() const { return value_ != nullptr && value_.use_count() > 1; }
  // `value` written over this copy's own, whose storage is reused when no
  // other copy holds it; a shared one is left to its other holders.
  void assign(const T& value) {
    if (value_ && value_.use_count() == 1) {
      own_shared(value_) = value;
    } else {
      value_ = std::make_shared<T>(value);
    }
  }
  // The value taken out, leaving this copy empty: moved when this copy is
  // its only holder, copied when others still read it.
  T take() {
    checked();
    std::shared_ptr<T> block = std::move(value_);
    if (block.use_count() == 1) return std::move(own_shared(block));
    return *block;
  }

  friend bool operator==(const SharedValue& a, const SharedValue& b) {
    if (a.value_ == b.value_) return true;
    return a.value_ && b.value_ && *a.value_ == *b.value_;
  }

 private:
  const T& checked() const {
    if (!value_) throw BrokenInvariant("an empty shared value was read");
    return *value_;
  }

  std::shared_ptr<T> value_;
};

}  // namespace quillory
