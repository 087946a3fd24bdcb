/*
 * Paints test pictures pixel by pixel from fixed seeds. Text and drawing are lists of strokes:
 * each pixel's share of samples inside a stroke decides how far ink replaces paper. The photograph
 * is instead built up in a floating-point colour field and rounded to bytes once, at the end.
 * Every painter takes its random numbers in loop order, so adding, removing or moving one draw
 * changes what is drawn after it, and with it the input that timings are compared on.
 */
#pragma once
// Generated images that stand for the everyday inputs whose trace time
// matters: anti-aliased text, a scanned line drawing with paper grain, and a
// noisy photograph. Each is deterministic (its own small generator), BGRA,
// row-major, opaque.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace quillory::bench_inputs {

struct Image {
  // Four bytes per pixel; pixel (x, y) starts at 4 * (y * width + x).
  std::vector<std::uint8_t> bgra;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// A linear congruential generator: the same numbers on every machine.
class Lcg {
 public:
  explicit Lcg(std::uint32_t seed) : state_(seed) {}
  double next() {
    // Unsigned arithmetic wraps modulo 2^32, which is the generator's modulus.
    state_ = state_ * 1664525u + 1013904223u;
    // The low 8 bits are dropped because they repeat after short periods (the lowest just
    // alternates). The 24 left give a value from 0 up to but excluding 1, so floor(next() * 3) is
    // at most 2.
    return (state_ >> 8) / 16777216.0;
  }

 private:
  std::uint32_t state_;
};

// Clamps first, so noise that overshoots saturates instead of wrapping; 0.5 becomes 128.
inline std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

inline double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
  const double vx = bx - ax, vy = by - ay;
  const double length2 = vx * vx + vy * vy;
  // Position of the nearest point along the line, 0 at a and 1 at b. A segment of no length, which
  // a glyph gets when both ends fall on one grid point, keeps t = 0 and becomes a dot.
  double t = length2 > 0 ? ((px - ax) * vx + (py - ay) * vy) / length2 : 0;
  // Beyond an end, the end itself is nearest: for (5, 4) and the segment (0, 0) to (2, 0), t = 2.5
  // becomes 1 and the distance is 5.
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(px - (ax + t * vx), py - (ay + t * vy));
}

// Covers the points within half_width of the segment, so its ends are round.
struct Stroke {
  double ax, ay, bx, by, half_width;
};

// Ink coverage of a pixel by the strokes, from 4 x 4 samples.
inline double coverage(const std::vector<Stroke>& strokes, std::uint64_t x, std::uint64_t y) {
  int inside = 0;
  for (int sy = 0; sy < 4; ++sy) {
    for (int sx = 0; sx < 4; ++sx) {
      const double px = static_cast<double>(x) + (sx + 0.5) / 4, py = static_cast<double>(y) + (sy + 0.5) / 4;
      for (const Stroke& s : strokes) {
        if (segment_distance(px, py, s.ax, s.ay, s.bx, s.by) <= s.half_width) {
          ++inside;
          // A sample counts once however many strokes cover it, which keeps the result at 1 or
          // below where strokes cross.
          break;
        }
      }
    }
  }
  return inside / 16.0;
}

