#include "engine/output/formats/ai.h"

#include <string_view>

#include "engine/output/formats/page_coordinates.h"
#include "engine/output/vector_file.h"

namespace quillory::ai {

namespace {

// The header in the pieces between the lines that carry the drawing size:
// the colours, fonts and procedure sets the file needs, the view settings,
// then the prolog and setup calls of the procedure sets and the one layer
// every drawing goes on, whose miter limit, line width and solid dash serve
// the thin strokes.
constexpr std::string_view kResourceComments =
    "%%DocumentProcessColors: Cyan Magenta Yellow Black\n"
    "%%DocumentFonts: \n"
    "%%DocumentNeededResources: procset Adobe_level2_AI5 1.0 0\n"
    "%%+ procset Adobe_typography_AI5 1.0 0\n"
    "%%+ procset Adobe_Illustrator_AI6_vars Adobe_Illustrator_AI6\n"
    "%%+ procset Adobe_Illustrator_AI5 1.0 0\n"
    "%AI5_FileFormat 3\n"
    "%AI3_ColorUsage: Color\n"
    "%AI7_ImageSettings: 0\n"
    "%AI3_DocumentPreview: None\n";

constexpr std::string_view kViewComments =
    "%AI5_RulerUnits: 0\n"
    "%AI5_ArtFlags: 1 0 0 1 0 0 1 1 0\n"
    "%AI5_TargetResolution: 800\n"
    "%AI5_NumLayers: 1\n"
    "%AI5_OpenViewLayers: 7\n"
    "%%PageOrigin:0 0\n";

constexpr std::string_view kPrologAndSetup =
    "%%AI3_Margin:0 0 0 0\n"
    "%AI7_GridSettings: 72 8 72 8 1 0 0.8 0.8 0.8 0.9 0.9 0.9\n"
    "%%EndComments\n"
    "%%BeginProlog\n"
    "%%IncludeResource: procset Adobe_level2_AI5 1.0 0\n"
    "%%IncludeResource: procset Adobe_typography_AI5 1.0 0\n"
    "%%IncludeResource: procset Adobe_Illustrator_AI6_vars Adobe_Illustrator_AI6\n"
    "%%IncludeResource: procset Adobe_Illustrator_AI5 1.0 0\n"
    "%%EndProlog\n"
    "%%BeginSetup\n"
    "Adobe_level2_AI5 /initialize get exec\n"
    "Adobe_Illustrator_AI5_vars Adobe_Illustrator_AI5 Adobe_typography_AI5 /initialize get exec\n"
    "Adobe_ColorImage_AI6 /initialize get exec\n"
    "Adobe_Illustrator_AI5 /initialize get exec\n"
    "%%EndSetup\n"
    "%AI5_BeginLayer\n"
    "1 1 1 1 0 0 0 79 128 255 Lb\n"
    "(Layer 1) Ln\n"
    "10.43 M\n"
    "0.09375 w\n"
    "[] 0.0000 d\n";

constexpr std::string_view kTrailer =
    "LB\n"
    "%AI5_EndLayer--\n"
    "%%PageTrailer\n"
    "gsave annotatepage grestore showpage\n"
    "%%Trailer\n"
    "Adobe_Illustrator_AI5 /terminate get exec\n"
    "Adobe_ColorImage_AI6 /terminate get exec\n"
    "Adobe_typography_AI5 /terminate get exec\n"
    "Adobe_level2_AI5 /terminate get exec\n"
    "%%EOF\n";

class AiWriter : public VectorWriter {
 public:
  AiWriter(TextOutput& output, vector_output::ScaledOutputFormatter& formatter, bool thin_stroke)
      : output_(output), formatter_(formatter), thin_stroke_(thin_stroke) {}

  // Alpha is not expressed in the file, so only nearly opaque regions are drawn.
  std::uint8_t min_alpha() const override { return 51; }

  VoidOutput begin_group(const Bgra&) override { return output_.write("u\n", false); }

