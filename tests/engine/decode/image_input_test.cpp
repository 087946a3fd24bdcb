/*
 * Checks how raw bytes are matched to a decoder and how a file name is split into an extension and
 * a format code. The first two tests part their cases by message alone: a signature that nothing
 * claims gets kUnsupported, while a claimed one gets whatever sentence its decoder fails with.
 */
#include "engine/decode/image_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillory {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

const std::string kUnsupported = "Unsupported image format. PNG, BMP, JPEG, GIF and TIFF are currently implemented.";

TEST(ImageInput, UnrecognisedInputsAreUnsupported) {
  using namespace std::string_view_literals;
  // Near misses matter here: the PNG signature lacks its eighth byte, GIF89 lacks its last letter
  // and II* lacks its fourth byte.
  for (std::string_view input :
       {""sv, "B"sv, "GIF88a..."sv, "GIF89"sv, "\x89PNG\r\n\x1a"sv, "II*"sv, "hello world"sv}) {
    auto r = image_input::decode_image(bytes_of(input));
    ASSERT_FALSE(r) << input;
    EXPECT_EQ(r.error().message, kUnsupported) << input;
  }
}

TEST(ImageInput, RecognisedSignaturesReachTheirDecoder) {
  using namespace std::string_view_literals;
  // Each of these reaches a decoder, which refuses the truncated data with its
  // own sentence, never the unsupported-format one.
  for (std::string_view input : {"\x89PNG\r\n\x1a\n"sv, "BM"sv, "\xC2\xCD garbage"sv, "BA"sv, "CI"sv, "\xFF\xD8"sv,
                                 "GIF87a"sv, "GIF89a"sv, "II\x2A\0"sv, "II\x2B\0"sv, "MM\0\x2A"sv, "MM\0\x2B"sv}) {
    auto r = image_input::decode_image(bytes_of(input));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message, kUnsupported) << input;
  }
}

TEST(ImageInput, ResolveImageFilename) {
  struct Case {
    std::string name;
    std::string ext;
    int code;
  };
  // The match is case-sensitive: .jpg becomes .jpeg with code 1 and .tif becomes .tiff, while .JPG
  // stays as written with code -1. A dot before the last separator is not an extension.
  const Case cases[] = {
      {"photo.JPG", ".JPG", -1},
      {"a.b/c", "", -1},
      {"dir\\img.tif", ".tiff", -1},
      {"x.jpg", ".jpeg", 1},
      {"x.jpeg", ".jpeg", 1},
      {"x.png", ".png", 2},
      {"x.gif", ".gif", 0},
      {"x.bmp", ".bmp", -1},
      {"noext", "", -1},
      {"x.PNG", ".PNG", -1},
      {"x.jpe", ".jpe", -1},
      {"a.b\\c", "", -1},
      // The last '/' wins even when a '\' follows it.
      {"d.x/e\\f", "", -1},
      {"d/e.x\\f", ".x\\f", -1},
      {"/tmp/a.b/c.png", ".png", 2},
  };
  for (const Case& c : cases) {
    auto [ext, code] = image_input::resolve_image_filename(c.name);
    EXPECT_EQ(ext, c.ext) << c.name;
    EXPECT_EQ(code, c.code) << c.name;
  }
}

}  // namespace
}  // namespace quillory
