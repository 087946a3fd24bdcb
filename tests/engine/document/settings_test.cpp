/*
 * Checks the numeric tables built into the program, and the parameter sets resolved from them,
 * against numbers written out here. The text tables are cut into lines and cells, and each cell is
 * parsed as JSON, so that 1 and 1.0 stay different kinds of number. The first tests compare these
 * copies with the embedded data, including its line ends and key order. The next ones send
 * requests through resolve_parameters and compare the results with rows of the embedded data and
 * with literals, so a wrong table can make both groups fail. The last tests call the readers for
 * single fields directly.
 */
#include "engine/document/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "quillory_embedded.h"

namespace quillory {
namespace {

// The parameter table as condensed in the design notes: name | ten row values
// (or one shared value) | constructor value. Kept here independently of the
// generator so that a slip in either shows up.
constexpr std::string_view kCondensed = R"(
Shared::is_anti_aliased | 0 / 0 / 0 / 0 / 1 / 1 / 1 / 0 / 0 / 0 | 1
Shared::image_type_code | 9 / 0 / 1 / 2 / 3 / 4 / 5 / 6 / 7 / 8 | 0
Preprocessor::filter_type | 1 | 1
Preprocessor::reduce_noise_order | 0 / 0 / 0 / 0 / 2 / 1 / 0 / 3 / 2 / 1 | 1
PaletteFinder::cost_per_color | 0.15000000596046448 | 0.30000001192092896
PaletteFinder::use_16_hist_bins | 1 | 1
PaletteFinder::use_26_connected_peaks | 1 | 1
EdgeImage::edge_weight_scale | 42.0 | 50.0
EdgeImage::edge_weight_floor | 0.0032 | 0.01
Segmenter::max_iterations | 5 / 50 / 50 / 50 / 50 / 50 / 50 / 100 / 75 / 50 | 50
Segmenter::lambda_pre | 9.999999747378752e-06 / 9.999999747378752e-05 / 9.999999747378752e-05 / 9.999999747378752e-05 / 9.999999747378752e-05 / 9.999999747378752e-05 / 9.999999747378752e-05 / 0.0010000000474974513 / 0.0010000000474974513 / 0.0010000000474974513 | 9.999999747378752e-05
Segmenter::lambda_initial | 9.999999747378752e-05 / 9.999999747378752e-05 / 9.999999747378752e-05 / 9.999999747378752e-05 / 9.999999747378752e-05 / 9.999999747378752e-05 / 9.999999747378752e-05 / 0.0010000000474974513 / 0.0010000000474974513 / 0.0010000000474974513 | 9.999999747378752e-05
Segmenter::lambda_final | 0.10000000149011612 / 1.0 / 0.5 / 0.10000000149011612 / 1.0 / 0.5 / 0.10000000149011612 / 10.0 / 1.0 / 0.10000000149011612 | 0.05000000074505806
Segmenter::min_num_pixels | 0 / 4 / 4 / 3 / 0 / 0 / 0 / 2 / 4 / 7 | 0
Segmenter::num_iter_btwn_renum | 1 / 1 / 1 / 1 / 5 / 5 / 5 / 1 / 1 / 1 | 5
Segmenter::rise_fraction | 0.4000000059604645 | 0.4000000059604645
Segmenter::size_penalty_weight | 0.0 | 0.0
Segmenter::size_penalty_power | 1.0 | 1.0
Segmenter::use_over_seg_diag_extr | 0 / 1 / 1 / 1 / 0 / 0 / 0 / 0 / 0 / 0 | 0
SubPixelSegmenter::lambda_f | 0.10000000149011612 | 0.05000000074505806
SubPixelSegmenter::beach_lambda_f | 9.999999747378752e-06 | 9.999999747378752e-06
SubPixelSegmenter::color_cluster_margin | 0.10000000149011612 | 0.10000000149011612
SubPixelSegmenter::use_connected_24_iteration | 0 | 0
SuperPixelSegmenter::lambda_f | 0.009999999776482582 | 0.009999999776482582
SuperPixelSegmenter::use_connected_24_iteration | 0 | 0
SubPixelSegmentation::self_weight_eps | 0.10000000149011612 | 0.10000000149011612
SubPixelSegmentation::self_weight_penalty_low | 0.009999999776482582 | 0.009999999776482582
SubPixelSegmentation::self_weight_penalty_high | 1.0 | 1.0
SuperPixels::self_weight_eps | 0.10000000149011612 | 0.10000000149011612
SuperPixels::self_weight_penalty_low | 0.009999999776482582 | 0.009999999776482582
SuperPixels::self_weight_penalty_high | 1.0 | 1.0
FlowField::affinity_cost_scale | 9.999999747378752e-05 | 9.999999747378752e-05
ContourSmoother::measurement_types | [0, 0, 0] / [0, 0, 0] / [0, 0, 0] / [0, 0, 0] / [1, 1, 1] / [1, 1, 1] / [1, 1, 1] / [0, 0, 0] / [0, 0, 0] / [0, 0, 0] | [1, 1, 1]
ContourSmoother::optimizer_type | [0, 0, 0] | [0, 0, 0]
ContourSmoother::prior_types | [3, 3, 3] | [1, 1, 1]
ContourSmoother::prior_strengths | [10.0, 10.0, 10.0] / [20.0, 20.0, 20.0] / [10.0, 10.0, 20.0] / [10.0, 10.0, 20.0] / [5.0, 5.0, 5.0] / [1.0, 1.0, 1.0] / [0.1, 0.02, 0.9] / [5.0, 1.0, 1.0] / [2.0, 1.0, 1.0] / [1.0, 1.0, 1.0] | [1.0, 1.0, 1.0]
ContourSmoother::length_penalty_weights | [5.0, 0.5, 0.5] / [5.0, 0.5, 0.1] / [5.0, 0.5, 0.1] / [5.0, 0.5, 0.1] / [5.0, 0.5, 0.5] / [5.0, 0.5, 0.5] / [0.5, 0.1, 0.01] / [0.5, 0.5, 0.5] / [0.5, 0.5, 0.5] / [0.5, 0.5, 0.5] | [0.1, 0.1, 0.1]
ContourSmoother::do_puncture_corners | [0, 1, 0] / [0, 1, 0] / [0, 1, 0] / [0, 1, 0] / [0, 1, 0] / [0, 1, 0] / [0, 1, 0] / [0, 0, 0] / [0, 0, 0] / [0, 1, 0] | [0, 0, 0]
ContourSmoother::is_enabled | [1, 1, 1] / [1, 1, 1] / [1, 1, 1] / [1, 1, 1] / [1, 1, 1] / [1, 1, 1] / [1, 1, 1] / [1, 0, 0] / [1, 0, 0] / [1, 0, 0] | [1, 1, 1]
ContourSmoother::length_barrier_weight | 0.1 | 0.1
ContourSmoother::air_pressure_weight | 5.0 | 1.0
ContourSmoother::perturbation_range | 0.01 / 0.01 / 0.01 / 0.01 / 0.01 / 0.01 / 0.1 / 0.01 / 0.01 / 0.01 | 0.01
ContourSmoother::puncture_flatness_thresh | 0.2 / 0.2 / 0.2 / 0.2 / 0.4 / 0.4 / 0.4 / 0.2 / 0.2 / 0.2 | 0.1
ContourSmoother::puncture_corner_thresh | 1.2 / 1.2 / 1.2 / 1.2 / 1.0 / 1.0 / 0.5 / 1.2 / 1.2 / 1.2 | 1.5
ContourSmoother::anti_inv_pot_meas_scale | 1.5 | 0.75
ContourSmoother::anti_inv_pot_prior_scale | 1.5 | 1.0
ContourSmoother::phase_0.cg_line_search_type | 0 / 0 / 0 / 0 / 5 / 5 / 5 / 0 / 0 / 0 | 0
ContourSmoother::phase_0.cg_iter_for_restart | 5 / 10 / 10 / 10 / 5 / 5 / 5 / 5 / 5 / 5 | 10
ContourSmoother::phase_0.cg_min_iter | 10 | 80
ContourSmoother::phase_0.cg_max_iter | 30 / 30 / 30 / 30 / 30 / 30 / 30 / 200 / 200 / 200 | 400
ContourSmoother::phase_0.cg_knock_out_count_down | 10 / 10 / 10 / 10 / 10 / 10 / 10 / 5 / 5 / 5 | 10
ContourSmoother::phase_0.cg_use_eps_from_step | 1 | 1
ContourSmoother::phase_0.cg_quad_line_srch_max_iter | 1 | 3
ContourSmoother::phase_0.cg_min_eps | 1e-06 / 1e-06 / 1e-06 / 1e-06 / 1e-06 / 1e-06 / 1e-06 / 0.0001 / 0.0001 / 0.0001 | 0.0001
ContourSmoother::phase_0.cg_max_eps | 0.01 | 0.001
ContourSmoother::phase_0.cg_step_fraction | 0.1 | 0.1
ContourSmoother::phase_0.cg_rel_tol | 1e-05 | 1e-05
ContourSmoother::phase_0.cg_abs_tol | 1e-05 | 1e-05
ContourSmoother::phase_0.cg_quad_line_srch_rel_tol | 0.001 | 0.001
ContourSmoother::phase_0.cg_max_step_size | 0.3 | 0.3
ContourSmoother::phase_0.cg_num_blind_steps | 50 | 50
ContourSmoother::phase_0.cg_num_seeing_steps | 2 | 2
ContourSmoother::phase_0.cg_blind_blend_latest | 0.5 | 0.5
ContourSmoother::phase_1.cg_line_search_type | 0 / 0 / 0 / 0 / 5 / 5 / 5 / 0 / 0 / 0 | 0
ContourSmoother::phase_1.cg_iter_for_restart | 5 / 100 / 100 / 100 / 25 / 25 / 25 / 5 / 5 / 5 | 10
ContourSmoother::phase_1.cg_min_iter | 50 | 80
ContourSmoother::phase_1.cg_max_iter | 200 / 200 / 200 / 200 / 225 / 225 / 225 / 200 / 200 / 200 | 400
ContourSmoother::phase_1.cg_knock_out_count_down | 10 | 10
ContourSmoother::phase_1.cg_use_eps_from_step | 1 | 1
ContourSmoother::phase_1.cg_quad_line_srch_max_iter | 1 | 3
ContourSmoother::phase_1.cg_min_eps | 1e-06 / 1e-06 / 1e-06 / 1e-06 / 1e-06 / 1e-06 / 1e-06 / 0.0001 / 0.0001 / 0.0001 | 0.0001
ContourSmoother::phase_1.cg_max_eps | 0.01 | 0.001
ContourSmoother::phase_1.cg_step_fraction | 0.1 | 0.1
ContourSmoother::phase_1.cg_rel_tol | 1e-05 | 1e-05
ContourSmoother::phase_1.cg_abs_tol | 1e-05 | 1e-05
ContourSmoother::phase_1.cg_quad_line_srch_rel_tol | 0.001 | 0.001
ContourSmoother::phase_1.cg_max_step_size | 0.3 | 0.3
ContourSmoother::phase_1.cg_num_blind_steps | 50 | 50
ContourSmoother::phase_1.cg_num_seeing_steps | 2 | 2
ContourSmoother::phase_1.cg_blind_blend_latest | 0.5 | 0.5
ContourSmoother::phase_2.cg_line_search_type | 0 / 0 / 0 / 0 / 5 / 5 / 5 / 0 / 0 / 0 | 0
ContourSmoother::phase_2.cg_iter_for_restart | 5 / 100 / 100 / 100 / 25 / 25 / 25 / 5 / 5 / 5 | 10
ContourSmoother::phase_2.cg_min_iter | 20 | 80
ContourSmoother::phase_2.cg_max_iter | 200 / 500 / 500 / 500 / 300 / 300 / 300 / 200 / 200 / 200 | 400
ContourSmoother::phase_2.cg_knock_out_count_down | 10 | 10
ContourSmoother::phase_2.cg_use_eps_from_step | 1 | 1
ContourSmoother::phase_2.cg_quad_line_srch_max_iter | 1 | 3
ContourSmoother::phase_2.cg_min_eps | 1e-06 / 1e-06 / 1e-06 / 1e-06 / 1e-06 / 1e-06 / 1e-06 / 0.0001 / 0.0001 / 0.0001 | 0.0001
ContourSmoother::phase_2.cg_max_eps | 0.01 | 0.001
ContourSmoother::phase_2.cg_step_fraction | 0.1 | 0.1
ContourSmoother::phase_2.cg_rel_tol | 1e-05 / 1e-05 / 1e-05 / 1e-05 / 2e-05 / 2e-05 / 2e-05 / 1e-05 / 1e-05 / 1e-05 | 1e-05
ContourSmoother::phase_2.cg_abs_tol | 1e-05 / 1e-05 / 1e-05 / 1e-05 / 0.01 / 0.01 / 0.01 / 1e-05 / 1e-05 / 1e-05 | 1e-05
ContourSmoother::phase_2.cg_quad_line_srch_rel_tol | 0.001 | 0.001
ContourSmoother::phase_2.cg_max_step_size | 0.3 | 0.3
ContourSmoother::phase_2.cg_num_blind_steps | 50 | 50
ContourSmoother::phase_2.cg_num_seeing_steps | 2 | 2
ContourSmoother::phase_2.cg_blind_blend_latest | 0.5 | 0.5
BezierFitter::max_iterations | 20 / 20 / 20 / 20 / 20 / 20 / 20 / 10 / 10 / 10 | 10
BezierFitter::stat_thresh_initial | 1e-08 / 1e-08 / 1e-08 / 1e-08 / 1e-08 / 1e-08 / 1e-08 / 0.0001 / 0.0001 / 0.0001 | 9.999999747378752e-05
BezierFitter::stat_thresh_final | 0.2 / 0.7 / 0.6 / 0.5 / 0.2 / 0.2 / 0.2 / 10.0 / 3.0 / 0.5 | 0.009999999776482582
)";

// complexity 1..12: lambda_pre lambda_initial lambda_final
constexpr std::string_view kSegmentation = R"(
0.0012000000569969416 0.0012000000569969416 20.0
0.0010999999940395355 0.0010999999940395355 11.600564002990723
0.0010000000474974513 0.0010000000474974513 6.728653907775879
0.0008999999845400453 0.0008999999845400453 3.902808666229248
0.0007999999797903001 0.0007999999797903001 2.2637391090393066
0.000699999975040555 0.000699999975040555 1.3130323886871338
0.0006000000284984708 0.0006000000284984708 0.7615957856178284
0.0005000000237487257 0.0005000000237487257 0.4417470395565033
0.00039999998989515007 0.00039999998989515007 0.25622573494911194
0.0003000000142492354 0.0003000000142492354 0.14861814677715302
0.00019999999494757503 0.00019999999494757503 0.0862027108669281
9.999999747378752e-05 9.999999747378752e-05 0.05000000074505806
)";

