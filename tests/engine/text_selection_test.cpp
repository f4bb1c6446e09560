#include "engine/text_selection.h"
#include "engine/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace orv::engine;

namespace {

// Every boundary of a text, walked forwards with next_boundary.
std::vector<std::size_t> boundaries(std::string_view text)
{
    std::vector<std::size_t> out{0};
    while (out.back() < text.size())
        out.push_back(next_boundary(text, out.back()));
    return out;
}

} // namespace

TEST(Utf8, BrokenBytesAreCharactersOfTheirOwnAndEveryWalkAgrees)
{
    struct Case {
        std::string text;
        std::vector<std::size_t> boundaries;
    };
    for (const Case& c : {
             Case{"lição", {0, 1, 2, 4, 6, 7}},
             Case{"a\xF0\x9F\x93\x96z", {0, 1, 5, 6}},        // a four-byte character
             Case{"\x80\x80" "a", {0, 1, 2, 3}},             // stray continuation bytes
             Case{"\xC3", {0, 1}},                           // a sequence cut short
             Case{"\xE0\x80\x80", {0, 1, 2, 3}},             // an overlong form
             Case{"\xED\xA0\x80", {0, 1, 2, 3}},             // a surrogate
             Case{"\xC3\xA7\x80", {0, 2, 3}},                // a character, then a stray byte
         }) {
        ASSERT_EQ(boundaries(c.text), c.boundaries) << c.text;
        // Walking back meets the same boundaries, and every offset floors onto one of them.
        std::vector<std::size_t> back{c.text.size()};
        while (back.back() > 0)
            back.push_back(previous_boundary(c.text, back.back()));
        EXPECT_EQ(std::vector<std::size_t>(back.rbegin(), back.rend()), c.boundaries) << c.text;
        for (std::size_t i = 0; i <= c.text.size() + 1; ++i) {
            const std::size_t f = floor_boundary(c.text, i);
            EXPECT_LE(f, std::min(i, c.text.size()));
            EXPECT_NE(std::find(c.boundaries.begin(), c.boundaries.end(), f), c.boundaries.end()) << c.text << " " << i;
        }
    }
    EXPECT_EQ(utf8_code_point("ç", 0), U'ç');
    EXPECT_EQ(utf8_code_point("\xF0\x9F\x93\x96", 0), U'\U0001F4D6');
    EXPECT_EQ(utf8_code_point("\x80", 0), U'\uFFFD');
}

TEST(TextSelection, ClicksTakeAWordOrAParagraph)
{
    const std::string text = "1 No princípio, Deus criou.\n2 A terra—sem forma…";
    auto word = [&](std::string_view at) {
        const TextRange r = word_at(text, text.find(at));
        return text.substr(r.begin, r.end - r.begin);
    };
    EXPECT_EQ(word("incípio"), "princípio"); // inside a word with an accent
    EXPECT_EQ(word("1 No"), "1");             // a verse number is a word of its own
    EXPECT_EQ(word(", Deus"), ",");           // between words, the one mark there
    EXPECT_EQ(word("—"), "—");
    EXPECT_EQ(word("terra"), "terra");        // a dash ends a word
    EXPECT_EQ(word_at(text, text.size()), (TextRange{text.rfind("…"), text.size()}));
    EXPECT_TRUE(word_at("", 0).empty());

    const TextRange second = paragraph_at(text, text.find("terra"));
    EXPECT_EQ(text.substr(second.begin, second.end - second.begin), "2 A terra—sem forma…");
    const TextRange first = paragraph_at(text, 0);
    EXPECT_EQ(text.substr(first.begin, first.end - first.begin), "1 No princípio, Deus criou.");
    // On the line break itself: the paragraph it ends.
    EXPECT_EQ(paragraph_at(text, text.find('\n')), first);
}

TEST(TextSelection, WordStepsAndShiftExtendFromTheAnchor)
{
    const std::string text = "Deus, amou o mundo";
    EXPECT_EQ(next_word_end(text, 0), 4u);
    EXPECT_EQ(next_word_end(text, 4), 10u);   // over ", " to the end of "amou"
    EXPECT_EQ(previous_word_start(text, 10), 6u);
    EXPECT_EQ(previous_word_start(text, 6), 0u);
    EXPECT_EQ(next_word_end(text, text.size()), text.size());

    TextSelection s;
    s.move_to(6, false);
    s.move_to(10, true);
    s.move_to(2, true); // back past the anchor: the range turns around it
    EXPECT_EQ(s.range(), (TextRange{2, 6}));
    s.move_to(3, false);
    EXPECT_TRUE(s.empty());
    s.select({0, 18});
    s.fit("Deu\xC3\xA7"); // the text shrank to a word whose last character is two bytes
    EXPECT_EQ(s.range(), (TextRange{0, 5}));
}
