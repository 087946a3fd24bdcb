#include "engine/document/edit/segmentation_editor.h"
#include "engine/core/json_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quillory {
namespace {

// Pixels as 0xAARRGGBB (B in the lowest byte).
constexpr std::uint32_t kA = 0xFF0000FFu;  // opaque blue
constexpr std::uint32_t kB = 0xFF00FF00u;  // opaque green
constexpr std::uint32_t kC = 0xFFFF0000u;  // opaque red
constexpr std::uint32_t kD = 0xFF808080u;  // opaque grey
constexpr std::uint32_t kWhite = 0xFFFFFFFFu;

std::uint32_t grey(std::uint32_t v, std::uint32_t a = 255) { return (a << 24) | (v << 16) | (v << 8) | v; }

std::vector<std::uint8_t> bytes_of(const std::vector<std::uint32_t>& pixels) {
  std::vector<std::uint8_t> out(pixels.size() * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    for (int c = 0; c < 4; ++c) out[i * 4 + c] = static_cast<std::uint8_t>(pixels[i] >> (8 * c));
  return out;
}

std::vector<std::uint32_t> pixels_of(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint32_t> out(bytes.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) std::memcpy(&out[i], &bytes[i * 4], 4);
  return out;
}

// The unit BGRA colour of a pixel value, as JSON.
Json unit_color(std::uint32_t v) {
  Json c = Json::array();
  for (int i = 0; i < 4; ++i) c.push_back(((v >> (8 * i)) & 0xFFu) / 255.0);
  return c;
}

std::vector<double> unit_list(std::uint32_t v) {
  std::vector<double> c;
  for (int i = 0; i < 4; ++i) c.push_back(((v >> (8 * i)) & 0xFFu) / 255.0);
  return c;
}

SegmentationEditor make_editor(std::uint64_t w, std::uint64_t h, const std::vector<std::uint32_t>& labels,
                               std::vector<std::uint32_t> source = {}, std::int32_t mode = 0,
                               std::uint32_t background = kWhite) {
  if (source.empty()) source = labels;
  auto e =
      SegmentationEditor::create(w, h, bytes_of(labels), bytes_of(source), unit_list(background), unit_list(kA), mode);
  EXPECT_TRUE(e.has_value()) << (e ? "" : e.error().message);
  return std::move(*e);
}

Json fill_at(int x, int y, std::uint32_t color) {
  return Json{{"tool", "fill"}, {"x", x}, {"y", y}, {"color", unit_color(color)}};
}
Json zap_at(int x, int y) { return Json{{"tool", "zap"}, {"x", x}, {"y", y}}; }
Json pencil(double x0, double y0, double x1, double y1, std::uint32_t color) {
  return Json{{"tool", "pencil"}, {"from", {x0, y0}}, {"to", {x1, y1}}, {"color", unit_color(color)}};
}
Json pointer(const char* phase, double x, double y, int buttons = 1) {
  return Json{{"phase", phase}, {"point", {x, y}}, {"buttons", buttons}};
}
Json select(const char* tool) { return Json{{"phase", "select"}, {"tool", tool}}; }

TEST(SegmentationEditorTools, RecordText) {
  // B 0.6, G 0.4, R 0.2, A 1 is written A, R, G, B in six significant digits.
  const ToolRecord r = ToolRecord::create(5, 10, 20, {0, 0, 0, 0}, {1.0, 0.2f, 0.4f, 0.6f});
  EXPECT_EQ(r.text, "5 10 20 0 0 0 0 [1, 0.2, 0.4, 0.6]");
  const ToolRecord p = ToolRecord::create(3, -7, 2147483647, {1.5, 2.25, -1, 1e-5}, {0.5, 0, 1, 0.125});
  EXPECT_EQ(p.text, "3 -7 2147483647 1.5 2.25 -1 1e-005 [0.5, 0, 1, 0.125]");
}

TEST(SegmentationEditorTools, CreationChecks) {
  const std::vector<std::uint8_t> four(4 * 4), three(3 * 4);
  const std::vector<double> good = {0, 0, 0, 1}, eight = {0, 0, 0, 1, 0, 0, 0, 1}, bad = {0, 0, 2, 1},
                            short3 = {0, 0, 1};
  struct Case {
    std::uint64_t w, h;
    const std::vector<std::uint8_t>* seg;
    const std::vector<std::uint8_t>* src;
    const std::vector<double>* bg;
    const std::vector<double>* paint;
    std::string message;
  } cases[] = {
      {0, 4, &four, &four, &good, &good, "Region dimensions must be positive int32 values with an int32 pixel count."},
      {2, 2, &three, &four, &good, &good, "Region pixels must contain exactly width * height BGRA byte pixels."},
      {2, 2, &four, &three, &good, &good, "Region pixels must contain exactly width * height BGRA byte pixels."},
      {2, 2, &four, &four, &eight, &good, "Editor background must contain four BGRA channels."},
      {2, 2, &four, &four, &bad, &good, "Palette channels must be finite numbers from 0 to 1."},
      {2, 2, &four, &four, &short3, &good, "Palette must contain four normalized BGRA channels per color."},
      {2, 2, &four, &four, &good, &eight, "Gesture color must contain four BGRA channels."},
      {2, 2, &four, &four, &good, &bad, "Palette channels must be finite numbers from 0 to 1."},
  };
  for (const Case& c : cases) {
    auto e = SegmentationEditor::create(c.w, c.h, *c.seg, *c.src, *c.bg, *c.paint, 0);
    ASSERT_FALSE(e.has_value()) << c.message;
    EXPECT_EQ(e.error().message, c.message);
  }
  const std::vector<double> bg = {0.5, 0.25, 1.0 / 3.0, 1}, paint = {0.1, 0.2, 0.3, 0.4};
  auto e = SegmentationEditor::create(2, 2, four, four, bg, paint, 1);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->tool(), "pan");
  EXPECT_EQ(e->previous_tool(), "pan");
  // Both colours sit on the 1/65535 grid.
  EXPECT_EQ(e->background()[0], 32768.0 / 65535.0);
  EXPECT_EQ(e->background()[1], static_cast<double>(std::round(static_cast<double>(0.25f) * 65535.0)) / 65535.0);
  EXPECT_EQ(e->color()[2], static_cast<float>(19661.0 / 65535.0));
}

// Stroke pixels worked out once with exact rational arithmetic (Python
// integers and fractions, an independent transcription of the stroke
// steps), listed as (x, y) in the order the stroke visits them.
TEST(SegmentationEditorTools, PencilStrokePixels) {
  using P = std::vector<std::pair<int, int>>;
  struct Case {
    std::array<double, 4> points;  // first x, y, second x, y
    std::uint64_t w, h;
    P pixels;
  } cases[] = {
      {{3.5, 3.5, 0.5, 0.5}, 4, 4, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      {{6.5, 6.5, 0.5, 0.5}, 7, 7, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}}},
      {{0.25, 0.25, 12.75, 12.75},
       13,
       13,
       {{12, 12}, {11, 11}, {10, 10}, {9, 9}, {8, 8}, {7, 7}, {6, 6}, {5, 5}, {4, 4}, {3, 3}, {2, 2}, {1, 1}, {0, 0}}},
      {{9.9, 3.1, 0.2, 0.7},
       10,
       5,
       {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {5, 2}, {6, 2}, {7, 2}, {8, 2}, {9, 2}, {9, 3}}},
      {{0.0, 4.999, 5.999, 0.0}, 6, 5, {{5, 0}, {4, 0}, {4, 1}, {3, 1}, {3, 2}, {2, 2}, {2, 3}, {1, 3}, {0, 4}}},
      {{4.0, 2.0, 0.0, 0.0}, 5, 3, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}},
      {{0.1, 0.3, 7.3, 2.9}, 8, 3, {{7, 2}, {6, 2}, {5, 2}, {4, 2}, {4, 1}, {3, 1}, {2, 1}, {1, 0}, {0, 0}}},
      {{2.0, 0.0, 0.0, 3.0}, 3, 4, {{0, 3}, {0, 2}, {0, 1}, {1, 1}, {1, 0}, {2, 0}}},
      {{1.0, 1.0, 0.0, 0.0}, 2, 2, {{0, 0}, {1, 1}}},
      {{2.5, 1.25, 2.75, 1.5}, 4, 4, {{2, 1}}},
      {{0.0, 0.0, 4.0, 4.0}, 4, 4, {}},  // the second point lies on the far edge: outside
  };
  for (const Case& c : cases) {
    std::vector<std::uint64_t> expected;
    for (auto [x, y] : c.pixels)
      expected.push_back(static_cast<std::uint64_t>(y) * c.w + static_cast<std::uint64_t>(x));
    EXPECT_EQ(segmentation_editor::pencil_pixels(c.points, c.w, c.h), expected) << c.points[0] << " " << c.points[1];

    // The same pixels, and no others, change in the raster.
    SegmentationEditor e = make_editor(c.w, c.h, std::vector<std::uint32_t>(c.w * c.h, kD));
    auto s = e.apply(pencil(c.points[0], c.points[1], c.points[2], c.points[3], kC));
    ASSERT_TRUE(s.has_value());
    std::vector<std::uint32_t> want(c.w * c.h, kD);
    for (std::uint64_t p : expected) want[p] = kC;
    EXPECT_EQ(pixels_of(s->raster), want);
    EXPECT_EQ(s->undo.size(), expected.empty() ? 0u : 1u);
  }
}

