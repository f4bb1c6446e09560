/*
 * Exercises the SQLite wrapper against real database files: binding and reading values,
 * transactions, error texts, open modes, and the limits for untrusted files and runaway queries.
 * The fixture gives each test its own temporary folder and one file path, and open can be called
 * repeatedly to put several connections on that file. Statements come from a Database and are
 * stepped directly or through a Use, while a Transaction undoes its work at the end of its scope
 * unless committed. Failures arrive as results whose text starts with the label of the database.
 */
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

    // The table name is joined into the SQL because a bound parameter can only stand for a value,
    // not for a name. Pass literals only.
    std::int64_t count(Database& db, const char* table)
    {
        auto statement = db.prepare(std::string("SELECT count(*) FROM ") + table);
        EXPECT_TRUE(statement.ok()) << statement.error();
        EXPECT_TRUE(statement->step().value());
        return statement->integer(0);
    }

    test::TempDir dir{"orvessa-sqlite"};
    // Built from dir, so it has to stay declared after it: members are initialised in the order of
    // their declaration.
    std::filesystem::path file = dir / "t.sqlite";
};

TEST_F(SqliteDatabase, ValuesComeBackAsBoundAndEachUseStartsWithoutTheLastOnesBindings)
{
    auto db = open();
    ASSERT_TRUE(test::succeeded(db.exec("CREATE TABLE v(x)")));
    auto insert = db.prepare("INSERT INTO v VALUES(?1)", Database::Reuse::Kept).value();
    auto select = db.prepare("SELECT x, typeof(x) FROM v ORDER BY rowid").value();

    // The length is given because a string made from the bare literal would end at the null byte
    // and hold just "a".
    const std::string with_nul("a\0b", 3);
    {
        // The end of the scope hands the statement back ready for its next run, with the bindings
        // dropped. That is why each insert sits in a block of its own.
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

    // One type for each inserted row, in rowid order: the integer from the first block, then the
    // five from the loop. The two nulls differ in origin, one bound as null and the other never
    // bound.
    const char* types[] = {"integer", "real", "text", "blob", "null", "null"};
    for (const char* type : types) {
        ASSERT_TRUE(select.step().value());
        EXPECT_EQ(select.text(1), type);
    }
    EXPECT_FALSE(select.step().value());
    // The first pass ran to the end and checked the types; resetting starts again at the first
    // row, so the steps below meet the values in the same order.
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
        // Left without a commit, so the row is gone when the block ends.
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
        // By default a failed constraint undoes only its own statement and leaves the transaction
        // open. 'half' is therefore still pending after the duplicate, and the end of the scope
        // has to remove it, keeping the count at 1.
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
    // Nothing was bound to ?1, so SQLite inserts NULL and the NOT NULL rule fires.
    auto step = insert.step();
    ASSERT_FALSE(step.ok());
    EXPECT_THAT(step.error(), HasSubstr("Bible database 'NVI': NOT NULL constraint failed"));
    // check turns a plain SQLite result code into a Status: 19 becomes an error with the label,
    // the given action and SQLite's text, while 0 passes.
    EXPECT_THAT(moved.check(19, "inserting").error(), HasSubstr("Bible database 'NVI': inserting: "));
    EXPECT_TRUE(test::succeeded(moved.check(0)));

    test::write_file(dir / "text.sqlite", std::string(2048, 'x'));
    // Opening succeeds even though the file is no database, because SQLite does not read the
    // header until it first needs the content. The failure therefore shows up in prepare.
    auto not_a_db = Database::open(dir / "text.sqlite", OpenMode::ReadWrite).value();
    auto read = not_a_db.prepare("SELECT count(*) FROM sqlite_master");
    ASSERT_FALSE(read.ok());
    EXPECT_THAT(read.error(), HasSubstr("file is not a database"));
    EXPECT_THAT(read.error(), HasSubstr("text.sqlite"));
    EXPECT_EQ(not_a_db.last_failure(), Failure::NotADatabase);
    // A file that was refused must keep its bytes.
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
    // A read-only open does not create the file, so the block above has to make it first.
    auto reader = open(OpenMode::ReadOnly);
    EXPECT_TRUE(reader.read_only());
    EXPECT_FALSE(reader.exec("INSERT INTO t VALUES(1)").ok());
    EXPECT_EQ(reader.last_failure(), Failure::ReadOnly);

    auto writer = open();
    auto other = open();
    // With no waiting time the second connection gives up at once and does not hold up the test
    // until the lock is free.
    other.set_busy_timeout(std::chrono::milliseconds(0));
    auto holding = Transaction::begin(writer).value();
    // The default kind asks for the write lock as it begins, so the conflict appears here and not
    // at a later insert.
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
        // The WAL setting is stored in the file itself. Closing this last connection moves the row
        // from the log into t.sqlite, which matters because an immutable open does not look at a
        // log.
        ASSERT_TRUE(test::succeeded(db.exec("PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES(1)")));
    }
    auto reader = Database::open(odd, OpenMode::ReadOnlyImmutable);
    ASSERT_TRUE(reader.ok()) << reader.error();
    EXPECT_EQ(count(*reader, "t"), 1);
    EXPECT_TRUE(reader->read_only());
    EXPECT_FALSE(reader->exec("INSERT INTO t VALUES(2)").ok());
    // An ordinary reader of a WAL database may create files beside it. The immutable one must
    // leave the folder with the database alone.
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
    // The inner SELECT supplies exactly one row. The first five columns are literals, one for each
    // kind, and the sixth is there only for its name.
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
    // From here on a double-quoted word can only be an identifier, so a misspelt column becomes an
    // error where it used to yield its own name as text.
    ASSERT_TRUE(test::succeeded(db.refuse_double_quoted_strings()));
    auto missing = db.prepare("SELECT \"missing\" FROM t");
    ASSERT_FALSE(missing.ok());
    EXPECT_THAT(missing.error(), HasSubstr("no such column: missing"));
    EXPECT_TRUE(db.prepare("SELECT \"a\" FROM t").ok());
}

