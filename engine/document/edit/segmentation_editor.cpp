/*
 * Edits a segmented raster with pencil, fill and zap, and keeps the edits as records that can be
 * executed again. A request or pointer gesture is checked, turned into a ToolRecord and executed
 * on raster_; a committed record that changed something joins undo_. Undoing moves records to
 * redo_ and rebuilds raster_ from base_ or the latest saved raster, so a record must give the same
 * pixels each time it runs. source_ is only read, to choose zap colours. An undo, redo or
 * checkpoint restore that fails puts the raster and both lists back.
 */
#include "engine/document/edit/segmentation_editor.h"

#include "engine/core/json_read.h"
#include "engine/document/edit/zap_distance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <set>
#include <unordered_map>

#include "engine/core/broken_invariant.h"
#include "engine/core/numeric.h"
#include "engine/core/region_data.h"
#include "engine/document/edit/editor_input.h"
#include "engine/exact/decimal_format.h"
#include "engine/exact/extended_arithmetic.h"

namespace quillory {
namespace ea = extended_arithmetic;

namespace {

// The names the gesture path accepts. apply takes only fill, pencil and zap, because pan and
// picker produce no record.
constexpr std::array<std::string_view, 5> kTools{"pan", "pencil", "fill", "zap", "picker"};
constexpr std::string_view kNoNeighbor = "This region has no neighboring color. Use Fill to change its color.";

// Reals are held as integers with 192 fractional bits, and r64 cuts a result to 64 significant
// bits. Where r64 is applied decides the last bits of a result, so the roundings belong to the
// algorithm.
BigInt fx(double v) { return ea::fixed_double_at(v, 192); }
BigInt r64(const BigInt& n) { return ea::round_significand(n, 64); }

// round(c * 65535), halves away from zero, clamped to 0..4294967295.
std::uint32_t channel16(double c) {
  const double v = std::round(c * 65535.0);
  // Written as a negated test so that NaN also becomes 0.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

// The record's colour (A, R, G, B) as 16-bit values in B, G, R, A order.
std::array<std::uint32_t, 4> record_c16(const ToolRecord& r) {
  return {channel16(r.color[3]), channel16(r.color[2]), channel16(r.color[1]), channel16(r.color[0])};
}

// Packs bits 8 to 15 of each channel, B in the lowest byte, the same bits that paint stores. On a
// little-endian platform the result compares directly with pixel_at.
std::uint32_t c16_pixel(const std::array<std::uint32_t, 4>& c16) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= ((c16[i] >> 8) & 0xFFu) << (8 * i);
  return v;
}

// Turns the B, G, R, A order of gestures and requests into the A, R, G, B order of
// ToolRecord::color; record_c16 turns it back.
std::array<double, 4> record_color(const std::array<float, 4>& bgra) {
  return {static_cast<double>(bgra[3]), static_cast<double>(bgra[2]), static_cast<double>(bgra[1]),
          static_cast<double>(bgra[0])};
}

// Integer square root by Newton's method from a power of two above the root.
BigInt integer_sqrt(const BigInt& n) {
  if (n.sign() <= 0) return BigInt(0);
  // The start must not lie below the root, because the loop stops at the first step that fails to
  // fall. For n = 10 (4 bits) it starts at 4, goes to (4 + 2) / 2 = 3, gets 3 again and returns 3.
  BigInt s = BigInt::power_of_two((n.bit_length() + 1) / 2);
  for (;;) {
    BigInt next = (s + n / s).shr(1);
    if (next >= s) return s;
    s = std::move(next);
  }
}

// Drops the fraction, so callers that want rounding do it first. NaN and negatives give 0.
std::uint8_t clamp_byte(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<std::uint8_t>(v);
}

std::uint8_t unit_byte(double c) {
  const double v = std::floor(c * 255.0 + 0.5);
  return clamp_byte(v);
}

// No separator is needed, since each text built by ToolRecord::create ends with a closing bracket.
std::string join_history(std::span<const ToolRecord> records) {
  std::string out;
  for (const ToolRecord& r : records) out += r.text;
  return out;
}

}  // namespace

namespace segmentation_editor {

// The raw product has 384 fractional bits; the shift brings it back to 192 before rounding.
BigInt multiply(const BigInt& a, const BigInt& b) { return r64((a * b).shr(192)); }

// Sum of the squared channel differences, each scaled so that 255 steps come to about 1: opaque
// black against opaque white gives about 3. Every addition is rounded, so the order R, G, B, alpha
// is part of the result.
BigInt zap_distance(std::uint32_t neighbor, std::uint32_t reference) {
  static const BigInt step = fx(0.00392156862745098);
  BigInt sum(0);
  for (int channel : {2, 1, 0}) {  // R, G, B
    const int f = static_cast<int>((neighbor >> (8 * channel)) & 0xFFu);
    const int g = static_cast<int>((reference >> (8 * channel)) & 0xFFu);
    const BigInt d = fx(static_cast<double>(g - f) * 0.00392156862745098);
    sum = r64(sum + multiply(d, d));
  }
  const int fa = static_cast<int>(neighbor >> 24);
  const int ga = static_cast<int>(reference >> 24);
  // Alpha is scaled in wide arithmetic, while the colour channels above are scaled in double
  // first. The two round differently, so folding alpha into the loop could change close
  // comparisons.
  const BigInt d = multiply(fx(static_cast<double>(ga - fa)), step);
  return r64(sum + multiply(d, d));
}

// Lists the pixels under a straight stroke as raster indices, in stroke order. If either end lies
// outside the image, or is NaN, the list is empty; the stroke is not clipped.
std::vector<std::uint64_t> pencil_pixels(const std::array<double, 4>& points, std::uint64_t width,
                                         std::uint64_t height) {
  const double w = static_cast<double>(width);
  const double h = static_cast<double>(height);
  const auto inside = [&](double x, double y) { return x >= 0 && x < w && y >= 0 && y < h; };
  std::vector<std::uint64_t> out;
  if (!inside(points[0], points[1]) || !inside(points[2], points[3])) return out;
  const auto index = [&](std::uint64_t px, std::uint64_t py) { return py * width + px; };
  // Stroke from the second point toward the first.
  const double ax = points[2], ay = points[3], bx = points[0], by = points[1];
  const auto apx = static_cast<std::uint64_t>(ax), apy = static_cast<std::uint64_t>(ay);
  // Both ends in one pixel need no sampling and give that single pixel, which is how a pencil
  // press draws a dot.
  if (apx == static_cast<std::uint64_t>(bx) && apy == static_cast<std::uint64_t>(by)) {
    out.push_back(index(apx, apy));
    return out;
  }
  const BigInt unit = ea::unit();
  const BigInt fax = fx(ax), fay = fx(ay);
  const BigInt dx = r64(fx(bx) - fax);
  const BigInt dy = r64(fx(by) - fay);
  const BigInt q = r64(multiply(dx, dx) + multiply(dy, dy));
  // q has 192 fractional bits. Shifting by 192 more gives 384, whose square root has 192 again.
  const BigInt length = r64(integer_sqrt(q.shl(192)));
  // Four samples per pixel of length, with the fraction dropped: from (0.5, 0.5) to (3.5, 4.5) the
  // length is 5, which gives 20 samples.
  const BigInt n = r64(length.shl(2)).shr(192);
  check_invariant(n.bit_length() <= 63, "pencil sample count fits 64 bits");
  const std::uint64_t samples = std::max<std::uint64_t>(2, n.low_64());
  const BigInt last(static_cast<std::int64_t>(samples - 1));
  std::int64_t prev_x = -1, prev_y = -1;
  for (std::uint64_t i = 0; i < samples; ++i) {
    // Dividing by samples - 1 makes t run from 0 to exactly 1, so both ends are sampled. The
    // minimum of 2 samples keeps the divisor above zero.
    const BigInt t = r64(BigInt::from_uint64(i).shl(192) / last);
    // The x offset passes through a double before the start is added, while the y offset stays in
    // wide form. This can decide the pixel when a sample falls next to a pixel border, so x and y
    // are not interchangeable here.
    const BigInt offset_x = fx(ea::binary_double(segmentation_editor::multiply(dx, t), -192));
    const BigInt sx = r64(offset_x + fax);
    const BigInt sy = r64(segmentation_editor::multiply(dy, t) + fay);
    const BigInt qx = sx / unit, qy = sy / unit;
    // Both ends lie inside the image, so every sample does; a pixel outside
    // could only come from a broken rounding and is never written.
    if (qx.is_negative() || qy.is_negative() || qx.bit_length() > 62 || qy.bit_length() > 62) continue;
    const auto px = static_cast<std::int64_t>(qx.low_64()), py = static_cast<std::int64_t>(qy.low_64());
    // Several samples fall in one pixel; only a change of pixel is listed.
    if (px == prev_x && py == prev_y) continue;
    prev_x = px;
    prev_y = py;
    if (static_cast<std::uint64_t>(px) >= width || static_cast<std::uint64_t>(py) >= height) continue;
    out.push_back(index(static_cast<std::uint64_t>(px), static_cast<std::uint64_t>(py)));
  }
  return out;
}

}  // namespace segmentation_editor

// Builds the record together with its text: tool, x, y and four point numbers separated by spaces,
// then the colour as [A, R, G, B]. The text goes into the history string and decides whether a
// checkpoint matches, so changing the format changes both.
ToolRecord ToolRecord::create(std::int32_t tool, std::int32_t x, std::int32_t y, const std::array<double, 4>& points,
                              const std::array<double, 4>& color) {
  ToolRecord r;
  r.points = points;
  r.color = color;
  r.tool = tool;
  r.x = x;
  r.y = y;
  std::string text = std::to_string(tool) + " " + std::to_string(x) + " " + std::to_string(y) + " ";
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) text += ' ';
    text += decimal_format::stream_general_decimal(points[i]);
  }
  text += " [";
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) text += ", ";
    text += decimal_format::stream_general_decimal(color[i]);
  }
  text += ']';
  r.text = std::move(text);
  return r;
}

