/*
 * Checks how Portuguese Bible references are found in running text, read from a search box, turned
 * into link targets and added to markup. One text form ties the tests together:
 * "biblia:book/chapters/verses", which link_target writes and parse_link_target reads back, so
 * results can be compared as strings. find_references yields byte ranges with a parsed reference;
 * link_references puts link tags around such ranges, and the engine's rich text parser then shows
 * where they landed. The helpers at the top derive spellings from the book table itself, so
 * changed book data is tested under its new names.
 */
#include "app/bible/references.h"

#include "engine/rich_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace orv::app::bible {
namespace {

// What a text's references are, written compactly: each found span's text and its link target.
using Spans = std::vector<std::pair<std::string, std::string>>;

// Cuts the found text out by its byte offsets, end exclusive, so an offset wrong by one byte shows
// up as a wrong string. For "Gn 1:1-3; 2:4" it gives two pairs, the second being "2:4" with
// "biblia:1/2/4".
Spans spans_of(std::string_view text)
{
    Spans out;
    for (const Found& f : find_references(text))
        out.emplace_back(std::string(text.substr(f.begin, f.end - f.begin)), link_target(f.ref));
    return out;
}

// The accented letters of the books' names, and what they are without the accent and in capitals.
const std::vector<std::pair<std::string, std::string>> without_accents{
    {"á", "a"}, {"â", "a"}, {"ã", "a"}, {"é", "e"}, {"ê", "e"}, {"í", "i"}, {"ó", "o"},
    {"ô", "o"}, {"õ", "o"}, {"ú", "u"}, {"ç", "c"}, {"Ê", "E"}, {"É", "E"}};
// Needed because upper() shifts only ASCII letters by itself; the accented ones take two bytes in
// UTF-8 and have to be swapped as strings.
const std::vector<std::pair<std::string, std::string>> capitals{
    {"á", "Á"}, {"â", "Â"}, {"ã", "Ã"}, {"é", "É"}, {"ê", "Ê"}, {"í", "Í"}, {"ó", "Ó"},
    {"ô", "Ô"}, {"õ", "Õ"}, {"ú", "Ú"}, {"ç", "Ç"}};

// Applies the pairs one after another over the whole string. The search goes on behind the
// inserted text, so a replacement is not matched again by its own pair. A "from" must not be
// empty: it would match at each new position and the loop would not end.
std::string replaced(std::string s, const std::vector<std::pair<std::string, std::string>>& table)
{
    for (const auto& [from, to] : table)
        for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
            s.replace(at, from.size(), to);
    return s;
}

// Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61). The bytes of accented letters lie outside A
// to Z and stay, so "Êxodo" keeps its capital and "JÓ" becomes "jÓ"; the parser has to cope with
// such mixed input.
std::string lower_ascii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c | 0x20);
    return s;
}

// Works in two steps: "João" becomes "JOãO" by clearing bit 0x20 of the ASCII letters, then "JOÃO"
// by the table.
std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c & ~0x20);
    return replaced(std::move(s), capitals);
}

// Every way a lesson may write a book, from its name and abbreviation: as they are, without
// accents, in capitals and in lowercase, with a final dot, and for a numbered book with its number
// written as "1ª", "I" or apart from the abbreviation.
std::vector<std::string> spellings_of(const Book& b)
{
    const std::string name(b.name), abbr(b.abbreviation);
    std::vector<std::string> out{name, replaced(name, without_accents), upper(name), abbr, abbr + ".",
                                 lower_ascii(replaced(abbr, without_accents))};
    // The digit test also keeps the index into romans within 0 to 2.
    if (name[0] >= '1' && name[0] <= '3') {
        // Skips the digit and the one space behind it: "1 Coríntios" leaves "Coríntios", from
        // which "1ª Coríntios" and "I Coríntios" are made.
        const std::string rest = name.substr(2);
        static const char* const romans[] = {"I", "II", "III"};
        out.push_back(std::string(1, name[0]) + "ª " + rest);
        out.push_back(std::string(romans[name[0] - '1']) + " " + rest);
        // Puts a space where the digit was and the digit back in front, so "1Co" becomes "1 Co".
        // This counts on the abbreviation having its number joined on.
        out.push_back(std::string(1, name[0]) + abbr.substr(1).insert(0, " "));
    }
    return out;
}

