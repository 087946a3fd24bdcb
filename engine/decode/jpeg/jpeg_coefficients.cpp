/*
 * Reads a baseline, extended or progressive Huffman-coded JPEG into its coefficients, without
 * dequantizing or transforming them. Parser walks the markers and keeps the tables, the restart
 * interval and the frame; at a scan marker it lends them to a ScanDecoder, which pulls bits from
 * an Entropy reader and writes into the component stores. Byte parsing and bit reading keep
 * separate positions, so scan hands the position over at its start, at restart markers and at its
 * end. Errors are thrown as Failure and become an InputError at the entry point; quantization
 * tables are attached last, at the end-of-image marker.
 */
#include "engine/decode/jpeg/jpeg_coefficients.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "engine/core/broken_invariant.h"
#include "engine/core/platform.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillory {

namespace jpeg_coefficients {

// The memory must start as zeros because block decoding writes just the coefficients the stream
// names. A failed allocation leaves as std::bad_alloc, which the Failure handler in this file does
// not catch.
CoefficientStore CoefficientStore::zeroed(std::size_t values) {
  CoefficientStore store;
  if (values == 0) return store;
  void* p = std::calloc(values, sizeof(std::int32_t));
  if (p == nullptr) throw std::bad_alloc();
  platform::advise_large_buffer(p, values * sizeof(std::int32_t));
  store.data_.reset(static_cast<std::int32_t*>(p));
  store.size_ = values;
  return store;
}

}  // namespace jpeg_coefficients

// Returns null for a component that no scan has filled. With 4 blocks per line, row 2, column 1 is
// block 9 and starts at coefficient 576. Rows and columns added as padding to whole MCUs are valid
// here too.
const std::int32_t* JpegComponent::block(std::uint64_t row, std::uint64_t column) const {
  if (coefficients.empty()) return nullptr;
  const std::uint64_t index = row * blocks_per_line + column;
  if (row >= stored_block_rows || column >= blocks_per_line) {
    throw BrokenInvariant("JPEG block index outside its component store");
  }
  return coefficients.data() + index * 64;
}

namespace jpeg_coefficients {
namespace {

constexpr const char* kIncomplete = "JPEG marker or header is incomplete.";
constexpr const char* kPayloadIncomplete = "JPEG marker payload is incomplete.";
constexpr const char* kStorage = "JPEG component storage exceeds an int32 byte count.";
constexpr const char* kSingleFrame = "only single frame JPEGs supported";
constexpr const char* kInvalidHuffman = "invalid huffman sequence";
constexpr const char* kInvalidTable = "DQT: invalid table spec";
// One ceiling in bytes for the running total that add_storage keeps over component stores and
// tables.
constexpr std::uint64_t kMaxStorage = 2147483647;

// Input errors travel as this exception inside the reader only; the entry
// point turns them into an InputError.
struct Failure {
  std::string message;
};

// Throws, unlike pixel_input::fail, which builds an error to return. Being noreturn lets functions
// with a result end in it.
[[noreturn]] void fail(std::string message) { throw Failure{std::move(message)}; }

std::string hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

// A big-endian byte cursor. seek does not check its argument, and word and block subtract pos_
// from the size as unsigned numbers, so the position must stay at or below size() or the length
// tests would wrap.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t position() const { return pos_; }
  void seek(std::size_t pos) { pos_ = pos; }
  std::size_t size() const { return bytes_.size(); }
  std::span<const std::uint8_t> bytes() const { return bytes_; }

  std::uint8_t byte() {
    if (pos_ >= bytes_.size()) fail(kIncomplete);
    return bytes_[pos_++];
  }

  std::uint16_t word() {
    if (bytes_.size() - pos_ < 2) fail(kIncomplete);
    const std::uint16_t w = static_cast<std::uint16_t>(bytes_[pos_] << 8 | bytes_[pos_ + 1]);
    pos_ += 2;
    return w;
  }

