/*
 * Checks how a Bible database reaches the data folder, at two levels. The BibleDownload tests
 * stage a file, write chosen bytes to its temporary path and have install_bible_database check,
 * index and move it, with no network involved. The BibleDownloadRoutine tests load the chooser
 * scene in the real app against a loopback server and follow the attempts through log lines,
 * analytics events, request counts and the files left in the folder. There the server's answer has
 * to be set before the scene is loaded, because the first attempt starts with the load.
 */
#include "app/bible/bible_download.h"

#include "app/bible/capitulos_biblico.h"
#include "bible_fixture.h"
#include "engine/log.h"
#include "platform/analytics/analytics.h"
#include "platform/files/partial_file.h"
#include "support/app_fixture.h"
#include "support/drain.h"
#include "support/loopback_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace Kestrum {
namespace {

namespace fs = std::filesystem;
namespace sqlite = orv::platform::sqlite;
using ::testing::HasSubstr;

// Builds the database as a real file and hands back its bytes, so that a test can serve or cut
// them. The file stays behind as built.sqlite, which tests listing the same folder have to count
// in.
std::string bible_bytes(const fs::path& scratch, const std::vector<std::string>& books,
                        const std::vector<orv::test::VerseRow>& verses)
{
    const fs::path file = scratch / "built.sqlite";
    // A second call with the same scratch folder would otherwise open the earlier file, and
    // write_bible's CREATE TABLE would fail on the tables already there.
    fs::remove(file);
    orv::test::write_bible(file, books, verses);
    return orv::test::read_file(file);
}

// Names of the entries directly in the folder. Directory iteration has no defined order, so they
// are sorted to let a test compare the whole list.
std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The staged download of `bytes`, installed onto `target` as the download routine does it.
orv::Status install(const fs::path& target, const std::string& bytes)
{
    // The staged object is held until the function returns, so its temporary path stays valid for
    // both the write and the install. A staging failure is passed on as the status.
    auto staged = stage_bible_database(target);
    if (!staged)
        return staged.take_error();
    orv::test::write_file((*staged)->temp_path(), bytes);
    return install_bible_database(**staged);
}

// Joins the detail texts of SQLite's query plan, each closed by a semicolon. Tests look for the
// index name and its compared columns in it, which shows that a statement uses the index and not
// just that the index exists.
std::string plan_of(const fs::path& file, const std::string& sql)
{
    auto db = sqlite::Database::open(file, sqlite::OpenMode::ReadOnly);
    auto plan = db->prepare("EXPLAIN QUERY PLAN " + sql);
    std::string detail;
    // A plan row holds id, parent, an unused number and the description, so column 3 is the
    // readable part.
    while (*plan->step())
        detail += std::string(plan->text(3)) + ";";
    return detail;
}

TEST(BibleDownload, ASoundDatabaseIsIndexedAndPutInPlace)
{
    orv::test::TempDir dir;
    const fs::path target = dir / "NVI.sqlite";
    // The two verses of book 1, chapter 2 are stored third and fifth with another book's verse
    // between them, so reading them back as one run in the right order depends on more than their
    // being neighbours.
    const auto bytes = bible_bytes(dir.path(), {"Gênesis", "Êxodo"},
                                   {{1, 1, "a"}, {1, 1, "b"}, {1, 2, "c"}, {2, 1, "d"}, {1, 2, "e"}});
    ASSERT_TRUE(install(target, bytes).ok());

    // Both columns have to appear as compared in the index. An index used for the book alone would
    // still walk through all its chapters.
    EXPECT_THAT(plan_of(target, "SELECT text FROM verse WHERE book_id = 1 and chapter = 2"),
                HasSubstr("INDEX verse_book_chapter (book_id=? AND chapter=?)"));
    // The index keeps a chapter's verses in the order they were stored.
    auto db = sqlite::Database::open(target, sqlite::OpenMode::ReadOnly);
    auto rows = db->prepare("SELECT text FROM verse WHERE book_id = 1 and chapter = 2");
    std::string texts;
    while (*rows->step())
        texts += rows->text(0);
    // "c" was inserted before "e". SQLite orders equal index keys by rowid, so the lookup through
    // the index keeps that order although the statement has no ORDER BY.
    EXPECT_EQ(texts, "ce");
    // Nothing is left beside the database: no staging file, no journal.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"NVI.sqlite", "built.sqlite"}));
}

// The index here covers the same columns in the same order as the installer's own, under a
// different name. A count of one therefore shows that an existing index is recognised by what it
// covers.
TEST(BibleDownload, ADatabaseThatHasAnIndexGetsNoOther)
{
    orv::test::TempDir dir;
    const fs::path built = dir / "indexed.sqlite";
    orv::test::write_bible(built, {"Rute"}, {{1, 1, "a"}});
    {
        // The inner scope closes the connection before the file's bytes are read below.
        auto db = sqlite::Database::open(built, sqlite::OpenMode::ReadWrite);
        ASSERT_TRUE(db->exec("CREATE INDEX by_chapter ON verse (book_id, chapter)").ok());
    }
    const fs::path target = dir / "NVI.sqlite";
    ASSERT_TRUE(install(target, orv::test::read_file(built)).ok());
    auto db = sqlite::Database::open(target, sqlite::OpenMode::ReadOnly);
    // The fixture's INTEGER PRIMARY KEY columns are aliases of the rowid and create no index of
    // their own, so nothing but by_chapter is expected in the count.
    auto count = db->prepare("SELECT count(*) FROM sqlite_master WHERE type = 'index'");
    ASSERT_TRUE(*count->step());
    EXPECT_EQ(count->integer(0), 1);
}

// Each body goes through the same install and has to fail with the common prefix and its own
// reason, leave no target and leave no staging file. The reason matters: without it, a body
// refused by an earlier check would hide that the intended one no longer works.
TEST(BibleDownload, BodiesThatAreNotTheBibleDatabaseAreRefused)
{
    orv::test::TempDir dir;
    const std::string good = bible_bytes(dir.path(), {"Gênesis", "Êxodo"}, {{1, 1, std::string(3000, 'x')}});
    struct Case {
        const char* what;
        std::string body;
        const char* reason;
    };
    // The verse table lacks just the text column, so the refusal has to come from the columns and
    // not from a missing table.
    const std::string missing_column = [&] {
        const fs::path file = dir / "no_text.sqlite";
        auto db = sqlite::Database::open(file, sqlite::OpenMode::ReadWriteCreate);
        (void)db->exec("CREATE TABLE book (name TEXT); CREATE TABLE verse (book_id INTEGER, chapter INTEGER)");
        return orv::test::read_file(file);
    }();
    // Tables that are not what they seem: the screens' statements would follow the view for ever,
    // or read columns the file computes.
    const auto hostile = [&](const char* name, const std::string& schema) {
        const fs::path file = dir / name;
        auto db = sqlite::Database::open(file, sqlite::OpenMode::ReadWriteCreate);
        EXPECT_TRUE(db->exec(schema).ok());
        return orv::test::read_file(file);
    };
    // The recursive part selects from itself with no limit, so reading one more name from `book`
    // never ends. The verse table is an ordinary one, which leaves the view as the reason for the
    // refusal.
    const std::string endless_view = hostile(
        "view.sqlite", "CREATE TABLE verse (book_id INTEGER, chapter INTEGER, text TEXT);"
                       "CREATE VIEW book AS WITH RECURSIVE r(name) AS (SELECT 'x' UNION ALL SELECT name FROM r) "
                       "SELECT name FROM r");
    // A generated column is VIRTUAL unless declared STORED: the file stays tiny, and the text of
    // 900,000,000 characters would be built when a row is read. The size limit on the file cannot
    // catch this, so the column's kind has to.
    const std::string generated = hostile(
        "generated.sqlite", "CREATE TABLE book (name TEXT);"
                            "CREATE TABLE verse (book_id INTEGER, chapter INTEGER, body TEXT, "
                            "text TEXT GENERATED ALWAYS AS (printf('%.*c', 900000000, 'x')))");
    // SQLite lists a virtual table under the type "virtual", which is why the expected message
    // reads "is a virtual".
    const std::string virtual_table = hostile(
        "virtual.sqlite", "CREATE VIRTUAL TABLE book USING fts5(name);"
                          "CREATE TABLE verse (book_id INTEGER, chapter INTEGER, text TEXT)");
    // The 200,000 rows share book 1 and chapter 1. The index cannot narrow that lookup, since the
    // key matches them all, so the limit on a statement's work is what has to stop it.
    const std::string too_much = [&] {
        const fs::path file = dir / "too_much.sqlite";
        orv::test::write_bible(file, {"Gênesis"}, {});
        auto db = sqlite::Database::open(file, sqlite::OpenMode::ReadWrite);
        // One chapter of far more verses than any: its lookup goes past what a screen may spend.
        EXPECT_TRUE(db->exec("WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 200000) "
                             "INSERT INTO verse (book_id, chapter, text) SELECT 1, 1, 'v' FROM r")
                        .ok());
        return orv::test::read_file(file);
    }();
    // The first 100 bytes are SQLite's file header. Keeping them lets the file pass as a database
    // at first, so the damage has to be found in the pages.
    std::string damaged = good;
    // Past the header, inside the pages: the b-tree pages no longer read as such.
    std::fill(damaged.begin() + 100, damaged.begin() + static_cast<std::ptrdiff_t>(damaged.size()), '\x7f');
    // SQLite takes a zero-length file for a database without tables, hence the empty body fails on
    // the missing book table and not on its format. The oversized body is 65 << 20 = 68,157,440
    // bytes, above the limit of 64 << 20 = 67,108,864. It holds nothing but zeros, yet the
    // expected reason is its size, so the size has to be judged before the content.
    const Case cases[] = {
        {"an error page served as the file", "<!DOCTYPE html><html><body>Erro 503</body></html>",
         "file is not a database"},
        {"an empty body", "", "no such table: book"},
        {"the first half of the file", good.substr(0, good.size() / 2), "downloaded Bible database"},
        {"damaged pages", damaged, "downloaded Bible database"},
        {"a database of other tables", missing_column, "no such column: text"},
        {"an endless view for the book table", endless_view, "`book` is a view, not a table"},
        {"a computed verse text", generated, "the column text of verse is computed, not stored"},
        {"a virtual book table", virtual_table, "`book` is a virtual, not a table"},
        {"a chapter too long to read in a frame", too_much, "gave up on a statement after more than"},
        {"a file bigger than any Bible", std::string(65u << 20, '\0'), "more than the 67108864 a Bible database may"},
    };
    // The cases share one folder and one target, so a database wrongly put in place by one case
    // would also show in the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path target = dir / "NVI.sqlite";
        auto installed = install(target, c.body);
        ASSERT_FALSE(installed.ok());
        EXPECT_THAT(installed.error(), HasSubstr("the downloaded file is not the Bible database: "));
        EXPECT_THAT(installed.error(), HasSubstr(c.reason));
        EXPECT_FALSE(fs::exists(target));
        // The refused file is gone with its staging.
        for (const auto& name : names_in(dir.path()))
            EXPECT_FALSE(orv::platform::is_partial_file_name(name)) << name;
    }
}

