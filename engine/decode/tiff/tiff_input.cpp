/*
 * Turns a classic TIFF in memory into 8-bit BGRA pixels. decode_tiff_pixels_within reads the
 * directory, refuses unsupported or oversized images, has tiff_blocks::read_samples decode the
 * blocks into one sample array, and maps that array to BGRA in stored order. decode_tiff_within
 * builds on it: it folds the separate black plane of striped CMYK into the colours, then turns the
 * image by its orientation. That order matters, because the black plane is indexed by stored pixel
 * position. decode_tiff and decode_tiff_pixels take the same two paths under default limits.
 */
#include "engine/decode/tiff/tiff_input.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/numeric.h"
#include "engine/decode/tiff/tiff_blocks.h"
#include "engine/decode/tiff/tiff_directory.h"
#include "engine/decode/tiff/tiff_samples.h"

namespace quillory::tiff_input {

namespace {

using tiff_samples::byte_rule;

// Re-orders the assembled image so that it shows as the orientation says:
// 2 mirrors, 3 turns by 180 degrees, 4 flips, 5 to 8 exchange rows and columns.
void apply_orientation(std::vector<std::uint8_t>& pixels, std::uint64_t& width, std::uint64_t& height,
                       std::uint64_t orientation) {
  // Orientation 1 and values outside 1..8 leave the image as stored.
  if (orientation < 2 || orientation > 8) return;
  const bool transpose = orientation >= 5;
  // For the stored pixel (x, y): mirror x and/or y first, then transpose.
  const bool mirror_x = orientation == 2 || orientation == 3 || orientation == 6 || orientation == 7;
  const bool mirror_y = orientation == 3 || orientation == 4 || orientation == 7 || orientation == 8;
  // With a transpose the shown image swaps its sides, and the flags act on the shown axes:
  // mirror_x reverses the output column, which then comes from the stored row. For orientation 6
  // and a stored 3 x 2 image, pixel (0, 0) goes to column 2 - 1 - 0 = 1, row 0 of a 2 x 3 image.
  const std::uint64_t shown_width = transpose ? height : width, shown_height = transpose ? width : height;
  std::vector<std::uint8_t> out(pixels.size());
  // Orientation 6 (row 0 on the right, column 0 at the top) shows stored row y
  // as output column height-1-y; orientation 8 shows it as column y read upwards.
  for (std::uint64_t y = 0; y < height; ++y) {
    for (std::uint64_t x = 0; x < width; ++x) {
      std::uint64_t dx, dy;
      if (!transpose) {
        dx = mirror_x ? width - 1 - x : x;
        dy = mirror_y ? height - 1 - y : y;
      } else {
        // 5: (x,y)->(y,x); 6: (h-1-y, x); 7: (h-1-y, w-1-x); 8: (y, w-1-x).
        dx = mirror_x ? height - 1 - y : y;
        dy = mirror_y ? width - 1 - x : x;
      }
      std::memcpy(&out[(dy * shown_width + dx) * 4], &pixels[(y * width + x) * 4], 4);
    }
  }
  // The copy needs its own buffer because source and target positions overlap. The sizes change
  // last, since the loops above index by the stored ones.
  pixels.swap(out);
  width = shown_width;
  height = shown_height;
}

// Undoing associated alpha, as a function of (alpha, stored value).
double unpremultiply(double alpha, double value) {
  // The factor is 1/255, so the scale is 255 / alpha: alpha 51 gives 5 and a stored 20 becomes
  // 100. Alpha 0 has no inverse and leaves the value as it is.
  const double scale = alpha == 0 ? 1.0 : 1.0 / (alpha * 0.00392156862745098);
  const double rounded = std::floor(value * scale + 0.5);
  // The cap is needed because byte_rule keeps the low 8 bits instead of clamping: alpha 100 with
  // value 200 gives 510, which would wrap to 254.
  return std::isnan(rounded) ? rounded : std::min(rounded, 255.0);
}

}  // namespace

std::expected<TiffPixels, InputError> decode_tiff_pixels_within(std::span<const std::uint8_t> bytes,
                                                                const DecodeLimits& limits) {
  // The parsed directory must outlive the whole function: dir refers into it, and so does the
  // colour map pointer taken further down.
  auto parsed = tiff_directory::read_directory(bytes);
  if (!parsed) return std::unexpected(parsed.error());
  const TiffDirectory& dir = *parsed;

  const double width_value = dir.first(tiff_tag::kImageWidth), height_value = dir.first(tiff_tag::kImageLength);
  auto dimension_ok = [](double v) { return std::isfinite(v) && v == std::floor(v) && v >= 1; };
  // Directory values are doubles, so fractions, NaN and infinities are ruled out before the casts.
  // Capping the pixel count at 2^31 - 1 also keeps the later count * 4 well inside 64 bits: 46340
  // x 46340 passes, 46341 x 46341 does not.
  if (!dimension_ok(width_value) || !dimension_ok(height_value) || width_value * height_value > 2147483647.0) {
    return pixel_input::fail("TIFF requires positive dimensions with an int32 pixel count.");
  }
  const auto width = saturating_cast<std::uint64_t>(width_value);
  const auto height = saturating_cast<std::uint64_t>(height_value);
  // Checked before any sample or pixel memory is requested, so an image beyond the limits is
  // refused on its header alone.
  if (auto within = decode_limits::check(limits, width, height); !within) return std::unexpected(within.error());
  const std::uint64_t samples_per_pixel = dir.integer(tiff_tag::kSamplesPerPixel, 1);

  std::uint64_t bits = 1;
  {
    auto it = dir.fields.find(tiff_tag::kBitsPerSample);
    if (it != dir.fields.end()) {
      if (it->second.empty()) return pixel_input::fail("Unsupported TIFF sample depths.");
      bits = saturating_cast<std::uint64_t>(it->second.front());
      // All channels must share one depth, because a single bits value describes every sample from
      // here on: 8, 8, 8 passes and 5, 6, 5 fails. A missing field means 1 bit.
      for (double v : it->second) {
        if (v != static_cast<double>(bits)) return pixel_input::fail("Unsupported TIFF sample depths.");
      }
    }
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 32 && bits != 64) {
      return pixel_input::fail("Unsupported TIFF sample depths.");
    }
  }
  const std::uint64_t sample_format = dir.integer(tiff_tag::kSampleFormat, tiff_sample_format::kUnsigned);
  if (!(sample_format == tiff_sample_format::kUnsigned || sample_format == tiff_sample_format::kSigned ||
        (sample_format == tiff_sample_format::kFloat && (bits == 32 || bits == 64)))) {
    return pixel_input::fail("Unsupported TIFF sample format.");
  }
  const std::uint64_t photometric = dir.integer(tiff_tag::kPhotometricInterpretation, tiff_photometric::kBlackIsZero);
  const bool tiled = dir.has(tiff_tag::kTileWidth);
  // No YCbCr matrix is applied in this function: the three samples are later taken as red, green
  // and blue, just like RGB.
  if (photometric == tiff_photometric::kYCbCr) {
    if (dir.integer(tiff_tag::kCompression, tiff_compression::kNone) != tiff_compression::kJpeg) {
      return pixel_input::fail("Unsupported TIFF photometric interpretation.");
    }
    if (samples_per_pixel != 3) return pixel_input::fail("TIFF JPEG YCbCr requires three samples.");
    if (!tiled && 4 * width * height > 5 * width + 1) {
      return pixel_input::fail("Original TIFF generic reader overruns its quantum buffer for this raster.");
    }
  } else if (photometric != tiff_photometric::kWhiteIsZero && photometric != tiff_photometric::kBlackIsZero &&
             photometric != tiff_photometric::kRgb && photometric != tiff_photometric::kPalette &&
             photometric != tiff_photometric::kCmyk) {
    return pixel_input::fail("Unsupported TIFF photometric interpretation.");
  }
  bool has_alpha = false, associated = false;
  {
    auto it = dir.fields.find(tiff_tag::kExtraSamples);
    // The first extra sample decides. Value 1 is associated (premultiplied) alpha, 2 is straight
    // alpha, and another value counts as alpha when there are at least four samples per pixel.
    // Without the field, just four-sample RGB is taken to carry alpha, and that as straight.
    if (it != dir.fields.end() && !it->second.empty()) {
      const double extra = it->second.front();
      has_alpha = extra == 1 || extra == 2 || samples_per_pixel >= 4;
      associated = extra == 1;
    } else {
      has_alpha = photometric == tiff_photometric::kRgb && samples_per_pixel == 4;
    }
  }
  const std::uint64_t colour_channels =
      photometric == tiff_photometric::kCmyk                                               ? 4
      : (photometric == tiff_photometric::kRgb || photometric == tiff_photometric::kYCbCr) ? 3
                                                                                           : 1;
  // Slots kept per pixel: colours first, then alpha at index colour_channels. RGB with alpha keeps
  // 4 even if the file stores 6 samples per pixel.
  const std::uint64_t kept = colour_channels + (has_alpha ? 1 : 0);
  if (samples_per_pixel < kept) return pixel_input::fail("TIFF image has too few samples for its channels.");

