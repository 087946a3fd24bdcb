/*
 * Exercises the path from decoded BGRA bytes to a classified image with palette recommendations,
 * stage by stage. Preparation checks the raster, settles whether alpha counts, premultiplies, and
 * then pairs the source with a working image that may be smaller. Classification and the full
 * analysis start from such a pair, which state_of builds directly so that those tests do not
 * depend on preparation. Refusals are matched by their exact sentence, while some buffer
 * mismatches must throw BrokenInvariant instead. The services from test_services spare the tests
 * the segmenter's parameters and can log their calls into a vector.
 */
#include "engine/document/image_pipeline.h"
#include "engine/core/json_read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "engine/core/broken_invariant.h"
#include "engine/document/session.h"
#include "tests/support/pipeline_test_services.h"

namespace quillory {
namespace {

using namespace image_pipeline;

// Joins the four-byte pixels into one flat buffer in the order given; the channels run blue,
// green, red, alpha.
std::vector<std::uint8_t> pixels_of(std::initializer_list<std::array<std::uint8_t, 4>> list) {
  std::vector<std::uint8_t> out;
  for (const auto& p : list) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An image whose pixel i has colour (i, 2i, 3i) modulo 256 for the first
// `colours` pixels, every later pixel repeating colour 1; pixel 0 is (200, 200,
// 200) with the given alpha, so the image holds exactly `colours` triples.
std::vector<std::uint8_t> census_image(std::size_t n, std::size_t colours, bool grey, std::uint8_t alpha_of_first) {
  // Needs n of at least 1, because the first pixel is overwritten after the loop, and colours of
  // at least 2, because the filler pixels repeat colour 1.
  std::vector<std::uint8_t> out(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = i < colours ? i : 1;
    out[i * 4] = static_cast<std::uint8_t>(k);
    // Dividing by 256 keeps coloured triples distinct once the first byte wraps: k = 255 gives
    // (255, 7, 0) and k = 256 gives (0, 8, 1). Grey pixels repeat k in all three channels instead.
    out[i * 4 + 1] = static_cast<std::uint8_t>(grey ? k : k / 256 + 7);
    out[i * 4 + 2] = static_cast<std::uint8_t>(grey ? k : k / 256);
    out[i * 4 + 3] = i == 0 ? alpha_of_first : 255;
  }
  // Replaces colour 0 without changing the count. With 200 grey colours the values are 200 and 1
  // to 199, still 200 triples. A bright first pixel also shows whether its alpha was applied: it
  // stays 200 when made opaque and drops to 0 when multiplied by alpha 0.
  out[0] = out[1] = out[2] = 200;
  return out;
}

// Each row breaks one rule, so its sentence identifies the check that refused it. In the last row
// mode and amount are both in range, and the refusal comes from a 1 by 1 image being too small for
// mode 2.
TEST(PrepareDecodedSource, ChecksRasterAndControls) {
  const auto px = pixels_of({{1, 2, 3, 4}});
  struct Case {
    std::uint64_t w, h;
    std::size_t bytes;
    std::uint32_t mode, amount;
    const char* sentence;
  } cases[] = {
      {0, 1, 4, 0, 0, "Region dimensions must be positive int32 values with an int32 pixel count."},
      {1, 1, 8, 0, 0, "Region pixels must contain exactly width * height BGRA byte pixels."},
      {1, 1, 4, 4, 0, "Image preparation requires explicit mode and amount from 0 through 3."},
      {1, 1, 4, 0, 4, "Image preparation requires explicit mode and amount from 0 through 3."},
      {1, 1, 4, 2, 1, "ImageSmallerThanKernelRadius"},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes(c.bytes, 9);
    auto out = prepare_decoded_source(c.w, c.h, bytes, true, c.mode, c.amount);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, c.sentence);
  }
  // The top of both ranges is accepted, even on a single pixel.
  auto ok = prepare_decoded_source(1, 1, px, true, 3, 3);
  ASSERT_TRUE(ok);
}

// Colour is scaled by alpha / 255: 200 * 128 / 255 is about 100.4 and is stored as 100. A fully
// transparent pixel loses its colour altogether.
TEST(PrepareDecodedSource, Premultiplies) {
  auto out = prepare_decoded_source(2, 1, pixels_of({{200, 100, 50, 128}, {255, 255, 255, 0}}), true, 0, 0);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->pixels, pixels_of({{100, 50, 25, 128}, {0, 0, 0, 0}}));
}

// The rows at 256 and 257 colours pin the limit from both sides. The image is 20 by 20, so its 400
// pixels leave room for every colour count used here.
TEST(PrepareDecodedSource, TransparencyCorrectionOfFewColourImagesWithoutAlpha) {
  struct Case {
    std::size_t colours;
    bool grey, has_alpha;
    bool made_opaque;
  } cases[] = {
      {200, false, false, true},                              // stray alpha of a few-colour image is dropped
      {200, true, false, false},                              // grey images keep their alpha
      {257, false, false, false},                             // too many colours: kept
      {256, false, false, true},  {200, false, true, false},  // the decoder said the alpha is real
  };
  for (const auto& c : cases) {
    const auto img = census_image(400, c.colours, c.grey, 0);
    auto out = prepare_decoded_source(20, 20, img, c.has_alpha, 0, 0);
    ASSERT_TRUE(out);
    if (c.made_opaque) {
      EXPECT_EQ(out->pixels[3], 255) << c.colours;
      EXPECT_EQ(out->pixels[0], 200) << c.colours;
    } else {
      EXPECT_EQ(out->pixels[3], 0) << c.colours;
      EXPECT_EQ(out->pixels[0], 0) << c.colours;
    }
  }
}

// One blue byte differs from its neighbours, so any smoothing would alter the buffer; equality
// with the input shows that this size passes through untouched.
TEST(PrepareDecodedSource, TinyImagesSurviveSmoothing) {
  std::vector<std::uint8_t> img(4 * 4 * 4, 255);
  img[0] = 0;
  auto out = prepare_decoded_source(4, 4, img, true, 1, 3);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->width, 4u);
  EXPECT_EQ(out->height, 4u);
  EXPECT_EQ(out->pixels, img);
}

