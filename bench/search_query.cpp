// One search over the full generated Bible (31,102 verses) and 100 books of 14 lessons (eight
// readings of about 1,500 bytes each), through SearchIndex::query, beside the same three FTS5
// statements (lessons, verses, notes: MATCH, bm25 order, snippet, limit 50) run directly on the
// SQLite C API on the same file with the same match text.
//
// BM_Search/N: query N of the list below, typed as a person types it. The words come with the
// frequencies of prose (search_corpus.h): "graça" is in about 2,500 of the 12,600 readings and
// 500 verses, "Senhor" in some more; a word of the tail in a few. Counters: median_ms, direct_median_ms and
// ratio = median_ms / direct_median_ms. Target: median_ms <= 5 and ratio <= 2.
#include "app/search/search_index.h"
#include "app/search/search_text.h"
#include "search_corpus.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace orv;
namespace fs = std::filesystem;

// A common word, a prefix being typed, a phrase, two words, a word of the rare tail, and the
// most common word of the scriptures.
const std::vector<std::string> queries{"graça", "ressur", "\"filho do homem\"", "pastor ovelha",
                                       bench::vocabulary()[4000], "Senhor"};

struct Corpus {
    bench::ScratchFolder folder{"orvessa-bench-search"};
    fs::path index_file = folder.path() / "search.sqlite";
    std::unique_ptr<app::search::SearchIndex> index;

    Corpus()
    {
        const fs::path bible = folder.path() / "NVI.sqlite";
        bench::generate_bible(bible);
        auto opened = app::search::SearchIndex::open(index_file);
        if (!opened)
            throw std::runtime_error(opened.error());
        index = std::make_unique<app::search::SearchIndex>(std::move(*opened));
        if (auto indexed = index->index_bible(bible); !indexed)
            throw std::runtime_error(indexed.error());
        bench::WordStream words(7);
        for (int book = 1; book <= 100; ++book)
            for (int lesson = 1; lesson <= 14; ++lesson)
                if (auto put = index->index_lesson(book, lesson, words.sentence(4), bench::generated_days(words)); !put)
                    throw std::runtime_error(put.error());
    }
};

Corpus& corpus()
{
    static Corpus shared;
    return shared;
}

// The index's own statements, written out again for the C API: for each group the start of the
// ranked window, then the ranked rows.
const char* const direct_statements[] = {
    "SELECT rowid FROM lesson_text WHERE lesson_text MATCH ?1 ORDER BY rowid DESC LIMIT 1 OFFSET 499",
    "SELECT e.book, e.lesson, e.day, l.title, e.title, snippet(lesson_text, -1, char(1), char(2), '…', 16)"
    " FROM lesson_text JOIN lesson_entry e ON e.id = lesson_text.rowid"
    " LEFT JOIN lesson l ON l.book = e.book AND l.lesson = e.lesson"
    " WHERE lesson_text MATCH ?1 AND lesson_text.rowid >= ?3 ORDER BY lesson_text.rank LIMIT ?2",
    "SELECT rowid FROM verse_text WHERE verse_text MATCH ?1 ORDER BY rowid DESC LIMIT 1 OFFSET 499",
    "SELECT v.book, b.name, v.chapter, v.verse, snippet(verse_text, 0, char(1), char(2), '…', 16)"
    " FROM verse_text v LEFT JOIN bible_book b ON b.id = v.book"
    " WHERE verse_text MATCH ?1 AND v.rowid >= ?3 ORDER BY v.rank LIMIT ?2",
    "SELECT rowid FROM note_text WHERE note_text MATCH ?1 ORDER BY rowid DESC LIMIT 1 OFFSET 499",
    "SELECT e.note, e.target, snippet(note_text, 0, char(1), char(2), '…', 16)"
    " FROM note_text JOIN note_entry e ON e.id = note_text.rowid"
    " WHERE note_text MATCH ?1 AND note_text.rowid >= ?3 ORDER BY note_text.rank LIMIT ?2",
};

class Direct {
public:
    explicit Direct(const fs::path& file)
    {
        bench::sqlite_check(sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr), m_db, "open");
        for (const char* sql : direct_statements) {
            sqlite3_stmt* statement = nullptr;
            bench::sqlite_check(sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr), m_db,
                                "prepare");
            m_statements.push_back(statement);
        }
    }
    ~Direct()
    {
        for (sqlite3_stmt* statement : m_statements)
            sqlite3_finalize(statement);
        sqlite3_close(m_db);
    }
    std::size_t run(const std::string& match)
    {
        std::size_t rows = 0;
        for (std::size_t n = 0; n < m_statements.size(); n += 2) {
            sqlite3_stmt* window = m_statements[n];
            sqlite3_stmt* ranked = m_statements[n + 1];
            sqlite3_bind_text(window, 1, match.data(), static_cast<int>(match.size()), SQLITE_STATIC);
            const sqlite3_int64 first =
                sqlite3_step(window) == SQLITE_ROW ? sqlite3_column_int64(window, 0) : INT64_MIN;
            sqlite3_reset(window);
            sqlite3_bind_text(ranked, 1, match.data(), static_cast<int>(match.size()), SQLITE_STATIC);
            sqlite3_bind_int(ranked, 2, 50);
            sqlite3_bind_int64(ranked, 3, first);
            while (sqlite3_step(ranked) == SQLITE_ROW) {
                for (int column = 0; column < sqlite3_column_count(ranked); ++column)
                    rows += static_cast<std::size_t>(sqlite3_column_bytes(ranked, column));
                ++rows;
            }
            sqlite3_reset(ranked);
        }
        return rows;
    }

private:
    sqlite3* m_db = nullptr;
    std::vector<sqlite3_stmt*> m_statements;
};

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[samples.size() / 2];
}

double ms_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_Search(benchmark::State& state)
{
    Corpus& shared = corpus();
    Direct direct(shared.index_file);
    const std::string& typed = queries[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(typed);
    std::vector<double> ours, theirs;
    std::size_t hits = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto results = shared.index->query(typed);
        ours.push_back(ms_since(start));
        if (!results) {
            state.SkipWithError(results.error().c_str());
            return;
        }
        hits = results->lessons.size() + results->bible.size();
        // Making the match text counts in the query's cost, and not in the baseline's.
        const std::string match = app::search::full_text_query(typed);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(direct.run(match));
        theirs.push_back(ms_since(start));
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["median_ms"] = median(ours);
    state.counters["direct_median_ms"] = median(theirs);
    state.counters["ratio"] = median(ours) / median(theirs);
}
BENCHMARK(BM_Search)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