// curve complexity 1..12: stat_thresh_initial stat_thresh_final
constexpr std::string_view kCurves = R"(
0.0012000000000000001 20.00000000000001
0.0011 12.355076835646473
0.001 7.6323961807364
0.0009000000000000001 4.71494206265464
0.0008 2.9126735729859767
0.0007 1.7993152895699334
0.0006000000000000001 1.1115339327095002
0.0005 0.686654357202708
0.0004 0.42418336713854465
0.00030000000000000003 0.26204090466999763
0.0002 0.1618767755640066
0.0001 0.1
)";

// One line of the condensed table after parsing. Index r of rows belongs to profile row r, and
// constructor is the value expected in the separate constructor object. The two can differ:
// cg_min_iter of phase 0 is 10 in every row and 80 in the constructor.
struct Parameter {
  std::string name;
  std::vector<Json> rows;
  Json constructor;
};

// Cuts the text at every separator and keeps empty pieces, so n separators give n + 1 parts: "a /
// b" cut at " / " gives "a" and "b", and a text without the separator comes back as one part. The
// separator must not be empty, since find would then match at the same place forever.
std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(separator, start);
    parts.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + separator.size();
  }
  return parts;
}

// Reads kCondensed into one Parameter per line and keeps the line order, because the tests below
// use the index as the expected position of a key. Values go through the JSON parser instead of
// being read as doubles, which keeps 42.0 a float and 50 an integer and lets a cell hold an array.
std::vector<Parameter> condensed() {
  std::vector<Parameter> result;
  std::istringstream lines{std::string(kCondensed)};
  std::string line;
  while (std::getline(lines, line)) {
    // The raw string starts with a line break, so the first line read is empty.
    if (line.empty()) continue;
    auto cells = split(line, " | ");
    EXPECT_EQ(cells.size(), 3u) << line;
    Parameter p{cells[0], {}, Json::parse(cells[2])};
    // The spaces are part of the separator. A cell such as "[0, 0, 0] / [1, 1, 1]" is cut between
    // the arrays and not inside them.
    auto values = split(cells[1], " / ");
    if (values.size() == 1) values.assign(10, values[0]);
    EXPECT_EQ(values.size(), 10u) << line;
    for (const auto& v : values) p.rows.push_back(Json::parse(v));
    result.push_back(std::move(p));
  }
  return result;
}