TEST(SegmentationEditorTools, PencilChangeAndColourOffTheByteGrid) {
  SegmentationEditor e = make_editor(3, 2, std::vector<std::uint32_t>(6, kD));
  // Painting a pixel that already has the colour is no change, so no record.
  ASSERT_TRUE(e.apply(pencil(1.5, 0.5, 1.5, 0.5, kD)).has_value());
  EXPECT_TRUE(e.undo_records().empty());
  // 0.5 gives the 16-bit value 32768, not a byte times 257: every paint is a change.
  const Json half = Json{{"tool", "pencil"}, {"from", {0.5, 0.5}}, {"to", {0.5, 0.5}}, {"color", {0.5, 0.5, 0.5, 1.0}}};
  ASSERT_TRUE(e.apply(half).has_value());
  ASSERT_TRUE(e.apply(half).has_value());
  EXPECT_EQ(e.undo_records().size(), 2u);
  EXPECT_EQ(pixels_of(e.raster())[0], 0xFF808080u);
  // A point outside the image (x = width, or negative) changes nothing and records nothing.
  ASSERT_TRUE(e.apply(pencil(3.0, 0.5, 0.5, 0.5, kA)).has_value());
  ASSERT_TRUE(e.apply(pencil(0.5, 0.5, -0.25, 0.5, kA)).has_value());
  EXPECT_EQ(e.undo_records().size(), 2u);
  EXPECT_EQ(pixels_of(e.raster()), pixels_of(bytes_of({0xFF808080u, kD, kD, kD, kD, kD})));
}

