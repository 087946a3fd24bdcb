#include "engine/output/formats/emf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/core/platform.h"
#include "engine/output/formats/svg.h"
#include "engine/output/vector_file.h"
#include "tests/support/cad_check.h"
#include "tests/support/fitted_geometry_builder.h"
#include "tests/support/page_check.h"

namespace quillory {
namespace {

using test_geometry::add_node;
using test_geometry::add_polygon;
using test_page::square;

constexpr Bgra kRed{0, 0, 255, 255};
// 1920 x 1080 pixels on 508 x 286 mm.
constexpr std::array<std::int32_t, 6> kDevice{1920, 1080, 508, 286, 508000, 286000};

// ---- bytes --------------------------------------------------------------------

void put_words(std::vector<std::uint8_t>& out, std::initializer_list<std::int64_t> words) {
  for (std::int64_t w : words) {
    const auto v = static_cast<std::uint32_t>(w);
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  }
}

std::uint32_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | bytes.at(at + static_cast<std::size_t>(k));
  return v;
}

std::int32_t signed_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::int32_t>(word_at(bytes, at));
}

struct Record {
  std::uint32_t type = 0;
  std::size_t offset = 0;
  std::size_t size = 0;
};

// The records one after another by their size fields.
std::vector<Record> records_of(const std::vector<std::uint8_t>& bytes) {
  std::vector<Record> out;
  std::size_t at = 0;
  while (at + 8 <= bytes.size()) {
    const Record r{word_at(bytes, at), at, word_at(bytes, at + 4)};
    if (r.size < 8 || r.size % 4 != 0 || at + r.size > bytes.size()) {
      ADD_FAILURE() << "record at " << at << " has size " << r.size;
      break;
    }
    out.push_back(r);
    at += r.size;
  }
  EXPECT_EQ(at, bytes.size());
  return out;
}

std::vector<std::uint32_t> types_of(const std::vector<Record>& records) {
  std::vector<std::uint32_t> out;
  for (const Record& r : records) out.push_back(r.type);
  return out;
}

// ---- requests ---------------------------------------------------------------

struct Picture : test_cad::CadRequest {
  Picture() {
    width = 100;
    height = 50;
    device = kDevice;
  }

  std::vector<std::uint8_t> bytes() const {
    auto written = emf::export_emf(request());
    EXPECT_TRUE(written.has_value()) << written.error().message;
    return written.value_or(std::vector<std::uint8_t>());
  }
};

void expect_converts(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  EXPECT_TRUE(test_cad::emf_to_svg(bytes, name).has_value()) << name << " does not convert";
}

// ---- tests ------------------------------------------------------------------

