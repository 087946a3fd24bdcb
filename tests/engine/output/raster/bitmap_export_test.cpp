// Bitmap export on hand-built geometries: the format names, the checks in
// order, when the picture keeps transparency, the output size, the edge
// strokes under flattened fills, and writing the file through a temporary one.

#include "engine/output/raster/bitmap_export.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/platform.h"
#include "engine/output/raster/bitmap_file.h"
#include "engine/output/raster/bitmap_render.h"
#include "engine/output/raster/path_raster.h"
#include "tests/support/fitted_geometry_builder.h"

namespace quillory {
namespace {

using bitmap_export::export_bitmap;
using bitmap_raster::render_bitmap;
using bitmap_raster::RenderRequest;
using test_geometry::add_node;
using test_geometry::add_polygon;

// Bgra lists blue first, so the 255 in third place is red. The same byte order comes back from
// pixel() below.
constexpr Bgra kRed{0, 0, 255, 255};
constexpr Bgra kBlue{255, 0, 0, 255};

// Two 4 x 4 squares side by side on an 8 x 4 image; region 0 on the left.
FittedGeometry two_squares(Bgra left = kRed, Bgra right = kBlue) {
  // The nodes run 0 (0,0), 1 (4,0), 2 (8,0), 3 (8,4), 4 (4,4), 5 (0,4). Nodes 1 and 4 belong to
  // both squares, which makes the line x = 4 a shared edge instead of two edges that happen to
  // touch.
  FittedGeometry g;
  for (auto [x, y] : {std::pair{0, 0}, {4, 0}, {8, 0}, {8, 4}, {4, 4}, {0, 4}}) add_node(g, x, y);
  // The last list gives the neighbour across each edge, with -1 for the image border. Edge i runs
  // from corner i to the next one, so entry 1 is the edge from node 1 to node 4, with region 1
  // beyond it. In the right square the same line is edge 3, from node 4 back to node 1, with
  // region 0 beyond it.
  add_polygon(g, {0, 1, 4, 5}, left, -1, std::vector<std::int64_t>{-1, 1, -1, -1});
  add_polygon(g, {1, 2, 3, 4}, right, -1, std::vector<std::int64_t>{-1, -1, -1, 0});
  return g;
}

// Rows are packed without padding, four bytes a pixel: on an image 8 wide, pixel (6, 2) starts at
// byte (2 * 8 + 6) * 4 = 88. Nothing checks the range, so x and y must lie inside the image.
std::array<std::uint8_t, 4> pixel(const RasterImage& image, std::int64_t x, std::int64_t y) {
  const auto at = static_cast<std::size_t>((y * image.width + x) * 4);
  return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2], image.pixels[at + 3]};
}

// A null geometry stands for an image that has not been vectorized. Otherwise only the pointer is
// kept, so the geometry must outlive the input.
BitmapExportInput input_of(const FittedGeometry* g, std::uint8_t source_alpha = 0, std::int32_t mode = 0,
                           std::int64_t edits = 0) {
  BitmapExportInput in;
  in.geometry = g;
  in.source_width = 8;
  in.source_height = 4;
  in.source_alpha = source_alpha;
  in.background_mode = mode;
  in.background_edits = edits;
  return in;
}

BitmapExportOptions options_of(BitmapFormat::Kind kind, bool flatten = false, double scale = 1) {
  return BitmapExportOptions{scale, BitmapFormat{kind}, flatten};
}

// The request keeps the address of g, so pass a named geometry that lives until the render is
// done, not a temporary.
RenderRequest request_of(const FittedGeometry& g, double scale = 1, bool transparent = false) {
  RenderRequest request;
  request.geometry = &g;
  request.source_width = 8;
  request.source_height = 4;
  request.scale = scale;
  request.transparent = transparent;
  return request;
}