std::expected<SegmentationEditor, InputError> SegmentationEditor::create(std::uint64_t width, std::uint64_t height,
                                                                         std::span<const std::uint8_t> segmented,
                                                                         std::span<const std::uint8_t> source,
                                                                         std::span<const double> background,
                                                                         std::span<const double> paint,
                                                                         std::int32_t background_mode) {
  if (auto r = region_data::read_raster_input(width, height, segmented); !r) return std::unexpected(r.error());
  if (auto r = region_data::read_raster_input(width, height, source); !r) return std::unexpected(r.error());
  auto bg = pixel_input::read_palette_colors(background);
  if (!bg) return std::unexpected(bg.error());
  // Exactly one colour is wanted, so a palette of two colours is refused here.
  if (bg->size() != 4) return pixel_input::fail("Editor background must contain four BGRA channels.");
  auto color = pixel_input::read_palette_colors(paint);
  if (!color) return std::unexpected(color.error());
  if (color->size() != 4) return pixel_input::fail("Gesture color must contain four BGRA channels.");
  SegmentationEditor e;
  e.width_ = width;
  e.height_ = height;
  e.base_.assign(segmented.begin(), segmented.end());
  // raster_ is the working copy; base_ stays as the starting point for replay and revert.
  e.raster_ = e.base_;
  e.source_.assign(source.begin(), source.end());
  // Snaps each channel to the 16-bit grid: 0.5 becomes 32768 / 65535, as 32767.5 rounds away from
  // zero.
  for (std::size_t i = 0; i < 4; ++i) e.background_[i] = std::round(static_cast<double>((*bg)[i]) * 65535.0) / 65535.0;
  const std::vector<float> q = pixel_input::quantize_sixteen_bit_channels(*color);
  std::copy(q.begin(), q.end(), e.color_.begin());
  e.background_mode_ = background_mode;
  return e;
}

