/*
 * Writes a vector export into a temporary file beside its destination and gives it the final name
 * only after everything has been written and closed. The path selects a format row, whose text or
 * binary writer sends its output through the matching channel. The channels hide I/O errors from
 * the writer and hand them over in finish(), so disk trouble comes back as a VectorWriteOutcome,
 * while an error from the writer or the progress callback comes back as a VectorOutputError.
 * Collector gathers text output in memory instead.
 */
#include "engine/output/vector_file.h"

#include <cerrno>
#include <cstdio>

#include "engine/core/platform.h"

namespace quillory::vector_file {

namespace {

constexpr std::size_t kBufferBytes = 8192;

// The caller's answer to a progress report; an error sentence stops the writer.
VoidOutput forward_progress(const VectorProgress& progress, std::int32_t percent) {
  // Without a callback the report counts as accepted and the writer goes on.
  if (!progress) return {};
  auto answer = progress(percent);
  if (!answer) return output_fail(std::move(answer.error()));
  return {};
}

// A file channel over the temporary file: buffered, the first I/O error kept
// and every later write skipped.
class FileChannel : public TextOutput {
 public:
  FileChannel(platform::OutputFile& file, const VectorProgress& progress) : file_(file), progress_(progress) {
    // Draining happens only after the append that reaches the limit, so the second half gives that
    // append room before the string has to grow.
    buffer_.reserve(kBufferBytes * 2);
  }

  VoidOutput write(std::string_view text, bool) override {
    // Success is reported even after an error, so the writer runs to its end and the failure shows
    // only in finish().
    if (error_) return {};
    // Each call is decoded on its own, so a multi-byte character must not be split between two
    // writes.
    encode_text(text, buffer_);
    if (buffer_.size() >= kBufferBytes) drain();
    return {};
  }

  VoidOutput progress(std::int32_t percent) override { return forward_progress(progress_, percent); }

  // Writes what is pending; the kept error, if any.
  std::optional<std::error_code> finish() {
    drain();
    return error_;
  }

 private:
  void drain() {
    if (error_ || buffer_.empty()) return;
    const auto* data = reinterpret_cast<const std::uint8_t*>(buffer_.data());
    if (auto written = file_.write_all(std::span<const std::uint8_t>(data, buffer_.size())); !written) {
      error_ = written.error();
    }
    // The buffer is emptied after a failed write as well; those bytes are not tried again.
    buffer_.clear();
  }

  platform::OutputFile& file_;
  const VectorProgress& progress_;
  std::string buffer_;
  std::optional<std::error_code> error_;
};

// A byte channel over the temporary file: each write lands at its offset
// as it comes (the binary writers buffer their records themselves); the
// first I/O error is kept and every later write skipped.
class BinaryFileChannel : public BinaryOutput {
 public:
  BinaryFileChannel(platform::OutputFile& file, const VectorProgress& progress) : file_(file), progress_(progress) {}

  // The channel keeps no position of its own: the writer supplies the offset with every call.
  VoidOutput write(std::span<const std::uint8_t> bytes, std::uint64_t offset) override {
    if (error_) return {};
    if (auto written = file_.write_at(bytes, offset); !written) error_ = written.error();
    return {};
  }

  VoidOutput progress(std::int32_t percent) override { return forward_progress(progress_, percent); }

  std::optional<std::error_code> finish() const { return error_; }

 private:
  platform::OutputFile& file_;
  const VectorProgress& progress_;
  std::optional<std::error_code> error_;
};

VectorWriteOutcome io_failure(std::error_code error) { return VectorWriteOutcome{kWriteIoFailure, error}; }

enum class Placement { no_clobber, replace };

// An unknown format and I/O failures are outcomes; a format without a writer and errors raised
// during writing are returned as the error. The format is checked first, so these cases end before
// the disk is touched.
std::expected<VectorWriteOutcome, VectorOutputError> write_through_temp(const std::filesystem::path& path,
                                                                        const OutputRequest& request,
                                                                        Placement placement,
                                                                        const VectorProgress& progress) {
  const auto format = format_table::from_path(path.native());
  if (!format) return VectorWriteOutcome{kWriteUnknownFormat, std::nullopt};
  const FormatEntry& row = format_table::entry(*format);
  if ((row.binary ? row.write_binary == nullptr : row.write_text == nullptr)) {
    return output_fail(std::string(row.name) + " export is not available yet.");
  }
  // Interfaces that take C strings stop at the first NUL and would act on a shorter name than the
  // one given.
  if (path.native().find('\0') != std::string::npos) {
    return io_failure(std::make_error_code(std::errc::invalid_argument));
  }
  // The final move refuses an existing target anyway; asking first spares
  // the whole serialization.
  if (placement == Placement::no_clobber && platform::path_exists(path)) {
    return io_failure(std::make_error_code(std::errc::file_exists));
  }

  // Replacing through a symbolic link writes the file it points to, and the
  // temporary file goes beside that file so that the final rename stays in
  // one folder.
  std::filesystem::path destination = path;
  if (placement == Placement::replace) {
    auto resolved = platform::replacement_target(path);
    if (!resolved) return io_failure(resolved.error());
    destination = std::move(*resolved);
  }
  std::expected<platform::OutputFile, std::error_code> file = std::unexpected(std::error_code());
  std::filesystem::path temp;
  // Only a name collision is worth another try with a new temporary name; other errors end the
  // loop at once. The placeholder error in file is overwritten by the first attempt.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    temp = platform::temp_path_beside(destination);
    file = platform::create_new(temp);
    if (file || file.error() != std::errc::file_exists) break;
  }
  if (!file) return io_failure(file.error());
  // The guard is set up as soon as the file exists, so it covers every early return from here to
  // commit().
  platform::TemporaryFileGuard guard(temp);

