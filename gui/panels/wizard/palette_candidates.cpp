/*
 * Compares palettes stored as flat lists of four floats per colour. Colours are counted on a
 * coarse grid to choose which candidates to offer, while recognising the current palette takes
 * exact equality after rounding.
 */
#include "gui/panels/wizard/palette_candidates.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

namespace quillory::gui::wizard {

namespace {

// Example: 0.50 gives 7.5, rounded to 8, and 0.55 gives 8.25, also 8, so both count as one level.
int level(float channel) { return static_cast<int>(std::lround(std::clamp(channel, 0.0f, 1.0f) * 15.0f)); }

float to_stored(float channel) {
  return static_cast<float>(std::round(static_cast<double>(channel) * 65535.0) / 65535.0);
}

}  // namespace

std::size_t distinct_colors(const std::vector<float>& argb) {
  std::set<std::array<int, 3>> levels;
  for (std::size_t at = 0; at + 4 <= argb.size(); at += 4) {
    // A colour at exactly 0.5 alpha is left out too.
    if (!(argb[at] > 0.5f)) continue;
    levels.insert({level(argb[at + 1]), level(argb[at + 2]), level(argb[at + 3])});
  }
  return levels.size();
}

std::vector<std::size_t> offered_candidates(const std::vector<std::vector<float>>& candidates) {
  std::vector<std::size_t> offered;
  std::size_t largest = 0;
  for (std::size_t count = 2; count < candidates.size(); ++count) {
    if (candidates[count].empty()) continue;
    const std::size_t distinct = distinct_colors(candidates[count]);
    // With 2, 3, 3 and 4 distinct colours at counts 2 to 5, the counts 2, 3 and 5 are offered.
    if (distinct <= largest) continue;
    largest = distinct;
    offered.push_back(count);
  }
  return offered;
}

bool palette_is_candidate(const std::vector<float>& bgra, const std::vector<float>& argb) {
  // Equal sizes also keep the bgra reads below in range.
  if (bgra.size() != argb.size()) return false;
  for (std::size_t at = 0; at + 4 <= argb.size(); at += 4) {
    const float a = to_stored(argb[at]);
    const float r = to_stored(argb[at + 1]);
    const float g = to_stored(argb[at + 2]);
    const float b = to_stored(argb[at + 3]);
    if (bgra[at] != b || bgra[at + 1] != g || bgra[at + 2] != r || bgra[at + 3] != a) return false;
  }
  return true;
}

}  // namespace quillory::gui::wizard