TEST(EmfWriter, OneRectangleWorkedOutByHand) {
  // Source 100 x 50; the red square (10, 10) to (30, 20) in source pixels.
  // Logical units: trunc(v * 35.27777778): x 10 -> 352, 30 -> 1058; y from
  // the bottom, 50 - 10 = 40 -> 1411, 50 - 20 = 30 -> 1058; the extents
  // 100 -> 3527 and 50 -> 1763.
  // Device pixels at 1920 / 50800 and 1080 / 28600 per unit (single
  // precision), y negated, through 28.4 fixed point: x 352 -> 13, 1058 -> 40;
  // y 1411 -> -53, 1058 -> -40. Frame: 13 * 50800 / 1920 = 343.96 -> 344,
  // -53 * 28600 / 1080 = -1403.5 -> -1404, 40 -> 1058, -40 -> -1059.
  Picture p;
  FittedGeometry& g = p.geometry;
  add_polygon(g, {add_node(g, 10, 10), add_node(g, 30, 10), add_node(g, 30, 20), add_node(g, 10, 20)}, kRed, -1,
              std::int64_t{-1});
  std::vector<std::uint8_t> expected;
  put_words(expected, {1, 236, 13,  -53, 40,   -40,  344, -1404, 1058, -1059, 0x464D4520, 0x10000, 468,   16,
                       2, 64,  108, 0,   1920, 1080, 508, 286,   0,    0,     0,          508000,  286000});
  const char16_t description[] = u"Quillory\0Quillory";
  for (std::size_t k = 0; k < 64; ++k) {
    const char16_t unit = k < sizeof description / 2 ? description[k] : 0;
    expected.push_back(static_cast<std::uint8_t>(unit));
    expected.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  ASSERT_EQ(expected.size(), 236u);
  put_words(expected, {17, 12, 3,                          // SETMAPMODE MM_HIMETRIC
                       9,  16, 3527,       1763,           // SETWINDOWEXTEX
                       11, 16, 3527,       1763,           // SETVIEWPORTEXTEX
                       37, 12, 0x80000008,                 // SELECTOBJECT the null pen
                       39, 24, 1,          0,    0xFF, 0,  // CREATEBRUSHINDIRECT 1, solid, red
                       37, 12, 1,                          // SELECTOBJECT 1
                       59, 8,                              // BEGINPATH
                       27, 16, 352,        1411,           // MOVETOEX
                       54, 16, 1058,       1411,           // LINETO
                       54, 16, 1058,       1058, 54,   16,  352, 1058, 54, 16, 352, 1411, 60, 8,  // ENDPATH
                       62, 24, 13,         -53,  40,   -40,  // FILLPATH with the shape's bounds
                       14, 20, 0,          16,   20});       // EOF
  const std::vector<std::uint8_t> bytes = p.bytes();
  EXPECT_EQ(bytes, expected);
  // The signature reads " EMF" at offset 40.
  EXPECT_EQ(std::string(bytes.begin() + 40, bytes.begin() + 44), " EMF");
  expect_converts(bytes, "rectangle");
}

TEST(EmfWriter, HeaderCountsTheFileAndItsRecords) {
  Picture p;
  p.layout = kLayoutGroupedCutouts;
  p.width = p.height = 40;
  for (int i = 0; i < 6; ++i) square(p.geometry, i * 6.0, 1, 5, i % 2 == 0 ? kRed : Bgra{255, 0, 0, 255});
  const auto bytes = p.bytes();
  const auto records = records_of(bytes);
  EXPECT_EQ(word_at(bytes, 48), bytes.size());
  EXPECT_EQ(word_at(bytes, 52), records.size());
  EXPECT_EQ(records.front().type, 1u);
  EXPECT_EQ(records.back().type, 14u);
  EXPECT_EQ(bytes.at(56) | bytes.at(57) << 8, 7);  // the metafile and six brushes
  // Two colour groups, each in a begin and an end comment.
  std::size_t comments = 0;
  for (const Record& r : records) {
    if (r.type != 70) continue;
    ++comments;
    EXPECT_EQ(word_at(bytes, r.offset + 12), 0x43494447u);
    EXPECT_EQ(r.size, word_at(bytes, r.offset + 16) == 2 ? 40u : 20u);
  }
  EXPECT_EQ(comments, 4u);
  expect_converts(bytes, "groups");
}

TEST(EmfWriter, CurvesFitInSixteenBitsUpTo32767) {
  // trunc(928.83 * 35.27777778) = 32767, trunc(928.86 * 35.27777778) = 32768.
  const struct {
    double x;
    std::uint32_t type;
    std::uint32_t size;
  } cases[] = {{928.83, 88, 40}, {928.86, 5, 52}, {-928.86, 88, 40}, {-928.9, 5, 52}};
  for (const auto& c : cases) {
    Picture p;
    p.width = p.height = 1000;
    FittedGeometry& g = p.geometry;
    const auto a = add_node(g, 1, 990), b = add_node(g, 5, 990), m = add_node(g, 3, 995);
    g.cubic_storage_slots = 1;
    g.cubics.push_back(Cubic{0, {1, 990, c.x, 990, 3, 992, 5, 990}});
    FitRegion r;
    r.contour = {a, b, m};
    r.bgra = kRed;
    r.pixel_count = 1;
    r.edges = {FitEdge{0, kEdgeCurveForward, -1, 0, 1, 0, 1}, FitEdge{1, kEdgeStraight, -1, 1, 2, 1, 2},
               FitEdge{2, kEdgeStraight, -1, 2, 0, 2, 0}};
    g.regions.push_back(r);
    const auto bytes = p.bytes();
    const auto records = records_of(bytes);
    const auto curve =
        std::find_if(records.begin(), records.end(), [](const Record& r) { return r.type == 88 || r.type == 5; });
    ASSERT_NE(curve, records.end());
    EXPECT_EQ(curve->type, c.type) << c.x;
    EXPECT_EQ(curve->size, c.size) << c.x;
    // Bounds 0, 0, -1, -1 and three points.
    EXPECT_EQ(signed_at(bytes, curve->offset + 16), -1);
    EXPECT_EQ(word_at(bytes, curve->offset + 24), 3u);
    const std::int32_t first_x =
        c.type == 88 ? static_cast<std::int16_t>(bytes[curve->offset + 28] | bytes[curve->offset + 29] << 8)
                     : signed_at(bytes, curve->offset + 28);
    EXPECT_EQ(first_x, static_cast<std::int32_t>(std::trunc(c.x * 35.27777778)));
    EXPECT_EQ(word_at(bytes, 52), records.size());
    expect_converts(bytes, "curve-" + std::to_string(c.type));
  }
}

TEST(EmfWriter, PensOnlyWithThinStroke) {
  for (std::uint8_t thin : {0, 1}) {
    Picture p;
    p.thin_stroke = thin;
    square(p.geometry, 10, 10, 20, Bgra{0x30, 0x20, 0x10, 255});
    const auto bytes = p.bytes();
    const auto records = records_of(bytes);
    const auto types = types_of(records);
    const std::vector<std::uint32_t> shape(types.begin() + 4, types.begin() + (thin ? 9 : 8));
    if (thin) {
      EXPECT_EQ(shape, (std::vector<std::uint32_t>{38, 37, 39, 37, 59}));
      // CREATEPEN 1: solid, width 0, the region's colour.
      EXPECT_EQ(word_at(bytes, records[4].offset + 8), 1u);
      EXPECT_EQ(word_at(bytes, records[4].offset + 24), 0x302010u);  // COLORREF: R, G, B from the low byte
      EXPECT_EQ(word_at(bytes, records[6].offset + 8), 2u);
      EXPECT_EQ(records[records.size() - 2].type, 63u);  // STROKEANDFILLPATH
      EXPECT_EQ(bytes.at(56), 3);
    } else {
      EXPECT_EQ(shape, (std::vector<std::uint32_t>{37, 39, 37, 59}));
      EXPECT_EQ(word_at(bytes, records[4].offset + 8), 0x80000008u);
      EXPECT_EQ(records[records.size() - 2].type, 62u);  // FILLPATH
      EXPECT_EQ(bytes.at(56), 2);
    }
    expect_converts(bytes, "pen-" + std::to_string(thin));
  }
}

TEST(EmfWriter, EmptyDrawingIsTheFrameAlone) {
  Picture p;
  square(p.geometry, 10, 10, 20, kRed);
  p.hidden = {0};
  const auto bytes = p.bytes();
  EXPECT_EQ(types_of(records_of(bytes)), (std::vector<std::uint32_t>{1, 17, 9, 11, 14}));
  EXPECT_EQ(bytes.size(), 300u);
  EXPECT_EQ(word_at(bytes, 48), 300u);
  EXPECT_EQ(word_at(bytes, 52), 5u);
  EXPECT_EQ(bytes.at(56) | bytes.at(57) << 8, 1);
  const std::vector<std::int32_t> bounds = {signed_at(bytes, 8), signed_at(bytes, 12), signed_at(bytes, 16),
                                            signed_at(bytes, 20)};
  EXPECT_EQ(bounds, (std::vector<std::int32_t>{0, 0, -1, -1}));
  // The frame of those bounds: -1 * 50800 / 1920 and -1 * 28600 / 1080 both
  // round to -26.
  const std::vector<std::int32_t> frame = {signed_at(bytes, 24), signed_at(bytes, 28), signed_at(bytes, 32),
                                           signed_at(bytes, 36)};
  EXPECT_EQ(frame, (std::vector<std::int32_t>{0, 0, -26, -26}));
  // No conversion check here: emf2svg-conv aborts on any file shorter than
  // 384 bytes ("invalid record - corrupted file?"), also on this one, whose
  // records keep every size and count rule; the same records padded with a
  // comment past 384 bytes convert.
}

TEST(EmfWriter, RefusesAMissingOrNonPositiveDevice) {
  const std::string sentence =
      "EMF referenceDevice needs pixels, millimeters and micrometers pairs of positive int32 integers.";
  for (const std::optional<std::array<std::int32_t, 6>>& device :
       {std::optional<std::array<std::int32_t, 6>>(),
        std::optional(std::array<std::int32_t, 6>{1920, 1080, 508, 0, 1, 1}),
        std::optional(std::array<std::int32_t, 6>{1920, 1080, 508, 286, 508000, -1})}) {
    Picture p;
    square(p.geometry, 10, 10, 20, kRed);
    p.device = device;
    emf::ByteCollector out;
    const auto result = emf::serialize_emf(p.request(), out);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, sentence);
    EXPECT_TRUE(out.bytes().empty());
  }
  // An invalid request answers with its own sentence first.
  Picture p;
  p.device.reset();
  p.width = 0;
  square(p.geometry, 10, 10, 20, kRed);
  EXPECT_EQ(emf::export_emf(p.request()).error().message,
            "EMF needs positive int32 source dimensions and both output dimensions or neither.");
}

