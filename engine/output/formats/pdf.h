#pragma once
// One-page PDF 1.4 output with eight objects in a fixed layout: the content
// stream holding every region as a filled path, its length, the page, the page
// tree, the catalog, two graphics-state objects (translucency goes through one
// named state per alpha value used) and the information dictionary. The file
// is written front to back; the writer counts the bytes that reach the file so
// that the cross-reference table can give each object's offset.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "engine/output/output_channel.h"
#include "engine/output/vector_output.h"

namespace quillory::pdf {

// Writes the whole file through the channel; nothing is written when the
// request is refused.
VoidOutput serialize_pdf(const OutputRequest& request, TextOutput& output);

// The file's bytes, as a file channel writes them: each character as the low
// byte of its code point, each LF as CR LF.
std::expected<std::vector<std::uint8_t>, VectorOutputError> export_pdf(const OutputRequest& request);

}  // namespace quillory::pdf