TEST(SegmentationEditorTools, FillReplacesTheFourConnectedArea) {
  // Two areas of kB: the corner pixel touches the big one only diagonally.
  const std::vector<std::uint32_t> labels = {
      kB, kB, kA, kD,  //
      kA, kB, kA, kA,  //
      kA, kA, kB, kA,  //
  };
  SegmentationEditor e = make_editor(4, 3, labels);
  auto s = e.apply(fill_at(1, 1, kC));
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(pixels_of(s->raster), (std::vector<std::uint32_t>{kC, kC, kA, kD, kA, kC, kA, kA, kA, kA, kB, kA}));
  EXPECT_EQ(s->history, "5 1 1 0 0 0 0 [1, 1, 0, 0]");
  // The paint colour is already there: no change, nothing recorded.
  ASSERT_TRUE(e.apply(fill_at(0, 0, kC)).has_value());
  // Outside the image: nothing.
  ASSERT_TRUE(e.apply(fill_at(4, 0, kD)).has_value());
  ASSERT_TRUE(e.apply(fill_at(0, -1, kD)).has_value());
  ASSERT_TRUE(e.apply(fill_at(2147483647, 2147483647, kD)).has_value());
  EXPECT_EQ(e.undo_records().size(), 1u);
  // The red area wraps around; its far end is reached through (3, 1).
  s = e.apply(fill_at(3, 2, kD));
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(pixels_of(s->raster), (std::vector<std::uint32_t>{kC, kC, kD, kD, kA, kC, kD, kD, kA, kA, kB, kD}));
}

TEST(SegmentationEditorTools, ComponentOrderAndNeighbours) {
  const std::vector<std::uint32_t> labels = {
      kA, kB, kB,  //
      kC, kB, kA,  //
  };
  SegmentationEditor e = make_editor(3, 2, labels);
  const EditorComponent c = e.component(4);
  // From (1, 1): left is kC, right kA, up (1, 0); then from (1, 0): left kA, right (2, 0).
  EXPECT_EQ(c.pixels, (std::vector<std::uint64_t>{4, 1, 2}));
  EXPECT_EQ(c.neighbors, (std::vector<std::uint32_t>{kA, kC}));
}

TEST(SegmentationEditorTools, ZapTakesTheNearestNeighbourPerPixel) {
  // Top row kA-like source, bottom row kB; the middle row is zapped.
  const std::vector<std::uint32_t> labels = {
      grey(10),  grey(10),  grey(10),  //
      kD,        kD,        kD,        //
      grey(200), grey(200), grey(200),
  };
  std::vector<std::uint32_t> source = labels;
  source[3] = grey(30);
  source[4] = grey(180);
  // Exactly between 10 and 200: the distances are equal, but the best one is
  // compared after rounding to 24 bits, which rounds it up here (worked out
  // with exact integers), so the later colour wins this tie.
  source[5] = grey(105);
  SegmentationEditor e = make_editor(3, 3, labels, source);
  auto s = e.apply(zap_at(1, 1));
  ASSERT_TRUE(s.has_value()) << s.error().message;
  EXPECT_EQ(pixels_of(s->raster), (std::vector<std::uint32_t>{grey(10), grey(10), grey(10), grey(10), grey(200),
                                                              grey(200), grey(200), grey(200), grey(200)}));
  // Between 100 and 110 the rounding goes down: the smaller 32-bit value wins.
  SegmentationEditor tie = make_editor(3, 1, {grey(100), kD, grey(110)}, {grey(100), grey(105), grey(110)});
  ASSERT_TRUE(tie.apply(zap_at(1, 0)).has_value());
  EXPECT_EQ(pixels_of(tie.raster())[1], grey(100));
  // A zap without colour records 1, 0, 0, 0.
  EXPECT_EQ(s->history, "6 1 1 0 0 0 0 [1, 0, 0, 0]");

  // An area that covers the whole image has no neighbour.
  SegmentationEditor flat = make_editor(2, 2, std::vector<std::uint32_t>(4, kD));
  auto err = flat.apply(zap_at(0, 1));
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().message, "This region has no neighboring color. Use Fill to change its color.");
  EXPECT_TRUE(flat.undo_records().empty());
}

