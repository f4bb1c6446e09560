// The change feed under 1,000 readers: 1,000 event streams (simulated apps, all on one thread of
// this process driven by one libevent loop, each on a connection of its own) listen through one `orvessa-cloud feed` to one
// collection while 8 writers (stores of their own, as the editors' tool has) each rewrite their
// own document of it on a throwaway PostgreSQL server.
//
// BM_FanOut reports: "feed_sessions", the sessions the feed holds on the database (goal: at most
// 10); "median_ms" and "p99_ms", from just before a commit to the moment the last of the 1,000
// streams received its snapshot (goal: 50 / 200 ms); and "ratio", the writers' documents per
// second with the feed and its readers against the same writers with nobody listening, in the same
// run (goal: at least 0.8). Bounded for CI: a few hundred writes and a bound of 60 s on waits.
#include "engine/hex.h"
#include "engine/main_thread.h"
#include "platform/docstore/document_store.h"
#include "platform/docstore/feed/feed_protocol.h"
#include "platform/http/event_stream.h"
#include "support/pg_server.h"

#include <benchmark/benchmark.h>
#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/thread.h>

#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

namespace docs = orv::platform::docs;
using Clock = std::chrono::steady_clock;

constexpr int readers = 1000;
constexpr int writers = 8;
constexpr int writes_per_writer = 200;

std::int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

double percentile_ms(std::vector<std::int64_t> ns, double p)
{
    if (ns.empty())
        return 0;
    std::sort(ns.begin(), ns.end());
    const auto index = std::min(ns.size() - 1, static_cast<std::size_t>(p * static_cast<double>(ns.size())));
    return static_cast<double>(ns[index]) / 1e6;
}

int sessions_on(const orv::test::PgDatabase& database)
{
    PGconn* conn = PQconnectdb(database.admin_location().c_str());
    const std::string sql = "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + database.name() + "'";
    PGresult* result = PQexec(conn, sql.c_str());
    const int count = PQresultStatus(result) == PGRES_TUPLES_OK ? std::atoi(PQgetvalue(result, 0, 0)) : -1;
    PQclear(result);
    PQfinish(conn);
    return count;
}

// The feed as a process of its own; its address from the line it prints.
struct Feed {
    explicit Feed(const std::string& location)
    {
        out = std::filesystem::temp_directory_path() / ("orvessa-feed-bench-" + std::to_string(getpid()) + ".txt");
        const auto tool = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "orvessa-cloud";
        std::vector<std::string> words{tool.string(), "--docstore", location, "feed"};
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 3000 && url.empty() && pid > 0; ++i) {
            std::ifstream in(out);
            std::string line;
            if (std::getline(in, line) && line.starts_with("listening on "))
                url = line.substr(13);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Feed()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        std::filesystem::remove(out);
    }
    pid_t pid = -1;
    std::filesystem::path out;
    std::string url;
};

// Eight writers each rewrite their own document, each on a store of its own; returns documents per
// second and calls `committing(writer, k, t)` just before each commit.
template <class F>
double write_all(const std::string& location, F committing)
{
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::int64_t> ends(writers);
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            orv::engine::MainThreadQueue queue;
            auto store = docs::open_document_store(location, queue);
            ++ready;
            while (!go)
                std::this_thread::yield();
            const auto path = docs::DocumentPath::parse("fanout/w" + std::to_string(w)).value();
            for (int k = 1; k <= writes_per_writer && store; ++k) {
                committing(w, k, now_ns());
                (void)(*store)->set_now(path, {{"writer", w}, {"k", k}}, docs::SetMode::Overwrite);
            }
            ends[static_cast<std::size_t>(w)] = now_ns();
        });
    }
    while (ready < writers)
        std::this_thread::yield();
    const auto start = now_ns();
    go = true;
    for (auto& t : threads)
        t.join();
    const auto end = *std::max_element(ends.begin(), ends.end());
    return writers * writes_per_writer / (static_cast<double>(end - start) / 1e9);
}

