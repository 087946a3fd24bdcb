/*
 * Builds colour palettes for BGRA images. Neighbour contrast gives pixel weights, a weighted
 * four-channel histogram gives starting colours at its peaks, and rounds of nearest-colour
 * assignment and weighted means refine them before scoring. PreparedPaletteAnalysis keeps one
 * image's contrast, weights and peaks, so palettes of several sizes can come from one preparation
 * as long as the same pixels are passed in again. Missing colours are drawn from the caller's
 * SessionRandom, so the number and order of draws is part of the result. The request entries check
 * their input before calling the prepared functions, which rely on it.
 */
#include "engine/palette/palette.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

#include "engine/core/broken_invariant.h"
#include "engine/core/checked_math.h"
#include "engine/core/json_read.h"
#include "engine/core/numeric.h"
#include "engine/core/work_pool.h"
#include "engine/palette/automatic_colors.h"

#ifdef __SSE2__
#include <xmmintrin.h>
#endif

namespace quillory {

namespace {

// In single precision 255 times this rounds to exactly 1, so a full channel compares equal to a
// palette value of 1. The double constant below scales contrast bytes instead; swapping the two
// would change rounding and with it the results.
constexpr float kByteUnit = 0.003921568859368563f;
constexpr double kInverse255 = 0.00392156862745098;
// Below this many pixels per thread, starting threads costs more than it saves.
constexpr std::size_t kPixelsPerChunk = 65536;
// On a pool that is already running a batch costs far less: the refinement
// and the score share out images of a few hundred thousand pixels.
constexpr std::size_t kPooledPixelsPerChunk = 8192;
constexpr std::string_view kBgraSentence = "BGRA pixels must contain four byte channels per pixel.";
constexpr std::string_view kColorCountSentence = "colorCount must be a positive int32 integer.";

// Packs the four bytes by shifts, blue lowest, so the key is the same on any byte order. Two
// pixels have equal keys exactly when all four bytes agree, which the cache in assign_range relies
// on.
std::uint32_t pixel_value(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Three draws: red, green, blue in that order; opaque.
std::array<float, 4> random_color(SessionRandom& session) {
  // The draws are separate statements because a braced list is evaluated left to right: calling
  // the generator inside the returned list would draw blue first and give other colours from the
  // same session state.
  const auto red = static_cast<float>(session.next_random());
  const auto green = static_cast<float>(session.next_random());
  const auto blue = static_cast<float>(session.next_random());
  return {blue, green, red, 1.0f};
}

// The shift that turns a channel byte into its bin digit: 8 bins are 32 values wide (shift 5), 16
// bins are 16 values wide (shift 4). Byte 200 lands in digit 6 of 8 or digit 12 of 16.
std::uint32_t bins_shift(std::uint32_t bins) {
  check_invariant(bins == 8 || bins == 16, "histogram bins must be 8 or 16");
  return bins == 8 ? 5 : 4;
}

// One bin per combination of four channel digits: 4096 for 8 bins a channel, 65536 for 16.
std::uint32_t bin_count(std::uint32_t bins) { return bins * bins * bins * bins; }

}  // namespace

namespace palette {

// The table is built on the first call and then only read. Initialisation of a function-local
// static is thread-safe, so worker threads may call this too, and the returned reference stays
// valid while they run.
const std::array<float, 256>& byte_to_unit() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<float>(i) * kByteUnit;
    return t;
  }();
  return table;
}

// Contrast of a pixel is the root of its summed squared channel differences to the four direct
// neighbours, scaled to a byte. Both sides must be at least 2, since the mirroring at the borders
// reads row 1 or column 1 and counts back from height - 2 or width - 2.
std::vector<std::uint8_t> calculate_measurement(std::uint64_t width, std::uint64_t height,
                                                std::span<const std::uint8_t> pixels, std::uint32_t threads) {
  check_invariant(width >= 2 && height >= 2 && pixels.size() / 4 == width * height && pixels.size() % 4 == 0,
                  "contrast measurement needs at least 2 by 2 BGRA pixels");
  const auto& unit = byte_to_unit();
  std::vector<std::uint8_t> out(width * height);
  // Each pixel's contrast is its own: bands of rows on any thread.
  const std::size_t minimum_rows = std::max<std::size_t>(1, kPixelsPerChunk / width);
  WorkPool::chunks(height, minimum_rows, threads, [&](std::size_t first, std::size_t end) {
    for (std::uint64_t y = first; y < end; ++y) {
      // Mirrored at the border without repeating the edge row or column.
      const std::uint64_t above = y == 0 ? 1 : y - 1;
      // With a height of 2 both vertical neighbours of a row are the other row, so that difference
      // counts twice, as any mirrored border difference does.
      const std::uint64_t below = y + 1 == height ? height - 2 : y + 1;
      for (std::uint64_t x = 0; x < width; ++x) {
        const std::uint64_t left = x == 0 ? 1 : x - 1;
        const std::uint64_t right = x + 1 == width ? width - 2 : x + 1;
        const std::uint8_t* p = &pixels[(y * width + x) * 4];
        const auto squared = [&](std::uint64_t nx, std::uint64_t ny) {
          const std::uint8_t* q = &pixels[(ny * width + nx) * 4];
          double s = 0.0;
          for (int c = 0; c < 4; ++c) {
            const float d = unit[q[c]] - unit[p[c]];
            s += static_cast<double>(d) * static_cast<double>(d);
          }
          return s;
        };
        const double sum = ((squared(x, above) + squared(x, below)) + squared(left, y)) + squared(right, y);
        // A single neighbour differing by a full channel gives a sum of 1 and 255 / 3.4641 = 73.6,
        // stored as 73. Four neighbours differing fully in all four channels give a sum of 16 and
        // about 294, which is why the clamp must come before the cast to a byte.
        double contrast = std::sqrt(sum) * 255.0 / 3.4641016151377544;
        contrast = std::clamp(contrast, 0.0, 255.0);
        out[y * width + x] = static_cast<std::uint8_t>(contrast);
      }
    }
  });
  return out;
}

// Checked entry to calculate_measurement: it turns a wrong size into an input error where the
// function itself would break an invariant.
std::expected<std::vector<std::uint8_t>, InputError> measure_anti_alias(std::uint64_t width, std::uint64_t height,
                                                                        std::span<const std::uint8_t> pixels) {
  if (pixels.size() % 4 != 0) return pixel_input::fail(kBgraSentence);
  constexpr std::uint64_t kMax = 2147483647;
  // The byte count is formed with an overflow check, so huge dimensions cannot wrap round to a
  // product that happens to match the buffer's size.
  const auto bytes = checked_product<std::uint64_t>({width, height, 4});
  if (width < 2 || width > kMax || height < 2 || height > kMax || !bytes || *bytes != pixels.size()) {
    return pixel_input::fail(
        "Measurement needs dimensions of at least 2 by 2 with exactly width * height BGRA pixels.");
  }
  return calculate_measurement(width, height, pixels);
}

// Falls linearly from 1 at no contrast and stops at the floor. With scale 50 and floor 0.01,
// contrast 1 gives about 0.804, contrast 5 about 0.02, and contrast 6 would be negative and so
// gives 0.01.
double measurement_weight(std::uint8_t m, double scale, double floor) {
  const double w = 1.0 + (static_cast<double>(m) * scale) * (-kInverse255);
  // NaN needs its own test: a comparison with NaN is false, so a NaN floor would otherwise be
  // ignored and the plain weight returned.
  if (std::isnan(w) || std::isnan(floor)) return std::numeric_limits<double>::quiet_NaN();
  return w < floor ? floor : w;
}

std::vector<double> measurement_weights(std::span<const std::uint8_t> measurement, double scale, double floor) {
  std::vector<double> out;
  out.reserve(measurement.size());
  for (std::uint8_t m : measurement) out.push_back(measurement_weight(m, scale, floor));
  return out;
}

// Steps from a histogram bin to its neighbours in four dimensions, blue first. With the flag set
// these are all 80 surrounding bins, diagonals included; without it, the 8 bins that differ by one
// step in a single channel.
std::vector<PeakOffset> neighbor_offsets(bool use_26_connected_peaks) {
  std::vector<PeakOffset> out;
  // Reads i as a four-digit number in base 3 and maps digits 0, 1, 2 to steps -1, 0, 1. For
  // example i = 40 has the digits 1, 1, 1, 1 and is the bin itself, which the zero distance skips.
  for (int i = 0; i < 81; ++i) {
    const PeakOffset d{static_cast<std::int8_t>(i % 3 - 1), static_cast<std::int8_t>((i / 3) % 3 - 1),
                       static_cast<std::int8_t>((i / 9) % 3 - 1), static_cast<std::int8_t>(i / 27 - 1)};
    const int manhattan = std::abs(d[0]) + std::abs(d[1]) + std::abs(d[2]) + std::abs(d[3]);
    if (manhattan == 0) continue;
    if (use_26_connected_peaks || manhattan == 1) out.push_back(d);
  }
  return out;
}

// Tests one bin for being a local maximum and returns its centre colour. Only a strictly heavier
// neighbour rules a bin out, so two equal bins side by side both become peaks.
std::optional<Peak> histogram_peak_at(std::span<const double> histogram, std::uint32_t bins,
                                      std::span<const PeakOffset> offsets, std::uint32_t bin, double weight) {
  // Written as a negated comparison so that a NaN weight is rejected as well. Bins lighter than 2
  // are no peaks, so a colour seen in one unweighted pixel is not picked up.
  if (!(weight >= 2.0)) return std::nullopt;
  // Takes the bin number apart into its channel digits, blue in the lowest place. With 16 bins,
  // bin 4660 has blue 4, green 3, red 2 and alpha 1. This must mirror the way
  // prepare_histogram_peaks puts bin numbers together.
  const std::array<std::int64_t, 4> digit{bin % bins, (bin / bins) % bins, (bin / (bins * bins)) % bins,
                                          bin / (bins * bins * bins)};
  const std::int64_t n = bins;
  for (const PeakOffset& d : offsets) {
    std::array<std::int64_t, 4> nd{};
    bool inside = true;
    for (int c = 0; c < 4; ++c) {
      nd[c] = digit[c] + d[c];
      // Neighbours beyond the range of a channel are skipped rather than wrapped; without this
      // test the neighbour's number would carry into the next channel and name an unrelated bin.
      inside = inside && nd[c] >= 0 && nd[c] < n;
    }
    if (!inside) continue;
    const auto neighbour = static_cast<std::size_t>(((nd[3] * n + nd[2]) * n + nd[1]) * n + nd[0]);
    if (checked_at(histogram, neighbour) > weight) return std::nullopt;
  }
  Peak peak;
  peak.weight = weight;
  // The peak's colour is the middle of its bin, not the mean of the pixels in it. With 16 bins
  // digit 3 gives 3 * 16 + 8 = 56; with 8 bins digit 7 gives 7 * 32 + 16 = 240. The refinement
  // moves it to the real mean later.
  const std::uint32_t step = 256 / bins;
  for (int c = 0; c < 4; ++c) peak.color[c] = static_cast<std::uint8_t>(digit[c] * step + step / 2);
  return peak;
}

// Merges two runs into one, heavier peaks first. The order of the arguments matters for equal
// weights, so callers pass the run of earlier peaks first.
std::vector<Peak> merge_peak_runs(std::vector<Peak> first, std::vector<Peak> second) {
  std::vector<Peak> out;
  out.reserve(first.size() + second.size());
  std::size_t i = 0, j = 0;
  while (i < first.size() && j < second.size()) {
    const Peak& f = first[i];
    const Peak& s = second[j];
    bool take_second = s.weight > f.weight;
    if (!take_second && s.weight == f.weight) {
      // At equal weight the second peak wins if any one of its channels is larger. Colours (1, 0,
      // 0, 0) and (0, 1, 0, 0) each win this way when they stand second, so swapping the runs can
      // swap the peaks.
      for (int c = 0; c < 4; ++c) take_second = take_second || f.color[c] < s.color[c];
    }
    if (take_second) {
      out.push_back(s);
      ++j;
    } else {
      out.push_back(f);
      ++i;
    }
  }
  out.insert(out.end(), first.begin() + static_cast<std::ptrdiff_t>(i), first.end());
  out.insert(out.end(), second.begin() + static_cast<std::ptrdiff_t>(j), second.end());
  return out;
}

HistogramPeaks finish_peaks(std::vector<Peak> peaks) {
  // Bottom-up merge over levels of runs. The tie rule is not a strict order,
  // so the result depends on exactly this merge pattern.
  std::vector<std::vector<Peak>> levels;
  levels.reserve(26);
  // The levels work like the digits of a binary counter: a filled level j holds a run of 2^j
  // peaks. After five peaks level 0 holds one and level 2 holds four, while level 1 is empty.
  std::size_t used = 0;
  for (const Peak& peak : peaks) {
    std::vector<Peak> run{peak};
    std::size_t j = 0;
    while (j < used && !levels[j].empty()) {
      // The run already on the level holds earlier peaks than the one being carried up, so it goes
      // in first. The level is cleared afterwards because a moved-from vector is not guaranteed to
      // be empty, and the loop tests for that.
      run = merge_peak_runs(std::move(levels[j]), std::move(run));
      levels[j].clear();
      ++j;
    }
    if (j == levels.size()) levels.emplace_back();
    levels[j] = std::move(run);
    if (j == used) ++used;
  }
  // Folds the leftover runs from the smallest level upwards. The higher level holds the earlier
  // peaks and stays the first argument, and the last used level ends up with every peak.
  for (std::size_t j = 1; j < used; ++j) {
    levels[j] = merge_peak_runs(std::move(levels[j]), std::move(levels[j - 1]));
    levels[j - 1].clear();
  }
  HistogramPeaks out;
  if (used == 0) return out;
  const std::vector<Peak>& sorted = levels[used - 1];
  out.colors.reserve(sorted.size() * 4);
  out.weights.reserve(sorted.size());
  for (const Peak& p : sorted) {
    out.colors.insert(out.colors.end(), p.color.begin(), p.color.end());
    out.weights.push_back(p.weight);
  }
  return out;
}

// Scans the bins in ascending order. The order in which peaks are found is part of the result,
// since finish_peaks breaks ties by it.
HistogramPeaks detect_histogram_peaks(std::span<const double> histogram, std::uint32_t bins,
                                      bool use_26_connected_peaks) {
  const std::uint32_t total = bin_count(bins);
  check_invariant(histogram.size() == total, "histogram must hold bins^4 weights");
  const std::vector<PeakOffset> offsets = neighbor_offsets(use_26_connected_peaks);
  std::vector<Peak> peaks;
  for (std::uint32_t bin = 0; bin < total; ++bin) {
    if (auto p = histogram_peak_at(histogram, bins, offsets, bin, histogram[bin])) peaks.push_back(*p);
  }
  return finish_peaks(std::move(peaks));
}

// Gives the same peaks as the full scan while visiting only the listed bins. The list must name
// every bin weighing 2 or more, because a bin left out is never tested; duplicates and any order
// are fine.
HistogramPeaks detect_histogram_peaks_touched(std::span<const double> histogram, std::uint32_t bins,
                                              bool use_26_connected_peaks, std::span<const std::uint32_t> touched) {
  const std::uint32_t total = bin_count(bins);
  // Once more than a quarter of the bins are listed the full scan takes over. With 4096 bins, 1024
  // entries still take the short way and 1025 do not.
  if (4 * static_cast<std::uint64_t>(touched.size()) > total) {
    return detect_histogram_peaks(histogram, bins, use_26_connected_peaks);
  }
  check_invariant(histogram.size() == total, "histogram must hold bins^4 weights");
  // Sorting restores the ascending order of the full scan, which the tie rule in finish_peaks
  // depends on, and dropping duplicates keeps a bin from yielding the same peak twice.
  std::vector<std::uint32_t> order(touched.begin(), touched.end());
  std::sort(order.begin(), order.end());
  order.erase(std::unique(order.begin(), order.end()), order.end());
  const std::vector<PeakOffset> offsets = neighbor_offsets(use_26_connected_peaks);
  std::vector<Peak> peaks;
  for (std::uint32_t bin : order) {
    if (auto p = histogram_peak_at(histogram, bins, offsets, bin, checked_at(histogram, bin))) peaks.push_back(*p);
  }
  return finish_peaks(std::move(peaks));
}

// Adds up pixel weights per bin, or 1 per pixel without weights, and notes which bins were hit so
// that small images need not scan the whole histogram.
HistogramPeaks prepare_histogram_peaks(std::span<const std::uint8_t> pixels, std::uint32_t bins,
                                       bool use_26_connected_peaks,
                                       std::optional<std::span<const double>> pixel_weights) {
  const std::uint32_t shift = bins_shift(bins);
  const std::uint32_t total = bin_count(bins);
  const std::size_t count = pixels.size() / 4;
  check_invariant(!pixel_weights || pixel_weights->size() >= count, "histogram needs one weight per pixel");
  std::vector<double> histogram(total, 0.0);
  std::vector<std::uint32_t> touched;
  // One entry more than a quarter of the bins is enough to make the search fall back to the full
  // scan, so the list may stop there although it is then incomplete. With 4096 bins the limit is
  // 1025.
  const std::size_t touched_limit = total / 4 + 1;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = &pixels[i * 4];
    // Alpha is the highest digit and blue the lowest. With 16 bins the pixel B 200, G 100, R 50, A
    // 255 has digits 12, 6, 3 and 15, which make bin 62316.
    const std::uint32_t bin =
        (((static_cast<std::uint32_t>(p[3] >> shift) * bins + (p[2] >> shift)) * bins + (p[1] >> shift)) * bins) +
        (p[0] >> shift);
    // A bin whose weights so far add up to zero is listed again at its next pixel. The duplicates
    // do no harm, as the search removes them.
    if (histogram[bin] == 0.0 && touched.size() < touched_limit) touched.push_back(bin);
    histogram[bin] += pixel_weights ? (*pixel_weights)[i] : 1.0;
  }
  return detect_histogram_peaks_touched(histogram, bins, use_26_connected_peaks, touched);
}