TEST(BitmapExport, FormatNames) {
  struct Case {
    const char* text;
    BitmapFormat::Kind kind;
  };
  for (const Case& c :
       {Case{"bmp", BitmapFormat::Bmp}, Case{"jpg", BitmapFormat::Jpeg}, Case{"jpeg", BitmapFormat::Jpeg},
        Case{"png", BitmapFormat::Png}, Case{"tif", BitmapFormat::Tiff}, Case{"tiff", BitmapFormat::Tiff}}) {
    const auto format = BitmapFormat::from_str(c.text);
    ASSERT_TRUE(format) << c.text;
    EXPECT_EQ(format->kind, c.kind) << c.text;
  }
  // Names match exactly: upper case, surrounding spaces, the empty string and a mere prefix of a
  // valid name are refused with the same sentence.
  for (const char* text : {"PNG", " png", "png ", "gif", "", "jpe"}) {
    const auto format = BitmapFormat::from_str(text);
    ASSERT_FALSE(format) << text;
    EXPECT_EQ(format.error().display(), "Choose a bitmap format: BMP, JPEG, PNG or TIFF.");
  }
}

TEST(BitmapExport, ChecksInOrder) {
  const FittedGeometry g = two_squares();
  struct Case {
    const char* name;
    BitmapExportInput input;
    BitmapExportOptions options;
    std::string text;
  };
  const std::string kFlatten = "Non-PNG bitmap export may discard transparency. Confirm flattening before exporting.";
  // The first two cases each break two rules, and the text shows which check runs first. PNG with
  // flatten and no geometry reports the flatten option, so that check precedes the one for
  // vectorizing. BMP with source alpha and no geometry reports the missing vectorizing, so that
  // one precedes the transparency check.
  const Case cases[] = {
      {"PNG with flatten, not vectorized", input_of(nullptr), options_of(BitmapFormat::Png, true),
       "Flatten confirmation applies only to non-PNG bitmap output."},
      {"not vectorized, source with alpha", input_of(nullptr, 2, 0), options_of(BitmapFormat::Bmp),
       "Finish vectorizing the image before exporting."},
      {"BMP of binary alpha, mode 0", input_of(&g, 1, 0), options_of(BitmapFormat::Bmp), kFlatten},
      {"JPEG of partial alpha, mode 0", input_of(&g, 2, 0), options_of(BitmapFormat::Jpeg), kFlatten},
      {"TIFF of partial alpha, mode 0", input_of(&g, 2, 0), options_of(BitmapFormat::Tiff), kFlatten},
      {"scale 0", input_of(&g), options_of(BitmapFormat::Png, false, 0),
       "Bitmap scale must be a positive finite number."},
  };
  for (const Case& c : cases) {
    const auto result = export_bitmap(c.input, c.options);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().display(), c.text) << c.name;
  }
  // The kind lets a caller tell this refusal from the others without comparing its text.
  const auto flatten_required = export_bitmap(input_of(&g, 1, 0), options_of(BitmapFormat::Bmp));
  EXPECT_EQ(flatten_required.error().kind, BitmapExportError::FlattenRequired);
  // Modes 1 and 3, or the user's confirmation, let it through.
  for (const auto& [mode, flatten] : {std::pair{1, false}, {3, false}, {0, true}}) {
    EXPECT_TRUE(export_bitmap(input_of(&g, 1, mode), options_of(BitmapFormat::Bmp, flatten))) << mode;
  }
}

// IHDR colour type (byte 25): 6 keeps alpha, 2 is flattened RGB.
TEST(BitmapExport, WhenThePictureKeepsTransparency) {
  const FittedGeometry g = two_squares();
  struct Case {
    std::uint8_t source_alpha;
    std::int32_t mode;
    std::int64_t edits;
    std::uint8_t colour_type;
  };
  // With source alpha, modes 0 and 3 keep transparency while 1 and 2 flatten. Without source alpha
  // and without edits the picture is flat. The last two rows have no source alpha, yet a non-zero
  // edit count keeps transparency even under mode 1, which flattens in the third row, and under
  // mode -1.
  const Case cases[] = {{2, 0, 0, 6}, {1, 0, 0, 6}, {2, 1, 0, 2}, {2, 2, 0, 2},
                        {2, 3, 0, 6}, {0, 0, 0, 2}, {0, 1, 3, 6}, {0, -1, 1, 6}};
  for (const Case& c : cases) {
    const auto png = export_bitmap(input_of(&g, c.source_alpha, c.mode, c.edits), options_of(BitmapFormat::Png));
    ASSERT_TRUE(png) << png.error().display();
    // Byte 25 follows from the PNG layout: 8 signature bytes, 4 of chunk length, 4 of chunk type,
    // 4 each for width and height, and 1 for bit depth. The alpha value is widened to int because
    // a uint8_t would be streamed as a character.
    EXPECT_EQ((*png)[25], c.colour_type) << int{c.source_alpha} << " " << c.mode << " " << c.edits;
  }
}

