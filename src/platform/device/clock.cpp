#include "platform/device/clock.h"

#include <cstdio>
#include <ctime>

namespace orv::platform {

using namespace std::chrono;

Instant SystemClock::now() const { return time_point_cast<microseconds>(system_clock::now()); }

seconds SystemClock::utc_offset_at(Instant instant) const
{
    const std::time_t t = system_clock::to_time_t(time_point_cast<system_clock::duration>(instant));
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr)
        return seconds{0};
    return seconds{local.tm_gmtoff};
}

LocalDate local_date(Instant instant, seconds offset)
{
    const auto wall = instant + offset;
    const auto day = floor<days>(wall);
    const year_month_day ymd{day};
    return LocalDate{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), weekday{day}};
}

LocalDate local_date(const Clock& clock, Instant instant) { return local_date(instant, clock.utc_offset_at(instant)); }

Instant start_of_local_day(Instant instant, seconds offset)
{
    const auto wall_midnight = floor<days>(instant + offset);
    return Instant{wall_midnight} - offset;
}

Instant start_of_local_day(const Clock& clock, Instant instant)
{
    const auto offset = clock.utc_offset_at(instant);
    const auto first = start_of_local_day(instant, offset);
    const auto midnight_offset = clock.utc_offset_at(first);
    if (midnight_offset == offset)
        return first;
    // The zone changed its offset between midnight and `instant`: that midnight, read with its
    // own offset, is the start of the same wall-clock day.
    const auto wall_midnight = floor<days>(instant + offset);
    return Instant{wall_midnight} - midnight_offset;
}

namespace {

// A small cursor over the text being parsed; every read fails softly so that the caller can
// give one error naming the whole input.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    bool digits(std::size_t count, int& out)
    {
        if (m_pos + count > m_text.size())
            return false;
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = m_text[m_pos + i];
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }
        m_pos += count;
        out = value;
        return true;
    }

    bool literal(char c)
    {
        if (m_pos >= m_text.size() || m_text[m_pos] != c)
            return false;
        ++m_pos;
        return true;
    }

    bool peek(char c) const { return m_pos < m_text.size() && m_text[m_pos] == c; }
    bool done() const { return m_pos == m_text.size(); }

    // Reads ".d…" (one to six digits) as microseconds; no fraction reads as zero.
    bool fraction(microseconds& out)
    {
        out = microseconds{0};
        if (!literal('.'))
            return true;
        int value = 0;
        std::size_t count = 0;
        while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') {
            if (++count > 6)
                return false;
            value = value * 10 + (m_text[m_pos] - '0');
            ++m_pos;
        }
        if (count == 0)
            return false;
        for (std::size_t i = count; i < 6; ++i)
            value *= 10;
        out = microseconds{value};
        return true;
    }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

// Reads "YYYY-MM-DDTHH:MM:SS[.fff]" as a wall-clock reading (no zone yet).
bool read_wall_clock(Reader& in, Instant& out)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    microseconds fraction{0};
    if (!(in.digits(4, y) && in.literal('-') && in.digits(2, mo) && in.literal('-') && in.digits(2, d) &&
          in.literal('T') && in.digits(2, h) && in.literal(':') && in.digits(2, mi) && in.literal(':') &&
          in.digits(2, s) && in.fraction(fraction)))
        return false;
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59)
        return false;
    out = Instant{sys_days{ymd}} + hours{h} + minutes{mi} + seconds{s} + fraction;
    return true;
}

Error bad_timestamp(std::string_view text, std::string_view form)
{
    return make_error("\"" + std::string(text) + "\" is not a time of the form " + std::string(form));
}

} // namespace

Result<Instant> parse_utc_timestamp(std::string_view text)
{
    Reader in(text);
    Instant wall;
    if (!read_wall_clock(in, wall) || !in.literal('Z') || !in.done())
        return bad_timestamp(text, "YYYY-MM-DDTHH:MM:SS[.fff]Z");
    return wall;
}

Result<ZonedInstant> parse_zoned_timestamp(std::string_view text)
{
    constexpr std::string_view form = "YYYY-MM-DDTHH:MM:SS[.fff](Z|+HH:MM|-HH:MM)";
    Reader in(text);
    Instant wall;
    if (!read_wall_clock(in, wall))
        return bad_timestamp(text, form);
    seconds offset{0};
    if (!in.literal('Z')) {
        int sign = 0;
        if (in.literal('+'))
            sign = 1;
        else if (in.literal('-'))
            sign = -1;
        int h = 0, m = 0;
        if (sign == 0 || !in.digits(2, h) || !in.literal(':') || !in.digits(2, m) || h > 14 || m > 59)
            return bad_timestamp(text, form);
        offset = sign * (hours{h} + minutes{m});
    }
    if (!in.done())
        return bad_timestamp(text, form);
    return ZonedInstant{wall - offset, offset};
}

std::string format_utc_timestamp(Instant instant)
{
    const auto day = floor<days>(instant);
    const year_month_day ymd{day};
    const hh_mm_ss<microseconds> time{instant - day};
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%06lldZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<long long>(time.subseconds().count()));
    return buffer;
}

} // namespace orv::platform
