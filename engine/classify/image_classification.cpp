/*
 * Reduces BGRA rasters to the numbers an image class is decided from, and walks the decision tree
 * that names the class. Two passes prepare pixels by premultiplying and blurring; the measuring
 * passes then each turn a working image into a record and do not depend on one another's results.
 * Threads fill only separate pixels or rows, and order-dependent float sums are added up
 * afterwards on the calling thread. classify_image_features takes a plain feature array, not the
 * records, and builds its tree from embedded text on the first call.
 */
#include "engine/classify/image_classification.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>

#include "engine/core/broken_invariant.h"
#include "engine/core/numeric.h"
#include "engine/core/prepared_image.h"
#include "engine/core/text_fields.h"
#include "engine/core/work_pool.h"
#include "quillory_embedded.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quillory::image_classification {
namespace {

constexpr double kInv255 = 0.00392156862745098;

// Pixels per thread at the least: below this a pass is over before a
// thread has started.
constexpr std::size_t kPixelsPerChunk = 65536;

// Turns the pixel minimum into whole rows: width 1000 gives 65 rows, and width 100000 gives 1
// because the quotient is 0. The width must not be zero, so callers test the image size before
// they come here.
std::size_t rows_per_chunk(std::size_t width) { return std::max<std::size_t>(1, kPixelsPerChunk / width); }

const std::array<float, 256>& unit_table() { return palette::byte_to_unit(); }

struct BlurKernel {
  double weights[5][5];
  double normaliser;
};

const BlurKernel& blur_kernel() {
  static const BlurKernel kernel = [] {
    // Indexed by (|dx|, |dy|): a sampled Gaussian of sigma 0.75.
    constexpr double by_distance[3][3] = {
        {0.2829421210522584, 0.11632098012596978, 0.008082383139557652},
        {0.11632098012596978, 0.04782098764291498, 0.0033227671339861897},
        {0.008082383139557652, 0.0033227671339861897, 0.00023087732448864447},
    };
    BlurKernel k{};
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x) k.weights[y][x] = by_distance[std::abs(x - 2)][std::abs(y - 2)];
    // The 25 weights add up to about 0.999345 and this is the reciprocal of that sum, so a flat
    // area keeps its value through the blur. A change to the weights needs a new value here.
    k.normaliser = 1.0006552934646606;
    return k;
  }();
  return kernel;
}

// a[x] = single(a[x] + p[x] * weight) for every x: the same IEEE operations
// per element, two or four elements at a time where SSE2 is there.
void blur_tap(float* a, const double* p, double weight, std::size_t n) {
  // x is shared by both loops: the vector loop stops at the last full group of four and the scalar
  // loop finishes the rest. Sums are formed in double and narrowed after each tap in both, so an
  // element's result does not depend on which loop handled it.
  std::size_t x = 0;
#ifdef __SSE2__
  const __m128d wv = _mm_set1_pd(weight);
  for (; x + 4 <= n; x += 4) {
    const __m128 acc = _mm_loadu_ps(a + x);
    const __m128d lo = _mm_add_pd(_mm_cvtps_pd(acc), _mm_mul_pd(_mm_loadu_pd(p + x), wv));
    const __m128d hi = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(acc, acc)), _mm_mul_pd(_mm_loadu_pd(p + x + 2), wv));
    _mm_storeu_ps(a + x, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
  }
#endif
  for (; x < n; ++x) a[x] = static_cast<float>(static_cast<double>(a[x]) + p[x] * weight);
}

// Repeats the edge for positions outside 0 .. size - 1. With size 10, the five rows around row 0
// become 0, 0, 0, 1, 2 and those around row 9 become 7, 8, 9, 9, 9. size must not be zero, since
// size - 1 would wrap.
std::size_t clamp_index(std::int64_t v, std::uint64_t size) {
  if (v < 0) return 0;
  if (static_cast<std::uint64_t>(v) >= size) return static_cast<std::size_t>(size - 1);
  return static_cast<std::size_t>(v);
}

// Keeps the top four bits of each channel and packs them with B lowest and A highest, which gives
// 65536 bins. The bytes 255, 128, 64, 255 have levels 15, 8, 4, 15 and land in bin 0xF48F.
// peak_neighborhood_indices packs its levels the same way, and the two must stay in step.
std::uint32_t histogram_bin(const std::uint8_t* p) {
  return static_cast<std::uint32_t>((p[0] >> 4) | (p[1] & 0xF0) | ((p[2] & 0xF0) << 4) | ((p[3] & 0xF0) << 8));
}

double histogram_total(const std::vector<double>& h) {
  double sum = 0;
  for (double v : h) sum += v;
  return sum;
}