// Tries each spelling at the upper limit of its book: the last chapter must be found and the one
// after it must not. For João, with 21 chapters, "João 21:1" gives "biblia:43/21/1" and "João
// 22:1" gives nothing.
TEST(BibleReferences, EveryBookIsFoundByItsNamesAndAbbreviationsUpToItsLastChapter)
{
    ASSERT_EQ(books().size(), 66u);
    for (const Book& b : books()) {
        // Compares addresses, not contents: the lookup must hand out the very entry of the table
        // that books() lists, not a copy.
        ASSERT_EQ(book_by_id(b.id), &b);
        for (const std::string& spelling : spellings_of(b)) {
            // Without its accent, "Jó" is "Jo", which is João.
            const bool job_unaccented = b.id == 18 && spelling.find("ó") == std::string::npos &&
                                        spelling.find("Ó") == std::string::npos;
            // Only the spellings that lost the accent are skipped; "JÓ" still counts as accented,
            // which is why both cases of the letter are looked for.
            if (job_unaccented)
                continue;
            const std::string last = std::to_string(b.chapters);
            const std::string text = "Leia " + spelling + " " + last + ":1 hoje.";
            const std::string expected = "biblia:" + std::to_string(b.id) + "/" + last + "/1";
            // In running text these two are the article and the preposition.
            const bool everyday_word = spelling == "os" || spelling == "na";
            // The full stop of "hoje." and the words around the reference must stay outside the
            // span. For "os" and "na" the scan must find nothing at all, though the typed form
            // below still has to accept them.
            const Spans found = everyday_word ? Spans{} : Spans{{spelling + " " + last + ":1", expected}};
            EXPECT_EQ(spans_of(text), found) << text;
            const std::string beyond = spelling + " " + std::to_string(b.chapters + 1) + ":1";
            EXPECT_THAT(spans_of(beyond), ::testing::IsEmpty()) << beyond;
            // Typed input has a space between chapter and verse instead of a colon, as in "joão 21
            // 1". The assertion comes before the dereference because an empty optional must not be
            // read.
            const auto typed = parse_reference(lower_ascii(spelling) + " " + last + " 1");
            ASSERT_TRUE(typed) << spelling;
            EXPECT_EQ(link_target(*typed), expected) << spelling;
        }
    }
}