TEST(SegmentationEditorTools, ZapReferenceTreatsTheSourceAsPremultiplied) {
  // A half-transparent premultiplied source grey 100 (alpha 128) over a
  // white opaque background: trunc((100/255 + 1 * 1 * (1 - 128/255)) * 255)
  // = 227, alpha 255. Multiplying by alpha once more would give 177 and pick
  // the darker neighbour.
  const std::vector<std::uint32_t> labels = {grey(230), kD, grey(175)};
  const std::vector<std::uint32_t> source = {grey(230), grey(100, 128), grey(175)};
  for (std::int32_t mode : {1, 2}) {
    SegmentationEditor e = make_editor(3, 1, labels, source, mode);
    auto s = e.apply(zap_at(1, 0));
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(pixels_of(s->raster)[1], grey(230)) << mode;
  }
  // Other modes compare with the source pixel itself: grey 100 at alpha 128
  // is nearer to the darker neighbour.
  SegmentationEditor plain = make_editor(3, 1, labels, source, 0);
  ASSERT_TRUE(plain.apply(zap_at(1, 0)).has_value());
  EXPECT_EQ(pixels_of(plain.raster())[1], grey(175));
  // Straight colours, mode 0: the source is un-premultiplied, 80 at alpha
  // 128 -> round(80 / 255 / (128 / 255) * 255) = 159 and 70 -> 139, against
  // the labels 50 -> 100 and 100 -> 199 (also un-premultiplied).
  for (auto [value, want] : {std::pair{80u, grey(199, 128)}, std::pair{70u, grey(100, 128)}}) {
    SegmentationEditor straight =
        make_editor(3, 1, {grey(50, 128), kD, grey(100, 128)}, {grey(0), grey(value, 128), grey(0)}, 0);
    ASSERT_TRUE(straight.enable_straight_colors().has_value());
    ASSERT_TRUE(straight.apply(zap_at(1, 0)).has_value());
    EXPECT_EQ(pixels_of(straight.raster()), (std::vector<std::uint32_t>{grey(100, 128), want, grey(199, 128)}));
  }
}

TEST(SegmentationEditorTools, StraightColours) {
  const std::vector<std::uint32_t> labels = {0x80003264u, 0x00102030u, grey(255)};
  const std::vector<double> paint = {100 / 255.0, 50 / 255.0, 0, 128 / 255.0};
  auto made = SegmentationEditor::create(3, 1, bytes_of(labels), bytes_of(labels), unit_list(kWhite), paint, 0);
  ASSERT_TRUE(made.has_value());
  SegmentationEditor e = std::move(*made);
  ASSERT_TRUE(e.enable_straight_colors().has_value());
  // (c * 255 + 64) / 128: 100 -> 199, 50 -> 100, 0 -> 0; alpha 0 clears the colour.
  const std::vector<std::uint32_t> want = {0x800064C7u, 0x00000000u, grey(255)};
  EXPECT_EQ(pixels_of(e.raster()), want);
  EXPECT_EQ(pixels_of(e.base()), want);
  EXPECT_EQ(e.color()[0], 199.0f / 255.0f);
  EXPECT_EQ(e.color()[1], 100.0f / 255.0f);
  EXPECT_EQ(e.color()[2], 0.0f);
  EXPECT_EQ(e.color()[3], 128.0f / 255.0f);
  // A second call changes nothing.
  ASSERT_TRUE(e.enable_straight_colors().has_value());
  EXPECT_EQ(pixels_of(e.raster()), want);

  SegmentationEditor edited = make_editor(2, 1, {kA, kB});
  ASSERT_TRUE(edited.apply(fill_at(0, 0, kC)).has_value());
  auto refused = edited.enable_straight_colors();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Cannot change color representation after editing has begun.");
}

TEST(SegmentationEditorTools, EditRequestChecks) {
  struct Case {
    Json request;
    std::string message;
  } cases[] = {
      {Json{{"tool", "brush"}}, "Edit tool must be fill, pencil or zap."},
      {Json{{"x", 0}}, "Edit tool must be fill, pencil or zap."},
      {Json{{"tool", "fill"}, {"commit", nullptr}, {"x", 0}, {"y", 0}}, "Edit commit must be boolean."},
      {Json{{"tool", "fill"}, {"x", 0}, {"y", 0}}, "Palette must contain four normalized BGRA channels per color."},
      {Json{{"tool", "pencil"}, {"color", nullptr}}, "Palette must contain four normalized BGRA channels per color."},
      {Json{{"tool", "zap"}, {"color", {0, 0, 0, 1, 0, 0, 0, 1}}, {"x", 0}, {"y", 0}},
       "Edit color must contain four normalized BGRA channels."},
      {Json{{"tool", "zap"}, {"color", {0, 0, 2, 1}}}, "Palette channels must be finite numbers from 0 to 1."},
      {Json{{"tool", "zap"}, {"x", 0.5}, {"y", 0}}, "Edit x and y must be signed int32 coordinates."},
      {Json{{"tool", "zap"}, {"x", 0}, {"y", 2147483648.0}}, "Edit x and y must be signed int32 coordinates."},
      {Json{{"tool", "zap"}, {"x", 0}}, "Edit x and y must be signed int32 coordinates."},
      {Json{{"tool", "zap"}, {"x", "1"}, {"y", 0}}, "Edit x and y must be signed int32 coordinates."},
      {Json{{"tool", "pencil"}, {"color", unit_color(kA)}, {"from", {0, 0}}, {"to", {0, nullptr}}},
       "Pencil from and to must each contain two finite coordinates."},
      {Json{{"tool", "pencil"}, {"color", unit_color(kA)}, {"from", {0, 0, 0}}, {"to", {0, 0}}},
       "Pencil from and to must each contain two finite coordinates."},
  };
  SegmentationEditor e = make_editor(2, 2, {kA, kB, kA, kB});
  for (const Case& c : cases) {
    auto s = e.apply(c.request);
    ASSERT_FALSE(s.has_value()) << c.request.dump();
    EXPECT_EQ(s.error().message, c.message) << c.request.dump();
  }
  EXPECT_TRUE(e.undo_records().empty());
  EXPECT_EQ(pixels_of(e.raster()), (std::vector<std::uint32_t>{kA, kB, kA, kB}));

  // commit false paints without recording.
  Json request = fill_at(0, 0, kC);
  request["commit"] = false;
  auto s = e.apply(request);
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->undo.empty());
  EXPECT_EQ(pixels_of(s->raster)[0], kC);
}

