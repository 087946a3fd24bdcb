// The main job's end-to-end run over the bundled sample image: it takes the
// sample as far as the pipeline reaches and reports what it found.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "engine/core/json_read.h"
#include "engine/decode/image_input.h"
#include "engine/document/image_document.h"
#include "engine/smooth/contours.h"
#include "engine/smooth/image_measurement.h"
#include "tests/support/sample_image.h"

namespace quillory {
namespace {

TEST(EndToEnd, DecodesSample) {
  const std::vector<std::uint8_t> bytes = test_sample::bytes();
  ASSERT_FALSE(bytes.empty()) << "cannot read " << QUILLORY_SAMPLE_IMAGE;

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

// The document segments the sample; its label map becomes a contour graph
// with one region per segment, and the energy model built from the graph
// evaluates at the extracted node positions.
TEST(EndToEnd, SegmentedSampleYieldsContoursAndEnergy) {
  test_sample::SegmentedSample sample;
  ASSERT_EQ(sample.error, "");
  const DecodedImage* image = &sample.image;
  const SegmentationSnapshot& seg = *sample.segmentation;

  const ContourInput in = test_sample::contour_input(seg);
  auto graph = contours::extract_contours(in);
  ASSERT_TRUE(graph) << graph.error().message;
  ASSERT_EQ(graph->regions.size(), seg.counts.size());
  for (std::size_t r = 0; r < seg.counts.size(); ++r) {
    EXPECT_EQ(graph->regions[r].pixel_count, seg.counts[r]);
    EXPECT_EQ(graph->regions[r].color_index, seg.color_indices[r]);
  }

  const std::vector<std::uint64_t> initial(seg.labels->begin(), seg.labels->end());
  auto model = image_measurement::ContourImageModel::create(in.width, in.height, image->pixels, *graph, initial);
  ASSERT_TRUE(model) << model.error().message;
  std::vector<double> positions;
  for (const Node& n : graph->nodes) {
    positions.push_back(n.x);
    positions.push_back(n.y);
  }
  auto measured = model->evaluate(positions);
  ASSERT_TRUE(measured) << measured.error().message;
  EXPECT_TRUE(std::isfinite(measured->energy));
  EXPECT_GT(measured->energy, 0.0);  // pixel-corner polygons do not fit the anti-aliased rims exactly
  std::cout << "Segmented the sample into " << graph->regions.size() << " regions; contour graph of "
            << graph->nodes.size() << " nodes, image energy " << measured->energy << "\n";
}

// The automatic run traces the sample and the document saves it as SVG in
// build/sample.svg.
TEST(EndToEnd, TracesSampleToSvg) {
  auto image = image_input::decode_image(test_sample::bytes());
  ASSERT_TRUE(image) << image.error().message;
  CoreSession session;
  ImageDocument doc = session.create_document();
  ASSERT_TRUE(doc.set_source(image->width, image->height, image->pixels, image->has_alpha, 0));
  auto run = doc.run_automatic_with_observers(Json{{"extension", ".png"}});
  ASSERT_TRUE(run) << run.error().message;
  const std::filesystem::path target =
      std::filesystem::path(QUILLORY_SAMPLE_IMAGE).parent_path().parent_path() / "build" / "sample.svg";
  std::filesystem::create_directories(target.parent_path());
  auto saved = doc.save_vector_file(target, ExportOptions{});
  ASSERT_TRUE(saved) << saved.error().message;
  ASSERT_EQ(saved->status, 0);
  std::cout << "Traced the sample into " << run->snapshot.fitting->geometry.regions.size() << " regions ("
            << run->snapshot.fitting->geometry.cubics.size() << " curves); wrote " << target.string() << " ("
            << std::filesystem::file_size(target) << " bytes)\n";
}

}  // namespace
}  // namespace quillory
