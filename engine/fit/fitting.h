#pragma once
// One cubic Bézier curve fitted by least squares to a run of contour nodes,
// and the bottom-up partition of a contour interval into segments.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "engine/core/pixel_input.h"
#include "engine/fit/contour_fitting.h"

namespace quillory {

struct FittingSamples {
  std::vector<double> parameters;   // normalised chord-length parameter per interior node
  std::vector<FitPoint> positions;  // position per interior node
};

struct IntervalFit {
  CubicPoints points{};
  double error = 0;  // sum of squared distances, not a mean
};

struct KeeperRecord {
  std::int64_t origin = 0;  // the unit keeper it grew from
  std::int64_t start = 0;   // offset of its first node from the interval start
  std::int64_t length = 0;  // steps covered
  std::int64_t next = -1;   // following keeper in the chain
  double error = 0;
  bool stale = true;
  bool operator==(const KeeperRecord&) const = default;
};

struct IntervalPartition {
  std::vector<KeeperRecord> keepers;  // in chain order
  double threshold = 0;               // after the last pass
};

namespace fitting {

// Positions are contour positions modulo the contour length; the end is
// unwrapped by whole contour lengths to the first value not before the start.
FittingSamples prepare_fitting_samples(std::span<const FitNode> nodes, std::span<const std::uint64_t> contour,
                                       std::int64_t s, std::int64_t e);
// The same, marking every interior node as a curve interior.
FittingSamples prepare_fitting_samples(std::span<FitNode> nodes, std::span<const std::uint64_t> contour, std::int64_t s,
                                       std::int64_t e, bool mark);

IntervalFit fit_contour_interval(std::span<const FitNode> nodes, std::span<const std::uint64_t> contour, std::int64_t s,
                                 std::int64_t e);
IntervalFit fit_contour_interval(std::span<FitNode> nodes, std::span<const std::uint64_t> contour, std::int64_t s,
                                 std::int64_t e, bool mark);

// The multiplier cache is shared by all partitions of one run.
std::expected<IntervalPartition, InputError> partition_contour_interval_cached(
    std::span<const FitNode> nodes, std::span<const std::uint64_t> contour, std::int64_t s, std::int64_t e,
    double initial_threshold, double final_threshold, std::int64_t passes, double fraction,
    std::optional<double>& multiplier_cache);

std::expected<IntervalPartition, InputError> partition_contour_interval(
    std::span<const FitNode> nodes, std::span<const std::uint64_t> contour, std::int64_t s, std::int64_t e,
    double initial_threshold, double final_threshold, std::int64_t passes, double fraction);

}  // namespace fitting
}  // namespace quillory
