#pragma once

#include "engine/result.h"
#include "platform/time/time.h"

#include <compare>
#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orv::platform::docs {

// The kinds of value; declared before Map and Array so that its enumerators do not shadow them.
enum class ValueType { Null, Boolean, Integer, Double, Text, Timestamp, Array, Map };

// Declared after ValueType, whose enumerator of the same name would otherwise shadow it.
// Document timestamps are the time module's instants: nanosecond resolution, between
// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59.999999999Z.
using Timestamp = time::Timestamp;

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" (see time::parse_rfc3339) and returns
// the instant it names; the offset it was written in is not kept. Fails with a text naming the
// input when it is malformed or outside the valid range.
Result<Timestamp> parse_rfc3339(std::string_view text);

// The UTC form "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]Z": the fraction only when the
// sub-second part is nonzero, with 3 digits when it is whole milliseconds, 6 when it is whole
// microseconds, 9 otherwise. parse_rfc3339 reads it back to the same instant. A timestamp outside
// the valid range, which no parsed text yields, reads as the error text that names it.
std::string to_rfc3339(Timestamp timestamp);

class Value;
// A document's fields, and map values inside it: ordered by field name (byte order).
using Map = std::map<std::string, Value>;
using Array = std::vector<Value>;

// One typed value of a document field.
class Value {
public:
    using Type = ValueType;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : m_data(b) {}
    template <std::signed_integral I>
        requires(!std::same_as<I, bool>)
    Value(I i) : m_data(static_cast<std::int64_t>(i))
    {
    }
    Value(double d) : m_data(d) {}
    Value(std::string s) : m_data(std::move(s)) {}
    Value(std::string_view s) : m_data(std::string(s)) {}
    Value(const char* s) : m_data(std::string(s)) {}
    Value(Timestamp t) : m_data(t) {}
    Value(Array a) : m_data(std::move(a)) {}
    Value(Map m) : m_data(std::move(m)) {}

    Type type() const { return static_cast<Type>(m_data.index()); }
    bool is_null() const { return type() == Type::Null; }

    // Each returns the value when it has that type, or nullptr.
    const bool* as_boolean() const { return std::get_if<bool>(&m_data); }
    const std::int64_t* as_integer() const { return std::get_if<std::int64_t>(&m_data); }
    const double* as_double() const { return std::get_if<double>(&m_data); }
    const std::string* as_text() const { return std::get_if<std::string>(&m_data); }
    const Timestamp* as_timestamp() const { return std::get_if<Timestamp>(&m_data); }
    const Array* as_array() const { return std::get_if<Array>(&m_data); }
    const Map* as_map() const { return std::get_if<Map>(&m_data); }
    Map* as_map() { return std::get_if<Map>(&m_data); }

    // Each returns the value of that type; calling one for another type is a programming error
    // and throws std::bad_variant_access. For code that has already switched on type().
    bool boolean() const { return std::get<bool>(m_data); }
    std::int64_t integer() const { return std::get<std::int64_t>(m_data); }
    double real() const { return std::get<double>(m_data); }
    const std::string& text() const { return std::get<std::string>(m_data); }
    Timestamp timestamp() const { return std::get<Timestamp>(m_data); }
    const Array& array() const { return std::get<Array>(m_data); }
    const Map& map() const { return std::get<Map>(m_data); }

    // Structural equality: the same type and the same contents, so the integer 1 and the double
    // 1.0 differ here although compare() finds them equivalent. Listeners use it to tell whether
    // a result changed.
    friend bool operator==(const Value&, const Value&) = default;

private:
    // The alternatives are in Type order.
    std::variant<std::monostate, bool, std::int64_t, double, std::string, Timestamp, Array, Map>
        m_data;
};

const char* to_string(Value::Type type);

// The order of values in queries, across types: null < booleans (false < true) < numbers
// (integers and doubles compared by their numeric value; NaN below every other number) <
// timestamps < texts (by UTF-8 bytes) < arrays (element by element, a prefix first) < maps
// (entry by entry in field-name order, comparing the name and then the value). Values of
// different numeric types with the same value are equivalent.
std::weak_ordering compare(const Value& a, const Value& b);

// The position of a value's type in that order; integers and doubles share one.
int type_rank(const Value& value);

// The text form of a value, as the screens show and log it:
//   text      unchanged;
//   integer   decimal digits, with a leading minus sign when negative;
//   timestamp "Timestamp: " + to_rfc3339(t), e.g. "Timestamp: 2024-03-30T03:00:00Z";
//   boolean   "true" or "false";
//   double    the shortest decimal that reads back to the same double ("1.5", "2", "1e+100");
//             "NaN", "Infinity" and "-Infinity" for the values that have no decimal form;
//   null      the empty text, since a missing value prints as nothing;
//   array/map the compact typed JSON form (see typed_json.h).
std::string to_text(const Value& value);

} // namespace orv::platform::docs
