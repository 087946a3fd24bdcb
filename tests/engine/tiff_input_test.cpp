/*
 * Compares the TIFF decoder with reference pixels prepared beforehand, and holds helpers that make
 * small TIFF files in memory. The conformance test takes its folder from an environment variable
 * and walks the manifest there; a line names one file to decode, its expected size, a tolerance
 * and the reference to compare with. The builder gathers pixel data and directory entries first
 * and settles the layout only in build(), so entries can be added or removed until then. The
 * remaining helpers turn a decode result into a plain message or plain pixels.
 */
#include "engine/tiff_input.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "engine/image_input.h"

namespace quillory {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a classic TIFF by hand: data blobs right after the header, then the
// directory, then the values that do not fit in an entry.
class TiffBuilder {
 public:
  explicit TiffBuilder(bool little = true) : little_(little) {}

  // Appends raw data and returns its file offset.
  std::uint32_t data(const Bytes& bytes) {
    // The 8 counts the file header. Blobs are only ever appended, so an offset handed out here
    // stays right however much data follows.
    const auto at = static_cast<std::uint32_t>(8 + blob_.size());
    blob_.insert(blob_.end(), bytes.begin(), bytes.end());
    return at;
  }
  TiffBuilder& entry(std::uint16_t tag, std::uint16_t type, std::vector<double> values) {
    // Values travel as double because it holds every 16 and 32 bit unsigned integer exactly;
    // build() narrows them to the entry's type.
    entries_.push_back({tag, type, std::move(values), {}});
    return *this;
  }
  TiffBuilder& shorts(std::uint16_t tag, std::vector<double> v) { return entry(tag, 3, std::move(v)); }
  TiffBuilder& longs(std::uint16_t tag, std::vector<double> v) { return entry(tag, 4, std::move(v)); }
  TiffBuilder& rational(std::uint16_t tag, std::uint32_t num, std::uint32_t den) {
    // A rational keeps its two integers in raw and leaves values empty, so build() must branch on
    // type 5 to find them.
    entries_.push_back({tag, 5, {}, {num, den}});
    return *this;
  }
  // An image of one strip: size, samples, depth, photometric and the data.
  TiffBuilder& strip_image(std::uint32_t w, std::uint32_t h, std::uint16_t s, std::uint16_t b,
                           std::uint16_t photometric, const Bytes& pixels, std::uint16_t compression = 1) {
    // The data goes in first because its offset is needed for tag 273 below.
    const auto off = data(pixels);
    longs(256, {double(w)});
    longs(257, {double(h)});
    // One depth per sample: three samples of 8 bits give {8, 8, 8}, six bytes, which no longer fit
    // inside the entry.
    shorts(258, std::vector<double>(s, b));
    shorts(259, {double(compression)});
    shorts(262, {double(photometric)});
    shorts(277, {double(s)});
    longs(273, {double(off)});
    longs(279, {double(pixels.size())});
    return *this;
  }
  TiffBuilder& remove(std::uint16_t tag) {
    // Drops every entry with this tag but leaves the blobs alone, so offsets already stored in
    // other entries stay valid.
    std::erase_if(entries_, [&](const Entry& e) { return e.tag == tag; });
    return *this;
  }

  // Changes nothing in the builder, so it can be called again after further edits. Entries are
  // written in the order they were added.
  Bytes build() const {
    Bytes out;
    if (little_) out = {'I', 'I', 42, 0};
    else out = {'M', 'M', 0, 42};
    const auto ifd = static_cast<std::uint32_t>(8 + blob_.size());
    put32(out, ifd);
    out.insert(out.end(), blob_.begin(), blob_.end());
    Bytes extra;
    // Where the overflow area starts: a 2 byte count, 12 bytes per entry and a 4 byte link follow
    // the directory's offset. With 12 bytes of pixels and the 8 entries of strip_image, the
    // directory is at 20 and this is 20 + 2 + 96 + 4 = 122.
    const std::uint32_t extra_at = ifd + 2 + 12 * static_cast<std::uint32_t>(entries_.size()) + 4;
    put16(out, static_cast<std::uint16_t>(entries_.size()));
    for (const Entry& e : entries_) {
      Bytes values;
      std::uint32_t count = 0;
      if (e.type == 5) {
        for (std::size_t i = 0; i + 1 < e.raw.size(); i += 2) {
          put32(values, e.raw[i]);
          put32(values, e.raw[i + 1]);
          ++count;
        }
      } else {
        for (double v : e.values) {
          if (e.type == 3) put16(values, static_cast<std::uint16_t>(v));
          else if (e.type == 4) put32(values, static_cast<std::uint32_t>(v));
          else values.push_back(static_cast<std::uint8_t>(v));
          ++count;
        }
      }
      put16(out, e.tag);
      put16(out, e.type);
      put32(out, count);
      // Up to four bytes sit in the entry itself, padded at the end. A big-endian short of 1
      // therefore becomes 0, 1, 0, 0 and not 0, 0, 0, 1.
      if (values.size() <= 4) {
        values.resize(4, 0);
        out.insert(out.end(), values.begin(), values.end());
      } else {
        put32(out, extra_at + static_cast<std::uint32_t>(extra.size()));
        extra.insert(extra.end(), values.begin(), values.end());
      }
    }
    // A zero link ends the chain of directories.
    put32(out, 0);
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  }