TEST(BibleDownload, ARefusedDownloadLeavesTheInstalledDatabaseAlone)
{
    orv::test::TempDir dir;
    const fs::path target = dir / "NVI.sqlite";
    const std::string good = bible_bytes(dir.path(), {"Gênesis"}, {{1, 1, "a"}});
    ASSERT_TRUE(install(target, good).ok());
    // Read back from the target and not taken from `good`, because installing adds the index and
    // so changes the bytes.
    const std::string installed = orv::test::read_file(target);
    EXPECT_FALSE(install(target, "<html></html>").ok());
    EXPECT_EQ(orv::test::read_file(target), installed);
}

// Uses a body large enough to give the check real work and a stop function that says yes from its
// first call. Giving up has to count as a failure, with nothing put in place.
TEST(BibleDownload, ACheckThatIsToldToStopGivesUp)
{
    orv::test::TempDir dir;
    std::vector<orv::test::VerseRow> verses;
    // 20,000 verses of 100 characters make about 2 MB of text. Row 0 is book 1, chapter 1; row 66
    // is book 1 again, now chapter 17, so the rows spread over many book and chapter pairs.
    for (int i = 0; i < 20000; ++i)
        verses.push_back({1 + i % 66, 1 + i % 50, std::string(100, 'v')});
    const fs::path target = dir / "NVI.sqlite";
    auto staged = stage_bible_database(target);
    ASSERT_TRUE(staged.ok());
    orv::test::write_file((*staged)->temp_path(), bible_bytes(dir.path(), {"a"}, verses));
    auto done = install_bible_database(**staged, [] { return true; });
    EXPECT_FALSE(done.ok());
    EXPECT_FALSE(fs::exists(target));
}

