/*
 * Sets up a smoothing run in two stages: it first builds the run's working record from a raw
 * contour graph, then computes the coordinates the nodes start from. Both stages rest on one node
 * order, with border nodes first (left, right, top, bottom) and interior nodes after them, so the
 * sum of the four border counts is the index of the first interior node. The record is created and
 * validated first, and its neighbourhood lists are filled in a second step. For the coordinates,
 * borrowed input is checked into an Initialization, interior nodes of an anti-aliased image are
 * shifted in parallel, and jitter is then added serially. Bad input comes back as an InputError,
 * while broken internal assumptions go through check_invariant.
 */
#include "engine/smooth/contour_initialization.h"

#include <cmath>
#include <mutex>

#include "engine/core/broken_invariant.h"
#include "engine/core/json_read.h"
#include "engine/core/numeric.h"
#include "engine/core/region_data.h"
#include "engine/smooth/contour_neighborhoods.h"

namespace quillory::contour_initialization {
namespace {

using pixel_input::fail;

constexpr std::uint64_t kMaxDimension = 2147483647;

// A side of two is the smallest that leaves an interior grid joint: with width 2 and height 2 that
// is the point (1, 1).
bool valid_dimensions(std::uint64_t width, std::uint64_t height) {
  return width >= 2 && height >= 2 && width <= kMaxDimension && height <= kMaxDimension;
}

// Both tests are needed: a finite double such as 1e300 is beyond the float range and becomes
// infinite once narrowed.
bool fits_float(double v) { return std::isfinite(v) && std::isfinite(static_cast<float>(v)); }

// Node shifts per pool task: a shift takes a few microseconds.
constexpr std::size_t kNodesPerTask = 512;

}  // namespace

// Turns the four border counts into the index of the first interior node, which holds because
// nodes are stored border groups first. Counts {3, 2, 1, 0} give 6: nodes 0 to 5 lie on the border
// and node 6 is the first interior one. Left and right need at least two each because the image
// corners belong to those groups; top and bottom may be empty.
std::expected<std::size_t, InputError> read_fixed_border_count(std::span<const std::int64_t> counts,
                                                               std::size_t node_count) {
  // This has to come before the sum: a negative count cast to unsigned would wrap to a huge value.
  if (counts.size() != 4 || counts[0] < 2 || counts[1] < 2 || counts[2] < 0 || counts[3] < 0)
    return fail("Contour preparation needs the four fixed border counts.");
  // Each count is below 2^63 and there are four, so the sum fits unsigned 64 bits.
  std::uint64_t sum = 0;
  for (std::int64_t c : counts) sum += static_cast<std::uint64_t>(c);
  // Equality is allowed and means that the graph has no interior nodes.
  if (sum > node_count) return fail("Border counts must fit the shared nodes.");
  return static_cast<std::size_t>(sum);
}

// Returns the indices, in ascending order, of interior nodes closer than the margin to any image
// side. It checks nothing itself: the caller must supply finite coordinates and a first_interior
// that matches the node order. A first_interior equal to the node count gives an empty list.
std::vector<std::int32_t> collect_near_border_nodes(std::uint64_t width, std::uint64_t height, const Geometry& geometry,
                                                    std::size_t first_interior) {
  // The margin is the float 1.1 widened to double, slightly more than the double 1.1, so a node at
  // exactly 1.1 still counts as near. Writing a plain double here would change the result for such
  // nodes.
  const double margin = static_cast<double>(1.1f);
  const double right = static_cast<double>(width) - margin;
  const double bottom = static_cast<double>(height) - margin;
  std::vector<std::int32_t> out;
  for (std::size_t k = first_interior; k < geometry.nodes.size(); ++k) {
    const Node& n = geometry.nodes[k];
    if (n.x < margin || n.y < margin || n.x > right || n.y > bottom) out.push_back(static_cast<std::int32_t>(k));
  }
  return out;
}

// The checked entry to collect_near_border_nodes, for graphs whose nodes may already have left the
// integer grid. It trusts the node order and tests only that the counts are plausible.
std::expected<std::vector<std::int32_t>, InputError> select_near_border_nodes(std::uint64_t width, std::uint64_t height,
                                                                              const Geometry& geometry,
                                                                              std::span<const std::int64_t> counts) {
  if (!valid_dimensions(width, height)) return fail("Contour preparation needs int32 dimensions of at least two.");
  if (geometry.nodes.size() < 4) return fail("Contour preparation needs shared nodes.");
  auto first = read_fixed_border_count(counts, geometry.nodes.size());
  if (!first) return std::unexpected(first.error());
  // A NaN coordinate would make all four margin comparisons false, and the node would silently be
  // left out of the list instead of being reported.
  for (const Node& n : geometry.nodes) {
    if (!std::isfinite(n.x) || !std::isfinite(n.y)) return fail("Near-border selection needs finite node coordinates.");
  }
  return collect_near_border_nodes(width, height, geometry, *first);
}

// Takes ownership of the raw graph and records everything that must be read before nodes move:
// reference positions, border counts and near-border nodes. The anti_alias value must be present
// but is not stored; the caller passes it on to initialize_smoothing_neighborhoods. Until that
// call nearby_edges stays empty.
std::expected<ContourSmoothingState, InputError> create_contour_smoothing_state(std::uint64_t width,
                                                                                std::uint64_t height,
                                                                                std::optional<bool> anti_alias,
                                                                                Geometry taken) {
  if (!valid_dimensions(width, height)) return fail("Contour preparation needs int32 dimensions of at least two.");
  if (!anti_alias) return fail("Contour preparation requires antiAlias: true or false.");
  if (taken.nodes.size() < 4 || taken.regions.empty()) return fail("Contour preparation needs raw shared geometry.");

  ContourSmoothingState state;
  state.geometry = std::move(taken);
  // From here on the graph is read through the state, because taken has been moved from.
  const Geometry& geometry = state.geometry;
  state.reference_positions.reserve(2 * geometry.nodes.size());
  const double w = static_cast<double>(width), h = static_cast<double>(height);
  std::array<std::int64_t, 4> counts{};
  int previous_group = 0;
  for (const Node& n : geometry.nodes) {
    const bool on_grid = std::isfinite(n.x) && std::isfinite(n.y) && n.x == std::trunc(n.x) && n.y == std::trunc(n.y) &&
                         n.x >= 0 && n.x <= w && n.y >= 0 && n.y <= h;
    if (!on_grid || (n.kind != kNodeFree && n.kind != kNodeFixed))
      return fail("Contour preparation needs integer-grid nodes, raw kinds and byte flags.");
    // x is tested before y, so corners fall into the left and right groups: (0, 0) is group 0 and
    // (w, h) is group 1, while (3, 0) is group 2. Each node is therefore counted once.
    const int group = n.x == 0 ? 0 : n.x == w ? 1 : n.y == 0 ? 2 : n.y == h ? 3 : 4;
    // Groups may repeat or be skipped but never go back. A left node after an interior one (0
    // after 4) is refused, since the sum of the counts would then no longer mark where the
    // interior begins.
    if (group < previous_group) return fail("Raw contour nodes must follow left/right/top/bottom/interior order.");
    previous_group = group;
    if (group < 4) ++counts[static_cast<std::size_t>(group)];
    state.reference_positions.push_back(static_cast<float>(n.x));
    state.reference_positions.push_back(static_cast<float>(n.y));
  }
  // Each node was counted at most once, so the sum fits; what can fail here is a left or right
  // side with fewer than two nodes.
  auto first = read_fixed_border_count(counts, geometry.nodes.size());
  if (!first) return std::unexpected(first.error());
  state.border_counts = counts;
  // Raw nodes sit on integers, so this picks the interior nodes exactly one pixel from a side: for
  // width 10, those with x = 1 or x = 9, and likewise for y.
  state.near_border_nodes = collect_near_border_nodes(width, height, state.geometry, *first);
  state.penalty_counts.assign(geometry.nodes.size(), 0);
  state.repair_interval = 10;
  return state;
}

// Second step of building the state. Without anti-aliasing the edge record is made from the node
// count alone and the node flags stay as they are. With it, flags and lists are assigned after the
// preparation has succeeded, so a failure does not leave half of them replaced. Either way,
// success leaves nearby_edges holding a value.
std::expected<void, InputError> initialize_smoothing_neighborhoods(ContourSmoothingState& state, bool anti_alias,
                                                                   WorkPool* pool) {
  if (!anti_alias) {
    state.nearby_edges = smoothing_repair::NearbyEdges(state.geometry.nodes.size());
    return {};
  }
  auto prepared = contour_neighborhoods::prepare_contour_neighborhoods(state.geometry, pool);
  if (!prepared) return std::unexpected(prepared.error());
  for (std::size_t k = 0; k < state.geometry.nodes.size(); ++k)
    state.geometry.nodes[k].flags = checked_at(prepared->node_flags, k);
  state.nearby_edges = std::move(prepared->nearby_edges);
  return {};
}

std::expected<ContourSmoothingState, InputError> prepare_contour_smoothing(std::uint64_t width, std::uint64_t height,
                                                                           std::optional<bool> anti_alias,
                                                                           const Geometry& geometry) {
  // Passing the const graph to a by-value parameter makes the copy that the state then owns, so
  // the caller's graph is not changed.
  auto state = create_contour_smoothing_state(width, height, anti_alias, geometry);
  if (!state) return state;
  // Dereferencing anti_alias is valid here because creating the state fails when it is absent.
  auto done = initialize_smoothing_neighborhoods(*state, *anti_alias);
  if (!done) return std::unexpected(done.error());
  return state;
}

// Checks the borrowed input once and gathers what the node shifts need, so that preadjust_node can
// index without reporting input errors of its own. Coordinates come from the state's geometry, but
// references and border counts come from the input, not from the state. The result still borrows
// the pixel buffer, which must outlive it. A null state is a caller's mistake and breaks an
// invariant instead of giving an InputError.
std::expected<Initialization, InputError> read_initialization(const InitializationInput& input) {
  check_invariant(input.state != nullptr, "initialization input is complete");
  auto raster = region_data::read_raster_input(input.width, input.height, input.pixels);
  if (!raster) return std::unexpected(raster.error());
  auto palette = pixel_input::read_palette_colors(input.palette);
  if (!palette) return std::unexpected(palette.error());
  const Geometry& geometry = input.state->geometry;
  if (input.width < 2 || input.height < 2 || geometry.nodes.size() < 4 || geometry.regions.empty())
    return fail("Contour initialization needs dimensions of at least two and shared geometry.");

  Initialization init;
  init.palette = std::move(*palette);
  init.coordinates.reserve(2 * geometry.nodes.size());
  for (const Node& n : geometry.nodes) {
    if (!std::isfinite(n.x) || !std::isfinite(n.y))
      return fail("Contour initialization needs finite node coordinates.");
    init.coordinates.push_back(n.x);
    init.coordinates.push_back(n.y);
  }
  if (input.references.size() != 2 * geometry.nodes.size())
    return fail("Contour initialization needs two float32 references per node.");
  init.references.reserve(input.references.size());
  for (std::size_t k = 0; k < input.references.size(); ++k) {
    const double r = input.references[k];
    if (!fits_float(r)) return fail("Contour references must fit finite float32 coordinates.");
    init.references.push_back(static_cast<float>(r));
  }
  const auto& counts = input.border_counts;
  if (counts.size() != 4 || counts[0] < 2 || counts[1] < 2 || counts[2] < 0 || counts[3] < 0)
    return fail("Contour initialization needs the four fixed border counts.");
  std::uint64_t first = 0;
  for (std::int64_t c : counts) first += static_cast<std::uint64_t>(c);
  if (first > geometry.nodes.size()) return fail("Border counts must fit the shared nodes.");
  init.first_interior = static_cast<std::size_t>(first);

  const auto w = static_cast<std::int64_t>(input.width), h = static_cast<std::int64_t>(input.height);
  // A shift reads pixels rx - 1 and rx, and the same for y, so both must exist: for width 5 a
  // reference x of 4 is accepted (columns 3 and 4) and 5 is refused. Border nodes are skipped
  // because they lack pixels on one side.
  for (std::size_t k = init.first_interior; k < geometry.nodes.size(); ++k) {
    const auto rx = saturating_cast<std::int64_t>(init.references[2 * k]);
    const auto ry = saturating_cast<std::int64_t>(init.references[2 * k + 1]);
    if (rx < 1 || rx > w - 1 || ry < 1 || ry > h - 1)
      return fail("Interior node references must identify a complete original 2 by 2 pixel joint.");
  }
  if (input.labels.size() != input.width * input.height)
    return fail("Contour initialization needs one completed region label per pixel.");

  // Missing or non-numeric values are NaN and fail both checks.
  const double aa = input.parameters.anti_alias_value;
  const double range = input.parameters.perturbation_range;
  if ((aa != 0 && aa != 1) || !std::isfinite(range) || range < 0)
    return fail("Contour initialization needs an anti-alias flag and finite nonnegative perturbation range.");
  init.anti_aliased = aa == 1;
  init.perturbation_range = range;

  const std::size_t colours = init.palette.size() / 4;
  for (const Region& r : geometry.regions) {
    // A negative colour is refused in both modes. The upper bound matters only when anti-aliasing,
    // since only then are the indices used to look up the palette.
    if (r.color_index < 0 || (init.anti_aliased && static_cast<std::size_t>(r.color_index) >= colours))
      return fail("Contour region colors must identify the completed palette.");
  }
  // Only the colour-blend shifts of an anti-aliased image read the pixels'
  // colours; every label is checked either way.
  if (init.anti_aliased) init.pixel_colors.reserve(input.labels.size());
  for (std::size_t p = 0; p < input.labels.size(); ++p) {
    const std::int64_t label = input.labels[p];
    if (label < 0 || static_cast<std::uint64_t>(label) >= geometry.regions.size())
      return fail("Contour labels must identify existing regions.");
    // Resolves label to region to colour: a pixel with label 2, whose region has colour index 5,
    // stores 5. Regions that share a colour therefore look the same to the blend fits.
    if (init.anti_aliased) init.pixel_colors.push_back(geometry.regions[static_cast<std::size_t>(label)].color_index);
  }
  init.pixels = input.pixels;
  init.width = input.width;
  init.height = input.height;
  return init;
}

// Shifts one interior node by fitting each of the four pixels around its reference as a blend of
// nearby palette colours, then moving towards the pixels that hold more of the other corner
// colours. It needs an anti-aliased Initialization and a node at or after first_interior. It
// writes only that node's two coordinates, and only after all four fits succeed, so different
// nodes may run at the same time if each thread has its own fit object.
std::expected<void, InputError> preadjust_node(Initialization& init, std::size_t node, BlendFit& fit) {
  const auto rx = saturating_cast<std::uint64_t>(checked_at(init.references, 2 * node));
  const auto ry = saturating_cast<std::uint64_t>(checked_at(init.references, 2 * node + 1));
  check_invariant(rx >= 1 && ry >= 1 && rx < init.width && ry < init.height, "interior node has a full pixel block");
  // The order is top left, top right, bottom left, bottom right, and the differences below depend
  // on it. With width 10 and reference (3, 2) the indices are 12, 13, 22 and 23.
  const std::array<std::uint64_t, 4> block{(ry - 1) * init.width + (rx - 1), (ry - 1) * init.width + rx,
                                           ry * init.width + (rx - 1), ry * init.width + rx};
  std::array<std::int32_t, 4> corner{};
  for (std::size_t c = 0; c < 4; ++c) corner[c] = checked_at(init.pixel_colors, block[c]);

  std::array<double, 4> acc{};
  std::array<std::int32_t, 9> candidates{};
  std::vector<float> colours;
  // Room for nine candidates of four channels each, so the list does not reallocate between the
  // four fits.
  colours.reserve(36);
  for (std::size_t b = 0; b < 4; ++b) {
    const std::size_t count = blend_solver::collect_blend_indices_into(
        init.pixel_colors, init.width, init.height, block[b], blend_solver::kEightNeighborOffsets, -1, -1, candidates);
    colours.clear();
    for (std::size_t c = 0; c < count; ++c) {
      const std::size_t base = 4 * static_cast<std::size_t>(candidates[c]);
      check_invariant(candidates[c] >= 0 && base + 4 <= init.palette.size(), "blend candidate in the palette");
      colours.insert(colours.end(), init.palette.begin() + static_cast<std::ptrdiff_t>(base),
                     init.palette.begin() + static_cast<std::ptrdiff_t>(base + 4));
    }
    const std::array<double, 4> pixel = blend_solver::pixel_from_bytes(&init.pixels[4 * block[b]]);
    auto fitted = blend_solver::fit_prepared_blend_into(pixel, colours, fit);
    if (!fitted) return fail(fitted.error());
    // Adds up the weights of the corner colours found among the candidates, leaving out the
    // candidate at position 0. A colour held by two corners counts twice: with corners {A, A, B,
    // B}, candidates {A, B} and weights {0.7, 0.3}, the total is 0.3 + 0.3 = 0.6. A corner colour
    // that is not a candidate adds nothing.
    for (std::int32_t colour : corner) {
      for (std::size_t p = 0; p < count; ++p) {
        if (candidates[p] != colour) continue;
        if (p > 0) acc[b] += checked_at(fit.weights, p);
        break;
      }
    }
  }
  // j and k are the imbalances along the two diagonals, and the next lines rotate them onto x and
  // y. If only acc[3] is 0.4, j is about 0.283 and both dx and dy are about 0.141, towards the
  // bottom right. If acc[1] is 0.4 as well, k is about -0.283, so dx is about 0.283 and dy is 0.
  const double j = (acc[3] - acc[0]) * 0.7071067811865475;
  const double k = (acc[2] - acc[1]) * 0.7071067811865475;
  // Each axis is limited separately, so a diagonal move can reach about 0.47 pixel in length.
  const double dx = clamp_keep_nan((j - k) * 0.5, -0.333, 0.333);
  const double dy = clamp_keep_nan((j + k) * 0.5, -0.333, 0.333);
  init.coordinates[2 * node] += dx;
  init.coordinates[2 * node + 1] += dy;
  return {};
}

namespace {

// Shared body of the two public entry points; a null random means no jitter. When the image is not
// anti-aliased the geometry's coordinates are returned unchanged and no random number is drawn.
std::expected<std::vector<double>, InputError> starting_positions(const InitializationInput& input,
                                                                  const RandomSource* random) {
  auto init = read_initialization(input);
  if (!init) return std::unexpected(init.error());
  if (init->anti_aliased) {
    const double g = init->perturbation_range;
    const std::size_t first = init->first_interior;
    const std::size_t nodes = init->coordinates.size() / 2;
    // A node's shift reads the image and its own reference only, so the
    // shifts are found on any thread; the jitter is drawn afterwards node
    // after node, and a node that cannot be shifted ends the run where one
    // pass would have ended it, with the same draws made before.
    struct Failure {
      std::size_t node;
      InputError error;
    };
    const auto shift_range = [&](std::size_t begin, std::size_t end) -> std::optional<Failure> {
      BlendFit fit;
      for (std::size_t k = begin; k < end; ++k) {
        auto shifted = preadjust_node(*init, k, fit);
        if (!shifted) return Failure{k, shifted.error()};
      }
      return std::nullopt;
    };
    // The pool is made for the call: the blend solver keeps caches on each
    // thread that solves, and they go with these threads rather than stay
    // with the smoothing run's workers for all its phases. Each range stops
    // at its first failure, so the earliest of those is the earliest node's.
    std::optional<Failure> failure;
    std::mutex failure_mutex;
    // Ranges count from zero, so first is added back to get node indices. The subtraction cannot
    // wrap, because read_initialization refuses a border sum above the node count.
    WorkPool::chunks(nodes - first, kNodesPerTask, input.threads, [&](std::size_t begin, std::size_t end) {
      std::optional<Failure> found = shift_range(first + begin, first + end);
      if (!found) return;
      // Ranges can fail on several threads at once. Keeping the lowest node makes the reported
      // error independent of which thread finishes first.
      const std::lock_guard lock(failure_mutex);
      if (!failure || found->node < failure->node) failure = std::move(found);
    });
    // Runs on the calling thread and reads failure without the lock, so it relies on all ranges
    // being finished when chunks returns.
    for (std::size_t k = first; k < nodes; ++k) {
      if (failure && failure->node == k) return std::unexpected(failure->error);
      if (random != nullptr) {
        // Two draws per node, x before y; changing their order or number would change the result
        // for a given random sequence. Both are made even when the range is 0.
        const double r1 = (*random)();
        const double r2 = (*random)();
        // Maps a draw from [0, 1) to [-g, g): with g = 0.1, a draw of 0.75 gives 0.15 - 0.1 =
        // 0.05.
        init->coordinates[2 * k] += r1 * (g + g) - g;
        init->coordinates[2 * k + 1] += r2 * (g + g) - g;
      }
    }
  }
  // The explicit move is needed because a member of a local object would otherwise be copied on
  // return.
  return std::move(init->coordinates);
}

}  // namespace

// The random source is called from the calling thread alone, so it needs no locking of its own for
// this call. It must hold a callable, since an empty std::function throws at the first draw.
std::expected<std::vector<double>, InputError> initialize_contour_coordinates(const InitializationInput& input,
                                                                              const RandomSource& random) {
  return starting_positions(input, &random);
}

std::expected<std::vector<double>, InputError> preadjust_contours(const InitializationInput& input) {
  return starting_positions(input, nullptr);
}

}  // namespace quillory::contour_initialization

namespace quillory {

Json ContourSmoothingState::to_json() const {
  Json out = Json::object();
  out["geometry"] = geometry.to_json();
  out["borderCounts"] = border_counts;
  Json refs = Json::array();
  for (float r : reference_positions) refs.push_back(static_cast<double>(r));
  out["referencePositions"] = std::move(refs);
  out["penaltyCounts"] = penalty_counts;
  out["nearBorderNodes"] = near_border_nodes;
  out["repairInterval"] = repair_interval;
  // The key is left out until the neighbourhoods have been initialized. Afterwards there is one
  // list per entry of the record, each holding [region, position] pairs.
  if (nearby_edges) {
    Json lists = Json::array();
    for (std::size_t node = 0; node < nearby_edges->size(); ++node) {
      Json entries = Json::array();
      for (const auto& [region, position] : (*nearby_edges)[node]) entries.push_back(Json::array({region, position}));
      lists.push_back(std::move(entries));
    }
    out["nearbyEdges"] = std::move(lists);
  }
  return out;
}

// Widening a float to double is exact, so these equal the stored references bit for value.
std::vector<double> ContourSmoothingState::reference_f64() const {
  return {reference_positions.begin(), reference_positions.end()};
}

}  // namespace quillory
