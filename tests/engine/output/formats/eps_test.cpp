#include "engine/output/formats/eps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/platform.h"
#include "tests/support/page_check.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using test_page::kRed;
using test_page::lines;
using test_page::request_for;
using test_page::square;
using Lines = std::vector<std::string>;

constexpr const char* kDate = "Sun Jan  5 09:03:07 2025";

Lines header(int width, int height, const std::string& date = kDate) {
  return {"%!PS-Adobe-3.0 EPSF-3.0", "%%CreationDate: " + date, "%%LanguageLevel: 3",
          "%%BoundingBox: 0 0 " + std::to_string(width) + " " + std::to_string(height), "%%EndComments"};
}

const Lines kCompactProlog = {
    "/mt { moveto } def",
    "/ct { curveto } def",
    "/lt { lineto } def",
    "/np { newpath } def",
    "/cp { closepath } def",
    "/sc { setrgbcolor } def",
    "/er { gsave fill grestore 0.09375 setlinewidth stroke } def",
    "/lw { setlinewidth } def",
};

const Lines kEof = {"%%EOF"};

Lines paint(const std::string& rgb, const std::string& fill = "fill") {
  return {"closepath", rgb + " setrgbcolor", fill};
}

// The triangle of the writer's own example: page points (10, 20), (30, 20),
// (20, 40) on a 50 x 50 source, whose y axis runs downwards.
FittedGeometry triangle() {
  FittedGeometry g;
  using test_geometry::add_node;
  test_geometry::add_polygon(g, {add_node(g, 10, 30), add_node(g, 30, 30), add_node(g, 20, 10)}, kRed, -1,
                             std::int64_t{-1});
  return g;
}

std::expected<std::string, VectorOutputError> eps_of(OutputRequest r, bool compact = false,
                                                     std::optional<std::string> date = kDate) {
  r.eps.compact = compact;
  r.eps.creation_date = std::move(date);
  return eps::export_eps(r);
}

// ---- golden files ---------------------------------------------------------------

TEST(EpsWriter, TheTriangleLongAndCompact) {
  const FittedGeometry g = triangle();
  const auto request = request_for(g, 50, 50, kLayoutStacked);
  EXPECT_EQ(eps_of(request).value(),
            lines({header(50, 50),
                   {"newpath", "10.00 20.00 moveto", "30.00 20.00 lineto", "20.00 40.00 lineto", "10.00 20.00 lineto"},
                   paint("1.000 0.000 0.000"),
                   kEof}));
  // The compact form still paints with "fill": it has no short name.
  EXPECT_EQ(eps_of(request, true).value(),
            lines({header(50, 50),
                   kCompactProlog,
                   {"np", "10.00 20.00 mt", "30.00 20.00 lt", "20.00 40.00 lt", "10.00 20.00 lt"},
                   {"cp", "1.000 0.000 0.000 sc", "fill"},
                   kEof}));
}

TEST(EpsWriter, CurvesAndTheOutputSize) {
  const FittedGeometry curve = test_page::edge_and_curve();
  EXPECT_EQ(eps_of(request_for(curve, 40, 30, kLayoutStacked)).value(),
            lines({header(40, 30),
                   {"newpath", "10.00 10.00 moveto", "30.50 10.00 lineto", "31.00 8.00 30.00 6.00 28.00 5.00 curveto",
                    "10.00 10.00 lineto"},
                   paint("1.000 0.000 0.000"),
                   kEof}));
  // The bounding box is the output size; points scale with it (2x across,
  // 3x up, measured from the bottom edge).
  FittedGeometry g;
  square(g, 1, 1, 8, kRed);
  auto request = request_for(g, 10, 10, kLayoutCutouts);
  request.output_size = std::make_pair(20ull, 30ull);
  EXPECT_EQ(eps_of(request, true).value(),
            lines({header(20, 30),
                   kCompactProlog,
                   {"np", "2.00 27.00 mt", "18.00 27.00 lt", "18.00 3.00 lt", "2.00 3.00 lt", "2.00 27.00 lt"},
                   {"cp", "1.000 0.000 0.000 sc", "fill"},
                   kEof}));
}

