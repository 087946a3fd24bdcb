/*
 * Checks a BGRA image, a contour graph and one region label per pixel, then builds from them the
 * energy kernel that scores node positions. Both public factories run the same checks and differ
 * only in who owns the pixels. Sizes and indices are checked in double or 64 bits before they are
 * narrowed for the kernel, and the first check that fails ends the build with its message. Node
 * coordinates are checked but not stored: positions arrive anew with each evaluation, which runs
 * the kernel's energy, gradient and snapshot in that order.
 */
#include "engine/smooth/image_measurement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillory::image_measurement {

namespace {

using image_measurement_kernel::kByteToUnit;
using image_measurement_kernel::KernelRegion;

constexpr double kMaxPixels = 2147483647.0;
// Pixels name their regions in 32 bits, and the kernel's contours their
// nodes.
constexpr std::size_t kMaxRegions = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kMaxNodes = std::numeric_limits<std::uint32_t>::max();

// The finite test is needed because infinity equals its own floor. 2.0 passes; 1.0, 2.5 and NaN do
// not.
bool whole_dimension(double v) { return std::isfinite(v) && v >= 2.0 && std::floor(v) == v; }

}  // namespace

std::expected<ContourImageModel, InputError> ContourImageModel::create(double width, double height,
                                                                       std::span<const std::uint8_t> bgra,
                                                                       const Geometry& geometry,
                                                                       std::span<const std::uint64_t> initial) {
  return make(width, height, bgra, geometry, initial, true);
}

std::expected<ContourImageModel, InputError> ContourImageModel::borrow(double width, double height,
                                                                       std::span<const std::uint8_t> bgra,
                                                                       const Geometry& geometry,
                                                                       std::span<const std::uint64_t> initial) {
  return make(width, height, bgra, geometry, initial, false);
}

std::expected<ContourImageModel, InputError> ContourImageModel::make(double width, double height,
                                                                     std::span<const std::uint8_t> bgra,
                                                                     const Geometry& geometry,
                                                                     std::span<const std::uint64_t> initial,
                                                                     bool copied) {
  // Comes before the casts to integers below, which are undefined for a double out of range. The
  // product is formed in double, so it cannot wrap: 65536 by 32768 gives 2147483648 and is refused
  // by one pixel.
  if (!whole_dimension(width) || !whole_dimension(height) || width * height > kMaxPixels) {
    return pixel_input::fail("Image measurement needs int32 dimensions of at least 2 by 2.");
  }
  // The kernel holds pixel corners in single precision.
  constexpr auto kMaxSide = static_cast<double>(image_measurement_kernel::kMaxImageSide);
  if (width > kMaxSide || height > kMaxSide) {
    return pixel_input::fail("Image measurement needs at most 16777216 pixels a side.");
  }
  // Ten bytes stop here; twelve bytes for a 2 by 2 image pass and stop at the next size check,
  // which wants sixteen.
  if (bgra.size() % 4 != 0) return pixel_input::fail("BGRA pixels must contain four byte channels per pixel.");
  const auto w = static_cast<std::int64_t>(width), h = static_cast<std::int64_t>(height);
  const auto pixels = static_cast<std::size_t>(w * h);
  if (bgra.size() != pixels * 4) return pixel_input::fail("Image dimensions must match the prepared BGRA pixels.");
  if (geometry.nodes.size() <= 3 || geometry.regions.empty()) {
    return pixel_input::fail("Image measurement needs shared nodes and region contours.");
  }
  if (geometry.nodes.size() > kMaxNodes) return pixel_input::fail("Image measurement needs fewer than 2^32 nodes.");
  for (const Node& n : geometry.nodes) {
    if (!std::isfinite(n.x) || !std::isfinite(n.y)) {
      return pixel_input::fail("Image measurement needs finite node coordinates.");
    }
  }
  const auto region_count = static_cast<std::int64_t>(geometry.regions.size());
  std::vector<KernelRegion> regions;
  regions.reserve(geometry.regions.size());
  for (const Region& r : geometry.regions) {
    // A parent of -1 means none. Parents are compared with the full region count, so a region may
    // name one that comes later in the list.
    if (r.pixel_count <= 0 || r.contour.size() <= 2 || r.parent < -1 || r.parent >= region_count) {
      return pixel_input::fail("Image measurement needs nonempty contours, region pixel counts and nesting parents.");
    }
    for (std::uint64_t node : r.contour) {
      if (node >= geometry.nodes.size()) return pixel_input::fail("Image contours must identify existing nodes.");
    }
    KernelRegion kr;
    // Narrows the node indices to 32 bits without loss, as each was just found below a node count
    // that itself fits.
    kr.contour.assign(r.contour.begin(), r.contour.end());
    // The kernel scales the image's bytes by this same factor, so region and pixel colours can be
    // subtracted directly.
    for (int c = 0; c < 4; ++c) kr.color[c] = static_cast<float>(r.bgra[c]) * kByteToUnit;
    kr.pixel_count = r.pixel_count;
    kr.parent = r.parent;
    regions.push_back(std::move(kr));
  }
  if (initial.size() != pixels) {
    return pixel_input::fail("Image measurement needs one initial region identifier per pixel.");
  }
  if (regions.size() > kMaxRegions) return pixel_input::fail("Image measurement needs fewer than 2^32 regions.");
  std::vector<std::uint32_t> labels(pixels);
  std::vector<std::int64_t> counted(regions.size(), 0);
  for (std::size_t p = 0; p < pixels; ++p) {
    // Must come before the label is used as an index into the counts and cut to 32 bits.
    if (initial[p] >= regions.size()) {
      return pixel_input::fail("Initial image labels must identify existing regions.");
    }
    ++counted[initial[p]];
    labels[p] = static_cast<std::uint32_t>(initial[p]);
  }
  for (std::size_t r = 0; r < regions.size(); ++r) {
    // In a 2 by 2 image, labels 0, 0, 0, 1 need pixel counts of 3 and 1. As zero counts were
    // refused above, every region owns at least one pixel.
    if (counted[r] != regions[r].pixel_count) {
      return pixel_input::fail("Initial image labels must match region pixel counts.");
    }
  }
  std::vector<std::uint8_t> copy;
  if (copied) {
    copy.assign(bgra.begin(), bgra.end());
    // Points the view at the copy's storage before the kernel takes it; moving the vector into the
    // model keeps that storage in place. When borrowing, the copy stays empty and the view remains
    // the caller's.
    bgra = copy;
  }
  ImageKernel kernel(w, h, bgra, geometry.nodes.size(), std::move(regions), std::move(labels));
  return ContourImageModel(std::move(copy), std::move(kernel));
}

