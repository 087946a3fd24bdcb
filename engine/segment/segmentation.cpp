#include "engine/segment/segmentation.h"
#include "engine/segment/subpixel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>
#include <type_traits>

#include "engine/core/broken_invariant.h"
#include "engine/core/json_read.h"
#include "engine/core/numeric.h"
#include "engine/core/work_pool.h"
#include "engine/palette/palette.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quillory {
namespace {

constexpr std::uint64_t kInt32Max = 2147483647;
// 1/255 rounded to single precision: the unit of a byte in region sums.
constexpr float kUnit = 1.0f / 255.0f;
// The quadtree's own byte scale, in double precision.
constexpr double kTileUnit = 0.00392156862745098;
constexpr std::uint64_t kTileSize = 16;
// Below this many pixels a renumbering is over before a pool's threads have
// woken up, so smaller rasters renumber on the caller.
constexpr std::uint64_t kPoolMinimumPixels = std::uint64_t{1} << 14;
// A pass whose sweep has gone this many rows without a merge or a move
// hands the search for its next change to the pool's look-ahead: a
// look-ahead's batch costs about what the sweep spends on a few rows. It
// does so only after a pass that changed less than once a row, where the
// sweeps are long quiet stretches between a few changes.
constexpr std::uint64_t kQuietRows = 8;
// The most fresh labels one 16 x 16 tile can use: four per block of size 2 or
// more (1 + 4 + 16 + 64 blocks) and one for the whole tile.
constexpr std::uint64_t kLabelsPerTile = 4 * (1 + 4 + 16 + 64) + 1;

struct Offset {
  int dx, dy;
};
constexpr Offset kNeighborOffsets[8] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {-1, 1}, {1, -1}, {-1, -1}, {1, 1}};

// The smallest double that rounds to infinity in single precision: FLT_MAX
// plus half its unit in the last place. Casting anything at or beyond it is
// undefined in C++, so callers test against it first.
constexpr double kFloatOverflow = 340282356779733661637539395458142568448.0;

// The single-precision value of a finite double, or none when it rounds to infinity.
std::optional<float> to_float(double v) {
  if (!std::isfinite(v) || std::abs(v) >= kFloatOverflow) return std::nullopt;
  return static_cast<float>(v);
}

inline float squared_norm(float b, float g, float r, float a) { return ((b * b + g * g) + r * r) + a * a; }

// One region's share of the Ward cost: its squared sum over its count.
inline float region_own_cost(const float* sums, float alpha, std::uint32_t n) {
  return squared_norm(sums[0], sums[1], sums[2], alpha) / static_cast<float>(n);
}

// The Ward cost of joining A and B from their colour sums (B, G, R), alpha
// sums and counts, given each region's own share: a pass keeps those per
// region, since one region is weighed against each of its neighbours in turn.
// The channels come apart since moments hold the alpha sum beside the colour
// sums, if at all.
inline float joined_cost(float own_a, const float* sa, float alpha_a, std::uint32_t na, float own_b, const float* sb,
                         float alpha_b, std::uint32_t nb) {
  const float joined = squared_norm(sa[0] + sb[0], sa[1] + sb[1], sa[2] + sb[2], alpha_a + alpha_b);
  const float total = static_cast<float>(static_cast<std::uint64_t>(na) + nb);
  return (own_b + own_a) - joined / total;
}

// The same from the moments alone, visible to the look-ahead so that it inlines.
inline float region_merge_cost(const float* sa, float alpha_a, std::uint32_t na, const float* sb, float alpha_b,
                               std::uint32_t nb) {
  return joined_cost(region_own_cost(sa, alpha_a, na), sa, alpha_a, na, region_own_cost(sb, alpha_b, nb), sb, alpha_b,
                     nb);
}

// The sums (B, G, R, then alpha) times f, each the single-precision product.
// With SSE2 the four go to `out` in one store: pixel_distance loads them as
// one vector, which four stores apart would hold up.
inline void scaled_means(float* out, const std::array<float, 3>& sums, float alpha, float f) {
#ifdef __SSE2__
  _mm_storeu_ps(out, _mm_mul_ps(_mm_setr_ps(sums[0], sums[1], sums[2], alpha), _mm_set1_ps(f)));
#else
  for (int c = 0; c < 3; ++c) out[c] = sums[c] * f;
  out[3] = alpha * f;
#endif
}

// The first pixel from x on in a row of labels that an adjacent pass (or
// its look-ahead) has to visit: one not labelled `root`, or whose right or
// lower neighbour is not (the row below is read when has_below). A loop of
// its own, so that the run over a region's interior keeps its few values in
// registers however many the visits need.
inline std::int64_t first_to_visit(const std::int32_t* row, bool has_below, std::int64_t x, std::int64_t w,
                                   std::int32_t root) {
  if (row[x] != root) return x;
  const std::int32_t* below = row + w;
  if (has_below) {
    for (; x + 1 < w; ++x)
      if (row[x + 1] != root || below[x] != root) return x;
    return below[x] != root ? x : w;
  }
  for (; x + 1 < w; ++x)
    if (row[x + 1] != root) return x;
  return w;
}

// Squared distance of a pixel's bytes to a mean in byte units, the squares
// summed channel by channel from zero. With SSE2 the four differences and
// squares are taken side by side (each the same single-precision operation)
// and summed in the same order.
inline float pixel_distance(const std::uint8_t* px, const float* mean) {
#ifdef __SSE2__
  std::int32_t packed;
  std::memcpy(&packed, px, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(packed), zero);
  const __m128 channels = _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero));
  const __m128 e = _mm_sub_ps(channels, _mm_loadu_ps(mean));
  const __m128 squares = _mm_mul_ps(e, e);
  // 0 + the first square is that square (a square is never -0).
  __m128 d = _mm_add_ss(squares, _mm_shuffle_ps(squares, squares, 1));
  d = _mm_add_ss(d, _mm_movehl_ps(squares, squares));
  d = _mm_add_ss(d, _mm_shuffle_ps(squares, squares, 3));
  return _mm_cvtss_f32(d);
#else
  float d = 0.0f;
  for (int c = 0; c < 4; ++c) {
    const float e = static_cast<float>(px[c]) - mean[c];
    d += e * e;
  }
  return d;
#endif
}

// trunc(numerator * 50 / denominator + 0.5), the product taken in 64 bits so
// that it cannot wrap for very tall images or very long schedules.
std::int32_t half_percent(std::uint64_t numerator, std::uint64_t denominator) {
  const double v = static_cast<double>(numerator * 50) / static_cast<double>(denominator) + 0.5;
  return saturating_cast<std::int32_t>(std::trunc(v));
}

// A block the quadtree found uniform: its pixels take one fresh label.
struct Fill {
  std::uint32_t x, y, size;
};

// The quadtree over one row of tiles. It only lists the uniform blocks, in
// the order their labels are handed out, so that rows can be measured on any
// thread while the labels are still given in raster order of the tiles.
struct TileContext {
  std::span<const std::uint8_t> bytes;
  std::uint64_t width, height;
  double threshold;
  std::vector<Fill>* fills;

  void fill(std::uint64_t x, std::uint64_t y, std::uint64_t size) {
    fills->push_back({static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(size)});
  }

