#pragma once

#include "engine/result.h"
#include "platform/docstore/value.h"

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace orv::platform::docs {

// Typed JSON: the JSON form of document values that the editors' tool reads and prints.
//   integer   a JSON number written without a fraction or exponent (42, -7);
//   double    a JSON number with a fraction or an exponent (1.5, 2.0, 1e3);
//   text      a JSON string;
//   timestamp {"$timestamp": "2024-03-30T03:00:00Z"} (any RFC 3339 text on input; the UTC form of
//             to_rfc3339 on output);
//   boolean, null, arrays, objects (maps) as themselves.
// An object holding a "$timestamp" key is always read as a timestamp, so that key must be its
// only one; documents therefore cannot use "$timestamp" as a field name.

// Reads one value. Fails with a text naming the JSON location ("/a/0/b") and the problem: an
// integer outside the 64-bit range, a malformed "$timestamp", nesting deeper than 64 levels.
Result<Value> from_json(const nlohmann::json& json);

// Reads a document's fields: the JSON must be an object.
Result<Map> map_from_json(const nlohmann::json& json);

// Parses JSON text and reads a document's fields from it; parse errors name the byte offset.
Result<Map> map_from_json_text(std::string_view text);

// The typed JSON form of a value. Doubles without a decimal form (NaN, infinities) become null,
// as JSON has none; documents never hold them (the store refuses them).
nlohmann::json to_json(const Value& value);
nlohmann::json to_json(const Map& fields);

} // namespace orv::platform::docs