  std::span<const std::uint8_t> block() {
    const std::uint16_t length = word();
    // The length counts its own two bytes: 2 means an empty payload, and a smaller value would
    // wrap in the subtraction, so it is refused first.
    if (length < 2 || length - 2u > bytes_.size() - pos_) fail(kPayloadIncomplete);
    auto payload = bytes_.subspan(pos_, length - 2u);
    pos_ += length - 2u;
    return payload;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// One canonical decoding table (T.81 Annex C). A slot never defined has all
// counts zero, so no code matches in it.
struct Huffman {
  std::array<std::uint8_t, 17> counts{};        // [1..16]
  std::array<std::uint32_t, 17> first_code{};   // first code of each length
  std::array<std::uint32_t, 17> first_index{};  // index of its first symbol
  // Exclusive upper bound of each length's codes, left-aligned to 16 bits,
  // minus one, for lengths 1..16 at indices 0..15. The bounds never
  // decrease, so a 16-bit peek v exceeds exactly the entries before its code
  // length.
  // A slot never defined has every bound at 0, so no peek matches in it.
  alignas(16) std::array<std::int32_t, 16> limit_minus_one = {-1, -1, -1, -1, -1, -1, -1, -1,
                                                              -1, -1, -1, -1, -1, -1, -1, -1};
  // Symbols in code order, found at first_index plus the distance of a code from first_code of its
  // length.
  std::vector<std::uint8_t> symbols;
};

std::expected<Huffman, InputError> build_huffman(std::span<const std::uint8_t, 16> counts,
                                                 std::span<const std::uint8_t> symbols) {
  Huffman h;
  // Kraft check: no length's code space may be over-full.
  std::uint64_t used = 0;
  // used counts the taken part of the code space at this length: three codes of one bit give 3 > 2
  // and fail. Passing this check also keeps code << (16 - len) at or below 65536 in the loop
  // below.
  for (unsigned len = 1; len <= 16; ++len) {
    used = used * 2 + counts[len - 1];
    if (used > (std::uint64_t{1} << len)) return pixel_input::fail("Could not recreate Huffman Table");
  }
  std::uint32_t code = 0;
  std::uint32_t index = 0;
  // With one code of length 2 and five of length 3, length 2 starts at code 0 and index 0, and
  // length 3 at code 2 and index 1. Their bounds are (1 << 14) - 1 = 16383 and (7 << 13) - 1 =
  // 57343. A length without codes repeats the bound before it, or gets -1 if no code came earlier,
  // so a peek never stops there.
  for (unsigned len = 1; len <= 16; ++len) {
    h.counts[len] = counts[len - 1];
    h.first_code[len] = code;
    h.first_index[len] = index;
    code += counts[len - 1];
    index += counts[len - 1];
    h.limit_minus_one[len - 1] = static_cast<std::int32_t>(code << (16 - len)) - 1;
    code <<= 1;
  }
  h.symbols.assign(symbols.begin(), symbols.end());
  return h;
}

// Sign extension of an n-bit magnitude category (T.81 F.2.2.1), in unsigned
// arithmetic so that absurd categories wrap instead of overflowing.
inline std::uint32_t extend(std::uint32_t r, unsigned s) {
  if (s == 0) return 0;
  // For s = 3 half is 4 and full is 8: r = 5 stays 5, while r = 2 becomes 2 - 8 + 1 = -5. The
  // range tests avoid shifts by 32 or more, which C++ leaves undefined.
  const std::uint32_t half = s - 1 < 32 ? std::uint32_t{1} << (s - 1) : 0;
  const std::uint32_t full = s < 32 ? std::uint32_t{1} << s : 0;
  return r < half ? r - full + 1 : r;
}

// How many of the sixteen per-length bounds the peek v reaches (they form a
// prefix, since the bounds never decrease).
inline unsigned lengths_passed(const Huffman& h, std::uint32_t v) {
#if defined(__SSE2__)
  const __m128i vv = _mm_set1_epi32(static_cast<int>(v));
  // The aligned loads below depend on the alignas(16) of limit_minus_one.
  const __m128i* lim = reinterpret_cast<const __m128i*>(h.limit_minus_one.data());
  const __m128i m01 =
      _mm_packs_epi32(_mm_cmpgt_epi32(vv, _mm_load_si128(lim)), _mm_cmpgt_epi32(vv, _mm_load_si128(lim + 1)));
  const __m128i m23 =
      _mm_packs_epi32(_mm_cmpgt_epi32(vv, _mm_load_si128(lim + 2)), _mm_cmpgt_epi32(vv, _mm_load_si128(lim + 3)));
  // Packing keeps the lanes in order, so bit i of the mask says whether bound i was passed, and
  // the lowest zero bit is the count. The upper half of the mask is zero, so ~mask is never 0 and
  // the count is at most 16.
  const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(m01, m23)));
  return static_cast<unsigned>(__builtin_ctz(~mask));
#else
  unsigned n = 0;
  while (n < 16 && static_cast<std::int32_t>(v) > h.limit_minus_one[n]) ++n;
  return n;
#endif
}

// The bit reader of a scan. Bytes are gathered into a 64-bit buffer, but never
// past a marker or the end of the data: an error is raised only when a bit
// that is not there is actually asked for.
class Entropy {
 public:
  Entropy(std::span<const std::uint8_t> data, std::size_t pos) : data_(data), pos_(pos), start_(pos) {}

