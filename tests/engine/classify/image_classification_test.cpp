#include "engine/classify/image_classification.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>

#include "engine/core/broken_invariant.h"

namespace quillory {
namespace {

using namespace image_classification;

// The class tree as written down independently of the embedded table:
// a child "#n" is node n, anything else a leaf.
struct Row {
  int feature;  // -1 for an extension test
  double threshold;
  const char* extension;
  const char* when_true;
  const char* otherwise;
};
const std::map<int, Row> kTree = {
    {1, {18, 0.0134977, "", "#2", "#37"}},
    {2, {4, 0.960049, "", "#3", "#33"}},
    {3, {2, 0.0197072, "", "#4", "#17"}},
    {4, {18, 0.00219943, "", "#5", "#15"}},
    {5, {3, 0.0923396, "", "#6", "#10"}},
    {6, {16, 0.111529, "", "logo_aa 2", "#7"}},
    {7, {11, 0.00792502, "", "#8", "#9"}},
    {8, {13, 57.5, "", "logo_aa 0", "logo_aa 1"}},
    {9, {6, 0.00258916, "", "logo_aa 2", "logo_aa 2"}},
    {10, {2, 0.0111265, "", "#11", "#12"}},
    {11, {0, 0.588894, "", "logo_aa 2", "logo_aa 2"}},
    {12, {8, 0.000665414, "", "#13", "logo_aa 1"}},
    {13, {9, 400368.0, "", "logo_aa 2", "#14"}},
    {14, {19, 3.515e-07, "", "logo_aa 1", "logo_aa 2"}},
    {15, {0, 0.406237, "", "#16", "logo_aa 2"}},
    {16, {2, 0.0162755, "", "logo_aa 2", "photo 1"}},
    {17, {18, 0.00291393, "", "#18", "#27"}},
    {18, {2, 0.0285461, "", "#19", "#26"}},
    {19, {4, 0.674069, "", "#20", "#21"}},
    {20, {2, 0.0238979, "", "logo_aa 2", "logo_aa 1"}},
    {21, {18, 0.00132773, "", "#22", "logo_aa 2"}},
    {22, {-1, 0, ".bmp", "logo_aa 1", "#23"}},
    {23, {-1, 0, ".jpeg", "logo_aa 1", "#24"}},
    {24, {-1, 0, ".png", "logo_aa 1", "#25"}},
    {25, {-1, 0, ".tiff", "logo_aa 1", "logo_aa 2"}},
    {26, {5, 0.998571, "", "logo_aa 1", "logo_aa 1"}},
    {27, {12, 2.63168, "", "#28", "#29"}},
    {28, {2, 0.0540923, "", "photo 1", "logo_aa 1"}},
    {29, {2, 0.0380126, "", "#30", "logo_aa 1"}},
    {30, {0, 0.400423, "", "#31", "logo_aa 1"}},
    {31, {3, 0.136656, "", "#32", "logo_aa 1"}},
    {32, {8, 0.000193388, "", "photo 1", "logo_aa 2"}},
    {33, {18, 5.16e-07, "", "#34", "#35"}},
    {34, {2, 0.00130897, "", "logo 2", "logo_aa 2"}},
    {35, {0, 0.380912, "", "#36", "logo_aa 1"}},
    {36, {2, 0.00114401, "", "logo_aa 2", "logo_aa 1"}},
    {37, {5, 0.867741, "", "#38", "#48"}},
    {38, {18, 0.0649332, "", "#39", "#41"}},
    {39, {15, 0.0323685, "", "logo_aa 2", "#40"}},
    {40, {10, 9497.5, "", "photo 1", "logo_aa 1"}},
    {41, {0, 0.20806, "", "#42", "#47"}},
    {42, {15, 0.158062, "", "#43", "#46"}},
    {43, {4, 0.619184, "", "#44", "photo 1"}},
    {44, {7, 0.00190362, "", "#45", "photo 1"}},
    {45, {1, 2.355e-05, "", "logo_aa 2", "photo 1"}},
    {46, {12, 7.34716, "", "photo 1", "photo 1"}},
    {47, {0, 0.928628, "", "photo 1", "logo_aa 0"}},
    {48, {2, 0.0124402, "", "#49", "#52"}},
    {49, {4, 0.984352, "", "#50", "logo 2"}},
    {50, {3, 0.091711, "", "#51", "logo_aa 2"}},
    {51, {7, 0.00301763, "", "logo_aa 2", "photo 1"}},
    {52, {0, 0.241446, "", "#53", "#62"}},
    {53, {3, 0.183605, "", "#54", "#60"}},
    {54, {2, 0.0225216, "", "#55", "#58"}},
    {55, {5, 0.915114, "", "photo 1", "#56"}},
    {56, {4, 0.649337, "", "logo_aa 2", "#57"}},
    {57, {13, 80543.5, "", "photo 1", "logo_aa 2"}},
    {58, {2, 0.103327, "", "#59", "logo_aa 1"}},
    {59, {15, 0.327859, "", "photo 1", "photo 1"}},
    {60, {7, 0.00268996, "", "photo 1", "#61"}},
    {61, {15, 1.19829, "", "logo_aa 1", "photo 1"}},
    {62, {3, 0.132534, "", "photo 1", "logo_aa 2"}},
};

struct Step {
  int node;
  bool first;
};

float below(double t) {
  float f = static_cast<float>(t);
  if (static_cast<double>(f) >= t) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
  return f;
}
float at_or_above(double t) {
  float f = static_cast<float>(t);
  if (static_cast<double>(f) < t) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

// A feature vector and extension that follow the path, with the last test
// decided by the nearest float on its side of the threshold.
bool build_case(const std::vector<Step>& path, std::array<float, 20>& f, std::string& ext) {
  double lo[20], hi[20];
  std::fill(std::begin(lo), std::end(lo), -std::numeric_limits<double>::infinity());
  std::fill(std::begin(hi), std::end(hi), std::numeric_limits<double>::infinity());
  ext = ".gif";
  for (const Step& s : path) {
    const Row& r = kTree.at(s.node);
    if (r.feature < 0) {
      if (s.first) ext = r.extension;
      continue;
    }
    if (s.first)
      hi[r.feature] = std::min(hi[r.feature], r.threshold);
    else
      lo[r.feature] = std::max(lo[r.feature], r.threshold);
  }
  for (int k = 0; k < 20; ++k)
    f[k] = std::isfinite(lo[k]) ? at_or_above(lo[k]) : std::isfinite(hi[k]) ? below(hi[k]) : 0.0f;
  const Row& last = kTree.at(path.back().node);
  if (last.feature >= 0) f[last.feature] = path.back().first ? below(last.threshold) : at_or_above(last.threshold);
  for (int k = 0; k < 20; ++k)
    if (!(f[k] >= lo[k] && f[k] < hi[k])) return false;
  return true;
}

TEST(ClassTree, EveryLeafIsReachedAlongItsPath) {
  int tested = 0, infeasible = 0;
  std::vector<Step> path;
  std::function<void(int)> walk = [&](int node) {
    const Row& r = kTree.at(node);
    for (bool first : {true, false}) {
      path.push_back({node, first});
      const std::string child = first ? r.when_true : r.otherwise;
      if (child[0] == '#') {
        walk(std::stoi(child.substr(1)));
      } else {
        std::array<float, 20> f;
        std::string ext;
        if (build_case(path, f, ext)) {
          EXPECT_EQ(classify_image_features(f, ext).label, child)
              << "node " << node << (first ? " true" : " otherwise");
          ++tested;
        } else {
          ++infeasible;
        }
      }
      path.pop_back();
    }
  };
  walk(1);
  EXPECT_EQ(tested + infeasible, 63);
  EXPECT_EQ(infeasible, 0);
}

TEST(ClassTree, ExtensionTestsAndNaN) {
  std::array<float, 20> f{};
  // 18 < 0.00132773, 4 in [0.674069, 0.960049), 2 in [0.0197072, 0.0238979).
  f[18] = 0.001f, f[4] = 0.8f, f[2] = 0.025f;
  EXPECT_EQ(classify_image_features(f, ".png").label, "logo_aa 1");
  EXPECT_EQ(classify_image_features(f, ".gif").label, "logo_aa 2");
  EXPECT_EQ(classify_image_features(f, ".PNG").label, "logo_aa 2");
  std::array<float, 20> nan;
  nan.fill(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(classify_image_features(nan, ".png").label, "logo_aa 2");  // 1 -> 37 -> 48 -> 52 -> 62
  EXPECT_THROW(classify_image_features(std::span<const float>(f.data(), 5), ".png"), BrokenInvariant);
}

TEST(ClassTree, LeafDecoding) {
  struct Case {
    const char* label;
    int type, quality;
    std::array<float, 20> features;
  };
  std::array<float, 20> photo{}, flat{}, aa0{};
  photo[18] = 1, photo[5] = 0, photo[0] = 1;  // 1 -> 37 -> 38 -> 41 -> 47
  photo[0] = 0.5f;
  flat[18] = 0, flat[4] = 0.99f, flat[2] = 0;  // 1 -> 2 -> 33 -> 34
  aa0[18] = 1, aa0[5] = 0, aa0[0] = 0.95f;     // 47 otherwise
  for (const auto& [features, label, type, quality] :
       {std::tuple{photo, "photo 1", 0, 1}, std::tuple{flat, "logo 2", 2, 0}, std::tuple{aa0, "logo_aa 0", 1, 2}}) {
    const auto c = classify_image_features(features, "");
    EXPECT_EQ(c.label, label);
    EXPECT_EQ(c.image_type, type);
    EXPECT_EQ(c.quality, quality);
  }
}

std::vector<std::uint8_t> uniform(std::size_t n, std::array<std::uint8_t, 4> c) {
  std::vector<std::uint8_t> out(n * 4);
  for (std::size_t i = 0; i < n; ++i) std::copy(c.begin(), c.end(), out.begin() + i * 4);
  return out;
}

TEST(ClassifierFeatures, UnitScaleAndPremultiply) {
  EXPECT_EQ(byte_to_unit(0), 0.0f);
  EXPECT_EQ(byte_to_unit(1), 0.003921568859368563f);
  EXPECT_EQ(byte_to_unit(255), static_cast<float>(255 * 0.003921568859368563));
  const std::vector<std::uint8_t> in = {200, 100, 50, 128, 255, 255, 255, 0, 7, 8};
  EXPECT_EQ(premultiply_classifier_pixels(in), (std::vector<std::uint8_t>{100, 50, 25, 128, 0, 0, 0, 0, 7, 8}));
  EXPECT_TRUE(premultiply_classifier_pixels({}).empty());
}

TEST(ClassifierFeatures, BlurSinglePixelAndCorners) {
  auto img = uniform(25, {0, 0, 0, 77});
  img[(2 * 5 + 2) * 4 + 1] = 255;
  const auto out = blur_classifier_pixels(5, 5, img);
  // 255 times the kernel weight times the normaliser, plus 0.5, truncated.
  EXPECT_EQ(out[(2 * 5 + 2) * 4 + 1], 72);  // 72.20
  EXPECT_EQ(out[(2 * 5 + 3) * 4 + 1], 30);  // 29.68
  EXPECT_EQ(out[(1 * 5 + 3) * 4 + 1], 12);  // 12.20
  EXPECT_EQ(out[(0 * 5 + 2) * 4 + 1], 2);   // 2.06
  EXPECT_EQ(out[(2 * 5 + 2) * 4 + 3], 77);  // alpha is never blurred
  // At a corner the outside repeats the edge: a uniform image stays uniform.
  const auto flat = blur_classifier_pixels(3, 2, uniform(6, {200, 9, 255, 1}));
  EXPECT_EQ(flat, uniform(6, {200, 9, 255, 1}));
  // A bright corner pixel is counted for every repeated tap: (0,0) sees it
  // at offsets (-2..0) x (-2..0), total weight 0.586446, 149.64 -> 150.
  auto corner = uniform(25, {0, 0, 0, 255});
  corner[0] = 255;
  EXPECT_EQ(blur_classifier_pixels(5, 5, corner)[0], 150);
}

TEST(ClassifierFeatures, GradientsMirrorAtTwoByTwo) {
  // Columns 0 and 1 differ by one unit in blue; rows are equal.
  const std::vector<std::uint8_t> img = {0, 0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 255, 255, 0, 0, 255};
  const auto rec = measure_classifier_gradients(2, 2, img, img, 2);
  const float d = byte_to_unit(255) * byte_to_unit(255);
  for (float g : rec.gradient) EXPECT_FLOAT_EQ(g, 2 * d);  // right and left both pick the other column
  EXPECT_FLOAT_EQ(rec.gradient_energy, 2 * d);
  // Laplacian: u - 0.25 * (2 * other + 2 * u) = 0.5 * (u - other) in blue.
  for (float l : rec.laplacian) EXPECT_FLOAT_EQ(l, 0.25f * d);
  const auto edges = measure_classifier_edges(2, 2, img);
  EXPECT_EQ(edges.outer, 0.0f);
  EXPECT_EQ(edges.inner, 0.0f);
  EXPECT_EQ(edges.central, 0.0f);
}

TEST(ClassifierFeatures, EdgeProfiles) {
  const auto line = [](std::array<float, 6> grey) {
    std::array<float, 24> s{};
    for (int k = 0; k < 6; ++k) s[k * 4] = s[k * 4 + 1] = s[k * 4 + 2] = grey[k], s[k * 4 + 3] = 1;
    return s;
  };
  std::array<float, 5> out;
  EXPECT_TRUE(sample_classifier_edge(line({0, 0, 0, 1, 1, 1}), 0.1f, out));
  EXPECT_FLOAT_EQ(out[2], 1.0f);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_TRUE(sample_classifier_edge(line({1, 1, 1, 0, 0, 0}), 0.1f, out));  // falling steps are turned round
  EXPECT_FLOAT_EQ(out[2], 1.0f);
  // A step against the direction cuts the side off: x1 = x0 = 0.
  EXPECT_TRUE(sample_classifier_edge(line({0, 0.5f, 0.4f, 1, 1, 1}), 0.1f, out));
  EXPECT_FLOAT_EQ(out[2], 1.0f);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.0f);
  // A larger side step, and a step at the threshold, are no edges.
  EXPECT_FALSE(sample_classifier_edge(line({0, 0, 0.2f, 0.4f, 1, 1}), 0.1f, out));
  EXPECT_FLOAT_EQ(out[3], 0.6f);
  EXPECT_FALSE(sample_classifier_edge(line({0, 0, 0, 0.05f, 0.05f, 0.05f}), 0.1f, out));
  // Two equal halves: the profile shares the step.
  EXPECT_TRUE(sample_classifier_edge(line({0, 0, 0.25f, 0.5f, 0.5f, 0.5f}), 0.1f, out));
  EXPECT_FLOAT_EQ(out[1], 0.5f);
  EXPECT_FLOAT_EQ(out[2], 0.5f);
}

TEST(ClassifierFeatures, EdgesOfAVerticalStep) {
  const std::size_t w = 10, h = 10;
  std::vector<std::uint8_t> img(w * h * 4);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      std::uint8_t* p = &img[(y * w + x) * 4];
      p[0] = p[1] = p[2] = x >= 5 ? 255 : 0;
      p[3] = 255;
    }
  const auto e = measure_classifier_edges(w, h, img);
  EXPECT_EQ(e.outer, 0.0f);
  EXPECT_EQ(e.inner, 0.0f);
  EXPECT_FLOAT_EQ(e.central, 1.0f);
  // Width 5 is too narrow to sample at all.
  std::vector<std::uint8_t> narrow(5 * 10 * 4);
  for (std::size_t i = 0; i < narrow.size(); i += 4) narrow[i] = (i / 4) % 5 >= 2 ? 255 : 0;
  EXPECT_EQ(measure_classifier_edges(5, 10, narrow).central, 0.0f);
}

TEST(ClassifierFeatures, Regions) {
  // 4 x 2: region 0 is the left half in one colour A, region 1 the right
  // half in B and C whose blues differ by 0.2; columns 1 and 2 are boundary.
  const std::array<std::uint8_t, 4> A = {10, 20, 30, 255}, B = {102, 0, 0, 255}, C = {153, 0, 0, 255};
  std::vector<std::uint8_t> img;
  for (const auto& p : {A, A, B, C, A, A, C, B}) img.insert(img.end(), p.begin(), p.end());
  const std::vector<std::int32_t> labels = {0, 0, 1, 1, 0, 0, 1, 1}, counts = {4, 4};
  std::vector<float> sums(8, 0.0f);
  for (std::size_t i = 0; i < 8; ++i)
    for (int c = 0; c < 4; ++c) sums[labels[i] * 4 + c] += byte_to_unit(img[i * 4 + c]);
  const std::vector<std::uint8_t> mask = {0, 2, 2, 0, 0, 2, 2, 0};
  const auto r = measure_classifier_regions(4, 2, img, {labels, counts, sums}, mask);
  const float e = 0.1f * 0.1f;  // each pixel of region 1 is 0.1 from its mean
  EXPECT_NEAR(r[0], 0.5, 1e-6);
  EXPECT_NEAR(r[1], e / 2, 1e-7);  // 4 e over 8 pixels
  EXPECT_NEAR(r[2], e / 2, 1e-7);
  EXPECT_NEAR(r[3], e / 2, 1e-7);
  EXPECT_EQ(r[4], 8.0f);
  EXPECT_EQ(r[5], 2.0f);
  EXPECT_EQ(r[6], 0.25f);
  EXPECT_FLOAT_EQ(r[7], static_cast<float>(2 / std::sqrt(8.0)));
  EXPECT_EQ(r[8], 3.0f);
  // One region, no boundary: the share is 0.
  const std::vector<std::int32_t> one(8, 0), one_count = {8};
  std::vector<float> one_sums(4, 0.0f);
  for (std::size_t i = 0; i < 8; ++i)
    for (int c = 0; c < 4; ++c) one_sums[c] += byte_to_unit(img[i * 4 + c]);
  EXPECT_EQ(measure_classifier_regions(4, 2, img, {one, one_count, one_sums}, std::vector<std::uint8_t>(8))[0], 0.0f);
  EXPECT_THROW(measure_classifier_regions(4, 2, img, {labels, one_count, one_sums}, mask), BrokenInvariant);
}

TEST(ClassifierFeatures, RegionsCountDistinctColoursOfEveryByte) {
  // Colours that share their blue and green bytes across many red and alpha
  // values, and colours equal but for one byte of any channel: a count that
  // mixed up the channels or carried marks from one red, alpha pair to the
  // next would be off. The reference is a plain set of whole colours.
  constexpr std::uint64_t w = 32, h = 24;
  std::vector<std::uint8_t> img(w * h * 4);
  std::set<std::uint32_t> colours;
  for (std::size_t i = 0; i < w * h; ++i) {
    std::uint8_t* p = &img[i * 4];
    p[0] = static_cast<std::uint8_t>(i % 3 == 0 ? 7 : i % 5);
    p[1] = static_cast<std::uint8_t>(i % 7 == 0 ? 255 : 9);
    p[2] = static_cast<std::uint8_t>((i / 11) * 37);
    p[3] = static_cast<std::uint8_t>(i % 2 == 0 ? 255 : (i / 13) % 4);
    colours.insert(static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | std::uint32_t{p[3]} << 24);
  }
  const std::vector<std::int32_t> labels(w * h, 0), counts = {static_cast<std::int32_t>(w * h)};
  const std::vector<float> sums(4, 1.0f);
  const auto r = measure_classifier_regions(w, h, img, {labels, counts, sums}, std::vector<std::uint8_t>(w * h));
  ASSERT_GT(colours.size(), 100u);
  EXPECT_EQ(r[8], static_cast<float>(colours.size()));
}

TEST(ClassifierFeatures, PixelWeightsAndNeighbourhoods) {
  EXPECT_EQ(classifier_pixel_weight(255, 42, 0.0032), 0.0032);
  EXPECT_EQ(classifier_pixel_weight(0, 42, 0.0032), 1.0);
  EXPECT_DOUBLE_EQ(classifier_pixel_weight(3, 42, 0.0032), 1 - 126 / 255.0);
  const std::array<std::uint8_t, 4> corner = {8, 8, 8, 248}, inner = {40, 40, 40, 40};
  auto bins = peak_neighborhood_indices(corner);
  EXPECT_EQ(bins.size(), 2u * 2 * 2 * 2);
  EXPECT_NE(std::find(bins.begin(), bins.end(), (0u | 0u << 4 | 0u << 8 | 15u << 12)), bins.end());
  EXPECT_EQ(peak_neighborhood_indices(inner).size(), 81u);
}

TEST(ClassifierFeatures, ColoursOfTwoPeaksAndALine) {
  // 8 pixels at P, 7 at Q and one M in between, away from both
  // neighbourhoods but on the line from P to Q.
  const std::array<std::uint8_t, 4> P = {8, 8, 8, 248}, Q = {248, 8, 8, 248}, M = {128, 8, 8, 248};
  std::vector<std::uint8_t> img;
  for (int i = 0; i < 16; ++i) {
    const auto& c = i < 8 ? P : i < 15 ? Q : M;
    img.insert(img.end(), c.begin(), c.end());
  }
  std::size_t touched_seen = 0;
  const PeakFinder finder = [&](std::span<const double> hist, std::uint32_t bins, bool full,
                                std::span<const std::uint32_t> touched) {
    EXPECT_EQ(hist.size(), 65536u);
    EXPECT_EQ(bins, 16u);
    EXPECT_TRUE(full);
    touched_seen = touched.size();
    return HistogramPeaks{{8, 8, 8, 248, 248, 8, 8, 248}, {8, 7}};
  };
  const auto rec = measure_classifier_colors(4, 4, img, std::vector<std::uint8_t>(16), 42, 0.0032, finder);
  EXPECT_EQ(touched_seen, 3u);
  EXPECT_EQ(rec.contrast.size(), 16u);
  EXPECT_FLOAT_EQ(rec.values[3], 1 / 16.0f);  // M outside the peak bins
  EXPECT_FLOAT_EQ(rec.values[4], 1 / 16.0f);  // and outside their neighbourhoods
  EXPECT_EQ(rec.values[5], 0.0f);             // but on the line between them
}

TEST(ClassifierFeatures, ColoursOfAFlatImage) {
  const auto img = uniform(9, {0x18, 0x28, 0x38, 0xF8});
  const PeakFinder finder = [](std::span<const double>, std::uint32_t, bool, std::span<const std::uint32_t>) {
    return HistogramPeaks{{0x18, 0x28, 0x38, 0xF8}, {9}};
  };
  const auto rec = measure_classifier_colors(3, 3, img, std::vector<std::uint8_t>(9), 42, 0.0032, finder);
  // Only the starting second moment remains (the cluster mean is 1/9 of a
  // single-precision sum, so the residuals are zero up to rounding).
  EXPECT_NEAR(rec.values[1], 0.000001f / 9, 1e-12);
  EXPECT_NEAR(rec.values[2], 0.0f, 1e-24);
  EXPECT_FLOAT_EQ(rec.values[0], -3.0f);
  EXPECT_EQ(rec.values[3], 0.0f);
  EXPECT_EQ(rec.values[4], 0.0f);
  EXPECT_EQ(rec.values[5], 0.0f);
  // Without any peak every pixel joins the colour (0, 0, 0, 0).
  const PeakFinder none = [](std::span<const double>, std::uint32_t, bool, std::span<const std::uint32_t>) {
    return HistogramPeaks{};
  };
  const auto empty = measure_classifier_colors(3, 3, img, std::vector<std::uint8_t>(9), 42, 0.0032, none);
  EXPECT_EQ(empty.values[3], 1.0f);
}

// The passes share a large image out over threads in bands of rows; every
// result must be the one a single thread gives, bit for bit. The image is
// wide, so that the edge pass has several bands and each pass several
// chunks, and it is noisy blocks of twelve colours, so that edges, nearest
// peaks and sums differ from row to row: a band added out of order, or a
// row given to the wrong place, changes the low bits of a sum.
TEST(ClassifierFeatures, ThreadCountsGiveTheSameMeasurements) {
  const std::uint64_t w = 2000, h = 300;
  std::mt19937 rng(3);
  std::vector<std::array<std::uint8_t, 4>> colours(12);
  for (auto& c : colours)
    c = {std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng() | 128)};
  std::vector<std::uint8_t> img;
  img.reserve(w * h * 4);
  for (std::uint64_t y = 0; y < h; ++y) {
    for (std::uint64_t x = 0; x < w; ++x) {
      const auto& c = colours[(x / 7 + 3 * (y / 5) + (x * y) % 3) % colours.size()];
      for (int k = 0; k < 4; ++k)
        img.push_back(static_cast<std::uint8_t>(std::clamp<int>(c[k] + int(rng() % 31) - 15, 0, 255)));
    }
  }
  std::vector<std::uint8_t> contrast(w * h);
  for (auto& c : contrast) c = static_cast<std::uint8_t>(rng());
  HistogramPeaks peaks;
  for (const auto& c : colours) {
    peaks.colors.insert(peaks.colors.end(), c.begin(), c.end());
    peaks.weights.push_back(1);
  }
  const PeakFinder finder = [&](std::span<const double>, std::uint32_t, bool, std::span<const std::uint32_t>) {
    return peaks;
  };

