/*
 * Writes fitted geometry as JSON and reads it back, with error texts that name the field or record
 * at fault. Writing builds each record with a small function that list_json applies to a whole
 * list. Reading mirrors this: fitted_from_json takes the top-level fields apart and list_from_json
 * runs one reader per element. Inside the readers an error is plain text; it passes upwards until
 * FittedGeometry::from_json turns it into an InputError. Only the form is checked, not whether
 * indices refer to something that exists.
 */
#include "engine/geometry/fitted_geometry.h"

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "engine/core/broken_invariant.h"
#include "engine/core/json_read.h"

namespace quillory {
namespace {

// ---------------------------------------------------------------- JSON writing

Json node_json(const FitNode& n) {
  Json j = Json::object();
  j["x"] = n.x;
  j["y"] = n.y;
  j["kind"] = n.kind;
  j["cubic"] = n.cubic;
  return j;
}

Json region_json(const FitRegion& r) {
  Json j = Json::object();
  j["bgra"] = Json::array({r.bgra[0], r.bgra[1], r.bgra[2], r.bgra[3]});
  j["pixelCount"] = r.pixel_count;
  j["colorIndex"] = r.color_index;
  j["parent"] = r.parent;
  j["contour"] = r.contour.list();
  Json edges = Json::array();
  for (const FitEdge& e : r.edges) {
    // An edge is written without keys, so the position alone tells what a value means. The order
    // must match the one in which region_from_json fills a FitEdge.
    edges.push_back(Json::array({e.segment, e.shape, e.neighbor, e.from_node, e.to_node, e.from_index, e.to_index}));
  }
  j["edges"] = std::move(edges);
  return j;
}

Json cubic_json(const Cubic& c) {
  Json j = Json::object();
  j["index"] = c.index;
  Json points = Json::array();
  for (double p : c.points) points.push_back(p);
  j["points"] = std::move(points);
  return j;
}

// Starts from an array value, so an empty list is written as [] and not as null, which
// list_from_json would refuse.
template <class List, class F>
Json list_json(const List& items, F&& one) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(one(item));
  return out;
}

// ---------------------------------------------------------------- JSON reading

using ReadError = std::unexpected<std::string>;

// The fields of a record written as an object (keys in any order, others
// ignored) or as an array of its values in key order.
template <std::size_t N>
std::expected<std::array<const Json*, N>, std::string> record_fields(const Json& v, std::string_view record,
                                                                     const std::array<std::string_view, N>& keys) {
  // Holds pointers into v, so the caller must keep that value alive while using them. A node given
  // as three values fails with "node array has 3 values where 4 are expected"; in an object the
  // first missing key, in the order of keys, is the one named.
  std::array<const Json*, N> out{};
  if (v.is_array()) {
    if (v.size() != N) {
      return ReadError(std::string(record) + " array has " + std::to_string(v.size()) + " values where " +
                       std::to_string(N) + " are expected");
    }
    for (std::size_t i = 0; i < N; ++i) out[i] = &v[i];
    return out;
  }
  if (!v.is_object()) return ReadError(std::string(record) + " must be an object or an array");
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = json_read::find(v, keys[i]);
    if (!out[i]) return ReadError("missing key \"" + std::string(keys[i]) + "\" in " + std::string(record));
  }
  return out;
}

// For the key kind and the text "an integer from 0 to 255" this gives: "kind" must be an integer
// from 0 to 255.
std::string expected_text(std::string_view key, std::string_view what) {
  return "\"" + std::string(key) + "\" must be " + std::string(what);
}

// Meant for types whose largest value fits in a signed 64-bit number. For a 64-bit unsigned type
// that cast would give -1 and every value would be refused, which is why such fields go through
// read_unsigned.
template <class Int>
std::expected<Int, std::string> read_int(const Json& v, std::string_view key, std::string_view what) {
  auto i = json_read::integer_value(v);
  if (!i || *i < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
      *i > static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
    return ReadError(expected_text(key, what));
  }
  return static_cast<Int>(*i);
}

