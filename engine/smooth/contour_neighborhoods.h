#pragma once
// Which pieces of other contours lie close to each contour node. Crossing
// repair uses these lists to find contour pieces that may touch while the
// nodes move during smoothing.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "engine/core/pixel_input.h"
#include "engine/core/work_pool.h"
#include "engine/smooth/contours.h"

namespace quillory::contour_neighborhoods {

struct Neighborhoods {
  // Per node: (region, contour position) of the contour samples within
  // distance 5 of it, nearest first, never samples of the node itself. Both
  // numbers are below the sample count, which is checked to fit 32 bits.
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> nearby_edges;
  // Per node: its flags, with bit 0 set where the list was gathered.
  std::vector<std::uint8_t> node_flags;
};

// With a pool the nodes are looked up on its threads; the lists are the same
// for every thread count.
std::expected<Neighborhoods, InputError> prepare_contour_neighborhoods(const Geometry& geometry,
                                                                       WorkPool* pool = nullptr);

// The k-d tree over contour samples, exposed for tests of its exact search order.
using Point = std::array<double, 2>;

struct Tree {
  // A leaf holds one sample; a split owns two children (indices into the
  // tree's node list).
  struct Node {
    bool leaf = false;
    std::uint32_t sample = 0;
    std::uint32_t lower = 0, upper = 0;
    std::uint32_t axis = 0;
    double cut = 0, low = 0, high = 0;
  };
  std::vector<Node> nodes;
  std::uint32_t root = 0;
};

std::pair<double, double> coordinate_range(std::span<const Point> positions, std::span<const std::uint32_t> samples,
                                           std::size_t first, std::size_t count, std::size_t axis);

// Builds the subtree over samples[first, first + count), reordering that
// stretch in place; low/high are the cell corners, changed temporarily for
// the children and restored before returning.
std::uint32_t build_tree(Tree& tree, std::span<const Point> positions, std::span<std::uint32_t> samples,
                         std::size_t first, std::size_t count, Point& low, Point& high);

struct Search {
  std::vector<std::pair<std::uint32_t, double>> results;  // ascending squared distance
  std::span<const Point> positions;
  Point query{};
  std::size_t k = 0;

  void visit(const Tree& tree, std::uint32_t node, double bound);
};

}  // namespace quillory::contour_neighborhoods
