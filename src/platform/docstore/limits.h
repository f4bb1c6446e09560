#pragma once

#include "engine/result.h"
#include "platform/docstore/path.h"
#include "platform/docstore/value.h"

#include <cstddef>

namespace orv::platform::docs {

// The largest document, measured in the store's encoded form (codec.h).
inline constexpr std::size_t max_document_bytes = 1024 * 1024;
// How deep maps and arrays may nest inside a document: a field holding a map is level 1, a map
// inside it level 2, and so on.
inline constexpr int max_nesting_depth = 20;
// The longest field name, in bytes; an empty name is refused too.
inline constexpr std::size_t max_field_name_bytes = 1500;

// Checks the field names, the nesting and the values of a document about to be written: names
// non-empty, at most max_field_name_bytes and not "$timestamp" (which typed JSON reserves);
// nesting at most max_nesting_depth; doubles finite. The error names the path and the field.
Status validate_fields(const DocumentPath& path, const Map& fields);

// Checks the size of the encoded document; the error names the path and both sizes.
Status validate_size(const DocumentPath& path, std::size_t encoded_bytes);

} // namespace orv::platform::docs