  TiffPixels px;
  px.width = width;
  px.height = height;
  px.has_alpha = has_alpha;
  // Capped before narrowing, so that a large value cannot wrap into a valid orientation: 65542
  // would become 6, but as 65535 it is ignored by apply_orientation.
  px.orientation = static_cast<std::uint16_t>(std::min<std::uint64_t>(dir.integer(tiff_tag::kOrientation, 1), 0xFFFF));

  const std::vector<double>* map = nullptr;
  double map_divisor = 255;
  // Shifting a 64-bit one by 64 is undefined, hence the 0. Palettes of 32 bits and more are
  // refused below, so that 0 never serves as a palette size.
  const std::uint64_t palette_size = bits < 64 ? std::uint64_t{1} << bits : 0;
  if (auto it = dir.fields.find(tiff_tag::kColorMap); it != dir.fields.end()) {
    map = &it->second;
    // One value above 255 marks the whole map as 16-bit. Such an entry of 32768 becomes
    // floor(32768 * 255 / 65535 + 0.5) = 128, while a map that stays within 255 is used unscaled.
    for (double v : it->second) {
      if (v > 255) {
        map_divisor = 65535;
        break;
      }
    }
  }
  // The map holds all reds, then all greens, then all blues, so 8-bit indices need exactly 3 * 256
  // = 768 entries.
  if (photometric == tiff_photometric::kPalette && (map == nullptr || bits >= 32 || map->size() != 3 * palette_size)) {
    return pixel_input::fail("TIFF palette is incomplete.");
  }