// The decision tree, read once from its embedded table.
struct TreeNode {
  // A feature node uses feature_index and threshold, an extension node uses literal. child[0] is
  // followed when the node's test holds and child[1] when it does not.
  enum Kind { feature, extension } kind;
  std::size_t feature_index = 0;
  double threshold = 0;
  std::string literal;
  // A child is a node number (1-based) or a leaf label.
  std::variant<std::size_t, std::string> child[2];
};

using text_fields::split;

// The complete set of labels a leaf may carry. classify_image_features derives the type from the
// start of the label and the quality from its last character, so a new label must begin and end in
// a way that code understands.
bool is_leaf_label(std::string_view s) {
  return s == "photo 1" || s == "logo_aa 0" || s == "logo_aa 1" || s == "logo_aa 2" || s == "logo 2";
}

// Each non-empty line has five fields split by '|': node number, test, literal or threshold, child
// when the test holds, child when it does not. A throw while parsing leaves the static
// uninitialised, so the next call parses again.
const std::vector<TreeNode>& class_tree() {
  static const std::vector<TreeNode> tree = [] {
    const auto broken = [](const std::string& line) {
      return BrokenInvariant("the built-in image class tree does not parse at: " + line);
    };
    std::vector<TreeNode> nodes;
    for (std::string_view line : split(embedded::image_class_tree_txt(), '\n')) {
      if (line.empty()) continue;
      const auto f = split(line, '|');
      if (f.size() != 5) throw broken(std::string(line));
      std::size_t id = 0;
      // Node numbers must run 1, 2, 3 in line order, because a node is later found by its
      // position, at number - 1.
      if (std::from_chars(f[0].data(), f[0].data() + f[0].size(), id).ec != std::errc{} || id != nodes.size() + 1)
        throw broken(std::string(line));
      TreeNode node{};
      if (f[1] == "extension") {
        node.kind = TreeNode::extension;
        node.literal = std::string(f[2]);
      } else if (f[1].starts_with("feature ")) {
        node.kind = TreeNode::feature;
        const auto idx = f[1].substr(8);
        if (std::from_chars(idx.data(), idx.data() + idx.size(), node.feature_index).ec != std::errc{} ||
            node.feature_index >= kFeatureCount ||
            std::from_chars(f[2].data(), f[2].data() + f[2].size(), node.threshold).ec != std::errc{})
          throw broken(std::string(line));
      } else {
        throw broken(std::string(line));
      }
      for (int c = 0; c < 2; ++c) {
        const auto text = f[3 + c];
        std::size_t target = 0;
        // A child node must have a higher number than its parent. This rules out cycles, so every
        // walk down the tree ends at a leaf.
        if (text.starts_with("node ") &&
            std::from_chars(text.data() + 5, text.data() + text.size(), target).ec == std::errc{} && target > id) {
          node.child[c] = target;
        } else if (is_leaf_label(text)) {
          node.child[c] = std::string(text);
        } else {
          throw broken(std::string(line));
        }
      }
      nodes.push_back(std::move(node));
    }
    // Children point forward, so whether a target exists can only be checked once all lines are
    // read.
    for (const auto& n : nodes)
      for (const auto& c : n.child)
        if (const auto* t = std::get_if<std::size_t>(&c); t && *t > nodes.size())
          throw BrokenInvariant("the built-in image class tree refers to a missing node");
    if (nodes.empty()) throw BrokenInvariant("the built-in image class tree is empty");
    return nodes;
  }();
  return tree;
}

}  // namespace

std::vector<std::uint8_t> premultiply_classifier_pixels(std::span<const std::uint8_t> bytes, std::uint32_t threads) {
  // The copy supplies the alpha bytes and any tail shorter than a pixel; the loop overwrites only
  // B, G and R, each computed from the untouched source.
  std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
  WorkPool::chunks(bytes.size() / 4, kPixelsPerChunk, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = 4 * begin; i < 4 * end; i += 4) {
      const double a = bytes[i + 3] * kInv255;
      // The product is cut off, not rounded: 201 at alpha 128 is about 100.9 and becomes 100.
      for (std::size_t c = 0; c < 3; ++c)
        out[i + c] = static_cast<std::uint8_t>(std::trunc(std::min(255.0, std::max(0.0, bytes[i + c] * a))));
    }
  });
  return out;
}

