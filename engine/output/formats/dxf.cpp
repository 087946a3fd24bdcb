#include "engine/output/formats/dxf.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/output/formats/dxf_coordinates.h"
#include "engine/output/formats/dxf_tables.h"
#include "engine/output/formats/page_coordinates.h"
#include "engine/output/vector_file.h"

namespace quillory::dxf {

namespace {

// Fainter shapes are left out by the walk; DXF has no way to express alpha
// beyond the colour layer names.
constexpr std::uint8_t kMinAlpha = 51;

// Samples along a cubic in the line modes, ends included.
constexpr int kSamples = 30;

// Accumulated squared second differences above which a sample is kept.
constexpr double kSparseThreshold = 0.002;
constexpr double kDenseThreshold = 0.0005;

struct Point {
  double x = 0;
  double y = 0;
};

// The samples of a cubic that the line modes keep, in walk order, without the
// walk's start point (the received first point) and ending at the walk's end
// point. The cubic is sampled in its stored direction whichever way the walk
// goes, so an edge shared by two regions gives the same points from both.
void kept_samples(const std::array<double, 8>& received, bool reversed, double threshold, std::vector<Point>& out) {
  std::array<Point, 4> c;
  for (int k = 0; k < 4; ++k) {
    const int from = reversed ? 3 - k : k;
    c[static_cast<std::size_t>(k)] = {received[static_cast<std::size_t>(2 * from)],
                                      received[static_cast<std::size_t>(2 * from + 1)]};
  }
  constexpr double kStep = 1.0 / (kSamples - 1);
  std::array<Point, kSamples> s;
  for (int i = 0; i < kSamples; ++i) {
    const double t = i * kStep;
    const double u = 1.0 - t;
    const double w0 = u * (u * u);
    const double w1 = ((u * u) * t) * 3.0;
    const double w2 = (u * (t * t)) * 3.0;
    const double w3 = (t * t) * t;
    s[static_cast<std::size_t>(i)] = {((w0 * c[0].x + w1 * c[1].x) + w2 * c[2].x) + w3 * c[3].x,
                                      ((w0 * c[0].y + w1 * c[1].y) + w2 * c[2].y) + w3 * c[3].y};
  }
  std::array<bool, kSamples> keep{};
  keep.front() = true;
  keep.back() = true;
  double sum = 0;
  for (std::size_t k = 1; k + 1 < kSamples; ++k) {
    const double dx = (s[k + 1].x - s[k].x) - (s[k].x - s[k - 1].x);
    const double dy = (s[k + 1].y - s[k].y) - (s[k].y - s[k - 1].y);
    sum = sum + (dy * dy + dx * dx);
    if (sum > threshold) {
      keep[k] = true;
      sum = 0;
    }
  }
  out.clear();
  if (!reversed) {
    for (std::size_t k = 1; k < kSamples; ++k) {
      if (keep[k]) out.push_back(s[k]);
    }
  } else {
    for (std::size_t k = kSamples - 1; k-- > 0;) {
      if (keep[k]) out.push_back(s[k]);
    }
  }
}

double threshold_of(std::int32_t curve_mode) {
  return curve_mode == kCurveSparseLines ? kSparseThreshold : kDenseThreshold;
}

// Counts the entities a walk will write and the colour layers it will use,
// so that the opening can announce a handle seed past every handle and list
// every layer an entity names.
class EntityCounter : public VectorWriter {
 public:
  EntityCounter(std::int32_t curve_mode, bool colour_layers) : curve_mode_(curve_mode), colour_layers_(colour_layers) {}

  std::uint8_t min_alpha() const override { return kMinAlpha; }

  VoidOutput begin_shape(const Bgra& bgra, bool) override {
    if (colour_layers_ && seen_.insert(std::bit_cast<std::uint32_t>(bgra)).second) colours_.push_back(bgra);
    return {};
  }

  VoidOutput line(const FitNode&, const FitNode&, std::uint8_t) override {
    ++entities_;
    return {};
  }

