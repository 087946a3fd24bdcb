/*
 * Writes the frame of a DXF file around entities that the caller writes in between: open_dxf puts
 * out the opening rows, the layer table and the record rows, close_dxf the closing rows. The fixed
 * parts are embedded texts, parsed on first use and then kept. Handles tie the two calls together:
 * layers take consecutive numbers, the caller's entities follow, and close_dxf uses the next
 * three. Since the handle seed stands in the opening, the caller has to count its entities before
 * writing any.
 */
#include "engine/output/formats/dxf_tables.h"

#include <charconv>
#include <vector>

#include "engine/core/broken_invariant.h"
#include "engine/core/text_fields.h"
#include "quillory_embedded.h"

namespace quillory::dxf_container {

namespace {

// Splits at the first bar only, so "10|0.0" gives code 10 with value "0.0", and a value may be
// empty or hold further bars. The values are views into text, which must outlive the rows.
std::vector<DxfRow> parse_rows(std::string_view text, std::string_view name) {
  std::vector<DxfRow> rows;
  for (std::string_view line : text_fields::split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const std::size_t bar = line.find('|');
    DxfRow row;
    // Without a bar the range is empty, so from_chars reports an error instead of reading on.
    const auto [end, ec] =
        std::from_chars(line.data(), line.data() + (bar == std::string_view::npos ? 0 : bar), row.code);
    // The end check refuses a code with trailing characters, such as "1a|x".
    if (bar == std::string_view::npos || bar == 0 || ec != std::errc{} || end != line.data() + bar) {
      throw BrokenInvariant("the built-in DXF " + std::string(name) + " table does not parse at: " + std::string(line));
    }
    row.value = line.substr(bar + 1);
    rows.push_back(row);
  }
  return rows;
}

// Position of the $HANDSEED value in the opening.
std::size_t handle_seed_row() {
  static const std::size_t at = [] {
    const auto rows = opening_rows();
    // Stops one short of the end, so the index returned has a row behind it.
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
      if (rows[i].code == 9 && rows[i].value == "$HANDSEED") return i + 1;
    }
    throw BrokenInvariant("the built-in DXF opening table has no $HANDSEED");
  }();
  return at;
}

VoidOutput write_rows(std::span<const DxfRow> rows, TextOutput& output) {
  for (const DxfRow& row : rows) {
    if (auto r = write_dxf_field(output, row.code, row.value); !r) return r;
  }
  return {};
}

// The search resumes after the inserted text, so a replacement is not itself searched again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::span<const DxfRow> opening_rows() {
  static const std::vector<DxfRow> rows = parse_rows(embedded::dxf_opening_txt(), "opening");
  return rows;
}

std::span<const DxfRow> record_rows() {
  static const std::vector<DxfRow> rows = parse_rows(embedded::dxf_records_txt(), "records");
  return rows;
}

std::span<const DxfRow> closing_rows() {
  static const std::vector<DxfRow> rows = parse_rows(embedded::dxf_closing_txt(), "closing");
  return rows;
}

// Gives the flush flag for a field written on its own: codes 10, 62 and 370 set it, while 0, 5,
// 100 and 390 do not.
bool flushes_after(std::uint32_t code) {
  return (code >= 10 && code <= 79) || (code >= 110 && code <= 149) || (code >= 170 && code <= 179) ||
         (code >= 270 && code <= 289) || (code >= 370 && code <= 389);
}

void append_dxf_field(std::string& out, std::uint32_t code, std::string_view value) {
  char digits[16];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, code);
  const auto length = static_cast<std::size_t>(end - digits);
  // Codes are right-aligned in three columns: 0 becomes two spaces and "0", 370 stays as it is.
  if (length < 3) out.append(3 - length, ' ');
  out.append(digits, length);
  out += '\n';
  out += value;
  out += '\n';
}

std::string format_dxf_field(std::uint32_t code, std::string_view value) {
  std::string text;
  text.reserve(value.size() + 6);
  append_dxf_field(text, code, value);
  return text;
}

