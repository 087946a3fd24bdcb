/*
 * Decodes CCITT fax data into packed rows, one bit per pixel with black as 1. For each row
 * decode_fax grows the output, uses the compression to choose one- or two-dimensional coding, and
 * lets that decoder paint spans from left to right. Painting also records where the colour
 * changes, and the finished row then becomes the reference for the next, so rows must be decoded
 * in order. Run lengths for both codings come from Bits::run, which walks tries built once from
 * the code lists.
 */
#include "engine/decode/tiff/tiff_fax.h"

#include <string_view>

#include "engine/core/checked_math.h"
#include "engine/decode/bounded_growth.h"

namespace quillory::tiff_fax {

namespace {

// Run-length codes of ITU-T T.4, in table order: white terminating (runs 0..63),
// white make-up (64..1728), black terminating, black make-up, and the extended
// make-up codes shared by both colours (1792..2560).
constexpr std::string_view kWhiteTerminating =
    "00110101,000111,0111,1000,1011,1100,1110,1111,10011,10100,00111,01000,001000,000011,110100,"
    "110101,101010,101011,0100111,0001100,0001000,0010111,0000011,0000100,0101000,0101011,0010011,"
    "0100100,0011000,00000010,00000011,00011010,00011011,00010010,00010011,00010100,00010101,"
    "00010110,00010111,00101000,00101001,00101010,00101011,00101100,00101101,00000100,00000101,"
    "00001010,00001011,01010010,01010011,01010100,01010101,00100100,00100101,01011000,01011001,"
    "01011010,01011011,01001010,01001011,00110010,00110011,00110100";
constexpr std::string_view kWhiteMakeUp =
    "11011,10010,010111,0110111,00110110,00110111,01100100,01100101,01101000,01100111,011001100,"
    "011001101,011010010,011010011,011010100,011010101,011010110,011010111,011011000,011011001,"
    "011011010,011011011,010011000,010011001,010011010,011000,010011011";
constexpr std::string_view kBlackTerminating =
    "0000110111,010,11,10,011,0011,0010,00011,000101,000100,0000100,0000101,0000111,00000100,"
    "00000111,000011000,0000010111,0000011000,0000001000,00001100111,00001101000,00001101100,"
    "00000110111,00000101000,00000010111,00000011000,000011001010,000011001011,000011001100,"
    "000011001101,000001101000,000001101001,000001101010,000001101011,000011010010,000011010011,"
    "000011010100,000011010101,000011010110,000011010111,000001101100,000001101101,000011011010,"
    "000011011011,000001010100,000001010101,000001010110,000001010111,000001100100,000001100101,"
    "000001010010,000001010011,000000100100,000000110111,000000111000,000000100111,000000101000,"
    "000001011000,000001011001,000000101011,000000101100,000001011010,000001100110,000001100111";
constexpr std::string_view kBlackMakeUp =
    "0000001111,000011001000,000011001001,000001011011,000000110011,000000110100,000000110101,"
    "0000001101100,0000001101101,0000001001010,0000001001011,0000001001100,0000001001101,"
    "0000001110010,0000001110011,0000001110100,0000001110101,0000001110110,0000001110111,"
    "0000001010010,0000001010011,0000001010100,0000001010101,0000001011010,0000001011011,"
    "0000001100100,0000001100101";
// The position in a list determines the run length, so the codes must not be reordered.
constexpr std::string_view kExtendedMakeUp =
    "00000001000,00000001100,00000001101,000000010010,000000010011,000000010100,000000010101,"
    "000000010110,000000010111,000000011100,000000011101,000000011110,000000011111";

// Puts the k-th code of the list at its trie node with the value first + step * k.
void fill(std::array<std::uint16_t, 16384>& trie, std::string_view list, unsigned first, unsigned step) {
  // The root is node 1 and a bit leads to 2 * node + bit, so codes of up to 13 bits stay below
  // node 16384. White code 0111 is third in its list (k = 2): it goes 1, 2, 5, 11, 23 and stores 1
  // + 1 * 2 = 3, meaning run 2.
  unsigned k = 0;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view code = list.substr(0, comma);
    unsigned node = 1;
    for (char c : code) node = 2 * node + (c == '1' ? 1u : 0u);
    trie.at(node) = static_cast<std::uint16_t>(first + step * k);
    ++k;
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
}

constexpr std::string_view kIncomplete = "TIFF CCITT bitstream is incomplete.";
constexpr std::string_view kOutside = "TIFF CCITT transition is outside the scanline.";

// One row being decoded: its changing elements (position where the colour
// changes to the given colour) and the packed output row.
struct Row {
  // Parallel to colour: both grow together, and positions never decrease.
  std::vector<std::uint32_t> pos;
  std::vector<std::uint8_t> colour;
  std::uint8_t* out = nullptr;
  unsigned last = 0;  // colour of the last painted pixel (white before the row)

