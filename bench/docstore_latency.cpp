// How long a commit made through another connection, on another thread, takes to reach a
// listener's callback on the main thread (the editors' tool writing while the app runs). The
// baseline, measured in the same run, is a write through the listener's own store; "ratio" is
// the median of the first over the median of the second. The goal for "median_ms" is one frame
// at 60 Hz (16.7 ms) or less.
#include "engine/main_thread.h"
#include "platform/docstore/sqlite/sqlite_document_store.h"
#include "platform/docstore/sqlite/sqlite_documents.h"
#include "support/drain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace {

namespace docs = orv::platform::docs;
using clock_type = std::chrono::steady_clock;

double median_ms(std::vector<double> samples)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// A thread with its own connection that writes one value when asked and records when the
// commit returned.
class OtherWriter {
public:
    explicit OtherWriter(std::unique_ptr<docs::SqliteDocuments> docs) : m_docs(std::move(docs))
    {
        m_thread = std::thread([this] { run(); });
    }
    ~OtherWriter()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_one();
        m_thread.join();
    }
    OtherWriter(const OtherWriter&) = delete;
    OtherWriter& operator=(const OtherWriter&) = delete;

    void write(std::int64_t value)
    {
        {
            std::lock_guard lock(m_mutex);
            m_request = value;
        }
        m_cv.notify_one();
    }
    // The commit time of `value`, once the writer has committed it.
    std::optional<clock_type::time_point> committed(std::int64_t value)
    {
        std::lock_guard lock(m_mutex);
        if (m_done != value)
            return std::nullopt;
        return m_committed_at;
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        while (true) {
            m_cv.wait(lock, [&] { return m_stop || m_request; });
            if (m_stop)
                return;
            const std::int64_t value = *m_request;
            m_request.reset();
            lock.unlock();
            auto status = m_docs->write(docs::DocumentPath::parse("App_Settings/All_OS").value(), {{"n", value}},
                                        docs::SetMode::Overwrite);
            const auto at = clock_type::now();
            lock.lock();
            if (status) {
                m_done = value;
                m_committed_at = at;
            }
        }
    }

    std::unique_ptr<docs::SqliteDocuments> m_docs;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::optional<std::int64_t> m_request;
    std::int64_t m_done = -1;
    clock_type::time_point m_committed_at;
    bool m_stop = false;
    std::thread m_thread;
};

void BM_CommitToListenerLatency(benchmark::State& state)
{
    std::random_device rd;
    const auto folder = std::filesystem::temp_directory_path() / ("orvessa-bench-" + std::to_string(rd()));
    const auto file = folder / "docstore.sqlite";
    {
        orv::engine::MainThreadQueue queue;
        auto store = docs::SqliteDocumentStore::open(file, queue);
        auto other = docs::SqliteDocuments::open(file);
        if (!store || !other) {
            state.SkipWithError("cannot open the store");
            return;
        }
        OtherWriter writer(std::move(*other));
        const auto path = docs::DocumentPath::parse("App_Settings/All_OS").value();

        std::int64_t last_seen = -1;
        clock_type::time_point seen_at;
        auto registration = (*store)->listen(path, [&](orv::Result<docs::DocumentSnapshot> r) {
            if (r && r->exists) {
                last_seen = *r->fields.at("n").as_integer();
                seen_at = clock_type::now();
            }
        });
        // Waits for the listener to report `value`; bounded so a broken build ends the run.
        auto pump_until_seen = [&](std::int64_t value) {
            return orv::test::drain_until(queue, [&] { return last_seen == value; }, std::chrono::seconds(10));
        };
        queue.wait_for_work(std::chrono::seconds(1));
        queue.drain();

        std::vector<double> external, own;
        std::int64_t value = 0;
        for (auto _ : state) {
            ++value;
            writer.write(value);
            if (!pump_until_seen(value)) {
                state.SkipWithError("the listener never saw the other connection's commit");
                break;
            }
            // The snapshot can only follow the commit, so the commit time is known by now.
            std::optional<clock_type::time_point> committed;
            while (!(committed = writer.committed(value)))
                std::this_thread::yield();
            const double ms = std::chrono::duration<double, std::milli>(seen_at - *committed).count();
            external.push_back(ms);
            state.SetIterationTime(ms / 1000.0);

            ++value;
            const auto t0 = clock_type::now();
            (*store)->set(path, {{"n", value}}, docs::SetMode::Overwrite, nullptr);
            if (!pump_until_seen(value)) {
                state.SkipWithError("the listener never saw its own store's write");
                break;
            }
            own.push_back(std::chrono::duration<double, std::milli>(seen_at - t0).count());
        }
        state.counters["median_ms"] = median_ms(external);
        state.counters["own_write_median_ms"] = median_ms(own);
        state.counters["ratio"] = median_ms(own) > 0 ? median_ms(external) / median_ms(own) : 0;
    }
    std::filesystem::remove_all(folder);
}

BENCHMARK(BM_CommitToListenerLatency)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
