#pragma once
// Contour extraction: the label image of a segmentation becomes its planar
// contour graph (engine/geometry/contour_graph.h).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "engine/core/pixel_input.h"
#include "engine/geometry/contour_graph.h"

namespace quillory {

// What the segmentation hands to contour extraction.
struct ContourInput {
  std::vector<std::int64_t> labels;  // one per pixel, row-major
  std::vector<std::int64_t> counts;  // pixels per region
  std::vector<std::int64_t> colors;  // palette entry per region
  std::vector<double> palette;       // four unit BGRA channels per colour
  double width = 0;
  double height = 0;
  std::optional<bool> anti_alias;
};

// The same input read where it lies: a segmentation's own 32-bit map and
// lists, which outlive the call.
struct ContourLabels {
  std::span<const std::int32_t> labels;
  std::span<const std::int32_t> counts;
  std::span<const std::int32_t> colors;
  std::span<const double> palette;
  double width = 0;
  double height = 0;
  std::optional<bool> anti_alias;
};

namespace contours {

std::expected<Geometry, InputError> extract_contours(const ContourInput& input);
std::expected<Geometry, InputError> extract_contours(const ContourLabels& input);

}  // namespace contours
}  // namespace quillory