  auto read =
      tiff_blocks::read_samples(dir, TiffImageShape{width, height, samples_per_pixel, bits, sample_format, kept});
  if (!read) return std::unexpected(read.error());
  const TiffSamples& samples = read->samples;

  const std::uint64_t count = width * height;
  px.bgra.assign(count * 4, 0);
  // Striped CMYK leaves here uncomposed: blue, green and red hold the third, second and first ink,
  // and black goes to k_plane for decode_tiff_within. Tiled CMYK is composed in the loops below
  // and gets no plane.
  const bool cmyk_plane = photometric == tiff_photometric::kCmyk && !tiled;
  if (cmyk_plane) px.k_plane.emplace(count, 0);
  // WhiteIsZero shows its smallest value as white at every depth.
  const bool invert = photometric == tiff_photometric::kWhiteIsZero;
  std::uint8_t* out = px.bgra.data();
  const std::uint64_t alpha_slot = colour_channels;
  // This branch and the general loop below apply the same rules, so a change to one has to be made
  // in the other too.
  if (samples.kind == TiffSamples::Kind::bytes) {
    // Byte samples are already 0..255: the same rules in integers and tables.
    const bool tiled_cmyk = photometric == tiff_photometric::kCmyk && tiled;
    const bool undo_alpha = has_alpha && associated && !tiled_cmyk;
    std::vector<std::uint8_t> undo;
    if (undo_alpha) {
      // One entry per pair of alpha and value, at alpha * 256 + value, replaces a floating-point
      // division per sample. Entry 51 * 256 + 20 holds 100.
      undo.resize(65536);
      for (unsigned alpha = 0; alpha < 256; ++alpha) {
        for (unsigned v = 0; v < 256; ++v) undo[alpha * 256 + v] = byte_rule(unpremultiply(alpha, v));
      }
    }
    const std::uint8_t* stored = samples.bytes.data();
    const bool colour = photometric == tiff_photometric::kRgb || photometric == tiff_photometric::kCmyk ||
                        photometric == tiff_photometric::kYCbCr;
    for (std::uint64_t i = 0; i < count; ++i, out += 4) {
      const std::uint8_t* pixel = stored + i * kept;
      const unsigned alpha = has_alpha ? pixel[alpha_slot] : 255u;
      unsigned red, green, blue;
      if (colour) {
        red = pixel[0];
        green = pixel[1];
        blue = pixel[2];
        if (cmyk_plane) (*px.k_plane)[i] = pixel[3];
      } else {
        red = green = blue = invert ? 255u - pixel[0] : pixel[0];
      }
      // Ink to light, with integer division cutting the fraction: ink 100 and black 50 give 155 *
      // 205 / 255 = 124. The striped path rounds instead and gets 125.
      if (tiled_cmyk) {
        const unsigned white = 255u - pixel[3];
        red = (255u - red) * white / 255u;
        green = (255u - green) * white / 255u;
        blue = (255u - blue) * white / 255u;
      } else if (undo_alpha) {
        red = undo[alpha * 256 + red];
        green = undo[alpha * 256 + green];
        blue = undo[alpha * 256 + blue];
      }
      out[0] = static_cast<std::uint8_t>(blue);
      out[1] = static_cast<std::uint8_t>(green);
      out[2] = static_cast<std::uint8_t>(red);
      out[3] = static_cast<std::uint8_t>(alpha);
    }
    return px;
  }
  for (std::uint64_t i = 0; i < count; ++i, out += 4) {
    const std::uint64_t first_slot = i * kept;
    const double alpha = has_alpha ? samples.get(first_slot + alpha_slot) : 255.0;
    double red, green, blue;
    if (photometric == tiff_photometric::kPalette) {
      const std::uint64_t index = saturating_cast<std::uint64_t>(samples.get(first_slot));
      auto entry = [&](std::uint64_t at) {
        // An index past the end of the map yields NaN, which byte_rule turns into 0 instead of
        // reading outside the vector.
        if (at >= map->size()) return std::nan("");
        return std::floor((*map)[at] * 255.0 / map_divisor + 0.5);
      };
      red = entry(index);
      green = entry(index + palette_size);
      blue = entry(index + 2 * palette_size);
    } else if (photometric == tiff_photometric::kRgb || photometric == tiff_photometric::kCmyk ||
               photometric == tiff_photometric::kYCbCr) {
      red = samples.get(first_slot);
      green = samples.get(first_slot + 1);
      blue = samples.get(first_slot + 2);
      if (cmyk_plane) (*px.k_plane)[i] = byte_rule(samples.get(first_slot + 3));
    } else {
      double grey = samples.get(first_slot);
      if (invert) grey = 255.0 - grey;
      red = green = blue = grey;
    }
    if (photometric == tiff_photometric::kCmyk && tiled) {
      // Each ink is cut to a whole byte before the product, and the floor matches the integer
      // division of the byte path.
      const double black = byte_rule(samples.get(first_slot + 3));
      red = std::floor((255.0 - byte_rule(red)) * (255.0 - black) / 255.0);
      green = std::floor((255.0 - byte_rule(green)) * (255.0 - black) / 255.0);
      blue = std::floor((255.0 - byte_rule(blue)) * (255.0 - black) / 255.0);
    } else if (has_alpha && associated) {
      // Associated alpha is stored premultiplied; the decoded image is straight.
      red = unpremultiply(alpha, red);
      green = unpremultiply(alpha, green);
      blue = unpremultiply(alpha, blue);
    }
    // byte_rule drops the fraction and wraps modulo 256, and turns NaN into 0. It does not clamp.
    out[0] = byte_rule(blue);
    out[1] = byte_rule(green);
    out[2] = byte_rule(red);
    out[3] = byte_rule(alpha);
  }
  return px;
}

