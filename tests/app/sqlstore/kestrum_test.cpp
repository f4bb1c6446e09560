/*
 * Checks the SQLite connection object on real files: the statements it writes, the readers it
 * hands out and how it reports failures. Use goes Connect, statements, Close, and may then start
 * again with Connect. Failures take two ways: mistakes checked beforehand and a failed open are
 * logged as one line, while errors from running SQL throw KestrumError and are not logged. Many
 * checks therefore look at both the exception and the log.
 */
#include "app/sqlstore/kestrum.h"

#include "engine/log.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace Kestrum {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

struct KestrumTest : ::testing::Test {
    // Characters a URI would read as its query and fragment: the path is taken as it stands.
    orv::test::TempDir dir{"orvessa-kestrum"};
    fs::path folder = dir / "dados do app?x=1#y";
    orv::engine::MemorySink sink;
    orv::engine::Log::Attachment attachment = orv::engine::log().attach(sink);

    KestrumTest()
    {
        // SQLite can create a missing database file but not a missing folder.
        fs::create_directories(folder);
        SetPersistentDataPath(folder);
    }

    // Empties the sink, so a check sees just the lines logged since the previous call.
    std::vector<std::string> errors()
    {
        std::vector<std::string> out;
        for (const auto& line : sink.take())
            if (line.level == orv::engine::LogLevel::Error)
                out.push_back(line.text);
        return out;
    }

    // What SQLite keeps of a table's creating statement.
    static std::string creating_sql(Kestrum& db, const std::string& table)
    {
        // literal_text lets a table name that contains a single quote stand inside the SQL string.
        auto reader = db.ExecuteReader("select sql from sqlite_master where name = '" + literal_text(table) + "'");
        // A missing table gives a readable text instead of an exception, so a failed comparison
        // explains itself.
        std::string sql = reader->Read() ? reader->GetString(0) : std::string("(no table)");
        // A reader in the middle of its rows keeps the tables from being dropped.
        reader->Close();
        return sql;
    }
};

TEST_F(KestrumTest, DatabasePathIsTheNamedDotDbFileInThePersistentFolder)
{
    SetPersistentDataPath("/data/x");
    // The folder /data/x need not exist, because asking for the path opens nothing.
    EXPECT_EQ(Kestrum::GetDatabasePath("Common"), "URI=file:/data/x/Common.db");

    SetPersistentDataPath(folder);
    Kestrum db("Common", "t");
    EXPECT_FALSE(db.IsConnected());
    db.Connect();
    EXPECT_TRUE(db.IsConnected());
    EXPECT_TRUE(errors().empty());
    EXPECT_TRUE(fs::exists(folder / "Common.db"));

    Kestrum other("Common", "t");
    // A name given to Connect takes the place of the one from the constructor, which stays
    // "Common" here.
    other.Connect("Outro");
    EXPECT_TRUE(fs::exists(folder / "Outro.db"));
}

TEST_F(KestrumTest, TableStatementsRunTheirTextsAsWritten)
{
    Kestrum db("Common", "t");
    db.Connect();

    EXPECT_FALSE(db.ExecuteExistTable("t"));
    EXPECT_EQ(db.CommandText(), "SELECT COUNT(*) FROM sqlite_master where type='table' and name='t'");

    // The list form writes no closing semicolon, while the single-column form further down does.
    // The exact texts are compared, so that difference is part of what is tested.
    db.ExecuteCreateTable(std::vector<std::string>{"a", "b"}, std::vector<std::string>{"TEXT", "INTEGER"});
    EXPECT_EQ(db.CommandText(), "Create Table t (a TEXT,b INTEGER)");
    EXPECT_EQ(creating_sql(db, "t"), "CREATE TABLE t (a TEXT,b INTEGER)"); // SQLite's own capitals
    EXPECT_TRUE(db.ExecuteExistTable("t"));

    db.ExecuteDeleteTable();
    EXPECT_EQ(db.CommandText(), "drop table t;");
    EXPECT_FALSE(db.ExecuteExistTable("t"));

    db.ExecuteCreateTable("a", Variable::TEXT);
    EXPECT_EQ(db.CommandText(), "Create Table t (a TEXT);");
    EXPECT_TRUE(db.ExecuteExistTable("t"));
    db.ExecuteDeleteTable("t");
    EXPECT_FALSE(db.ExecuteExistTable("t"));

    // SQLite rejects a table without columns; the failure reaches the caller.
    EXPECT_THROW(db.ExecuteCreateTable(std::vector<std::string>{}, std::vector<std::string>{}), KestrumError);
    // CommandText holds the statement even though it failed, which lets a caller see what was
    // refused.
    EXPECT_EQ(db.CommandText(), "Create Table t ()");
    EXPECT_TRUE(errors().empty());
}