  VoidOutput begin_shape(const Bgra& bgra, bool compound) override {
    const std::string rgb =
        formatter_.component(bgra[2]) + " " + formatter_.component(bgra[1]) + " " + formatter_.component(bgra[0]);
    if (auto r = output_.write(rgb + " Xa\n", true); !r) return r;
    if (thin_stroke_) {
      if (auto r = output_.write(rgb + " XA\n", true); !r) return r;
    }
    // A region with holes is a group holding one compound path.
    if (compound) return output_.write("u\n*u\n", false);
    return {};
  }

  VoidOutput line(const FitNode& from, const FitNode& to, std::uint8_t start) override {
    if (auto r = begin_path(from.x, from.y, start); !r) return r;
    return write_point(to.x, to.y, " L\n", true);
  }

  VoidOutput cubic(const std::array<double, 8>& p, std::uint8_t start, bool) override {
    if (auto r = begin_path(p[0], p[1], start); !r) return r;
    for (int k = 2; k < 8; k += 2) {
      if (auto r = write_point(p[k], p[k + 1], " ", false); !r) return r;
    }
    // The last point's space and this one: two spaces stand before "C".
    return output_.write(" C\n", true);
  }

  VoidOutput progress(std::int32_t percent) override { return output_.progress(percent); }

  VoidOutput end_shape(const Bgra&, bool compound) override {
    if (auto r = paint(); !r) return r;
    if (compound) return output_.write("*U\nU\n", false);
    return {};
  }

  VoidOutput end_group(const Bgra&) override { return output_.write("U\n", false); }

 private:
  // Opens a subpath at the first edge of a contour; a hole's first edge first
  // paints the subpath before it.
  VoidOutput begin_path(double x, double y, std::uint8_t start) {
    if (start == kStartNone) return {};
    if (start == kStartHole) {
      if (auto r = paint(); !r) return r;
    }
    return write_point(x, y, " m\n", true);
  }

  // The point followed by the rest of its piece.
  VoidOutput write_point(double x, double y, std::string_view rest, bool flush) {
    line_.clear();
    formatter_.append_point(line_, x, y);
    line_ += rest;
    return output_.write(line_, flush);
  }

  // Closes and fills the subpath, and strokes it too with thin strokes.
  VoidOutput paint() { return output_.write(thin_stroke_ ? "b\n" : "f\n", false); }

  TextOutput& output_;
  vector_output::ScaledOutputFormatter& formatter_;
  bool thin_stroke_;
  std::string line_;  // reused for every point, so points cost no allocation
};

}  // namespace

VoidOutput serialize_ai(const OutputRequest& request, TextOutput& output) {
  auto validated = vector_output::read_vector_output(request, "AI");
  if (!validated) return std::unexpected(validated.error());
  using vector_output::integer_text;
  vector_output::ScaledOutputFormatter formatter(*validated);
  // Going through the formatter's fixed entry also puts the colour components
  // in their three-decimal form before the first shape.
  const std::string w = integer_text(validated->output_width);
  const std::string h = integer_text(validated->output_height);
  const std::string w2 = formatter.fixed(static_cast<double>(validated->output_width), 2);
  const std::string h2 = formatter.fixed(static_cast<double>(validated->output_height), 2);

  std::string header =
      "%!PS-Adobe-3.0\n"
      "%%Creator: GNU libplot drawing library 4.1\n"
      "%%For: (Unknown) (Unknown)\n"
      "%%Title: (Untitled)\n"
      "%%CreationDate: \n";
  header += "%%BoundingBox: 0 0 " + w + " " + h + "\n";
  header += "%%HiResBoundingBox: 0.0000 0.0000 " + w2 + " " + h2 + "\n";
  header += kResourceComments;
  header += "%AI5_ArtSize: " + w + " " + h + "\n";
  header += kViewComments;
  header += "%%AI3_PaperRect:0 0 " + w + " " + h + "\n";
  header += kPrologAndSetup;
  if (auto r = output.write(header, false); !r) return r;

  AiWriter writer(output, formatter, validated->thin_stroke != 0);
  if (auto r = vector_output::walk_vector_output(*request.geometry, *validated, writer); !r) return r;
  return output.write(kTrailer, false);
}

std::expected<std::string, VectorOutputError> export_ai(const OutputRequest& request) {
  vector_file::Collector collector;
  if (auto r = serialize_ai(request, collector); !r) return std::unexpected(r.error());
  return collector.take();
}

}  // namespace quillory::ai
