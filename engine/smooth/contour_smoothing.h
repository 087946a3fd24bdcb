#pragma once
// The whole smoothing of one extracted contour graph: the smoothing state and
// node neighbourhoods, the image energy model, the starting positions, up to
// three conjugate-gradient phases with corner puncturing after each, and a
// final crossing repair for anti-aliased images, with progress throughout.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <vector>

#include "engine/core/json_fwd.h"
#include "engine/core/pixel_input.h"
#include "engine/smooth/contour_initialization.h"
#include "engine/smooth/contours.h"
#include "engine/smooth/smoothing_parameters.h"

namespace quillory {

struct ContourSmoothingRequest {
  ContourSmoothingRequest() = default;
  ContourSmoothingRequest(std::span<const std::uint8_t> image, const Geometry* geometry, PixelLabels labels,
                          std::span<const double> palette, SmoothingParameters parameters, std::uint64_t width,
                          std::uint64_t height);
  // Request form: the parameter object is resolved here (it must not be null).
  ContourSmoothingRequest(std::span<const std::uint8_t> image, const Geometry* geometry, PixelLabels labels,
                          std::span<const double> palette, const Json* parameters, std::uint64_t width,
                          std::uint64_t height);

  std::span<const std::uint8_t> image;  // prepared BGRA, width x height
  const Geometry* geometry = nullptr;   // extracted from this segmentation
  PixelLabels labels;                   // region per pixel
  std::span<const double> palette;      // four unit BGRA channels per colour
  SmoothingParameters parameters;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  // Threads for the image energy's per-region and per-pixel work: 0 means
  // one per hardware thread, 1 runs everything on the caller. The result is
  // the same for every count.
  std::uint32_t threads = 0;
  // When set, a run that fails once its state is made moves its reference
  // positions here: an observer keeping a stopped run's partial result then
  // need not copy them beside the run's own (they never change in a run).
  std::vector<float>* references_on_failure = nullptr;
  // When set, such a run also moves its graph's regions here, as its last
  // report showed them (they change only between the phases, and a report
  // follows every change): an observer keeping a stopped run's nodes then
  // need not hold the regions beside the run's own.
  std::vector<Region>* regions_on_failure = nullptr;
};

struct SmoothingProgress {
  double fraction = 0;
  std::int32_t stage = 8;
  std::int32_t step = 0;  // -1 start, 0 neighbourhoods, 1 initial positions, 2 optimisation, 3 phases done, -2 finished
  std::int32_t iteration = 0;
  std::int32_t percent = 0;
  bool operator==(const SmoothingProgress&) const = default;
};

// What an observer sees of the run; valid only during the call. The
// regions' contours change only between phases (corner puncturing); the
// version counts those changes, so an observer keeping a copy of the
// geometry needs to copy the regions again only when it moves on.
struct SmoothingSnapshot {
  const Geometry& geometry;
  std::span<const std::uint8_t> penalty_counts;
  std::span<const float> reference_positions;
  std::span<const std::int64_t> border_counts;
  std::uint64_t contours_version = 0;
  // The run's own regions (those of `geometry`): an observer that shows
  // them beside its own copy of the nodes may take them for the call rather
  // than copy them, and puts them back before it returns.
  std::vector<Region>& lent_regions;
};

struct SmoothedContours {
  Geometry geometry;
  std::vector<std::uint8_t> penalty_counts;
  std::vector<float> reference_positions;
  std::array<std::int64_t, 4> border_counts{};
};

using SmoothingObserver =
    std::function<std::expected<void, InputError>(const SmoothingProgress&, const SmoothingSnapshot&)>;

namespace contour_smoothing {

// The observer may be empty.
std::expected<SmoothedContours, InputError> smooth_contour_geometry(const ContourSmoothingRequest& request,
                                                                    const RandomSource& random,
                                                                    const SmoothingObserver& observer);
// The same run taking the extracted graph over instead of copying it
// (request.geometry is not read): a caller that has no further use for the
// graph does not hold it twice while the run keeps its own.
std::expected<SmoothedContours, InputError> smooth_contour_geometry(const ContourSmoothingRequest& request,
                                                                    Geometry geometry, const RandomSource& random,
                                                                    const SmoothingObserver& observer);

// Node k gets (p[2k], p[2k + 1]).
void write_positions(Geometry& geometry, std::span<const double> positions);

// The progress record of (step, iteration) for an anti-aliased run or not.
SmoothingProgress progress_of(bool anti_aliased, std::int32_t step, std::int32_t iteration);

}  // namespace contour_smoothing
}  // namespace quillory
