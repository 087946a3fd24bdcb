/*
 * Compares exported PDF files byte for byte with files assembled here, then has outside tools read
 * them back. pdf_file lays out the objects and counts their offsets itself, so the expected
 * cross-reference table does not come from the writer under test. Requests are built from small
 * geometries, pass through pdf_of, and end up either in a text comparison or, by way of the
 * PdfFile fixture, as files in a test folder that are checked by qpdf and rendered. Page
 * coordinates have y pointing up, so each expected point is flipped against the source height.
 */
#include "engine/output/formats/pdf.h"

#include <gtest/gtest.h>

#include <map>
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

// The eight objects of the fixed template around the content stream (from
// the line width on) and the lines of the graphics states in object 8; the
// offsets are counted here as the objects are laid down.
std::string pdf_file(int width, int height, std::initializer_list<Lines> content, const Lines& states = {}) {
  std::string file = "%PDF-1.4\r\n%\xC7\xEC\x8F\xA2\r\n";
  std::map<int, std::size_t> offsets;
  const auto object = [&](int number, std::initializer_list<Lines> body) {
    // The size is read before the header is appended, so the offset is that of the first digit of
    // the object number, as the cross-reference table needs it.
    offsets[number] = file.size();
    file += std::to_string(number) + " 0 obj\r\n" + lines(body);
  };
  // The line width is part of the stream and counts towards its length: with no content the stream
  // is 9 characters plus CR LF, which makes 11.
  const std::string stream = "0.09375 w\r\n" + lines(content);
  offsets[5] = file.size();
  // The CR LF in front of endstream is not part of the stream and is left out of the length. The
  // length itself sits in object 6, which follows the stream.
  file += "5 0 obj\r\n<</Length 6 0 R>>\r\nstream\r\n" + stream + "\r\nendstream\r\nendobj\r\n";
  object(6, {{std::to_string(stream.size()), "endobj"}});
  object(4,
         {{"<</Type/Page/MediaBox [0 0 " + std::to_string(width) + " " + std::to_string(height) + "]", "/Parent 3 0 R",
           "/Resources<</ProcSet[/PDF]", "/ExtGState 8 0 R", ">>", "/Contents 5 0 R", ">>", "endobj"}});
  object(3, {{"<< /Type /Pages /Kids [", "4 0 R", "] /Count 1", ">>", "endobj"}});
  object(1, {{"<</Type /Catalog /Pages 3 0 R", ">>", "endobj"}});
  object(7, {{"<</Type/ExtGState", "/OPM 1>>endobj"}});
  // The named graphics states stand between the fixed R7 entry and the closing line; with no
  // translucent shape the list is empty and adds nothing.
  object(8, {{"<</R7", "7 0 R"}, states, {">>endobj"}});
  object(2, {{"<</Producer(Quillory)     ", ">>endobj"}});
  const std::size_t table = file.size();
  file += "xref\r\n0 9\r\n0000000000 65535 f\r\n";
  // The objects are laid down in the order 5, 6, 4, 3, 1, 7, 8, 2, but the table must list them by
  // number, which the ordering of the map provides. Each entry is exactly 20 bytes: ten
  // zero-padded digits and ten bytes of fixed text.
  for (const auto& [number, offset] : offsets) {
    const std::string digits = std::to_string(offset);
    file += std::string(10 - digits.size(), '0') + digits + " 00000 n\r\n";
  }
  file +=
      "trailer\r\n<< /Size 9 /Root 1 0 R /Info 2 0 R\r\n>>\r\nstartxref\r\n" + std::to_string(table) + "\r\n%%EOF\r\n";
  return file;
}

std::string pdf_of(const OutputRequest& request) {
  auto bytes = pdf::export_pdf(request);
  // The error is only touched when the check fails, because the streamed part of the macro is not
  // evaluated otherwise. The check does not stop the test; an empty string is returned and the
  // comparison in the caller fails as well.
  EXPECT_TRUE(bytes.has_value()) << bytes.error().message;
  return bytes ? test_page::as_text(*bytes) : std::string();
}

// The page's outline in points: the square 1..9 on a 10 x 10 source.
const Lines kSquare = {"1.00 9.00 m", "9.00 9.00 l", "9.00 1.00 l", "1.00 1.00 l", "1.00 9.00 l"};

