/*
 * Turns an outline of lines and cubics into 8-bit pixel coverage. coverage() checks the outline,
 * clips its bounding box to the target and cuts that box into bands; for each band the Worker is
 * fed the whole outline again and keeps only that band's cells. Edges add signed height and area
 * to the cells they cross, cells are linked per row in column order, and a left-to-right sweep
 * turns the running sum into spans. A band that runs out of cells is halved and redone before any
 * of it is swept. Spans are written in batches, so a final flush completes the buffer.
 */
#include "engine/output/raster/gray_raster.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "engine/core/broken_invariant.h"

namespace quillory::bitmap_raster::gray_raster {

namespace {

// Internal precision: 24.8 fixed point, one pixel = 256 units. Coordinates
// and their products are held in 64 bits: a line across the whole ±32767
// pixel range multiplies a 25-bit extent by 256, which 32 bits cannot hold.
using Pos = std::int64_t;

constexpr int kPixelBits = 8;
constexpr Pos kOnePixel = Pos{1} << kPixelBits;

// Memory accounting. These byte sizes decide where bands are split and when
// an overflow is reported, so they are fixed numbers, not sizeof().
constexpr std::int64_t kWorkerBytes = 3200;
constexpr std::int64_t kCellBytes = 16;
constexpr std::int64_t kRowHeadBytes = 4;
constexpr std::int64_t kBandRowsDivisor = 128;
constexpr std::int64_t kMaxBands = 39;
constexpr std::size_t kMaxSpans = 256;
constexpr int kMaxCubicLevels = 32;

// The shift rounds towards minus infinity, so -1 lies in pixel -1 and not in pixel 0 as a division
// would have it.
constexpr Pos floor_pixel(Pos v) { return v >> kPixelBits; }

// Floor division with the non-negative remainder (the divisor is positive).
struct FloorDivision {
  Pos quotient;
  Pos remainder;
};
// C++ division truncates towards zero, so a negative remainder is moved up by one divisor: -7 by 3
// gives -3 with remainder 2. The edge stepping relies on 0 <= remainder < d to carry its rounding
// error.
FloorDivision floor_divide(Pos p, Pos d) {
  Pos q = p / d;
  Pos r = p % d;
  if (r < 0) {
    q -= 1;
    r += d;
  }
  return {q, r};
}

// cover is the signed height of the edges crossing the cell, area twice the signed area between
// them and the cell's left side. The covered part is cover * 512 - area: a full-height vertical
// edge at mid-pixel has cover 256 and area 65536, which leaves 65536, half of the full 131072.
struct Cell {
  Pos x = 0;  // column relative to the clip box, -1 for anything left of it
  Pos cover = 0;
  Pos area = 0;
  std::int32_t next = -1;
};

struct Span {
  std::int32_t x = 0;
  std::int32_t length = 0;
  std::int32_t y = 0;
  std::uint8_t coverage = 0;
};

// Carries no unit of its own: the outline's points are 26.6, the pen and the subdivision stack
// 24.8.
struct Point {
  Pos x = 0;
  Pos y = 0;
};

// Call set_box once, then for each band start_band, decompose, record_last_cell and, unless
// overflowed, sweep; flush_spans comes last. Pending spans outlive a band, while its cells do not.
class Worker {
 public:
  Worker(std::int32_t width, std::span<std::uint8_t> buffer, bool even_odd)
      : width_(width), buffer_(buffer), even_odd_(even_odd) {}

  // Clip box in pixels and the cubic subdivision levels.
  void set_box(Pos min_x, Pos min_y, Pos max_x, Pos max_y) {
    min_x_ = min_x;
    min_y_ = min_y;
    max_x_ = max_x;
    max_y_ = max_y;
    count_x_ = max_x - min_x;
    const Pos count_y = max_y - min_y;
    // Larger boxes get coarser curves: a side above 24 pixels doubles both thresholds and one
    // above 120 doubles them again. A box 200 pixels wide ends with 128 and 64 instead of 32 and
    // 16.
    int shift = 0;
    if (count_x_ > 120 || count_y > 120) ++shift;
    if (count_x_ > 24 || count_y > 24) ++shift;
    conic_level_ = Pos{32} << shift;
    cubic_level_ = Pos{16} << shift;
  }

