/*
 * Builds small JPEG streams byte by byte and checks what read_jpeg_coefficients makes of them: an
 * exact error sentence, or the frame geometry, application data and stored coefficients. Stream
 * chains the marker segments, and BitWriter produces the entropy-coded bytes that raw() appends
 * after an SOS header. The order of the chained calls is the order of the bytes, so tables and
 * frame have to come before the scan that uses them. Coefficients are compared before
 * dequantisation, which keeps the inverse transform out of these tests.
 */
#include "engine/decode/jpeg/jpeg_coefficients.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/jpeg_test_streams.h"

namespace quillory {
namespace {

using jpeg_coefficients::read_jpeg_coefficients;
using jpeg_test::BitWriter;
using jpeg_test::Stream;

const std::string kIncomplete = "JPEG marker or header is incomplete.";
const std::string kPayload = "JPEG marker payload is incomplete.";
const std::string kDims = "Decoded image dimensions must be positive int32 values with an int32 pixel count.";

// The fields are component id, horizontal sampling, vertical sampling and quantisation slot.
const std::vector<jpeg_test::ComponentSpec> kGray = {{1, 1, 1, 0}};

// SOI, tables and a frame of one grey component; the caller adds scans.
Stream gray_frame(unsigned height, unsigned width) {
  Stream s;
  s.soi().dqt_flat(0, 8).test_tables().sof(0xFFC0, height, width, kGray);
  return s;
}

std::vector<std::uint8_t> encode(const std::vector<std::array<int, 64>>& blocks) {
  // One predictor runs through all the blocks, as in a scan without restarts, and each call starts
  // again from 0. Data that follows a restart marker therefore needs its own call.
  BitWriter w;
  int pred = 0;
  for (const auto& b : blocks) jpeg_test::encode_block(w, b, pred);
  return w.take();
}

std::string error_of(const std::vector<std::uint8_t>& bytes) {
  auto r = read_jpeg_coefficients(bytes);
  // The placeholder makes a case that decodes by mistake show up as a readable mismatch instead of
  // touching an absent error.
  if (r) return "(decoded)";
  return r.error().message;
}

TEST(JpegCoefficients, ZigZagTableFollowsTheDiagonals) {
  const auto walk = jpeg_test::zigzag_walk();
  for (int k = 0; k < 64; ++k) EXPECT_EQ(jpeg_coefficients::kZigZag[k], walk[k]) << k;
}

TEST(JpegCoefficients, MarkerAndHeaderErrors) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string message;
  };
  auto sof = [](unsigned marker, unsigned h, unsigned w, std::vector<jpeg_test::ComponentSpec> c, std::uint8_t p = 8) {
    // There is no scan in these streams, so the refusal has to come from the frame header itself.
    Stream s;
    s.soi().sof(marker, h, w, c, p).eoi();
    return s.b;
  };
  std::vector<Case> cases;
  cases.push_back({"SOI alone", {0xFF, 0xD8}, kIncomplete});
  cases.push_back({"no SOI", {0xFF, 0xD9, 0xFF, 0xD8}, "SOI not found"});
  cases.push_back({"one byte", {0xFF}, "SOI not found"});
  cases.push_back({"lossless frame", sof(0xFFC3, 8, 8, kGray), "unknown JPEG marker ffc3"});
  cases.push_back({"arithmetic frame", sof(0xFFC9, 8, 8, kGray), "unknown JPEG marker ffc9"});
  // The marker is printed in hex without leading zeros, so 0x0012 reads as 12.
  cases.push_back({"not a marker", Stream().soi().word(0x0012).b, "unknown JPEG marker 12"});
  cases.push_back({"restart outside scan", Stream().soi().word(0xFFD0).b, "unknown JPEG marker ffd0"});
  cases.push_back({"12-bit", sof(0xFFC1, 8, 8, kGray, 12), "JPEG data precision must be eight bits."});
  cases.push_back({"zero height", sof(0xFFC0, 0, 8, kGray), kDims});
  cases.push_back({"zero width", sof(0xFFC0, 8, 0, kGray), kDims});
  // 65535 x 65535 is 4294836225, above the int32 limit of 2147483647, although each side is fine
  // by itself.
  cases.push_back({"65535 squared", sof(0xFFC0, 65535, 65535, kGray), kDims});
  cases.push_back(
      {"sampling 5", sof(0xFFC0, 8, 8, {{1, 5, 1, 0}}), "JPEG sampling factors must be from one through four."});
  cases.push_back(
      {"sampling 0", sof(0xFFC0, 8, 8, {{1, 1, 0, 0}}), "JPEG sampling factors must be from one through four."});
  // The length 0x11 is 17, just right for three components (8 + 3 * 3), but the bytes stop inside
  // the first one.
  cases.push_back(
      {"frame cut", Stream().soi().raw({0xFF, 0xC0, 0x00, 0x11, 8, 0, 8, 0, 8, 3, 1, 0x11}).b, kIncomplete});
  // 32767 x 65535 passes the pixel limit but its store would be 8 GiB.
  cases.push_back(
      {"huge store", sof(0xFFC0, 32767, 65535, kGray), "JPEG component storage exceeds an int32 byte count."});
  // Three codes of length one are asked for, and one bit can tell only two apart.
  cases.push_back(
      {"over-full code lengths", Stream().soi().dht(0, {3}, {0, 1, 2}).eoi().b, "Could not recreate Huffman Table"});
  // Five 3-bit codes are announced and two symbols follow.
  cases.push_back({"DHT symbols missing", Stream().soi().dht(0, {0, 0, 5}, {1, 2}).eoi().b, kPayload});
  // The table byte is there, but only two of the sixteen counts.
  cases.push_back({"DHT counts missing", Stream().soi().segment(0xFFC4, {0x00, 1, 0}).eoi().b, kPayload});
  // The length word counts its own two bytes, so 1 is impossible. In the next case 16 promises
  // fourteen payload bytes and two follow.
  cases.push_back({"segment length below 2", Stream().soi().raw({0xFF, 0xE1, 0x00, 0x01}).b, kPayload});
  cases.push_back({"segment past the end", Stream().soi().raw({0xFF, 0xFE, 0x00, 0x10, 'h', 'i'}).b, kPayload});
  cases.push_back({"length word missing", Stream().soi().raw({0xFF, 0xDB, 0x00}).b, kIncomplete});
  // 32 is 0x20: slot 0 with precision 2, where only 0 (8-bit) and 1 (16-bit) exist.
  cases.push_back({"DQT table byte 32", Stream().soi().segment(0xFFDB, std::vector<std::uint8_t>(65, 32)).eoi().b,
                   "DQT: invalid table spec"});
  // A valid table byte, then ten of the 64 entries.
  cases.push_back(
      {"DQT entries missing", Stream().soi().segment(0xFFDB, std::vector<std::uint8_t>(11, 0)).eoi().b, kIncomplete});
  cases.push_back({"16-bit DQT entries missing",
                   Stream()
                       .soi()
                       .segment(0xFFDB,
                                [] {
                                  std::vector<std::uint8_t> p(1 + 64, 1);
                                  // 0x10 selects 16-bit entries for slot 0, which need 128 bytes;
                                  // the 64 that follow would have been enough for 8-bit ones.
                                  p[0] = 0x10;
                                  return p;
                                }())
                       .eoi()
                       .b,
                   kIncomplete});
  cases.push_back(
      {"SOS before SOF", Stream().soi().test_tables().sos({{1, 0}}).eoi().b, "only single frame JPEGs supported"});
  cases.push_back({"EOI without SOF", Stream().soi().eoi().b, "only single frame JPEGs supported"});
  {
    Stream s = gray_frame(8, 8);
    s.sos({{1, 0}}).raw(encode({jpeg_test::flat_block(100)})).sof(0xFFC0, 8, 8, kGray);
    s.sos({{1, 0}}).raw(encode({jpeg_test::flat_block(100)})).eoi();
    cases.push_back({"two frames", s.b, "only single frame JPEGs supported"});
  }
  {
    Stream s;
    // The component points at slot 5 while the stream defines slot 0 alone.
    s.soi().dqt_flat(0, 8).test_tables().sof(0xFFC0, 8, 8, {{1, 1, 1, 5}});
    s.sos({{1, 0}}).raw(encode({jpeg_test::flat_block(100)})).eoi();
    cases.push_back({"quantisation slot never defined", s.b, "DQT: invalid table spec"});
  }
  {
    Stream s = gray_frame(8, 8);
    s.sos({{9, 0}}).raw(encode({jpeg_test::flat_block(100)})).eoi();
    cases.push_back({"scan names an unknown component", s.b, "invalid huffman sequence"});
  }
  {
    // One DC code, '0'; the data is all ones, so nothing matches in 16 bits.
    Stream s;
    s.soi().dqt_flat(0, 8).dht(0, {1}, {0}).sof(0xFFC0, 8, 8, kGray).sos({{1, 0}});
    // In scan data FF 00 stands for one data byte FF. Without the zeros the reader would see
    // markers instead of one bits.
    s.raw({0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00}).eoi();
    cases.push_back({"no code matches", s.b, "invalid huffman sequence"});
  }
  {
    // DC slot 3 was never defined: whatever the bits, no code matches.
    for (std::uint8_t fill : {0x00, 0x55}) {
      Stream s = gray_frame(8, 8);
      // The high nibble of 0x30 picks the DC table and the low nibble the AC table. Neither fill
      // value contains FF, so no marker can end the scan first.
      s.sos({{1, 0x30}}).raw(std::vector<std::uint8_t>(8, fill)).eoi();
      cases.push_back({"undefined table slot", s.b, "invalid huffman sequence"});
    }
  }
  {
    Stream s = gray_frame(8, 8);
    s.sos({{1, 0}});
    cases.push_back({"scan data missing", s.b, kIncomplete});
  }
  {
    // Two blocks promised, one present: the bit reader meets EOI.
    Stream s = gray_frame(8, 16);
    s.sos({{1, 0}}).raw(encode({jpeg_test::flat_block(100)})).eoi();
    cases.push_back({"scan cut short by EOI", s.b, "unexpected marker: ffd9"});
  }
  {
    Stream s = gray_frame(8, 16);
    // With an interval of one block the reader looks for a marker after the first block and finds
    // 12 34. Contrast the previous case, where the data runs out inside an interval.
    s.dri(1).sos({{1, 0}}).raw(encode({jpeg_test::flat_block(100)})).raw({0x12, 0x34});
    s.raw(encode({jpeg_test::flat_block(100)})).eoi();
    cases.push_back({"restart marker missing", s.b, "marker was not found"});
  }
  for (const Case& c : cases) EXPECT_EQ(error_of(c.bytes), c.message) << c.what;
}

