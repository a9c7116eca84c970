// JSON as Voxlark reads and stores it.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace voxlark {

using Json = nlohmann::ordered_json;

// Serialises JSON as Voxlark's files store it: 2-space indent, non-ASCII written as is,
// member order kept, no trailing newline.
std::string dump_json(const Json& value);

// Deepest nesting of arrays and objects accepted in JSON from outside: deeper text would
// exhaust the stack in the recursive walks (copy, merge, dump) that follow a parse.
inline constexpr int MAX_JSON_DEPTH = 256;

// Parses JSON text (UTF-8), building objects in linear time. Throws std::runtime_error with
// a readable reason on failure: invalid JSON, text that is not valid UTF-8, or nesting
// deeper than `max_depth` (outside JSON is always read through this function).
Json parse_json(std::string_view text, int max_depth = MAX_JSON_DEPTH);

}  // namespace voxlark
