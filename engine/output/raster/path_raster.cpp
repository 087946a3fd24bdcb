/*
 * Paints paths in order over a premultiplied background. Each path is mapped to output pixels,
 * turned into closed 26.6 contours, scan-converted into a coverage buffer shared by all paths and
 * blended into the picture. That buffer must be zero before each conversion: composite() clears
 * what it consumes, and a failed attempt is wiped before it is retried with a larger pool.
 * Cosmetic strokes become filled outlines after the mapping, so the transform does not scale their
 * width.
 */
#include "engine/output/raster/path_raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/core/numeric.h"
#include "engine/encode/bitmap_codecs.h"
#include "engine/output/raster/gray_raster.h"
#include "engine/output/raster/square_stroke.h"

namespace quillory::bitmap_raster {

namespace {

using Tag = PathCommand::Tag;

std::unexpected<RasterError> raster_fail(std::string message) {
  return std::unexpected(RasterError{std::move(message)});
}

std::size_t point_count(Tag tag) {
  switch (tag) {
    case Tag::M:
    case Tag::L: return 1;
    case Tag::C: return 3;
    case Tag::Z: return 0;
  }
  return 0;
}

// The result is tested as well as the input, since finite factors can still overflow to infinity.
// The range limit applies to both signs and also bounds points that lie outside the target.
std::expected<double, RasterError> map_coordinate(double value, double scale, double translate) {
  if (!std::isfinite(value)) return raster_fail("Raster coordinates must be finite numbers.");
  const double mapped = value * scale + translate;
  if (!std::isfinite(mapped) || std::abs(mapped) > static_cast<double>(kMaxRasterSide)) {
    return raster_fail("Raster coordinates exceed the current scan converter range.");
  }
  return mapped;
}

// Works on copies, so the job's paths keep their source coordinates. The first bad coordinate
// rejects the whole path before any of it is drawn.
std::expected<std::vector<PathCommand>, RasterError> mapped_commands(std::span<const PathCommand> commands,
                                                                     const RasterJob& job) {
  std::vector<PathCommand> out;
  out.reserve(commands.size());
  for (PathCommand command : commands) {
    for (std::size_t k = 0; k < point_count(command.tag); ++k) {
      RasterPoint& p = command.points[k];
      auto x = map_coordinate(p.x, job.scale_x, job.translate_x);
      if (!x) return std::unexpected(x.error());
      auto y = map_coordinate(p.y, job.scale_y, job.translate_y);
      if (!y) return std::unexpected(y.error());
      p = {*x, *y};
    }
    out.push_back(command);
  }
  return out;
}

// The pixels the scan converter can touch for this outline, clipped to the
// target: compositing and clearing look at these only.
struct PixelBox {
  std::int64_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  bool empty() const { return min_x >= max_x || min_y >= max_y; }
};

// Uses the rounding of gray_raster::coverage, so no pixel it writes falls outside the box; one
// left behind would show up in the next path. In 26.6, 100 to 200 gives pixels 1 to 4, the end
// exclusive. An outline wholly to one side is clamped to an empty box.
PixelBox outline_box(const Outline& outline, std::int64_t width, std::int64_t height) {
  if (outline.points.empty()) return {};
  std::int64_t min_x = outline.points[0][0], max_x = min_x, min_y = outline.points[0][1], max_y = min_y;
  for (const auto& p : outline.points) {
    min_x = std::min<std::int64_t>(min_x, p[0]);
    max_x = std::max<std::int64_t>(max_x, p[0]);
    min_y = std::min<std::int64_t>(min_y, p[1]);
    max_y = std::max<std::int64_t>(max_y, p[1]);
  }
  return {std::clamp<std::int64_t>(min_x >> 6, 0, width), std::clamp<std::int64_t>(min_y >> 6, 0, height),
          std::clamp<std::int64_t>((max_x + 63) >> 6, 0, width),
          std::clamp<std::int64_t>((max_y + 63) >> 6, 0, height)};
}

void clear_box(std::vector<std::uint8_t>& coverage, std::int64_t width, const PixelBox& box) {
  for (std::int64_t y = box.min_y; y < box.max_y; ++y) {
    std::fill(coverage.begin() + y * width + box.min_x, coverage.begin() + y * width + box.max_x, 0);
  }
}

// Blends one colour over premultiplied pixels, weighted by coverage. Divide is the rounding used
// for blending and is fixed at compile time, while the colour itself is premultiplied with
// divide255 in either case. Where Divide is exact, black at coverage 51 over opaque white leaves
// 204 in the colour channels and 204 + 51 = 255 in alpha.
template <std::uint32_t (*Divide)(std::uint32_t)>
void composite(std::vector<std::uint8_t>& pixels, std::vector<std::uint8_t>& coverage, std::int64_t width,
               const PixelBox& box, const std::array<std::uint8_t, 4>& color) {
  const std::uint32_t alpha = color[3];
  const std::array<std::uint32_t, 3> premultiplied{divide255(color[0] * alpha), divide255(color[1] * alpha),
                                                   divide255(color[2] * alpha)};
  // A fully covered pixel of an opaque path simply takes the path's colour.
  const std::array<std::uint8_t, 4> solid{static_cast<std::uint8_t>(Divide(255 * premultiplied[0])),
                                          static_cast<std::uint8_t>(Divide(255 * premultiplied[1])),
                                          static_cast<std::uint8_t>(Divide(255 * premultiplied[2])),
                                          static_cast<std::uint8_t>(Divide(255 * alpha))};
  // Asked of Divide rather than of alpha, so the shortcut is taken only when the blend below would
  // leave nothing of the old pixel.
  const bool opaque = Divide(255 * alpha) == 255;
  for (std::int64_t y = box.min_y; y < box.max_y; ++y) {
    std::uint8_t* cov = coverage.data() + y * width;
    std::uint8_t* row = pixels.data() + y * width * 4;
    std::int64_t x = box.min_x;
    while (x < box.max_x) {
      // Runs of untouched pixels are skipped eight at a time.
      if (x + 8 <= box.max_x) {
        std::uint64_t word;
        std::memcpy(&word, cov + x, sizeof word);
        if (word == 0) {
          x += 8;
          continue;
        }
      }
      const std::uint32_t k = cov[x];
      if (k != 0) {
        cov[x] = 0;  // the buffer starts zeroed for the next path
        std::uint8_t* px = row + x * 4;
        if (k == 255 && opaque) {
          std::memcpy(px, solid.data(), 4);
        } else {
          // covered is the path's alpha at this pixel and rest the share the old pixel keeps. Both
          // the colour channels and alpha use the same rest, which keeps the result premultiplied.
          const std::uint32_t covered = Divide(k * alpha);
          const std::uint32_t rest = 255 - covered;
          for (std::size_t c = 0; c < 3; ++c) {
            px[c] = static_cast<std::uint8_t>(Divide(k * premultiplied[c]) + Divide(px[c] * rest));
          }
          px[3] = static_cast<std::uint8_t>(Divide(rest * px[3]) + covered);
        }
      }
      ++x;
    }
  }
}

}  // namespace

// One pixel is 64 units, so 1.5 becomes 96; values beyond int32 are held at its limits.
std::int32_t to_fixed_26_6(double value) { return saturating_cast<std::int32_t>(value * 64.0); }

// Turns each subpath into one contour that ends on its first point. After Z a new M is needed: an
// L or C directly behind it is rejected like one at the very start.
std::expected<Outline, RasterError> path_outline(std::span<const PathCommand> commands) {
  Outline outline;
  bool open = false;
  std::size_t contour_start = 0;
  auto add = [&](const RasterPoint& p, std::uint8_t tag) {
    outline.points.push_back({to_fixed_26_6(p.x), to_fixed_26_6(p.y)});
    outline.tags.push_back(tag);
  };
  auto close = [&] {
    // Lets Z, the next M and the end of the list all call this without ending a contour twice.
    if (!open) return;
    // Compared after the conversion to 26.6, so ends that differ by less than the grid can show
    // need no extra point.
    if (outline.points[contour_start] != outline.points.back()) {
      outline.points.push_back(outline.points[contour_start]);
      outline.tags.push_back(Outline::kOnCurve);
    }
    outline.contour_ends.push_back(static_cast<std::int32_t>(outline.points.size() - 1));
    open = false;
  };
  for (const PathCommand& command : commands) {
    switch (command.tag) {
      case Tag::M:
        // Has to run before contour_start moves on, because closing goes back to the old subpath's
        // first point.
        close();
        contour_start = outline.points.size();
        add(command.points[0], Outline::kOnCurve);
        open = true;
        break;
      case Tag::L:
        if (!open) return raster_fail("Start each raster subpath with M.");
        add(command.points[0], Outline::kOnCurve);
        break;
      case Tag::C:
        if (!open) return raster_fail("Start each raster subpath with M.");
        add(command.points[0], Outline::kCubicControl);
        add(command.points[1], Outline::kCubicControl);
        add(command.points[2], Outline::kOnCurve);
        break;
      case Tag::Z: close(); break;
    }
  }
  close();
  return outline;
}

// Stops at the first path that fails and returns the error instead of a partly painted picture.
std::expected<RasterImage, RasterError> rasterize_paths(const RasterJob& job) {
  constexpr std::int64_t kInt32Max = 2147483647;
  // The sides are tested first, so their product stays below 2^62 and cannot overflow 64 bits when
  // the pixel count is checked.
  if (job.width < 1 || job.width > kInt32Max || job.height < 1 || job.height > kInt32Max ||
      job.width * job.height >= (std::int64_t{1} << 31)) {
    return raster_fail("Decoded image dimensions must be positive int32 values with an int32 pixel count.");
  }
  if (job.width > kMaxRasterSide || job.height > kMaxRasterSide) {
    return raster_fail("Raster dimensions exceed the current scan converter range.");
  }
  for (double v : {job.scale_x, job.scale_y, job.translate_x, job.translate_y}) {
    if (!std::isfinite(v)) return raster_fail("Raster transform needs four finite scale/translation values.");
  }
  std::array<std::uint8_t, 4> background{255, 255, 255, 255};
  // An explicit background wins over the transparent flag's default. For an opaque job it must
  // have alpha 255, which the next test enforces.
  if (job.background) {
    background = *job.background;
  } else if (job.transparent) {
    background = {0, 0, 0, 0};
  }
  if (!job.transparent && background[3] != 255) {
    return raster_fail("Opaque raster output needs an opaque background.");
  }

  const auto width = job.width;
  const auto height = job.height;
  const auto pixel_count = static_cast<std::size_t>(width * height);
  auto pixels = bitmap_codecs::allocate_zeroed(pixel_count * 4, width, height);
  if (!pixels) return raster_fail(pixels.error().message);
  auto coverage = bitmap_codecs::allocate_zeroed(pixel_count, width, height);
  if (!coverage) return raster_fail(coverage.error().message);

  const std::uint32_t alpha = background[3];
  // The picture is premultiplied from the start, as composite() expects of the pixels it blends
  // over.
  const std::array<std::uint8_t, 4> start{static_cast<std::uint8_t>(divide255(background[0] * alpha)),
                                          static_cast<std::uint8_t>(divide255(background[1] * alpha)),
                                          static_cast<std::uint8_t>(divide255(background[2] * alpha)), background[3]};
  for (std::size_t i = 0; i < pixel_count; ++i) std::copy(start.begin(), start.end(), pixels->begin() + i * 4);

  // Declared outside the loop: once a path has needed a larger pool, later paths start with that
  // size and do not repeat the failed attempts.
  std::int32_t pool = kFirstPoolBytes;
  for (const RasterPath& path : job.paths) {
    std::span<const PathCommand> commands(path.commands);
    if (path.cosmetic_stroke) {
      // Checked before the mapping, since the stroke code below reads exactly two commands: the
      // start point and one edge.
      if (commands.size() != 2 || commands[0].tag != Tag::M ||
          (commands[1].tag != Tag::L && commands[1].tag != Tag::C)) {
        return raster_fail("A cosmetic stroke needs one M followed by one L or C edge.");
      }
    }
    auto mapped = mapped_commands(commands, job);
    if (!mapped) return std::unexpected(mapped.error());
    std::vector<PathCommand> device = std::move(*mapped);
    if (path.cosmetic_stroke) {
      const bool cubic = device[1].tag == Tag::C;
      // The centre line is two points for a straight edge and four for a cubic, already in output
      // pixels.
      std::vector<RasterPoint> centre{device[0].points[0]};
      for (std::size_t k = 0; k < point_count(device[1].tag); ++k) centre.push_back(device[1].points[k]);
      device = square_stroke::stroke_outline(centre, cubic);
      // No outline means nothing to paint; the following paths still are.
      if (device.empty()) continue;
    }
    auto outline = path_outline(device);
    if (!outline) return std::unexpected(outline.error());
    // Strokes use non-zero winding, so places where their outline overlaps itself stay filled
    // instead of cancelling out.
    const bool even_odd = !path.cosmetic_stroke && !path.nonzero;
    const PixelBox box = outline_box(*outline, width, height);

    while (true) {
      const std::int32_t status = gray_raster::coverage(
          static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), *outline, even_odd, *coverage, pool);
      if (status == gray_raster::kDone) break;
      // Only an overflow can be cured by a larger pool; the other statuses would come back
      // unchanged.
      if (status != gray_raster::kPoolOverflow) {
        return raster_fail("Raster coverage failed with status " + std::to_string(status) + ".");
      }
      // The failed attempt's spans are cleared, never composited.
      clear_box(*coverage, width, box);
      // Tested before doubling, so the pool never exceeds kLargestPoolBytes.
      if (pool > kLargestPoolBytes / 2) return raster_fail("Raster coverage exceeds the one MiB pool limit.");
      pool *= 2;
    }
    if (box.empty()) continue;
    // The two output kinds differ in the rounding of the blend only; the steps are the same.
    if (job.transparent) {
      composite<divide255_simd>(*pixels, *coverage, width, box, path.color);
    } else {
      composite<divide255>(*pixels, *coverage, width, box, path.color);
    }
  }
  return RasterImage{std::move(*pixels), width, height, job.transparent};
}

}  // namespace quillory::bitmap_raster