VoidOutput write_dxf_field(TextOutput& output, std::uint32_t code, std::string_view value) {
  return output.write(format_dxf_field(code, value), flushes_after(code));
}

// Upper-case hexadecimal without prefix or padding: 16 gives "10", 255 gives "FF". A 64-bit value
// needs at most 16 digits, so the buffer cannot run out.
std::string dxf_handle(std::uint64_t value) {
  char digits[20];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, 16);
  std::string text(digits, end);
  for (char& c : text) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

VoidOutput emit_records(TextOutput& output) { return write_rows(record_rows(), output); }

VoidOutput open_dxf(std::span<const std::string> layer_names, std::uint64_t next_free_handle, TextOutput& output) {
  const auto rows = opening_rows();
  const std::size_t seed = handle_seed_row();
  if (auto r = write_rows(rows.first(seed), output); !r) return r;
  // The built-in seed stays unless the drawing's handles run past it; an empty text marks that
  // case.
  const std::string seed_text = next_free_handle > kTemplateHandleSeed ? dxf_handle(next_free_handle) : std::string();
  if (auto r = write_dxf_field(output, rows[seed].code, seed_text.empty() ? rows[seed].value : seed_text); !r) return r;
  if (auto r = write_rows(rows.subspan(seed + 1), output); !r) return r;

  // The count includes layer "0", so three names give 4 and none gives 1. The opening rows must
  // therefore end right where this field belongs.
  if (auto r = write_dxf_field(output, 70, std::to_string(layer_names.size() + 1)); !r) return r;
  // Layer "0" every drawing has, on the fixed handle 0x10.
  static constexpr DxfRow kLayerZero[] = {{0, "LAYER"},
                                          {5, "10"},
                                          {100, "AcDbSymbolTableRecord"},
                                          {100, "AcDbLayerTableRecord"},
                                          {2, "0"},
                                          {70, "0"},
                                          {62, "250"},
                                          {6, "CONTINUOUS"},
                                          {370, "100"},
                                          {390, "F"}};
  if (auto r = write_rows(kLayerZero, output); !r) return r;
  // The name at index i gets kFirstLayerHandle + i. serialize_dxf starts its entities at
  // kFirstLayerHandle plus the number of layers, so using more handles here would make the two
  // collide.
  std::uint64_t handle = kFirstLayerHandle;
  for (const std::string& name : layer_names) {
    // Held in a named string because the row below only refers to its characters.
    const std::string handle_text = dxf_handle(handle++);
    const DxfRow layer[] = {{0, "LAYER"},
                            {5, handle_text},
                            {100, "AcDbSymbolTableRecord"},
                            {100, "AcDbLayerTableRecord"},
                            {2, name},
                            {70, "0"},
                            {62, "7"},
                            {6, "CONTINUOUS"},
                            {370, "100"},
                            {390, "F"}};
    if (auto r = write_rows(layer, output); !r) return r;
  }
  return emit_records(output);
}

VoidOutput close_dxf(std::uint64_t next_handle, TextOutput& output) {
  // next_handle is the first one after the last entity; 300 gives 12C, 12D and 12E. serialize_dxf
  // adds 3 to its seed for these, so a fourth would need that sum changed too.
  const std::string handles[3] = {dxf_handle(next_handle), dxf_handle(next_handle + 1), dxf_handle(next_handle + 2)};
  for (const DxfRow& row : closing_rows()) {
    std::string text = format_dxf_field(row.code, row.value);
    // The code is all digits, so an "@" can only come from the row's value. A placeholder gets the
    // same handle in whichever row it stands, which keeps references between closing objects
    // matched.
    if (text.find('@') != std::string::npos) {
      replace_all(text, "@0", handles[0]);
      replace_all(text, "@1", handles[1]);
      replace_all(text, "@2", handles[2]);
    }
    if (auto r = output.write(text, flushes_after(row.code)); !r) return r;
  }
  return {};
}

}  // namespace quillory::dxf_container