// 8 x 8 at scale 4095.875 is 32767 x 32767 (rounded half up): within the
// rasteriser's range, but an RGBA PNG of it passes the encoder's 4 GiB
// bound. The refusal comes before the 4 GiB raster is allocated.
TEST(BitmapExport, EncoderLimitsComeBeforeTheRaster) {
  const FittedGeometry g = two_squares();
  // Source alpha 2 with mode 0 keeps four channels. The raw pixels take 32767 * 32767 * 4 =
  // 4,294,705,156 bytes, just 262,140 short of 4 GiB, so what encoding adds to them decides the
  // outcome. Three channels would need about 3.2 GB and stay well below the bound.
  BitmapExportInput in = input_of(&g, 2, 0);
  // The output size comes from the source size and not from the geometry, which is still 8 x 4.
  in.source_height = 8;
  const auto png = export_bitmap(in, options_of(BitmapFormat::Png, false, 4095.875));
  ASSERT_FALSE(png);
  EXPECT_EQ(png.error().display(), "PNG compression exceeds the available WebAssembly memory.");
}

TEST(BitmapExport, Unpremultiply) {
  // Each colour becomes value * 255 / alpha, rounded down: 64 * 255 / 128 = 127.5 gives 127, and
  // 32 * 255 / 128 = 63.75 gives 63. At alpha 0 there is nothing to divide by and the colours are
  // cleared to 0; at alpha 255 they stay as they are.
  std::vector<std::uint8_t> pixels{64, 32, 128, 128, 10, 20, 30, 0, 255, 0, 7, 255};
  bitmap_export::unpremultiply(pixels);
  EXPECT_EQ(pixels, (std::vector<std::uint8_t>{127, 63, 255, 128, 0, 0, 0, 0, 255, 0, 7, 255}));
}