TEST_F(SqliteDatabase, ADistrustedConnectionFollowsNoViewOrTriggerAndMakesNoHugeValue)
{
    {
        auto writer = open();
        ASSERT_TRUE(test::succeeded(
            writer.exec("CREATE TABLE t(x); CREATE TABLE seen(x); CREATE VIEW plain AS SELECT x FROM t;"
                        "CREATE VIEW endless AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) "
                        "SELECT n FROM r;"
                        "CREATE TRIGGER copy AFTER INSERT ON t BEGIN INSERT INTO seen VALUES (new.x); END")));
    }
    // The views and the trigger were made through an ordinary connection, now closed, as distrust
    // restricts the connection it is called on. This is how a file from elsewhere would arrive,
    // with its schema already in place.
    auto db = open(OpenMode::ReadWrite, "hostile");
    ASSERT_TRUE(test::succeeded(db.distrust(1000)));

    auto view = db.prepare("SELECT x FROM plain");
    ASSERT_FALSE(view.ok());
    EXPECT_THAT(view.error(), HasSubstr("hostile: cannot prepare a statement: access to view \"plain\" prohibited"));
    // This view has no last row, so it has to be stopped while preparing, before anything runs.
    EXPECT_FALSE(db.prepare("SELECT n FROM endless").ok());

    // The insert itself has to succeed; only the trigger that would copy the row into seen is left
    // out.
    ASSERT_TRUE(test::succeeded(db.exec("INSERT INTO t VALUES (1)")));
    EXPECT_EQ(count(db, "seen"), 0) << "the trigger must not fire";

    // The 2000 bytes exceed the limit of 1000 given to distrust. The value is only made when the
    // statement runs, so prepare still passes and step fails.
    auto huge = db.prepare("SELECT length(zeroblob(2000))").value();
    auto made = huge.step();
    ASSERT_FALSE(made.ok());
    EXPECT_THAT(made.error(), HasSubstr("string or blob too big"));

    // The schema table cannot be written to, even by one who asks for it.
    ASSERT_TRUE(test::succeeded(db.exec("PRAGMA writable_schema = ON")));
    EXPECT_FALSE(db.exec("UPDATE sqlite_schema SET sql = 'x' WHERE name = 't'").ok());
}

