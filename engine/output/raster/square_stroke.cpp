/*
 * Builds the outline of a one-pixel stroke by offsetting its centre line or cubic by half a pixel,
 * once in each direction of travel, and joining the two sides. The normal flips with the
 * direction, so the run over the reversed points gives the opposite side. A cubic is worked off a
 * stack: shift_curve offsets one piece and reports whether it is accepted, must be split or is a
 * cusp, and cubic_side collects the results in curve order. When a pass needs too many pieces, it
 * starts again from the whole cubic with a looser tolerance.
 */
#include "engine/output/raster/square_stroke.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillory::bitmap_raster::square_stroke {

namespace {

using P = RasterPoint;

constexpr double kHalfWidth = 0.5;
constexpr double kFirstTolerance = 0.25;
// The tolerance grows by 1.5 (kept in single precision) while it stays at
// about 2 pixels; the step beyond gets one last pass without splitting.
constexpr double kLargestTolerance = 2.0000001192092896;
// Ten waiting pieces, or fifteen waiting and finished ones together, end a pass. Both limits are
// tested before a piece is taken, and a split or a cusp raises the total by one at most, so a side
// never exceeds fifteen curves.
constexpr std::size_t kMaxPending = 10;
constexpr std::size_t kMaxPieces = 15;
constexpr std::size_t kMaxPiecesBeforeCusp = 14;
// A piece this small in both directions whose end legs point against each
// other is a cusp, rounded by two arcs instead of being offset.
constexpr double kCuspExtent = 0.05;
// Handle length of a cubic quarter circle of radius 1, per half turn of arc.
constexpr double kArcHandle = 1.1045694996;

P operator+(P a, P b) { return {a.x + b.x, a.y + b.y}; }
P operator-(P a, P b) { return {a.x - b.x, a.y - b.y}; }
P operator*(double k, P a) { return {k * a.x, k * a.y}; }
double dot(P a, P b) { return a.x * b.x + a.y * b.y; }
double length(P a) { return std::sqrt(a.x * a.x + a.y * a.y); }

// The unit vector; a zero vector stays zero.
P unit(P v) {
  const double len = length(v);
  if (len == 0) return {0, 0};
  return {v.x / len, v.y / len};
}

// (dy, -dx) over the length: to the right of the direction of travel.
P normal(P d) {
  const double len = length(d);
  if (len == 0) return {0, 0};
  return {d.y / len, -d.x / len};
}

// The bound is inclusive, so an exact zero passes even with a scale of 0. collinear needs this:
// for points on a horizontal line both products are 0, and so is the scale.
bool near_zero(double value, double scale) { return std::abs(value) <= 1e-12 * scale; }

// Whether c lies on the line through a and b, relative to the cross product's terms.
bool collinear(P a, P b, P c) {
  const P u = b - a;
  const P v = c - a;
  const double left = u.x * v.y;
  const double right = u.y * v.x;
  return near_zero(left - right, std::max(std::abs(left), std::abs(right)));
}

P bezier(const std::array<P, 4>& q, const std::array<double, 4>& w) {
  return {w[0] * q[0].x + w[1] * q[1].x + w[2] * q[2].x + w[3] * q[3].x,
          w[0] * q[0].y + w[1] * q[1].y + w[2] * q[2].y + w[3] * q[3].y};
}

// Direction estimates of the centre curve at u = 1/4, 1/2 and 3/4, with
// these weights, which decide when a piece is split.
P direction_estimate(const std::array<P, 4>& q, int which) {
  const P l1 = q[1] - q[0];
  const P l2 = q[2] - q[1];
  const P l3 = q[3] - q[2];
  switch (which) {
    case 0: return (9.0 / 16.0) * l1 + (3.0 / 16.0) * l2 + (1.0 / 16.0) * l3;
    case 1: return 0.25 * (q[3] - q[0]);
    default: return (1.0 / 16.0) * l1 + (3.0 / 16.0) * l2 + (9.0 / 16.0) * l3;
  }
}

// Bernstein weights of a cubic at u = 1/4, 1/2 and 3/4. Row k must stay in step with case k of
// direction_estimate, because offset_is_accurate uses one index for both.
constexpr std::array<std::array<double, 4>, 3> kWeights{{
    {27.0 / 64.0, 27.0 / 64.0, 9.0 / 64.0, 1.0 / 64.0},
    {1.0 / 8.0, 3.0 / 8.0, 3.0 / 8.0, 1.0 / 8.0},
    {1.0 / 64.0, 9.0 / 64.0, 27.0 / 64.0, 27.0 / 64.0},
}};

bool offset_is_accurate(const std::array<P, 4>& centre, const std::array<P, 4>& offset, double tolerance) {
  for (int k = 0; k < 3; ++k) {
    const P d =
        bezier(offset, kWeights[static_cast<std::size_t>(k)]) - bezier(centre, kWeights[static_cast<std::size_t>(k)]);
    // Squared distances are compared. At tolerance 0.25 the slack is 0.0625, so distances from
    // about 0.433 to 0.559 pass; from tolerance 1 on the lower limit vanishes and only points too
    // far out fail.
    if (std::abs(dot(d, d) - kHalfWidth * kHalfWidth) > 0.25 * tolerance) return false;
    const P t = direction_estimate(centre, k);
    const double manhattan = std::abs(t.x) + std::abs(t.y);
    // The offset should stand across the curve, so its part along the estimated direction is
    // limited too. A zero estimate has no direction and would divide by zero, so it skips this
    // test.
    if (manhattan != 0 && std::abs(dot(t, d)) / manhattan > 0.5 * tolerance) return false;
  }
  return true;
}

// The two arcs of a half-pixel circle that round a cusp piece.
void circle_curves(const std::array<P, 4>& q, std::vector<std::array<P, 4>>& output) {
  const P d1 = q[1] - q[0];
  const P d3 = q[3] - q[2];
  const double scale1 = std::max({std::abs(q[0].x), std::abs(q[0].y), std::abs(q[1].x), std::abs(q[1].y)});
  const double scale3 = std::max({std::abs(q[2].x), std::abs(q[2].y), std::abs(q[3].x), std::abs(q[3].y)});
  // A leg that is tiny next to its own coordinates gives no reliable normal, so the piece adds no
  // curves.
  if (near_zero(length(d1), scale1) || near_zero(length(d3), scale3)) return;
  const P start_normal = normal(d1);
  const P end_normal = normal(d3);
  const P chord = d1 - d3;
  const double chord_length = length(chord);
  P middle_normal = chord_length > 0 ? P{chord.x / chord_length, chord.y / chord_length} : P{0, 0};
  // Angles are fractions of a half turn. For end legs (1, 0) and (-1, 0) the normals are (0, -1)
  // and (0, 1), the middle is (1, 0), and both angles are 0.5. The clamp matters because rounding
  // can push the dot product past 1, where acos returns NaN.
  double a1 = std::acos(std::clamp(dot(start_normal, middle_normal), -1.0, 1.0)) / std::numbers::pi;
  double a2 = std::acos(std::clamp(dot(end_normal, middle_normal), -1.0, 1.0)) / std::numbers::pi;
  double turn = 1;
  // The middle normal points to the other side here. Reversing it turns an angle a into 1 - a, and
  // the sign in turn makes the handles run the opposite way round.
  if (a1 + a2 > 1) {
    a1 = 1 - a1;
    a2 = 1 - a2;
    turn = -1;
    middle_normal = -1.0 * middle_normal;
  }
  const std::array<P, 3> points{q[0] + kHalfWidth * start_normal, 0.5 * (q[0] + q[3]) + kHalfWidth * middle_normal,
                                q[3] + kHalfWidth * end_normal};
  const std::array<P, 3> normals{start_normal, middle_normal, end_normal};
  const std::array<double, 2> angles{a1, a2};
  auto perp = [](P v) { return P{-v.y, v.x}; };
  for (std::size_t k = 0; k < 2; ++k) {
    // The factor 0.5 is the radius. A quarter circle has angle 0.5, which gives a handle of about
    // 0.276.
    const double h = turn * kArcHandle * 0.5 * angles[k];
    const P a = points[k];
    const P b = points[k + 1];
    output.push_back({a, a + h * perp(normals[k]), b - h * perp(normals[k + 1]), b});
  }
}

// De Casteljau subdivision at the midpoint. Both halves hold the same m, so neighbouring pieces
// share that centre point exactly.
std::array<std::array<P, 4>, 2> split_half(const std::array<P, 4>& q) {
  auto mid = [](P a, P b) { return 0.5 * (a + b); };
  const P ab = mid(q[0], q[1]);
  const P bc = mid(q[1], q[2]);
  const P cd = mid(q[2], q[3]);
  const P abc = mid(ab, bc);
  const P bcd = mid(bc, cd);
  const P m = mid(abc, bcd);
  return {{{q[0], ab, abc, m}, {m, bcd, cd, q[3]}}};
}

// A line from (0, 0) to (10, 0) has the normal (0, -1), so this side runs from (0, -0.5) to (10,
// -0.5). Equal ends have no direction and give no side.
std::optional<StrokeSide> line_side(P s, P e) {
  if (s == e) return std::nullopt;
  const P n = kHalfWidth * normal(e - s);
  StrokeSide side;
  side.start = s + n;
  side.commands.push_back(PathCommand::line(e + n));
  side.start_direction = e - s;
  side.end_from = s + n;
  side.end_to = e + n;
  return side;
}

std::optional<StrokeSide> cubic_side(const std::array<P, 4>& q) {
  if (q[0] == q[1] && q[0] == q[2] && q[0] == q[3]) return std::nullopt;
  double tolerance = kFirstTolerance;
  std::vector<std::array<P, 4>> pending{q};
  std::vector<std::array<P, 4>> output;
  while (!pending.empty()) {
    if (pending.size() >= kMaxPending || pending.size() + output.size() >= kMaxPieces) {
      // The passes run at 0.25, 0.375, 0.5625, 0.84375, 1.265625 and 1.8984375. The next step,
      // 2.84765625, is over the limit and is used only to finish the waiting pieces below.
      const double grown = static_cast<double>(static_cast<float>(tolerance * 1.5));
      if (grown <= kLargestTolerance) {
        tolerance = grown;
        // Finished curves are dropped as well, since they were split more finely than the new
        // tolerance may need and would use up the budget again.
        pending.assign(1, q);
        output.clear();
        continue;
      }
      // Out of budget at the largest tolerance: accept what the offsetter gives.
      while (!pending.empty()) {
        // The back of the stack is the earliest waiting piece, so popping continues in curve order
        // behind the curves already finished.
        const ShiftedCurve shifted = shift_curve(pending.back(), grown);
        pending.pop_back();
        if (shifted.kind == kShiftAccepted || shifted.kind == kShiftSplit) output.push_back(shifted.points);
      }
      break;
    }
    const std::array<P, 4> piece = pending.back();
    pending.pop_back();
    const ShiftedCurve shifted = shift_curve(piece, tolerance);
    switch (shifted.kind) {
      case kShiftAccepted: output.push_back(shifted.points); break;
      case kShiftSplit: {
        const auto halves = split_half(piece);
        // The second half goes in first so that the first half is popped next. Swapping the two
        // would put the output out of order along the curve.
        pending.push_back(halves[1]);
        pending.push_back(halves[0]);
        break;
      }
      case kShiftCusp:
        if (output.size() < kMaxPiecesBeforeCusp) circle_curves(piece, output);
        break;
      default: break;
    }
  }
  // This happens, for example, when a straight cubic ends where it starts: shift_curve reports
  // nothing for it, and the whole stroke is then dropped by stroke_outline.
  if (output.empty()) return std::nullopt;
  StrokeSide side;
  // Controls that coincide with the start carry no direction, so the first point that differs from
  // it is used. The cap at the start of the side is built from this vector.
  if (q[1] != q[0]) {
    side.start_direction = q[1] - q[0];
  } else if (q[2] != q[0]) {
    side.start_direction = q[2] - q[0];
  } else if (q[3] != q[0]) {
    side.start_direction = q[3] - q[0];
  } else {
    return std::nullopt;
  }
  side.start = output.front()[0];
  for (const auto& piece : output) side.commands.push_back(PathCommand::curve(piece[1], piece[2], piece[3]));
  const auto& last = output.back();
  side.end_to = last[3];
  // The end cap extends the line from end_from to end_to, so controls that coincide with the end
  // are passed over in the same way.
  side.end_from = last[2] != last[3] ? last[2] : last[1] != last[3] ? last[1] : last[0];
  return side;
}

}  // namespace

