#pragma once
// Finds the regions of an anti-aliased segmentation that are cast shadows and
// hands their pixels to the neighbouring regions: 42 features per region, a
// fixed tree that names candidates, a second fixed tree (steered by the
// source file's kind) that accepts them, and a border-inwards reassignment.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "engine/core/pixel_input.h"

namespace quillory {

class WorkPool;

// What the shadow measurement reads of one region of the subpixel model.
struct ShadowRegion {
  std::vector<std::uint32_t> pixels;  // the region's band: pixel indices y * W + x
  std::array<float, 4> sums{};        // B, G, R, A unit sums over the region
  std::array<float, 4> squares{};     // sums of squared unit channels
  std::array<float, 4> color{};       // the region's model colour
  std::uint32_t count = 0;
  std::uint32_t interior_count = 0;
};

inline constexpr std::size_t kShadowFeatureCount = 42;
using ShadowFeatures = std::array<double, kShadowFeatureCount>;

struct ShadowMeasurement {
  std::vector<ShadowFeatures> features;            // one per region, in region order
  std::vector<std::array<float, 16>> covariances;  // 4 x 4 colour covariance per region, row-major
  std::vector<std::array<float, 4>> directions;    // principal colour direction per region
  float eigenvalue = 0;                            // estimate of the last region
};

struct PrincipalDirection {
  std::array<float, 4> direction{};
  float eigenvalue = 0;
};

struct ShadowProposal {
  float cost = 0;
  std::int32_t label = 0;
};

struct ShadowChange {
  std::uint64_t pixel = 0;
  std::int32_t label = 0;
  float cost = 0;
  bool operator==(const ShadowChange&) const = default;
};

struct ShadowReassignment {
  std::vector<std::int32_t> labels;
  std::vector<ShadowChange> changes;  // in the order they were made
};

namespace shadow_classification {

// Power iteration on a 4 x 4 covariance (row-major).
PrincipalDirection principal_color_direction(const std::array<float, 16>& covariance, float start, std::int32_t limit,
                                             float tolerance);

// Fails only when the inputs do not fit together: a label or band pixel that
// names no region or pixel, or maps of the wrong length. A region of no
// pixels gives non-finite features, which the trees treat as "not below".
// The regions' neighbourhoods are described on the pool's threads when one
// is given, with the same result.
std::expected<ShadowMeasurement, InputError> measure_shadow_features(
    std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> bgra, std::span<const std::int32_t> labels,
    std::span<const ShadowRegion> regions, std::span<const double> gradient, std::span<const double> laplacian,
    float start_eigenvalue, WorkPool* pool = nullptr);
// The same over gradients and Laplacians kept as float, as the classifier
// measures them: the features are the same to the bit as over their double
// copies.
std::expected<ShadowMeasurement, InputError> measure_shadow_features(
    std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> bgra, std::span<const std::int32_t> labels,
    std::span<const ShadowRegion> regions, std::span<const float> gradient, std::span<const float> laplacian,
    float start_eigenvalue, WorkPool* pool = nullptr);

// 1 marks a shadow candidate. The features must hold all 42 values.
std::uint8_t classify_shadow_features(std::span<const double> features);
// 1 accepts a candidate; `category` is the source kind's shadow control.
std::uint8_t accept_shadow_features(std::span<const double> features, std::int32_t category);

// The cheapest 4-neighbour outside a flagged region for one shadow pixel.
std::optional<ShadowProposal> write_shadow_proposal(std::uint64_t width, std::uint64_t height,
                                                    std::span<const std::uint8_t> bgra,
                                                    std::span<const std::int32_t> labels,
                                                    std::span<const std::uint8_t> flags, std::uint64_t pixel);

// Gives every pixel of every region with bit 0 of its flag set to a
// neighbouring unflagged region, cheapest pixel first.
std::expected<ShadowReassignment, InputError> reassign_shadow_pixels(std::uint64_t width, std::uint64_t height,
                                                                     std::span<const std::uint8_t> bgra,
                                                                     std::span<const std::int32_t> labels,
                                                                     std::span<const std::uint8_t> flags);

}  // namespace shadow_classification
}  // namespace quillory