  // Throws only when a refill finds no further bit, so data that ends exactly at a marker decodes
  // without error.
  std::uint32_t bit() {
    if (bits_ == 0) {
      refill();
      if (bits_ == 0) starve();
    }
    const std::uint32_t b = static_cast<std::uint32_t>(buf_ >> 63);
    buf_ <<= 1;
    --bits_;
    return b;
  }

  // n bits, first bit most significant; kept modulo 2^32.
  std::uint32_t receive(unsigned n) {
    // Without this return the shift below would be by 64, which is undefined.
    if (n == 0) return 0;
    if (n <= 16) {
      if (bits_ < static_cast<int>(n)) refill();
      if (bits_ >= static_cast<int>(n)) {
        const std::uint32_t v = static_cast<std::uint32_t>(buf_ >> (64 - n));
        buf_ <<= n;
        bits_ -= static_cast<int>(n);
        return v;
      }
    }
    // Reached for more than 16 bits or when too few are left; in the second case bit() raises the
    // error at the first one missing.
    std::uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 1) | bit();
    return v;
  }

  std::uint8_t huffman(const Huffman& h) {
    if (bits_ < 16) refill();
    if (bits_ >= 16) {
      // In the example table of build_huffman, the peek 0x9000 (36864) passes the bounds -1 and
      // 16383 but not 57343. So two lengths are passed, the code has 3 bits and value 4, and its
      // symbol is at index 1 + 4 - 2 = 3.
      const std::uint32_t v = static_cast<std::uint32_t>(buf_ >> 48);
      // The code length is one more than the number of bounds at or below v:
      // the per-length first-code search of the canonical code, done for all
      // sixteen lengths at once instead of with a branch per length.
      const unsigned passed = lengths_passed(h, v);
      // Passing all sixteen bounds means no code matches, which is also how a slot never defined
      // fails.
      if (passed >= 16) fail(kInvalidHuffman);
      const unsigned len = passed + 1;
      const std::uint32_t code = v >> (16 - len);
      buf_ <<= len;
      bits_ -= static_cast<int>(len);
      return h.symbols[h.first_index[len] + (code - h.first_code[len])];
    }
    // Near a marker or the end: one bit at a time, so that the error is the
    // one the missing bit causes.
    std::uint32_t code = 0;
    for (unsigned len = 1; len <= 16; ++len) {
      code = (code << 1) | bit();
      // The first comparison protects the unsigned subtraction in the second, which would wrap for
      // a code below first_code.
      if (code >= h.first_code[len] && code - h.first_code[len] < h.counts[len]) {
        return h.symbols[h.first_index[len] + (code - h.first_code[len])];
      }
    }
    fail(kInvalidHuffman);
  }

  // Drops the unused bits of the current byte and returns the whole bytes
  // still in the buffer to the input; afterwards position() is the byte after
  // the last one any bit was taken from.
  void drop_unused() {
    // With 20 bits held, two whole bytes go back and the other 4 bits, the rest of a partly used
    // byte, are dropped. A 0xFF data byte took two input bytes, FF 00, so the position moves back
    // by two for it.
    for (int whole = bits_ / 8; whole > 0; --whole) {
      if (pos_ >= start_ + 2 && data_[pos_ - 1] == 0x00 && data_[pos_ - 2] == 0xFF) {
        pos_ -= 2;
      } else {
        pos_ -= 1;
      }
    }
    buf_ = 0;
    bits_ = 0;
    start_ = pos_;
  }

  std::size_t position() const { return pos_; }
  // Drops what is buffered, since those bits belong to the old position.
  void seek(std::size_t pos) {
    pos_ = pos;
    start_ = pos;
    buf_ = 0;
    bits_ = 0;
  }

 private:
  // Tops the buffer up while a whole byte fits. On a marker, or on an FF that is the last byte,
  // pos_ stays on that FF, which is where starve and scan expect to find it.
  void refill() {
    const std::size_t n = data_.size();
    while (bits_ <= 56) {
      if (pos_ >= n) return;
      const std::uint8_t b = data_[pos_];
      if (b == 0xFF) {
        if (pos_ + 1 >= n || data_[pos_ + 1] != 0x00) return;
        pos_ += 2;
      } else {
        pos_ += 1;
      }
      // The byte goes directly below the bits already held: with 12 held it is shifted by 44 and
      // fills bits 51 to 44.
      buf_ |= std::uint64_t{b} << (56 - bits_);
      bits_ += 8;
    }
  }

