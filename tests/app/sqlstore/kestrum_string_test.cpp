/*
 * Checks the text helpers: joining pieces, filling numbered placeholders, and writing a float so
 * that it reads back as the same float. The helpers reuse their builders between calls, so the
 * tests also check that a returned text stays as it was when later calls run, and that the shared
 * builder is separate from those used inside.
 */
#include "app/sqlstore/kestrum_string.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace Kestrum {
namespace {

TEST(KestrumString, ConcatJoinsTwoToFivePiecesInOrderAndSkipsNulls)
{
    const char* none = nullptr;
    const std::string owned = "dono";
    EXPECT_EQ(KestrumString::Concat("a", "b"), "ab");
    EXPECT_EQ(KestrumString::Concat("a", none, "b"), "ab");
    EXPECT_EQ(KestrumString::Concat(nullptr, nullptr), "");
    EXPECT_EQ(KestrumString::Concat("/data/x", "/", "NVI", ".sqlite"), "/data/x/NVI.sqlite");
    // One call mixes a string, a view, literals and a null pointer; the null adds nothing and
    // leaves no gap.
    EXPECT_EQ(KestrumString::Concat(owned, std::string_view(" é "), "ção", none, "!"), "dono é ção!");
}

TEST(KestrumString, ResultsStayUnchangedByLaterCallsOfEitherBuilder)
{
    const std::string first = KestrumString::Concat("a", nullptr, "b");
    const std::string second = KestrumString::Concat("a much longer text that regrows the builder", "!");
    const std::string third = KestrumString::Format("{0}-{1}", {1, 2});
    EXPECT_EQ(first, "ab");
    EXPECT_EQ(second, "a much longer text that regrows the builder!");
    EXPECT_EQ(third, "1-2");

    // The shared builder is not the one Concat and Format use: a holder may call them.
    std::string& shared = KestrumString::GetShareStringBuilder();
    shared += "held ";
    shared += KestrumString::Concat("x", "y");
    shared += KestrumString::Format(" {0}", {3});
    EXPECT_EQ(shared, "held xy 3");
    // Asking for the shared builder again empties it and returns the same object, so the text held
    // through "shared" is gone as well. A holder must copy its text before anyone asks again.
    EXPECT_TRUE(KestrumString::GetShareStringBuilder().empty());
    EXPECT_EQ(&KestrumString::GetShareStringBuilder(), &shared);
}

TEST(KestrumString, FormatReplacesEachPlaceholderByItsValue)
{
    struct Case {
        std::string format;
        std::vector<KestrumString::Value> values;
        std::string expected;
    };
    // Values may repeat or come out of order. Doubled braces stand for one: "{{{0}}}" is "{{",
    // then "{0}", then "}}", which gives "{a}". The smallest int is written as a subtraction
    // because 2147483648 does not fit an int, and the literal would have a wider type.
    const std::vector<Case> cases = {
        {"username is {0}, password is {1}.", {"a", "b"}, "username is a, password is b."},
        {"username is {0}, password is {1}.", {"", ""}, "username is , password is ."},
        {"{1}{0}{1}", {"x", "y"}, "yxy"},
        {"Create Table {0} ({1} {2});", {"t", "a", "TEXT"}, "Create Table t (a TEXT);"},
        {"Invalid data type: {0}", {7}, "Invalid data type: 7"},
        {"{0} {1} {2} {3}", {-2147483647 - 1, 9223372036854775807LL, true, false},
         "-2147483648 9223372036854775807 True False"},
        {"{{{0}}}", {"a"}, "{a}"},
        {"{0}", {nullptr}, ""},
        {"no placeholders", {}, "no placeholders"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KestrumString::Format(c.format, c.values), c.expected) << c.format;
}

TEST(KestrumString, FormatRefusesPlaceholdersItCannotFill)
{
    // With one value the sole valid index is 0, so "{1}" is one past the end. The rest are an
    // unclosed brace, a lone closing brace, and contents that are not an index.
    for (const char* format : {"{1}", "{0", "a}b", "{x}", "{}", "{-1}"})
        EXPECT_THROW((void)KestrumString::Format(format, {"only one"}), std::invalid_argument) << format;
}

TEST(KestrumString, FloatTextReadsBackToTheSameFloat)
{
    const float cases[] = {0.1f,
                           -0.0f,
                           3.14159265f,
                           1e30f,
                           -1.17549435e-38f,
                           std::numeric_limits<float>::denorm_min(),
                           std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::lowest(),
                           16777217.0f,
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
    for (float value : cases) {
        const std::string text = KestrumString::Format("{0}", {value});
        EXPECT_EQ(text, float_text(value));
        // Starts at a value that is not among the cases, so a read that reports success without
        // storing a result is caught.
        float back = 12345;
        ASSERT_TRUE(read_float(text, back)) << text;
        // Needed for -0.0f, which compares equal to 0.0f.
        EXPECT_EQ(std::signbit(back), std::signbit(value)) << text;
        EXPECT_EQ(back, value) << text;
    }
    float nan = 0;
    ASSERT_TRUE(read_float(float_text(std::numeric_limits<float>::quiet_NaN()), nan));
    EXPECT_TRUE(std::isnan(nan));
    EXPECT_EQ(float_text(0.1f), "0.1");

    // The whole text must be a number with a decimal point: a leading blank or a trailing letter
    // is refused too. A refusal leaves the caller's variable as it was, here 7.
    for (const char* bad : {"", "1,5", "1.5x", " 1.5", "abc", "+"}) {
        float untouched = 7;
        EXPECT_FALSE(read_float(bad, untouched)) << bad;
        EXPECT_EQ(untouched, 7) << bad;
    }
}

} // namespace
} // namespace Kestrum
