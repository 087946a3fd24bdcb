#include "engine/smooth/image_measurement_kernel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/core/broken_invariant.h"
#include "engine/exact/arctangent.h"

namespace quillory::image_measurement_kernel {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
constexpr double kSumTolerance = 0.001;
// Fragment points are linked by 32-bit indices.
constexpr std::size_t kMaxFragmentPoints = 2147483647;

constexpr std::string_view kScratchOverflow = "Image fragment scratch access exceeds the original 128-byte record.";

// The walk rounds coordinates to whole numbers several times an edge. Without a
// rounding instruction (SSE4.1) std::floor is a long sequence; below 2^52 a
// truncation to 64 bits and back is exact and costs two conversions, and
// from 2^52 on every double is whole. With it (kRound, in a function built
// for it) the rounding is one instruction, with the same results.
template <bool kRound>
[[gnu::always_inline]] inline bool integral(double v) {
  if constexpr (kRound) return std::trunc(v) == v;  // NaN is not whole, an infinity is
  if (!(std::fabs(v) < 0x1p52)) return std::fabs(v) >= 0x1p52;
  return static_cast<double>(static_cast<std::int64_t>(v)) == v;
}

// std::floor(v), but for the sign of a zero without kRound (-0.0 comes out as
// +0.0): every caller adds or subtracts one or takes the cell, which no
// zero's sign changes.
template <bool kRound>
[[gnu::always_inline]] inline double floor_of(double v) {
  if constexpr (kRound) return std::floor(v);
  if (!(std::fabs(v) < 0x1p52)) return v;
  const double t = static_cast<double>(static_cast<std::int64_t>(v));
  return t > v ? t - 1 : t;
}

// A grid coordinate as a pixel index; values far outside the image map to -1
// so that they are dropped without an out-of-range conversion.
std::int64_t cell(double v) {
  if (!(v >= -1.0 && v <= 4294967296.0)) return -1;
  return static_cast<std::int64_t>(v);
}

// A pixel's predicted colour minus its actual one, and their squared
// distance, the pixel's energy. Inline: the passes over every pixel use them.
// Channel by channel, spelt out: as a loop the compiler keeps it a loop and
// sends the residuals through memory before it squares them.
[[gnu::always_inline]] inline float residual_of(const float* predicted, const std::uint8_t* bytes, std::size_t c) {
  return predicted[c] + static_cast<float>(bytes[c]) * -kByteToUnit;
}

[[gnu::always_inline]] inline std::array<float, 4> residuals_of(const float* predicted, const std::uint8_t* bytes) {
  return {residual_of(predicted, bytes, 0), residual_of(predicted, bytes, 1), residual_of(predicted, bytes, 2),
          residual_of(predicted, bytes, 3)};
}

[[gnu::always_inline]] inline double squared_residual(const float* predicted, const std::uint8_t* bytes) {
#if defined(__SSE2__)
  // The same operations four channels at a time: the energy sum works it
  // out for every pixel of the image at each evaluation, and one channel at
  // a time goes through memory.
  std::int32_t word;
  std::memcpy(&word, bytes, sizeof word);
  const __m128i zero = _mm_setzero_si128();
  const __m128i channels = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
  const __m128 r =
      _mm_add_ps(_mm_loadu_ps(predicted), _mm_mul_ps(_mm_cvtepi32_ps(channels), _mm_set1_ps(-kByteToUnit)));
  const __m128d bg = _mm_cvtps_pd(r), ra = _mm_cvtps_pd(_mm_movehl_ps(r, r));
  const __m128d bg2 = _mm_mul_pd(bg, bg), ra2 = _mm_mul_pd(ra, ra);
  const __m128d sum =
      _mm_add_sd(_mm_add_sd(_mm_add_sd(bg2, _mm_unpackhi_pd(bg2, bg2)), ra2), _mm_unpackhi_pd(ra2, ra2));
  return _mm_cvtsd_f64(sum);
#else
  const double b = residual_of(predicted, bytes, 0), g = residual_of(predicted, bytes, 1);
  const double red = residual_of(predicted, bytes, 2), a = residual_of(predicted, bytes, 3);
  return ((b * b + g * g) + red * red) + a * a;
#endif
}

// The squared residuals of two pixels side by side (bytes holds both
// pixels' channels), each worked out exactly as squared_residual works out
// one: the energy sum on one thread takes them two at a time.
[[gnu::always_inline]] inline std::pair<double, double> squared_residuals(const float* first, const float* second,
                                                                          const std::uint8_t* bytes) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i halves = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)), zero);
  const __m128 scale = _mm_set1_ps(-kByteToUnit);
  const __m128 r0 =
      _mm_add_ps(_mm_loadu_ps(first), _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(halves, zero)), scale));
  const __m128 r1 =
      _mm_add_ps(_mm_loadu_ps(second), _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(halves, zero)), scale));
  const __m128d bg0 = _mm_cvtps_pd(r0), ra0 = _mm_cvtps_pd(_mm_movehl_ps(r0, r0));
  const __m128d bg1 = _mm_cvtps_pd(r1), ra1 = _mm_cvtps_pd(_mm_movehl_ps(r1, r1));
  const __m128d bg0s = _mm_mul_pd(bg0, bg0), ra0s = _mm_mul_pd(ra0, ra0);
  const __m128d bg1s = _mm_mul_pd(bg1, bg1), ra1s = _mm_mul_pd(ra1, ra1);
  // Lane k holds pixel k's ((b² + g²) + r²) + a².
  const __m128d sums = _mm_add_pd(
      _mm_add_pd(_mm_add_pd(_mm_unpacklo_pd(bg0s, bg1s), _mm_unpackhi_pd(bg0s, bg1s)), _mm_unpacklo_pd(ra0s, ra1s)),
      _mm_unpackhi_pd(ra0s, ra1s));
  return {_mm_cvtsd_f64(sums), _mm_cvtsd_f64(_mm_unpackhi_pd(sums, sums))};
#else
  return {squared_residual(first, bytes), squared_residual(second, bytes + 4)};
#endif
}

// Point layouts are rewritten whole on every evaluation: growing only (and
// never shrinking) keeps the points from being value-initialised each time
// just to be overwritten. Entries past the layout are never linked to. A
// layout that must grow holds only dead points, so it is released before its
// replacement is made: resizing would copy them over, hold both blocks at
// once and double the block. The sixty-fourth to spare keeps a layout that
// creeps up from one evaluation to the next from being made again each time;
// the point counts creep far less than that (a megapixel trace makes its
// layouts again a handful of times in some 1500 evaluations), and a larger
// spare sits in both layouts at the stage's highest point.
void grow(std::vector<FragmentPoint>& points, std::size_t size) {
  if (points.size() >= size) return;
  points = std::vector<FragmentPoint>();
  points.resize(size + size / 64);
}

// Stores that last from one evaluation to the next (one record per pixel
// ever touched, or per pixel touched now) grow by an eighth and never
// shrink: a doubled store would hold up to twice the records it needs.
template <class Record>
void keep_growing(std::vector<Record>& records, std::size_t size, const Record& value) {
  if (size > records.capacity()) records.reserve(size + size / 8);
  records.resize(size, value);
}

// Frees storage taken with operator new for records that are written
// before they are read, and so are never made.
struct Unmade {
  void operator()(void* records) const { ::operator delete(records); }
};

// Where a point of pixel (column, row) lies along the square's perimeter,
// clockwise from the top-left corner, or -1 for a point inside it. A
// point on a vertical side has its column's x or the next; one on a
// horizontal side, its row's y or the next.
double perimeter_position(std::int64_t column, std::int64_t row, std::uint32_t flags, double x, double y) {
  if ((flags & kOnPerimeter) == 0) return -1;
  const double i = static_cast<double>(column), j = static_cast<double>(row);
  if (flags & kVerticalLine) return x != i ? 1.0 + (y - j) : 4.0 + (j - y);
  return y != j ? 3.0 + (i - x) : x - i;
}

}  // namespace

// ------------------------------------------------------------------ scratch

std::unexpected<InputError> PixelFragmentScratch::overflow() { return pixel_input::fail(kScratchOverflow); }

int PixelFragmentScratch::find(std::int32_t region) const {
  for (int i = 0; i < std::min<std::int32_t>(count_, kCapacity); ++i) {
    if (ids_[i] == region) return i;
  }
  return -1;
}

// ------------------------------------------------------------------- kernel

ImageKernel::ImageKernel(std::int64_t width, std::int64_t height, std::span<const std::uint8_t> bgra,
                         std::size_t node_count, std::vector<KernelRegion> regions, std::vector<std::uint32_t> labels)
    : width_(width),
      height_(height),
      bgra_(bgra),
      node_count_(node_count),
      regions_(std::move(regions)),
      colour_of_(std::move(labels)) {
  const auto pixels = static_cast<std::size_t>(width_ * height_);
  check_invariant(width_ > 0 && height_ > 0 && bgra_.size() == pixels * 4 && colour_of_.size() == pixels,
                  "image kernel buffers match its dimensions");
  check_invariant(regions_.size() <= std::numeric_limits<std::uint32_t>::max(), "image kernel regions fit 32 bits");
  for (const std::uint32_t region : colour_of_)
    check_invariant(region < regions_.size(), "image kernel labels name its regions");
  colours_.reserve(regions_.size());
  for (const KernelRegion& region : regions_) colours_.push_back(region.color);
  // The walk lists pixels in 32 bits; decoded images stay far below that.
  check_invariant(pixels <= std::numeric_limits<std::uint32_t>::max(), "image kernel pixels fit 32-bit indices");
  check_invariant(width_ <= kMaxImageSide && height_ <= kMaxImageSide,
                  "image kernel pixel corners fit single precision");
  // The contours never change: the walk's numbering of their edges and the
  // turning's storage (a step per edge and the closing one) are fixed.
  first_edge_.resize(regions_.size() + 1, 0);
  turning_failed_.resize(regions_.size(), 0);
  for (std::size_t r = 0; r < regions_.size(); ++r) {
    first_edge_[r + 1] = first_edge_[r] + regions_[r].contour.size();
    // A region without edges has no turn at all; the walk sets every other
    // region's failure afresh each time.
    turning_failed_[r] = regions_[r].contour.empty() ? 1 : 0;
  }
  turning_.resize(first_edge_.back() + regions_.size());
}

[[gnu::always_inline]] inline void ImageKernel::fetch_ahead(std::size_t k, unsigned records) const {
  if (k + kFetchAhead >= touched_.size()) return;
  const std::size_t p = touched_[k + kFetchAhead];
  if (records & kFetchList) {
    // A list lies at its pixel's place: the place is asked for further ahead.
    if (k + 2 * kFetchAhead < touched_.size()) __builtin_prefetch(&colour_of_[touched_[k + 2 * kFetchAhead]]);
    __builtin_prefetch(&list_of(p));
  }
  if (records & kFetchColours) {
    __builtin_prefetch(&colour_of_[p]);
    __builtin_prefetch(&bgra_[4 * p]);
  }
  if (records & kFetchOwnColour) {
    __builtin_prefetch(&colours_[colour_of_[touched_[k + kFetchAhead / 2]]]);
  }
  if (records & kFetchFragments) {
    // Its list and status lie at its colour's place, which the colours'
    // fetch asked for before.
    const std::size_t half = touched_[k + kFetchAhead / 2];
    __builtin_prefetch(&list_of(half), 1);
    __builtin_prefetch(&status_of(half), 1);
  }
}