  [[noreturn]] void starve() const {
    // refill stopped at pos_, so an FF here is the marker that cut the data short: FF D9 is
    // reported as "unexpected marker: ffd9".
    if (pos_ + 1 < data_.size() && data_[pos_] == 0xFF) {
      char text[8];
      std::snprintf(text, sizeof text, "ff%02x", data_[pos_ + 1]);
      fail(std::string("unexpected marker: ") + text);
    }
    fail(kIncomplete);
  }

  std::span<const std::uint8_t> data_;
  std::size_t pos_;
  std::size_t start_;      // rollback never crosses where gathering last began
  std::uint64_t buf_ = 0;  // next bit is bit 63
  int bits_ = 0;
};

// Values are stored through kZigZag, the same order as the coefficients, so both use the same
// index. defined separates a slot of zeros from one never filled.
struct QuantSlot {
  std::array<std::uint16_t, 64> values{};
  bool defined = false;
};

// Borrowed pointers into the parser's frame and tables. They hold for one scan, during which
// neither is replaced.
struct ScanComponent {
  JpegComponent* component;
  const Huffman* dc;
  const Huffman* ac;
};

// Where a refinement pass stands: read fetches a symbol, skip16 and skip_zeros pass over run_ zero
// coefficients, place puts next_ into the next zero one, and eob_run just corrects the nonzero
// ones to the end of the band.
enum class RefineState { read, skip16, skip_zeros, place, eob_run };

// Decodes one block at a time for one scan. The end-of-band run and the refinement state live here
// because they carry over from block to block until reset_interval clears them.
class ScanDecoder {
 public:
  ScanDecoder(Entropy& e, bool progressive, unsigned ss, unsigned se, unsigned ah, unsigned al)
      : e_(e), progressive_(progressive), ss_(ss), se_(se), ah_(ah), al_(al) {}

  // Called before every restart interval, the first included. Intervals are coded independently,
  // so predictors, run and state must return to their start values or the following blocks would
  // inherit old ones.
  void reset_interval(std::span<ScanComponent> comps) {
    for (auto& c : comps) c.component->dc_predictor = 0;
    eobrun_ = 0;
    state_ = RefineState::read;
    e_.drop_unused();
  }

  // In a progressive scan ss_ 0 selects the DC coefficient and anything else an AC band; ah_ 0
  // marks the first pass over those bits and a nonzero ah_ a refinement.
  void decode_block(std::int32_t* blk, ScanComponent& sc) {
    if (!progressive_) {
      sequential(blk, sc);
    } else if (ss_ == 0) {
      if (ah_ == 0)
        dc_first(blk, sc);
      else
        dc_refine(blk);
    } else if (ah_ == 0) {
      ac_first(blk, sc);
    } else {
      ac_refine(blk, sc);
    }
  }

 private:
  std::uint32_t dc_difference(const Huffman& dc) {
    const unsigned s = e_.huffman(dc);
    return extend(e_.receive(s), s);
  }

  void sequential(std::int32_t* blk, ScanComponent& sc) {
    JpegComponent& c = *sc.component;
    // The sum is formed unsigned, so damaged data wraps instead of causing signed overflow.
    const std::uint32_t pred = static_cast<std::uint32_t>(c.dc_predictor) + dc_difference(*sc.dc);
    c.dc_predictor = static_cast<std::int32_t>(pred);
    blk[0] = c.dc_predictor;
    const Huffman& ac = *sc.ac;
    for (unsigned k = 1; k < 64;) {
      const unsigned rs = e_.huffman(ac);
      const unsigned r = rs >> 4;
      const unsigned s = rs & 15;
      if (s != 0) {
        const std::uint32_t v = extend(e_.receive(s), s);
        // From k = 1 the symbol 0x23 skips two zeros, writes a 3-bit value at position 3 and goes
        // on at 4. A run leading past 63 still consumes its bits, but nothing is written.
        if (k + r <= 63) blk[kZigZag[k + r]] = static_cast<std::int32_t>(v);
        k += r + 1;
      } else if (rs == 0xF0) {
        // 0xF0 stands for sixteen zeros without a value; any other symbol with s = 0 ends the
        // block, leaving the remaining zeros of the store.
        k += 16;
      } else {
        break;
      }
    }
  }

  void dc_first(std::int32_t* blk, ScanComponent& sc) {
    JpegComponent& c = *sc.component;
    // The predictor holds the shifted value: with al_ = 1 a difference of 5 adds 10, and later
    // passes fill in the bits below.
    const std::uint32_t pred = static_cast<std::uint32_t>(c.dc_predictor) + (dc_difference(*sc.dc) << al_);
    c.dc_predictor = static_cast<std::int32_t>(pred);
    blk[0] = c.dc_predictor;
  }

