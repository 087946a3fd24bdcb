/*
 * Turns validated vector regions into a metafile held as a stream of little-endian records.
 * serialize_emf checks the request, then EmfWriter puts out a placeholder header and the mapping
 * records, and the geometry walk calls the writer back for groups, shapes, lines and curves. Each
 * point is converted twice: the logical value goes into the record, the device pixel widens the
 * bounds. Record count, handle count, byte count and picture bounds grow along the way and are
 * known only at the end, so finish writes the real header over the placeholder. The output must
 * therefore accept a second write at offset 0.
 */
#include "engine/output/formats/emf.h"

#include <algorithm>
#include <limits>

#include "engine/core/platform.h"
#include "engine/output/formats/emf_coordinates.h"

namespace quillory::emf {

namespace {

// Record types of the EMF format.
constexpr std::uint32_t kEmrHeader = 1;
constexpr std::uint32_t kEmrPolyBezierTo = 5;
constexpr std::uint32_t kEmrSetWindowExtEx = 9;
constexpr std::uint32_t kEmrSetViewportExtEx = 11;
constexpr std::uint32_t kEmrEof = 14;
constexpr std::uint32_t kEmrSetMapMode = 17;
constexpr std::uint32_t kEmrMoveToEx = 27;
constexpr std::uint32_t kEmrSelectObject = 37;
constexpr std::uint32_t kEmrCreatePen = 38;
constexpr std::uint32_t kEmrCreateBrushIndirect = 39;
constexpr std::uint32_t kEmrLineTo = 54;
constexpr std::uint32_t kEmrBeginPath = 59;
constexpr std::uint32_t kEmrEndPath = 60;
constexpr std::uint32_t kEmrFillPath = 62;
constexpr std::uint32_t kEmrStrokeAndFillPath = 63;
constexpr std::uint32_t kEmrGdiComment = 70;
constexpr std::uint32_t kEmrPolyBezierTo16 = 88;

constexpr std::uint32_t kMmHimetric = 3;
constexpr std::uint32_t kPsSolid = 0;
constexpr std::uint32_t kBsSolid = 0;
// Stock object NULL_PEN: the high bit marks a stock object.
constexpr std::uint32_t kNullPen = 0x80000008;
// "GDIC" and the public comment kinds that bracket a group.
constexpr std::uint32_t kGdiCommentIdentifier = 0x43494447;
constexpr std::uint32_t kBeginGroup = 2;
constexpr std::uint32_t kEndGroup = 3;

constexpr std::uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr std::uint32_t kEmfVersion = 0x10000;
// 108 bytes of fixed fields plus 64 two-byte description units. The placeholder and the final
// header share this size, so the second replaces the first exactly.
constexpr std::size_t kHeaderBytes = 236;
// The description fills the header's last 128 bytes.
constexpr std::uint32_t kDescriptionUnits = 64;
constexpr std::uint32_t kDescriptionOffset = 108;

// Records wait here and reach the output in writes of at most this size.
constexpr std::size_t kBufferBytes = 16384;

// Handle 0 stands for the metafile itself; the handle table counts it.
constexpr std::uint32_t kFirstHandle = 1;
// The header stores the handle count in 16 bits.
constexpr std::uint32_t kHandleLimit = 65536;

// The fills are opaque: fainter shapes are left out by the walk rather than
// drawn as solid ones.
constexpr std::uint8_t kMinAlpha = 51;

// Bounds that contain nothing: the right and bottom lie before the left and
// top. The curve records carry them too, as a reader works bounds out itself.
constexpr std::array<std::int32_t, 4> kEmptyBounds{0, 0, -1, -1};

// Keeps the two's complement bits of a negative coordinate: -1 becomes 0xFFFFFFFF.
std::uint32_t word(std::int32_t v) { return static_cast<std::uint32_t>(v); }

// Lowest byte first, whatever the byte order of the host.
void put_u32(std::uint8_t* at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) at[k] = static_cast<std::uint8_t>(v >> (8 * k));
}

void put_u16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

// Red goes into the low byte, the reverse of the array's order, and alpha is dropped: blue 0x10,
// green 0x20, red 0x30 give 0x00102030.
std::uint32_t colorref(const Bgra& bgra) {
  return std::uint32_t{bgra[2]} | (std::uint32_t{bgra[1]} << 8) | (std::uint32_t{bgra[0]} << 16);
}

// An inclusive box. While `set` is false the box holds the empty bounds, which must not be mixed
// with real points, so the first point replaces them.
struct Bounds {
  bool set = false;
  std::array<std::int32_t, 4> box = kEmptyBounds;  // left, top, right, bottom

