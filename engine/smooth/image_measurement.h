#pragma once
// The image side of contour smoothing: a prepared BGRA image and the region
// polygons of a contour graph, measuring how well node positions explain the
// image through the energy kernel.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "engine/core/pixel_input.h"
#include "engine/smooth/contours.h"
#include "engine/smooth/image_measurement_kernel.h"

namespace quillory::image_measurement {

using image_measurement_kernel::ImageKernel;
using image_measurement_kernel::Measurement;

class ContourImageModel {
 public:
  // `initial` holds the region of every pixel, row-major. The model keeps
  // a copy of the pixels.
  static std::expected<ContourImageModel, InputError> create(double width, double height,
                                                             std::span<const std::uint8_t> bgra,
                                                             const Geometry& geometry,
                                                             std::span<const std::uint64_t> initial);
  // As create, but the model reads `bgra` in place at every evaluation,
  // so it must outlive the model: no copy of the image sits beside the
  // caller's.
  static std::expected<ContourImageModel, InputError> borrow(double width, double height,
                                                             std::span<const std::uint8_t> bgra,
                                                             const Geometry& geometry,
                                                             std::span<const std::uint64_t> initial);

  // A copy would read the pixels of the model it came from.
  ContourImageModel(const ContourImageModel&) = delete;
  ContourImageModel& operator=(const ContourImageModel&) = delete;
  ContourImageModel(ContourImageModel&&) = default;
  ContourImageModel& operator=(ContourImageModel&&) = default;

  // The kernel, after checking that `geometry` still has the model's regions.
  std::expected<std::reference_wrapper<ImageKernel>, InputError> read_kernel(const Geometry& geometry);

  // Energy, gradient and snapshot for node positions (x, y per node).
  std::expected<Measurement, InputError> evaluate(std::span<const double> positions);

  const ImageKernel& kernel() const { return kernel_; }
  // See ImageKernel::set_work_pool.
  void set_work_pool(std::shared_ptr<WorkPool> pool) { kernel_.set_work_pool(std::move(pool)); }

 private:
  static std::expected<ContourImageModel, InputError> make(double width, double height,
                                                           std::span<const std::uint8_t> bgra, const Geometry& geometry,
                                                           std::span<const std::uint64_t> initial, bool copied);
  ContourImageModel(std::vector<std::uint8_t> copy, ImageKernel kernel)
      : copy_(std::move(copy)), kernel_(std::move(kernel)) {}
  // The pixels the kernel reads when the model keeps its own (a moved
  // vector keeps its storage, so a moved model's kernel still reads them).
  std::vector<std::uint8_t> copy_;
  ImageKernel kernel_;
};

}  // namespace quillory::image_measurement
