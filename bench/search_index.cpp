// Indexing the full generated Bible (31,102 verses) by the search service, on the worker pool,
// while the main thread runs frames that drain its queue and ask a search now and then, beside
// the same verses copied into an FTS5 table of the same tokenizer directly on the SQLite C API in
// one transaction.
//
// BM_IndexBibleOnTheWorkers: counters index_ms (from the service's creation until it says the
// Bible is indexed), worst_frame_ms (the longest main-thread drain meanwhile), direct_ms and
// ratio = index_ms / direct_ms. Target: index_ms <= 2000 and worst_frame_ms < 16.7.
#include "app/search/search_service.h"
#include "engine/main_thread.h"
#include "engine/workers.h"
#include "platform/docstore/document_store.h"
#include "search_corpus.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

namespace {

using namespace orv;
namespace fs = std::filesystem;

double ms_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The clock runs from opening both files to closing them, so schema, commit and close all count in
// the result. `target` must not hold a `verse_text` table yet, because CREATE VIRTUAL TABLE fails
// on an existing one.
double index_directly(const fs::path& bible, const fs::path& target)
{
    const auto start = std::chrono::steady_clock::now();
    sqlite3* source = nullptr;
    sqlite3* db = nullptr;
    bench::sqlite_check(sqlite3_open_v2(bible.c_str(), &source, SQLITE_OPEN_READONLY, nullptr), source, "open");
    bench::sqlite_check(sqlite3_open_v2(target.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), db,
                        "open");
    // The journal mode can't change inside a transaction, so BEGIN comes last. From there, every
    // insert joins a single transaction that ends at COMMIT.
    bench::sqlite_check(sqlite3_exec(db,
                                     "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                                     "CREATE VIRTUAL TABLE verse_text USING fts5(text, book UNINDEXED, chapter "
                                     "UNINDEXED, verse UNINDEXED, tokenize = 'unicode61 remove_diacritics 2', "
                                     "prefix = '2 3'); BEGIN",
                                     nullptr, nullptr, nullptr),
                        db, "schema");
    sqlite3_stmt* read = nullptr;
    sqlite3_stmt* put = nullptr;
    bench::sqlite_check(sqlite3_prepare_v2(source, "SELECT book_id, chapter, verse, text FROM verse", -1, &read, nullptr),
                        source, "prepare");
    // The numbered parameters follow the SELECT's column order rather than the INSERT's: `book_id`
    // is column 0 and goes to ?1, while `text` is column 3 and goes to ?4.
    bench::sqlite_check(
        sqlite3_prepare_v2(db, "INSERT INTO verse_text (text, book, chapter, verse) VALUES (?4, ?1, ?2, ?3)", -1, &put,
                           nullptr),
        db, "prepare");
    while (sqlite3_step(read) == SQLITE_ROW) {
        for (int column = 0; column < 3; ++column)
            sqlite3_bind_int64(put, column + 1, sqlite3_column_int64(read, column));
        // SQLITE_STATIC makes SQLite keep the pointer without copying the text. The bytes belong
        // to `read` and last until its next step, so `put` has to run before the loop goes round.
        sqlite3_bind_text(put, 4, reinterpret_cast<const char*>(sqlite3_column_text(read, 3)),
                          sqlite3_column_bytes(read, 3), SQLITE_STATIC);
        bench::sqlite_check(sqlite3_step(put), db, "insert");
        sqlite3_reset(put);
    }
    // Both statements go before the connections, since sqlite3_close refuses with SQLITE_BUSY
    // while one is still open.
    sqlite3_finalize(read);
    sqlite3_finalize(put);
    bench::sqlite_check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
    sqlite3_close(source);
    return ms_since(start);
}

// The time the framework prints covers whole rounds, file copies and baseline included, so the
// counters are the figures to read.
void BM_IndexBibleOnTheWorkers(benchmark::State& state)
{
    bench::ScratchFolder folder{"orvessa-bench-search-index"};
    const fs::path bible = folder.path() / "generated.sqlite";
    bench::generate_bible(bible);
    double index_ms = 0, direct_ms = 0, worst_frame_ms = 0;
    int round = 0;
    for (auto _ : state) {
        // A new folder per round (data1, data2, ...) keeps an earlier round's index or
        // direct.sqlite from being found again.
        const fs::path data = folder.path() / ("data" + std::to_string(++round));
        fs::create_directories(data);
        fs::copy_file(bible, data / "NVI.sqlite");
        // Declared before the store, the pool and the service, which are built on it, so it is
        // destroyed after them.
        engine::MainThreadQueue queue;
        auto store = platform::docs::open_document_store("sqlite:" + (data / "docstore.sqlite").string(), queue);
        if (!store) {
            state.SkipWithError(store.error().c_str());
            return;
        }
        engine::WorkerPool workers(queue, 2);
        const auto start = std::chrono::steady_clock::now();
        app::search::SearchService service(**store, workers, data);
        int frame = 0;
        while (!service.state().bible_indexed || service.pending() > 0) {
            // Checked between frames only: it ends a round that makes no progress, but can't
            // interrupt a drain that blocks.
            if (ms_since(start) > 60'000) {
                state.SkipWithError("the Bible was never indexed");
                return;
            }
            // Waiting happens before `frame_start`, so idle time counts in index_ms but not in
            // worst_frame_ms.
            queue.wait_for_work(std::chrono::milliseconds(4));
            const auto frame_start = std::chrono::steady_clock::now();
            queue.drain();
            // Frames 10, 20, 30 and so on ask a search inside the timed span, so the cost of the
            // call counts towards the frame.
            if (++frame % 10 == 0)
                service.search("gra", [](Result<app::search::Results>) {});
            worst_frame_ms = std::max(worst_frame_ms, ms_since(frame_start));
        }
        index_ms += ms_since(start);
        direct_ms += index_directly(data / "NVI.sqlite", data / "direct.sqlite");
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["index_ms"] = index_ms / n;
    // A maximum over all rounds, hence not divided by `n`.
    state.counters["worst_frame_ms"] = worst_frame_ms;
    state.counters["direct_ms"] = direct_ms / n;
    // Totals suffice here because `n` cancels: 4500 ms against 3000 ms over three rounds gives
    // 1.5, as do the means 1500 and 1000.
    state.counters["ratio"] = index_ms / direct_ms;
}
BENCHMARK(BM_IndexBibleOnTheWorkers)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