TEST(BibleReferences, RealFormsOfLessonTexts)
{
    // What follows a number decides its meaning. In "Rm 5:1, 8" the 8 is a verse, in "Rm 5:1,
    // 8:28" it opens a second reference to the same book, and in "Gn 1:1, 2 Co 5:17" the 2 belongs
    // to the next book's name. A range over chapters keeps its verses as start and end, so "Jo
    // 3:16–4:2" becomes 3-4/16-2, and "Ap 21—22:5" starts at verse 1. In one-chapter books a lone
    // number is a verse ("3Jo 2" is 64/1/2), except that "Judas 1" is the chapter. "1 João 6:1"
    // must not fall back to João 6:1.
    const std::vector<std::pair<std::string, Spans>> cases{
        {"João 3:16", {{"João 3:16", "biblia:43/3/16"}}},
        {"Jo 3.16", {{"Jo 3.16", "biblia:43/3/16"}}},
        {"1 Co 13:4-7", {{"1 Co 13:4-7", "biblia:46/13/4-7"}}},
        {"1Co 13,4–7", {{"1Co 13,4–7", "biblia:46/13/4-7"}}},
        {"Sl 23", {{"Sl 23", "biblia:19/23"}}},
        {"Gn 1:1-3; 2:4", {{"Gn 1:1-3", "biblia:1/1/1-3"}, {"2:4", "biblia:1/2/4"}}},
        {"Rm 5:1, 8", {{"Rm 5:1, 8", "biblia:45/5/1,8"}}},
        {"Ap 21–22", {{"Ap 21–22", "biblia:66/21-22"}}},
        {"cf. Is 53", {{"Is 53", "biblia:23/53"}}},
        {"Jo 3:16–4:2", {{"Jo 3:16–4:2", "biblia:43/3-4/16-2"}}},
        {"Ap 21—22:5", {{"Ap 21—22:5", "biblia:66/21-22/1-5"}}},
        {"Jó 1:1 e Jo 1:1", {{"Jó 1:1", "biblia:18/1/1"}, {"Jo 1:1", "biblia:43/1/1"}}},
        {"JÓ 38:4", {{"JÓ 38:4", "biblia:18/38/4"}}},
        {"Jo\xcc\x81 2", {{"Jo\xcc\x81 2", "biblia:18/2"}}}, // the accent written apart
        {"Leia Salmo 119:105.", {{"Salmo 119:105", "biblia:19/119/105"}}},
        {"(Mt 5:3-12; 6:9-13)", {{"Mt 5:3-12", "biblia:40/5/3-12"}, {"6:9-13", "biblia:40/6/9-13"}}},
        {"Ex 20:3, 7-9, 12", {{"Ex 20:3, 7-9, 12", "biblia:2/20/3,7-9,12"}}},
        {"Êx. 20.8-11", {{"Êx. 20.8-11", "biblia:2/20/8-11"}}},
        {"Mt 28,19.20", {{"Mt 28,19.20", "biblia:40/28/19,20"}}},
        {"Gn 1:1, 2 Co 5:17", {{"Gn 1:1", "biblia:1/1/1"}, {"2 Co 5:17", "biblia:47/5/17"}}},
        {"Rm 5:1, 8:28", {{"Rm 5:1", "biblia:45/5/1"}, {"8:28", "biblia:45/8/28"}}},
        {"Jo 3:16; 1 Jo 4:8", {{"Jo 3:16", "biblia:43/3/16"}, {"1 Jo 4:8", "biblia:62/4/8"}}},
        {"Sl 23; 91", {{"Sl 23", "biblia:19/23"}, {"91", "biblia:19/91"}}},
        {"Primeira Coríntios 13", {{"Primeira Coríntios 13", "biblia:46/13"}}},
        {"Segundo Reis 5", {{"Segundo Reis 5", "biblia:12/5"}}},
        {"segundo João 1:1", {{"João 1:1", "biblia:43/1/1"}}},
        {"Segundo João 3:16", {{"João 3:16", "biblia:43/3/16"}}},
        {"1 João 6:1 e II João 2:1", {}},
        {"II Reis 2:11", {{"II Reis 2:11", "biblia:12/2/11"}}},
        {"2º Tm 3:16", {{"2º Tm 3:16", "biblia:55/3/16"}}},
        {"3Jo 2", {{"3Jo 2", "biblia:64/1/2"}}},
        {"Jd 24-25", {{"Jd 24-25", "biblia:65/1/24-25"}}},
        {"Judas 1", {{"Judas 1", "biblia:65/1"}}},
        {"Ob 1:21", {{"Ob 1:21", "biblia:31/1/21"}}},
        {"Cântico dos Cânticos 2:4", {{"Cântico dos Cânticos 2:4", "biblia:22/2/4"}}},
        {"Cantares 8:6", {{"Cantares 8:6", "biblia:22/8/6"}}},
        {"Atos dos Apóstolos 2", {{"Atos dos Apóstolos 2", "biblia:44/2"}}},
        {"Apoc. 14:6-12", {{"Apoc. 14:6-12", "biblia:66/14/6-12"}}},
        {"Gn 12:1ss", {{"Gn 12:1ss", "biblia:1/12/1"}}},
        {"Mc 1:15a", {{"Mc 1:15a", "biblia:41/1/15"}}},
        {"Os 3 irmãos", {{"Os 3", "biblia:28/3"}}},
        {"Sl\u00a023:1", {{"Sl\u00a023:1", "biblia:19/23/1"}}},
        {"Mt5:14", {{"Mt5:14", "biblia:40/5/14"}}},
        {"Gn 1:5-3", {{"Gn 1:5", "biblia:1/1/5"}}}, // a range backwards is not a range
        {"Ap 22–21", {{"Ap 22", "biblia:66/22"}}},
        {"Hb 11:1-12:2", {{"Hb 11:1-12:2", "biblia:58/11-12/1-2"}}},
        {"Lucas 15:11-32. Depois, Mc 2", {{"Lucas 15:11-32", "biblia:42/15/11-32"}, {"Mc 2", "biblia:41/2"}}},
        {"Is 53:5\nIs 53:6", {{"Is 53:5", "biblia:23/53/5"}, {"Is 53:6", "biblia:23/53/6"}}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(spans_of(text), expected) << text;
}

TEST(BibleReferences, TextsThatOnlyLookLikeReferences)
{
    // A number out of range or joined to other text drops the whole reference: "Jo 3:0" is not cut
    // down to "Jo 3", nor "At 10h30" to "At 10". This differs from a backward range, where "Gn
    // 1:5-3" still gives "Gn 1:5". Case matters for everyday words: "os 3 irmãos" is no reference,
    // while "Os 3 irmãos" is one.
    const std::vector<std::string> cases{
        "10:30", "às 10h30", "25/12/2026", "Salmo", "Is this", "Atos", "1 Co", "1 Co e mais", "Jo 0:1",
        "Jo 3:0", "Gn 51", "Sl 151", "Ob 2:1", "os 3 irmãos", "na 2 vez", "num 3 dias", "sal 2 colheres",
        "At 10h30", "Ex 25/12", "Rm 5%", "Gn 1000", "Jo 3:1000", "Jo 3:177", "Gnx 1", "XJo 3", "Jo3a",
        "Pedro 2", "Coríntios 13", "Samuel 3", "4 Reis 2", "Jo -3", "Gn:1", "Lc 2°", "Ef 2ª",
        "Ap", "3 João", "Mateus\n5", "Sirácida 3", "Eclesiástico 3",
    };
    for (const auto& text : cases)
        EXPECT_THAT(spans_of(text), ::testing::IsEmpty()) << text;
}

TEST(BibleReferences, FoundSpansAreOnCharacterBoundariesAmongOtherScripts)
{
    // Quotes, dashes and Greek letters take two or three bytes, and \xff is no valid UTF-8 at all.
    // The scan must step over them and still find the reference behind the stray byte.
    const std::string text = "«Jo 3:16» — “Rm 8:28”… ∑ Ἰωάννης 3:16 \xff Gn 1:1";
    EXPECT_EQ(spans_of(text),
              (Spans{{"Jo 3:16", "biblia:43/3/16"}, {"Rm 8:28", "biblia:45/8/28"}, {"Gn 1:1", "biblia:1/1/1"}}));
}

TEST(BibleReferences, TheSearchBoxReadsAWholeTextAsOneReference)
{
    // An empty target means the text must be refused. Outer spaces and a final dot are allowed,
    // but leftover words or a second reference, as in "gn 1:1; 2:4", refuse the whole input.
    // Unlike in running text, "os 3" is accepted here.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"jo 3 16", "biblia:43/3/16"},
        {"joao 3", "biblia:43/3"},
        {"1co13:4", "biblia:46/13/4"},
        {"  sl 23.1-3  ", "biblia:19/23/1-3"},
        {"os 3", "biblia:28/3"},
        {"ii co 5 17", "biblia:47/5/17"},
        {"JÓ 1", "biblia:18/1"},
        {"ap 21-22", "biblia:66/21-22"},
        {"rm 5: 1, 8", "biblia:45/5/1,8"},
        {"gn 1:1.", "biblia:1/1/1"},
        {"jd 3", "biblia:65/1/3"},
        {"jo", ""},
        {"jo 3 16 e mais", ""},
        {"gn 1:1; 2:4", ""},
        {"leia jo 3:16", ""},
        {"jo 22", ""},
        {"", ""},
        {"3:16", ""},
    };
    for (const auto& [typed, expected] : cases) {
        const auto ref = parse_reference(typed);
        EXPECT_EQ(ref ? link_target(*ref) : "", expected) << typed;
    }
}

TEST(BibleReferences, LinkTargetsRoundTripAndRejectEverythingElse)
{
    // These are already in the one form link_target writes, so reading and writing must return the
    // same characters.
    for (const char* target : {"biblia:43/3/16", "biblia:45/5/1,8", "biblia:1/1/1-3", "biblia:66/21-22",
                               "biblia:43/3-4/16-2", "biblia:66/21-22/1-5", "biblia:19/119/1-176",
                               "biblia:2/20/3,7-9,12", "biblia:65/1"}) {
        const auto ref = parse_link_target(target);
        ASSERT_TRUE(ref) << target;
        EXPECT_EQ(link_target(*ref), target);
    }
    // The pair 16, 2 is not backwards here, since 16 counts in chapter 3 and 2 in chapter 4.
    // Within one chapter such a pair is refused, as "biblia:43/3/16-15" below shows. A range over
    // chapters takes either no verses or exactly one such pair.
    EXPECT_EQ(parse_link_target("biblia:43/3-4/16-2"), (Reference{43, 3, 4, {{16, 2}}}));
    for (const char* target : {"", "biblia:", "biblia:43", "biblia:43/", "biblia:0/1", "biblia:67/1", "biblia:43/22",
                               "biblia:43/0", "biblia:043/3", "biblia:43/3/", "biblia:43/3/0", "biblia:43/3/177",
                               "biblia:43/3/16-16", "biblia:43/3/16-15", "biblia:43/3/16,", "biblia:43/3-3",
                               "biblia:43/4-3", "biblia:43/3-4/16", "biblia:43/3-4/1-2,5", "biblia:43/3/16 ",
                               "biblia:+43/3", "Biblia:43/3", "biblia:43/3/1x", "http://x/43/3", "biblia:43//3",
                               "biblia:1000/1", "biblia:43/3/16/1"})
        EXPECT_FALSE(parse_link_target(target)) << target;
}

TEST(BibleReferences, DescriptionsNameTheBookInFull)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"biblia:43/3/16", "João 3:16"},           {"biblia:45/5/1,8", "Romanos 5:1, 8"},
        {"biblia:46/13/4-7", "1 Coríntios 13:4–7"}, {"biblia:66/21-22", "Apocalipse 21–22"},
        {"biblia:43/3-4/16-2", "João 3:16–4:2"},   {"biblia:19/23", "Salmos 23"},
    };
    // The targets are dereferenced unchecked, so a new case must hold a valid one.
    for (const auto& [target, text] : cases)
        EXPECT_EQ(describe(*parse_link_target(target)), text) << target;
}

