// Thin-stroke outlines worked out by hand: lines with square caps, closed
// loops, straight cubics and the arcs that round a cusp.

#include "engine/output/raster/square_stroke.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quillory::bitmap_raster::square_stroke {
namespace {

using Tag = PathCommand::Tag;

std::vector<PathCommand> lines(std::initializer_list<RasterPoint> points) {
  std::vector<PathCommand> out;
  bool first = true;
  for (const RasterPoint& p : points) {
    out.push_back(first ? PathCommand::move(p) : PathCommand::line(p));
    first = false;
  }
  out.push_back(PathCommand::close());
  return out;
}

TEST(SquareStroke, LinesBecomeCappedRectangles) {
  const std::vector<RasterPoint> horizontal{{0, 0}, {10, 0}};
  EXPECT_EQ(stroke_outline(horizontal, false), lines({{0, -0.5},
                                                      {10, -0.5},
                                                      {10.5, -0.5},
                                                      {10.5, 0.5},
                                                      {10, 0.5},
                                                      {0, 0.5},
                                                      {-0.5, 0.5},
                                                      {-0.5, -0.5},
                                                      {0, -0.5}}));
  const std::vector<RasterPoint> vertical{{0, 0}, {0, 10}};
  EXPECT_EQ(stroke_outline(vertical, false), lines({{0.5, 0},
                                                    {0.5, 10},
                                                    {0.5, 10.5},
                                                    {-0.5, 10.5},
                                                    {-0.5, 10},
                                                    {-0.5, 0},
                                                    {-0.5, -0.5},
                                                    {0.5, -0.5},
                                                    {0.5, 0}}));
}

TEST(SquareStroke, DegenerateStrokesDrawNothing) {
  const std::vector<RasterPoint> zero_line{{3, 4}, {3, 4}};
  EXPECT_TRUE(stroke_outline(zero_line, false).empty());
  EXPECT_FALSE(stroke_side(zero_line, false).has_value());
  const std::vector<RasterPoint> point_cubic{{1, 1}, {1, 1}, {1, 1}, {1, 1}};
  EXPECT_TRUE(stroke_outline(point_cubic, true).empty());
}

// A cubic whose controls lie on its chord is offset as a straight cubic with
// inner points at 0.33 and 0.66 of the offset chord.
TEST(SquareStroke, StraightCubicOffsetsAlongItsChord) {
  const ShiftedCurve shifted = shift_curve({{{0, 0}, {3, 0}, {7, 0}, {10, 0}}}, 0.25);
  EXPECT_EQ(shifted.kind, kShiftAccepted);
  EXPECT_EQ(shifted.points[0], (RasterPoint{0, -0.5}));
  EXPECT_EQ(shifted.points[1], (RasterPoint{0.33 * 10, -0.5}));
  EXPECT_EQ(shifted.points[2], (RasterPoint{0.66 * 10, -0.5}));
  EXPECT_EQ(shifted.points[3], (RasterPoint{10, -0.5}));
  EXPECT_EQ(shift_curve({{{2, 2}, {2, 2}, {2, 2}, {2, 2}}}, 0.25).kind, kShiftNothing);
}

// Worked independently (a Python reading of the offsetter): the gentle arch
// is accepted with its miter-offset points; the steeper one passes the three
// distance tests and is split only by the direction test, whose estimates use
// the weights 9/16, 3/16, 1/16 (with the true derivative's 9/16, 6/16, 1/16
// it would be accepted).
TEST(SquareStroke, OffsetAccuracyTests) {
  const ShiftedCurve gentle = shift_curve({{{0, 0}, {3, 1}, {7, 1}, {10, 0}}}, 0.25);
  ASSERT_EQ(gentle.kind, kShiftAccepted);
  const std::array<RasterPoint, 4> expected{{{0.15811388300841897, -0.4743416490252569},
                                             {3.0811388300841895, 0.5},
                                             {6.91886116991581, 0.5},
                                             {9.841886116991581, -0.4743416490252569}}};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_DOUBLE_EQ(gentle.points[k].x, expected[k].x) << k;
    EXPECT_DOUBLE_EQ(gentle.points[k].y, expected[k].y) << k;
  }
  EXPECT_EQ(shift_curve({{{0, 0}, {3, -6}, {7, -3}, {10, 0}}}, 0.25).kind, kShiftSplit);
}

