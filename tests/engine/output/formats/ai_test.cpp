/*
 * Builds AI text from small geometries with ai::export_ai and compares it line by line with the
 * expected output, then writes similar drawings to disk and checks how they render. An expected
 * text is put together in one order: header(), the lines of the drawing, kTrailer. The in-memory
 * tests get their text from ai_of(), while the AiFile tests write into a folder that the fixture
 * removes afterwards. Expected coordinates are page points with y counted from the bottom, whereas
 * geometry and probes count y from the top, so on a 10-high source y = 3 is printed as 7.
 */
#include "engine/output/formats/ai.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/page_check.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using test_page::kRed;
using test_page::lines;
using test_page::request_for;
using test_page::square;
using Lines = std::vector<std::string>;

// The fixed header with the drawing size filled in; W and H as integers,
// and with two decimals in the high-resolution box.
Lines header(const std::string& w, const std::string& h, const std::string& w2, const std::string& h2) {
  // The list stops inside an open layer, after the line width and dash are set, so an expected
  // text also needs kTrailer, whose LB closes that layer. The creation date stays empty, which
  // keeps the expected text independent of the day the test runs.
  return {
      "%!PS-Adobe-3.0",
      "%%Creator: GNU libplot drawing library 4.1",
      "%%For: (Unknown) (Unknown)",
      "%%Title: (Untitled)",
      "%%CreationDate: ",
      "%%BoundingBox: 0 0 " + w + " " + h,
      "%%HiResBoundingBox: 0.0000 0.0000 " + w2 + " " + h2,
      "%%DocumentProcessColors: Cyan Magenta Yellow Black",
      "%%DocumentFonts: ",
      "%%DocumentNeededResources: procset Adobe_level2_AI5 1.0 0",
      "%%+ procset Adobe_typography_AI5 1.0 0",
      "%%+ procset Adobe_Illustrator_AI6_vars Adobe_Illustrator_AI6",
      "%%+ procset Adobe_Illustrator_AI5 1.0 0",
      "%AI5_FileFormat 3",
      "%AI3_ColorUsage: Color",
      "%AI7_ImageSettings: 0",
      "%AI3_DocumentPreview: None",
      "%AI5_ArtSize: " + w + " " + h,
      "%AI5_RulerUnits: 0",
      "%AI5_ArtFlags: 1 0 0 1 0 0 1 1 0",
      "%AI5_TargetResolution: 800",
      "%AI5_NumLayers: 1",
      "%AI5_OpenViewLayers: 7",
      "%%PageOrigin:0 0",
      "%%AI3_PaperRect:0 0 " + w + " " + h,
      "%%AI3_Margin:0 0 0 0",
      "%AI7_GridSettings: 72 8 72 8 1 0 0.8 0.8 0.8 0.9 0.9 0.9",
      "%%EndComments",
      "%%BeginProlog",
      "%%IncludeResource: procset Adobe_level2_AI5 1.0 0",
      "%%IncludeResource: procset Adobe_typography_AI5 1.0 0",
      "%%IncludeResource: procset Adobe_Illustrator_AI6_vars Adobe_Illustrator_AI6",
      "%%IncludeResource: procset Adobe_Illustrator_AI5 1.0 0",
      "%%EndProlog",
      "%%BeginSetup",
      "Adobe_level2_AI5 /initialize get exec",
      "Adobe_Illustrator_AI5_vars Adobe_Illustrator_AI5 Adobe_typography_AI5 /initialize get exec",
      "Adobe_ColorImage_AI6 /initialize get exec",
      "Adobe_Illustrator_AI5 /initialize get exec",
      "%%EndSetup",
      "%AI5_BeginLayer",
      "1 1 1 1 0 0 0 79 128 255 Lb",
      "(Layer 1) Ln",
      "10.43 M",
      "0.09375 w",
      "[] 0.0000 d",
  };
}