TEST(EmfWriter, DeviceCoordinatesOutOfRangeStopTheFile) {
  Picture p;
  // 2^27 device pixels and more do not fit 28.4 fixed point; a device of one
  // pixel per 0.01 mm makes the logical units device pixels.
  p.device = std::array<std::int32_t, 6>{100, 100, 1, 1, 1000, 1000};
  square(p.geometry, 4e6, 10, 20, kRed);
  EXPECT_EQ(emf::export_emf(p.request()).error().message, "EMF device coordinates exceed signed 28.4 storage.");
}

// n opaque squares sharing one set of nodes.
FittedGeometry many_shapes(std::size_t n) {
  FittedGeometry g;
  const std::vector<std::uint64_t> nodes = {add_node(g, 1, 1), add_node(g, 2, 1), add_node(g, 2, 2), add_node(g, 1, 2)};
  for (std::size_t i = 0; i < n; ++i) add_polygon(g, nodes, kRed, -1, std::int64_t{-1});
  return g;
}

TEST(EmfWriter, HandleLimitFailsBeforeTheTargetChanges) {
  const auto dir = test_page::test_folder("emf-handles");
  const auto target = dir / "out.emf";
  // With thin stroke every shape takes a pen and a brush: 1 + 2 * 32767 =
  // 65535 handles still fit, 32768 shapes would need 65537.
  const struct {
    std::size_t shapes;
    bool fits;
  } cases[] = {{32767, true}, {32768, false}};
  for (const auto& c : cases) {
    test_cad::write_file(target, "old contents");
    Picture p;
    p.width = p.height = 4;
    p.thin_stroke = 1;
    p.geometry = many_shapes(c.shapes);
    const auto result = vector_file::write_vector_file_admitted(target, p.request(), true, nullptr);
    if (c.fits) {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      const std::string written = test_cad::read_file(target);
      EXPECT_EQ(written.size(), 236 + 44 + c.shapes * 196 + 20);
      EXPECT_EQ(static_cast<std::uint8_t>(written[56]) | static_cast<std::uint8_t>(written[57]) << 8, 65535);
      expect_converts(std::vector<std::uint8_t>(written.begin(), written.end()), "most-handles");
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, "EMF needs fewer than 65535 drawing objects.");
      EXPECT_EQ(test_cad::read_file(target), "old contents");
    }
    EXPECT_EQ(test_page::names_in(dir), std::vector<std::string>{"out.emf"});
  }
  // Without thin stroke one handle per shape: 65534 shapes fit, 65535 not.
  Picture fits;
  fits.width = fits.height = 4;
  fits.geometry = many_shapes(65534);
  expect_converts(fits.bytes(), "most-shapes");
  Picture over;
  over.width = over.height = 4;
  over.geometry = many_shapes(65535);
  EXPECT_EQ(emf::export_emf(over.request()).error().message, "EMF needs fewer than 65535 drawing objects.");
  std::filesystem::remove_all(dir);
}