  struct Measured {
    std::vector<std::uint8_t> blurred;
    GradientRecord gradients;
    EdgeRecord edges;
    ColorRecord colours;
  };
  const auto measure = [&](std::uint32_t threads) {
    Measured m;
    m.blurred = blur_classifier_pixels(w, h, img, threads);
    m.gradients = measure_classifier_gradients(w, h, img, m.blurred, w, threads);
    m.edges = measure_classifier_edges(w, h, img, threads);
    m.colours = measure_classifier_colors(w, h, img, contrast, 42, 0.0032, finder, threads);
    return m;
  };
  const Measured one = measure(1);
  ASSERT_GT(one.edges.central, 0.0f);
  for (const std::uint32_t threads : {2u, 8u}) {
    const Measured m = measure(threads);
    EXPECT_EQ(m.blurred, one.blurred) << threads << " threads";
    EXPECT_EQ(m.gradients.gradient, one.gradients.gradient) << threads << " threads";
    EXPECT_EQ(m.gradients.laplacian, one.gradients.laplacian) << threads << " threads";
    EXPECT_EQ(m.gradients.gradient_energy, one.gradients.gradient_energy) << threads << " threads";
    EXPECT_EQ(m.gradients.laplacian_energy, one.gradients.laplacian_energy) << threads << " threads";
    EXPECT_EQ(m.edges.outer, one.edges.outer) << threads << " threads";
    EXPECT_EQ(m.edges.inner, one.edges.inner) << threads << " threads";
    EXPECT_EQ(m.edges.central, one.edges.central) << threads << " threads";
    EXPECT_EQ(m.colours.values, one.colours.values) << threads << " threads";
  }
}

}  // namespace
}  // namespace quillory
