#include "platform/analytics/analytics.h"

#include "engine/log.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

namespace orv::platform {
namespace {

using namespace std::chrono;

std::vector<nlohmann::json> read_lines(const std::filesystem::path& file)
{
    std::vector<nlohmann::json> lines;
    if (!std::filesystem::exists(file))
        return lines;
    std::istringstream in(test::read_file(file));
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line));
    return lines;
}

class AnalyticsTest : public ::testing::Test {
protected:
    AnalyticsTest()
    {
        m_events.set_handler([this](const nlohmann::json& event) {
            std::lock_guard lock(m_mutex);
            m_reports.push_back(event);
        });
    }

    test::TempDir m_dir;
    engine::MainThreadQueue m_queue;
    engine::WorkerPool m_workers{m_queue, 2};
    DeviceEvents m_events;
    std::mutex m_mutex;
    std::vector<nlohmann::json> m_reports;
};

TEST_F(AnalyticsTest, EventsAreKeptOnlyWhileCollectionIsOn)
{
    const auto fixed = sys_days{2024y / March / 30} + 12h + 1234567us;
    Analytics analytics(m_dir.path(), m_events, m_workers, [&] { return time_point_cast<microseconds>(fixed); });
    EXPECT_FALSE(analytics.collection_enabled());
    analytics.log_event("before_switch");
    EXPECT_FALSE(std::filesystem::exists(analytics.file()));
    EXPECT_TRUE(m_reports.empty());

    analytics.set_collection_enabled(true);
    analytics.log_event("Bible_Download_successfully");
    analytics.log_event("open_lesson", {{"livro", 3}, {"licao", "7"}});
    analytics.set_collection_enabled(false);
    analytics.log_event("after_switch");

    analytics.flush();
    const auto lines = read_lines(m_dir / "analytics.jsonl");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (nlohmann::json{{"time", "2024-03-30T12:00:01.234Z"},
                                        {"name", "Bible_Download_successfully"},
                                        {"params", nlohmann::json::object()}}));
    EXPECT_EQ(lines[1]["params"], (nlohmann::json{{"livro", 3}, {"licao", "7"}}));
    ASSERT_EQ(m_reports.size(), 2u);
    EXPECT_EQ(m_reports[1], (nlohmann::json{{"device", "analytics"}, {"name", "open_lesson"}}));
}

TEST_F(AnalyticsTest, LinesAreAppendedToWhatEarlierRunsWrote)
{
    {
        Analytics first(m_dir.path(), m_events, m_workers);
        first.set_collection_enabled(true);
        first.log_event("first_run");
    }
    Analytics second(m_dir.path(), m_events, m_workers);
    second.set_collection_enabled(true);
    second.log_event("second_run");
    second.flush();
    const auto lines = read_lines(m_dir / "analytics.jsonl");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["name"], "first_run");
    EXPECT_EQ(lines[1]["name"], "second_run");
}

TEST_F(AnalyticsTest, EventsFromManyThreadsEachBecomeOneWholeLine)
{
    Analytics analytics(m_dir.path(), m_events, m_workers);
    analytics.set_collection_enabled(true);
    const std::string padding(300, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
                analytics.log_event("event", {{"thread", t}, {"index", i}, {"padding", padding}});
        });
    for (auto& thread : threads)
        thread.join();
    analytics.flush();
    const auto lines = read_lines(m_dir / "analytics.jsonl"); // throws on a torn line
    EXPECT_EQ(lines.size(), 400u);
    EXPECT_EQ(m_reports.size(), 400u);
    // The writes run on workers, yet each thread's events keep the order it logged them in.
    std::vector<int> next(8, 0);
    for (const auto& line : lines) {
        const int thread = line["params"]["thread"];
        EXPECT_EQ(line["params"]["index"], next[static_cast<std::size_t>(thread)]++);
    }
}

TEST_F(AnalyticsTest, AnUnwritableFileIsLoggedAndTheAppCarriesOn)
{
    engine::MemorySink log;
    const auto attachment = engine::log().attach(log);
    // A folder where the file should be fails for root as well.
    std::filesystem::create_directories(m_dir / "analytics.jsonl");
    Analytics analytics(m_dir.path(), m_events, m_workers);
    analytics.set_collection_enabled(true);
    analytics.log_event("lost_event");
    analytics.flush();
    EXPECT_TRUE(log.contains("lost_event"));
    EXPECT_EQ(m_reports.size(), 1u);
}

} // namespace
} // namespace orv::platform