TEST_F(KestrumTest, NamesThatAreNotPlainStayNamesInsideTheStatements)
{
    // The name holds both kinds of quote and a semicolon. It is used in two ways: as a text when
    // looking the table up, and as a quoted name when creating and dropping it.
    const std::string odd = "it's \"odd\"; drop table keep";
    Kestrum db("Common", odd);
    db.Connect();
    db.ExecuteNonQuery("create table keep (a)");
    EXPECT_FALSE(db.ExecuteExistTable(odd));
    db.ExecuteCreateTable(std::vector<std::string>{"x y"}, std::vector<std::string>{"TEXT"});
    EXPECT_TRUE(db.ExecuteExistTable(odd));
    // Inside the double-quoted name the inner double quotes are doubled, so "odd" becomes ""odd"",
    // and the single quote stays as it is. The column x y is quoted for its blank; plain names
    // such as t and a are written bare in the test above.
    EXPECT_EQ(creating_sql(db, odd), "CREATE TABLE \"it's \"\"odd\"\"; drop table keep\" (\"x y\" TEXT)");
    db.ExecuteDeleteTable();
    EXPECT_FALSE(db.ExecuteExistTable(odd));
    // The table is still there, so the "drop table keep" inside the name was not run as a
    // statement.
    EXPECT_TRUE(db.ExecuteExistTable("keep"));
}

TEST_F(KestrumTest, CheckedMistakesLogTheirLineAndRunNothing)
{
    Kestrum db("Common", "t");
    db.Connect();
    // A copy of the text before the mistakes; if it is unchanged after a call, no new statement
    // was set.
    const std::string before(db.CommandText());
    struct Case {
        std::function<void()> call;
        std::string line;
    };
    const std::vector<Case> cases = {
        {[&] {
             db.ExecuteCreateTable(std::vector<std::string>{"a", "b"}, std::vector<std::string>{"TEXT", "TEXT", "TEXT"});
         },
         "[ Kestrum ]  col Count != col Type Count."},
        {[&] { db.ExecuteCreateTable("", "TEXT"); }, "[ Kestrum ]  columName or columType is null."},
        {[&] { db.ExecuteCreateTable("a", nullptr); }, "[ Kestrum ]  columName or columType is null."},
        {[&] { db.Connect(); }, "[ Kestrum ]  SqliteConnection is not null. Please close."},
    };
    for (const auto& c : cases) {
        c.call();
        // Compares the whole list, so a second line would fail too, and it empties the sink for
        // the next case.
        EXPECT_EQ(errors(), std::vector<std::string>{c.line});
        EXPECT_EQ(db.CommandText(), before) << c.line;
    }
    // The first connection is still the one in use.
    EXPECT_FALSE(db.ExecuteExistTable("t"));
    db.ExecuteCreateTable("a", "TEXT");
    EXPECT_TRUE(db.ExecuteExistTable("t"));
}

TEST_F(KestrumTest, SqlErrorsReachTheCaller)
{
    Kestrum db("Common", "t");
    EXPECT_THROW(db.ExecuteNonQuery("create table x (a)"), KestrumError); // not connected
    db.Connect();
    try {
        db.ExecuteNonQuery("selec 1");
        // Reached when nothing was thrown; without it the test would pass in silence. The try
        // block is there because the message is examined, not just the type.
        ADD_FAILURE() << "a syntax error went unnoticed";
    } catch (const KestrumError& e) {
        EXPECT_THAT(e.what(), HasSubstr("syntax error"));
    }
    EXPECT_THROW((void)db.ExecuteScalar("select count(*) from missing"), KestrumError);
    // The missing table is reported by the call itself, not put off until the first Read.
    EXPECT_THROW((void)db.ExecuteReader("select * from missing"), KestrumError);
    EXPECT_THROW(db.ExecuteDeleteTable("missing"), KestrumError);
    EXPECT_TRUE(errors().empty());
}

TEST_F(KestrumTest, AFailedOpenIsLoggedAndKeptUntilClose)
{
    orv::test::write_file(dir / "a file", "not a folder");
    // A plain file stands where the folder should be, so Common.db cannot be opened beneath it.
    SetPersistentDataPath(dir / "a file");
    Kestrum db("Common", "t");
    db.Connect();
    const auto lines = errors();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], StartsWith("[ Kestrum ]  "));
    EXPECT_THAT(lines[0], HasSubstr("a file/Common.db"));
    // True means that a connection is held, not that it works: statements on it throw, and a
    // second Connect is refused with the usual line. Close has to discard it before another try.
    EXPECT_TRUE(db.IsConnected());
    EXPECT_THROW((void)db.ExecuteExistTable("t"), KestrumError);
    db.Connect();
    EXPECT_EQ(errors(), std::vector<std::string>{"[ Kestrum ]  SqliteConnection is not null. Please close."});

    db.Close();
    SetPersistentDataPath(folder);
    db.Connect();
    EXPECT_TRUE(errors().empty());
    EXPECT_FALSE(db.ExecuteExistTable("t"));
}