TEST(BibleReferences, CoversTheVersesTheChapterViewMarks)
{
    const Reference list = *parse_link_target("biblia:45/5/1,8-9");
    const Reference across = *parse_link_target("biblia:43/3-4/16-2");
    const Reference chapters = *parse_link_target("biblia:66/21-22");
    // The tuples point at the three references above, which must outlive the table. Over chapters,
    // the first verse bounds only the first chapter and the last verse only the last: 3:40 is
    // covered from 3:16 on, while 4:3 lies past 4:2. Without verses, whole chapters are covered.
    const std::vector<std::tuple<const Reference*, int, int, bool>> cases{
        {&list, 5, 1, true},     {&list, 5, 2, false},    {&list, 5, 9, true},    {&list, 5, 10, false},
        {&list, 4, 1, false},    {&across, 3, 15, false}, {&across, 3, 16, true}, {&across, 3, 40, true},
        {&across, 4, 2, true},   {&across, 4, 3, false},  {&chapters, 21, 1, true}, {&chapters, 22, 21, true},
        {&chapters, 20, 1, false},
    };
    for (const auto& [ref, chapter, verse, marked] : cases)
        EXPECT_EQ(covers(*ref, chapter, verse), marked) << link_target(*ref) << " " << chapter << ":" << verse;
}