  // Prepares the band [band_min, band_max) with room for `capacity` cells.
  void start_band(Pos band_min, Pos band_max, std::int64_t capacity) {
    band_min_ = band_min;
    band_max_ = band_max;
    heads_.assign(static_cast<std::size_t>(band_max - band_min), -1);
    cells_.clear();
    capacity_ = capacity;
    // The whole capacity at once (at most the pool over 16 bytes): the row
    // lists link cells by index, and nothing moves while a band is built.
    cells_.reserve(static_cast<std::size_t>(capacity));
    // No cell is current yet. Without this the first move_to would record the last cell of the
    // previous band into the new lists.
    invalid_ = true;
    overflow_ = false;
    cover_ = 0;
    area_ = 0;
  }

  bool overflowed() const { return overflow_; }
  bool has_cells() const { return !cells_.empty(); }

  // Feeds the outline; false when it is malformed.
  bool decompose(const Outline& outline) {
    // Contour ends are inclusive point indices, so the next contour starts one past the last.
    std::size_t first = 0;
    for (const std::int32_t end_index : outline.contour_ends) {
      const auto last = static_cast<std::size_t>(end_index);
      if (!decompose_contour(outline, first, last)) return false;
      first = last + 1;
    }
    return true;
  }

  // A cell is stored only when the edge moves on to another one, so the cell where the last
  // contour ended is still pending after decompose.
  void record_last_cell() { record_cell(); }

  // Relies on the row lists being sorted with one cell per column. cover is the sum over the cells
  // passed so far, which is the winding to the right of them in units of 1/256 row.
  void sweep() {
    for (std::size_t row = 0; row < heads_.size(); ++row) {
      Pos cover = 0;
      Pos x = 0;
      for (std::int32_t index = heads_[row]; index != -1; index = cells_[static_cast<std::size_t>(index)].next) {
        const Cell& cell = cells_[static_cast<std::size_t>(index)];
        // Between two cells no edge passes, so the gap has uniform coverage and no area term.
        if (cell.x > x && cover != 0) emit(x, static_cast<Pos>(row), cell.x - x, cover * 2 * kOnePixel);
        cover += cell.cover;
        const Pos value = cover * 2 * kOnePixel - cell.area;
        // Column -1 collects what lies left of the box: it adds to the running cover but has no
        // pixel. The next line then sets x to 0, where filling starts.
        if (value != 0 && cell.x >= 0) emit(cell.x, static_cast<Pos>(row), 1, value);
        x = cell.x + 1;
      }
      // Cover remains at the end of a row when the shape's right-hand edges lie beyond the box,
      // where their cells are dropped; the fill then runs to the box's right side.
      if (x < count_x_ && cover != 0) emit(x, static_cast<Pos>(row), count_x_ - x, cover * 2 * kOnePixel);
    }
  }

  void flush_spans() {
    for (const Span& span : spans_) {
      const std::int64_t start = std::int64_t{span.y} * width_ + span.x;
      check_invariant(span.x >= 0 && span.y >= 0 && span.x + span.length <= width_ &&
                          start + span.length <= static_cast<std::int64_t>(buffer_.size()),
                      "coverage span outside the target");
      std::fill_n(buffer_.begin() + start, span.length, span.coverage);
    }
    spans_.clear();
  }

 private:
  // Accepts an on-curve start followed by on-curve points or pairs of cubic controls. A single
  // control, or a pair followed by a third control, makes the contour malformed.
  bool decompose_contour(const Outline& outline, std::size_t first, std::size_t last) {
    auto on_curve = [&](std::size_t i) { return (outline.tags[i] & 3) == Outline::kOnCurve; };
    auto control = [&](std::size_t i) { return (outline.tags[i] & 3) == Outline::kCubicControl; };
    auto point = [&](std::size_t i) { return Point{outline.points[i][0], outline.points[i][1]}; };

    if (!on_curve(first)) return false;
    const Point start = point(first);
    move_to(start);
    std::size_t i = first + 1;
    while (i <= last) {
      if (on_curve(i)) {
        // From 26.6 to 24.8: one pixel is 64 units in the outline and 256 here.
        line_to(point(i).x * 4, point(i).y * 4);
        ++i;
        continue;
      }
      if (!control(i) || i + 1 > last || !control(i + 1)) return false;
      if (i + 2 <= last) {
        if (!on_curve(i + 2)) return false;
        render_cubic(point(i), point(i + 1), point(i + 2));
        i += 3;
      } else {
        // Two controls closing the contour lead back to its first point.
        render_cubic(point(i), point(i + 1), start);
        break;
      }
    }
    // Closes the contour so that its signed heights cancel in each row; otherwise cover would leak
    // to the right side of the box. If the pen is already at the start, the line has no height and
    // adds nothing.
    line_to(start.x * 4, start.y * 4);
    return true;
  }

