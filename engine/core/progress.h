#pragma once
// How a long task says how far it got and learns that it must stop.
//
// A StopToken is the one shared stop request of a task: any thread may set
// it, the task reads it at every progress report and inside its long loops,
// and only the caller who starts a new run clears it (a run never clears it
// by itself, so a request made between two stages is not lost).
//
// A ProgressReporter carries a stage's progress to whoever watches the whole
// job: each stage reports its own 0..1, and its caller hands it a reporter
// whose range is the stage's share of the whole.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "engine/core/error.h"

namespace quillory {

// The stages of a trace, in the order a full run visits them.
enum class Stage : std::uint8_t { classification, palette, segmentation, smoothing, fitting, export_file };

// "classification", "palette", "segmentation", "smoothing", "fitting" or "export".
std::string_view stage_name(Stage stage);

class StopToken {
 public:
  StopToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  // Wraps a shared flag made elsewhere (the front end's, for one); code
  // written against the plain shared atomic keeps working through ->.
  StopToken(std::shared_ptr<std::atomic<bool>> flag)  // NOLINT(google-explicit-constructor)
      : flag_(flag ? std::move(flag) : std::make_shared<std::atomic<bool>>(false)) {}
  std::atomic<bool>* operator->() const { return flag_.get(); }

  // Safe from any thread; a plain store, no ordering beyond the flag's own.
  void request_stop() const { flag_->store(true); }
  bool stop_requested() const { return flag_->load(); }
  // Only the caller starting a new run (or a document reset) forgets a request.
  void clear() const { flag_->store(false); }

  // The cancellation error once a stop was requested.
  std::expected<void, Error> check() const {
    if (stop_requested()) return std::unexpected(cancelled_error());
    return {};
  }

  // Copies share one flag; two tokens are equal when they are the same flag.
  bool operator==(const StopToken&) const = default;

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

class ProgressReporter {
 public:
  // Told the fraction of the whole job (0..1); an error stops the job.
  using Sink = std::function<std::expected<void, Error>(double whole_fraction)>;

  // Reports nowhere and never stops.
  ProgressReporter() = default;
  ProgressReporter(Sink sink, StopToken stop);

  // A reporter for a part of this one's range: its 0 is `begin`, its 1 is
  // `end`, both fractions of this reporter's own 0..1. Out-of-order or
  // out-of-range bounds are a programming error.
  ProgressReporter sub_range(double begin, double end) const;

  // The whole job's fraction for a fraction of this range (clamped to 0..1).
  double whole_fraction(double fraction) const;

  // The stop check, then the sink with the mapped fraction.
  std::expected<void, Error> report(double fraction) const;
  // The stop check alone, for loops between two reports.
  std::expected<void, Error> check() const;

  const std::optional<StopToken>& stop() const { return stop_; }

 private:
  std::shared_ptr<const Sink> sink_;
  std::optional<StopToken> stop_;
  double begin_ = 0.0;
  double end_ = 1.0;
};

}  // namespace quillory