  void add(std::int32_t x, std::int32_t y) {
    if (!set) {
      box = {x, y, x, y};
      set = true;
      return;
    }
    box[0] = std::min(box[0], x);
    box[1] = std::min(box[1], y);
    box[2] = std::max(box[2], x);
    box[3] = std::max(box[3], y);
  }

  // Merging two opposite corners is enough to cover the other box. An empty one is skipped, or its
  // 0 and -1 corners would count as points.
  void add(const Bounds& other) {
    if (!other.set) return;
    add(other.box[0], other.box[1]);
    add(other.box[2], other.box[3]);
  }
};

// The array starts zeroed, so fields not written here, such as the two bytes after the handle
// count, stay 0.
std::array<std::uint8_t, kHeaderBytes> header_bytes(const EmfDevice& device, const std::array<std::int32_t, 4>& bounds,
                                                    const std::array<std::int32_t, 4>& frame, std::uint32_t file_size,
                                                    std::uint32_t records, std::uint16_t handles) {
  std::array<std::uint8_t, kHeaderBytes> h{};
  put_u32(&h[0], kEmrHeader);
  put_u32(&h[4], kHeaderBytes);
  for (int k = 0; k < 4; ++k) put_u32(&h[8 + 4 * k], word(bounds[static_cast<std::size_t>(k)]));
  for (int k = 0; k < 4; ++k) put_u32(&h[24 + 4 * k], word(frame[static_cast<std::size_t>(k)]));
  put_u32(&h[40], kEmfSignature);
  put_u32(&h[44], kEmfVersion);
  put_u32(&h[48], file_size);
  put_u32(&h[52], records);
  put_u16(&h[56], handles);
  put_u32(&h[60], kDescriptionUnits);
  put_u32(&h[64], kDescriptionOffset);
  put_u32(&h[68], 0);  // palette entries
  put_u32(&h[72], word(device.pixels[0]));
  put_u32(&h[76], word(device.pixels[1]));
  put_u32(&h[80], word(device.millimeters[0]));
  put_u32(&h[84], word(device.millimeters[1]));
  // 88..99: no pixel format, no OpenGL records.
  put_u32(&h[100], word(device.micrometers[0]));
  put_u32(&h[104], word(device.micrometers[1]));
  // The application name and the picture name, each ended by a NUL unit.
  constexpr std::string_view kDescription("Quillory\0Quillory\0", 18);
  // The explicit length of 18 keeps the embedded NULs, where a plain literal would end at the
  // first. Each character fills one 16-bit unit, and the remaining 46 units stay 0.
  for (std::size_t k = 0; k < kDescription.size(); ++k) {
    put_u16(&h[kDescriptionOffset + 2 * k], static_cast<std::uint16_t>(kDescription[k]));
  }
  return h;
}

bool fits_16(std::int32_t v) { return v >= -32768 && v <= 32767; }

// Calls must come in this order: put_placeholder_header, the setup records, the shapes, then
// finish once. The output is held by reference and has to outlive the writer.
class EmfWriter : public VectorWriter {
 public:
  EmfWriter(BinaryOutput& output, const EmfDevice& device, std::int32_t source_height, std::int32_t width_extent,
            std::int32_t height_extent, bool thin_stroke)
      : output_(output),
        device_(device),
        mapper_(device.pixels, device.millimeters),
        source_height_(source_height),
        extents_{width_extent, height_extent},
        thin_stroke_(thin_stroke) {
    buffer_.reserve(kBufferBytes);
  }

  std::uint8_t min_alpha() const override { return kMinAlpha; }

  // Reserves the first 236 bytes. It goes through append rather than record because record_count_
  // already starts at 1 for the header.
  VoidOutput put_placeholder_header() {
    const auto header = header_bytes(device_, kEmptyBounds, kEmptyBounds, 0, 0, 1);
    return append(header);
  }

