// The books query (publication time after 2000-01-01, newest first, 17 documents) through the
// PostgreSQL document store, against the same query written by hand on libpq over a plain indexed
// table holding the same books, on a throwaway server of its own (tests/support/pg_server.sh).
// Both run in the same benchmark; "ratio" is store time / hand-written time.
#include "platform/docstore/postgres/pg_documents.h"
#include "support/pg_server.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace docs = orv::platform::docs;

constexpr std::int64_t jan_2000 = 946684800;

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

void check(PGconn* conn, PGresult* result)
{
    const auto status = PQresultStatus(result);
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    std::string why = ok ? "" : PQresultErrorMessage(result);
    PQclear(result);
    if (!ok)
        throw std::runtime_error(why + PQerrorMessage(conn));
}

// The baseline: one plain table and an index on the publication time, queried on libpq itself
// with a prepared statement, so the ratio shows all that the document layer costs.
class HandWritten {
public:
    HandWritten(const std::string& location, const std::vector<Book>& books) : m_conn(PQconnectdb(location.c_str()))
    {
        if (PQstatus(m_conn) != CONNECTION_OK)
            throw std::runtime_error(PQerrorMessage(m_conn));
        check(m_conn, PQexec(m_conn, "CREATE TABLE books(id TEXT PRIMARY KEY, id_livro BIGINT, titulo TEXT, "
                                     "trimestre TEXT, categoria TEXT, link_img_capa TEXT, data_para_publicar BIGINT);"
                                     "CREATE INDEX books_published ON books(data_para_publicar)"));
        check(m_conn, PQexec(m_conn, "BEGIN"));
        check(m_conn, PQprepare(m_conn, "insert", "INSERT INTO books VALUES($1, $2, $3, $4, $5, $6, $7)", 0, nullptr));
        for (const auto& b : books) {
            const std::string id_livro = std::to_string(b.id_livro), published = std::to_string(b.published);
            const char* values[] = {b.id.c_str(),        id_livro.c_str(),  b.titulo.c_str(), b.trimestre.c_str(),
                                    b.categoria.c_str(), b.link.c_str(),    published.c_str()};
            check(m_conn, PQexecPrepared(m_conn, "insert", 7, values, nullptr, nullptr, 0));
        }
        check(m_conn, PQexec(m_conn, "COMMIT"));
        check(m_conn, PQexec(m_conn, "ANALYZE books"));
        check(m_conn, PQprepare(m_conn, "books",
                                "SELECT id, id_livro, titulo, trimestre, categoria, link_img_capa, data_para_publicar "
                                "FROM books WHERE data_para_publicar > $1 ORDER BY data_para_publicar DESC LIMIT 17",
                                0, nullptr));
    }
    ~HandWritten() { PQfinish(m_conn); }
    HandWritten(const HandWritten&) = delete;
    HandWritten& operator=(const HandWritten&) = delete;

    // Reads the rows into owned values, as the store does, so both sides do the same work.
    std::vector<Book> run()
    {
        const std::string bound = std::to_string(jan_2000);
        const char* values[] = {bound.c_str()};
        PGresult* result = PQexecPrepared(m_conn, "books", 1, values, nullptr, nullptr, 0);
        std::vector<Book> out;
        for (int i = 0; i < PQntuples(result); ++i) {
            auto text = [&](int c) { return std::string(PQgetvalue(result, i, c)); };
            out.push_back({text(0), std::stoll(text(1)), text(2), text(3), text(4), text(5), std::stoll(text(6))});
        }
        PQclear(result);
        return out;
    }

private:
    PGconn* m_conn;
};

void BM_BooksQueryOnPostgres(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const auto books = make_books(count);
    orv::test::PgServer server;
    orv::test::PgDatabase database(server.admin_location());
    HandWritten baseline(database.location(), books);
    auto store = docs::PgDocuments::open(database.location());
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
        if (writes.size() == 5000 || b.id_livro == count) {
            if (auto status = (*store)->write_all(writes); !status) {
                state.SkipWithError(status.error().c_str());
                return;
            }
            writes.clear();
        }
    }
    // Both tables are vacuumed and analysed, as the server's autovacuum does soon after a load.
    orv::test::admin_exec(database.location(), "VACUUM ANALYZE");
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

// One document read by its path (the reader's lesson text), through the store, against the same
// statement on the same tables prepared once by name on libpq, as the store did before its
// statements became unnamed (which a pooler in transaction mode passes). "unnamed_us" is the same
// statement sent unnamed on libpq, which shows what parsing and planning it at each read cost.
void BM_DocumentReadOnPostgres(benchmark::State& state)
{
    orv::test::PgServer server;
    orv::test::PgDatabase database(server.admin_location());
    auto store = docs::PgDocuments::open(database.location());
    if (!store) {
        state.SkipWithError(store.error().c_str());
        return;
    }
    const auto lessons = docs::collection("orvessa").doc("livro1").collection("licoes");
    for (int n = 1; n <= 1000; ++n) {
        if (auto status = (*store)->write(lessons.doc("licao" + std::to_string(n)),
                                          {{"titulo", "Lição " + std::to_string(n)}, {"texto", std::string(2000, 'x')}},
                                          docs::SetMode::Overwrite);
            !status) {
            state.SkipWithError(status.error().c_str());
            return;
        }
    }
    orv::test::admin_exec(database.location(), "VACUUM ANALYZE");
    PGconn* conn = PQconnectdb(database.location().c_str());
    check(conn, PQprepare(conn, "read", "SELECT body FROM orvessa_documents WHERE collection = $1 AND id = $2", 0,
                          nullptr));
    const std::string collection = lessons.text();

    using clock = std::chrono::steady_clock;
    clock::duration store_time{}, baseline_time{}, unnamed_time{};
    int n = 0;
    for (auto _ : state) {
        const std::string id = "licao" + std::to_string(n++ % 1000 + 1);
        const auto t0 = clock::now();
        auto read = (*store)->read(lessons.doc(id));
        const auto t1 = clock::now();
        const char* values[] = {collection.c_str(), id.c_str()};
        PGresult* plain = PQexecPrepared(conn, "read", 2, values, nullptr, nullptr, 1);
        const bool found = PQntuples(plain) == 1;
        PQclear(plain);
        const auto t2 = clock::now();
        PGresult* unnamed = PQexecParams(conn, "SELECT body FROM orvessa_documents WHERE collection = $1 AND id = $2",
                                         2, nullptr, values, nullptr, nullptr, 1);
        PQclear(unnamed);
        const auto t3 = clock::now();
        if (!read || !read->exists || !found) {
            state.SkipWithError("the two reads disagree");
            break;
        }
        store_time += t1 - t0;
        baseline_time += t2 - t1;
        unnamed_time += t3 - t2;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    PQfinish(conn);
    const double iterations = static_cast<double>(state.iterations());
    state.counters["store_us"] = std::chrono::duration<double, std::micro>(store_time).count() / iterations;
    state.counters["prepared_us"] = std::chrono::duration<double, std::micro>(baseline_time).count() / iterations;
    // The same statement sent unnamed on libpq: what parsing and planning alone cost.
    state.counters["unnamed_us"] = std::chrono::duration<double, std::micro>(unnamed_time).count() / iterations;
    state.counters["ratio"] = static_cast<double>(store_time.count()) / static_cast<double>(baseline_time.count());
}

BENCHMARK(BM_DocumentReadOnPostgres)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_BooksQueryOnPostgres)->Arg(10'000)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