TEST(JpegCoefficients, BaselineBlockValuesLandInNaturalOrder) {
  std::array<int, 64> a{};
  // Indices are in natural order, row * 8 + column, while the stream carries zig-zag order. From
  // zig-zag 2 to 24 there are 21 zeros and from 24 to 63 there are 38, so both gaps need the
  // sixteen-zero symbol as well as a run.
  a[0] = -300;
  a[1] = 7;      // zig-zag 1
  a[8] = -1;     // zig-zag 2
  a[63] = 2;     // zig-zag 63, after runs longer than 16
  a[27] = 1023;  // zig-zag 24
  std::array<int, 64> b{};
  b[0] = 50;  // DC difference +350 from the first block
  Stream s = gray_frame(8, 16);
  s.sos({{1, 0}}).raw(encode({a, b})).eoi();
  auto r = read_jpeg_coefficients(s.b);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->components.size(), 1u);
  const JpegComponent& c = r->components[0];
  EXPECT_EQ(c.block_columns, 2u);
  EXPECT_EQ(c.block_rows, 1u);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(c.block(0, 0)[i], a[i]) << i;
    EXPECT_EQ(c.block(0, 1)[i], b[i]) << i;
  }
  // The table entry is 8, yet a[0] came back as -300 and not -2400: values are stored
  // undequantised and the consumer has to multiply.
  EXPECT_EQ(c.quantization[0], 8);
  EXPECT_FALSE(r->progressive);
}

