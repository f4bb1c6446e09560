/*
 * Checks both parts of commit watching: the rule that tells a database's files from their
 * neighbours by name, and a running watch that calls back after a commit by a separate connection.
 */
#include "platform/docstore/sqlite/commit_watch.h"

#include "platform/sqlite/database.h"
#include "support/succeeded.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace orv::platform::docs {
namespace {

TEST(CommitWatch, KnowsTheDatabaseAndItsJournalsFromTheirNeighbours)
{
    struct Case {
        const char* entry;
        bool named;
    };
    // The name must match to its end, so a longer or shorter look-alike is refused. The -shm file
    // is left out although it belongs to the same database.
    const Case cases[] = {
        {"orvessa.sqlite", true},         {"orvessa.sqlite-wal", true},  {"orvessa.sqlite-journal", true},
        {"orvessa.sqlite-shm", false},    {"orvessa.sqlite.bak", false}, {"orvessa.sqlite-wal2", false},
        {"orvessa.sqlit", false},         {"other.sqlite-wal", false},   {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names_the_database(c.entry, "orvessa.sqlite"), c.named) << c.entry;
}

TEST(CommitWatch, HearsACommitOfAnotherConnectionAndStopsCleanly)
{
    test::TempDir dir{"orvessa-commit-watch"};
    const auto file = dir / "orvessa.sqlite";
    auto db = sqlite::Database::open(file, sqlite::OpenMode::ReadWriteCreate);
    ASSERT_TRUE(test::succeeded(db));
    // In WAL mode a commit is written to the -wal file, so that is where the watch has to notice
    // it.
    ASSERT_TRUE(test::succeeded(db->exec("PRAGMA journal_mode = WAL; CREATE TABLE t (v INTEGER)")));

    // Atomic because the callback may run on another thread while this one polls.
    std::atomic<int> heard{0};
    auto watch = CommitWatch::start(file, [&] { ++heard; });
    ASSERT_NE(watch, nullptr);
    ASSERT_TRUE(test::succeeded(db->exec("INSERT INTO t VALUES (1)")));
    // A bound against hanging, not a measurement.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (heard.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // One commit may be heard more than once, so the exact count is left open.
    EXPECT_GT(heard.load(), 0);
    // Ends the watch while the counter its callback refers to and the folder still exist.
    watch.reset();
}

} // namespace
} // namespace orv::platform::docs