// ---- golden files ------------------------------------------------------------------

TEST(PdfWriter, TheEmptyDrawingHasAllEightObjects) {
  const FittedGeometry none = test_page::nothing_visible();
  const std::string text = pdf_of(request_for(none, 10, 10, kLayoutCutouts));
  EXPECT_EQ(text, pdf_file(10, 10, {}));
  // Worked by hand: the stream is the line-width line alone, and the objects
  // start at these file positions (CR LF counted as two bytes).
  EXPECT_NE(text.find("\r\n6 0 obj\r\n11\r\nendobj\r\n"), std::string::npos);
  // Read by object number: object 5 starts at 17 and takes 68 bytes, so object 6 starts at 85;
  // that one takes 21, so object 4 starts at 106. Object 2 is laid down last, at 438, and its 47
  // bytes put the table at 485.
  EXPECT_NE(text.find("xref\r\n0 9\r\n0000000000 65535 f\r\n"
                      "0000000309 00000 n\r\n0000000438 00000 n\r\n0000000244 00000 n\r\n0000000106 00000 n\r\n"
                      "0000000017 00000 n\r\n0000000085 00000 n\r\n0000000361 00000 n\r\n0000000405 00000 n\r\n"
                      "trailer\r\n<< /Size 9 /Root 1 0 R /Info 2 0 R\r\n>>\r\nstartxref\r\n485\r\n%%EOF\r\n"),
            std::string::npos);
}

TEST(PdfWriter, OneSquareAndACurve) {
  FittedGeometry g;
  square(g, 1, 1, 8, kRed);
  // The first shape's colour comes before any point: the short general form.
  EXPECT_EQ(pdf_of(request_for(g, 10, 10, kLayoutStacked)),
            pdf_file(10, 10, {{"1 0 0 RG", "1 0 0 rg"}, kSquare, {"f"}}));
  const FittedGeometry curve = test_page::edge_and_curve();
  EXPECT_EQ(pdf_of(request_for(curve, 40, 30, kLayoutStacked)),
            pdf_file(40, 30,
                     {{"1 0 0 RG", "1 0 0 rg", "10.00 10.00 m", "30.50 10.00 l", "31.00 8.00 30.00 6.00 28.00 5.00 c",
                       "10.00 10.00 l", "f"}}));
  // Another output size: the media box and the points, not the source.
  auto scaled = request_for(g, 10, 10, kLayoutStacked);
  // The factors are 20 / 10 = 2 across and 30 / 10 = 3 up. The corner (1, 1) becomes x = 1 * 2 = 2
  // and y = (10 - 1) * 3 = 27.
  scaled.output_size = std::make_pair(20ull, 30ull);
  EXPECT_EQ(pdf_of(scaled), pdf_file(20, 30,
                                     {{"1 0 0 RG", "1 0 0 rg", "2.00 27.00 m", "18.00 27.00 l", "18.00 3.00 l",
                                       "2.00 3.00 l", "2.00 27.00 l", "f"}}));
}

// The holed geometries in page points (y flipped on the 10-high source).
const Lines kParentOutline = {"0.00 10.00 m", "20.00 10.00 l", "20.00 0.00 l", "0.00 0.00 l", "0.00 10.00 l"};
// A hole starts at the same point as the outline of the shape that fills it but runs the other way
// round. The f operator fills by the nonzero winding rule, so the opposite direction is what keeps
// the hole unpainted; in the same direction it would be filled.
const Lines kLeftHole = {"3.00 7.00 m", "3.00 3.00 l", "7.00 3.00 l", "7.00 7.00 l", "3.00 7.00 l"};
const Lines kLeftOutline = {"3.00 7.00 m", "7.00 7.00 l", "7.00 3.00 l", "3.00 3.00 l", "3.00 7.00 l"};
const Lines kRightHole = {"13.00 7.00 m", "13.00 3.00 l", "17.00 3.00 l", "17.00 7.00 l", "13.00 7.00 l"};
const Lines kRightOutline = {"13.00 7.00 m", "17.00 7.00 l", "17.00 3.00 l", "13.00 3.00 l", "13.00 7.00 l"};
// The first colour of a file is written in short form and later ones with three decimals, so the
// same colour has two spellings depending on its position.
const Lines kWhiteFirst = {"1 1 1 RG", "1 1 1 rg"};
const Lines kRed3 = {"1.000 0.000 0.000 RG", "1.000 0.000 0.000 rg"};
const Lines kBlue3 = {"0.000 0.000 1.000 RG", "0.000 0.000 1.000 rg"};

