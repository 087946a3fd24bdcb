/*
 * Filters and composites 8-bit, four-channel pixel buffers stored as blue, green, red, alpha.
 * Callers with straight pixels enter through prepare_image_pixels or prepare_enhanced_image, which
 * premultiply first; callers that already hold a PreparedImage go to filter_prepared_image
 * directly. Both routes meet in filter_prepared_image, which picks smoothing, median or despeckle
 * by mode number. The filters read the input span and write their result to a separate buffer, so
 * the caller's pixels stay untouched. An unknown mode or too large a radius comes back as an
 * InputError.
 */
#include "engine/classify/image_preparation.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/classify/image_classification.h"
#include "engine/core/broken_invariant.h"
#include "engine/core/numeric.h"
#include "engine/core/work_pool.h"

namespace quillory::image_preparation {
namespace {

// The weights add up to 444, so a channel sum is at most 444 * 255 = 113220 and fits easily in 32
// bits. Larger weights would need that bound checked again.
constexpr int kSmoothingKernel[5][5] = {
    {5, 8, 10, 8, 5}, {8, 20, 40, 20, 8}, {10, 40, 80, 40, 10}, {8, 20, 40, 20, 8}, {5, 8, 10, 8, 5},
};
constexpr double kSmoothingLimit = 2601.0;  // 51 squared
// Below this many pixels per thread, handing work out costs more than it saves.
constexpr std::size_t kPixelsPerChunk = 65536;
constexpr float kUnit = 1.0f / 255.0f;  // 0.003921569

// Repeats the border: positions before the start map to 0 and those past the end to size - 1. The
// size must not be 0, because size - 1 would wrap.
std::size_t clamp_index(std::int64_t v, std::uint64_t size) {
  if (v < 0) return 0;
  if (static_cast<std::uint64_t>(v) >= size) return static_cast<std::size_t>(size - 1);
  return static_cast<std::size_t>(v);
}

// Colour distance of the smoothing filter, in double precision, in the order
// blue, green, red, transparency. Blue and transparency weigh darker values
// more, red weighs brighter values more.
double smoothing_distance(const std::uint8_t* c, const std::uint8_t* n) {
  const double bc = c[0], bn = n[0], gc = c[1], gn = n[1], rc = c[2], rn = n[2];
  const double tc = 255 - c[3], tn = 255 - n[3];
  const double blue = (767.0 - (bc + bn) / 2.0) * ((bc - bn) * (bc - bn)) / 255.0;
  const double green = 4.0 * ((gc - gn) * (gc - gn));
  const double red = ((rc + rn) / 2.0 + 512.0) * ((rc - rn) * (rc - rn)) / 255.0;
  const double transparency = (767.0 - (tc + tn) / 2.0) * ((tc - tn) * (tc - tn)) / 255.0;
  return ((blue + green) + red) + transparency;
}

// The same distance times 510, exactly, in integers: every term above is an
// integer over 255 or 510 before rounding. The double sum differs from the
// exact value by far less than 1/510, so the comparison with the limit can
// only depend on rounding when the exact value equals it.
constexpr std::int32_t kScaledLimit = 2601 * 510;
// At most about 4.4e8, so 32 bits suffice.
std::int32_t scaled_smoothing_distance(const std::uint8_t* c, const std::uint8_t* n) {
  const std::int32_t db = c[0] - n[0], dg = c[1] - n[1], dr = c[2] - n[2], dt = n[3] - c[3];
  const std::int32_t tsum = 510 - c[3] - n[3];
  // Scaling by 510 clears both divisions: with s the sum of the two values, blue's factor (767 - s
  // / 2) / 255 becomes 1534 - s, red's becomes s + 1024 and green's 4 becomes 2040. A difference
  // of 25 in green alone gives 1275000, below the limit of 1326510; 26 gives 1379040, above it.
  return (1534 - (c[0] + n[0])) * db * db + 2040 * dg * dg + (c[2] + n[2] + 1024) * dr * dr + (1534 - tsum) * dt * dt;
}

// Gives the same answer as comparing the double-precision distance with its limit, but computes
// that distance only on an exact integer tie, where rounding decides the outcome.
bool within_smoothing_limit(const std::uint8_t* c, const std::uint8_t* n) {
  const std::int32_t scaled = scaled_smoothing_distance(c, n);
  if (scaled != kScaledLimit) [[likely]]
    return scaled < kScaledLimit;
  return smoothing_distance(c, n) < kSmoothingLimit;
}

// Histogram of one channel's window, coarse (16 bins) over fine (256 bins).
struct ChannelHistogram {
  std::uint32_t coarse[16];
  std::uint32_t fine[256];
  // The arrays have no initial values, so this has to run before the first add.
  void clear() {
    std::fill(std::begin(coarse), std::end(coarse), 0u);
    std::fill(std::begin(fine), std::end(fine), 0u);
  }
  void add(std::uint8_t v) {
    ++coarse[v >> 4];
    ++fine[v];
  }
  // Takes out a value that was added earlier. Removing one that is not in the window would wrap
  // the unsigned counts and make the rank search run wrong.
  void remove(std::uint8_t v) {
    --coarse[v >> 4];
    --fine[v];
  }
  // The median rule: the value of rank k, except that the window's minimum is
  // replaced by the next larger value present and its maximum by the next
  // smaller one (a window of one value keeps it).
  std::uint8_t median(std::uint64_t k, std::uint64_t n) const {
    // `below` counts the window values smaller than the current bin. The search skips whole groups
    // of 16 values first, then single values inside the group found. It ends because the counts
    // add up to n and k is less than n.
    std::uint64_t below = 0;
    int bin = 0;
    while (below + coarse[bin] <= k) below += coarse[bin++];
    int m = bin * 16;
    while (below + fine[m] <= k) below += fine[m++];
    // Nothing lies below m, so m is the window's minimum. This test comes first, so a window
    // holding one value finds no larger one and returns m itself.
    if (below == 0) {
      for (int v = m + 1; v < 256; ++v)
        if (fine[v] != 0) return static_cast<std::uint8_t>(v);
      return static_cast<std::uint8_t>(m);
    }
    // m is the window's maximum. Since `below` is not 0 here, the downward search does find a
    // value. In a window of nine with one 10 and eight 20s, k = 4 lands on 20, which is the
    // maximum, so the result is 10.
    if (below + fine[m] == n) {
      for (int v = m - 1; v >= 0; --v)
        if (fine[v] != 0) return static_cast<std::uint8_t>(v);
    }
    return static_cast<std::uint8_t>(m);
  }
};

}  // namespace

// Takes the image by value, so mode 0 can hand it back as it came. Only mode 1 uses `threads`, and
// mode 3 ignores `amount` as well.
std::expected<PreparedImage, InputError> filter_prepared_image(PreparedImage image, std::uint32_t mode,
                                                               std::uint32_t amount, std::uint32_t threads) {
  switch (mode) {
    case 0: return image;
    case 1:
      // Each pass reads the result of the one before. The new image is complete before it replaces
      // `image`, so the span into the old pixels stays valid during the call. An amount of 0
      // returns the image unchanged.
      for (std::uint32_t pass = 0; pass < amount; ++pass)
        image = enhance_prepared_image(image.width, image.height, image.pixels, threads);
      return image;
    case 2: return reduce_prepared_noise(image.width, image.height, image.pixels, amount);
    case 3: return despeckle_prepared_image(image.width, image.height, image.pixels);
    default: return pixel_input::fail("Expected an image preprocessing mode from 0 through 3.");
  }
}

PreparedImage enhance_prepared_image(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> pixels,
                                     std::uint32_t threads) {
  prepared_image::checked_pixel_count(width, height, pixels.size());
  std::vector<std::uint8_t> out(pixels.begin(), pixels.end());
  // Too small for the kernel: left as it is, so that the image keeps its size.
  if (width < 5 || height < 5) return {std::move(out), width, height};
  // The size test above also guarantees that w is not 0 for the division below. A width of 1000
  // gives bands of 65 rows; a row wider than kPixelsPerChunk still gives a band of one.
  const std::size_t w = static_cast<std::size_t>(width);
  // Every output pixel reads only the input: bands of rows on any thread.
  const std::size_t rows_per_chunk = std::max<std::size_t>(1, kPixelsPerChunk / w);
  WorkPool::chunks(static_cast<std::size_t>(height), rows_per_chunk, threads, [&](std::size_t first, std::size_t last) {
    for (std::size_t y = first; y < last; ++y) {
      std::size_t rows[5];
      // Neighbours outside the image repeat the nearest edge row, so row 0 uses rows 0, 0, 0, 1,
      // 2. Columns are treated the same way.
      for (int k = 0; k < 5; ++k) rows[k] = clamp_index(static_cast<std::int64_t>(y) + k - 2, height);
      for (std::size_t x = 0; x < w; ++x) {
        std::size_t cols[5];
        for (int k = 0; k < 5; ++k) cols[k] = clamp_index(static_cast<std::int64_t>(x) + k - 2, width);
        const std::uint8_t* c = &pixels[(y * w + x) * 4];
        std::uint32_t m = 0, sb = 0, sg = 0, sr = 0, st = 0;
        for (int dy = 0; dy < 5; ++dy) {
          const std::uint8_t* row = &pixels[rows[dy] * w * 4];
          for (int dx = 0; dx < 5; ++dx) {
            const std::uint8_t* n = row + cols[dx] * 4;
            // Branch-free: whether a neighbour counts is close to random in noisy images.
            const std::uint32_t k = static_cast<std::uint32_t>(kSmoothingKernel[dy][dx]) &
                                    (0u - static_cast<std::uint32_t>(within_smoothing_limit(c, n)));
            m += k;
            sb += k * n[0];
            sg += k * n[1];
            sr += k * n[2];
            st += k * (255u - n[3]);
          }
        }
        // The centre pixel has distance 0 to itself and so counts with its weight of 80. That
        // keeps m at 80 or more: the division is defined and h - 1 is positive.
        const double h = m / 2.0;
        const double r = 1.0 / m;
        std::uint8_t* o = &out[(y * w + x) * 4];
        // Adding h - 1 before truncating rounds to nearest, with exact halves going down. With m =
        // 80 and sb = 8040, the mean is 100.5 and (8040 + 39) / 80 = 100.99 gives 100.
        o[0] = static_cast<std::uint8_t>(std::trunc((sb + h - 1) * r));
        o[1] = static_cast<std::uint8_t>(std::trunc((sg + h - 1) * r));
        o[2] = static_cast<std::uint8_t>(std::trunc((sr + h - 1) * r));
        // The mean was taken over transparency, so it is rounded in that form and only then turned
        // back into alpha.
        o[3] = static_cast<std::uint8_t>(255 - static_cast<int>(std::trunc((st + h - 1) * r)));
      }
    }
  });
  return {std::move(out), width, height};
}

PreparedImage composite_source_image(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> pixels,
                                     bool enabled, const std::array<double, 4>& background) {
  const std::size_t count = prepared_image::checked_pixel_count(width, height, pixels.size());
  std::vector<std::uint8_t> out(pixels.begin(), pixels.end());
  if (!enabled) return {std::move(out), width, height};
  float bg[4];
  for (int c = 0; c < 4; ++c) {
    // The background is rounded to 8 bits first, so it has the same precision as the pixels it is
    // mixed with.
    const auto q = saturating_cast<std::uint8_t>(background[c] * 255.0 + 0.5);
    bg[c] = static_cast<float>(q) * kUnit;
  }
  const auto to_byte = [](float v) { return saturating_cast<std::uint8_t>(static_cast<double>(v) * 255.0 + 0.5); };
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* p = &out[i * 4];
    const float a = static_cast<float>(p[3]) * kUnit;
    // The share of the background that shows through. The pixel colour is already premultiplied,
    // so only the background is scaled by w: black at alpha 128 over white becomes 255 - 128 =
    // 127, and an opaque pixel keeps its colour.
    const float w = 1.0f - a;
    for (int c = 0; c < 3; ++c) p[c] = to_byte(static_cast<float>(p[c]) * kUnit + bg[c] * w);
    p[3] = to_byte(w * bg[3] + a);
  }
  return {std::move(out), width, height};
}