std::vector<std::uint8_t> blur_classifier_pixels(std::uint64_t width, std::uint64_t height,
                                                 std::span<const std::uint8_t> bytes, std::uint32_t threads) {
  std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
  // An empty image returns its bytes unchanged, before the size check and before rows_per_chunk
  // divides by the width.
  if (width < 1 || height < 1) return out;
  prepared_image::checked_pixel_count(width, height, bytes.size());
  const BlurKernel& k = blur_kernel();
  const std::size_t w = static_cast<std::size_t>(width);
  // Every output row reads only the source: bands of rows on any thread.
  WorkPool::chunks(
      static_cast<std::size_t>(height), rows_per_chunk(w), threads, [&](std::size_t first, std::size_t last) {
        // One channel of one source row, with the two edge values repeated on
        // each side, so that every tap reads padded[x + kx].
        std::vector<double> padded[5];
        for (auto& p : padded) p.resize(w + 4);
        std::vector<float> acc(w);
        for (std::size_t y = first; y < last; ++y) {
          std::size_t rows[5];
          // Near the top and bottom several of the five entries name the same row. That row is
          // then simply loaded more than once.
          for (int i = 0; i < 5; ++i) rows[i] = clamp_index(static_cast<std::int64_t>(y) - 2 + i, height);
          for (int c = 0; c < 3; ++c) {
            for (int ky = 0; ky < 5; ++ky) {
              // Starts at channel c of the row, so that a stride of four bytes stays in that
              // channel.
              const std::uint8_t* row = &bytes[rows[ky] * w * 4 + c];
              double* p = padded[ky].data();
              for (std::size_t x = 0; x < w; ++x) p[x + 2] = row[x * 4];
              p[0] = p[1] = p[2];
              p[w + 2] = p[w + 3] = p[w + 1];
            }
            // Taps in row-major kernel order for every pixel of the row at once;
            // each pixel's running sum is rounded to single precision after every tap.
            std::fill(acc.begin(), acc.end(), 0.0f);
            for (int ky = 0; ky < 5; ++ky)
              for (int kx = 0; kx < 5; ++kx) {
                const double weight = k.weights[ky][kx];
                // The shift by kx lines element x up with source column x + kx - 2. With kx at
                // most 4, the last read is at w + 3, the end of the padded row.
                const double* p = padded[ky].data() + kx;
                blur_tap(acc.data(), p, weight, w);
              }
            std::uint8_t* o = &out[y * w * 4 + c];
            for (std::size_t x = 0; x < w; ++x) {
              // Narrowed to single precision before the half is added, so the rounding below works
              // on the float value; 100.5 becomes 101 and 100.25 stays 100.
              const float v = static_cast<float>(static_cast<double>(acc[x]) * k.normaliser);
              o[x * 4] =
                  static_cast<std::uint8_t>(std::trunc(std::min(255.0, std::max(0.0, static_cast<double>(v) + 0.5))));
            }
          }
        }
      });
  return out;
}

// i and j are byte offsets, four times the pixel number. Alpha counts like a colour channel, so
// the result runs from 0 to 4; opaque black against opaque white gives 3.
float byte_pixel_distance(std::span<const std::uint8_t> bytes, std::size_t i, std::size_t j) {
  check_invariant(i + 4 <= bytes.size() && j + 4 <= bytes.size(), "pixel offsets inside the raster");
  const auto& u = unit_table();
  float sum = 0;
  for (int c = 0; c < 4; ++c) {
    const float d = u[bytes[i + c]] - u[bytes[j + c]];
    sum += d * d;
  }
  return sum;
}

