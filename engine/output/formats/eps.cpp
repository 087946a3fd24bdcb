#include "engine/output/formats/eps.h"

#include <array>
#include <string_view>

#include "engine/output/formats/page_coordinates.h"
#include "engine/output/vector_file.h"

namespace quillory::eps {

namespace {

constexpr std::string_view kBadDate =
    "EPS compact must be true or false; creationDate must be 1..255 printable ASCII characters on one line.";
constexpr std::string_view kNoLocalDate = "EPS could not read the local creation date.";

// The operators the body uses, long or short. Fill has no short name: it is
// already four letters.
struct Operators {
  std::string_view newpath, moveto, lineto, curveto, closepath, setrgbcolor, stroked_fill, fill;
};

constexpr Operators kLong{"newpath",
                          "moveto",
                          "lineto",
                          "curveto",
                          "closepath",
                          "setrgbcolor",
                          "gsave fill grestore 0.09375 setlinewidth stroke",
                          "fill"};
constexpr Operators kCompact{"np", "mt", "lt", "ct", "cp", "sc", "er", "fill"};

// The compact prolog. "lw" is defined although the body never uses it, so
// files stay alike for readers that look for it.
constexpr std::array<std::string_view, 8> kDefinitions = {
    "/mt { moveto } def\n",
    "/ct { curveto } def\n",
    "/lt { lineto } def\n",
    "/np { newpath } def\n",
    "/cp { closepath } def\n",
    "/sc { setrgbcolor } def\n",
    "/er { gsave fill grestore 0.09375 setlinewidth stroke } def\n",
    "/lw { setlinewidth } def\n",
};

// Printable ASCII on one line: anything else would end the comment early or
// put bytes in the header that DSC readers do not expect.
bool acceptable_date(std::string_view date) {
  if (date.empty() || date.size() > 255) return false;
  for (const char c : date) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte > 126) return false;
  }
  return true;
}