std::uint32_t SegmentationEditor::pixel_at(std::uint64_t index) const {
  std::uint32_t v;
  // at() checks the last byte of the pixel, so an index past the end throws before the pointer
  // steps back to the first byte.
  std::memcpy(&v, &raster_.at(index * 4 + 3) - 3, 4);
  return v;
}

void SegmentationEditor::set_pixel(std::uint64_t index, std::uint32_t value) {
  std::memcpy(&raster_.at(index * 4 + 3) - 3, &value, 4);
}

bool SegmentationEditor::paint(std::uint64_t index, const std::array<std::uint32_t, 4>& c16) {
  std::uint8_t* p = &raster_.at(index * 4 + 3) - 3;
  bool same = true;
  // The comparison is made at 16 bits, where byte b stands for b * 257. A channel of 0x8000 stores
  // byte 0x80, which reads back as 0x8080, so painting that colour again still counts as a change.
  for (int i = 0; i < 4; ++i) same = same && static_cast<std::uint32_t>(p[i]) * 257u == c16[i];
  if (same) return false;
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>((c16[i] >> 8) & 0xFFu);
  return true;
}

// True means the raster changed, and apply_record keeps only such records. An error is returned
// before any pixel is written.
std::expected<bool, InputError> SegmentationEditor::execute(const ToolRecord& record) {
  switch (record.tool) {
    case ToolRecord::kPencil: return execute_pencil(record);
    case ToolRecord::kFill: return execute_fill(record);
    case ToolRecord::kZap: return execute_zap(record);
    default: throw BrokenInvariant("editor record has an unknown tool");
  }
}

std::expected<bool, InputError> SegmentationEditor::execute_pencil(const ToolRecord& record) {
  // The pixel list is kept in the record even though the record is const, so a replay does not
  // compute the stroke again. Copies of a record share the list. It is rebuilt only when missing
  // or made for another image size.
  if (!record.path || record.path->width != width_ || record.path->height != height_) {
    record.path = std::make_shared<const PencilPath>(
        PencilPath{width_, height_, segmentation_editor::pencil_pixels(record.points, width_, height_)});
  }
  const auto c16 = record_c16(record);
  bool changed = false;
  // paint stands first so that it runs for every pixel; with changed first, the short circuit
  // would stop after the first painted one.
  for (std::uint64_t p : record.path->pixels) changed = paint(p, c16) || changed;
  return changed;
}

// A start outside the image changes nothing and is not an error.
bool SegmentationEditor::execute_fill(const ToolRecord& record) {
  if (record.x < 0 || record.y < 0 || static_cast<std::uint64_t>(record.x) >= width_ ||
      static_cast<std::uint64_t>(record.y) >= height_)
    return false;
  const std::uint64_t start = static_cast<std::uint64_t>(record.y) * width_ + static_cast<std::uint64_t>(record.x);
  const std::uint32_t value = c16_pixel(record_c16(record));
  // Whole 8-bit pixels are compared here, unlike the 16-bit test in paint, so filling an area
  // twice with one colour changes nothing the second time.
  if (pixel_at(start) == value) return false;
  // component finishes its search before the first pixel is written, so the painting cannot
  // disturb it.
  for (std::uint64_t p : component(start).pixels) set_pixel(p, value);
  return true;
}