GradientRecord measure_classifier_gradients(std::uint64_t width, std::uint64_t height,
                                            std::span<const std::uint8_t> working,
                                            std::span<const std::uint8_t> blurred, std::uint64_t blurred_width,
                                            std::uint32_t threads) {
  const std::size_t n = prepared_image::checked_pixel_count(width, height, working.size());
  check_invariant(width >= 2 && height >= 2, "gradients need at least 2 x 2 pixels");
  // width is at least 2 here, so requiring blurred_width to reach it first also keeps the
  // divisions that follow from dividing by zero. The blurred raster may be larger than the working
  // one; both are read from the same top left corner, each with its own row length.
  check_invariant(blurred_width >= width && blurred.size() / 4 / blurred_width >= height &&
                      blurred.size() % (4 * blurred_width) == 0,
                  "the blurred source covers the working image");
  const auto& u = unit_table();
  const std::size_t w = static_cast<std::size_t>(width), bw = static_cast<std::size_t>(blurred_width);
  GradientRecord rec{std::vector<float>(n), std::vector<float>(n), 0, 0};
  // Per pixel on any thread; the energies are summed afterwards in pixel order.
  WorkPool::chunks(
      static_cast<std::size_t>(height), rows_per_chunk(w), threads, [&](std::size_t first, std::size_t last) {
        for (std::size_t y = first; y < last; ++y) {
          // At a border the missing neighbour is replaced by the one on the opposite side, which
          // then counts twice: in row 0 both up and down are row 1. This is why at least two rows
          // and two columns are required.
          const std::size_t down = y + 1 == height ? y - 1 : y + 1;
          const std::size_t up = y == 0 ? 1 : y - 1;
          for (std::size_t x = 0; x < w; ++x) {
            const std::size_t right = x + 1 == w ? x - 1 : x + 1;
            const std::size_t left = x == 0 ? 1 : x - 1;
            const std::size_t at = (y * w + x) * 4;
            float g = byte_pixel_distance(working, at, (y * w + right) * 4);
            g += byte_pixel_distance(working, at, (y * w + left) * 4);
            g += byte_pixel_distance(working, at, (down * w + x) * 4);
            g += byte_pixel_distance(working, at, (up * w + x) * 4);
            const auto b = [&](std::size_t xx, std::size_t yy, int c) { return u[blurred[(yy * bw + xx) * 4 + c]]; };
            float l = 0;
            for (int c = 0; c < 4; ++c) {
              // The centre minus the mean of its four neighbours. A centre of 1.0 among neighbours
              // of 0.5 gives 0.5 and adds 0.25 to the pixel's value.
              const float r = b(x, y, c) - 0.25f * (((b(right, y, c) + b(left, y, c)) + b(x, down, c)) + b(x, up, c));
              l += r * r;
            }
            rec.gradient[y * w + x] = g;
            rec.laplacian[y * w + x] = l;
          }
        }
      });
  // Float addition depends on its order, so these sums run over the finished arrays on one thread;
  // adding inside the chunks would let the thread count change the result.
  float g_sum = 0, l_sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const float g = rec.gradient[i], l = rec.laplacian[i];
    g_sum += g * g;
    l_sum += l * l;
  }
  const float area = static_cast<float>(width * height);
  // The root mean square over the image. The per-pixel values are sums of squares already and are
  // squared once more here.
  rec.gradient_energy = std::sqrt(g_sum / area);
  rec.laplacian_energy = std::sqrt(l_sum / area);
  return rec;
}

namespace {

// The grouping is part of the result: adding the three products in another order can round
// differently and move a step across the edge threshold.
double unit_luma(float b, float g, float r) {
  return 0.11 * static_cast<double>(b) + (0.3 * static_cast<double>(r) + 0.59 * static_cast<double>(g));
}

// The profile of six lumas; with `only_edges`, out is filled only when the
// line is an edge (callers that ignore other lines skip the division).
[[gnu::always_inline]] inline bool edge_profile(const double* luma, float threshold, std::array<float, 5>& out,
                                                bool only_edges = false) {
  float d[5];
  for (int k = 0; k < 5; ++k) d[k] = static_cast<float>(luma[k + 1] - luma[k]);
  // Flips a falling line so that the central step is never negative; dark to light and light to
  // dark then share one code path.
  if (d[2] < 0.0f)
    for (float& v : d) v = -v;
  // Steps count only while they run on from the centre in its direction. For steps 0.1, -0.05,
  // 0.5, 0.2, 0.1 the second is dropped and the first with it, the sum is 0.8, and the profile is
  // 0, 0, 0.625, 0.25, 0.125.
  const float x1 = d[1] >= 0 ? d[1] : 0.0f;
  const float x0 = d[1] >= 0 && d[0] >= 0 ? d[0] : 0.0f;
  const float x3 = d[3] >= 0 ? d[3] : 0.0f;
  const float x4 = d[3] >= 0 && d[4] >= 0 ? d[4] : 0.0f;
  // The exact comparison works because max returns one of its own arguments. A side step equal to
  // the central one still leaves the line an edge, but a central step equal to the threshold does
  // not.
  const bool edge = threshold < d[2] && d[2] == std::max({x0, x1, d[2], x3, x4});
  if (only_edges && !edge) return false;
  const float sum = (((x1 + x0) + d[2]) + x3) + x4;
  const double inv = 1.0f / sum;
  const float steps[5] = {x0, x1, d[2], x3, x4};
  for (int k = 0; k < 5; ++k) out[k] = static_cast<float>(steps[k] * inv);
  return edge;
}

}  // namespace

bool sample_classifier_edge(std::span<const float, 24> s, float threshold, std::array<float, 5>& out) {
  double luma[6];
  for (int k = 0; k < 6; ++k) luma[k] = unit_luma(s[k * 4], s[k * 4 + 1], s[k * 4 + 2]);
  return edge_profile(luma, threshold, out);
}