void BM_FanOut(benchmark::State& state)
{
    orv::test::PgServer server;
    orv::test::PgDatabase baseline_db(server.admin_location());
    orv::test::PgDatabase database(server.admin_location());
    for (auto _ : state) {
        // The baseline runs before and after, on a database nobody listens to, and the mean of
        // the two is taken: the machine's load drifts over a run.
        const double bare_before = write_all(baseline_db.location(), [](int, int, std::int64_t) {});

        Feed feed(database.location());
        if (feed.url.empty()) {
            state.SkipWithError("the feed did not start");
            return;
        }
        // The readers: one reader of the event format per stream, on the streams' own thread.
        std::mutex mutex;
        // Writer w's k-th write at [w][k]: the time just before its commit, and how many readers
        // have seen it (or a later write of w) with the last of their arrival times.
        std::vector<std::vector<std::int64_t>> committed(writers, std::vector<std::int64_t>(writes_per_writer + 1));
        std::vector<std::vector<std::pair<int, std::int64_t>>> arrived(
            writers, std::vector<std::pair<int, std::int64_t>>(writes_per_writer + 1));
        std::vector<std::vector<int>> newest(readers, std::vector<int>(writers, 0));
        std::atomic<int> opened{0};
        std::vector<orv::platform::EventStreamReader> parsers(readers);
        auto on_event = [&](int i, std::int64_t at, const orv::platform::ServerEvent& e) {
            // The fields of each document print as {"k":K,"writer":W}.
            std::lock_guard lock(mutex);
            for (auto p = e.data.find("{\"k\":"); p != std::string::npos; p = e.data.find("{\"k\":", p + 1)) {
                const int k = std::atoi(e.data.c_str() + p + 5);
                const auto wp = e.data.find("\"writer\":", p);
                const int w = wp == std::string::npos ? -1 : std::atoi(e.data.c_str() + wp + 9);
                if (w < 0 || w >= writers || k < 1 || k > writes_per_writer)
                    continue;
                auto& seen = newest[static_cast<std::size_t>(i)][static_cast<std::size_t>(w)];
                if (k <= seen)
                    continue;
                seen = k;
                auto& slot = arrived[static_cast<std::size_t>(w)][static_cast<std::size_t>(k)];
                ++slot.first;
                slot.second = std::max(slot.second, at);
            }
        };
        struct Reader {
            int index = 0;
            std::vector<orv::platform::EventStreamReader>* parsers = nullptr;
            std::function<void(int, std::int64_t, const orv::platform::ServerEvent&)>* on_event = nullptr;
            std::atomic<int>* opened = nullptr;
            bool counted = false;
            evhttp_connection* conn = nullptr;
        };
        std::function<void(int, std::int64_t, const orv::platform::ServerEvent&)> on_event_fn = on_event;
        evthread_use_pthreads();
        event_base* base = event_base_new();
        const auto colon = feed.url.rfind(':');
        const auto port = static_cast<ev_uint16_t>(std::stoi(feed.url.substr(colon + 1)));
        const std::string target = "/v1/listen?q=" + orv::engine::percent_encoded(R"({"collection":"fanout"})");
        std::vector<Reader> reader_state(readers);
        for (int i = 0; i < readers; ++i) {
            Reader& r = reader_state[static_cast<std::size_t>(i)];
            r.index = i;
            r.parsers = &parsers;
            r.on_event = &on_event_fn;
            r.opened = &opened;
            r.conn = evhttp_connection_base_new(base, nullptr, "127.0.0.1", port);
            evhttp_request* req = evhttp_request_new([](evhttp_request*, void*) {}, &r);
            evhttp_request_set_chunked_cb(req, [](evhttp_request* request, void* arg) {
                auto& me = *static_cast<Reader*>(arg);
                const auto at = now_ns();
                if (!me.counted) {
                    me.counted = true;
                    ++*me.opened;
                }
                evbuffer* in = evhttp_request_get_input_buffer(request);
                std::string bytes(evbuffer_get_length(in), '\0');
                evbuffer_remove(in, bytes.data(), bytes.size());
                (void)(*me.parsers)[static_cast<std::size_t>(me.index)].feed(
                    bytes, [&](const orv::platform::ServerEvent& e) { (*me.on_event)(me.index, at, e); });
            });
            evhttp_add_header(evhttp_request_get_output_headers(req), "Host", "127.0.0.1");
            evhttp_make_request(r.conn, req, EVHTTP_REQ_GET, target.c_str());
        }
        std::thread loop([base] { event_base_loop(base, EVLOOP_NO_EXIT_ON_EMPTY); });
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (opened < readers && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int feed_sessions = sessions_on(database);

        const double with_feed = write_all(database.location(), [&](int w, int k, std::int64_t t) {
            std::lock_guard lock(mutex);
            committed[static_cast<std::size_t>(w)][static_cast<std::size_t>(k)] = t;
        });
        // Until the last write's snapshot reached every reader, or the bound.
        std::vector<std::int64_t> latencies;
        while (Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::lock_guard lock(mutex);
            latencies.clear();
            // Writes of one document coalesce when they come faster than the feed re-runs: a
            // write is timed when every reader saw it; the last write of each writer must arrive.
            bool last_done = true;
            for (std::size_t w = 0; w < writers; ++w) {
                for (std::size_t k = 1; k <= writes_per_writer; ++k)
                    if (arrived[w][k].first >= readers)
                        latencies.push_back(std::max<std::int64_t>(arrived[w][k].second - committed[w][k], 0));
                last_done = last_done && arrived[w][writes_per_writer].first >= readers;
            }
            if (last_done)
                break;
        }
        event_base_loopbreak(base);
        loop.join();
        for (auto& r : reader_state)
            evhttp_connection_free(r.conn);
        event_base_free(base);
        const double bare = (bare_before + write_all(baseline_db.location(), [](int, int, std::int64_t) {})) / 2;
        state.SetIterationTime(percentile_ms(latencies, 0.5) / 1000);
        state.counters["feed_sessions"] = feed_sessions;
        state.counters["readers_open"] = opened.load();
        state.counters["snapshots_to_all"] = static_cast<double>(latencies.size());
        state.counters["median_ms"] = percentile_ms(latencies, 0.5);
        state.counters["p99_ms"] = percentile_ms(latencies, 0.99);
        state.counters["writes_per_s"] = with_feed;
        state.counters["bare_writes_per_s"] = bare;
        state.counters["ratio"] = with_feed / bare;
    }
}

BENCHMARK(BM_FanOut)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
