/*
 * Fits a pixel as a weighted mix of candidate colours by regularised least squares with weights
 * that add up to 1. One and two colours have direct formulas. Larger sets need a set-up that
 * depends on the colours alone, which is looked up by hash for three to nine colours and built
 * afresh above that. The fit then solves with the sum constraint, and pins the most negative
 * weight to zero and solves again until no weight is clearly negative. Set-up cache and scratch
 * lists are per thread and guarded by a borrow flag, so a fit must not start inside another that
 * holds them.
 */
#include "engine/palette/blend_solver.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include "engine/core/broken_invariant.h"

namespace quillory::blend_solver {

namespace {

constexpr float kByteUnit = 0.003921568859368563f;  // 1/255 in single precision
// Weights from this value up to zero count as rounding noise and end the clamping, so a returned
// weight can be very slightly negative.
constexpr double kNegativeTolerance = -0.0001;

// One thread's caches, each borrowed exclusively for the length of one fit.
// Kept apart so that a thread which brings its own set-up cache never
// builds the large one.
template <class T>
struct Borrowable {
  T value;
  bool borrowed = false;
};

// Exclusive use of one per-thread value; a fit started from inside a fit on
// the same thread would otherwise overwrite the outer fit's working lists.
class Borrow {
 public:
  explicit Borrow(bool& flag) : flag_(flag) {
    // Tested before the flag is set: a refused borrow leaves the outer holder's flag as it was.
    check_invariant(!flag, "blend solver caches are already borrowed on this thread");
    flag = true;
  }
  ~Borrow() { flag_ = false; }
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;