// Gives the source pixel as the colour that zap tries to match, laid over the background in modes
// 1 and 2. The result has to use the same representation as raster_, hence the separate branch for
// straight colours.
std::uint32_t SegmentationEditor::reference_color(std::uint64_t index) const {
  const std::uint8_t* s = &source_.at(index * 4 + 3) - 3;
  const bool composite = background_mode_ == 1 || background_mode_ == 2;
  const double a = s[3] / 255.0;
  std::array<std::uint8_t, 4> out{};
  if (straight_) {
    const double k = (1.0 - a) * background_[3];
    const double alpha = composite ? a + k : a;
    out[3] = clamp_byte(std::round(alpha * 255.0));
    // With zero alpha the colour stays 0, which also avoids dividing by zero.
    if (alpha > 0) {
      const double kk = composite ? k : 0.0;
      // source_ remains premultiplied even when straight_ is set, so dividing by alpha makes the
      // colour straight. Without a background, a channel of 40 at alpha 100 gives 40 / 100 * 255 =
      // 102.
      for (int c = 0; c < 3; ++c) out[c] = clamp_byte(std::round((background_[c] * kk + s[c] / 255.0) / alpha * 255.0));
    }
  } else if (composite) {
    // The source holds premultiplied colours: the background shows through
    // by 1 - a, and the colour itself is taken as it is.
    out[3] = clamp_byte(std::trunc((background_[3] * (1.0 - a) + a) * 255.0));
    for (int c = 0; c < 3; ++c)
      out[c] = clamp_byte(std::trunc((s[c] / 255.0 + background_[c] * background_[3] * (1.0 - a)) * 255.0));
  } else {
    std::memcpy(out.data(), s, 4);
  }
  std::uint32_t v;
  std::memcpy(&v, out.data(), 4);
  return v;
}

// Replaces the connected area under the point with colours from its border. Each pixel takes the
// neighbouring colour closest to its own source colour, so one area may be split among several
// neighbours.
std::expected<bool, InputError> SegmentationEditor::execute_zap(const ToolRecord& record) {
  if (record.x < 0 || record.y < 0 || static_cast<std::uint64_t>(record.x) >= width_ ||
      static_cast<std::uint64_t>(record.y) >= height_)
    return false;
  const std::uint64_t start = static_cast<std::uint64_t>(record.y) * width_ + static_cast<std::uint64_t>(record.x);
  const EditorComponent area = component(start);
  // An area without neighbours fills the whole image, so there is no colour to take.
  if (area.neighbors.empty()) return pixel_input::fail(kNoNeighbor);
  // The choice depends only on the reference colour, so it is made once per colour.
  std::unordered_map<std::uint32_t, std::uint32_t> chosen;
  std::vector<std::uint32_t> result(area.pixels.size());
  for (std::size_t i = 0; i < area.pixels.size(); ++i) {
    const std::uint32_t reference = reference_color(area.pixels[i]);
    auto it = chosen.find(reference);
    if (it == chosen.end()) {
      std::uint32_t best_color = area.neighbors[0];
      BigInt best = segmentation_editor::zap_distance(best_color, reference);
      for (std::size_t k = 1; k < area.neighbors.size(); ++k) {
        const BigInt d = segmentation_editor::zap_distance(area.neighbors[k], reference);
        // The rival is compared with the best distance rounded to 24 significant bits, while best
        // itself keeps 64. If that rounding went up, an exact tie goes to the later colour; if it
        // went down, a slightly smaller distance can lose. The result thus depends on the order of
        // the neighbours.
        const BigInt bound = fx(ea::binary_double(ea::round_significand(best, 24), -192));
        if (d < bound) {
          best = d;
          best_color = area.neighbors[k];
        }
      }
      it = chosen.emplace(reference, best_color).first;
    }
    result[i] = it->second;
  }
  for (std::size_t i = 0; i < area.pixels.size(); ++i) set_pixel(area.pixels[i], result[i]);
  // No comparison is needed to report a change, as every neighbour colour differs from the colour
  // of the area.
  return true;
}

// Breadth-first search for the pixels joined to start by their sides and equal to it in all four
// bytes. It also collects the distinct colours that touch the area. A start past the end gives two
// empty lists.
EditorComponent SegmentationEditor::component(std::uint64_t start) const {
  EditorComponent out;
  const std::uint64_t count = width_ * height_;
  if (start >= count) return out;
  const std::uint32_t value = pixel_at(start);
  std::vector<std::uint8_t> visited(count, 0);
  std::set<std::uint32_t> colors;
  visited[start] = 1;
  out.pixels.push_back(start);
  // Every q below is a neighbour inside the image, so it indexes the raster.
  const std::uint8_t* bytes = raster_.data();
  // Starts as the area's own colour, which cannot reach this comparison, so the first foreign
  // colour is always inserted.
  std::uint32_t last_color = value;
  const auto visit = [&](std::uint64_t q) {
    std::uint32_t v;
    std::memcpy(&v, bytes + q * 4, 4);
    if (v != value) {
      if (v != last_color) {  // runs of one neighbour colour are common along a border
        colors.insert(v);
        last_color = v;
      }
      return;
    }
    if (!visited[q]) {
      visited[q] = 1;
      out.pixels.push_back(q);
    }
  };
  // out.pixels serves as both queue and result. It grows inside the loop and may reallocate, so it
  // is walked by index and p is copied out.
  for (std::size_t head = 0; head < out.pixels.size(); ++head) {
    const std::uint64_t p = out.pixels[head];
    const std::uint64_t x = p % width_, y = p / width_;
    // Without the column tests the search would wrap between rows: at width 4, pixel 4 starts row
    // 1 and pixel 3 ends row 0.
    if (x > 0) visit(p - 1);
    if (x + 1 < width_) visit(p + 1);
    if (y > 0) visit(p - width_);
    if (y + 1 < height_) visit(p + width_);
  }
  // The set hands the colours over in ascending order, which gives execute_zap a fixed order for
  // close distances.
  out.neighbors.assign(colors.begin(), colors.end());
  return out;
}