// The download routine of a Bible screen in the real app, against a loopback server.
struct DownloadFixture {
    // The member order matters. The server comes first because the app's configuration contains
    // its address, and `events` precedes the app because the handler writes into it. Destruction
    // runs in reverse, so the app is gone before either of them.
    orv::test::LoopbackServer server;
    std::vector<std::string> events;
    orv::test::AppFixture f{R"({"bible_database_url": ")" + server.url("/dados/NVI.sqlite") + R"("})"};
    fs::path target = f.application->data_folder() / "NVI.sqlite";
    std::string path = target.string();

    DownloadFixture()
    {
        // Device events of other kinds share this handler, and an event without a "device" key
        // reads as "" and is skipped.
        f.application->device_events().set_handler([this](const nlohmann::json& e) {
            if (e.value("device", "") == "analytics")
                events.push_back(e.value("name", ""));
        });
        f.services().analytics.set_collection_enabled(true);
    }

    // An ASSERT leaves just this helper, not the calling test, so after a failed load the test
    // goes on and fails at its next wait.
    void open_chooser()
    {
        auto loaded = f.engine.load_scene_now(std::string(scene_Bible_Books));
        ASSERT_TRUE(loaded.ok()) << loaded.error();
    }
    // Looks the behaviour up in the current scene. The reference is good while that scene is
    // loaded, so it has to be fetched again after another load.
    Capitulos_Biblico& chooser()
    {
        for (const auto& b : f.engine.scene()->behaviours())
            if (auto* c = dynamic_cast<Capitulos_Biblico*>(b.get()))
                return *c;
        throw std::runtime_error("no chooser on the screen");
    }
    // Counts log lines, not occurrences. Tests compare two counts to wait for a new line when the
    // same text is already in the log from an earlier attempt.
    std::size_t count(const std::string& text) const
    {
        std::size_t n = 0;
        for (const auto& line : f.log.lines())
            n += line.text.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
};

// Takes one screen through three answers in a row: an HTTP error, a wrong page sent with status
// 200, and finally a sound database. The log texts are matched letter by letter, including their
// spelling.
TEST(BibleDownloadRoutine, RetriesEveryTwoSecondsUntilASoundDatabaseArrives)
{
    DownloadFixture d;
    d.server.fail("/dados/NVI.sqlite", 500);
    d.open_chooser();
    const std::string folder = d.f.application->data_folder().string();
    // The missing-file message names the path without its extension, unlike the connection string
    // that follows it.
    EXPECT_TRUE(d.f.log.contains("Database NVI Does not Existe in the following path " + folder + "/NVI"));
    EXPECT_TRUE(d.f.log.contains("Connection String = URI=file:" + folder + "/NVI.sqlite"));
    EXPECT_TRUE(d.f.log.contains("db23 Starting Download..."));

    ASSERT_TRUE(d.f.run_until_log("db23 Trying again to dowload..." + d.path));
    EXPECT_TRUE(d.f.log.contains("HTTP 500 for URL " + d.server.url("/dados/NVI.sqlite")));
    EXPECT_TRUE(d.f.log.contains("db23 Clould not download and save file to " + d.path));
    EXPECT_TRUE(d.f.log.contains("\n\n\ndb23 Deleting the file falhado " + d.path));
    EXPECT_TRUE(d.f.log.contains("\ndb23 Trying again to dowload..." + d.path));
    EXPECT_THAT(d.events, ::testing::Contains("Bible_Download_failed error HTTP 500 for URL " +
                                              d.server.url("/dados/NVI.sqlite")));
    EXPECT_THAT(d.events, ::testing::Contains("Bible_Download_failed"));

    // The next attempt comes two seconds later, not before.
    const std::size_t hits = d.server.hits("/dados/NVI.sqlite");
    // The condition is never true, so this simply lets 1.9 seconds pass. With the second allowed
    // below, the retry has to fall between 1.9 and 2.9 seconds after the failure was logged.
    d.f.engine.run_until([] { return false; }, 1.9);
    EXPECT_EQ(d.server.hits("/dados/NVI.sqlite"), hits);
    ASSERT_TRUE(d.f.engine.run_until([&] { return d.server.hits("/dados/NVI.sqlite") > hits; }, 1));

    // A page served with 200 instead of the file is refused like a failed request.
    d.server.serve("/dados/NVI.sqlite", "<html><body>Manutenção</body></html>", "text/html");
    ASSERT_TRUE(d.f.run_until_log("the downloaded file is not the Bible database: ", 8));
    EXPECT_TRUE(d.f.log.contains("file is not a database"));
    // The retry text was already logged for the HTTP error, so waiting for the text alone would
    // succeed at once. The count has to grow.
    const std::size_t retries = d.count("db23 Trying again");
    ASSERT_TRUE(d.f.engine.run_until([&] { return d.count("db23 Trying again") > retries; }, 5));
    EXPECT_FALSE(fs::exists(d.target));

    orv::test::TempDir scratch;
    d.server.serve("/dados/NVI.sqlite", bible_bytes(scratch.path(), {"Gênesis"}, {{1, 1, "No princípio"}}));
    ASSERT_TRUE(d.f.run_until_log("db23 File successfully downloaded and saved to " + d.path, 10));
    EXPECT_THAT(d.events, ::testing::Contains("Bible_Download_successfully"));
    auto db = sqlite::Database::open(d.target, sqlite::OpenMode::ReadOnly);
    ASSERT_TRUE(db.ok());
    auto names = db->prepare("SELECT name FROM book");
    ASSERT_TRUE(*names->step());
    EXPECT_EQ(names->text(0), "Gênesis");
    // And no more attempts once it is in place.
    const std::size_t final_hits = d.server.hits("/dados/NVI.sqlite");
    // Five seconds would hold two further attempts at the two-second interval.
    d.f.engine.run_until([] { return false; }, 5);
    EXPECT_EQ(d.server.hits("/dados/NVI.sqlite"), final_hits);
    for (const auto& name : names_in(d.f.application->data_folder()))
        EXPECT_FALSE(orv::platform::is_partial_file_name(name)) << name;
}

// The handler puts the database in place before it answers 503, so the file is there by the time
// the client learns of the failure. Cleaning up after that attempt must not touch the target.
TEST(BibleDownloadRoutine, AFailedAttemptNeverDeletesADatabaseThatArrivedMeanwhile)
{
    DownloadFixture d;
    orv::test::TempDir scratch;
    const std::string good = bible_bytes(scratch.path(), {"Gênesis"}, {{1, 1, "No princípio"}});
    // While this screen's request is answered with an error, another screen's download puts the
    // database in place.
    d.server.handle("/dados/NVI.sqlite", [&](const httplib::Request&, httplib::Response& response) {
        orv::test::write_file(d.target, good);
        response.status = 503;
    });
    d.open_chooser();
    // This line announces a deletion, but the check after it shows that the database survives: the
    // log text is no evidence that the target was removed.
    ASSERT_TRUE(d.f.run_until_log("db23 Deleting the file falhado " + d.path));
    EXPECT_EQ(orv::test::read_file(d.target), good);
}

TEST(BibleDownloadRoutine, ASoundFileInPlaceIsIndexedOnAWorkerAndStartsNoDownload)
{
    DownloadFixture d;
    // Placed by hand: no index.
    orv::test::write_bible(d.target, orv::test::numbered_books(), orv::test::two_verses_per_chapter());
    d.open_chooser();
    auto& chooser = d.chooser();
    // Asserted directly after the load, while the worker's check is still pending. The dropdowns
    // are filled once it is done.
    EXPECT_TRUE(chooser.checking_database());
    // Book 2 has 2 % 3 + 1 = 3 chapters, which with the caption makes 4 options.
    ASSERT_TRUE(d.f.engine.run_until([&] { return chooser.Book_Dropdown[2]->options().size() == 4; }, 5));
    EXPECT_TRUE(d.f.log.contains("Database NVI Existe in the following path " + d.path));
    EXPECT_FALSE(d.f.log.contains("db23 Starting Download..."));
    EXPECT_EQ(d.server.hits("/dados/NVI.sqlite"), 0u);
    EXPECT_THAT(plan_of(d.target, "SELECT text FROM verse WHERE book_id = 1 and chapter = 2"),
                HasSubstr("INDEX verse_book_chapter (book_id=? AND chapter=?)"));
    // Nothing set aside, no journal left.
    for (const auto& name : names_in(d.f.application->data_folder()))
        EXPECT_TRUE(name == "NVI.sqlite" || !name.starts_with("NVI")) << name;

    // The file this process has checked is not checked again on the next visit.
    ASSERT_TRUE(d.f.engine.load_scene_now("Book_List").ok());
    d.open_chooser();
    // The first visit reported a running check at this same point, so false here means that none
    // was started.
    EXPECT_FALSE(d.chooser().checking_database());
}

TEST(BibleDownloadRoutine, ABrokenFileInPlaceIsSetAsideAndDownloadedAgain)
{
    orv::test::TempDir scratch;
    const std::string good = bible_bytes(scratch.path(), {"Gênesis"}, {{1, 1, "No princípio"}});
    // Reuses the scratch folder. That works because `good` is already in memory when built.sqlite
    // is replaced.
    std::string damaged = bible_bytes(scratch.path(), orv::test::numbered_books(), orv::test::two_verses_per_chapter());
    // The header survives, so SQLite still recognises the file and reports it as malformed instead
    // of as no database.
    std::fill(damaged.begin() + 2048, damaged.end(), '\x7f');
    // Unlike an endless view, this one yields a single correct row and would read without trouble.
    // It is refused for being a view, not for what it costs.
    const std::string view = [&] {
        const fs::path file = scratch / "view.sqlite";
        auto db = sqlite::Database::open(file, sqlite::OpenMode::ReadWriteCreate);
        EXPECT_TRUE(db->exec("CREATE TABLE verse (book_id INTEGER, chapter INTEGER, text TEXT);"
                             "CREATE VIEW book AS SELECT 'Gênesis' AS name")
                        .ok());
        return orv::test::read_file(file);
    }();
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"an error page saved as the database", "<html><body>Erro 503</body></html>", "file is not a database"},
        {"damaged pages", damaged, "malformed"},
        {"a view for the book table", view, "`book` is a view, not a table"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new app and server for each case, so that log lines and set-aside files of one case
        // cannot satisfy the checks of another.
        DownloadFixture d;
        d.server.serve("/dados/NVI.sqlite", good);
        orv::test::write_file(d.target, c.bytes);
        // An earlier broken file is kept as it is.
        orv::test::write_file(d.path + ".broken", "older");
        d.open_chooser();
        ASSERT_TRUE(d.f.run_until_log("db23 File successfully downloaded and saved to " + d.path, 10));
        EXPECT_TRUE(d.f.log.contains("Database NVI in " + d.path + " is not the Bible database ("));
        EXPECT_TRUE(d.f.log.contains(c.reason));
        EXPECT_TRUE(d.f.log.contains("it was set aside as NVI.sqlite.broken.2 and is downloaded again"));
        // Equal bytes show that the check neither indexed nor repaired the broken file before it
        // was moved aside. The name ends in .2 because .broken is already taken.
        EXPECT_EQ(orv::test::read_file(d.path + ".broken.2"), c.bytes);
        EXPECT_EQ(orv::test::read_file(d.path + ".broken"), "older");
        // The screen never read the broken file: no query of it failed.
        for (const auto& line : d.f.log.lines())
            EXPECT_THAT(line.text, ::testing::Not(HasSubstr("[ Kestrum ]"))) << line.text;

        // The next visit reads the new database.
        ASSERT_TRUE(d.f.engine.load_scene_now("Book_List").ok());
        d.open_chooser();
        // The downloaded database has one book, so a single name tells it apart from the damaged
        // file, which was built with 66.
        ASSERT_TRUE(d.f.engine.run_until([&] { return d.chooser().All_Books.size() == 1; }, 5));
        EXPECT_EQ(d.chooser().All_Books[0], "Gênesis");
    }
}