// Checked entry for a histogram supplied by the caller. The size of bins is tested before it is
// narrowed to 32 bits, so a large value cannot turn into 8 or 16.
std::expected<HistogramPeaks, InputError> find_histogram_peaks(std::span<const double> histogram, std::uint64_t bins,
                                                               bool use_26_connected_peaks) {
  if (bins != 8 && bins != 16) return pixel_input::fail("Histogram bins must be 8 or 16.");
  const auto b = static_cast<std::uint32_t>(bins);
  if (histogram.size() != bin_count(b)) return pixel_input::fail("Histogram must contain bins^4 weights.");
  for (double w : histogram) {
    if (!std::isfinite(w) || w < 0.0) return pixel_input::fail("Histogram weights must be finite and nonnegative.");
  }
  return detect_histogram_peaks(histogram, b, use_26_connected_peaks);
}

namespace {

// assign_indices over pixels begin .. end - 1.
bool assign_range(std::span<const std::uint8_t> pixels, std::span<const float> palette, std::span<std::int32_t> indices,
                  std::size_t begin, std::size_t end) {
  const auto& unit = byte_to_unit();
  const std::size_t colors = palette.size() / 4;
  // The palette a channel at a time, padded to whole groups of four colours
  // (copies of the first), so that a pixel's distances to four colours are
  // found at once.
  const std::size_t padded = (colors + 3) / 4 * 4;
  // The padding only fills the last group of four; the search for the minimum stops at the real
  // colour count, so a padded copy is never returned as an index.
  std::vector<float> channels(4 * padded);
  for (std::size_t c = 0; c < padded; ++c)
    for (std::size_t ch = 0; ch < 4; ++ch) channels[ch * padded + c] = palette[(c < colors ? c : 0) * 4 + ch];
  std::vector<float> distance(padded);
  // Every distance in full, then the first colour that is strictly nearer
  // than all before it: the same colour as stopping each sum once it can no
  // longer win, since a square added never makes a sum smaller. Where a
  // pixel's alpha equals every colour's, the alpha term adds an exact zero.
  const auto nearest = [&](const std::uint8_t* p) {
    const float b = unit[p[0]], g = unit[p[1]], r = unit[p[2]], a = unit[p[3]];
    const float* pb = channels.data();
    const float *pg = pb + padded, *pr = pg + padded, *pa = pr + padded;
    std::size_t c = 0;
#ifdef __SSE2__
    // Unaligned loads and stores are used because a vector of floats promises no more than the
    // alignment of its allocator. The squares are added blue, green, red, alpha, as in the scalar
    // loop below.
    const __m128 vb = _mm_set1_ps(b), vg = _mm_set1_ps(g), vr = _mm_set1_ps(r), va = _mm_set1_ps(a);
    for (; c < padded; c += 4) {
      const __m128 db = _mm_sub_ps(vb, _mm_loadu_ps(pb + c)), dg = _mm_sub_ps(vg, _mm_loadu_ps(pg + c));
      const __m128 dr = _mm_sub_ps(vr, _mm_loadu_ps(pr + c)), da = _mm_sub_ps(va, _mm_loadu_ps(pa + c));
      __m128 d = _mm_add_ps(_mm_mul_ps(db, db), _mm_mul_ps(dg, dg));
      d = _mm_add_ps(d, _mm_mul_ps(dr, dr));
      _mm_storeu_ps(distance.data() + c, _mm_add_ps(d, _mm_mul_ps(da, da)));
    }
#endif
    // Does the whole work where SSE2 is missing. After the SSE loop c already equals padded, so
    // nothing is left here.
    for (; c < padded; ++c) {
      const float db = b - pb[c], dg = g - pg[c], dr = r - pr[c], da = a - pa[c];
      distance[c] = ((db * db + dg * dg) + dr * dr) + da * da;
    }
    std::int32_t best_index = 0;
    float best = distance[0];
    // The strict comparison keeps the lowest index among equally near colours, so duplicate
    // palette entries after the first get no pixels.
    for (c = 1; c < colors; ++c) {
      if (distance[c] < best) {
        best = distance[c];
        best_index = static_cast<std::int32_t>(c);
      }
    }
    return best_index;
  };
  // Direct-mapped cache of recent pixel values; lives for this call.
  std::array<std::uint32_t, 1024> cached_value{};
  std::array<std::int32_t, 1024> cached_index{};
  // A separate flag marks filled slots because the packed value 0 is a real pixel, transparent
  // black, and would otherwise hit an empty slot.
  std::array<bool, 1024> cached{};
  bool changed = false;
  bool have_previous = false;
  std::uint32_t previous_value = 0;
  std::int32_t previous_index = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const std::uint8_t* p = &pixels[i * 4];
    const std::uint32_t value = pixel_value(p);
    std::int32_t index;
    // Runs of equal pixels skip even the cache lookup. The flag covers the first pixel of the
    // range, which has no predecessor.
    if (have_previous && value == previous_value) {
      index = previous_index;
    } else {
      // Multiplying spreads the packed value, and the shift keeps the top 10 of 32 bits, so the
      // slot lies in 0..1023 and fits the tables. Two values sharing a slot simply replace each
      // other; the stored value is compared before use.
      const std::uint32_t slot = (value * 2654435769u) >> 22;
      if (cached[slot] && cached_value[slot] == value) {
        index = cached_index[slot];
      } else {
        index = nearest(p);
        cached[slot] = true;
        cached_value[slot] = value;
        cached_index[slot] = index;
      }
    }
    have_previous = true;
    previous_value = value;
    previous_index = index;
    // The comparison with the earlier index is what lets a caller see that nothing moved, so
    // indices must hold defined values on entry.
    if (indices[i] != index) {
      changed = true;
      indices[i] = index;
    }
  }
  return changed;
}

}  // namespace