EdgeRecord measure_classifier_edges(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> working,
                                    std::uint32_t threads) {
  prepared_image::checked_pixel_count(width, height, working.size());
  // A line spans six pixels, so a smaller image holds none in at least one direction and the
  // record stays all zero.
  if (width < 6 || height < 6) return {};
  const auto& u = unit_table();
  const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  // Compared with a luma step on the 0..1 scale, so an edge has to change by more than a tenth
  // between its two middle pixels.
  const float threshold = 0.1f;
  // The lines centred on rows 2 .. h - 4. Each row's edge profiles are found
  // on any thread, a band of rows at a time, and added up afterwards row
  // after row in the order one pass over the image meets them.
  const std::size_t first_row = 2, end_row = h - 3;
  // A band's profiles are kept until they are added: at most two per
  // pixel of a band of some 260 thousand pixels.
  const std::size_t band_rows = std::max<std::size_t>(1, 4 * kPixelsPerChunk / w);
  // One list per row of a band, reused from band to band. A short image gets only as many lists as
  // it has centre rows.
  std::vector<std::vector<std::array<float, 5>>> found(std::min(band_rows, end_row - first_row));
  // band is the first row of the whole band and only locates the slot in found; begin and end
  // bound the rows this call handles. Concurrent calls get separate rows and so never touch the
  // same list.
  const auto profile_rows = [&](std::size_t band, std::size_t begin, std::size_t end) {
    // The luma of a pixel depends on its bytes alone: computed once per
    // pixel, for the six rows a vertical line spans (row r in slot r % 6).
    std::vector<double> rows(6 * w);
    const auto luma_row = [&](std::size_t y) { return &rows[(y % 6) * w]; };
    const auto fill_row = [&](std::size_t y) {
      double* l = luma_row(y);
      for (std::size_t x = 0; x < w; ++x) {
        const std::uint8_t* p = &working[(y * w + x) * 4];
        l[x] = unit_luma(u[p[0]], u[p[1]], u[p[2]]);
      }
    };
    // Loads the five rows the first centre row shares with the loop below, which adds row y + 3
    // each time. For begin 2 these are rows 0 to 4, then row 5 completes the window; at y = 3, row
    // 6 replaces row 0 in slot 0, which is no longer needed.
    for (std::size_t y = begin - 2; y < begin + 3; ++y) fill_row(y);
    std::array<float, 5> out;
    for (std::size_t y = begin; y < end; ++y) {
      fill_row(y + 3);
      std::vector<std::array<float, 5>>& edges = found[y - band];
      edges.clear();
      const double* column[6];
      for (int k = 0; k < 6; ++k) column[k] = luma_row(y - 2 + k);
      const double* row = luma_row(y);
      // The horizontal line covers x - 2 to x + 3, so x stops at w - 4; a width of 6 leaves only x
      // = 2.
      for (std::size_t x = 2; x + 4 <= w; ++x) {
        if (edge_profile(row + x - 2, threshold, out, true)) edges.push_back(out);
        const double vertical[6] = {column[0][x], column[1][x], column[2][x], column[3][x], column[4][x], column[5][x]};
        if (edge_profile(vertical, threshold, out, true)) edges.push_back(out);
      }
    }
  };
  std::unique_ptr<WorkPool> pool;
  std::uint64_t n = 0;
  float sums[5] = {0, 0, 0, 0, 0};
  for (std::size_t band = first_row; band < end_row; band += found.size()) {
    const std::size_t band_end = std::min(end_row, band + found.size());
    // A band below 131072 pixels is handled on the calling thread. Otherwise there is one chunk
    // per thread, but never more chunks than rows.
    const std::size_t chunks =
        (band_end - band) * w < 2 * kPixelsPerChunk
            ? 1
            : std::min<std::size_t>(threads == 0 ? WorkPool::hardware_threads() : threads, band_end - band);
    if (chunks < 2) {
      profile_rows(band, band, band_end);
    } else {
      // Created for the first band that needs it and kept for the later ones, so small images
      // start no pool threads.
      if (!pool) pool = std::make_unique<WorkPool>(threads);
      // begin and end count from the start of the band, so the band is added back to get image
      // rows.
      pool->run_chunks(band_end - band, chunks, [&](std::size_t, std::size_t begin, std::size_t end) {
        profile_rows(band, band + begin, band + end);
      });
    }
    for (std::size_t y = band; y < band_end; ++y) {
      for (const std::array<float, 5>& out : found[y - band]) {
        ++n;
        for (int k = 0; k < 5; ++k) sums[k] += out[k];
      }
    }
  }
  // Without edges the sums are already the zeros to return, and the division by n is avoided.
  if (n > 0) {
    const float inv = 1.0f / static_cast<float>(n);
    for (float& s : sums) s *= inv;
  }
  // Steps at equal distance from the centre are averaged in pairs, so the direction in which an
  // edge runs does not matter.
  return {0.5f * (sums[0] + sums[4]), 0.5f * (sums[1] + sums[3]), sums[2]};
}