std::expected<void, InputError> SegmentationEditor::apply_record(ToolRecord record, bool commit) {
  auto changed = execute(record);
  if (!changed) return std::unexpected(changed.error());
  // An edit that changes nothing is not recorded and leaves the redo list alone.
  if (commit && *changed) {
    undo_.push_back(std::move(record));
    redo_.clear();
    remember_replay(undo_.size());
  } else if (*changed) {
    raster_replayed_ = false;  // until the next replay drops the uncommitted paint
  }
  return {};
}

// Runs one complete edit from a request. Everything is checked before the raster is touched, and
// with commit set to false the paint shows in the snapshot without entering the history.
std::expected<EditorSnapshot, InputError> SegmentationEditor::apply(const Json& request) {
  clear_stroke();
  const Json* tool_value = json_read::find(request, "tool");
  const std::string tool = tool_value && tool_value->is_string() ? tool_value->get<std::string>() : std::string();
  std::int32_t code;
  if (tool == "fill")
    code = ToolRecord::kFill;
  else if (tool == "pencil")
    code = ToolRecord::kPencil;
  else if (tool == "zap")
    code = ToolRecord::kZap;
  else
    return pixel_input::fail("Edit tool must be fill, pencil or zap.");

  bool commit = true;
  if (const Json* c = json_read::find(request, "commit")) {
    if (!c->is_boolean()) return pixel_input::fail("Edit commit must be boolean.");
    commit = c->get<bool>();
  }

  std::vector<float> color;
  const Json* color_value = json_read::find(request, "color");
  if (color_value && !color_value->is_null()) {
    auto read = editor_input::read_color(*color_value);
    if (!read) return std::unexpected(read.error());
    color = std::move(*read);
  } else if (code == ToolRecord::kZap) {
    // Zap takes its colours from the neighbours, so a missing colour is allowed. This opaque black
    // only ends up in the record and its text.
    color = {0, 0, 0, 1};
  } else {
    return pixel_input::fail("Palette must contain four normalized BGRA channels per color.");
  }
  if (color.size() != 4) return pixel_input::fail("Edit color must contain four normalized BGRA channels.");
  const std::array<double, 4> argb = record_color({color[0], color[1], color[2], color[3]});

  ToolRecord record;
  if (code == ToolRecord::kPencil) {
    const Json* from = json_read::find(request, "from");
    const Json* to = json_read::find(request, "to");
    auto a = editor_input::read_editor_point(from ? *from : Json());
    auto b = editor_input::read_editor_point(to ? *to : Json());
    if (!a || !b) return pixel_input::fail("Pencil from and to must each contain two finite coordinates.");
    // pencil_pixels walks from the second point to the first, so this stroke is sampled from "to"
    // back to "from".
    record = ToolRecord::create(code, 0, 0, {a->x, a->y, b->x, b->y}, argb);
  } else {
    std::array<std::int32_t, 2> xy{};
    const char* keys[] = {"x", "y"};
    for (int i = 0; i < 2; ++i) {
      const Json* v = json_read::find(request, keys[i]);
      // NaN stands for a missing or non-numeric value, so the finite test below refuses it. 3.0
      // passes and 3.5 does not. The range test has to precede the cast, which is undefined for
      // values that do not fit.
      const double d = v && v->is_number() ? v->get<double>() : std::nan("");
      if (!std::isfinite(d) || std::trunc(d) != d || d < -2147483648.0 || d > 2147483647.0)
        return pixel_input::fail("Edit x and y must be signed int32 coordinates.");
      xy[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(d);
    }
    record = ToolRecord::create(code, xy[0], xy[1], {0, 0, 0, 0}, argb);
  }
  if (auto done = apply_record(std::move(record), commit); !done) return std::unexpected(done.error());
  return snapshot();
}

// Applies one gesture to the tool, the colour or the raster. The caller keeps pointer between
// calls; it holds the last pencil position, from which the next move draws.
std::expected<void, InputError> SegmentationEditor::apply_gesture(const Json& gesture,
                                                                  std::pair<double, double>& pointer) {
  auto read = editor_input::read_editor_gesture(gesture, kTools);
  if (!read) return std::unexpected(read.error());
  if (const auto* select = std::get_if<GestureSelect>(&*read)) {
    previous_tool_ = tool_;
    // Selecting the active tool again switches it off, back to pan. The tool left behind is
    // remembered so that the picker can return to it.
    tool_ = select->tool == tool_ ? std::string("pan") : select->tool;
    return {};
  }
  if (const auto* color = std::get_if<GestureColor>(&*read)) {
    color_ = color->bgra;
    return {};
  }
  const auto& pointer_gesture = std::get<GesturePointer>(*read);
  const double px = pointer_gesture.point.x, py = pointer_gesture.point.y;
  // Handled ahead of the button test, so a release that reports no held button can still pick. The
  // colour comes from the edited raster, and a release outside the image leaves the picker active.
  if (tool_ == "picker") {
    if (pointer_gesture.phase == PointerPhase::release && px >= 0 && px < static_cast<double>(width_) && py >= 0 &&
        py < static_cast<double>(height_)) {
      const std::uint64_t index = static_cast<std::uint64_t>(py) * width_ + static_cast<std::uint64_t>(px);
      for (std::size_t c = 0; c < 4; ++c) color_[c] = static_cast<float>(raster_.at(index * 4 + c)) / 255.0f;
      tool_ = previous_tool_;
    }
    return {};
  }
  if ((pointer_gesture.buttons & 1u) == 0) return {};
  // Saturated so that a far-away position stays outside the image.
  const std::int32_t x = saturating_cast<std::int32_t>(px);
  const std::int32_t y = saturating_cast<std::int32_t>(py);
  const std::array<double, 4> argb = record_color(color_);
  if (tool_ == "pencil") {
    std::array<double, 4> points;
    if (pointer_gesture.phase == PointerPhase::press) {
      pointer = {px, py};
      points = {px, py, px, py};
    } else if (pointer_gesture.phase == PointerPhase::move) {
      // The new position comes first and the old one second, so the stroke runs forward: from (2,
      // 3) to (5, 3) the points are 5, 3, 2, 3.
      points = {px, py, pointer.first, pointer.second};
    } else {
      return {};
    }
    if (auto done = apply_record(ToolRecord::create(ToolRecord::kPencil, x, y, points, argb), true); !done) return done;
    // Moves on even when nothing was painted. A segment with one end outside the image is dropped,
    // and drawing resumes with the next segment that lies wholly inside.
    pointer = {px, py};
    return {};
  }
  if ((tool_ == "fill" || tool_ == "zap") && pointer_gesture.phase == PointerPhase::press) {
    const std::int32_t code = tool_ == "fill" ? ToolRecord::kFill : ToolRecord::kZap;
    // Fill and zap read only x and y; the points are placeholders, though they do appear in the
    // record's text.
    return apply_record(ToolRecord::create(code, x, y, {-1, -1, -1, -1}, argb), true);
  }
  return {};
}

std::expected<EditorSnapshot, InputError> SegmentationEditor::gesture(const Json& gesture,
                                                                      std::pair<double, double>& pointer) {
  if (auto done = apply_gesture(gesture, pointer); !done) return std::unexpected(done.error());
  return snapshot();
}

std::expected<void, InputError> SegmentationEditor::enable_straight_colors() {
  if (straight_) return {};
  // Existing records were made against premultiplied pixels and would replay differently on
  // straight ones, so both lists must be empty.
  if (!undo_.empty() || !redo_.empty())
    return pixel_input::fail("Cannot change color representation after editing has begun.");
  const auto unpremultiply = [](std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
      const unsigned a = bytes[i + 3];
      for (std::size_t c = 0; c < 3; ++c) {
        // Division rounded to nearest: a channel of 64 at alpha 128 gives (16320 + 64) / 128 =
        // 128. The cap covers channels larger than their alpha.
        bytes[i + c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (bytes[i + c] * 255u + a / 2) / a));
      }
    }
  };
  unpremultiply(base_);
  unpremultiply(raster_);
  replays_.clear();
  // The paint colour is first reduced to 8 bits, so it goes through the same integer rounding as
  // the pixels.
  const unsigned a8 = unit_byte(color_[3]);
  if (a8 == 0) {
    color_ = {0, 0, 0, 0};
  } else {
    std::array<float, 4> straight{};
    for (std::size_t c = 0; c < 3; ++c) {
      const unsigned c8 = unit_byte(color_[c]);
      straight[c] = static_cast<float>(std::min(255u, (c8 * 255u + a8 / 2) / a8)) / 255.0f;
    }
    straight[3] = static_cast<float>(a8) / 255.0f;
    color_ = straight;
  }
  straight_ = true;
  return {};
}

