#pragma once
// The engine session handle and the pseudo-random cell it shares with every
// document made from it. Used on one thread; the cell needs no locking.

#include <cstdint>
#include <memory>

namespace quillory {

// One unsigned 32-bit state, starting at 1. A draw sets x to (x * 2003) mod
// 9973 in 32-bit arithmetic and returns x times the double nearest 1/9973.
class RandomCell {
 public:
  std::uint32_t value() const { return state_; }
  void set(std::uint32_t value) { state_ = value; }
  double draw() {
    state_ = static_cast<std::uint32_t>(state_ * 2003u) % 9973u;
    return state_ * 0.0001002707309736288;
  }

 private:
  std::uint32_t state_ = 1;
};

using SharedRandomCell = std::shared_ptr<RandomCell>;

class ImageDocument;

class CoreSession {
 public:
  CoreSession() : cell_(std::make_shared<RandomCell>()) {}

  // A new empty document drawing from this session's random cell.
  ImageDocument create_document() const;

  const SharedRandomCell& random_cell() const { return cell_; }

 private:
  SharedRandomCell cell_;
};

}  // namespace quillory
