#pragma once
// Finds the sharp corners of smoothed region contours and fixes them, so the
// next smoothing phase stops rounding them off and curve fitting keeps them.
// Each contour position is classified from the turn at its node and the
// turns of two neighbours on each side by a built-in decision tree.

#include <array>
#include <cstdint>
#include <expected>
#include <vector>

#include "engine/core/pixel_input.h"
#include "engine/smooth/contours.h"

namespace quillory::contour_corners {

inline constexpr std::int32_t kBoundaryCorner = 1;
inline constexpr std::int32_t kBoundaryTurnMaximum = 8;

// What the tree reads about one contour position: the turn m there and
// summaries of the turns h, l (before) and o, G (after) around it.
struct CornerFeatures {
  double m = 0;
  bool is_maximum = false;  // m is the largest of the five turns (ties included)
  double neighbor_min = 0;  // min(h, l, o, G)
  double outer_beyond = 0;  // H: the outer turn beyond the larger immediate neighbour
  double w = 0;             // (h + G) + (l + o)
  double v = 0;             // smaller neighbour plus the outer turn beyond it, then the other outer turn
};

// Turn at every position of a closed contour: 2 - 2 (u_j . u_{j-1}) of the
// unit edge directions; 0 straight on, 2 a right angle, 4 a reversal.
std::vector<double> corner_turns(const Geometry& geometry, const std::vector<std::uint64_t>& contour);

CornerFeatures corner_features(double h, double l, double m, double o, double g);

// Walks the built-in corner tree.
bool is_corner(const CornerFeatures& features);

// A copy of the geometry with corners made fixed (kind 3) and boundary
// flags 1 (corner) and 8 (turn maximum) added; the input is not changed.
std::expected<Geometry, InputError> puncture_contour_corners(const Geometry& geometry);
// The same on a graph the caller is done with, worked on in place rather
// than beside a copy (the turns read positions only, which it leaves as they
// are). On an error the graph is left untouched.
std::expected<Geometry, InputError> puncture_contour_corners(Geometry&& geometry);

}  // namespace quillory::contour_corners