void SegmentationEditor::end_editing() {
  tool_ = "pan";
  clear_stroke();
}

EditorSnapshot SegmentationEditor::snapshot() const {
  EditorSnapshot s;
  s.raster = raster_;
  s.undo = undo_;
  s.redo = redo_;
  // Only applied edits enter the history text; the redo list does not.
  s.history = join_history(undo_);
  s.tool = tool_;
  s.width = width_;
  s.height = height_;
  s.color = color_;
  s.background = background_;
  return s;
}

namespace {
// Memory the saved replay rasters may take together.
constexpr std::size_t kReplayBudgetBytes = std::size_t{64} << 20;
}  // namespace

// Saves the raster reached after the first count records, so that a later replay can start there.
// This is valid only while raster_ is exactly base_ plus those records, which raster_replayed_
// tracks.
void SegmentationEditor::remember_replay(std::size_t count) {
  if (!raster_replayed_ || count == 0 || count % replay_interval_ != 0) return;
  // Keeps the counts strictly rising; replay relies on the last entry being the latest.
  if (!replays_.empty() && replays_.back().first >= count) return;
  replays_.emplace_back(count, raster_);
  // A raster of 4,000,000 bytes allows 16 saved copies. At least two are allowed however large the
  // image is.
  const std::size_t limit = std::max<std::size_t>(2, kReplayBudgetBytes / std::max<std::size_t>(1, raster_.size()));
  if (replays_.size() > limit) {
    // Keep every other one and save half as often from now on.
    replay_interval_ *= 2;
    // If the interval goes from 4 to 8, the rasters for 4 and 12 go and the one for 8 stays.
    std::erase_if(replays_, [&](const auto& r) { return r.first % replay_interval_ != 0; });
  }
}

