// The Bible screens' reads, on a generated database of full size: 66 books, 1,189 chapters in
// the real counts per book, 31,102 verses of about 130 bytes (Psalm 119 with its 176), installed
// the way a download is (checked, and given its index).
//
// BM_ChooserFillFrame: the engine frame in which the chooser fills itself (the book names, then
// one chapter query per book, and the 66 dropdowns), beside the same 67 statements run directly
// on the SQLite C API, each on a connection of its own as the screen's queries are written.
// ratio = frame / direct. Target: frame_ms < 16.7. Beside them: direct_one_connection_ms, the 67
// statements on one connection, which is what the screen's kept connection comes down to; and
// direct_unindexed_ms, the direct run on the file as it was before its index and statistics,
// which is why a download is given them.
//
// BM_FirstVisitToAFilePlacedByHand: the worst frame (main-thread processor time) of the first visit to a full-size file placed
// by hand without the index, which the app checks and indexes on a worker, beside the chooser's
// 67 statements on that file unindexed. Target: worst_frame_ms < 16.7.
//
// BM_ChooserSceneLoad: loading the chooser's scene (its 66 dropdowns) and creating its
// controller, beside reading and parsing its scene file alone.
//
// BM_ChapterText: one chapter's verse text (Psalm 119) through the screen's query, beside the
// same statement on the C API. Target: chapter_ms <= 1.
#include "app/app.h"
#include "app/bible/bible_download.h"
#include "app/bible/capitulos_biblico.h"
#include "bench_app.h"
#include "engine/engine.h"
#include "engine/scene.h"
#include "engine/widgets.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <time.h>

namespace {

using namespace orv;
namespace fs = std::filesystem;

// Chapters per book, in canonical order (1,189 in all).
constexpr std::array<int, 66> chapters_per_book{
    50, 40, 27, 36, 34, 24, 21, 4,  31, 24, 22, 25, 29, 36, 10, 13, 10, 42, 150, 31, 12, 8,
    66, 52, 5,  48, 12, 14, 3,  9,  1,  4,  7,  3,  3,  3,  2,  14, 4,  28, 16,  24, 21, 28,
    16, 16, 13, 6,  6,  4,  4,  5,  3,  6,  4,  3,  1,  13, 5,  5,  3,  5,  1,   1,  1,  22};
constexpr int total_verses = 31102;
constexpr int psalms = 19;

void check(int rc, sqlite3* db, const char* what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}

// Writes the full-size database without any index.
void generate_bible(const fs::path& file)
{
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), db, "open");
    check(sqlite3_exec(db,
                       "CREATE TABLE book (id INTEGER PRIMARY KEY, name TEXT);"
                       "CREATE TABLE verse (id INTEGER PRIMARY KEY, book_id INTEGER, chapter INTEGER, "
                       "verse INTEGER, text TEXT);"
                       "BEGIN",
                       nullptr, nullptr, nullptr),
          db, "schema");
    sqlite3_stmt* book = nullptr;
    sqlite3_stmt* verse = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO book (name) VALUES (?)", -1, &book, nullptr), db, "prepare");
    check(sqlite3_prepare_v2(db, "INSERT INTO verse (book_id, chapter, verse, text) VALUES (?, ?, ?, ?)", -1, &verse,
                             nullptr),
          db, "prepare");
    // Psalm 119 has 176 verses; the others share the rest, the first ones one verse more.
    const int others = 1189 - 1;
    const int spread = total_verses - 176;
    int chapter_seen = 0;
    for (int b = 1; b <= 66; ++b) {
        const std::string name = "Livro de teste " + std::to_string(b);
        sqlite3_bind_text(book, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(book), db, "book");
        sqlite3_reset(book);
        for (int c = 1; c <= chapters_per_book[static_cast<std::size_t>(b - 1)]; ++c) {
            int verses = 176;
            if (b != psalms || c != 119) {
                verses = spread / others + (chapter_seen < spread % others ? 1 : 0);
                ++chapter_seen;
            }
            for (int v = 1; v <= verses; ++v) {
                std::string text = "Versículo " + std::to_string(v) + " do capítulo " + std::to_string(c) +
                                   " do livro " + std::to_string(b) + ", texto gerado para medir a leitura";
                while (text.size() < 130)
                    text += " e mais";
                sqlite3_bind_int(verse, 1, b);
                sqlite3_bind_int(verse, 2, c);
                sqlite3_bind_int(verse, 3, v);
                sqlite3_bind_text(verse, 4, text.c_str(), -1, SQLITE_TRANSIENT);
                check(sqlite3_step(verse), db, "verse");
                sqlite3_reset(verse);
            }
        }
    }
    sqlite3_finalize(book);
    sqlite3_finalize(verse);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
}