TEST(EpsWriter, NothingVisibleIsTheHeaderAndTheEnd) {
  // Alpha 50 is below the first alpha drawn by a format that cannot show
  // translucency; alpha 51 is drawn, and opaque.
  FittedGeometry faint;
  square(faint, 1, 1, 8, Bgra{0, 0, 255, 50});
  EXPECT_EQ(eps_of(request_for(faint, 10, 10, kLayoutCutouts)).value(), lines({header(10, 10), kEof}));
  const FittedGeometry none = test_page::nothing_visible();
  EXPECT_EQ(eps_of(request_for(none, 10, 10, kLayoutCutouts), true).value(),
            lines({header(10, 10), kCompactProlog, kEof}));
  FittedGeometry visible;
  square(visible, 1, 1, 8, Bgra{0, 0, 255, 51});
  EXPECT_NE(eps_of(request_for(visible, 10, 10, kLayoutCutouts)).value().find("1.000 0.000 0.000 setrgbcolor"),
            std::string::npos);
}

// The holed geometries in page points (y flipped on the 10-high source).
const Lines kParentOutline = {"0.00 10.00 moveto", "20.00 10.00 lineto", "20.00 0.00 lineto", "0.00 0.00 lineto",
                              "0.00 10.00 lineto"};
// A hole runs against its child's outline.
const Lines kLeftHole = {"3.00 7.00 moveto", "3.00 3.00 lineto", "7.00 3.00 lineto", "7.00 7.00 lineto",
                         "3.00 7.00 lineto"};
const Lines kLeftOutline = {"3.00 7.00 moveto", "7.00 7.00 lineto", "7.00 3.00 lineto", "3.00 3.00 lineto",
                            "3.00 7.00 lineto"};
const Lines kRightHole = {"13.00 7.00 moveto", "13.00 3.00 lineto", "17.00 3.00 lineto", "17.00 7.00 lineto",
                          "13.00 7.00 lineto"};
const Lines kRightOutline = {"13.00 7.00 moveto", "17.00 7.00 lineto", "17.00 3.00 lineto", "13.00 3.00 lineto",
                             "13.00 7.00 lineto"};
const Lines kWhitePaint = paint("1.000 1.000 1.000");
const Lines kRedPaint = paint("1.000 0.000 0.000");
const Lines kBluePaint = paint("0.000 0.000 1.000");

TEST(EpsWriter, HolesFollowTheirRegionInTheCutoutsLayout) {
  const FittedGeometry one = test_page::holed(false);
  EXPECT_EQ(eps_of(request_for(one, 20, 10, kLayoutCutouts)).value(), lines({header(20, 10),
                                                                             {"newpath"},
                                                                             kParentOutline,
                                                                             kLeftHole,
                                                                             kWhitePaint,
                                                                             {"newpath"},
                                                                             kLeftOutline,
                                                                             kRedPaint,
                                                                             kEof}));
  const FittedGeometry two = test_page::holed(true);
  EXPECT_EQ(eps_of(request_for(two, 20, 10, kLayoutCutouts)).value(), lines({header(20, 10),
                                                                             {"newpath"},
                                                                             kParentOutline,
                                                                             kLeftHole,
                                                                             kRightHole,
                                                                             kWhitePaint,
                                                                             {"newpath"},
                                                                             kLeftOutline,
                                                                             kRedPaint,
                                                                             {"newpath"},
                                                                             kRightOutline,
                                                                             kBluePaint,
                                                                             kEof}));
  // Stacked: outlines only, each colour on top of the ones before it.
  EXPECT_EQ(eps_of(request_for(two, 20, 10, kLayoutStacked)).value(), lines({header(20, 10),
                                                                             {"newpath"},
                                                                             kParentOutline,
                                                                             kWhitePaint,
                                                                             {"newpath"},
                                                                             kLeftOutline,
                                                                             kRedPaint,
                                                                             {"newpath"},
                                                                             kRightOutline,
                                                                             kBluePaint,
                                                                             kEof}));
}