  void move_to(Point p) {
    // Must come before the cell position changes, because the pending sums belong to the previous
    // contour's last cell.
    record_cell();
    pen_ = {p.x * 4, p.y * 4};
    last_row_y_ = pen_.y & ~(kOnePixel - 1);
    Pos ex = std::min(floor_pixel(pen_.x), max_x_) - min_x_;
    if (ex < 0) ex = -1;
    cell_x_ = ex;
    cell_y_ = floor_pixel(pen_.y) - band_min_;
    cover_ = 0;
    area_ = 0;
    // Being left of the box does not make a cell invalid, since its cover still counts for the
    // pixels to its right. Cells right of the box or outside the band affect no pixel of this
    // pass.
    invalid_ = cell_x_ >= count_x_ || cell_y_ < 0 || cell_y_ >= band_max_ - band_min_;
  }

  // Moves the current cell, storing the old one only if the position really changes. Columns left
  // of the box all become -1 and those right of it all become count_x_, so an edge running outside
  // does not produce a cell per pixel.
  void set_cell(Pos ex, Pos ey) {
    ey -= band_min_;
    ex = std::min(ex, max_x_) - min_x_;
    if (ex < 0) ex = -1;
    if (ex != cell_x_ || ey != cell_y_) {
      record_cell();
      cell_x_ = ex;
      cell_y_ = ey;
      cover_ = 0;
      area_ = 0;
    }
    invalid_ = ex >= count_x_ || ey < 0 || ey >= band_max_ - band_min_;
  }

  // Inserts the pending sums into their row in column order, or adds them to an existing cell of
  // that column. Cells without cover and area are skipped, so horizontal edges use no capacity.
  void record_cell() {
    if (invalid_ || (cover_ == 0 && area_ == 0)) return;
    // The cell before the insertion point (-1: the row head) and the one at it.
    std::int32_t before = -1;
    std::int32_t at = heads_[static_cast<std::size_t>(cell_y_)];
    while (at != -1 && cells_[static_cast<std::size_t>(at)].x < cell_x_) {
      before = at;
      at = cells_[static_cast<std::size_t>(at)].next;
    }
    if (at != -1 && cells_[static_cast<std::size_t>(at)].x == cell_x_) {
      Cell& cell = cells_[static_cast<std::size_t>(at)];
      cell.cover += cover_;
      cell.area += area_;
      return;
    }
    // Tested only after the search for an existing cell, since merging needs no room. The outline
    // is still walked to its end, but the cell is lost and the band must not be swept.
    if (static_cast<std::int64_t>(cells_.size()) >= capacity_) {
      overflow_ = true;
      return;
    }
    const auto index = static_cast<std::int32_t>(cells_.size());
    cells_.push_back(Cell{cell_x_, cover_, area_, at});
    if (before == -1) {
      heads_[static_cast<std::size_t>(cell_y_)] = index;
    } else {
      cells_[static_cast<std::size_t>(before)].next = index;
    }
  }

