/*
 * Answers lookups on one constant table of output formats. entry indexes it directly by
 * enumeration value, so the rows must stay in enumeration order, while from_path scans it for a
 * matching extension.
 */
#include "engine/output/format_table.h"

#include <array>

#include "engine/core/broken_invariant.h"
#include "engine/output/formats/ai.h"
#include "engine/output/formats/dxf.h"
#include "engine/output/formats/emf.h"
#include "engine/output/formats/eps.h"
#include "engine/output/formats/pdf.h"
#include "engine/output/formats/svg.h"

namespace quillory::format_table {

namespace {

// A format whose writer is null answers "<NAME> export is not available yet.".
constexpr std::array<FormatEntry, 6> kFormats{{
    {Format::svg, ".svg", "SVG", false, svg::serialize_svg, nullptr},
    {Format::pdf, ".pdf", "PDF", false, pdf::serialize_pdf, nullptr},
    {Format::eps, ".eps", "EPS", false, eps::serialize_eps, nullptr},
    {Format::ai, ".ai", "AI", false, ai::serialize_ai, nullptr},
    {Format::dxf, ".dxf", "DXF", false, dxf::serialize_dxf, nullptr},
    {Format::emf, ".emf", "EMF", true, nullptr, emf::serialize_emf},
}};

}  // namespace

std::span<const FormatEntry> entries() { return kFormats; }

const FormatEntry& entry(Format format) {
  const auto index = static_cast<std::size_t>(format);
  // The bounds test runs first, so a value outside the enumeration never reaches the array; the
  // second test catches a row out of order.
  check_invariant(index < kFormats.size() && kFormats[index].format == format, "every format has its table row");
  return kFormats[index];
}

std::optional<Format> from_path(std::string_view path) {
  for (const FormatEntry& row : kFormats) {
    // The length test keeps the subtraction from wrapping on paths shorter than the extension. The
    // dot is part of the match, so "xsvg" finds nothing.
    if (path.size() >= row.extension.size() && path.substr(path.size() - row.extension.size()) == row.extension) {
      return row.format;
    }
  }
  return std::nullopt;
}

}  // namespace quillory::format_table
