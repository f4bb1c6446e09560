// Kills the library writer with SIGKILL at random moments while it keeps a whole book, many times
// over one data folder, and checks after each kill that every copy in the folder is a whole PDF,
// that the list of what is kept still reads, and that a later run finishes the book without
// fetching again a lesson that an earlier run kept.
#include "kill/kill_moments.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include "app/library/content_server.h"
#include "platform/files/partial_file.h"
#include "platform/pdf/pdf_document.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace orv::test::kill {
namespace {

namespace fs = std::filesystem;
constexpr int lessons = 14;

int kept_in(const fs::path& out)
{
    const std::string text = read_file(out);
    int kept = 0;
    for (std::size_t at = text.find("kept "); at != std::string::npos; at = text.find("kept ", at + 1))
        ++kept;
    return kept;
}

// Starts the writer and kills it once it said `wanted` lessons are kept (or when `until_done`, once
// the whole book is), a random moment later.
ChildRun run_writer(const TempDir& dir, const fs::path& data, const ContentServer& server, int wanted, bool until_done)
{
    ChildOptions options;
    options.name = "library_writer";
    const auto child =
        start_child(ORVESSA_LIBRARY_WRITER, {data.string(), server.base(), std::to_string(lessons)}, dir, options);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A book kept whole before the kill moment ends the wait too.
    auto reached = [&] {
        const bool done = read_file(child.out_file).find("done") != std::string::npos;
        return done || (!until_done && kept_in(child.out_file) >= wanted);
    };
    while (!reached() && std::chrono::steady_clock::now() < give_up) {
        int status = 0;
        if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
            ADD_FAILURE() << "the writer stopped on its own: " << read_file(child.err_file);
            return {};
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (!until_done)
        std::this_thread::sleep_for(std::chrono::microseconds(random_below(30000)));
    ::kill(child.pid, SIGKILL);
    return finish_child(child);
}

TEST(LibraryKillTest, AKilledBookDownloadLeavesWholeCopiesAndTheNextRunFinishesTheBook)
{
    TempDir dir{"orvessa-kill-library"};
    const fs::path data = dir / "data";
    fs::create_directories(data);
    ContentServer server(3, lessons, demo_pdf(12), std::chrono::milliseconds(15));
    const int kills = std::getenv("ORVESSA_KILL_ROUNDS") ? rounds() : 8;

    for (int round = 0; round < kills && !testing::Test::HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const ChildRun run = run_writer(dir, data, server, static_cast<int>(random_below(3)), false);
        EXPECT_EQ(run.status, 128 + SIGKILL) << run.err;
        std::error_code none; // a writer killed before its first copy has made no folder yet
        for (const auto& entry : fs::directory_iterator(data / "PDF lesson", none)) {
            const std::string name = entry.path().filename().string();
            if (platform::is_partial_file_name(name))
                continue; // a transfer under way: the next start's sweep takes it
            EXPECT_EQ(fs::file_size(entry.path()), server.pdf().size()) << name;
            EXPECT_TRUE(platform::PdfDocument::load(entry.path())) << name;
        }
        if (fs::exists(data / "biblioteca.json")) {
            EXPECT_TRUE(nlohmann::json::accept(read_file(data / "biblioteca.json")));
        }
    }

    const ChildRun last = run_writer(dir, data, server, lessons, true);
    EXPECT_NE(last.out.find("done"), std::string::npos) << last.err;
    auto swept = platform::remove_stale_partials(data);
    ASSERT_TRUE(swept) << swept.error();
    std::size_t copies = 0;
    for (const auto& entry : fs::directory_iterator(data / "PDF lesson")) {
        EXPECT_FALSE(platform::is_partial_file_name(entry.path().filename().string()));
        ++copies;
    }
    EXPECT_EQ(copies, static_cast<std::size_t>(lessons));
    // A lesson is fetched again only when a kill came after its bytes were served and before its
    // copy was in place, which is at most the four under way at each kill.
    int served = 0;
    for (int lesson = 1; lesson <= lessons; ++lesson)
        served += server.served(lesson);
    EXPECT_LE(served, lessons + 4 * kills);
}

} // namespace
} // namespace orv::test::kill