namespace {

// Assigns every pixel, the chunks of pixels handed out by
// run_chunks(work(begin, end)). Each pixel's colour is its own: chunks on any
// thread give the same indices.
template <class RunChunks>
bool assign_in_chunks(std::span<const std::uint8_t> pixels, std::span<const float> palette,
                      std::span<std::int32_t> indices, const RunChunks& run_chunks) {
  check_invariant(pixels.size() >= indices.size() * 4, "assignment needs four bytes per pixel");
  check_invariant(palette.size() >= 4 && palette.size() % 4 == 0, "assignment needs at least one palette colour");
  // Threads only ever set this flag and never clear it, so the order in which chunks finish does
  // not matter. Each chunk writes its own range of indices.
  std::atomic<bool> changed{false};
  run_chunks([&](std::size_t begin, std::size_t end) {
    if (assign_range(pixels, palette, indices, begin, end)) changed.store(true);
  });
  return changed.load();
}

}  // namespace

// Starts threads for this one call, hence the larger chunk size. It returns whether an index
// differs from what the span held before.
bool assign_indices(std::span<const std::uint8_t> pixels, std::span<const float> palette,
                    std::span<std::int32_t> indices, std::uint32_t threads) {
  return assign_in_chunks(pixels, palette, indices,
                          [&](const auto& work) { WorkPool::chunks(indices.size(), kPixelsPerChunk, threads, work); });
}