 private:
  bool& flag_;
};

Borrowable<SetupCache>& thread_setups() {
  // Starts without slots, so a thread pays for the full table only once a fit needs it.
  thread_local Borrowable<SetupCache> setups{SetupCache(0)};
  return setups;
}

Borrowable<FitScratch>& thread_scratch() {
  thread_local Borrowable<FitScratch> scratch;
  return scratch;
}

// The weights of a fit of one or two colours are written in place: the list
// is reused from fit to fit, and copying two values in costs a call.
void set_weights(BlendFit& fit, double first, std::optional<double> second) {
  // Resizing also drops weights left from an earlier fit with more candidates, while the list
  // keeps its storage.
  fit.weights.resize(second ? 2 : 1);
  fit.weights[0] = first;
  if (second) fit.weights[1] = *second;
}

// The pixel plays no part: a single candidate must carry the whole weight, and its alpha is taken
// over too.
void fit_one(std::span<const float> c, BlendFit& fit) {
  fit.color = {c[0], c[1], c[2], c[3]};
  set_weights(fit, 1.0, std::nullopt);
  fit.own_weight = 1.0;
}

// Closed form for two colours over all four channels, pulled towards an even
// blend the closer the two colours are.
void fit_two(const std::array<double, 4>& pixel, std::span<const float> c, BlendFit& fit) {
  std::array<float, 4> d{};
  for (int i = 0; i < 4; ++i) d[i] = c[4 + i] - c[i];
  const float e = ((d[0] * d[0] + d[1] * d[1]) + d[2] * d[2]) + d[3] * d[3];
  // Identical colours give a squared distance of zero, and the division below would be 0/0. An
  // even split is also where the general formula tends as the distance shrinks.
  if (e <= 0.0f) {
    set_weights(fit, 0.5, 0.5);
    fit.own_weight = 0.5;
    fit.color = {c[0], c[1], c[2], c[3]};
    return;
  }
  float s = 0.0f;
  for (int i = 0; i < 4; ++i) {
    const float p = static_cast<float>(pixel[i]);
    const float term = (p - c[i]) * d[i];
    s = i == 0 ? term : s + term;
  }
  // Position of the pixel's projection on the line between the colours: 0 at the first, 1 at the
  // second, outside that range when it falls beyond an end.
  const double t = static_cast<double>(s) / static_cast<double>(e);
  const double lambda = 0.01 / (static_cast<double>(e) + 0.02);
  // Equals (e * t + 0.01) / (e + 0.02), the minimum when 0.01 times the squared weights is added
  // to the error, as on the diagonal in PaletteSetup::build. With e = 0.02 and t = 1, lambda is
  // 0.25 and the share drops to 0.75; with e = 1 it stays near 0.99.
  const double m = lambda * (1.0 - 2.0 * t) + t;
  double g = m;
  if (g < 0.0) g = 0.0;
  if (g > 1.0) g = 1.0;
  // Single precision is used for the colour alone; the weights keep the double value.
  const float gf = static_cast<float>(g);
  for (int i = 0; i < 4; ++i) fit.color[i] = c[i] + gf * d[i];
  set_weights(fit, 1.0 - g, g);
  fit.own_weight = 1.0 - g;
}

template <class V>
void grow(V& v, std::size_t n) {
  // Lists may stay longer than the current fit needs, so users must go by k and not by size().
  if (v.size() < n) v.resize(n);
}

}  // namespace

std::array<double, 4> pixel_from_bytes(const std::uint8_t* bgra) {
  const double c = static_cast<double>(kByteUnit);
  return {static_cast<double>(bgra[0]) * c, static_cast<double>(bgra[1]) * c,
          static_cast<double>(static_cast<float>(bgra[2]) * kByteUnit),
          static_cast<double>(static_cast<float>(bgra[3]) * kByteUnit)};
}

// Cholesky factorisation, column by column: each entry needs the finished columns to its left.
// Only the upper triangle is read or written, so the lower one keeps its old contents. For rows
// (4, 2) and (2, 5) the upper triangle becomes 2, 1 and 2: 2 / 2 = 1, then sqrt(5 - 1) = 2.
std::expected<void, std::string_view> factor_positive_matrix_in_place(std::span<double> a, std::size_t n) {
  check_invariant(a.size() >= n * n, "blend matrix is smaller than its order");
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      double sum = 0.0;
      for (std::size_t t = 0; t < j; ++t) sum += a[t * n + i] * a[t * n + j];
      a[j * n + i] = (a[j * n + i] - sum) / a[j * n + j];
    }
    double sum = 0.0;
    for (std::size_t t = 0; t < i; ++t) sum += a[t * n + i] * a[t * n + i];
    const double diag = a[i * n + i] - sum;
    // The root and the later divisions need a positive pivot. On failure the columns before this
    // one are already overwritten, so the matrix cannot be used again.
    if (diag <= 0.0) return std::unexpected(kNotPositiveDefinite);
    a[i * n + i] = std::sqrt(diag);
  }
  return {};
}

// Solves in two passes over the same vector. With the factor 2, 1, 2 and the vector (6, 7), the
// forward pass gives (3, 2) and the backward pass (1, 1).
void solve_factored_in_place(std::span<const double> u, std::span<double> x, std::size_t n) {
  check_invariant(u.size() >= n * n && x.size() >= n, "blend system is smaller than its order");
  for (std::size_t j = 0; j < n; ++j) {
    double sum = 0.0;
    for (std::size_t t = 0; t < j; ++t) sum += u[t * n + j] * x[t];
    x[j] = (x[j] - sum) / u[j * n + j];
  }
  // The test comes before the decrement takes effect, so the unsigned index runs from n - 1 to 0
  // without wrapping.
  for (std::size_t j = n; j-- > 0;) {
    double sum = 0.0;
    for (std::size_t t = j + 1; t < n; ++t) sum += u[j * n + t] * x[t];
    x[j] = (x[j] - sum) / u[j * n + j];
  }
}

}  // namespace quillory::blend_solver