RegionRecord measure_classifier_regions(std::uint64_t width, std::uint64_t height,
                                        std::span<const std::uint8_t> working, const ClassifierSegmentation& seg,
                                        std::span<const std::uint8_t> boundary_mask) {
  const std::size_t n = prepared_image::checked_pixel_count(width, height, working.size());
  const std::size_t regions = seg.counts.size();
  // These sizes are checked up front because the loops below index labels, mask and sums without
  // further tests.
  check_invariant(seg.labels.size() == n && boundary_mask.size() == n && seg.sums.size() == regions * 4,
                  "the classifier segmentation matches the working image");
  const auto& u = unit_table();
  std::vector<float> means(regions * 4);
  for (std::size_t r = 0; r < regions; ++r) {
    const float inv = 1.0f / static_cast<float>(seg.counts[r]);
    for (int c = 0; c < 4; ++c) means[r * 4 + c] = seg.sums[r * 4 + c] * inv;
  }
  float boundary_sum = 0, interior_sum = 0, total = 0;
  std::uint64_t boundary_count = 0, interior_count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t label = seg.labels[i];
    check_invariant(label >= 0 && static_cast<std::size_t>(label) < regions, "pixel label names a region");
    const std::uint8_t* p = &working[i * 4];
    const float* m = &means[static_cast<std::size_t>(label) * 4];
    // Squared distance of the pixel from the mean colour of its own region, over all four
    // channels.
    float e = 0;
    for (int c = 0; c < 4; ++c) {
      const float d = u[p[c]] - m[c];
      e += d * d;
    }
    if (boundary_mask[i] != 0) {
      boundary_sum += e;
      ++boundary_count;
    } else {
      interior_sum += e;
      ++interior_count;
    }
    total += e;
  }
  const std::size_t distinct = palette::count_distinct_colors(working);
  const float pixels = static_cast<float>(width * height);
  // With no pixel on one side the sum is still 0 and is returned as the mean, which avoids 0 / 0.
  const float mb = boundary_count ? boundary_sum / static_cast<float>(boundary_count) : boundary_sum;
  const float mi = interior_count ? interior_sum / static_cast<float>(interior_count) : interior_sum;
  const float r = static_cast<float>(regions);
  // The order is fixed, since the tree addresses features by number. The first entry is the
  // boundary's share of the two means: 0.03 against 0.01 gives 0.75, and two zero means give 0.
  // For 50 regions in a 100 x 100 image, regions per pixel is 0.005 and regions per side length is
  // 0.5.
  return {mb + mi > 0 ? mb / (mb + mi) : 0.0f,
          total / pixels,
          mb,
          mi,
          pixels,
          r,
          r / pixels,
          static_cast<float>(static_cast<double>(regions) / std::sqrt(static_cast<double>(width * height))),
          static_cast<float>(distinct)};
}

// Falls in a straight line from 1 as contrast grows, and never below edge_floor. With edge_scale
// 0.5, a contrast of 51 gives 0.9; with scale 0.95 and floor 0.1, a contrast of 255 would give
// 0.05 and is raised to 0.1.
double classifier_pixel_weight(std::uint8_t contrast, double edge_scale, double edge_floor) {
  const double w = 1.0 + (contrast * edge_scale) * -0.00392156862745098;
  return w < edge_floor ? edge_floor : w;
}

// Gives 81 bins for a peak away from the ends of the scale, and fewer where a level is 0 or 15,
// because the range is cut there: a peak of four 255 bytes gives 16.
std::vector<std::uint32_t> peak_neighborhood_indices(std::span<const std::uint8_t, 4> peak) {
  int level[4];
  for (int c = 0; c < 4; ++c) level[c] = peak[c] >> 4;
  std::vector<std::uint32_t> out;
  const auto lo = [](int l) { return std::max(l - 1, 0); };
  const auto hi = [](int l) { return std::min(l + 1, 15); };
  for (int a = lo(level[3]); a <= hi(level[3]); ++a)
    for (int r = lo(level[2]); r <= hi(level[2]); ++r)
      for (int g = lo(level[1]); g <= hi(level[1]); ++g)
        for (int b = lo(level[0]); b <= hi(level[0]); ++b)
          out.push_back(static_cast<std::uint32_t>(b | (g << 4) | (r << 8) | (a << 12)));
  return out;
}