// A raster saved past count includes records that have left undo_. New edits may take their
// places, so it must not be used again.
void SegmentationEditor::forget_replays_after(std::size_t count) {
  std::erase_if(replays_, [&](const auto& r) { return r.first > count; });
}

// Rebuilds raster_ from undo_, starting at the latest saved raster: with 10 records and one saved
// at 8, only the last two run. On failure raster_ is left partly rebuilt, and the caller has to
// restore it.
std::expected<void, InputError> SegmentationEditor::replay() {
  forget_replays_after(undo_.size());
  std::size_t start = 0;
  if (!replays_.empty()) {
    start = replays_.back().first;
    raster_ = replays_.back().second;
  } else {
    raster_ = base_;
  }
  // Set before the loop because remember_replay saves nothing while it is false.
  raster_replayed_ = true;
  for (std::size_t i = start; i < undo_.size(); ++i) {
    auto done = execute(undo_[i]);
    if (!done) {
      raster_replayed_ = false;
      return std::unexpected(done.error());
    }
    remember_replay(i + 1);
  }
  return {};
}

namespace {

// The lists and the raster as they were before a history operation, put back
// when its replay or execution fails, so that a failure loses nothing.
struct HistoryGuard {
  // Nothing is restored automatically; restore_checkpoint moves these fields back itself.
  std::vector<ToolRecord> undo;
  std::vector<ToolRecord> redo;
  std::vector<std::uint8_t> raster;
  bool replayed;
};

}  // namespace

std::expected<EditorSnapshot, InputError> SegmentationEditor::undo_from(std::size_t first) {
  const auto moved = static_cast<std::ptrdiff_t>(undo_.size() - first);
  std::vector<std::uint8_t> saved_raster = raster_;
  const bool saved_replayed = raster_replayed_;
  // The records go to the front as one block, keeping their order: undo A B C with first = 1 and
  // redo D gives undo A and redo B C D.
  redo_.insert(redo_.begin(), std::make_move_iterator(undo_.begin() + static_cast<std::ptrdiff_t>(first)),
               std::make_move_iterator(undo_.end()));
  // Removes the moved-from records. This has to happen before replay, which executes whatever
  // undo_ holds.
  undo_.resize(first);
  if (auto done = replay(); !done) {
    // Put the records back where they were, and the raster with them.
    undo_.insert(undo_.end(), std::make_move_iterator(redo_.begin()), std::make_move_iterator(redo_.begin() + moved));
    redo_.erase(redo_.begin(), redo_.begin() + moved);
    raster_ = std::move(saved_raster);
    raster_replayed_ = saved_replayed;
    return std::unexpected(done.error());
  }
  return snapshot();
}

std::expected<EditorSnapshot, InputError> SegmentationEditor::undo() {
  if (undo_.empty()) return snapshot();
  return undo_from(undo_.size() - 1);
}

std::expected<EditorSnapshot, InputError> SegmentationEditor::redo() {
  if (redo_.empty()) return snapshot();
  std::vector<std::uint8_t> saved_raster = raster_;
  // Runs on the raster as it stands, without a replay. The record changes lists only after it
  // succeeds, so a failure needs just the raster put back.
  auto done = execute(redo_.front());
  if (!done) {
    raster_ = std::move(saved_raster);
    return std::unexpected(done.error());
  }
  undo_.push_back(std::move(redo_.front()));
  redo_.erase(redo_.begin());
  remember_replay(undo_.size());
  return snapshot();
}

std::expected<EditorSnapshot, InputError> SegmentationEditor::grouped_undo() {
  clear_stroke();
  if (undo_.empty()) return snapshot();
  // Steps back to the record that opened the group. With flags false, false, true, true it stops
  // at index 1, and three records are undone together.
  std::size_t first = undo_.size() - 1;
  while (first > 0 && undo_[first].continues_group) --first;
  return undo_from(first);
}