// The JSON kind, with signed and unsigned integers as one kind: both are
// written without a fraction.
int kind(const Json& v) {
  // The library numbers its own types from 0, so -1 cannot meet one of them. Floats and booleans
  // keep their own kinds, which makes 1 differ from both 1.0 and true.
  if (v.is_number_integer()) return -1;
  return static_cast<int>(v.type());
}

// Equality that also tells integers from floats (nlohmann's == does not).
::testing::AssertionResult same(const Json& a, const Json& b) {
  if (kind(a) != kind(b)) return ::testing::AssertionFailure() << a.dump() << " vs " << b.dump() << " (type)";
  if (a.is_array()) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << a.dump() << " vs " << b.dump();
    for (std::size_t i = 0; i < a.size(); ++i) {
      // Elements go through this same comparison, so [1, 1, 1] does not match [1, 1.0, 1]. The
      // result for the first pair that differs is passed up as it is.
      auto r = same(a[i], b[i]);
      if (!r) return r;
    }
    return ::testing::AssertionSuccess();
  }
  // There is no tolerance: 0.10000000149011612 and 0.1 both occur in the tables and count as
  // different values.
  if (a != b) return ::testing::AssertionFailure() << a.dump() << " vs " << b.dump();
  // 0.0 == -0.0 holds, so the check above lets that pair through. Two equal floats can differ in
  // sign only when both are zero.
  if (a.is_number_float() && std::signbit(a.get<double>()) != std::signbit(b.get<double>())) {
    return ::testing::AssertionFailure() << "sign of zero";
  }
  return ::testing::AssertionSuccess();
}