[[gnu::always_inline]] inline void ImageKernel::make_point(std::uint64_t region, std::int32_t edge, std::uint32_t flags,
                                                           double x, double y, double perimeter, FragmentPoint& p) {
  p.region = static_cast<std::uint32_t>(region);
  p.set_position(x, y);
  p.flags = flags;
  p.edge = edge;
  p.perimeter = static_cast<float>(perimeter);  // -1 inside the square: the place may hold an earlier point
}

// Bit k: whether counts[k] is not zero, for k = 0 .. 63.
[[gnu::always_inline]] inline std::uint64_t nonzero_bits(const std::uint32_t* counts) {
  std::uint64_t bits = 0;
#if defined(__SSE2__)
  // Sixteen counts at a time, narrowed to bytes: signed saturation keeps
  // every count that is not zero from becoming zero.
  const __m128i zero = _mm_setzero_si128();
  for (int k = 0; k < 64; k += 16) {
    const auto* const at = reinterpret_cast<const __m128i*>(counts + k);
    const __m128i low = _mm_packs_epi32(_mm_loadu_si128(at), _mm_loadu_si128(at + 1));
    const __m128i high = _mm_packs_epi32(_mm_loadu_si128(at + 2), _mm_loadu_si128(at + 3));
    const auto zeros = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_packs_epi16(low, high), zero)));
    bits |= static_cast<std::uint64_t>(~zeros & 0xffff) << k;
  }
#else
  for (int k = 0; k < 64; ++k) bits |= static_cast<std::uint64_t>(counts[k] != 0) << k;
#endif
  return bits;
}

// group_points moves each band's points through a buffer of the band's
// size, and as many bands are grouped at once as there are threads: with
// eight bands a thread (and sixteen at the least) the buffers in use hold an
// eighth of the points at most, a sixteenth on one thread. A band is also
// cut small enough for its walked points to hold their places in it.
void ImageKernel::set_bands(std::size_t threads) {
  const auto pixels = static_cast<std::size_t>(width_ * height_);
  std::size_t bands = std::max({std::size_t{16}, 8 * threads, pixels / (kMaxBandPixels / 2) + 1});
  bands = std::max<std::size_t>(1, std::min(bands, pixels));
  // The image and the pool stay as they are between evaluations: the bands
  // and their word table are made once for each band count.
  if (band_edges_.size() == bands + 1) return;
  // Bands start on whole words of the touched-pixel bits, so that no two
  // owners write one word.
  band_edges_.resize(bands + 1);
  for (std::size_t t = 0; t < bands; ++t) band_edges_[t] = (t * pixels / bands) & ~std::size_t{63};
  band_edges_[bands] = pixels;
  // As bands start on whole words, each word of pixels lies in one band:
  // the walk looks a point's band up by its word, at every point.
  check_invariant(bands <= std::numeric_limits<std::uint16_t>::max(), "image kernel bands fit 16-bit numbers");
  band_of_word_.resize((pixels + 63) / 64);
  for (std::size_t t = 0; t < bands; ++t) {
    for (std::size_t word = band_edges_[t] / 64; word < (band_edges_[t + 1] + 63) / 64; ++word)
      band_of_word_[word] = static_cast<std::uint16_t>(t);
  }
}

// Inline: the walk asks it for every point.
[[gnu::always_inline]] inline std::size_t ImageKernel::band_of(std::size_t pixel) const {
  return band_of_word_[pixel / 64];
}

// The walk lists every point under its pixel's band (one list per chunk of
// regions and band), so each owner reads only its own band's lists, chunk
// after chunk: a pixel's points land in walk order, the owners' sorted
// touched pixels join into one sorted list, and no two owners write the
// same record. A band's chains take the place of its walked points, which
// are read into a buffer of the band's size first.
//
// The walked points are the largest thing grouping reads: they are read
// once where the walk left them, to count them pixel by pixel as they are
// copied into the buffer, and once more from the buffer, in one stretch, to
// be moved to their chains. The counts are kept by the band's pixel, in a
// table of the band's size, so that neither reading has to wait for the
// pixels' places, which only the bands together settle. The chains of
// pixels that already have a place are given it at once; those of pixels
// touched for the first time are kept in the band's spare points until
// their places are settled.
void ImageKernel::group_points() {
  const std::size_t bands = band_edges_.size() - 1;
  const std::size_t chunks = walked_.size() / bands;
  // What each band walked, as the walk's chunks added it up.
  std::size_t total = 0;
  for (const std::size_t count : band_walked_) total += count;
  const auto pixels = static_cast<std::size_t>(width_ * height_);
  touched_bits_.resize((pixels + 63) / 64, 0);
  const auto on_owners = [&](const std::function<void(std::size_t)>& work) {
    if (bands == 1 || !pool_ || total < kPixelsPerChunk) {
      for (std::size_t t = 0; t < bands; ++t) work(t);
    } else {
      pool_->run(bands, work);
    }
  };
  FragmentPoint* const points = points_.data();
  const auto words_of = [&](std::size_t t) { return std::pair{band_edges_[t] / 64, (band_edges_[t + 1] + 63) / 64}; };
  // The count tables, one for each owner at work at a time: each is all
  // zeros between owners (an owner clears the entries it touched), so none
  // is filled anew for a band, whose touched pixels are a few of its own.
  // Whole words of them, as the bits are read off them. They go once the
  // points are grouped: kept, they would add to the evaluation's highest
  // point for the little it costs to fill one per owner again.
  std::size_t widest = 0;
  for (std::size_t t = 0; t < bands; ++t)
    widest = std::max(widest, (band_edges_[t + 1] - band_edges_[t] + 63) & ~std::size_t{63});
  std::vector<std::vector<std::uint32_t>> count_tables;
  count_tables.reserve(pool_ ? pool_->threads() : 1);
  std::mutex tables_lock;
  std::vector<std::uint32_t*> free_tables;
  const auto take_table = [&] {
    const std::lock_guard lock(tables_lock);
    if (free_tables.empty()) return count_tables.emplace_back(widest, 0).data();
    std::uint32_t* const table = free_tables.back();
    free_tables.pop_back();
    return table;
  };
  const auto give_back = [&](std::uint32_t* table) {
    const std::lock_guard lock(tables_lock);
    free_tables.push_back(table);
  };
  // first_touched[t + 1] holds the touched pixels of band t until it
  // becomes a running sum, and first_fresh[t + 1] those of them touched for
  // the first time likewise.
  std::vector<std::size_t> first_touched(bands + 1, 0);
  std::vector<std::size_t> first_fresh(bands + 1, 0);
  // Per band: whether its fresh pixels' chain starts are in its spare
  // points, or are to be read off the chain ends.
  std::vector<std::uint8_t> starts_spared(bands, 0);
  // Per band, its touched pixels in order, until they join the list.
  std::vector<std::unique_ptr<std::uint32_t[]>> band_touched(bands);
  on_owners([&](std::size_t t) {
    const std::size_t count = band_walked_[t];
    // Every point of the buffer is written before it is read, so none is
    // made first: a point's default values would be stored for nothing.
    // Taken before the count table, which always goes back cleared.
    const std::unique_ptr<FragmentPoint, Unmade> walked(
        static_cast<FragmentPoint*>(::operator new(count * sizeof(FragmentPoint))));
    // Per pixel of the band, its point count, then the next free place of
    // its chain (counted from the band's first point), then its chain's end.
    std::uint32_t* const slots = take_table();
    FragmentPoint* copied = walked.get();
    const auto count_and_copy = [&](const FragmentPoint* from, std::size_t n) {
      for (std::size_t k = 0; k < n; ++k) {
        ++slots[from[k].flags >> kBandPixelShift];
        copied[k] = from[k];
      }
      copied += n;
    };
    for (std::size_t c = 0; c < chunks; ++c) {
      WalkedPoints& w = walked_[c * bands + t];
      const std::size_t kept = std::min(w.count, w.room);
      count_and_copy(points + w.begin, kept);
      count_and_copy(w.spilled.data(), w.count - kept);
      // The walk's spills go as well: kept, they would stay beside the
      // grouped chains until the next walk, through the gradient.
      if (w.spilled.capacity() != 0) w.spilled = std::vector<FragmentPoint>();
    }
    // The touched pixels' bits, read off the counts word by word (setting
    // a point's bit as it is counted would wait, point after point, for
    // the store of the last one's, which mostly lies in the same word),
    // then the pixels in order, read off the bits once for every pass.
    const std::size_t band_first = band_edges_[t];
    const auto [first_word, end_word] = words_of(t);
    std::size_t touched = 0;
    for (std::size_t word = first_word; word < end_word; ++word) {
      const std::uint64_t bits = nonzero_bits(slots + 64 * (word - first_word));
      touched_bits_[word] = bits;
      touched += static_cast<std::size_t>(std::popcount(bits));
    }
    first_touched[t + 1] = touched;
    try {
      band_touched[t] = std::make_unique_for_overwrite<std::uint32_t[]>(touched);
    } catch (...) {
      std::fill_n(slots, widest, 0);
      give_back(slots);
      throw;
    }
    std::uint32_t* const pixels_of_band = band_touched[t].get();
    // As each pixel is listed, its count becomes its chain's start, which a
    // pixel with a place takes at once.
    const auto first = static_cast<std::int32_t>(band_room_[t]);
    std::uint32_t offset = 0;
    std::size_t fresh = 0;
    for (std::size_t word = first_word, next = 0; word < end_word; ++word) {
      for (std::uint64_t bits = touched_bits_[word]; bits != 0; bits &= bits - 1) {
        const std::size_t pixel = 64 * word + static_cast<std::size_t>(std::countr_zero(bits));
        pixels_of_band[next++] = static_cast<std::uint32_t>(pixel);
        const std::uint32_t start = offset;
        offset += std::exchange(slots[pixel - band_first], start);
        if (has_own_colour(pixel)) {
          list_of(pixel) = first + static_cast<std::int32_t>(start);
        } else {
          ++fresh;
        }
      }
    }
    first_fresh[t + 1] = fresh;
    FragmentPoint* const chains = points + band_room_[t];
    // A point's flags and edge, read as one word.
    constexpr std::size_t kTail = offsetof(FragmentPoint, flags);
    static_assert(offsetof(FragmentPoint, edge) == kTail + sizeof(std::uint32_t) &&
                  sizeof(FragmentPoint) == kTail + sizeof(std::uint64_t));
    constexpr std::uint64_t kPixelBits = ~((std::uint64_t{1} << kBandPixelShift) - 1) & 0xffffffff;
    constexpr std::uint64_t kTailKept = ~(std::endian::native == std::endian::little ? kPixelBits : kPixelBits << 32);
    for (std::size_t k = 0; k < count; ++k) {
      const auto* const from = reinterpret_cast<const std::byte*>(walked.get() + k);
      auto* const to = reinterpret_cast<std::byte*>(chains + slots[walked.get()[k].flags >> kBandPixelShift]++);
      // The position, region and perimeter in one store, the flags (less
      // the band's pixel) and edge in another: a store per field would
      // queue three times as many stores behind the misses of the
      // scattered places.
      std::memcpy(to, from, kTail);
      std::uint64_t tail = 0;
      std::memcpy(&tail, from + kTail, sizeof tail);
      tail &= kTailKept;
      std::memcpy(to + kTail, &tail, sizeof tail);
    }
    // Each pixel's number is now its chain's end, where the next one's
    // begins: it is marked and its table entry cleared. The fresh pixels'
    // chain starts go, in order, in the spare points past the band's
    // chains, when they fit.
    const std::size_t spare = (band_room_[t + 1] - band_room_[t] - count) * sizeof(FragmentPoint);
    const bool spared = fresh != 0 && fresh * sizeof(std::int32_t) <= spare;
    starts_spared[t] = spared ? 1 : 0;
    auto* to = reinterpret_cast<std::byte*>(chains + count);
    std::int32_t chain_start = first;
    for (std::size_t k = 0; k < touched; ++k) {
      const std::size_t pixel = pixels_of_band[k];
      const std::uint32_t end = std::exchange(slots[pixel - band_first], 0);
      chains[end - 1].flags |= kChainEnd;
      if (spared && !has_own_colour(pixel)) {
        std::memcpy(to, &chain_start, sizeof chain_start);
        to += sizeof chain_start;
      }
      chain_start = first + static_cast<std::int32_t>(end);
    }
    give_back(slots);
  });
  for (std::size_t t = 0; t < bands; ++t) first_touched[t + 1] += first_touched[t];
  // Every entry of the list is written below: only what it grows by is
  // filled first, and a list that must grow lets its entries go rather
  // than have them copied.
  if (first_touched[bands] > touched_.capacity()) touched_.clear();
  keep_growing(touched_, first_touched[bands], std::uint32_t{0});
  // Pixels touched for the first time take their places in touched-pixel
  // order, and lists with them; their colours, those of the regions they
  // name until now, are copied in last (see below).
  const std::size_t first_place = colours_.size();
  first_fresh[0] = first_place;
  for (std::size_t t = 0; t < bands; ++t) first_fresh[t + 1] += first_fresh[t];
  const std::size_t places = first_fresh[bands];
  check_invariant(places <= std::numeric_limits<std::uint32_t>::max(), "image kernel colours fit 32-bit places");
  keep_growing(lists_, places - regions_.size(), std::int32_t{-1});
  keep_growing(status_, places - regions_.size(), std::uint8_t{0});
  std::vector<std::uint32_t> fresh_regions(places - first_place);
  on_owners([&](std::size_t t) {
    // The band's touched pixels join the list (and their bits are cleared).
    std::uint32_t* const owned = touched_.data() + first_touched[t];
    const std::size_t next_touched = first_touched[t + 1] - first_touched[t];
    std::copy_n(band_touched[t].get(), next_touched, owned);
    band_touched[t].reset();
    const auto [first_word, end_word] = words_of(t);
    std::fill(touched_bits_.begin() + static_cast<std::ptrdiff_t>(first_word),
              touched_bits_.begin() + static_cast<std::ptrdiff_t>(end_word), 0);
    if (first_fresh[t + 1] == first_fresh[t]) return;
    // The fresh pixels placed, with their chains' starts: those kept in the
    // spare points, or else read off the band's chain ends.
    const std::size_t count = band_walked_[t];
    const bool spared = starts_spared[t] != 0;
    const auto* kept = reinterpret_cast<const std::byte*>(points + band_room_[t] + count);
    const FragmentPoint* chain = points + band_room_[t];
    std::size_t next_place = first_fresh[t];
    for (std::size_t k = 0; k < next_touched; ++k) {
      const std::size_t pixel = owned[k];
      const bool fresh = !has_own_colour(pixel);
      auto start = static_cast<std::int32_t>(chain - points);
      if (!spared) {
        while (!chain->ends_chain()) ++chain;
        ++chain;
      } else if (fresh) {
        std::memcpy(&start, kept, sizeof start);
        kept += sizeof start;
      }
      if (!fresh) continue;
      fresh_regions[next_place - first_place] = colour_of_[pixel];
      colour_of_[pixel] = static_cast<std::uint32_t>(next_place++);
      list_of(pixel) = start;
    }
  });
  // Growing the colours copies them over: done once the buffers are gone,
  // it adds less to the stage's highest point.
  keep_growing(colours_, places, std::array<float, 4>{});
  for (std::size_t k = 0; k < fresh_regions.size(); ++k) colours_[first_place + k] = colours_[fresh_regions[k]];
}

