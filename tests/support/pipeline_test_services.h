/*
 * Fills a PipelineServices with lambdas whose results follow from their arguments alone, so a test
 * can work out the expected values by hand. None of them returns an error or looks at its stop
 * token. Only palette analysis reaches outside its arguments: it logs to the caller's vector, held
 * as a raw pointer that must outlive the services, and it draws from the session's random
 * sequence.
 */
#pragma once
// Small stand-ins for the segmentation and palette services of the
// classification pass, shared by the pipeline and document tests.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/core/json_read.h"
#include "engine/document/image_pipeline.h"
#include "engine/document/session.h"

namespace quillory {

using image_pipeline::ClassifierSegmentResult;
using image_pipeline::ContrastMeasurement;
using image_pipeline::PaletteOutcome;
using image_pipeline::PipelineServices;

// Small stand-ins for the segmentation and palette modules.
inline PipelineServices test_services(std::vector<std::string>* calls = nullptr) {
  PipelineServices s;
  s.segment = [](const PreparedImage& working, const PreparedImage&, const Json&, const StopToken&) {
    // One region per distinct colour (enough for these flat test images).
    std::map<std::uint32_t, std::int32_t> ids;
    ClassifierSegmentResult r;
    for (std::size_t i = 0; i < working.pixels.size(); i += 4) {
      std::uint32_t key;
      // The four bytes serve only as an identity, so host byte order does not affect the labels,
      // which count up from 0 in order of first appearance.
      std::copy_n(&working.pixels[i], 4, reinterpret_cast<std::uint8_t*>(&key));
      auto [it, fresh] = ids.emplace(key, static_cast<std::int32_t>(ids.size()));
      // Counts and sums grow together, one slot and four slots per region, before the indexing
      // below relies on them.
      if (fresh) r.counts.push_back(0), r.sums.resize(r.sums.size() + 4);
      r.labels.push_back(it->second);
      ++r.counts[it->second];
      for (int c = 0; c < 4; ++c)
        r.sums[it->second * 4 + c] += image_classification::byte_to_unit(working.pixels[i + c]);
    }
    return std::expected<ClassifierSegmentResult, InputError>(r);
  };
  s.boundary_mask = [](std::uint64_t w, std::uint64_t h, std::span<const std::int32_t> labels) {
    std::vector<std::uint8_t> mask(w * h);
    // Each 2x2 block with mixed labels is marked whole. With two rows of 0 0 1, the block at x=0
    // is uniform and the one at x=1 is not, so columns 1 and 2 become 2. Writing y + 1 < h keeps a
    // zero height from wrapping around.
    for (std::uint64_t y = 0; y + 1 < h; ++y)
      for (std::uint64_t x = 0; x + 1 < w; ++x) {
        const std::int32_t a = labels[y * w + x];
        if (labels[y * w + x + 1] != a || labels[(y + 1) * w + x] != a || labels[(y + 1) * w + x + 1] != a)
          for (auto i : {y * w + x, y * w + x + 1, (y + 1) * w + x, (y + 1) * w + x + 1}) mask[i] = 2;
      }
    return std::expected<std::vector<std::uint8_t>, InputError>(mask);
  };
  s.contrast = [](std::uint64_t w, std::uint64_t h, std::span<const std::uint8_t>) {
    return std::expected<std::vector<std::uint8_t>, InputError>(std::vector<std::uint8_t>(w * h));
  };
  s.find_peaks = [](std::span<const double> hist, std::uint32_t, bool, std::span<const std::uint32_t>) {
    std::vector<std::uint32_t> bins;
    for (std::uint32_t b = 0; b < hist.size(); ++b)
      if (hist[b] > 0) bins.push_back(b);
    // Heaviest bins come first; the stable sort leaves equal weights in ascending bin order.
    std::stable_sort(bins.begin(), bins.end(), [&](auto a, auto b) { return hist[a] > hist[b]; });
    HistogramPeaks peaks;
    for (auto b : bins) {
      // A bin packs four bits per channel, lowest channel first, and each expands to the middle of
      // its 16-wide range: bin 0x21 gives 24, 40, 8, 8.
      for (int c = 0; c < 4; ++c) peaks.colors.push_back(static_cast<std::uint8_t>(((b >> (4 * c)) & 15) * 16 + 8));
      peaks.weights.push_back(hist[b]);
    }
    return peaks;
  };
  s.analyze_palette = [calls](CoreSession& session, const PreparedImage& working, const PaletteControls& controls,
                              std::optional<ContrastMeasurement> m, const StopToken&) {
    // An entry reads like "40x30 aa1 m40", or ends in "none" without a measurement.
    if (calls)
      calls->push_back(std::to_string(working.width) + "x" + std::to_string(working.height) + " aa" +
                       std::to_string(controls.anti_alias) + (m ? " m" + std::to_string(m->width) : " none"));
    // The value is dropped; the call is there to advance the session's sequence once per analysis.
    session.next_random();
    PaletteOutcome out;
    for (std::uint32_t k = 2; k <= 12; ++k) out.candidates.push_back({k, 0.5f * k, {}, {}});
    out.classification = {"test", controls.anti_alias ? 2 : 1, 3};
    return std::expected<PaletteOutcome, InputError>(out);
  };
  return s;
}

}  // namespace quillory
