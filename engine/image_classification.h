#pragma once
// The image classifier: 20 features measured on the working image and a fixed
// decision tree that names the image class and input quality.

#include <cstdint>
#include <span>
#include <vector>

namespace quillory::image_classification {

// Premultiplies B, G and R of every whole pixel by its alpha; bytes after the
// last whole pixel are copied as they are.
std::vector<std::uint8_t> premultiply_classifier_pixels(std::span<const std::uint8_t> bytes);

}  // namespace quillory::image_classification