TEST(JpegCoefficients, GeometryOfSubsampledFrames) {
  // 4:2:0 at 35 x 19: 3 x 2 MCUs of 16 x 16.
  Stream s;
  // EOI straight after the frame is accepted, so geometry can be tested without scan data. The
  // luma line stores 3 MCUs * 2 = 6 blocks although the image covers only 5; the sixth is padding
  // an interleaved scan still carries. Each chroma plane is 18 x 10 samples, hence 3 x 2 blocks.
  s.soi().dqt_flat(0, 8).test_tables().sof(0xFFC0, 19, 35, {{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}}).eoi();
  auto r = read_jpeg_coefficients(s.b);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->hmax, 2u);
  EXPECT_EQ(r->vmax, 2u);
  EXPECT_EQ(r->mcu_columns, 3u);
  EXPECT_EQ(r->mcu_rows, 2u);
  const JpegComponent& y = r->components[0];
  EXPECT_EQ(y.block_columns, 5u);  // ceil(35 / 8)
  EXPECT_EQ(y.block_rows, 3u);
  EXPECT_EQ(y.blocks_per_line, 6u);
  const JpegComponent& cb = r->components[1];
  EXPECT_EQ(cb.block_columns, 3u);  // ceil(5 * 1 / 2)
  EXPECT_EQ(cb.block_rows, 2u);
  EXPECT_EQ(cb.blocks_per_line, 3u);
}

