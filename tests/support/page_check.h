#pragma once
// What the EPS, PDF and AI writer tests share: small hand-made geometries,
// the outside tools that check the files (qpdf, pdftoppm, Ghostscript), a
// test-only Illustrator procedure set that lets Ghostscript render AI files,
// the sample traced once per process, and the comparison of two renderings.

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <locale>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/json_read.h"
#include "engine/decode/image_input.h"
#include "engine/document/image_document.h"
#include "engine/output/vector_output.h"
#include "tests/support/fitted_geometry_builder.h"
#include "tests/support/sample_image.h"
#include "tests/support/svg_check.h"

namespace quillory::test_page {

namespace fs = std::filesystem;

inline constexpr Bgra kRed{0, 0, 255, 255};
inline constexpr Bgra kBlue{255, 0, 0, 255};
inline constexpr Bgra kWhite{255, 255, 255, 255};

// A square region of straight edges, every edge bordering `parent`.
inline void square(FittedGeometry& g, double x, double y, double size, Bgra bgra, std::int32_t parent = -1) {
  using test_geometry::add_node;
  test_geometry::add_polygon(
      g, {add_node(g, x, y), add_node(g, x + size, y), add_node(g, x + size, y + size), add_node(g, x, y + size)}, bgra,
      parent, std::int64_t{parent});
}

inline constexpr Bgra kGreen{0, 255, 0, 255};

// One square of alpha 10, below the first alpha any writer draws: the
// drawing with nothing visible (a geometry needs one region at least).
inline FittedGeometry nothing_visible() {
  FittedGeometry g;
  square(g, 1, 1, 8, Bgra{0, 0, 255, 10});
  return g;
}

// A 20 x 10 region (white unless said) holding a red square at 3..7 and,
// when asked, a blue one at 13..17; the source is 20 x 10.
inline FittedGeometry holed(bool two_holes, Bgra parent = kWhite) {
  FittedGeometry g;
  using test_geometry::add_node;
  test_geometry::add_polygon(g, {add_node(g, 0, 0), add_node(g, 20, 0), add_node(g, 20, 10), add_node(g, 0, 10)},
                             parent, -1, std::int64_t{-1});
  square(g, 3, 3, 4, kRed, 0);
  if (two_holes) square(g, 13, 3, 4, kBlue, 0);
  return g;
}

// A straight edge, a forward curve and a straight edge back on a 40 x 30
// source: nodes (10, 20), (30.5, 20), (28, 25); the curve's control points
// are (31, 22) and (30, 24).
inline FittedGeometry edge_and_curve() {
  FittedGeometry g;
  using test_geometry::add_node;
  const auto a = add_node(g, 10, 20), b = add_node(g, 30.5, 20), c = add_node(g, 28, 25);
  g.cubic_storage_slots = 1;
  g.cubics.push_back(Cubic{0, {30.5, 20, 31, 22, 30, 24, 28, 25}});
  FitRegion r;
  r.contour = {a, b, c};
  r.bgra = kRed;
  r.pixel_count = 1;
  r.edges = {FitEdge{0, kEdgeStraight, -1, 0, 1, 0, 1}, FitEdge{0, kEdgeCurveForward, -1, 1, 2, 1, 2},
             FitEdge{2, kEdgeStraight, -1, 2, 0, 2, 0}};
  g.regions.push_back(r);
  return g;
}

// White 0..10 holding red 3..7, and a second red square at 13..17 of its
// own; the source is 20 x 10.
inline FittedGeometry two_reds() {
  FittedGeometry g;
  square(g, 0, 0, 10, kWhite);
  square(g, 3, 3, 4, kRed, 0);
  square(g, 13, 3, 4, kRed);
  return g;
}

// Lines as a file of ours holds them, each ended by CR LF.
inline std::string lines(std::initializer_list<std::vector<std::string>> groups) {
  std::string out;
  for (const auto& group : groups) {
    for (const auto& line : group) out += line + "\r\n";
  }
  return out;
}

inline OutputRequest request_for(const FittedGeometry& g, std::uint64_t width, std::uint64_t height,
                                 std::uint8_t layout) {
  OutputRequest r;
  r.geometry = &g;
  r.source_width = width;
  r.source_height = height;
  r.layout = layout;
  return r;
}

inline std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Runs a command with its output kept out of the test log; true on exit 0.
inline bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The holed geometry on a green parent with the right child hidden, rendered
// at ten pixels per point: the left child is red, the right hole shows the
// white page through, the parent is green.
inline void expect_open_hole(const std::optional<DecodedImage>& image) {
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, 200u);
  ASSERT_EQ(image->height, 100u);
  EXPECT_EQ(test_svg::pixel(*image, 50, 50), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_EQ(test_svg::pixel(*image, 150, 50), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(test_svg::pixel(*image, 100, 10), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
}

// A point in source pixels and the colour a rendering must show there.
struct Probe {
  double x = 0;
  double y = 0;
  Bgra bgra{};
};

// The rendering, made at `scale` pixels per point of an output as large as
// the source, is that large and shows each probe's colour.
inline void expect_probes(const std::optional<DecodedImage>& image, double scale, std::uint64_t width,
                          std::uint64_t height, const std::vector<Probe>& probes, const std::string& name) {
  ASSERT_TRUE(image) << name;
  EXPECT_EQ(image->width, static_cast<std::uint64_t>(static_cast<double>(width) * scale)) << name;
  EXPECT_EQ(image->height, static_cast<std::uint64_t>(static_cast<double>(height) * scale)) << name;
  for (const Probe& p : probes) {
    const auto at =
        test_svg::pixel(*image, static_cast<std::uint64_t>(p.x * scale), static_cast<std::uint64_t>(p.y * scale));
    EXPECT_EQ(at, p.bgra) << name << " at " << p.x << ", " << p.y;
  }
}

inline std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

inline std::optional<DecodedImage> decode_png(const fs::path& png) {
  const std::string bytes = test_svg::read_file(png);
  fs::remove(png);
  auto decoded = image_input::decode_image(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!decoded) {
    ADD_FAILURE() << png << " does not decode: " << decoded.error().message;
    return std::nullopt;
  }
  return std::move(*decoded);
}

// Ghostscript with anti-aliasing, one output pixel per `pixels_per_point`.
inline std::string ghostscript(double pixels_per_point) {
  return "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -dGraphicsAlphaBits=4 -r" +
         std::to_string(static_cast<int>(72 * pixels_per_point));
}

// An EPS file rendered on white at its bounding box.
inline std::optional<DecodedImage> render_eps(const fs::path& eps, double pixels_per_point = 1) {
  const fs::path png = eps.string() + ".png";
  if (!run(ghostscript(pixels_per_point) + " -dEPSCrop -o " + quoted(png) + " " + quoted(eps))) {
    ADD_FAILURE() << "Ghostscript could not render " << eps;
    return std::nullopt;
  }
  return decode_png(png);
}

// qpdf's structural check (cross-reference offsets, stream lengths, objects).
inline bool qpdf_accepts(const fs::path& pdf) { return run("qpdf --check " + quoted(pdf)); }

// A PDF's page rendered on white by Poppler.
inline std::optional<DecodedImage> render_pdf(const fs::path& pdf, double pixels_per_point = 1) {
  const fs::path stem = pdf.string() + ".render";
  if (!run("pdftoppm -png -singlefile -r " + std::to_string(static_cast<int>(72 * pixels_per_point)) + " " +
           quoted(pdf) + " " + quoted(stem))) {
    ADD_FAILURE() << "pdftoppm could not render " << pdf;
    return std::nullopt;
  }
  return decode_png(stem.string() + ".png");
}

// The Illustrator operators an AI file of ours uses, as plain PostScript:
// the procedure-set dictionaries with their initialize and terminate entries,
// the layer operators, fill and stroke colours (Xa, XA), paths (m, L, C),
// closing paints (f fill, b fill and stroke), groups (u, U) and compound
// paths (*u, *U), whose subpaths are painted together at the end.
inline constexpr std::string_view kAiProcset = R"(%!PS
/Adobe_level2_AI5 << /initialize {} /terminate {} >> def
/Adobe_typography_AI5 << /initialize { pop pop } /terminate {} >> def
/Adobe_Illustrator_AI5_vars << >> def
/Adobe_Illustrator_AI5 << /initialize {} /terminate {} >> def
/Adobe_ColorImage_AI6 << /initialize {} /terminate {} >> def
/annotatepage {} def
/Lb { 10 { pop } repeat } def
/Ln { pop } def
/LB {} def
/M { setmiterlimit } def
/w { setlinewidth } def
/d { setdash } def
/fillcolor [0 0 0] def
/strokecolor [0 0 0] def
/Xa { 3 array astore /fillcolor exch def } def
/XA { 3 array astore /strokecolor exch def } def
/m { moveto } def
/L { lineto } def
/C { curveto } def
/u {} def
/U {} def
/compound false def
/pending {} def
/dofill { gsave fillcolor aload pop setrgbcolor fill grestore } def
/dostroke { gsave strokecolor aload pop setrgbcolor stroke grestore } def
/paint { compound { /pending exch def } { exec newpath } ifelse } def
/f { closepath { dofill } paint } def
/b { closepath { dofill dostroke } paint } def
/*u { /compound true def } def
/*U { /compound false def pending newpath /pending {} def } def
)";

// An AI file rendered on white after the procedure set, on a page of
// width x height points.
inline std::optional<DecodedImage> render_ai(const fs::path& ai, int width, int height, double pixels_per_point = 1) {
  const fs::path ps = ai.string() + ".ps";
  test_svg::write_file(ps, std::string(kAiProcset) + test_svg::read_file(ai));
  const fs::path png = ai.string() + ".png";
  const bool rendered =
      run(ghostscript(pixels_per_point) + " -dFIXEDMEDIA -dDEVICEWIDTHPOINTS=" + std::to_string(width) +
          " -dDEVICEHEIGHTPOINTS=" + std::to_string(height) + " -o " + quoted(png) + " " + quoted(ps));
  fs::remove(ps);
  if (!rendered) {
    ADD_FAILURE() << "Ghostscript could not render " << ai << " after the test procedure set";
    return std::nullopt;
  }
  return decode_png(png);
}

// One channel of a BGRA pixel composited over white, as the page renderers
// draw transparent areas.
inline int over_white(const DecodedImage& image, std::size_t pixel, int channel) {
  const int value = image.pixels.at(pixel * 4 + static_cast<std::size_t>(channel));
  const int alpha = image.pixels.at(pixel * 4 + 3);
  return (value * alpha + 255 * (255 - alpha) + 127) / 255;
}

struct RenderDifference {
  double mean = 0;       // mean of the largest channel difference per pixel
  double share_far = 0;  // share of pixels whose largest difference is over `far`
};

// Pixel by pixel, both composited over white; the sizes must agree.
inline RenderDifference compare_renders(const DecodedImage& a, const DecodedImage& b, int far) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  if (a.width != b.width || a.height != b.height) return {255, 1};
  const std::size_t n = static_cast<std::size_t>(a.width) * b.height;
  double total = 0;
  std::size_t far_pixels = 0;
  for (std::size_t p = 0; p < n; ++p) {
    int largest = 0;
    for (int c = 0; c < 3; ++c) largest = std::max(largest, std::abs(over_white(a, p, c) - over_white(b, p, c)));
    total += largest;
    if (largest > far) ++far_pixels;
  }
  return {total / static_cast<double>(n), static_cast<double>(far_pixels) / static_cast<double>(n)};
}

// The bundled sample segmented, smoothed and fitted once per process.
inline ImageDocument& traced_sample() {
  struct Traced {
    CoreSession session;
    ImageDocument doc = session.create_document();
    std::string error;
    Traced() {
      auto image = image_input::decode_image(test_sample::bytes());
      if (!image) {
        error = image.error().message;
        return;
      }
      if (auto set = doc.set_source(image->width, image->height, image->pixels, image->has_alpha, 0); !set) {
        error = set.error().message;
        return;
      }
      for (const char* stage : {"segmentation", "smoothing", "fitting"}) {
        if (auto run = doc.run_task(stage, test_sample::flat_settings().to_json()); !run) {
          error = std::string(stage) + ": " + run.error().message;
          return;
        }
      }
    }
  };
  static Traced traced;
  EXPECT_EQ(traced.error, "");
  return traced.doc;
}

// A fresh folder named after the running test.
inline fs::path test_folder(const std::string& prefix) {
  const fs::path dir = test_svg::scratch_dir() /
                       (prefix + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() +
                        "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Saves the traced sample over an old file at dir/name with an observer that
// fails at its third report, with a plain error and with the cancellation
// sentence: the old file stays byte for byte and no temporary file is left.
inline void expect_failed_save_keeps_the_old_file(const fs::path& dir, const std::string& name) {
  ImageDocument& doc = traced_sample();
  const fs::path target = dir / name;
  const std::string old = "the previous export\r\n";
  for (const std::string answer : {"The disk is full.", "Document task was cancelled."}) {
    test_svg::write_file(target, old);
    int calls = 0;
    const SaveProgressObserver observer = [&](std::int32_t) -> std::expected<void, InputError> {
      if (++calls == 3) return std::unexpected(InputError{answer});
      return {};
    };
    const auto saved = doc.save_vector_file(target, ExportOptions{}, &observer);
    ASSERT_FALSE(saved) << name;
    EXPECT_EQ(saved.error().message, answer) << name;
    EXPECT_EQ(calls, 3) << name;
    EXPECT_EQ(test_svg::read_file(target), old) << name;
    EXPECT_EQ(names_in(dir), std::vector<std::string>{name});
  }
}

// How far the page renderings of the sample may stray from its SVG
// rendering. Only pixels that a region edge crosses differ, by the renderers'
// anti-aliasing (the three formats came to a mean of 0.2 to 0.3 levels and
// almost no pixel over 64 levels off); a misplaced, missing or miscoloured
// shape changes whole areas and lands far above.
inline constexpr double kSampleMeanTolerance = 2;
inline constexpr double kSampleFarShareTolerance = 0.005;

using Renderer = std::function<std::optional<DecodedImage>(const fs::path&)>;

// The traced sample saved through the document as SVG and under `name`, each
// rendered at the sample's size over white: the renderings agree apart from
// anti-aliasing along the region edges. Returns the saved file's path.
inline fs::path expect_sample_render_matches_svg(const fs::path& dir, const std::string& name, const Renderer& render) {
  ImageDocument& doc = traced_sample();
  const fs::path svg = dir / "sample.svg";
  const fs::path target = dir / name;
  for (const auto& path : {svg, target}) {
    const auto saved = doc.save_vector_file(path, ExportOptions{});
    EXPECT_TRUE(saved && saved->status == 0 && !saved->error) << path;
  }
  const auto width = static_cast<int>(doc.live_snapshot().source.width);
  const auto height = static_cast<int>(doc.live_snapshot().source.height);
  const auto expected = test_svg::parse_and_render(svg, width, height);
  const auto actual = render(target);
  EXPECT_TRUE(expected && actual) << name;
  if (!expected || !actual) return target;
  // Inside the regions both renderers fill the same colour; only the pixels
  // that an edge crosses may differ, and edges cover a small share of the page.
  const RenderDifference difference = compare_renders(*expected, *actual, 64);
  EXPECT_LT(difference.mean, kSampleMeanTolerance) << name;
  EXPECT_LT(difference.share_far, kSampleFarShareTolerance) << name;
  return target;
}

// Serializes once in the C locale and once in a decimal-comma locale, for
// the C functions and the streams alike; false when no such locale is
// installed (the set-up script generates de_DE.UTF-8).
template <class Make>
bool same_bytes_in_a_decimal_comma_locale(const Make& make) {
  const std::string plain = make();
  std::locale german;
  try {
    german = std::locale("de_DE.UTF-8");
  } catch (const std::runtime_error&) {
    return false;
  }
  const std::locale previous = std::locale::global(german);
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  const bool comma = std::string_view(std::localeconv()->decimal_point) == ",";
  const std::string localized = make();
  std::locale::global(previous);
  std::setlocale(LC_ALL, "C");
  EXPECT_TRUE(comma) << "de_DE.UTF-8 should write decimal commas";
  EXPECT_EQ(localized, plain);
  return true;
}

}  // namespace quillory::test_page