template <bool kRound, class Emit>
[[gnu::always_inline]] inline void ImageKernel::walk_edge(Emit&& append, std::uint64_t region, std::int32_t edge,
                                                          double x0, double y0, double x1, double y1) const {
  const double dx = x1 - x0, dy = y1 - y0;
  // A point whose place on its square's perimeter the walk does not know
  // in advance.
  const auto at = [&](std::int64_t column, std::int64_t row, std::uint32_t flags, double x, double y) {
    append(column, row, region, edge, flags, x, y, perimeter_position(column, row, flags, x, y));
  };
  const bool x0i = integral<kRound>(x0), y0i = integral<kRound>(y0);
  if (!x0i && !y0i) {
    at(cell(floor_of<kRound>(x0)), cell(floor_of<kRound>(y0)), 4, x0, y0);
  } else if (y0i && !x0i) {
    at(cell(floor_of<kRound>(x0)), cell(y0) - (dy < 0), 133, x0, y0);
  } else if (x0i && !y0i) {
    at(cell(x0) - (dx < 0), cell(floor_of<kRound>(y0)), 261, x0, y0);
  } else {
    at(cell(x0) - (dx < 0), cell(y0) - (dy < 0), 391, x0, y0);
  }

  // Crossings outside this box only touch pixels outside the image, so the
  // walk skips the part of a far-flung edge that lies beyond it.
  const double box_lo_x = -2, box_lo_y = -2;
  const double box_hi_x = static_cast<double>(width_) + 2, box_hi_y = static_cast<double>(height_) + 2;
  double t_in = 0, t_out = 1;
  bool crosses_box = std::isfinite(dx) && std::isfinite(dy);
  auto clip = [&](double p, double q) {  // Liang-Barsky: keep t with p * t <= q
    if (p == 0) {
      if (q < 0) crosses_box = false;
    } else if (p < 0) {
      t_in = std::max(t_in, q / p);
    } else {
      t_out = std::min(t_out, q / p);
    }
  };
  const auto inside = [](double v, double lo, double hi) { return v > lo && v < hi; };
  // An edge with both ends inside the box keeps all of itself, and the
  // clip would say so with four divisions: each end's distance to a side
  // rounds to at least the edge's own extent towards it, so every q / p
  // for p > 0 is at least 1 and every one for p < 0 is negative.
  if (!(inside(x0, box_lo_x, box_hi_x) && inside(x1, box_lo_x, box_hi_x) && inside(y0, box_lo_y, box_hi_y) &&
        inside(y1, box_lo_y, box_hi_y))) {
    clip(-dx, x0 - box_lo_x);
    clip(dx, box_hi_x - x0);
    clip(-dy, y0 - box_lo_y);
    clip(dy, box_hi_y - y0);
    if (t_in > t_out) crosses_box = false;
  }

  if (crosses_box) {
    double cx = t_in > 0 ? x0 + t_in * dx : x0;
    double cy = t_in > 0 ? y0 + t_in * dy : y0;
    // The time the edge reaches the next grid line in x (in y) is a
    // function of that line alone, so it is divided out again only when
    // the line changes: a crossing of one line leaves the other's time.
    double line_x = std::numeric_limits<double>::quiet_NaN(), line_y = line_x;
    double tx = 2.0, ty = 2.0;
    // Whether tx (ty) is 1 or more, told without waiting for its division.
    bool past_x = true, past_y = true;
    // The next line is floor(c) + 1 going up and ceil(c) - 1 going down,
    // which is -floor(-c) + -1 to the bit: one rounding either way.
    const double sx = dx > 0 ? 1.0 : -1.0, sy = dy > 0 ? 1.0 : -1.0;
    for (;;) {
      if (dx != 0) {
        const double line = sx * floor_of<kRound>(sx * cx) + sx;
        if (line != line_x) {
          line_x = line;
          const double offset = line - x0;
          tx = offset / dx;
          past_x = line_past_end(offset, dx, sx);
        }
      }
      if (dy != 0) {
        const double line = sy * floor_of<kRound>(sy * cy) + sy;
        if (line != line_y) {
          line_y = line;
          const double offset = line - y0;
          ty = offset / dy;
          past_y = line_past_end(offset, dy, sy);
        }
      }
      if (past_x && past_y) break;
      if (std::min(tx, ty) > t_out) break;  // the rest of the edge lies outside the box
      double px, py;
      // ty <= tx, as one time is below 1 and any time past is 1 or more.
      bool horizontal = past_x || (!past_y && ty <= tx);
      if (horizontal) {  // then dy is not zero, and line_y is the line reached
        py = line_y;
        px = x0 + ty * dx;
      } else {
        px = line_x;
        py = y0 + tx * dy;
      }
      if ((horizontal && integral<kRound>(px)) || (!horizontal && integral<kRound>(py))) {
        const std::int64_t i = cell(px), j = cell(py);
        if (i >= 0 && j >= 0) {
          at(i - 1, j - 1, 387, px, py);
          at(i, j - 1, 387, px, py);
          at(i - 1, j, 387, px, py);
          at(i, j, 387, px, py);
        }
      } else if (horizontal) {
        // The crossing lies on the top side of pixel (i, j) and on the
        // bottom side of the one above (see perimeter_position). A cell
        // truncates its coordinate as it converts it.
        const std::int64_t i = cell(px), j = cell(py);
        const double column = static_cast<double>(i);
        append(i, j, region, edge, 129, px, py, px - column);
        append(i, j - 1, region, edge, 129, px, py, 3.0 + (column - px));
      } else {
        // On the left side of pixel (i, j) and the right side of the one
        // before it.
        const std::int64_t i = cell(px), j = cell(py);
        const double row = static_cast<double>(j);
        append(i, j, region, edge, 257, px, py, 4.0 + (row - py));
        append(i - 1, j, region, edge, 257, px, py, 1.0 + (py - row));
      }
      cx = px;
      cy = py;
    }
  }

  const bool x1i = integral<kRound>(x1), y1i = integral<kRound>(y1);
  if (y1i && !x1i) {
    at(cell(x1), cell(y1) - (dy > 0), 149, x1, y1);
  } else if (x1i && !y1i) {
    at(cell(x1) - (dx > 0), cell(y1), 277, x1, y1);
  } else if (x1i && y1i) {
    at(cell(x1) - (dx > 0), cell(y1) - (dy > 0), 407, x1, y1);
  }
}

