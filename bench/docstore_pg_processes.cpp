// The PostgreSQL document store with many processes at once, on a throwaway server of its own
// (tests/support/pg_server.sh). Each process is this program started again in a role of its own.
//
// BM_CommitToListeners: 50 listening processes on one collection; this process commits a
// probe document holding the time it starts the write, and each listener's callback reports how
// long that took to reach it on its main thread. The baseline, in the same run, is the same fan-out
// on bare libpq: 50 processes LISTENing on a channel that this process NOTIFYs. Goals: median
// <= 16.7 ms and p99 <= 50 ms; "ratio" is the store's median over the bare one's.
//
// BM_EightWriters: 8 processes write books through the store at once, each set() a
// transaction of its own; beside them, 8 processes INSERT the same rows into a plain table with
// the same one index. "ratio" is the store's documents per second over the plain rows per second.
#include "engine/main_thread.h"
#include "platform/docstore/document_store.h"
#include "support/pg_server.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace docs = orv::platform::docs;
using clock_type = std::chrono::steady_clock;

// These counts are shared by the parent and the children, which are the same program: 50 listeners
// that each hear 40 probes give up to 2000 samples, and 8 writers with 400 writes each give 3200
// documents.
constexpr int listener_processes = 50;
constexpr int probes = 40;
constexpr int writer_processes = 8;
constexpr int writes_per_process = 400;

// Stamps taken in one process are subtracted from stamps taken in another. That works because the
// steady clock on Linux counts from one origin for the whole machine, so sender and receiver must
// run on the same host.
std::int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now().time_since_epoch()).count();
}

// A child process in one of the roles below, whose stdout comes back through a pipe.
struct Child {
    // Both stay -1 until start() has a pipe and a process to put here.
    pid_t pid = -1;
    int out = -1;
    // Collects what the child has printed since it started. Nothing is removed, so wait_for() and
    // numbers() can both search the same text.
    std::string printed;

    // Runs this executable again with `args` after the program name; main() picks the role from
    // them. The caller owns the result and ends it with finish(), which reaps the process and
    // closes the pipe.
    static Child start(const std::vector<std::string>& args)
    {
        Child child;
        std::vector<std::string> words{"/proc/self/exe"};
        words.insert(words.end(), args.begin(), args.end());
        // posix_spawn wants a null-terminated array of mutable char pointers. They point into
        // `words`, which therefore must be complete before this loop and stay unchanged until the
        // spawn.
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        int fds[2];
        if (pipe(fds) != 0)
            return child;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The actions run in the child in this order: the pipe's write end becomes stdout first,
        // and then both original descriptors can go.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        if (posix_spawn(&child.pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ) != 0)
            child.pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent's copy of the write end is closed at once. Kept open, it would be inherited
        // by the children started later, and read() would not report end of file when this child
        // exits.
        close(fds[1]);
        child.out = fds[0];
        return child;
    }