TEST(EmfWriter, FileLayerWritesTheSameBytesAtTheirOffsets) {
  const auto dir = test_page::test_folder("emf-file");
  Picture p;
  p.width = p.height = 200;
  // Enough shapes to flush the 16 KiB record buffer a few times before the
  // header is rewritten at offset 0.
  for (int i = 0; i < 400; ++i)
    square(p.geometry, (i % 20) * 10.0, (i / 20) * 10.0, 8, Bgra{0, 0, static_cast<std::uint8_t>(i), 255});
  const auto bytes = p.bytes();
  ASSERT_GT(bytes.size(), 3u * 16384);
  for (bool safely : {false, true}) {
    const auto target = dir / (safely ? "safe.emf" : "admitted.emf");
    const auto result = safely ? vector_file::write_vector_file_safely(target, p.request(), nullptr)
                               : vector_file::write_vector_file_admitted(target, p.request(), false, nullptr);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(*result, VectorWriteOutcome{});
    EXPECT_EQ(test_cad::read_file(target), std::string(bytes.begin(), bytes.end()));
  }
  expect_converts(bytes, "file-layer");
  // Without a device the file layer answers the writer's sentence and
  // creates nothing.
  p.device.reset();
  const auto refused = vector_file::write_vector_file_safely(dir / "none.emf", p.request(), nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "EMF referenceDevice needs pixels, millimeters and micrometers pairs of positive int32 integers.");
  EXPECT_FALSE(std::filesystem::exists(dir / "none.emf"));
  std::filesystem::remove_all(dir);
}

