#pragma once
// The session's pseudo-random source. Copies share one cell, so a document
// and the handle it came from draw from the same sequence; two sessions
// share nothing unless one was copied from the other.

#include <cstdint>
#include <memory>

namespace quillory {

class SessionRandom {
 public:
  SessionRandom() : state_(std::make_shared<std::uint32_t>(1)) {}

  // state := (state * 2003) mod 9973; returns state / 9973.
  double next_random() {
    *state_ = (*state_ * 2003u) % 9973u;
    return static_cast<double>(*state_) * 0.0001002707309736288;
  }
  std::uint32_t random_state() const { return *state_; }
  void set_random_state(std::uint32_t state) { *state_ = state; }

 private:
  std::shared_ptr<std::uint32_t> state_;
};

}  // namespace quillory
