#pragma once
// The request of one vector output and its validation: what is drawn (the
// fitted geometry without its hidden regions), at which size, and the
// per-format options the writers read.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/error.h"
#include "engine/geometry/fitted_geometry.h"

namespace quillory {

// An output failure is the engine's one error type (VectorOutputError is its
// name here): one sentence, for validation and writer errors alike.
inline std::unexpected<VectorOutputError> output_fail(std::string message) {
  return std::unexpected(VectorOutputError{std::move(message)});
}

inline constexpr std::uint8_t kLayoutStacked = 0;
inline constexpr std::uint8_t kLayoutCutouts = 1;
inline constexpr std::uint8_t kLayoutGroupedCutouts = 2;

struct EpsOptions {
  std::optional<std::string> creation_date;
  std::uint8_t compact = 0;
};

// One vector output; borrows the geometry and the hidden-region list.
struct OutputRequest {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> output_size;  // none: the source size
  const FittedGeometry* geometry = nullptr;
  std::span<const std::int64_t> hidden_regions;
  std::uint64_t source_width = 0;
  std::uint64_t source_height = 0;
  std::uint8_t thin_stroke = 0;
  std::uint8_t layout = kLayoutCutouts;
  EpsOptions eps;
  std::vector<float> dxf_palette;                               // four BGRA channels per colour
  std::optional<std::array<std::int32_t, 6>> reference_device;  // pixels, millimetres, micrometres
  std::uint8_t curve_mode = 2;
};

struct HiddenRegionSet {
  std::vector<std::uint32_t> words;
  std::uint64_t bit_count = 0;

  bool contains(std::uint64_t region) const {
    return region < bit_count && ((words.at(region / 32) >> (region % 32)) & 1u) != 0;
  }
  bool operator==(const HiddenRegionSet&) const = default;
};

struct ValidatedOutput {
  HiddenRegionSet hidden;
  std::int32_t source_width = 0;
  std::int32_t source_height = 0;
  std::int32_t output_width = 0;
  std::int32_t output_height = 0;
  std::uint8_t thin_stroke = 0;
  std::uint8_t layout = 0;
  bool operator==(const ValidatedOutput&) const = default;
};

namespace vector_output {

// Checks a request for the named consumer ("SVG", "Bitmap", "Viewer", ...);
// every sentence begins with that name.
std::expected<ValidatedOutput, VectorOutputError> read_vector_output(const OutputRequest& request,
                                                                     std::string_view consumer);

}  // namespace vector_output
}  // namespace quillory