TEST(BitmapRender, ScaleAndOutputSize) {
  FittedGeometry g = two_squares();
  RenderRequest request;
  request.geometry = &g;
  request.source_width = 3;
  request.source_height = 5;
  request.scale = 0.5;
  const auto half = render_bitmap(request);
  ASSERT_TRUE(half) << half.error().message;
  EXPECT_EQ(half->width, 2);  // 1.5 and 2.5 round half up
  EXPECT_EQ(half->height, 3);

  // The scale is checked before anything else, even before validation.
  FittedGeometry empty;
  // An empty geometry is refused by validation too, so getting the scale sentence here shows that
  // the scale check came first.
  request.geometry = &empty;
  for (double scale : {0.0, -0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    request.scale = scale;
    const auto refused = render_bitmap(request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Bitmap scale must be a positive finite number.");
  }
  request.geometry = &g;
  // The smallest positive double passes the scale check, but 3 and 5 times it both round to 0, so
  // the refusal comes from the size check instead.
  request.scale = std::numeric_limits<double>::denorm_min();
  const auto nothing = render_bitmap(request);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message,
            "Decoded image dimensions must be positive int32 values with an int32 pixel count.");

  EXPECT_EQ(bitmap_raster::output_side(3, 0.5), 2);
  EXPECT_EQ(bitmap_raster::output_side(5, 0.5), 3);
  // Converting a double beyond the int64 range is undefined in C++, so the result is held at the
  // maximum. The next line covers 0 times infinity, which is NaN and is answered with 0.
  EXPECT_EQ(bitmap_raster::output_side(1, 1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(bitmap_raster::output_side(0, std::numeric_limits<double>::infinity()), 0);  // NaN
}

TEST(BitmapRender, ValidationNamesTheBitmap) {
  FittedGeometry empty;
  RenderRequest request = request_of(empty);
  const auto refused = render_bitmap(request);
  ASSERT_FALSE(refused);
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the sentence free to change.
  EXPECT_EQ(refused.error().message.rfind("Bitmap ", 0), 0u) << refused.error().message;
}

// Faint regions are filled: the vector formats' alpha rule does not apply.
TEST(BitmapRender, FaintRegionIsFilled) {
  const FittedGeometry g = two_squares(kRed, Bgra{255, 0, 0, 30});
  // A transparent render leaves the fill unblended, so the pixel shows the region's own alpha, and
  // no edge strokes are mixed in.
  RenderRequest request = request_of(g, 1, true);
  const auto image = render_bitmap(request);
  ASSERT_TRUE(image);
  // Blue at alpha 30, premultiplied: divide255(255 * 30) = 30.
  EXPECT_EQ(pixel(*image, 6, 2), (std::array<std::uint8_t, 4>{30, 0, 0, 30}));
  EXPECT_EQ(pixel(*image, 1, 2), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
}

TEST(BitmapRender, EdgeStrokesAverageOpaqueNeighbours) {
  const FittedGeometry g = two_squares(Bgra{10, 20, 30, 255}, Bgra{21, 40, 61, 255});
  // An empty set hides no region. The averages are rounded down channel by channel: 10 and 21 give
  // 15, 20 and 40 give 30, 30 and 61 give 45.
  const auto strokes = bitmap_raster::edge_strokes(g, HiddenRegionSet{});
  // The shared straight edge once from each side; border edges average with
  // nothing (alpha at most 127) and are dropped.
  ASSERT_EQ(strokes.size(), 2u);
  for (const RasterPath& s : strokes) {
    EXPECT_TRUE(s.cosmetic_stroke);
    EXPECT_FALSE(s.nonzero);
    EXPECT_EQ(s.color, (std::array<std::uint8_t, 4>{15, 30, 45, 255}));
  }
  // Strokes follow region order, and each runs the way its own region walks the edge: down from
  // node 1 for the left square, up from node 4 for the right one.
  EXPECT_EQ(strokes[0].commands, (std::vector<PathCommand>{PathCommand::move({4, 0}), PathCommand::line({4, 4})}));
  EXPECT_EQ(strokes[1].commands, (std::vector<PathCommand>{PathCommand::move({4, 4}), PathCommand::line({4, 0})}));

  // A shared cubic is stroked once, kind 2 walking it backwards.
  FittedGeometry curved = two_squares();
  curved.cubic_storage_slots = 3;
  // The eight numbers are start, two control points and end, from (4,0) to (4,4). Edges refer to
  // the cubic by its number 2, not by its place in the list, where it comes first.
  curved.cubics.push_back(Cubic{2, {4, 0, 5, 1, 5, 3, 4, 4}});
  // Both regions' records of the shared edge must name the same segment. The left square walks it
  // forwards from node 1, the right one backwards from node 4, and the single stroke expected
  // below has the backward direction, with the control points swapped as well.
  curved.regions[0].edges.mutate()[1].shape = kEdgeCurveForward;
  curved.regions[0].edges.mutate()[1].segment = 2;
  curved.regions[1].edges.mutate()[3].shape = kEdgeCurveBackward;
  curved.regions[1].edges.mutate()[3].segment = 2;
  const auto curve_strokes = bitmap_raster::edge_strokes(curved, HiddenRegionSet{});
  ASSERT_EQ(curve_strokes.size(), 1u);
  EXPECT_EQ(curve_strokes[0].commands,
            (std::vector<PathCommand>{PathCommand::move({4, 4}), PathCommand::curve({5, 3}, {5, 1}, {4, 0})}));
  EXPECT_EQ(curve_strokes[0].color, (std::array<std::uint8_t, 4>{127, 0, 127, 255}));
}

// Flattened, the strokes go under the fills: exactly what the rasteriser
// draws for the hand-made list of both edge strokes followed by the fills.
TEST(BitmapRender, FlattenedRenderDrawsStrokesThenFills) {
  const FittedGeometry g = two_squares(Bgra{10, 20, 30, 255}, Bgra{21, 40, 61, 128});
  RenderRequest request = request_of(g, 4);
  const auto drawn = render_bitmap(request);
  ASSERT_TRUE(drawn);

  const FittedGeometry opaque = two_squares(Bgra{10, 20, 30, 255}, Bgra{21, 40, 61, 255});
  request.geometry = &opaque;
  const auto with_strokes = render_bitmap(request);
  ASSERT_TRUE(with_strokes);
  // Corners go round from (x0, 0) and stop at the fourth, with no line back to the first. The two
  // flags at the end are nonzero and cosmetic_stroke; the strokes below differ from the fills in
  // setting the second.
  auto square = [](double x0, double x1, Bgra colour) {
    return RasterPath{{PathCommand::move({x0, 0}), PathCommand::line({x1, 0}), PathCommand::line({x1, 4}),
                       PathCommand::line({x0, 4})},
                      colour,
                      false,
                      false};
  };
  const Bgra avg{15, 30, 45, 255};
  const std::vector<RasterPath> expected_paths{
      RasterPath{{PathCommand::move({4, 0}), PathCommand::line({4, 4})}, avg, false, true},
      RasterPath{{PathCommand::move({4, 4}), PathCommand::line({4, 0})}, avg, false, true},
      square(0, 4, Bgra{10, 20, 30, 255}),
      RasterPath{
          {PathCommand::move({4, 0}), PathCommand::line({8, 0}), PathCommand::line({8, 4}), PathCommand::line({4, 4})},
          Bgra{21, 40, 61, 255},
          false,
          false},
  };
  bitmap_raster::RasterJob job;
  // Paths stay in image units and the job scales them, so 8 x 4 at scale 4 needs the 32 x 16
  // output set below.
  job.scale_x = job.scale_y = 4;
  job.paths = expected_paths;
  job.width = 32;
  job.height = 16;
  const auto expected = bitmap_raster::rasterize_paths(job);
  ASSERT_TRUE(expected);
  // Whole buffers are compared, so a changed stroke colour, stroke order or fill order fails here
  // as soon as it alters one pixel.
  EXPECT_EQ(with_strokes->pixels, expected->pixels);

  // With the neighbour at alpha 128 the averaged stroke (alpha 191) is not
  // opaque enough and is dropped.
  std::vector<RasterPath> fills_only(expected_paths.begin() + 2, expected_paths.end());
  fills_only[1].color = Bgra{21, 40, 61, 128};
  job.paths = fills_only;
  const auto no_strokes = bitmap_raster::rasterize_paths(job);
  ASSERT_TRUE(no_strokes);
  EXPECT_EQ(drawn->pixels, no_strokes->pixels);

  // A transparent render has no strokes at all.
  request.geometry = &opaque;
  request.transparent = true;
  const auto clear = render_bitmap(request);
  ASSERT_TRUE(clear);
  // job.paths is not assigned again, so this relies on it being a view of fills_only. If it held a
  // copy, the right square would still be drawn at alpha 128 and could not match the opaque
  // geometry.
  fills_only[1].color = Bgra{21, 40, 61, 255};
  job.transparent = true;
  const auto clear_expected = bitmap_raster::rasterize_paths(job);
  ASSERT_TRUE(clear_expected);
  EXPECT_EQ(clear->pixels, clear_expected->pixels);
}

// A region marked as background lays no stroke and its neighbours treat it as
// no neighbour: nothing of its colour shows outside the kept region.
TEST(BitmapRender, HiddenRegionLeavesNoSeam) {
  const FittedGeometry g = two_squares(kRed, kBlue);
  const std::vector<std::int64_t> hidden{1};
  HiddenRegionSet set;
  // Word value 2 has bit 1 set, which marks region 1, and bit_count covers the two regions. It
  // says the same as the list in hidden, which is the form the render request takes.
  set.words = {2};
  set.bit_count = 2;
  EXPECT_TRUE(bitmap_raster::edge_strokes(g, set).empty());

  RenderRequest request = request_of(g, 3);
  request.hidden_regions = hidden;
  const auto image = render_bitmap(request);
  ASSERT_TRUE(image);
  for (std::int64_t y = 0; y < image->height; ++y) {
    for (std::int64_t x = 0; x < image->width; ++x) {
      const auto p = pixel(*image, x, y);
      // The shared edge at x = 4 lands on column 12 at scale 3. Columns 11 and 12 are where a
      // leftover stroke or a blend with the hidden blue would show; the hidden side comes out
      // white because the render is flattened.
      if (x < 12) {
        EXPECT_EQ(p, (std::array<std::uint8_t, 4>{0, 0, 255, 255})) << x << "," << y;
      } else {
        EXPECT_EQ(p, (std::array<std::uint8_t, 4>{255, 255, 255, 255})) << x << "," << y;
      }
    }
  }
}

// Binary mode keeps the bytes unchanged on platforms that translate line ends. A file that cannot
// be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct BitmapFileTest : ::testing::Test {
  // The process id and the test name keep tests that run at the same time out of each other's
  // folders. SetUp still clears the folder first, since an interrupted run can leave one behind
  // and process ids are reused.
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quillory-bitmap-file-" + std::to_string(platform::process_id()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared
    // with a list.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(BitmapFileTest, WritesAndReplacesThroughATemporaryFile) {
  const auto target = dir / "out.png";
  std::vector<std::uint8_t> bytes(200000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  ASSERT_TRUE(bitmap_export::write_bitmap_file(target, bytes, nullptr));
  EXPECT_EQ(read_file(target), std::string(bytes.begin(), bytes.end()));
  // The second write is much shorter than the first: if the old file were overwritten in place
  // without being cut, its tail would follow the three bytes.
  ASSERT_TRUE(bitmap_export::write_bitmap_file(target, std::vector<std::uint8_t>{1, 2, 3}, nullptr));
  EXPECT_EQ(read_file(target), "\x01\x02\x03");
  EXPECT_EQ(names(), std::vector<std::string>{"out.png"});
}

TEST_F(BitmapFileTest, CancelledWriteLeavesTheOldTarget) {
  const auto target = dir / "out.bmp";
  // The temporary stream closes at the end of the statement, so the old content is on disk before
  // the writer starts.
  std::ofstream(target) << "old";
  std::atomic<bool> cancel{true};
  const auto result = bitmap_export::write_bitmap_file(target, std::vector<std::uint8_t>(200000, 9), &cancel);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), cancelled_error());
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"out.bmp"});
}

