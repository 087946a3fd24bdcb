/*
 * Writes an SVG document piece by piece to a text channel: prolog and root element, then the
 * groups and paths as walk_vector_output calls back into SvgWriter, then the closing tag. The
 * callbacks depend on their order, since begin_shape leaves the path's d attribute open, segments
 * append to it, and end_shape closes both attribute and element. Coordinates stay in source
 * pixels, and the viewBox scales them to the output size.
 */
#include "engine/output/formats/svg.h"

#include <bit>
#include <unordered_map>

#include "engine/exact/decimal_format.h"
#include "engine/output/vector_file.h"

namespace quillory::svg {

namespace {

constexpr std::string_view kProlog =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n";

void append_hex(std::string& out, std::uint8_t byte) {
  constexpr char kDigits[] = "0123456789abcdef";
  out.push_back(kDigits[byte >> 4]);
  out.push_back(kDigits[byte & 15]);
}

// Colours are stored blue first, so the bytes are read backwards: 10 20 30 in hex becomes
// "302010".
std::string colour_text(const Bgra& bgra) {
  std::string text;
  append_hex(text, bgra[2]);
  append_hex(text, bgra[1]);
  append_hex(text, bgra[0]);
  return text;
}

std::string opacity_text(std::uint8_t alpha) {
  // Alphas from 251 up are written as fully opaque; by the division below, 251 would come out as
  // 0.98.
  if (alpha >= 251) return "1.00";
  return decimal_format::fixed_decimal(static_cast<double>(alpha) * (1.0 / 255.0), 2);
}

class SvgWriter : public VectorWriter {
 public:
  SvgWriter(TextOutput& output, bool thin_stroke) : output_(output), thin_stroke_(thin_stroke) {}

  std::uint8_t min_alpha() const override { return 11; }
  bool underlays_holes() const override { return !thin_stroke_; }

  VoidOutput begin_group(const Bgra& bgra) override {
    // The flag tells the channel whether the piece ends in a line feed, so the line end and the
    // tag after it are separate writes.
    if (auto r = output_.write("\n", true); !r) return r;
    std::string text = "<g id=\"#" + colour_text(bgra);
    // The alpha goes into the id as well, so groups of one colour with different alphas get
    // different ids.
    append_hex(text, bgra[3]);
    text += "\">";
    return output_.write(text, false);
  }

  VoidOutput begin_shape(const Bgra& bgra, bool) override {
    if (auto r = output_.write("\n", true); !r) return r;
    const std::string colour = colour_text(bgra);
    if (auto r = output_.write("<path fill=\"#" + colour + "\"", false); !r) return r;
    if (thin_stroke_) {
      if (auto r = output_.write(" stroke=\"#" + colour + "\" stroke-width=\"0.09375\"", false); !r) return r;
    }
    return output_.write(" opacity=\"" + opacity_text(bgra[3]) + "\" d=\"", false);
  }

  VoidOutput line(const FitNode& from, const FitNode& to, std::uint8_t start) override {
    // Only the start of a subpath needs a move. Later segments continue from the current point, so
    // `from` is not written for them.
    if (start != kStartNone) {
      if (auto r = output_.write(" M " + point(from.x, from.y), false); !r) return r;
    }
    return output_.write(" L " + point(to.x, to.y), false);
  }

  VoidOutput cubic(const std::array<double, 8>& p, std::uint8_t start, bool) override {
    if (start != kStartNone) {
      if (auto r = output_.write(" M " + point(p[0], p[1]), false); !r) return r;
    }
    if (auto r = output_.write(" C", false); !r) return r;
    // The first pair is the start point, written only with a move; the pairs at 2, 4 and 6 are the
    // two control points and the end.
    for (int k = 2; k < 8; k += 2) {
      if (auto r = output_.write(" " + point(p[k], p[k + 1]), false); !r) return r;
    }
    return {};
  }

  VoidOutput progress(std::int32_t percent) override { return output_.progress(percent); }

  VoidOutput end_group(const Bgra&) override {
    if (auto r = output_.write("\n", true); !r) return r;
    return output_.write("</g>", false);
  }

  VoidOutput end_shape(const Bgra&, bool) override { return output_.write(" Z\" />", false); }

 private:
  // Both zeros share a key and thus one text. The returned reference survives later insertions,
  // because unordered_map does not move its elements when it rehashes.
  const std::string& coordinate(double v) {
    const std::uint64_t key = v == 0.0 ? 0 : std::bit_cast<std::uint64_t>(v);
    auto it = texts_.find(key);
    if (it == texts_.end()) it = texts_.emplace(key, decimal_format::stream_fixed_decimal(v, 2)).first;
    return it->second;
  }

  std::string point(double x, double y) {
    std::string text = coordinate(x);
    text += ' ';
    text += coordinate(y);
    return text;
  }

  TextOutput& output_;
  std::unordered_map<std::uint64_t, std::string> texts_;
  bool thin_stroke_;
};

}  // namespace

VoidOutput serialize_svg(const OutputRequest& request, TextOutput& output) {
  // Validation precedes the first write, so a refused request leaves the channel untouched. A
  // later channel error stops at once and leaves the earlier pieces written.
  auto validated = vector_output::read_vector_output(request, "SVG");
  if (!validated) return std::unexpected(validated.error());
  if (auto r = output.write(kProlog, true); !r) return r;
  // With a source 100 wide and an output of 200 points, a path's x of 25 is drawn at 50 points.
  std::string root = "<svg width=\"" + std::to_string(validated->output_width) + "pt\" height=\"" +
                     std::to_string(validated->output_height) + "pt\" viewBox=\"0 0 " +
                     std::to_string(validated->source_width) + " " + std::to_string(validated->source_height) +
                     "\" version=\"1.1\" xmlns=\"http://www.w3.org/2000/svg\">";
  if (auto r = output.write(root, false); !r) return r;
  SvgWriter writer(output, validated->thin_stroke != 0);
  if (auto r = vector_output::walk_vector_output(*request.geometry, *validated, writer); !r) return r;
  return output.write("\n</svg>\n", true);
}

std::expected<std::string, VectorOutputError> export_svg(const OutputRequest& request) {
  vector_file::Collector collector;
  // On failure the text collected so far is dropped and only the error is returned.
  if (auto r = serialize_svg(request, collector); !r) return std::unexpected(r.error());
  return collector.take();
}

}  // namespace quillory::svg
