#include "platform/sqlite/database.h"
#include "support/succeeded.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace orv::platform::sqlite {
namespace {

using ::testing::HasSubstr;

class SqliteDatabase : public ::testing::Test {
protected:
    Database open(OpenMode mode = OpenMode::ReadWriteCreate, std::string label = "test db")
    {
        auto db = Database::open(file, mode, std::move(label));
        EXPECT_TRUE(db.ok()) << db.error();
        return std::move(db).value();
    }

    std::int64_t count(Database& db, const char* table)
    {
        auto statement = db.prepare(std::string("SELECT count(*) FROM ") + table);
        EXPECT_TRUE(statement.ok()) << statement.error();
        EXPECT_TRUE(statement->step().value());
        return statement->integer(0);
    }

    test::TempDir dir{"orvessa-sqlite"};
    std::filesystem::path file = dir / "t.sqlite";
};

TEST_F(SqliteDatabase, ValuesComeBackAsBoundAndEachUseStartsWithoutTheLastOnesBindings)
{
    auto db = open();
    ASSERT_TRUE(test::succeeded(db.exec("CREATE TABLE v(x)")));
    auto insert = db.prepare("INSERT INTO v VALUES(?1)", Database::Reuse::Kept).value();
    auto select = db.prepare("SELECT x, typeof(x) FROM v ORDER BY rowid").value();

    const std::string with_nul("a\0b", 3);
    {
        Use use(insert);
        ASSERT_TRUE(test::succeeded(use->bind(1, std::numeric_limits<std::int64_t>::min())));
        ASSERT_TRUE(test::succeeded(use->run()));
    }
    for (auto bind : std::initializer_list<std::function<Status(Statement&)>>{
             [](Statement& s) { return s.bind(1, 0.25); },
             [&](Statement& s) { return s.bind(1, std::string_view(with_nul)); },
             [](Statement& s) { return s.bind_blob(1, ""); },
             [](Statement& s) { return s.bind_null(1); },
             [](Statement&) { return Status(); }, // nothing bound: the previous use must not leak in
         }) {
        Use use(insert);
        ASSERT_TRUE(test::succeeded(bind(*use)));
        ASSERT_TRUE(test::succeeded(use->run()));
    }

    const char* types[] = {"integer", "real", "text", "blob", "null", "null"};
    for (const char* type : types) {
        ASSERT_TRUE(select.step().value());
        EXPECT_EQ(select.text(1), type);
    }
    EXPECT_FALSE(select.step().value());
    select.reset();
    ASSERT_TRUE(select.step().value());
    EXPECT_EQ(select.integer(0), std::numeric_limits<std::int64_t>::min());
    ASSERT_TRUE(select.step().value());
    EXPECT_EQ(select.real(0), 0.25);
    ASSERT_TRUE(select.step().value());
    EXPECT_EQ(select.text(0), with_nul);
    ASSERT_TRUE(select.step().value());
    EXPECT_TRUE(select.blob(0).empty());
    EXPECT_FALSE(select.is_null(0)) << "an empty blob is not NULL";
    ASSERT_TRUE(select.step().value());
    EXPECT_TRUE(select.is_null(0));
}

TEST_F(SqliteDatabase, ATransactionRollsBackUnlessCommittedAlsoAfterAFailedStatement)
{
    auto db = open();
    ASSERT_TRUE(test::succeeded(db.exec("CREATE TABLE t(k TEXT PRIMARY KEY)")));
    {
        auto transaction = Transaction::begin(db).value();
        ASSERT_TRUE(test::succeeded(db.exec("INSERT INTO t VALUES('dropped')")));
    }
    EXPECT_EQ(count(db, "t"), 0);
    {
        auto transaction = Transaction::begin(db).value();
        ASSERT_TRUE(test::succeeded(db.exec("INSERT INTO t VALUES('kept')")));
        ASSERT_TRUE(test::succeeded(transaction.commit()));
    }
    EXPECT_EQ(count(db, "t"), 1);
    {
        auto transaction = Transaction::begin(db, Transaction::Kind::Deferred).value();
        ASSERT_TRUE(test::succeeded(db.exec("INSERT INTO t VALUES('half')")));
        auto duplicate = db.exec("INSERT INTO t VALUES('kept')");
        ASSERT_FALSE(duplicate.ok());
        EXPECT_THAT(duplicate.error(), HasSubstr("UNIQUE constraint failed"));
    }
    EXPECT_EQ(count(db, "t"), 1);
    // The connection is out of any transaction again: a new one can begin.
    EXPECT_TRUE(test::succeeded(Transaction::begin(db)));
}

TEST_F(SqliteDatabase, ErrorsNameTheDatabaseAndCarrySqlitesMessageAndKind)
{
    auto db = open(OpenMode::ReadWriteCreate, "Bible database 'NVI'");
    auto bad = db.prepare("SELEC 1");
    ASSERT_FALSE(bad.ok());
    EXPECT_THAT(bad.error(), HasSubstr("Bible database 'NVI': cannot prepare a statement: near \"SELEC\""));

    ASSERT_TRUE(test::succeeded(db.exec("CREATE TABLE t(k INTEGER NOT NULL)")));
    auto insert = db.prepare("INSERT INTO t VALUES(?1)").value();
    // Statements keep naming their database after the connection object moves.
    Database moved = std::move(db);
    auto step = insert.step();
    ASSERT_FALSE(step.ok());
    EXPECT_THAT(step.error(), HasSubstr("Bible database 'NVI': NOT NULL constraint failed"));
    EXPECT_THAT(moved.check(19, "inserting").error(), HasSubstr("Bible database 'NVI': inserting: "));
    EXPECT_TRUE(test::succeeded(moved.check(0)));

    test::write_file(dir / "text.sqlite", std::string(2048, 'x'));
    auto not_a_db = Database::open(dir / "text.sqlite", OpenMode::ReadWrite).value();
    auto read = not_a_db.prepare("SELECT count(*) FROM sqlite_master");
    ASSERT_FALSE(read.ok());
    EXPECT_THAT(read.error(), HasSubstr("file is not a database"));
    EXPECT_THAT(read.error(), HasSubstr("text.sqlite"));
    EXPECT_EQ(not_a_db.last_failure(), Failure::NotADatabase);
    EXPECT_EQ(test::read_file(dir / "text.sqlite"), std::string(2048, 'x'));

    auto missing = Database::open(dir / "absent.sqlite", OpenMode::ReadOnly);
    ASSERT_FALSE(missing.ok());
    EXPECT_THAT(missing.error(), HasSubstr("absent.sqlite': cannot open"));
    EXPECT_FALSE(std::filesystem::exists(dir / "absent.sqlite"));
}

TEST_F(SqliteDatabase, ReadOnlyAndLockedConnectionsFailWithTheirKind)
{
    {
        auto db = open();
        ASSERT_TRUE(test::succeeded(db.exec("CREATE TABLE t(x)")));
        EXPECT_EQ(db.integrity_check().value(), "ok");
        EXPECT_EQ(db.integrity_check(Database::Thoroughness::Full).value(), "ok");
    }
    auto reader = open(OpenMode::ReadOnly);
    EXPECT_TRUE(reader.read_only());
    EXPECT_FALSE(reader.exec("INSERT INTO t VALUES(1)").ok());
    EXPECT_EQ(reader.last_failure(), Failure::ReadOnly);

    auto writer = open();
    auto other = open();
    other.set_busy_timeout(std::chrono::milliseconds(0));
    auto holding = Transaction::begin(writer).value();
    auto second = Transaction::begin(other);
    ASSERT_FALSE(second.ok());
    EXPECT_THAT(second.error(), HasSubstr("cannot begin a transaction: database is locked"));
    EXPECT_EQ(other.last_failure(), Failure::Busy);
    ASSERT_TRUE(test::succeeded(holding.commit()));
    EXPECT_TRUE(Transaction::begin(other).ok()) << "the lock is free once the first commits";
}

TEST_F(SqliteDatabase, AnImmutableOpenReadsAFileWhateverItsNameHoldsAndWritesNothing)
{
    // Characters an address of a file gives a meaning to, and one that is not ASCII.
    const auto odd = dir / "a b?mode=rwc#x%41&y\xc3\xa9" / "t.sqlite";
    std::filesystem::create_directories(odd.parent_path());
    {
        auto db = Database::open(odd, OpenMode::ReadWriteCreate).value();
        ASSERT_TRUE(test::succeeded(db.exec("PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES(1)")));
    }
    auto reader = Database::open(odd, OpenMode::ReadOnlyImmutable);
    ASSERT_TRUE(reader.ok()) << reader.error();
    EXPECT_EQ(count(*reader, "t"), 1);
    EXPECT_TRUE(reader->read_only());
    EXPECT_FALSE(reader->exec("INSERT INTO t VALUES(2)").ok());
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(odd.parent_path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"t.sqlite"}) << "no journal, no shared index";
    EXPECT_FALSE(Database::open(odd.parent_path() / "absent.sqlite", OpenMode::ReadOnlyImmutable).ok());
}

