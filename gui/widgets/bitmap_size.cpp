#include "gui/widgets/bitmap_size.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <utility>

#include "engine/core/numeric.h"

namespace quillory::gui {

namespace {

constexpr const char* kCommitArguments = "Commit a numeric scale or signed integer width/height.";
constexpr const char* kCannotSettle =
    "Bitmap dimensions cannot settle within 1 to 10000 pixels. Use the CLI bitmap scale option for this aspect "
    "ratio.";
constexpr const char* kStepArguments = "Choose a width or height and step direction -1 or 1.";

enum Side : int { kWidth = 0, kHeight = 1 };

struct Fitted {
  std::int32_t value = 1;
  bool clamped = false;
};

// A source length times the scale, rounded to a whole pixel count within the
// side's limits; anything that is not a usable number counts as clamped to 1.
Fitted fit(double x) {
  const double r = x + 0.5;
  if (!std::isfinite(r) || !(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return {1, true};
  const std::int64_t t = saturating_cast<std::int64_t>(r);
  if (t < BitmapSize::kMinimumSide) return {BitmapSize::kMinimumSide, true};
  if (t > BitmapSize::kMaximumSide) return {BitmapSize::kMaximumSide, true};
  return {static_cast<std::int32_t>(t), false};
}

std::int32_t& side_of(PixelSize& size, int side) { return side == kWidth ? size.width : size.height; }

// Settles one entry of `size` and gives the scale it settled at. A clamped
// side becomes the fixed side of the next round; a (side, size) pair seen
// twice means the aspect ratio cannot fit the limits on both sides.
std::expected<double, std::string> settle(BitmapSize& size, std::size_t entry, std::optional<int> given_side,
                                          double given_scale) {
  PixelSize& target = size.entries[entry];
  std::set<std::pair<int, std::int32_t>> visited;
  std::optional<int> fixed = given_side;
  if (!fixed) {
    size.scale = given_scale;
    const Fitted width = fit(static_cast<double>(size.source.width) * given_scale);
    target.width = width.value;
    if (width.clamped) {
      fixed = kWidth;
    } else {
      const Fitted height = fit(static_cast<double>(size.source.height) * given_scale);
      target.height = height.value;
      if (!height.clamped) return size.scale;
      fixed = kHeight;
    }
    visited.emplace(*fixed, side_of(target, *fixed));
  }
  while (true) {
    const int other = 1 - *fixed;
    size.scale = static_cast<double>(side_of(target, *fixed)) / static_cast<double>(side_of(size.source, *fixed));
    const Fitted fitted = fit(static_cast<double>(side_of(size.source, other)) * size.scale);
    side_of(target, other) = fitted.value;
    if (!fitted.clamped) return size.scale;
    if (!visited.emplace(other, fitted.value).second) return std::unexpected(kCannotSettle);
    fixed = other;
  }
}

}  // namespace

std::expected<BitmapSize, std::string> BitmapSize::create(double scale) {
  BitmapSize size;
  if (auto first = size.commit(0, 2, scale); !first) return std::unexpected(std::move(first.error()));
  if (auto second = size.commit(1, 2, scale); !second) return std::unexpected(std::move(second.error()));
  return size;
}

std::expected<void, std::string> BitmapSize::source_changed(std::int64_t width, std::int64_t height) {
  constexpr std::int64_t kLargest = std::numeric_limits<std::int32_t>::max();
  if (width < 1 || width > kLargest) return std::unexpected("Bitmap width must be a positive signed integer.");
  if (height < 1 || height > kLargest) return std::unexpected("Bitmap height must be a positive signed integer.");
  BitmapSize copy = *this;
  copy.source = {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
  if (auto first = copy.commit(0, 2, copy.scale); !first) return first;
  if (auto second = copy.commit(1, 2, copy.scale); !second) return second;
  *this = copy;
  return {};
}

std::expected<void, std::string> BitmapSize::commit(std::int64_t entry, std::int64_t which, double value) {
  if (entry < 0 || entry > 1 || which < 0 || which > 2) return std::unexpected(kCommitArguments);
  BitmapSize copy = *this;
  const auto index = static_cast<std::size_t>(entry);
  std::optional<int> side;
  if (which == 2) {
    // A scale that is not a positive number has no size to settle at: NaN
    // would quietly end at 1 x 2 pixels, a negative scale at 1 x 1.
    if (!std::isfinite(value) || !(value > 0.0)) return std::unexpected(kCommitArguments);
  } else {
    if (!std::isfinite(value) || value != std::trunc(value) || value < -2147483648.0 || value > 2147483647.0) {
      return std::unexpected(kCommitArguments);
    }
    side = static_cast<int>(which);
    side_of(copy.entries[index], *side) =
        static_cast<std::int32_t>(std::clamp(value, double{kMinimumSide}, double{kMaximumSide}));
  }
  auto settled = settle(copy, index, side, value);
  if (!settled) return std::unexpected(std::move(settled.error()));
  copy.scales[index] = *settled;
  *this = copy;
  return {};
}

std::expected<void, std::string> BitmapSize::step(std::int64_t entry, std::int64_t side, std::int64_t direction,
                                                  bool large) {
  if (entry < 0 || entry > 1 || side < 0 || side > 1 || (direction != -1 && direction != 1)) {
    return std::unexpected(kStepArguments);
  }
  const std::int64_t step = large ? 25 : 5;
  const std::int64_t current = side_of(entries[static_cast<std::size_t>(entry)], static_cast<int>(side));
  // Below: the largest multiple of the step under the current value (0 for
  // values up to one step, which the commit raises to 1); above: the next
  // multiple over it.
  const std::int64_t next =
      direction < 0 ? kMaximumSide - ((kMaximumSide - current) / step + 1) * step : (current / step + 1) * step;
  return commit(entry, side, static_cast<double>(next));
}

}  // namespace quillory::gui