// The turning steps of edges a .. b - 1 of region r. The angle of an edge
// depends on its own direction alone, so a stretch of edges starts from the
// angle of the last edge before it that has one and the stretches of a long
// contour are measured on any thread; only the running sum (sum_turning)
// has to go along the contour in order.
void ImageKernel::turning_steps(std::size_t r, std::size_t a, std::size_t b, std::span<const double> positions,
                                std::span<double> steps) const {
  const std::vector<std::uint32_t>& contour = regions_[r].contour;
  const std::size_t n = contour.size();
  // Indices run one or two past the end; a division for each would cost
  // more than the rest of the lookup.
  const auto wrap = [n](std::size_t k) { return k < n ? k : k % n; };
  auto node_x = [&](std::size_t k) { return positions[2 * std::size_t{contour[wrap(k)]}]; };
  auto node_y = [&](std::size_t k) { return positions[2 * std::size_t{contour[wrap(k)]} + 1]; };
  auto is_point = [&](std::size_t k) { return node_x(k) == node_x(k + 1) && node_y(k) == node_y(k + 1); };

  // A zero-length edge has no direction: it keeps the previous angle and
  // adds no turn, so a repeated node cannot distort the total turning. The
  // first edge with a direction is the base angle, and the closing turn goes
  // back to it.
  std::size_t base = 0;
  while (base < n && is_point(base)) ++base;
  if (base == n) {
    std::fill(steps.begin() + static_cast<std::ptrdiff_t>(a), steps.begin() + static_cast<std::ptrdiff_t>(b), 0.0);
    if (b == n) steps[n] = 0;
    return;
  }
  double previous = 0;
  const auto angle_step = [&](std::size_t e) {
    return arctangent::contour_angle_step(node_y(e + 1) - node_y(e), node_x(e + 1) - node_x(e), previous);
  };
  std::size_t before = base;
  if (a > base) {
    before = a - 1;
    while (is_point(before)) --before;
  }
  previous = angle_step(before).first;
  const auto wrapped = [](double step) {
    if (step > kPi) return step - kTwoPi;
    if (step < -kPi) return step + kTwoPi;
    return step;
  };
  // The angles of a run of edges are worked out together, ahead of the steps
  // that chain them. The positions are read in contour order, which is not
  // the nodes' order in memory: those of the nodes a few edges ahead are
  // asked for while this run is worked out.
  constexpr std::size_t kAhead = 16;
  constexpr std::size_t kRun = arctangent::AngleRun::kEdges;
  arctangent::AngleRun run;
  std::array<bool, kRun> moves{};
  for (std::size_t first = a; first < b; first += kRun) {
    const std::size_t count = std::min(kRun, b - first);
    double x = node_x(first), y = node_y(first);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t k = first + i;
      if (k + kAhead < n) __builtin_prefetch(&positions[2 * std::size_t{contour[k + kAhead]}]);
      const double next_x = node_x(k + 1), next_y = node_y(k + 1);
      run.dy()[i] = next_y - y;
      run.dx()[i] = next_x - x;
      moves[i] = k > 0 && k != base && !(x == next_x && y == next_y);
      x = next_x;
      y = next_y;
    }
    run.measure(count);
    const std::span<double> run_steps = steps.subspan(first, count);
    previous = run.chain(count, moves, previous, run_steps);
    for (double& step : run_steps) step = wrapped(step);
  }
  if (b == n) {
    const std::pair<double, double> closing = angle_step(base);
    steps[n] = wrapped(closing.second);
  }
}

// Turns the n steps and the closing one into the cumulative turning at every
// edge, and says whether the contour's total turning misses one full turn.
// An edge without a step adds +0.0, which leaves the sum as it is: it starts
// at +0.0 and a rounded sum is -0.0 only when both terms are.
bool ImageKernel::sum_turning(std::span<double> turning) {
  const std::size_t n = turning.size() - 1;
  double phi = 0;
  for (std::size_t k = 0; k < n; ++k) {
    phi += turning[k];
    turning[k] = phi;
  }
  phi += turning[n];
  turning[n] = phi;
  return std::abs(phi - kTwoPi) > kSumTolerance;
}

template <class Visit>
void ImageKernel::for_region_edges(std::size_t begin, std::size_t end, Visit&& visit) const {
  if (begin >= end) return;
  auto r = static_cast<std::size_t>(std::upper_bound(first_edge_.begin(), first_edge_.end() - 1, begin) -
                                    first_edge_.begin() - 1);
  for (; begin < end; ++r) {
    const std::size_t first = first_edge_[r], stop = std::min(end, first_edge_[r + 1]);
    if (stop <= begin) continue;  // a region without edges
    visit(r, begin - first, stop - first);
    begin = stop;
  }
}

bool ImageKernel::walk_rounds() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.1");
}

template <bool kRound, class Emit>
[[gnu::always_inline]] inline void ImageKernel::clip_edges(Emit&& emit, std::size_t r, std::size_t a, std::size_t b,
                                                           std::span<const double> positions) const {
  const std::vector<std::uint32_t>& contour = regions_[r].contour;
  const std::size_t n = contour.size();
  const auto wrap = [n](std::size_t k) { return k < n ? k : k % n; };
  auto node_x = [&](std::size_t k) { return positions[2 * std::size_t{contour[wrap(k)]}]; };
  auto node_y = [&](std::size_t k) { return positions[2 * std::size_t{contour[wrap(k)]} + 1]; };
  for (std::size_t k = a; k < b; ++k) {
    walk_edge<kRound>(emit, r, static_cast<std::int32_t>(k), node_x(k), node_y(k), node_x(k + 1), node_y(k + 1));
  }
}

template <class Emit>
[[gnu::target("sse4.1")]] void ImageKernel::clip_edges_rounding(Emit&& emit, std::size_t r, std::size_t a,
                                                                std::size_t b,
                                                                std::span<const double> positions) const {
  clip_edges<true>(emit, r, a, b, positions);
}

namespace {

// Where corner `corner` (0 top-left, clockwise) of pixel (column, row) lies.
[[gnu::always_inline]] inline double corner_x(std::int64_t column, int corner) {
  return static_cast<double>(column + (corner == 1 || corner == 2));
}
[[gnu::always_inline]] inline double corner_y(std::int64_t row, int corner) {
  return static_cast<double>(row + (corner >= 2));
}

}  // namespace

void ImageKernel::make_corner(std::uint32_t region, std::int64_t column, std::int64_t row, int corner,
                              FragmentPoint& p) {
  p.region = region;
  p.set_position(corner_x(column, corner), corner_y(row, corner));
  p.perimeter = static_cast<float>(corner);
  p.flags = 395;
  p.edge = -2;
}

// Closes every region's run of points in one pixel along the pixel's
// perimeter and drops runs too short to enclose an area. The closed chain
// is never laid out: this marks, for each point of the pixel's grouped
// chain, whether the closed chain keeps it and which corners of the square
// follow it there (0 top-left and on clockwise), and for_closed_chain reads
// the closed chain off the marks. The corners between two perimeter
// positions are consecutive around the square, so the first, the direction
// and the count say which: one byte of a grouped point's flags holds the
// plan, not four bytes a closed point, nor a closed point each corner.
//
// A kept run's closed chain is its points in order, each followed by its
// corners, so its area is summed here as the points are planned, term by
// term in the order a reading of the closed chain would sum it: the
// fragments need not read the chain again.
template <class Closed>
bool ImageKernel::plan_runs(std::size_t pixel, Closed&& closed) {
  std::int32_t& list = list_of(pixel);
  FragmentPoint* const chain = points_.data() + list;
  const auto set_mark = [chain](std::size_t k, std::uint8_t mark) {
    chain[k].flags = (chain[k].flags & ~kPlanBits) | std::uint32_t{mark} << kPlanShift;
  };
  bool kept = false;
  // The square's corners, worked out only when a corner is joined.
  bool placed = false;
  std::array<double, 4> corners_x, corners_y;

  // Runs and the chain's end are found as the points are planned, in one
  // pass over the chain.
  for (std::size_t start = 0;;) {
    const std::uint32_t region = chain[start].region;
    // Grouped points are all walked ones, on edges of the run's region;
    // the turning holds a step per edge and the closing one.
    const std::size_t first_edge = first_edge_[region];
    const double* const turning = turning_.data() + turning_place(region);
    const auto n = static_cast<std::int64_t>(first_edge_[region + 1] - first_edge);
    const auto turning_at = [&](const FragmentPoint& p) {
      return static_cast<float>(turning[static_cast<std::size_t>(p.edge)]);
    };
    // A point joined to the one after it is often joined to the next as
    // well: its turning is looked up once.
    std::size_t known = std::numeric_limits<std::size_t>::max();
    float known_turning = 0;
    std::size_t entries = 0;
    // The shoelace sum of the run's closed chain, the last point of which
    // so far is (last_x, last_y).
    double twice = 0;
    const double head_x = chain[start].x(), head_y = chain[start].y();
    double last_x = head_x, last_y = head_y;
    const auto join = [&] [[gnu::always_inline]] (double x, double y) {
      twice += last_x * y - x * last_y;
      last_x = x;
      last_y = y;
    };
    std::size_t k = start;
    bool chain_ends = false;
    for (;; ++k) {
      const FragmentPoint& a = chain[k];
      if (k != start) join(a.x(), a.y());
      chain_ends = a.ends_chain();
      const bool last = chain_ends || chain[k + 1].region != region;
      const std::size_t j = last ? start : k + 1;
      const FragmentPoint& b = chain[j];
      const bool both_on = (a.flags & kOnPerimeter) && (b.flags & kOnPerimeter);
      // The edge after a's, without a division where it does not wrap.
      const std::int64_t after = static_cast<std::int64_t>(a.edge) + 1;
      const bool continues = a.perimeter == b.perimeter && b.edge == (after >= 0 && after < n ? after : after % n);
      bool connect;
      if (last) {
        connect = both_on && !continues;
      } else {
        connect = a.edge != b.edge && both_on && !continues;
        if (connect && (a.flags & kPixelCorner) && (b.flags & kPixelCorner)) connect = a.x() != b.x() && a.y() != b.y();
      }
      // The k-th point is kept with, when joined, the corners between it and the j-th.
      std::uint8_t mark = kKeptPoint;
      if (connect) {
        // Two points of one edge have one turning, and no turning between
        // them: they need not look it up.
        bool backwards = false;
        if (a.edge != b.edge) {
          const float ta = known == k ? known_turning : turning_at(a);
          known_turning = turning_at(b);
          known = j;
          double d = static_cast<double>(known_turning) - static_cast<double>(ta);
          if (b.edge < a.edge) d += kTwoPi;
          backwards = d < 0;
        }
        // Joined through the corners between it and the j-th.
        if (const PerimeterCorners corners = perimeter_corners(a.perimeter, b.perimeter, backwards);
            corners.count != 0) {
          if (!placed) {
            const PixelPlaces::Place place = places_(pixel);
            for (int corner = 0; corner < 4; ++corner) {
              corners_x[corner] = corner_x(place.column, corner);
              corners_y[corner] = corner_y(place.row, corner);
            }
            placed = true;
          }
          const int step = corners.backwards ? 3 : 1;
          for (int c = 0; c < corners.count; ++c) {
            const int corner = (corners.first + c * step) & 3;
            join(corners_x[corner], corners_y[corner]);
          }
          entries += static_cast<std::size_t>(corners.count);
          mark |= static_cast<std::uint8_t>(corners.count | corners.first << kFirstCornerShift |
                                            (corners.backwards ? kCornersBackwards : 0));
        }
      }
      set_mark(k, mark);
      ++entries;
      if (last) break;
    }
    join(head_x, head_y);
    // A dropped run leaves nothing in the closed chain, its corners included.
    if (entries < 3) {
      for (std::size_t d = start; d <= k; ++d) set_mark(d, 0);
    } else {
      kept = true;
      closed(std::uint64_t{region}, twice);
    }
    if (chain_ends) break;
    start = k + 1;
  }
  if (!kept) list = -1;
  return kept;
}