  void dc_refine(std::int32_t* blk) {
    // One raw bit per block, with neither Huffman table nor predictor involved.
    blk[0] = static_cast<std::int32_t>(static_cast<std::uint32_t>(blk[0]) | (e_.bit() << al_));
  }

  void ac_first(std::int32_t* blk, ScanComponent& sc) {
    // An earlier block announced that this one has nothing in the band, so no bits are read for
    // it.
    if (eobrun_ > 0) {
      --eobrun_;
      return;
    }
    if (se_ < ss_) return;
    const Huffman& ac = *sc.ac;
    for (unsigned k = ss_; k <= se_;) {
      const unsigned rs = e_.huffman(ac);
      const unsigned r = rs >> 4;
      const unsigned s = rs & 15;
      if (s != 0) {
        const std::uint32_t v = extend(e_.receive(s), s);
        if (k + r <= 63) blk[kZigZag[k + r]] = static_cast<std::int32_t>(v << al_);
        k += r + 1;
      } else if (r < 15) {
        // Counts the blocks after this one: r = 3 with extra bits 101 gives 8 + 5 - 1 = 12.
        // ac_refine counts the current block as well and leaves out the - 1.
        eobrun_ = (std::uint32_t{1} << r) + e_.receive(r) - 1;
        break;
      } else {
        k += 16;
      }
    }
  }

  // Moves a nonzero coefficient away from zero by p if the next bit is 1: with p = 2, -4 becomes
  // -6 and 4 becomes 6.
  void correct(std::int32_t& c, std::uint32_t p) {
    if (e_.bit()) {
      const std::uint32_t u = static_cast<std::uint32_t>(c);
      c = static_cast<std::int32_t>(c > 0 ? u + p : u - p);
    }
  }

  void ac_refine(std::int32_t* blk, ScanComponent& sc) {
    if (!(ss_ < 64 && se_ >= ss_)) return;
    // se_ comes straight from a header byte, so the cap keeps the kZigZag index within 64 entries.
    const unsigned end = std::min(se_, 63u);
    const std::uint32_t p = std::uint32_t{1} << al_;
    const Huffman& ac = *sc.ac;
    for (unsigned k = ss_; k <= end;) {
      std::int32_t& c = blk[kZigZag[k]];
      switch (state_) {
        case RefineState::read: {
          const unsigned rs = e_.huffman(ac);
          const unsigned r = rs >> 4;
          const unsigned s = rs & 15;
          if (s == 0) {
            if (r < 15) {
              eobrun_ = (std::uint32_t{1} << r) + e_.receive(r);
              state_ = RefineState::eob_run;
            } else {
              run_ = 16;
              state_ = RefineState::skip16;
            }
          } else {
            if (s != 1) fail("invalid ACn encoding");
            // The sign bit stands in the stream before the correction bits of the coefficients
            // passed on the way, so the new value is read now and kept in next_ until its place is
            // reached.
            next_ = e_.bit() ? p : 0u - p;
            run_ = r;
            state_ = r != 0 ? RefineState::skip_zeros : RefineState::place;
          }
          continue;  // the symbol itself consumes no position
        }
        case RefineState::skip16:
        case RefineState::skip_zeros:
          // Nonzero coefficients take a correction bit and do not count towards the run; only
          // zeros lower run_.
          if (c != 0) {
            correct(c, p);
          } else if (--run_ == 0) {
            state_ = state_ == RefineState::skip_zeros ? RefineState::place : RefineState::read;
          }
          break;
        case RefineState::place:
          if (c != 0) {
            correct(c, p);
          } else {
            c = static_cast<std::int32_t>(next_);
            state_ = RefineState::read;
          }
          break;
        case RefineState::eob_run:
          if (c != 0) correct(c, p);
          break;
      }
      ++k;
    }
    // The current block is part of the run, so it is counted off here once its corrections are
    // done.
    if (state_ == RefineState::eob_run && --eobrun_ == 0) state_ = RefineState::read;
  }

  Entropy& e_;
  bool progressive_;
  // ss_ and se_ are the first and last zigzag positions of the scan, and al_ is the bit position
  // its values are shifted to.
  unsigned ss_, se_, ah_, al_;
  std::uint32_t eobrun_ = 0;
  RefineState state_ = RefineState::read;
  unsigned run_ = 0;
  std::uint32_t next_ = 0;
};

// Good for one run: finish moves the frame out. limits_ is a reference, so the caller's limits
// must live as long as the parser.
class Parser {
 public:
  Parser(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) : in_(bytes), limits_(limits) {}

