#include "platform/storage/storage_time.h"

#include <chrono>
#include <cstdio>

namespace orv::platform {

namespace {

using namespace std::chrono;

// Reads exactly `count` digits at `pos`, advancing it.
bool read_digits(std::string_view text, std::size_t& pos, std::size_t count, int& value)
{
    if (pos + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char c = text[pos + i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
}

bool expect(std::string_view text, std::size_t& pos, char a, char b = '\0')
{
    if (pos >= text.size() || (text[pos] != a && (b == '\0' || text[pos] != b)))
        return false;
    ++pos;
    return true;
}

Error bad_time(std::string_view text)
{
    return make_error("\"" + std::string(text) + "\" is not an RFC 3339 time");
}

} // namespace

std::string format_rfc3339_ms(std::int64_t ms_since_epoch)
{
    sys_time<milliseconds> t{milliseconds{ms_since_epoch}};
    sys_days day = floor<days>(t);
    year_month_day ymd{day};
    milliseconds in_day = t - day;
    auto h = duration_cast<hours>(in_day);
    auto m = duration_cast<minutes>(in_day - h);
    auto s = duration_cast<seconds>(in_day - h - m);
    auto ms = in_day - h - m - s;
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(h.count()), static_cast<int>(m.count()), static_cast<int>(s.count()),
                  static_cast<int>(ms.count()));
    return buffer;
}

Result<std::int64_t> parse_rfc3339_ms(std::string_view text)
{
    std::size_t pos = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!read_digits(text, pos, 4, y) || !expect(text, pos, '-') || !read_digits(text, pos, 2, mo) ||
        !expect(text, pos, '-') || !read_digits(text, pos, 2, d) || !expect(text, pos, 'T', 't') ||
        !read_digits(text, pos, 2, h) || !expect(text, pos, ':') || !read_digits(text, pos, 2, mi) ||
        !expect(text, pos, ':') || !read_digits(text, pos, 2, s))
        return bad_time(text);

    int ms = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            if (digits < 3)
                ms = ms * 10 + (text[pos] - '0');
            ++digits;
            ++pos;
        }
        if (digits == 0)
            return bad_time(text);
        for (; digits < 3; ++digits)
            ms *= 10;
    }

    int offset_minutes = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        int oh = 0, om = 0;
        if (!read_digits(text, pos, 2, oh) || !expect(text, pos, ':') || !read_digits(text, pos, 2, om) ||
            oh > 23 || om > 59)
            return bad_time(text);
        offset_minutes = sign * (oh * 60 + om);
    } else {
        return bad_time(text);
    }
    if (pos != text.size())
        return bad_time(text);

    year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // A leap second (":60") is read as the last millisecond's neighbour, the next second.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 60)
        return bad_time(text);
    auto t = sys_days{ymd} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms} - minutes{offset_minutes};
    return static_cast<std::int64_t>(t.time_since_epoch().count());
}

} // namespace orv::platform
