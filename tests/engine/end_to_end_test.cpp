// The main job's end-to-end run over the bundled sample image. For now it
// decodes the sample and reports what it found; it grows with the pipeline.

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "engine/image_input.h"

namespace quillory {
namespace {

TEST(EndToEnd, DecodesSample) {
  std::ifstream in(QUILLORY_SAMPLE_IMAGE, std::ios::binary);
  ASSERT_TRUE(in) << "cannot open " << QUILLORY_SAMPLE_IMAGE;
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  auto image = image_input::decode_image(bytes);
  ASSERT_TRUE(image) << image.error().message;
  std::cout << "Decoded " << QUILLORY_SAMPLE_IMAGE << ": " << image->width << " x " << image->height << " "
            << image->format << (image->has_alpha ? " with alpha" : " without alpha") << "\n";
  EXPECT_EQ(image->format, "png");
  EXPECT_EQ(image->width, 400u);
  EXPECT_EQ(image->height, 300u);
  EXPECT_EQ(image->pixels.size(), 400u * 300u * 4u);
  // The sample's background colour (246, 243, 235) fills its top-left corner.
  EXPECT_EQ(image->pixels[0], 235);
  EXPECT_EQ(image->pixels[1], 243);
  EXPECT_EQ(image->pixels[2], 246);
  EXPECT_EQ(image->pixels[3], 255);
}

}  // namespace
}  // namespace quillory
