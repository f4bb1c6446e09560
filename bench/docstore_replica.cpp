// The replica of a server store, with the server unreachable, at 10,000 books.
//
// BM_FirstAnswerFromReplica: from listen() on the book list's query (newer than a date, newest
// first, the first 20) to its first snapshot, answered by the replica. Goal: "median_ms" 2 ms or
// less. Baseline: the same listener's first answer from the embedded SQLite store holding the same
// books; "ratio" is the first median over the baseline's.
//
// BM_StartupToBookList: from opening the store (the server's address names a socket where no
// server listens) to the book list's first snapshot. Goal: "median_ms" 300 ms or less; the
// connection attempts run in the background and never delay it. Baseline: the same start on the
// embedded SQLite store.
#include "engine/main_thread.h"
#include "platform/docstore/document_store.h"
#include "platform/docstore/replica/replica_file.h"
#include "support/drain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>

namespace {

namespace docs = orv::platform::docs;
namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr int book_count = 10000;
const char* const unreachable = "postgresql://orvessa:secret@/orvessa?host=/nonexistent/orvessa-bench&connect_timeout=2";

double median_ms(std::vector<double> samples)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

docs::Query books_query()
{
    return docs::Query(docs::collection("livros"))
        .where_greater_than("data", docs::Value(std::int64_t{0}))
        .order_by("data", docs::Direction::Descending)
        .limit_to(20);
}

docs::Map book(int n)
{
    return {{"data", docs::Value(std::int64_t{1000000 + n})},
            {"titulo", docs::Value("Livro " + std::to_string(n))},
            {"trimestre", docs::Value("T" + std::to_string(n % 4 + 1))},
            {"capa", docs::Value("https://example.invalid/capas/" + std::to_string(n) + ".jpg")}};
}

// A data folder whose replica holds 10,000 books and the book list's last answer, and an embedded
// store with the same books.
struct Fixture {
    fs::path folder;
    fs::path data;
    std::string sqlite_location;

    Fixture()
    {
        folder = fs::temp_directory_path() / ("orvessa-bench-replica-" + std::to_string(std::random_device{}()));
        data = folder / "data";
        fs::create_directories(data);
        sqlite_location = "sqlite:" + (folder / "store.sqlite").string();
        const docs::CollectionPath books = docs::collection("livros");
        docs::QuerySnapshot all;
        std::vector<docs::DocumentWrite> writes;
        for (int n = 0; n < book_count; ++n) {
            const std::string id = "livro" + std::to_string(n);
            all.documents.push_back(docs::DocumentSnapshot{id, books.doc(id), true, book(n)});
            writes.push_back({books.doc(id), book(n), docs::SetMode::Overwrite});
        }
        auto replica = docs::ReplicaFile::open(data / docs::ReplicaFile::file_name);
        if (!replica || !replica->keep(docs::Query(books), all))
            throw std::runtime_error("cannot fill the replica");
        docs::QuerySnapshot newest = all;
        docs::apply(books_query(), newest.documents);
        if (!replica->keep(books_query(), newest))
            throw std::runtime_error("cannot keep the book list");
        orv::engine::MainThreadQueue queue;
        auto store = docs::open_document_store(sqlite_location, queue);
        if (!store || !(*store)->set_all_now(std::move(writes)))
            throw std::runtime_error("cannot fill the embedded store");
    }
    ~Fixture()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// The time from listen() to the first snapshot, in ms; negative when none came.
double first_answer_ms(docs::DocumentStore& store, orv::engine::MainThreadQueue& queue)
{
    bool heard = false;
    const auto t0 = clock_type::now();
    auto registration = store.listen(books_query(), [&](orv::Result<docs::QuerySnapshot> r) { heard = r.ok(); });
    if (!orv::test::drain_until(queue, [&] { return heard; }, std::chrono::seconds(10)))
        return -1;
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

void BM_FirstAnswerFromReplica(benchmark::State& state)
{
    Fixture& f = fixture();
    orv::engine::MainThreadQueue queue;
    auto replicated = docs::open_document_store_or_offline(unreachable, queue, f.data);
    auto embedded = docs::open_document_store(f.sqlite_location, queue);
    if (!replicated || !embedded) {
        state.SkipWithError("cannot open the stores");
        return;
    }
    // The replica's file is open and checked once the first answer came.
    first_answer_ms(**replicated, queue);
    std::vector<double> replica_ms, embedded_ms;
    for (auto _ : state) {
        const double ms = first_answer_ms(**replicated, queue);
        const double base = first_answer_ms(**embedded, queue);
        if (ms < 0 || base < 0) {
            state.SkipWithError("a listener never answered");
            break;
        }
        state.SetIterationTime(ms / 1000.0);
        replica_ms.push_back(ms);
        embedded_ms.push_back(base);
    }
    state.counters["median_ms"] = median_ms(replica_ms);
    state.counters["embedded_median_ms"] = median_ms(embedded_ms);
    state.counters["ratio"] = median_ms(embedded_ms) > 0 ? median_ms(replica_ms) / median_ms(embedded_ms) : 0;
}

void BM_StartupToBookList(benchmark::State& state)
{
    Fixture& f = fixture();
    std::vector<double> replica_ms, embedded_ms;
    for (auto _ : state) {
        double ms = -1, base = -1;
        {
            orv::engine::MainThreadQueue queue;
            const auto t0 = clock_type::now();
            auto store = docs::open_document_store_or_offline(unreachable, queue, f.data);
            if (store && first_answer_ms(**store, queue) >= 0)
                ms = std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
        }
        {
            orv::engine::MainThreadQueue queue;
            const auto t0 = clock_type::now();
            auto store = docs::open_document_store_or_offline(f.sqlite_location, queue);
            if (store && first_answer_ms(**store, queue) >= 0)
                base = std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
        }
        if (ms < 0 || base < 0) {
            state.SkipWithError("the book list never came");
            break;
        }
        state.SetIterationTime(ms / 1000.0);
        replica_ms.push_back(ms);
        embedded_ms.push_back(base);
    }
    state.counters["median_ms"] = median_ms(replica_ms);
    state.counters["embedded_median_ms"] = median_ms(embedded_ms);
    state.counters["ratio"] = median_ms(embedded_ms) > 0 ? median_ms(replica_ms) / median_ms(embedded_ms) : 0;
}

BENCHMARK(BM_FirstAnswerFromReplica)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupToBookList)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