TEST(PdfWriter, HolesAndGroupedColours) {
  const FittedGeometry one = test_page::holed(false);
  // In the plain cutouts layout each shape is painted by its own f, and the parent carries its
  // holes in the same path, ahead of that f.
  EXPECT_EQ(pdf_of(request_for(one, 20, 10, kLayoutCutouts)),
            pdf_file(20, 10, {kWhiteFirst, kParentOutline, kLeftHole, {"f"}, kRed3, kLeftOutline, {"f"}}));
  const FittedGeometry two = test_page::holed(true);
  EXPECT_EQ(pdf_of(request_for(two, 20, 10, kLayoutCutouts)), pdf_file(20, 10,
                                                                       {kWhiteFirst,
                                                                        kParentOutline,
                                                                        kLeftHole,
                                                                        kRightHole,
                                                                        {"f"},
                                                                        kRed3,
                                                                        kLeftOutline,
                                                                        {"f"},
                                                                        kBlue3,
                                                                        kRightOutline,
                                                                        {"f"}}));
  // Grouped: every shape of a run writes its colour; the run is painted once.
  const FittedGeometry reds = test_page::two_reds();
  const Lines white_outline = {"0.00 10.00 m", "10.00 10.00 l", "10.00 0.00 l", "0.00 0.00 l", "0.00 10.00 l"};
  EXPECT_EQ(pdf_of(request_for(reds, 20, 10, kLayoutGroupedCutouts)),
            pdf_file(20, 10,
                     {kWhiteFirst, white_outline, kLeftHole, {"f"}, kRed3, kLeftOutline, kRed3, kRightOutline, {"f"}}));
  // Thin strokes fill and stroke every path; the line width stays as it is.
  auto stroked = request_for(reds, 20, 10, kLayoutGroupedCutouts);
  // Only the painting operator changes, from f to b, which closes, fills and strokes the path.
  stroked.thin_stroke = 1;
  EXPECT_EQ(pdf_of(stroked),
            pdf_file(20, 10,
                     {kWhiteFirst, white_outline, kLeftHole, {"b"}, kRed3, kLeftOutline, kRed3, kRightOutline, {"b"}}));
}

// Two half-transparent red squares, an opaque red one, a faint blue one and
// one below the first visible alpha.
FittedGeometry translucent_squares() {
  FittedGeometry g;
  // The same alpha as the square before, so that no second switch of the graphics state is
  // expected.
  square(g, 1, 1, 2, Bgra{0, 0, 255, 128});
  square(g, 4, 1, 2, Bgra{0, 0, 255, 128});
  square(g, 7, 1, 2, Bgra{0, 0, 255, 255});
  // Alpha 11 is the lowest that is still drawn; the next square, with 10, must leave neither a
  // path nor a graphics state behind.
  square(g, 1, 5, 2, Bgra{255, 0, 0, 11});
  square(g, 4, 5, 2, Bgra{255, 0, 0, 10});
  return g;
}

TEST(PdfWriter, TranslucencyGoesThroughNamedGraphicsStates) {
  const FittedGeometry g = translucent_squares();
  const std::string text = pdf_of(request_for(g, 10, 10, kLayoutStacked));
  // The colour is repeated for each shape, but a state is selected only when the alpha changes:
  // the second red square has no gs line. The opaque square needs /Vmt255 because the
  // half-transparent state would otherwise stay in force. States are listed by rising alpha, not
  // by use, and the values are alpha / 255 with three decimals: 11 gives 0.043 and 128 gives
  // 0.502.
  EXPECT_EQ(text, pdf_file(10, 10,
                           {{"1 0 0 RG", "1 0 0 rg", "/Vmt128 gs"},
                            {"1.00 9.00 m", "3.00 9.00 l", "3.00 7.00 l", "1.00 7.00 l", "1.00 9.00 l", "f"},
                            kRed3,
                            {"4.00 9.00 m", "6.00 9.00 l", "6.00 7.00 l", "4.00 7.00 l", "4.00 9.00 l", "f"},
                            kRed3,
                            {"/Vmt255 gs"},
                            {"7.00 9.00 m", "9.00 9.00 l", "9.00 7.00 l", "7.00 7.00 l", "7.00 9.00 l", "f"},
                            kBlue3,
                            {"/Vmt11 gs"},
                            {"1.00 5.00 m", "3.00 5.00 l", "3.00 3.00 l", "1.00 3.00 l", "1.00 5.00 l", "f"}},
                           {"/Vmt11 <</CA 0.043/ca 0.043>>", "/Vmt128 <</CA 0.502/ca 0.502>>",
                            "/Vmt255 <</CA 1.000/ca 1.000>>"}));
}

