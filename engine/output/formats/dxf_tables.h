#pragma once
// The fixed frame of every DXF file: the opening (a comment naming the
// writer whose record layout the tables follow, the HEADER section, the
// symbol tables with the caller's layers, the BLOCKS section and the start of
// ENTITIES) and the closing (end of ENTITIES, the OBJECTS section and the
// end-of-file marker). The drawing is an AutoCAD 2000 ("AC1015") drawing.
//
// The record rows live in data/embed/dxf_{opening,records,closing}.txt, one
// "code|value" row per line; they are written exactly as listed, never
// formatted at run time.
//
// Handles are upper-case hexadecimal without leading zeros. The fixed tables
// use 1 to 0x46; layers take handles from 71 (0x47) upward; the entities
// follow the layers; the three objects of the closing take the three handles
// after the last entity.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/output/output_channel.h"

namespace quillory::dxf_container {

// Handle of the first caller layer; the fixed tables hold the ones below.
inline constexpr std::uint64_t kFirstLayerHandle = 71;

// The largest handle the template's $HANDSEED announces.
inline constexpr std::uint64_t kTemplateHandleSeed = 0xFFFF;

// One group code and its value text.
struct DxfRow {
  std::uint32_t code = 0;
  std::string_view value;
};

// The three fixed tables, parsed once from the embedded files.
std::span<const DxfRow> opening_rows();
std::span<const DxfRow> record_rows();
std::span<const DxfRow> closing_rows();

// Whether the field's code asks the channel to push its text to the file.
bool flushes_after(std::uint32_t code);

// The code right-aligned in three characters, LF, the value, LF.
std::string format_dxf_field(std::uint32_t code, std::string_view value);
void append_dxf_field(std::string& out, std::uint32_t code, std::string_view value);

VoidOutput write_dxf_field(TextOutput& output, std::uint32_t code, std::string_view value);

// Upper-case hexadecimal, no leading zeros.
std::string dxf_handle(std::uint64_t value);

// The rows from the end of the LAYER table to the start of ENTITIES.
VoidOutput emit_records(TextOutput& output);

// Everything up to the start of ENTITIES, with one layer record per name.
// `next_free_handle` is the first handle the finished file leaves unused:
// $HANDSEED keeps the template's FFFF unless the file uses more handles than
// that, so a CAD program that trusts the seed never hands out a handle twice.
VoidOutput open_dxf(std::span<const std::string> layer_names, std::uint64_t next_free_handle, TextOutput& output);

// The closing, its three objects on the handles h, h + 1 and h + 2.
VoidOutput close_dxf(std::uint64_t next_handle, TextOutput& output);

}  // namespace quillory::dxf_container