template <class Visit>
[[gnu::always_inline]] inline void ImageKernel::for_closed_chain(std::size_t pixel, std::int32_t first,
                                                                 Visit&& visit) const {
  // The pixel's place, worked out only when a corner needs it.
  std::int64_t column = -1, row = -1;
  for (const FragmentPoint* from = points_.data() + first;; ++from) {
    const auto mark = static_cast<std::uint8_t>(from->flags >> kPlanShift);
    if (mark != 0) {
      visit(*from);
      if (const int count = mark & kCornerCount; count != 0) {
        if (row < 0) {
          const PixelPlaces::Place place = places_(pixel);
          column = place.column;
          row = place.row;
        }
        const int first_corner = mark >> kFirstCornerShift & 3, step = (mark & kCornersBackwards) != 0 ? 3 : 1;
        for (int c = 0; c < count; ++c) {
          // Made afresh for each visit, so that the compiler can keep it in
          // registers rather than in memory it has to read back.
          FragmentPoint corner;
          make_corner(from->region, column, row, (first_corner + c * step) & 3, corner);
          visit(corner);
        }
      }
    }
    if (from->ends_chain()) return;
  }
}

template <class Prepare, class Begin, class Pair, class End>
[[gnu::always_inline]] inline void ImageKernel::for_closed_runs(std::size_t pixel, std::int32_t first,
                                                                Prepare&& prepare, Begin&& begin, Pair&& pair,
                                                                End&& end) const {
  // What prepare makes of a point is kept by value, the run's first and the
  // one before, as no corner outlives its turn (see for_closed_chain).
  using Prepared = std::remove_cvref_t<std::invoke_result_t<Prepare&, const FragmentPoint&>>;
  Prepared head{}, previous{};
  std::uint32_t head_region = 0;
  bool started = false;
  for_closed_chain(pixel, first, [&] [[gnu::always_inline]] (const FragmentPoint& point) {
    const bool same_run = started && point.region == head_region;
    if (!same_run) {
      if (started) {
        pair(previous, head);
        end(std::uint64_t{head_region});
      }
      begin(std::uint64_t{point.region});
    }
    const Prepared here = prepare(point);
    if (same_run) {
      pair(previous, here);
    } else {
      head = here;
      head_region = point.region;
      started = true;
    }
    previous = here;
  });
  if (started) {
    pair(previous, head);
    end(std::uint64_t{head_region});
  }
}

// Inline, as is pixel_fragments: the sums then stay in registers.
[[gnu::always_inline]] inline void ImageKernel::add_fragment(std::size_t pixel, std::uint64_t region, double twice,
                                                             PixelFragmentScratch& scratch, FragmentSums& sums,
                                                             std::optional<InputError>& failure) {
  if (sums.failed) return;
  const double area = 0.5 * twice;
  if (region >= static_cast<std::uint64_t>(regions_.size())) {
    sums.failed = true;
    failure = pixel_input::fail("Image fragment scratch identifies a region outside the prepared model.").error();
    return;
  }
  const KernelRegion& kr = regions_[region];
  const float a32 = static_cast<float>(area);
  for (int c = 0; c < 4; ++c) sums.predicted[c] = sums.predicted[c] + kr.color[c] * a32;
  if (auto pushed = scratch.push(static_cast<std::int32_t>(region), area); !pushed) {
    sums.failed = true;
    failure = std::move(pushed.error());
    return;
  }
  sums.total += area;
  if (area < 0) {
    status_of(pixel) |= kNegativeArea;
    if (kr.contour.size() > 4) sums.negative_of_polygon = true;
  }
}

[[gnu::always_inline]] inline std::expected<void, InputError> ImageKernel::pixel_fragments(
    std::size_t pixel, std::int32_t& pixel_background, PixelFragmentScratch& scratch, FragmentSums& sums,
    std::vector<std::int32_t>& invalid) {
  std::array<float, 4>& predicted = sums.predicted;
  double& total = sums.total;
  const bool negative_of_polygon = sums.negative_of_polygon;

  bool valid = false, wrong_sum = false;
  if (!negative_of_polygon) {
    if (std::abs(total - 1.0) <= kSumTolerance) {
      valid = true;
    } else {
      const int own = scratch.count();
      for (int f = 0; f < own && scratch.background() < 0; ++f) {
        const std::int32_t parent = regions_[static_cast<std::size_t>(*scratch.id(f))].parent;
        if (parent != -1 && scratch.find(parent) < 0) scratch.set_background(parent);
      }
      const std::int32_t bg = scratch.background();
      if (bg >= 0) {
        if (auto pushed = scratch.push(bg, 1.0); !pushed) return pushed;
        total += 1.0;
        const auto& color = regions_[static_cast<std::size_t>(bg)].color;
        for (int c = 0; c < 4; ++c) predicted[c] = predicted[c] + color[c];
      }
      for (int f = 0; f < own; ++f) {
        const double area = *scratch.area(f);
        const std::int32_t q = regions_[static_cast<std::size_t>(*scratch.id(f))].parent;
        int target = -1;
        if (q != -1 && scratch.find(q) >= 0) {
          target = scratch.find(q);
        } else if (q == -1 && bg >= 0) {
          target = own;  // the background fragment
        }
        if (target < 0) continue;
        const std::int32_t target_region = *scratch.id(target);
        (void)scratch.set_area(target, *scratch.area(target) - area);
        total -= area;
        const auto& color = regions_[static_cast<std::size_t>(target_region)].color;
        const float a32 = static_cast<float>(area);
        for (int c = 0; c < 4; ++c) predicted[c] = predicted[c] - color[c] * a32;
      }
      bool any_negative = false;
      for (int f = 0; f < scratch.count(); ++f) any_negative = any_negative || *scratch.area(f) < 0;
      if (!any_negative) {
        valid = std::abs(total - 1.0) <= kSumTolerance;
        wrong_sum = !valid;
      }
    }
  }

  const std::size_t offset = pixel * 4;
  if (!valid) {
    for (int f = 0; f < scratch.count(); ++f) invalid.push_back(*scratch.id(f));
    if (wrong_sum) status_of(pixel) |= kWrongSum;
    list_of(pixel) = -1;
    for (int c = 0; c < 4; ++c) predicted[c] = static_cast<float>(bgra_[offset + c]) * kByteToUnit;
  }
  own_colour(pixel) = predicted;
  pixel_background = scratch.background();
  note_energy(pixel, squared_residual(predicted.data(), &bgra_[offset]));
  return {};
}

std::size_t ImageKernel::chunk_count(std::size_t items, std::size_t minimum) const {
  return WorkPool::split_count(pool_.get(), items, minimum);
}

void ImageKernel::for_chunks(std::size_t items, std::size_t minimum,
                             const std::function<void(std::size_t, std::size_t, std::size_t)>& work) const {
  WorkPool::split(pool_.get(), items, minimum, work);
}

