#pragma once
// Small hand-built JPEG streams for the decoder tests: a marker writer, a bit
// writer with byte stuffing, and two fixed Huffman tables whose codes are
// easy to write by hand.
//
//   DC table (slot 0): categories 0..11, each the 4-bit code equal to it.
//   AC table (slot 0): 176 run/size symbols (EOB, ZRL, r/s for r = 0..15 and
//   s = 1..10, then the EOB runs 1/0..14/0 of progressive scans), each the
//   8-bit code equal to its index in ac_symbols().

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quillory::jpeg_test {

// T.81 Figure A.6 derived by walking the anti-diagonals, independent of the
// decoder's written-out table.
inline std::array<int, 64> zigzag_walk() {
  std::array<int, 64> zz{};
  int k = 0;
  for (int d = 0; d < 15; ++d) {
    for (int i = 0; i <= d; ++i) {
      const int row = d % 2 == 0 ? d - i : i;
      const int col = d - row;
      if (row < 8 && col < 8) zz[k++] = row * 8 + col;
    }
  }
  return zz;
}

inline std::vector<std::uint8_t> ac_symbols() {
  std::vector<std::uint8_t> s = {0x00, 0xF0};
  for (int r = 0; r < 16; ++r)
    for (int z = 1; z <= 10; ++z) s.push_back(static_cast<std::uint8_t>(r << 4 | z));
  for (int r = 1; r < 15; ++r) s.push_back(static_cast<std::uint8_t>(r << 4));
  return s;
}

inline int ac_code(std::uint8_t symbol) {
  const auto s = ac_symbols();
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] == symbol) return static_cast<int>(i);
  return -1;
}

class BitWriter {
 public:
  void put(std::uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      acc_ = static_cast<std::uint8_t>(acc_ << 1 | ((value >> i) & 1));
      if (++n_ == 8) flush_byte();
    }
  }
  // Magnitude category and extra bits of a value (T.81 F.1.2.1).
  void put_value(int v, int size) {
    if (size == 0) return;
    put(static_cast<std::uint32_t>(v >= 0 ? v : v + (1 << size) - 1), size);
  }
  // Pads with one bits to a byte boundary.
  void align() {
    while (n_ != 0) put(1, 1);
  }
  std::vector<std::uint8_t> take() {
    align();
    return std::move(out_);
  }

 private:
  void flush_byte() {
    out_.push_back(acc_);
    if (acc_ == 0xFF) out_.push_back(0x00);
    acc_ = 0;
    n_ = 0;
  }
  std::vector<std::uint8_t> out_;
  std::uint8_t acc_ = 0;
  int n_ = 0;
};

inline int category(int v) {
  int a = v < 0 ? -v : v;
  int s = 0;
  while (a) {
    ++s;
    a >>= 1;
  }
  return s;
}

// A baseline block (natural order) with the test tables; pred is the DC
// predictor, updated.
inline void encode_block(BitWriter& w, const std::array<int, 64>& block, int& pred) {
  static const auto zz = zigzag_walk();
  const int diff = block[0] - pred;
  pred = block[0];
  const int s = category(diff);
  w.put(static_cast<std::uint32_t>(s), 4);
  w.put_value(diff, s);
  int run = 0;
  for (int k = 1; k < 64; ++k) {
    const int v = block[zz[k]];
    if (v == 0) {
      ++run;
      continue;
    }
    while (run > 15) {
      w.put(static_cast<std::uint32_t>(ac_code(0xF0)), 8);
      run -= 16;
    }
    const int size = category(v);
    w.put(static_cast<std::uint32_t>(ac_code(static_cast<std::uint8_t>(run << 4 | size))), 8);
    w.put_value(v, size);
    run = 0;
  }
  if (run > 0) w.put(static_cast<std::uint32_t>(ac_code(0x00)), 8);
}

struct ComponentSpec {
  std::uint8_t id;
  std::uint8_t h, v;
  std::uint8_t tq;
};

class Stream {
 public:
  Stream& raw(std::vector<std::uint8_t> bytes) {
    b.insert(b.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Stream& word(unsigned w) {
    b.push_back(static_cast<std::uint8_t>(w >> 8));
    b.push_back(static_cast<std::uint8_t>(w));
    return *this;
  }
  Stream& soi() { return word(0xFFD8); }
  Stream& eoi() { return word(0xFFD9); }
  Stream& segment(unsigned marker, const std::vector<std::uint8_t>& payload) {
    word(marker);
    word(static_cast<unsigned>(payload.size() + 2));
    return raw(payload);
  }
  Stream& sof(unsigned marker, unsigned height, unsigned width, const std::vector<ComponentSpec>& comps,
              std::uint8_t precision = 8) {
    std::vector<std::uint8_t> p = {precision,
                                   static_cast<std::uint8_t>(height >> 8),
                                   static_cast<std::uint8_t>(height),
                                   static_cast<std::uint8_t>(width >> 8),
                                   static_cast<std::uint8_t>(width),
                                   static_cast<std::uint8_t>(comps.size())};
    for (const auto& c : comps) {
      p.push_back(c.id);
      p.push_back(static_cast<std::uint8_t>(c.h << 4 | c.v));
      p.push_back(c.tq);
    }
    return segment(marker, p);
  }
  // An 8-bit table of one value everywhere.
  Stream& dqt_flat(std::uint8_t slot, std::uint8_t q) {
    std::vector<std::uint8_t> p = {slot};
    p.insert(p.end(), 64, q);
    return segment(0xFFDB, p);
  }
  Stream& dht(std::uint8_t class_slot, const std::array<std::uint8_t, 16>& counts,
              const std::vector<std::uint8_t>& symbols) {
    std::vector<std::uint8_t> p = {class_slot};
    p.insert(p.end(), counts.begin(), counts.end());
    p.insert(p.end(), symbols.begin(), symbols.end());
    return segment(0xFFC4, p);
  }
  // The two test tables in DC slot dc_slot and AC slot ac_slot.
  Stream& test_tables(std::uint8_t dc_slot = 0, std::uint8_t ac_slot = 0) {
    std::array<std::uint8_t, 16> dc{};
    dc[3] = 12;
    std::vector<std::uint8_t> dsyms;
    for (int i = 0; i < 12; ++i) dsyms.push_back(static_cast<std::uint8_t>(i));
    dht(dc_slot, dc, dsyms);
    std::array<std::uint8_t, 16> ac{};
    ac[7] = 176;
    return dht(static_cast<std::uint8_t>(0x10 | ac_slot), ac, ac_symbols());
  }
  Stream& sos(const std::vector<std::pair<std::uint8_t, std::uint8_t>>& comps, std::uint8_t ss = 0,
              std::uint8_t se = 63, std::uint8_t ahal = 0) {
    std::vector<std::uint8_t> p = {static_cast<std::uint8_t>(comps.size())};
    for (auto [id, t] : comps) {
      p.push_back(id);
      p.push_back(t);
    }
    p.push_back(ss);
    p.push_back(se);
    p.push_back(ahal);
    return segment(0xFFDA, p);
  }
  Stream& dri(unsigned interval) {
    return segment(0xFFDD, {static_cast<std::uint8_t>(interval >> 8), static_cast<std::uint8_t>(interval)});
  }
  Stream& adobe(std::uint8_t transform) {
    return segment(0xFFEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, transform});
  }

  std::vector<std::uint8_t> b;
};

// A flat 8x8 block whose samples decode to value under a flat table of 8.
inline std::array<int, 64> flat_block(int value) {
  std::array<int, 64> blk{};
  blk[0] = value - 128;
  return blk;
}

}  // namespace quillory::jpeg_test
