/*
 * Checks that a highlight made on one text is found again in an edited one, with the right kind of
 * match and the right range. Each test builds a highlight with make_highlight(), which records the
 * quote and the context around it, and passes it to anchor() with a changed text. Ranges are byte
 * offsets into UTF-8, so an accented letter such as "ã" takes two places.
 */
#include "app/notes/anchor.h"

#include "engine/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orv::app::notes {
namespace {

const std::string lesson =
    "Pela manhã, leia João 3. Deus amou o mundo de tal maneira que deu o seu Filho.\n"
    "Reflita: o amor de Deus não depende do que fazemos.\n"
    "À tarde, ore pelos seus vizinhos e escreva um pedido.\n";

// The quote must occur in the lesson, since the result of find is used unchecked; the first
// occurrence is taken.
Highlight marked(std::string_view quote)
{
    const auto at = lesson.find(quote);
    return make_highlight(Place::lesson_day(1, 2, 3), lesson, {at, at + quote.size()}, Colour::Azul, {});
}

std::string replaced(std::string text, std::string_view from, std::string_view to)
{
    // Changes the first occurrence only. If from is missing, replace throws std::out_of_range, so
    // a mistyped case fails instead of testing an unchanged text.
    text.replace(text.find(from), from.size(), to);
    return text;
}

TEST(Anchor, FollowsTheQuoteThroughAnEditorsChanges)
{
    const std::string quote = "o amor de Deus não depende";
    const auto h = marked(quote);
    struct Case {
        const char* name;
        std::string text;
        std::optional<Match> match;
        std::string found; // the text at the new range
    };
    // No match means the highlight must be given up. In the typo case the quote shrinks from 27
    // bytes to 26, so the new end cannot come from the old length.
    const Case cases[] = {
        {"unchanged", lesson, Match::Same, quote},
        {"text inserted before", "Introdução nova. " + lesson, Match::Moved, quote},
        {"typo fixed inside", replaced(lesson, "não depende", "nao depende"), Match::Corrected, "o amor de Deus nao depende"},
        {"letters corrected inside", replaced(lesson, "o amor de Deus não", "o Amor de Deus nao"), Match::Corrected,
         "o Amor de Deus nao depende"},
        {"the paragraph removed", replaced(lesson, "Reflita: o amor de Deus não depende do que fazemos.\n", ""),
         std::nullopt, ""},
        {"rewritten", replaced(lesson, "o amor de Deus não depende", "a graça é um presente que"), std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = anchor(h, c.text);
        // Must stop the test on a mismatch, because both optionals are dereferenced below.
        ASSERT_EQ(result.has_value(), c.match.has_value());
        if (!result)
            continue;
        EXPECT_EQ(result->match, *c.match);
        EXPECT_EQ(c.text.substr(result->range.begin, result->range.end - result->range.begin), c.found);
    }
}

TEST(Anchor, AQuoteThatAppearsTwiceGoesWhereItsContextMatches)
{
    // "de Deus" appears in both lines; the highlight was on the second one.
    const auto second = lesson.find("de Deus", lesson.find("Reflita"));
    auto h = make_highlight(Place::lesson_day(1, 2, 3), lesson, {second, second + 7}, Colour::Rosa, {});
    // An insertion before both moves them; the context of the second still tells them apart,
    // although the first is now nearer the old offset.
    const std::string edited = replaced(lesson, "Reflita:", "X") ;
    // This text holds "de Deus" twice: at byte 5 in the inserted sentence, and after "X o amor".
    // The 14 bytes added in front, less the 7 lost by the replacement, move the marked one 7 bytes
    // on.
    const std::string moved_text = "Deus de Deus! " + edited;
    const auto result = anchor(h, moved_text);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->match, Match::Moved);
    EXPECT_EQ(result->range.begin, moved_text.find("de Deus", moved_text.find("X o amor")));

    // With no context to go by, the nearest occurrence wins.
    h.prefix.clear();
    h.suffix.clear();
    const std::string twice = "de Deus ... de Deus";
    // The occurrences start at 0 and 12, so from the old start of 13 they are 13 bytes and 1 byte
    // away.
    h.range = {13, 20};
    const auto nearest = anchor(h, twice);
    ASSERT_TRUE(nearest);
    EXPECT_EQ(nearest->range.begin, 12u);
}

TEST(Anchor, KeepsWholeCharactersAndContextOnBoundaries)
{
    // The context is 32 characters, cut on character boundaries, never inside "ã".
    const std::string text = std::string(40, 'a') + "ãããã fé";
    const auto at = text.find(" fé");
    const auto h = make_highlight(Place::bible_chapter(1, 1), text, {at, text.size()}, Colour::Verde, {});
    // 28 plus 4 letters make 32 characters but 36 bytes; a limit counted in bytes would keep
    // fewer.
    EXPECT_EQ(h.prefix, std::string(28, 'a') + "ãããã");
    EXPECT_EQ(h.suffix, "");

    // Accents added by a correction: a byte-wise match must not end or start inside a letter.
    const std::string before = "Tenha fe e amor e esperanca, sempre.";
    const auto quote_at = before.find("fe e");
    // The quote is 21 bytes here but 23 once corrected, as "é" and "ç" take two bytes each.
    const auto plain = make_highlight(Place::bible_chapter(1, 1), before, {quote_at, quote_at + 21}, Colour::Verde, {});
    ASSERT_EQ(plain.quote, "fe e amor e esperanca");
    const std::string after = "Agora: tenha fé e amor e esperança, sempre.";
    const auto result = anchor(plain, after);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->match, Match::Corrected);
    EXPECT_EQ(engine::floor_boundary(after, result->range.begin), result->range.begin);
    EXPECT_EQ(engine::floor_boundary(after, result->range.end), result->range.end);
    EXPECT_EQ(after.substr(result->range.begin, result->range.end - result->range.begin), "fé e amor e esperança");
}

TEST(Anchor, ShortQuotesMatchOnlyExactly)
{
    auto h = make_highlight(Place::bible_chapter(43, 3), "amou", {0, 4}, Colour::Amarelo, {});
    // One letter in four differs, which is too little text to tell a correction from another word.
    EXPECT_FALSE(anchor(h, "amor"));
    EXPECT_TRUE(anchor(h, "ele amou"));
    // An empty string is found at the start of any text, so an empty quote has to be refused
    // explicitly.
    h.quote.clear();
    EXPECT_FALSE(anchor(h, "amou"));
}

} // namespace
} // namespace orv::app::notes