  // Writes type, total size in bytes and the parameters. The 64-byte scratch array holds at most
  // 14 parameters; the longest record sent here, the 32-bit curve, has 11 and takes 8 + 44 = 52
  // bytes.
  VoidOutput record(std::uint32_t type, std::initializer_list<std::uint32_t> words) {
    std::array<std::uint8_t, 64> bytes{};
    const std::size_t size = 8 + 4 * words.size();
    put_u32(&bytes[0], type);
    put_u32(&bytes[4], static_cast<std::uint32_t>(size));
    std::size_t at = 8;
    for (std::uint32_t w : words) {
      put_u32(&bytes[at], w);
      at += 4;
    }
    ++record_count_;
    return append(std::span<const std::uint8_t>(bytes.data(), size));
  }

  // Raw bytes, flushed first when they do not fit behind the buffer's content.
  VoidOutput append(std::span<const std::uint8_t> bytes) {
    if (buffer_.size() + bytes.size() > kBufferBytes) {
      if (auto r = flush(); !r) return r;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
  }

  // flushed_ is the file offset of the buffer's first byte, so it moves on only after a successful
  // write. Writes made here are consecutive.
  VoidOutput flush() {
    if (buffer_.empty()) return {};
    if (auto r = output_.write(buffer_, flushed_); !r) return r;
    flushed_ += buffer_.size();
    buffer_.clear();
    return {};
  }

  // 28 counts the data bytes after the size word: identifier, kind, four rectangle values and a
  // description length of 0, seven words in all. The rectangle spans the whole picture, not the
  // group.
  VoidOutput begin_group(const Bgra&) override {
    return record(kEmrGdiComment,
                  {28, kGdiCommentIdentifier, kBeginGroup, 0, 0, word(extents_[0]), word(extents_[1]), 0});
  }

  VoidOutput end_group(const Bgra&) override { return record(kEmrGdiComment, {8, kGdiCommentIdentifier, kEndGroup}); }

  VoidOutput begin_shape(const Bgra& bgra, bool) override {
    // Pens and brushes are never deleted, so every shape takes its handles
    // for good; refusing here, before the shape's first record, means a file
    // that cannot be written stops without writing more.
    const std::uint32_t needed = thin_stroke_ ? 2 : 1;
    // The count after this shape must stay at or below 65535 to fit the header. With a pen and a
    // brush, a count of 65533 still passes (65535), while 65534 is refused (65536).
    if (handle_count_ + needed >= kHandleLimit) return output_fail("EMF needs fewer than 65535 drawing objects.");
    const std::uint32_t colour = colorref(bgra);
    if (thin_stroke_) {
      // The count before the increment is the new object's index. It must match the order of
      // creation, as later records refer to objects by it.
      const std::uint32_t pen = handle_count_++;
      if (auto r = record(kEmrCreatePen, {pen, kPsSolid, 0, 0, colour}); !r) return r;
      if (auto r = record(kEmrSelectObject, {pen}); !r) return r;
    } else if (auto r = record(kEmrSelectObject, {kNullPen}); !r) {
      return r;
    }
    const std::uint32_t brush = handle_count_++;
    if (auto r = record(kEmrCreateBrushIndirect, {brush, kBsSolid, colour, 0}); !r) return r;
    if (auto r = record(kEmrSelectObject, {brush}); !r) return r;
    // Starts the bounds afresh for this shape; logical() fills them and end_shape reads them.
    shape_bounds_ = Bounds{};
    return fixed_record(kEmrBeginPath);
  }

  // With kStartNone the `from` point is not used: the line continues from the current position
  // left by the record before it.
  VoidOutput line(const FitNode& from, const FitNode& to, std::uint8_t start) override {
    if (auto r = move_to(from.x, from.y, start); !r) return r;
    auto point = logical(to.x, to.y);
    if (!point) return std::unexpected(point.error());
    return record(kEmrLineTo, {word(point->first), word(point->second)});
  }

  // `p` holds four x, y pairs: the start, two control points and the end. Only the last three go
  // into the curve record, since the start is the current position.
  VoidOutput cubic(const std::array<double, 8>& p, std::uint8_t start, bool) override {
    if (auto r = move_to(p[0], p[1], start); !r) return r;
    std::array<std::int32_t, 6> values{};
    for (std::size_t k = 0; k < 3; ++k) {
      auto point = logical(p[2 + 2 * k], p[3 + 2 * k]);
      if (!point) return std::unexpected(point.error());
      values[2 * k] = point->first;
      values[2 * k + 1] = point->second;
    }
    // The short form takes 28 + 6 * 2 = 40 bytes instead of 52. All six values must fit: a single
    // 32768 sends the whole curve to the 32-bit record.
    if (std::all_of(values.begin(), values.end(), fits_16)) {
      std::array<std::uint8_t, 40> bytes{};
      put_u32(&bytes[0], kEmrPolyBezierTo16);
      put_u32(&bytes[4], 40);
      for (std::size_t k = 0; k < 4; ++k) put_u32(&bytes[8 + 4 * k], word(kEmptyBounds[k]));
      put_u32(&bytes[24], 3);
      for (std::size_t k = 0; k < 6; ++k) put_u16(&bytes[28 + 2 * k], static_cast<std::uint16_t>(values[k]));
      // This record is packed by hand and bypasses record(), so it has to be counted here, or the
      // header's total would be too low.
      ++record_count_;
      return append(bytes);
    }
    return record(kEmrPolyBezierTo, {word(kEmptyBounds[0]), word(kEmptyBounds[1]), word(kEmptyBounds[2]),
                                     word(kEmptyBounds[3]), 3, word(values[0]), word(values[1]), word(values[2]),
                                     word(values[3]), word(values[4]), word(values[5])});
  }

  VoidOutput progress(std::int32_t percent) override { return output_.progress(percent); }

  // The path must be closed off before it can be painted. A shape without points writes the empty
  // bounds and leaves the picture bounds as they were.
  VoidOutput end_shape(const Bgra&, bool) override {
    if (auto r = fixed_record(kEmrEndPath); !r) return r;
    const auto& b = shape_bounds_.box;
    picture_bounds_.add(shape_bounds_);
    return record(thin_stroke_ ? kEmrStrokeAndFillPath : kEmrFillPath,
                  {word(b[0]), word(b[1]), word(b[2]), word(b[3])});
  }

  VoidOutput finish() {
    // No palette entries, and the record's own size, 8 + 12 = 20, repeated as its last word. It
    // must come before the file size and record count are taken, as both include it.
    if (auto r = record(kEmrEof, {0, 16, 20}); !r) return r;
    const std::array<std::int32_t, 4> bounds = picture_bounds_.set ? picture_bounds_.box : kEmptyBounds;
    auto frame = mapper_.frame(bounds);
    if (!frame) return std::unexpected(frame.error());
    std::array<std::int32_t, 4> frame_values{};
    // The narrowing loses nothing: frame() returns only values within the int32 range.
    for (std::size_t k = 0; k < 4; ++k) frame_values[k] = static_cast<std::int32_t>(frame->at(k));
    // Bytes already written plus those still waiting in the buffer.
    const std::uint64_t file_size = flushed_ + buffer_.size();
    const auto header = header_bytes(device_, bounds, frame_values, static_cast<std::uint32_t>(file_size),
                                     record_count_, static_cast<std::uint16_t>(handle_count_));
    // The buffer has to go out first. In a small file it still holds the placeholder, which would
    // otherwise overwrite the real header.
    if (auto r = flush(); !r) return r;
    return output_.write(header, 0);
  }

 private:
  // The 8-byte records without parameters.
  VoidOutput fixed_record(std::uint32_t type) { return record(type, {}); }

  // The logical point; its device point widens the shape's bounds.
  std::expected<std::pair<std::int32_t, std::int32_t>, VectorOutputError> logical(double x, double y) {
    // Curve control points pass through here too, so the bounds can be larger than the curve but
    // never cut it off.
    const auto point = vector_output::transform_emf_point(source_height_, x, y);
    auto device = mapper_.point(point.first, point.second);
    if (!device) return std::unexpected(device.error());
    // The mapper limits points to 28.4 fixed-point range, so whole pixels stay near 134 million at
    // most and fit 32 bits.
    shape_bounds_.add(static_cast<std::int32_t>(device->first), static_cast<std::int32_t>(device->second));
    return point;
  }

  VoidOutput move_to(double x, double y, std::uint8_t start) {
    if (start == kStartNone) return {};
    auto point = logical(x, y);
    if (!point) return std::unexpected(point.error());
    return record(kEmrMoveToEx, {word(point->first), word(point->second)});
  }

  BinaryOutput& output_;
  EmfDevice device_;
  vector_output::EmfDeviceMapper mapper_;
  std::int32_t source_height_;
  std::array<std::int32_t, 2> extents_;
  bool thin_stroke_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t flushed_ = 0;
  std::uint32_t record_count_ = 1;  // the header
  // Both the next free index and the table size for the header, because slot 0 is counted.
  std::uint32_t handle_count_ = kFirstHandle;
  Bounds shape_bounds_;
  Bounds picture_bounds_;
};

}  // namespace

std::array<std::int32_t, 6> EmfDevice::values() const {
  return {pixels[0], pixels[1], millimeters[0], millimeters[1], micrometers[0], micrometers[1]};
}

// The inverse of values(); the two must keep the same order.
EmfDevice EmfDevice::from_values(const std::array<std::int32_t, 6>& v) {
  return EmfDevice{{v[0], v[1]}, {v[2], v[3]}, {v[4], v[5]}};
}

std::expected<EmfDevice, std::string> EmfDevice::current_display() {
  auto display = platform::reference_display();
  if (!display) return std::unexpected("Cannot acquire the EMF reference display: " + display.error());
  const platform::DisplayMetrics& d = *display;
  if (d.width_pixels < 1 || d.height_pixels < 1 || d.width_millimeters < 1 || d.height_millimeters < 1) {
    return std::unexpected(
        std::string("The display did not report positive pixel and physical dimensions for EMF export."));
  }
  constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
  // Multiplied in 64 bits so that the range check comes before the narrowing: 2147483 mm still
  // fits as micrometres, 2147484 mm does not.
  const std::int64_t width_um = std::int64_t{d.width_millimeters} * 1000;
  const std::int64_t height_um = std::int64_t{d.height_millimeters} * 1000;
  if (width_um > kInt32Max || height_um > kInt32Max) {
    return std::unexpected(std::string("The display dimensions exceed the EMF int32 range."));
  }
  return EmfDevice{{d.width_pixels, d.height_pixels},
                   {d.width_millimeters, d.height_millimeters},
                   {static_cast<std::int32_t>(width_um), static_cast<std::int32_t>(height_um)}};
}

// Both checks run before the first write, so a refused request puts nothing into the output. A
// failure later on can leave a partial file with the placeholder header.
VoidOutput serialize_emf(const OutputRequest& request, BinaryOutput& output) {
  auto validated = vector_output::read_vector_output(request, "EMF");
  if (!validated) return std::unexpected(validated.error());
  const auto& values = request.reference_device;
  if (!values || std::any_of(values->begin(), values->end(), [](std::int32_t v) { return v < 1; })) {
    return output_fail(
        "EMF referenceDevice needs pixels, millimeters and micrometers pairs of positive int32 integers.");
  }
  const EmfDevice device = EmfDevice::from_values(*values);
  // The picture's extent in 0.01 mm, one source pixel being one point.
  const std::int32_t width = vector_output::emf_logical_units(validated->source_width);
  const std::int32_t height = vector_output::emf_logical_units(validated->source_height);
  EmfWriter writer(output, device, validated->source_height, width, height, validated->thin_stroke != 0);
  if (auto r = writer.put_placeholder_header(); !r) return r;
  if (auto r = writer.record(kEmrSetMapMode, {kMmHimetric}); !r) return r;
  // Window and viewport get the same numbers, which makes the ratio between them one.
  if (auto r = writer.record(kEmrSetWindowExtEx, {word(width), word(height)}); !r) return r;
  if (auto r = writer.record(kEmrSetViewportExtEx, {word(width), word(height)}); !r) return r;
  if (auto r = vector_output::walk_vector_output(*request.geometry, *validated, writer); !r) return r;
  return writer.finish();
}

// Bytes past the written range are kept, so rewriting the 236-byte header at offset 0 does not
// shorten the file.
VoidOutput ByteCollector::write(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  const std::uint64_t end = offset + bytes.size();
  if (bytes_.size() < end) bytes_.resize(end, 0);
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
  return {};
}

std::expected<std::vector<std::uint8_t>, VectorOutputError> export_emf(const OutputRequest& request) {
  ByteCollector collector;
  if (auto r = serialize_emf(request, collector); !r) return std::unexpected(r.error());
  return collector.take();
}

}  // namespace quillory::emf