// Uses threads that are already waiting, so smaller chunks pay off. The refinement calls this once
// per round.
bool assign_indices(std::span<const std::uint8_t> pixels, std::span<const float> palette,
                    std::span<std::int32_t> indices, WorkPool* pool) {
  return assign_in_chunks(pixels, palette, indices, [&](const auto& work) {
    WorkPool::split(pool, indices.size(), kPooledPixelsPerChunk,
                    [&](std::size_t, std::size_t begin, std::size_t end) { work(begin, end); });
  });
}

// Checked entry that starts from all-zero indices. The changed flag is dropped, since there is no
// earlier assignment to compare with.
std::expected<std::vector<std::int32_t>, InputError> assign_palette(std::span<const std::uint8_t> pixels,
                                                                    std::span<const double> palette) {
  if (pixels.size() % 4 != 0) return pixel_input::fail(kBgraSentence);
  auto colors = pixel_input::read_palette_colors(palette);
  if (!colors) return std::unexpected(colors.error());
  std::vector<std::int32_t> indices(pixels.size() / 4, 0);
  assign_indices(pixels, *colors, indices);
  return indices;
}

// Sums the squared distance of each pixel to its assigned colour and adds the cost of the palette
// size. The sum is single precision and runs in pixel order on one thread, because another order
// could round to another score.
PaletteScore score_prepared_unweighted_palette(std::span<const std::uint8_t> pixels, std::span<const float> palette,
                                               std::span<const std::int32_t> indices, double cost_per_color) {
  const std::size_t count = pixels.size() / 4;
  check_invariant(indices.size() == count && palette.size() % 4 == 0, "score needs one index per pixel");
  const auto& unit = byte_to_unit();
  float sum = 0.0f;
  for (std::size_t i = 0; i < count; ++i) {
    const auto c = static_cast<std::size_t>(indices[i]);
    check_invariant(c < palette.size() / 4, "score index outside the palette");
    float d[4];
    for (int ch = 0; ch < 4; ++ch) d[ch] = unit[pixels[i * 4 + ch]] - palette[c * 4 + ch];
    sum += ((d[0] * d[0] + d[1] * d[1]) + d[2] * d[2]) + d[3] * d[3];
  }
  PaletteScore out;
  out.error = blending::log_fit_error(sum, count);
  out.color_cost = blending::palette_color_cost(cost_per_color, palette.size() / 4);
  out.score = out.color_cost + out.error;
  return out;
}