// ---- reading the file back ----------------------------------------------------------

// The number after the last "startxref" line.
std::size_t startxref(const std::string& file) {
  // Searching from the end finds the trailer's entry. The 11 skipped bytes are the word and its CR
  // LF, and stoul stops at the CR after the digits. A missing entry gives 0, where the file has
  // its %PDF header, so the table check in the caller fails.
  const std::size_t at = file.rfind("startxref\r\n");
  return at == std::string::npos ? 0 : std::stoul(file.substr(at + 11));
}

// Every table entry points at its object's header, "startxref" at the table,
// and the stream length spans exactly the bytes between "stream" CR LF and
// CR LF "endstream".
void expect_consistent_offsets(const std::string& file) {
  const std::size_t table = startxref(file);
  ASSERT_EQ(file.compare(table, 4, "xref"), 0);
  // These 31 bytes are the word xref (6 with CR LF), the range line (5) and the entry for object 0
  // (20). The entries of the real objects begin right after them.
  ASSERT_EQ(file.compare(table, 31, "xref\r\n0 9\r\n0000000000 65535 f\r\n"), 0);
  for (int number = 1; number <= 8; ++number) {
    // Entries have a fixed width, so they can be reached by arithmetic: object 5 is at table + 31
    // + 4 * 20 = table + 111.
    const std::string entry = file.substr(table + 31 + static_cast<std::size_t>(number - 1) * 20, 20);
    ASSERT_EQ(entry.substr(10), " 00000 n\r\n") << number;
    const std::size_t offset = std::stoul(entry.substr(0, 10));
    const std::string header = std::to_string(number) + " 0 obj\r\n";
    EXPECT_EQ(file.compare(offset, header.size(), header), 0) << number;
    // The header must also begin a line; matching text alone would accept an offset pointing into
    // the middle of a larger number.
    EXPECT_TRUE(offset == 0 || file[offset - 1] == '\n') << number;
  }
  // The leading CR LF keeps the search from matching inside endstream. The 10 added bytes skip the
  // whole marker, leaving begin on the first byte of the content.
  const std::size_t begin = file.find("\r\nstream\r\n") + 10;
  const std::size_t end = file.find("\r\nendstream\r\n");
  // Object 6 holds nothing but the length, so the digits start right after its header, 11 bytes
  // past the match.
  const std::size_t length_at = file.find("\r\n6 0 obj\r\n") + 11;
  EXPECT_EQ(std::stoul(file.substr(length_at)), end - begin);
}

// Gives each test a folder of its own on disk, made before the test body and removed after it,
// even when an assertion has ended the body early.
class PdfFile : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test_page::test_folder("pdf"); }
  void TearDown() override { fs::remove_all(dir_); }

  // Written to a file, checked by qpdf and rendered by Poppler.
  std::optional<DecodedImage> check_and_render(const std::string& bytes, const std::string& name, double scale) {
    const fs::path path = dir_ / name;
    test_svg::write_file(path, bytes);
    // A rejection by qpdf is recorded without ending the test, so the rendering is still tried and
    // both outcomes are reported.
    EXPECT_TRUE(test_page::qpdf_accepts(path)) << name;
    return test_page::render_pdf(path, scale);
  }

  fs::path dir_;
};