TEST(JpegCoefficients, LargeFrameWithoutScanDataAllocatesNothing) {
  // 20000 x 20000 grey passes every limit; with no scan the stores stay empty.
  Stream s;
  s.soi().dqt_flat(0, 8).sof(0xFFC0, 20000, 20000, kGray).eoi();
  // 400000000 coefficients of four bytes are 1.6 GB, just under the int32 byte limit. Block (100,
  // 100) lies inside the 2500 x 2500 grid, so the null pointer comes from the empty store; code
  // that reads blocks has to allow for it.
  auto r = read_jpeg_coefficients(s.b);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->components[0].coefficients.empty());
  EXPECT_EQ(r->components[0].block(100, 100), nullptr);
}

TEST(JpegCoefficients, RestartsFillBytesAndTrailingGarbage) {
  const auto a = jpeg_test::flat_block(60);
  const auto b = jpeg_test::flat_block(200);
  const auto enc = [](const std::array<int, 64>& blk) {
    BitWriter w;
    int pred = 0;  // every interval restarts the prediction
    jpeg_test::encode_block(w, blk, pred);
    return w.take();
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases;
  {
    // Restart numbers are not checked: FFD4 where FFD0 belongs.
    Stream s = gray_frame(8, 16);
    s.dri(1).sos({{1, 0}}).raw(enc(a)).word(0xFFD4).raw(enc(b)).eoi();
    cases.push_back({"restart FFD4", s.b});
  }
  {
    Stream s = gray_frame(8, 16);
    // FF 00 in the garbage is a stuffed data byte, so the search for the next marker has to pass
    // over it and stop at EOI.
    s.dri(1).sos({{1, 0}}).raw(enc(a)).word(0xFFD0).raw(enc(b)).raw({0x12, 0x00, 0x77, 0xFF, 0x00}).eoi();
    cases.push_back({"garbage after the last interval", s.b});
  }
  {
    Stream s = gray_frame(8, 16);
    s.dri(1).sos({{1, 0}}).raw(enc(a)).word(0xFFD0).raw(enc(b)).raw({0xFF, 0xFF, 0xFF}).eoi();
    cases.push_back({"fill bytes before EOI", s.b});
  }
  {
    // A trailing restart marker after the last interval is consumed.
    Stream s = gray_frame(8, 16);
    s.dri(1).sos({{1, 0}}).raw(enc(a)).word(0xFFD1).raw(enc(b)).word(0xFFD2).raw({0xFF, 0xFF}).eoi();
    cases.push_back({"restart after the last interval", s.b});
  }
  for (const Case& c : cases) {
    auto r = read_jpeg_coefficients(c.bytes);
    ASSERT_TRUE(r) << c.what << ": " << r.error().message;
    // With a quantiser of 8 a flat block of value v has DC v - 128, so 60 gives -68 and 200 gives
    // 72. Had the prediction not been reset at the restart, the second block would read -68 + 72 =
    // 4.
    EXPECT_EQ(r->components[0].block(0, 0)[0], -68) << c.what;
    EXPECT_EQ(r->components[0].block(0, 1)[0], 72) << c.what;
  }
}

TEST(JpegCoefficients, OtherMarkerEndsAScanEarly) {
  // Three restart intervals promised; after the first, DQT arrives and the
  // rest of the blocks keep their zeros.
  Stream s = gray_frame(8, 24);
  BitWriter w;
  int pred = 0;
  jpeg_test::encode_block(w, jpeg_test::flat_block(60), pred);
  // The foreign marker stands exactly where a restart marker was due. That ends the scan without
  // an error, unlike EOI in the middle of an interval or plain data at the boundary.
  s.dri(1).sos({{1, 0}}).raw(w.take()).dqt_flat(0, 8).eoi();
  auto r = read_jpeg_coefficients(s.b);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->components[0].block(0, 0)[0], -68);
  EXPECT_EQ(r->components[0].block(0, 1)[0], 0);
  EXPECT_EQ(r->components[0].block(0, 2)[0], 0);
}