  TileStatistic tile(std::uint64_t x, std::uint64_t y, std::uint64_t size, bool top) {
    TileStatistic s;
    if (x >= width || y >= height) return s;
    if (size == 1) {
      const std::uint8_t* px = bytes.data() + 4 * (y * width + x);
      for (int c = 0; c < 4; ++c) {
        s.sums[c] = static_cast<double>(px[c]) * kTileUnit;
        s.squares[c] = s.sums[c] * s.sums[c];
      }
      s.count = 1;
      return s;
    }
    const std::uint64_t half = size / 2;
    const std::uint64_t qx[4] = {x, x + half, x, x + half};
    const std::uint64_t qy[4] = {y, y, y + half, y + half};
    TileStatistic q[4];
    for (int i = 0; i < 4; ++i) {
      q[i] = tile(qx[i], qy[i], half, false);
      for (int c = 0; c < 4; ++c) {
        s.sums[c] += q[i].sums[c];
        s.squares[c] += q[i].squares[c];
      }
      s.count += q[i].count;
    }
    const double n = static_cast<double>(s.count);
    const double squares = ((s.squares[0] + s.squares[1]) + s.squares[2]) + s.squares[3];
    const double sums =
        ((s.sums[0] * s.sums[0] + s.sums[1] * s.sums[1]) + s.sums[2] * s.sums[2]) + s.sums[3] * s.sums[3];
    s.error = (squares - sums / n) / n;
    if (s.error > threshold) {
      for (int i = 0; i < 4; ++i) {
        if (q[i].error <= threshold) fill(qx[i], qy[i], half);
      }
    } else if (top) {
      fill(x, y, size);
    }
    return s;
  }

