#pragma once
// Decides how many colours an image needs from its palettes of 2 to 12
// colours: 62 features of their errors, scores and colour weights, the
// histogram peaks and the raster feed a fixed decision tree whose leaf names
// the count ("13" standing for more than twelve).

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/palette/palette.h"

namespace quillory {

// One per analysed palette, in palette order; candidate k stands for k + 2 colours.
struct PaletteCandidate {
  std::vector<double> weights;
  float score = 0;
  float error = 0;
  float color_cost = 0;
};

struct Ranked {
  double value = 0;
  std::int32_t count = 0;
  bool operator==(const Ranked&) const = default;
};

struct PaletteCountLabel {
  std::string label;
  std::uint32_t recommended_count = 0;
  std::uint8_t label_kind = 0;  // 0 two colours, 1 a fixed count, 2 more than twelve
  bool operator==(const PaletteCountLabel&) const = default;
};

struct PaletteClassification {
  std::vector<double> features;
  PaletteCountLabel label;
};

struct ColorAnalysis {
  std::vector<AnalyzedPalette> palettes;  // 2 to 12 colours, in order
  std::vector<double> peak_weights;
  std::string label;
  std::uint32_t recommended_count = 0;
  std::uint8_t label_kind = 0;
  std::vector<double> features;
};

namespace automatic_colors {

inline constexpr std::size_t kFeatureCount = 62;
inline constexpr std::uint8_t kTwoColors = 0;
inline constexpr std::uint8_t kFixedCount = 1;
inline constexpr std::uint8_t kMoreThanTwelve = 2;

std::vector<PaletteCandidate> palette_candidates(std::span<const AnalyzedPalette> palettes);

// Two placeholders (1000000, -1), then (value, k + 2) per candidate, sorted
// by straight insertion: smaller value first, equal or unordered values by
// smaller count.
std::vector<Ranked> rank_candidates(std::span<const PaletteCandidate> candidates, bool by_score);

std::expected<std::vector<double>, InputError> build_palette_features(std::span<const std::uint8_t> pixels,
                                                                      std::span<const PaletteCandidate> candidates,
                                                                      std::span<const double> peak_weights);
PaletteCountLabel classify_palette_features(std::span<const double> features);
PaletteCountLabel decode_palette_count_label(std::string_view label);

// Lower is better: the palette's score when the label is open-ended, else 0
// for the recommended count and 1 for every other.
float recommendation_score(const AnalyzedPalette& palette, const PaletteCountLabel& label);
float recommendation_score(const AnalyzedPalette& palette, const ColorAnalysis& analysis);

}  // namespace automatic_colors
}  // namespace quillory
