/*
 * Turns a stage's own 0..1 progress into a fraction of the whole job and hands it to the sink,
 * unless a stop was requested first. Narrowing a reporter copies it, so nested stages share one
 * sink and one stop flag and differ only in their range.
 */
#include "engine/core/progress.h"

#include <algorithm>
#include <utility>

#include "engine/core/broken_invariant.h"

namespace quillory {

std::string_view stage_name(Stage stage) {
  switch (stage) {
    case Stage::classification: return "classification";
    case Stage::palette: return "palette";
    case Stage::segmentation: return "segmentation";
    case Stage::smoothing: return "smoothing";
    case Stage::fitting: return "fitting";
    case Stage::export_file: return "export";
  }
  // Reached only by a value cast from outside the enumerators.
  throw BrokenInvariant("unknown stage");
}

// An empty sink is stored as null, so report() never calls an empty function.
ProgressReporter::ProgressReporter(Sink sink, StopToken stop)
    : sink_(sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr), stop_(std::move(stop)) {}

ProgressReporter ProgressReporter::sub_range(double begin, double end) const {
  check_invariant(begin >= 0.0 && begin <= end && end <= 1.0, "progress sub-range lies within 0..1 in order");
  ProgressReporter part = *this;
  const double width = end_ - begin_;
  // Ranges nest: within 0.2..0.6, sub_range(0.5, 1.0) covers 0.4..0.6. A NaN bound already failed
  // the comparisons above.
  part.begin_ = begin_ + width * begin;
  part.end_ = begin_ + width * end;
  return part;
}

double ProgressReporter::whole_fraction(double fraction) const {
  // A NaN fraction reports the start of the range rather than poisoning the whole.
  const double clamped = fraction >= 0.0 ? std::min(fraction, 1.0) : 0.0;
  return begin_ + (end_ - begin_) * clamped;
}

std::expected<void, Error> ProgressReporter::check() const {
  if (stop_) return stop_->check();
  return {};
}

std::expected<void, Error> ProgressReporter::report(double fraction) const {
  if (auto stopped = check(); !stopped) return stopped;
  if (sink_) return (*sink_)(whole_fraction(fraction));
  return {};
}

}  // namespace quillory