std::expected<PaletteScore, InputError> score_unweighted_palette(std::span<const std::uint8_t> pixels,
                                                                 std::span<const double> palette,
                                                                 std::span<const std::int64_t> indices,
                                                                 double cost_per_color) {
  auto input = pixel_input::read_palette_score_input(pixels, palette, indices, cost_per_color);
  if (!input) return std::unexpected(input.error());
  return score_prepared_unweighted_palette(pixels, input->palette, input->indices, input->cost_per_color);
}

// Rounds each channel to the nearest byte level and stores that level's table value, so equal
// bytes become equal floats. For example 0.5 gives 127.5 + 0.5 = 128 and is stored as unit[128].
void finalize_palette_colors(std::span<float> palette) {
  const auto& unit = byte_to_unit();
  for (float& v : palette) {
    const auto rounded = saturating_cast<std::int64_t>(v * 255.0f + 0.5f);
    // The mask keeps the index within the 256 entries of the table whatever the rounded value was.
    v = unit[static_cast<std::size_t>(rounded & 0xFF)];
  }
}

// The indices and the iteration count are left out of the object. The recommendation score comes
// from the caller and is not part of the palette's own score.
Json analyzed_palette_json(const AnalyzedPalette& palette, float recommendation_score) {
  // JSON has no notation for NaN or infinity, so such values are written as null.
  const auto number = [](double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); };
  Json colors = Json::array();
  for (float v : palette.palette) colors.push_back(number(v));
  Json weights = Json::array();
  for (double v : palette.weights) weights.push_back(number(v));
  Json out = Json::object();
  out["colorCount"] = palette.color_count;
  out["palette"] = std::move(colors);
  out["weights"] = std::move(weights);
  out["error"] = number(palette.error);
  out["colorCost"] = number(palette.color_cost);
  out["recommendationScore"] = number(recommendation_score);
  return out;
}

namespace {

// Number of distinct BGRA colours among the pixels, in memory and time
// linear in the pixel count whatever the number of colours, and at two bytes
// a pixel: a counting sort groups the pixels by their R and A bytes and keeps
// only their B and G bytes, and each group's B, G pairs are then marked on a
// bitmap of all 65536 pairs. Position counts of type Count (which must hold
// the pixel count) keep the sort's own table small.
template <class Count>
std::size_t count_distinct_colors_with(std::span<const std::uint8_t> bgra) {
  constexpr std::size_t kGroups = 65536;
  const std::size_t n = bgra.size() / 4;
  const auto group = [&](std::size_t i) { return std::size_t{bgra[4 * i + 2]} | std::size_t{bgra[4 * i + 3]} << 8; };
  // Group g's pixels are counted at starts[g + 2]; after the running sum,
  // starts[g + 1] is where group g begins, and the scatter moves it on to
  // where group g ends, which is where group g + 1 begins.
  std::vector<Count> starts(kGroups + 2, 0);
  // With two pixels in group 0 and one in group 1, the running sum leaves starts[1] = 0 and
  // starts[2] = 2 as the groups' first positions. The scatter moves them to 2 and 3, and group 0
  // is then read from 0 to 2 and group 1 from 2 to 3.
  for (std::size_t i = 0; i < n; ++i) ++starts[group(i) + 2];
  for (std::size_t g = 2; g < kGroups + 2; ++g) starts[g] += starts[g - 1];
  std::vector<std::uint16_t> pairs(n);
  for (std::size_t i = 0; i < n; ++i)
    pairs[starts[group(i) + 1]++] = static_cast<std::uint16_t>(bgra[4 * i] | bgra[4 * i + 1] << 8);
  std::vector<std::uint64_t> seen(kGroups / 64, 0);
  std::size_t distinct = 0;
  for (std::size_t g = 0; g < kGroups; ++g) {
    const std::size_t begin = starts[g], end = starts[g + 1];
    for (std::size_t k = begin; k < end; ++k) {
      std::uint64_t& word = seen[pairs[k] >> 6];
      const std::uint64_t bit = std::uint64_t{1} << (pairs[k] & 63);
      // Counts the pair only if its bit was still clear, so repeats within a group add nothing.
      // The same pair in another group has another red or alpha and counts again.
      distinct += (word & bit) == 0;
      word |= bit;
    }
    // Only the words this group set are cleared for the next.
    for (std::size_t k = begin; k < end; ++k) seen[pairs[k] >> 6] = 0;
  }
  return distinct;
}

}  // namespace

// Picks 32-bit positions whenever the pixel count fits them, which halves the position table;
// larger images need the wider type to keep the positions from wrapping.
std::size_t count_distinct_colors(std::span<const std::uint8_t> bgra) {
  if (bgra.size() / 4 <= std::numeric_limits<std::uint32_t>::max())
    return count_distinct_colors_with<std::uint32_t>(bgra);
  return count_distinct_colors_with<std::size_t>(bgra);
}

std::unique_ptr<WorkPool> analysis_pool(std::uint32_t threads, std::size_t pixel_count) {
  // One pool for a whole refinement or analysis: each of its assignments is
  // too short to pay for starting threads of its own, and the caller's
  // thread would do most of the work before they had started.
  if (threads == 1 || pixel_count < 2 * kPooledPixelsPerChunk) return nullptr;
  // The two-chunk limit above is 16384 pixels: below it an image could not be split into two full
  // chunks. A null result is valid and is passed on as it is.
  return std::make_unique<WorkPool>(threads);
}

std::expected<GeneratedPalette, InputError> refine_prepared(SessionRandom& session,
                                                            std::span<const std::uint8_t> pixels, Palette palette,
                                                            std::optional<std::span<const std::uint8_t>> measurement,
                                                            std::optional<std::span<const double>> pixel_weights,
                                                            const RefinementProgress* progress, std::uint32_t threads) {
  // The pool is owned here and only borrowed by refine_on_pool, so it must live until that call
  // has returned.
  const std::unique_ptr<WorkPool> pool = analysis_pool(threads, pixels.size() / 4);
  return refine_on_pool(session, pixels, std::move(palette), measurement, pixel_weights, progress, pool.get());
}

