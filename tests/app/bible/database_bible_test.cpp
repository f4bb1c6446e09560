#include "app/bible/database_bible.h"

#include "bible_fixture.h"
#include "engine/log.h"
#include "support/app_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Kestrum {
namespace {

using orv::engine::LogLevel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A Bible screen's database part on the real app's data folder, with its paths set as the
// creation step sets them.
struct Queries {
    orv::test::AppFixture f;
    Database_Bible db{f.services()};
    std::filesystem::path file = f.application->data_folder() / "NVI.sqlite";

    Queries() { db.Connection_String = db.GetDatabasePath("NVI"); }

    bool error_logged(const std::string& text) const
    {
        for (const auto& line : f.log.lines())
            if (line.level == LogLevel::Error && line.text.find(text) != std::string::npos)
                return true;
        return false;
    }
    bool holds_nothing() const { return !db.IDb_Connection && !db.IDb_Command && !db.IData_Reader; }
};

TEST(BibleDatabase, PathsAndConnectionStringNameTheFileInTheDataFolder)
{
    Queries q;
    const std::string folder = q.f.application->data_folder().string();
    EXPECT_EQ(q.db.App_Path, folder);
    EXPECT_EQ(q.db.db_file_path, folder + "/NVI.sqlite");
    EXPECT_EQ(q.db.Connection_String, "URI=file:" + folder + "/NVI.sqlite");
}

TEST(BibleDatabase, QueriesRunTheirStatementsAndShapeTheRows)
{
    Queries q;
    orv::test::write_bible(q.file, {"Gênesis", "Êxodo", "Levítico"},
                           {{1, 1, "No princípio"}, {1, 1, "A terra"}, {1, 2, "Assim"}, {2, 1, "Estes"},
                            {1, 2, "E havendo"}, {1, 2, "E abençoou"}, {1, 3, "Ora"}});

    q.db.db_Get_All_Bible_Books();
    EXPECT_EQ(q.db.sqlQuery, "SELECT name FROM book");
    // The placeholders go as soon as the file is open: only the names are left.
    EXPECT_THAT(q.db.All_Books, ElementsAre("Gênesis", "Êxodo", "Levítico"));

    // A chapter stored in many verse rows is listed once.
    EXPECT_THAT(q.db.db_Get_All_Chapter_from(1), ElementsAre(1, 2, 3));
    EXPECT_EQ(q.db.sqlQuery, "SELECT DISTINCT chapter FROM verse WHERE book_id = 1");

    // Numbered by row, in row order, each verse on its own line.
    EXPECT_EQ(q.db.db_Get_Verse_Text(1, 2), "<b>1</b> Assim\n<b>2</b> E havendo\n<b>3</b> E abençoou\n");
    EXPECT_EQ(q.db.sqlQuery, "SELECT text FROM verse WHERE book_id = 1 and chapter = 2");

    // Numbers nobody stored give nothing; they are written into the statement as they come.
    EXPECT_THAT(q.db.db_Get_All_Chapter_from(0), IsEmpty());
    EXPECT_EQ(q.db.db_Get_Verse_Text(1, -1), "");
    EXPECT_EQ(q.db.sqlQuery, "SELECT text FROM verse WHERE book_id = 1 and chapter = -1");
    EXPECT_TRUE(q.holds_nothing());
    EXPECT_FALSE(q.f.log.contains("SqliteConnection is not null"));
}

TEST(BibleDatabase, AReplacedOrRemovedFileIsReadAfreshByTheNextQuery)
{
    Queries q;
    orv::test::write_bible(q.file, {"Gênesis"}, {{1, 1, "antes"}});
    EXPECT_EQ(q.db.db_Get_Verse_Text(1, 1), "<b>1</b> antes\n");

    // A download installs its database by renaming it over the old one.
    const auto fresh = q.f.dir / "fresh.sqlite";
    orv::test::write_bible(fresh, {"Gênesis"}, {{1, 1, "depois"}});
    std::filesystem::rename(fresh, q.file);
    EXPECT_EQ(q.db.db_Get_Verse_Text(1, 1), "<b>1</b> depois\n");

    std::filesystem::remove(q.file);
    EXPECT_EQ(q.db.db_Get_Verse_Text(1, 1), "");
    EXPECT_TRUE(q.holds_nothing());
}

TEST(BibleDatabase, MissingFileGivesPlaceholdersAndEmptyResults)
{
    Queries q;
    q.db.db_Get_All_Bible_Books();
    EXPECT_EQ(q.db.All_Books, std::vector<std::string>(66, "Erro: Sem conexão com a internet"));
    EXPECT_THAT(q.db.db_Get_All_Chapter_from(1), IsEmpty());
    EXPECT_EQ(q.db.db_Get_Verse_Text(1, 1), "");
    EXPECT_TRUE(q.f.log.contains("Database does not exist, Connection_String = " + q.db.Connection_String +
                                 "\n\n db_file_path = " + q.db.db_file_path));
    // Nothing was run, and no file was created by looking.
    EXPECT_FALSE(q.db.sqlQuery.has_value());
    EXPECT_FALSE(std::filesystem::exists(q.file));
}

TEST(BibleDatabase, FailedQueryKeepsItsHandlesAndTheNextOneGoesOnWithThem)
{
    Queries q;
    // A book table but no verse table: the chapter query fails when it is prepared.
    orv::test::write_bible(q.file, {"Rute"}, {});
    {
        auto opened = orv::platform::sqlite::Database::open(q.file, orv::platform::sqlite::OpenMode::ReadWrite);
        ASSERT_TRUE(opened.ok());
        ASSERT_TRUE(opened->exec("DROP TABLE verse").ok());
    }

    EXPECT_THAT(q.db.db_Get_All_Chapter_from(1), IsEmpty());
    EXPECT_TRUE(q.error_logged("[ Kestrum ]  "));
    EXPECT_TRUE(q.error_logged("no such table: verse"));
    EXPECT_TRUE(q.db.IDb_Connection && q.db.IDb_Command);

    q.db.db_Get_All_Bible_Books();
    EXPECT_TRUE(q.error_logged("SqliteConnection is not null. Please close."));
    EXPECT_THAT(q.db.All_Books, ElementsAre("Rute"));
    // That query ran through to its Close, which lets everything go.
    EXPECT_TRUE(q.holds_nothing());
}

TEST(BibleDatabase, FileThatIsNotADatabaseGivesWhatWasGatheredAndAnError)
{
    Queries q;
    orv::test::write_file(q.file, "<html><body>Não encontrado</body></html>");
    q.db.db_Get_All_Bible_Books();
    // Emptied once the connection was open, before the statement failed.
    EXPECT_THAT(q.db.All_Books, IsEmpty());
    EXPECT_TRUE(q.error_logged("file is not a database"));
    EXPECT_EQ(q.db.db_Get_Verse_Text(1, 1), "");
    EXPECT_TRUE(q.error_logged("SqliteConnection is not null. Please close."));
    // Looking never changes the file.
    EXPECT_EQ(orv::test::read_file(q.file), "<html><body>Não encontrado</body></html>");
}

TEST(BibleDatabase, ConnectionThatCannotOpenFailsEveryLaterQuery)
{
    Queries q;
    orv::test::write_bible(q.file, {"Rute"}, {{1, 1, "Nos dias"}});
    q.db.Connection_String = "Data Source=" + q.file.string();
    EXPECT_THAT(q.db.db_Get_All_Chapter_from(1), IsEmpty());
    EXPECT_TRUE(q.error_logged("unsupported connection string"));
    // The connection stays, unopened and without a command.
    EXPECT_TRUE(q.db.IDb_Connection && !q.db.IDb_Connection->is_open() && !q.db.IDb_Command);
    q.f.log.clear();
    EXPECT_EQ(q.db.db_Get_Verse_Text(1, 1), "");
    EXPECT_TRUE(q.error_logged("SqliteConnection is not null. Please close."));
    EXPECT_TRUE(q.error_logged("the Bible database is not open"));
}

TEST(BibleDatabase, AHostileFileNeitherHoldsTheQueryNorIsFollowedPastItsTables)
{
    Queries q;
    orv::test::write_bible(q.file, {"Gênesis"}, {});
    {
        auto db = orv::platform::sqlite::Database::open(q.file, orv::platform::sqlite::OpenMode::ReadWrite);
        ASSERT_TRUE(db.ok());
        // Book names from a view (an endless one would hold the frame for good), and one chapter of
        // far more verses than any chapter has.
        ASSERT_TRUE(db->exec("ALTER TABLE book RENAME TO names;"
                             "CREATE VIEW book AS SELECT name FROM names;"
                             "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 200000) "
                             "INSERT INTO verse (book_id, chapter, text) SELECT 1, 1, 'v' FROM r")
                        .ok());
    }
    q.db.db_Get_All_Bible_Books();
    EXPECT_THAT(q.db.All_Books, IsEmpty());
    // SQLite refuses to prepare a statement that reads a view at all.
    EXPECT_TRUE(q.error_logged("access to view \"book\" prohibited"));
    q.db.Close();

    // Stopped once it has read more than any chapter could need; what it gathered is given.
    const std::string text = q.db.db_Get_Verse_Text(1, 1);
    EXPECT_TRUE(q.error_logged("gave up on a statement after more than 250000 steps of work"));
    EXPECT_THAT(text, ::testing::StartsWith("<b>1</b> v\n"));
    EXPECT_LT(text.size(), 200000u * 10);
}

TEST(BibleDatabase, NullsReadAsEmptyTextsAndChapterZero)
{
    Queries q;
    orv::test::write_bible(q.file, {"Gênesis"}, {{1, 1, "No princípio"}});
    {
        auto db = orv::platform::sqlite::Database::open(q.file, orv::platform::sqlite::OpenMode::ReadWrite);
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(db->exec("INSERT INTO book (name) VALUES (NULL);"
                             "INSERT INTO verse (book_id, chapter, text) VALUES (1, 1, NULL), (2, NULL, 'sem capítulo')")
                        .ok());
    }
    q.db.db_Get_All_Bible_Books();
    EXPECT_THAT(q.db.All_Books, ElementsAre("Gênesis", ""));
    EXPECT_EQ(q.db.db_Get_Verse_Text(1, 1), "<b>1</b> No princípio\n<b>2</b> \n");
    EXPECT_THAT(q.db.db_Get_All_Chapter_from(2), ElementsAre(0));
    EXPECT_TRUE(q.holds_nothing());
    EXPECT_FALSE(q.error_logged(""));
}

} // namespace
} // namespace Kestrum
