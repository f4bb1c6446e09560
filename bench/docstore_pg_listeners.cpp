// Writes to a collection nobody watches while 200 stores listen on other collections, through the
// PostgreSQL document store on a throwaway server of its own (tests/support/pg_server.sh).
//
// BM_WritesBesideListeningStores: one writer commits documents one at a time (each its own
// transaction, as the editors' tool does); first with no store listening (the baseline, measured
// before and after), then with 200 stores in this process each listening on a collection of its
// own. "ratio" is the writes per second beside the listening stores over the writes per second
// without them (higher is faster; the goal is near 1). Beside it, "shared_ratio" is the same with
// 200 bare sessions LISTENing on the channel that every commit notifies for earlier builds while a
// database keeps it, which they hear at each commit (what every listening store did before the
// channels of their own), and "sessions" the server sessions the 200 stores hold.
#include "engine/main_thread.h"
#include "platform/docstore/postgres/pg_change_payload.h"
#include "platform/docstore/postgres/pg_document_store.h"
#include "platform/docstore/postgres/pg_documents.h"
#include "support/drain.h"
#include "support/pg_server.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace docs = orv::platform::docs;
using clock_type = std::chrono::steady_clock;

constexpr int listening_stores = 200;
constexpr int writes_per_round = 1500;

// Writes per second of one round of single-document commits.
double write_rate(docs::PgDocuments& writer, int round)
{
    const auto written = docs::collection("escritos");
    const auto start = clock_type::now();
    for (int n = 0; n < writes_per_round; ++n) {
        const docs::Map fields{{"n", n}, {"round", round}, {"titulo", "Lição " + std::to_string(n)}};
        if (auto status = writer.write(written.doc("e" + std::to_string(n)), fields, docs::SetMode::Overwrite); !status)
            throw std::runtime_error(status.error());
    }
    return writes_per_round / std::chrono::duration<double>(clock_type::now() - start).count();
}

int sessions_on(const std::string& admin, const std::string& name)
{
    PGconn* conn = PQconnectdb(admin.c_str());
    PGresult* result =
        PQexec(conn, ("SELECT count(*) FROM pg_stat_activity WHERE datname = '" + name + "'").c_str());
    const int count = PQresultStatus(result) == PGRES_TUPLES_OK ? std::stoi(PQgetvalue(result, 0, 0)) : -1;
    PQclear(result);
    PQfinish(conn);
    return count;
}

// Bare sessions listening on the shared channel, each reading what it hears on a thread, as a
// listening store of an earlier build did.
class SharedChannelListeners {
public:
    SharedChannelListeners(const std::string& location, int count)
    {
        for (int i = 0; i < count; ++i) {
            PGconn* conn = PQconnectdb(location.c_str());
            if (PQstatus(conn) != CONNECTION_OK)
                throw std::runtime_error(PQerrorMessage(conn));
            PQclear(PQexec(conn, (std::string("LISTEN ") + docs::pg::shared_channel).c_str()));
            m_conns.push_back(conn);
        }
        m_thread = std::thread([this] {
            std::vector<pollfd> fds;
            for (PGconn* conn : m_conns)
                fds.push_back({PQsocket(conn), POLLIN, 0});
            while (!m_stopping) {
                if (poll(fds.data(), fds.size(), 50) <= 0)
                    continue;
                for (std::size_t i = 0; i < fds.size(); ++i) {
                    if (!(fds[i].revents & POLLIN))
                        continue;
                    PQconsumeInput(m_conns[i]);
                    while (PGnotify* note = PQnotifies(m_conns[i])) {
                        ++m_heard;
                        PQfreemem(note);
                    }
                }
            }
        });
    }
    ~SharedChannelListeners()
    {
        m_stopping = true;
        m_thread.join();
        for (PGconn* conn : m_conns)
            PQfinish(conn);
    }
    SharedChannelListeners(const SharedChannelListeners&) = delete;
    SharedChannelListeners& operator=(const SharedChannelListeners&) = delete;
    long heard() const { return m_heard; }

private:
    std::vector<PGconn*> m_conns;
    std::atomic<bool> m_stopping{false};
    std::atomic<long> m_heard{0};
    std::thread m_thread;
};

void BM_WritesBesideListeningStores(benchmark::State& state)
{
    orv::test::PgServer server({"max_connections=700"});
    orv::test::PgDatabase database(server.admin_location());
    auto writer = docs::PgDocuments::open(database.location());
    if (!writer) {
        state.SkipWithError(writer.error().c_str());
        return;
    }
    // The first round only warms the server and the tables.
    (void)write_rate(**writer, 0);

    double alone = 0, beside = 0, shared = 0;
    int sessions = 0;
    int rounds = 0;
    for (auto _ : state) {
        ++rounds;
        const double before = write_rate(**writer, rounds);
        {
            orv::engine::MainThreadQueue queue;
            std::vector<std::unique_ptr<docs::PgDocumentStore>> stores;
            std::vector<orv::platform::docs::ListenerRegistration> registrations;
            int answered = 0;
            for (int i = 0; i < listening_stores; ++i) {
                auto store = docs::PgDocumentStore::open(database.location(), queue);
                if (!store) {
                    state.SkipWithError(store.error().c_str());
                    return;
                }
                registrations.push_back((*store)->listen(docs::Query(docs::collection("outros" + std::to_string(i))),
                                                         [&](const auto&) { ++answered; }));
                stores.push_back(std::move(*store));
            }
            if (!orv::test::drain_until(queue, [&] { return answered == listening_stores; })) {
                state.SkipWithError("the listening stores did not answer");
                return;
            }
            sessions = sessions_on(server.admin_location(), database.name()) - 1;
            beside += write_rate(**writer, rounds);
            queue.drain();
        }
        {
            // As in a database that held documents before the channels were kept: the shared
            // channel is notified at each commit, and every listener hears it.
            orv::test::admin_exec(database.location(), std::string("INSERT INTO orvessa_watchers VALUES('") +
                                                           docs::pg::shared_channel + "', 0)");
            SharedChannelListeners listeners(database.location(), listening_stores);
            shared += write_rate(**writer, rounds);
            orv::test::admin_exec(database.location(), "DELETE FROM orvessa_watchers WHERE pid = 0");
        }
        const double after = write_rate(**writer, rounds);
        alone += (before + after) / 2;
    }
    state.counters["writes_per_s_alone"] = alone / rounds;
    state.counters["writes_per_s_beside"] = beside / rounds;
    state.counters["writes_per_s_shared"] = shared / rounds;
    state.counters["ratio"] = beside / alone;
    state.counters["shared_ratio"] = shared / alone;
    state.counters["sessions"] = sessions;
}

BENCHMARK(BM_WritesBesideListeningStores)->Iterations(2)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