std::expected<PreparedImage, InputError> prepare_image_pixels(std::uint64_t width, std::uint64_t height,
                                                              std::span<const std::uint8_t> straight,
                                                              std::uint32_t mode, std::uint32_t amount) {
  // The size is checked before premultiplying, so a mismatched buffer is caught ahead of any work
  // on it.
  prepared_image::checked_pixel_count(width, height, straight.size());
  PreparedImage image{image_classification::premultiply_classifier_pixels(straight), width, height};
  return filter_prepared_image(std::move(image), mode, amount);
}

PreparedImage prepare_enhanced_image(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> straight,
                                     std::uint32_t passes) {
  auto result = prepare_image_pixels(width, height, straight, 1, passes);
  // Mode 1 has no error return in filter_prepared_image. If one is ever added there, this turns it
  // into an exception instead of reading a missing value.
  if (!result) throw BrokenInvariant("mode one never fails");
  return std::move(*result);
}

std::expected<PreparedImage, InputError> reduce_prepared_noise(std::uint64_t width, std::uint64_t height,
                                                               std::span<const std::uint8_t> pixels,
                                                               std::uint32_t amount) {
  prepared_image::checked_pixel_count(width, height, pixels.size());
  const std::uint64_t r = std::max<std::uint64_t>(amount, 1);
  // Also turns away empty images, as r is at least 1. The 64-bit r keeps 2 * r from overflowing
  // for large 32-bit amounts.
  if (2 * r >= width || 2 * r >= height) return pixel_input::fail("ImageSmallerThanKernelRadius");
  const std::size_t w = static_cast<std::size_t>(width);
  const std::uint64_t side = 2 * r + 1;
  const std::uint64_t n = side * side;
  // Zero-based rank of the middle value: r = 1 gives a window of n = 9 and k = 4. n is odd, so
  // there is one middle value.
  const std::uint64_t k = n / 2;
  std::vector<std::uint8_t> out(pixels.size());
  std::vector<std::size_t> rows(static_cast<std::size_t>(side));
  ChannelHistogram hist[4];
  // Adds or removes one window column in the four histograms, using the current contents of
  // `rows`. These must not change between adding a column and removing it.
  const auto add_column = [&](std::size_t col, bool add) {
    for (std::size_t row : rows) {
      const std::uint8_t* p = &pixels[(row * w + col) * 4];
      for (int c = 0; c < 4; ++c) add ? hist[c].add(p[c]) : hist[c].remove(p[c]);
    }
  };
  const std::int64_t sr = static_cast<std::int64_t>(r);
  for (std::size_t y = 0; y < height; ++y) {
    // Clamped rows are listed more than once near the border, so the window holds exactly n values
    // everywhere, as the rank search needs.
    for (std::uint64_t i = 0; i < side; ++i)
      rows[i] = clamp_index(static_cast<std::int64_t>(y) - sr + static_cast<std::int64_t>(i), height);
    for (auto& h : hist) h.clear();
    // Fills the window for x = 0. Columns left of the image count as repeats of column 0.
    for (std::int64_t dx = -sr; dx <= sr; ++dx) add_column(clamp_index(dx, width), true);
    for (std::size_t x = 0; x < w; ++x) {
      std::uint8_t* o = &out[(y * w + x) * 4];
      for (int c = 0; c < 4; ++c) o[c] = hist[c].median(k, n);
      if (x + 1 < w) {
        // Sliding by one pixel swaps one column for another instead of recounting the window. The
        // clamp must match the one used when adding: at x = 0 and r = 2 this removes column 0,
        // which was added for dx = -2.
        add_column(clamp_index(static_cast<std::int64_t>(x) - sr, width), false);
        add_column(clamp_index(static_cast<std::int64_t>(x) + sr + 1, width), true);
      }
    }
  }
  return PreparedImage{std::move(out), width, height};
}

