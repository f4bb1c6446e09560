#pragma once

#include "platform/time/time.h"

#include <chrono>

namespace orv::platform {

// A point in UTC with microsecond precision: the device's notion of "now" and file times are
// expressed in it.
using Instant = time::Instant;
using LocalDate = time::LocalDate;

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

// The wall-clock date of `instant` in the clock's zone.
LocalDate local_date(const Clock& clock, Instant instant);

// The instant that a wall-clock reading of the clock's zone names, the reading given as if it were
// a UTC instant. The zone's offset is the one in force at that UTC instant, which differs from the
// reading's own offset only within hours of a change of offset; callers that compare such
// instants only need every reading turned the same way.
Instant instant_of_wall_clock(const Clock& clock, Instant wall);

// The UTC instant at which the local day containing `instant` began in the clock's zone. When the
// zone's offset at that midnight differs from the one at `instant` (a summer-time change during
// the day), the midnight's own offset is used.
Instant start_of_local_day(const Clock& clock, Instant instant);

} // namespace orv::platform
