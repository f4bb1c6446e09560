#pragma once

// The compact binary form in which backends keep a document's fields. Internal to the store.

#include "engine/result.h"
#include "platform/docstore/value.h"

#include <string>
#include <string_view>

namespace orv::platform::docs::codec {

// Appends the encoding of `fields`. The form is a tag byte per value followed by its payload
// (varints for integers, lengths and counts; 8 little-endian bytes for doubles), so decoding is
// a single pass without any parsing of text.
std::string encode(const Map& fields);

// Reads what encode() wrote. Fails on truncated or malformed bytes ("corrupt document body")
// rather than trusting them, since the bytes come from a file another program may have damaged.
Result<Map> decode(std::string_view bytes);

} // namespace orv::platform::docs::codec