TEST(SegmentationEditorTools, GesturesSelectPickAndDraw) {
  SegmentationEditor e = make_editor(4, 2, {kA, kA, kB, kB, kA, kA, kB, kB});
  std::pair<double, double> last{-1, -1};
  ASSERT_TRUE(e.apply_gesture(select("fill"), last).has_value());
  EXPECT_EQ(e.tool(), "fill");
  ASSERT_TRUE(e.apply_gesture(select("fill"), last).has_value());  // again: off
  EXPECT_EQ(e.tool(), "pan");
  EXPECT_EQ(e.previous_tool(), "fill");
  ASSERT_TRUE(e.apply_gesture(select("pencil"), last).has_value());
  ASSERT_TRUE(e.apply_gesture(select("picker"), last).has_value());
  // The picker acts on release only and returns to the tool before it.
  ASSERT_TRUE(e.apply_gesture(pointer("press", 3.5, 1.5), last).has_value());
  EXPECT_EQ(e.tool(), "picker");
  ASSERT_TRUE(e.apply_gesture(pointer("release", 3.5, 1.5, 0), last).has_value());
  EXPECT_EQ(e.tool(), "pencil");
  EXPECT_EQ(e.color()[1], 1.0f);
  EXPECT_EQ(e.color()[2], 0.0f);

  // Colour gesture: quantised by the reader.
  ASSERT_TRUE(e.apply_gesture(Json{{"phase", "color"}, {"color", unit_color(kC)}}, last).has_value());
  EXPECT_EQ(e.color()[2], 1.0f);
  EXPECT_EQ(e.color()[0], 0.0f);
  // A press paints one pixel and records (point, point); a move draws from the last position.
  ASSERT_TRUE(e.apply_gesture(pointer("press", 0.5, 0.5), last).has_value());
  EXPECT_EQ(last, (std::pair<double, double>{0.5, 0.5}));
  ASSERT_TRUE(e.apply_gesture(pointer("move", 3.5, 0.5), last).has_value());
  ASSERT_TRUE(e.apply_gesture(pointer("release", 3.5, 0.5, 0), last).has_value());
  ASSERT_EQ(e.undo_records().size(), 2u);
  EXPECT_EQ(e.undo_records()[0].text, "3 0 0 0.5 0.5 0.5 0.5 [1, 1, 0, 0]");
  EXPECT_EQ(e.undo_records()[1].text, "3 3 0 3.5 0.5 0.5 0.5 [1, 1, 0, 0]");
  EXPECT_EQ(pixels_of(e.raster()), (std::vector<std::uint32_t>{kC, kC, kC, kC, kA, kA, kB, kB}));
  // Without the primary button nothing happens.
  ASSERT_TRUE(e.apply_gesture(pointer("move", 0.5, 1.5, 2), last).has_value());
  EXPECT_EQ(e.undo_records().size(), 2u);

  // Fill acts on press only, recording -1 points.
  ASSERT_TRUE(e.apply_gesture(select("fill"), last).has_value());
  ASSERT_TRUE(e.apply_gesture(pointer("move", 0.5, 1.5), last).has_value());
  ASSERT_TRUE(e.apply_gesture(pointer("press", 0.5, 1.5), last).has_value());
  EXPECT_EQ(e.undo_records().back().text, "5 0 1 -1 -1 -1 -1 [1, 1, 0, 0]");
}

TEST(SegmentationEditorTools, GesturePositionsFarOutsideWriteNothing) {
  const std::vector<std::uint32_t> labels = {kA, kB, kA, kB};
  SegmentationEditor e = make_editor(2, 2, labels);
  std::pair<double, double> last{-1, -1};
  const double far[][2] = {{1e308, 0.5}, {-1e308, 0.5}, {0.5, 4294967296.0},
                           {2.0, 0.5},   {0.5, -1.0},   {-2147483649.0, -2147483649.0}};
  for (const char* tool : {"pencil", "fill", "zap", "picker"}) {
    ASSERT_TRUE(e.apply_gesture(select(tool), last).has_value());
    for (const auto& p : far) {
      for (const char* phase : {"press", "move", "release"})
        ASSERT_TRUE(e.apply_gesture(pointer(phase, p[0], p[1]), last).has_value()) << tool << p[0];
    }
    if (e.tool() != "pan") {
      ASSERT_TRUE(e.apply_gesture(select(tool), last).has_value());
    }
  }
  EXPECT_TRUE(e.undo_records().empty());
  EXPECT_EQ(pixels_of(e.raster()), labels);
  // Non-finite coordinates are refused by the reader.
  ASSERT_TRUE(e.apply_gesture(select("pencil"), last).has_value());
  auto refused = e.apply_gesture(Json{{"phase", "press"}, {"point", {nullptr, 1}}, {"buttons", 1}}, last);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Gesture point must contain two finite world coordinates.");
  // A move after a press far away draws nothing: one end is outside.
  ASSERT_TRUE(e.apply_gesture(pointer("press", 1e300, 1e300), last).has_value());
  ASSERT_TRUE(e.apply_gesture(pointer("move", 0.5, 0.5), last).has_value());
  EXPECT_TRUE(e.undo_records().empty());
}