// Lines of letter-like glyphs (strokes between points of a 3 x 4 grid in a
// 14 x 20 cell), dark grey on white with a coloured heading line, rendered
// with anti-aliased edges.
inline Image antialiased_text(std::uint64_t width, std::uint64_t height) {
  // All bytes start at 255: white paper, and an alpha that is never touched again.
  Image image{std::vector<std::uint8_t>(width * height * 4, 255), width, height};
  Lcg random(777);
  for (std::uint64_t line = 0; 28 * line + 30 < height; ++line) {
    const double top = 8 + 28.0 * static_cast<double>(line);
    const bool heading = line == 0;
    // In RGB order, while pixels are BGR, hence ink[2 - i] below.
    const double ink[3] = {heading ? 0.55 : 0.15, heading ? 0.25 : 0.15, heading ? 0.1 : 0.15};
    for (double left = 8; left + 16 < static_cast<double>(width); left += 16) {
      if (random.next() < 0.15) continue;  // a space
      std::vector<Stroke> strokes;
      const int count = 2 + static_cast<int>(random.next() * 3);
      for (int k = 0; k < count; ++k) {
        const auto grid_x = [&] { return left + 2 + 5 * std::floor(random.next() * 3); };
        const auto grid_y = [&] { return top + 2 + 5.5 * std::floor(random.next() * 4); };
        // Braces evaluate their elements from left to right, so the four draws have a fixed order;
        // as arguments in parentheses they would not.
        strokes.push_back({grid_x(), grid_y(), grid_x(), grid_y(), 1.3});
      }
      // The box of 16 x 24 pixels holds the whole glyph: strokes end by left + 13.3 and top +
      // 19.8. Boxes do not overlap, so each pixel is blended at most once.
      for (auto y = static_cast<std::uint64_t>(top); y < static_cast<std::uint64_t>(top) + 24 && y < height; ++y) {
        for (auto x = static_cast<std::uint64_t>(left); x < static_cast<std::uint64_t>(left) + 16 && x < width; ++x) {
          const double c = coverage(strokes, x, y);
          if (c == 0) continue;
          std::uint8_t* p = &image.bgra[4 * (y * width + x)];
          for (int i = 0; i < 3; ++i) p[i] = to_byte((p[i] / 255.0) * (1 - c) + ink[2 - i] * c);
        }
      }
    }
  }
  return image;
}

// Pen lines and circles on off-white paper, with per-pixel grain and a few
// faint stains, as a flatbed scanner gives them.
inline Image scanned_drawing(std::uint64_t width, std::uint64_t height) {
  Image image{std::vector<std::uint8_t>(width * height * 4, 255), width, height};
  Lcg random(4242);
  std::vector<Stroke> strokes;
  const double w = static_cast<double>(width), h = static_cast<double>(height);
  for (int k = 0; k < 60; ++k) {
    strokes.push_back(
        {random.next() * w, random.next() * h, random.next() * w, random.next() * h, 0.6 + random.next() * 1.2});
  }
  for (int k = 0; k < 25; ++k) {  // circles as short chords
    const double cx = random.next() * w, cy = random.next() * h, r = 8 + random.next() * 60;
    for (int s = 0; s < 24; ++s) {
      // Chords of 15 degrees stray less than 0.6 pixel from the largest circle, of radius 68.
      const double a0 = s * 6.283185307179586 / 24, a1 = (s + 1) * 6.283185307179586 / 24;
      strokes.push_back(
          {cx + r * std::cos(a0), cy + r * std::sin(a0), cx + r * std::cos(a1), cy + r * std::sin(a1), 0.9});
    }
  }
  // Bucket the strokes by 32-pixel tiles so that coverage stays cheap.
  const std::uint64_t tiles_x = (width + 31) / 32, tiles_y = (height + 31) / 32;
  std::vector<std::vector<Stroke>> tiles(tiles_x * tiles_y);
  for (const Stroke& s : strokes) {
    // The extra pixel makes sure a stroke is listed in each tile where it can cover a sample.
    const double pad = s.half_width + 1;
    // Negative values must be cut to 0 before the unsigned cast. A stroke over x = 30 to 40 with
    // half width 0.9 spans 28.1 to 41.9, so tiles 0 and 1.
    const auto x0 = static_cast<std::uint64_t>(std::max(0.0, std::min(s.ax, s.bx) - pad)) / 32;
    const auto x1 = static_cast<std::uint64_t>(std::clamp(std::max(s.ax, s.bx) + pad, 0.0, w - 1)) / 32;
    const auto y0 = static_cast<std::uint64_t>(std::max(0.0, std::min(s.ay, s.by) - pad)) / 32;
    const auto y1 = static_cast<std::uint64_t>(std::clamp(std::max(s.ay, s.by) + pad, 0.0, h - 1)) / 32;
    for (std::uint64_t ty = y0; ty <= y1 && ty < tiles_y; ++ty)
      for (std::uint64_t tx = x0; tx <= x1 && tx < tiles_x; ++tx) tiles[ty * tiles_x + tx].push_back(s);
  }
  struct Stain {
    double x, y, r, depth;
  };
  std::vector<Stain> stains;
  for (int k = 0; k < 6; ++k) stains.push_back({random.next() * w, random.next() * h, 30 + random.next() * 80, 0.04});
  for (std::uint64_t y = 0; y < height; ++y) {
    for (std::uint64_t x = 0; x < width; ++x) {
      double paper[3] = {0.94, 0.92, 0.86};
      for (const Stain& s : stains) {
        const double d = std::hypot(static_cast<double>(x) - s.x, static_cast<double>(y) - s.y);
        // Darkens by the full depth at the centre, fading to nothing at the rim; overlapping
        // stains add up.
        if (d < s.r)
          for (double& c : paper) c -= s.depth * (1 - d / s.r);
      }
      // One draw for all three channels, at most 0.045 either way, so the grain is grey.
      const double grain = (random.next() - 0.5) * 0.09;
      const double c = coverage(tiles[(y / 32) * tiles_x + x / 32], x, y);
      std::uint8_t* p = &image.bgra[4 * (y * width + x)];
      // Full ink still leaves 15% of the paper's brightness, so stains and grain show through the
      // lines.
      for (int i = 0; i < 3; ++i) p[i] = to_byte((paper[2 - i] + grain) * (1 - 0.85 * c));
    }
  }
  return image;
}