 private:
  struct Entry {
    std::uint16_t tag, type;
    std::vector<double> values;
    std::vector<std::uint32_t> raw;
  };
  void put16(Bytes& b, std::uint16_t v) const {
    if (little_) b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
    else b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
  }
  void put32(Bytes& b, std::uint32_t v) const {
    if (little_) b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
    else b.insert(b.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
  }
  bool little_;
  Bytes blob_;
  std::vector<Entry> entries_;
};

[[maybe_unused]] std::string error_of(const Bytes& file) {
  auto r = tiff_input::decode_tiff(file);
  // Success gives a text of its own, so a comparison with an expected error shows that the file
  // decoded.
  return r ? std::string("(decoded)") : r.error().message;
}

// Per pixel B, G, R, A.
[[maybe_unused]] Bytes bgra_of(const Bytes& file) {
  auto r = tiff_input::decode_tiff(file);
  // Not an ASSERT, since those need a function that returns void; a failure is recorded and empty
  // pixels go back.
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return r ? r->pixels : Bytes{};
}

Bytes read_file(const std::filesystem::path& p) {
  // A file that cannot be opened yields no bytes; the size or decode check in the caller then
  // reports it.
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Files made by scripts/conformance/tiff.sh, compared with tiff2rgba's pixels.
// tiff2rgba hands out associated (premultiplied) colour for most layouts, so
// ours is premultiplied the same way before the comparison where the manifest
// says so.
TEST(TiffConformance, MatchesReferenceDecoder) {
  const char* dir = std::getenv("QUILLORY_TIFF_CONFORMANCE");
  if (dir == nullptr) GTEST_SKIP() << "run through scripts/conformance/tiff.sh";
  std::ifstream manifest(std::filesystem::path(dir) / "manifest.txt");
  std::string line;
  int files = 0;
  while (std::getline(manifest, line)) {
    std::istringstream fields(line);
    std::string name, reference, alpha;
    std::uint64_t w = 0, h = 0;
    int tolerance = 0;
    fields >> name >> w >> h >> tolerance >> reference >> alpha;
    const bool premultiply = alpha == "premultiplied";
    SCOPED_TRACE(name);
    ++files;
    auto decoded = tiff_input::decode_tiff(read_file(std::filesystem::path(dir) / (name + ".tif")));
    // An ASSERT ends the whole test at this file, while the tolerance check at the end of the loop
    // lets later files run.
    ASSERT_TRUE(decoded) << decoded.error().message;
    const Bytes ref = read_file(std::filesystem::path(dir) / (reference + ".rgba"));
    ASSERT_EQ(decoded->width, w);
    ASSERT_EQ(decoded->height, h);
    // Must hold before the loop, which indexes the reference by w * h * 4.
    ASSERT_EQ(ref.size(), w * h * 4);
    int worst = 0;
    std::uint64_t worst_at = 0;
    for (std::uint64_t i = 0; i < w * h; ++i) {
      const std::uint8_t* o = &decoded->pixels[i * 4];
      // With 255 the formula below gives the colour back unchanged: (200 * 255 + 127) / 255 = 200.
      // With alpha 128 it gives (25600 + 127) / 255 = 100.
      const unsigned a = premultiply ? o[3] : 255;
      // Our pixels are B, G, R, A and the reference is R, G, B, A, hence the indices 2, 1, 0.
      const int ours[4] = {int((o[2] * a + 127) / 255), int((o[1] * a + 127) / 255), int((o[0] * a + 127) / 255),
                           int(o[3])};
      for (int c = 0; c < 4; ++c) {
        const int d = std::abs(ours[c] - int(ref[i * 4 + c]));
        // Strictly greater, so the first pixel with the largest difference is the one reported.
        if (d > worst) {
          worst = d;
          worst_at = i;
        }
      }
    }
    EXPECT_LE(worst, tolerance) << "at pixel " << worst_at % w << "," << worst_at / w;
  }
  // An empty or unreadable manifest never enters the loop, and this keeps such a run from passing.
  EXPECT_GT(files, 100);
}

}  // namespace
}  // namespace quillory