std::expected<std::uint64_t, std::string> read_unsigned(const Json& v, std::string_view key) {
  // Taken before the signed test, so that values from 2^63 upwards are read whole instead of
  // appearing negative.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return ReadError(expected_text(key, "a non-negative integer"));
}

std::expected<double, std::string> read_double(const Json& v, std::string_view key) {
  auto d = json_read::number_value(v);
  if (!d) return ReadError(expected_text(key, "a number"));
  return *d;
}

std::expected<FitNode, std::string> node_from_json(const Json& v) {
  auto f = record_fields<4>(v, "node", {"x", "y", "kind", "cubic"});
  if (!f) return ReadError(f.error());
  auto x = read_double(*(*f)[0], "x");
  if (!x) return ReadError(x.error());
  auto y = read_double(*(*f)[1], "y");
  if (!y) return ReadError(y.error());
  auto kind = read_int<std::uint8_t>(*(*f)[2], "kind", "an integer from 0 to 255");
  if (!kind) return ReadError(kind.error());
  auto cubic = read_int<std::int32_t>(*(*f)[3], "cubic", "a signed 32-bit integer");
  if (!cubic) return ReadError(cubic.error());
  // The members of FitNode are filled with cubic before kind, while the JSON order is kind before
  // cubic. Both are integers, so a swap here could go unnoticed by the compiler.
  return FitNode{*x, *y, *cubic, *kind};
}

std::expected<FitRegion, std::string> region_from_json(const Json& v) {
  auto f = record_fields<6>(v, "region", {"bgra", "pixelCount", "colorIndex", "parent", "contour", "edges"});
  if (!f) return ReadError(f.error());
  FitRegion r;
  const Json& bgra = *(*f)[0];
  if (!bgra.is_array() || bgra.size() != 4)
    return ReadError(expected_text("bgra", "an array of 4 integers from 0 to 255"));
  for (std::size_t i = 0; i < 4; ++i) {
    auto b = read_int<std::uint8_t>(bgra[i], "bgra", "an array of 4 integers from 0 to 255");
    if (!b) return ReadError(b.error());
    r.bgra[i] = *b;
  }
  auto pc = read_int<std::int32_t>(*(*f)[1], "pixelCount", "a signed 32-bit integer");
  if (!pc) return ReadError(pc.error());
  auto ci = read_int<std::int32_t>(*(*f)[2], "colorIndex", "a signed 32-bit integer");
  if (!ci) return ReadError(ci.error());
  auto parent = read_int<std::int32_t>(*(*f)[3], "parent", "a signed 32-bit integer");
  if (!parent) return ReadError(parent.error());
  r.pixel_count = *pc;
  r.color_index = *ci;
  r.parent = *parent;
  const Json& contour = *(*f)[4];
  if (!contour.is_array()) return ReadError(expected_text("contour", "an array of non-negative integers"));
  // Collected in a plain vector and handed over in one move, so the region's own list is set once,
  // after all ids have been read.
  std::vector<std::uint64_t> ids;
  ids.reserve(contour.size());
  for (const Json& c : contour) {
    auto id = read_unsigned(c, "contour");
    // The element's message is replaced by one about the whole array, since "contour" is the name
    // of the list and not of a single id.
    if (!id) return ReadError(expected_text("contour", "an array of non-negative integers"));
    ids.push_back(*id);
  }
  r.contour = std::move(ids);
  const Json& edges = *(*f)[5];
  // Built once, as a wrong list, a wrong edge and a wrong value all report the same text.
  const std::string edge_text = expected_text("edges", "an array of arrays of 7 signed 64-bit integers");
  if (!edges.is_array()) return ReadError(edge_text);
  std::vector<FitEdge> read_edges;
  read_edges.reserve(edges.size());
  for (const Json& e : edges) {
    // Unlike nodes, regions and cubics, an edge has no object form; seven values in an array are
    // the only one accepted.
    if (!e.is_array() || e.size() != 7) return ReadError(edge_text);
    std::array<std::int64_t, 7> values{};
    for (std::size_t i = 0; i < 7; ++i) {
      auto n = json_read::integer_value(e[i]);
      if (!n) return ReadError(edge_text);
      values[i] = *n;
    }
    read_edges.push_back(FitEdge{values[0], values[1], values[2], values[3], values[4], values[5], values[6]});
  }
  r.edges = std::move(read_edges);
  return r;
}