// Starts by closing the layer opened at the end of header(), then ends the procsets that the setup
// section initialized.
const Lines kTrailer = {
    "LB",
    "%AI5_EndLayer--",
    "%%PageTrailer",
    "gsave annotatepage grestore showpage",
    "%%Trailer",
    "Adobe_Illustrator_AI5 /terminate get exec",
    "Adobe_ColorImage_AI6 /terminate get exec",
    "Adobe_typography_AI5 /terminate get exec",
    "Adobe_level2_AI5 /terminate get exec",
    "%%EOF",
};

// Works for requests that must succeed. A failed export is recorded with its message and gives an
// empty string, so the caller's comparison fails too instead of reading a value that is not there.
std::string ai_of(const OutputRequest& request) {
  auto text = ai::export_ai(request);
  // error() is reached only when the check fails, because the macro evaluates the streamed part
  // just on failure. An ASSERT_ macro would not compile here, since the function returns a string.
  EXPECT_TRUE(text.has_value()) << text.error().message;
  return text.value_or("");
}

// ---- golden files ------------------------------------------------------------------

TEST(AiWriter, TheHeaderCarriesTheOutputSize) {
  // With nothing to draw, the text is the header followed directly by the trailer, so any
  // difference comes from the size fields.
  const FittedGeometry none = test_page::nothing_visible();
  auto request = request_for(none, 64, 48, kLayoutCutouts);
  // The output size differs from the 64 by 48 given to the request, so a header built from the
  // source size would fail here.
  request.output_size = std::make_pair(640ull, 480ull);
  const std::string text = ai_of(request);
  EXPECT_EQ(text, lines({header("640", "480", "640.00", "480.00"), kTrailer}));
  // These searches repeat part of the full comparison on purpose: they do not go through lines()
  // or header(), so they also pin the CRLF line ends and the place of each size at the start of
  // its own line.
  for (const char* line :
       {"\r\n%%BoundingBox: 0 0 640 480\r\n", "\r\n%%HiResBoundingBox: 0.0000 0.0000 640.00 480.00\r\n",
        "\r\n%AI5_ArtSize: 640 480\r\n", "\r\n%%AI3_PaperRect:0 0 640 480\r\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // Pins the helper itself, so a line added to or lost from header() is noticed here and not only
  // as a long text difference.
  EXPECT_EQ(header("640", "480", "640.00", "480.00").size(), 46u);
}

TEST(AiWriter, OneSquareAndACurve) {
  FittedGeometry g;
  // The square covers 1 to 9 on both axes. Its top left corner (1, 1) is printed as 1.00 9.00
  // because y becomes 10 - 1, and the path returns to that point explicitly before the fill.
  square(g, 1, 1, 8, kRed);
  // The first colour already has three decimals.
  EXPECT_EQ(
      ai_of(request_for(g, 10, 10, kLayoutStacked)),
      lines({header("10", "10", "10.00", "10.00"),
             {"1.000 0.000 0.000 Xa", "1.00 9.00 m", "9.00 9.00 L", "9.00 1.00 L", "1.00 1.00 L", "1.00 9.00 L", "f"},
             kTrailer}));
  // Two spaces before the curve operator.
  const FittedGeometry curve = test_page::edge_and_curve();
  // The height is 30 here, so the curve's end point at source y = 25 is printed as 5.00. The three
  // coordinate pairs before C are two control points and the end point, and a line then leads back
  // to the start.
  EXPECT_EQ(ai_of(request_for(curve, 40, 30, kLayoutStacked)),
            lines({header("40", "30", "40.00", "30.00"),
                   {"1.000 0.000 0.000 Xa", "10.00 10.00 m", "30.50 10.00 L", "31.00 8.00 30.00 6.00 28.00 5.00  C",
                    "10.00 10.00 L", "f"},
                   kTrailer}));
  // Alpha below 51 is left out.
  FittedGeometry faint;
  // Same square in red, since Bgra lists blue, green, red and then alpha. An alpha of 50 is just
  // under the limit, and neither the colour line nor the path may appear.
  square(faint, 1, 1, 8, Bgra{0, 0, 255, 50});
  EXPECT_EQ(ai_of(request_for(faint, 10, 10, kLayoutStacked)), lines({header("10", "10", "10.00", "10.00"), kTrailer}));
}

// The holed geometries in page points (y flipped on the 10-high source).
const Lines kParentOutline = {"0.00 10.00 m", "20.00 10.00 L", "20.00 0.00 L", "0.00 0.00 L", "0.00 10.00 L"};
// The same square as kLeftOutline, walked the other way round. The parent outline runs clockwise
// on the page and this one counterclockwise, so under a nonzero winding rule the two turns cancel
// and the hole stays open.
const Lines kLeftHole = {"3.00 7.00 m", "3.00 3.00 L", "7.00 3.00 L", "7.00 7.00 L", "3.00 7.00 L"};
const Lines kLeftOutline = {"3.00 7.00 m", "7.00 7.00 L", "7.00 3.00 L", "3.00 3.00 L", "3.00 7.00 L"};
const Lines kRightHole = {"13.00 7.00 m", "13.00 3.00 L", "17.00 3.00 L", "17.00 7.00 L", "13.00 7.00 L"};
const Lines kRightOutline = {"13.00 7.00 m", "17.00 7.00 L", "17.00 3.00 L", "13.00 3.00 L", "13.00 7.00 L"};
// Expected text for a white fill colour, not a colour value. Inside this namespace the plain name
// hides nothing until a test brings in test_page::kWhite, which then takes precedence in that
// test.
const Lines kWhite = {"1.000 1.000 1.000 Xa"};
const Lines kRed3 = {"1.000 0.000 0.000 Xa"};
const Lines kBlue3 = {"0.000 0.000 1.000 Xa"};
const Lines kHeader20 = header("20", "10", "20.00", "10.00");

// Cutouts nest as u (group), *u (compound path), then *U and U in reverse order. Each subpath ends
// with its own f, and the colour line comes before the group opens. The child region is painted
// afterwards as an ordinary path with its own outline direction.
TEST(AiWriter, ARegionWithHolesIsACompoundPathInAGroup) {
  const FittedGeometry one = test_page::holed(false);
  EXPECT_EQ(ai_of(request_for(one, 20, 10, kLayoutCutouts)), lines({kHeader20,
                                                                    kWhite,
                                                                    {"u", "*u"},
                                                                    kParentOutline,
                                                                    {"f"},
                                                                    kLeftHole,
                                                                    {"f", "*U", "U"},
                                                                    kRed3,
                                                                    kLeftOutline,
                                                                    {"f"},
                                                                    kTrailer}));
  // A second child adds a second hole to the same compound path, so *U and U move behind the last
  // hole instead of being written for each one.
  const FittedGeometry two = test_page::holed(true);
  EXPECT_EQ(ai_of(request_for(two, 20, 10, kLayoutCutouts)), lines({kHeader20,
                                                                    kWhite,
                                                                    {"u", "*u"},
                                                                    kParentOutline,
                                                                    {"f"},
                                                                    kLeftHole,
                                                                    {"f"},
                                                                    kRightHole,
                                                                    {"f", "*U", "U"},
                                                                    kRed3,
                                                                    kLeftOutline,
                                                                    {"f"},
                                                                    kBlue3,
                                                                    kRightOutline,
                                                                    {"f"},
                                                                    kTrailer}));
  // Stacked: no groups and no hole subpaths.
  EXPECT_EQ(ai_of(request_for(two, 20, 10, kLayoutStacked)), lines({kHeader20,
                                                                    kWhite,
                                                                    kParentOutline,
                                                                    {"f"},
                                                                    kRed3,
                                                                    kLeftOutline,
                                                                    {"f"},
                                                                    kBlue3,
                                                                    kRightOutline,
                                                                    {"f"},
                                                                    kTrailer}));
}

// The outer u and U enclose a run of regions with one colour: white alone, then both reds
// together. The compound path of the white region keeps its own inner pair, which gives two
// closing U lines in a row. Inside the red run the colour line is still written again for the
// second region.
TEST(AiWriter, GroupedCutoutsWrapEachColourRunAndThinStrokesOutlineEverySubpath) {
  const FittedGeometry g = test_page::two_reds();
  const Lines white_outline = {"0.00 10.00 m", "10.00 10.00 L", "10.00 0.00 L", "0.00 0.00 L", "0.00 10.00 L"};
  EXPECT_EQ(ai_of(request_for(g, 20, 10, kLayoutGroupedCutouts)), lines({kHeader20,
                                                                         {"u"},
                                                                         kWhite,
                                                                         {"u", "*u"},
                                                                         white_outline,
                                                                         {"f"},
                                                                         kLeftHole,
                                                                         {"f", "*U", "U"},
                                                                         {"U"},
                                                                         {"u"},
                                                                         kRed3,
                                                                         kLeftOutline,
                                                                         {"f"},
                                                                         kRed3,
                                                                         kRightOutline,
                                                                         {"f"},
                                                                         {"U"},
                                                                         kTrailer}));
  // A thin stroke changes two things: every fill colour line is followed by the same colour with
  // XA for the stroke, and every f becomes b, for holes as well as outer paths. The grouping stays
  // as it was.
  auto stroked = request_for(g, 20, 10, kLayoutGroupedCutouts);
  stroked.thin_stroke = 1;
  EXPECT_EQ(ai_of(stroked), lines({kHeader20,     {"u"}, kWhite,    {"1.000 1.000 1.000 XA", "u", "*u"},
                                   white_outline, {"b"}, kLeftHole, {"b", "*U", "U"},
                                   {"U"},         {"u"}, kRed3,     {"1.000 0.000 0.000 XA"},
                                   kLeftOutline,  {"b"}, kRed3,     {"1.000 0.000 0.000 XA"},
                                   kRightOutline, {"b"}, {"U"},     kTrailer}));
}

// ---- files -----------------------------------------------------------------------------

class AiFile : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test_page::test_folder("ai"); }
  // Runs after a fatal assertion as well, so files from a failed test are removed too.
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Covers the layouts, the curve and the thin stroke on real files. The two using declarations make
// kWhite a colour in this test, hiding the list of the same name above.
TEST_F(AiFile, EveryGoldenFormRendersAfterTheTestProcset) {
  using test_page::kBlue;
  using test_page::kWhite;
  FittedGeometry one;
  square(one, 1, 1, 8, kRed);
  const FittedGeometry reds = test_page::two_reds();
  const FittedGeometry holes = test_page::holed(true);
  const FittedGeometry curve = test_page::edge_and_curve();
  const struct {
    const char* name;
    // Points at the geometries declared above, which must therefore stay alive until the loop is
    // done.
    const FittedGeometry* geometry;
    int width, height;
    std::uint8_t layout;
    bool thin;
    // Each probe is x, y and the expected colour, with y from the top. In curve.ai the point (25,
    // 21) lies inside the shape: its top edge is at y = 20, and at x = 25 the closing line is at
    // about 24.2.
    std::vector<test_page::Probe> probes;
  } cases[] = {
      {"square.ai", &one, 10, 10, kLayoutStacked, false, {{5, 5, kRed}, {0.5, 0.5, kWhite}}},
      {"holes.ai", &holes, 20, 10, kLayoutCutouts, false, {{5, 5, kRed}, {15, 5, kBlue}, {10, 1, kWhite}}},
      {"holes-stacked.ai", &holes, 20, 10, kLayoutStacked, false, {{5, 5, kRed}, {15, 5, kBlue}}},
      {"grouped.ai", &reds, 20, 10, kLayoutGroupedCutouts, false, {{5, 5, kRed}, {15, 5, kRed}, {1, 1, kWhite}}},
      {"grouped-thin.ai", &reds, 20, 10, kLayoutGroupedCutouts, true, {{5, 5, kRed}, {15, 5, kRed}}},
      {"curve.ai", &curve, 40, 30, kLayoutStacked, false, {{25, 21, kRed}, {5, 5, kWhite}}},
  };
  for (const auto& c : cases) {
    auto request =
        request_for(*c.geometry, static_cast<std::uint64_t>(c.width), static_cast<std::uint64_t>(c.height), c.layout);
    request.thin_stroke = c.thin;
    const fs::path target = dir_ / c.name;
    const auto outcome = vector_file::write_vector_file(target, request, nullptr);
    // Two ways to fail are checked: no outcome at all, or an outcome with another status.
    // Rendering needs the file, so the test stops here and names the case.
    ASSERT_TRUE(outcome && outcome->status == kWriteOk) << c.name;
    test_page::expect_probes(test_page::render_ai(target, c.width, c.height, 4), 4, static_cast<std::uint64_t>(c.width),
                             static_cast<std::uint64_t>(c.height), c.probes, c.name);
  }
}

TEST_F(AiFile, GhostscriptRendersItAfterTheTestProcset) {
  // The compound path keeps its holes open, with and without thin strokes.
  const FittedGeometry g = test_page::holed(true, test_page::kGreen);
  // Region 2 is hidden, so its own fill is missing while the parent keeps the hole cut for it.
  // That leaves an opening which a broken compound path would cover.
  const std::vector<std::int64_t> hidden = {2};
  for (const std::uint8_t thin : {0, 1}) {
    auto request = request_for(g, 20, 10, kLayoutGroupedCutouts);
    request.hidden_regions = hidden;
    request.thin_stroke = thin;
    const fs::path target = dir_ / "holes.ai";
    // Both rounds use one file name. Removing the file first keeps the second round from rendering
    // the first round's output; in the first round there is nothing to remove, which is not an
    // error.
    fs::remove(target);
    const auto outcome = vector_file::write_vector_file(target, request, nullptr);
    // The message is read only when there is no outcome, because error() may not be called on a
    // result that holds a value.
    ASSERT_TRUE(outcome && outcome->status == kWriteOk) << (outcome ? "" : outcome.error().message);
    test_page::expect_open_hole(test_page::render_ai(target, 20, 10, 10));
  }
}

TEST_F(AiFile, TheSampleThroughTheDocumentRendersLikeItsSvg) {
  // The helper gets the renderer as a callback and returns the path of the AI file, which is read
  // again below to check the size in its header. The 400 by 300 given to the renderer must agree
  // with that size.
  const fs::path ai = test_page::expect_sample_render_matches_svg(
      dir_, "sample.ai", [](const fs::path& path) { return test_page::render_ai(path, 400, 300); });
  EXPECT_NE(test_svg::read_file(ai).find("\r\n%AI5_ArtSize: 400 300\r\n"), std::string::npos);
}

TEST_F(AiFile, AFailedSaveKeepsTheOldFile) { test_page::expect_failed_save_keeps_the_old_file(dir_, "out.ai"); }

TEST(AiWriterLocale, NoByteDependsOnTheProcessLocale) {
  FittedGeometry g;
  // Fractional positions, a colour with uneven channels, an output of 33 by 17 from a 10 by 10
  // source and a thin stroke put many decimal points in the text, each of which would turn into a
  // comma if formatted by the locale.
  square(g, 1.25, 2.5, 3.75, Bgra{64, 128, 200, 255});
  auto request = request_for(g, 10, 10, kLayoutCutouts);
  request.output_size = std::make_pair(33ull, 17ull);
  request.thin_stroke = 1;
  const bool ran = test_page::same_bytes_in_a_decimal_comma_locale([&] { return ai_of(request); });
  // Without the locale nothing was compared, so the test reports a skip and not a pass.
  if (!ran) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
}

}  // namespace
}  // namespace quillory
