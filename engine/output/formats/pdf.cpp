#include "engine/output/formats/pdf.h"

#include <array>
#include <bitset>
#include <string_view>

#include "engine/output/formats/page_coordinates.h"
#include "engine/output/vector_file.h"

namespace quillory::pdf {

namespace {

// The header's second line is a comment of four bytes above 0x7F, so that
// transfer programs treat the file as binary. Each is one character whose
// code point is that byte; the file channel writes it as that single byte.
constexpr std::string_view kHeader = "%PDF-1.4\n%\u00C7\u00EC\u008F\u00A2\n";

constexpr std::uint32_t kContentObject = 5;
constexpr std::uint32_t kLengthObject = 6;
constexpr std::uint32_t kPageObject = 4;
constexpr std::uint32_t kPagesObject = 3;
constexpr std::uint32_t kCatalogObject = 1;
constexpr std::uint32_t kStateObject = 7;
constexpr std::uint32_t kStatesObject = 8;
constexpr std::uint32_t kInfoObject = 2;
constexpr std::uint32_t kObjectCount = 8;

// Bytes a piece occupies in the file: one per character (UTF-8 continuation
// bytes belong to the character before them) and one more per LF, which
// becomes CR LF.
std::uint64_t file_bytes(std::string_view text) {
  std::uint64_t count = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++count;
    if (byte == '\n') ++count;
  }
  return count;
}

// Ten digits, zero-padded, as a cross-reference entry wants its offset.
std::string ten_digits(std::uint64_t value) {
  std::string text(10, '0');
  for (std::size_t i = 10; i-- > 0 && value != 0; value /= 10) text[i] = static_cast<char>('0' + value % 10);
  return text;
}

class PdfWriter : public VectorWriter {
 public:
  PdfWriter(TextOutput& output, const ValidatedOutput& validated)
      : output_(output),
        formatter_(validated),
        grouped_(validated.layout == kLayoutGroupedCutouts),
        thin_stroke_(validated.thin_stroke != 0) {}

  // Translucency is expressed, so everything from the first visible alpha on is drawn.
  std::uint8_t min_alpha() const override { return 11; }

  VoidOutput write(std::string_view text) {
    count_ += file_bytes(text);
    return output_.write(text, !text.empty() && text.back() == '\n');
  }

  VoidOutput object(std::uint32_t number) {
    offsets_.at(number) = count_;
    return write(vector_output::integer_text(number) + " 0 obj\n");
  }

  std::uint64_t count() const { return count_; }
  vector_output::ScaledOutputFormatter& formatter() { return formatter_; }
  const std::bitset<256>& used_alphas() const { return used_alphas_; }
  std::uint64_t offset(std::uint32_t number) const { return offsets_.at(number); }

  VoidOutput begin_shape(const Bgra& bgra, bool) override {
    const std::string rgb =
        formatter_.component(bgra[2]) + " " + formatter_.component(bgra[1]) + " " + formatter_.component(bgra[0]);
    // Stroke and fill colour alike: the thin stroke outlines in the fill colour.
    if (auto r = write(rgb + " RG\n" + rgb + " rg\n"); !r) return r;
    if (bgra[3] == last_alpha_) return {};
    last_alpha_ = bgra[3];
    used_alphas_.set(bgra[3]);
    return write("/Vmt" + vector_output::integer_text(bgra[3]) + " gs\n");
  }

  VoidOutput line(const FitNode& from, const FitNode& to, std::uint8_t start) override {
    if (start != kStartNone) {
      if (auto r = write_point(from.x, from.y, " m\n"); !r) return r;
    }
    return write_point(to.x, to.y, " l\n");
  }

  VoidOutput cubic(const std::array<double, 8>& p, std::uint8_t start, bool) override {
    if (start != kStartNone) {
      if (auto r = write_point(p[0], p[1], " m\n"); !r) return r;
    }
    for (int k = 2; k < 8; k += 2) {
      if (auto r = write_point(p[k], p[k + 1], " "); !r) return r;
    }
    return write("c\n");
  }

  VoidOutput progress(std::int32_t percent) override { return output_.progress(percent); }

  VoidOutput end_shape(const Bgra&, bool) override {
    if (grouped_) return {};  // the colour run is painted once, at its end
    return paint();
  }

  VoidOutput end_group(const Bgra&) override { return paint(); }

 private:
  // The point followed by the rest of its piece.
  VoidOutput write_point(double x, double y, std::string_view rest) {
    line_.clear();
    formatter_.append_point(line_, x, y);
    line_ += rest;
    return write(line_);
  }

  // Fill, or fill and stroke with the stream's 0.09375 line width.
  VoidOutput paint() { return write(thin_stroke_ ? "b\n" : "f\n"); }