namespace quillory {

// Prepares the pixel-independent half of the fit: the matrix of dot products between candidates,
// its factor, and the solution for a vector of ones. Blue, green and red enter the matrix; alpha
// does not.
std::expected<PaletteSetup, std::string_view> PaletteSetup::build(std::span<const float> values) {
  const std::size_t k = values.size() / 4;
  PaletteSetup setup;
  // The block starts uninitialised and is filled completely below. Three colours take 19 doubles:
  // 1 for the count, 3 for u, 9 for the factor and 6 for the twelve channel floats.
  setup.block_ = std::make_unique_for_overwrite<double[]>(1 + 3 * k + k * k);
  setup.block_[0] = static_cast<double>(k);
  const std::span<double> u(setup.block_.get() + 1, k);
  const std::span<double> factor(u.data() + k, k * k);
  for (std::size_t i = 0; i < k; ++i) {
    const double bi = values[i * 4], gi = values[i * 4 + 1], ri = values[i * 4 + 2];
    for (std::size_t j = 0; j < k; ++j) {
      const double bj = values[j * 4], gj = values[j * 4 + 1], rj = values[j * 4 + 2];
      factor[i * k + j] = (bi * bj + gi * gj) + ri * rj;
    }
    // Colours with three channels give a matrix of rank three at most, so four or more candidates,
    // or repeated ones, would make it singular. The added 0.01 keeps it positive definite and
    // favours evenly spread weights.
    factor[i * k + i] = ((bi * bi + gi * gi) + ri * ri) + 0.01;
  }
  if (auto ok = blend_solver::factor_positive_matrix_in_place(factor, k); !ok) return std::unexpected(ok.error());
  std::fill(u.begin(), u.end(), 1.0);
  blend_solver::solve_factored_in_place(factor, u, k);
  // The raw channels, alpha included, are kept so that holds() can tell apart two sets that share
  // a slot.
  std::memcpy(factor.data() + k * k, values.data(), values.size_bytes());
  return setup;
}

// The size is compared first, which keeps memcmp inside the block. Comparing bits means 0.0 and
// -0.0 count as different, which costs a rebuild and nothing else.
bool PaletteSetup::holds(std::span<const float> values) const {
  const std::size_t k = colors();
  return k != 0 && values.size() == 4 * k &&
         std::memcmp(block_.get() + 1 + k + k * k, values.data(), values.size_bytes()) == 0;
}

std::span<const double> PaletteSetup::u() const { return {block_.get() + 1, colors()}; }

std::span<const double> PaletteSetup::factor() const {
  const std::size_t k = colors();
  return {block_.get() + 1 + k, k * k};
}

}  // namespace quillory