// The commands and the numbers of every path element's "d", in order.
struct PathData {
  std::string commands;
  std::vector<double> numbers;
};

std::vector<PathData> paths_of(const std::string& svg) {
  std::vector<PathData> out;
  for (std::size_t element = svg.find("<path "); element != std::string::npos;
       element = svg.find("<path ", element + 1)) {
    const std::size_t from = svg.find(" d=\"", element) + 4;
    const std::size_t to = svg.find('"', from);
    PathData path;
    const std::string d = svg.substr(from, to - from);
    for (std::size_t at = 0; at < d.size();) {
      const char c = d[at];
      if (std::isalpha(static_cast<unsigned char>(c))) {
        path.commands += c;
        ++at;
      } else if (c == '-' || c == '.' || std::isdigit(static_cast<unsigned char>(c))) {
        std::size_t used = 0;
        path.numbers.push_back(std::stod(d.substr(at), &used));
        at += used;
      } else {
        ++at;
      }
    }
    out.push_back(std::move(path));
  }
  return out;
}

TEST(EmfWriter, TracedSampleConvertsToTheSvgGeometry) {
  const ImageDocument& doc = test_page::traced_sample();
  const auto fitted = doc.presentation_geometry();
  ASSERT_TRUE(fitted);
  Picture p;
  p.geometry = *fitted;
  p.width = doc.live_snapshot().source.width;
  p.height = doc.live_snapshot().source.height;
  for (std::uint8_t layout : {kLayoutCutouts, kLayoutGroupedCutouts}) {
    p.layout = layout;
    expect_converts(p.bytes(), "sample-" + std::to_string(layout));
  }

  // Stacked, so that neither file has hole underlays: the same paths in the
  // same order. A source point (x, y) is the logical point (x, H - y) times
  // 35.27777778, truncated; the converter draws logical units times its own
  // factor with y downward, so it shows (x, y - H) times one factor, each
  // number off by at most one logical unit.
  p.layout = kLayoutStacked;
  const auto converted = test_cad::emf_to_svg(p.bytes(), "sample-stacked");
  ASSERT_TRUE(converted.has_value());
  const auto svg = svg::export_svg(p.request());
  ASSERT_TRUE(svg.has_value());
  const auto from_emf = paths_of(*converted);
  const auto from_svg = paths_of(*svg);
  ASSERT_EQ(from_emf.size(), from_svg.size());
  ASSERT_GT(from_svg.size(), 10u);
  const double height = static_cast<double>(p.height);
  double cross = 0, square = 0;
  for (std::size_t i = 0; i < from_svg.size(); ++i) {
    ASSERT_EQ(from_emf[i].commands, from_svg[i].commands) << i;
    ASSERT_EQ(from_emf[i].numbers.size(), from_svg[i].numbers.size()) << i;
    for (std::size_t k = 0; k < from_svg[i].numbers.size(); ++k) {
      const double source = from_svg[i].numbers[k] - (k % 2 == 1 ? height : 0);
      cross += source * from_emf[i].numbers[k];
      square += source * source;
    }
  }
  const double factor = cross / square;
  EXPECT_GT(factor, 0.5);
  // One logical unit, plus the 0.005 of the SVG's two decimals.
  const double tolerance = factor / 35.27777778 + factor * 0.005 + 1e-4;
  double worst = 0;
  for (std::size_t i = 0; i < from_svg.size(); ++i) {
    for (std::size_t k = 0; k < from_svg[i].numbers.size(); ++k) {
      const double source = from_svg[i].numbers[k] - (k % 2 == 1 ? height : 0);
      worst = std::max(worst, std::abs(from_emf[i].numbers[k] - factor * source));
    }
  }
  EXPECT_LT(worst, tolerance) << "factor " << factor;
}

