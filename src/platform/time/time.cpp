/*
 * Converts instants between a timestamp of seconds and nanoseconds, a microsecond clock,
 * milliseconds and RFC 3339 text, and finds the calendar day at an offset. The nanosecond part
 * counts forward from the second, also before 1970, so conversions round down. Parsing moves a
 * cursor through the text, checks the fields and subtracts the offset to reach UTC; formatting
 * adds the offset and splits the result into day and time. Numeric conversions out of a timestamp
 * clamp it to the supported range, while parsing and formatting report an error instead.
 */
#include "platform/time/time.h"

#include <algorithm>
#include <cstdio>

namespace orv::platform::time {

using namespace std::chrono;

namespace {

constexpr std::int64_t nanos_per_second = 1'000'000'000;
constexpr std::int64_t seconds_per_day = 86'400;
// The first second of the year 0000, the earliest wall clock a four-digit year can write.
constexpr std::int64_t year_zero_seconds = -62167219200;

// A count split into whole units and the rest, rounding toward negative infinity unlike '/', so
// that instants before 1970 fall into the day (or second) that contains them. `unit` is positive.
// Neither part is computed by multiplying back, which could overflow at the ends of int64.
struct Split {
    std::int64_t whole;
    std::int64_t rest; // in [0, unit)
};

constexpr Split split(std::int64_t count, std::int64_t unit)
{
    const std::int64_t rest = count % unit;
    // Division truncates toward zero, so a negative remainder means the quotient is one too high:
    // -1 split by 1000 gives -1 and 999, not 0 and -1.
    return rest < 0 ? Split{count / unit - 1, rest + unit} : Split{count / unit, rest};
}

Timestamp clamped(Timestamp t)
{
    // Excess nanoseconds are cut off, not carried into the seconds: 1,500,000,000 becomes
    // 999,999,999.
    t.nanos = std::clamp<std::int32_t>(t.nanos, 0, static_cast<std::int32_t>(nanos_per_second - 1));
    return std::clamp(t, earliest, latest);
}

// A cursor over the text being read. Each read either consumes what it expects or leaves the
// cursor where it was and reports failure, so that the caller can name the first thing missing.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    // Exactly `count` decimal digits.
    bool digits(std::size_t count, unsigned& out)
    {
        // The position stays at or below the size, so this unsigned subtraction cannot wrap.
        if (m_text.size() - m_pos < count)
            return false;
        unsigned value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = m_text[m_pos + i];
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        m_pos += count;
        out = value;
        return true;
    }

    // One of the given characters; the second defaults to the first.
    bool literal(char a, char b = '\0')
    {
        if (m_pos >= m_text.size() || (m_text[m_pos] != a && (b == '\0' || m_text[m_pos] != b)))
            return false;
        ++m_pos;
        return true;
    }

