#pragma once
// Which of the presentation's candidate palettes the Palette selection page
// offers, and whether the settings' palette is one of them. The presentation
// stores a colour as alpha, red, green, blue; the settings as blue, green,
// red, alpha.

#include <cstddef>
#include <vector>

namespace quillory::gui::wizard {

// The number of different colours a candidate shows at 16 levels per channel,
// counting only colours more than half opaque.
std::size_t distinct_colors(const std::vector<float>& argb);

// The colour counts whose candidate adds a visibly new colour over every
// smaller one offered, in increasing order (entries 0 and 1 and empty entries
// are never offered).
std::vector<std::size_t> offered_candidates(const std::vector<std::vector<float>>& candidates);

// Whether the settings' palette (BGRA) is the candidate (ARGB), each
// candidate number taken at the nearest multiple of 1/65535 as the settings
// store it.
bool palette_is_candidate(const std::vector<float>& bgra, const std::vector<float>& argb);

}  // namespace quillory::gui::wizard