  JpegCoefficients run() {
    if (in_.size() < 2 || in_.word() != 0xFFD8) fail("SOI not found");
    for (;;) {
      const std::uint16_t marker = in_.word();
      switch (marker) {
        case 0xFFC0:
        case 0xFFC1:
        case 0xFFC2: frame(marker == 0xFFC2); break;
        case 0xFFC4: huffman_tables(in_.block()); break;
        case 0xFFDB: quantization_tables(in_.block()); break;
        case 0xFFDD:
          in_.word();
          // Holds for scans that follow, until replaced; 0 means no restart markers.
          restart_interval_ = in_.word();
          break;
        case 0xFFDC:
          in_.word();
          in_.word();
          break;
        case 0xFFDA: scan(); break;
        case 0xFFE0: app0(in_.block()); break;
        case 0xFFEE: app14(in_.block()); break;
        case 0xFFD9: return finish();
        case 0xFF00: break;
        case 0xFFFF:
          // FF may be repeated as fill before a marker. For FF FF DB the position steps back one
          // byte so that FF DB is read next; for FF FF FF DB the first pair is dropped whole.
          if (in_.position() >= in_.size() || in_.bytes()[in_.position()] != 0xFF) {
            in_.seek(in_.position() - 1);
          }
          break;
        default:
          if ((marker >= 0xFFE1 && marker <= 0xFFEF) || marker == 0xFFFE) {
            in_.block();
            break;
          }
          fail("unknown JPEG marker " + hex(marker));
      }
      if (storage_ > kMaxStorage) fail(kStorage);
    }
  }

 private:
  void add_storage(std::uint64_t bytes) {
    storage_ += bytes;
    if (storage_ > kMaxStorage) fail(kStorage);
  }

  void frame(bool progressive) {
    in_.word();  // segment length: the fields themselves decide
    if (in_.byte() != 8) fail("JPEG data precision must be eight bits.");
    const std::uint64_t height = in_.word();
    const std::uint64_t width = in_.word();
    if (height == 0 || width == 0 || height * width >= 2147483648u) {
      fail("Decoded image dimensions must be positive int32 values with an int32 pixel count.");
    }
    // Every frame header is held to the limits before its stores are counted.
    if (auto within = decode_limits::check(limits_, width, height); !within) fail(within.error().message);
    const unsigned count = in_.byte();
    JpegCoefficients f;
    f.width = width;
    f.height = height;
    f.progressive = progressive;
    f.components.resize(count);
    for (JpegComponent& c : f.components) {
      c.id = in_.byte();
      const std::uint8_t sampling = in_.byte();
      c.horizontal = sampling >> 4;
      c.vertical = sampling & 15;
      // A factor of at least one also keeps block_columns and block_rows above zero, and scan
      // divides by block_columns.
      if (c.horizontal < 1 || c.horizontal > 4 || c.vertical < 1 || c.vertical > 4) {
        fail("JPEG sampling factors must be from one through four.");
      }
      c.quantization_selector = in_.byte();
      f.hmax = std::max<unsigned>(f.hmax, c.horizontal);
      f.vmax = std::max<unsigned>(f.vmax, c.vertical);
    }
    // For a width of 100 and hmax 2 this is 115 / 16 = 7 MCU columns, and blocks_across is 13. A
    // component with factor 2 then has 13 block_columns but 14 blocks_per_line: the first counts
    // blocks that carry image, the second includes the padding of the last MCU.
    f.mcu_columns = (width + 8 * f.hmax - 1) / (8 * f.hmax);
    f.mcu_rows = (height + 8 * f.vmax - 1) / (8 * f.vmax);
    const std::uint64_t blocks_across = (width + 7) / 8;
    const std::uint64_t blocks_down = (height + 7) / 8;
    for (JpegComponent& c : f.components) {
      c.block_columns = (blocks_across * c.horizontal + f.hmax - 1) / f.hmax;
      c.block_rows = (blocks_down * c.vertical + f.vmax - 1) / f.vmax;
      c.blocks_per_line = f.mcu_columns * c.horizontal;
      c.stored_block_rows = f.mcu_rows * c.vertical;
      // Checked here, before anything is allocated; the store itself is
      // taken only when a scan first needs it.
      add_storage(c.stored_block_rows * c.blocks_per_line * 256);
    }
    // Application segments may come before the frame header, so what they stored in frame_ is
    // carried over before it is replaced.
    f.jfif = std::move(frame_.jfif);
    f.adobe = frame_.adobe;
    frame_ = std::move(f);
    // A second frame is counted here and refused in finish.
    ++frames_;
  }

