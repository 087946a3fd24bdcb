/*
 * Picks a decoder from the leading bytes of the data and runs it under the caller's limits.
 * decode_image wraps dispatch, which switches on the result of sniff, and turns an allocation
 * failure that reaches it into an ordinary error. File names play no part in that choice:
 * resolve_image_filename is a separate text helper that opens nothing.
 */
#include "engine/decode/image_input.h"

#include <array>
#include <cstring>
#include <new>

#include "engine/decode/bmp_input.h"
#include "engine/decode/gif_input.h"
#include "engine/decode/jpeg/jpeg_input.h"
#include "engine/decode/png_input.h"
#include "engine/decode/tiff/tiff_input.h"

namespace quillory::image_input {

namespace {

enum class Format { png, bmp, jpeg, gif, tiff, unknown };

// The length test comes first so that memcmp never reads past short or empty data.
bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

Format sniff(std::span<const std::uint8_t> b) {
  if (starts_with(b, "\x89PNG\r\n\x1a\n")) return Format::png;
  if (b.size() >= 2) {
    // BMP signatures are compared with the top bits cleared.
    const char s[2] = {static_cast<char>(b[0] & 0x7F), static_cast<char>(b[1] & 0x7F)};
    const std::string_view sig(s, 2);
    if (sig == "BM" || sig == "BA" || sig == "CI") return Format::bmp;
    if (b[0] == 0xFF && b[1] == 0xD8) return Format::jpeg;
  }
  if (starts_with(b, "GIF87a") || starts_with(b, "GIF89a")) return Format::gif;
  using namespace std::string_view_literals;
  // The sv suffix keeps the embedded zero bytes; as a plain C string the MM marks would end after
  // two characters. II means little-endian and MM big-endian, 0x2A is classic TIFF and 0x2B is
  // BigTIFF.
  for (std::string_view mark : {"II\x2A\0"sv, "II\x2B\0"sv, "MM\0\x2A"sv, "MM\0\x2B"sv}) {
    if (starts_with(b, mark)) return Format::tiff;
  }
  return Format::unknown;
}

}  // namespace

namespace {

std::expected<DecodedImage, InputError> dispatch(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  switch (sniff(bytes)) {
    case Format::png: return decode_png_within(bytes, limits);
    case Format::bmp: return bmp_input::decode_bmp_within(bytes, limits);
    case Format::jpeg: return jpeg_input::decode_jpeg_within(bytes, limits);
    case Format::gif: return gif_input::decode_gif_within(bytes, limits);
    case Format::tiff: return tiff_input::decode_tiff_within(bytes, limits);
    case Format::unknown: break;
  }
  return pixel_input::fail("Unsupported image format. PNG, BMP, JPEG, GIF and TIFF are currently implemented.");
}

}  // namespace

std::expected<DecodedImage, InputError> decode_image(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  // Every format may legally describe an image of up to 2^31 - 1 pixels in
  // a small file; when the machine cannot hold it, say so instead of ending.
  try {
    return dispatch(bytes, limits);
  } catch (const std::bad_alloc&) {
    return pixel_input::fail("Not enough memory to decode this image.");
  }
}

std::pair<std::string, int> resolve_image_filename(std::string_view name) {
  std::size_t sep = name.rfind('/');
  if (sep == std::string_view::npos) sep = name.rfind('\\');
  const std::size_t dot = name.rfind('.');
  // A dot before the last separator belongs to a directory: "a.b/c" gives an empty extension and
  // -1.
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) {
    return {std::string(), -1};
  }
  std::string ext(name.substr(dot));
  // Comparisons are case-sensitive, so ".JPG" is returned unchanged with code -1.
  if (ext == ".jpg") ext = ".jpeg";
  if (ext == ".tif") ext = ".tiff";
  int code = -1;
  if (ext == ".png")
    code = 2;
  else if (ext == ".jpeg")
    code = 1;
  else if (ext == ".gif")
    code = 0;
  return {std::move(ext), code};
}

}  // namespace quillory::image_input