std::expected<double, InputError> ImageKernel::energy(std::span<const double> positions) {
  check_invariant(positions.size() == node_count_ * 2, "image kernel positions match its nodes");
  invalid_.clear();
  if (repeats_last(positions)) {
    invalid_.insert(evaluated_invalid_.begin(), evaluated_invalid_.end());
    return last_energy_;
  }
  // The walk overwrites the idle points.
  repeatable_ = held_confirmed_ = false;
  const auto pixels = static_cast<std::size_t>(width_ * height_);

  // The walk goes through the edges of every region in region order, which
  // fixes the order of every pixel's chain. It is cut into stretches of
  // edges (a long contour over several), each listing its points with their
  // pixels in walk order, and grouping the lists stretch by stretch gives
  // every chain the order of a region-by-region walk. A stretch's task also
  // works out the turning steps of its edges (a pure function of the
  // positions) and the turning of every contour it holds whole; the running
  // sums of a contour cut over several stretches follow on the caller, and
  // closing looks up the turning of the points it joins. The previous
  // evaluation's lists are cleared in the same batch: the walk does not read them.
  const std::size_t region_count = regions_.size();
  const std::size_t edges = first_edge_.back();
  set_bands(pool_ ? pool_->threads() : 1);
  const std::size_t bands = band_edges_.size() - 1;
  const std::size_t walk_chunks = chunk_count(edges, kEdgesPerWalkChunk);
  walked_.resize(std::max<std::size_t>(1, walk_chunks) * bands);
  const auto stretch = [&](std::size_t c) { return std::pair{c * edges / walk_chunks, (c + 1) * edges / walk_chunks}; };
  const auto clear = [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      fetch_ahead(k, kFetchList);
      list_of(touched_[k]) = -1;
    }
  };
  // Each list's stretch holds what it walked the time before and a
  // sixteenth more, so that only a list whose points grew by more spills;
  // a list holds some hundred points on many threads, so a fixed spare
  // of its own adds up. The stretches of a band lie side by side, and its
  // chains take their place once grouped, which they can only if the
  // band's points fit them: if any band's outgrew them (as in the first
  // walk), the walk is made again with stretches sized by what it found.
  // The positions are the same, and so are its points and turnings.
  let_go_of_kept_tail();
  band_room_.resize(bands + 1);
  band_walked_.resize(bands);
  const std::size_t lists_per_band = walked_.size() / bands;
  // On many threads there are thousands of lists, each in a cache line of
  // its own that the walk last wrote on another core: the caller goes
  // through them once, in the order they lie in memory, chunk by chunk, and
  // lays each list's stretch out within its band (the band's room so far
  // held in the next band's place, then summed into the bands' first
  // points). Each chunk's task then places its lists after their bands'
  // first points (see place), as it is about to write them anyway, and adds
  // what they walked to their bands' counts (see tally) once it is done.
  const auto lay_out = [&] {
    std::fill(band_room_.begin(), band_room_.end(), 0);
    for (std::size_t c = 0; c < lists_per_band; ++c) {
      WalkedPoints* lists = &walked_[c * bands];
      for (std::size_t t = 0; t < bands; ++t) {
        WalkedPoints& w = lists[t];
        // A stretch gives back a sixty-fourth of its room at a time: a
        // line search goes back and forth between positions, and a band
        // whose points come back after a smaller walk is walked again.
        w.room = std::max(w.count + w.count / 16 + 2, w.room - w.room / 64);
        w.count = 0;
        w.begin = band_room_[t + 1];
        band_room_[t + 1] += w.room;
      }
    }
    for (std::size_t t = 0; t < bands; ++t) band_room_[t + 1] += band_room_[t];
    check_invariant(band_room_[bands] <= kMaxFragmentPoints, "image kernel fragment points fit 32-bit links");
    grow(points_, band_room_[bands]);
    std::fill(band_walked_.begin(), band_walked_.end(), 0);
  };
  const auto place = [&](std::size_t c) {
    WalkedPoints* lists = &walked_[c * bands];
    for (std::size_t t = 0; t < bands; ++t) lists[t].begin += band_room_[t];
  };
  const auto tally = [&](std::size_t c) {
    const WalkedPoints* lists = &walked_[c * bands];
    for (std::size_t t = 0; t < bands; ++t) {
      if (lists[t].count != 0)
        std::atomic_ref<std::size_t>(band_walked_[t]).fetch_add(lists[t].count, std::memory_order_relaxed);
    }
  };
  const auto walk = [&](std::size_t c) {
    WalkedPoints* lists = &walked_[c * bands];
    FragmentPoint* const points = points_.data();
    // Inline: a call at every point costs more than the point.
    const auto record = [&] [[gnu::always_inline]] (std::int64_t column, std::int64_t row, std::uint64_t region,
                                                    std::int32_t edge, std::uint32_t flags, double x, double y,
                                                    double perimeter) {
      // Unsigned, a negative index is past either side.
      if (static_cast<std::uint64_t>(column) >= static_cast<std::uint64_t>(width_) ||
          static_cast<std::uint64_t>(row) >= static_cast<std::uint64_t>(height_))
        return;
      const auto pixel = static_cast<std::size_t>(row * width_ + column);
      const std::size_t t = band_of(pixel);
      WalkedPoints& list = lists[t];
      const auto place = static_cast<std::uint32_t>(pixel - band_edges_[t]) << kBandPixelShift;
      // Made in its place: a point made aside and copied in is read back
      // before its stores have landed, which stalls every point.
      make_point(region, edge, flags | place, x, y, perimeter, list.add(points + list.begin));
    };
    const auto [begin, end] = stretch(c);
    for_region_edges(begin, end, [&](std::size_t r, std::size_t a, std::size_t b) {
      const std::span<double> turning = turning_of_region(r);
      turning_steps(r, a, b, positions, turning);
      if (a == 0 && b == regions_[r].contour.size()) turning_failed_[r] = sum_turning(turning) ? 1 : 0;
      if (walk_rounds_) {
        clip_edges_rounding(record, r, a, b, positions);
      } else {
        clip_edges<false>(record, r, a, b, positions);
      }
    });
  };
  for (std::size_t cleared = touched_.size();; cleared = 0) {
    lay_out();
    const std::size_t clear_chunks = chunk_count(cleared, kPixelsPerChunk);
    if (!pool_ || clear_chunks + walk_chunks <= 1) {
      clear(0, cleared);
      for (std::size_t c = 0; c < lists_per_band; ++c) place(c);
      for (std::size_t c = 0; c < walk_chunks; ++c) {
        walk(c);
        tally(c);
      }
    } else {
      pool_->run(clear_chunks + walk_chunks, [&](std::size_t t) {
        if (t < clear_chunks) {
          clear(t * cleared / clear_chunks, (t + 1) * cleared / clear_chunks);
        } else {
          place(t - clear_chunks);
          walk(t - clear_chunks);
          tally(t - clear_chunks);
        }
      });
      // With no edge to walk, the one chunk of lists has no task.
      for (std::size_t c = walk_chunks; c < lists_per_band; ++c) place(c);
    }
    bool fits = true;
    for (std::size_t t = 0; t < bands; ++t) fits = fits && band_walked_[t] <= band_room_[t + 1] - band_room_[t];
    if (fits) break;
    for (WalkedPoints& w : walked_) w.spilled = std::vector<FragmentPoint>();
  }
  // The regions cut by a stretch's start, each once, in order.
  for (std::size_t c = 1, last = region_count; c < walk_chunks; ++c) {
    const std::size_t begin = stretch(c).first;
    for_region_edges(begin, begin + 1, [&](std::size_t r, std::size_t a, std::size_t) {
      if (a == 0 || r == last) return;
      last = r;
      turning_failed_[r] = sum_turning(turning_of_region(r)) ? 1 : 0;
    });
  }
  for (std::size_t r = 0; r < region_count; ++r) {
    if (turning_failed_[r] != 0) invalid_.insert(static_cast<std::int32_t>(r));
  }
  group_points();
  const std::size_t touched = touched_.size();

  if (maybe_nonzero_.empty()) {
    maybe_nonzero_.assign((pixels + kSumBlock - 1) / kSumBlock, 0);
    for (std::size_t p = 0; p < pixels; ++p) note_energy(p, pixel_energy(p));
  }
  // Each pixel's runs are closed (planned) just before its fragments are
  // measured, while its grouped chain is still in the cache: no pixel's
  // plan or fragments read another pixel's chain.
  //
  // Each pixel's fragments write only that pixel's records; the regions they
  // find invalid are gathered per chunk and the first failure in pixel order
  // is the one reported, as a pixel-by-pixel pass would report it. Before a
  // pixel's records are first rewritten after a commit, its chunk remembers
  // them in its own part of the journal, so that roll_back can restore them
  // (a pixel is in one part only, so the parts can be restored in any order).
  struct FragmentChunk {
    PixelFragmentScratch scratch;
    std::vector<std::int32_t> invalid;
    std::optional<InputError> failure;
  };
  keep_growing(background_, touched, std::int32_t{-1});
  std::vector<FragmentChunk> chunks(chunk_count(touched, kPixelsPerChunk));
  const std::size_t first_part = journal_parts_;
  journal_parts_ += chunks.size();
  if (journal_.size() < journal_parts_) journal_.resize(journal_parts_);
  for_chunks(touched, kPixelsPerChunk, [&](std::size_t c, std::size_t begin, std::size_t end) {
    FragmentChunk& chunk = chunks[c];
    // The chunks' journals lie side by side in journal_, their ends a few
    // bytes apart: each chunk fills its own on its stack and puts it back,
    // so that no two threads write one cache line for every entry.
    std::vector<JournalEntry> journal = std::move(journal_[first_part + c]);
    journal.clear();
    const auto put_back = [&] { journal_[first_part + c] = std::move(journal); };
    for (std::size_t k = begin; k < end; ++k) {
      fetch_ahead(k, kFetchColours | kFetchFragments);
      const std::size_t p = touched_[k];
      background_[k] = -1;
      chunk.scratch.set_count(0);
      chunk.scratch.set_background(-1);
      FragmentSums sums;
      const bool kept = plan_runs(p, [&] [[gnu::always_inline]] (std::uint64_t region, double twice) {
        add_fragment(p, region, twice, chunk.scratch, sums, chunk.failure);
      });
      if (!kept) continue;
      std::uint8_t& bits = status_of(p);
      if ((bits & kJournaled) == 0) {
        bits |= kJournaled;
        // Filled in its place: an entry made aside is read back as a whole
        // before its parts' stores have landed, which stalls.
        JournalEntry& entry = add_record(journal);
        entry.pixel = static_cast<std::uint32_t>(p);  // pixels fit 32 bits (see the constructor)
        entry.predicted = own_colour(p);
      }
      if (sums.failed) {
        put_back();
        return;
      }
      if (auto done = pixel_fragments(p, background_[k], chunk.scratch, sums, chunk.invalid); !done) {
        chunk.failure = done.error();
        put_back();
        return;
      }
    }
    put_back();
  });
  for (FragmentChunk& chunk : chunks) {
    invalid_.insert(chunk.invalid.begin(), chunk.invalid.end());
    if (chunk.failure) return std::unexpected(*chunk.failure);
  }
  const double sum = !pool_ || pool_->threads() == 1 ? sum_on_caller() : sum_on_pool();
  last_energy_ = 0.5 * sum;
  keep_positions(positions);
  evaluated_invalid_.assign(invalid_.begin(), invalid_.end());
  return last_energy_;
}

std::vector<ImageKernel::IdlePiece> ImageKernel::idle_pieces(std::size_t doubles, std::size_t& held) const {
  std::vector<IdlePiece> pieces;
  held = 0;
  const auto add = [&](std::size_t begin, std::size_t end) {
    const std::size_t n = std::min((end - begin) * kDoublesPerPoint, doubles - held);
    if (n != 0) pieces.push_back({held, begin});
    held += n;
  };
  if (band_room_.empty()) {
    add(0, points_.size());
  } else {
    const std::size_t bands = band_room_.size() - 1;
    for (std::size_t t = 0; t < bands; ++t) add(band_room_[t] + band_walked_[t], band_room_[t + 1]);
    add(band_room_[bands], points_.size());
  }
  if (held < doubles) pieces.push_back({held, kKeptTail});
  return pieces;
}

template <class Work>
void ImageKernel::for_idle_ranges(const std::vector<IdlePiece>& pieces, std::size_t from, std::size_t to,
                                  Work&& work) const {
  const auto range = [&](std::size_t, std::size_t begin, std::size_t end) {
    begin += from;
    end += from;
    auto k = static_cast<std::size_t>(
        std::upper_bound(pieces.begin(), pieces.end(), begin,
                         [](std::size_t at, const IdlePiece& piece) { return at < piece.first; }) -
        pieces.begin() - 1);
    for (; begin < end; ++k) {
      const std::size_t stop = std::min(end, k + 1 < pieces.size() ? pieces[k + 1].first : to);
      if (!work(pieces[k].point, begin - pieces[k].first, begin, stop - begin)) return;
      begin = stop;
    }
  };
  WorkPool::split(pool_.get(), to - from, kDoublesPerRange, range);
}

// The positions are held in the idle points first, double by double, and
// only the rest in storage of their own. Compared as bits: equal values of
// another sign of zero are other positions. A moved node is most often
// found among the first positions, so they are compared on the caller
// before the rest goes to the pool.
bool ImageKernel::repeats_last(std::span<const double> positions) const {
  held_confirmed_ = false;
  if (!repeatable_ || kept_count_ != positions.size()) return false;
  const std::size_t size = positions.size();
  std::size_t held = 0;
  const std::vector<IdlePiece> pieces = idle_pieces(size, held);
  const auto same_as = [&](std::size_t point, std::size_t skip, std::size_t first, std::size_t n) {
    const auto* at = point == kKeptTail ? reinterpret_cast<const unsigned char*>(kept_positions_.get())
                                        : reinterpret_cast<const unsigned char*>(points_.data() + point);
    return std::memcmp(at + skip * sizeof(double), positions.data() + first, n * sizeof(double)) == 0;
  };
  const std::size_t head = std::min({size, kDoublesPerRange, pieces.size() > 1 ? pieces[1].first : size});
  if (head != 0 && !same_as(pieces[0].point, 0, 0, head)) return false;
  std::atomic<bool> same = true;
  for_idle_ranges(pieces, head, size, [&](std::size_t point, std::size_t skip, std::size_t first, std::size_t n) {
    if (!same.load(std::memory_order_relaxed)) return false;
    if (same_as(point, skip, first, n)) return true;
    same.store(false, std::memory_order_relaxed);
    return false;
  });
  held_confirmed_ = same.load(std::memory_order_relaxed);
  return held_confirmed_;
}