// Alternates between assigning pixels to their nearest colour and moving each colour to the
// weighted mean of its pixels, for at most ten rounds. Reaching convergence costs one more round,
// which assigns the pixels to the final palette and then stops before touching it.
std::expected<GeneratedPalette, InputError> refine_on_pool(SessionRandom& session, std::span<const std::uint8_t> pixels,
                                                           Palette palette,
                                                           std::optional<std::span<const std::uint8_t>> measurement,
                                                           std::optional<std::span<const double>> pixel_weights,
                                                           const RefinementProgress* progress, WorkPool* pool) {
  const auto& unit = palette::byte_to_unit();
  const std::size_t count = pixels.size() / 4;
  const std::size_t colors = palette.size() / 4;
  check_invariant(palette.size() % 4 == 0, "a palette holds four channels per colour");
  check_invariant(!measurement || measurement->size() >= count, "refinement needs one contrast byte per pixel");
  check_invariant(!pixel_weights || pixel_weights->size() >= count, "refinement needs one weight per pixel");
  std::vector<std::int32_t> indices(count, 0);
  std::vector<float> sums(colors * 4, 0.0f);
  std::vector<float> totals(colors, 0.0f);
  std::vector<double> color_weights(colors, 0.0);
  bool converged = false;
  std::uint32_t iterations = 0;
  for (std::uint32_t t = 0; t < 10; ++t) {
    if (progress && *progress) {
      std::optional<std::span<const std::int32_t>> current;
      // Before the first assignment the indices are only zeros, so the callback gets none in round
      // 0. An error from the callback ends the refinement and is returned as it is.
      if (t > 0) current = std::span<const std::int32_t>(indices);
      if (auto ok = (*progress)(t, palette, current, count); !ok) return std::unexpected(ok.error());
    }
    const bool changed = palette::assign_indices(pixels, palette, indices, pool);
    // The weights are needed only for the assignment that is returned, so they are summed in the
    // last round alone: either the tenth or the one after convergence.
    if (t == 9 || converged) {
      std::fill(color_weights.begin(), color_weights.end(), 0.0);
      for (std::size_t i = 0; i < count; ++i) {
        // With contrast given, a colour's weight is the sum of its pixels' contrast as fractions
        // of 255, so bytes 255 and 51 add 1.2. Without it, the weight is the number of pixels.
        color_weights[static_cast<std::size_t>(indices[i])] +=
            measurement ? static_cast<double>((*measurement)[i]) * kInverse255 : 1.0;
      }
    }
    if (converged) {
      iterations = t + 1;
      break;
    }
    // The indices start at zero, so a first round that puts every pixel on colour 0 reports no
    // change. Without the test for round 0 the sums would never be filled and that colour would
    // count as empty.
    const bool updated = changed || t == 0;
    if (updated) {
      std::fill(sums.begin(), sums.end(), 0.0f);
      std::fill(totals.begin(), totals.end(), 0.0f);
      // A run of pixels of one colour adds into locals: the same additions
      // in the same order, without a store and a load between two of them.
      // Without weights every weight is 1, and 1 * v is v exactly.
      for (std::size_t i = 0; i < count;) {
        const auto c = static_cast<std::size_t>(indices[i]);
        float b = sums[c * 4], g = sums[c * 4 + 1], r = sums[c * 4 + 2], a = sums[c * 4 + 3];
        float total = totals[c];
        do {
          const std::uint8_t* p = &pixels[i * 4];
          const float w = pixel_weights ? static_cast<float>((*pixel_weights)[i]) : 1.0f;
          b += w * unit[p[0]];
          g += w * unit[p[1]];
          r += w * unit[p[2]];
          a += w * unit[p[3]];
          total += w;
          ++i;
        } while (i < count && static_cast<std::size_t>(indices[i]) == c);
        sums[c * 4] = b;
        sums[c * 4 + 1] = g;
        sums[c * 4 + 2] = r;
        sums[c * 4 + 3] = a;
        totals[c] = total;
      }
    }
    for (std::size_t c = 0; c < colors; ++c) {
      float* mean = &sums[c * 4];
      if (totals[c] > 0.0f) {
        // Without a new accumulation sums still holds the finished means of the round before;
        // scaling them by the total again would ruin them.
        if (!updated) continue;
        const float r = 1.0f / totals[c];
        for (int ch = 0; ch < 4; ++ch) mean[ch] = mean[ch] * r;
        // A total so small that its reciprocal overflows (or so large that it
        // is infinite) would put NaN or infinity into the palette: divide
        // exactly instead, and treat a colour without a finite mean as empty.
        bool finite = true;
        for (int ch = 0; ch < 4; ++ch) finite = finite && std::isfinite(mean[ch]);
        if (finite) continue;
        // The means have already been overwritten, so the sums are built afresh from the pixels,
        // in double precision. The weights still pass through float, to match the total they are
        // divided by.
        std::array<double, 4> exact{};
        for (std::size_t i = 0; i < count; ++i) {
          if (static_cast<std::size_t>(indices[i]) != c) continue;
          const double w = pixel_weights ? static_cast<double>(static_cast<float>((*pixel_weights)[i])) : 1.0;
          for (int ch = 0; ch < 4; ++ch) exact[ch] += w * unit[pixels[i * 4 + ch]];
        }
        finite = true;
        for (int ch = 0; ch < 4; ++ch) {
          mean[ch] = static_cast<float>(exact[ch] / static_cast<double>(totals[c]));
          finite = finite && std::isfinite(mean[ch]);
        }
        if (finite) continue;
      }
      // A colour without usable pixels gets a random one, so that it may attract pixels in the
      // next round. This happens in every round it stays empty and uses up three draws each time,
      // also when no index changed.
      const auto fresh = random_color(session);
      std::copy(fresh.begin(), fresh.end(), mean);
    }
    double largest = 0.0;
    bool nan = false;
    for (std::size_t i = 0; i < palette.size(); ++i) {
      const float d = std::abs(palette[i] - sums[i]);
      // std::max(largest, d) returns largest when d is NaN, so a NaN would vanish here without the
      // separate flag, and the palette could pass as converged.
      if (std::isnan(d)) nan = true;
      largest = std::max(largest, static_cast<double>(d));
    }
    converged = colors == 0 || (!nan && largest < static_cast<double>(0.01f));
    // The means are copied rather than moved out, because the next round may reuse them if no
    // index changes.
    palette.assign(sums.begin(), sums.end());
    if (t == 9) iterations = 10;
  }
  // A colour with no total weight holds a random draw and not a mean. It is cleared to four zeros
  // so that the draw does not show in the returned palette.
  for (std::size_t c = 0; c < colors; ++c) {
    if (totals[c] == 0.0f) std::fill_n(palette.begin() + static_cast<std::ptrdiff_t>(c * 4), 4, 0.0f);
  }
  GeneratedPalette out;
  out.palette = std::move(palette);
  out.indices = std::move(indices);
  out.weights = std::move(color_weights);
  out.iterations = iterations;
  return out;
}

}  // namespace palette

// Checks everything the preparation takes for granted. The calls that skip it, from_measurement
// and from_prepared, leave these checks to their caller.
std::expected<void, InputError> PreparedPaletteAnalysis::validate(std::span<const std::uint8_t> pixels,
                                                                  const PaletteAnalysisSettings& s) {
  if (pixels.size() % 4 != 0) return pixel_input::fail(kBgraSentence);
  if (s.bins != 8 && s.bins != 16) return pixel_input::fail("Histogram bins must be 8 or 16.");
  constexpr std::uint64_t kMax = 2147483647;
  // Each side is bounded before the products are formed, and the pixel count is bounded before it
  // is multiplied by four, so the comparison with the buffer size comes last.
  if (s.width < 1 || s.width > kMax || s.height < 1 || s.height > kMax || s.width * s.height > kMax ||
      s.width * s.height * 4 != pixels.size()) {
    return pixel_input::fail(
        "Automatic color analysis needs positive int32 dimensions and exactly width * height BGRA pixels.");
  }
  if (s.anti_alias && (s.width == 1 || s.height == 1)) {
    return pixel_input::fail("antiAlias must be boolean, and anti-alias analysis needs dimensions of at least 2 by 2.");
  }
  // Tested after narrowing, because the scores are computed in single precision: 1e39 is finite as
  // a double but not as a float.
  if (!std::isfinite(static_cast<float>(s.cost_per_color))) {
    return pixel_input::fail("costPerColor must be a finite float32 number.");
  }
  return {};
}

