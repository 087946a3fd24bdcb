#pragma once
// The name of the engine's JSON value without the JSON library itself. A
// header that only passes JSON values by reference, or declares functions
// that return one, includes this; the library proper (json_read.h) stays in
// the source files, so that including a public header does not parse it.

#include <nlohmann/json_fwd.hpp>

namespace quillory {

using Json = nlohmann::ordered_json;

}  // namespace quillory