TEST(EpsWriter, GroupedCutoutsPaintEachColourRunOnce) {
  const FittedGeometry g = test_page::two_reds();
  const Lines white_outline = {"0.00 10.00 moveto", "10.00 10.00 lineto", "10.00 0.00 lineto", "0.00 0.00 lineto",
                               "0.00 10.00 lineto"};
  // One newpath opens the red run; both red squares are subpaths of it.
  EXPECT_EQ(eps_of(request_for(g, 20, 10, kLayoutGroupedCutouts)).value(), lines({header(20, 10),
                                                                                  {"newpath"},
                                                                                  white_outline,
                                                                                  kLeftHole,
                                                                                  kWhitePaint,
                                                                                  {"newpath"},
                                                                                  kLeftOutline,
                                                                                  kRightOutline,
                                                                                  kRedPaint,
                                                                                  kEof}));
  EXPECT_EQ(eps_of(request_for(g, 20, 10, kLayoutCutouts)).value(), lines({header(20, 10),
                                                                           {"newpath"},
                                                                           white_outline,
                                                                           kLeftHole,
                                                                           kWhitePaint,
                                                                           {"newpath"},
                                                                           kLeftOutline,
                                                                           kRedPaint,
                                                                           {"newpath"},
                                                                           kRightOutline,
                                                                           kRedPaint,
                                                                           kEof}));
}

TEST(EpsWriter, ThinStrokesPaintEveryPathWithTheOutline) {
  const FittedGeometry g = test_page::two_reds();
  auto request = request_for(g, 20, 10, kLayoutGroupedCutouts);
  request.thin_stroke = 1;
  const std::string stroked = "gsave fill grestore 0.09375 setlinewidth stroke";
  const Lines white_outline = {"0.00 10.00 moveto", "10.00 10.00 lineto", "10.00 0.00 lineto", "0.00 0.00 lineto",
                               "0.00 10.00 lineto"};
  EXPECT_EQ(eps_of(request).value(), lines({header(20, 10),
                                            {"newpath"},
                                            white_outline,
                                            kLeftHole,
                                            paint("1.000 1.000 1.000", stroked),
                                            {"newpath"},
                                            kLeftOutline,
                                            kRightOutline,
                                            paint("1.000 0.000 0.000", stroked),
                                            kEof}));
  FittedGeometry one;
  square(one, 1, 1, 8, kRed);
  auto compact = request_for(one, 10, 10, kLayoutStacked);
  compact.thin_stroke = 1;
  EXPECT_EQ(eps_of(compact, true).value(),
            lines({header(10, 10),
                   kCompactProlog,
                   {"np", "1.00 9.00 mt", "9.00 9.00 lt", "9.00 1.00 lt", "1.00 1.00 lt", "1.00 9.00 lt"},
                   {"cp", "1.000 0.000 0.000 sc", "er"},
                   kEof}));
}

// ---- creation date --------------------------------------------------------------

