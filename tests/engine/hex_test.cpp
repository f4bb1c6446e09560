/*
 * Checks the hex, percent and control-byte text helpers against literal strings, including round
 * trips and malformed input, which must give nullopt rather than a partial result.
 */
#include "engine/hex.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orv::engine {
namespace {

TEST(Hex, DecodesEitherCaseAndRefusesAnythingElse)
{
    // The explicit length keeps the leading NUL, and the slash ends the \xff escape, which would
    // otherwise swallow the "a".
    const std::string bytes("\x00\x7f\x80\xff/a", 6);
    EXPECT_EQ(hex_encoded(bytes), "007f80ff2f61");
    EXPECT_EQ(hex_decoded(hex_encoded(bytes)), bytes);
    EXPECT_EQ(hex_decoded("7F80Ff"), std::string("\x7f\x80\xff"));
    EXPECT_EQ(hex_decoded(""), std::string());
    for (const char* bad : {"0", "abc", "0g", "g0", " 0", "0x00", "-1"})
        EXPECT_EQ(hex_decoded(bad), std::nullopt) << bad;
}

TEST(Hex, PercentDecodingNeedsTwoDigitsAfterEveryPercent)
{
    struct Case {
        const char* text;
        std::optional<std::string> decoded;
    };
    // A plus sign stays a plus, and one bad escape rejects the whole text, even after a good one
    // as in "%41%4".
    const Case cases[] = {
        {"pa%2Fss%3f", "pa/ss?"},
        {"a+b%20c", "a+b c"},
        {"%00", std::string(1, '\0')},
        {"%41%4", std::nullopt},
        {"%", std::nullopt},
        {"50%", std::nullopt},
        {"%zz", std::nullopt},
        {"%%41", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(percent_decoded(c.text), c.decoded) << c.text;
}

TEST(Hex, PercentEncodingKeepsLettersDigitsAndTheNamedPlainBytesOnly)
{
    const std::string bytes = std::string("a/b c?%~\xc3\xa9\x00", 11);
    EXPECT_EQ(percent_encoded(bytes), "a%2Fb%20c%3F%25~%C3%A9%00");
    // The second argument replaces the default plain set: "/" is now kept, but "~" becomes %7E.
    EXPECT_EQ(percent_encoded(bytes, "/"), "a/b%20c%3F%25%7E%C3%A9%00");
    EXPECT_EQ(percent_decoded(percent_encoded(bytes)), bytes);
}

TEST(Hex, ControlBytesAreShownEscapedAndEverythingElseAsItIs)
{
    // Bytes from 0x80 up pass through, so UTF-8 letters stay readable.
    EXPECT_EQ(control_escaped(std::string("a\nb\x1b[2J\x7f\xc3\xa9\x00", 11)), "a\\x0ab\\x1b[2J\\x7f\xc3\xa9\\x00");
    EXPECT_EQ(control_escaped("plain / text"), "plain / text");
}

} // namespace
} // namespace orv::engine