    // Appends at most one buffer of output to `printed`. False means nothing came within the
    // timeout, or the child closed its end (read returns 0), or an error.
    bool read_some(int timeout_ms)
    {
        pollfd p{out, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = read(out, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        printed.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    // Searches all the text so far on each pass, so a word split between two reads is still found.
    // A child that dies early ends the wait at once, because read_some() then returns false at end
    // of file instead of running out the time.
    bool wait_for(const std::string& text, int timeout_ms)
    {
        const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
        while (printed.find(text) == std::string::npos) {
            // The time left is worked out again for each read, so many small reads together still
            // keep to the one deadline.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
            if (left <= 0 || !read_some(static_cast<int>(left)))
                return false;
        }
        return true;
    }

    // Waits for the exit first and reads the rest afterwards, so a role's output has to fit in the
    // pipe's buffer; 40 short latency lines are far below it. The exit status is not examined:
    // callers notice a failed child by the lines it did not print.
    void finish()
    {
        int status = 0;
        waitpid(pid, &status, 0);
        while (read_some(0)) {
        }
        close(out);
    }

    // The numbers printed after `tag` on lines of their own.
    std::vector<std::int64_t> numbers(const std::string& tag) const
    {
        std::vector<std::int64_t> out_numbers;
        // stoll stops at the newline, so taking the rest of the text from the tag on is enough.
        // With "latency 120\nlatency 95\n" and the tag "latency " the result is 120, 95.
        for (std::size_t at = printed.find(tag); at != std::string::npos; at = printed.find(tag, at + 1))
            out_numbers.push_back(std::stoll(printed.substr(at + tag.size())));
        return out_numbers;
    }
};

// Takes the samples by value because it sorts them. The index is p times the count, cut to a whole
// number: the median of 2000 samples is element 1000 counted from zero. An empty set gives 0.
double percentile_ms(std::vector<std::int64_t> ns, double p)
{
    if (ns.empty())
        return 0;
    std::sort(ns.begin(), ns.end());
    // The limit matters for p = 1, where 2000 samples would give index 2000, one past the end.
    const auto index = std::min(ns.size() - 1, static_cast<std::size_t>(p * static_cast<double>(ns.size())));
    return static_cast<double>(ns[index]) / 1e6;
}

// --- the roles -----------------------------------------------------------------------------

// Listens to collection "latency" and prints "latency NS" for each probe it hears.
int store_listener(const std::string& location)
{
    orv::engine::MainThreadQueue queue;
    auto store = docs::open_document_store(location, queue);
    if (!store)
        return 1;
    int heard = 0;
    bool ready = false;
    auto registration = (*store)->listen(docs::Query(docs::collection("latency")), [&](orv::Result<docs::QuerySnapshot> r) {
        // The arrival is stamped before any printing, so the cost of the output stays out of the
        // latency.
        const std::int64_t arrived = now_ns();
        // The first call is taken as the answer to listen() itself and tells the parent that
        // probes may begin. It is not counted in `heard`; later calls count when they carry a
        // document.
        if (!ready) {
            ready = true;
            std::printf("ready\n");
        } else if (r && !r->empty()) {
            // The probe's "sent" field is the parent's now_ns() from before its write, so the
            // difference covers the write, the commit and the delivery. A field that is not an
            // integer prints -1.
            const auto* sent = r->documents[0].fields.at("sent").as_integer();
            std::printf("latency %lld\n", static_cast<long long>(sent ? arrived - *sent : -1));
            ++heard;
        }
        // stdout is a pipe here and so fully buffered; without the flush the parent would not see
        // "ready" until the process ended.
        std::fflush(stdout);
    });
    // The loop ends by itself after 40 probes. The deadline ends it when fewer arrive, and the 100
    // ms limit on each wait lets it be checked.
    const auto deadline = clock_type::now() + std::chrono::seconds(120);
    while (heard < probes && clock_type::now() < deadline) {
        queue.wait_for_work(std::chrono::milliseconds(100));
        queue.drain();
    }
    return 0;
}

// The same on bare libpq: LISTEN, and the payload is the time the NOTIFY was sent.
int raw_listener(const std::string& location)
{
    PGconn* conn = PQconnectdb(location.c_str());
    if (PQstatus(conn) != CONNECTION_OK)
        return 1;
    // LISTEN has to finish before "ready" is printed, since a session does not receive
    // notifications sent before it listened.
    PQclear(PQexec(conn, "LISTEN bench_raw"));
    std::printf("ready\n");
    std::fflush(stdout);
    int heard = 0;
    const auto deadline = clock_type::now() + std::chrono::seconds(120);
    while (heard < probes && clock_type::now() < deadline) {
        pollfd p{PQsocket(conn), POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        PQconsumeInput(conn);
        // PQnotifies hands out what PQconsumeInput has already read, without touching the socket.
        // One read may bring several notifications, hence the loop, and each has to be freed.
        while (PGnotify* note = PQnotifies(conn)) {
            std::printf("latency %lld\n", static_cast<long long>(now_ns() - std::stoll(note->extra)));
            PQfreemem(note);
            ++heard;
        }
        std::fflush(stdout);
    }
    PQfinish(conn);
    return 0;
}

// Writes `writes_per_process` books through the store; prints "start NS" and "end NS".
int store_writer(const std::string& location, const std::string& name)
{
    orv::engine::MainThreadQueue queue;
    auto store = docs::open_document_store(location, queue);
    if (!store)
        return 1;
    // The stamp comes after the store is open, so connecting is not part of the measured time. No
    // flush is needed, because the parent reads these lines after the process has exited.
    std::printf("start %lld\n", static_cast<long long>(now_ns()));
    for (int n = 1; n <= writes_per_process; ++n) {
        // The process name keeps the ids apart: "p0_1" and "p1_1" are different documents, so the
        // writers do not overwrite each other.
        const std::string id = name + "_" + std::to_string(n);
        auto status = (*store)->set_now(docs::collection("writers").doc(id),
                                        {{"id_livro", n},
                                         {"titulo", "Livro " + id},
                                         {"categoria", "Adultos"},
                                         {"data_para_publicar", docs::Timestamp{946684800 + n, 0}}},
                                        docs::SetMode::Overwrite);
        // Leaving here skips the "end" line, which rate() takes as a failed writer.
        if (!status)
            return 1;
    }
    std::printf("end %lld\n", static_cast<long long>(now_ns()));
    return 0;
}

// Mirrors store_writer() row for row. There is no BEGIN, so each INSERT commits on its own, as
// each set does on the other side.
int plain_inserter(const std::string& location, const std::string& name)
{
    PGconn* conn = PQconnectdb(location.c_str());
    if (PQstatus(conn) != CONNECTION_OK)
        return 1;
    PQclear(PQprepare(conn, "insert", "INSERT INTO plain_books VALUES($1, $2, $3, $4, $5)", 0, nullptr));
    std::printf("start %lld\n", static_cast<long long>(now_ns()));
    for (int n = 1; n <= writes_per_process; ++n) {
        // These strings are named so that they outlive the call: `values` holds pointers into
        // them.
        const std::string id = name + "_" + std::to_string(n), number = std::to_string(n), titulo = "Livro " + id,
                          published = std::to_string(946684800 + n);
        const char* values[] = {id.c_str(), number.c_str(), titulo.c_str(), "Adultos", published.c_str()};
        PGresult* result = PQexecPrepared(conn, "insert", 5, values, nullptr, nullptr, 0);
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        PQclear(result);
        if (!ok)
            return 1;
    }
    std::printf("end %lld\n", static_cast<long long>(now_ns()));
    PQfinish(conn);
    return 0;
}

// --- the benchmarks ------------------------------------------------------------------------

std::vector<std::int64_t> fan_out(const std::string& role, const std::string& location,
                                  const std::function<void(int)>& send)
{
    std::vector<Child> children;
    for (int i = 0; i < listener_processes; ++i)
        children.push_back(Child::start({role, location}));
    // All 50 listeners must be ready before the first probe. One that missed a probe would not
    // reach its count and would hold up finish() until its deadline.
    for (auto& child : children) {
        if (!child.wait_for("ready\n", 60000))
            throw std::runtime_error("a listener did not start");
    }
    for (int i = 0; i < probes; ++i) {
        send(i);
        // The pause spaces the probes out, so that one has time to reach the listeners before the
        // next is sent. Sending 40 of them takes at least 2.4 seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    std::vector<std::int64_t> samples;
    for (auto& child : children) {
        child.finish();
        auto got = child.numbers("latency ");
        samples.insert(samples.end(), got.begin(), got.end());
    }
    return samples;
}

void BM_CommitToListeners(benchmark::State& state)
{
    orv::test::PgServer server;
    orv::test::PgDatabase database(server.admin_location());
    orv::engine::MainThreadQueue queue;
    auto writer = docs::open_document_store(database.location(), queue);
    if (!writer) {
        state.SkipWithError(writer.error().c_str());
        return;
    }
    PGconn* raw = PQconnectdb(database.location().c_str());
    for (auto _ : state) {
        // Each probe overwrites the same document, so a listener's snapshot holds one document and
        // documents[0] is the newest probe.
        const auto store_samples = fan_out("--listen", database.location(), [&](int i) {
            (void)(*writer)->set_now(docs::collection("latency").doc("probe"), {{"sent", now_ns()}, {"seq", i}},
                                     docs::SetMode::Overwrite);
        });
        const auto raw_samples = fan_out("--raw-listen", database.location(), [&](int) {
            // NOTIFY takes its payload as a literal, not as a statement parameter, so the time is
            // written into the SQL text. raw_listener() turns it back into a number.
            const std::string sql = "NOTIFY bench_raw, '" + std::to_string(now_ns()) + "'";
            PQclear(PQexec(raw, sql.c_str()));
        });
        // Manual time is given in seconds, hence the division of the milliseconds by 1000.
        state.SetIterationTime(percentile_ms(store_samples, 0.5) / 1000);
        state.counters["samples"] = static_cast<double>(store_samples.size());
        state.counters["median_ms"] = percentile_ms(store_samples, 0.5);
        state.counters["p99_ms"] = percentile_ms(store_samples, 0.99);
        state.counters["bare_median_ms"] = percentile_ms(raw_samples, 0.5);
        state.counters["bare_p99_ms"] = percentile_ms(raw_samples, 0.99);
        // The lower bound keeps the division defined when the bare run gave no samples and its
        // median is 0.
        state.counters["ratio"] = percentile_ms(store_samples, 0.5) / std::max(percentile_ms(raw_samples, 0.5), 1e-6);
    }
    PQfinish(raw);
}

// Runs all the writers of one role together and divides their total by the time from the earliest
// start to the latest end. If that span is 2 seconds, 3200 writes give 1600 per second.
double rate(const std::string& role, const std::string& location)
{
    std::vector<Child> children;
    for (int i = 0; i < writer_processes; ++i)
        children.push_back(Child::start({role, location, "p" + std::to_string(i)}));
    std::int64_t first = INT64_MAX, last = 0;
    for (auto& child : children) {
        child.finish();
        auto starts = child.numbers("start ");
        auto ends = child.numbers("end ");
        // A writer prints both lines or has failed. Its share would be missing from the total, so
        // the whole measurement is given up.
        if (starts.empty() || ends.empty())
            throw std::runtime_error("a writer failed");
        first = std::min(first, starts[0]);
        last = std::max(last, ends[0]);
    }
    return writer_processes * writes_per_process / (static_cast<double>(last - first) / 1e9);
}

void BM_EightWriters(benchmark::State& state)
{
    orv::test::PgServer server;
    orv::test::PgDatabase database(server.admin_location());
    orv::test::admin_exec(database.location(),
                          "CREATE TABLE plain_books(id TEXT PRIMARY KEY, id_livro BIGINT, titulo TEXT, categoria TEXT, "
                          "data_para_publicar BIGINT); CREATE INDEX plain_published ON plain_books(data_para_publicar)");
    {
        // The store's tables exist before the writers start, as they do once a store is in use.
        orv::engine::MainThreadQueue queue;
        (void)docs::open_document_store(database.location(), queue);
    }
    for (auto _ : state) {
        const double store_rate = rate("--write", database.location());
        const double plain_rate = rate("--insert", database.location());
        // Dividing the total by the rate gives back the seconds the store's writers took, which
        // becomes the reported time.
        state.SetIterationTime(writer_processes * writes_per_process / store_rate);
        state.counters["store_docs_per_s"] = store_rate;
        state.counters["plain_rows_per_s"] = plain_rate;
        state.counters["ratio"] = store_rate / plain_rate;
    }
}

BENCHMARK(BM_CommitToListeners)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// One iteration is a requirement here: a second would insert the same ids into plain_books again
// and break its primary key.
BENCHMARK(BM_EightWriters)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

// The roles are looked for before the benchmark library sees the arguments, so a child does its
// one job and returns instead of running the benchmarks and starting children of its own. The
// argument counts match what fan_out() and rate() pass: a location for the listeners, a location
// and a name for the writers.
int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--listen") == 0)
        return store_listener(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--raw-listen") == 0)
        return raw_listener(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "--write") == 0)
        return store_writer(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--insert") == 0)
        return plain_inserter(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
