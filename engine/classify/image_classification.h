#pragma once
// The image classifier: 20 single-precision features measured on the working
// image and a fixed decision tree that names the image class (photograph,
// anti-aliased artwork, flat artwork) and an input quality.
//
// The segmentation, the boundary mask of its labels, the per-pixel contrast
// and the histogram peak search belong to the palette and segmentation
// modules; the measurements here take their results as inputs.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/palette/palette.h"

namespace quillory::image_classification {

// Channel byte on the 0..1 scale (the palette's unit table).
inline float byte_to_unit(std::uint8_t b) { return palette::byte_to_unit()[b]; }

// The passes below that take `threads` share large images out over that
// many threads (0: one per hardware thread); their results are the same for
// every count.

// Premultiplies B, G and R of every whole pixel by its alpha; bytes after the
// last whole pixel are copied as they are.
std::vector<std::uint8_t> premultiply_classifier_pixels(std::span<const std::uint8_t> bytes, std::uint32_t threads = 0);

// 5 x 5 Gaussian blur (sigma 0.75) of B, G and R with repeated edges; alpha is copied.
std::vector<std::uint8_t> blur_classifier_pixels(std::uint64_t width, std::uint64_t height,
                                                 std::span<const std::uint8_t> bytes, std::uint32_t threads = 0);

// Squared distance of the unit colours of the pixels at byte offsets i and j.
float byte_pixel_distance(std::span<const std::uint8_t> bytes, std::size_t i, std::size_t j);

struct GradientRecord {
  std::vector<float> gradient;   // one per working pixel, row-major
  std::vector<float> laplacian;  // likewise, measured on the blurred source
  float gradient_energy = 0;
  float laplacian_energy = 0;
};

GradientRecord measure_classifier_gradients(std::uint64_t width, std::uint64_t height,
                                            std::span<const std::uint8_t> working,
                                            std::span<const std::uint8_t> blurred, std::uint64_t blurred_width,
                                            std::uint32_t threads = 0);

// The normalised step profile of a line of six pixels (24 unit channels);
// true when its central step is above the threshold and the largest step.
bool sample_classifier_edge(std::span<const float, 24> samples, float threshold, std::array<float, 5>& out);

struct EdgeRecord {
  float outer = 0;
  float inner = 0;
  float central = 0;
};

EdgeRecord measure_classifier_edges(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> working,
                                    std::uint32_t threads = 0);

// What the region features read of the classifier pass's segmentation.
struct ClassifierSegmentation {
  std::span<const std::int32_t> labels;  // one per working pixel
  std::span<const std::int32_t> counts;  // one per region
  std::span<const float> sums;           // B, G, R, A unit sums per region
};

// Features 5 to 13, in order.
using RegionRecord = std::array<float, 9>;

// boundary_mask: one byte per pixel, non-zero at region boundaries.
RegionRecord measure_classifier_regions(std::uint64_t width, std::uint64_t height,
                                        std::span<const std::uint8_t> working,
                                        const ClassifierSegmentation& segmentation,
                                        std::span<const std::uint8_t> boundary_mask);

// The peak search over a 16-level BGRA histogram (palette's
// detect_histogram_peaks_touched in the pipeline).
using PeakFinder = std::function<HistogramPeaks(std::span<const double> histogram, std::uint32_t bins,
                                                bool full_neighbourhood, std::span<const std::uint32_t> touched)>;

struct ColorRecord {
  std::vector<std::uint8_t> contrast;  // the per-pixel contrast the weights came from
  std::array<float, 6> values{};       // features 14 to 19
};

// The weight of a pixel of the given contrast byte.
double classifier_pixel_weight(std::uint8_t contrast, double edge_scale, double edge_floor);

// contrast: one byte per working pixel (the palette measurement's contrast).
ColorRecord measure_classifier_colors(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> working,
                                      std::vector<std::uint8_t> contrast, double edge_scale, double edge_floor,
                                      const PeakFinder& find_peaks, std::uint32_t threads = 0);

// The histogram bins whose levels lie within one level of the peak's.
std::vector<std::uint32_t> peak_neighborhood_indices(std::span<const std::uint8_t, 4> peak);

inline constexpr std::size_t kFeatureCount = 20;

struct ImageClass {
  std::string_view label;       // the leaf text
  std::uint8_t image_type = 0;  // 0 photograph, 1 anti-aliased artwork, 2 flat artwork
  std::uint8_t quality = 0;     // 0 to 2
};

// Walks the built-in decision tree over the features and the file extension.
ImageClass classify_image_features(std::span<const float> features, std::string_view extension);

}  // namespace quillory::image_classification
