// The books query (publication time after 2000-01-01, newest first, 17 documents) through the
// document store, against the same query written by hand over a plain indexed table holding
// the same books. Both run in the same benchmark; "ratio" is store time / hand-written time.
#include "platform/docstore/sqlite_documents.h"
#include "platform/sqlite/database.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace docs = orv::platform::docs;
namespace sqlite = orv::platform::sqlite;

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

template <class T>
T checked(orv::Result<T> result)
{
    if (!result)
        throw std::runtime_error(result.error());
    return std::move(result).value();
}

void checked(orv::Status status)
{
    if (!status)
        throw std::runtime_error(status.error());
}

// The baseline: one plain table and an index on the publication time, queried through the same
// thin SQLite wrapper the store uses, so the ratio shows what the document layer costs.
class HandWritten {
public:
    HandWritten(const std::filesystem::path& file, const std::vector<Book>& books)
        : m_db(checked(sqlite::Database::open(file, sqlite::OpenMode::ReadWriteCreate)))
    {
        checked(m_db.exec("PRAGMA journal_mode=WAL; CREATE TABLE books(id TEXT PRIMARY KEY, id_livro INTEGER, "
                          "titulo TEXT, trimestre TEXT, categoria TEXT, link_img_capa TEXT, "
                          "data_para_publicar INTEGER); CREATE INDEX books_published ON books(data_para_publicar);"));
        {
            auto transaction = checked(sqlite::Transaction::begin(m_db));
            auto insert = checked(m_db.prepare("INSERT INTO books VALUES(?,?,?,?,?,?,?)"));
            for (const auto& b : books) {
                sqlite::Use use(insert);
                checked(use->bind(1, std::string_view(b.id)));
                checked(use->bind(2, b.id_livro));
                checked(use->bind(3, std::string_view(b.titulo)));
                checked(use->bind(4, std::string_view(b.trimestre)));
                checked(use->bind(5, std::string_view(b.categoria)));
                checked(use->bind(6, std::string_view(b.link)));
                checked(use->bind(7, b.published));
                checked(use->run());
            }
            checked(transaction.commit());
        }
        m_query = checked(m_db.prepare(
            "SELECT id, id_livro, titulo, trimestre, categoria, link_img_capa, data_para_publicar "
            "FROM books WHERE data_para_publicar > ?1 ORDER BY data_para_publicar DESC LIMIT 17",
            sqlite::Database::Reuse::Kept));
    }

    // Reads the rows into owned values, as the store does, so both sides do the same work.
    std::vector<Book> run()
    {
        std::vector<Book> out;
        sqlite::Use use(m_query);
        (void)use->bind(1, jan_2000);
        while (checked(use->step())) {
            auto text = [&](int c) { return std::string(use->text(c)); };
            out.push_back({text(0), use->integer(1), text(2), text(3), text(4), text(5), use->integer(6)});
        }
        return out;
    }

private:
    sqlite::Database m_db;
    sqlite::Statement m_query;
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
    }
    std::filesystem::remove_all(folder);
}

BENCHMARK(BM_BooksQuery)->Arg(10'000)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