ColorRecord measure_classifier_colors(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> working,
                                      std::vector<std::uint8_t> contrast, double edge_scale, double edge_floor,
                                      const PeakFinder& find_peaks, std::uint32_t threads) {
  const std::size_t n = prepared_image::checked_pixel_count(width, height, working.size());
  check_invariant(contrast.size() == n, "one contrast byte per working pixel");
  const auto& u = unit_table();
  // A pixel's weight depends on its contrast byte alone.
  std::array<double, 256> weight_of{};
  for (int c = 0; c < 256; ++c)
    weight_of[c] = classifier_pixel_weight(static_cast<std::uint8_t>(c), edge_scale, edge_floor);
  const auto weights = [&](std::size_t i) { return weight_of[contrast[i]]; };

  constexpr std::size_t kBins = 65536, kTouchedLimit = 16385;
  std::vector<double> hist(kBins, 0.0);
  std::vector<std::uint32_t> touched;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t bin = histogram_bin(&working[i * 4]);
    // A bin is listed when it is first met, while its total is still zero. The list stops at 16385
    // entries, so at that length it may leave out filled bins.
    if (hist[bin] == 0.0 && touched.size() < kTouchedLimit) touched.push_back(bin);
    hist[bin] += weights(i);
  }
  HistogramPeaks peaks = find_peaks(hist, 16, true, touched);
  check_invariant(peaks.colors.size() % 4 == 0, "peaks are BGRA colours");
  const std::size_t peak_count = peaks.colors.size() / 4;

  // t0 to t3 are weight totals of one histogram with different bins cleared: none, the peak bins,
  // the peaks with their neighbours, and the peaks with the lines between them.
  const double t0 = histogram_total(hist);
  for (std::size_t p = 0; p < peak_count; ++p) hist[histogram_bin(&peaks.colors[p * 4])] = 0.0;
  const double t1 = histogram_total(hist);

  std::vector<std::uint32_t> around;
  for (std::size_t p = 0; p < peak_count; ++p) {
    const auto bins = peak_neighborhood_indices(std::span<const std::uint8_t, 4>(&peaks.colors[p * 4], 4));
    around.insert(around.end(), bins.begin(), bins.end());
  }
  std::sort(around.begin(), around.end());
  // Neighbourhoods of close peaks overlap, and a bin listed twice would be saved once with its
  // value and once as 0, so restoring would end on the 0 and lose its weight.
  around.erase(std::unique(around.begin(), around.end()), around.end());
  std::vector<double> saved(around.size());
  for (std::size_t k = 0; k < around.size(); ++k) saved[k] = std::exchange(hist[around[k]], 0.0);
  const double t2 = histogram_total(hist);
  // The neighbours get their weight back, while the peak bins, cleared before the save, stay at
  // zero. t3 therefore starts from the state measured as t1.
  for (std::size_t k = 0; k < around.size(); ++k) hist[around[k]] = saved[k];

  for (std::size_t i = 0; i < peak_count; ++i)
    for (std::size_t j = i + 1; j < peak_count; ++j) {
      float pi[4], d[4];
      double dist2 = 0;
      for (int c = 0; c < 4; ++c) {
        pi[c] = u[peaks.colors[i * 4 + c]];
        d[c] = u[peaks.colors[j * 4 + c]] - pi[c];
      }
      dist2 =
          ((static_cast<double>(d[0]) * d[0] + static_cast<double>(d[1]) * d[1]) + static_cast<double>(d[2]) * d[2]) +
          static_cast<double>(d[3]) * d[3];
      // Keeps neighbouring samples less than a sixteenth of the scale apart, about the width of a
      // bin. Opaque black to opaque white has distance 1.732, so 29 steps and 30 samples. Equal
      // peaks still get 2 steps, so the division by steps is always defined.
      const std::uint64_t steps = 2 + static_cast<std::uint64_t>(std::floor(16.0 * std::sqrt(dist2)));
      for (std::uint64_t k = 0; k <= steps; ++k) {
        const float t = static_cast<float>(k) / static_cast<float>(steps);
        std::uint8_t colour[4];
        for (int c = 0; c < 4; ++c)
          colour[c] = saturating_cast<std::uint8_t>(std::trunc(static_cast<double>(pi[c] + d[c] * t) * 255.0 + 0.5));
        hist[histogram_bin(colour)] = 0.0;
      }
    }
  const double t3 = histogram_total(hist);

  // Gives the pixels one all-zero entry to belong to when the search found nothing. This comes
  // after the totals, which must not treat it as a real peak.
  if (peak_count == 0) peaks.colors.assign(4, 0);
  // Only the first twelve peaks take part from here on; later ones have still been cleared from
  // the histogram totals above.
  const std::size_t k_used = std::min<std::size_t>(peaks.colors.size() / 4, 12);
  // Squared channel differences depend on (peak, channel, byte) alone.
  std::vector<double> squares(k_used * 4 * 256);
  for (std::size_t p = 0; p < k_used; ++p)
    for (int c = 0; c < 4; ++c)
      for (int b = 0; b < 256; ++b) {
        const float diff = u[b] - static_cast<float>(peaks.colors[p * 4 + c]);
        squares[(p * 4 + c) * 256 + b] = static_cast<double>(diff) * diff;
      }
  // A pixel's nearest peak depends on its bytes alone: any thread.
  std::vector<std::uint8_t> nearest(n);
  WorkPool::chunks(n, kPixelsPerChunk, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint8_t* px = &working[i * 4];
      double best = 0;
      for (std::size_t p = 0; p < k_used; ++p) {
        const double* sq = &squares[p * 4 * 256];
        const double dist = ((sq[px[0]] + sq[256 + px[1]]) + sq[512 + px[2]]) + sq[768 + px[3]];
        // The strict comparison leaves a tie with the lower index, so the order in which the peaks
        // arrive matters.
        if (p == 0 || dist < best) best = dist, nearest[i] = static_cast<std::uint8_t>(p);
      }
    }
  });
  std::vector<float> colour_sums(k_used * 4, 0.0f), weight_sums(k_used, 0.0f);
  float total_weight = 0;
  // Runs on one thread in pixel order because the running sums are rounded to single precision
  // after every pixel.
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t p = nearest[i];
    for (int c = 0; c < 4; ++c)
      colour_sums[p * 4 + c] += static_cast<float>(static_cast<double>(u[working[i * 4 + c]]) * weights(i));
    weight_sums[p] = static_cast<float>(static_cast<double>(weight_sums[p]) + weights(i));
    total_weight = static_cast<float>(static_cast<double>(total_weight) + weights(i));
  }
  std::vector<float> means(k_used * 4);
  for (std::size_t p = 0; p < k_used; ++p) {
    // An entry that no pixel was assigned to has a weight sum of 0 and no usable mean; the loop
    // below never reads it, since it looks up means only through nearest.
    const float inv = 1.0f / weight_sums[p];
    for (int c = 0; c < 4; ++c) means[p * 4 + c] = colour_sums[p * 4 + c] * inv;
  }
  // The small start value keeps m2 above zero when no pixel deviates from its mean, so the ratio
  // below is -3 and not 0 / 0.
  float m2 = 0.000001f, m4 = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const float* m = &means[nearest[i] * 4];
    float e = 0;
    for (int c = 0; c < 4; ++c) e += u[working[i * 4 + c]] - m[c];
    const float w = static_cast<float>(weights(i));
    const float e2 = e * e;
    m2 += e2 * w;
    m4 += (e2 * e2) * w;
  }
  const float inv_total = 1.0f / total_weight;
  m2 *= inv_total;
  m4 *= inv_total;
  const double inv_t0 = 1.0 / t0;
  ColorRecord rec;
  // Moved only after the last use of weights, which reads contrast by reference and would index an
  // emptied vector from here on.
  rec.contrast = std::move(contrast);
  // The fourth moment over the squared second, minus 3: m2 = 0.01 and m4 = 0.0005 give 2. The last
  // three values are shares of the full weight, so t0 = 1000 and t1 = 400 give 0.4 outside the
  // peak bins.
  rec.values = {static_cast<float>(static_cast<double>(m4) / (static_cast<double>(m2) * m2) - 3.0),
                m2,
                m4,
                static_cast<float>(t1 * inv_t0),
                static_cast<float>(t2 * inv_t0),
                static_cast<float>(t3 * inv_t0)};
  return rec;
}

