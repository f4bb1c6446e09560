/*
 * Checks the search index against a small set of lessons, Bible verses and a note, on real
 * database files in temporary folders. The fixture fills a fresh index before each of its tests; a
 * test then queries it, changes or reopens it, and compares the hits as short keys or reads the
 * results directly where rank and snippets matter. The last test works without the fixture,
 * because it opens damaged or foreign files and expects a usable, empty index each time.
 */
#include "app/search/search_index.h"
#include "engine/rich_text.h"
#include "search_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace orv::app::search {
namespace {

namespace fs = std::filesystem;
using test::BibleVerse;
using test::must;

// Throws on failure, so it can initialise a fixture member, and moves the index out of the result
// that held it.
SearchIndex open_index(const fs::path& file)
{
    auto opened = SearchIndex::open(file);
    if (!opened)
        throw std::runtime_error(opened.error());
    return std::move(*opened);
}

std::vector<LessonDay> days(std::vector<LessonDay> list) { return list; }

// Every hit as one short key: "L1/1/0" lesson 1 of book 1 at its title, "B2:3:16" a verse,
// "N:n1" a note.
std::set<std::string> keys(const Results& results)
{
    // A set forgets order and repeats, so tests of ranking and limits look at the Results
    // themselves.
    std::set<std::string> out;
    for (const LessonHit& hit : results.lessons)
        out.insert("L" + std::to_string(hit.book) + "/" + std::to_string(hit.lesson) + "/" + std::to_string(hit.day));
    for (const VerseHit& hit : results.bible)
        out.insert("B" + std::to_string(hit.book) + ":" + std::to_string(hit.chapter) + ":" + std::to_string(hit.verse));
    for (const NoteHit& hit : results.notes)
        out.insert("N:" + hit.id);
    return out;
}

std::string plain(const std::string& markup) { return engine::plain_text(engine::parse_rich_text(markup)); }

// Joins the bold stretches with "|", so one marked phrase, "a b", differs from two marked words,
// "a|b".
std::string bold_words(const std::string& markup)
{
    std::string out;
    for (const engine::TextRun& run : engine::parse_rich_text(markup))
        if (run.bold)
            out += (out.empty() ? "" : "|") + run.text;
    return out;
}

class SearchIndexTest : public ::testing::Test {
protected:
    // "graça" is placed in a lesson title, a reading, a verse and a note, so one query reaches
    // every kind of hit. "\\n" in the second reading is a backslash and an n in the stored text,
    // not a line break.
    void SetUp() override
    {
        ASSERT_TRUE(index.index_lesson(1, 1, "A graça de Deus",
                                       days({{1, "Sábado", "<b>Leia</b> João 3:16 e medite na GRAÇA."},
                                             {2, "Domingo", "Fé e obras.<br>2 < 3\\ne <i>paz</i>"}}))
                        .ok());
        ASSERT_TRUE(index.index_lesson(1, 2, "O amor", days({{1, "Sábado", "O amor é paciente."}})).ok());
        ASSERT_TRUE(index.index_lesson(2, 1, "Esperança", days({{4, "Terça", "A esperança não decepciona."}})).ok());
        test::write_nvi(dir / "NVI.sqlite", test::small_bible_books, test::small_bible);
        must(index.index_bible(dir / "NVI.sqlite"));
        must(index.index_note("n1", "lesson:1/1/2", "Minha nota sobre a graça"));
    }

    // A failed query also gives an empty set, so the EXPECT is what keeps it from passing as "no
    // hits".
    std::set<std::string> found(const std::string& typed)
    {
        auto results = index.query(typed);
        EXPECT_TRUE(results.ok()) << typed << ": " << (results ? "" : results.error());
        return results ? keys(*results) : std::set<std::string>{};
    }