TEST(EmfDevice, CurrentDisplayComesFromTheProviderOrTheDefault) {
  using Answer = std::expected<platform::DisplayMetrics, std::string>;
  const struct {
    std::function<Answer()> provider;
    std::expected<std::array<std::int32_t, 6>, std::string> device;
  } cases[] = {
      {nullptr, std::array<std::int32_t, 6>{1920, 1080, 508, 286, 508000, 286000}},
      {[] {
         return Answer(platform::DisplayMetrics{1920, 1080, 527, 296});
       },
       std::array<std::int32_t, 6>{1920, 1080, 527, 296, 527000, 296000}},
      {[] { return Answer(std::unexpected(std::string("no screen is attached"))); },
       std::unexpected(std::string("Cannot acquire the EMF reference display: no screen is attached"))},
      {[] {
         return Answer(platform::DisplayMetrics{1920, 0, 527, 296});
       },
       std::unexpected(
           std::string("The display did not report positive pixel and physical dimensions for EMF export."))},
      {[] {
         return Answer(platform::DisplayMetrics{1920, 1080, -527, 296});
       },
       std::unexpected(
           std::string("The display did not report positive pixel and physical dimensions for EMF export."))},
      {[] {
         return Answer(platform::DisplayMetrics{1920, 1080, 2147483, 296});
       },
       std::array<std::int32_t, 6>{1920, 1080, 2147483, 296, 2147483000, 296000}},
      {[] {
         return Answer(platform::DisplayMetrics{1920, 1080, 527, 2147484});
       },
       std::unexpected(std::string("The display dimensions exceed the EMF int32 range."))},
  };
  for (const auto& c : cases) {
    platform::set_display_provider(c.provider);
    const auto device = emf::EmfDevice::current_display();
    if (c.device) {
      ASSERT_TRUE(device.has_value()) << device.error();
      EXPECT_EQ(device->values(), *c.device);
    } else {
      ASSERT_FALSE(device.has_value());
      EXPECT_EQ(device.error(), c.device.error());
    }
  }
  platform::set_display_provider(nullptr);
}

}  // namespace
}  // namespace quillory