void hull_plane(std::span<std::uint8_t> plane, std::span<std::uint8_t> scratch, std::uint64_t width,
                std::uint64_t height, std::ptrdiff_t offset, bool raise) {
  const std::size_t stride = static_cast<std::size_t>(width) + 2;
  const std::size_t cells = stride * (static_cast<std::size_t>(height) + 2);
  check_invariant(plane.size() == cells && scratch.size() == cells, "hull planes must be (width + 2) x (height + 2)");
  const std::ptrdiff_t s = static_cast<std::ptrdiff_t>(stride);
  // The first interior cell is stride + 1 and the last lies stride + 1 before the final cell, so
  // offsets up to that size, in either direction, stay inside the plane.
  check_invariant(offset != 0 && std::abs(offset) <= s + 1, "hull offset must reach a neighbouring cell");
  std::uint8_t* P = plane.data();
  std::uint8_t* Q = scratch.data();
  // Each step reads only its source plane; frame cells are read as 0 and never written.
  for (std::size_t y = 1; y <= height; ++y) {
    const std::size_t begin = y * stride + 1, end = begin + static_cast<std::size_t>(width);
    if (raise) {
      // A cell rises by 1 only if its neighbour is at least 2 higher: 10 next to 12 becomes 11, 10
      // next to 11 stays. The neighbour is at most 255, so the sum cannot overflow.
      for (std::size_t x = begin; x < end; ++x) Q[x] = static_cast<std::uint8_t>(P[x] + (P[x + offset] >= P[x] + 2));
    } else {
      for (std::size_t x = begin; x < end; ++x) Q[x] = static_cast<std::uint8_t>(P[x] - (P[x + offset] + 2 <= P[x]));
    }
  }
  for (std::size_t y = 1; y <= height; ++y) {
    const std::size_t begin = y * stride + 1, end = begin + static_cast<std::size_t>(width);
    if (raise) {
      // The second step looks both ways along the line: the cell rises again only if one side is
      // higher and the opposite side is higher by at least 2. One call thus moves a cell by at
      // most 2. The result lands back in `plane`.
      for (std::size_t x = begin; x < end; ++x)
        P[x] = static_cast<std::uint8_t>(Q[x] + (Q[x + offset] > Q[x] && Q[x - offset] >= Q[x] + 2));
    } else {
      for (std::size_t x = begin; x < end; ++x)
        P[x] = static_cast<std::uint8_t>(Q[x] - (Q[x + offset] < Q[x] && Q[x - offset] + 2 <= Q[x]));
    }
  }
}

