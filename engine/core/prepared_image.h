#pragma once
// The premultiplied images every stage after decoding works on.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/broken_invariant.h"
#include "engine/core/checked_math.h"
#include "engine/core/shared_value.h"

namespace quillory {

// The bytes of an image, shared between copies. A document hands the same
// rasters to its snapshots, task results and stage copies (the working image
// is often the source itself), so a copy shares the block and costs no
// pixels; the first write through mutable_bytes() on a shared block gives the
// writing copy its own. A shared block is never written, so any number of
// threads may read copies of one buffer at once.
class PixelBuffer {
 public:
  using value_type = std::uint8_t;
  using const_iterator = const std::uint8_t*;
  using iterator = const_iterator;

  PixelBuffer() = default;
  // Implicit: a buffer is the bytes it is made from.
  PixelBuffer(std::vector<std::uint8_t> bytes);  // NOLINT(google-explicit-constructor)
  PixelBuffer(std::initializer_list<std::uint8_t> bytes) : PixelBuffer(std::vector<std::uint8_t>(bytes)) {}

  std::size_t size() const { return block_ ? block_->size() : 0; }
  bool empty() const { return size() == 0; }
  const std::uint8_t* data() const { return block_ ? block_->data() : nullptr; }
  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size(); }
  const std::uint8_t& operator[](std::size_t i) const { return (*block_)[i]; }
  const std::uint8_t& at(std::size_t i) const {
    if (i >= size()) throw BrokenInvariant("pixel byte " + std::to_string(i) + " is outside the image");
    return (*block_)[i];
  }
  std::span<const std::uint8_t> bytes() const { return {data(), size()}; }
  operator std::span<const std::uint8_t>() const { return bytes(); }  // NOLINT(google-explicit-constructor)

  // The bytes for writing, this copy's own: a block another copy still
  // holds is copied first. Pointers from earlier reads of this copy may no
  // longer point into it afterwards.
  std::vector<std::uint8_t>& mutable_bytes() {
    if (!block_) block_ = std::make_shared<std::vector<std::uint8_t>>();
    return own_shared(block_);
  }

  // The bytes as a vector of their own, moved out when no other copy shares
  // them; the buffer is left empty.
  std::vector<std::uint8_t> take() && {
    std::vector<std::uint8_t> out = block_ ? std::move(mutable_bytes()) : std::vector<std::uint8_t>{};
    block_.reset();
    return out;
  }

  // Whether both copies read the same block (no pixels of their own).
  bool shares_block_with(const PixelBuffer& other) const { return block_ && block_ == other.block_; }

  friend bool operator==(const PixelBuffer& a, const PixelBuffer& b) {
    return a.block_ == b.block_ || std::ranges::equal(a.bytes(), b.bytes());
  }

 private:
  std::shared_ptr<std::vector<std::uint8_t>> block_;
};

// BGRA bytes whose blue, green and red are premultiplied by alpha; exactly
// width * height * 4 bytes. Copies share the pixels until one is written.
struct PreparedImage {
  PixelBuffer pixels;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool operator==(const PreparedImage&) const = default;
};

// The prepared source together with its working-size copy.
struct ImageState {
  PreparedImage source;
  PreparedImage working;
};

namespace prepared_image {

// The pixel count of a BGRA buffer of width x height. Dimensions
// that do not describe the buffer exactly are a programming error: throws
// BrokenInvariant rather than letting any filter read past the buffer.
inline std::size_t checked_pixel_count(std::uint64_t width, std::uint64_t height, std::size_t byte_count) {
  const auto pixels = checked_mul<std::uint64_t>(width, height);
  const auto bytes = pixels ? checked_mul<std::uint64_t>(*pixels, 4) : std::nullopt;
  if (!bytes || *bytes != byte_count) {
    throw BrokenInvariant("image dimensions " + std::to_string(width) + " x " + std::to_string(height) +
                          " do not match a buffer of " + std::to_string(byte_count) + " bytes");
  }
  return static_cast<std::size_t>(*pixels);
}

}  // namespace prepared_image
}  // namespace quillory
