/*
 * Reduces images in two ways: an integer-factor block average for very large sources, and a resize
 * to a working size of about 150000 pixels. The block average is shrink_source_image, which yields
 * nothing when the source is small enough. For the working size, working_image_dimensions picks
 * the target through fit_resize_geometry, and resize_prepared_image then runs two triangle_pass
 * calls, one per axis, or copies nearest pixels. tent_weights supplies the source positions and
 * weights for each pass. The threaded loops give workers separate bands of output rows and share
 * only data that is read.
 */
#include "engine/classify/image_resize.h"

#include <algorithm>
#include <cmath>

#include "engine/core/broken_invariant.h"
#include "engine/core/numeric.h"
#include "engine/core/work_pool.h"

namespace quillory::image_resize {
namespace {

constexpr std::uint64_t kSourceShrinkThreshold = 1'600'000;
// Higher than kWorkingArea on purpose of the test below: an image of 150000 to 200000 pixels is
// kept as it is, and only larger ones are brought down to about 150000.
constexpr std::uint64_t kWorkingThreshold = 200'000;
constexpr double kWorkingArea = 150'000.0;
constexpr float kUnit = 1.0f / 255.0f;
// Source pixels read per thread at the least: below this a pass is over
// before a thread has started.
constexpr std::uint64_t kPixelsPerChunk = 65536;

// The inner maximum avoids dividing by 0 for empty rows, the outer one keeps a band from having no
// rows. Rows of 4000 pixels give bands of 16.
std::size_t rows_per_chunk(std::uint64_t pixels_per_row) {
  return static_cast<std::size_t>(
      std::max<std::uint64_t>(1, kPixelsPerChunk / std::max<std::uint64_t>(pixels_per_row, 1)));
}

// Keeps a side from vanishing: anything below 2, including 0 and negative values, becomes 1.
std::uint64_t size_from(double v) {
  const std::int64_t i = saturating_cast<std::int64_t>(v);
  return i < 2 ? 1 : static_cast<std::uint64_t>(i);
}

}  // namespace

Size source_shrink_dimensions(std::uint64_t width, std::uint64_t height) {
  const std::uint64_t p = width * height;
  if (p <= kSourceShrinkThreshold) return {width, height};
  // The smallest whole block size that brings the area down to about the threshold. For 4000 x
  // 3000 the ratio is 7.5 and its root 2.74, so c = 3 and the result is 1334 x 1000; rounding up
  // leaves room for a partial block at the edge.
  const double c = std::ceil(std::sqrt(static_cast<double>(p) / static_cast<double>(kSourceShrinkThreshold)));
  const double inv = 1.0 / c;
  return {static_cast<std::uint64_t>(std::ceil(static_cast<double>(width) * inv)),
          static_cast<std::uint64_t>(std::ceil(static_cast<double>(height) * inv))};
}

std::optional<PreparedImage> shrink_source_image(const PreparedImage& original, std::uint32_t threads) {
  const std::uint64_t width = original.width, height = original.height;
  prepared_image::checked_pixel_count(width, height, original.pixels.size());
  const std::uint64_t p = width * height;
  if (p <= kSourceShrinkThreshold) return std::nullopt;
  // Must stay the same formula as in source_shrink_dimensions, since the output size computed
  // there decides how many blocks of side c are read here.
  const auto c = static_cast<std::uint64_t>(
      std::ceil(std::sqrt(static_cast<double>(p) / static_cast<double>(kSourceShrinkThreshold))));
  const auto [ow, oh] = source_shrink_dimensions(width, height);
  std::vector<std::uint8_t> out(ow * oh * 4);
  const std::uint8_t* src = original.pixels.data();
  // Every block reads only the original: bands of output rows on any thread.
  WorkPool::chunks(
      static_cast<std::size_t>(oh), rows_per_chunk(ow * c * c), threads, [&](std::size_t first, std::size_t last) {
        for (std::uint64_t oy = first; oy < last; ++oy) {
          // Blocks at the lower and right edges are cut off at the image border. With width 4000
          // and c = 3, block 1333 starts at 3999 and is one pixel wide.
          const std::uint64_t y0 = oy * c, y1 = std::min(y0 + c, height);
          for (std::uint64_t ox = 0; ox < ow; ++ox) {
            const std::uint64_t x0 = ox * c, x1 = std::min(x0 + c, width);
            // The weight of one pixel, taken from the block's real size, so cut-off blocks are
            // still true averages: a block of 1 x 3 uses 1/3.
            const float d =
                static_cast<float>((1.0 / static_cast<double>(x1 - x0)) * (1.0 / static_cast<double>(y1 - y0)));
            float sum[4] = {0, 0, 0, 0};
            for (std::uint64_t y = y0; y < y1; ++y) {
              const std::uint8_t* row = src + (y * width) * 4;
              for (std::uint64_t x = x0; x < x1; ++x)
                for (int ch = 0; ch < 4; ++ch) {
                  const float v = static_cast<float>(row[x * 4 + ch]) * kUnit;
                  // The weighted values are summed in single precision, row by row. Another order
                  // of summing could change the last bits and so a rounded byte.
                  sum[ch] += v * d;
                }
            }
            std::uint8_t* o = &out[(oy * ow + ox) * 4];
            for (int ch = 0; ch < 4; ++ch)
              o[ch] = saturating_cast<std::uint8_t>(std::trunc(static_cast<double>(sum[ch]) * 255.0 + 0.5));
          }
        }
      });
  return PreparedImage{std::move(out), ow, oh};
}

// Scales both sides by one factor, so the proportions hold up to rounding. A target of 0 means
// that side sets no limit. If both targets count, the smaller ratio wins and the result fits in
// the box: 400 x 200 into 100 x 100 has ratios 0.25 and 0.5 and gives 100 x 50.
Size fit_resize_geometry(std::uint64_t width, std::uint64_t height, std::uint64_t tw, std::uint64_t th) {
  const double w = static_cast<double>(width), h = static_cast<double>(height);
  // The width ratio in double against the height ratio in single precision.
  const auto both = [&] {
    const double width_ratio = static_cast<double>(tw) / w;
    const double height_ratio = static_cast<float>(static_cast<double>(th) / h);
    return std::isnan(height_ratio) ? width_ratio : std::min(width_ratio, height_ratio);
  };
  double s;
  if (tw != 0 && tw != width) {
    s = th == 0 ? static_cast<double>(static_cast<float>(tw)) / w : both();
  } else if (th == 0 || th == height) {
    return {width, height};
  } else if (tw == width) {
    s = both();
  } else {
    s = static_cast<double>(static_cast<float>(th)) / h;
  }
  return {size_from(std::trunc(w * s + 0.5)), size_from(std::trunc(h * s + 0.5))};
}

Size working_image_dimensions(std::uint64_t width, std::uint64_t height) {
  const std::uint64_t p = width * height;
  if (p <= kWorkingThreshold) return {width, height};
  // Scaling both sides by the root of the area ratio scales the area by the ratio itself: 1000 x
  // 1000 gives k = 0.387 and 387 x 387.
  const double k = std::sqrt(kWorkingArea / static_cast<double>(p));
  const auto tw = saturating_cast<std::int64_t>(std::trunc(static_cast<double>(width) * k + 0.5));
  const auto th = saturating_cast<std::int64_t>(std::trunc(static_cast<double>(height) * k + 0.5));
  // A side that rounds to 0 becomes "no limit" in the fit. A 1000000 x 1 strip gives targets
  // 387298 and 0, is scaled by width alone, and its height is held at 1 by size_from.
  return fit_resize_geometry(width, height, static_cast<std::uint64_t>(std::max<std::int64_t>(tw, 0)),
                             static_cast<std::uint64_t>(std::max<std::int64_t>(th, 0)));
}

PreparedImage reduce_working_image(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> pixels,
                                   bool tent, bool alpha_weighted, std::uint32_t threads) {
  prepared_image::checked_pixel_count(width, height, pixels.size());
  if (width * height <= kWorkingThreshold)
    return PreparedImage{std::vector<std::uint8_t>(pixels.begin(), pixels.end()), width, height};
  const auto [tw, th] = working_image_dimensions(width, height);
  return resize_prepared_image({pixels, width, height, tw, th, tent, alpha_weighted, threads});
}

// Returns a copy of a small source directly; larger ones go through the span overload, which
// applies the same threshold.
PreparedImage reduce_working_image(const PreparedImage& source, bool tent, bool alpha_weighted, std::uint32_t threads) {
  prepared_image::checked_pixel_count(source.width, source.height, source.pixels.size());
  if (source.width * source.height <= kWorkingThreshold) return source;
  return reduce_working_image(source.width, source.height, source.pixels, tent, alpha_weighted, threads);
}

std::vector<std::vector<Tap>> tent_weights(std::uint64_t source_size, std::uint64_t target_size) {
  const float ratio = static_cast<float>(static_cast<double>(target_size) / static_cast<double>(source_size));
  const float inv = 1.0f / ratio;
  // When shrinking, the tent widens to cover the source pixels that fall into one target pixel.
  // When enlarging, it stays one source pixel wide on either side.
  const float support = std::max(inv, 1.0f);
  const float inv_support = 1.0f / support;
  std::vector<std::vector<Tap>> taps(target_size);
  for (std::uint64_t i = 0; i < target_size; ++i) {
    // The centre of target pixel i in source coordinates. From 4 pixels to 2, inv is 2 and target
    // 0 has its centre at 1.0; its range is 0 to 2, with raw weights 0.75, 0.75 and 0.25.
    const double centre = (static_cast<double>(i) + 0.5) * static_cast<double>(inv);
    const float centre_s = static_cast<float>(centre);
    const double lo = std::max(centre - static_cast<double>(support) - 0.000001, 0.0);
    const auto start = static_cast<std::uint64_t>(std::trunc(lo + 0.5));
    const float hi = std::min(support + centre_s, static_cast<float>(source_size));
    const auto end = static_cast<std::uint64_t>(std::trunc(hi + 0.5f));
    auto& list = taps[i];
    float sum = 0.0f;
    for (std::uint64_t j = start; j < end; ++j) {
      // Here and above, the switches between float and double decide the last bits of the weights,
      // so changing a type can change output bytes.
      const double x =
          (static_cast<double>(j) - static_cast<double>(centre_s) + 0.5) * static_cast<double>(inv_support);
      const float weight =
          static_cast<float>(std::max(1.0 - std::fabs(static_cast<double>(static_cast<float>(x))), 0.0));
      sum += weight;
      list.push_back({j, weight});
    }
    // Makes the weights add up to 1, also where the tent is cut off at the border. In the example
    // the sum is 1.75, giving 3/7, 3/7 and 1/7. A sum of 0 is left alone to avoid dividing by it.
    if (sum != 0.0f && sum != 1.0f) {
      const float r = 1.0f / sum;
      for (auto& t : list) t.weight = static_cast<float>(t.weight * static_cast<double>(r));
    }
  }
  return taps;
}

PreparedImage triangle_pass(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> pixels,
                            std::uint64_t target, bool horizontal, bool alpha_weighted, std::uint32_t threads) {
  prepared_image::checked_pixel_count(width, height, pixels.size());
  check_invariant(alpha_weighted, "every resize is alpha-weighted");
  const std::uint64_t ow = horizontal ? target : width, oh = horizontal ? height : target;
  std::vector<std::uint8_t> out(ow * oh * 4);
  const auto taps = tent_weights(horizontal ? width : height, target);
  // Checked once before the threads start, because the loops below read through a raw pointer
  // without bounds checks.
  for (const auto& list : taps)
    for (const Tap& t : list) check_invariant(t.index < (horizontal ? width : height), "tent tap inside the source");
  const std::uint8_t* src = pixels.data();
  // Every output pixel reads only the source: bands of rows on any thread.
  WorkPool::chunks(static_cast<std::size_t>(oh), rows_per_chunk(ow), threads, [&](std::size_t first, std::size_t last) {
    for (std::uint64_t y = first; y < last; ++y) {
      for (std::uint64_t x = 0; x < ow; ++x) {
        float aw_sum = 0, sb = 0, sg = 0, sr = 0, st = 0;
        for (const Tap& t : taps[horizontal ? x : y]) {
          const std::uint8_t* p = horizontal ? src + (y * width + t.index) * 4 : src + (t.index * width + x) * 4;
          const int a = p[3];
          // Colour is weighted by alpha as well as by the tent, so a transparent pixel adds no
          // colour. Opaque blue 200 and transparent blue 0 at equal weights give 100 / 0.5 = 200,
          // not 100.
          const float aw = static_cast<float>(static_cast<double>(255 - (255 - a)) * t.weight * 0.00392156862745098);
          aw_sum += aw;
          sb += static_cast<float>(p[0]) * aw;
          sg += static_cast<float>(p[1]) * aw;
          sr += static_cast<float>(p[2]) * aw;
          // Transparency uses the tent weight alone. In the same example it sums to 127.5, rounds
          // to 128 and leaves alpha 127.
          st += static_cast<float>(t.weight) * static_cast<float>(255 - a);
        }
        // With almost no alpha under the tent, dividing would blow up rounding noise; a factor of
        // 1 leaves the colour near 0.
        const float d = std::fabs(aw_sum) > 0.000001f ? 1.0f / aw_sum : 1.0f;
        std::uint8_t* o = &out[(y * ow + x) * 4];
        o[0] = saturating_cast<std::uint8_t>(std::trunc(sb * d + 0.5f));
        o[1] = saturating_cast<std::uint8_t>(std::trunc(sg * d + 0.5f));
        o[2] = saturating_cast<std::uint8_t>(std::trunc(sr * d + 0.5f));
        o[3] = static_cast<std::uint8_t>(255 - saturating_cast<std::uint8_t>(std::trunc(st + 0.5f)));
      }
    }
  });
  return {std::move(out), ow, oh};
}

PreparedImage resize_prepared_image(const ResizeRequest& r) {
  prepared_image::checked_pixel_count(r.width, r.height, r.pixels.size());
  const std::uint64_t tw = r.target_width, th = r.target_height;
  // An empty source would make height - 1 and width - 1 wrap in the nearest-pixel loops. An empty
  // target is allowed, as nothing is read for it.
  check_invariant(tw == 0 || th == 0 || (r.width > 0 && r.height > 0), "resizing needs a non-empty source");
  if (r.tent) {
    // tw * th appears on both sides and cancels, so the horizontal pass goes first when tw / width
    // is larger than th / height; a tie goes vertical first. The first pass rounds to bytes, so
    // swapping the order can change the result.
    if (th * (r.width + tw) < tw * (r.height + th)) {
      const auto first = triangle_pass(r.width, r.height, r.pixels, tw, true, r.alpha_weighted, r.threads);
      return triangle_pass(first.width, first.height, first.pixels, th, false, r.alpha_weighted, r.threads);
    }
    const auto first = triangle_pass(r.width, r.height, r.pixels, th, false, r.alpha_weighted, r.threads);
    return triangle_pass(first.width, first.height, first.pixels, tw, true, r.alpha_weighted, r.threads);
  }
  std::vector<std::uint8_t> out(tw * th * 4);
  const double w = static_cast<double>(r.width), h = static_cast<double>(r.height);
  for (std::uint64_t y = 0; y < th; ++y) {
    // Samples at pixel centres: from 10 rows to 4, the rows read are 1, 3, 6 and 8. The minimum
    // guards against the quotient rounding up to the height itself.
    const auto sy = std::min(static_cast<std::uint64_t>((static_cast<double>(y) + 0.5) * h / static_cast<double>(th)),
                             r.height - 1);
    for (std::uint64_t x = 0; x < tw; ++x) {
      const auto sx = std::min(static_cast<std::uint64_t>((static_cast<double>(x) + 0.5) * w / static_cast<double>(tw)),
                               r.width - 1);
      std::copy_n(&r.pixels[(sy * r.width + sx) * 4], 4, &out[(y * tw + x) * 4]);
    }
  }
  return {std::move(out), tw, th};
}

}  // namespace quillory::image_resize