  // A piece of an edge inside the pixel row ey; y1 and y2 are offsets 0 .. 256
  // within the row.
  void render_row(Pos ey, Pos x1, Pos y1, Pos x2, Pos y2) {
    Pos ex1 = floor_pixel(x1);
    const Pos ex2 = floor_pixel(x2);
    const Pos fx1 = x1 - ex1 * kOnePixel;
    const Pos fx2 = x2 - ex2 * kOnePixel;
    if (y1 == y2) {
      set_cell(ex2, ey);
      return;
    }
    // The piece stays in one cell: fx1 + fx2 is twice its mean distance from the left side, which
    // gives the doubled area without a division.
    if (ex1 == ex2) {
      area_ += (fx1 + fx2) * (y2 - y1);
      cover_ += y2 - y1;
      return;
    }
    Pos dx = x2 - x1;
    // p / dx is the height gained up to the first column border. From x 128 to 640 over a full
    // row, dx is 512 and p is 128 * 256, so the first cell gets 64, the middle one 128 and the
    // last 64, together 256. Going left, the border is at 0 and the step is -1.
    Pos p = (kOnePixel - fx1) * (y2 - y1);
    Pos first = kOnePixel;
    Pos incr = 1;
    if (dx < 0) {
      p = fx1 * (y2 - y1);
      first = 0;
      incr = -1;
      dx = -dx;
    }
    const FloorDivision step = floor_divide(p, dx);
    Pos delta = step.quotient;
    Pos mod = step.remainder;
    area_ += (fx1 + first) * delta;
    cover_ += delta;
    const Pos y_start = y1;
    ex1 += incr;
    set_cell(ex1, ey);
    y1 += delta;
    if (ex1 != ex2) {
      const FloorDivision lift = floor_divide(kOnePixel * (y2 - y_start), dx);
      // mod now runs from -dx up to -1. Each column adds the remainder, and reaching 0 hands out
      // one extra unit, so rounding errors do not build up along the edge.
      mod -= dx;
      while (ex1 != ex2) {
        delta = lift.quotient;
        mod += lift.remainder;
        if (mod >= 0) {
          mod -= dx;
          delta += 1;
        }
        area_ += kOnePixel * delta;
        cover_ += delta;
        y1 += delta;
        ex1 += incr;
        set_cell(ex1, ey);
      }
    }
    // The last cell takes whatever height is left, which makes the sum of all pieces exactly y2 -
    // y1. It is entered at offset 0 when going right and at 256 when going left.
    delta = y2 - y1;
    area_ += (fx2 + kOnePixel - first) * delta;
    cover_ += delta;
  }

  void line_to(Pos x2, Pos y2) {
    const Pos x1 = pen_.x;
    const Pos y1 = pen_.y;
    Pos ey1 = floor_pixel(last_row_y_);
    const Pos ey2 = floor_pixel(y2);
    const Pos fy1 = y1 - ey1 * kOnePixel;
    const Pos fy2 = y2 - ey2 * kOnePixel;

    // The current cell stays where it was, outside the band, so whatever the next line adds before
    // it enters the band is dropped with it.
    if (std::min(ey1, ey2) >= band_max_ || std::max(ey1, ey2) < band_min_) {
      // Wholly above or below the band: only the pen moves.
    } else if (ey1 == ey2) {
      render_row(ey1, x1, fy1, x2, fy2);
    } else {
      Pos dx = x2 - x1;
      Pos dy = y2 - y1;
      Pos first = kOnePixel;
      Pos incr = 1;
      // A vertical edge keeps its column, so each full row adds the same area and no stepping is
      // needed. first is the row border it leaves by: 256 for growing y, 0 for falling y, which
      // makes delta +256 or -256 per full row.
      if (dx == 0) {
        const Pos ex = floor_pixel(x1);
        const Pos two_fx = 2 * (x1 - ex * kOnePixel);
        if (dy < 0) {
          first = 0;
          incr = -1;
        }
        Pos delta = first - fy1;
        area_ += two_fx * delta;
        cover_ += delta;
        ey1 += incr;
        set_cell(ex, ey1);
        delta = 2 * first - kOnePixel;
        while (ey1 != ey2) {
          area_ += two_fx * delta;
          cover_ += delta;
          ey1 += incr;
          set_cell(ex, ey1);
        }
        delta = fy2 - kOnePixel + first;
        area_ += two_fx * delta;
        cover_ += delta;
      } else {
        // The same stepping as in render_row with the axes swapped: p / dy is the x distance to
        // the first row border, lift the distance per full row, and mod carries the remainder.
        Pos p = (kOnePixel - fy1) * dx;
        if (dy < 0) {
          p = fy1 * dx;
          first = 0;
          incr = -1;
          dy = -dy;
        }
        const FloorDivision step = floor_divide(p, dy);
        Pos mod = step.remainder;
        Pos x = x1 + step.quotient;
        render_row(ey1, x1, fy1, x, first);
        ey1 += incr;
        set_cell(floor_pixel(x), ey1);
        if (ey1 != ey2) {
          const FloorDivision lift = floor_divide(kOnePixel * dx, dy);
          mod -= dy;
          while (ey1 != ey2) {
            Pos delta = lift.quotient;
            mod += lift.remainder;
            if (mod >= 0) {
              mod -= dy;
              delta += 1;
            }
            // Enters the row at the border opposite to the one it leaves by: 0 to 256 for growing
            // y, 256 to 0 for falling y.
            render_row(ey1, x, kOnePixel - first, x + delta, first);
            x += delta;
            ey1 += incr;
            set_cell(floor_pixel(x), ey1);
          }
        }
        render_row(ey1, x, kOnePixel - first, x2, fy2);
      }
    }
    pen_ = {x2, y2};
    last_row_y_ = y2 & ~(kOnePixel - 1);
  }