TEST(JpegCoefficients, ApplicationMarkers) {
  Stream s;
  // After the identifier come version 1.2, unit 1, two big-endian densities and a 1 x 1 thumbnail
  // of three bytes. The Exif and comment segments further down must be passed over without
  // disturbing these fields.
  s.soi().segment(0xFFE0, {'J', 'F', 'I', 'F', 0, 1, 2, 1, 0, 72, 0, 96, 1, 1, 9, 8, 7});
  s.adobe(1);
  s.segment(0xFFE1, {'E', 'x', 'i', 'f', 0}).segment(0xFFFE, {'h', 'i'});
  s.dqt_flat(0, 8).sof(0xFFC0, 8, 8, kGray).eoi();
  auto r = read_jpeg_coefficients(s.b);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->jfif.present);
  EXPECT_EQ(r->jfif.version_major, 1);
  EXPECT_EQ(r->jfif.version_minor, 2);
  EXPECT_EQ(r->jfif.density_unit, 1);
  EXPECT_EQ(r->jfif.density_x, 72);
  EXPECT_EQ(r->jfif.density_y, 96);
  EXPECT_EQ(r->jfif.thumbnail, (std::vector<std::uint8_t>{9, 8, 7}));
  EXPECT_TRUE(r->adobe.present);
  EXPECT_EQ(r->adobe.version, 100);
  EXPECT_EQ(r->adobe.transform, 1);
}

// Progressive scans written by hand for one 8 x 8 block whose final values at
// zig-zag 0..5 are 11, 3, -2, 0, 1, 0.
TEST(JpegCoefficients, ProgressiveSpectralSelectionAndSuccessiveApproximation) {
  using jpeg_test::ac_code;
  Stream s;
  s.soi().dqt_flat(0, 8).test_tables().sof(0xFFC2, 8, 8, kGray);
  {  // DC first, Al = 1: 11 >> 1 = 5, category 3, bits 101.
    BitWriter w;
    // The test DC table gives category 3 the four-bit code 0011. The three value bits then make 5,
    // which is stored shifted up by Al as 10.
    w.put(3, 4);
    w.put(0b101, 3);
    s.sos({{1, 0x00}}, 0, 0, 0x01).raw(w.take());
  }
  {  // An AC first scan with Se below Ss touches nothing and reads nothing.
    s.sos({{1, 0x00}}, 5, 3, 0x00);
  }
  {  // DC refinement, Al = 0: the low bit of 11.
    BitWriter w;
    // A DC refinement bit is sent raw, with no Huffman code: 10 with its low bit set becomes 11.
    w.put(1, 1);
    s.sos({{1, 0x00}}, 0, 0, 0x10).raw(w.take());
  }
  {  // AC first, zig-zag 1..5, Al = 1: 1 and -1, then EOB.
    BitWriter w;
    // Symbol 0x01 means no zeros skipped and one value bit, where 1 is positive and 0 negative.
    // Shifted by Al this leaves 2 and -2 at zig-zag 1 and 2.
    w.put(static_cast<std::uint32_t>(ac_code(0x01)), 8);
    w.put(1, 1);
    w.put(static_cast<std::uint32_t>(ac_code(0x01)), 8);
    w.put(0, 1);
    w.put(static_cast<std::uint32_t>(ac_code(0x00)), 8);
    s.sos({{1, 0x00}}, 1, 5, 0x01).raw(w.take());
  }
  {  // AC refinement, Al = 0: a new +1 after one zero, with correction bits 1
     // (for the 2) and 0 (for the -2) after its sign bit; then EOB.
    BitWriter w;
    // Symbol 0x11 skips one zero. On the way, each coefficient that is already nonzero takes a
    // correction bit: 2 becomes 3 and -2 stays. Zig-zag 3 is the skipped zero, so the new 1 lands
    // at 4. This works only after the first AC scan has stored its values.
    w.put(static_cast<std::uint32_t>(ac_code(0x11)), 8);
    w.put(1, 1);
    w.put(1, 1);
    w.put(0, 1);
    w.put(static_cast<std::uint32_t>(ac_code(0x00)), 8);
    s.sos({{1, 0x00}}, 1, 5, 0x10).raw(w.take());
  }
  s.eoi();
  auto r = read_jpeg_coefficients(s.b);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->progressive);
  const std::int32_t* blk = r->components[0].block(0, 0);
  const auto& zz = jpeg_coefficients::kZigZag;
  const int expected[6] = {11, 3, -2, 0, 1, 0};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(blk[zz[k]], expected[k]) << k;
  for (int k = 6; k < 64; ++k) EXPECT_EQ(blk[zz[k]], 0) << k;
}