void ImageKernel::keep_positions(std::span<const double> positions) {
  static_assert(std::is_trivially_copyable_v<FragmentPoint> && sizeof(FragmentPoint) % sizeof(double) == 0);
  const std::size_t size = positions.size();
  std::size_t held = 0;
  const std::vector<IdlePiece> pieces = idle_pieces(size, held);
  // Positions just found to be the ones the idle points hold need not be
  // copied there again.
  const std::size_t from = std::exchange(held_confirmed_, false) ? held : 0;
  // The rest goes to storage of its own that is not filled first: the fill
  // would cost as much as the copy, and on the caller alone.
  if (kept_tail_size_ != size - held) {
    let_go_of_kept_tail();
    if (size != held) kept_positions_ = std::make_unique_for_overwrite<double[]>(size - held);
    kept_tail_size_ = size - held;
  }
  for_idle_ranges(pieces, from, size, [&](std::size_t point, std::size_t skip, std::size_t first, std::size_t n) {
    auto* at = point == kKeptTail ? reinterpret_cast<unsigned char*>(kept_positions_.get())
                                  : reinterpret_cast<unsigned char*>(points_.data() + point);
    std::memcpy(at + skip * sizeof(double), positions.data() + first, n * sizeof(double));
    return true;
  });
  kept_count_ = size;
  repeatable_ = true;
}

void ImageKernel::let_go_of_kept_tail() {
  kept_positions_.reset();
  kept_tail_size_ = 0;
}

void ImageKernel::for_journal(const std::function<void(const JournalEntry&)>& visit) {
  std::size_t entries = 0;
  for (std::size_t k = 0; k < journal_parts_; ++k) entries += journal_[k].size();
  const auto visit_parts = [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      for (const JournalEntry& entry : journal_[k]) visit(entry);
    }
  };
  if (entries < kPixelsPerChunk) {
    visit_parts(0, 0, journal_parts_);
  } else {
    for_chunks(journal_parts_, 1, visit_parts);
  }
  for (std::size_t k = 0; k < journal_parts_; ++k) journal_[k].clear();
  journal_parts_ = 0;
}

void ImageKernel::commit() {
  for_journal([&](const JournalEntry& entry) { status_of(entry.pixel) &= ~kJournaled; });
}

void ImageKernel::roll_back() {
  for (std::size_t k = 0; k < journal_parts_; ++k) {
    if (!journal_[k].empty()) repeatable_ = false;
  }
  for_journal([&](const JournalEntry& entry) {
    const std::size_t pixel = entry.pixel;
    own_colour(pixel) = entry.predicted;
    note_energy(pixel, pixel_energy(pixel));
    status_of(pixel) &= ~kJournaled;
  });
}

std::array<float, 4> ImageKernel::residuals(std::size_t byte_offset) const {
  return residuals_of(predicted(byte_offset / 4), &bgra_[byte_offset]);
}

// Pixel energies are sums of squares, never -0, so leaving out the zeros
// (most of a flat background) gives the sum of every term bit for bit:
// whole blocks known to hold only zeros are not even read, and each other
// block's nonzero terms are gathered first (without a branch) so that the
// long chain of additions holds only them. Working the energies out is
// what costs (their colours span the whole image), so stretches of blocks
// are gathered on the pool while the chain follows in pixel order.
double ImageKernel::sum_on_pool() {
  const auto pixels = static_cast<std::size_t>(width_ * height_);
  double sum = 0;
  const std::size_t blocks = maybe_nonzero_.size();
  const std::size_t tasks = (blocks + kSumBlocksPerTask - 1) / kSumBlocksPerTask;
  const std::size_t slots = std::max<std::size_t>(1, std::min(tasks, 2 * std::size_t{pool_->threads()}));
  constexpr std::size_t kSlotTerms = kSumBlocksPerTask * kSumBlock;
  const auto terms = std::make_unique_for_overwrite<double[]>(slots * kSlotTerms);
  std::vector<std::size_t> term_counts(slots, 0);
  WorkPool::run_in_order(
      pool_.get(), tasks, slots,
      [&](std::size_t task, std::size_t slot) {
        double* const to = terms.get() + slot * kSlotTerms;
        // Read through pointers of its own: the loop stores the terms, which
        // might alias the kernel's members as far as the compiler knows.
        const std::uint32_t* const colour_of = colour_of_.data();
        const std::array<float, 4>* const colours = colours_.data();
        const std::uint8_t* const bytes = bgra_.data();
        std::size_t n = 0;
        for (std::size_t b = task * kSumBlocksPerTask, last = std::min(blocks, b + kSumBlocksPerTask); b < last; ++b) {
          if (maybe_nonzero_[b] == 0) continue;
          const std::size_t first = n;
          for (std::size_t p = b * kSumBlock, end = std::min(pixels, p + kSumBlock); p < end; ++p) {
            // Own colours lie in the order their pixels were first touched,
            // not in pixel order: those a little ahead are asked for first.
            if (p + kSumAhead < pixels) __builtin_prefetch(&colours[colour_of[p + kSumAhead]]);
            const double e = squared_residual(colours[colour_of[p]].data(), bytes + 4 * p);
            to[n] = e;
            n += e != 0.0 ? 1 : 0;
          }
          if (n == first) maybe_nonzero_[b] = 0;
        }
        term_counts[slot] = n;
      },
      [&](std::size_t, std::size_t slot) {
        // A local running sum: through the reference, every addition would
        // wait for the store of the one before (the terms might alias it).
        const double* const from = terms.get() + slot * kSlotTerms;
        double running = sum;
        for (std::size_t k = 0; k < term_counts[slot]; ++k) running += from[k];
        sum = running;
      });
  return sum;
}

// On one thread the energies are added as they are worked out: the chain
// of additions then waits on nothing but itself, while the energies ahead
// of it are worked out, two pixels at a time. The zeros of a block that
// holds any nonzero term are added too: every term is a sum of squares,
// never -0, so the running sum never is either, and adding +0 to it leaves
// every bit as it is.
double ImageKernel::sum_on_caller() {
  const auto pixels = static_cast<std::size_t>(width_ * height_);
  const std::uint32_t* const colour_of = colour_of_.data();
  const std::array<float, 4>* const colours = colours_.data();
  const std::uint8_t* const bytes = bgra_.data();
  std::uint8_t* const maybe_nonzero = maybe_nonzero_.data();
  double sum = 0;
  for (std::size_t b = 0, blocks = maybe_nonzero_.size(); b < blocks; ++b) {
    if (maybe_nonzero[b] == 0) continue;
    const std::size_t end = std::min(pixels, (b + 1) * kSumBlock);
    std::size_t p = b * kSumBlock;
    // Any bit set in a term: as no term is -0, a term is nonzero when it
    // has one.
    std::uint64_t bits = 0;
    for (; p + 2 <= end; p += 2) {
      // Own colours lie in the order their pixels were first touched, not
      // in pixel order: those a little ahead are asked for first.
      if (p + 1 + kSumAhead < pixels) {
        __builtin_prefetch(&colours[colour_of[p + kSumAhead]]);
        __builtin_prefetch(&colours[colour_of[p + 1 + kSumAhead]]);
      }
      const auto [first, second] =
          squared_residuals(colours[colour_of[p]].data(), colours[colour_of[p + 1]].data(), bytes + 4 * p);
      sum += first;
      sum += second;
      bits |= std::bit_cast<std::uint64_t>(first) | std::bit_cast<std::uint64_t>(second);
    }
    if (p < end) {
      const double e = squared_residual(colours[colour_of[p]].data(), bytes + 4 * p);
      sum += e;
      bits |= std::bit_cast<std::uint64_t>(e);
    }
    if (bits == 0) maybe_nonzero[b] = 0;
  }
  return sum;
}

// Inline: a roll-back asks it for every pixel it restores.
[[gnu::always_inline]] inline double ImageKernel::pixel_energy(std::size_t pixel) const {
  return squared_residual(predicted(pixel), &bgra_[pixel * 4]);
}

namespace {

// What the derivative of a shoelace term s * (x_R * y_O - x_O * y_R) needs
// of its point R, whichever point O it is paired with: which node
// coordinates move R, and by how much. A point is in two terms (with the
// point before it and the one after), so this is worked out once a point.
struct PointSlide {
  enum Kind : std::uint8_t {
    kFixed,    // a corner, or on an edge of zero length: no node moves it
    kNode,     // the edge's node itself, inside the square
    kSliding,  // slides along its grid line as the edge's two nodes move
  };
  Kind kind = kFixed;
  bool c_is_x = true;  // the grid line fixes x (else y)
  std::size_t n0 = 0, n1 = 0;
  // share, -share * slope, 1 - share and -slope * (1 - share), each as the
  // term's own products would round it.
  std::array<double, 4> weights{};
};

[[gnu::always_inline]] inline PointSlide slide_of(std::span<const double> positions,
                                                  std::span<const std::uint32_t> contour, const FragmentPoint& r) {
  PointSlide slide;
  if (r.edge < 0) return slide;
  const std::size_t length = contour.size();
  std::size_t k = static_cast<std::size_t>(r.edge);
  // The next node's index without a division where it does not wrap.
  const auto after = [length](std::size_t i) { return i + 1 < length ? i + 1 : (i + 1) % length; };
  if (r.flags & kEndNode) k = after(k);
  slide.n0 = contour[k];
  if (!(r.flags & kOnPerimeter)) {
    slide.kind = PointSlide::kNode;
    return slide;
  }
  slide.n1 = contour[after(k)];
  const double x0 = positions[2 * slide.n0], y0 = positions[2 * slide.n0 + 1];
  const double x1 = positions[2 * slide.n1], y1 = positions[2 * slide.n1 + 1];
  // The point slides along its fixed grid line as the edge moves.
  slide.c_is_x = (!(r.flags & kHorizontalLine) && x0 != x1) || y0 == y1;
  const double c0 = slide.c_is_x ? x0 : y0, c1 = slide.c_is_x ? x1 : y1;
  const double d0 = slide.c_is_x ? y0 : x0, d1 = slide.c_is_x ? y1 : x1;
  // A zero-length edge gives no line to slide along: it contributes nothing.
  if (c0 == c1) return slide;
  slide.kind = PointSlide::kSliding;
  const double rc = slide.c_is_x ? r.x() : r.y();
  const double share = (rc - c1) / (c0 - c1);
  const double slope = (d0 - d1) / (c0 - c1);
  slide.weights = {share, -share * slope, 1 - share, -slope * (1 - share)};
  return slide;
}

// The derivative of R's term, g times, handed to `add` (index, value) in
// order.
template <class Add>
[[gnu::always_inline]] inline void add_slide(Add&& add, const PointSlide& slide, double ox, double oy, double g,
                                             double side) {
  if (slide.kind == PointSlide::kFixed) return;
  if (slide.kind == PointSlide::kNode) {
    add(2 * slide.n0, g * (side * oy));
    add(2 * slide.n0 + 1, g * (-side * ox));
    return;
  }
  const double m = slide.c_is_x ? -side * ox : side * oy;  // d is y when c is x
  const std::size_t d_index = slide.c_is_x ? 1 : 0, c_index = slide.c_is_x ? 0 : 1;
  add(2 * slide.n0 + d_index, g * (slide.weights[0] * m));
  add(2 * slide.n0 + c_index, g * (slide.weights[1] * m));
  add(2 * slide.n1 + d_index, g * (slide.weights[2] * m));
  add(2 * slide.n1 + c_index, g * (slide.weights[3] * m));
}

}  // namespace

