#include "engine/palette/automatic_colors.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "engine/core/broken_invariant.h"
#include "engine/core/work_pool.h"

namespace quillory {

namespace automatic_colors {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Children >= kLeaf are leaves whose label is the decimal text of child - kLeaf.
constexpr int kLeaf = 100;

struct TreeNode {
  int feature;
  double threshold;
  int when_true;
  int otherwise;
};

// Node i + 1 of the palette-count tree.
constexpr std::array<TreeNode, 31> kTree{{
    {50, 2.69034, 2, 10},
    {50, 1.73555, 3, 5},
    {51, 217.677, 4, kLeaf + 2},
    {37, 35.25, kLeaf + 3, kLeaf + 2},
    {51, 995.704, 6, kLeaf + 2},
    {36, 2.5, kLeaf + 2, 7},
    {39, 0.351533, kLeaf + 3, 8},
    {13, 0.938407, 9, kLeaf + 13},
    {50, 2.52056, kLeaf + 13, kLeaf + 4},
    {40, 0.288933, 11, 16},
    {39, 0.333629, kLeaf + 3, 12},
    {15, 6.5, 13, kLeaf + 4},
    {12, 2.2514, 14, kLeaf + 13},
    {36, 3.5, kLeaf + 3, 15},
    {39, 0.413465, kLeaf + 3, kLeaf + 4},
    {13, 2.04511, 17, 28},
    {15, 7.5, 18, 22},
    {51, 2004.84, 19, 21},
    {36, 6.5, kLeaf + 13, 20},
    {10, 1.24186, kLeaf + 8, kLeaf + 13},
    {0, 986.0, kLeaf + 2, kLeaf + 3},
    {36, 5.5, 23, 24},
    {41, 0.136787, kLeaf + 5, kLeaf + 4},
    {3, 8.5, 25, 27},
    {16, 6.5, kLeaf + 13, 26},
    {42, 0.313304, kLeaf + 6, kLeaf + 7},
    {44, 0.129347, kLeaf + 8, kLeaf + 9},
    {36, 7.5, 29, kLeaf + 13},
    {50, 3.56775, 30, 31},
    {51, 3296.27, kLeaf + 13, kLeaf + 2},
    {41, 0.160751, kLeaf + 5, kLeaf + 13},
}};

bool ranks_before(const Ranked& a, const Ranked& b) {
  if (a.value < b.value) return true;
  const bool unordered = !(a.value < b.value) && !(b.value < a.value);
  return unordered && a.count < b.count;
}

// Smallest value; NaN as soon as one value is NaN; `empty` for none.
double smallest_or_nan(std::span<const double> values, double empty) {
  double out = empty;
  for (double v : values) {
    if (std::isnan(v)) return kNaN;
    if (v < out) out = v;
  }
  return out;
}

// The features; the peak features stay 0 (count) and NaN (smallest weight)
// when there are no peaks.
std::vector<double> features_of(std::span<const std::uint8_t> pixels, std::span<const PaletteCandidate> candidates,
                                std::span<const double> peak_weights) {
  check_invariant(candidates.size() <= 11, "the colour-count classifier takes at most 11 candidates");
  std::vector<double> f(kFeatureCount, 0.0);
  f[0] = static_cast<double>(palette::count_distinct_colors(pixels));
  f[1] = static_cast<double>(pixels.size() / 4);

  const std::vector<Ranked> by_score = rank_candidates(candidates, true);
  const std::vector<Ranked> by_error = rank_candidates(candidates, false);
  for (std::size_t r = 0; r < 4 && r < by_score.size(); ++r) {
    f[2 + r] = by_score[r].count;
    f[6 + r] = by_error[r].count;
    f[10 + r] = by_error[r].value;
  }
  for (std::size_t r = 0; r < by_score.size(); ++r) {
    if (by_score[r].count >= 2) f.at(12 + static_cast<std::size_t>(by_score[r].count)) = static_cast<double>(r);
    if (by_error[r].count >= 2) f.at(23 + static_cast<std::size_t>(by_error[r].count)) = static_cast<double>(r);
  }

  f[36] = static_cast<double>(peak_weights.size());
  f[37] = peak_weights.empty() ? kNaN : smallest_or_nan(peak_weights, std::numeric_limits<double>::infinity());

  if (!candidates.empty()) {
    double lo = candidates[0].error, hi = candidates[0].error;
    for (const PaletteCandidate& c : candidates) {
      const double e = c.error;
      if (e < lo) lo = e;
      if (e > hi) hi = e;
    }
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      // 0 / 0 when every error is the same: each tree test on it then takes its false branch.
      f[38 + k] = (static_cast<double>(candidates[k].error) - lo) / (hi - lo);
      f[51 + k] = smallest_or_nan(candidates[k].weights, std::numeric_limits<double>::infinity());
    }
    f[49] = lo;
    f[50] = hi;
  }
  return f;
}

}  // namespace