    bool at(char c) const { return m_pos < m_text.size() && m_text[m_pos] == c; }
    bool at_digit() const { return m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9'; }
    // Does no bounds check, so call it only after at() or at_digit() has returned true.
    char take() { return m_text[m_pos++]; }
    bool done() const { return m_pos == m_text.size(); }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

struct WallClock {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Seconds from 1970-01-01T00:00:00 to the given wall clock, which must be a real date.
std::int64_t seconds_of(const WallClock& w)
{
    const sys_days date{year{static_cast<int>(w.year)} / month{w.month} / day{w.day}};
    // Days before 1970 count negative while the time of day still adds: 1969-12-31T23:59:59 is
    // -86,400 + 86,399 = -1.
    return std::int64_t{date.time_since_epoch().count()} * seconds_per_day + w.hour * 3600 + w.minute * 60 + w.second;
}

} // namespace

bool in_range(Timestamp t)
{
    return t.nanos >= 0 && t.nanos < nanos_per_second && t >= earliest && t <= latest;
}

Timestamp from_instant(Instant instant)
{
    const Split s = split(instant.time_since_epoch().count(), 1'000'000);
    return Timestamp{s.whole, static_cast<std::int32_t>(s.rest * 1'000)};
}

Instant to_instant(Timestamp t)
{
    const Timestamp c = clamped(t);
    // Clamping first keeps the seconds small enough to be counted in microseconds without
    // overflow. Nanoseconds below a whole microsecond are dropped.
    return Instant{seconds{c.seconds}} + microseconds{c.nanos / 1'000};
}

Timestamp from_milliseconds(std::int64_t ms)
{
    const Split s = split(ms, 1'000);
    return Timestamp{s.whole, static_cast<std::int32_t>(s.rest * 1'000'000)};
}

std::int64_t to_milliseconds(Timestamp t)
{
    const Timestamp c = clamped(t);
    // Undoes the split of from_milliseconds: -1 s and 999,000,000 ns give -1000 + 999 = -1.
    return c.seconds * 1'000 + c.nanos / 1'000'000;
}

Result<ZonedTimestamp> parse_rfc3339(std::string_view text)
{
    auto fail = [&](const char* why) {
        return make_error("invalid timestamp '" + std::string(text) + "': " + why);
    };
    Reader in(text);
    WallClock w;
    if (!(in.digits(4, w.year) && in.literal('-') && in.digits(2, w.month) && in.literal('-') &&
          in.digits(2, w.day) && in.literal('T', 't') && in.digits(2, w.hour) && in.literal(':') &&
          in.digits(2, w.minute) && in.literal(':') && in.digits(2, w.second)))
        return fail("expected YYYY-MM-DDTHH:MM:SS");
    // The reader checks only that digits are present, so month 13 or 30 February gets this far and
    // must be stopped before seconds_of, which needs a real date.
    if (!year_month_day{year{static_cast<int>(w.year)}, month{w.month}, day{w.day}}.ok())
        return fail("no such date");
    // A leap second written as 60 is refused here too.
    if (w.hour > 23 || w.minute > 59 || w.second > 59)
        return fail("no such time of day");

    std::int32_t nanos = 0;
    if (in.literal('.')) {
        int count = 0;
        while (in.at_digit()) {
            // Counting before taking the digit limits the value to 999,999,999, which fits 32
            // bits.
            if (++count > 9)
                return fail("more than 9 fraction digits");
            nanos = nanos * 10 + (in.take() - '0');
        }
        if (count == 0)
            return fail("no digits after '.'");
        // Pads the fraction to nanoseconds: ".12" leaves 12 after two digits, and seven more steps
        // make it 120,000,000.
        for (; count < 9; ++count)
            nanos *= 10;
    }

    seconds offset{0};
    if (!in.literal('Z', 'z')) {
        if (!in.at('+') && !in.at('-'))
            return fail("missing time zone ('Z' or an offset such as -03:00)");
        const int sign = in.take() == '-' ? -1 : 1;
        unsigned oh = 0, om = 0;
        if (!in.digits(2, oh) || !in.literal(':') || !in.digits(2, om) || oh > 23 || om > 59)
            return fail("malformed time zone offset");
        offset = sign * (hours{oh} + minutes{om});
    }
    if (!in.done())
        return fail("unexpected text after the time zone");

    // The offset is local time minus UTC, so 12:00 at -03:00 becomes 15:00 UTC. The range is
    // checked only after this shift, so a wall clock late in year 0000 passes if its UTC instant
    // falls in year 0001.
    const Timestamp utc{seconds_of(w) - offset.count(), nanos};
    if (!in_range(utc))
        return fail("outside the years 0001 to 9999 in UTC");
    return ZonedTimestamp{utc, offset};
}

Result<std::string> format(Timestamp t, seconds offset, TextForm form)
{
    auto fail = [&](const std::string& why) {
        return make_error("cannot write the instant " + std::to_string(t.seconds) + " s + " +
                          std::to_string(t.nanos) + " ns: " + why);
    };
    if (!in_range(t))
        return fail("it lies outside the years 0001 to 9999 in UTC");
    // Together with the range check above, this keeps the addition below from overflowing and the
    // offset's hours within two digits.
    if (offset <= -24h || offset >= 24h)
        return fail("the offset of " + std::to_string(offset.count()) + " s is a day or more");
    if (form.zone == Zone::Utc && offset != 0s)
        return fail("a UTC form takes no offset");
    if (form.fraction_digits < shortest_fraction || form.fraction_digits > 9)
        return fail("no form has " + std::to_string(form.fraction_digits) + " fraction digits");

    const std::int64_t wall = t.seconds + offset.count();
    // An instant valid in UTC can leave the range once shifted: the last second of 9999 at +01:00
    // is refused, while the first of 0001 at -01:00 is written with year 0000.
    if (wall < year_zero_seconds || wall > latest.seconds)
        return fail("its wall clock at that offset has no four-digit year");

    // Rounding down keeps the time of day nonnegative: a wall clock of -1 is day -1, second
    // 86,399, which prints as 1969-12-31 23:59:59.
    const auto [day_number, in_day] = split(wall, seconds_per_day);
    const year_month_day date{sys_days{days{day_number}}};
    char buffer[64];
    int length = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u%c%02d:%02d:%02d", static_cast<int>(date.year()),
                               static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), form.separator,
                               static_cast<int>(in_day / 3600), static_cast<int>(in_day / 60 % 60),
                               static_cast<int>(in_day % 60));
    std::string out(buffer, static_cast<std::size_t>(length));

    int digits = form.fraction_digits;
    // Takes the shortest of 0, 3, 6 or 9 digits that loses nothing, so 120,000,000 ns prints as
    // ".120".
    if (digits == shortest_fraction)
        digits = t.nanos == 0 ? 0 : t.nanos % 1'000'000 == 0 ? 3 : t.nanos % 1'000 == 0 ? 6 : 9;
    if (digits > 0) {
        // Extra digits are truncated, not rounded: 5,999,999 ns at three digits is divided by
        // 1,000,000 and prints as ".005", the zero padding holding the place value.
        std::int32_t scale = 1;
        for (int i = digits; i < 9; ++i)
            scale *= 10;
        length = std::snprintf(buffer, sizeof buffer, ".%0*d", digits, static_cast<int>(t.nanos / scale));
        out.append(buffer, static_cast<std::size_t>(length));
    }

    switch (form.zone) {
    case Zone::Utc:
        out += 'Z';
        break;
    case Zone::Offset: {
        const std::int64_t east = offset.count();
        // The sign is written separately because an offset of -1800 s has zero whole hours and
        // would otherwise lose its minus in "-00:30".
        const std::int64_t magnitude = east < 0 ? -east : east;
        length = std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", east < 0 ? '-' : '+',
                               static_cast<int>(magnitude / 3600), static_cast<int>(magnitude % 3600 / 60));
        out.append(buffer, static_cast<std::size_t>(length));
        break;
    }
    case Zone::None:
        break;
    }
    return out;
}

LocalDate local_date(Instant instant, seconds offset)
{
    // Adding the offset makes the local wall clock readable as if it were UTC; floor, unlike a
    // truncating cast, also picks the right day before 1970.
    const auto day = floor<days>(instant + offset);
    const year_month_day ymd{day};
    return LocalDate{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), weekday{day}};
}

Instant start_of_local_day(Instant instant, seconds offset)
{
    // The day is cut in local time and the offset then removed to return to UTC. At -03:00, 01:00
    // UTC on the 30th is 22:00 on the 29th, so the result is 03:00 UTC on the 29th.
    return Instant{floor<days>(instant + offset)} - offset;
}

} // namespace orv::platform::time