// The writer's counter runs on through the names that exist: files of
// someone else under the next names are skipped and left alone.
TEST_F(BitmapFileTest, TakesTheNextFreeTemporaryName) {
  const auto first = bitmap_export::bitmap_temp_path(dir / "x.tif", 0);
  EXPECT_EQ(first.filename().string(), ".quillory-bitmap-" + std::to_string(platform::process_id()) + "-0.tmp");
  EXPECT_EQ(first.parent_path(), dir);
  EXPECT_EQ(bitmap_export::bitmap_temp_path("x.tif", 3),
            std::filesystem::path(".") / (".quillory-bitmap-" + std::to_string(platform::process_id()) + "-3.tmp"));
  // Each file holds its own number, so the checks below can tell an untouched file from one the
  // writer reused. The 301 names expected are these 300 and x.tif, which leaves no room for a
  // leftover temporary file.
  for (std::uint64_t n = 0; n < 300; ++n) std::ofstream(bitmap_export::bitmap_temp_path(dir / "x.tif", n)) << n;
  ASSERT_TRUE(bitmap_export::write_bitmap_file(dir / "x.tif", std::vector<std::uint8_t>{7}, nullptr));
  EXPECT_EQ(read_file(dir / "x.tif"), "\x07");
  EXPECT_EQ(names().size(), 301u);
  EXPECT_EQ(read_file(first), "0");
  EXPECT_EQ(read_file(bitmap_export::bitmap_temp_path(dir / "x.tif", 299)), "299");
}