ShiftedCurve shift_curve(const std::array<RasterPoint, 4>& q, double tolerance) {
  std::array<P, 4> distinct{};
  std::array<std::size_t, 4> slot{};
  std::size_t count = 0;
  // Neighbouring duplicates are merged because a leg of length zero has no normal. For the points
  // A, A, B, C the distinct list is A, B, C and slot is 0, 0, 1, 2.
  for (std::size_t i = 0; i < 4; ++i) {
    if (count == 0 || q[i] != distinct[count - 1]) distinct[count++] = q[i];
    slot[i] = count - 1;
  }
  ShiftedCurve result;
  if (count == 1) return result;

  // A straight cubic becomes one straight piece from first to last, with controls at 0.33 and 0.66
  // of the way. Controls lying beyond the ends therefore do not lengthen the stroke.
  if (count >= 3 && collinear(distinct[0], distinct[1], distinct[2]) &&
      (count == 3 || collinear(distinct[0], distinct[1], distinct[3]))) {
    const P first = distinct[0];
    const P last = distinct[count - 1];
    if (first == last) return result;
    const P n = kHalfWidth * normal(last - first);
    const P a = first + n;
    const P b = last + n;
    result.kind = kShiftAccepted;
    result.points = {a, a + 0.33 * (b - a), a + 0.66 * (b - a), b};
    return result;
  }

  if (count == 4) {
    const double min_x = std::min({q[0].x, q[1].x, q[2].x, q[3].x});
    const double max_x = std::max({q[0].x, q[1].x, q[2].x, q[3].x});
    const double min_y = std::min({q[0].y, q[1].y, q[2].y, q[3].y});
    const double max_y = std::max({q[0].y, q[1].y, q[2].y, q[3].y});
    if (max_x - min_x < kCuspExtent && max_y - min_y < kCuspExtent) {
      const P a = q[0] - q[1];
      const P b = q[2] - q[3];
      const double ab = dot(a, b);
      if (ab < 0 && 0.8 * (a.x * a.x + b.y * b.y) > ab * ab) {
        result.kind = kShiftCusp;
        return result;
      }
    }
  }

  // Miter offset of the distinct points.
  std::array<P, 4> moved{};
  std::array<P, 3> leg_normals{};
  for (std::size_t i = 0; i + 1 < count; ++i) leg_normals[i] = normal(distinct[i + 1] - distinct[i]);
  moved[0] = distinct[0] + kHalfWidth * leg_normals[0];
  moved[count - 1] = distinct[count - 1] + kHalfWidth * leg_normals[count - 2];
  for (std::size_t i = 1; i + 1 < count; ++i) {
    const P u1 = leg_normals[i - 1];
    const P u2 = leg_normals[i];
    const double cosine = dot(u1, u2);
    // The legs double back here and the miter length would grow without limit, so the point moves
    // along the first leg's normal only.
    if (near_zero(1 + cosine, std::max(1.0, std::abs(cosine)))) {
      moved[i] = distinct[i] + kHalfWidth * u1;
    } else {
      const double denominator = 1 + cosine;
      // For normals (0, -1) and (1, 0) the cosine is 0 and the point moves by (0.5, -0.5), which
      // is half a pixel from both legs.
      moved[i] = distinct[i] + P{(u1.x + u2.x) * kHalfWidth / denominator, (u1.y + u2.y) * kHalfWidth / denominator};
    }
  }
  // Points merged above receive the same moved position, so the result has four points again.
  for (std::size_t i = 0; i < 4; ++i) result.points[i] = moved[slot[i]];
  // The points are filled in for a split too, because the last pass of cubic_side uses them as
  // they are.
  result.kind = offset_is_accurate(q, result.points, tolerance) ? kShiftAccepted : kShiftSplit;
  return result;
}