    // Declared before index, whose initialiser uses it. Members go in reverse order, so the index
    // is closed before its folder is dropped.
    test::TempDir dir{"orvessa-search"};
    SearchIndex index = open_index(dir / "search.sqlite");
};

TEST_F(SearchIndexTest, FoldsCaseAndAccentsMatchesPrefixesAndPhrasesAndTakesHostileTextAsWords)
{
    const std::set<std::string> grace{"L1/1/0", "L1/1/1", "B2:1:17", "N:n1"};
    struct Case {
        std::string typed;
        std::set<std::string> hits;
    };
    // Every typed word must be found, in whatever order: "mundo amou" finds the verse that says
    // "amou o mundo", while the quoted form needs the words in sequence. An open quote still makes
    // a phrase, and its unfinished last word matches as a prefix. OR, AND, NOT, NEAR and "title:"
    // count as ordinary words, and as the texts lack them those queries find nothing. Signs alone,
    // such as "^" or ")", are dropped, and input without words gives no hits and no error.
    const std::vector<Case> cases{
        {"graca", grace},
        {"GRAÇA ", grace},
        {"gra", grace},
        {"JOAO", {"L1/1/1"}},
        {"leia", {"L1/1/1"}},
        {"terra", {"B1:1:1", "B1:1:2"}},
        {"mundo amou", {"B2:3:16"}},
        {"\"amou o mundo\"", {"B2:3:16"}},
        {"\"mundo amou\"", {}},
        {"\"amou o mun", {"B2:3:16"}},
        {"esperanca decep", {"L2/1/4"}},
        {"2 < 3", {"L1/1/2"}},
        {"amor OR odio", {}},
        {"amor AND", {}},
        {"NOT amor", {}},
        {"NEAR(amor", {}},
        {"col:graça", {}},
        {"title:amor", {}},
        {"^amor", {"L1/2/0", "L1/2/1"}},
        {"amor)", {"L1/2/0", "L1/2/1"}},
        {"\"", {}},
        {"\"graça", grace},
        {"*", {}},
        {"", {}},
        {"   \t ", {}},
        {std::string(5000, 'a') + " graça", {}},
        {std::string(3000, '"'), {}},
        {std::string(2000, '(') + "graca", {}},
    };
    // Only the first 40 characters go into the message, as some cases are thousands long.
    for (const Case& c : cases)
        EXPECT_EQ(found(c.typed), c.hits) << "typed: " << c.typed.substr(0, 40);
}

TEST_F(SearchIndexTest, GroupsRankTitlesFirstAndMarkTheMatchedWordsInTheSnippets)
{
    auto results = index.query("graca");
    ASSERT_TRUE(results.ok()) << results.error();
    ASSERT_EQ(results->lessons.size(), 2u);
    const LessonHit& title = results->lessons[0];
    EXPECT_EQ(title.day, 0);
    EXPECT_EQ(title.lesson_title, "A graça de Deus");
    // The typed word had no accent; the snippet marks the word as the text spells it.
    EXPECT_EQ(bold_words(title.snippet), "graça");
    const LessonHit& day = results->lessons[1];
    EXPECT_EQ(day.title, "Sábado");
    EXPECT_EQ(day.lesson_title, "A graça de Deus");
    EXPECT_EQ(plain(day.snippet), "Leia João 3:16 e medite na GRAÇA.");
    EXPECT_EQ(bold_words(day.snippet), "GRAÇA");

    ASSERT_EQ(results->bible.size(), 1u);
    EXPECT_EQ(results->bible[0].book_name, "João");
    EXPECT_EQ(plain(results->bible[0].snippet), "A graça e a verdade vieram por meio de Jesus Cristo.");
    ASSERT_EQ(results->notes.size(), 1u);
    EXPECT_EQ(results->notes[0].target, "lesson:1/1/2");

    // A '<' of the text stays text, and a line break (a tag, or the editors' escaped "\n") is a
    // blank.
    auto less = index.query("paz");
    ASSERT_TRUE(less.ok());
    ASSERT_EQ(less->lessons.size(), 1u);
    EXPECT_EQ(plain(less->lessons[0].snippet), "Fé e obras. 2 < 3 e paz");
    EXPECT_EQ(bold_words(less->lessons[0].snippet), "paz");

    // A phrase is marked as one stretch; a long text is cut to a window around the match.
    must(index.index_note("long", "x", std::string(400, ' ') + "palavras " +
                                           "um dois três quatro cinco seis sete oito nove dez onze doze treze "
                                           "catorze quinze dezasseis dezassete o amor de Deus fim"));
    auto phrase = index.query("\"amor de deus\"");
    ASSERT_TRUE(phrase.ok());
    ASSERT_EQ(phrase->notes.size(), 1u);
    // Marking word by word would give "amor|de|Deus".
    EXPECT_EQ(bold_words(phrase->notes[0].snippet), "amor de Deus");
    // The text holds over 400 blanks, so fewer than 20 in the snippet shows that it was cut.
    EXPECT_LT(std::count(phrase->notes[0].snippet.begin(), phrase->notes[0].snippet.end(), ' '), 20);

    // The limits are for lessons, Bible and notes in that order, and a limit of 0 leaves its group
    // empty.
    auto limited = index.query("graca", Limits{1, 1, 0});
    ASSERT_TRUE(limited.ok());
    EXPECT_EQ(limited->lessons.size(), 1u);
    EXPECT_EQ(limited->bible.size(), 1u);
    EXPECT_TRUE(limited->notes.empty());
}

TEST_F(SearchIndexTest, AWordInHundredsOfReadingsStillComesBackRankedAndLimited)
{
    // Six of the seven readings hold the word, so these lessons alone give 130 * 6 = 780 matches,
    // all in readings and none in a title.
    for (int lesson = 1; lesson <= 130; ++lesson)
        ASSERT_TRUE(index
                        .index_lesson(9, lesson, "Lição " + std::to_string(lesson),
                                      days({{1, "Sábado", "um texto comum"},
                                            {2, "Domingo", "outro texto comum e longo, " + std::string(300, 'x')},
                                            {3, "Segunda", "comum"},
                                            {4, "Terça", "nada"},
                                            {5, "Quarta", "mais um comum"},
                                            {6, "Quinta", "ainda comum"},
                                            {7, "Sexta", "sempre comum"}}))
                        .ok());
    ASSERT_TRUE(index.index_lesson(9, 131, "O comum", days({{1, "Sábado", "comum"}})).ok());
    auto results = index.query("comum");
    ASSERT_TRUE(results.ok()) << results.error();
    // No limits were passed, so 50 is the default for lessons. The lesson added last is the only
    // one with the word in its title and has to come out above the hundreds of readings.
    ASSERT_EQ(results->lessons.size(), 50u);
    EXPECT_EQ(results->lessons[0].lesson, 131);
    EXPECT_EQ(results->lessons[0].day, 0);
}

TEST_F(SearchIndexTest, IndexesAChangedLessonAgainAloneAndSkipsOneThatDidNotChange)
{
    // The answer tells whether anything was written: false for the same title and readings, true
    // for a change.
    auto same = index.index_lesson(1, 2, "O amor", days({{1, "Sábado", "O amor é paciente."}}));
    ASSERT_TRUE(same.ok());
    EXPECT_FALSE(*same);

    // The new version has one reading where the old had two. "medite" was in the first and "paz"
    // in the second, so both the replaced and the dropped reading must be gone, while the other
    // lessons still answer.
    auto changed = index.index_lesson(1, 1, "A graça de Deus", days({{1, "Sábado", "Uma nova leitura."}}));
    ASSERT_TRUE(changed.ok());
    EXPECT_TRUE(*changed);
    EXPECT_EQ(found("medite"), std::set<std::string>{});
    EXPECT_EQ(found("paz"), std::set<std::string>{});
    EXPECT_EQ(found("nova"), std::set<std::string>{"L1/1/1"});
    EXPECT_EQ(found("amor"), (std::set<std::string>{"L1/2/0", "L1/2/1"}));
    EXPECT_EQ(found("esperanca"), (std::set<std::string>{"L2/1/0", "L2/1/4"}));

    must(index.remove_lesson(1, 2));
    EXPECT_EQ(found("amor"), std::set<std::string>{});
    auto lessons = index.lessons_of(1);
    ASSERT_TRUE(lessons.ok());
    EXPECT_EQ(*lessons, std::vector<long long>{1});

    // Removing a book of lessons leaves the Bible and the notes alone, although the Bible too has
    // a book 1.
    must(index.remove_book(1));
    auto books = index.books();
    ASSERT_TRUE(books.ok());
    EXPECT_EQ(*books, std::vector<long long>{2});
    EXPECT_EQ(found("graca"), (std::set<std::string>{"B2:1:17", "N:n1"}));

    must(index.remove_note("n1"));
    // Removing a note that does not exist counts as success; must would throw otherwise.
    must(index.remove_note("never there"));
    EXPECT_EQ(found("graca"), std::set<std::string>{"B2:1:17"});
}

TEST_F(SearchIndexTest, KeepsWhatItHoldsAndTheBibleStampAcrossARestart)
{
    const fs::path bible = dir / "NVI.sqlite";
    ASSERT_TRUE(index.bible_is_current(bible));
    // The right side runs first, so the file is opened a second time while the old index still has
    // it open.
    index = open_index(dir / "search.sqlite");
    EXPECT_FALSE(index.rebuilt());
    EXPECT_TRUE(index.bible_is_current(bible));
    EXPECT_EQ(found("terra"), (std::set<std::string>{"B1:1:1", "B1:1:2"}));

    // A new file in its place is another Bible, whose verses replace the old ones.
    test::write_nvi(dir / "new.sqlite", {"Salmos"}, {{19, 23, 1, "O Senhor é o meu pastor."}});
    // Replaces the indexed file under the same name, so the stamp has to depend on more than the
    // path.
    fs::rename(dir / "new.sqlite", bible);
    EXPECT_FALSE(index.bible_is_current(bible));
    std::vector<double> progress;
    must(index.index_bible(bible, [&](double share) { progress.push_back(share); }));
    EXPECT_TRUE(index.bible_is_current(bible));
    ASSERT_FALSE(progress.empty());
    // The last share reported must be exactly 1, so a progress display can end full.
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_EQ(found("terra"), std::set<std::string>{});
    // The file's only book row gets id 1 while the verse says book 19; the hit carries the verse's
    // own number.
    EXPECT_EQ(found("pastor"), std::set<std::string>{"B19:23:1"});
}

TEST_F(SearchIndexTest, NumbersTheVersesOfAFileWithoutVerseNumbersInTheirOrder)
{
    const fs::path bible = dir / "old.sqlite";
    // The zeros are not stored, because this table has no verse column. Numbers are counted per
    // chapter in row order: the rows of chapter 1 are the first, second and fourth, so "quarto"
    // becomes verse 3 even though a row of chapter 2 stands before it.
    test::write_nvi(bible, {"Um", "Dois"},
                    {{1, 1, 0, "primeiro alfa"}, {1, 1, 0, "segundo alfa"}, {1, 2, 0, "terceiro alfa"},
                     {1, 1, 0, "quarto alfa"}},
                    test::VerseNumbers::Absent);
    must(index.index_bible(bible));
    EXPECT_EQ(found("alfa"), (std::set<std::string>{"B1:1:1", "B1:1:2", "B1:1:3", "B1:2:1"}));
    EXPECT_EQ(found("quarto"), std::set<std::string>{"B1:1:3"});
}

TEST_F(SearchIndexTest, ABibleThatCannotBeReadOrIsStoppedLeavesNoHalfIndex)
{
    const fs::path bible = dir / "NVI.sqlite";
    must(index.index_bible(bible));
    // The stop callback says yes the first time it is asked. The complete index made just before
    // is lost as well: no stamp remains and no verse is found.
    auto stopped = index.index_bible(bible, {}, [] { return true; });
    EXPECT_FALSE(stopped.ok());
    EXPECT_FALSE(index.bible_stamp().has_value());
    EXPECT_EQ(found("terra"), std::set<std::string>{});

    // Long enough to hold a database header, but made of plain letters.
    test::write_file(dir / "broken.sqlite", std::string(8192, 'x'));
    EXPECT_FALSE(index.index_bible(dir / "broken.sqlite").ok());
    EXPECT_FALSE(index.index_bible(dir / "missing.sqlite").ok());
    EXPECT_FALSE(index.bible_is_current(dir / "broken.sqlite"));
    // The lessons are not the Bible's business.
    EXPECT_EQ(found("amor"), (std::set<std::string>{"L1/2/0", "L1/2/1"}));
}

// Writes `file` as a case wants it; answers whether the old file must have been set aside.
struct DamagedFile {
    std::string name;
    std::function<void(const fs::path&)> make;
    bool set_aside;
};

TEST(SearchIndexFile, IsBuiltAgainFromAnythingItCannotUse)
{
    // Fills a file with 200 long readings, so that cutting it to a third takes away real content.
    // The index is closed when the lambda returns, before a case damages the file. Each reading
    // holds "texto", the word the test later expects not to find.
    auto full_index = [](const fs::path& file) {
        test::TempDir source{"orvessa-search-bible"};
        test::write_nvi(source / "NVI.sqlite", test::small_bible_books, test::small_bible);
        SearchIndex index = open_index(file);
        must(index.index_bible(source / "NVI.sqlite"));
        for (int n = 0; n < 200; ++n)
            (void)index.index_lesson(1, n, "Lição " + std::to_string(n),
                                     days({{1, "Sábado", std::string(2000, 'a') + " texto " + std::to_string(n)}}));
    };
    const std::vector<DamagedFile> cases{
        {"zero length", [](const fs::path& file) { test::write_file(file, ""); }, false},
        {"not a database", [](const fs::path& file) { test::write_file(file, std::string(10000, 'z')); }, true},
        {"truncated",
         [&](const fs::path& file) {
             full_index(file);
             const auto size = fs::file_size(file);
             fs::resize_file(file, size / 3);
         },
         true},
        {"another layout",
         [&](const fs::path& file) {
             full_index(file);
             auto db = platform::sqlite::Database::open(file, platform::sqlite::OpenMode::ReadWrite);
             // The file stays a sound database and only its layout number differs, so it is
             // rebuilt where it is and not set aside.
             must(db->exec("PRAGMA user_version = 99"));
         },
         false},
        {"another program's database",
         [](const fs::path& file) {
             auto db = platform::sqlite::Database::open(file, platform::sqlite::OpenMode::ReadWriteCreate);
             must(db->exec("CREATE TABLE mine (x); INSERT INTO mine VALUES (1)"));
         },
         false},
    };
    for (const DamagedFile& c : cases) {
        // Names the case in each failure message, since all cases share the same checks.
        SCOPED_TRACE(c.name);
        test::TempDir dir{"orvessa-search"};
        const fs::path file = dir / "search.sqlite";
        c.make(file);
        auto opened = SearchIndex::open(file);
        ASSERT_TRUE(opened.ok()) << opened.error();
        EXPECT_TRUE(opened->rebuilt());
        // Only a file that cannot be read as a database is kept under the ".broken" name. An empty
        // file counts to SQLite as an empty database, so it is not set aside.
        EXPECT_EQ(fs::exists(dir / "search.sqlite.broken"), c.set_aside);
        auto empty = opened->query("texto");
        ASSERT_TRUE(empty.ok()) << empty.error();
        EXPECT_TRUE(empty->empty());
        EXPECT_FALSE(opened->bible_stamp().has_value());
        // Being empty is not enough; the rebuilt index also has to take a lesson and find it.
        ASSERT_TRUE(opened->index_lesson(3, 1, "Nova", days({{1, "Sábado", "texto novo"}})).ok());
        auto after = opened->query("texto");
        ASSERT_TRUE(after.ok());
        EXPECT_EQ(after->lessons.size(), 1u);
    }
    test::TempDir fresh{"orvessa-search"};
    // The folder "nested" does not exist yet, so open has to make it. A brand new index also
    // reports itself as rebuilt, which tells the caller that it needs filling.
    auto created = SearchIndex::open(fresh / "nested" / "search.sqlite");
    ASSERT_TRUE(created.ok()) << created.error();
    EXPECT_TRUE(created->rebuilt());
}

} // namespace
} // namespace orv::app::search