// Everything of a snapshot except the redo list, which differs between the
// way forward and the way back.
void expect_state(const EditorSnapshot& got, const EditorSnapshot& want, const std::string& where) {
  EXPECT_EQ(got.raster, want.raster) << where;
  EXPECT_EQ(got.undo, want.undo) << where;
  EXPECT_EQ(got.history, want.history) << where;
  EXPECT_EQ(got.tool, want.tool) << where;
  EXPECT_EQ(got.color, want.color) << where;
}

TEST(SegmentationEditorHistory, UndoAndRedoOfMixedEditsRestoreEveryState) {
  const std::vector<std::uint32_t> labels = {
      kA, kA, kB, kB, kB,  //
      kA, kD, kD, kB, kB,  //
      kC, kC, kD, kD, kB,  //
      kC, kC, kC, kB, kB,
  };
  const std::vector<Json> edits = {
      fill_at(3, 0, kC),                   // the kB area becomes kC
      pencil(0.5, 3.5, 4.5, 0.5, kWhite),  // a diagonal through everything
      zap_at(2, 1),                        // a grey remnant goes to its neighbours
      fill_at(0, 0, kD),
      pencil(1.5, 1.5, 1.5, 1.5, kA),
  };
  SegmentationEditor e = make_editor(5, 4, labels);
  std::vector<EditorSnapshot> states = {e.snapshot()};
  for (const Json& edit : edits) {
    auto s = e.apply(edit);
    ASSERT_TRUE(s.has_value()) << edit.dump() << (s ? "" : s.error().message);
    states.push_back(*s);
  }
  ASSERT_EQ(e.undo_records().size(), edits.size());
  // Each state also equals a fresh editor given the same first edits.
  for (std::size_t k = 0; k <= edits.size(); ++k) {
    SegmentationEditor fresh = make_editor(5, 4, labels);
    for (std::size_t i = 0; i < k; ++i) ASSERT_TRUE(fresh.apply(edits[i]).has_value());
    expect_state(fresh.snapshot(), states[k], "fresh " + std::to_string(k));
  }
  for (std::size_t k = edits.size(); k-- > 0;) {
    auto s = e.undo();
    ASSERT_TRUE(s.has_value());
    expect_state(*s, states[k], "undo to " + std::to_string(k));
    EXPECT_EQ(s->redo.size(), edits.size() - k);
  }
  auto empty = e.undo();  // nothing left: unchanged
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, e.snapshot());
  EXPECT_EQ(empty->raster, e.base());
  // Redo and undo interleaved: two forward, one back, and so on.
  ASSERT_TRUE(e.redo().has_value());
  ASSERT_TRUE(e.redo().has_value());
  ASSERT_TRUE(e.undo().has_value());
  expect_state(e.snapshot(), states[1], "redo, redo, undo");
  for (std::size_t k = 2; k <= edits.size(); ++k) {
    auto s = e.redo();
    ASSERT_TRUE(s.has_value());
    expect_state(*s, states[k], "redo to " + std::to_string(k));
  }
  EXPECT_EQ(e.snapshot(), states.back());
  auto none = e.redo();
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, states.back());
  // Grouped forms on ungrouped records move one record at a time.
  ASSERT_TRUE(e.grouped_undo().has_value());
  expect_state(e.snapshot(), states[edits.size() - 1], "grouped undo");
  ASSERT_TRUE(e.grouped_redo().has_value());
  EXPECT_EQ(e.snapshot(), states.back());
}

TEST(SegmentationEditorHistory, GroupedStrokes) {
  SegmentationEditor e = make_editor(6, 6, std::vector<std::uint32_t>(36, kD));
  std::pair<double, double> last{-1, -1};
  const Json tools[] = {select("pencil"), Json{{"phase", "color"}, {"color", unit_color(kA)}}};
  ASSERT_TRUE(e.grouped_gestures(tools, last).has_value());
  const Json stroke1[] = {pointer("press", 0.5, 0.5), pointer("move", 1.5, 0.5), pointer("move", 2.5, 1.5),
                          pointer("move", 3.5, 1.5), pointer("release", 3.5, 1.5, 0)};
  ASSERT_TRUE(e.grouped_gestures(stroke1, last).has_value());
  ASSERT_EQ(e.undo_records().size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(e.undo_records()[i].continues_group, i > 0) << i;
  const EditorSnapshot after1 = e.snapshot();
  // A second stroke sent one gesture at a time still forms one group.
  for (const Json& g : {pointer("press", 0.5, 4.5), pointer("move", 4.5, 4.5), pointer("release", 4.5, 4.5, 0)})
    ASSERT_TRUE(e.grouped_gesture(g, last).has_value());
  ASSERT_EQ(e.undo_records().size(), 6u);
  EXPECT_FALSE(e.undo_records()[4].continues_group);
  EXPECT_TRUE(e.undo_records()[5].continues_group);
  const EditorSnapshot after2 = e.snapshot();

  auto s = e.grouped_undo();
  ASSERT_TRUE(s.has_value());
  expect_state(*s, after1, "second stroke undone");
  s = e.grouped_undo();
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->undo.empty());
  EXPECT_EQ(s->raster, e.base());
  ASSERT_EQ(s->redo.size(), 6u);
  s = e.grouped_redo();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, [&] {
    EditorSnapshot want = after1;
    want.redo = after2.undo;
    want.redo.erase(want.redo.begin(), want.redo.begin() + 4);
    return want;
  }());
  s = e.grouped_redo();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, after2);
  // A recorded edit after an undo discards the redo list.
  ASSERT_TRUE(e.grouped_undo().has_value());
  ASSERT_TRUE(e.apply(fill_at(5, 5, kB)).has_value());
  EXPECT_TRUE(e.redo_records().empty());
  EXPECT_EQ(e.undo_records().size(), 5u);
}

