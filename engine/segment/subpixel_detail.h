#pragma once
// Helpers shared by the parts of the subpixel model (statistics, model,
// schedule, shadow stage); not for use outside engine/segment/subpixel_*.

#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "engine/core/numeric.h"
#include "engine/segment/subpixel.h"

namespace quillory::subpixel_detail {

using pixel_input::fail;

constexpr float kUnit = 0.003921569f;  // 1/255 in single precision
constexpr std::uint64_t kMaxInt32 = 2147483647;

// A choice that may be absent (false); present, it must have been a JSON boolean.
inline std::expected<bool, InputError> checked_choice(std::optional<bool> choice, std::string_view sentence) {
  if (!choice) return fail(sentence);
  return *choice;
}

inline std::expected<bool, InputError> cluster_colors(const SubpixelParameters& parameters) {
  return checked_choice(parameters.cluster_colors, "clusterColors must be a boolean when supplied.");
}

// `unchanged`: the labels are those of the previous report that carried
// labels (see ProgressUpdate::labels_unchanged); only say so where nothing
// can have relabelled a pixel in between.
inline std::expected<void, InputError> report_labels(const SegmentationCallback& callback, std::int32_t step,
                                                     std::int32_t percent, std::span<const std::int32_t> labels,
                                                     bool unchanged = false) {
  if (!callback) return {};
  ProgressUpdate update;
  update.labels = labels;
  update.labels_unchanged = unchanged;
  return callback(4, step, percent, update);
}

// trunc(numerator / denominator + 0.5) in double precision.
inline std::int32_t rounded_percent(double numerator, double denominator) {
  return saturating_cast<std::int32_t>(std::trunc(numerator / denominator + 0.5));
}

inline std::array<float, 4> unit_channels(const std::uint8_t* p) {
  return {static_cast<float>(p[0]) * kUnit, static_cast<float>(p[1]) * kUnit, static_cast<float>(p[2]) * kUnit,
          static_cast<float>(p[3]) * kUnit};
}

inline bool all_neighbors_equal(std::span<const std::int32_t> labels, std::uint64_t width, std::uint64_t height,
                                std::uint64_t p, NeighborTable table, std::int32_t label) {
  const auto [column, row] = blend_solver::column_and_row(p, width);
  const auto x = static_cast<std::int64_t>(column), y = static_cast<std::int64_t>(row);
  const auto w = static_cast<std::int64_t>(width), h = static_cast<std::int64_t>(height);
  for (const auto& [dx, dy] : table) {
    const std::int64_t nx = x + dx, ny = y + dy;
    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
    if (labels[static_cast<std::size_t>(ny * w + nx)] != label) return false;
  }
  return true;
}

constexpr std::string_view kSecondRasterSentence = "Working image must fit within the preprocessed source.";

// The blurred second raster is read at the raster's own coordinates.
inline bool second_raster_fits(const RasterView& second, const RasterView& raster) {
  return second.width >= raster.width && second.height >= raster.height && second.pixels.size() % 4 == 0 &&
         second.pixels.size() / 4 == second.width * second.height;
}

}  // namespace quillory::subpixel_detail