std::expected<Cubic, std::string> cubic_from_json(const Json& v) {
  auto f = record_fields<2>(v, "cubic", {"index", "points"});
  if (!f) return ReadError(f.error());
  auto index = read_unsigned(*(*f)[0], "index");
  if (!index) return ReadError(index.error());
  const Json& points = *(*f)[1];
  const std::string points_text = expected_text("points", "an array of 8 numbers");
  if (!points.is_array() || points.size() != 8) return ReadError(points_text);
  Cubic c;
  c.index = *index;
  for (std::size_t i = 0; i < 8; ++i) {
    auto d = json_read::number_value(points[i]);
    if (!d) return ReadError(points_text);
    c.points[i] = *d;
  }
  return c;
}

// Stops at the first element that fails and passes on its message as it is, without the element's
// position in the list.
template <class T, class F>
std::expected<std::vector<T>, std::string> list_from_json(const Json& v, std::string_view key, F&& one) {
  if (!v.is_array()) return ReadError(expected_text(key, "an array"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const Json& item : v) {
    auto r = one(item);
    if (!r) return ReadError(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

std::expected<FittedGeometry, std::string> fitted_from_json(const Json& v) {
  // Fields are read in this order, so with several faults the reported one is the first among
  // slots, cubics, nodes and regions. The lists move into g only after all of them have been read.
  auto f = record_fields<4>(v, "fitted geometry", {"cubicStorageSlots", "cubics", "nodes", "regions"});
  if (!f) return ReadError(f.error());
  FittedGeometry g;
  auto slots = read_unsigned(*(*f)[0], "cubicStorageSlots");
  if (!slots) return ReadError(slots.error());
  g.cubic_storage_slots = *slots;
  auto cubics = list_from_json<Cubic>(*(*f)[1], "cubics", cubic_from_json);
  if (!cubics) return ReadError(cubics.error());
  auto nodes = list_from_json<FitNode>(*(*f)[2], "nodes", node_from_json);
  if (!nodes) return ReadError(nodes.error());
  auto regions = list_from_json<FitRegion>(*(*f)[3], "regions", region_from_json);
  if (!regions) return ReadError(regions.error());
  g.cubics = std::move(*cubics);
  g.nodes = std::move(*nodes);
  g.regions = std::move(*regions);
  return g;
}

}  // namespace

Json FittedGeometry::to_json() const {
  try {
    Json j = Json::object();
    j["cubicStorageSlots"] = cubic_storage_slots;
    j["cubics"] = list_json(cubics, cubic_json);
    j["nodes"] = list_json(nodes, node_json);
    j["regions"] = list_json(regions, region_json);
    return j;
  } catch (const Json::exception&) {
    // The data comes from the program itself, so a JSON failure is thrown as a broken invariant
    // and not returned as an input error.
    throw BrokenInvariant("fitted geometry is serializable");
  }
}

std::expected<FittedGeometry, InputError> FittedGeometry::from_json(const Json& value) {
  auto g = fitted_from_json(value);
  // Puts the context in front of the reader's text, for example: Invalid fitted geometry: missing
  // key "cubics" in fitted geometry.
  if (!g) return pixel_input::fail("Invalid fitted geometry: " + g.error());
  // The result has another error type than g, so the value is moved out of g into a new one, and
  // the lists are not copied.
  return std::move(*g);
}

}  // namespace quillory
