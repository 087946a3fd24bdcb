#pragma once
// The engine's one error type: a kind that callers act on, the sentence the
// user sees (displayed unchanged, with no prefix), and the operating system's
// error where an input or output operation failed.
//
// Only one exception crosses module boundaries: BrokenInvariant, for
// programming errors. Everything a user or a file can cause comes back as an
// Error inside std::expected.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace quillory {

enum class ErrorKind : unsigned char {
  input,          // the request, the controls or a file's contents are not acceptable
  cancelled,      // the caller asked the running task to stop
  io,             // the operating system refused a read or write; detail holds its error
  unsupported,    // the request is sound but this program does not do it (yet)
  out_of_memory,  // the task needed more memory than the process could get
};

// The sentence a stopped task answers with.
inline constexpr std::string_view kCancelledMessage = "Document task was cancelled.";
// The sentence a task answers with when an allocation failed on its way.
inline constexpr std::string_view kOutOfMemoryMessage = "Not enough memory to trace this image.";

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::input;
  std::optional<std::error_code> detail;

  Error() = default;
  // A plain sentence is an input error: the form every validator uses.
  Error(std::string text) : message(std::move(text)) {}  // NOLINT(google-explicit-constructor)
  Error(const char* text) : message(text) {}             // NOLINT(google-explicit-constructor)
  Error(ErrorKind error_kind, std::string text, std::optional<std::error_code> io_detail = std::nullopt)
      : message(std::move(text)), kind(error_kind), detail(io_detail) {}

  bool cancelled() const { return kind == ErrorKind::cancelled; }
  bool operator==(const Error&) const = default;
};

// The names the modules were written against; they are all the one type.
using InputError = Error;
using VectorOutputError = Error;

inline Error cancelled_error() { return Error(ErrorKind::cancelled, std::string(kCancelledMessage)); }
inline Error out_of_memory_error() { return Error(ErrorKind::out_of_memory, std::string(kOutOfMemoryMessage)); }
inline Error io_error(std::string message, std::error_code code) {
  return Error(ErrorKind::io, std::move(message), code);
}

}  // namespace quillory
