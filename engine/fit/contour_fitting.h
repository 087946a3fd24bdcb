#pragma once
// The curve fitter: its copy of the contour graph, the fitted edges of every
// region outline, the storage slots of the fitted cubics, and the records the
// rest of the program reads (FitterSnapshot; FittedGeometry lives in
// engine/geometry/fitted_geometry.h). The records share the nodes and the
// regions' lists with the fitter rather than copying them: the fitter never
// writes a list that a record still holds, and takes its nodes for writing
// anew after every progress report, where a record may have been made.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <vector>

#include "engine/core/json_fwd.h"
#include "engine/core/pixel_input.h"
#include "engine/geometry/contour_graph.h"
#include "engine/geometry/fitted_geometry.h"

namespace quillory {

struct FitterSnapshot {
  std::uint64_t cubic_storage_slots = 0;
  std::vector<std::uint8_t> cubic_availability;  // 1 filled, 0 empty, one per slot
  std::vector<Cubic> cubics;
  SharedList<FitNode> nodes;
  std::vector<FitRegion> regions;

  Json to_json() const;
  FittedGeometry geometry() const&;
  // The same, taking the lists over instead of copying them.
  FittedGeometry geometry() &&;
  bool operator==(const FitterSnapshot&) const = default;
};

struct FittingParameters {
  double stat_thresh_initial = 0;
  double stat_thresh_final = 0;
  double max_iterations = 0;  // a whole number of merging passes

  // Never fails: a missing or non-numeric value becomes NaN, which the run refuses.
  static FittingParameters from_json(const Json& parameters);
};

struct FittingProgress {
  double fraction = 0;
  std::int32_t stage = 10;
  std::int32_t step = 0;
  std::int32_t iteration = 0;
  std::int32_t percent = 0;
  bool operator==(const FittingProgress&) const = default;
};

class ContourFitter;
// Returning an error ends the run with that error, unchanged.
using FittingCallback = std::function<std::expected<void, InputError>(const FittingProgress&, const ContourFitter&)>;

class ContourFitter {
 public:
  // A stretch of a region's outline along one neighbour: from position
  // `start` to the next run's start. An edge takes the neighbour of the
  // position it starts from; the graph's other boundary facts are not the
  // fitter's, and neighbours change far less often than positions do.
  struct NeighborRun {
    std::uint32_t start = 0;
    std::int32_t neighbor = -1;
    bool operator==(const NeighborRun&) const = default;
  };

  ContourFitter() = default;
  static std::expected<ContourFitter, InputError> create(const Geometry& geometry);

  // Loads a new graph. The fitter is unchanged on error.
  std::expected<void, InputError> set_regions(const Geometry& geometry);
  // New node positions for the same regions; keeps every region's edges.
  std::expected<void, InputError> set_contours(const Geometry& geometry);

  // The contour intervals are partitioned on `threads` threads (0: one per
  // hardware thread); the result and the progress reports are the same for
  // every count.
  std::expected<FitterSnapshot, InputError> run(const FittingParameters& parameters,
                                                const FittingCallback& callback = nullptr, std::uint32_t threads = 0);

  FitterSnapshot snapshot() const;
  std::vector<std::uint8_t> cubic_availability() const;
  // The filled slots as snapshot() lists them and the availability of every
  // slot, written over the given lists so that their storage is reused.
  void list_cubics(std::vector<Cubic>& cubics, std::vector<std::uint8_t>& availability) const;
  // Moves on with every change of regions(), so that a holder of a copy
  // taken from this fitter can tell whether it is still the same without
  // comparing: an equal count means the regions did not change in between.
  std::uint64_t regions_revision() const { return regions_revision_; }

  const SharedList<FitNode>& nodes() const { return nodes_; }
  const std::vector<FitRegion>& regions() const { return regions_; }
  const std::vector<std::optional<CubicPoints>>& cubic_slots() const { return cubic_slots_; }

 private:
  std::vector<FitNode>& writable_nodes();
  // Loads the runs of neighbours of every region's outline.
  void load_neighbors(const Geometry& geometry);

  SharedList<FitNode> nodes_;
  // While a watched run goes on: the nodes the last report showed, whose
  // storage takes the next copy once the shown result lets go of them.
  SharedList<FitNode> spare_nodes_;
  std::vector<FitRegion> regions_;
  std::vector<NeighborRun> neighbor_runs_;
  std::vector<std::size_t> first_run_;  // per region, then one past the last run
  std::vector<std::optional<CubicPoints>> cubic_slots_;
  std::uint64_t regions_revision_ = 0;
};

namespace contour_fitting {

std::expected<void, InputError> validate_geometry(const Geometry& geometry);

// The run's parameter check.
std::expected<void, InputError> validate_parameters(const FittingParameters& parameters);

// Fits and stores every segment that still has interior nodes of kind 1.
void fit_intervals(std::vector<FitNode>& nodes, const std::vector<FitRegion>& regions,
                   std::vector<std::optional<CubicPoints>>& cubic_slots);

// Checks the parameters, loads the graph into a new fitter and runs it.
std::expected<FitterSnapshot, InputError> fit_contours(const Geometry& geometry, const FittingParameters& parameters,
                                                       const FittingCallback& callback = nullptr);

}  // namespace contour_fitting
}  // namespace quillory