TEST(SegmentationEditorHistory, RevertAndCheckpoints) {
  SegmentationEditor e = make_editor(3, 2, {kA, kA, kB, kA, kB, kB});
  ASSERT_TRUE(e.apply(fill_at(0, 0, kC)).has_value());
  ASSERT_TRUE(e.apply(fill_at(2, 1, kD)).has_value());
  const EditorSnapshot edited = e.snapshot();
  EXPECT_TRUE(e.matches_active_checkpoint(e.history_checkpoint()));
  EXPECT_FALSE(e.matches_active_checkpoint(std::nullopt));
  const EditorCheckpoint saved = e.history_checkpoint();

  // Undo then redo of the same record gives equal texts again.
  ASSERT_TRUE(e.undo().has_value());
  EXPECT_FALSE(e.matches_active_checkpoint(saved));
  ASSERT_TRUE(e.redo().has_value());
  EXPECT_TRUE(e.matches_active_checkpoint(saved));

  auto r = e.revert();
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->undo.empty());
  EXPECT_EQ(r->redo, edited.undo);
  EXPECT_EQ(r->raster, e.base());
  EXPECT_TRUE(e.matches_active_checkpoint(std::nullopt));
  ASSERT_TRUE(e.redo().has_value());  // the oldest record first
  ASSERT_EQ(e.undo_records().size(), 1u);
  EXPECT_EQ(e.undo_records()[0], edited.undo[0]);

  auto back = e.restore_checkpoint(saved);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, edited);
  auto empty = e.restore_checkpoint(EditorCheckpoint{});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->raster, e.base());
  EXPECT_TRUE(empty->undo.empty() && empty->redo.empty());
}

TEST(SegmentationEditorHistory, ReplayedFillThatNoLongerChangesIsSilent) {
  SegmentationEditor e = make_editor(2, 1, {kA, kB});
  ASSERT_TRUE(e.apply(fill_at(1, 0, kC)).has_value());  // [kA, kC]
  ASSERT_TRUE(e.apply(fill_at(0, 0, kC)).has_value());  // [kC, kC]
  ASSERT_TRUE(e.apply(fill_at(1, 0, kD)).has_value());  // [kD, kD]
  // Without the first record, the second fill covers only pixel 0 and the
  // third then paints pixel 1 alone; still no error.
  EditorCheckpoint skip{{e.undo_records()[1], e.undo_records()[2]}, {}};
  auto s = e.restore_checkpoint(skip);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(pixels_of(s->raster), (std::vector<std::uint32_t>{kC, kD}));
}

// A zap recorded over an uncommitted change: replaying it without that change
// finds an area with no neighbour, so its replay fails.
SegmentationEditor editor_with_failing_zap() {
  SegmentationEditor e = make_editor(2, 1, {kA, kB});
  EXPECT_TRUE(e.apply(fill_at(1, 0, kA)).has_value());  // [kA, kA]
  Json uncommitted = pencil(0.5, 0.5, 0.5, 0.5, kC);
  uncommitted["commit"] = false;
  EXPECT_TRUE(e.apply(uncommitted).has_value());   // [kC, kA], not recorded
  EXPECT_TRUE(e.apply(zap_at(1, 0)).has_value());  // [kC, kC]
  EXPECT_EQ(e.undo_records().size(), 2u);
  return e;
}

TEST(SegmentationEditorHistory, FailedRedoKeepsBothHistories) {
  SegmentationEditor e = editor_with_failing_zap();
  ASSERT_TRUE(e.undo().has_value());
  const EditorSnapshot before = e.snapshot();
  EXPECT_EQ(pixels_of(before.raster), (std::vector<std::uint32_t>{kA, kA}));
  ASSERT_EQ(before.redo.size(), 1u);
  for (int grouped = 0; grouped < 2; ++grouped) {
    auto s = grouped ? e.grouped_redo() : e.redo();
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message, "This region has no neighboring color. Use Fill to change its color.");
    EXPECT_EQ(e.snapshot(), before) << grouped;
  }
}