  // The uniform blocks of the tiles whose top row is y, left to right.
  void tile_row(std::uint64_t y) {
    fills->clear();
    for (std::uint64_t x = 0; x < width; x += kTileSize) tile(x, y, kTileSize, true);
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// RegionOptimizer

std::expected<RegionOptimizer, InputError> RegionOptimizer::owned(std::span<const std::uint8_t> raster,
                                                                  std::uint64_t width, std::uint64_t height,
                                                                  std::vector<std::int32_t> labels, float final_lambda,
                                                                  std::uint32_t minimum_pixels,
                                                                  std::optional<std::vector<float>> palette) {
  auto checked = region_data::read_raster_input(width, height, raster);
  if (!checked) return std::unexpected(checked.error());
  if (labels.size() != width * height) return pixel_input::fail("Optimizer needs one region label per pixel.");
  RegionOptimizer o;
  o.alpha_counted_ = region_data::alpha_is_count(raster);
  if (palette) {
    const std::size_t colors = palette->size() / 4;
    for (std::int32_t l : labels) {
      if (l < 0 || static_cast<std::size_t>(l) >= colors) {
        return pixel_input::fail("Optimizer labels must identify palette colors.");
      }
    }
    o.regions_.resize(colors);
    o.color_indices_.resize(colors);
    if (!o.alpha_counted_) o.alpha_sums_.resize(colors);
    std::iota(o.color_indices_.begin(), o.color_indices_.end(), 0);
  }
  o.raster_ = raster;
  o.labels_ = std::move(labels);
  o.palette_ = std::move(palette);
  o.width_ = width;
  o.height_ = height;
  o.final_lambda_ = final_lambda;
  o.minimum_pixels_ = minimum_pixels;
  o.rebuild_connected();
  return o;
}

std::expected<RegionOptimizer, InputError> RegionOptimizer::create(std::uint64_t width, std::uint64_t height,
                                                                   std::span<const std::uint8_t> bytes,
                                                                   std::span<const std::int64_t> labels,
                                                                   double final_lambda, std::uint64_t minimum_pixels) {
  auto input = region_data::read_region_input(width, height, bytes, labels);
  if (!input) return std::unexpected(input.error());
  if (minimum_pixels > kInt32Max) return pixel_input::fail("minimumPixels must be a nonnegative int32 value.");
  auto lambda = segmentation::nonnegative("finalLambda", final_lambda);
  if (!lambda) return std::unexpected(lambda.error());
  auto made = owned(bytes, width, height, std::move(input->labels), *lambda, static_cast<std::uint32_t>(minimum_pixels),
                    std::nullopt);
  if (!made) return made;
  made->own_raster_.assign(bytes.begin(), bytes.end());
  made->raster_ = made->own_raster_;
  return made;
}

void RegionOptimizer::set_work_pool(std::shared_ptr<WorkPool> pool) { pool_ = std::move(pool); }

template <bool kShared>
[[gnu::always_inline]] inline std::int32_t RegionOptimizer::point_at_root(std::int32_t* labels, RegionMoments* regions,
                                                                          std::size_t p) {
  const auto count_of = [](std::uint32_t& count) -> std::uint32_t {
    if constexpr (kShared) {
      return std::atomic_ref<std::uint32_t>(count).load(std::memory_order_relaxed);
    } else {
      return count;
    }
  };
  const std::int32_t label = labels[p];
  std::int32_t root = label;
  for (;;) {
    const std::uint32_t count = count_of(regions[static_cast<std::size_t>(root)].count);
    if ((count & kMergedAway) == 0) break;
    root = static_cast<std::int32_t>(count & ~kMergedAway);
  }
  if (root != label) {
    std::uint32_t& pointer = regions[static_cast<std::size_t>(label)].count;
    const std::uint32_t to_root = kMergedAway | static_cast<std::uint32_t>(root);
    if constexpr (kShared) {
      std::atomic_ref<std::uint32_t>(pointer).store(to_root, std::memory_order_relaxed);
    } else {
      pointer = to_root;
    }
    labels[p] = root;
  }
  return root;
}

std::int32_t RegionOptimizer::root_of_pixel(std::size_t p) {
  return point_at_root<false>(labels_.data(), regions_.data(), p);
}

void RegionOptimizer::compress_labels() { compress_range(0, labels_.size()); }

void RegionOptimizer::compress_range(std::size_t begin, std::size_t end) {
  WorkPool* const pool = labels_.size() >= kPoolMinimumPixels ? pool_.get() : nullptr;
  if (!pool || pool->threads() < 2 || end - begin < kPoolMinimumPixels) {
    for (std::size_t p = begin; p < end; ++p) root_of_pixel(p);
    return;
  }
  // No region merges while the map is compressed, so every label has one
  // root, found by whichever thread looks, and a record is only ever
  // rewritten to point at that root: the map and the records end as the
  // pixel-by-pixel order leaves them. Two threads may rewrite one record at
  // once (with the same value), so records are read and written atomically.
  pool->run_chunks(end - begin, 4 * std::size_t{pool->threads()}, [&](std::size_t, std::size_t from, std::size_t to) {
    for (std::size_t p = begin + from; p < begin + to; ++p) point_at_root<true>(labels_.data(), regions_.data(), p);
  });
}

void RegionOptimizer::rebuild_connected() {
  std::optional<std::span<const RegionMoments>> given;
  std::span<const std::int32_t> colors;
  if (palette_) {
    given = std::span<const RegionMoments>(regions_);
    colors = color_indices_;
  }
  // The renumbered map goes into the spare buffers, which then trade places
  // with the current ones: renumbering after every pass allocates nothing.
  // Statistics of untouched regions are taken over once regions are few
  // next to the pixels; while there are nearly as many as pixels, nearly
  // all were touched, and the old list would only double the peak.
  std::span<const std::uint8_t> changed;
  if (carry_ && regions_.size() <= width_ * height_ / 8) {
    given = std::span<const RegionMoments>(regions_);
    changed = touched_;
  } else if (!palette_) {
    regions_ = std::vector<RegionMoments>();
    alpha_sums_ = std::vector<float>();
  }
  // The flags are read only when statistics are carried: while regions are
  // nearly as many as pixels they are not kept through the renumbering.
  if (changed.empty()) touched_ = std::vector<std::uint8_t>();
  WorkPool* const pool = width_ * height_ >= kPoolMinimumPixels ? pool_.get() : nullptr;
  // The map is renumbered in place (no second map of a label per pixel).
  spare_.labels.swap(labels_);
  auto rebuilt = region_data::rebuild_connected_moments_into(width_, raster_, spare_.labels, given, colors, spare_,
                                                             scratch_, pool, changed, {alpha_counted_, alpha_sums_});
  labels_.swap(spare_.labels);
  // Sizes and labels were checked when the optimizer was made.
  if (!rebuilt)
    throw BrokenInvariant("region renumbering refused the optimizer's own labels: " + rebuilt.error().message);
  regions_.swap(spare_.statistics);
  color_indices_.swap(spare_.color_indices);
  alpha_sums_.swap(spare_.alpha_sums);
  // The first renumbering of a fine pre-merge can have a region per pixel,
  // later ones far fewer: lists sized for the first are let go rather than
  // kept for the optimizer's whole life (the next renumbering reserves what
  // it needs). While regions are that many, the run arrays (a slot per
  // pixel) go too, and no touched flags are kept: the next renumbering
  // would not read them.
  const std::size_t roomy = 2 * regions_.size() + 4096;
  if (spare_.statistics.capacity() > roomy) spare_.statistics = std::vector<RegionMoments>();
  if (spare_.color_indices.capacity() > roomy) spare_.color_indices = std::vector<std::int32_t>();
  if (spare_.alpha_sums.capacity() > roomy) spare_.alpha_sums = std::vector<float>();
  const bool fine = regions_.size() > width_ * height_ / 8;
  if (fine) scratch_ = RenumberScratch();
  carry_ = !fine;
  if (carry_) {
    touched_.assign(regions_.size(), 0);
  } else {
    touched_ = std::vector<std::uint8_t>();
  }
  if (touched_.capacity() > roomy) touched_.shrink_to_fit();
}

void RegionOptimizer::rebuild() {
  compress_labels();
  rebuild_connected();
}

void RegionOptimizer::repair_diagonal_contacts() {
  compress_labels();
  // The repair relabels pixels without telling the statistics.
  carry_ = false;
  auto repaired = region_data::repair_diagonal_map(width_, height_, raster_, labels_);
  if (!repaired)
    throw BrokenInvariant("diagonal repair refused the optimizer's own labels: " + repaired.error().message);
}

RegionOptimizer::PassRecords RegionOptimizer::pass_records() {
  return {labels_.data(),
          regions_.data(),
          alpha_sums_.empty() ? nullptr : alpha_sums_.data(),
          carry_ ? touched_.data() : nullptr,
          raster_.data(),
          region_data::unit_table().data()};
}

void RegionOptimizer::merge(const PassRecords& r, std::int32_t into, std::int32_t from) {
  RegionMoments& a = r.regions[static_cast<std::size_t>(into)];
  RegionMoments& b = r.regions[static_cast<std::size_t>(from)];
  if (r.touched) {
    r.touched[static_cast<std::size_t>(into)] = 1;
    r.touched[static_cast<std::size_t>(from)] = 1;
  }
  a.count += b.count;
  for (int c = 0; c < 3; ++c) a.sums[c] += b.sums[c];
  b.count = kMergedAway | static_cast<std::uint32_t>(into);
  b.sums = {};
  if (r.alpha_sums) {
    r.alpha_sums[static_cast<std::size_t>(into)] += r.alpha_sums[static_cast<std::size_t>(from)];
    r.alpha_sums[static_cast<std::size_t>(from)] = 0.0f;
  }
}

void RegionOptimizer::move_pixel(const PassRecords& r, std::size_t p, std::int32_t from, std::int32_t to) {
  RegionMoments& x = r.regions[static_cast<std::size_t>(from)];
  RegionMoments& y = r.regions[static_cast<std::size_t>(to)];
  r.labels[p] = to;
  if (r.touched) {
    r.touched[static_cast<std::size_t>(from)] = 1;
    r.touched[static_cast<std::size_t>(to)] = 1;
  }
  x.count -= 1;
  y.count += 1;
  const std::uint8_t* px = r.raster + 4 * p;
  for (int c = 0; c < 3; ++c) {
    const float v = r.units[px[c]];
    y.sums[c] += v;
    x.sums[c] -= v;
  }
  if (r.alpha_sums) {
    const float v = r.units[px[3]];
    r.alpha_sums[static_cast<std::size_t>(to)] += v;
    r.alpha_sums[static_cast<std::size_t>(from)] -= v;
  }
}

std::expected<void, InputError> RegionOptimizer::iterate(double lambda_value, PassMode mode,
                                                         std::optional<std::uint64_t> minimum_override) {
  auto lambda_checked = segmentation::nonnegative("lambda", lambda_value);
  if (!lambda_checked) return std::unexpected(lambda_checked.error());
  const float lambda = *lambda_checked;
  const std::uint64_t m = minimum_override.value_or(minimum_pixels_);
  if (m > kInt32Max) return pixel_input::fail("Pass minimumPixels must be a nonnegative int32 value.");
  const auto minimum = static_cast<std::uint32_t>(m);
  const bool counted = alpha_sums_.empty();
  switch (mode) {
    case PassMode::Adjacent:
      counted ? pass<PassMode::Adjacent, true>(lambda, minimum) : pass<PassMode::Adjacent, false>(lambda, minimum);
      break;
    case PassMode::Diagonal:
      counted ? pass<PassMode::Diagonal, true>(lambda, minimum) : pass<PassMode::Diagonal, false>(lambda, minimum);
      break;
    case PassMode::MinimumPixels:
      counted ? pass<PassMode::MinimumPixels, true>(lambda, minimum)
              : pass<PassMode::MinimumPixels, false>(lambda, minimum);
      break;
  }
  return {};
}

namespace {

// A root's alpha sum: its count when alpha is counted (an opaque raster),
// else its entry in the list of alpha sums, read through a pointer the
// caller holds so that a pass's loop keeps it in a register.
template <bool AlphaCounted>
float root_alpha_sum(const float* alpha_sums, std::int32_t root, const RegionMoments& r) {
  if constexpr (AlphaCounted)
    return static_cast<float>(r.count);
  else
    return alpha_sums[static_cast<std::size_t>(root)];
}

}  // namespace

WorkPool* RegionOptimizer::look_ahead_pool() const {
  WorkPool* const pool = labels_.size() >= kPoolMinimumPixels ? pool_.get() : nullptr;
  return pool && pool->threads() >= 2 ? pool : nullptr;
}

template <PassMode Mode, bool AlphaCounted>
std::size_t RegionOptimizer::first_change(float lambda, std::uint32_t minimum, std::size_t from) const {
  const std::size_t n = labels_.size();
  WorkPool* const pool = look_ahead_pool();
  if (!pool) return from;
  const bool at_final = lambda == final_lambda_;
  const auto w = static_cast<std::int64_t>(width_), h = static_cast<std::int64_t>(height_);
  const auto root = [&](std::int32_t label) {
    std::uint32_t count = regions_[static_cast<std::size_t>(label)].count;
    while ((count & kMergedAway) != 0) {
      label = static_cast<std::int32_t>(count & ~kMergedAway);
      count = regions_[static_cast<std::size_t>(label)].count;
    }
    return label;
  };
  const float* const alpha_sums = alpha_sums_.data();
  const auto alpha_sum = [&](std::int32_t root, const RegionMoments& r) {
    return root_alpha_sum<AlphaCounted>(alpha_sums, root, r);
  };
  // Whether the visit of pixel p merges or moves anything, as the pass
  // decides it on the statistics it starts with: the same tests on the same
  // values, nothing written.
  const auto changes_at = [&](std::int64_t x, std::int64_t y) {
    const auto p = static_cast<std::size_t>(y * w + x);
    const std::int32_t a = root(labels_[p]);
    for (int k = 0; k < 2; ++k) {
      const std::int64_t qx = x + kNeighborOffsets[k].dx, qy = y + kNeighborOffsets[k].dy;
      if (qx >= w || qy >= h) continue;
      const auto q = static_cast<std::size_t>(qy * w + qx);
      if (labels_[q] == labels_[p]) continue;
      const std::int32_t b = root(labels_[q]);
      if (b == a) continue;
      const RegionMoments& ra = regions_[static_cast<std::size_t>(a)];
      const RegionMoments& rb = regions_[static_cast<std::size_t>(b)];
      const bool small = ra.count < minimum || rb.count < minimum;
      if constexpr (Mode == PassMode::MinimumPixels) {
        if (small) return true;
      } else {
        if (lambda >
            region_merge_cost(ra.sums.data(), alpha_sum(a, ra), ra.count, rb.sums.data(), alpha_sum(b, rb), rb.count))
          return true;
        if (at_final && small) return true;
        float ma[4], mb[4];
        const float fa = 255.0f / static_cast<float>(ra.count);
        const float fb = 255.0f / static_cast<float>(rb.count);
        scaled_means(ma, ra.sums, alpha_sum(a, ra), fa);
        scaled_means(mb, rb.sums, alpha_sum(b, rb), fb);
        const std::uint8_t* pp = raster_.data() + 4 * p;
        if (pixel_distance(pp, ma) > pixel_distance(pp, mb)) return true;
        const std::uint8_t* qp = raster_.data() + 4 * q;
        if (pixel_distance(qp, mb) > pixel_distance(qp, ma)) return true;
      }
    }
    return false;
  };
  // Rows are shared out in bands, each noting its first change; the
  // earliest band's is the answer. A band wholly after a change already
  // found is not looked at (nor the rest of one once a change before it is
  // known): that only saves work, the answer is the same.
  if (from >= n) return n;
  const std::size_t first_row = from / width_;
  const std::size_t rows = static_cast<std::size_t>(h) - first_row;
  const std::size_t bands = std::min<std::size_t>(rows, 8 * std::size_t{pool->threads()});
  std::vector<std::size_t> found(bands, n);
  std::atomic<std::size_t> earliest{n};
  pool->run_chunks(rows, bands, [&](std::size_t band, std::size_t begin, std::size_t end) {
    for (std::size_t y = first_row + begin; y < first_row + end; ++y) {
      if (earliest.load(std::memory_order_relaxed) < y * width_) return;
      // A pixel labelled like its right and lower neighbours changes
      // nothing, whatever its root: such stretches are stepped over with
      // the label tests alone, and only the pixels between them weighed.
      const std::int32_t* const row = labels_.data() + y * width_;
      const bool has_below = static_cast<std::int64_t>(y) + 1 < h;
      for (auto x = static_cast<std::int64_t>(y == first_row ? from % width_ : 0); x < w; ++x) {
        x = first_to_visit(row, has_below, x, w, row[x]);
        if (x == w) break;
        if (!changes_at(x, static_cast<std::int64_t>(y))) continue;
        const std::size_t p = y * width_ + static_cast<std::size_t>(x);
        found[band] = p;
        std::size_t seen = earliest.load(std::memory_order_relaxed);
        while (p < seen && !earliest.compare_exchange_weak(seen, p, std::memory_order_relaxed)) {
        }
        return;
      }
    }
  });
  for (std::size_t p : found) {
    if (p != n) return p;
  }
  return n;
}

template <PassMode Mode, bool AlphaCounted>
void RegionOptimizer::pass(float lambda, std::uint32_t minimum) {
  const bool at_final = lambda == final_lambda_;
  const auto w = static_cast<std::int64_t>(width_), h = static_cast<std::int64_t>(height_);

  // A root's alpha sum: its count over an opaque raster. The list is not
  // resized during a pass.
  const float* const alpha_sums = alpha_sums_.data();
  const auto alpha_sum = [&](std::int32_t root, const RegionMoments& r) {
    return root_alpha_sum<AlphaCounted>(alpha_sums, root, r);
  };

  // Every pair is weighed afresh at every step: along a ragged boundary the
  // pair seldom repeats from one step to the next, and a test for a repeat
  // costs more in mispredicted branches than the weighing it saves. What is
  // worked out per region (its own share of the cost, its mean factor) is
  // kept instead, and made again for a region whenever it merges or moves:
  // the very operations a fresh weighing would take, so the same values. An
  // emptied region is weighed against no one (no pixel leads to it), so its
  // weights are left as they are. While regions are nearly as many as
  // pixels, a list of them would raise the peak, so they are worked out
  // afresh instead.
  const bool kept = Mode != PassMode::MinimumPixels && regions_.size() <= width_ * height_ / 8;
  const auto weigh = [&](std::int32_t root, const RegionMoments& r) -> Weights {
    return {region_own_cost(r.sums.data(), alpha_sum(root, r), r.count), 255.0f / static_cast<float>(r.count)};
  };
  if (kept) {
    weights_.resize(regions_.size());
    for (std::size_t i = 0; i < regions_.size(); ++i) {
      const RegionMoments& r = regions_[i];
      if ((r.count & kMergedAway) == 0 && r.count != 0) weights_[i] = weigh(static_cast<std::int32_t>(i), r);
    }
  } else {
    weights_ = std::vector<Weights>();
  }

  // Up to the first pixel whose visit merges or moves, the visits only
  // point labels at their roots, and no root changes before it: the labels
  // the visits of pixels from .. to - 1 would have looked up are pointed at
  // their roots here (those pixels and the next, and the row below them),
  // and the visits go on from `to`.
  const std::size_t n = labels_.size();
  const auto skip_quiet = [&](std::size_t from, std::size_t to) {
    if (to == from) return;
    const auto row = static_cast<std::size_t>(w);
    compress_range(from, std::min(n, to + 1));
    const std::size_t below = std::max(from + row, to + 1), end = std::min(n, to + row);
    if (below < end) compress_range(below, end);
  };
  std::size_t start = 0;
  if constexpr (Mode != PassMode::Diagonal) {
    start = first_change<Mode, AlphaCounted>(lambda, minimum, 0);
    skip_quiet(0, start);
    if (start == n) {
      last_pass_changes_ = 0;
      return;
    }
  }
  const bool look_ahead_again =
      Mode != PassMode::Diagonal && look_ahead_pool() != nullptr && last_pass_changes_ < height_;
  const std::size_t quiet_pixels = kQuietRows * width_;
  std::size_t changes = 0;

  const PassRecords records = pass_records();
  // The weights either kept in their list or worked out at each step: two
  // loops, so that neither tests which at every step.
  const auto sweep = [&](auto kept_weights) {
    constexpr bool kKept = decltype(kept_weights)::value;
    std::int32_t* const labels = records.labels;
    RegionMoments* const regions = records.regions;
    Weights* const weights = weights_.data();
    const auto reweigh = [&](std::int32_t root) {
      if constexpr (kKept) {
        const RegionMoments& r = regions[static_cast<std::size_t>(root)];
        if (r.count != 0) weights[static_cast<std::size_t>(root)] = weigh(root, r);
      }
    };
    const auto weights_of = [&](std::int32_t root, const RegionMoments& r) {
      if constexpr (kKept) {
        return weights[static_cast<std::size_t>(root)];
      } else {
        return weigh(root, r);
      }
    };
    const auto move = [&](std::size_t pixel, std::int32_t from, std::int32_t to) {
      ++changes;
      move_pixel(records, pixel, from, to);
      reweigh(from);
      reweigh(to);
    };
    // One step of a visit: pixel p, in root a, against its neighbour q.
    // Returns p's root after it (a merge keeps A as the root, a move labels
    // the pixel with a root), so that looking p up anew is never needed.
    const auto step = [&] [[gnu::always_inline]] (std::size_t p, std::size_t q, std::int32_t a) -> std::int32_t {
      // `a` is a root, so a neighbour labelled with it needs no look-up.
      const std::int32_t b = labels[q] == a ? a : point_at_root<false>(labels, regions, q);
      if (b == a) return a;
      const RegionMoments& ra = regions[static_cast<std::size_t>(a)];
      const RegionMoments& rb = regions[static_cast<std::size_t>(b)];
      const bool small = ra.count < minimum || rb.count < minimum;
      if constexpr (Mode == PassMode::MinimumPixels) {
        if (small) {
          ++changes;
          merge(records, a, b);
        }
        return a;
      } else {
        const Weights wa = weights_of(a, ra);
        const Weights wb = weights_of(b, rb);
        const float cost = joined_cost(wa.own_cost, ra.sums.data(), alpha_sum(a, ra), ra.count, wb.own_cost,
                                       rb.sums.data(), alpha_sum(b, rb), rb.count);
        if (lambda > cost || (at_final && small)) {
          ++changes;
          merge(records, a, b);
          reweigh(a);
          return a;
        }
        // Both roots hold at least the pixel they were found from, so
        // neither count is zero and their weights are current.
        check_invariant(ra.count > 0 && rb.count > 0, "a region found from a pixel has no pixels");
        float ma[4], mb[4];
        scaled_means(ma, ra.sums, alpha_sum(a, ra), wa.mean_factor);
        scaled_means(mb, rb.sums, alpha_sum(b, rb), wb.mean_factor);
        const std::uint8_t* pp = records.raster + 4 * p;
        if (pixel_distance(pp, ma) > pixel_distance(pp, mb)) {
          move(p, a, b);
          return b;
        }
        const std::uint8_t* qp = records.raster + 4 * q;
        if (pixel_distance(qp, mb) > pixel_distance(qp, ma)) move(q, b, a);
        return a;
      }
    };

    // The region the last visit ended in. Every visit leaves p's label a
    // root, and nothing happens between visits, so a label equal to it is a
    // root: looking it up would find it at once and write nothing. Most
    // pixels lie inside a region, with their later neighbours labelled like
    // them; their visit would find one root three times and do nothing
    // else, so it is skipped.
    //
    // After a pass that changed little, a sweep that has gone quiet for a
    // while asks the look-ahead where its next change is and goes on from
    // there, as at the start.
    std::int32_t last_root = -1;
    std::size_t counted = 0, quiet_from = start;
    for (std::size_t at = start; at < n;) {
      const std::int64_t y = static_cast<std::int64_t>(at) / w;
      std::size_t next = static_cast<std::size_t>((y + 1) * w);
      const bool has_below = y + 1 < h;
      std::int32_t* const row = labels + y * w;
      for (std::int64_t x = static_cast<std::int64_t>(at) % w; x < w; ++x) {
        if constexpr (Mode != PassMode::Diagonal) {
          x = first_to_visit(row, has_below, x, w, last_root);
          if (x == w) break;
        }
        const auto p = static_cast<std::size_t>(y * w + x);
        std::int32_t a = row[x] == last_root ? last_root : point_at_root<false>(labels, regions, p);
        if constexpr (Mode == PassMode::Diagonal) {
          for (const Offset& o : kNeighborOffsets) {
            const std::int64_t qx = x + o.dx, qy = y + o.dy;
            if (qx < 0 || qy < 0 || qx >= w || qy >= h) continue;
            a = step(p, static_cast<std::size_t>(qy * w + qx), a);
          }
        } else {
          // The right neighbour, then the one below.
          if (x + 1 < w) a = step(p, p + 1, a);
          if (has_below) a = step(p, p + static_cast<std::size_t>(w), a);
        }
        last_root = a;
        if (!look_ahead_again) continue;
        if (changes != counted) {
          counted = changes;
          quiet_from = p + 1;
        } else if (p + 1 - quiet_from >= quiet_pixels) {
          next = first_change<Mode, AlphaCounted>(lambda, minimum, p + 1);
          skip_quiet(p + 1, next);
          quiet_from = next;
          last_root = -1;
          break;
        }
      }
      at = next;
    }
  };
  if (kept) {
    sweep(std::true_type{});
  } else {
    sweep(std::false_type{});
  }
  last_pass_changes_ = changes;
}

std::vector<std::int32_t> RegionOptimizer::labels() & {
  compress_labels();
  return labels_;
}

std::vector<std::int32_t> RegionOptimizer::labels() && {
  compress_labels();
  return std::move(labels_);
}

RegionSnapshot RegionOptimizer::snapshot() & {
  RegionSnapshot s = region_lists();
  s.labels = labels();
  return s;
}

RegionSnapshot RegionOptimizer::snapshot() && {
  compress_labels();
  scratch_ = RenumberScratch();
  spare_ = ConnectedMoments();
  weights_ = std::vector<Weights>();
  RegionSnapshot s = region_lists();
  s.labels = std::move(labels_);
  return s;
}

std::vector<std::int32_t> RegionOptimizer::parents() const {
  std::vector<std::int32_t> out(regions_.size(), -1);
  for (std::size_t i = 0; i < regions_.size(); ++i) {
    const std::uint32_t count = regions_[i].count;
    if ((count & kMergedAway) != 0) out[i] = static_cast<std::int32_t>(count & ~kMergedAway);
  }
  return out;
}

std::vector<RegionStatistic> RegionOptimizer::regions() const {
  std::vector<RegionStatistic> out(regions_.size());
  for (std::size_t i = 0; i < regions_.size(); ++i) {
    out[i].sums = sums_of(i);
    out[i].count = pixels_of(regions_[i]);
    if (!color_indices_.empty()) out[i].color_index = color_indices_[i];
  }
  return out;
}

RegionSnapshot RegionOptimizer::region_lists() const {
  RegionSnapshot s;
  s.counts.reserve(regions_.size());
  s.sums.reserve(regions_.size() * 4);
  s.color_indices.reserve(regions_.size());
  for (std::size_t i = 0; i < regions_.size(); ++i) {
    const RegionMoments& r = regions_[i];
    s.counts.push_back(static_cast<std::int32_t>(pixels_of(r)));
    for (float v : sums_of(i)) s.sums.push_back(v);
    s.color_indices.push_back(color_indices_.empty() ? -1 : color_indices_[i]);
    if (pixels_of(r) != 0) ++s.region_count;
  }
  return s;
}

std::expected<std::vector<float>, InputError> RegionOptimizer::project_palette(bool diagonal) {
  if (palette_) return pixel_input::fail("Regions already have a projected palette.");
  // A merged-away region has no pixels; its mean would be 0/0.
  for (const RegionMoments& r : regions_) {
    if (pixels_of(r) == 0) return pixel_input::fail("Rebuild connected regions before projecting their palette.");
  }
  std::vector<std::uint32_t> colors;
  colors.reserve(regions_.size());
  for (std::size_t i = 0; i < regions_.size(); ++i) {
    const RegionMoments& r = regions_[i];
    const std::array<float, 4> sums = sums_of(i);
    std::uint32_t color = 0;
    for (int c = 0; c < 4; ++c) {
      std::uint8_t byte;
      if (diagonal) {
        const float f = 255.0f / static_cast<float>(r.count);
        byte = saturating_cast<std::uint8_t>(std::trunc(sums[c] * f));
      } else {
        const float mean = sums[c] * (1.0f / static_cast<float>(r.count));
        byte = saturating_cast<std::uint8_t>(std::trunc(static_cast<double>(mean) * 255.0 + 0.5));
      }
      color |= static_cast<std::uint32_t>(byte) << (8 * c);
    }
    colors.push_back(color);
  }
  BytePalette projected = region_data::palette_from_byte_colors(colors);
  color_indices_.assign(projected.indices.begin(), projected.indices.end());
  palette_ = projected.palette;
  if (diagonal) {
    compress_labels();
    for (std::int32_t& l : labels_) l = color_indices_[static_cast<std::size_t>(l)];
    const std::size_t count = projected.palette.size() / 4;
    regions_.assign(count, RegionMoments{});
    if (!alpha_counted_) alpha_sums_.assign(count, 0.0f);
    color_indices_.resize(count);
    std::iota(color_indices_.begin(), color_indices_.end(), 0);
    carry_ = false;
    rebuild_connected();
  }
  return std::move(projected.palette);
}

std::expected<void, InputError> RegionOptimizer::publish(const SegmentationCallback& callback, std::int32_t stage,
                                                         std::int32_t step,
                                                         const std::optional<std::span<const float>>& palette) const {
  ProgressUpdate update;
  update.labels = std::span<const std::int32_t>(labels_);
  update.palette = palette;
  return segmentation::publish(callback, stage, step, 0, update);
}

// ---------------------------------------------------------------------------
// Free functions

namespace segmentation {

std::expected<float, InputError> nonnegative(std::string_view name, double value) {
  const std::optional<float> rounded = to_float(value);
  if (!rounded || value < 0.0) {
    return pixel_input::fail(std::string(name) + " must be a finite nonnegative float32 number.");
  }
  return *rounded;
}

std::expected<float, InputError> parameter(const Json& parameters, std::string_view key) {
  return nonnegative(key, json_read::number_or_nan(parameters, key));
}

std::expected<SegmenterSettings, InputError> settings(const Json& parameters) {
  SegmenterSettings s;
  if (json_read::number_or_nan(parameters, "Segmenter::size_penalty_weight") != 0.0) {
    return pixel_input::fail("Nonzero size penalties remain under reconstruction.");
  }
  const double diagonal = json_read::number_or_nan(parameters, "Segmenter::use_over_seg_diag_extr");
  if (diagonal != 0.0 && diagonal != 1.0) return pixel_input::fail("Segmenter::use_over_seg_diag_extr must be 0 or 1.");
  s.use_over_seg_diag_extr = diagonal == 1.0;

  auto integer = [&](std::string_view name, const char* kind, double lo) -> std::expected<std::uint64_t, InputError> {
    const std::string key = "Segmenter::" + std::string(name);
    const double v = json_read::number_or_nan(parameters, key);
    if (!std::isfinite(v) || v != std::trunc(v) || v < lo || v > static_cast<double>(kInt32Max)) {
      return pixel_input::fail(key + " must be a valid " + kind + " int32 value.");
    }
    return static_cast<std::uint64_t>(v);
  };
  auto max_iterations = integer("max_iterations", "positive", 1);
  if (!max_iterations) return std::unexpected(max_iterations.error());
  auto renumber = integer("num_iter_btwn_renum", "positive", 1);
  if (!renumber) return std::unexpected(renumber.error());
  auto minimum = integer("min_num_pixels", "nonnegative", 0);
  if (!minimum) return std::unexpected(minimum.error());
  s.max_iterations = *max_iterations;
  s.num_iter_btwn_renum = *renumber;
  s.min_num_pixels = static_cast<std::uint32_t>(*minimum);

  auto real = [&](std::string_view name, bool positive) -> std::expected<float, InputError> {
    const std::string key = "Segmenter::" + std::string(name);
    auto v = parameter(parameters, key);
    if (!v) return v;
    if (positive && *v == 0.0f) return pixel_input::fail(key + " must be positive.");
    return v;
  };
  auto lambda_pre = real("lambda_pre", false);
  if (!lambda_pre) return std::unexpected(lambda_pre.error());
  auto lambda_initial = real("lambda_initial", true);
  if (!lambda_initial) return std::unexpected(lambda_initial.error());
  auto lambda_final = real("lambda_final", true);
  if (!lambda_final) return std::unexpected(lambda_final.error());
  auto rise = real("rise_fraction", true);
  if (!rise) return std::unexpected(rise.error());
  s.lambda_pre = *lambda_pre;
  s.lambda_initial = *lambda_initial;
  s.lambda_final = *lambda_final;
  s.rise_fraction = *rise;
  s.is_anti_aliased = json_read::number_or_nan(parameters, "Shared::is_anti_aliased") == 1.0;
  return s;
}

float merge_cost(const std::array<float, 4>& sa, std::uint32_t na, const std::array<float, 4>& sb, std::uint32_t nb) {
  return region_merge_cost(sa.data(), sa[3], na, sb.data(), sb[3], nb);
}

std::expected<float, InputError> region_color_merge_cost(std::int64_t count_a, std::int64_t count_b,
                                                         std::span<const double, 8> sums) {
  const auto limit = static_cast<std::int64_t>(kInt32Max);
  if (count_a < 1 || count_a > limit || count_b < 1 || count_b > limit || count_a + count_b > limit) {
    return pixel_input::fail("Merge cost needs two positive int32 counts whose sum fits int32.");
  }
  std::array<float, 4> sa, sb;
  for (int c = 0; c < 8; ++c) {
    const std::optional<float> f = to_float(sums[c]);
    if (!f) return pixel_input::fail("Region sums must be finite float32 numbers.");
    (c < 4 ? sa[c] : sb[c - 4]) = *f;
  }
  return merge_cost(sa, static_cast<std::uint32_t>(count_a), sb, static_cast<std::uint32_t>(count_b));
}

std::expected<std::vector<std::int32_t>, InputError> initialize(const RasterView& raster, float lambda_pre,
                                                                const SegmentationCallback& callback, WorkPool* pool) {
  const std::uint64_t w = raster.width, h = raster.height, n = w * h;
  // Fresh labels start after the pixel indices; refuse a raster whose worst
  // case would not fit a label before anything is allocated.
  const std::uint64_t tiles = ((w + kTileSize - 1) / kTileSize) * ((h + kTileSize - 1) / kTileSize);
  if (tiles > kInt32Max / kLabelsPerTile || n + tiles * kLabelsPerTile > kInt32Max) {
    return pixel_input::fail("Segmentation needs a raster whose pre-merge labels fit int32 values.");
  }
  std::vector<std::int32_t> labels(n);
  for (std::uint64_t p = 0; p < n; ++p) labels[p] = static_cast<std::int32_t>(p);
  std::int64_t counter = static_cast<std::int64_t>(n);
  // Rows of tiles are measured a group at a time, one row per task, each
  // into its own list; the caller then reports and labels them in order, so
  // the labels and the reports are the same for every thread count. A group
  // is only as many rows as there are threads, which bounds the lists.
  const std::uint64_t tile_rows = (h + kTileSize - 1) / kTileSize;
  const std::size_t group = pool && pool->threads() > 1 ? pool->threads() : 1;
  std::vector<std::vector<Fill>> fills(std::min<std::uint64_t>(group, tile_rows));
  for (std::uint64_t first = 0; first < tile_rows; first += group) {
    const std::size_t rows = static_cast<std::size_t>(std::min<std::uint64_t>(group, tile_rows - first));
    auto measure = [&](std::size_t i) {
      TileContext{raster.pixels, w, h, static_cast<double>(lambda_pre), &fills[i]}.tile_row((first + i) * kTileSize);
    };
    if (rows > 1) {
      pool->run(rows, measure);
    } else {
      measure(0);
    }
    for (std::size_t i = 0; i < rows; ++i) {
      if (callback) {
        ProgressUpdate update;
        update.labels = std::span<const std::int32_t>(labels);
        // Since the report before, only the row of tiles above was labelled.
        if (const std::uint64_t row = first + i; row > 0)
          update.labels_changed_between =
              std::pair<std::size_t, std::size_t>((row - 1) * kTileSize * w, std::min(row * kTileSize, h) * w);
        auto r = callback(3, 0, half_percent((first + i) * kTileSize, h), update);
        if (!r) return std::unexpected(r.error());
      }
      for (const Fill& f : fills[i]) {
        // A block wholly outside the raster (a quarter of an edge tile)
        // still takes its label: numbering has always counted it.
        const auto label = static_cast<std::int32_t>(counter++);
        if (f.x >= w) continue;
        const std::uint64_t x_end = std::min<std::uint64_t>(f.x + f.size, w);
        const std::uint64_t y_end = std::min<std::uint64_t>(f.y + f.size, h);
        for (std::uint64_t yy = f.y; yy < y_end; ++yy) {
          std::fill(labels.begin() + static_cast<std::ptrdiff_t>(yy * w + f.x),
                    labels.begin() + static_cast<std::ptrdiff_t>(yy * w + x_end), label);
        }
      }
    }
  }
  return labels;
}

std::expected<std::vector<std::int32_t>, InputError> initialize_regions(std::uint64_t width, std::uint64_t height,
                                                                        std::span<const std::uint8_t> bytes,
                                                                        double threshold) {
  auto raster = region_data::read_raster_input(width, height, bytes);
  if (!raster) return std::unexpected(raster.error());
  auto t = nonnegative("Region threshold", threshold);
  if (!t) return std::unexpected(t.error());
  return initialize(*raster, *t, {});
}

namespace {

// The callback that writes each minimum region size a report carries into
// the request's parameters before passing the report on; none without one.
SegmentationCallback writing_minimum(Json& parameters, const SegmentationCallback& callback) {
  if (!callback) return {};
  return [&parameters, &callback](std::int32_t stage, std::int32_t step, std::int32_t percent,
                                  const ProgressUpdate& update) {
    if (update.minimum_pixels) parameters["Segmenter::min_num_pixels"] = *update.minimum_pixels;
    return callback(stage, step, percent, update);
  };
}

}  // namespace

std::expected<std::pair<RegionOptimizer, float>, InputError> run_base(const RasterView& raster,
                                                                      const SegmenterSettings& s, bool diagonal,
                                                                      Json& parameters,
                                                                      const SegmentationCallback& callback,
                                                                      std::shared_ptr<WorkPool> pool) {
  return run_base(raster, s, diagonal, writing_minimum(parameters, callback), std::move(pool));
}

std::expected<std::pair<RegionOptimizer, float>, InputError> run_base(const RasterView& raster,
                                                                      const SegmenterSettings& s, bool diagonal,
                                                                      const SegmentationCallback& callback,
                                                                      std::shared_ptr<WorkPool> pool) {
  auto labels = initialize(raster, s.lambda_pre, callback, pool.get());
  if (!labels) return std::unexpected(labels.error());
  auto made = RegionOptimizer::owned(raster.pixels, raster.width, raster.height, std::move(*labels), s.lambda_final,
                                     s.min_num_pixels, std::nullopt);
  if (!made) return std::unexpected(made.error());
  RegionOptimizer o = std::move(*made);
  o.set_work_pool(std::move(pool));

  const float factor = static_cast<float>(
      std::exp(std::log(static_cast<double>(s.lambda_final) / static_cast<double>(s.lambda_initial)) /
               (static_cast<double>(s.rise_fraction) * static_cast<double>(s.max_iterations))));
  float lambda = s.lambda_initial;

  for (std::uint64_t j = 0; j < s.max_iterations; ++j) {
    if (callback) {
      ProgressUpdate update;
      if (diagonal) update.minimum_pixels = 0;
      update.labels = o.raw_labels();
      auto r = callback(3, 1, half_percent(j, s.max_iterations), update);
      if (!r) return std::unexpected(r.error());
    }
    auto pass = o.iterate(lambda, PassMode::Adjacent, diagonal ? std::uint64_t{0} : std::uint64_t{s.min_num_pixels});
    if (!pass) return std::unexpected(pass.error());
    if ((j + 1) % s.num_iter_btwn_renum == 0) o.rebuild();
    const float next = lambda * factor;
    lambda = s.lambda_final < next ? s.lambda_final : next;
  }

  if (diagonal) {
    auto pass = o.iterate(lambda, PassMode::Diagonal, std::uint64_t{0});
    if (!pass) return std::unexpected(pass.error());
    o.repair_diagonal_contacts();
    if (callback) {
      ProgressUpdate update;
      update.minimum_pixels = s.min_num_pixels;
      update.labels = o.raw_labels();
      auto r = callback(3, 2, 0, update);
      if (!r) return std::unexpected(r.error());
    }
  } else if (callback) {
    ProgressUpdate update;
    update.labels = o.raw_labels();
    auto r = callback(3, 2, 0, update);
    if (!r) return std::unexpected(r.error());
  }

  o.rebuild();
  if (s.min_num_pixels != 0) {
    auto pass = o.iterate(lambda, PassMode::MinimumPixels, std::nullopt);
    if (!pass) return std::unexpected(pass.error());
    o.rebuild();
  }
  if (callback) {
    ProgressUpdate update;
    update.labels = o.raw_labels();
    auto r = callback(3, 3, 0, update);
    if (!r) return std::unexpected(r.error());
  }
  return std::pair<RegionOptimizer, float>(std::move(o), lambda);
}

std::expected<RegionSnapshot, InputError> presegment_regions(std::uint64_t width, std::uint64_t height,
                                                             std::span<const std::uint8_t> bytes,
                                                             const Json& parameters) {
  auto s = settings(parameters);
  if (!s) return std::unexpected(s.error());
  auto raster = region_data::read_raster_input(width, height, bytes);
  if (!raster) return std::unexpected(raster.error());
  auto base = run_base(*raster, *s, false, {});
  if (!base) return std::unexpected(base.error());
  return std::move(base->first).snapshot();
}

std::expected<void, InputError> publish(const SegmentationCallback& callback, std::int32_t stage, std::int32_t step,
                                        std::int32_t percent, const ProgressUpdate& update) {
  if (!callback) return {};
  return callback(stage, step, percent, update);
}

std::expected<void, InputError> validate_palette(std::span<const float> palette) {
  if (palette.empty() || palette.size() % 4 != 0) {
    return pixel_input::fail("Palette must contain four normalized BGRA channels per color.");
  }
  for (float v : palette) {
    if (!std::isfinite(v) || v < 0.0f || v > 1.0f)
      return pixel_input::fail("Palette channels must be finite numbers from 0 to 1.");
  }
  return {};
}

std::expected<SegmentResult, InputError> finish(RegionOptimizer optimizer, std::vector<float> palette, float lambda,
                                                const SegmentationCallback& callback) {
  if (callback) {
    auto r = optimizer.publish(callback, 6, -1, std::span<const float>(palette));
    if (!r) return std::unexpected(r.error());
  }
  if (optimizer.minimum_pixels() != 0) {
    auto pass = optimizer.iterate(lambda, PassMode::MinimumPixels, std::nullopt);
    if (!pass) return std::unexpected(pass.error());
    optimizer.rebuild();
  }
  RegionSnapshot s = std::move(optimizer).snapshot();
  SegmentResult result{std::move(s.labels), std::move(s.counts), std::move(s.sums), std::move(palette),
                       std::move(s.color_indices)};
  if (callback) {
    ProgressUpdate update;
    update.labels = std::span<const std::int32_t>(result.labels);
    update.counts = std::span<const std::int32_t>(result.counts);
    update.palette = std::span<const float>(result.palette);
    update.color_indices = std::span<const std::int32_t>(result.color_indices);
    auto r = callback(6, -2, 0, update);
    if (!r) return std::unexpected(r.error());
  }
  return result;
}

namespace {

// Aliased images with a given palette: nearest colours, repaired at diagonal
// contacts; their connected components are the regions.
std::expected<SegmentResult, InputError> segment_palette_path(const RasterView& raster, const SegmenterSettings& s,
                                                              const std::vector<float>& palette,
                                                              const SegmentationCallback& callback,
                                                              const std::shared_ptr<WorkPool>& pool) {
  const std::uint64_t n = raster.width * raster.height;
  std::vector<std::int32_t> colors(n, 0);
  quillory::palette::assign_indices(raster.pixels, palette, colors, pool.get());
  auto report = [&](std::int32_t step, std::optional<std::span<const std::int32_t>> labels) {
    ProgressUpdate update;
    update.labels = labels;
    return callback(2, step, 0, update);
  };
  if (callback) {
    auto r = report(0, colors);
    if (!r) return std::unexpected(r.error());
    auto components = RegionOptimizer::owned(raster.pixels, raster.width, raster.height, colors, s.lambda_final,
                                             s.min_num_pixels, palette);
    if (!components) return std::unexpected(components.error());
    r = report(1, components->raw_labels());
    if (!r) return std::unexpected(r.error());
    r = report(2, colors);
    if (!r) return std::unexpected(r.error());
  }
  auto repaired = region_data::repair_diagonal_map(raster.width, raster.height, raster.pixels, colors);
  if (!repaired) return std::unexpected(repaired.error());
  if (callback) {
    auto r = report(3, colors);
    if (!r) return std::unexpected(r.error());
    r = report(4, std::nullopt);
    if (!r) return std::unexpected(r.error());
  }
  auto optimizer = RegionOptimizer::owned(raster.pixels, raster.width, raster.height, std::move(colors), s.lambda_final,
                                          s.min_num_pixels, palette);
  if (!optimizer) return std::unexpected(optimizer.error());
  optimizer->set_work_pool(pool);
  return finish(std::move(*optimizer), palette, s.lambda_final, callback);
}

// Aliased images without a palette: the base run, then region means as the palette.
std::expected<SegmentResult, InputError> segment_base_path(const RasterView& raster, const SegmenterSettings& s,
                                                           const SegmentationCallback& callback,
                                                           const std::shared_ptr<WorkPool>& pool) {
  const bool diagonal = s.use_over_seg_diag_extr;
  auto base = run_base(raster, s, diagonal, callback, pool);
  if (!base) return std::unexpected(base.error());
  RegionOptimizer optimizer = std::move(base->first);
  if (diagonal && callback) {
    const std::uint64_t regions = optimizer.region_slots();
    const std::uint64_t reports = (regions + 3) / 4;
    for (std::uint64_t i = 0; i < reports; ++i) {
      const std::int32_t percent =
          regions >= 2 ? saturating_cast<std::int32_t>(
                             std::trunc(200.0 * static_cast<double>(i) / static_cast<double>(regions - 1) + 0.5))
                       : 0;
      ProgressUpdate update;
      update.labels = optimizer.raw_labels();
      update.labels_unchanged = i > 0;
      auto r = callback(3, 4, percent, update);
      if (!r) return std::unexpected(r.error());
    }
  }
  auto palette = optimizer.project_palette(diagonal);
  if (!palette) return std::unexpected(palette.error());
  return finish(std::move(optimizer), std::move(*palette), base->second, callback);
}

// Anti-aliased images: the base run without the eight-neighbour pass, then
// the subpixel model, whose colours become the final regions.
std::expected<SegmentResult, InputError> segment_anti_aliased_path(const RasterView& raster, const RasterView& second,
                                                                   const SegmenterSettings& s,
                                                                   const SubpixelParameters& parameters,
                                                                   const std::optional<std::vector<float>>& palette,
                                                                   const SegmentationCallback& callback,
                                                                   const std::shared_ptr<WorkPool>& pool) {
  // Only the base labels go on: the base optimiser and its working memory
  // are let go before the subpixel stage, which is this path's peak.
  std::vector<std::int32_t> labels;
  {
    auto base = run_base(raster, s, false, callback, pool);
    if (!base) return std::unexpected(base.error());
    labels = std::move(base->first).labels();
  }
  auto state = subpixel::segment_subpixel_state(raster, second, std::move(labels), parameters, palette, callback, pool);
  if (!state) return std::unexpected(state.error());
  TransferredPalette transferred = subpixel::transfer_subpixel_palette(*state, palette);
  auto optimizer =
      RegionOptimizer::owned(raster.pixels, raster.width, raster.height, std::move(transferred.pixel_indices),
                             s.lambda_final, s.min_num_pixels, transferred.palette);
  if (!optimizer) return std::unexpected(optimizer.error());
  optimizer->set_work_pool(pool);
  auto published = optimizer->publish(callback, 4, -2, std::span<const float>(transferred.palette));
  if (!published) return std::unexpected(published.error());
  return finish(std::move(*optimizer), std::move(transferred.palette), s.lambda_final, callback);
}

}  // namespace

std::expected<SegmentResult, InputError> segment_with_parameters(
    std::span<const std::uint8_t> bytes, std::uint64_t width, std::uint64_t height, const RasterView& second_raster,
    const SegmentationParameters& resolved, const std::optional<std::vector<float>>& palette,
    const SegmentationCallback& callback, std::uint32_t threads) {
  auto raster = region_data::read_raster_input(width, height, bytes);
  if (!raster) return std::unexpected(raster.error());
  if (!resolved.segmenter) return std::unexpected(resolved.segmenter.error());
  const SegmenterSettings& s = *resolved.segmenter;
  if (palette) {
    auto valid = validate_palette(*palette);
    if (!valid) return std::unexpected(valid.error());
  }
  if (!resolved.anti_alias_known) return pixel_input::fail("Shared::is_anti_aliased must be 0 or 1.");
  std::shared_ptr<WorkPool> pool;
  if (threads != 1 && width * height >= kPoolMinimumPixels) pool = std::make_shared<WorkPool>(threads);
  if (s.is_anti_aliased) {
    return segment_anti_aliased_path(*raster, second_raster, s, resolved.subpixel, palette, callback, pool);
  }
  if (palette) return segment_palette_path(*raster, s, *palette, callback, pool);
  return segment_base_path(*raster, s, callback, pool);
}

std::expected<SegmentResult, InputError> segment_with_moments(
    std::span<const std::uint8_t> bytes, std::uint64_t width, std::uint64_t height,
    std::span<const std::uint8_t> second_raster, Json& parameters, const std::optional<std::vector<float>>& palette,
    const SegmentationCallback& callback, std::uint32_t threads) {
  // Bytes alone only tell the size when they match the raster; otherwise the
  // shadow stage refuses the second raster instead of guessing its width.
  const bool same = second_raster.size() == bytes.size();
  const RasterView second{second_raster, same ? width : 0, same ? height : 0};
  return segment_with_moments(bytes, width, height, second, parameters, palette, callback, threads);
}

std::expected<SegmentResult, InputError> segment_with_moments(std::span<const std::uint8_t> bytes, std::uint64_t width,
                                                              std::uint64_t height, const RasterView& second_raster,
                                                              Json& parameters,
                                                              const std::optional<std::vector<float>>& palette,
                                                              const SegmentationCallback& callback,
                                                              std::uint32_t threads) {
  const SegmentationParameters resolved = SegmentationParameters::from_json(parameters);
  return segment_with_parameters(bytes, width, height, second_raster, resolved, palette,
                                 writing_minimum(parameters, callback), threads);
}

std::expected<SegmentResult, InputError> segment(std::span<const std::uint8_t> bytes, std::uint64_t width,
                                                 std::uint64_t height, const Json& parameters,
                                                 const std::optional<std::vector<float>>& palette,
                                                 std::uint32_t threads) {
  // Without a callback nothing is written back, so the parameters need no copy.
  return segment_with_parameters(bytes, width, height, RasterView{bytes, width, height},
                                 SegmentationParameters::from_json(parameters), palette, {}, threads);
}

std::expected<SegmentResult, InputError> segment_unweighted(std::span<const std::uint8_t> bytes, std::uint64_t width,
                                                            std::uint64_t height, const Json& parameters,
                                                            const std::optional<std::vector<float>>& palette,
                                                            std::uint32_t threads) {
  if (json_read::number_or_nan(parameters, "Shared::is_anti_aliased") != 0.0) {
    return pixel_input::fail("segmentUnweighted requires anti-aliasing disabled.");
  }
  return segment(bytes, width, height, parameters, palette, threads);
}

}  // namespace segmentation
}  // namespace quillory