  VoidOutput cubic(const std::array<double, 8>& points, std::uint8_t, bool reversed) override {
    if (curve_mode_ == kCurveSplines) {
      ++entities_;
    } else {
      kept_samples(points, reversed, threshold_of(curve_mode_), samples_);
      entities_ += samples_.size();
    }
    return {};
  }

  std::uint64_t entities() const { return entities_; }
  const std::vector<Bgra>& colours() const { return colours_; }

 private:
  std::int32_t curve_mode_;
  bool colour_layers_;
  std::uint64_t entities_ = 0;
  std::unordered_set<std::uint32_t> seen_;
  std::vector<Bgra> colours_;
  std::vector<Point> samples_;
};

std::uint64_t coordinate_key(double value) {
  if (value == 0.0) return 0;
  if (std::isnan(value)) return 0x7ff8000000000000ull;
  return std::bit_cast<std::uint64_t>(value);
}

// The x and y texts of every point met, by the keys of its coordinates: an
// open-addressed table over one shared text buffer, since a drawing in the
// line modes meets hundreds of thousands of points and an edge shared by two
// regions brings each of its points twice.
class PointTexts {
 public:
  struct Texts {
    std::string_view x;
    std::string_view y;
  };

  std::optional<Texts> find(std::uint64_t x_key, std::uint64_t y_key) const {
    if (slots_.empty()) return std::nullopt;
    for (std::size_t at = slot_of(x_key, y_key);; at = (at + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[at];
      if (slot.x_length == 0) return std::nullopt;
      if (slot.x_key == x_key && slot.y_key == y_key) return texts_of(slot);
    }
  }

  Texts insert(std::uint64_t x_key, std::uint64_t y_key, std::string_view x, std::string_view y) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    std::size_t at = slot_of(x_key, y_key);
    while (slots_[at].x_length != 0) at = (at + 1) & (slots_.size() - 1);
    // Coordinate texts are 3 to 255 characters long (format_dxf_coordinate).
    slots_[at] =
        Slot{x_key, y_key, buffer_.size(), static_cast<std::uint8_t>(x.size()), static_cast<std::uint8_t>(y.size())};
    buffer_ += x;
    buffer_ += y;
    ++count_;
    return texts_of(slots_[at]);
  }

 private:
  struct Slot {
    std::uint64_t x_key = 0;
    std::uint64_t y_key = 0;
    std::size_t offset = 0;
    std::uint8_t x_length = 0;  // 0: the slot is free
    std::uint8_t y_length = 0;
  };

  Texts texts_of(const Slot& slot) const {
    const std::string_view all(buffer_);
    return {all.substr(slot.offset, slot.x_length), all.substr(slot.offset + slot.x_length, slot.y_length)};
  }

