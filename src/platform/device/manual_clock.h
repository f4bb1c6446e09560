#pragma once

#include "engine/result.h"
#include "platform/device/clock.h"

#include <functional>
#include <string_view>
#include <mutex>

namespace orv::platform {

// Device time set by hand (the automation script's `now`, unit tests): it starts at a given
// instant in a zone with a fixed offset and then advances with a time source the owner gives,
// normally the engine's frame clock in seconds, so that virtual time moves device time too.
//
// now() and utc_offset_at() read the time source, so they run on the thread that source allows
// (the main thread for the engine's clock); set() may be called from the same thread.
class ManualClock final : public Clock {
public:
    using TimeSource = std::function<double()>;

    // Starts at `start` in a zone `offset` seconds east of UTC.
    ManualClock(TimeSource engine_seconds, Instant start, std::chrono::seconds offset = std::chrono::seconds{0});

    // Sets the wall clock and the zone from "2024-03-30T09:00:00-03:00" (or "…Z"; any text
    // time::parse_rfc3339 reads); time then advances from that instant. A malformed text fails
    // and leaves the clock as it was.
    Status set(std::string_view zoned_text);

    // Sets the instant and the zone directly.
    void set(Instant instant, std::chrono::seconds offset);

    Instant now() const override;
    std::chrono::seconds utc_offset_at(Instant instant) const override;

private:
    TimeSource m_engine_seconds;
    mutable std::mutex m_mutex;
    Instant m_start;
    double m_start_engine_seconds = 0.0;
    std::chrono::seconds m_offset{0};
};

} // namespace orv::platform
