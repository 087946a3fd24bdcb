/*
 * Checks the frame around the entities of a DXF file: the fixed rows, the two-line form of a
 * field, handle text, and the opening and closing written through a TextOutput. Expected frames
 * are put together from the row tables and format_dxf_field, while literals pin the field form and
 * selected rows. Lines end in a bare LF at this level, whereas the finished export has CR LF.
 * Handles are plain numbers: the callers' layers count up from 71, and the closing objects from
 * the number given to close_dxf.
 */
#include "engine/output/formats/dxf_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quillory {
namespace {

using namespace dxf_container;

// Keeps every piece with its flush flag.
class Pieces : public TextOutput {
 public:
  VoidOutput write(std::string_view text, bool flush) override {
    pieces.emplace_back(std::string(text), flush);
    all += text;
    return {};
  }
  VoidOutput progress(std::int32_t) override { return {}; }
  std::vector<std::pair<std::string, bool>> pieces;
  std::string all;
};

// Renders rows with format_dxf_field, so a comparison against it proves which rows come in which
// order, not how a field looks.
std::string rows_text(std::span<const DxfRow> rows) {
  std::string text;
  for (const DxfRow& row : rows) text += format_dxf_field(row.code, row.value);
  return text;
}

TEST(DxfContainer, FixedTablesHoldTheirRows) {
  const auto opening = opening_rows();
  const auto records = record_rows();
  const auto closing = closing_rows();
  ASSERT_EQ(opening.size(), 509u);
  ASSERT_EQ(records.size(), 162u);
  ASSERT_EQ(closing.size(), 270u);
  const auto same = [](const DxfRow& row, std::uint32_t code, std::string_view value) {
    return row.code == code && row.value == value;
  };
  EXPECT_TRUE(same(opening.front(), 999, "dxflib 2.2.0.0"));
  EXPECT_TRUE(same(opening.back(), 100, "AcDbSymbolTable"));
  EXPECT_TRUE(same(records.front(), 0, "ENDTAB"));
  EXPECT_TRUE(same(records.back(), 2, "ENTITIES"));
  EXPECT_TRUE(same(closing.front(), 0, "ENDSEC"));
  EXPECT_TRUE(same(closing.back(), 0, "EOF"));

  // 25 line types; every dash length is followed by 74 0.
  std::size_t line_types = 0;
  for (std::size_t i = 0; i < opening.size(); ++i) {
    if (same(opening[i], 0, "LTYPE")) ++line_types;
    if (opening[i].code == 49) {
      ASSERT_LT(i + 1, opening.size());
      EXPECT_TRUE(same(opening[i + 1], 74, "0")) << i;
    }
  }
  EXPECT_EQ(line_types, 25u);
  // Numbers are texts, kept digit for digit; empty values stay empty.
  const std::string text = rows_text(opening);
  // Each piece starts with its code padded to three columns. In the last one BYBLOCK has no
  // description, so code 3 is followed by a blank line; dropping that line would shift every later
  // code and value by one.
  for (const char* piece : {" 12\n286.30555555555549\n", " 41\n1.92798353909465\n", "  2\nBORDER\n",
                            "  3\nBorder __ __ . __ __ . __ __ . __ __ . __ __ .\n", " 40\n44.450000000000003\n",
                            "  3\nISO Dashed with Distance __    __    __    _\n", "  2\nBYBLOCK\n 70\n0\n  3\n\n"}) {
    EXPECT_NE(text.find(piece), std::string::npos) << piece;
  }
  EXPECT_NE(rows_text(closing).find(
                "  2\nC:\\Program Files\\AutoCAD 2002\\plotters\\DWF ePlot (optimized for plotting).pc3\n"),
            std::string::npos);
}

TEST(DxfContainer, FieldsAreTwoLinesAndFlushOnTheCoordinateLikeCodes) {
  const struct {
    std::uint32_t code;
    const char* text;
    bool flush;
  } cases[] = {{0, "  0\nv\n", false},   {9, "  9\nv\n", false},   {10, " 10\nv\n", true},    {79, " 79\nv\n", true},
               {80, " 80\nv\n", false},  {100, "100\nv\n", false}, {109, "109\nv\n", false},  {110, "110\nv\n", true},
               {149, "149\nv\n", true},  {150, "150\nv\n", false}, {170, "170\nv\n", true},   {179, "179\nv\n", true},
               {180, "180\nv\n", false}, {269, "269\nv\n", false}, {270, "270\nv\n", true},   {289, "289\nv\n", true},
               {290, "290\nv\n", false}, {369, "369\nv\n", false}, {370, "370\nv\n", true},   {389, "389\nv\n", true},
               {390, "390\nv\n", false}, {999, "999\nv\n", false}, {1001, "1001\nv\n", false}};
  // The codes stand at edges of the flushing ranges: 9 does not flush and 10 does, 79 does and 80
  // does not. Padding ends at three digits, so 1001 is written whole.
  for (const auto& c : cases) {
    Pieces out;
    ASSERT_TRUE(write_dxf_field(out, c.code, "v").has_value());
    // Both lines travel in one write, so the flush flag covers the complete field.
    ASSERT_EQ(out.pieces.size(), 1u);
    EXPECT_EQ(out.pieces[0].first, c.text) << c.code;
    EXPECT_EQ(out.pieces[0].second, c.flush) << c.code;
  }
}

TEST(DxfContainer, HandlesAreUpperCaseHexadecimal) {
  EXPECT_EQ(dxf_handle(0), "0");
  EXPECT_EQ(dxf_handle(71), "47");
  EXPECT_EQ(dxf_handle(255), "FF");
  EXPECT_EQ(dxf_handle(256), "100");
  EXPECT_EQ(dxf_handle(0xABCDEF), "ABCDEF");
  // This value needs 33 bits; a handle cut to 32 would come out as FFFFFFFF.
  EXPECT_EQ(dxf_handle(0x1FFFFFFFFull), "1FFFFFFFF");
}

std::string layer_record(const std::string& handle, const std::string& name, const std::string& colour) {
  return "  0\nLAYER\n  5\n" + handle + "\n100\nAcDbSymbolTableRecord\n100\nAcDbLayerTableRecord\n  2\n" + name +
         "\n 70\n0\n 62\n" + colour + "\n  6\nCONTINUOUS\n370\n100\n390\nF\n";
}

TEST(DxfContainer, OpeningListsLayerZeroThenTheCallersLayers) {
  Pieces none;
  // 100 lies below the template's seed of FFFF, so the opening keeps its own seed and equals the
  // rows unchanged.
  ASSERT_TRUE(open_dxf({}, 100, none).has_value());
  EXPECT_EQ(none.all,
            rows_text(opening_rows()) + " 70\n1\n" + layer_record("10", "0", "250") + rows_text(record_rows()));

  const std::vector<std::string> names = {"shape0", "shape1", "shape2"};
  Pieces three;
  ASSERT_TRUE(open_dxf(names, 100, three).has_value());
  // The count is the three names plus layer 0. Layer 0 keeps its fixed handle 10, and the callers'
  // layers start at 71, which is 0x47.
  EXPECT_EQ(three.all, rows_text(opening_rows()) + " 70\n4\n" + layer_record("10", "0", "250") +
                           layer_record("47", "shape0", "7") + layer_record("48", "shape1", "7") +
                           layer_record("49", "shape2", "7") + rows_text(record_rows()));
}

TEST(DxfContainer, HandleSeedMovesOnlyPastTheTemplatesOwn) {
  const struct {
    std::uint64_t next_free;
    const char* seed;
  } cases[] = {{0x4A, "FFFF"}, {0xFFFF, "FFFF"}, {0x10000, "10000"}, {0x2F00D, "2F00D"}};
  for (const auto& c : cases) {
    Pieces out;
    ASSERT_TRUE(open_dxf({}, c.next_free, out).has_value());
    // The seed is the larger of next_free and FFFF: 0xFFFF itself changes nothing and 0x10000
    // replaces it. Searching up to $INSUNITS makes the seed match as a whole line.
    EXPECT_NE(out.all.find("  9\n$HANDSEED\n  5\n" + std::string(c.seed) + "\n  9\n$INSUNITS\n"), std::string::npos)
        << c.next_free;
  }
}

TEST(DxfContainer, ClosingPutsItsThreeObjectsOnTheNextHandles) {
  Pieces out;
  ASSERT_TRUE(close_dxf(255, out).has_value());
  EXPECT_EQ(out.all.find('@'), std::string::npos);
  // 255 makes the dictionary FF and its two variables 100 and 101. The entries point crosswise:
  // DIMASSOC, listed first, names 101 and HIDETEXT names 100. In the third piece the first 100 is
  // a handle and the second a group code.
  for (const char* piece : {"  3\nAcDbVariableDictionary\n350\nFF\n",
                            "  0\nDICTIONARY\n  5\nFF\n100\nAcDbDictionary\n281\n1\n  3\nDIMASSOC\n350\n101\n  3\n"
                            "HIDETEXT\n350\n100\n",
                            "  0\nDICTIONARYVAR\n  5\n100\n100\nDictionaryVariables\n280\n0\n  1\n2\n",
                            "  0\nDICTIONARYVAR\n  5\n101\n100\nDictionaryVariables\n280\n0\n  1\n1\n  0\nENDSEC\n"
                            "  0\nEOF\n"}) {
    EXPECT_NE(out.all.find(piece), std::string::npos) << piece;
  }
  EXPECT_TRUE(out.all.ends_with("  0\nEOF\n"));
}

// A channel that refuses its nth piece.
class Refusing : public TextOutput {
 public:
  explicit Refusing(std::size_t allowed) : allowed_(allowed) {}
  VoidOutput write(std::string_view, bool) override {
    // A refused piece is not counted and the count then stands still, so later writes fail too.
    if (written_ == allowed_) return output_fail("disk full");
    ++written_;
    return {};
  }
  VoidOutput progress(std::int32_t) override { return {}; }
  std::size_t written() const { return written_; }

 private:
  std::size_t allowed_;
  std::size_t written_ = 0;
};

TEST(DxfContainer, TheFirstWriterErrorEndsTheFrame) {
  // The limits hit the first piece, the opening rows and, at one piece per field, the record rows:
  // 509 rows, one count and two layers of ten fields make 530, which is below 600.
  for (std::size_t allowed : {0u, 5u, 600u}) {
    Refusing out(allowed);
    const std::vector<std::string> names = {"a"};
    const auto result = open_dxf(names, 0, out);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "disk full");
    EXPECT_EQ(out.written(), allowed);
  }
  Refusing out(3);
  EXPECT_EQ(close_dxf(100, out).error().message, "disk full");
}

}  // namespace
}  // namespace quillory