// One statement on a connection of its own, as the screens run it; answers the rows' bytes.
std::size_t run_direct(const fs::path& file, const std::string& sql)
{
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db, "open");
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), db, "prepare");
    std::size_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW)
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)) + 1;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return bytes;
}

std::size_t chooser_statements_direct(const fs::path& file)
{
    std::size_t bytes = run_direct(file, "SELECT name FROM book");
    for (int b = 1; b <= 66; ++b)
        bytes += run_direct(file, "SELECT DISTINCT chapter FROM verse WHERE book_id = " + std::to_string(b));
    return bytes;
}

// The same 67 statements on one connection.
std::size_t chooser_statements_one_connection(const fs::path& file)
{
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db, "open");
    std::size_t bytes = 0;
    for (int b = 0; b <= 66; ++b) {
        const std::string sql =
            b == 0 ? "SELECT name FROM book" : "SELECT DISTINCT chapter FROM verse WHERE book_id = " + std::to_string(b);
        sqlite3_stmt* stmt = nullptr;
        check(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), db, "prepare");
        while (sqlite3_step(stmt) == SQLITE_ROW)
            bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)) + 1;
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return bytes;
}

std::int64_t count(const fs::path& file, const char* sql)
{
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db, "open");
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), db, "prepare");
    const std::int64_t n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return n;
}

double ms_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double main_thread_cpu_ms()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The app with the generated database in its data folder, installed as a download is, and a
// copy without the index beside it.
struct BibleSetup : bench::BenchApp {
    fs::path file;
    fs::path unindexed;

    BibleSetup() : BenchApp("orvessa-bench-bible")
    {
        file = application->data_folder() / "NVI.sqlite";
        unindexed = folder.path() / "unindexed.sqlite";
        generate_bible(unindexed);
        if (count(unindexed, "SELECT count(*) FROM verse") != total_verses ||
            count(unindexed, "SELECT count(*) FROM (SELECT DISTINCT book_id, chapter FROM verse)") != 1189)
            throw std::runtime_error("the generated Bible is not of full size");
        fs::copy_file(unindexed, file);
        if (auto indexed = Kestrum::check_and_index_bible_database(file); !indexed)
            throw std::runtime_error(indexed.error());
        // The app checks a file it has not met before on a worker, on the first visit; the frames
        // measured are those of later visits.
        visit_until_filled();
    }

    // Loads the chooser and runs frames until it has filled itself; answers the worst frame's
    // processor time on the main thread (the virtual clock's frames wait for the workers' answers,
    // which a real frame does not).
    double visit_until_filled(int* frames = nullptr)
    {
        load(std::string(Kestrum::scene_Bible_Books));
        double worst = 0;
        int count = 0;
        while (chooser().Book_Dropdown[19]->options().size() != 151) {
            if (++count > 10000)
                throw std::runtime_error("the chooser never filled itself");
            const double before = main_thread_cpu_ms();
            engine.run_frame();
            worst = std::max(worst, main_thread_cpu_ms() - before);
        }
        if (frames)
            *frames = count;
        return worst;
    }

    Kestrum::Capitulos_Biblico& chooser()
    {
        for (const auto& b : engine.scene()->behaviours())
            if (auto* c = dynamic_cast<Kestrum::Capitulos_Biblico*>(b.get()))
                return *c;
        throw std::runtime_error("no chooser on the screen");
    }
};

