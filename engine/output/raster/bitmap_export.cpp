/*
 * Turns a traced document into the bytes of a bitmap file. Requests that cannot succeed are
 * refused before the costly render; then the raster is drawn, its colours are converted where
 * alpha is kept, and the chosen encoder runs. One transparency decision, made early, governs the
 * size check, the render, the colour conversion and the PNG encoding, so these must keep sharing
 * it. Failures carry a sentence, except FlattenRequired, which a caller can answer by calling
 * again with flatten set.
 */
#include "engine/output/raster/bitmap_export.h"

#include <cmath>
#include <optional>

#include "engine/encode/bmp_encoder.h"
#include "engine/encode/jpeg_encoder.h"
#include "engine/encode/png_encoder.h"
#include "engine/encode/tiff_encoder.h"
#include "engine/output/raster/bitmap_render.h"
#include "engine/output/raster/path_raster.h"

namespace quillory {

namespace {

constexpr std::string_view kFlattenText =
    "Non-PNG bitmap export may discard transparency. Confirm flattening before exporting.";

// Background modes 1 and 2 composite the source over the background colour
// before tracing, so a PNG of a source with alpha has none left to keep.
bool composites_background(std::int32_t mode) { return mode == 1 || mode == 2; }

// The encoder's own size limit for a raster of this size, checked before the
// raster is rendered: a picture the encoder would refuse is never allocated.
std::optional<std::string> encoder_size_error(BitmapFormat::Kind format, std::uint64_t width, std::uint64_t height,
                                              bool alpha) {
  switch (format) {
    case BitmapFormat::Bmp:
      if (!bitmap_codecs::bmp_file_size(width, height)) return "BMP output exceeds its 32-bit file size.";
      break;
    case BitmapFormat::Jpeg:
      if (width > bitmap_codecs::kMaxJpegSide || height > bitmap_codecs::kMaxJpegSide) {
        return "JPEG dimensions cannot exceed 65500 pixels.";
      }
      break;
    case BitmapFormat::Png:
      // Each PNG row has one filter byte before its pixels, so 100 by 50 with alpha is 50 * (100 *
      // 4 + 1) = 20050 bytes to compress.
      if (!bitmap_codecs::png_deflate_capacity(height * (width * (alpha ? 4 : 3) + 1))) {
        return "PNG compression exceeds the available WebAssembly memory.";
      }
      break;
    case BitmapFormat::Tiff:
      // Counted at four bytes per pixel whether or not the picture is transparent.
      if (!bitmap_codecs::tiff_file_size(width * height * 4)) return "TIFF output exceeds its classic 32-bit offsets.";
      break;
  }
  return std::nullopt;
}

}  // namespace

std::expected<BitmapFormat, BitmapExportError> BitmapFormat::from_str(std::string_view text) {
  if (text == "bmp") return BitmapFormat{Bmp};
  if (text == "jpg" || text == "jpeg") return BitmapFormat{Jpeg};
  if (text == "png") return BitmapFormat{Png};
  if (text == "tif" || text == "tiff") return BitmapFormat{Tiff};
  return std::unexpected(BitmapExportError::with_message("Choose a bitmap format: BMP, JPEG, PNG or TIFF."));
}

// FlattenRequired is created with an empty message, so its sentence comes from the constant.
std::string BitmapExportError::display() const { return kind == FlattenRequired ? std::string(kFlattenText) : message; }

namespace bitmap_export {

void unpremultiply(std::span<std::uint8_t> bgra) {
  // The bound i + 3 lets an empty span through untouched and leaves an incomplete last pixel
  // alone.
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
    const std::uint32_t alpha = bgra[i + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      // Widened to 32 bits because the product exceeds a byte: 64 at alpha 128 gives 64 * 255 /
      // 128 = 127. The result fits a byte as long as no channel exceeds its alpha, which holds for
      // premultiplied colours. The zero test also prevents a division by zero.
      bgra[i + c] = alpha == 0 ? 0 : static_cast<std::uint8_t>(std::uint32_t{bgra[i + c]} * 255 / alpha);
    }
  }
}

std::expected<std::vector<std::uint8_t>, BitmapExportError> export_bitmap(const BitmapExportInput& input,
                                                                          const BitmapExportOptions& options) {
  const BitmapFormat::Kind format = options.format.kind;
  if (format == BitmapFormat::Png && options.flatten) {
    return std::unexpected(
        BitmapExportError::with_message("Flatten confirmation applies only to non-PNG bitmap output."));
  }
  // Unfinished fitting is an ordinary state here and gets a sentence; render_bitmap would treat
  // the null pointer as a broken invariant.
  if (input.geometry == nullptr) {
    return std::unexpected(BitmapExportError::with_message("Finish vectorizing the image before exporting."));
  }
  // Asked only while the source has alpha and background mode 0 has left it in place. Background
  // edits alone do not raise the question.
  if (format != BitmapFormat::Png && !options.flatten && input.source_alpha != 0 && input.background_mode == 0) {
    return std::unexpected(BitmapExportError{BitmapExportError::FlattenRequired, {}});
  }
  // Background edits make the render transparent in every format; source alpha does so only for
  // PNG. A JPEG with source alpha, flatten set and no edits is therefore rendered opaque.
  const bool transparent = input.background_edits != 0 || (format == BitmapFormat::Png && input.source_alpha != 0 &&
                                                           !composites_background(input.background_mode));

  // A zero, negative or non-finite scale skips this check, because render_bitmap refuses it with
  // its own sentence.
  if (options.scale > 0 && std::isfinite(options.scale)) {
    // The same rounding as in render_bitmap, so the size checked is the size rendered: 101 source
    // pixels at scale 0.5 give floor(50.5 + 0.5) = 51.
    const std::int64_t width = bitmap_raster::output_side(input.source_width, options.scale);
    const std::int64_t height = bitmap_raster::output_side(input.source_height, options.scale);
    if (width >= 1 && width <= bitmap_raster::kMaxRasterSide && height >= 1 &&
        height <= bitmap_raster::kMaxRasterSide) {
      if (auto refused = encoder_size_error(format, static_cast<std::uint64_t>(width),
                                            static_cast<std::uint64_t>(height), transparent)) {
        return std::unexpected(BitmapExportError::with_message(std::move(*refused)));
      }
    }
  }

  bitmap_raster::RenderRequest request;
  request.geometry = input.geometry;
  request.hidden_regions = input.hidden_regions;
  request.source_width = input.source_width;
  request.source_height = input.source_height;
  request.scale = options.scale;
  request.transparent = transparent;
  auto raster = bitmap_raster::render_bitmap(request);
  if (!raster) return std::unexpected(BitmapExportError::with_message(raster.error().message));

  // Formats that keep alpha get straight colours; BMP and JPEG drop alpha
  // and keep the premultiplied ones (transparent parts black).
  if (transparent && (format == BitmapFormat::Png || format == BitmapFormat::Tiff)) unpremultiply(raster->pixels);

  const auto width = static_cast<std::uint64_t>(raster->width);
  const auto height = static_cast<std::uint64_t>(raster->height);
  bitmap_codecs::Encoded encoded;
  {
    // Taken over by a local of this block, so the raw pixels are freed as soon as encoding ends.
    const std::vector<std::uint8_t> pixels = std::move(raster->pixels);
    switch (format) {
      case BitmapFormat::Bmp: encoded = bitmap_codecs::encode_bmp(width, height, pixels); break;
      case BitmapFormat::Jpeg: encoded = bitmap_codecs::encode_jpeg(width, height, pixels); break;
      case BitmapFormat::Png: encoded = bitmap_codecs::encode_png(width, height, pixels, transparent); break;
      case BitmapFormat::Tiff: encoded = bitmap_codecs::encode_tiff(width, height, pixels); break;
    }
  }
  if (!encoded) return std::unexpected(BitmapExportError::with_message(encoded.error().message));
  // Moved out so that the file's bytes are not copied.
  return std::move(*encoded);
}

}  // namespace bitmap_export
}  // namespace quillory
