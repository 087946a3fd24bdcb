#pragma once
// The bundled sample image (data/make_sample.py) for the tests that take it
// through the pipeline: its bytes, the flat-artwork settings those tests
// segment it with, and the contour input a segmentation snapshot hands on.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/json_read.h"
#include "engine/decode/image_input.h"
#include "engine/document/document_controls.h"
#include "engine/document/image_document.h"
#include "engine/segment/segmentation_state.h"
#include "engine/smooth/contours.h"

namespace quillory::test_sample {

// The file's bytes; empty when it cannot be read.
inline std::vector<std::uint8_t> bytes() {
  std::ifstream in(QUILLORY_SAMPLE_IMAGE, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Flat artwork, high quality, flexible palette.
inline DocumentSettings flat_settings() {
  DocumentSettings s;
  s.category = 2;  // flat artwork
  s.quality = 0;
  s.palette_mode = 2;
  return s;
}

// The segmentation's labels, counts and palette as contour extraction takes
// them, on the aliased path. The snapshot must carry its label map.
inline ContourInput contour_input(const SegmentationSnapshot& seg) {
  ContourInput in;
  in.labels.assign(seg.labels->begin(), seg.labels->end());
  in.counts.assign(seg.counts.begin(), seg.counts.end());
  in.colors.assign(seg.color_indices.begin(), seg.color_indices.end());
  in.palette.assign(seg.palette.begin(), seg.palette.end());
  in.width = static_cast<double>(seg.width);
  in.height = static_cast<double>(seg.height);
  in.anti_alias = false;
  return in;
}

// The sample decoded, installed in a fresh document and segmented with the
// flat-artwork settings. `error` names the first step that failed (empty when
// all worked); tests assert on it before using the rest.
struct SegmentedSample {
  DecodedImage image;
  CoreSession session;
  ImageDocument doc = session.create_document();
  DocumentSettings settings = flat_settings();
  std::optional<SegmentationSnapshot> segmentation;
  std::string error;

  SegmentedSample() {
    auto decoded = image_input::decode_image(bytes());
    if (!decoded) {
      error = "decoding: " + decoded.error().message;
      return;
    }
    image = std::move(*decoded);
    if (auto set = doc.set_source(image.width, image.height, image.pixels, image.has_alpha, 0); !set) {
      error = "source: " + set.error().message;
      return;
    }
    auto run = doc.run_task("segmentation", settings.to_json());
    if (!run) {
      error = "segmentation: " + run.error().message;
      return;
    }
    if (!run->snapshot.segmentation || !run->snapshot.segmentation->labels) {
      error = "segmentation: no label map";
      return;
    }
    segmentation = run->snapshot.segmentation.take();
  }
};

}  // namespace quillory::test_sample