void add_record_gradient(std::span<double> gradient, std::span<const double> positions,
                         std::span<const std::uint32_t> contour, const FragmentPoint& r, double ox, double oy, double g,
                         double side) {
  add_slide([&](std::size_t index, double value) { gradient[index] += value; }, slide_of(positions, contour, r), ox, oy,
            g, side);
}

template <class Add>
void ImageKernel::pixel_gradients(std::size_t begin, std::size_t end, std::span<const double> positions,
                                  Add&& add) const {
  for (std::size_t k = begin; k < end; ++k) {
    fetch_ahead(k, kFetchList | kFetchColours | kFetchOwnColour);
    const std::size_t pixel = touched_[k];
    const std::int32_t list = list_of(pixel);
    if (list < 0) continue;
    // Each run's weight reads the residuals as doubles: they are widened
    // once a pixel.
    const std::array<float, 4> residual = residuals_of(predicted(pixel), &bgra_[pixel * 4]);
    const double r0 = residual[0], r1 = residual[1], r2 = residual[2], r3 = residual[3];
    const bool has_background = background_[k] >= 0;
    const KernelRegion* kr = nullptr;
    double g = 0;
    // A point's slide and position, as the terms with the points on
    // either side of it read them.
    struct Slid {
      PointSlide slide;
      double x = 0, y = 0;
    };
    for_closed_runs(
        pixel, list,
        [&] [[gnu::always_inline]] (const FragmentPoint& p) {
          return Slid{slide_of(positions, kr->contour, p), p.x(), p.y()};
        },
        [&] [[gnu::always_inline]] (std::uint64_t region) {
          kr = &regions_[region];
          // Channel by channel, spelt out, so that the colours stay in
          // registers.
          float b = kr->color[0], green = kr->color[1], red = kr->color[2], a = kr->color[3];
          if (has_background && kr->parent >= 0) {
            const auto& parent = regions_[static_cast<std::size_t>(kr->parent)].color;
            b = b - parent[0];
            green = green - parent[1];
            red = red - parent[2];
            a = a - parent[3];
          }
          const double db = b, dg = green, dr = red, da = a;
          g = 0.5 * (da * r3 + ((dg * r1 + db * r0) + dr * r2));
        },
        [&] [[gnu::always_inline]] (const Slid& a, const Slid& o) {
          add_slide(add, a.slide, o.x, o.y, g, 1.0);
          add_slide(add, o.slide, a.x, a.y, g, -1.0);
        },
        [](std::uint64_t) {});
  }
}

// The pixels' contributions are worked out in chunks on the pool. A node's
// additions come from the points of its own edges, which lie in a few
// neighbouring pixels, so nearly every node is reached from one chunk only.
// A first batch marks every node with the first chunk that may reach it;
// that chunk adds to the node's entries directly: its additions come before
// every other chunk's in a pixel-by-pixel pass, and no other chunk touches
// those entries during the batch. The other chunks' additions to it (those
// near the chunks' edges) are sorted, in order, into one list per owner of
// gradient entries, and the owners then add their lists chunk by chunk, so
// every entry is summed in exactly the order of a pixel-by-pixel pass.
void ImageKernel::add_gradient(std::span<double> gradient, std::span<const double> positions) {
  // The kept positions that the idle points cannot hold are let go while
  // the gradient's additions are made (they would stand beside them at the
  // stage's highest point), and taken again from the gradient's own when
  // they are the same.
  const bool kept = repeats_last(positions);
  let_go_of_kept_tail();
  repeatable_ = false;
  add_gradient_terms(gradient, positions);
  if (kept) keep_positions(positions);
}

void ImageKernel::add_gradient_terms(std::span<double> gradient, std::span<const double> positions) {
  const std::size_t touched = touched_.size();
  const auto add_to = [&](std::size_t index, double value) { gradient[index] += value; };
  const std::size_t chunks = chunk_count(touched, kPixelsPerChunk);
  if (chunks <= 1 || !pool_) {
    pixel_gradients(0, touched, positions, add_to);
    return;
  }
  // The mark may come before the first chunk that really adds (a point
  // marks both nodes of its edge, whichever it moves): that chunk then
  // defers like the others, and the order is kept all the same. Chunks are
  // numbered in 16 bits (a pool has far fewer than 16384 threads), as the
  // marks stand beside the deferred additions at the stage's highest point.
  using ChunkMark = std::uint16_t;
  check_invariant(chunks < std::numeric_limits<ChunkMark>::max(), "image kernel gradient chunks fit 16 bits");
  std::vector<ChunkMark> first_chunk(node_count_, std::numeric_limits<ChunkMark>::max());
  for_chunks(touched, kPixelsPerChunk, [&](std::size_t c, std::size_t begin, std::size_t end) {
    const auto chunk = static_cast<ChunkMark>(c);
    const auto mark = [&](std::size_t node) {
      std::atomic_ref<ChunkMark> first(first_chunk[node]);
      ChunkMark seen = first.load(std::memory_order_relaxed);
      while (chunk < seen && !first.compare_exchange_weak(seen, chunk, std::memory_order_relaxed)) {
      }
    };
    for (std::size_t k = begin; k < end; ++k) {
      fetch_ahead(k, kFetchList);
      const std::size_t pixel = touched_[k];
      const std::int32_t list = list_of(pixel);
      if (list < 0) continue;
      // The corners closing makes move no node: only the kept points of
      // the grouped chain are read, and no corner is made.
      for (const FragmentPoint* point = points_.data() + list;; ++point) {
        if ((point->flags & kPlanBits) != 0 && point->edge >= 0) {
          const std::vector<std::uint32_t>& contour = regions_[point->region].contour;
          const std::size_t length = contour.size();
          std::size_t e = static_cast<std::size_t>(point->edge);
          if (point->flags & kEndNode) e = e + 1 < length ? e + 1 : (e + 1) % length;
          mark(contour[e]);
          mark(contour[e + 1 < length ? e + 1 : (e + 1) % length]);
        }
        if (point->ends_chain()) break;
      }
    }
  });
  // Owners of the deferred additions, each owning blocks of 64 entries
  // dealt out in turn: the additions near one chunk edge fall on the nodes
  // of nearby contours, which lie close together in the numbering. As many
  // as a power of two allows, at most one per thread: a deferral finds its
  // owner with a mask, not a division, and there are fewer lists to make.
  const std::size_t size = gradient.size();
  constexpr unsigned kBlockShift = 6;
  const std::size_t blocks = ((size - 1) >> kBlockShift) + 1;
  const std::size_t owners = std::bit_floor(std::min<std::size_t>(pool_->threads(), blocks));
  check_invariant(size <= std::size_t{std::numeric_limits<std::uint32_t>::max()} + 1,
                  "image kernel gradient entries fit 32-bit indices");
  static_assert(sizeof(Addition) == 12 && std::is_trivially_copyable_v<Addition>);
  const std::size_t lists = chunks * owners;
  std::vector<std::vector<Addition>> deferred(lists);
  const bool sized = deferred_counts_.size() == lists;
  for_chunks(touched, kPixelsPerChunk, [&](std::size_t c, std::size_t begin, std::size_t end) {
    std::vector<Addition>* to = &deferred[c * owners];
    // Each list starts with room for what it deferred the last time and a
    // sixteenth more, so that it seldom grows (and copies itself) while it
    // fills; the lists are the largest thing the gradient makes. Made (and
    // let go, below) on the pool: on many threads there are hundreds.
    if (sized) {
      for (std::size_t t = 0; t < owners; ++t) {
        const std::size_t count = deferred_counts_[c * owners + t];
        if (count != 0) to[t].reserve(count + count / 16 + 4);
      }
    }
    // Out of line: inlined into every one of the slides' additions, the
    // list's growth crowds the direct additions out of registers, and the
    // chunks then take more than twice the time of a one-thread pass.
    const auto defer = [&] [[gnu::noinline]] (std::size_t index, double value) {
      std::vector<Addition>& list = to[(index >> kBlockShift) & (owners - 1)];
      // Grown by an eighth: on many threads some five hundred lists, and
      // every one of them in the first gradient, and a fixed spare of
      // their own adds up.
      if (list.size() == list.capacity()) list.reserve(list.size() + list.size() / 8 + 8);
      list.push_back({static_cast<std::uint32_t>(index), value});
    };
    pixel_gradients(begin, end, positions, [&](std::size_t index, double value) {
      if (first_chunk[index / 2] == c) [[likely]] {
        gradient[index] += value;
      } else {
        defer(index, value);
      }
    });
  });
  // The first chunk defers nothing (it comes first for every node it
  // reaches), and its lists are only let go.
  deferred_counts_.resize(lists);
  pool_->run(owners, [&](std::size_t t) {
    for (std::size_t c = 0; c < chunks; ++c) {
      std::vector<Addition>& list = deferred[c * owners + t];
      for (const Addition& addition : list) add_to(addition.index, addition.value);
      deferred_counts_[c * owners + t] = list.size();
      list = std::vector<Addition>();
    }
  });
}

Measurement ImageKernel::snapshot(double energy, std::vector<double> gradient) const {
  Measurement m;
  m.gradient = std::move(gradient);
  m.predicted.resize(colour_of_.size() * 4);
  for (std::size_t pixel = 0; pixel < colour_of_.size(); ++pixel)
    std::copy_n(predicted(pixel), 4, &m.predicted[4 * pixel]);
  m.status.resize(colour_of_.size());
  for (std::size_t pixel = 0; pixel < colour_of_.size(); ++pixel) m.status[pixel] = status(pixel);
  m.points.resize(colour_of_.size());
  for (std::size_t pixel = 0; pixel < colour_of_.size(); ++pixel) {
    const std::int32_t list = chain(pixel);
    if (list < 0) continue;
    for_closed_chain(pixel, list, [&](const FragmentPoint& f) {
      m.points[pixel].push_back({static_cast<double>(f.flags & ~(kChainEnd | kPlanBits)), static_cast<double>(f.edge),
                                 static_cast<double>(f.region), f.x(), f.y(), f.perimeter, turning_of(f)});
    });
  }
  m.energy = energy;
  return m;
}

std::int32_t ImageKernel::background(std::size_t pixel) const {
  const auto at = std::lower_bound(touched_.begin(), touched_.end(), pixel);
  if (at == touched_.end() || *at != pixel) return -1;
  return background_[static_cast<std::size_t>(at - touched_.begin())];
}

std::vector<std::int32_t> ImageKernel::invalid_regions() const { return {invalid_.begin(), invalid_.end()}; }

std::vector<std::int32_t> ImageKernel::take_invalid_regions() {
  std::vector<std::int32_t> out(invalid_.begin(), invalid_.end());
  invalid_.clear();
  return out;
}

}  // namespace quillory::image_measurement_kernel