TEST_F(SqliteDatabase, LimitedWorkInterruptsARunThatGoesTooFarAndSaysWhy)
{
    auto db = open();
    // About ten steps a row: a few thousand for the whole table.
    ASSERT_TRUE(test::succeeded(db.exec(
        "CREATE TABLE t(x); WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 500) "
        "INSERT INTO t SELECT n FROM r")));
    const std::string endless = "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n FROM r";

    // One scan of the 500 rows stays far below this bound, but the hundred runs below exceed it
    // together, so they would fail if the count carried over from run to run.
    db.limit_work({.per_run = 100'000});
    auto scan = db.prepare("SELECT sum(x) FROM t").value();
    // Each run counts afresh: many runs of a cheap statement all pass.
    for (int run = 0; run < 100; ++run) {
        Use use(scan);
        ASSERT_TRUE(use->step().value()) << run;
        // The sum of 1 to 500, which is 500 * 501 / 2.
        EXPECT_EQ(use->integer(0), 125250);
    }
    auto forever = db.prepare(endless).value();
    // Starts as true only to enter the loop. The query returns a row at each step and no single
    // step takes long, so the bound has to add up over the steps of one run.
    Result<bool> stepped = true;
    while (stepped.ok() && *stepped)
        stepped = forever.step();
    ASSERT_FALSE(stepped.ok());
    EXPECT_THAT(stepped.error(), HasSubstr("gave up on a statement after more than 100000 steps of work"));
    // Here no row comes out before the count is finished, so the work has to be interrupted in the
    // middle of a single step.
    auto looped = db.exec("SELECT count(*) FROM (" + endless + ")");
    ASSERT_FALSE(looped.ok());
    EXPECT_THAT(looped.error(), HasSubstr("after more than 100000 steps"));

    // A bound on the whole: the runs add up until it is reached.
    db.limit_work({.total = 200'000});
    int passed = 0;
    for (; passed < 1000; ++passed) {
        Use use(scan);
        if (!use->step().ok())
            break;
    }
    // The lower figure shows that several runs fit into the 200,000 steps, the upper one that the
    // bound did end the loop.
    EXPECT_GT(passed, 5);
    EXPECT_LT(passed, 1000);
    // Once the total is used up, even a cheap statement on the same connection is refused.
    auto spent = db.exec("SELECT 1 FROM t");
    ASSERT_FALSE(spent.ok());
    EXPECT_THAT(spent.error(), HasSubstr("gave up after more than 200000 steps of work"));

    // Asked to stop.
    bool stop = false;
    // The callback refers to the local flag, so it must be replaced before the flag goes out of
    // scope, as the last limit_work call does.
    db.limit_work({}, [&] { return stop; });
    EXPECT_TRUE(test::succeeded(db.exec("SELECT sum(x) FROM t")));
    stop = true;
    // The query would never end by itself, so the error shows that the flag is also asked during a
    // run.
    auto asked = db.exec("SELECT count(*) FROM (" + endless + ")");
    ASSERT_FALSE(asked.ok());
    EXPECT_THAT(asked.error(), HasSubstr("stopped before the end, as asked"));

    // And no bound at all once it is lifted.
    db.limit_work({});
    // 300000 rows take more steps than either earlier bound allowed, and stop is still true, so
    // success shows that both the bounds and the callback are gone. The LIMIT is what ends the
    // query.
    EXPECT_TRUE(test::succeeded(db.exec("SELECT count(*) FROM (" + endless + " LIMIT 300000)")));
}

} // namespace
} // namespace orv::platform::sqlite