TEST_F(PdfFile, EveryGoldenPassesQpdfAndRenders) {
  // The geometries are named locals because a request refers to its geometry by pointer; they have
  // to outlive the requests in the table below.
  const FittedGeometry none = test_page::nothing_visible();
  FittedGeometry half;
  square(half, 0, 0, 10, Bgra{0, 0, 255, 128});
  const FittedGeometry holes = test_page::holed(true);
  const FittedGeometry reds = test_page::two_reds();
  const FittedGeometry curve = test_page::edge_and_curve();
  const FittedGeometry states = translucent_squares();
  auto stroked = request_for(reds, 20, 10, kLayoutGroupedCutouts);
  stroked.thin_stroke = 1;
  const struct {
    const char* name;
    OutputRequest request;
  } cases[] = {
      {"empty.pdf", request_for(none, 10, 10, kLayoutCutouts)},
      {"half.pdf", request_for(half, 10, 10, kLayoutStacked)},
      {"holes.pdf", request_for(holes, 20, 10, kLayoutCutouts)},
      {"grouped.pdf", request_for(reds, 20, 10, kLayoutGroupedCutouts)},
      {"stroked.pdf", stroked},
      {"curve.pdf", request_for(curve, 40, 30, kLayoutStacked)},
      {"states.pdf", request_for(states, 10, 10, kLayoutStacked)},
  };
  for (const auto& c : cases) {
    const std::string bytes = pdf_of(c.request);
    expect_consistent_offsets(bytes);
    // At scale 10 and with no output size set, the page is as large as the source, so a 20 x 10
    // source must give an image of 200 x 100.
    const auto image = check_and_render(bytes, c.name, 10);
    ASSERT_TRUE(image) << c.name;
    EXPECT_EQ(image->width, c.request.source_width * 10) << c.name;
    EXPECT_EQ(image->height, c.request.source_height * 10) << c.name;
  }
  // Half-transparent red over the white page.
  const auto image = check_and_render(pdf_of(request_for(half, 10, 10, kLayoutStacked)), "half-render.pdf", 2);
  ASSERT_TRUE(image);
  // Pixels are in B, G, R, A order. Red at alpha 128 over white keeps red at 255 and lets 255 -
  // 128 = 127 of the white through in green and blue.
  const auto p = test_svg::pixel(*image, 10, 10);
  EXPECT_NEAR(p[2], 255, 2);
  EXPECT_NEAR(p[1], 127, 3);
  EXPECT_NEAR(p[0], 127, 3);
  // The holes stay open where the child is hidden, in both cutout layouts.
  const FittedGeometry green = test_page::holed(true, test_page::kGreen);
  const std::vector<std::int64_t> hidden = {2};
  for (const std::uint8_t layout : {kLayoutCutouts, kLayoutGroupedCutouts}) {
    auto request = request_for(green, 20, 10, layout);
    request.hidden_regions = hidden;
    test_page::expect_open_hole(check_and_render(pdf_of(request), "open-hole.pdf", 10));
  }
}

TEST_F(PdfFile, TheSampleThroughTheDocumentRendersLikeItsSvg) {
  const fs::path pdf = test_page::expect_sample_render_matches_svg(dir_, "sample.pdf", [](const fs::path& path) {
    EXPECT_TRUE(test_page::qpdf_accepts(path));
    return test_page::render_pdf(path);
  });
  // The file has to be read inside the test body, as TearDown deletes the folder.
  const std::string text = test_svg::read_file(pdf);
  expect_consistent_offsets(text);
  EXPECT_NE(text.find("/MediaBox [0 0 400 300]"), std::string::npos);
}

TEST_F(PdfFile, AFailedSaveKeepsTheOldFile) { test_page::expect_failed_save_keeps_the_old_file(dir_, "out.pdf"); }

TEST(PdfWriterLocale, NoByteDependsOnTheProcessLocale) {
  FittedGeometry g;
  square(g, 1.25, 2.5, 3.75, Bgra{64, 128, 200, 128});
  auto request = request_for(g, 10, 10, kLayoutCutouts);
  // The factors 3.3 and 1.7 give fractional points, such as x = 1.25 * 3.3 = 4.125, and the colour
  // and alpha are fractions of 255 as well. A number formatted through the locale would thus show
  // a comma in one of the compared runs.
  request.output_size = std::make_pair(33ull, 17ull);
  const bool ran = test_page::same_bytes_in_a_decimal_comma_locale([&] { return pdf_of(request); });
  if (!ran) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
}

}  // namespace
}  // namespace quillory
