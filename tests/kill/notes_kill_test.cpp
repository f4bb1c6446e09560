// Kills the annotations writer with SIGKILL at random moments, many times over one data folder,
// and checks after each kill that the file passes SQLite's full check and holds every highlight
// and day note whose commit was acknowledged.
//
// The moments come from a seeded generator (see kill_moments.h); ORVESSA_KILL_ROUNDS sets the
// number of kills, 30 by default here to keep the run to a few seconds.
#include "kill/kill_child.h"
#include "kill/kill_moments.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include "app/notes/annotation_store.h"

#include <gtest/gtest.h>

#include <sstream>

namespace orv::test::kill {
namespace {

struct Ack {
    std::string id;
    std::uint64_t n = 0;
};

std::vector<Ack> acks_in(const std::filesystem::path& file)
{
    std::istringstream lines(read_file(file));
    std::vector<Ack> acks;
    for (std::string line; std::getline(lines, line);) {
        if (lines.eof())
            break; // no line break after it yet
        std::istringstream words(line);
        std::string word;
        Ack ack;
        if (words >> word >> ack.id >> ack.n && word == "ack")
            acks.push_back(ack);
    }
    return acks;
}

std::vector<Ack> run_and_kill(const TempDir& dir, const std::filesystem::path& data, std::uint64_t first)
{
    return acks_in(run_and_kill_child(ORVESSA_NOTES_WRITER, "notes_writer", {data.string(), std::to_string(first)}, dir,
                                      [](const std::filesystem::path& out) { return acks_in(out).size(); }));
}

TEST(NotesKillTest, AKilledWriterLosesNoAcknowledgedNoteOrHighlight)
{
    TempDir dir{"orvessa-kill-notes"};
    const std::filesystem::path data = dir / "data";
    std::filesystem::create_directories(data);
    const int kills = std::getenv("ORVESSA_KILL_ROUNDS") ? rounds() : 30;

    std::vector<Ack> acknowledged;
    std::uint64_t next = 0;
    for (int round = 0; round < kills && !testing::Test::HasFailure(); ++round) {
        const auto acks = run_and_kill(dir, data, next);
        acknowledged.insert(acknowledged.end(), acks.begin(), acks.end());
        if (!acks.empty())
            next = acks.back().n + 1;
        else
            next += 1000; // the killed run may have written some; start well past them
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(acknowledged.size()) + " acknowledged");

        auto store = app::notes::AnnotationStore::open(data);
        ASSERT_TRUE(store) << store.error();
        EXPECT_TRUE(store->set_aside().empty()) << "the file was found damaged";
        EXPECT_EQ(store->integrity_check().value(), "ok");
        auto loaded = store->load();
        ASSERT_TRUE(loaded) << loaded.error();
        for (const auto& ack : acknowledged)
            ASSERT_TRUE(loaded->highlights.contains(ack.id)) << "the acknowledged highlight " << ack.n << " is gone";
        if (!acks.empty()) {
            // The last acknowledged write's note, or a later one's, is in its place.
            const auto n = acks.back().n;
            const auto place = app::notes::Place::lesson_day(1, static_cast<std::int64_t>(n % 13 + 1),
                                                             static_cast<int>(n % 8 + 1));
            ASSERT_TRUE(loaded->day_notes.contains(place));
            EXPECT_TRUE(loaded->day_notes.at(place).text.starts_with("nota "));
        }
    }
    EXPECT_FALSE(acknowledged.empty()) << "no write was ever acknowledged";
}

} // namespace
} // namespace orv::test::kill