  TextOutput& output_;
  vector_output::ScaledOutputFormatter formatter_;
  std::bitset<256> used_alphas_;
  std::array<std::uint64_t, kObjectCount + 1> offsets_{};
  std::uint64_t count_ = 0;
  bool grouped_;
  bool thin_stroke_;
  // The default graphics state is opaque, so opaque shapes at the start of
  // the stream select no state.
  std::uint8_t last_alpha_ = 255;
  std::string line_;  // reused for every point, so points cost no allocation
};

// The in-memory form of the file channel: the same bytes a file would get.
class ByteCollector : public TextOutput {
 public:
  VoidOutput write(std::string_view text, bool) override {
    vector_file::encode_text(text, text_);
    return {};
  }
  VoidOutput progress(std::int32_t) override { return {}; }
  std::vector<std::uint8_t> take() const { return {text_.begin(), text_.end()}; }

 private:
  std::string text_;
};

}  // namespace

VoidOutput serialize_pdf(const OutputRequest& request, TextOutput& output) {
  auto validated = vector_output::read_vector_output(request, "PDF");
  if (!validated) return std::unexpected(validated.error());
  PdfWriter pdf(output, *validated);
  using vector_output::integer_text;

  if (auto r = pdf.write(kHeader); !r) return r;

  if (auto r = pdf.object(kContentObject); !r) return r;
  if (auto r = pdf.write("<</Length 6 0 R>>\nstream\n"); !r) return r;
  const std::uint64_t stream_start = pdf.count();
  if (auto r = pdf.write("0.09375 w\n"); !r) return r;
  if (auto r = vector_output::walk_vector_output(*request.geometry, *validated, pdf); !r) return r;
  // The CR LF before "endstream" belongs to the keyword, not to the stream.
  const std::uint64_t stream_length = pdf.count() - stream_start;
  if (auto r = pdf.write("\nendstream\nendobj\n"); !r) return r;

  if (auto r = pdf.object(kLengthObject); !r) return r;
  if (auto r = pdf.write(integer_text(stream_length) + "\nendobj\n"); !r) return r;

  if (auto r = pdf.object(kPageObject); !r) return r;
  const std::string page = "<</Type/Page/MediaBox [0 0 " + integer_text(validated->output_width) + " " +
                           integer_text(validated->output_height) +
                           "]\n/Parent 3 0 R\n/Resources<</ProcSet[/PDF]\n/ExtGState 8 0 R\n>>\n/Contents 5 0 R\n>>\n"
                           "endobj\n";
  if (auto r = pdf.write(page); !r) return r;

  if (auto r = pdf.object(kPagesObject); !r) return r;
  if (auto r = pdf.write("<< /Type /Pages /Kids [\n4 0 R\n] /Count 1\n>>\nendobj\n"); !r) return r;

  if (auto r = pdf.object(kCatalogObject); !r) return r;
  if (auto r = pdf.write("<</Type /Catalog /Pages 3 0 R\n>>\nendobj\n"); !r) return r;

  if (auto r = pdf.object(kStateObject); !r) return r;
  if (auto r = pdf.write("<</Type/ExtGState\n/OPM 1>>endobj\n"); !r) return r;

  if (auto r = pdf.object(kStatesObject); !r) return r;
  if (auto r = pdf.write("<</R7\n7 0 R\n"); !r) return r;
  for (std::uint32_t alpha = 0; alpha < 256; ++alpha) {
    if (!pdf.used_alphas().test(alpha)) continue;
    const std::string c = pdf.formatter().component(static_cast<std::uint8_t>(alpha));
    if (auto r = pdf.write("/Vmt" + integer_text(alpha) + " <</CA " + c + "/ca " + c + ">>\n"); !r) return r;
  }
  if (auto r = pdf.write(">>endobj\n"); !r) return r;

  if (auto r = pdf.object(kInfoObject); !r) return r;
  if (auto r = pdf.write("<</Producer(Quillory)     \n>>endobj\n"); !r) return r;

  const std::uint64_t table = pdf.count();
  if (auto r = pdf.write("xref\n0 9\n0000000000 65535 f\n"); !r) return r;
  for (std::uint32_t number = 1; number <= kObjectCount; ++number) {
    if (auto r = pdf.write(ten_digits(pdf.offset(number)) + " 00000 n\n"); !r) return r;
  }
  return pdf.write("trailer\n<< /Size 9 /Root 1 0 R /Info 2 0 R\n>>\nstartxref\n" + integer_text(table) + "\n%%EOF\n");
}

std::expected<std::vector<std::uint8_t>, VectorOutputError> export_pdf(const OutputRequest& request) {
  ByteCollector collector;
  if (auto r = serialize_pdf(request, collector); !r) return std::unexpected(r.error());
  return collector.take();
}

}  // namespace quillory::pdf