// Gives one vector per line, so index i holds the numbers for control value i + 1. Cells are
// parted by exactly one space; a doubled space would give an empty cell, on which the JSON parser
// throws.
std::vector<std::vector<Json>> number_rows(std::string_view text) {
  std::vector<std::vector<Json>> rows;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    std::vector<Json> row;
    for (const auto& cell : split(line, " ")) row.push_back(Json::parse(cell));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Compares the embedded text with its own parse printed again. This fixes the layout and the
// length, while the values are left to the tests that follow.
TEST(NumericData, TextIsTheShippedLayout) {
  const std::string_view text = embedded::numeric_data_json();
  EXPECT_EQ(text.size(), 72649u);
  std::size_t newlines = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++newlines;
      // The i > 0 part keeps the look back from reading before the first byte if the text opens
      // with a line break.
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at byte " << i;
    }
  }
  // The loop above would also pass on a text without any line breaks, so their number needs a
  // check of its own.
  EXPECT_GT(newlines, 1000u);
  // Two-space pretty printing, CR LF line ends, the last line ended.
  std::string expected;
  // dump ends its lines with LF and leaves the last one open, hence the added "\n" and the CR put
  // before each LF. The result matches only if parsing keeps the key order and each number prints
  // with the digits it has in the embedded text.
  for (char c : settings::numeric_data().dump(2) + "\n") {
    if (c == '\n') expected += '\r';
    expected += c;
  }
  EXPECT_EQ(text, expected);
}

