#pragma once
// Coordinates of the page formats (EPS, PDF, AI): source pixels scaled to
// output points with the origin at the bottom left, computed exactly so that
// every machine writes the same digits.

#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "engine/output/vector_output.h"

namespace quillory::vector_output {

// scale * (flip ? extent - value : value) / divisor, each operation rounded
// once to a double significand (ties to even) with an unbounded exponent.
double transform_output_coordinate(double value, std::int64_t extent, std::int64_t scale, std::int64_t divisor,
                                   bool flip);

// Points and colour components of the page formats, in output units with the
// origin at the bottom left; every distinct value is formatted once.
class ScaledOutputFormatter {
 public:
  explicit ScaledOutputFormatter(const ValidatedOutput& output);

  std::string coordinate(double value, int axis);
  std::string point(double x, double y);
  std::string fixed(double value, std::size_t decimals);
  std::string component(std::uint8_t byte);

 private:
  std::unordered_map<std::uint64_t, std::string> x_coordinates_;
  std::unordered_map<std::uint64_t, std::string> y_coordinates_;
  std::unordered_map<std::uint8_t, std::string> fixed_components_;
  std::unordered_map<std::uint8_t, std::string> general_components_;
  std::int64_t source_width_ = 0;
  std::int64_t source_height_ = 0;
  std::uint64_t output_width_ = 0;
  std::uint64_t output_height_ = 0;
  bool coordinates_used_ = false;
};

// Plain decimal text of an integer (sizes, object numbers, byte offsets):
// digits and a leading minus, never a locale's grouping or digits.
template <std::integral Int>
std::string integer_text(Int value) {
  std::array<char, 24> digits{};
  const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  return std::string(digits.data(), written.ptr);
}

}  // namespace quillory::vector_output
