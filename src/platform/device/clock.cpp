#include "platform/device/clock.h"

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

LocalDate local_date(const Clock& clock, Instant instant)
{
    return time::local_date(instant, clock.utc_offset_at(instant));
}

Instant instant_of_wall_clock(const Clock& clock, Instant wall) { return wall - clock.utc_offset_at(wall); }

Instant start_of_local_day(const Clock& clock, Instant instant)
{
    const auto offset = clock.utc_offset_at(instant);
    const auto first = time::start_of_local_day(instant, offset);
    const auto midnight_offset = clock.utc_offset_at(first);
    if (midnight_offset == offset)
        return first;
    // The zone changed its offset between midnight and `instant`: that midnight, read with its
    // own offset, is the start of the same wall-clock day.
    const auto wall_midnight = floor<days>(instant + offset);
    return Instant{wall_midnight} - midnight_offset;
}

} // namespace orv::platform