TEST_F(BitmapFileTest, MissingFolderAnswersTheSystemSentence) {
  const auto result = bitmap_export::write_bitmap_file(dir / "gone" / "x.png", std::vector<std::uint8_t>{1}, nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, std::make_error_code(std::errc::no_such_file_or_directory).message());
}

// A watcher that records what the write did, and may ask it to stop.
struct Recorded {
  std::vector<std::filesystem::path> names;
  std::vector<std::size_t> pieces;
  std::atomic<bool> cancel{false};
  std::function<void()> on_piece;
  std::function<void()> on_name;
  bitmap_export::BitmapWriteWatch watch{[this](const std::filesystem::path& name) {
                                          names.push_back(name);
                                          if (on_name) on_name();
                                        },
                                        [this](std::size_t piece) {
                                          pieces.push_back(piece);
                                          if (on_piece) on_piece();
                                        }};
  std::expected<void, Error> write(const std::filesystem::path& target, std::size_t size) {
    return bitmap_export::write_bitmap_file(target, std::vector<std::uint8_t>(size, 5), &cancel, &watch);
  }
};

TEST_F(BitmapFileTest, WritesInPiecesOfAtMost64KiB) {
  Recorded write;
  ASSERT_TRUE(write.write(dir / "out.png", 200000));
  // 200,000 = 3 x 65,536 + 3,392.
  EXPECT_EQ(write.pieces, (std::vector<std::size_t>{65536, 65536, 65536, 3392}));
  EXPECT_EQ(read_file(dir / "out.png").size(), 200000u);
}

