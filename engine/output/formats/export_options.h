#pragma once
// The export options the window sends with every vector export, drag-out
// export and batch run: the shape layout, the thin outline, the compact EPS
// form and the DXF curve mode, read from a JSON object over the current values.

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/json_read.h"
#include "engine/output/vector_output.h"

namespace quillory {

// How the DXF writer represents curves.
enum class CurveMode : std::uint8_t { splines = 0, sparse_lines = 1, dense_lines = 2 };

// Why an options object was refused; `message()` is the sentence shown.
struct ExportOptionsError {
  enum class Kind : std::uint8_t { not_object, unknown_option, invalid_value };
  Kind kind = Kind::not_object;
  std::string key;  // the unknown option's key
  std::string message() const;
  bool operator==(const ExportOptionsError&) const = default;
};

namespace export_options {

// The four options; the defaults are what every caller starts from. (The
// document's save takes the same four values as bytes, in its own record.)
struct ExportOptions {
  bool thin_stroke = false;  // every filled shape also outlined, 0.09375 wide
  bool compact = false;      // EPS with its two-letter operator names
  std::uint8_t layout = kLayoutGroupedCutouts;
  CurveMode curve_mode = CurveMode::dense_lines;
  bool operator==(const ExportOptions&) const = default;
};

// The options object read over `current`: absent keys keep their value. Every
// key is checked against the four names before any value is looked at, so an
// unknown key wins over a bad value; on failure nothing is applied.
std::expected<ExportOptions, ExportOptionsError> read_export_options(const nlohmann::ordered_json& value,
                                                                     const ExportOptions& current);

// "splines", "sparse-lines" or "dense-lines", compared exactly.
std::optional<CurveMode> parse_curve_mode(std::string_view text);

}  // namespace export_options
}  // namespace quillory
