#pragma once
// Coordinates of the page formats (EPS, PDF, AI): source pixels scaled to
// output points with the origin at the bottom left, computed exactly so that
// every machine writes the same digits.

#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/output/vector_output.h"

namespace quillory::vector_output {

// scale * (flip ? extent - value : value) / divisor, each operation rounded
// once to a double significand (ties to even) with an unbounded exponent.
double transform_output_coordinate(double value, std::int64_t extent, std::int64_t scale, std::int64_t divisor,
                                   bool flip);

// The same computed in big integers throughout; transform_output_coordinate
// takes it wherever plain doubles could round differently.
double exact_output_coordinate(double value, std::int64_t extent, std::int64_t scale, std::int64_t divisor, bool flip);

// Texts of coordinate values by key, in one open-addressed table: a drawing
// meets each value again and again (every shared edge twice), and a lookup
// here touches one slot where a node-based map chases two or more pointers.
class CoordinateTextCache {
 public:
  // The text stored under the key, or none. Valid until the next insert.
  std::optional<std::string_view> find(std::uint64_t key) const;
  void insert(std::uint64_t key, std::string_view text);

 private:
  static constexpr std::size_t kInline = 22;
  struct Slot {
    std::uint64_t key = 0;
    std::uint8_t length = 0;  // 0 empty; kLong: the text is in long_texts_
    char text[kInline + 1] = {};
  };
  static constexpr std::uint8_t kLong = 0xFF;

  std::size_t home(std::uint64_t key) const;
  void grow();

  std::vector<Slot> slots_;
  std::vector<std::string> long_texts_;
  std::size_t used_ = 0;
};

// Points and colour components of the page formats, in output units with the
// origin at the bottom left; every distinct value is formatted once.
class ScaledOutputFormatter {
 public:
  explicit ScaledOutputFormatter(const ValidatedOutput& output);

  std::string coordinate(double value, int axis);
  std::string point(double x, double y);
  // The point text appended to `out`, the form that builds a line without temporaries.
  void append_point(std::string& out, double x, double y);
  std::string fixed(double value, std::size_t decimals);
  std::string component(std::uint8_t byte);

 private:
  std::string_view coordinate_text(double value, int axis);

  CoordinateTextCache x_coordinates_;
  CoordinateTextCache y_coordinates_;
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
