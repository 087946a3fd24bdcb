// The session's contour smoothing request with sizes and labels that do not
// fit its image or graph: each is refused with a sentence before anything is
// read out of bounds (the sanitizer build would stop on such a read), and the
// refusal leaves the random state alone.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/document/session.h"
#include "engine/smooth/contour_smoothing.h"
#include "tests/support/sample_image.h"

namespace quillory {
namespace {

// Each case starts from the same request built from the finished sample, breaks one thing and
// expects one exact sentence, so the table also fixes which check answers first when several no
// longer fit.
TEST(SessionSmoothingRequest, RefusesSizesAndLabelsThatDoNotFit) {
  test_sample::SegmentedSample sample;
  ASSERT_EQ(sample.error, "");
  const SegmentationSnapshot& seg = *sample.segmentation;
  auto graph = contours::extract_contours(test_sample::contour_input(seg));
  ASSERT_TRUE(graph) << graph.error().message;
  auto parameters = sample.doc.parameters(sample.settings, "smoothing");
  ASSERT_TRUE(parameters) << parameters.error().message;
  const PixelBuffer source = sample.doc.snapshot().source.pixels;
  const std::vector<std::uint8_t> image(source.begin(), source.end());
  const std::vector<std::int64_t> labels(seg.labels->begin(), seg.labels->end());
  const std::vector<double> palette(seg.palette.begin(), seg.palette.end());

  // The change runs before the labels and image are attached to the request, so a case alters
  // those two through the vectors and touches the request only for its other fields.
  struct Case {
    const char* name;
    std::function<void(ContourSmoothingRequest&, std::vector<std::int64_t>&, std::vector<std::uint8_t>&)> change;
    const char* message;
  };
  constexpr const char* kLabels = "Contour labels must identify existing regions.";
  // A width one too large also makes the label and pixel counts wrong, yet the sentence expected
  // for it is about the border counts, so that check has to come ahead of both.
  const std::vector<Case> cases = {
      {"label beyond the regions",
       [&](ContourSmoothingRequest&, std::vector<std::int64_t>& l, std::vector<std::uint8_t>&) {
         // Labels count from 0, so the number of regions is the first value that names none: with
         // 5 regions, 0 to 4 exist and 5 does not.
         l[0] = static_cast<std::int64_t>(graph->regions.size());
       },
       kLabels},
      {"negative label",
       [](ContourSmoothingRequest&, std::vector<std::int64_t>& l, std::vector<std::uint8_t>&) { l[0] = -1; }, kLabels},
      {"one label short",
       [](ContourSmoothingRequest&, std::vector<std::int64_t>& l, std::vector<std::uint8_t>&) { l.pop_back(); },
       "Contour initialization needs one completed region label per pixel."},
      {"image one pixel short",
       [](ContourSmoothingRequest&, std::vector<std::int64_t>&, std::vector<std::uint8_t>& px) {
         px.erase(px.end() - 4, px.end());
       },
       "Region pixels must contain exactly width * height BGRA byte pixels."},
      {"width beyond the pixels",
       [](ContourSmoothingRequest& r, std::vector<std::int64_t>&, std::vector<std::uint8_t>&) { r.width += 1; },
       "Contour preparation needs the four fixed border counts."},
      {"palette one channel short",
       [](ContourSmoothingRequest& r, std::vector<std::int64_t>&, std::vector<std::uint8_t>&) {
         // Only the view held by the request gets shorter; the palette vector stays whole for the
         // other cases. Three colors would go from 12 values to 11.
         r.palette = r.palette.first(r.palette.size() - 1);
       },
       "Palette must contain four normalized BGRA channels per color."},
  };
  for (const Case& c : cases) {
    std::vector<std::int64_t> own_labels = labels;
    std::vector<std::uint8_t> own_image = image;
    ContourSmoothingRequest request;
    request.geometry = &*graph;
    request.parameters = SmoothingParameters::from_json(*parameters);
    request.palette = palette;
    request.width = seg.width;
    request.height = seg.height;
    c.change(request, own_labels, own_image);
    // Attached after the change because pop_back and erase alter the vector sizes, and the request
    // has to carry the changed ones.
    request.labels = own_labels;
    request.image = own_image;
    // A new session per case, so the random state checked below cannot be left over from an
    // earlier case.
    CoreSession session;
    auto smoothed = session.smooth_contours(request);
    ASSERT_FALSE(smoothed) << c.name;
    EXPECT_EQ(smoothed.error().message, c.message) << c.name;
    EXPECT_EQ(session.random_state(), 1u) << c.name;
  }
}

}  // namespace
}  // namespace quillory