// Builds the prepared state from contrast that may have padded rows; stride is the distance
// between row starts. Without contrast there are no pixel weights, and each pixel counts 1 in the
// histogram. The pixels are not stored, so later calls must pass the same ones.
PreparedPaletteAnalysis PreparedPaletteAnalysis::from_measurement(
    std::span<const std::uint8_t> pixels, const PaletteAnalysisSettings& settings,
    std::optional<std::span<const std::uint8_t>> measurement, std::uint64_t stride) {
  const std::uint64_t width = settings.width, height = settings.height;
  check_invariant(pixels.size() / 4 == width * height, "analysis pixels must match its dimensions");
  PreparedPaletteAnalysis out;
  out.settings = settings;
  if (measurement) {
    // Copy the contrast into one byte per pixel at the image's own width, so
    // that the histogram weights and the refinement read the same bytes.
    const std::uint64_t needed = height == 0 ? 0 : (height - 1) * stride + width;
    // The last row needs no padding: with width 5, height 3 and stride 8, 2 * 8 + 5 = 21 bytes are
    // enough.
    check_invariant(measurement->size() >= needed && measurement->size() >= width * height,
                    "measurement is shorter than its rows");
    std::vector<std::uint8_t> dense(width * height);
    for (std::uint64_t y = 0; y < height; ++y) {
      for (std::uint64_t x = 0; x < width; ++x) dense[y * width + x] = (*measurement)[y * stride + x];
    }
    out.pixel_weights = palette::measurement_weights(dense, settings.edge_weight_scale, settings.edge_weight_floor);
    out.measurement = std::move(dense);
  }
  std::optional<std::span<const double>> weights;
  if (out.pixel_weights) weights = std::span<const double>(*out.pixel_weights);
  out.peaks = palette::prepare_histogram_peaks(pixels, settings.bins, settings.use_26_connected_peaks, weights);
  return out;
}

// The local contrast may end with this call, since from_measurement copies it into the result.
PreparedPaletteAnalysis PreparedPaletteAnalysis::from_prepared(std::span<const std::uint8_t> pixels,
                                                               const PaletteAnalysisSettings& settings) {
  if (!settings.anti_alias) return from_measurement(pixels, settings, std::nullopt, settings.width);
  const std::vector<std::uint8_t> m = palette::calculate_measurement(settings.width, settings.height, pixels);
  return from_measurement(pixels, settings, std::span<const std::uint8_t>(m), settings.width);
}

std::expected<PreparedPaletteAnalysis, InputError> PreparedPaletteAnalysis::create(
    std::span<const std::uint8_t> pixels, const PaletteAnalysisSettings& settings) {
  if (auto ok = validate(pixels, settings); !ok) return std::unexpected(ok.error());
  return from_prepared(pixels, settings);
}

std::expected<PreparedPaletteAnalysis, InputError> PreparedPaletteAnalysis::from_retained_measurement(
    std::span<const std::uint8_t> pixels, const PaletteAnalysisSettings& settings,
    std::span<const std::uint8_t> measurement, std::uint64_t stride) {
  if (auto ok = validate(pixels, settings); !ok) return std::unexpected(ok.error());
  std::optional<std::span<const std::uint8_t>> m;
  // Contrast handed in without anti-alias analysis is ignored, so the result is the same as if
  // none had been given.
  if (settings.anti_alias) m = measurement;
  return from_measurement(pixels, settings, m, stride);
}

std::expected<GeneratedPalette, InputError> PreparedPaletteAnalysis::generate(
    SessionRandom& session, std::span<const std::uint8_t> pixels, std::uint64_t color_count,
    const RefinementProgress* progress) const {
  const std::unique_ptr<WorkPool> pool = palette::analysis_pool(settings.threads, pixels.size() / 4);
  return generate_on(pool.get(), session, pixels, color_count, progress);
}

// Starts from the strongest peaks, fills up with random colours and hands the palette to the
// refinement. The pool may be shared between calls and is only borrowed.
std::expected<GeneratedPalette, InputError> PreparedPaletteAnalysis::generate_on(
    WorkPool* pool, SessionRandom& session, std::span<const std::uint8_t> pixels, std::uint64_t color_count,
    const RefinementProgress* progress) const {
  if (color_count < 1 || color_count > 2147483647) return pixel_input::fail(kColorCountSentence);
  // Every colour costs memory and time per pixel; no use of the palette needs more.
  if (color_count > palette::kMaxColorCount) return pixel_input::fail("colorCount must be at most 256.");
  const auto& unit = palette::byte_to_unit();
  const std::size_t peak_count = peaks.weights.size();
  Palette start;
  start.reserve(color_count * 4);
  for (std::uint64_t k = 0; k < color_count; ++k) {
    // Peaks are sorted heaviest first, so a smaller palette takes the strongest ones. With 3 peaks
    // and 5 colours, two colours are random and six draws are used before the refinement begins.
    if (k < peak_count) {
      for (int c = 0; c < 4; ++c) start.push_back(unit[peaks.colors.at(k * 4 + c)]);
    } else {
      const auto fresh = random_color(session);
      start.insert(start.end(), fresh.begin(), fresh.end());
    }
  }
  std::optional<std::span<const std::uint8_t>> m;
  if (measurement) m = std::span<const std::uint8_t>(*measurement);
  std::optional<std::span<const double>> w;
  if (pixel_weights) w = std::span<const double>(*pixel_weights);
  return palette::refine_on_pool(session, pixels, std::move(start), m, w, progress, pool);
}

std::expected<AnalyzedPalette, InputError> PreparedPaletteAnalysis::evaluate(SessionRandom& session,
                                                                             std::span<const std::uint8_t> pixels,
                                                                             std::uint64_t color_count,
                                                                             const RefinementProgress* progress) const {
  const std::unique_ptr<WorkPool> pool = palette::analysis_pool(settings.threads, pixels.size() / 4);
  return evaluate_on(pool.get(), session, pixels, color_count, progress);
}

