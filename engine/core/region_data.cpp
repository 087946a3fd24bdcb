#include "engine/core/region_data.h"

#include <limits>
#include <unordered_map>

namespace quillory::region_data {
namespace {

constexpr std::uint64_t kInt32Max = 2147483647;
// 1/255 rounded to single precision.
constexpr float kUnit = 1.0f / 255.0f;

constexpr const char* kDimensions = "Region dimensions must be positive int32 values with an int32 pixel count.";
constexpr const char* kPixels = "Region pixels must contain exactly width * height BGRA byte pixels.";
constexpr const char* kLabelCount = "Optimizer needs one region label per pixel.";

// A label outside the map; it equals no int32 label.
constexpr std::int64_t kOutside = std::numeric_limits<std::int64_t>::min();

struct Map {
  std::span<std::int32_t> labels;
  std::span<const std::uint8_t> bgra;
  std::int64_t width;
  std::int64_t height;

  std::int64_t label(std::int64_t x, std::int64_t y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return kOutside;
    return labels[static_cast<std::size_t>(y * width + x)];
  }
  std::size_t index(std::int64_t x, std::int64_t y) const { return static_cast<std::size_t>(y * width + x); }
  const std::uint8_t* pixel(std::int64_t x, std::int64_t y) const { return bgra.data() + 4 * index(x, y); }
};

// Second difference of the image through (x, y) along direction s, squared
// and summed over the channels; 0 where a neighbour lies outside.
float bend_energy(const Map& m, std::int64_t x, std::int64_t y, std::int64_t s) {
  const std::int64_t x1 = x - 1, y1 = y - s, x2 = x + 1, y2 = y + s;
  if (x1 < 0 || y1 < 0 || y1 >= m.height || x2 >= m.width || y2 < 0 || y2 >= m.height) return 0.0f;
  const std::uint8_t* p = m.pixel(x, y);
  const std::uint8_t* q1 = m.pixel(x1, y1);
  const std::uint8_t* q2 = m.pixel(x2, y2);
  float e = 0.0f;
  for (int c = 0; c < 4; ++c) {
    const float d = static_cast<float>(int{q1[c]} + int{q2[c]} - 2 * int{p[c]}) * kUnit;
    e += d * d;
  }
  return e;
}

// Colour distance of one pixel pair: channel differences on the unit scale,
// squared and summed in double precision, the sum rounded to single.
float pair_cost(const std::uint8_t* a, const std::uint8_t* b) {
  double sum = 0.0;
  for (int c = 0; c < 4; ++c) {
    const double d = static_cast<double>(static_cast<float>(int{a[c]} - int{b[c]}) * kUnit);
    sum += d * d;
  }
  return static_cast<float>(sum);
}

void repair_block(Map& m, std::int64_t x, std::int64_t y) {
  const std::int64_t a = m.label(x, y), b = m.label(x + 1, y), c = m.label(x, y + 1), d = m.label(x + 1, y + 1);
  if (a == b || a == c || b == d || c == d) return;
  bool join_anti;
  if (a == d && b != c) {
    join_anti = false;
  } else if (b == c && a != d) {
    join_anti = true;
  } else if (a == d && b == c) {
    float main_energy = 0.0f, anti_energy = 0.0f;
    const std::int64_t px[4] = {x, x + 1, x, x + 1};
    const std::int64_t py[4] = {y, y, y + 1, y + 1};
    for (int i = 0; i < 4; ++i) main_energy += bend_energy(m, px[i], py[i], +1);
    for (int i = 0; i < 4; ++i) anti_energy += bend_energy(m, px[i], py[i], -1);
    if (anti_energy < main_energy) {
      join_anti = true;
    } else if (anti_energy > main_energy) {
      join_anti = false;
    } else {
      return;
    }
  } else {
    return;
  }

  // Candidates (first, second), the joined pair and the label they take.
  std::int64_t fx, fy, sx, sy, jx1, jy1, jx2, jy2, joined;
  bool first_protected, second_protected;
  if (join_anti) {
    fx = x, fy = y, sx = x + 1, sy = y + 1;
    jx1 = x + 1, jy1 = y, jx2 = x, jy2 = y + 1;
    joined = b;
    first_protected = m.label(x, y - 1) == a && m.label(x - 1, y) == a && m.label(x - 1, y - 1) != a;
    second_protected = m.label(x + 1, y + 2) == d && m.label(x + 2, y + 1) == d && m.label(x + 2, y + 2) != d;
  } else {
    fx = x + 1, fy = y, sx = x, sy = y + 1;
    jx1 = x, jy1 = y, jx2 = x + 1, jy2 = y + 1;
    joined = a;
    first_protected = m.label(x + 1, y - 1) == b && m.label(x + 2, y) == b && m.label(x + 2, y - 1) != b;
    second_protected = m.label(x, y + 2) == c && m.label(x - 1, y + 1) == c && m.label(x - 1, y + 2) != c;
  }
  if (first_protected && second_protected) return;
  bool change_first;
  if (first_protected) {
    change_first = false;
  } else if (second_protected) {
    change_first = true;
  } else {
    const float first_cost =
        pair_cost(m.pixel(fx, fy), m.pixel(jx1, jy1)) + pair_cost(m.pixel(fx, fy), m.pixel(jx2, jy2));
    const float second_cost =
        pair_cost(m.pixel(sx, sy), m.pixel(jx1, jy1)) + pair_cost(m.pixel(sx, sy), m.pixel(jx2, jy2));
    change_first = first_cost < second_cost;
  }
  const std::size_t target = change_first ? m.index(fx, fy) : m.index(sx, sy);
  m.labels[target] = static_cast<std::int32_t>(joined);
}

}  // namespace

std::expected<RasterView, RegionError> read_raster_input(std::uint64_t width, std::uint64_t height,
                                                         std::span<const std::uint8_t> bgra) {
  if (width < 1 || width > kInt32Max || height < 1 || height > kInt32Max || width * height > kInt32Max) {
    return pixel_input::fail(kDimensions);
  }
  if (bgra.size() != width * height * 4) return pixel_input::fail(kPixels);
  return RasterView{bgra, width, height};
}

std::expected<RegionInput, RegionError> read_region_input(std::uint64_t width, std::uint64_t height,
                                                          std::span<const std::uint8_t> bgra,
                                                          std::span<const std::int64_t> labels) {
  auto raster = read_raster_input(width, height, bgra);
  if (!raster) return std::unexpected(raster.error());
  if (labels.size() != width * height) return pixel_input::fail(kLabelCount);
  RegionInput result{*raster, {}};
  result.labels.reserve(labels.size());
  for (std::int64_t label : labels) {
    if (static_cast<std::uint64_t>(label) > kInt32Max) {
      return pixel_input::fail("Optimizer labels must be nonnegative int32 values.");
    }
    result.labels.push_back(static_cast<std::int32_t>(label));
  }
  return result;
}

std::expected<void, RegionError> repair_diagonal_map(std::uint64_t width, std::uint64_t height,
                                                     std::span<const std::uint8_t> bgra,
                                                     std::span<std::int32_t> labels) {
  auto raster = read_raster_input(width, height, bgra);
  if (!raster) return std::unexpected(raster.error());
  if (labels.size() != width * height) return pixel_input::fail(kLabelCount);
  if (width < 2 || height < 2) return {};
  Map m{labels, bgra, static_cast<std::int64_t>(width), static_cast<std::int64_t>(height)};
  for (std::int64_t y = 0; y + 1 < m.height; ++y) {
    for (std::int64_t x = 0; x + 1 < m.width; ++x) repair_block(m, x, y);
  }
  return {};
}

std::expected<ConnectedRegions, RegionError> rebuild_connected_regions(
    std::uint64_t width, std::span<const std::uint8_t> bgra, std::span<const std::int32_t> labels,
    const std::optional<std::span<const RegionStatistic>>& statistics) {
  ConnectedRegions result;
  const std::size_t n = labels.size();
  if (n == 0) {
    if (!bgra.empty()) return pixel_input::fail(kPixels);
    return result;
  }
  // The region numbers and counts are 32-bit, so the pixel count must be too.
  if (width < 1 || width > kInt32Max || n > kInt32Max) return pixel_input::fail(kDimensions);
  if (n % width != 0) return pixel_input::fail(kLabelCount);
  if (bgra.size() != n * 4) return pixel_input::fail(kPixels);
  if (statistics) {
    for (std::int32_t label : labels) {
      if (label < 0 || static_cast<std::size_t>(label) >= statistics->size()) {
        return pixel_input::fail("Region labels must index the region statistics.");
      }
    }
  }

  constexpr std::int32_t kUnassigned = -1;
  result.labels.assign(n, kUnassigned);
  std::vector<std::uint32_t> queue(n);
  std::vector<std::int32_t> color_index;
  const std::size_t w = static_cast<std::size_t>(width);
  std::int32_t next = 0;
  for (std::size_t start = 0; start < n; ++start) {
    if (result.labels[start] != kUnassigned) continue;
    const std::int32_t region = next++;
    const std::int32_t old = labels[start];
    color_index.push_back(statistics ? (*statistics)[static_cast<std::size_t>(old)].color_index : -1);
    std::size_t head = 0, tail = 0;
    result.labels[start] = region;
    queue[tail++] = static_cast<std::uint32_t>(start);
    while (head < tail) {
      const std::size_t p = queue[head++];
      const std::size_t x = p % w;
      auto visit = [&](std::size_t q) {
        if (result.labels[q] == kUnassigned && labels[q] == old) {
          result.labels[q] = region;
          queue[tail++] = static_cast<std::uint32_t>(q);
        }
      };
      if (x > 0) visit(p - 1);
      if (x + 1 < w) visit(p + 1);
      if (p >= w) visit(p - w);
      if (p + w < n) visit(p + w);
    }
  }

  result.statistics.resize(static_cast<std::size_t>(next));
  for (std::size_t r = 0; r < result.statistics.size(); ++r) result.statistics[r].color_index = color_index[r];
  for (std::size_t p = 0; p < n; ++p) {
    RegionStatistic& s = result.statistics[static_cast<std::size_t>(result.labels[p])];
    ++s.count;
    for (int c = 0; c < 4; ++c) s.sums[c] += static_cast<float>(bgra[4 * p + c]) * kUnit;
  }
  return result;
}

BytePalette palette_from_byte_colors(std::span<const std::uint32_t> colors) {
  BytePalette result;
  result.indices.reserve(colors.size());
  std::unordered_map<std::uint32_t, std::uint32_t> seen;
  for (std::uint32_t color : colors) {
    auto [it, inserted] = seen.try_emplace(color, static_cast<std::uint32_t>(seen.size()));
    if (inserted) {
      for (int shift = 0; shift < 32; shift += 8) {
        result.palette.push_back(static_cast<float>((color >> shift) & 0xffu) * kUnit);
      }
    }
    result.indices.push_back(it->second);
  }
  return result;
}

}  // namespace quillory::region_data
