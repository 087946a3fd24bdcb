#pragma once
// The channels a writer puts its file through: text for the text formats,
// bytes at absolute offsets for the binary ones. Both can report progress,
// and a progress answer that is an error stops the writer.

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/output/vector_output.h"

namespace quillory {

// Text channel of the text formats. Pieces are UTF-8; a file channel writes
// each character as the low byte of its code point and every LF as CR LF.
class TextOutput {
 public:
  virtual ~TextOutput() = default;
  virtual VoidOutput write(std::string_view text, bool flush) = 0;
  virtual VoidOutput progress(std::int32_t percent) = 0;
};

// Byte channel of the binary formats: bytes at an absolute file offset.
class BinaryOutput {
 public:
  virtual ~BinaryOutput() = default;
  virtual VoidOutput write(std::span<const std::uint8_t> bytes, std::uint64_t offset) = 0;
  virtual VoidOutput progress(std::int32_t percent) = 0;
};

}  // namespace quillory