PreparedImage despeckle_prepared_image(std::uint64_t width, std::uint64_t height,
                                       std::span<const std::uint8_t> pixels) {
  const std::size_t count = prepared_image::checked_pixel_count(width, height, pixels.size());
  std::vector<std::uint8_t> out(pixels.size());
  const std::size_t w = static_cast<std::size_t>(width), stride = w + 2;
  const std::size_t cells = stride * (static_cast<std::size_t>(height) + 2);
  // Both planes start at 0. The scratch frame relies on this, because hull_plane reads it but
  // never writes it; the scratch interior is overwritten before it is read.
  std::vector<std::uint8_t> plane(cells), scratch(cells);
  const std::ptrdiff_t s = static_cast<std::ptrdiff_t>(stride);
  // Cell offsets for vertical, horizontal and the two diagonal directions; the opposite ones come
  // from negating them below.
  const std::ptrdiff_t directions[4] = {s, 1, s + 1, s - 1};
  for (int channel : {2, 1, 0, 3}) {
    std::fill(plane.begin(), plane.end(), 0);
    // Alpha is hulled as transparency, so the area outside counts as opaque.
    const bool inverted = channel == 3;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t v = pixels[i * 4 + channel];
      // Shifts the pixel by one row and one column to make room for the frame. In an image 3 wide
      // the stride is 5, so pixel 4 (row 1, column 1) goes to cell 2 * 5 + 2 = 12.
      plane[(i / w + 1) * stride + i % w + 1] = inverted ? static_cast<std::uint8_t>(255 - v) : v;
    }
    for (std::ptrdiff_t d : directions) {
      // Raising both ways fills dark specks, then lowering both ways wears down bright ones. Each
      // call works on the plane the previous one left, so changing the order changes the result.
      hull_plane(plane, scratch, width, height, d, true);
      hull_plane(plane, scratch, width, height, -d, true);
      hull_plane(plane, scratch, width, height, -d, false);
      hull_plane(plane, scratch, width, height, d, false);
    }
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t v = plane[(i / w + 1) * stride + i % w + 1];
      out[i * 4 + channel] = inverted ? static_cast<std::uint8_t>(255 - v) : v;
    }
  }
  return {std::move(out), width, height};
}

}  // namespace quillory::image_preparation