std::expected<AnalyzedPalette, InputError> PreparedPaletteAnalysis::evaluate_on(
    WorkPool* pool, SessionRandom& session, std::span<const std::uint8_t> pixels, std::uint64_t color_count,
    const RefinementProgress* progress) const {
  auto generated = generate_on(pool, session, pixels, color_count, progress);
  if (!generated) return std::unexpected(generated.error());
  // The score is taken from the refined palette before its colours are rounded to byte levels.
  // Moving finalize_palette_colors above this call would change the scores.
  const PaletteScore score =
      settings.anti_alias
          ? blending::score_prepared_weighted_palette(settings.width, settings.height, pixels, generated->palette,
                                                      generated->indices, settings.cost_per_color, pool)
          : palette::score_prepared_unweighted_palette(pixels, generated->palette, generated->indices,
                                                       settings.cost_per_color);
  palette::finalize_palette_colors(generated->palette);
  AnalyzedPalette out;
  out.palette = std::move(generated->palette);
  out.indices = std::move(generated->indices);
  out.weights = std::move(generated->weights);
  out.iterations = generated->iterations;
  out.color_count = color_count;
  out.score = score.score;
  out.error = score.error;
  out.color_cost = score.color_cost;
  // Read after every draw has been made, so a caller can go on from the point where this palette
  // left the generator.
  out.random_state = session.random_state();
  return out;
}

// --- Session requests --------------------------------------------------------

namespace {

// A request's colour count: a positive int32, and small enough that the
// per-colour work and memory stay bounded by what the image can use.
std::expected<std::uint64_t, InputError> request_color_count(std::int64_t color_count, std::size_t pixel_count) {
  // The signed value is tested for at least 1 before the cast, since a negative number would
  // become a huge unsigned one. An image without pixels fails the last test for every count.
  if (color_count < 1 || color_count > 2147483647) return pixel_input::fail(kColorCountSentence);
  const auto count = static_cast<std::uint64_t>(color_count);
  if (count > palette::kMaxColorCount) return pixel_input::fail("colorCount must be at most 256.");
  if (count > pixel_count) return pixel_input::fail("colorCount must not exceed the number of pixels.");
  return count;
}

}  // namespace

namespace palette {

std::expected<ColorAnalysis, InputError> analyze_color_counts(SessionRandom& session,
                                                              std::span<const std::uint8_t> pixels,
                                                              const PaletteAnalysisSettings& settings) {
  // Validation has to come first: the contrast measurement demands sides of at least 2 and treats
  // anything less as a broken invariant, not as an input error.
  if (auto ok = PreparedPaletteAnalysis::validate(pixels, settings); !ok) return std::unexpected(ok.error());
  std::optional<std::vector<std::uint8_t>> measurement;
  if (settings.anti_alias) measurement = palette::calculate_measurement(settings.width, settings.height, pixels);
  std::optional<std::span<const std::uint8_t>> contrast;
  if (measurement) contrast = std::span<const std::uint8_t>(*measurement);
  return PreparedPaletteAnalysis::analyze(
      PreparedPaletteAnalysis::from_measurement(pixels, settings, contrast, settings.width), session, pixels);
}

std::expected<GeneratedPalette, InputError> generate_weighted(SessionRandom& session,
                                                              std::span<const std::uint8_t> pixels,
                                                              std::int64_t color_count,
                                                              const PaletteAnalysisSettings& settings) {
  PaletteAnalysisSettings weighted = settings;
  // Forced on before validation, so an image one pixel wide or high is refused here whatever the
  // caller's settings said.
  weighted.anti_alias = true;
  if (auto ok = PreparedPaletteAnalysis::validate(pixels, weighted); !ok) return std::unexpected(ok.error());
  // Checked before the preparation, which is the expensive part.
  auto count = request_color_count(color_count, pixels.size() / 4);
  if (!count) return std::unexpected(count.error());
  const std::vector<std::uint8_t> measurement = palette::calculate_measurement(weighted.width, weighted.height, pixels);
  const PreparedPaletteAnalysis analysis = PreparedPaletteAnalysis::from_measurement(
      pixels, weighted, std::span<const std::uint8_t>(measurement), weighted.width);
  auto generated = analysis.generate(session, pixels, *count);
  if (!generated) return std::unexpected(generated.error());
  // The generated palette is rounded to byte levels only after the refinement; the indices stay
  // those found with the unrounded colours.
  palette::finalize_palette_colors(generated->palette);
  return generated;
}

// Takes no dimensions, because nothing here looks at neighbouring pixels; the histogram and the
// refinement need only the list of pixels.
std::expected<GeneratedPalette, InputError> generate_unweighted(SessionRandom& session,
                                                                std::span<const std::uint8_t> pixels,
                                                                std::int64_t color_count, std::int64_t bins,
                                                                bool use_26_connected_peaks) {
  if (pixels.size() % 4 != 0) return pixel_input::fail(kBgraSentence);
  if (bins != 8 && bins != 16) return pixel_input::fail("Histogram bins must be 8 or 16.");
  auto count = request_color_count(color_count, pixels.size() / 4);
  if (!count) return std::unexpected(count.error());
  // Only the peaks take part: no measurement and no pixel weights.
  PreparedPaletteAnalysis analysis;
  analysis.settings.bins = static_cast<std::uint32_t>(bins);
  analysis.peaks =
      palette::prepare_histogram_peaks(pixels, analysis.settings.bins, use_26_connected_peaks, std::nullopt);
  auto generated = analysis.generate(session, pixels, *count);
  if (!generated) return std::unexpected(generated.error());
  palette::finalize_palette_colors(generated->palette);
  return generated;
}

std::expected<GeneratedPalette, InputError> refine_weighted(SessionRandom& session, std::uint64_t width,
                                                            std::uint64_t height, std::span<const std::uint8_t> pixels,
                                                            std::span<const double> palette) {
  // Also checks the dimensions and the buffer, so the refinement can rely on one contrast byte per
  // pixel.
  auto measurement = palette::measure_anti_alias(width, height, pixels);
  if (!measurement) return std::unexpected(measurement.error());
  auto colors = pixel_input::read_palette_colors(palette);
  if (!colors) return std::unexpected(colors.error());
  // A fixed edge scale and floor, not the engine parameters.
  const std::vector<double> weights = palette::measurement_weights(*measurement, 50.0, 0.01);
  // With scale 50 and floor 0.01, pixels of contrast 6 or more count only a hundredth in the
  // means. The refined colours are returned without rounding to byte levels, unlike those of the
  // generate functions.
  return refine_prepared(session, pixels, std::move(*colors), std::span<const std::uint8_t>(*measurement),
                         std::span<const double>(weights), nullptr);
}

// Each pixel counts the same here, and the returned weights are plain pixel counts, since neither
// contrast nor weights are passed on.
std::expected<GeneratedPalette, InputError> refine_unweighted(SessionRandom& session,
                                                              std::span<const std::uint8_t> pixels,
                                                              std::span<const double> palette) {
  if (pixels.size() % 4 != 0) return pixel_input::fail(kBgraSentence);
  auto colors = pixel_input::read_palette_colors(palette);
  if (!colors) return std::unexpected(colors.error());
  return refine_prepared(session, pixels, std::move(*colors), std::nullopt, std::nullopt, nullptr);
}

}  // namespace palette
}  // namespace quillory