  // Controls and end in 26.6; the pen is the start in 24.8.
  void render_cubic(Point c1, Point c2, Point end) {
    // The pen is brought back to 26.6 so that it can be compared with the controls.
    const Point q0{pen_.x >> 2, pen_.y >> 2};
    Pos da = std::max(std::abs(q0.x + end.x - 2 * c1.x), std::abs(q0.y + end.y - 2 * c1.y));
    // A sum of all four points rather than the third difference: it grows
    // with the curve's distance from the origin, so distant curves are
    // split more finely.
    Pos db = std::max(std::abs(q0.x + end.x - 3 * (c1.x + c2.x)), std::abs(q0.y + end.y - 3 * (c1.y + c2.y)));
    da /= cubic_level_;
    db /= conic_level_;
    int level = 1;
    // A halving is taken to reduce da to a quarter and db to an eighth, and level is one more than
    // the halvings needed. With da 5 and db 0, da goes 5, 1, 0 and level becomes 3.
    while (da > 0 || db > 0) {
      da >>= 2;
      db >>= 3;
      ++level;
    }
    if (level <= 1) {
      // The curve's point at t = 1/2, (start + 3 c1 + 3 c2 + end) / 8. The factors 4 and 12
      // include the change to 24.8, which the pen already has.
      const Pos mx = (pen_.x + 4 * end.x + 12 * (c1.x + c2.x)) / 8;
      const Pos my = (pen_.y + 4 * end.y + 12 * (c1.y + c2.y)) / 8;
      line_to(mx, my);
      line_to(end.x * 4, end.y * 4);
      return;
    }

    // Arcs are stored end first: arc[0] end, arc[1] control 2, arc[2]
    // control 1, arc[3] start. Splitting one writes its start half above it.
    std::array<Point, 3 * kMaxCubicLevels + 1> stack{};
    std::array<int, kMaxCubicLevels> levels{};
    stack[0] = {end.x * 4, end.y * 4};
    stack[1] = {c2.x * 4, c2.y * 4};
    stack[2] = {c1.x * 4, c1.y * 4};
    stack[3] = pen_;
    levels[0] = level;
    int top = 0;
    while (top >= 0) {
      Point* arc = &stack[static_cast<std::size_t>(3 * top)];
      const int arc_level = levels[static_cast<std::size_t>(top)];
      if (arc_level > 1) {
        Pos min_y = arc[0].y;
        Pos max_y = arc[0].y;
        for (int k = 1; k < 4; ++k) {
          min_y = std::min(min_y, arc[k].y);
          max_y = std::max(max_y, arc[k].y);
        }
        // Only arcs that may reach the band are worth splitting. Those wholly at negative y or
        // below the band are drawn as two lines, which still leaves the pen at their end.
        if (max_y >= 0 && floor_pixel(min_y) < band_max_) {
          check_invariant(top + 1 < kMaxCubicLevels, "cubic subdivision stack exhausted");
          split_cubic(arc);
          // Both halves get one level less, so the depth stays below the starting level. The start
          // half lies on top and is drawn first, keeping the pen moving from start to end.
          levels[static_cast<std::size_t>(top)] = arc_level - 1;
          ++top;
          levels[static_cast<std::size_t>(top)] = arc_level - 1;
          continue;
        }
      }
      // The pen stands at this arc's start, because the previous arc ended with a line to its
      // exact end point.
      const Pos mx = (pen_.x + arc[0].x + 3 * (arc[1].x + arc[2].x)) / 8;
      const Pos my = (pen_.y + arc[0].y + 3 * (arc[1].y + arc[2].y)) / 8;
      line_to(mx, my);
      line_to(arc[0].x, arc[0].y);
      --top;
    }
  }