// Compares contours and pixel counts only, so nodes may have moved, and differing colours or
// parents go unnoticed. The reference points into this model and must not be used after the model
// is moved or destroyed.
std::expected<std::reference_wrapper<ImageKernel>, InputError> ContourImageModel::read_kernel(
    const Geometry& geometry) {
  const auto& regions = kernel_.regions();
  if (geometry.nodes.size() != kernel_.node_count() || geometry.regions.size() != regions.size()) {
    return pixel_input::fail("Image measurement code 1 needs a matching createContourImageModel instance.");
  }
  for (std::size_t r = 0; r < regions.size(); ++r) {
    if (geometry.regions[r].pixel_count != regions[r].pixel_count ||
        !std::ranges::equal(geometry.regions[r].contour, regions[r].contour)) {
      return pixel_input::fail("Smoothing geometry must match the image model region contours and pixel counts.");
    }
  }
  return std::ref(kernel_);
}

// Neither commits nor rolls back, so the kernel's journal stays open afterwards. Regions the
// kernel finds invalid are not an error here; they are kept in the kernel's own list.
std::expected<Measurement, InputError> ContourImageModel::evaluate(std::span<const double> positions) {
  bool usable = positions.size() == kernel_.node_count() * 2;
  for (std::size_t i = 0; usable && i < positions.size(); ++i) usable = std::isfinite(positions[i]);
  if (!usable) return pixel_input::fail("Image measurement needs two finite double coordinates per node.");
  // Has to run first: it builds the point chains and predicted colours that the gradient and the
  // snapshot read.
  auto energy = kernel_.energy(positions);
  if (!energy) return std::unexpected(energy.error());
  // Starts at zero because the kernel adds to the entries rather than setting them.
  std::vector<double> gradient(positions.size(), 0.0);
  kernel_.add_gradient(gradient, positions);
  return kernel_.snapshot(*energy, std::move(gradient));
}

}  // namespace quillory::image_measurement