  // The bits of a double lie mostly in its upper half; mix them down.
  std::size_t slot_of(std::uint64_t x_key, std::uint64_t y_key) const {
    std::uint64_t h = x_key ^ (y_key * 0x9E3779B97F4A7C15ull);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return static_cast<std::size_t>(h) & (slots_.size() - 1);
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    for (const Slot& slot : old) {
      if (slot.x_length == 0) continue;
      std::size_t at = slot_of(slot.x_key, slot.y_key);
      while (slots_[at].x_length != 0) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::string buffer_;
  std::size_t count_ = 0;
};

std::string padded(std::uint64_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

class DxfWriter : public VectorWriter {
 public:
  DxfWriter(TextOutput& output, const ValidatedOutput& validated, std::uint64_t first_handle, std::size_t name_width,
            std::int32_t curve_mode)
      : output_(output),
        validated_(validated),
        next_handle_(first_handle),
        name_width_(name_width),
        curve_mode_(curve_mode) {}

  std::uint8_t min_alpha() const override { return kMinAlpha; }

  VoidOutput begin_shape(const Bgra& bgra, bool) override {
    if (validated_.layout == kLayoutGroupedCutouts) {
      layer_ = color_name(bgra);
    } else {
      // Shapes are numbered as written, so with skipped regions the number
      // runs behind the region index; the layer table covers every index.
      layer_ = "shape" + padded(shape_counter_++, name_width_);
    }
    return {};
  }

  VoidOutput line(const FitNode& from, const FitNode& to, std::uint8_t) override {
    return emit_line({from.x, from.y}, {to.x, to.y});
  }

  VoidOutput cubic(const std::array<double, 8>& p, std::uint8_t, bool reversed) override {
    if (curve_mode_ == kCurveSplines) return spline(p);
    kept_samples(p, reversed, threshold_of(curve_mode_), samples_);
    Point from{p[0], p[1]};
    for (const Point& to : samples_) {
      if (auto r = emit_line(from, to); !r) return r;
      from = to;
    }
    return {};
  }

  VoidOutput progress(std::int32_t percent) override { return output_.progress(percent); }

  std::uint64_t next_handle() const { return next_handle_; }

 private:
  // Fields collect into the entity's text, which reaches the output as one
  // piece when the entity is complete.
  void field(std::uint32_t code, std::string_view value) { dxf_container::append_dxf_field(entity_, code, value); }

  void entity(std::string_view type) {
    entity_.clear();
    field(0, type);
    field(5, dxf_container::dxf_handle(next_handle_));
    ++next_handle_;
  }

  void attributes() {
    field(8, layer_);
    field(62, "256");
    field(370, "-1");
    field(6, "BYLAYER");
  }

  // The text of one coordinate in output units; each distinct value is
  // transformed and formatted once per axis.
  // The text of one coordinate in output units.
  std::expected<std::string, VectorOutputError> coordinate(double value, bool y_axis) const {
    const std::int32_t source = y_axis ? validated_.source_height : validated_.source_width;
    const std::int32_t output = y_axis ? validated_.output_height : validated_.output_width;
    // y is flipped: the drawing's origin is the bottom-left corner.
    return vector_output::format_dxf_coordinate(
        vector_output::transform_output_coordinate(value, source, output, source, y_axis));
  }

  // Fields code, code + 10 and code + 20; each distinct point is transformed
  // and formatted once.
  VoidOutput point(const Point& at, std::uint32_t code) {
    const std::uint64_t x_key = coordinate_key(at.x);
    const std::uint64_t y_key = coordinate_key(at.y);
    auto texts = texts_.find(x_key, y_key);
    if (!texts) {
      const auto x = coordinate(at.x, false);
      if (!x) return std::unexpected(x.error());
      const auto y = coordinate(at.y, true);
      if (!y) return std::unexpected(y.error());
      texts = texts_.insert(x_key, y_key, *x, *y);
    }
    field(code, texts->x);
    field(code + 10, texts->y);
    field(code + 20, "0.0");
    return {};
  }

  VoidOutput emit_line(const Point& from, const Point& to) {
    entity("LINE");
    field(100, "AcDbEntity");
    field(100, "AcDbLine");
    attributes();
    if (auto r = point(from, 10); !r) return r;
    if (auto r = point(to, 11); !r) return r;
    return output_.write(entity_, true);
  }

  // A clamped degree-3 B-spline on the knots 0 0 0 0 1 1 1 1 is the Bezier
  // curve of its four control points.
  VoidOutput spline(const std::array<double, 8>& p) {
    entity("SPLINE");
    attributes();
    static constexpr std::pair<std::uint32_t, std::string_view> kSplineFields[] = {
        {100, "AcDbEntity"}, {100, "AcDbSpline"}, {70, "8"},   {71, "3"},   {72, "8"},
        {73, "4"},           {74, "0"},           {40, "0.0"}, {40, "0.0"}, {40, "0.0"},
        {40, "0.0"},         {40, "1.0"},         {40, "1.0"}, {40, "1.0"}, {40, "1.0"}};
    for (const auto& [code, value] : kSplineFields) field(code, value);
    for (std::size_t k = 0; k < 8; k += 2) {
      if (auto r = point({p[k], p[k + 1]}, 10); !r) return r;
    }
    return output_.write(entity_, true);
  }

  TextOutput& output_;
  const ValidatedOutput& validated_;
  std::string layer_;
  std::string entity_;
  PointTexts texts_;
  std::uint64_t next_handle_;
  std::uint64_t shape_counter_ = 0;
  std::size_t name_width_;
  std::int32_t curve_mode_;
  std::vector<Point> samples_;
};

// The palette channel as a byte, rounded half up in the palette's own single
// precision.
std::uint8_t channel_byte(float v) {
  const float scaled = std::trunc(v * 255.0f + 0.5f);
  return static_cast<std::uint8_t>(std::min(255.0f, std::max(0.0f, scaled)));
}

// The layers of the grouped-cutouts layout: one per palette colour, then one
// per drawn colour that no palette entry names, each name once. Entities name
// their layer from the region's colour bytes, which need not be a rounded
// palette entry; every name an entity uses is thus a row of the table.
std::vector<std::string> colour_layers(std::span<const float> palette, const std::vector<Bgra>& drawn) {
  std::vector<std::string> names;
  std::unordered_set<std::string> listed;
  auto add = [&](const Bgra& bgra) {
    std::string name = color_name(bgra);
    if (listed.insert(name).second) names.push_back(std::move(name));
  };
  for (std::size_t i = 0; i + 3 < palette.size(); i += 4) {
    add(Bgra{channel_byte(palette[i]), channel_byte(palette[i + 1]), channel_byte(palette[i + 2]),
             channel_byte(palette[i + 3])});
  }
  for (const Bgra& bgra : drawn) add(bgra);
  return names;
}

}  // namespace

std::string color_name(const Bgra& bgra) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string name = "color#";
  for (std::size_t k : {2, 1, 0, 3}) {
    name.push_back(kDigits[bgra[k] >> 4]);
    name.push_back(kDigits[bgra[k] & 15]);
  }
  return name;
}

VoidOutput serialize_dxf(const OutputRequest& request, TextOutput& output) {
  auto validated = vector_output::read_vector_output(request, "DXF");
  if (!validated) return std::unexpected(validated.error());
  const std::span<const float> palette = request.dxf_palette;
  if (palette.size() < 4 || palette.size() % 4 != 0) {
    return output_fail("DXF needs the original normalized float32 BGRA palette, with four channels per color.");
  }
  for (float v : palette) {
    // -0.0 compares equal to 0 and passes.
    if (!std::isfinite(v) || v < 0.0f || v > 1.0f)
      return output_fail("DXF palette channels must be finite numbers in [0,1].");
  }

  const FittedGeometry& geometry = *request.geometry;
  const std::size_t region_count = geometry.regions.size();
  const std::size_t name_width = std::to_string(region_count).size();
  const bool grouped = validated->layout == kLayoutGroupedCutouts;

  EntityCounter counter(request.curve_mode, grouped);
  if (auto r = vector_output::walk_vector_output(geometry, *validated, counter); !r) return r;

  std::vector<std::string> layers;
  if (grouped) {
    layers = colour_layers(palette, counter.colours());
  } else {
    layers.reserve(region_count);
    for (std::size_t i = 0; i < region_count; ++i) layers.push_back("shape" + padded(i, name_width));
  }
  const std::uint64_t first_entity = dxf_container::kFirstLayerHandle + layers.size();
  // The closing's three objects come after the last entity.
  const std::uint64_t next_free = first_entity + counter.entities() + 3;
  if (auto r = dxf_container::open_dxf(layers, next_free, output); !r) return r;

  DxfWriter writer(output, *validated, first_entity, name_width, request.curve_mode);
  if (auto r = vector_output::walk_vector_output(geometry, *validated, writer); !r) return r;
  return dxf_container::close_dxf(writer.next_handle(), output);
}

std::expected<std::string, VectorOutputError> export_dxf(const OutputRequest& request) {
  vector_file::Collector collector;
  if (auto r = serialize_dxf(request, collector); !r) return std::unexpected(r.error());
  return collector.take();
}

}  // namespace quillory::dxf