// Smooth colour fields, a few thousand patches of their own colour with soft
// edges, and sensor-like noise: thousands of regions of all sizes.
inline Image noisy_photograph(std::uint64_t width, std::uint64_t height, int patch_count) {
  Lcg random(12345);
  const double w = static_cast<double>(width), h = static_cast<double>(height);
  struct Patch {
    double x, y, r;
    double c[3];
  };
  std::vector<Patch> patches;
  for (int k = 0; k < patch_count; ++k)
    patches.push_back(
        {random.next() * w, random.next() * h, 2 + random.next() * 8, {random.next(), random.next(), random.next()}});
  // Held in the output's channel order, so the final loop copies it without swapping.
  std::vector<double> field(width * height * 3);
  for (std::uint64_t y = 0; y < height; ++y) {
    for (std::uint64_t x = 0; x < width; ++x) {
      double* c = &field[3 * (y * width + x)];
      const double fx = static_cast<double>(x), fy = static_cast<double>(y);
      c[0] = 0.5 + 0.4 * std::sin(fx / 37.0 + fy / 53.0);
      c[1] = 0.5 + 0.4 * std::sin(fx / 71.0 - fy / 29.0);
      c[2] = 0.5 + 0.4 * std::cos((fx + fy) / 45.0);
    }
  }
  // Later patches paint over earlier ones.
  for (const Patch& q : patches) {
    const auto x0 = static_cast<std::int64_t>(std::max(0.0, q.x - q.r - 1));
    // The upper bounds are exclusive and cut to the image, so the field is never indexed outside.
    const auto x1 = static_cast<std::int64_t>(std::min(w, q.x + q.r + 2));
    const auto y0 = static_cast<std::int64_t>(std::max(0.0, q.y - q.r - 1));
    const auto y1 = static_cast<std::int64_t>(std::min(h, q.y + q.r + 2));
    for (std::int64_t y = y0; y < y1; ++y) {
      for (std::int64_t x = x0; x < x1; ++x) {
        // The edge is a ramp one pixel wide: with a radius of 5, a pixel centre at distance 4.5
        // takes the patch colour fully, at 5 half, and at 5.5 not at all.
        const double t = std::clamp(q.r - std::hypot(x + 0.5 - q.x, y + 0.5 - q.y) + 0.5, 0.0, 1.0);
        double* c = &field[3 * (static_cast<std::uint64_t>(y) * width + static_cast<std::uint64_t>(x))];
        for (int i = 0; i < 3; ++i) c[i] = c[i] * (1 - t) + q.c[i] * t;
      }
    }
  }
  Image image;
  image.width = width;
  image.height = height;
  image.bgra.reserve(width * height * 4);
  for (std::uint64_t k = 0; k < width * height; ++k) {
    // Each channel gets its own noise, at most 0.04 either way, so unlike the scan's grain it
    // shifts hue too.
    for (int i = 0; i < 3; ++i) image.bgra.push_back(to_byte(field[3 * k + i] + (random.next() - 0.5) * 0.08));
    image.bgra.push_back(255);
  }
  return image;
}

}  // namespace quillory::bench_inputs