// Leaves the screen at two different moments: during the pause between attempts, then in the
// middle of a transfer.
TEST(BibleDownloadRoutine, LeavingTheScreenEndsTheRetriesAndTheTransfer)
{
    DownloadFixture d;
    d.server.fail("/dados/NVI.sqlite", 500);
    d.open_chooser();
    ASSERT_TRUE(d.f.run_until_log("db23 Trying again to dowload..."));
    ASSERT_TRUE(d.f.engine.load_scene_now("Book_List").ok());
    // Taken after the screen was left. The six seconds that follow would cover three retries if
    // the routine were still alive.
    const std::size_t hits = d.server.hits("/dados/NVI.sqlite");
    d.f.engine.run_until([] { return false; }, 6);
    EXPECT_EQ(d.server.hits("/dados/NVI.sqlite"), hits);

    // Left while the body is on its way: the transfer is abandoned and leaves no file behind.
    d.server.stall("/dados/NVI.sqlite", std::string(100000, 'x'), 1000);
    d.open_chooser();
    // Waits until the server has received the request, so that the screen is left during a
    // transfer and not before one began.
    ASSERT_TRUE(d.f.engine.run_until([&] { return d.server.hits("/dados/NVI.sqlite") > hits; }, 5));
    ASSERT_TRUE(d.f.engine.load_scene_now("Book_List").ok());
    // Counts the staging files in the data folder. Zero means that the abandoned transfer has
    // cleaned up after itself.
    auto leftovers = [&] {
        std::size_t n = 0;
        for (const auto& name : names_in(d.f.application->data_folder()))
            n += orv::platform::is_partial_file_name(name) ? 1 : 0;
        return n;
    };
    // Waited for on the queue, not by running frames: a frame of the virtual clock would wait for
    // the stalled transfer itself.
    EXPECT_TRUE(orv::test::drain_until(d.f.queue, [&] { return leftovers() == 0; }, std::chrono::seconds(5)));
    EXPECT_FALSE(fs::exists(d.target));
}

} // namespace
} // namespace Kestrum