TEST(EpsCreationDate, ClassicLayoutWithASpacePaddedDay) {
  const struct {
    platform::LocalTime time;
    std::optional<std::string> text;
  } cases[] = {
      {{2025, 1, 5, 9, 3, 7, 0, 0}, "Sun Jan  5 09:03:07 2025"},
      {{2025, 2, 3, 23, 59, 60, 1, 999}, "Mon Feb  3 23:59:60 2025"},
      {{1999, 12, 31, 0, 0, 0, 5, 0}, "Fri Dec 31 00:00:00 1999"},
      // What a failed local-time conversion leaves: fields out of range.
      {{1900, 1, 0, 0, 0, 0, 0, 0}, std::nullopt},
      {{2025, 13, 1, 0, 0, 0, 0, 0}, std::nullopt},
      {{2025, 1, 1, 24, 0, 0, 0, 0}, std::nullopt},
      {{2025, 1, 1, 0, 0, 0, 7, 0}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(eps::creation_date_text(c.time), c.text) << c.text.value_or("none");
}

TEST(EpsCreationDate, WithoutADateTheLocalTimeIsWritten) {
  const FittedGeometry g = test_page::nothing_visible();
  const auto before = eps::creation_date_text(platform::local_time());
  const std::string text = eps_of(request_for(g, 10, 10, kLayoutCutouts), false, std::nullopt).value();
  const auto after = eps::creation_date_text(platform::local_time());
  ASSERT_TRUE(before && after);
  // The clock may pass a second boundary during the call.
  const std::size_t from = text.find("%%CreationDate: ") + 16;
  const std::string written = text.substr(from, text.find("\r\n", from) - from);
  EXPECT_TRUE(written == *before || written == *after) << written;
  EXPECT_EQ(written.size(), 24u);
}

TEST(EpsCreationDate, OnlyOneLineOfPrintableAsciiUpTo255Bytes) {
  FittedGeometry g;
  square(g, 1, 1, 8, kRed);
  const auto request = request_for(g, 10, 10, kLayoutCutouts);
  const std::string longest(255, '~');
  EXPECT_EQ(eps_of(request, false, longest)
                .value()
                .rfind(lines({{"%!PS-Adobe-3.0 EPSF-3.0", "%%CreationDate: " + longest, "%%LanguageLevel: 3"}}), 0),
            0u);
  const std::string refused =
      "EPS compact must be true or false; creationDate must be 1..255 printable ASCII characters on one line.";
  for (const std::string& date : {std::string(256, 'x'), std::string(), std::string("Sun\tJan"),
                                  std::string("Sun\nJan"), std::string("Sun\x7F"), std::string("f\xC3\xA9vr")}) {
    const auto text = eps_of(request, false, date);
    ASSERT_FALSE(text.has_value()) << date;
    EXPECT_EQ(text.error().message, refused);
  }
}

// ---- files ----------------------------------------------------------------------------

class EpsFile : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test_page::test_folder("eps"); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(EpsFile, EveryGoldenFormRendersInGhostscript) {
  using test_page::kBlue;
  using test_page::kWhite;
  const FittedGeometry tri = triangle();
  const FittedGeometry reds = test_page::two_reds();
  const FittedGeometry holes = test_page::holed(true);
  const FittedGeometry curve = test_page::edge_and_curve();
  const struct {
    const char* name;
    const FittedGeometry* geometry;
    std::uint64_t width, height;
    std::uint8_t layout;
    bool compact, thin;
    std::vector<test_page::Probe> probes;
  } cases[] = {
      {"triangle.eps", &tri, 50, 50, kLayoutStacked, false, false, {{20, 24, kRed}, {5, 5, kWhite}}},
      {"triangle-compact.eps", &tri, 50, 50, kLayoutStacked, true, false, {{20, 24, kRed}, {40, 40, kWhite}}},
      {"holes.eps", &holes, 20, 10, kLayoutCutouts, false, false, {{5, 5, kRed}, {15, 5, kBlue}, {10, 1, kWhite}}},
      {"grouped.eps",
       &reds,
       20,
       10,
       kLayoutGroupedCutouts,
       false,
       false,
       {{5, 5, kRed}, {15, 5, kRed}, {1, 1, kWhite}}},
      {"grouped-thin.eps", &reds, 20, 10, kLayoutGroupedCutouts, false, true, {{5, 5, kRed}, {15, 5, kRed}}},
      {"grouped-thin-compact.eps", &reds, 20, 10, kLayoutGroupedCutouts, true, true, {{5, 5, kRed}, {15, 5, kRed}}},
      {"curve.eps", &curve, 40, 30, kLayoutStacked, true, false, {{25, 21, kRed}, {5, 5, kWhite}}},
  };
  for (const auto& c : cases) {
    auto request = request_for(*c.geometry, c.width, c.height, c.layout);
    request.eps.creation_date = kDate;
    request.eps.compact = c.compact;
    request.thin_stroke = c.thin;
    const fs::path target = dir_ / c.name;
    const auto outcome = vector_file::write_vector_file(target, request, nullptr);
    ASSERT_TRUE(outcome && outcome->status == kWriteOk) << c.name;
    test_page::expect_probes(test_page::render_eps(target, 4), 4, c.width, c.height, c.probes, c.name);
  }
}

TEST_F(EpsFile, GhostscriptRendersTheHolesOpen) {
  const FittedGeometry g = test_page::holed(true, test_page::kGreen);
  const std::vector<std::int64_t> hidden = {2};
  for (const std::uint8_t layout : {kLayoutCutouts, kLayoutGroupedCutouts}) {
    auto request = request_for(g, 20, 10, layout);
    request.eps.creation_date = kDate;
    request.hidden_regions = hidden;
    const fs::path target = dir_ / "holes.eps";
    fs::remove(target);
    const auto outcome = vector_file::write_vector_file(target, request, nullptr);
    ASSERT_TRUE(outcome && outcome->status == kWriteOk) << (outcome ? "" : outcome.error().message);
    test_page::expect_open_hole(test_page::render_eps(target, 10));
  }
}

TEST_F(EpsFile, TheSampleThroughTheDocumentRendersLikeItsSvg) {
  const fs::path eps = test_page::expect_sample_render_matches_svg(
      dir_, "sample.eps", [](const fs::path& path) { return test_page::render_eps(path); });
  const std::string text = test_svg::read_file(eps);
  EXPECT_EQ(text.rfind("%!PS-Adobe-3.0 EPSF-3.0\r\n%%CreationDate: ", 0), 0u);
  EXPECT_NE(text.find("\r\n%%BoundingBox: 0 0 400 300\r\n"), std::string::npos);
  // Every line ends with CR LF.
  std::size_t bare = 0;
  for (std::size_t i = 0; i < text.size(); ++i) bare += text[i] == '\n' && (i == 0 || text[i - 1] != '\r');
  EXPECT_EQ(bare, 0u);
}

TEST_F(EpsFile, AFailedSaveKeepsTheOldFile) { test_page::expect_failed_save_keeps_the_old_file(dir_, "out.eps"); }

TEST_F(EpsFile, ARefusedDateLeavesTheTargetUntouched) {
  const fs::path target = dir_ / "out.eps";
  test_svg::write_file(target, "old");
  FittedGeometry g;
  square(g, 1, 1, 8, kRed);
  auto request = request_for(g, 10, 10, kLayoutCutouts);
  request.eps.creation_date = std::string(300, 'x');
  const auto outcome = vector_file::write_vector_file(target, request, nullptr);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message,
            "EPS compact must be true or false; creationDate must be 1..255 printable ASCII characters on one line.");
  EXPECT_EQ(test_svg::read_file(target), "old");
  EXPECT_EQ(test_page::names_in(dir_), std::vector<std::string>{"out.eps"});
}

TEST(EpsWriterLocale, NoByteDependsOnTheProcessLocale) {
  // Fractions in every coordinate and component.
  FittedGeometry g;
  square(g, 1.25, 2.5, 3.75, Bgra{64, 128, 200, 255});
  auto request = request_for(g, 10, 10, kLayoutCutouts);
  request.output_size = std::make_pair(33ull, 17ull);
  request.thin_stroke = 1;
  const bool ran = test_page::same_bytes_in_a_decimal_comma_locale([&] { return eps_of(request).value(); });
  if (!ran) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
}

}  // namespace
}  // namespace quillory
