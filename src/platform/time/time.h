#pragma once

#include "engine/result.h"

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

// Instants and their texts. Every time the app stores, sends or logs is read and written here, so
// that a document timestamp, an object's update time, the automation script's device time and the
// log lines agree on one calendar and one set of rules. Everything here is a pure function of its
// arguments and may be called from any thread.
namespace orv::platform::time {

// An instant in UTC at nanosecond resolution: whole seconds since 1970-01-01T00:00:00Z and the
// nanoseconds past that second. `nanos` lies in [0, 999'999'999]; before 1970 `seconds` is
// negative and `nanos` still counts forward, so 1969-12-31T23:59:59.5Z is {-1, 500'000'000}.
struct Timestamp {
    std::int64_t seconds = 0;
    std::int32_t nanos = 0;

    friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

// The instants a text can name: years 0001 to 9999 in UTC.
inline constexpr Timestamp earliest{-62135596800, 0};          // 0001-01-01T00:00:00Z
inline constexpr Timestamp latest{253402300799, 999'999'999};  // 9999-12-31T23:59:59.999999999Z

// Whether `t` is a well-formed instant (nanos in range) between `earliest` and `latest`.
bool in_range(Timestamp t);

// The device clock's instant, at microsecond resolution.
using Instant = std::chrono::sys_time<std::chrono::microseconds>;

Timestamp from_instant(Instant instant);
// Drops the nanoseconds below a microsecond. An instant outside the range is first moved to the
// nearer of `earliest` and `latest`, so that the conversion cannot overflow.
Instant to_instant(Timestamp t);

// Milliseconds since 1970-01-01T00:00:00Z, the resolution of storage metadata.
Timestamp from_milliseconds(std::int64_t ms);
// Rounds down to the millisecond; clamps to the range like to_instant.
std::int64_t to_milliseconds(Timestamp t);

// What a time text says: the instant, and the offset east of UTC its wall clock was written in
// (zero for "Z").
struct ZonedTimestamp {
    Timestamp utc;
    std::chrono::seconds offset{0};
};

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)": 'T' and 'Z' in either case, 1 to 9
// fraction digits, an offset of at most 23:59 either way, and the result between `earliest` and
// `latest`. A leap second (":60") is refused, as an instant counted in seconds has no place for
// it. Fails with "invalid timestamp '<text>': <reason>" on any other text.
Result<ZonedTimestamp> parse_rfc3339(std::string_view text);

// How a formatted text writes the zone.
enum class Zone {
    Utc,     // "Z"; the wall clock is the UTC one
    Offset,  // "+HH:MM" or "-HH:MM", "+00:00" for UTC
    None,    // nothing: a bare wall-clock reading
};

// The layout of a formatted text.
struct TextForm {
    // Between the date and the time of day.
    char separator = 'T';
    // 0 to 9 digits after the seconds (0 writes no '.'), or `shortest_fraction`.
    int fraction_digits = 0;
    Zone zone = Zone::Utc;
};

// No fraction when the sub-second part is zero, else 3 digits when it is whole milliseconds, 6
// when it is whole microseconds and 9 otherwise.
inline constexpr int shortest_fraction = -1;

// "2024-03-30T03:00:00Z", "2024-03-30T03:00:00.500Z": document timestamps.
inline constexpr TextForm utc_shortest{'T', shortest_fraction, Zone::Utc};
// "2024-03-30T03:00:00.123Z": object update times and analytics events.
inline constexpr TextForm utc_milliseconds{'T', 3, Zone::Utc};
// "2024-03-30T00:00:00-03:00": a wall clock with its zone, to the second.
inline constexpr TextForm local_seconds{'T', 0, Zone::Offset};

// Writes the wall clock of `t` in a zone `offset` east of UTC. A fixed number of fraction digits
// truncates, so a text never names a later instant than `t`. An offset that is not whole minutes
// is written without its seconds, although the wall clock includes them.
//
// Fails when `t` is not in range, when the offset is 24 hours or more either way, when the wall
// clock falls outside the years 0000 to 9999 (it would not have four digits), or when a `Zone::Utc`
// form is given a nonzero offset. With a zone and an offset of whole minutes, parse_rfc3339 reads
// whatever it writes back to `t` truncated to the written digits, and to the same offset.
Result<std::string> format(Timestamp t, std::chrono::seconds offset, TextForm form);
inline Result<std::string> format(Timestamp t, TextForm form) { return format(t, std::chrono::seconds{0}, form); }

// A calendar date as seen on a wall clock in some zone.
struct LocalDate {
    int year = 1970;
    unsigned month = 1; // 1 to 12
    unsigned day = 1;   // 1 to 31
    std::chrono::weekday weekday;

    bool operator==(const LocalDate&) const = default;
};

// The wall-clock date of `instant` in a zone `offset` east of UTC.
LocalDate local_date(Instant instant, std::chrono::seconds offset);

// The instant at which the local day containing `instant` began, in a zone `offset` east of UTC.
Instant start_of_local_day(Instant instant, std::chrono::seconds offset);

} // namespace orv::platform::time
