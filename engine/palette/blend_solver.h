#pragma once
// Explains one pixel colour as a nonnegative blend of one to nine candidate
// colours whose weights add up to 1. Boundary pixels of anti-aliased images
// are priced and scored with it, so it keeps per-thread caches of prepared
// candidate sets and of scratch space: most boundaries repeat a few sets.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace quillory {

// The result of one fit; owned by the caller and reused from pixel to pixel.
struct BlendFit {
  std::array<float, 4> color{};  // fitted B, G, R, A
  std::vector<double> weights;   // one per candidate, in candidate order
  double own_weight = 0;         // weight of the first candidate
};

// Everything about a candidate set that does not depend on the pixel, in one
// heap block: a full set-up cache holds thousands of these on every thread,
// so an empty slot is one pointer and a filled one a single allocation.
class PaletteSetup {
 public:
  // Fails with "Color-blend matrix is not positive definite.".
  static std::expected<PaletteSetup, std::string_view> build(std::span<const float> values);

  bool empty() const { return block_ == nullptr; }
  std::size_t colors() const { return empty() ? 0 : static_cast<std::size_t>(block_[0]); }
  // Whether this is the set-up of exactly these candidate channels, bit for bit.
  bool holds(std::span<const float> values) const;
  std::span<const double> factor() const;  // k x k, upper triangle = Cholesky factor of the Gram matrix
  std::span<const double> u() const;       // Gram^-1 * (1, ..., 1)

 private:
  // k, then u (k), the factor (k * k) and the bytes of the 4k candidate
  // channels (in 2k doubles).
  std::unique_ptr<double[]> block_;
};

// Direct-mapped cache of prepared candidate sets, 4096 slots unless a
// smaller power of two is asked for (a set then takes its slot's low bits).
// Only the time of a fit depends on the cache, never its result.
struct SetupCache {
  static constexpr std::size_t kSlots = 4096;
  explicit SetupCache(std::size_t slot_count = kSlots) : slots(slot_count) {}
  std::vector<PaletteSetup> slots;
};

// Working lists of the multi-colour fit; they only grow.
struct FitScratch {
  std::vector<double> rhs = std::vector<double>(9);  // b
  std::vector<std::uint8_t> clamped = std::vector<std::uint8_t>(9);
  std::vector<double> constraints = std::vector<double>(180);  // a_l and z_l, k each
  std::vector<double> matrix = std::vector<double>(100);       // (k + 1)^2
  std::vector<double> matrix_rhs = std::vector<double>(10);    // k + 1
  std::vector<double> solution = std::vector<double>(9);       // w
  std::vector<double> work = std::vector<double>(9);
};

namespace blend_solver {

inline constexpr std::string_view kNotPositiveDefinite = "Color-blend matrix is not positive definite.";

// The eight-neighbour offsets used by the palette score and the contour start.
inline constexpr std::array<std::pair<std::int64_t, std::int64_t>, 8> kEightNeighborOffsets{
    {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {-1, 1}, {1, -1}, {-1, -1}, {1, 1}}};

// pixel: B, G, R, A in 0..1; candidates: 4 floats per colour (at least one colour).
std::expected<void, std::string_view> fit_prepared_blend_into(const std::array<double, 4>& pixel,
                                                              std::span<const float> candidates, BlendFit& fit);
std::expected<BlendFit, std::string_view> fit_prepared_blend(const std::array<double, 4>& pixel,
                                                             std::span<const float> candidates);
// The same with candidate sets prepared in `cache`, for callers on threads
// of their own that keep a small cache per run of pixels.
std::expected<void, std::string_view> fit_prepared_blend_into(const std::array<double, 4>& pixel,
                                                              std::span<const float> candidates, SetupCache& cache,
                                                              BlendFit& fit);

// Lets go of the calling thread's own set-up cache (the one the fits without
// a cache of their own fill); the next such fit on the thread starts an empty
// one. Pool threads let theirs go when they end; a long-lived caller calls
// this when a run of fits is over. Not from inside a fit.
void release_thread_setups();

// The column and row of pixel index `pixel` in an image `width` wide. Where
// both fit in 32 bits, a 32-bit division gives the same values in a fraction
// of the time of a 64-bit one: blend candidates are collected, and the
// neighbours of band pixels looked at, for pixel after pixel.
inline std::pair<std::uint64_t, std::uint64_t> column_and_row(std::uint64_t pixel, std::uint64_t width) {
  if (pixel <= 0xffffffffu && width <= 0xffffffffu) {
    const auto p = static_cast<std::uint32_t>(pixel), w = static_cast<std::uint32_t>(width);
    return {p % w, p / w};
  }
  return {pixel % width, pixel / width};
}

// Writes the pixel's own value, then the distinct values at the offsets that
// lie inside the image, at most 9; `remap` is replaced by `replacement`.
std::size_t collect_blend_indices_into(std::span<const std::int32_t> values, std::uint64_t width, std::uint64_t height,
                                       std::uint64_t pixel,
                                       std::span<const std::pair<std::int64_t, std::int64_t>> offsets,
                                       std::int32_t remap, std::int32_t replacement, std::array<std::int32_t, 9>& out);
std::vector<std::int32_t> collect_blend_indices(std::span<const std::int32_t> values, std::uint64_t width,
                                                std::uint64_t height, std::uint64_t pixel,
                                                std::span<const std::pair<std::int64_t, std::int64_t>> offsets,
                                                std::int32_t remap, std::int32_t replacement);

// Slot of a candidate set in a SetupCache (top 12 bits of an FNV-style hash).
std::size_t setup_slot(std::span<const float> candidates);

std::expected<void, std::string_view> fit_multiple_colors_into_with(const std::array<double, 4>& pixel,
                                                                    std::span<const float> candidates,
                                                                    SetupCache& cache, BlendFit& fit);
std::expected<void, std::string_view> fit_with_setup(const std::array<double, 4>& pixel,
                                                     std::span<const float> candidates, const PaletteSetup& setup,
                                                     FitScratch& scratch, BlendFit& fit);

// Row-major n x n; the upper triangle becomes U with A = U^T U.
std::expected<void, std::string_view> factor_positive_matrix_in_place(std::span<double> matrix, std::size_t n);
// Overwrites `vector` with the solution of U^T U x = vector.
void solve_factored_in_place(std::span<const double> factor, std::span<double> vector, std::size_t n);

// The byte conversion of pixels entering a fit: blue and green are the exact
// double products with 1/255 (single precision), red and alpha the
// single-precision products widened.
std::array<double, 4> pixel_from_bytes(const std::uint8_t* bgra);

}  // namespace blend_solver
}  // namespace quillory
