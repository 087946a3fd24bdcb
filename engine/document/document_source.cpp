// Installing, shrinking and preparing the document's source image.

#include <array>
#include <cmath>
#include <new>

#include "engine/classify/image_preparation.h"
#include "engine/classify/image_resize.h"
#include "engine/core/broken_invariant.h"
#include "engine/document/image_document.h"
#include "engine/document/parameter_entries.h"

namespace quillory {

using document_parameters::u32_entry;

// Whatever can be refused is checked before reset(), so a bad image or shadow value leaves the
// current document as it was. Past reset() the old image is gone, and a failed allocation ends in
// an empty document instead.
std::expected<void, InputError> ImageDocument::set_source(std::uint64_t width, std::uint64_t height,
                                                          std::span<const std::uint8_t> pixels, bool has_alpha,
                                                          double shadow_control) {
  std::expected<PreparedImage, InputError> prepared = std::unexpected(InputError{});
  try {
    prepared = image_pipeline::prepare_decoded_source(width, height, pixels, has_alpha, 0, 0, threads_);
  } catch (const std::bad_alloc&) {
    // The document is untouched: the image it held before stays.
    return std::unexpected(out_of_memory_error());
  }
  if (!prepared) return std::unexpected(prepared.error());
  // The range test makes the cast to int32 below well defined, and the truncation test refuses
  // fractions: 2.0 passes, 2.5 and 2147483648.0 do not. NaN and infinities fail the first test.
  if (!std::isfinite(shadow_control) || shadow_control != std::trunc(shadow_control) ||
      shadow_control < -2147483648.0 || shadow_control > 2147483647.0)
    return pixel_input::fail("Document source shadowControl must be an explicit signed int32 integer.");
  reset();
  try {
    install_source(std::move(*prepared), static_cast<std::int32_t>(shadow_control));
  } catch (const std::bad_alloc&) {
    // Half an installation is no source: the document is left empty.
    reset();
    return std::unexpected(out_of_memory_error());
  }
  return {};
}

void ImageDocument::install_source(PreparedImage prepared, std::int32_t shadow_control) {
  // Copied first and moved second, since both fields start as the same image. prepare_source()
  // later replaces source, while original stays as the input for each new preparation.
  snapshot_.source = prepared;
  snapshot_.original = std::move(prepared);
  shadow_control_ = shadow_control;
  snapshot_.parameters["shadowControl"] = shadow_control;
}

bool ImageDocument::shrink_source() {
  auto reduced = image_resize::shrink_source_image(snapshot_.original, threads_);
  if (!reduced) return false;
  check_invariant(shadow_control_.has_value(), "loaded source has shadow control");
  // Taken before reset(), because it may have to scan the full-size pixels. Written back after the
  // installation, it keeps later calls from classifying the reduced pixels, whose alpha can differ
  // after resampling.
  const std::uint8_t alpha_type = source_alpha_type();
  const std::int32_t shadow = *shadow_control_;
  reset();
  install_source(std::move(*reduced), shadow);
  source_alpha_type_ = alpha_type;
  return true;
}

// Scans the alpha byte of the four-byte pixels once and keeps the answer: 0 when all are 255, 1
// when some are 0 and the rest 255, 2 as soon as one lies between. Alphas 255, 0, 128 set 1 and
// then stop at 2.
std::uint8_t ImageDocument::source_alpha_type() {
  if (source_alpha_type_) return *source_alpha_type_;
  std::uint8_t answer = 0;
  const auto& px = snapshot_.original.pixels;
  for (std::size_t i = 3; i < px.size(); i += 4) {
    if (px[i] != 0 && px[i] != 255) {
      answer = 2;
      break;
    }
    if (px[i] == 0) answer = 1;
  }
  source_alpha_type_ = answer;
  return answer;
}

std::expected<void, InputError> ImageDocument::prepare_source(const DocumentSettings& settings) {
  const PreparedImage& original = snapshot_.original;
  const bool composite = settings.background_mode == 1 || settings.background_mode == 2;
  const std::array<double, 4> background = {settings.background[0], settings.background[1], settings.background[2],
                                            settings.background[3]};
  // Without compositing the source starts as the original itself (shared pixels).
  PreparedImage image = composite ? image_preparation::composite_source_image(original.width, original.height,
                                                                              original.pixels, true, background)
                                  : original;
  // Both entries come from the stored parameters, not from the settings argument, so they must be
  // in place before this call.
  const std::uint32_t mode = u32_entry(snapshot_.parameters, "Preprocessor::filter_type");
  const std::uint32_t amount = u32_entry(snapshot_.parameters, "Preprocessor::reduce_noise_order");
  auto filtered = image_preparation::filter_prepared_image(std::move(image), mode, amount, threads_);
  if (!filtered) return std::unexpected(filtered.error());
  // Assigned only after the filter succeeded, so a failure keeps the previous source. Starting
  // from original each time keeps filters and backgrounds from piling up over repeated runs.
  snapshot_.source = std::move(*filtered);
  snapshot_.processed = mode != 0;
  return {};
}

void ImageDocument::cancel_load() {
  snapshot_.settings.palette.clear();
  // Held across reset() so that the document keeps the status it had before the cancel.
  const std::uint32_t status = snapshot_.status;
  reset();
  snapshot_.status = status;
}

}  // namespace quillory
