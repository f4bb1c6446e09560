/*
 * Pins down the value type that documents are made of: its text forms, its ordering, and its
 * binary encoding. Timestamps are checked through to_text and parse_rfc3339 as inverse operations,
 * and compare is checked over a sorted list in both directions. The codec must return exactly the
 * Map it was given and refuse bytes that are cut short or run on.
 */
#include "support/succeeded.h"
#include "platform/docstore/codec.h"
#include "platform/docstore/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orv::platform::docs {
namespace {

TEST(Timestamp, TextFormShowsTheFractionOnlyAsPreciselyAsNeeded)
{
    struct Case {
        std::int64_t seconds;
        std::int32_t nanos;
        const char* text;
    };
    // The fraction has no digits, or three, six or nine: half a second gives .500 and 1'000 ns
    // gives .000001. Nanos count forward from the second even before 1970, so {-1, 999'999'999} is
    // one nanosecond before the epoch.
    const Case cases[] = {
        {1711767600, 0, "Timestamp: 2024-03-30T03:00:00Z"},
        {1711767600, 500'000'000, "Timestamp: 2024-03-30T03:00:00.500Z"},
        {1711767600, 1'000'000, "Timestamp: 2024-03-30T03:00:00.001Z"},
        {1711767600, 123'456'000, "Timestamp: 2024-03-30T03:00:00.123456Z"},
        {1711767600, 1'000, "Timestamp: 2024-03-30T03:00:00.000001Z"},
        {1711767600, 123'456'789, "Timestamp: 2024-03-30T03:00:00.123456789Z"},
        {1711767600, 1, "Timestamp: 2024-03-30T03:00:00.000000001Z"},
        {0, 0, "Timestamp: 1970-01-01T00:00:00Z"},
        {-1, 999'999'999, "Timestamp: 1969-12-31T23:59:59.999999999Z"},
        {946684800 + 10800, 0, "Timestamp: 2000-01-01T03:00:00Z"},
        {951782400, 0, "Timestamp: 2000-02-29T00:00:00Z"},
        {-62135596800, 0, "Timestamp: 0001-01-01T00:00:00Z"},
        {253402300799, 999'999'999, "Timestamp: 9999-12-31T23:59:59.999999999Z"},
    };
    // The prefix "Timestamp: " is 11 characters long, hence the substr(11) that leaves plain RFC
    // 3339 text.
    for (const auto& c : cases) {
        const Timestamp t{c.seconds, c.nanos};
        EXPECT_EQ(to_text(Value(t)), c.text) << c.seconds << "." << c.nanos;
        // The form without the prefix reads back to the same instant.
        auto back = parse_rfc3339(std::string(c.text).substr(11));
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(*back, t);
    }
}

TEST(Timestamp, ParsesOffsetsAndRejectsMalformedText)
{
    auto local = parse_rfc3339("2024-03-30T00:00:00-03:00");
    ASSERT_TRUE(test::succeeded(local));
    EXPECT_EQ(to_rfc3339(*local), "2024-03-30T03:00:00Z");
    // Lower-case t and z are accepted, and a short fraction is scaled: .5 is 500'000'000 ns, not
    // 5.
    auto lower = parse_rfc3339("2024-03-30t03:00:00.5z");
    ASSERT_TRUE(test::succeeded(lower));
    EXPECT_EQ(lower->nanos, 500'000'000);

    // The range applies to the UTC instant, not to the written date: 0001-01-01T00:00:00+01:00 is
    // 23:00 of the day before, in year 0. 2023 has no 29 February, and second 60 is refused.
    for (const char* bad : {"", "2024-03-30", "2024-03-30T03:00:00", "2024-02-30T00:00:00Z", "2023-02-29T00:00:00Z",
                            "2024-13-01T00:00:00Z", "2024-03-30T24:00:00Z", "2024-03-30T03:00:60Z",
                            "2024-03-30T03:00:00.Z", "2024-03-30T03:00:00.1234567891Z", "2024-03-30T03:00:00+0300",
                            "2024-03-30T03:00:00Z ", "0000-12-31T00:00:00Z", "0001-01-01T00:00:00+01:00",
                            "99999-01-01T00:00:00Z"}) {
        auto t = parse_rfc3339(bad);
        ASSERT_FALSE(t.ok()) << bad;
        EXPECT_NE(t.error().find("'" + std::string(bad) + "'"), std::string::npos) << t.error();
    }
}

TEST(Value, TextFormsOfEveryType)
{
    EXPECT_EQ(to_text(Value("Adultos")), "Adultos");
    EXPECT_EQ(to_text(Value(3)), "3");
    // The smallest 64-bit integer is spelled as a subtraction because 9223372036854775808 alone
    // does not fit the signed type.
    EXPECT_EQ(to_text(Value(std::int64_t{-9223372036854775807 - 1})), "-9223372036854775808");
    EXPECT_EQ(to_text(Value(true)), "true");
    EXPECT_EQ(to_text(Value(1.5)), "1.5");
    // Plain text drops the fraction of a whole double, while the typed JSON form keeps 2.0 so that
    // it reads back as a double.
    EXPECT_EQ(to_text(Value(2.0)), "2");
    EXPECT_EQ(to_text(Value(0.1)), "0.1");
    EXPECT_EQ(to_text(Value(std::numeric_limits<double>::infinity())), "Infinity");
    EXPECT_EQ(to_text(Value()), "");
    // Arrays and maps take the typed JSON form, so strings inside them are quoted although a
    // string on its own is not. Keys come out sorted, whatever order they were given in.
    EXPECT_EQ(to_text(Value(Array{1, "a"})), R"([1,"a"])");
    EXPECT_EQ(to_text(Value(Map{{"b", 2.5}, {"a", Timestamp{0, 0}}})),
              R"({"a":{"$timestamp":"1970-01-01T00:00:00Z"},"b":2.5})");
}

TEST(Value, OrdersAcrossTypesLikeADocumentDatabase)
{
    // NaN needs a fixed place, since the built-in comparison leaves it unordered: it sits below
    // negative infinity and is equivalent to itself.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each entry is strictly below the next one.
    const Value ascending[] = {
        Value(),
        Value(false),
        Value(true),
        Value(nan),
        Value(-std::numeric_limits<double>::infinity()),
        Value(std::int64_t{-9223372036854775807 - 1}),
        Value(-1.5),
        Value(1),
        Value(1.5),
        Value(std::int64_t{9007199254740993}), // 2^53 + 1: above the nearest double 2^53
        Value(9223372036854775807.0 * 2),
        Value(Timestamp{-5, 0}),
        Value(Timestamp{-5, 1}),
        Value(Timestamp{0, 0}),
        Value(""),
        Value("B"),
        Value("a"),
        Value("\xc3\xa1"), // "á": UTF-8 bytes sort above ASCII
        Value(Array{}),
        Value(Array{1}),
        Value(Array{1, 2}),
        Value(Array{2}),
        Value(Map{}),
        Value(Map{{"a", 2}}),
        Value(Map{{"a", 2}, {"b", 0}}),
        Value(Map{{"b", 0}}),
    };
    const std::size_t n = std::size(ascending);
    // Comparing each pair both ways, and each entry with itself, covers symmetry as well as order.
    // The order of the two indices is the expected answer.
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            const auto expected = i <=> j;
            EXPECT_EQ(compare(ascending[i], ascending[j]), expected)
                << to_text(ascending[i]) << " vs " << to_text(ascending[j]);
        }
    }
    EXPECT_EQ(compare(Value(1), Value(1.0)), std::weak_ordering::equivalent);
    // 2^53 is exact as a double, so the two are equivalent; 2^53 + 1 in the list above is not, and
    // must not be rounded down to it.
    EXPECT_EQ(compare(Value(std::int64_t{9007199254740992}), Value(9007199254740992.0)), std::weak_ordering::equivalent);
    // Equivalent for ordering, but a change of type is still a change.
    EXPECT_NE(Value(1), Value(1.0));
}

TEST(Codec, RoundTripsEveryTypeAndRefusesDamagedBytes)
{
    // The string in "e" is given its length, 3, because without it the text would end at the NUL
    // byte.
    const Map fields{{"a", Value()},
                     {"b", true},
                     {"c", std::int64_t{-9223372036854775807 - 1}},
                     {"d", -0.25},
                     {"e", std::string("t\0x", 3)},
                     {"f", Timestamp{-62135596800, 7}},
                     {"g", Array{1, Array{}, Map{{"x", "y"}}}},
                     {"h", Map{{"inner", Map{{"deep", 1}}}}}};
    const std::string bytes = codec::encode(fields);
    auto back = codec::decode(bytes);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, fields);

    // Tries every proper prefix, the empty one included: no bytes at all is an error, not an empty
    // map.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_FALSE(codec::decode(std::string_view(bytes).substr(0, cut)).ok()) << cut;
    EXPECT_FALSE(codec::decode(bytes + "x").ok());
    // A count far beyond the bytes present must fail, not reserve.
    EXPECT_FALSE(codec::decode("\xff\xff\xff\xff\x0f").ok());
}

} // namespace
} // namespace orv::platform::docs
