/*
 * Checks a document's fields by a depth-first walk and, as a separate step, its encoded size.
 * check_map tests the names of a map and check tests a value; they call each other for nested maps
 * and arrays until the first breach ends the walk with an error.
 */
#include "platform/docstore/limits.h"

#include <cmath>

namespace orv::platform::docs {

namespace {

std::string short_name(const std::string& name)
{
    // A name over the limit may be huge; the error shows its start only.
    return name.size() > 40 ? name.substr(0, 40) + "…" : name;
}

Status check(const DocumentPath& path, const std::string& where, const Value& value, int depth);

// `where` is the route to this map, empty at the top. It grows on the way down: field "a", then
// "a.b", then "a.b[2]" for the third item of an array.
Status check_map(const DocumentPath& path, const std::string& where, const Map& fields, int depth)
{
    for (const auto& [name, item] : fields) {
        const std::string here = where.empty() ? name : where + "." + name;
        if (name.empty())
            return make_error("document '" + path.text() + "': empty field name" +
                              (where.empty() ? std::string() : " inside '" + where + "'"));
        if (name.size() > max_field_name_bytes)
            return make_error("document '" + path.text() + "': field name '" + short_name(name) + "' is " +
                              std::to_string(name.size()) + " bytes; the limit is " +
                              std::to_string(max_field_name_bytes));
        if (name == "$timestamp")
            return make_error("document '" + path.text() + "': the field name '$timestamp' is reserved");
        TRY(check(path, here, item, depth));
    }
    return {};
}

Status check(const DocumentPath& path, const std::string& where, const Value& value, int depth)
{
    if (const auto* d = value.as_double(); d && !std::isfinite(*d))
        return make_error("document '" + path.text() + "': field '" + where + "' holds " + to_text(value) +
                          ", which a document cannot store");
    const bool nests = value.as_map() || value.as_array();
    if (!nests)
        return {};
    // `depth` counts the containers already entered. A map in a top-level field has depth 0 and is
    // level 1; at depth 19 it is level 20 and passes, at depth 20 it is refused. Testing before
    // descending also bounds the recursion.
    if (depth + 1 > max_nesting_depth)
        return make_error("document '" + path.text() + "': field '" + short_name(where) + "' nests deeper than " +
                          std::to_string(max_nesting_depth) + " levels");
    if (const auto* m = value.as_map())
        return check_map(path, where, *m, depth + 1);
    for (std::size_t i = 0; i < value.array().size(); ++i)
        TRY(check(path, where + "[" + std::to_string(i) + "]", value.array()[i], depth + 1));
    return {};
}

} // namespace

Status validate_fields(const DocumentPath& path, const Map& fields) { return check_map(path, "", fields, 0); }

Status validate_size(const DocumentPath& path, std::size_t encoded_bytes)
{
    // A document of exactly 1048576 bytes passes; one byte more fails.
    if (encoded_bytes > max_document_bytes)
        return make_error("document '" + path.text() + "' is " + std::to_string(encoded_bytes) +
                          " bytes encoded; the limit is " + std::to_string(max_document_bytes));
    return {};
}

} // namespace orv::platform::docs
