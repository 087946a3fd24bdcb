#pragma once
// The working record of one smoothing run and the nodes' starting
// positions. The state is a private copy of the raw contour graph plus the
// raw positions as references, the border node groups, the interior nodes
// next to the border, per-node penalty counts and the nearby contour samples
// of every node. Before the first phase, every interior node of an
// anti-aliased image moves up to a third of a pixel towards where the colour
// blends of its four pixels say the boundary lies, plus a small random jitter.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "engine/core/json_fwd.h"
#include "engine/core/pixel_input.h"
#include "engine/core/work_pool.h"
#include "engine/palette/blend_solver.h"
#include "engine/smooth/contours.h"
#include "engine/smooth/smoothing_parameters.h"
#include "engine/smooth/smoothing_repair.h"

namespace quillory {

// A list read as Wide values whether the caller holds it as Wide or as
// Narrow values (which widen exactly). Borrowed: the list must outlive the
// view.
template <class Wide, class Narrow>
class WideningView {
 public:
  WideningView() = default;
  WideningView(std::span<const Wide> wide) : wide_(wide) {}
  WideningView(std::span<const Narrow> narrow) : narrow_(narrow), narrow_in_use_(true) {}
  WideningView(const std::vector<Wide>& wide) : wide_(wide) {}
  WideningView(const std::vector<Narrow>& narrow) : narrow_(narrow), narrow_in_use_(true) {}
  WideningView(std::vector<Wide>&&) = delete;
  WideningView(std::vector<Narrow>&&) = delete;

  std::size_t size() const { return narrow_in_use_ ? narrow_.size() : wide_.size(); }
  Wide operator[](std::size_t k) const { return narrow_in_use_ ? static_cast<Wide>(narrow_[k]) : wide_[k]; }

 private:
  std::span<const Wide> wide_;
  std::span<const Narrow> narrow_;
  bool narrow_in_use_ = false;
};

// The region of every pixel, row-major, read as 64-bit values whether the
// caller holds them at 64 bits (a request's own list) or at 32 (a
// segmentation's map: region indices of an image with fewer than 2^31
// pixels). The document lends its map as it is rather than widening a copy
// that would be twice the map's size at the smoothing run's peak.
using PixelLabels = WideningView<std::int64_t, std::int32_t>;

// The (x, y) reference of every node: a request's doubles, or a run's own
// floats read in place rather than widened into a list beside them.
using NodeReferences = WideningView<double, float>;

struct ContourSmoothingState {
  Geometry geometry;
  std::array<std::int64_t, 4> border_counts{};  // left, right (corners included), top, bottom (corners excluded)
  std::vector<float> reference_positions;       // raw (x, y) per node
  std::vector<std::uint8_t> penalty_counts;
  std::vector<std::int32_t> near_border_nodes;
  std::int64_t repair_interval = 10;
  std::optional<smoothing_repair::NearbyEdges> nearby_edges;

  Json to_json() const;
  std::vector<double> reference_f64() const;
};

// Borrowed views for the starting positions.
struct InitializationInput {
  std::span<const std::uint8_t> pixels;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::span<const double> palette;  // four unit BGRA channels per colour
  PixelLabels labels;               // region per pixel
  const ContourSmoothingState* state = nullptr;
  NodeReferences references;  // (x, y) per node
  std::span<const std::int64_t> border_counts;
  SmoothingParameters parameters;  // read: the anti-alias value and the perturbation range
  std::uint32_t threads = 1;       // for the colour-blend shifts; 0: one per hardware thread
};

struct Initialization {
  std::vector<float> palette;
  std::vector<std::int32_t> pixel_colors;  // palette entry of each pixel's region (anti-aliased runs only)
  std::vector<double> coordinates;         // (x, y) per node
  std::vector<float> references;
  std::span<const std::uint8_t> pixels;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::size_t first_interior = 0;
  double perturbation_range = 0;
  bool anti_aliased = false;
};

// Uniform doubles in [0, 1), one per call.
using RandomSource = std::function<double()>;

namespace contour_initialization {

// The state keeps `geometry` as its own: a caller done with the graph moves
// it in rather than holding a second copy.
std::expected<ContourSmoothingState, InputError> create_contour_smoothing_state(std::uint64_t width,
                                                                                std::uint64_t height,
                                                                                std::optional<bool> anti_alias,
                                                                                Geometry geometry);
// With a pool the nodes' nearby samples are gathered on its threads.
std::expected<void, InputError> initialize_smoothing_neighborhoods(ContourSmoothingState& state, bool anti_alias,
                                                                   WorkPool* pool = nullptr);
std::expected<ContourSmoothingState, InputError> prepare_contour_smoothing(std::uint64_t width, std::uint64_t height,
                                                                           std::optional<bool> anti_alias,
                                                                           const Geometry& geometry);

// The sum of the four counts: the first interior node.
std::expected<std::size_t, InputError> read_fixed_border_count(std::span<const std::int64_t> counts,
                                                               std::size_t node_count);
std::vector<std::int32_t> collect_near_border_nodes(std::uint64_t width, std::uint64_t height, const Geometry& geometry,
                                                    std::size_t first_interior);
std::expected<std::vector<std::int32_t>, InputError> select_near_border_nodes(std::uint64_t width, std::uint64_t height,
                                                                              const Geometry& geometry,
                                                                              std::span<const std::int64_t> counts);

std::expected<Initialization, InputError> read_initialization(const InitializationInput& input);
std::expected<void, InputError> preadjust_node(Initialization& init, std::size_t node, BlendFit& fit);
std::expected<std::vector<double>, InputError> initialize_contour_coordinates(const InitializationInput& input,
                                                                              const RandomSource& random);
// The colour-blend shift alone, without jitter.
std::expected<std::vector<double>, InputError> preadjust_contours(const InitializationInput& input);

}  // namespace contour_initialization
}  // namespace quillory