// Position counts as well as value: key number i of each profile must be line i of the condensed
// table. The sizes are asserted first because parameters[i] and profiles[row] are then indexed
// without a further check.
TEST(NumericData, ProfileRowsHoldTheCondensedTable) {
  const Json& data = settings::numeric_data();
  std::vector<std::string> top;
  for (const auto& [key, value] : data.items()) top.push_back(key);
  EXPECT_EQ(top, (std::vector<std::string>{"profiles", "segmentation", "smoothing", "curves", "constructor"}));

  const auto parameters = condensed();
  ASSERT_EQ(parameters.size(), 100u);
  const Json& profiles = data.at("profiles");
  ASSERT_EQ(profiles.size(), 10u);
  for (std::size_t row = 0; row < 10; ++row) {
    const Json& object = profiles[row];
    ASSERT_EQ(object.size(), 100u) << "row " << row;
    std::size_t i = 0;
    for (const auto& [key, value] : object.items()) {
      EXPECT_EQ(key, parameters[i].name) << "row " << row << " position " << i;
      EXPECT_TRUE(same(value, parameters[i].rows[row])) << key << " row " << row;
      ++i;
    }
  }
  // Row r's image type code (row 0 is the classification row).
  const int codes[10] = {9, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  // Checked apart from the condensed table. Each row after the first has code r - 1, so row 7 has
  // 6, and row 0 takes the remaining 9.
  for (std::size_t row = 0; row < 10; ++row) {
    EXPECT_TRUE(same(profiles[row].at("Shared::image_type_code"), Json(codes[row])));
  }
  EXPECT_TRUE(profiles[0].at("EdgeImage::edge_weight_scale").is_number_float());
  EXPECT_TRUE(profiles[0].at("Segmenter::max_iterations").is_number_integer());
}

// The constructor object has the same 100 names as the table in another order. The table lists all
// settings of phase 0, then of phase 1, then of phase 2, while the object puts the three phases of
// one setting side by side. Position and value are therefore checked in separate passes.
TEST(NumericData, ConstructorGroupsPhaseKeysBySetting) {
  const auto parameters = condensed();
  const Json& constructor = settings::numeric_data().at("constructor");
  ASSERT_EQ(constructor.size(), 100u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : constructor.items()) keys.push_back(key);
  // 46 plain keys, then phase 0, 1, 2 of each of the 17 settings, then the three fitter keys.
  for (std::size_t i = 0; i < 46; ++i) EXPECT_EQ(keys[i], parameters[i].name);
  const std::string prefix = "ContourSmoother::phase_";
  for (std::size_t s = 0; s < 17; ++s) {
    // Entries 46 to 62 of the table are the phase 0 settings. Two more characters are skipped
    // after the prefix, for the phase digit and the dot, so "ContourSmoother::phase_0.cg_min_iter"
    // leaves "cg_min_iter".
    const std::string setting = parameters[46 + s].name.substr(prefix.size() + 2);
    for (std::size_t p = 0; p < 3; ++p) {
      // For s = 1 and p = 2 the position is 46 + 3 + 2 = 51, where
      // "ContourSmoother::phase_2.cg_iter_for_restart" is expected.
      EXPECT_EQ(keys[46 + 3 * s + p], prefix + std::to_string(p) + "." + setting);
    }
  }
  // 46 plain keys and 3 * 17 = 51 phase keys put the first fitter key at 97. Position 98 is not
  // tested here, but the loop below wants every name present, and just one is left for it.
  EXPECT_EQ(keys[97], "BezierFitter::max_iterations");
  EXPECT_EQ(keys[99], "BezierFitter::stat_thresh_final");
  for (const auto& p : parameters) {
    ASSERT_TRUE(constructor.contains(p.name)) << p.name;
    EXPECT_TRUE(same(constructor.at(p.name), p.constructor)) << p.name;
  }
}

// Each table has one entry for each control value from 1 to 12, so index i answers to value i + 1.
// Segmentation and curves are compared in full, smoothing only at chosen entries.
TEST(NumericData, PerControlTables) {
  const Json& data = settings::numeric_data();
  const auto segmentation = number_rows(kSegmentation);
  const auto curves = number_rows(kCurves);
  ASSERT_EQ(segmentation.size(), 12u);
  ASSERT_EQ(curves.size(), 12u);
  ASSERT_EQ(data.at("segmentation").size(), 12u);
  ASSERT_EQ(data.at("curves").size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_TRUE(same(data.at("segmentation")[i], Json(segmentation[i]))) << i;
    EXPECT_TRUE(same(data.at("curves")[i], Json(curves[i]))) << i;
  }
  // The first index follows antiAlias, as AdvancedSmoothingAndFitting below shows: true with
  // smoothness 6 gives the numbers of smoothing[1][5], and false with smoothness 1 gives those of
  // smoothing[0][0].
  const Json& smoothing = data.at("smoothing");
  ASSERT_EQ(smoothing.size(), 2u);
  ASSERT_EQ(smoothing[0].size(), 12u);
  ASSERT_EQ(smoothing[1].size(), 12u);
  // Comparing the printed text covers key order and digits at once, and a whole number printed as
  // 20.0 in a later entry shows that it is held as a float.
  EXPECT_EQ(smoothing[0][0].dump(), R"({"priorStrengths":[0.05,0.01,0.45],"lengthPenalties":[0.5,0.5,0.5]})");
  EXPECT_EQ(smoothing[1][0].dump(), R"({"priorStrengths":[0.05,0.01,0.45],"lengthPenalties":[0.25,0.05,0.005]})");
  EXPECT_EQ(smoothing[0][11].dump(), R"({"priorStrengths":[20.00000000000001,20.0,20.000000000000014],)"
                                     R"("lengthPenalties":[40.00000000000001,40.00000000000001,40.00000000000001]})");
  EXPECT_EQ(smoothing[1][5].dump(), R"({"priorStrengths":[0.5557669663547501,0.231012970008316,1.842420019107248],)"
                                    R"("lengthPenalties":[1.3370544557738155,0.1951404378414617,0.055576696635475]})");
  // This is two steps of a double above 1.0, so a value rounded to 1.0 fails the exact comparison.
  EXPECT_EQ(smoothing[1][11]["lengthPenalties"][2].get<double>(), 1.0000000000000004);
}

// Equal addresses mean that both calls return the same object. The tests here hold references into
// it while they make further calls.
TEST(NumericData, ParsedOnceAndShared) { EXPECT_EQ(&settings::numeric_data(), &settings::numeric_data()); }

Json request(std::string_view text) { return Json::parse(text); }

// An accepted request gives "(ok)", which is no error sentence, so a test sees a plain mismatch of
// texts instead of asking a success for its error.
std::string error_of(const Json& r) {
  auto result = settings::resolve_parameters(r);
  return result ? std::string("(ok)") : result.error().message;
}

TEST(ResolveParameters, EveryProfileRow) {
  const Json& profiles = settings::numeric_data().at("profiles");
  // Classification gives row 0 whatever the mode says: "x" is neither basic nor advanced and is
  // still accepted.
  EXPECT_TRUE(same(*settings::resolve_parameters(request(R"({"stage":"classification","mode":"x"})")), profiles[0]));
  const char* categories[] = {"photograph", "artwork-with-blending", "artwork-without-blending"};
  const char* qualities[] = {"high", "medium", "low"};
  // Row for (category, quality), written out: photograph high 9 ... artwork-without-blending low 1.
  const int rows[3][3] = {{9, 8, 7}, {6, 5, 4}, {3, 2, 1}};
  // Basic mode gives the same row for all three stages, so 3 * 3 * 3 = 27 requests cover nine
  // rows. For example, artwork-with-blending (c = 1) with low (q = 2) reads rows[1][2], which is
  // row 4.
  for (const char* stage : {"segmentation", "smoothing", "fitting"}) {
    for (int c = 0; c < 3; ++c) {
      for (int q = 0; q < 3; ++q) {
        Json r = {{"stage", stage}, {"mode", "basic"}, {"category", categories[c]}, {"quality", qualities[q]}};
        auto result = settings::resolve_parameters(r);
        ASSERT_TRUE(result) << r.dump();
        EXPECT_TRUE(same(*result, profiles[rows[c][q]])) << r.dump();
      }
    }
  }
  // Hand-picked values from the table.
  auto row1 = *settings::resolve_parameters(
      request(R"({"stage":"fitting","mode":"basic","category":"artwork-without-blending","quality":"low"})"));
  // The loop above compares the resolver with the embedded rows only. These literals for row 1,
  // and those for row 7 below, tie the answers to numbers written here.
  EXPECT_TRUE(same(row1["Segmenter::use_over_seg_diag_extr"], Json(1)));
  EXPECT_TRUE(same(row1["ContourSmoother::prior_strengths"], Json::parse("[20.0, 20.0, 20.0]")));
  EXPECT_TRUE(same(row1["ContourSmoother::phase_2.cg_max_iter"], Json(500)));
  auto row7 = *settings::resolve_parameters(
      request(R"({"stage":"segmentation","mode":"basic","category":"photograph","quality":"low"})"));
  EXPECT_TRUE(same(row7["Segmenter::lambda_final"], Json(10.0)));
  EXPECT_TRUE(same(row7["ContourSmoother::is_enabled"], Json::parse("[1, 0, 0]")));
  EXPECT_TRUE(same(row7["BezierFitter::stat_thresh_final"], Json(10.0)));
  EXPECT_TRUE(same(row7["Preprocessor::reduce_noise_order"], Json(3)));
}

// Palette requests start from row 0 for every category and replace three keys, so the expected
// object is built from a copy of that row. High sensitivity turns the 26-connected peaks off, low
// turns the 16 bins off, and medium leaves both on. In basic mode both stay on and the category
// decides the anti-aliasing flag.
TEST(ResolveParameters, PaletteStage) {
  const Json& row0 = settings::numeric_data().at("profiles")[0];
  // The flags are int and not bool because the resolved parameters hold 0 and 1 as numbers, and a
  // JSON true is not equal to 1.
  struct Case {
    const char* request;
    int anti_aliased, bins16, peaks26;
  };
  const Case cases[] = {
      {R"({"stage":"palette","mode":"basic","category":"artwork-with-blending","quality":"low"})", 1, 1, 1},
      {R"({"stage":"palette","mode":"basic","category":"unclassified","quality":"medium"})", 0, 1, 1},
      {R"({"stage":"palette","mode":"basic","category":"photograph","quality":"high"})", 0, 1, 1},
      {R"({"stage":"palette","mode":"advanced","colorSensitivity":"high","antiAlias":true})", 1, 1, 0},
      {R"({"stage":"palette","mode":"advanced","colorSensitivity":"medium","antiAlias":false})", 0, 1, 1},
      {R"({"stage":"palette","mode":"advanced","colorSensitivity":"low","antiAlias":true})", 1, 0, 1},
  };
  for (const Case& c : cases) {
    auto result = settings::resolve_parameters(request(c.request));
    ASSERT_TRUE(result) << c.request;
    Json expected = row0;
    expected["Shared::is_anti_aliased"] = c.anti_aliased;
    expected["PaletteFinder::use_16_hist_bins"] = c.bins16;
    expected["PaletteFinder::use_26_connected_peaks"] = c.peaks26;
    EXPECT_TRUE(same(*result, expected)) << c.request;
    // Overwriting a key must leave it in its place, and this one is the first key of row 0.
    EXPECT_EQ(result->begin().key(), "Shared::is_anti_aliased");
  }
}

// Advanced segmentation starts from row 5, overwrites the three Segmenter lambdas, min_num_pixels
// and is_anti_aliased, and adds two keys. artifactRejection decides two results: none gives
// anti-aliased 1 and shadowing true, moderate gives 1 and false, aggressive gives 0 and false.
TEST(ResolveParameters, AdvancedSegmentation) {
  const Json& row5 = settings::numeric_data().at("profiles")[5];
  auto r = *settings::resolve_parameters(
      request(R"({"stage":"segmentation","mode":"advanced","complexity":12.0,"minimumPixels":2147483647,)"
              R"("artifactRejection":"none","clusterColors":false})"));
  // The 100 parameters of the row plus shadowing and clusterColors. The request uses the upper
  // ends of both ranges, and its 12.0 must pass as an integer because it has no fraction.
  ASSERT_EQ(r.size(), 102u);
  EXPECT_TRUE(same(r["Segmenter::lambda_pre"], Json(9.999999747378752e-05)));
  EXPECT_TRUE(same(r["Segmenter::lambda_final"], Json(0.05000000074505806)));
  EXPECT_TRUE(same(r["Segmenter::min_num_pixels"], Json(2147483647)));
  EXPECT_TRUE(same(r["Shared::is_anti_aliased"], Json(1)));
  // Walking back from the end shows that the added keys come last, in this order. They hold JSON
  // booleans, where the parameters use 0 and 1.
  auto last = r.end();
  --last;
  EXPECT_EQ(last.key(), "clusterColors");
  EXPECT_TRUE(same(*last, Json(false)));
  --last;
  EXPECT_EQ(last.key(), "shadowing");
  EXPECT_TRUE(same(*last, Json(true)));
  // Everything else is row 5 in row order.
  std::size_t i = 0;
  for (const auto& [key, value] : row5.items()) {
    EXPECT_EQ(std::next(r.begin(), static_cast<std::ptrdiff_t>(i)).key(), key);
    // rfind with position 0 tests only the start of the key. Searching the whole key would also
    // skip SubPixelSegmenter::lambda_f and SuperPixelSegmenter::lambda_f, which contain
    // "Segmenter::lambda" but must stay as they are in row 5.
    if (key.rfind("Segmenter::lambda", 0) != 0 && key != "Segmenter::min_num_pixels" &&
        key != "Shared::is_anti_aliased") {
      EXPECT_TRUE(same(r[key], value)) << key;
    }
    ++i;
  }
  auto aggressive = *settings::resolve_parameters(
      request(R"({"stage":"segmentation","mode":"advanced","complexity":1,"minimumPixels":0,)"
              R"("artifactRejection":"aggressive","clusterColors":true})"));
  EXPECT_TRUE(same(aggressive["Shared::is_anti_aliased"], Json(0)));
  EXPECT_TRUE(same(aggressive["shadowing"], Json(false)));
  EXPECT_TRUE(same(aggressive["clusterColors"], Json(true)));
  EXPECT_TRUE(same(aggressive["Segmenter::lambda_initial"], Json(0.0012000000569969416)));
  EXPECT_TRUE(same(aggressive["Segmenter::lambda_final"], Json(20.0)));
  auto moderate = *settings::resolve_parameters(
      request(R"({"stage":"segmentation","mode":"advanced","complexity":5,"minimumPixels":3,)"
              R"("artifactRejection":"moderate","clusterColors":true})"));
  EXPECT_TRUE(same(moderate["Shared::is_anti_aliased"], Json(1)));
  EXPECT_TRUE(same(moderate["shadowing"], Json(false)));
  // Complexity 5 reads index 4 of the table. An index off by one would give 3.902808666229248 or
  // 1.3130323886871338.
  EXPECT_TRUE(same(moderate["Segmenter::lambda_final"], Json(2.2637391090393066)));
}

// Both stages must give the same parameters for the same controls, written into row 5 without
// adding a key. All four controls change together halfway, so each of them is seen with two
// values.
TEST(ResolveParameters, AdvancedSmoothingAndFitting) {
  for (const char* stage : {"smoothing", "fitting"}) {
    Json q = {{"stage", stage},       {"mode", "advanced"}, {"smoothness", 6},
              {"curveComplexity", 2}, {"antiAlias", true},  {"detectCorners", false}};
    auto r = *settings::resolve_parameters(q);
    ASSERT_EQ(r.size(), 100u);
    // antiAlias sets all three entries to 1 when on and to 0 when off. Row 5 already holds [1, 1,
    // 1], so it is the second half, expecting [0, 0, 0], that shows the control at work.
    EXPECT_TRUE(same(r["ContourSmoother::measurement_types"], Json::parse("[1, 1, 1]")));
    EXPECT_TRUE(same(r["ContourSmoother::prior_types"], Json::parse("[3, 3, 3]")));
    EXPECT_TRUE(same(r["ContourSmoother::prior_strengths"],
                     Json::parse("[0.5557669663547501, 0.231012970008316, 1.842420019107248]")));
    EXPECT_TRUE(same(r["ContourSmoother::length_penalty_weights"],
                     Json::parse("[1.3370544557738155, 0.1951404378414617, 0.055576696635475]")));
    EXPECT_TRUE(same(r["ContourSmoother::do_puncture_corners"], Json::parse("[0, 0, 0]")));
    // Without corner detection the middle entry is 0 both here and in do_puncture_corners; with it
    // both middle entries are 1. Row 5 has [1, 1, 1] here, so this 0 comes from the control.
    EXPECT_TRUE(same(r["ContourSmoother::is_enabled"], Json::parse("[1, 0, 1]")));
    EXPECT_TRUE(same(r["BezierFitter::stat_thresh_initial"], Json(0.0011)));
    EXPECT_TRUE(same(r["BezierFitter::stat_thresh_final"], Json(12.355076835646473)));
    EXPECT_TRUE(same(r["Shared::is_anti_aliased"], Json(1)));
    EXPECT_TRUE(same(r["ContourSmoother::phase_1.cg_max_iter"], Json(225)));  // row 5 untouched
    EXPECT_EQ(std::prev(r.end()).key(), "BezierFitter::stat_thresh_final");

    q["antiAlias"] = false;
    q["detectCorners"] = true;
    q["smoothness"] = 1;
    q["curveComplexity"] = 12;
    r = *settings::resolve_parameters(q);
    EXPECT_TRUE(same(r["ContourSmoother::measurement_types"], Json::parse("[0, 0, 0]")));
    EXPECT_TRUE(same(r["ContourSmoother::prior_strengths"], Json::parse("[0.05, 0.01, 0.45]")));
    // The prior strengths for smoothness 1 are the same in both smoothing tables, so only the
    // length penalties show that the first table was read. The second has [0.25, 0.05, 0.005].
    EXPECT_TRUE(same(r["ContourSmoother::length_penalty_weights"], Json::parse("[0.5, 0.5, 0.5]")));
    EXPECT_TRUE(same(r["ContourSmoother::do_puncture_corners"], Json::parse("[0, 1, 0]")));
    EXPECT_TRUE(same(r["ContourSmoother::is_enabled"], Json::parse("[1, 1, 1]")));
    EXPECT_TRUE(same(r["BezierFitter::stat_thresh_final"], Json(0.1)));
    EXPECT_TRUE(same(r["Shared::is_anti_aliased"], Json(0)));
  }
}

// The order of the checks is fixed here too: object, stage, mode, then the fields of that mode one
// after another. The first bad one is reported, so a request that lacks several fields still gets
// a single sentence.
TEST(ResolveParameters, ErrorSentences) {
  struct Case {
    const char* request;
    const char* sentence;
  };
  // Names must match in case, so "Palette" is refused. Segmentation reads complexity,
  // minimumPixels, artifactRejection and clusterColors in that order; smoothing and fitting read
  // smoothness, curveComplexity, antiAlias and detectCorners. An unclassified category with
  // quality "best" gets the quality sentence, so unclassified is refused only after both names
  // have been read.
  const Case cases[] = {
      {R"([])", "Settings must be an object."},
      {R"("stage")", "Settings must be an object."},
      {R"({})", "stage must be one of: palette, segmentation, smoothing, fitting, classification."},
      {R"({"stage":"Palette"})", "stage must be one of: palette, segmentation, smoothing, fitting, classification."},
      {R"({"stage":1})", "stage must be one of: palette, segmentation, smoothing, fitting, classification."},
      {R"({"stage":"palette"})", "mode must be one of: basic, advanced."},
      {R"({"stage":"palette","mode":"Basic"})", "mode must be one of: basic, advanced."},
      {R"({"stage":"palette","mode":"basic","quality":"high"})",
       "category must be one of: photograph, artwork-with-blending, artwork-without-blending, unclassified."},
      {R"({"stage":"palette","mode":"basic","category":"photograph"})", "quality must be one of: high, medium, low."},
      {R"({"stage":"fitting","mode":"basic","category":"unclassified","quality":"best"})",
       "quality must be one of: high, medium, low."},
      {R"({"stage":"segmentation","mode":"basic","category":"unclassified","quality":"medium"})",
       "Basic processing requires a classified image category."},
      {R"({"stage":"palette","mode":"advanced","antiAlias":true})",
       "colorSensitivity must be one of: high, medium, low."},
      {R"({"stage":"palette","mode":"advanced","colorSensitivity":"low","antiAlias":1})",
       "antiAlias must be true or false."},
      {R"({"stage":"segmentation","mode":"advanced"})", "complexity must be an integer from 1 to 12."},
      {R"({"stage":"segmentation","mode":"advanced","complexity":12.5})",
       "complexity must be an integer from 1 to 12."},
      {R"({"stage":"segmentation","mode":"advanced","complexity":"12"})",
       "complexity must be an integer from 1 to 12."},
      {R"({"stage":"segmentation","mode":"advanced","complexity":13})", "complexity must be an integer from 1 to 12."},
      {R"({"stage":"segmentation","mode":"advanced","complexity":0})", "complexity must be an integer from 1 to 12."},
      {R"({"stage":"segmentation","mode":"advanced","complexity":1,"minimumPixels":2147483648})",
       "minimumPixels must be an integer from 0 to 2147483647."},
      {R"({"stage":"segmentation","mode":"advanced","complexity":1,"minimumPixels":-1})",
       "minimumPixels must be an integer from 0 to 2147483647."},
      {R"({"stage":"segmentation","mode":"advanced","complexity":1,"minimumPixels":0,"artifactRejection":"some"})",
       "artifactRejection must be one of: none, moderate, aggressive."},
      {R"({"stage":"segmentation","mode":"advanced","complexity":1,"minimumPixels":0,"artifactRejection":"none"})",
       "clusterColors must be true or false."},
      {R"({"stage":"smoothing","mode":"advanced","curveComplexity":1})", "smoothness must be an integer from 1 to 12."},
      {R"({"stage":"fitting","mode":"advanced","smoothness":1,"curveComplexity":1e300})",
       "curveComplexity must be an integer from 1 to 12."},
      {R"({"stage":"fitting","mode":"advanced","smoothness":1,"curveComplexity":1})",
       "antiAlias must be true or false."},
      {R"({"stage":"smoothing","mode":"advanced","smoothness":1,"curveComplexity":1,"antiAlias":false})",
       "detectCorners must be true or false."},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(request(c.request)), c.sentence) << c.request;
}

// Each reader puts the field name, and the range or the list of names where there is one, into its
// own sentence. A missing integer gets the same sentence as one out of range.
TEST(SettingsReaders, IntegerChoiceBoolean) {
  // "c" is 2^64 - 1, the largest unsigned 64-bit value. Taken as a signed number it would become
  // -1 and fall inside -5 to 5, so it must be refused without such a conversion.
  const Json r = request(R"({"a": 3.0, "b": -2, "c": 18446744073709551615, "s": "x", "t": true})");
  EXPECT_EQ(settings::integer(r, "a", -5, 5).value(), 3);
  EXPECT_EQ(settings::integer(r, "b", -5, 5).value(), -2);
  EXPECT_EQ(settings::integer(r, "c", -5, 5).error().message, "c must be an integer from -5 to 5.");
  EXPECT_EQ(settings::integer(r, "missing", 0, 1).error().message, "missing must be an integer from 0 to 1.");
  // choice returns the position in the list it is given and not the text: "x" stands second, so
  // the result is 1.
  EXPECT_EQ(settings::choice(r, "s", {"y", "x"}).value(), 1u);
  EXPECT_EQ(settings::choice(r, "t", {"y", "x"}).error().message, "t must be one of: y, x.");
  EXPECT_TRUE(settings::boolean(r, "t").value());
  EXPECT_EQ(settings::boolean(r, "s").error().message, "s must be true or false.");
}

// The thread count: absent means automatic; anything but a whole number in
// range is refused with one sentence, both from JSON and as a number.
TEST(SettingsReaders, ThreadCount) {
  constexpr std::string_view kRefused = "threads must be an integer from 0 to 256.";
  struct Case {
    const char* request;
    std::int64_t expected;  // -1: refused
  };
  // An absent field gives 0, but an explicit null is refused. 8.0 counts as whole and 2.5 does
  // not. 4294967297 is 2^32 + 1 and would turn into 1 if it were cut to 32 bits before the range
  // check.
  const Case cases[] = {
      {R"({})", 0},
      {R"({"threads": 0})", 0},
      {R"({"threads": 1})", 1},
      {R"({"threads": 8.0})", 8},
      {R"({"threads": 256})", 256},
      {R"({"threads": 257})", -1},
      {R"({"threads": -1})", -1},
      {R"({"threads": 2.5})", -1},
      {R"({"threads": "4"})", -1},
      {R"({"threads": true})", -1},
      {R"({"threads": null})", -1},
      {R"({"threads": 4294967297})", -1},
  };
  for (const Case& c : cases) {
    const auto read = settings::thread_count(request(c.request));
    if (c.expected < 0) {
      ASSERT_FALSE(read) << c.request;
      EXPECT_EQ(read.error().message, kRefused) << c.request;
    } else {
      ASSERT_TRUE(read) << c.request << ": " << read.error().message;
      EXPECT_EQ(*read, static_cast<std::uint32_t>(c.expected)) << c.request;
    }
  }
  // 256 is the last count accepted. -1 has to be refused while it is still signed, since the
  // result is an unsigned number.
  EXPECT_EQ(settings::thread_count(std::int64_t{256}).value(), 256u);
  EXPECT_EQ(settings::thread_count(std::int64_t{257}).error().message, kRefused);
  EXPECT_EQ(settings::thread_count(std::int64_t{-1}).error().message, kRefused);
}

}  // namespace
}  // namespace quillory
