#pragma once
// Windows Enhanced Metafile output: a header, the mapping mode and extents,
// then per region a brush (and with thin stroke a pen), a path of MOVETOEX,
// LINETO and POLYBEZIERTO records and a fill, and the end-of-file record.
// Record layouts and numbers are those of the published EMF format.
//
// One source pixel counts as one point (1/72 inch); the mapping mode is
// MM_HIMETRIC (0.01 mm, y upward). The header describes the reference device
// the picture was made on; its bounds are in that device's pixels.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "engine/output/output_channel.h"
#include "engine/output/vector_output.h"

namespace quillory::emf {

// The reference device: size in pixels, in millimetres and in thousandths of
// a millimetre; every value at least 1 for a usable device.
struct EmfDevice {
  std::array<std::int32_t, 2> pixels{};
  std::array<std::int32_t, 2> millimeters{};
  std::array<std::int32_t, 2> micrometers{};

  // The screen the front end reported, or the fixed default display when it
  // reported none (see platform::reference_display).
  static std::expected<EmfDevice, std::string> current_display();

  // The six values in the order of an output request.
  std::array<std::int32_t, 6> values() const;
  static EmfDevice from_values(const std::array<std::int32_t, 6>& values);
  bool operator==(const EmfDevice&) const = default;
};

// Writes the whole file against the request's reference device; a request
// without one is refused after its own validation.
VoidOutput serialize_emf(const OutputRequest& request, BinaryOutput& output);

// An in-memory byte channel: a write past the end first extends the bytes
// with zeros.
class ByteCollector : public BinaryOutput {
 public:
  VoidOutput write(std::span<const std::uint8_t> bytes, std::uint64_t offset) override;
  VoidOutput progress(std::int32_t) override { return {}; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// The file's bytes.
std::expected<std::vector<std::uint8_t>, VectorOutputError> export_emf(const OutputRequest& request);

}  // namespace quillory::emf