std::vector<PaletteCandidate> palette_candidates(std::span<const AnalyzedPalette> palettes) {
  std::vector<PaletteCandidate> out;
  out.reserve(palettes.size());
  for (const AnalyzedPalette& p : palettes) out.push_back({p.weights, p.score, p.error, p.color_cost});
  return out;
}

std::vector<Ranked> rank_candidates(std::span<const PaletteCandidate> candidates, bool by_score) {
  std::vector<Ranked> list{{1000000.0, -1}, {1000000.0, -1}};
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    const float v = by_score ? candidates[k].score : candidates[k].error;
    list.push_back({static_cast<double>(v), static_cast<std::int32_t>(k + 2)});
  }
  // Straight insertion keeps the stated tie order; the lists hold at most 13 entries.
  for (std::size_t i = 1; i < list.size(); ++i) {
    for (std::size_t j = i; j > 0 && ranks_before(list[j], list[j - 1]); --j) std::swap(list[j], list[j - 1]);
  }
  return list;
}

std::expected<std::vector<double>, InputError> build_palette_features(std::span<const std::uint8_t> pixels,
                                                                      std::span<const PaletteCandidate> candidates,
                                                                      std::span<const double> peak_weights) {
  if (peak_weights.empty()) {
    return pixel_input::fail(
        "Automatic color selection has no histogram peaks. The original classifier faults while reading the empty "
        "peak-weight array.");
  }
  return features_of(pixels, candidates, peak_weights);
}

PaletteCountLabel decode_palette_count_label(std::string_view label) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(label.data(), label.data() + label.size(), value);
  if (label.empty() || ec != std::errc{} || end != label.data() + label.size()) {
    throw BrokenInvariant("registered palette-count label");
  }
  if (label == "2") return {std::string(label), 2, kTwoColors};
  if (label == "13") return {std::string(label), 12, kMoreThanTwelve};
  return {std::string(label), value, kFixedCount};
}

PaletteCountLabel classify_palette_features(std::span<const double> features) {
  check_invariant(features.size() == kFeatureCount, "the colour-count classifier needs 62 features");
  int node = 1;
  while (node < kLeaf) {
    const TreeNode& n = kTree.at(static_cast<std::size_t>(node - 1));
    // A NaN feature fails the test and takes the second child.
    node = features[static_cast<std::size_t>(n.feature)] < n.threshold ? n.when_true : n.otherwise;
  }
  return decode_palette_count_label(std::to_string(node - kLeaf));
}

float recommendation_score(const AnalyzedPalette& palette, const PaletteCountLabel& label) {
  if (label.label_kind == kMoreThanTwelve) return palette.score;
  return palette.color_count == label.recommended_count ? 0.0f : 1.0f;
}

float recommendation_score(const AnalyzedPalette& palette, const ColorAnalysis& analysis) {
  return recommendation_score(palette,
                              PaletteCountLabel{analysis.label, analysis.recommended_count, analysis.label_kind});
}

}  // namespace automatic_colors

std::expected<PaletteClassification, InputError> PreparedPaletteAnalysis::classify(
    std::span<const std::uint8_t> pixels, std::span<const AnalyzedPalette> palettes) const {
  const std::vector<PaletteCandidate> candidates = automatic_colors::palette_candidates(palettes);
  if (peaks.weights.empty() && !palettes.empty()) {
    // Without a bin of weight 2 or more (a tiny or very noisy image) the tree
    // has nothing to read its peak features from; recommend the evaluated
    // count with the best score instead, ties to the smaller count.
    std::size_t best = 0;
    for (std::size_t k = 1; k < palettes.size(); ++k) {
      const float s = palettes[k].score, b = palettes[best].score;
      if (s < b || (std::isnan(b) && !std::isnan(s))) best = k;
    }
    PaletteClassification out;
    out.features = automatic_colors::features_of(pixels, candidates, peaks.weights);
    out.label = automatic_colors::decode_palette_count_label(std::to_string(palettes[best].color_count));
    return out;
  }
  auto features = automatic_colors::build_palette_features(pixels, candidates, peaks.weights);
  if (!features) return std::unexpected(features.error());
  PaletteClassification out;
  out.label = automatic_colors::classify_palette_features(*features);
  out.features = std::move(*features);
  return out;
}