  if (row.binary) {
    BinaryFileChannel channel(*file, progress);
    // The writer's own error is returned first, even if the channel has also kept an I/O error.
    if (auto written = row.write_binary(request, channel); !written) return std::unexpected(written.error());
    if (auto error = channel.finish()) return io_failure(*error);
  } else {
    FileChannel channel(*file, progress);
    if (auto written = row.write_text(request, channel); !written) return std::unexpected(written.error());
    // This must come before the sync and the close, because the last buffered text is written
    // here.
    if (auto error = channel.finish()) return io_failure(*error);
  }
  if (placement == Placement::replace) {
    // The target is replaced by a rename: flush first so that a crash right
    // after it cannot leave an empty file in the user's place.
    if (auto synced = file->sync(); !synced) return io_failure(synced.error());
  }
  // A failed close counts as a failed write, so the file is not moved into place.
  if (auto closed = file->close(); !closed) return io_failure(closed.error());

  if (placement == Placement::replace) {
    if (auto renamed = platform::rename_replacing(temp, destination); !renamed) return io_failure(renamed.error());
  } else if (auto moved = platform::move_no_clobber(temp, path); !moved) {
    return io_failure(moved.error());
  }
  // Reached only once the file has its final name; from then on the temporary name is no longer
  // the guard's concern.
  guard.commit();
  return VectorWriteOutcome{};
}

}  // namespace

// Turns UTF-8 into one byte per character, the low byte of its code point, and puts a CR before
// each LF. Lines must end in a bare LF: an existing CR is copied, so CR LF would come out as CR CR
// LF.
void encode_text(std::string_view text, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char lead = p[i];
    std::size_t length = 1;
    std::uint32_t code = lead;
    if (lead >= 0xC2 && lead <= 0xF4) {
      length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      // The length test comes first so that a sequence cut off at the end of the text is not read
      // past it.
      bool valid = i + length <= n;
      for (std::size_t k = 1; valid && k < length; ++k) valid = (p[i + k] & 0xC0) == 0x80;
      if (valid) {
        // The shift leaves the payload bits of the lead byte. For C3 A9 the mask is 1F, the lead
        // gives 3, and 3 * 64 + 29 hex makes E9.
        code = lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (p[i + k] & 0x3F);
      } else {
        // A malformed sequence is not rejected: its lead byte is copied as it is and decoding
        // resumes at the next byte.
        length = 1;
        code = lead;
      }
    }
    const auto byte = static_cast<char>(code & 0xFF);
    // The test looks at the whole code point, not at the output byte, so U+010A, whose low byte is
    // also 0A, gets no CR.
    if (code == 0x0A) out.push_back('\r');
    out.push_back(byte);
    i += length;
  }
}

// An existing target is left alone and reported as kWriteIoFailure with file_exists.
std::expected<VectorWriteOutcome, VectorOutputError> write_vector_file_safely(const std::filesystem::path& path,
                                                                              const OutputRequest& request,
                                                                              const VectorProgress& progress) {
  return write_through_temp(path, request, Placement::no_clobber, progress);
}

std::expected<VectorWriteOutcome, VectorOutputError> write_vector_file_admitted(const std::filesystem::path& path,
                                                                                const OutputRequest& request,
                                                                                bool replace,
                                                                                const VectorProgress& progress) {
  return write_through_temp(path, request, replace ? Placement::replace : Placement::no_clobber, progress);
}

std::expected<VectorWriteOutcome, VectorOutputError> write_vector_file(const std::filesystem::path& path,
                                                                       const OutputRequest& request,
                                                                       const VectorProgress& progress) {
  return write_vector_file_admitted(path, request, true, progress);
}

// Unlike FileChannel, this changes only the line ends and keeps the UTF-8 bytes: "a\nb" is stored
// as a, CR, LF, b.
VoidOutput Collector::write(std::string_view text, bool) {
  std::size_t from = 0;
  while (true) {
    const std::size_t lf = text.find('\n', from);
    if (lf == std::string_view::npos) break;
    bytes_.append(text.substr(from, lf - from));
    bytes_ += "\r\n";
    from = lf + 1;
  }
  // The rest after the last LF, which is empty when the text ends with one.
  bytes_.append(text.substr(from));
  return {};
}

}  // namespace quillory::vector_file