ImageClass classify_image_features(std::span<const float> features, std::string_view extension) {
  const auto& tree = class_tree();
  // Node numbers start at 1, so the root is 1 and each lookup subtracts one.
  std::size_t at = 1;
  for (;;) {
    const TreeNode& node = tree.at(at - 1);
    bool first;
    if (node.kind == TreeNode::feature) {
      check_invariant(node.feature_index < features.size(), "the classifier reads a feature it was given");
      // The float is widened and compared in double with the threshold as parsed. An equal value
      // takes the second child, and so does a NaN, for which the comparison is false.
      first = static_cast<double>(features[node.feature_index]) < node.threshold;
    } else {
      // The match is exact, including letter case and any leading dot.
      first = extension == node.literal;
    }
    const auto& child = node.child[first ? 0 : 1];
    if (const auto* next = std::get_if<std::size_t>(&child)) {
      at = *next;
      continue;
    }
    const std::string& label = std::get<std::string>(child);
    ImageClass result;
    // The view points into the static tree, so it stays valid after the return.
    result.label = label;
    result.image_type = label.starts_with("photo") ? 0 : (label.size() > 6 && label.starts_with("logo_aa")) ? 1 : 2;
    // 50 is the character code of '2', so the label's digit is turned round: "logo_aa 0" gives
    // quality 2, "photo 1" gives 1 and "logo 2" gives 0.
    result.quality = static_cast<std::uint8_t>(50 - label.back());
    return result;
  }
}

}  // namespace quillory::image_classification
