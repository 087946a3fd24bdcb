#pragma once
// The vector formats Quillory writes, in one table: the extension that picks
// a format, the name its sentences use, whether it is written as text or as
// bytes, and its writer. Adding a format is adding its row.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "engine/output/output_channel.h"
#include "engine/output/vector_output.h"

namespace quillory {

enum class Format : std::uint8_t { svg = 0, pdf = 1, eps = 2, ai = 3, dxf = 4, emf = 5 };

using TextWriterFn = VoidOutput (*)(const OutputRequest&, TextOutput&);
using BinaryWriterFn = VoidOutput (*)(const OutputRequest&, BinaryOutput&);

struct FormatEntry {
  Format format;
  std::string_view extension;   // matched case-sensitively at the end of the path
  std::string_view name;        // as the sentences name it: "SVG"
  bool binary;                  // written through a BinaryOutput
  TextWriterFn write_text;      // null for binary formats and formats not written yet
  BinaryWriterFn write_binary;  // null for text formats and formats not written yet
};

namespace format_table {

// Every format, in the order of the enumeration.
std::span<const FormatEntry> entries();
const FormatEntry& entry(Format format);
// The format whose extension ends the path.
std::optional<Format> from_path(std::string_view path);

}  // namespace format_table
}  // namespace quillory
