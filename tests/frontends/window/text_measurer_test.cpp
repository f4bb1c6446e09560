/*
 * Checks how text is wrapped, cut and sized, and how a point maps to a byte offset and a byte to
 * the top of its line. Each test creates its own measurer and measures the single word "palavra"
 * at wrap width 0, which gives its size on one unbroken line. The other widths, points and
 * expected sizes are multiples of that result, so no expectation depends on a font's pixel sizes.
 */
#include "frontends/window/text_measurer.h"

#include <gtest/gtest.h>

using namespace orv;
using namespace orv::frontends::window;

namespace {

std::vector<engine::TextRun> plain(std::string text)
{
    engine::TextRun run;
    run.text = std::move(text);
    return {run};
}

} // namespace

TEST(SdlTextMeasurer, MeasuresAsTheRendererBreaksLinesAndSaysWhenAWordIsCut)
{
    auto made = SdlTextMeasurer::create();
    ASSERT_TRUE(made.ok()) << made.error();
    SdlTextMeasurer& m = **made;
    const engine::TextStyle body{20, false, false, true};

    const auto one = m.measure(plain("palavra"), body, 0);
    EXPECT_EQ(one.lines, 1);
    EXPECT_GT(one.width, 0);
    // One and a half words of width hold one "palavra" but never two, so three words need three
    // lines.
    const auto three = m.measure(plain("palavra palavra palavra"), body, one.width * 1.5f);
    EXPECT_EQ(three.lines, 3) << "one word a line";
    EXPECT_LE(three.width, one.width * 1.5f);
    EXPECT_FLOAT_EQ(three.height, 3 * one.height);
    EXPECT_FALSE(three.ellipsized);

    // Half a "palavra" has room for "a" and "b" but not for "Voltar", so the middle line is the
    // one cut.
    const auto cut = m.measure(plain("a Voltar b"), body, one.width / 2);
    EXPECT_EQ(cut.lines, 3) << "the word too long for a line is cut, not broken over two";
    EXPECT_TRUE(cut.ellipsized);
    EXPECT_LE(cut.width, one.width / 2);

    // With the style's last flag false only the "\n" breaks: two lines, the first holding two
    // words in the room of one.
    const auto unwrapped = m.measure(plain("palavra palavra\nb"), engine::TextStyle{20, false, false, false}, one.width);
    EXPECT_EQ(unwrapped.lines, 2);
    EXPECT_TRUE(unwrapped.ellipsized);

    const auto bold = m.measure(plain("palavra"), engine::TextStyle{20, true, false, true}, 0);
    EXPECT_GT(bold.width, one.width);
    const auto big = m.measure(plain("palavra"), engine::TextStyle{40, false, false, true}, 0);
    EXPECT_NEAR(big.width, 2 * one.width, 0.1f * one.width);
    EXPECT_NEAR(m.char_width(body), one.width / 7, one.width / 14);
}

TEST(SdlTextMeasurer, APointFindsTheCharacterUnderItInTheTextAsItNowIs)
{
    auto made = SdlTextMeasurer::create();
    ASSERT_TRUE(made.ok()) << made.error();
    SdlTextMeasurer& m = **made;
    const engine::TextStyle body{20, false, false, true};
    const float word = m.measure(plain("palavra"), body, 0).width;
    const float line = m.measure(plain("palavra"), body, 0).height;
    // Two lines of one word each; the second line's start is past "palavra ".
    EXPECT_EQ(m.offset_at(plain("palavra palavra"), body, word * 1.1f, 1, line * 1.5f), 8u);
    EXPECT_EQ(m.offset_at(plain("palavra palavra"), body, word * 1.1f, 1, line * 0.5f), 0u);
    // The same point in another text (a drag over a reading that changed under it) answers for that text.
    EXPECT_EQ(m.offset_at(plain("ab palavra"), body, word * 1.1f, 1, line * 1.5f), 3u);
    EXPECT_EQ(m.offset_at(plain("ab palavra"), body, 0, 1, line * 0.5f), 0u);
    // The line a byte stands on, for a scroll to it.
    EXPECT_FLOAT_EQ(m.line_top(plain("palavra palavra palavra"), body, word * 1.1f, 0), 0);
    // Each "palavra " is 8 bytes, so byte 17 lies in the third word, which starts at 16, below two
    // full lines.
    EXPECT_FLOAT_EQ(m.line_top(plain("palavra palavra palavra"), body, word * 1.1f, 17), 2 * line);
}