  // Halves the arc at t = 1/2: base[0..3] becomes the end half and
  // base[3..6] the start half.
  static void split_cubic(Point* base) {
    auto halve = [](Pos Point::*axis, Point* b) {
      b[6].*axis = b[3].*axis;
      const Pos c = b[1].*axis;
      const Pos d = b[2].*axis;
      Pos a = (b[0].*axis + c) / 2;
      b[1].*axis = a;
      Pos e = (b[3].*axis + d) / 2;
      b[5].*axis = e;
      const Pos m = (c + d) / 2;
      a = (a + m) / 2;
      b[2].*axis = a;
      e = (e + m) / 2;
      b[4].*axis = e;
      b[3].*axis = (a + e) / 2;
    };
    halve(&Point::x, base);
    halve(&Point::y, base);
  }

  // Scales a full pixel, 131072, to 256 and caps it at 255; the sign, which is the contour's
  // direction, is dropped. With even-odd, values repeat every 512 and fall again above 256: a
  // double winding of 512 gives 0 and 384 gives 128.
  void emit(Pos x, Pos row, Pos length, Pos value) {
    Pos c = std::abs(value >> 9);
    if (even_odd_) {
      c &= 511;
      if (c > 256) {
        c = 512 - c;
      } else if (c == 256) {
        c = 255;
      }
    } else if (c >= 256) {
      c = 255;
    }
    if (c == 0) return;
    const auto coverage = static_cast<std::uint8_t>(c);
    const auto span_x = static_cast<std::int32_t>(std::min<Pos>(x + min_x_, 32767));
    const auto span_y = static_cast<std::int32_t>(band_min_ + row);
    // Cells arrive from left to right within a row, so comparing with the last span is enough to
    // join equal neighbours.
    if (!spans_.empty()) {
      Span& last = spans_.back();
      if (last.y == span_y && last.x + last.length == span_x && last.coverage == coverage) {
        last.length += static_cast<std::int32_t>(length);
        return;
      }
    }
    if (spans_.size() == kMaxSpans) flush_spans();
    spans_.push_back(Span{span_x, static_cast<std::int32_t>(length), span_y, coverage});
  }

  std::int32_t width_;
  std::span<std::uint8_t> buffer_;
  bool even_odd_;

  Pos min_x_ = 0, min_y_ = 0, max_x_ = 0, max_y_ = 0, count_x_ = 0;
  Pos conic_level_ = 32, cubic_level_ = 16;
  Pos band_min_ = 0, band_max_ = 0;

  // Index of the leftmost cell of each band row, or -1 for an empty row.
  std::vector<std::int32_t> heads_;
  std::vector<Cell> cells_;
  std::int64_t capacity_ = 0;

  // Current cell relative to the box and band, with the sums gathered since it was entered. While
  // invalid_ is set the sums still grow but are never stored.
  Pos cell_x_ = 0, cell_y_ = 0;
  Pos cover_ = 0, area_ = 0;
  bool invalid_ = true;
  bool overflow_ = false;
  Point pen_;
  Pos last_row_y_ = 0;

