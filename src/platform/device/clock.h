#pragma once

#include "engine/result.h"

#include <chrono>
#include <string>
#include <string_view>

namespace orv::platform {

// A point in UTC with microsecond precision: the device's notion of "now", document timestamps
// and file times are all expressed in it.
using Instant = std::chrono::sys_time<std::chrono::microseconds>;

// Device time: the current instant and the device's time zone. It is separate from the engine's
// frame clock so that tests and scripts can put the device on any date and in any zone.
class Clock {
public:
    virtual ~Clock() = default;

    // The current UTC instant.
    virtual Instant now() const = 0;

    // Seconds east of UTC of the device zone at the given instant (summer time included).
    virtual std::chrono::seconds utc_offset_at(Instant instant) const = 0;

    // Seconds east of UTC of the device zone now.
    std::chrono::seconds utc_offset() const { return utc_offset_at(now()); }
};

// The machine's own clock and zone (the TZ environment or /etc/localtime). Thread-safe.
class SystemClock final : public Clock {
public:
    Instant now() const override;
    std::chrono::seconds utc_offset_at(Instant instant) const override;
};

// A calendar date as seen on a wall clock in some zone.
struct LocalDate {
    int year = 1970;
    unsigned month = 1; // 1 to 12
    unsigned day = 1;   // 1 to 31
    std::chrono::weekday weekday;

    bool operator==(const LocalDate&) const = default;
};

// The wall-clock date of `instant` in a zone `offset` seconds east of UTC.
LocalDate local_date(Instant instant, std::chrono::seconds offset);

// The wall-clock date of `instant` in the clock's zone.
LocalDate local_date(const Clock& clock, Instant instant);

// The UTC instant at which the local day containing `instant` began, in a zone `offset`
// seconds east of UTC.
Instant start_of_local_day(Instant instant, std::chrono::seconds offset);

// The same in the clock's zone. When the zone's offset at that midnight differs from the one at
// `instant` (a summer-time change during the day), the midnight's own offset is used.
Instant start_of_local_day(const Clock& clock, Instant instant);

// Parses "YYYY-MM-DDTHH:MM:SS[.fff…]Z" (fraction of up to six digits) as a UTC instant.
// Fails with a text naming the input when it has another form or an impossible date or time.
Result<Instant> parse_utc_timestamp(std::string_view text);

// A wall-clock reading with its zone: "2024-03-30T09:00:00-03:00" (or a "Z" zone).
struct ZonedInstant {
    Instant instant;
    std::chrono::seconds offset{0};
};

// Parses "YYYY-MM-DDTHH:MM:SS[.fff…](Z|+HH:MM|-HH:MM)". Fails with a text naming the input.
Result<ZonedInstant> parse_zoned_timestamp(std::string_view text);

// Formats an instant as "YYYY-MM-DDTHH:MM:SS.ffffffZ".
std::string format_utc_timestamp(Instant instant);

} // namespace orv::platform
