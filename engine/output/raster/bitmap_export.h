#pragma once
// Saving a traced document as pixels: the format, the checks made before
// rendering, the render at the requested scale and the encoding. Gives the
// file's bytes; writing them is write_bitmap_file's job (bitmap_file.h).

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/geometry/fitted_geometry.h"

namespace quillory {

struct BitmapExportError;

struct BitmapFormat {
  enum Kind : std::uint8_t { Bmp = 0, Jpeg = 1, Png = 2, Tiff = 3 };
  Kind kind = Png;

  // "bmp", "jpg" or "jpeg", "png", "tif" or "tiff", exactly (no trimming, no
  // case folding).
  static std::expected<BitmapFormat, BitmapExportError> from_str(std::string_view text);
  bool operator==(const BitmapFormat&) const = default;
};

struct BitmapExportError {
  enum Kind : std::uint8_t { Message, FlattenRequired };
  Kind kind = Message;
  std::string message;  // with Message

  static BitmapExportError with_message(std::string text) { return {Message, std::move(text)}; }
  std::string display() const;
  bool operator==(const BitmapExportError&) const = default;
};

// What the caller takes from the document; borrowed for the call.
struct BitmapExportInput {
  std::span<const std::int64_t> hidden_regions;  // regions marked as background
  const FittedGeometry* geometry = nullptr;      // null while fitting is not complete
  std::int64_t source_width = 0;
  std::int64_t source_height = 0;
  // Background toggles that could still be undone; 0 when nothing was toggled
  // or everything was undone or reverted.
  std::int64_t background_edits = 0;
  std::int32_t background_mode = 0;  // the document's "backgroundMode"
  // 0 every pixel opaque, 1 only alpha 0 and 255, 2 some alpha in between.
  std::uint8_t source_alpha = 0;
};

struct BitmapExportOptions {
  double scale = 1;  // output pixels per source pixel
  BitmapFormat format;
  bool flatten = false;  // the user agreed that transparency may be flattened
};

namespace bitmap_export {

std::expected<std::vector<std::uint8_t>, BitmapExportError> export_bitmap(const BitmapExportInput& input,
                                                                          const BitmapExportOptions& options);

// Straight colours from premultiplied ones, in place: floor(c * 255 / alpha),
// and all zero where alpha is 0.
void unpremultiply(std::span<std::uint8_t> bgra);

}  // namespace bitmap_export
}  // namespace quillory