TEST_F(BitmapFileTest, ACancelBeforeTheThirdPieceLeavesNothing) {
  Recorded write;
  write.on_piece = [&] {
    // The flag is raised during the third call, and since no fourth piece is reported, the writer
    // must look at it again before going on. The empty folder afterwards means that neither the
    // target nor the temporary file remains.
    if (write.pieces.size() == 3) write.cancel.store(true);
  };
  const auto result = write.write(dir / "out.png", 200000);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), cancelled_error());
  EXPECT_EQ(write.pieces.size(), 3u);
  EXPECT_EQ(names(), std::vector<std::string>{});
}

TEST_F(BitmapFileTest, ATakenNameMovesTheCounterOnAndAFolderlessTargetUsesTheCurrentFolder) {
  Recorded first;
  ASSERT_TRUE(first.write(dir / "x.png", 10));
  ASSERT_EQ(first.names.size(), 1u);
  const std::string used = first.names[0].filename().string();
  // The name ends in the counter and .tmp, and stoull stops at the dot. Searching from the right
  // is needed because the name has other hyphens before the counter.
  const std::uint64_t n = std::stoull(used.substr(used.rfind('-') + 1));
  std::ofstream(bitmap_export::bitmap_temp_path(dir / "x.png", n + 1)) << "someone else's";

  Recorded second;
  ASSERT_TRUE(second.write(dir / "x.png", 10));
  // The watcher is told of a name before it is known to be free, so the taken n + 1 is listed
  // along with n + 2, which the write then used.
  EXPECT_EQ(second.names, (std::vector<std::filesystem::path>{bitmap_export::bitmap_temp_path(dir / "x.png", n + 1),
                                                              bitmap_export::bitmap_temp_path(dir / "x.png", n + 2)}));
  EXPECT_EQ(read_file(bitmap_export::bitmap_temp_path(dir / "x.png", n + 1)), "someone else's");

  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  Recorded plain;
  const auto written = plain.write("y.png", 10);
  // The current folder belongs to the whole process. It is restored before the assertions because
  // a failed ASSERT leaves the test at once, and later code would then run in a folder that
  // TearDown removes.
  std::filesystem::current_path(before);
  ASSERT_TRUE(written);
  ASSERT_EQ(plain.names.size(), 1u);
  EXPECT_EQ(plain.names[0].parent_path(), std::filesystem::path("."));
  EXPECT_EQ(read_file(dir / "y.png").size(), 10u);
}

TEST_F(BitmapFileTest, TheNameSearchStopsOnCancelAndGivesUpAfterTenThousandTakenNames) {
  Recorded probe;
  ASSERT_TRUE(probe.write(dir / "x.png", 1));
  const std::string used = probe.names[0].filename().string();
  const std::uint64_t n = std::stoull(used.substr(used.rfind('-') + 1));
  constexpr std::uint64_t kTaken = 10000;
  // The files cover n + 1 to n + 10002. The cancelled search uses up the first two, so the next
  // one meets exactly 10,000 taken names, n + 3 to n + 10002. The name n + 10003 is free, so a
  // search that went one further would succeed and fail the test.
  for (std::uint64_t k = 1; k <= kTaken + 2; ++k) std::ofstream(bitmap_export::bitmap_temp_path(dir / "x.png", n + k));

  // A cancel while the second taken name is tried ends the search there.
  Recorded cancelled;
  cancelled.on_name = [&] {
    if (cancelled.names.size() == 2) cancelled.cancel.store(true);
  };
  const auto stopped = cancelled.write(dir / "x.png", 1);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), cancelled_error());
  EXPECT_EQ(cancelled.names.size(), 2u);
  // No piece was reported, so the search ended before any data was written.
  EXPECT_TRUE(cancelled.pieces.empty());

  // The counter went on by two; the next ten thousand names are all taken.
  Recorded exhausted;
  const auto refused = exhausted.write(dir / "x.png", 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, std::make_error_code(std::errc::file_exists).message());
  EXPECT_EQ(refused.error().kind, ErrorKind::io);
  EXPECT_EQ(exhausted.names.size(), kTaken);
  EXPECT_EQ(names().size(), 1 + kTaken + 2);  // x.png and the taken names, nothing of the writer's
}

}  // namespace
}  // namespace quillory
