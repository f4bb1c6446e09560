/*
 * Pins down the conversions between RFC 3339 text, a Timestamp (seconds since 1970 in UTC plus
 * nanoseconds), a chrono Instant and millisecond counts, and the local date and start of day at a
 * given offset. Parsing and formatting are first checked separately against tables of literal
 * texts and epoch seconds, so a mistake shared by both can't cancel out. A sweep from `earliest`
 * to `latest` then compares the formatter with gmtime_r and feeds its output back to the parser.
 * The calendar test builds its instants by parsing text, so a parser failure shows up there too.
 */
#include "platform/time/time.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <limits>

namespace orv::platform::time {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The extreme seconds and offsets probe for overflow: adding to, negating or scaling them
// carelessly would leave the int64 range before a range check could reject or clamp the result.
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t base = 1711767600; // 2024-03-30T03:00:00Z

// Lets a table state an instant as readable text. The check is EXPECT because ASSERT needs a
// function returning void; on bad text the test is marked failed and the caller goes on with a
// default Timestamp instead of reading a missing value.
Timestamp utc(std::string_view text)
{
    auto parsed = parse_rfc3339(text);
    EXPECT_TRUE(parsed.ok()) << parsed.error();
    return parsed.ok() ? parsed->utc : Timestamp{};
}

TEST(ParseRfc3339, ReadsDatesOffsetsAndFractions)
{
    struct Case {
        const char* text;
        // The nanoseconds count forward from the second even before 1970, so one nanosecond before
        // the epoch is {-1, 999'999'999}, not {0, -1}.
        Timestamp utc;
        seconds offset;
    };
    // The offset is subtracted from the wall clock to get the instant: 2024-12-31T23:00:00 at
    // -23:59 is 2025-01-01T22:59:00Z, or 1735689600 + 82740 = 1735772340.
    const Case cases[] = {
        {"2024-03-30T03:00:00Z", {base, 0}, 0s},
        {"2024-03-30t03:00:00z", {base, 0}, 0s},
        {"2024-03-30T00:00:00-03:00", {base, 0}, -3h},
        {"2024-03-30T08:30:00+05:30", {base, 0}, 5h + 30min},
        {"2024-03-30T03:00:00-00:00", {base, 0}, 0s},
        // An offset carries the wall clock across a day, a month and a year.
        {"2024-03-29T23:59:00-03:01", {base, 0}, -(3h + 1min)},
        {"2024-12-31T23:00:00-23:59", {1735772340, 0}, -(23h + 59min)},
        {"2025-01-01T23:59:00+23:59", {1735689600, 0}, 23h + 59min},
        // Leap days: every fourth year, not every hundredth, again every four hundredth.
        {"2024-02-29T00:00:00Z", {1709164800, 0}, 0s},
        {"2000-02-29T12:00:00Z", {951825600, 0}, 0s},
        {"2023-03-01T00:00:00Z", {1677628800, 0}, 0s},
        // Fractions of one to nine digits, read exactly.
        {"2024-03-30T03:00:00.5Z", {base, 500'000'000}, 0s},
        {"2024-03-30T03:00:00.1234Z", {base, 123'400'000}, 0s},
        {"2024-03-30T03:00:00.123456789Z", {base, 123'456'789}, 0s},
        {"2024-03-30T03:00:00.000000001-03:00", {base + 3 * 3600, 1}, -3h},
        {"1969-12-31T23:59:59.999999999Z", {-1, 999'999'999}, 0s},
        // The ends of the range; a year-0000 wall clock is fine when the instant is not.
        {"0001-01-01T00:00:00Z", earliest, 0s},
        {"0000-12-31T23:00:00-01:00", earliest, -1h},
        {"9999-12-31T23:59:59.999999999Z", latest, 0s},
        {"9999-12-31T23:59:59.999999999+01:00", {latest.seconds - 3600, 999'999'999}, 1h},
    };
    for (const auto& c : cases) {
        auto parsed = parse_rfc3339(c.text);
        // Fatal, unlike the two checks after it, because a failed parse leaves no value for them
        // to read.
        ASSERT_TRUE(parsed.ok()) << parsed.error();
        EXPECT_EQ(parsed->utc, c.utc) << c.text;
        EXPECT_EQ(parsed->offset, c.offset) << c.text;
    }
}

// The year limit applies to the instant, not to the written year: 0001-01-01T00:00:00+00:01 is
// refused because it falls a minute before `earliest`, while the table of accepted texts has a
// year-0000 wall clock at -01:00 that lands exactly on it.
TEST(ParseRfc3339, RefusesMalformedAndImpossibleTextsNamingThemAndWhy)
{
    struct Case {
        // A string_view with its length, so that the row ending in \0 keeps that byte. As a plain
        // C string it would end at the Z and be a valid timestamp.
        std::string_view text;
        const char* why;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {"", "expected YYYY-MM-DDTHH:MM:SS"},
        {"2024-03-30", "expected"},
        {"2024-03-30T03:00", "expected"},
        {"2024-03-30 03:00:00Z", "expected"},
        {"2024-3-30T03:00:00Z", "expected"},
        {"99999-01-01T00:00:00Z", "expected"},
        {"-001-01-01T00:00:00Z", "expected"},
        {"+2024-03-30T03:00:00Z", "expected"},
        {"2024-03-30T03:00:00", "missing time zone"},
        {"2024-03-30T03:00:00Y", "missing time zone"},
        {"2023-02-29T00:00:00Z", "no such date"},
        {"1900-02-29T00:00:00Z", "no such date"},
        {"2024-02-30T00:00:00Z", "no such date"},
        {"2024-04-31T00:00:00Z", "no such date"},
        {"2024-13-01T00:00:00Z", "no such date"},
        {"2024-00-10T00:00:00Z", "no such date"},
        {"2024-01-32T00:00:00Z", "no such date"},
        {"2024-01-00T00:00:00Z", "no such date"},
        {"2024-03-30T24:00:00Z", "no such time of day"},
        {"2024-03-30T23:60:00Z", "no such time of day"},
        {"2024-12-31T23:59:60Z", "no such time of day"},
        {"2024-03-30T23:59:61Z", "no such time of day"},
        {"2024-03-30T03:00:00.Z", "no digits after '.'"},
        {"2024-03-30T03:00:00.", "no digits after '.'"},
        {"2024-03-30T03:00:00.1234567891Z", "more than 9 fraction digits"},
        {"2024-03-30T03:00:00+24:00", "malformed time zone offset"},
        {"2024-03-30T03:00:00+23:60", "malformed time zone offset"},
        {"2024-03-30T03:00:00+0300", "malformed time zone offset"},
        {"2024-03-30T03:00:00+03", "malformed time zone offset"},
        {"2024-03-30T03:00:00+3:00", "malformed time zone offset"},
        {"2024-03-30T03:00:00-", "malformed time zone offset"},
        {"2024-03-30T03:00:00Zjunk", "unexpected text after the time zone"},
        {"2024-03-30T03:00:00Z ", "unexpected text after the time zone"},
        {"2024-03-30T03:00:00Z\0"sv, "unexpected text after the time zone"},
        {"2024-03-30T03:00:00-03:00Z", "unexpected text after the time zone"},
        {"0000-12-31T23:59:59.999999999Z", "outside the years 0001 to 9999"},
        {"0001-01-01T00:00:00+00:01", "outside the years 0001 to 9999"},
        {"9999-12-31T23:59:59-00:01", "outside the years 0001 to 9999"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_rfc3339(c.text);
        ASSERT_FALSE(parsed.ok()) << c.text;
        // The message must quote the whole input; building the string from the view carries an
        // embedded NUL into the expected text as well.
        EXPECT_THAT(parsed.error(), HasSubstr("invalid timestamp '" + std::string(c.text) + "': "));
        EXPECT_THAT(parsed.error(), HasSubstr(c.why)) << c.text;
    }
}

// In these rows the shortest form writes no fraction for zero nanoseconds and otherwise three, six
// or nine digits, whichever loses nothing: 500'000'000 gives .500, 123'456'000 gives .123456 and 1
// gives .000000001.
TEST(FormatTime, WritesEachFormWithTruncatedFractions)
{
    struct Case {
        Timestamp t;
        seconds offset;
        TextForm form;
        const char* text;
    };
    const TextForm nine_with_offset{'T', 9, Zone::Offset};
    // Seven digits cut inside a group of three: 123'456'789 ns must come out as .1234567, with the
    // last two digits dropped.
    const TextForm reading{' ', 7, Zone::None};
    const Case cases[] = {
        {{base, 0}, 0s, utc_shortest, "2024-03-30T03:00:00Z"},
        {{base, 500'000'000}, 0s, utc_shortest, "2024-03-30T03:00:00.500Z"},
        {{base, 123'456'000}, 0s, utc_shortest, "2024-03-30T03:00:00.123456Z"},
        {{base, 1}, 0s, utc_shortest, "2024-03-30T03:00:00.000000001Z"},
        {{base, 0}, 0s, utc_milliseconds, "2024-03-30T03:00:00.000Z"},
        // Never rounded up: the last nanosecond of a year stays in that year.
        {{1735689599, 999'999'999}, 0s, utc_milliseconds, "2024-12-31T23:59:59.999Z"},
        {{-1, 999'999'999}, 0s, utc_milliseconds, "1969-12-31T23:59:59.999Z"},
        {{base, 999'999'999}, -3h, local_seconds, "2024-03-30T00:00:00-03:00"},
        {{base, 0}, 5h + 30min, local_seconds, "2024-03-30T08:30:00+05:30"},
        {{base, 0}, 0s, local_seconds, "2024-03-30T03:00:00+00:00"},
        // A historic offset of -03:06:28 is written to the minute; the wall clock keeps its seconds.
        {{base, 0}, -(3h + 6min + 28s), local_seconds, "2024-03-29T23:53:32-03:06"},
        {{0, 123'456'789}, 0s, reading, "1970-01-01 00:00:00.1234567"},
        {earliest, 0s, utc_shortest, "0001-01-01T00:00:00Z"},
        {earliest, -1h, nine_with_offset, "0000-12-31T23:00:00.000000000-01:00"},
        {latest, 0s, utc_shortest, "9999-12-31T23:59:59.999999999Z"},
        {latest, -(23h + 59min), nine_with_offset, "9999-12-31T00:00:59.999999999-23:59"},
    };
    for (const auto& c : cases) {
        auto text = format(c.t, c.offset, c.form);
        ASSERT_TRUE(text.ok()) << text.error();
        EXPECT_EQ(*text, c.text) << c.t.seconds << " " << c.t.nanos;
    }
}

// The first two rows lie one nanosecond outside either end of the range. Others break one rule
// each: nanoseconds outside 0 to 999'999'999, an offset of a full day, or more than nine fraction
// digits.
TEST(FormatTime, RefusesWhatNoFourDigitTextCanName)
{
    struct Case {
        Timestamp t;
        seconds offset;
        TextForm form;
    };
    const Case cases[] = {
        {{earliest.seconds - 1, 999'999'999}, 0s, utc_shortest},
        {{latest.seconds + 1, 0}, 0s, utc_milliseconds},
        {{int64_min, 0}, 0s, utc_milliseconds},
        {{int64_max, 999'999'999}, 0s, utc_milliseconds},
        {{int64_max, 0}, -23h, local_seconds},
        {{base, -1}, 0s, utc_shortest},
        {{base, 1'000'000'000}, 0s, utc_shortest},
        {{base, 0}, 24h, local_seconds},
        {{base, 0}, -24h, local_seconds},
        {{base, 0}, seconds{int64_min}, local_seconds},
        {{base, 0}, -3h, utc_shortest},                 // a "Z" text with a local wall clock
        {latest, 1s, local_seconds},                   // the wall clock is in the year 10000
        {{base, 0}, 0s, TextForm{'T', 10, Zone::Utc}},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(format(c.t, c.offset, c.form).ok()) << c.t.seconds << " " << c.t.nanos << " " << c.offset.count();
}

// The calendar is checked against the C library's, over the whole range, at a stride that visits
// every month, day and time of day many times.
TEST(FormatTime, AgreesWithTheCLibraryCalendarAndReadsBack)
{
    // With `earliest` and `latest` at the ends of years 0001 and 9999 the span is 315'537'897'599
    // seconds, which gives 200'001 steps.
    constexpr std::int64_t stride = 1'577'689; // about 18 days; shares no factor with a minute or a day
    int checked = 0;
    for (std::int64_t s = earliest.seconds; s <= latest.seconds; s += stride, ++checked) {
        const std::time_t t = static_cast<std::time_t>(s);
        std::tm tm{};
        ASSERT_NE(gmtime_r(&t, &tm), nullptr);
        char expected[40];
        // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
        std::snprintf(expected, sizeof expected, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        // Varies the nanoseconds from step to step. The mask makes a negative s non-negative, and
        // the remainder keeps the value below a full second: s = -1 gives 1'073'741'823, then
        // 73'741'823.
        const Timestamp stamp{s, static_cast<std::int32_t>((s & 0x3fff'ffff) % 1'000'000'000)};
        // Zero nanoseconds make the shortest form leave out the fraction, which the C library text
        // doesn't have either.
        auto text = format({s, 0}, utc_shortest);
        ASSERT_TRUE(text.ok()) << text.error();
        ASSERT_EQ(*text, expected);

        // Every offset form reads back to the instant and the offset it was written with.
        const seconds offset = minutes{(s / 60) % (24 * 60)};
        auto zoned = format(stamp, offset, TextForm{'T', 9, Zone::Offset});
        if (!zoned) // the wall clock would leave the four-digit years near the ends
            continue;
        auto back = parse_rfc3339(*zoned);
        ASSERT_TRUE(back.ok()) << back.error();
        ASSERT_EQ(back->utc, stamp) << *zoned;
        ASSERT_EQ(back->offset, offset) << *zoned;
    }
    // Keeps the test from passing on an empty or shortened loop, should the range limits ever be
    // wrong.
    EXPECT_GT(checked, 100'000);
}

TEST(TimeConversions, FloorTowardThePastAndClampInsteadOfOverflowing)
{
    EXPECT_EQ(from_milliseconds(-1), (Timestamp{-1, 999'000'000}));
    EXPECT_EQ(from_milliseconds(1711767600123), (Timestamp{base, 123'000'000}));
    // Flooring int64_min milliseconds gives -9223372036854776 seconds, and 192 ms forward from
    // there is the exact input. Truncating toward zero would leave a negative remainder.
    EXPECT_EQ(from_milliseconds(int64_min), (Timestamp{-9223372036854776, 192'000'000}));
    // One nanosecond before the epoch belongs to millisecond -1; rounding toward zero would move
    // it to 0, after the moment it names.
    EXPECT_EQ(to_milliseconds({-1, 999'999'999}), -1);
    EXPECT_EQ(to_milliseconds({base, 123'999'999}), 1711767600123);
    // Seconds beyond the range clamp to the last millisecond of `latest`, hence the 999; the lower
    // end has no fraction to add.
    EXPECT_EQ(to_milliseconds({int64_max, 0}), latest.seconds * 1000 + 999);
    EXPECT_EQ(to_milliseconds({int64_min, 0}), earliest.seconds * 1000);

    EXPECT_EQ(from_instant(Instant{-1us}), (Timestamp{-1, 999'999'000}));
    // An Instant is compared here at microsecond precision, and the lost nanoseconds again floor
    // toward the past.
    EXPECT_EQ(to_instant({-1, 999'999'999}), Instant{-1us});
    EXPECT_EQ(to_instant(from_instant(Instant{1711767600123456us})), Instant{1711767600123456us});
    EXPECT_EQ(to_instant({int64_max, 0}), to_instant(latest));
    EXPECT_EQ(to_instant({int64_min, 0}), to_instant(earliest));
}

// The day starts at local midnight, expressed in UTC. At +05:30, 20:00Z on 30 March is 01:30 on
// the 31st, and that day's midnight is 18:30Z on the 30th.
TEST(LocalCalendar, DateWeekdayAndStartOfDayFollowTheOffset)
{
    struct Case {
        const char* instant; // UTC
        int offset_minutes;
        LocalDate date;
        const char* start_of_day; // UTC
    };
    const Case cases[] = {
        // 02:30 UTC on a Saturday is still Friday evening in Brazil.
        {"2024-03-30T02:30:00Z", -180, {2024, 3, 29, Friday}, "2024-03-29T03:00:00Z"},
        {"2024-03-30T03:00:00Z", -180, {2024, 3, 30, Saturday}, "2024-03-30T03:00:00Z"},
        {"2024-03-30T02:59:59.999999Z", -180, {2024, 3, 29, Friday}, "2024-03-29T03:00:00Z"},
        {"2024-03-30T12:00:00Z", 0, {2024, 3, 30, Saturday}, "2024-03-30T00:00:00Z"},
        // East of UTC the local day begins on the previous UTC day.
        {"2024-03-30T20:00:00Z", 330, {2024, 3, 31, Sunday}, "2024-03-30T18:30:00Z"},
        {"2024-12-31T23:00:00Z", 840, {2025, 1, 1, Wednesday}, "2024-12-31T10:00:00Z"},
        {"2024-03-01T01:00:00Z", -300, {2024, 2, 29, Thursday}, "2024-02-29T05:00:00Z"},
        {"1969-12-31T23:59:59Z", 0, {1969, 12, 31, Wednesday}, "1969-12-31T00:00:00Z"},
    };
    for (const auto& c : cases) {
        // Passing through an Instant keeps microseconds, so the row at 02:59:59.999999Z still
        // tests the last microsecond before midnight at -03:00.
        const Instant instant = to_instant(utc(c.instant));
        const seconds offset = minutes{c.offset_minutes};
        EXPECT_EQ(local_date(instant, offset), c.date) << c.instant << " " << c.offset_minutes;
        EXPECT_EQ(start_of_local_day(instant, offset), to_instant(utc(c.start_of_day)))
            << c.instant << " " << c.offset_minutes;
    }
}

} // namespace
} // namespace orv::platform::time