std::expected<EditorSnapshot, InputError> SegmentationEditor::grouped_redo() {
  clear_stroke();
  if (redo_.empty()) return snapshot();
  // The first record is taken whatever its flag; those after it join while they continue its
  // group.
  std::size_t n = 1;
  while (n < redo_.size() && redo_[n].continues_group) ++n;
  // One copy covers the whole group: if a later record fails, the earlier ones are taken back too.
  // The lists change only after all of them succeed.
  std::vector<std::uint8_t> saved_raster = raster_;
  for (std::size_t i = 0; i < n; ++i) {
    auto done = execute(redo_[i]);
    if (!done) {
      raster_ = std::move(saved_raster);
      return std::unexpected(done.error());
    }
  }
  undo_.insert(undo_.end(), std::make_move_iterator(redo_.begin()),
               std::make_move_iterator(redo_.begin() + static_cast<std::ptrdiff_t>(n)));
  redo_.erase(redo_.begin(), redo_.begin() + static_cast<std::ptrdiff_t>(n));
  remember_replay(undo_.size());
  return snapshot();
}

// Returns to the base raster but keeps every edit available for redo. No record is executed, so
// this cannot fail as a replay can.
std::expected<EditorSnapshot, InputError> SegmentationEditor::revert() {
  clear_stroke();
  raster_ = base_;
  raster_replayed_ = true;
  replays_.clear();
  std::vector<ToolRecord> all = std::move(undo_);
  // Applied records precede those already undone: undo A B and redo C become redo A B C.
  all.insert(all.end(), std::make_move_iterator(redo_.begin()), std::make_move_iterator(redo_.end()));
  redo_ = std::move(all);
  undo_.clear();
  return snapshot();
}

// Applies gestures in order and marks the records of one pencil stroke as a group for grouped_undo
// and grouped_redo. An error stops the batch, and the gestures before it stay applied.
std::expected<EditorSnapshot, InputError> SegmentationEditor::grouped_gestures(std::span<const Json> gestures,
                                                                               std::pair<double, double>& pointer) {
  for (const Json& g : gestures) {
    std::string phase;
    bool primary = false;
    if (g.is_object()) {
      if (const Json* p = json_read::find(g, "phase"); p && p->is_string()) phase = p->get<std::string>();
      // A JSON integer may be stored as signed or unsigned, so both are read. Malformed fields
      // only leave primary false here; apply_gesture does the checking.
      if (const Json* b = json_read::find(g, "buttons"); b && b->is_number_unsigned())
        primary = (b->get<std::uint64_t>() & 1u) != 0;
      else if (b && b->is_number_integer() && b->get<std::int64_t>() >= 0)
        primary = (b->get<std::int64_t>() & 1) != 0;
    }
    bool grouped = false;
    if (tool_ != "pencil" || !primary) {
      clear_stroke();
    } else if (phase == "move") {
      grouped = true;
      // A move without a press opens a stroke of its own.
      if (!stroke_active_) {
        stroke_active_ = true;
        stroke_started_ = false;
      }
    } else if (phase == "press") {
      stroke_active_ = true;
      stroke_started_ = false;
      grouped = true;
    } else {
      clear_stroke();
    }
    const std::size_t before = undo_.size();
    if (auto done = apply_gesture(g, pointer); !done) return std::unexpected(done.error());
    // A gesture that painted nothing adds no record, so the group opens with the first one that
    // did. A press and two moves that all paint get the flags false, true, true.
    if (grouped && undo_.size() > before) {
      undo_.back().continues_group = stroke_started_;
      stroke_started_ = true;
    }
  }
  return snapshot();
}

std::expected<EditorSnapshot, InputError> SegmentationEditor::grouped_gesture(const Json& gesture,
                                                                              std::pair<double, double>& pointer) {
  return grouped_gestures(std::span<const Json>(&gesture, 1), pointer);
}

EditorCheckpoint SegmentationEditor::history_checkpoint() const { return EditorCheckpoint{undo_, redo_}; }

std::expected<EditorSnapshot, InputError> SegmentationEditor::restore_checkpoint(const EditorCheckpoint& checkpoint) {
  clear_stroke();
  HistoryGuard saved{undo_, redo_, raster_, raster_replayed_};
  undo_ = checkpoint.undo;
  redo_ = checkpoint.redo;
  // These rasters belong to the records just replaced, so replay must start from base_.
  replays_.clear();
  if (auto done = replay(); !done) {
    replays_.clear();  // saved along the checkpoint's records, not the restored ones
    undo_ = std::move(saved.undo);
    redo_ = std::move(saved.redo);
    raster_ = std::move(saved.raster);
    raster_replayed_ = saved.replayed;
    return std::unexpected(done.error());
  }
  return snapshot();
}

// Compares only the texts of applied records; redo lists and group flags play no part. No
// checkpoint at all matches an empty undo list.
bool SegmentationEditor::matches_active_checkpoint(const std::optional<EditorCheckpoint>& checkpoint) const {
  if (!checkpoint) return undo_.empty();
  if (checkpoint->undo.size() != undo_.size()) return false;
  for (std::size_t i = 0; i < undo_.size(); ++i) {
    if (undo_[i].text != checkpoint->undo[i].text) return false;
  }
  return true;
}

}  // namespace quillory