// A closed centre curve gets no caps: two loops of opposite orientation.
TEST(SquareStroke, ClosedLoopBecomesTwoLoops) {
  const std::vector<RasterPoint> loop{{0, 0}, {12, -8}, {12, 8}, {0, 0}};
  const auto outline = stroke_outline(loop, true);
  ASSERT_FALSE(outline.empty());
  std::size_t moves = 0, lines_seen = 0;
  for (const PathCommand& c : outline) {
    moves += c.tag == Tag::M;
    lines_seen += c.tag == Tag::L;
  }
  EXPECT_EQ(moves, 2u);
  EXPECT_EQ(lines_seen, 0u);
  EXPECT_EQ(outline.front().tag, Tag::M);
  EXPECT_EQ(outline.back().tag, Tag::Z);
}

// A piece smaller than 0.05 pixel whose end legs point against each other is
// rounded by two quarter arcs of a half-pixel circle (handle 0.2761423749).
TEST(SquareStroke, CuspIsRoundedByTwoArcs) {
  const std::array<RasterPoint, 4> cusp{{{0, 0}, {0.02, 0}, {0.03, 0.01}, {0, 0.01}}};
  EXPECT_EQ(shift_curve(cusp, 0.25).kind, kShiftCusp);
  const auto side = stroke_side(cusp, true);
  ASSERT_TRUE(side.has_value());
  const double h = 1.1045694996 * 0.5 * 0.5;
  EXPECT_EQ(side->start, (RasterPoint{0, -0.5}));
  ASSERT_EQ(side->commands.size(), 2u);
  const auto& first = side->commands[0].points;
  const auto& second = side->commands[1].points;
  EXPECT_DOUBLE_EQ(first[0].x, h);
  EXPECT_DOUBLE_EQ(first[0].y, -0.5);
  EXPECT_DOUBLE_EQ(first[1].x, 0.5);
  EXPECT_DOUBLE_EQ(first[1].y, 0.005 - h);
  EXPECT_DOUBLE_EQ(first[2].x, 0.5);
  EXPECT_DOUBLE_EQ(first[2].y, 0.005);
  EXPECT_DOUBLE_EQ(second[0].x, 0.5);
  EXPECT_DOUBLE_EQ(second[0].y, 0.005 + h);
  EXPECT_DOUBLE_EQ(second[1].x, h);
  EXPECT_DOUBLE_EQ(second[1].y, 0.51);
  EXPECT_DOUBLE_EQ(second[2].x, 0);
  EXPECT_DOUBLE_EQ(second[2].y, 0.51);
  EXPECT_EQ(side->end_to, second[2]);
  EXPECT_EQ(side->end_from, second[1]);
  EXPECT_EQ(side->start_direction, (RasterPoint{0.02, 0}));
}

// A tight curve that needs more pieces than the budget at 0.25 is redone at
// larger tolerances; the side still stays about half a pixel off the curve
// and within fifteen pieces.
TEST(SquareStroke, TightCurveStaysWithinThePieceBudget) {
  const std::array<RasterPoint, 4> tight{{{0, 0}, {40, -30}, {-40, -30}, {1, 0}}};
  const auto side = stroke_side(tight, true);
  ASSERT_TRUE(side.has_value());
  EXPECT_LE(side->commands.size(), 15u);
  EXPECT_GE(side->commands.size(), 2u);
  EXPECT_NEAR(std::hypot(side->start.x, side->start.y), 0.5, 0.05);
}

}  // namespace
}  // namespace quillory::bitmap_raster::square_stroke