  void huffman_tables(std::span<const std::uint8_t> p) {
    std::size_t at = 0;
    while (at < p.size()) {
      if (p.size() - at < 17) fail(kPayloadIncomplete);
      const std::uint8_t slot = p[at];
      std::span<const std::uint8_t, 16> counts(p.data() + at + 1, 16);
      std::size_t total = 0;
      for (std::uint8_t n : counts) total += n;
      at += 17;
      if (p.size() - at < total) fail(kPayloadIncomplete);
      auto table = build_huffman(counts, p.subspan(at, total));
      if (!table) fail(table.error().message);
      at += total;
      // Slots 0 to 15 are DC tables; above that the low four bits pick an AC table, so 0x10 is AC
      // table 0.
      if (slot <= 15)
        dc_tables_[slot] = std::move(*table);
      else
        ac_tables_[slot & 15] = std::move(*table);
      // Redefining a slot counts again, so the total also bounds how many tables a file can make
      // the parser build.
      add_storage(total + 16);
    }
  }

  void quantization_tables(std::span<const std::uint8_t> p) {
    Reader r(p);
    while (r.position() < r.size()) {
      const std::uint8_t precision_and_slot = r.byte();
      // The high four bits choose the entry size, 0 for bytes and 1 for 16-bit words, and the low
      // four the slot, so 31 is the largest valid value.
      if (precision_and_slot > 31) fail(kInvalidTable);
      QuantSlot& slot = quant_[precision_and_slot & 15];
      for (unsigned k = 0; k < 64; ++k) {
        slot.values[kZigZag[k]] = precision_and_slot > 15 ? r.word() : r.byte();
      }
      slot.defined = true;
      add_storage(256);
    }
  }

  void app0(std::span<const std::uint8_t> p) {
    if (p.size() < 14 || std::memcmp(p.data(), "JFIF\0", 5) != 0) return;
    JfifInfo& j = frame_.jfif;
    j.present = true;
    j.version_major = p[5];
    j.version_minor = p[6];
    j.density_unit = p[7];
    j.density_x = static_cast<std::uint16_t>(p[8] << 8 | p[9]);
    j.density_y = static_cast<std::uint16_t>(p[10] << 8 | p[11]);
    j.thumbnail_width = p[12];
    j.thumbnail_height = p[13];
    const std::size_t wanted = std::size_t{3} * p[12] * p[13];
    // A thumbnail shorter than its stated size is kept as far as it goes: 2 x 2 wants 12 bytes
    // after the 14 of the header.
    const std::size_t have = std::min(wanted, p.size() - 14);
    j.thumbnail.assign(p.begin() + 14, p.begin() + 14 + static_cast<std::ptrdiff_t>(have));
  }

  void app14(std::span<const std::uint8_t> p) {
    if (p.size() < 12 || std::memcmp(p.data(), "Adobe\0", 6) != 0) return;
    AdobeInfo& a = frame_.adobe;
    a.present = true;
    a.version = p[6];
    a.flags0 = static_cast<std::uint16_t>(p[7] << 8 | p[8]);
    a.flags1 = static_cast<std::uint16_t>(p[9] << 8 | p[10]);
    a.transform = p[11];
  }

  // Decodes one scan from its header to the marker after it. Several scans may add to the same
  // stores, as progressive files do, and a frame must have come first.
  void scan() {
    if (frames_ == 0) fail(kSingleFrame);
    in_.word();  // segment length
    const unsigned count = in_.byte();
    std::vector<ScanComponent> comps;
    comps.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      const std::uint8_t id = in_.byte();
      const std::uint8_t tables = in_.byte();
      auto it = std::find_if(frame_.components.begin(), frame_.components.end(),
                             [id](const JpegComponent& c) { return c.id == id; });
      if (it == frame_.components.end()) fail(kInvalidHuffman);
      // Four-bit selectors cannot leave the 16 slots. A slot never defined is accepted here and
      // fails when its first code is read.
      comps.push_back({&*it, &dc_tables_[tables >> 4], &ac_tables_[tables & 15]});
    }
    const unsigned ss = in_.byte();
    const unsigned se = in_.byte();
    const std::uint8_t approx = in_.byte();
    for (ScanComponent& sc : comps) {
      JpegComponent& c = *sc.component;
      // Taken at the first scan that names the component and kept afterwards, since later passes
      // refine what is there.
      if (c.coefficients.empty()) {
        c.coefficients = CoefficientStore::zeroed(c.stored_block_rows * c.blocks_per_line * 64);
      }
    }

