/*
 * Checks the two text conversions of the search: full_text_query turns typed text into a query for
 * the full-text index, and snippet_markup turns a marked snippet into rich text. Queries are
 * compared as strings, while snippets first go through the engine's own parser, so the test judges
 * what would be shown and not how it is escaped.
 */
#include "app/search/search_text.h"
#include "engine/rich_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::app::search {
namespace {

TEST(FullTextQuery, QuotesEveryTermAndLetsOnlyTheWordBeingTypedBeAPrefix)
{
    struct Case {
        std::string typed, query;
    };
    // A trailing space or a closing quote ends the last word, which then gets no *. In the control
    // character row the literal is split in two because "\x01b" would be read as the single byte
    // 0x1b.
    const std::vector<Case> cases{
        {"gra", "\"gra\"*"},
        {"graça de", "\"graça\" \"de\"*"},
        {"graça ", "\"graça\""},
        {"  \t\n ", ""},
        {"", ""},
        {"\"graça de Deus\"", "\"graça de Deus\""},
        {"\"graça de", "\"graça de\"*"},
        {"\"graça de ", "\"graça de \""},
        {"amor \"graça\" paz", "\"amor\" \"graça\" \"paz\"*"},
        // Operators and the syntax of the index are words like any other, or nothing at all.
        {"amor OR ódio", "\"amor\" \"OR\" \"ódio\"*"},
        {"NOT amor", "\"NOT\" \"amor\"*"},
        {"NEAR(a b", "\"NEAR(a\" \"b\""},
        {"col:graça", "\"col:graça\"*"},
        {"* ^ ( ) : -", ""},
        {"graça*", "\"graça*\"*"},
        {"\"", ""},
        {"\"\"\"", ""},
        {"a\"b", "\"a\" \"b\""},
        {"a\"bc", "\"a\" \"bc\"*"},
        // A single character is too short a prefix; two, however many bytes, are enough.
        {"g", "\"g\""},
        {"ç", "\"ç\""},
        {"çã", "\"çã\"*"},
        {"\"graça d", "\"graça d\""},
        {"a\x01" "b", "\"a b\"*"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(full_text_query(c.typed), c.query) << "typed: " << c.typed;
}

TEST(FullTextQuery, ReadsOnlyTheStartOfAVeryLongTextAndNeverSplitsACharacter)
{
    // Six bytes a word: the cut falls between the two bytes of a "ç", and what is left of that
    // word is looked for as a prefix.
    std::string typed;
    while (typed.size() < 10 * max_query_bytes)
        typed += "açç ";
    const std::string query = full_text_query(typed);
    EXPECT_LE(query.size(), 2 * max_query_bytes);
    EXPECT_EQ(query.substr(0, 7), "\"açç\"");
    for (std::size_t i = 0; i < query.size(); ++i) {
        // In UTF-8 "ç" is the bytes C3 A7, so a C3 without an A7 after it is half a character.
        // Reading at i + 1 is valid even at the last byte, where a std::string gives its
        // terminating zero.
        if (query[i] == '\xc3') {
            EXPECT_EQ(query[i + 1], '\xa7') << "a split character at byte " << i;
        }
    }
    EXPECT_TRUE(query.ends_with(" \"aç\"*")) << query;
}

struct Span {
    std::string text;
    bool bold;
    bool operator==(const Span&) const = default;
};

std::vector<Span> spans(const std::string& markup)
{
    std::vector<Span> out;
    // Neighbouring runs of the same weight are joined, so the comparison does not depend on how
    // the parser cuts the text into runs.
    for (const engine::TextRun& run : engine::parse_rich_text(markup)) {
        EXPECT_FALSE(run.italic) << markup;
        if (!out.empty() && out.back().bold == run.bold)
            out.back().text += run.text;
        else
            out.push_back({run.text, run.bold});
    }
    return out;
}

TEST(SnippetMarkup, MarksTheMatchesAndKeepsEveryOtherCharacterAsText)
{
    struct Case {
        std::string raw;
        std::vector<Span> shown;
    };
    // \x01 and \x02 enclose a match. Tags in the text, such as <b>não</b>, must appear letter by
    // letter and not turn bold, and a match without an end runs to the end of the text.
    const std::vector<Case> cases{
        {"A \x01graça\x02 de Deus", {{"A ", false}, {"graça", true}, {" de Deus", false}}},
        {"…se 2 \x01<\x02 3 e <b>não</b> <i> <br> <color=#f00>x",
         {{"…se 2 ", false}, {"<", true}, {" 3 e <b>não</b> <i> <br> <color=#f00>x", false}}},
        {"linha\n\n  outra\t\x01paz\x02", {{"linha outra ", false}, {"paz", true}}},
        {"<<<", {{"<<<", false}}},
        {"\x01graça\x02\x01paz\x02 <", {{"graçapaz", true}, {" <", false}}},
        {"\x01sem fim", {{"sem fim", true}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(spans(snippet_markup(c.raw)), c.shown) << "raw: " << c.raw;
}

} // namespace
} // namespace orv::app::search