TEST_F(KestrumTest, ReadersGiveColumnsByIndexOrNameAndCloseWithTheObject)
{
    Kestrum db("Common", "t");
    db.Connect();
    // Both statements run in one call. The second row is mostly NULL and has a number too large
    // for 32 bits, for the checks on conversions below.
    db.ExecuteNonQuery("create table t (k TEXT, n INTEGER, r REAL, b BLOB); "
                       "insert into t values ('um', 1, 0.5, x'00ff'), (NULL, 3000000000, NULL, NULL)");
    auto first = db.ExecuteReader("select k, n, r, b from t order by n");
    ASSERT_TRUE(first->Read());
    EXPECT_EQ(first->FieldCount(), 4);
    EXPECT_EQ(first->GetString("k"), "um");
    EXPECT_EQ(first->GetInt32(1), 1);
    EXPECT_EQ(first->GetValue("r"), SqlValue(0.5));
    // The blob is built with its length, 2, because its first byte is zero and would end a plain
    // literal.
    EXPECT_EQ(first->GetValue(3), SqlValue(Blob{std::string("\0\xff", 2)}));
    EXPECT_THROW((void)first->GetString("missing"), KestrumError);
    ASSERT_TRUE(first->Read());
    EXPECT_TRUE(first->IsDBNull(0));
    EXPECT_EQ(first->GetValue(0), SqlValue(std::monostate{}));
    // A NULL throws when asked for as text, whereas GetValue gives it as an empty value. Callers
    // test IsDBNull first if a column may be NULL.
    EXPECT_THROW((void)first->GetString(0), KestrumError);
    EXPECT_EQ(first->GetInt64("n"), 3000000000);
    // 3000000000 is above 2147483647, so the narrower getter throws instead of cutting the number.
    EXPECT_THROW((void)first->GetInt32("n"), KestrumError);
    EXPECT_FALSE(first->Read());
    // Reading past the end may be repeated and keeps answering false, but there is no current row
    // to take a column from.
    EXPECT_FALSE(first->Read());
    EXPECT_THROW((void)first->GetString(0), KestrumError);

    // A later query does not close the reader before it; Close closes the last one.
    auto earlier = db.ExecuteReader("select k from t");
    auto last = db.ExecuteReader("select n from t");
    // Closes the reader handed out last. The earlier one still reads a row afterwards, so it does
    // not depend on the connection object being open.
    db.Close();
    EXPECT_FALSE(earlier->IsClosed());
    EXPECT_TRUE(earlier->Read());
    EXPECT_TRUE(last->IsClosed());
    EXPECT_THROW((void)last->Read(), KestrumError);
    EXPECT_FALSE(db.IsConnected());
    EXPECT_THROW((void)db.ExecuteExistTable("t"), KestrumError);

    db.Connect();
    EXPECT_TRUE(db.ExecuteExistTable("t"));
}

TEST_F(KestrumTest, BoundParametersNeverBecomeSql)
{
    Kestrum db("Common", "t");
    db.Connect();
    db.ExecuteCreateTable(std::vector<std::string>{"k", "v"}, std::vector<std::string>{"TEXT", "INTEGER"});
    const std::string hostile = "x'); drop table t; --";
    // The values travel beside the statement, so the quote and the "drop table" in the first one
    // are stored as plain characters and read back unchanged.
    db.ExecuteNonQuery("insert into t (k, v) values (?1, ?2)", {hostile, std::int64_t{7}});
    auto reader = db.ExecuteReader("select k, v from t");
    ASSERT_TRUE(reader->Read());
    EXPECT_EQ(reader->GetString(0), hostile);
    EXPECT_EQ(reader->GetInt32(1), 7);
}

TEST_F(KestrumTest, AStoreFileFollowsNoViewOrTriggerItWasGiven)
{
    {
        // A Common.db put in the data folder by someone else.
        auto file = orv::platform::sqlite::Database::open(folder / "Common.db",
                                                          orv::platform::sqlite::OpenMode::ReadWriteCreate);
        // This connection lives in the inner block, so it is gone before the store opens the same
        // file.
        ASSERT_TRUE(file.ok());
        // The view's recursion has no end, so reading it would not finish. The trigger would add a
        // row to "seen" for an insert into t, which makes its firing visible.
        ASSERT_TRUE(file->exec("CREATE TABLE t (k TEXT); CREATE TABLE seen (k TEXT);"
                               "CREATE VIEW endless AS WITH RECURSIVE r(k) AS (SELECT 'x' UNION ALL SELECT k FROM r) "
                               "SELECT k FROM r;"
                               "CREATE TRIGGER copy AFTER INSERT ON t BEGIN INSERT INTO seen VALUES (new.k); END")
                        .ok());
    }
    Kestrum db("Common", "t");
    db.Connect();
    // The view must be refused with an error as soon as the reader is asked for; no row is read
    // from it.
    EXPECT_THROW((void)db.ExecuteReader("select k from endless"), KestrumError);
    // The insert itself succeeds, but the trigger does not run, so the count below is 0 and not 1.
    db.ExecuteNonQuery("insert into t values ('um')");
    auto seen = db.ExecuteReader("select count(*) from seen");
    ASSERT_TRUE(seen->Read());
    EXPECT_EQ(seen->GetInt32(0), 0);
}

} // namespace
} // namespace Kestrum