    Entropy e(in_.bytes(), in_.position());
    ScanDecoder d(e, frame_.progressive, ss, se, approx >> 4, approx & 15);
    const bool single = comps.size() == 1;
    // A scan of one component covers its own blocks without MCU padding; a scan of several goes
    // MCU by MCU.
    const std::uint64_t units = single ? comps[0].component->block_columns * comps[0].component->block_rows
                                       : frame_.mcu_columns * frame_.mcu_rows;
    // Without restart markers one interval spans the whole scan.
    const std::uint64_t interval = restart_interval_ != 0 ? restart_interval_ : std::max<std::uint64_t>(units, 1);

    for (std::uint64_t unit = 0; unit < units;) {
      d.reset_interval(comps);
      const std::uint64_t end = std::min(units, unit + interval);
      if (single) {
        ScanComponent& sc = comps[0];
        JpegComponent& c = *sc.component;
        for (; unit < end; ++unit) {
          const std::uint64_t r = unit / c.block_columns;
          const std::uint64_t col = unit % c.block_columns;
          // Positions step by blocks_per_line, not block_columns: with 13 and 14 from the example
          // in frame, unit 13 is row 1, column 0 and starts at block 14.
          d.decode_block(c.coefficients.data() + (r * c.blocks_per_line + col) * 64, sc);
        }
      } else {
        for (; unit < end; ++unit) {
          const std::uint64_t mr = unit / frame_.mcu_columns;
          const std::uint64_t mc = unit % frame_.mcu_columns;
          for (ScanComponent& sc : comps) {
            JpegComponent& c = *sc.component;
            for (unsigned v = 0; v < c.vertical; ++v) {
              const std::uint64_t r = mr * c.vertical + v;
              for (unsigned h = 0; h < c.horizontal; ++h) {
                const std::uint64_t col = mc * c.horizontal + h;
                d.decode_block(c.coefficients.data() + (r * c.blocks_per_line + col) * 64, sc);
              }
            }
          }
        }
      }
      // A marker is required between intervals, not after the last one. Unused bits must be
      // dropped first, or position() would lie beyond bytes the decoder never used.
      if (unit < units) {
        e.drop_unused();
        in_.seek(e.position());
        const std::uint16_t w = in_.word();
        if (w < 0xFF00) fail("marker was not found");
        if (w >= 0xFFD0 && w <= 0xFFD7) {
          e.seek(in_.position());
          continue;
        }
        // Any other marker ends the scan early; the marker loop reads it.
        in_.seek(in_.position() - 2);
        return;
      }
    }
    e.drop_unused();
    // Skips leftover data up to an FF that is not followed by 00. A restart marker found there is
    // consumed too, because run would refuse it as unknown.
    std::size_t pos = e.position();
    const auto bytes = in_.bytes();
    while (pos < bytes.size() && !(bytes[pos] == 0xFF && pos + 1 < bytes.size() && bytes[pos + 1] != 0)) ++pos;
    if (pos + 1 < bytes.size() && bytes[pos + 1] >= 0xD0 && bytes[pos + 1] <= 0xD7) pos += 2;
    in_.seek(pos);
  }

  JpegCoefficients finish() {
    if (frames_ != 1) fail(kSingleFrame);
    for (JpegComponent& c : frame_.components) {
      // Tables are looked up at the end of the file, so one may follow the frame header, and the
      // last definition of a slot is the one used.
      if (c.quantization_selector >= 16 || !quant_[c.quantization_selector].defined) fail(kInvalidTable);
      c.quantization = quant_[c.quantization_selector].values;
    }
    return std::move(frame_);
  }

  Reader in_;
  const DecodeLimits& limits_;
  JpegCoefficients frame_;
  unsigned frames_ = 0;
  std::uint16_t restart_interval_ = 0;
  // Only ever grows; replacing a frame or a table gives nothing back.
  std::uint64_t storage_ = 0;
  std::array<Huffman, 16> dc_tables_{};
  std::array<Huffman, 16> ac_tables_{};
  std::array<QuantSlot, 16> quant_{};
};

}  // namespace

std::expected<JpegCoefficients, InputError> read_jpeg_coefficients_within(std::span<const std::uint8_t> bytes,
                                                                          const DecodeLimits& limits) {
  try {
    // std::bad_alloc and BrokenInvariant are not caught here and pass on to the caller.
    return Parser(bytes, limits).run();
  } catch (const Failure& f) {
    return pixel_input::fail(f.message);
  }
}

std::expected<JpegCoefficients, InputError> read_jpeg_coefficients(std::span<const std::uint8_t> bytes) {
  return read_jpeg_coefficients_within(bytes, DecodeLimits{});
}

}  // namespace jpeg_coefficients
}  // namespace quillory