TEST_F(SqliteDatabase, ColumnsTellTheirNameAndKindAndQuotedNamesStayNames)
{
    auto db = open();
    ASSERT_TRUE(test::succeeded(db.exec("CREATE TABLE t (a, b)")));
    auto row = db.prepare("SELECT 1, 2.5, 'x', x'00', NULL, a AS named FROM (SELECT 0 AS a)");
    ASSERT_TRUE(row.ok()) << row.error();
    ASSERT_TRUE(row->step().value());
    using Kind = Statement::Kind;
    const Kind kinds[] = {Kind::Integer, Kind::Real, Kind::Text, Kind::Blob, Kind::Null};
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(row->kind(c), kinds[c]) << c;
    EXPECT_EQ(row->column_name(5), "named");

    // By default SQLite takes a quoted name that matches no column for a string.
    EXPECT_TRUE(db.prepare("SELECT \"missing\" FROM t").ok());
    ASSERT_TRUE(test::succeeded(db.refuse_double_quoted_strings()));
    auto missing = db.prepare("SELECT \"missing\" FROM t");
    ASSERT_FALSE(missing.ok());
    EXPECT_THAT(missing.error(), HasSubstr("no such column: missing"));
    EXPECT_TRUE(db.prepare("SELECT \"a\" FROM t").ok());
}

} // namespace
} // namespace orv::platform::sqlite