namespace quillory::blend_solver {

// Minimises the squared colour error plus 0.01 times the squared weights, under linear constraints
// held in a growing list. Constraint 0 says the weights add up to 1; each later one pins a single
// weight to zero.
std::expected<void, std::string_view> fit_with_setup(const std::array<double, 4>& p, std::span<const float> c,
                                                     const PaletteSetup& setup, FitScratch& s, BlendFit& fit) {
  const std::size_t k = c.size() / 4;
  check_invariant(k >= 1 && setup.colors() == k, "blend set-up does not match its candidates");
  const std::span<const double> u = setup.u(), factor = setup.factor();
  // All growing happens before the spans below are taken, since a later resize could leave them
  // pointing at freed storage.
  grow(s.rhs, k);
  grow(s.clamped, k);
  grow(s.constraints, 2 * k * (k + 1));
  grow(s.matrix, (k + 1) * (k + 1));
  grow(s.matrix_rhs, k + 1);
  grow(s.solution, k);
  grow(s.work, k);
  std::fill_n(s.clamped.begin(), k, std::uint8_t{0});
  for (std::size_t j = 0; j < k; ++j) {
    s.rhs[j] = (static_cast<double>(c[j * 4]) * p[0] + static_cast<double>(c[j * 4 + 1]) * p[1]) +
               static_cast<double>(c[j * 4 + 2]) * p[2];
  }
  // Constraint l occupies a_l at constraints[2kl] and its solution z_l at constraints[2kl + k].
  auto a_of = [&](std::size_t l) { return std::span<double>(s.constraints).subspan(2 * k * l, k); };
  auto z_of = [&](std::size_t l) { return std::span<double>(s.constraints).subspan(2 * k * l + k, k); };
  // The row of ones is the sum constraint, and its solution is the u already held by the set-up.
  std::fill_n(a_of(0).begin(), k, 1.0);
  std::copy_n(u.begin(), k, z_of(0).begin());
  std::size_t m = 1;
  std::span<double> w(s.solution.data(), k);

  // Solves for all m constraints at once: it finds one multiplier per constraint from a small m x
  // m system, subtracts the weighted constraint rows from the right-hand side, and solves with the
  // candidates' factor.
  auto general_solve = [&]() -> std::expected<void, std::string_view> {
    std::span<double> sm(s.matrix.data(), m * m);
    for (std::size_t l = 0; l < m; ++l) {
      for (std::size_t i = l; i < m; ++i) {
        double dot = 0.0;
        auto ai = a_of(i);
        auto zl = z_of(l);
        for (std::size_t t = 0; t < k; ++t) dot += ai[t] * zl[t];
        // Filling the upper triangle is enough, as the factorisation reads nothing else.
        sm[l * m + i] = dot;
      }
      double o = 0.0;
      auto zl = z_of(l);
      for (std::size_t t = 0; t < k; ++t) o += zl[t] * s.rhs[t];
      // Each constraint's target is subtracted here: 1 for the sum of the weights, 0 for a pinned
      // weight.
      s.matrix_rhs[l] = l == 0 ? o - 1.0 : o;
    }
    if (auto ok = factor_positive_matrix_in_place(sm, m); !ok) return ok;
    solve_factored_in_place(sm, s.matrix_rhs, m);
    for (std::size_t t = 0; t < k; ++t) {
      double sum = 0.0;
      for (std::size_t l = 0; l < m; ++l) sum += s.matrix_rhs[l] * a_of(l)[t];
      w[t] = s.rhs[t] - sum;
    }
    solve_factored_in_place(factor, w, k);
    return {};
  };

  double sum_u = 0.0, ub = 0.0;
  for (std::size_t j = 0; j < k; ++j) sum_u += u[j];
  for (std::size_t j = 0; j < k; ++j) ub += u[j] * s.rhs[j];
  const double q = ub - 1.0;
  if (!std::isfinite(sum_u) || !std::isfinite(q)) {
    if (auto ok = general_solve(); !ok) return ok;
  } else {
    if (sum_u <= 0.0) return std::unexpected(kNotPositiveDefinite);
    // Shortcut for the sum constraint alone. Dividing by the root twice follows the steps
    // general_solve takes for a 1 x 1 system. With sum_u = 4 and ub = 3, q is 2 and every
    // right-hand entry drops by 0.5.
    const double lagrange = -q / std::sqrt(sum_u) / std::sqrt(sum_u);
    for (std::size_t j = 0; j < k; ++j) w[j] = s.rhs[j] + lagrange;
    solve_factored_in_place(factor, w, k);
  }
  for (;;) {
    std::optional<std::size_t> worst;
    for (std::size_t j = 0; j < k; ++j) {
      if (s.clamped[j] || !(w[j] < 0.0)) continue;
      // The strict comparison lets the earlier candidate win a tie, which keeps the result
      // repeatable.
      if (!worst || w[j] < w[*worst]) worst = j;
    }
    if (!worst || w[*worst] >= kNegativeTolerance) break;
    // Every pass clamps one more colour, so at most k - 1 passes happen; the
    // guard only protects against a state finite colours cannot reach.
    check_invariant(m < k + 1, "blend fit clamped more colours than it has");
    // A clamp is never lifted again within the fit, so each pass leaves fewer free weights.
    s.clamped[*worst] = 1;
    auto a = a_of(m);
    auto z = z_of(m);
    // The new constraint is the unit vector of the clamped weight. It and its solution must be in
    // place before m grows, because general_solve reads the first m pairs.
    std::fill_n(a.begin(), k, 0.0);
    a[*worst] = 1.0;
    std::copy_n(a.begin(), k, z.begin());
    solve_factored_in_place(factor, z, k);
    ++m;
    if (auto ok = general_solve(); !ok) return ok;
  }
  // Copied out because w is a view of the scratch list, which the next fit overwrites.
  fit.weights.assign(w.begin(), w.end());
  for (int ch = 0; ch < 3; ++ch) {
    double sum = 0.0;
    for (std::size_t j = 0; j < k; ++j) sum += w[j] * static_cast<double>(c[j * 4 + ch]);
    fit.color[ch] = static_cast<float>(sum);
  }
  // Alpha is passed through from the pixel, unlike in the one- and two-colour fits, which take it
  // from the candidates.
  fit.color[3] = static_cast<float>(p[3]);
  fit.own_weight = w[0];
  return {};
}

std::size_t setup_slot(std::span<const float> candidates) {
  std::uint64_t h = static_cast<std::uint64_t>(candidates.size()) ^ 0x9e3779b97f4a7c15ULL;
  std::uint64_t p = h;
  for (float v : candidates) {
    // Hashes bit patterns in sequence, so the same colours in another order form another set, as
    // they must: weights follow candidate order.
    p = (h ^ std::bit_cast<std::uint32_t>(v)) * 0x100000001b3ULL;
    h = p ^ (p >> 29);
  }
  return static_cast<std::size_t>(p >> 52);
}

std::expected<void, std::string_view> fit_multiple_colors_into_with(const std::array<double, 4>& pixel,
                                                                    std::span<const float> candidates,
                                                                    SetupCache& cache, BlendFit& fit) {
  check_invariant(std::has_single_bit(cache.slots.size()) && cache.slots.size() <= SetupCache::kSlots,
                  "a set-up cache has a power of two of slots, at most 4096");
  // A smaller cache keeps the low bits: with 256 slots, slot 0x3a7 becomes 0xa7.
  const std::size_t slot = setup_slot(candidates) & (cache.slots.size() - 1);
  auto& entry = cache.slots[slot];
  if (!entry.holds(candidates)) {
    auto built = PaletteSetup::build(candidates);
    if (!built) return std::unexpected(built.error());
    // The slot's former set is simply replaced, without probing. If the build fails, the former
    // set stays.
    entry = std::move(*built);
  }
  Borrowable<FitScratch>& scratch = thread_scratch();
  Borrow borrow(scratch.borrowed);
  return fit_with_setup(pixel, candidates, entry, scratch.value, fit);
}

namespace {

// One colour, two colours and more than nine have fits of their own; the
// others go through a set-up from `cache()`.
template <class Cache>
std::expected<void, std::string_view> fit_blend(const std::array<double, 4>& pixel, std::span<const float> candidates,
                                                const Cache& cache, BlendFit& fit) {
  // Counts floats, four per colour, so the limits 4, 8 and 40 below mean one, two and ten colours.
  const std::size_t n = candidates.size();
  check_invariant(n >= 4 && n % 4 == 0, "a blend fit needs whole candidate colours");
  if (n == 4) {
    fit_one(candidates, fit);
    return {};
  }
  if (n == 8) {
    fit_two(pixel, candidates, fit);
    return {};
  }
  if (n < 40)
    return cache([&](SetupCache& setups) { return fit_multiple_colors_into_with(pixel, candidates, setups, fit); });
  auto setup = PaletteSetup::build(candidates);
  if (!setup) return std::unexpected(setup.error());
  // Sets of ten or more use local scratch, so neither the caches nor the thread's lists grow with
  // them.
  FitScratch scratch;
  return fit_with_setup(pixel, candidates, *setup, scratch, fit);
}

}  // namespace

std::expected<void, std::string_view> fit_prepared_blend_into(const std::array<double, 4>& pixel,
                                                              std::span<const float> candidates, BlendFit& fit) {
  return fit_blend(
      pixel, candidates,
      [](const auto& fit_with) {
        Borrowable<SetupCache>& setups = thread_setups();
        Borrow borrow(setups.borrowed);
        // Runs on the first fit that needs a set-up, and again after release_thread_setups() has
        // emptied the table.
        if (setups.value.slots.empty()) setups.value.slots.resize(SetupCache::kSlots);
        return fit_with(setups.value);
      },
      fit);
}

std::expected<void, std::string_view> fit_prepared_blend_into(const std::array<double, 4>& pixel,
                                                              std::span<const float> candidates, SetupCache& cache,
                                                              BlendFit& fit) {
  // The caller's cache is not flagged as borrowed; just the thread's scratch is, so the caller
  // must keep other threads off this cache during the fit.
  return fit_blend(
      pixel, candidates, [&](const auto& fit_with) { return fit_with(cache); }, fit);
}

void release_thread_setups() {
  Borrowable<SetupCache>& setups = thread_setups();
  Borrow borrow(setups.borrowed);
  // Swapping with an empty vector frees the memory, whereas clear() would keep the table's
  // capacity.
  std::vector<PaletteSetup>().swap(setups.value.slots);
}

std::expected<BlendFit, std::string_view> fit_prepared_blend(const std::array<double, 4>& pixel,
                                                             std::span<const float> candidates) {
  BlendFit fit;
  if (auto ok = fit_prepared_blend_into(pixel, candidates, fit); !ok) return std::unexpected(ok.error());
  return fit;
}

std::size_t collect_blend_indices_into(std::span<const std::int32_t> values, std::uint64_t width, std::uint64_t height,
                                       std::uint64_t pixel,
                                       std::span<const std::pair<std::int64_t, std::int64_t>> offsets,
                                       std::int32_t remap, std::int32_t replacement, std::array<std::int32_t, 9>& out) {
  check_invariant(width > 0 && pixel < values.size() && values.size() >= width * height,
                  "blend candidates need a pixel inside the value image");
  // Applied before values are compared, so a remapped value and a genuine replacement count as one
  // candidate.
  auto mapped = [&](std::int32_t v) { return v == remap ? replacement : v; };
  std::size_t count = 0;
  // The pixel's own value must come first, because own_weight is the weight of candidate 0.
  out[count++] = mapped(values[pixel]);
  const auto [column, row] = column_and_row(pixel, width);
  const auto x = static_cast<std::int64_t>(column);
  const auto y = static_cast<std::int64_t>(row);
  const auto w = static_cast<std::int64_t>(width);
  const auto h = static_cast<std::int64_t>(height);
  for (const auto& [dx, dy] : offsets) {
    if (count == out.size()) break;
    const std::int64_t nx = x + dx, ny = y + dy;
    // Without the column test a step left from column 0 would read the end of the row above: at
    // width 5, pixel 10 would reach index 9.
    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
    const std::int32_t v = mapped(values[static_cast<std::size_t>(ny * w + nx)]);
    std::size_t i = 0;
    while (i < count && out[i] != v) ++i;
    // Keeps first-seen order. Own value 3 with neighbours 3, 7 and -1, where -1 is remapped to 7,
    // gives 3, 7 and a count of 2.
    if (i == count) out[count++] = v;
  }
  return count;
}

std::vector<std::int32_t> collect_blend_indices(std::span<const std::int32_t> values, std::uint64_t width,
                                                std::uint64_t height, std::uint64_t pixel,
                                                std::span<const std::pair<std::int64_t, std::int64_t>> offsets,
                                                std::int32_t remap, std::int32_t replacement) {
  std::array<std::int32_t, 9> out{};
  const std::size_t n = collect_blend_indices_into(values, width, height, pixel, offsets, remap, replacement, out);
  return {out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)};
}

}  // namespace quillory::blend_solver
