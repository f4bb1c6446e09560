#include "support/succeeded.h"
#include "platform/device/clock.h"
#include "platform/device/manual_clock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace orv::platform {
namespace {

using namespace std::chrono;
using ::testing::HasSubstr;

Instant utc(std::string_view text)
{
    auto parsed = time::parse_rfc3339(text);
    EXPECT_TRUE(parsed.ok()) << parsed.error();
    return parsed.ok() ? time::to_instant(parsed->utc) : Instant{};
}

TEST(ManualClock, SetFromZonedTextThenAdvancesWithTheTimeSource)
{
    double engine_seconds = 100.0;
    ManualClock clock([&] { return engine_seconds; }, Instant{});
    ASSERT_TRUE(test::succeeded(clock.set("2024-03-30T09:00:00-03:00")));
    EXPECT_EQ(clock.now(), utc("2024-03-30T12:00:00Z"));
    EXPECT_EQ(clock.utc_offset(), -3h);
    EXPECT_EQ(local_date(clock, clock.now()), (LocalDate{2024, 3, 30, Saturday}));

    engine_seconds += 15.0 * 3600 + 1.0 / 60; // past local midnight, plus one frame
    EXPECT_EQ(clock.now(), utc("2024-03-31T03:00:00Z") + 16667us);
    EXPECT_EQ(local_date(clock, clock.now()).weekday, Sunday);
    EXPECT_EQ(start_of_local_day(clock, clock.now()), utc("2024-03-31T03:00:00Z"));

    // A malformed text changes nothing.
    const auto before = clock.now();
    auto failed = clock.set("tomorrow");
    ASSERT_FALSE(failed.ok());
    EXPECT_THAT(failed.error(), HasSubstr("tomorrow"));
    EXPECT_EQ(clock.now(), before);
    EXPECT_EQ(clock.utc_offset(), -3h);

    ASSERT_TRUE(test::succeeded(clock.set("2024-01-01T00:00:00Z")));
    EXPECT_EQ(clock.utc_offset(), 0s);
    EXPECT_EQ(clock.now(), utc("2024-01-01T00:00:00Z"));
}

// A clock whose zone moves an hour forward at a given instant, like a summer-time change.
class ShiftingZoneClock final : public Clock {
public:
    ShiftingZoneClock(Instant change, seconds before, seconds after) : m_change(change), m_before(before), m_after(after) {}
    Instant now() const override { return m_change; }
    seconds utc_offset_at(Instant instant) const override { return instant < m_change ? m_before : m_after; }

private:
    Instant m_change;
    seconds m_before;
    seconds m_after;
};

TEST(LocalCalendar, StartOfDayUsesTheOffsetInForceAtMidnight)
{
    // The zone goes from UTC-3 to UTC-2 at 05:00 UTC (02:00 local); local midnight was 03:00 UTC.
    const ShiftingZoneClock clock(utc("2024-10-20T05:00:00Z"), -3h, -2h);
    EXPECT_EQ(start_of_local_day(clock, utc("2024-10-20T15:00:00Z")), utc("2024-10-20T03:00:00Z"));
    EXPECT_EQ(start_of_local_day(clock, utc("2024-10-20T04:00:00Z")), utc("2024-10-20T03:00:00Z"));
}

TEST(SystemClock, OffsetFollowsTheProcessZone)
{
    // The system clock reads the zone through the C library, so pinning TZ pins the answer.
    const char* saved = std::getenv("TZ");
    const std::string previous = saved ? saved : "";
    setenv("TZ", "UTC+3", 1); // POSIX sign: three hours west of UTC
    tzset();
    SystemClock clock;
    EXPECT_EQ(clock.utc_offset(), -3h);
    EXPECT_EQ(clock.utc_offset_at(utc("2000-01-01T00:00:00Z")), -3h);
    if (saved)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    const auto before = time_point_cast<microseconds>(system_clock::now());
    EXPECT_GE(clock.now(), before);
}

} // namespace
} // namespace orv::platform
