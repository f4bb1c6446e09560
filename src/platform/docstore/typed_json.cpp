/*
 * Converts between JSON trees and typed document values, in both directions. Reading funnels into
 * one recursive function that carries a JSON pointer and a depth down the tree, so the first
 * problem found ends the walk and returns with its location. The public readers add only the
 * parsing of text and the demand for an object at the top. Writing mirrors this with two overloads
 * that call each other for nested maps. Both directions share one convention, the single-key
 * timestamp object.
 */
#include "platform/docstore/typed_json.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace orv::platform::docs {

namespace {

// Deep enough for every document the store accepts (20 levels), shallow enough that hostile input
// cannot exhaust the stack of this recursive reader.
constexpr int max_json_depth = 64;

constexpr const char* timestamp_key = "$timestamp";

std::string location_text(const std::string& pointer) { return pointer.empty() ? "/" : pointer; }

// A slash separates tokens in a JSON pointer and a tilde starts an escape, so both are replaced in
// one pass: the key "a/b" becomes "a~1b", and a literal "~1" becomes "~01", which stays distinct
// from an escaped slash.
std::string escape_pointer_token(const std::string& key)
{
    std::string out;
    for (char c : key) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

Result<Value> read(const nlohmann::json& json, const std::string& pointer, int depth)
{
    auto fail = [&](const std::string& why) { return make_error("at " + location_text(pointer) + ": " + why); };
    // The root is depth 0 and each enclosing array or object adds one, so a number inside 64
    // nested arrays is accepted and one inside 65 is refused.
    if (depth > max_json_depth)
        return fail("nesting deeper than " + std::to_string(max_json_depth) + " levels");
    switch (json.type()) {
    case nlohmann::json::value_t::null:
        return Value();
    case nlohmann::json::value_t::boolean:
        return Value(json.get<bool>());
    case nlohmann::json::value_t::number_integer:
        return Value(json.get<std::int64_t>());
    // The parser gives non-negative integers this type, so 42 arrives here and -7 in the case
    // above. The bound is tested before the cast: 9223372036854775807 passes, while
    // 9223372036854775808 would turn negative.
    case nlohmann::json::value_t::number_unsigned: {
        const auto u = json.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fail("integer " + std::to_string(u) + " is outside the 64-bit signed range");
        return Value(static_cast<std::int64_t>(u));
    }
    case nlohmann::json::value_t::number_float:
        return Value(json.get<double>());
    case nlohmann::json::value_t::string:
        return Value(json.get<std::string>());
    case nlohmann::json::value_t::array: {
        Array items;
        items.reserve(json.size());
        for (std::size_t i = 0; i < json.size(); ++i) {
            auto item = read(json[i], pointer + "/" + std::to_string(i), depth + 1);
            // The inner message already names the deepest location, so it passes up unchanged;
            // calling fail here would put the parent's location in front of it.
            if (!item)
                return make_error(item.error());
            items.push_back(std::move(*item));
        }
        return Value(std::move(items));
    }
    case nlohmann::json::value_t::object: {
        if (json.contains(timestamp_key)) {
            if (json.size() != 1)
                return fail("an object with \"$timestamp\" must have no other key");
            const auto& text = json[timestamp_key];
            if (!text.is_string())
                return fail("\"$timestamp\" must be an RFC 3339 string such as \"2024-03-30T03:00:00Z\"");
            auto t = parse_rfc3339(text.get<std::string>());
            if (!t)
                return fail(t.error());
            return Value(*t);
        }
        Map fields;
        for (const auto& [key, item] : json.items()) {
            auto value = read(item, pointer + "/" + escape_pointer_token(key), depth + 1);
            if (!value)
                return make_error(value.error());
            fields.emplace(key, std::move(*value));
        }
        return Value(std::move(fields));
    }
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
        break;
    }
    return fail("unsupported JSON value");
}

} // namespace

Result<Value> from_json(const nlohmann::json& json) { return read(json, "", 0); }

Result<Map> map_from_json(const nlohmann::json& json)
{
    if (!json.is_object())
        return make_error("document fields must be a JSON object, not " + std::string(json.type_name()));
    auto value = read(json, "", 0);
    if (!value)
        return make_error(value.error());
    if (auto* fields = value->as_map())
        return std::move(*fields);
    // An object whose only key is "$timestamp" passes the is_object test but is read as a
    // timestamp, so as_map returned null.
    return make_error("document fields must be a JSON object, not a timestamp");
}

Result<Map> map_from_json_text(std::string_view text)
{
    auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) {
        // Parse again with exceptions only to learn where it failed; the message names the byte.
        try {
            [[maybe_unused]] auto ignored = nlohmann::json::parse(text);
        } catch (const nlohmann::json::parse_error& e) {
            return make_error("malformed JSON at byte " + std::to_string(e.byte));
        } catch (const nlohmann::json::exception&) {
            // A number too large for a double is reported as out of range, not as a parse error.
            return make_error("malformed JSON: a number is out of range");
        }
        return make_error("malformed JSON");
    }
    return map_from_json(json);
}

nlohmann::json to_json(const Value& value)
{
    switch (value.type()) {
    case Value::Type::Null:
        return nullptr;
    case Value::Type::Boolean:
        return value.boolean();
    case Value::Type::Integer:
        return value.integer();
    case Value::Type::Double:
        return value.real();
    case Value::Type::Text:
        return value.text();
    case Value::Type::Timestamp:
        // The double braces matter: the inner pair becomes one key and its value, giving an
        // object, where a single pair of braces would give an array of two strings.
        return nlohmann::json{{timestamp_key, to_rfc3339(value.timestamp())}};
    case Value::Type::Array: {
        auto out = nlohmann::json::array();
        for (const auto& item : value.array())
            out.push_back(to_json(item));
        return out;
    }
    case Value::Type::Map:
        return to_json(value.map());
    }
    return nullptr;
}

nlohmann::json to_json(const Map& fields)
{
    // Starting from an explicit object makes an empty map come out as {} instead of null.
    auto out = nlohmann::json::object();
    for (const auto& [key, item] : fields)
        out[key] = to_json(item);
    return out;
}

} // namespace orv::platform::docs