void append_two_digits(std::string& out, int value) {
  out.push_back(static_cast<char>('0' + value / 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

class EpsWriter : public VectorWriter {
 public:
  EpsWriter(TextOutput& output, const ValidatedOutput& validated, bool compact)
      : output_(output),
        formatter_(validated),
        ops_(compact ? kCompact : kLong),
        thin_stroke_(validated.thin_stroke != 0),
        grouped_(validated.layout == kLayoutGroupedCutouts) {}

  // Alpha is not expressed in the file, so only nearly opaque regions are drawn.
  std::uint8_t min_alpha() const override { return 51; }

  VoidOutput begin_shape(const Bgra&, bool) override {
    // A colour run of the grouped layout is one path: only its first shape starts it.
    if (path_open_ && grouped_) return {};
    path_open_ = true;
    return put(std::string(ops_.newpath) + "\n");
  }

  VoidOutput line(const FitNode& from, const FitNode& to, std::uint8_t start) override {
    if (start != kStartNone) {
      if (auto r = put_point(from.x, from.y, ops_.moveto); !r) return r;
    }
    return put_point(to.x, to.y, ops_.lineto);
  }

  VoidOutput cubic(const std::array<double, 8>& p, std::uint8_t start, bool) override {
    if (start != kStartNone) {
      if (auto r = put_point(p[0], p[1], ops_.moveto); !r) return r;
    }
    for (int k = 2; k < 8; k += 2) {
      line_.clear();
      formatter_.append_point(line_, p[k], p[k + 1]);
      line_ += ' ';
      if (auto r = put(line_); !r) return r;
    }
    return put(std::string(ops_.curveto) + "\n");
  }

  VoidOutput progress(std::int32_t percent) override { return output_.progress(percent); }

  VoidOutput end_shape(const Bgra& bgra, bool) override {
    if (grouped_) return {};  // painted once at the end of its colour run
    return finish(bgra);
  }

  VoidOutput end_group(const Bgra& bgra) override {
    auto painted = finish(bgra);
    path_open_ = false;
    return painted;
  }

 private:
  VoidOutput put(const std::string& text) { return output_.write(text, !text.empty() && text.back() == '\n'); }

  // One line: the point, a space and the operator.
  VoidOutput put_point(double x, double y, std::string_view op) {
    line_.clear();
    formatter_.append_point(line_, x, y);
    line_ += ' ';
    line_ += op;
    line_ += '\n';
    return put(line_);
  }

  // Closes and paints the current path; the points are already formatted, so
  // the components come in the fixed three-decimal form.
  VoidOutput finish(const Bgra& bgra) {
    std::string text(ops_.closepath);
    text += '\n';
    text += formatter_.component(bgra[2]);
    text += ' ';
    text += formatter_.component(bgra[1]);
    text += ' ';
    text += formatter_.component(bgra[0]);
    text += ' ';
    text += ops_.setrgbcolor;
    text += '\n';
    if (auto r = put(text); !r) return r;
    return put(std::string(thin_stroke_ ? ops_.stroked_fill : ops_.fill) + "\n");
  }

  TextOutput& output_;
  vector_output::ScaledOutputFormatter formatter_;
  const Operators& ops_;
  bool thin_stroke_;
  bool grouped_;
  bool path_open_ = false;
  std::string line_;  // reused for every line, so points cost no allocation
};

}  // namespace

std::optional<std::string> creation_date_text(const platform::LocalTime& time) {
  static constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // A leap second shows as :60.
  if (time.weekday < 0 || time.weekday > 6 || time.month < 1 || time.month > 12 || time.day < 1 || time.day > 31 ||
      time.hour < 0 || time.hour > 23 || time.minute < 0 || time.minute > 59 || time.second < 0 || time.second > 60) {
    return std::nullopt;
  }
  std::string text(kWeekdays[static_cast<std::size_t>(time.weekday)]);
  text += ' ';
  text += kMonths[static_cast<std::size_t>(time.month - 1)];
  text += ' ';
  text.push_back(time.day < 10 ? ' ' : static_cast<char>('0' + time.day / 10));
  text.push_back(static_cast<char>('0' + time.day % 10));
  text += ' ';
  append_two_digits(text, time.hour);
  text += ':';
  append_two_digits(text, time.minute);
  text += ':';
  append_two_digits(text, time.second);
  text += ' ';
  text += vector_output::integer_text(time.year);
  return text;
}

VoidOutput serialize_eps(const OutputRequest& request, TextOutput& output) {
  auto validated = vector_output::read_vector_output(request, "EPS");
  if (!validated) return std::unexpected(validated.error());
  std::string date;
  if (request.eps.creation_date) {
    date = *request.eps.creation_date;
  } else {
    auto local = creation_date_text(platform::local_time());
    if (!local) return output_fail(std::string(kNoLocalDate));
    date = std::move(*local);
  }
  if (!acceptable_date(date)) return output_fail(std::string(kBadDate));

  const std::string header = "%!PS-Adobe-3.0 EPSF-3.0\n%%CreationDate: " + date +
                             "\n%%LanguageLevel: 3\n%%BoundingBox: 0 0 " +
                             vector_output::integer_text(validated->output_width) + " " +
                             vector_output::integer_text(validated->output_height) + "\n%%EndComments\n";
  if (auto r = output.write(header, true); !r) return r;
  const bool compact = request.eps.compact != 0;
  if (compact) {
    for (const std::string_view definition : kDefinitions) {
      if (auto r = output.write(definition, true); !r) return r;
    }
  }
  EpsWriter writer(output, *validated, compact);
  if (auto r = vector_output::walk_vector_output(*request.geometry, *validated, writer); !r) return r;
  return output.write("%%EOF\n", true);
}

std::expected<std::string, VectorOutputError> export_eps(const OutputRequest& request) {
  vector_file::Collector collector;
  if (auto r = serialize_eps(request, collector); !r) return std::unexpected(r.error());
  return collector.take();
}

}  // namespace quillory::eps