// The span is indexed without a check: it must hold at least four points for a cubic and two for a
// line.
std::optional<StrokeSide> stroke_side(std::span<const RasterPoint> centre, bool cubic) {
  if (cubic) return cubic_side({centre[0], centre[1], centre[2], centre[3]});
  return line_side(centre[0], centre[1]);
}

std::vector<PathCommand> stroke_outline(std::span<const RasterPoint> centre, bool cubic) {
  std::vector<RasterPoint> reversed(centre.rbegin(), centre.rend());
  const auto a = stroke_side(centre, cubic);
  const auto b = stroke_side(reversed, cubic);
  if (!a || !b) return {};
  std::vector<PathCommand> out;
  out.reserve(a->commands.size() + b->commands.size() + 9);
  out.push_back(PathCommand::move(a->start));
  out.insert(out.end(), a->commands.begin(), a->commands.end());
  // For a line from (0, 0) to (10, 0) the outline goes through (10.5, -0.5), (10.5, 0.5), (-0.5,
  // 0.5) and (-0.5, -0.5), a band 11 by 1 pixels. The comparison is exact, so ends that differ at
  // all get caps.
  if (centre.front() != centre.back()) {
    // Square caps: each side runs on half a pixel past its end, crosses over
    // and comes back half a pixel before the other side's start.
    out.push_back(PathCommand::line(a->end_to + kHalfWidth * unit(a->end_to - a->end_from)));
    out.push_back(PathCommand::line(b->start - kHalfWidth * unit(b->start_direction)));
    out.push_back(PathCommand::line(b->start));
    out.insert(out.end(), b->commands.begin(), b->commands.end());
    out.push_back(PathCommand::line(b->end_to + kHalfWidth * unit(b->end_to - b->end_from)));
    out.push_back(PathCommand::line(a->start - kHalfWidth * unit(a->start_direction)));
    out.push_back(PathCommand::line(a->start));
    out.push_back(PathCommand::close());
  } else {
    // A closed centre curve: two loops of opposite orientation, whose ring
    // the non-zero rule fills.
    out.push_back(PathCommand::move(b->start));
    out.insert(out.end(), b->commands.begin(), b->commands.end());
    out.push_back(PathCommand::close());
  }
  return out;
}

}  // namespace quillory::bitmap_raster::square_stroke
