/*
 * Writes the contour graph as JSON and reads it back. Geometry::from_json works from the outside
 * in: record_fields finds the fields of a record, and the readers for nodes and regions convert
 * them one by one. The first value of the wrong form ends the reading, and the graph built so far
 * is dropped. Failures found here carry the same sentence, whatever the field.
 */
#include "engine/geometry/contour_graph.h"
#include "engine/core/json_read.h"

#include <cmath>
#include <string_view>

namespace quillory {

namespace {

constexpr std::string_view kGeometryJsonSentence =
    "Geometry JSON must hold nodes and regions in their documented form.";

std::unexpected<InputError> json_error() { return pixel_input::fail(kGeometryJsonSentence); }

// Reads a record written as an object with the given keys (any order, extra
// keys ignored) or as an array of exactly that many values.
template <std::size_t N>
std::expected<std::array<const Json*, N>, InputError> record_fields(const Json& v,
                                                                    const std::array<const char*, N>& keys) {
  // The results point into v, so they are valid only while that JSON value lives and stays
  // unchanged. They follow the order of keys, which is also the order the array form must have.
  std::array<const Json*, N> out{};
  if (v.is_array()) {
    if (v.size() != N) return json_error();
    for (std::size_t i = 0; i < N; ++i) out[i] = &v[i];
    return out;
  }
  if (!v.is_object()) return json_error();
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = json_read::find(v, keys[i]);
    if (!out[i]) return json_error();
  }
  return out;
}

template <class Int>
std::expected<Int, InputError> json_int(const Json& v) {
  // The range is tested before the cast: for an 8-bit field 255 passes, while 256 is refused
  // instead of wrapping to 0.
  auto i = json_read::integer_value(v);
  if (!i || *i < std::numeric_limits<Int>::min() || *i > static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
    // Values above int64 only matter for node indices, read separately.
    return json_error();
  }
  return static_cast<Int>(*i);
}

std::expected<std::uint64_t, InputError> json_index(const Json& v) {
  // The unsigned test has to come first. An index of 2^63 fits there, but read as a signed 64-bit
  // number it would turn negative and be refused.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return json_error();
}

std::expected<Node, InputError> node_from_json(const Json& v) {
  auto f = record_fields<4>(v, {"x", "y", "kind", "flags"});
  if (!f) return std::unexpected(f.error());
  auto x = json_read::number_value(*(*f)[0]);
  auto y = json_read::number_value(*(*f)[1]);
  auto kind = json_int<std::uint8_t>(*(*f)[2]);
  auto flags = json_int<std::uint8_t>(*(*f)[3]);
  if (!x || !y || !kind || !flags) return json_error();
  return Node{*x, *y, *kind, *flags};
}

std::expected<Region, InputError> region_from_json(const Json& v) {
  // The numbers used with f below are positions in this key list. Moving a key means changing them
  // too, and it changes the array form that can be read.
  auto f = record_fields<7>(v, {"pixelCount", "colorIndex", "bgra", "parent", "contour", "boundary", "neighbors"});
  if (!f) return std::unexpected(f.error());
  Region r;
  auto pc = json_int<std::int32_t>(*(*f)[0]);
  auto ci = json_int<std::int32_t>(*(*f)[1]);
  auto parent = json_int<std::int32_t>(*(*f)[3]);
  if (!pc || !ci || !parent) return json_error();
  r.pixel_count = *pc;
  r.color_index = *ci;
  r.parent = *parent;
  const Json& bgra = *(*f)[2];
  if (!bgra.is_array() || bgra.size() != 4) return json_error();
  for (std::size_t i = 0; i < 4; ++i) {
    auto b = json_int<std::uint8_t>(bgra[i]);
    if (!b) return json_error();
    r.bgra[i] = *b;
  }
  const Json& contour = *(*f)[4];
  if (!contour.is_array()) return json_error();
  for (const Json& c : contour) {
    auto idx = json_index(c);
    if (!idx) return json_error();
    r.contour.push_back(*idx);
  }
  const Json& boundary = *(*f)[5];
  if (!boundary.is_array()) return json_error();
  for (const Json& rec : boundary) {
    // A boundary record exists only as an array of three. Neither the number of records nor the
    // order of the neighbours is compared with anything; both lists are kept as read.
    if (!rec.is_array() || rec.size() != 3) return json_error();
    BoundaryRecord out{};
    for (std::size_t i = 0; i < 3; ++i) {
      auto n = json_int<std::int32_t>(rec[i]);
      if (!n) return json_error();
      out[i] = *n;
    }
    r.boundary.push_back(out);
  }
  const Json& neighbors = *(*f)[6];
  if (!neighbors.is_array()) return json_error();
  for (const Json& n : neighbors) {
    auto v32 = json_int<std::int32_t>(n);
    if (!v32) return json_error();
    r.neighbors.push_back(*v32);
  }
  return r;
}

}  // namespace

// Always writes the object form, with the same keys that node_from_json and region_from_json look
// up; a key renamed on one side only makes the output unreadable for from_json.
Json Geometry::to_json() const {
  Json nodes_json = Json::array();
  for (const Node& n : nodes) {
    Json j = Json::object();
    j["x"] = n.x;
    j["y"] = n.y;
    j["kind"] = n.kind;
    j["flags"] = n.flags;
    nodes_json.push_back(std::move(j));
  }
  Json regions_json = Json::array();
  for (const Region& r : regions) {
    Json j = Json::object();
    j["pixelCount"] = r.pixel_count;
    j["colorIndex"] = r.color_index;
    j["bgra"] = Json::array({r.bgra[0], r.bgra[1], r.bgra[2], r.bgra[3]});
    j["parent"] = r.parent;
    j["contour"] = r.contour;
    Json boundary = Json::array();
    for (const BoundaryRecord& b : r.boundary) boundary.push_back(Json::array({b[0], b[1], b[2]}));
    j["boundary"] = std::move(boundary);
    j["neighbors"] = r.neighbors;
    regions_json.push_back(std::move(j));
  }
  Json out = Json::object();
  out["nodes"] = std::move(nodes_json);
  out["regions"] = std::move(regions_json);
  return out;
}

std::expected<Geometry, InputError> Geometry::from_json(const Json& value) {
  auto f = record_fields<2>(value, {"nodes", "regions"});
  if (!f) return std::unexpected(f.error());
  const Json& nodes = *(*f)[0];
  const Json& regions = *(*f)[1];
  if (!nodes.is_array() || !regions.is_array()) return json_error();
  Geometry g;
  g.nodes.reserve(nodes.size());
  for (const Json& n : nodes) {
    auto node = node_from_json(n);
    if (!node) return std::unexpected(node.error());
    g.nodes.push_back(*node);
  }
  g.regions.reserve(regions.size());
  for (const Json& r : regions) {
    auto region = region_from_json(r);
    if (!region) return std::unexpected(region.error());
    // The region is moved, so its three lists change owner without being copied.
    g.regions.push_back(std::move(*region));
  }
  return g;
}

}  // namespace quillory
