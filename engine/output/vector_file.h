#pragma once
// Putting a finished drawing on disk: the format chosen by the target's
// extension (engine/output/format_table.h), the file channels the writers
// write through, their byte encoding (one byte per character, CR LF line
// ends), and the writing paths.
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

#include "engine/output/format_table.h"
#include "engine/output/output_channel.h"
#include "engine/output/vector_output.h"

namespace quillory {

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

}  // namespace vector_file
}  // namespace quillory