// The control may be written as 1.0, but a missing entry, the number 2 and the text "1" are all
// refused.
TEST(PrepareImageState, NeedsAnExplicitAntiAliasControl) {
  const std::vector<std::uint8_t> img(401 * 500 * 4, 255);
  for (const Json& p : {Json::object(), Json{{"Shared::is_anti_aliased", 2}}, Json{{"Shared::is_anti_aliased", "1"}}}) {
    auto out = prepare_image_state(401, 500, img, false, 0, 0, p);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "Image preparation requires an explicit anti-alias control of 0 or 1.");
  }
  auto out = prepare_image_state(401, 500, img, false, 0, 0, Json{{"Shared::is_anti_aliased", 1.0}});
  ASSERT_TRUE(out);
  // The source keeps its full size while the working image shrinks from 401 x 500 = 200,500 pixels
  // to 346 x 432 = 149,472.
  EXPECT_EQ(out->source.width, 401u);
  EXPECT_EQ(out->working.width, 346u);
  EXPECT_EQ(out->working.height, 432u);
}

// Holds only the two edge controls. The segmenter's own entries are left out on purpose, which one
// test below relies on to provoke a refusal.
Json edge_parameters() { return Json{{"EdgeImage::edge_weight_scale", 42}, {"EdgeImage::edge_weight_floor", 0.0032}}; }

// Uses the same pixels for source and working image, in that order, as if preparation had not
// needed to shrink anything.
ImageState state_of(std::uint64_t w, std::uint64_t h, std::vector<std::uint8_t> px) {
  return ImageState{{px, w, h}, {px, w, h}};
}

TEST(ClassifyImageState, RefusesBadInputsInOrder) {
  const auto services = test_services();
  const auto img = std::vector<std::uint8_t>(5 * 5 * 4, 255);
  struct Case {
    ImageState state;
    Json parameters;
    const char* sentence;
  } cases[] = {
      {{{img, 5, 6}, {img, 5, 5}},
       edge_parameters(),
       "Region pixels must contain exactly width * height BGRA byte pixels."},
      {{{img, 5, 5}, {std::vector<std::uint8_t>(20, 0), 1, 5}},
       edge_parameters(),
       "Image classification requires a prepared image of at least 2 by 2."},
      {{{std::vector<std::uint8_t>(16, 0), 2, 2}, {img, 5, 5}},
       edge_parameters(),
       "Working image must fit within the preprocessed source."},
      {state_of(5, 5, img), Json{{"EdgeImage::edge_weight_scale", 42}, {"EdgeImage::edge_weight_floor", 1.0000001}},
       "Classifier edge controls require a nonnegative scale and a floor from 0 to 1."},
      {state_of(5, 5, img), Json{{"EdgeImage::edge_weight_scale", -1}, {"EdgeImage::edge_weight_floor", 0}},
       "Classifier edge controls require a nonnegative scale and a floor from 0 to 1."},
      {state_of(5, 5, img), Json{{"EdgeImage::edge_weight_floor", 0}},
       "Classifier edge controls require a nonnegative scale and a floor from 0 to 1."},
  };
  for (const auto& c : cases) {
    auto out = classify_image_state(c.state, ".png", c.parameters, services);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, c.sentence);
  }
  // Scale 0 and floor 1 lie exactly on the permitted limits, as does the 2 by 2 image that
  // follows.
  EXPECT_TRUE(classify_image_state(state_of(5, 5, img), ".png",
                                   Json{{"EdgeImage::edge_weight_scale", 0}, {"EdgeImage::edge_weight_floor", 1}},
                                   services));
  EXPECT_TRUE(
      classify_image_state(state_of(2, 2, std::vector<std::uint8_t>(16, 255)), ".png", edge_parameters(), services));
  // The segmentation's own sentences pass through unchanged (here: a
  // parameter object without the segmenter's entries).
  auto refused = classify_image_state(state_of(5, 5, img), ".png", edge_parameters());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Nonzero size penalties remain under reconstruction.");
}

