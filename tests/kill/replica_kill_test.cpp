// Kills the replica's writer with SIGKILL at random moments, many times over one data folder, and
// checks after each kill what the next start finds: a file that opens without being set aside,
// whose collection holds one whole answer, never a mix of two, and no answer older than the last
// acknowledged one.
//
// The moments come from a seeded generator; the seed is printed and ORVESSA_KILL_SEED replays it.
// ORVESSA_KILL_ROUNDS changes the number of kills.
#include "kill/kill_child.h"
#include "kill/kill_moments.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include "engine/log.h"
#include "platform/docstore/replica/replica_file.h"

#include <gtest/gtest.h>

#include <set>

namespace orv::test::kill {
namespace {

using namespace platform::docs;

std::vector<std::uint64_t> run_and_kill(const TempDir& dir, const std::filesystem::path& data, std::uint64_t first)
{
    return run_and_kill_numbered(ORVESSA_REPLICA_WRITER, "replica_writer", {data.string(), std::to_string(first)}, dir);
}

std::uint64_t gen_of(const DocumentSnapshot& d) { return static_cast<std::uint64_t>(*d.fields.at("gen").as_integer()); }

TEST(ReplicaKillTest, AKilledWriterLeavesOneWholeAnswerAndLosesNoAcknowledgedOne)
{
    TempDir dir{"orvessa-kill-replica"};
    const std::filesystem::path data = dir / "data";
    std::filesystem::create_directories(data);
    engine::MemorySink sink;
    auto attachment = engine::log().attach(sink);
    const CollectionPath books = collection("livros");

    std::optional<std::uint64_t> last_acknowledged;
    std::uint64_t next = 0;
    for (int round = 0; round < rounds() && !testing::Test::HasFailure(); ++round) {
        const auto acks = run_and_kill(dir, data, next);
        if (!acks.empty()) {
            last_acknowledged = acks.back();
            next = acks.back() + 1;
        }
        SCOPED_TRACE("round " + std::to_string(round) + ", answers acknowledged up to " +
                     (last_acknowledged ? std::to_string(*last_acknowledged) : std::string("none")));

        sink.clear();
        auto replica = ReplicaFile::open(data / ReplicaFile::file_name);
        ASSERT_TRUE(replica.ok()) << replica.error();
        for (const auto& line : sink.take())
            EXPECT_LT(line.level, engine::LogLevel::Warning) << line.text;
        ASSERT_FALSE(std::filesystem::exists(data / (std::string(ReplicaFile::file_name) + ".broken")));

        auto held = replica->run(Query(books));
        ASSERT_TRUE(held.ok()) << held.error();
        if (!held->has_value()) {
            EXPECT_FALSE(last_acknowledged.has_value()) << "an acknowledged answer is gone";
            continue;
        }
        const QuerySnapshot& answer = **held;
        ASSERT_EQ(answer.size(), 3u);
        const std::uint64_t gen = gen_of(answer.documents[0]);
        std::set<std::string> ids;
        for (const auto& d : answer.documents) {
            EXPECT_EQ(gen_of(d), gen) << d.id << " is of another answer";
            ids.insert(d.id);
        }
        std::set<std::string> expected;
        for (std::uint64_t k = gen % 5; k < gen % 5 + 3; ++k)
            expected.insert("livro" + std::to_string(k));
        EXPECT_EQ(ids, expected);
        if (last_acknowledged) {
            // Answer `next` may have been kept before the kill; every one before it was.
            EXPECT_TRUE(gen == *last_acknowledged || gen == *last_acknowledged + 1) << "the answer kept is " << gen;
            auto settings = replica->read(collection("App_Settings").doc("All_OS"));
            ASSERT_TRUE(settings.ok() && settings->has_value());
            const std::uint64_t settings_gen = gen_of(**settings);
            EXPECT_TRUE(settings_gen == *last_acknowledged || settings_gen == *last_acknowledged + 1);
        }
    }
    EXPECT_TRUE(last_acknowledged.has_value()) << "no answer was ever acknowledged";
}

} // namespace
} // namespace orv::test::kill
