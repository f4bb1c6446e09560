#include "platform/docstore/value.h"

#include "platform/docstore/typed_json.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace orv::platform::docs {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

Civil civil_from_days(std::int64_t z)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m)
{
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

constexpr std::int64_t min_seconds = -62135596800;  // 0001-01-01T00:00:00Z
constexpr std::int64_t max_seconds = 253402300799;  // 9999-12-31T23:59:59Z

// Reads exactly `count` decimal digits at `pos`.
bool read_digits(std::string_view text, std::size_t& pos, std::size_t count, unsigned& out)
{
    if (pos + count > text.size())
        return false;
    unsigned value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    pos += count;
    out = value;
    return true;
}

bool expect(std::string_view text, std::size_t& pos, char a, char b = '\0')
{
    if (pos >= text.size() || (text[pos] != a && (b == '\0' || text[pos] != b)))
        return false;
    ++pos;
    return true;
}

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
    auto fail = [&](const char* why) {
        return make_error("invalid timestamp '" + std::string(text) + "': " + why);
    };
    std::size_t pos = 0;
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!read_digits(text, pos, 4, year) || !expect(text, pos, '-') ||
        !read_digits(text, pos, 2, month) || !expect(text, pos, '-') ||
        !read_digits(text, pos, 2, day) || !expect(text, pos, 'T', 't') ||
        !read_digits(text, pos, 2, hour) || !expect(text, pos, ':') ||
        !read_digits(text, pos, 2, minute) || !expect(text, pos, ':') ||
        !read_digits(text, pos, 2, second))
        return fail("expected YYYY-MM-DDTHH:MM:SS");
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
        return fail("no such date");
    // A leap second (:60) has no place in a count of seconds; it is refused rather than folded.
    if (hour > 23 || minute > 59 || second > 59)
        return fail("no such time of day");

    std::int32_t nanos = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            if (++digits > 9)
                return fail("more than 9 fraction digits");
            nanos = nanos * 10 + (text[pos] - '0');
            ++pos;
        }
        if (digits == 0)
            return fail("no digits after '.'");
        for (std::size_t i = digits; i < 9; ++i)
            nanos *= 10;
    }

    std::int64_t offset = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        unsigned oh = 0, om = 0;
        if (!read_digits(text, pos, 2, oh) || !expect(text, pos, ':') || !read_digits(text, pos, 2, om) ||
            oh > 23 || om > 59)
            return fail("malformed time zone offset");
        offset = sign * static_cast<std::int64_t>(oh * 3600 + om * 60);
    } else {
        return fail("missing time zone ('Z' or an offset such as -03:00)");
    }
    if (pos != text.size())
        return fail("unexpected text after the time zone");

    const std::int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                                 second - offset;
    if (seconds < min_seconds || seconds > max_seconds)
        return fail("outside the years 0001 to 9999 in UTC");
    return Timestamp{seconds, nanos};
}

std::string to_rfc3339(Timestamp t)
{
    std::int64_t days = t.seconds / 86400;
    std::int64_t rest = t.seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const Civil c = civil_from_days(days);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(c.year),
                  c.month, c.day, static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                  static_cast<long long>(rest % 60));
    std::string out = buffer;
    if (t.nanos != 0) {
        if (t.nanos % 1'000'000 == 0)
            std::snprintf(buffer, sizeof buffer, ".%03d", t.nanos / 1'000'000);
        else if (t.nanos % 1'000 == 0)
            std::snprintf(buffer, sizeof buffer, ".%06d", t.nanos / 1'000);
        else
            std::snprintf(buffer, sizeof buffer, ".%09d", t.nanos);
        out += buffer;
    }
    out += 'Z';
    return out;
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
        return to_json(value).dump();
    }
    return {};
}

} // namespace orv::platform::docs
