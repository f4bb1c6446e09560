/*
 * Gives document values their order across types, their text forms and their timestamp
 * conversions. Comparison goes by type rank first, and only values of equal rank reach the step
 * for their type, where arrays and maps recurse into the same function. Integers and doubles share
 * a rank, so mixed pairs go to a helper that avoids rounding. Text forms write scalars directly
 * and leave arrays and maps to typed JSON.
 */
#include "platform/docstore/value.h"

#include "platform/docstore/typed_json.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>

namespace orv::platform::docs {

namespace {

// The ranks differ from the enumerator order, where Text comes before Timestamp, so the enum
// values cannot be compared instead. Only Integer and Double may share a rank: once ranks match,
// compare reads b as a's type, and that accessor throws on another type.
int rank_of(Value::Type type)
{
    switch (type) {
    case Value::Type::Null:
        return 0;
    case Value::Type::Boolean:
        return 1;
    case Value::Type::Integer:
    case Value::Type::Double:
        return 2;
    case Value::Type::Timestamp:
        return 3;
    case Value::Type::Text:
        return 4;
    case Value::Type::Array:
        return 5;
    case Value::Type::Map:
        return 6;
    }
    return 7;
}

// An integer against a double, exactly (converting the integer to a double would round above
// 2^53). NaN sorts below every number.
std::weak_ordering compare_integer_double(std::int64_t i, double d)
{
    if (std::isnan(d))
        return std::weak_ordering::greater;
    // 2^63 is exactly representable; every int64 is below it and at or above -2^63.
    constexpr double two_63 = 9223372036854775808.0;
    if (d >= two_63)
        return std::weak_ordering::less;
    if (d < -two_63)
        return std::weak_ordering::greater;
    // Both bounds must be checked before this, since casting a double outside the int64 range is
    // undefined. Truncation goes toward zero, so the sign of the leftover fraction decides when
    // the whole parts match: 2 against 2.5 leaves 0.5 and is less, -2 against -2.5 leaves -0.5 and
    // is greater.
    const double whole = std::trunc(d);
    const auto w = static_cast<std::int64_t>(whole);
    if (i != w)
        return i <=> w;
    const double fraction = d - whole;
    if (fraction > 0)
        return std::weak_ordering::less;
    if (fraction < 0)
        return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

std::weak_ordering compare_doubles(double a, double b)
{
    const bool a_nan = std::isnan(a);
    const bool b_nan = std::isnan(b);
    // The operands are swapped so that NaN sorts first: with a NaN and b = 1 this is false <=>
    // true, which is less. Two NaNs are equivalent.
    if (a_nan || b_nan)
        return b_nan <=> a_nan;
    if (a < b)
        return std::weak_ordering::less;
    if (a > b)
        return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

std::string double_text(double d)
{
    if (std::isnan(d))
        return "NaN";
    if (std::isinf(d))
        return d > 0 ? "Infinity" : "-Infinity";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
    return ec == std::errc() ? std::string(buffer, end) : std::string("NaN");
}

} // namespace

Result<Timestamp> parse_rfc3339(std::string_view text)
{
    TRY_ASSIGN(zoned, time::parse_rfc3339(text));
    return zoned.utc;
}

std::string to_rfc3339(Timestamp t)
{
    auto text = time::format(t, time::utc_shortest);
    return text ? std::move(text).value() : text.error();
}

const char* to_string(Value::Type type)
{
    switch (type) {
    case Value::Type::Null:
        return "null";
    case Value::Type::Boolean:
        return "boolean";
    case Value::Type::Integer:
        return "integer";
    case Value::Type::Double:
        return "double";
    case Value::Type::Text:
        return "text";
    case Value::Type::Timestamp:
        return "timestamp";
    case Value::Type::Array:
        return "array";
    case Value::Type::Map:
        return "map";
    }
    return "unknown";
}

int type_rank(const Value& value) { return rank_of(value.type()); }

std::weak_ordering compare(const Value& a, const Value& b)
{
    const int ra = type_rank(a);
    const int rb = type_rank(b);
    if (ra != rb)
        return ra <=> rb;
    switch (a.type()) {
    case Value::Type::Null:
        return std::weak_ordering::equivalent;
    case Value::Type::Boolean:
        return a.boolean() <=> b.boolean();
    case Value::Type::Integer:
        if (const auto* bi = b.as_integer())
            return a.integer() <=> *bi;
        return compare_integer_double(a.integer(), b.real());
    case Value::Type::Double:
        // The helper takes the integer first, so its answer is for b against a, and 0 <=> reverses
        // it: for a = 2.5 and b = 2 it says less, and the result is greater.
        if (const auto* bi = b.as_integer())
            return 0 <=> compare_integer_double(*bi, a.real());
        return compare_doubles(a.real(), b.real());
    case Value::Type::Timestamp:
        return a.timestamp() <=> b.timestamp();
    case Value::Type::Text:
        // std::string compares by unsigned bytes, which is the order of UTF-8 code points.
        return a.text().compare(b.text()) <=> 0;
    case Value::Type::Array: {
        const Array& x = a.array();
        const Array& y = b.array();
        for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
            if (auto c = compare(x[i], y[i]); c != 0)
                return c;
        }
        return x.size() <=> y.size();
    }
    case Value::Type::Map: {
        const Map& x = a.map();
        const Map& y = b.map();
        auto i = x.begin();
        auto j = y.begin();
        // Both maps iterate in name order, so entries pair up by position, and a differing name
        // settles the result before the values are looked at: {a: 5} sorts before {b: 1}.
        for (; i != x.end() && j != y.end(); ++i, ++j) {
            if (auto c = i->first.compare(j->first) <=> 0; c != 0)
                return c;
            if (auto c = compare(i->second, j->second); c != 0)
                return c;
        }
        return x.size() <=> y.size();
    }
    }
    return std::weak_ordering::equivalent;
}

std::string to_text(const Value& value)
{
    switch (value.type()) {
    case Value::Type::Null:
        return {};
    case Value::Type::Boolean:
        return value.boolean() ? "true" : "false";
    case Value::Type::Integer:
        return std::to_string(value.integer());
    case Value::Type::Double:
        return double_text(value.real());
    case Value::Type::Text:
        return value.text();
    case Value::Type::Timestamp:
        return "Timestamp: " + to_rfc3339(value.timestamp());
    case Value::Type::Array:
    case Value::Type::Map:
        // Nested values take their JSON form, not the one used above: a lone 2.0 prints as "2" but
        // inside an array as 2.0, and a nested timestamp is an object without the "Timestamp: "
        // prefix.
        return to_json(value).dump();
    }
    return {};
}

} // namespace orv::platform::docs