TEST(JpegCoefficients, ProgressiveEobRunSkipsBlocks) {
  using jpeg_test::ac_code;
  Stream s;
  s.soi().dqt_flat(0, 8).test_tables().sof(0xFFC2, 8, 24, kGray);
  BitWriter w;
  w.put(static_cast<std::uint32_t>(ac_code(0x03)), 8);  // zig-zag 1 = 5
  w.put(0b101, 3);
  // The other two blocks have no bits of their own. A reader that ignored the run would go on into
  // EOI and fail.
  w.put(static_cast<std::uint32_t>(ac_code(0x10)), 8);  // EOB run 2 + 1 - 1 = 2 more blocks
  w.put(1, 1);
  s.sos({{1, 0x00}}, 1, 63, 0x00).raw(w.take()).eoi();
  auto r = read_jpeg_coefficients(s.b);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->components[0].block(0, 0)[1], 5);
  EXPECT_EQ(r->components[0].block(0, 1)[1], 0);
  EXPECT_EQ(r->components[0].block(0, 2)[1], 0);
}

TEST(JpegCoefficients, RefinementSymbolOfSizeTwoIsRefused) {
  Stream s;
  s.soi().dqt_flat(0, 8).test_tables().sof(0xFFC2, 8, 8, kGray);
  BitWriter w;
  // In a refinement scan a new coefficient can only be plus or minus one, so a symbol may have
  // size 0 or 1.
  w.put(static_cast<std::uint32_t>(jpeg_test::ac_code(0x02)), 8);
  w.put(0b11, 2);
  s.sos({{1, 0x00}}, 1, 63, 0x10).raw(w.take()).eoi();
  EXPECT_EQ(error_of(s.b), "invalid ACn encoding");
}

TEST(JpegCoefficients, WildCategoriesWrapWithoutOverflow) {
  // DC category 255 differences of all ones, block after block, push the
  // predictor round and round; the reader must stay defined (UBSan watches).
  Stream s;
  std::array<std::uint8_t, 16> counts{};
  counts[7] = 1;  // one DC symbol: category 255, code 00000000
  s.soi().dqt_flat(0, 255).dht(0, counts, {0xFF});
  std::array<std::uint8_t, 16> ac{};
  ac[0] = 1;  // one AC symbol: EOB, code 0
  s.dht(0x10, ac, {0x00});
  s.sof(0xFFC0, 8, 32, kGray).sos({{1, 0}});
  BitWriter w;
  // Each block is 8 code bits, 255 one bits and a single EOB bit, 264 bits or 33 whole bytes.
  for (int b = 0; b < 4; ++b) {
    w.put(0, 8);
    for (int i = 0; i < 255; ++i) w.put(1, 1);
    w.put(0, 1);
  }
  s.raw(w.take()).eoi();
  auto r = read_jpeg_coefficients(s.b);
  ASSERT_TRUE(r) << r.error().message;
  // Each difference is 2^32 - 1, so the predictor steps down by one.
  for (int b = 0; b < 4; ++b) EXPECT_EQ(r->components[0].block(0, b)[0], -(b + 1)) << b;
}

}  // namespace
}  // namespace quillory
