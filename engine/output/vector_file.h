#pragma once
// Putting a finished drawing on disk: the format chosen by the target's
// extension, the output channels the serializers write through, their byte
// encoding (one byte per character, CR LF line ends), and the writing paths.
//
// Every path writes into a temporary file beside the target and moves it into
// place only after the whole drawing was written: a failed or cancelled
// export removes its temporary file and leaves an existing target untouched.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "engine/output/vector_output.h"

namespace quillory {

enum class Format : std::uint8_t { svg = 0, pdf = 1, eps = 2, ai = 3, dxf = 4, emf = 5 };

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

// The caller's progress callback: an error sentence stops the export.
using VectorProgress = std::function<std::expected<void, std::string>(std::int32_t)>;

inline constexpr std::int32_t kWriteOk = 0;
inline constexpr std::int32_t kWriteUnknownFormat = 1;
inline constexpr std::int32_t kWriteIoFailure = 4;

// Status 0 written, 1 no vector format for the extension (nothing touched),
// 4 I/O failure. An I/O error is present exactly with status 4.
struct VectorWriteOutcome {
  std::int32_t status = kWriteOk;
  std::optional<std::error_code> error;
  bool operator==(const VectorWriteOutcome&) const = default;
};

namespace vector_file {

// The format named by the last bytes of the path, case-sensitive.
std::optional<Format> format_from_path(std::string_view path);

// Turns a UTF-8 piece into file bytes: each code point's low byte, CR before
// each LF. Bytes that are not valid UTF-8 pass through as they are.
void encode_text(std::string_view text, std::string& out);

// Writes through a temporary file and moves it into place without replacing
// an existing target (status 4 with file_exists then).
std::expected<VectorWriteOutcome, VectorOutputError> write_vector_file_safely(const std::filesystem::path& path,
                                                                              const OutputRequest& request,
                                                                              const VectorProgress& progress);

// The same, and with `replace` set the finished file is renamed over an
// existing target instead.
std::expected<VectorWriteOutcome, VectorOutputError> write_vector_file_admitted(const std::filesystem::path& path,
                                                                                const OutputRequest& request,
                                                                                bool replace,
                                                                                const VectorProgress& progress);

std::expected<VectorWriteOutcome, VectorOutputError> write_vector_file(const std::filesystem::path& path,
                                                                       const OutputRequest& request,
                                                                       const VectorProgress& progress);

// An in-memory text channel: keeps the UTF-8 bytes, turns each LF into CR LF.
class Collector : public TextOutput {
 public:
  VoidOutput write(std::string_view text, bool flush) override;
  VoidOutput progress(std::int32_t) override { return {}; }
  const std::string& bytes() const { return bytes_; }
  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// Whether two paths name one and the same existing file; the error of either
// path otherwise (no_such_file_or_directory when one does not exist).
std::expected<bool, std::error_code> same_file_identity(const std::filesystem::path& a,
                                                        const std::filesystem::path& b);

}  // namespace vector_file
}  // namespace quillory