  void reset(std::uint8_t* o) {
    pos.clear();
    colour.clear();
    out = o;
    last = 0;
  }
  // Paints pixels [a, b) in colour c; spans arrive left to right.
  void paint(std::uint64_t a, std::uint64_t b, unsigned c) {
    // An empty span must leave no changing element. A row that opens in black is coded with a
    // white run of 0, and its first element is then black at 0.
    if (b <= a) return;
    // Adjacent spans of one colour merge here, as when a pass code splits a run in two.
    if (c != last) {
      pos.push_back(static_cast<std::uint32_t>(a));
      colour.push_back(static_cast<std::uint8_t>(c));
      last = c;
    }
    // White writes nothing, so the row's bytes must already be zero.
    if (c == 0) return;
    // Single bits up to a byte boundary, then whole bytes, then the remaining bits: [3, 18) gives
    // 0x1F, 0xFF, 0xC0.
    std::uint64_t x = a;
    while (x < b && (x & 7) != 0) {
      out[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
      ++x;
    }
    while (x + 8 <= b) {
      out[x >> 3] = 0xFF;
      x += 8;
    }
    while (x < b) {
      out[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
      ++x;
    }
  }
};

// Runs alternate from white and must end exactly at w. A run of 0 flips the colour without moving
// a0, but it still consumes bits, so the loop cannot stall.
std::expected<void, InputError> one_dimensional(Bits& bits, std::uint64_t w, Row& row) {
  std::uint64_t a0 = 0;
  unsigned c = 0;
  while (a0 < w) {
    auto run = bits.run(c, static_cast<std::uint32_t>(w));
    if (!run) return std::unexpected(run.error());
    const std::uint64_t a1 = a0 + *run;
    if (a1 > w) return pixel_input::fail(kOutside);
    row.paint(a0, a1, c);
    c ^= 1u;
    a0 = a1;
  }
  return {};
}

// The v modes put the next colour change at b1, or up to three pixels to its right (vr) or left
// (vl).
enum class Mode { v0, vr1, vl1, vr2, vl2, vr3, vl3, horizontal, pass, invalid, incomplete };

Mode read_mode(Bits& bits) {
  // Codes: 1 V0, 011 VR1, 010 VL1, 001 H, 0001 P, 000011 VR2, 000010 VL2,
  // 0000011 VR3, 0000010 VL3; everything else is refused.
  unsigned code = 0;
  // No code is a prefix of another, so the first match at a given length is final. Lengths 2 and 5
  // have no codes.
  for (unsigned len = 1; len <= 7; ++len) {
    if (bits.at_end()) return Mode::incomplete;
    code = (code << 1) | bits.next();
    switch (len) {
      case 1:
        if (code == 1) return Mode::v0;
        break;
      case 3:
        if (code == 3) return Mode::vr1;
        if (code == 2) return Mode::vl1;
        if (code == 1) return Mode::horizontal;
        break;
      case 4:
        if (code == 1) return Mode::pass;
        break;
      case 6:
        if (code == 3) return Mode::vr2;
        if (code == 2) return Mode::vl2;
        break;
      case 7:
        if (code == 3) return Mode::vr3;
        if (code == 2) return Mode::vl3;
        return Mode::invalid;
      default: break;
    }
  }
  return Mode::invalid;
}

std::expected<void, InputError> two_dimensional(Bits& bits, std::uint64_t w, const Row& ref, Row& row) {
  // Reference changing elements plus the two sentinels at the row end.
  std::vector<std::uint32_t> epos(ref.pos);
  // With one sentinel of each colour, a search for either colour finds the row end. Against an
  // empty (all white) reference, a single V0 therefore paints the whole row white.
  std::vector<std::uint8_t> ecol(ref.colour);
  const auto W = static_cast<std::uint32_t>(w);
  epos.push_back(W);
  ecol.push_back(0);
  epos.push_back(W);
  ecol.push_back(1);
  const std::size_t count = epos.size();

  std::uint64_t a0 = 0;
  unsigned c = 0;
  // The search resumes one element before the last b1, because a left shift can make that one
  // qualify again. With changes at 10 (black) and 12 (white), VL2 from 10 gives 8, VL3 from 12
  // gives 9, and the next b1 is 10 again.
  std::size_t start = 0;
  while (a0 < w) {
    // b1: first element of the opposite colour to the right of a0 (at or after
    // 0 while a0 is 0); b2: the next element of colour c from there.
    std::size_t i = start;
    for (; i < count; ++i) {
      if (ecol[i] != 1u - c) continue;
      // At the row start an element at 0 counts too. If the reference opens in black, V0 gives a1
      // = 0, which paints nothing and switches to black.
      if (a0 == 0 ? true : epos[i] >= a0 + 1) break;
    }
    const std::uint64_t b1 = i < count ? epos[i] : w;
    std::uint64_t b2 = w;
    for (std::size_t j = i < count ? i + 1 : count; j < count; ++j) {
      if (ecol[j] == c && epos[j] >= b1) {
        b2 = epos[j];
        break;
      }
    }
    // Elements before the one preceding b1 can never qualify again.
    start = i > 0 ? std::min(i, count) - 1 : 0;

    const Mode mode = read_mode(bits);
    std::int64_t delta = 0;
    switch (mode) {
      case Mode::incomplete: return pixel_input::fail(kIncomplete);
      case Mode::invalid: return pixel_input::fail("TIFF CCITT two-dimensional code is unsupported or invalid.");
      // The colour stays the same, so the run goes on past b2 with the next code.
      case Mode::pass: {
        if (b2 < a0 || b2 > w) return pixel_input::fail(kOutside);
        row.paint(a0, b2, c);
        a0 = b2;
        continue;
      }
      // Two runs, the current colour and then the other, so c is unchanged afterwards.
      case Mode::horizontal: {
        auto r1 = bits.run(c, W);
        if (!r1) return std::unexpected(r1.error());
        auto r2 = bits.run(1u - c, W);
        if (!r2) return std::unexpected(r2.error());
        const std::uint64_t m = a0 + *r1;
        if (m > w) return pixel_input::fail(kOutside);
        const std::uint64_t e = m + *r2;
        if (e > w) return pixel_input::fail(kOutside);
        row.paint(a0, m, c);
        row.paint(m, e, 1u - c);
        a0 = e;
        continue;
      }
      case Mode::v0: delta = 0; break;
      case Mode::vr1: delta = 1; break;
      case Mode::vl1: delta = -1; break;
      case Mode::vr2: delta = 2; break;
      case Mode::vl2: delta = -2; break;
      case Mode::vr3: delta = 3; break;
      case Mode::vl3: delta = -3; break;
    }
    // Signed because the shift can pass the left edge: b1 = 1 with VL3 gives -2, refused below. a1
    // equal to a0 is allowed and only flips the colour.
    const std::int64_t a1 = static_cast<std::int64_t>(b1) + delta;
    if (a1 < static_cast<std::int64_t>(a0) || a1 > static_cast<std::int64_t>(w)) {
      return pixel_input::fail(kOutside);
    }
    row.paint(a0, static_cast<std::uint64_t>(a1), c);
    c ^= 1u;
    a0 = static_cast<std::uint64_t>(a1);
  }
  return {};
}

}  // namespace

// Built on first use; initialisation of a local static is thread-safe. Entries hold the run plus
// one, hence the starts 1, 65 and 1793, leaving 0 to mean that no code ends at the node.
const Tables& tables() {
  static const Tables t = [] {
    Tables r;
    fill(r.white, kWhiteTerminating, 1, 1);
    fill(r.white, kWhiteMakeUp, 65, 64);
    fill(r.white, kExtendedMakeUp, 1793, 64);
    fill(r.black, kBlackTerminating, 1, 1);
    fill(r.black, kBlackMakeUp, 65, 64);
    fill(r.black, kExtendedMakeUp, 1793, 64);
    return r;
  }();
  return t;
}

// Adds make-up codes until a terminating code (run below 64, entry below 65) closes the run. White
// 11011 then 1110 reads entries 65 and 7, so the run is 64 + 6 = 70.
std::expected<std::uint32_t, InputError> Bits::run(unsigned colour, std::uint32_t limit) {
  const auto& trie = colour ? tables().black : tables().white;
  std::uint64_t sum = 0;
  for (;;) {
    unsigned node = 1;
    std::uint16_t entry = 0;
    for (int k = 0; k < 13 && entry == 0; ++k) {
      if (at_end()) return pixel_input::fail(kIncomplete);
      node = 2 * node + next();
      entry = trie[node];
    }
    if (entry == 0) return pixel_input::fail("TIFF CCITT run code is invalid.");
    sum += entry - 1u;
    // Checked after each code, so a long chain of make-up codes stops as soon as it passes the
    // limit.
    if (sum > limit) return pixel_input::fail("TIFF CCITT run exceeds the scanline.");
    if (entry < 65) return static_cast<std::uint32_t>(sum);
  }
}

std::expected<std::vector<std::uint8_t>, InputError> decode_fax(std::span<const std::uint8_t> bytes,
                                                                std::uint64_t width, std::uint64_t rows,
                                                                std::uint64_t compression, std::uint32_t fill_order,
                                                                std::uint32_t t4_options) {
  const std::uint64_t stride = (width + 7) / 8;
  const auto total = checked_mul(stride, rows);
  // Positions are kept in 32 bits, hence the width limit. It also refuses widths so large that the
  // rounding in stride would wrap.
  if (!total || width > 0xFFFFFFFFu) return pixel_input::fail("TIFF field data is incomplete.");
  // Rows are added as they are decoded: a stream that ends early never holds
  // the rows it claims. The reference row keeps only its changing elements,
  // so growing the output never leaves it pointing at freed bytes.
  std::vector<std::uint8_t> out;
  Bits bits{bytes, 0, fill_order == 2};
  Row ref, cur;
  // The row above the first one counts as all white; only its changes are read, so it needs no
  // output.
  ref.reset(nullptr);
  for (std::uint64_t y = 0; y < rows; ++y) {
    grow_within(out, (y + 1) * stride, *total);
    // Taken after the growth, which may move the buffer.
    cur.reset(out.data() + y * stride);
    bool two_d = false;
    switch (compression) {
      case 2:
      case 32771: break;
      // Each row must open with an end-of-line code: at least 11 zeros and a 1. Extra zeros are
      // accepted as fill.
      case 3: {
        unsigned zeros = 0;
        for (;;) {
          if (bits.at_end()) return pixel_input::fail(kIncomplete);
          if (bits.next()) break;
          ++zeros;
        }
        if (zeros < 11) return pixel_input::fail("TIFF Group3 end-of-line code is missing.");
        // With this option a tag bit follows the end-of-line code: 1 for a one-dimensional row, 0
        // for a two-dimensional one.
        if (t4_options & 1u) {
          if (bits.at_end()) return pixel_input::fail(kIncomplete);
          two_d = bits.next() == 0;
        }
        break;
      }
      case 4: two_d = true; break;
      default: return pixel_input::fail("Unsupported TIFF compression.");
    }
    auto done = two_d ? two_dimensional(bits, width, ref, cur) : one_dimensional(bits, width, cur);
    if (!done) return std::unexpected(done.error());
    // pos counts bits from the start of the block: 13 moves to 16, and 16 stays.
    if (compression == 2) bits.pos = (bits.pos + 7) / 8 * 8;
    if (compression == 32771) bits.pos = (bits.pos + 15) / 16 * 16;
    // One-dimensional rows are handed on as well, since a two-dimensional row may follow. The old
    // reference's vectors are reused after the next reset.
    std::swap(ref, cur);
  }
  return out;
}

}  // namespace quillory::tiff_fax