void BM_ChooserFillFrame(benchmark::State& state)
{
    BibleSetup setup;
    double frame_ms = 0, worst_ms = 0, direct_ms = 0, one_connection_ms = 0, unindexed_ms = 0;
    std::size_t sink = 0;
    for (auto _ : state) {
        setup.load(std::string(Kestrum::scene_Bible_Books));
        setup.engine.run_frame(); // its start; the routine waits for the next frame
        auto start = std::chrono::steady_clock::now();
        setup.engine.run_frame();
        const double ms = ms_since(start);
        frame_ms += ms;
        worst_ms = std::max(worst_ms, ms);
        if (setup.chooser().Book_Dropdown[19]->options().size() != 151)
            state.SkipWithError("the chooser did not list the 150 psalms");

        start = std::chrono::steady_clock::now();
        sink += chooser_statements_direct(setup.file);
        direct_ms += ms_since(start);
        start = std::chrono::steady_clock::now();
        sink += chooser_statements_one_connection(setup.file);
        one_connection_ms += ms_since(start);
        start = std::chrono::steady_clock::now();
        sink += chooser_statements_direct(setup.unindexed);
        unindexed_ms += ms_since(start);
    }
    benchmark::DoNotOptimize(sink);
    const double n = static_cast<double>(state.iterations());
    state.counters["frame_ms"] = frame_ms / n;
    state.counters["worst_frame_ms"] = worst_ms;
    state.counters["direct_ms"] = direct_ms / n;
    state.counters["direct_one_connection_ms"] = one_connection_ms / n;
    state.counters["direct_unindexed_ms"] = unindexed_ms / n;
    state.counters["ratio"] = frame_ms / direct_ms;
}
BENCHMARK(BM_ChooserFillFrame)->Unit(benchmark::kMillisecond)->Iterations(20);

// A full-size file placed by hand, without the index: the first visit's frames, while the file is
// checked and indexed on a worker, against the 67 statements run unindexed (what one frame took
// when the chooser read such a file at once).
void BM_FirstVisitToAFilePlacedByHand(benchmark::State& state)
{
    BibleSetup setup;
    double worst_ms = 0, unindexed_ms = 0, frames = 0;
    std::size_t sink = 0;
    for (auto _ : state) {
        state.PauseTiming();
        setup.load("Book_List");
        fs::copy_file(setup.unindexed, setup.file, fs::copy_options::overwrite_existing);
        state.ResumeTiming();
        int count = 0;
        worst_ms = std::max(worst_ms, setup.visit_until_filled(&count));
        frames += count;
        const auto start = std::chrono::steady_clock::now();
        sink += chooser_statements_direct(setup.unindexed);
        unindexed_ms += ms_since(start);
    }
    benchmark::DoNotOptimize(sink);
    const double n = static_cast<double>(state.iterations());
    state.counters["worst_frame_ms"] = worst_ms;
    state.counters["frames"] = frames / n;
    state.counters["direct_unindexed_ms"] = unindexed_ms / n;
    state.counters["ratio"] = worst_ms / (unindexed_ms / n);
}
BENCHMARK(BM_FirstVisitToAFilePlacedByHand)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ChooserSceneLoad(benchmark::State& state)
{
    BibleSetup setup;
    double load_ms = 0, parse_ms = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        setup.load(std::string(Kestrum::scene_Bible_Books));
        load_ms += ms_since(start);
        start = std::chrono::steady_clock::now();
        auto parsed = engine::load_scene_file(app::App::scenes_folder(), Kestrum::scene_Bible_Books);
        parse_ms += ms_since(start);
        if (!parsed)
            state.SkipWithError(parsed.error().c_str());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["load_ms"] = load_ms / n;
    state.counters["parse_ms"] = parse_ms / n;
    state.counters["ratio"] = load_ms / parse_ms;
}
BENCHMARK(BM_ChooserSceneLoad)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ChapterText(benchmark::State& state)
{
    BibleSetup setup;
    double chapter_ms = 0, worst_ms = 0, direct_ms = 0;
    std::size_t sink = 0;
    const std::string statement = "SELECT text FROM verse WHERE book_id = 19 and chapter = 119";
    for (auto _ : state) {
        // A fresh screen's database part: the chapter view runs its one query on a new connection.
        Kestrum::Database_Bible db(setup.services());
        db.Connection_String = db.GetDatabasePath("NVI");
        auto start = std::chrono::steady_clock::now();
        const std::string text = db.db_Get_Verse_Text(psalms, 119);
        const double ms = ms_since(start);
        chapter_ms += ms;
        worst_ms = std::max(worst_ms, ms);
        if (text.find("<b>176</b> ") == std::string::npos)
            state.SkipWithError("Psalm 119 does not have its 176 verses");
        sink += text.size();
        start = std::chrono::steady_clock::now();
        sink += run_direct(setup.file, statement);
        direct_ms += ms_since(start);
    }
    benchmark::DoNotOptimize(sink);
    const double n = static_cast<double>(state.iterations());
    state.counters["chapter_ms"] = chapter_ms / n;
    state.counters["worst_chapter_ms"] = worst_ms;
    state.counters["direct_ms"] = direct_ms / n;
    state.counters["ratio"] = chapter_ms / direct_ms;
}
BENCHMARK(BM_ChapterText)->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
