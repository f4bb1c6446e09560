/*
 * Computes device time as a start instant plus the seconds the time source has advanced since. The
 * start, the source reading taken with it and the offset are replaced together under the mutex, so
 * now() cannot mix values of two settings.
 */
#include "platform/device/manual_clock.h"

#include <cmath>
#include <utility>

namespace orv::platform {

// The source is already called here, which relies on m_engine_seconds being declared, and so
// initialised, before m_start_engine_seconds.
ManualClock::ManualClock(TimeSource engine_seconds, Instant start, std::chrono::seconds offset)
    : m_engine_seconds(std::move(engine_seconds))
    , m_start(start)
    , m_start_engine_seconds(m_engine_seconds())
    , m_offset(offset)
{
}

Status ManualClock::set(std::string_view zoned_text)
{
    TRY_ASSIGN(parsed, time::parse_rfc3339(zoned_text));
    set(time::to_instant(parsed.utc), parsed.offset);
    return {};
}

void ManualClock::set(Instant instant, std::chrono::seconds offset)
{
    // Read before locking, so the owner's function does not run while the mutex is held.
    const double engine_now = m_engine_seconds();
    std::lock_guard lock(m_mutex);
    m_start = instant;
    m_start_engine_seconds = engine_now;
    m_offset = offset;
}

Instant ManualClock::now() const
{
    const double engine_now = m_engine_seconds();
    std::lock_guard lock(m_mutex);
    // Rounding to whole microseconds keeps a frame of 1/60 s from drifting by truncation.
    const auto elapsed = std::chrono::microseconds{std::llround((engine_now - m_start_engine_seconds) * 1e6)};
    return m_start + elapsed;
}

std::chrono::seconds ManualClock::utc_offset_at(Instant) const
{
    std::lock_guard lock(m_mutex);
    return m_offset;
}

} // namespace orv::platform