// A 10 x 10 image, black on the left half and white on the right: one sharp
// edge, two colours.
std::vector<std::uint8_t> two_halves() {
  std::vector<std::uint8_t> img(10 * 10 * 4, 255);
  for (std::size_t y = 0; y < 10; ++y)
    for (std::size_t x = 0; x < 5; ++x)
      img[(y * 10 + x) * 4] = img[(y * 10 + x) * 4 + 1] = img[(y * 10 + x) * 4 + 2] = 0;
  return img;
}

TEST(AnalyzePreparedImage, FlatArtworkIsSampledWithoutMeasurement) {
  std::vector<std::string> calls;
  const auto services = test_services(&calls);
  CoreSession session;
  const Json parameters = edge_parameters();
  auto out =
      analyze_prepared_image(session, state_of(10, 10, two_halves()), parameters, ".png", PaletteControls{}, services);
  ASSERT_TRUE(out) << out.error().message;
  // A perfectly sharp edge between two exact peaks: 1 -> 2 -> 33 -> 34.
  EXPECT_EQ(out->analysis.features[4], 1.0f);
  // The expected log has a single entry, so exactly one logged call may happen, and its text
  // carries the image size and the anti-alias decision.
  EXPECT_EQ(out->analysis.features[18], 0.0f);
  EXPECT_EQ(out->analysis.label, "logo 2");
  EXPECT_EQ(out->parameters["Shared::image_type_code"], 2);
  EXPECT_EQ(out->parameters["Shared::is_anti_aliased"], 0);
  EXPECT_EQ(parameters, edge_parameters());  // the caller's object is left alone
  EXPECT_EQ(calls, std::vector<std::string>{"10x10 aa0 none"});
  EXPECT_EQ(out->random_state, 2003u);
  // Mode 1: the recommended count scores 0, every other 1.
  ASSERT_EQ(out->recommendation_scores.size(), 11u);
  EXPECT_EQ(out->recommendation_scores[1], 0.0f);
  EXPECT_EQ(out->recommendation_scores[0], 1.0f);
}

TEST(AnalyzePreparedImage, AntiAliasedImagesHandTheContrastOn) {
  std::vector<std::string> calls;
  const auto services = test_services(&calls);
  CoreSession session;
  const std::vector<std::uint8_t> flat(20 * 20 * 4, 90);
  auto out =
      analyze_prepared_image(session, state_of(20, 20, flat), edge_parameters(), ".png", PaletteControls{}, services);
  ASSERT_TRUE(out) << out.error().message;
  // A flat image: 1 -> 2 -> 3 -> 4 -> 5 -> 6 "logo_aa 2", type 1, quality 0.
  EXPECT_EQ(out->analysis.label, "logo_aa 2");
  EXPECT_EQ(out->parameters["Shared::image_type_code"], 5);
  EXPECT_EQ(out->parameters["Shared::is_anti_aliased"], 1);
  EXPECT_EQ(calls, std::vector<std::string>{"20x20 aa1 m20"});
  // Mode 2: each candidate keeps its own score.
  EXPECT_EQ(out->recommendation_scores[0], 1.0f);
  EXPECT_EQ(out->recommendation_scores[10], 6.0f);
}

TEST(PipelineBuffers, MismatchedDimensionsAreBroken) {
  EXPECT_THROW(prepared_image::checked_pixel_count(3, 3, 35), BrokenInvariant);
  // The product 2^80 wraps to 0 in 64 bits, which would match the empty buffer, so the overflow
  // has to be caught before the lengths are compared.
  EXPECT_THROW(prepared_image::checked_pixel_count(1ull << 40, 1ull << 40, 0), BrokenInvariant);
  EXPECT_EQ(prepared_image::checked_pixel_count(3, 3, 36), 9u);
  const auto services = test_services();
  // The 3 by 3 source is sound with 36 bytes; the 2 by 2 working image has 12 bytes where 16 are
  // needed. A wrong source length is refused with a sentence, but a wrong working length throws.
  ImageState bad{{std::vector<std::uint8_t>(36, 255), 3, 3}, {std::vector<std::uint8_t>(12, 255), 2, 2}};
  EXPECT_THROW((void)classify_image_state(bad, ".png", edge_parameters(), services), BrokenInvariant);
}

}  // namespace
}  // namespace quillory