TEST(SegmentationEditorHistory, FailedUndoRestoresListsAndRaster) {
  SegmentationEditor e = editor_with_failing_zap();
  ASSERT_TRUE(e.apply(fill_at(0, 0, kD)).has_value());  // [kD, kD]
  const EditorSnapshot before = e.snapshot();
  ASSERT_EQ(before.undo.size(), 3u);
  for (int grouped = 0; grouped < 2; ++grouped) {
    auto s = grouped ? e.grouped_undo() : e.undo();
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message, "This region has no neighboring color. Use Fill to change its color.");
    EXPECT_EQ(e.snapshot(), before) << grouped;
  }
  // A checkpoint whose replay fails is refused the same way.
  auto s = e.restore_checkpoint(EditorCheckpoint{{before.undo[0], before.undo[1]}, {}});
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(e.snapshot(), before);
  // Replay itself reports the error and leaves the records executed so far.
  auto r = e.replay();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(pixels_of(e.raster()), (std::vector<std::uint32_t>{kA, kA}));
}

// Long histories: whatever undo keeps in store to replay faster, every state
// must be the plain replay of its records from the unedited raster, and paint
// that was never committed must disappear at the next undo.
TEST(SegmentationEditorHistory, LongHistoriesReplayExactly) {
  const std::uint64_t w = 12, h = 10;
  std::vector<std::uint32_t> labels(w * h);
  for (std::uint64_t i = 0; i < labels.size(); ++i) labels[i] = (i % w) < 6 ? ((i / w) < 5 ? kA : kB) : kC;
  const std::uint32_t colors[] = {kA, kB, kC, kD};
  std::uint32_t seed = 7;
  const auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  std::vector<Json> committed;
  SegmentationEditor e = make_editor(w, h, labels);
  for (int i = 0; i < 60; ++i) {
    const std::uint32_t c = colors[next() % 4];
    Json request;
    if (i % 5 == 4)
      request = fill_at(static_cast<int>(next() % w), static_cast<int>(next() % h), c);
    else if (i % 7 == 6 && i < 30)
      request = zap_at(static_cast<int>(next() % w), static_cast<int>(next() % h));
    else
      request = pencil((next() % (w * 8)) / 8.0, (next() % (h * 8)) / 8.0, (next() % (w * 8)) / 8.0,
                       (next() % (h * 8)) / 8.0, c);
    if (i == 30) {
      Json uncommitted = fill_at(0, 0, kWhite);
      uncommitted["commit"] = false;
      ASSERT_TRUE(e.apply(uncommitted).has_value());
    }
    const std::size_t before = e.undo_records().size();
    if (!e.apply(request).has_value()) continue;
    if (e.undo_records().size() > before) committed.push_back(request);
  }
  ASSERT_GT(committed.size(), 40u);
  const auto fresh = [&](std::size_t k) {
    SegmentationEditor f = make_editor(w, h, labels);
    for (std::size_t i = 0; i < k; ++i) EXPECT_TRUE(f.apply(committed[i]).has_value());
    return f.raster();
  };
  for (std::size_t k = committed.size(); k-- > 0;) {
    ASSERT_TRUE(e.undo().has_value());
    ASSERT_EQ(e.raster(), fresh(k)) << "undo to " << k;
  }
  // Forward again part of the way, then back over the saved states.
  for (int i = 0; i < 37; ++i) ASSERT_TRUE(e.redo().has_value());
  ASSERT_EQ(e.raster(), fresh(37));
  for (std::size_t k = 37; k-- > 20;) {
    ASSERT_TRUE(e.undo().has_value());
    ASSERT_EQ(e.raster(), fresh(k)) << "second undo to " << k;
  }
  ASSERT_TRUE(e.revert().has_value());
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(e.redo().has_value());
  ASSERT_TRUE(e.undo().has_value());
  EXPECT_EQ(e.raster(), fresh(24));
  ASSERT_TRUE(e.restore_checkpoint(EditorCheckpoint{{e.undo_records().begin(), e.undo_records().begin() + 9}, {}}));
  EXPECT_EQ(e.raster(), fresh(9));
}

TEST(SegmentationEditorHistory, UncommittedPaintNeverOutlivesAnUndo) {
  SegmentationEditor e = make_editor(4, 4, std::vector<std::uint32_t>(16, kD));
  // Seven recorded dots, one uncommitted dot, then two more recorded dots.
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(e.apply(pencil(i % 4 + 0.5, i / 4 + 0.5, i % 4 + 0.5, i / 4 + 0.5, kA)));
  Json uncommitted = pencil(3.5, 3.5, 3.5, 3.5, kC);
  uncommitted["commit"] = false;
  ASSERT_TRUE(e.apply(uncommitted).has_value());
  ASSERT_TRUE(e.apply(pencil(0.5, 2.5, 0.5, 2.5, kA)).has_value());
  ASSERT_TRUE(e.apply(pencil(1.5, 2.5, 1.5, 2.5, kA)).has_value());
  ASSERT_EQ(e.undo_records().size(), 9u);
  EXPECT_EQ(pixels_of(e.raster())[15], kC);
  ASSERT_TRUE(e.undo().has_value());
  std::vector<std::uint32_t> want(16, kD);
  for (int p : {0, 1, 2, 3, 4, 5, 6, 8}) want[static_cast<std::size_t>(p)] = kA;
  EXPECT_EQ(pixels_of(e.raster()), want);
}

}  // namespace
}  // namespace quillory