std::expected<DecodedImage, InputError> decode_tiff_within(std::span<const std::uint8_t> bytes,
                                                           const DecodeLimits& limits) {
  auto px = decode_tiff_pixels_within(bytes, limits);
  if (!px) return std::unexpected(px.error());
  // Composes striped CMYK in stored order, so it has to run before the orientation moves pixels
  // away from their black values. The alpha byte at offset 3 is not touched.
  if (px->k_plane && !px->k_plane->empty()) {
    const auto& black = *px->k_plane;
    for (std::size_t i = 0; i < black.size(); ++i) {
      for (int c = 0; c < 3; ++c) {
        auto& v = px->bgra[i * 4 + static_cast<std::size_t>(c)];
        // Adding 127 before the division rounds to nearest: ink 100 and black 50 give (155 * 205 +
        // 127) / 255 = 125.
        v = static_cast<std::uint8_t>(((255u - v) * (255u - black[i]) + 127u) / 255u);
      }
    }
  }
  // Exchanges px->width and px->height for orientations 5 to 8, so the sizes are copied into the
  // result afterwards.
  apply_orientation(px->bgra, px->width, px->height, px->orientation);
  DecodedImage img;
  img.pixels = std::move(px->bgra);
  img.format = "tiff";
  img.width = px->width;
  img.height = px->height;
  img.has_alpha = px->has_alpha;
  return img;
}

std::expected<DecodedImage, InputError> decode_tiff(std::span<const std::uint8_t> bytes) {
  return decode_tiff_within(bytes, DecodeLimits{});
}

std::expected<TiffPixels, InputError> decode_tiff_pixels(std::span<const std::uint8_t> bytes) {
  return decode_tiff_pixels_within(bytes, DecodeLimits{});
}

}  // namespace quillory::tiff_input