namespace {

constexpr std::uint64_t kFirstCount = 2, kLastCount = 12;

// The palettes of kFirstCount to kLastCount colours, evaluated one count
// after another on the session's random sequence. A count draws from the
// sequence for the starting colours it has no histogram peak for, and for
// the colours its refinement leaves empty; the counts the peaks suffice for
// seldom draw at all. On a pool those counts run at once, each on a
// sequence of its own that starts where the session stands, and are then
// taken in order until one of them has drawn. The counts after it, and the
// larger counts, run one after another from the session's state, each on
// the whole pool.
std::expected<std::vector<AnalyzedPalette>, InputError> evaluate_counts(const PreparedPaletteAnalysis& analysis,
                                                                        WorkPool* pool, SessionRandom& session,
                                                                        std::span<const std::uint8_t> pixels,
                                                                        const RefinementProgress* progress) {
  std::vector<AnalyzedPalette> palettes;
  palettes.reserve(kLastCount - kFirstCount + 1);
  const std::uint64_t from_peaks = std::min<std::uint64_t>(analysis.peaks.weights.size(), kLastCount);
  if (pool && pool->threads() > 1 && from_peaks > kFirstCount) {
    const std::size_t together = static_cast<std::size_t>(from_peaks - kFirstCount + 1);
    const std::uint32_t start = session.random_state();
    std::vector<std::optional<std::expected<AnalyzedPalette, InputError>>> trials(together);
    // The larger counts take longest: they are handed out first.
    pool->run(together, [&](std::size_t task) {
      const std::size_t k = together - 1 - task;
      SessionRandom own;
      own.set_random_state(start);
      // On a pool of its own thread alone the score keeps its blend set-ups
      // per run of pixels, not in the thread's own cache, which on the
      // caller's thread would outlive the analysis.
      WorkPool alone(1);
      trials[k] = analysis.evaluate_on(&alone, own, pixels, kFirstCount + k, progress);
    });
    for (std::size_t k = 0; k < together && session.random_state() == start; ++k) {
      std::expected<AnalyzedPalette, InputError>& trial = *trials[k];
      if (!trial) return std::unexpected(trial.error());
      session.set_random_state(trial->random_state);
      palettes.push_back(std::move(*trial));
    }
  }
  for (std::uint64_t count = kFirstCount + palettes.size(); count <= kLastCount; ++count) {
    auto p = analysis.evaluate_on(pool, session, pixels, count, progress);
    if (!p) return std::unexpected(p.error());
    palettes.push_back(std::move(*p));
  }
  return palettes;
}

}  // namespace

std::expected<ColorAnalysis, InputError> PreparedPaletteAnalysis::analyze(PreparedPaletteAnalysis analysis,
                                                                          SessionRandom& session,
                                                                          std::span<const std::uint8_t> pixels,
                                                                          const StopToken* stop) {
  // The stop check rides on the refinement's progress report, which only
  // reads the state; it changes nothing that is computed.
  RefinementProgress check_stop;
  if (stop) {
    check_stop = [stop](std::uint32_t, std::span<const float>, std::optional<std::span<const std::int32_t>>,
                        std::uint64_t) { return stop->check(); };
  }
  const std::unique_ptr<WorkPool> pool = palette::analysis_pool(analysis.settings.threads, pixels.size() / 4);
  auto evaluated = evaluate_counts(analysis, pool.get(), session, pixels, stop ? &check_stop : nullptr);
  if (!evaluated) return std::unexpected(evaluated.error());
  std::vector<AnalyzedPalette> palettes = std::move(*evaluated);
  auto classified = analysis.classify(pixels, palettes);
  if (!classified) return std::unexpected(classified.error());
  ColorAnalysis out;
  out.palettes = std::move(palettes);
  out.peak_weights = std::move(analysis.peaks.weights);
  out.label = std::move(classified->label.label);
  out.recommended_count = classified->label.recommended_count;
  out.label_kind = classified->label.label_kind;
  out.features = std::move(classified->features);
  return out;
}

}  // namespace quillory
