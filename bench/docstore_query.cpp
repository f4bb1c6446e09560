// The books query (publication time after 2000-01-01, newest first, 17 documents) through the
// document store, against the same query written by hand over a plain indexed table holding
// the same books. Both run in the same benchmark; "ratio" is store time / hand-written time, and
// "first_query_ms" the first query through the store, which indexes the field it orders by.
#include "platform/docstore/sqlite/sqlite_documents.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace docs = orv::platform::docs;

constexpr std::int64_t jan_2000 = 946684800;

std::filesystem::path make_temp_folder()
{
    std::random_device rd;
    auto path = std::filesystem::temp_directory_path() / ("orvessa-bench-" + std::to_string(rd()));
    std::filesystem::create_directories(path);
    return path;
}

struct Book {
    std::string id;
    std::int64_t id_livro;
    std::string titulo, trimestre, categoria, link;
    std::int64_t published;
};

// Books spread over 1990 to 2030, so about three quarters pass the filter.
std::vector<Book> make_books(int count)
{
    std::mt19937_64 random(42);
    std::uniform_int_distribution<std::int64_t> when(631152000, 1893456000);
    std::vector<Book> books;
    for (int n = 1; n <= count; ++n) {
        books.push_back({"livro" + std::to_string(n), n, "Livro " + std::to_string(n), "Abril, Maio, Junho 2020",
                         "Adultos", "http://127.0.0.1:8080/capas/livro" + std::to_string(n) + ".jpg", when(random)});
    }
    return books;
}

void check(int rc, sqlite3* db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

// The baseline: one plain table and an index on the publication time, queried on the SQLite C API
// itself, so the ratio shows all that the document layer and its wrapper cost.
class HandWritten {
public:
    HandWritten(const std::filesystem::path& file, const std::vector<Book>& books)
    {
        check(sqlite3_open(file.c_str(), &m_db), m_db);
        check(sqlite3_exec(m_db,
                           "PRAGMA journal_mode=WAL; CREATE TABLE books(id TEXT PRIMARY KEY, id_livro INTEGER, "
                           "titulo TEXT, trimestre TEXT, categoria TEXT, link_img_capa TEXT, "
                           "data_para_publicar INTEGER); CREATE INDEX books_published ON books(data_para_publicar);",
                           nullptr, nullptr, nullptr),
              m_db);
        check(sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr), m_db);
        sqlite3_stmt* insert = nullptr;
        check(sqlite3_prepare_v2(m_db, "INSERT INTO books VALUES(?,?,?,?,?,?,?)", -1, &insert, nullptr), m_db);
        for (const auto& b : books) {
            sqlite3_bind_text(insert, 1, b.id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 2, b.id_livro);
            sqlite3_bind_text(insert, 3, b.titulo.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 4, b.trimestre.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 5, b.categoria.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 6, b.link.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 7, b.published);
            check(sqlite3_step(insert), m_db);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        check(sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr), m_db);
        check(sqlite3_prepare_v2(m_db,
                                 "SELECT id, id_livro, titulo, trimestre, categoria, link_img_capa, data_para_publicar "
                                 "FROM books WHERE data_para_publicar > ?1 ORDER BY data_para_publicar DESC LIMIT 17",
                                 -1, &m_query, nullptr),
              m_db);
    }
    ~HandWritten()
    {
        sqlite3_finalize(m_query);
        sqlite3_close(m_db);
    }
    HandWritten(const HandWritten&) = delete;
    HandWritten& operator=(const HandWritten&) = delete;

    // Reads the rows into owned values, as the store does, so both sides do the same work.
    std::vector<Book> run()
    {
        std::vector<Book> out;
        sqlite3_bind_int64(m_query, 1, jan_2000);
        while (sqlite3_step(m_query) == SQLITE_ROW) {
            auto text = [&](int c) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(m_query, c))); };
            out.push_back({text(0), sqlite3_column_int64(m_query, 1), text(2), text(3), text(4), text(5),
                           sqlite3_column_int64(m_query, 6)});
        }
        sqlite3_reset(m_query);
        return out;
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_query = nullptr;
};

void BM_BooksQuery(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const auto folder = make_temp_folder();
    const auto books = make_books(count);
    {
        HandWritten baseline(folder / "plain.sqlite", books);
        auto store = docs::SqliteDocuments::open(folder / "docstore.sqlite");
        if (!store) {
            state.SkipWithError(store.error().c_str());
            return;
        }
        const auto orvessa = docs::collection("orvessa");
        std::vector<docs::DocumentWrite> writes;
        for (const auto& b : books) {
            writes.push_back({orvessa.doc(b.id),
                              {{"id_livro", b.id_livro},
                               {"titulo", b.titulo},
                               {"trimestre", b.trimestre},
                               {"categoria", b.categoria},
                               {"link_img_capa", b.link},
                               {"data_para_publicar", docs::Timestamp{b.published, 0}}},
                              docs::SetMode::Overwrite});
        }
        if (auto status = (*store)->write_all(writes); !status) {
            state.SkipWithError(status.error().c_str());
            return;
        }
        const auto query = docs::Query(orvessa)
                               .where_greater_than("data_para_publicar", docs::Timestamp{jan_2000, 0})
                               .order_by("data_para_publicar", docs::Direction::Descending)
                               .limit_to(17);

        using clock = std::chrono::steady_clock;
        // The store indexes a field on the first query that orders by it, reading the whole
        // collection once; that query is timed on its own, and the loop measures the ones after.
        const auto first_start = clock::now();
        if (auto first = (*store)->run(query); !first || first->size() != 17) {
            state.SkipWithError("the first query failed");
            return;
        }
        const auto first_time = clock::now() - first_start;
        clock::duration store_time{}, baseline_time{};
        for (auto _ : state) {
            const auto t0 = clock::now();
            auto result = (*store)->run(query);
            const auto t1 = clock::now();
            auto plain = baseline.run();
            const auto t2 = clock::now();
            benchmark::DoNotOptimize(result);
            benchmark::DoNotOptimize(plain);
            if (!result || result->size() != 17 || plain.size() != 17 || result->documents[0].id != plain[0].id) {
                state.SkipWithError("the two queries disagree");
                break;
            }
            store_time += t1 - t0;
            baseline_time += t2 - t1;
            state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        }
        const double iterations = static_cast<double>(state.iterations());
        state.counters["store_us"] = std::chrono::duration<double, std::micro>(store_time).count() / iterations;
        state.counters["handwritten_us"] = std::chrono::duration<double, std::micro>(baseline_time).count() / iterations;
        state.counters["ratio"] = static_cast<double>(store_time.count()) / static_cast<double>(baseline_time.count());
        state.counters["first_query_ms"] = std::chrono::duration<double, std::milli>(first_time).count();
    }
    std::filesystem::remove_all(folder);
}

BENCHMARK(BM_BooksQuery)->Arg(10'000)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