  std::vector<Span> spans_;
};

}  // namespace

std::int32_t coverage(std::int32_t width, std::int32_t height, const Outline& outline, bool even_odd,
                      std::span<std::uint8_t> buffer, std::int32_t pool_bytes) {
  if (pool_bytes < kMinimumPool) return kPoolTooSmall;
  if (outline.points.empty() || outline.contour_ends.empty()) return kDone;
  check_invariant(outline.tags.size() == outline.points.size(), "outline needs one tag per point");
  const auto point_count = static_cast<std::int64_t>(outline.points.size());
  std::int64_t previous_end = -1;
  for (const std::int32_t end : outline.contour_ends) {
    // Ends must rise strictly, so an empty contour is rejected, and the last one must be the last
    // point.
    if (end <= previous_end || end >= point_count) return kBadContourEnds;
    previous_end = end;
  }
  if (previous_end + 1 != point_count) return kBadContourEnds;
  check_invariant(width >= 0 && height >= 0 && static_cast<std::int64_t>(buffer.size()) >= std::int64_t{width} * height,
                  "coverage buffer smaller than the target");

  // Bounding box in 26.6, control points included.
  std::int32_t min_x = outline.points[0][0], max_x = min_x;
  std::int32_t min_y = outline.points[0][1], max_y = min_y;
  for (const auto& p : outline.points) {
    min_x = std::min(min_x, p[0]);
    max_x = std::max(max_x, p[0]);
    min_y = std::min(min_y, p[1]);
    max_y = std::max(max_y, p[1]);
  }
  // The upper bound keeps the rounding up below from overflowing.
  constexpr std::int32_t kLargestMax = 2147483584;
  if (max_x < 1 || max_x > kLargestMax || max_y < 1 || max_y > kLargestMax) return kDone;
  // The minimum rounds down and the maximum up, so partly covered border pixels are included: 65
  // gives pixel 1 as minimum and 2 as exclusive maximum.
  Pos box_min_x = min_x >> 6;
  Pos box_min_y = min_y >> 6;
  Pos box_max_x = (Pos{max_x} + 63) >> 6;
  Pos box_max_y = (Pos{max_y} + 63) >> 6;
  if (box_min_x >= width || box_min_y >= height) return kDone;
  box_min_x = std::max<Pos>(box_min_x, 0);
  box_min_y = std::max<Pos>(box_min_y, 0);
  box_max_x = std::min<Pos>(box_max_x, width);
  box_max_y = std::min<Pos>(box_max_y, height);

  Worker worker(width, buffer, even_odd);
  worker.set_box(box_min_x, box_min_y, box_max_x, box_max_y);

  // With the smallest pool, 5248, usable is 2048 and a band has 16 rows. Its row heads take 64
  // bytes, which leaves room for 124 cells. The minimum also keeps band_size from being zero in
  // the division below.
  const std::int64_t usable = (std::int64_t{pool_bytes} & ~std::int64_t{15}) - kWorkerBytes;
  const std::int64_t band_size = usable / kBandRowsDivisor;
  const std::int64_t count_y = box_max_y - box_min_y;
  const std::int64_t band_count = std::clamp<std::int64_t>(count_y / band_size, 1, kMaxBands);

  // Whether a band of `rows` rows fits the budget, and its cell capacity.
  auto band_capacity = [&](std::int64_t rows) -> std::int64_t {
    const std::int64_t heads = (rows * kRowHeadBytes + 15) & ~std::int64_t{15};
    const std::int64_t room = usable & ~std::int64_t{15};
    // Zero means that the row heads alone use up the budget; the caller then splits the band
    // without trying it.
    if (heads >= room || room - heads <= 28) return 0;
    return (room - heads) / kCellBytes;
  };

  std::int64_t band_start = box_min_y;
  for (std::int64_t n = 0; n < band_count; ++n) {
    std::int64_t band_end = band_start + band_size;
    // The last band takes all remaining rows. Once the count is capped at 39 it can be much taller
    // than band_size, and the splitting below deals with it if it does not fit.
    if (n == band_count - 1 || band_end > box_max_y) band_end = box_max_y;

    std::vector<std::pair<Pos, Pos>> stack{{band_start, band_end}};
    while (!stack.empty()) {
      const auto [low, high] = stack.back();
      stack.pop_back();
      const std::int64_t rows = high - low;
      const std::int64_t capacity = band_capacity(rows);
      bool fits = capacity > 0;
      bool malformed = false;
      if (fits) {
        worker.start_band(low, high, capacity);
        malformed = !worker.decompose(outline);
        // Comes before the overflow test because storing this cell can itself exhaust the
        // capacity.
        worker.record_last_cell();
        fits = !worker.overflowed();
      }
      if (!fits) {
        // A single row cannot be divided further, so only a larger pool helps.
        if (rows < 2) return kPoolOverflow;
        const Pos middle = low + rows / 2;
        stack.emplace_back(middle, high);
        // The upper half is pushed last and so is done first, which keeps the rows in ascending
        // order.
        stack.emplace_back(low, middle);
        continue;
      }
      if (malformed) return kMalformedOutline;
      if (worker.has_cells()) worker.sweep();
    }
    band_start = band_end;
  }
  // Up to 256 spans are still waiting here; the error returns above leave theirs unwritten.
  worker.flush_spans();
  return kDone;
}

}  // namespace quillory::bitmap_raster::gray_raster
