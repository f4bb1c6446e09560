// Kills the store's writer with SIGKILL at random moments, many times over one data folder, and
// checks after each kill what the next start of the app finds: a database file that passes
// SQLite's check, one row per key, a load without complaint, and every acknowledged write.
//
// The moments come from a seeded generator; the seed is printed and ORVESSA_KILL_SEED replays it.
// ORVESSA_KILL_ROUNDS changes the number of kills.
#include "kill/kill_child.h"
#include "kill/kill_moments.h"
#include "kill/prefs_objects.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include "app/sqlstore/kestrum_prefs.h"
#include "engine/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace orv::test::kill {
namespace {

using Kestrum::KestrumPrefs;
// Runs the writer from write `first`, lets it acknowledge a random number of writes (none, at
// times, so that its start is killed too), lets it run on for a random spell, and kills it.
// Returns the writes it acknowledged.
std::vector<std::uint64_t> run_and_kill(const TempDir& dir, const std::filesystem::path& data, std::uint64_t first)
{
    return run_and_kill_numbered(ORVESSA_PREFS_WRITER, "prefs_writer", {data.string(), std::to_string(first)}, dir);
}

TEST(PrefsKillTest, AKilledWriterLosesNoAcknowledgedWrite)
{
    TempDir dir{"orvessa-kill-prefs"};
    const std::filesystem::path data = dir / "data";
    std::filesystem::create_directories(data);
    engine::MemorySink sink;
    auto attachment = engine::log().attach(sink);

    std::optional<std::uint64_t> last_acknowledged;
    std::uint64_t next = 0;
    for (int round = 0; round < rounds() && !testing::Test::HasFailure(); ++round) {
        const auto acks = run_and_kill(dir, data, next);
        if (!acks.empty()) {
            last_acknowledged = acks.back();
            next = acks.back() + 1;
        }
        SCOPED_TRACE("round " + std::to_string(round) + ", writes acknowledged up to " +
                     (last_acknowledged ? std::to_string(*last_acknowledged) : std::string("none")));

        {
            Kestrum::SetPersistentDataPath(data);
            Kestrum::Kestrum db("Common", "database");
            db.Connect();
            auto check = db.ExecuteReader("PRAGMA integrity_check");
            ASSERT_TRUE(check->Read());
            EXPECT_EQ(check->GetString(0), "ok");
            check->Close();
            if (db.ExecuteExistTable("database")) {
                auto twice = db.ExecuteReader(
                    "select value_key from database group by value_key having count(*) > 1");
                EXPECT_FALSE(twice->Read()) << "a key has two rows: " << twice->GetString(0);
            }
        }

        KestrumPrefs::Unload();
        Kestrum::SetPersistentDataPath(data);
        sink.clear();
        KestrumPrefs::Init();
        for (const auto& line : sink.take())
            EXPECT_NE(line.level, engine::LogLevel::Error) << line.text;
        if (!last_acknowledged)
            continue;

        // Write `next` may have run in part before the kill; every write before it ran whole.
        const std::uint64_t last = *last_acknowledged;
        const auto latest = static_cast<std::uint64_t>(KestrumPrefs::GetInt("latest", -1));
        EXPECT_TRUE(latest == last || latest == last + 1) << "latest is " << latest;
        const float half = KestrumPrefs::GetFloat("half", -1.0f);
        EXPECT_TRUE(half == prefs_half(latest) || half == prefs_half(latest - 1)) << "half is " << half;
        for (std::uint64_t n = 0; n <= last; ++n) {
            const bool deleted_for_sure = n % 2 == 0 && n + 1 <= last;
            const bool may_be_deleted = n % 2 == 0 && n + 1 == last + 1;
            const bool present = KestrumPrefs::HasKey(prefs_doc_key(n));
            if (deleted_for_sure) {
                EXPECT_FALSE(present) << prefs_doc_key(n) << " is back";
            } else if (!may_be_deleted || present) {
                ASSERT_TRUE(present) << "the acknowledged " << prefs_doc_key(n) << " is gone";
                EXPECT_EQ(KestrumPrefs::GetString(prefs_doc_key(n), ""), prefs_doc_text(n));
            }
        }
    }
    KestrumPrefs::Unload();
    EXPECT_TRUE(last_acknowledged.has_value()) << "no write was ever acknowledged";
}

} // namespace
} // namespace orv::test::kill