TEST(BibleReferences, LinksAreAddedToTheTextOfMarkupOnly)
{
    // Matching has to respect the text on both sides of a tag: "x<b>Jo 3:16</b>" reads as "xJo
    // 3:16" and gets no link, while a <br> separates the words and allows one. "<i>Jo 3</i>:16" is
    // left alone rather than linked as the chapter.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Leia Jo 3:16.", "Leia <link=biblia:43/3/16>Jo 3:16</link>."},
        {"<b>Sl 23</b> e <i>Gn 1:1-3; 2:4</i>",
         "<b><link=biblia:19/23>Sl 23</link></b> e <i><link=biblia:1/1/1-3>Gn 1:1-3</link>; "
         "<link=biblia:1/2/4>2:4</link></i>"},
        // An existing link is kept as it is, and so is everything inside it.
        {"<link=nota>veja Jo 3:16</link> Rm 8:28", "<link=nota>veja Jo 3:16</link> <link=biblia:45/8/28>Rm 8:28</link>"},
        {"<LINK=\"a\"><link=b>Jo 1:1</link> Jo 1:2</link> Jo 1:3",
         "<LINK=\"a\"><link=b>Jo 1:1</link> Jo 1:2</link> <link=biblia:43/1/3>Jo 1:3</link>"},
        // A reference cut by a tag is not one, nor is what a tag holds.
        {"Jo <b>3:16</b>", "Jo <b>3:16</b>"},
        {"<i>Jo 3</i>:16", "<i>Jo 3</i>:16"},
        {"x<b>Jo 3:16</b>", "x<b>Jo 3:16</b>"},
        {"x<br>Jo 3:16</b>", "x<br><link=biblia:43/3/16>Jo 3:16</link></b>"},
        {"<color=#ff0000 Jo 3:16>x", "<color=#ff0000 Jo 3:16>x"},
        {"Sl 23<br>Sl 24", "<link=biblia:19/23>Sl 23</link><br><link=biblia:19/24>Sl 24</link>"},
        // A '<' of the text stays text.
        {"1 < 2 e Jo 3:16", "1 < 2 e <link=biblia:43/3/16>Jo 3:16</link>"},
        {"a <x> Jo 3:16 <b>b</b>", "a <x> <link=biblia:43/3/16>Jo 3:16</link> <b>b</b>"},
        {"sem nada", "sem nada"},
    };
    // A long list of verses still makes a target the markup takes.
    std::string long_list = "Sl 119:1";
    for (int v = 2; v <= 176; ++v)
        long_list += ", " + std::to_string(v);
    // Goes through the engine's parser, so the link counts only if the markup is understood there.
    // The size is asserted before the first entry is read.
    const auto long_links = engine::links_of(engine::parse_rich_text(link_references(long_list)));
    ASSERT_EQ(long_links.size(), 1u);
    EXPECT_EQ(long_links[0].begin, 0u);
    EXPECT_TRUE(parse_link_target(long_links[0].target));

    for (const auto& [markup, expected] : cases) {
        const std::string linked = link_references(markup);
        EXPECT_EQ(linked, expected) << markup;
        // Parsing both versions shows that linking added tags only: the visible text must stay
        // byte for byte the same.
        const auto before = engine::parse_rich_text(markup);
        const auto after = engine::parse_rich_text(linked);
        EXPECT_EQ(engine::plain_text(after), engine::plain_text(before)) << markup;
        // Every new link is where the plain text holds that reference.
        const auto found = find_references(engine::plain_text(after));
        // Works in one direction only: a new link must match a found reference in begin, end and
        // target, but a reference may stay unlinked, as "Jo 3:16" does inside <link=nota>. Links
        // with other targets are passed over.
        for (const auto& link : engine::links_of(after)) {
            if (!link.target.starts_with("biblia:"))
                continue;
            EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const Found& f) {
                return f.begin == link.begin && f.end == link.end && link_target(f.ref) == link.target;
            })) << markup << " " << link.target;
        }
    }
}

TEST(BibleReferences, ScansFromManyThreadsAtOnce)
{
    // The first scan of the process builds the table of spellings; threads that all start at
    // once must each see it whole.
    const std::string text = "Leia Jo 3:16, Sl 23 e 1Co 13,4–7; Ap 21–22.";
    const Spans expected{{"Jo 3:16", "biblia:43/3/16"},
                         {"Sl 23", "biblia:19/23"},
                         {"1Co 13,4–7", "biblia:46/13/4-7"},
                         {"Ap 21–22", "biblia:66/21-22"}};
    // Sized before the threads start, because they write through references to its elements and
    // growing the vector would move them. Each thread has an element of its own, so no lock is
    // needed.
    std::vector<Spans> seen(4);
    std::vector<std::thread> threads;
    for (auto& s : seen)
        threads.emplace_back([&] { s = spans_of(text); });
    // Joining comes before the comparison, so the results are complete when read and no thread
    // outlives the locals it refers to.
    for (auto& t : threads)
        t.join();
    for (const auto& s : seen)
        EXPECT_EQ(s, expected);
}

} // namespace
} // namespace orv::app::bible
