// Keeping a 14-lesson book from the storage REST form on loopback, against the curl program
// fetching the same 14 objects four at a time, and how long the main thread is busy at once
// while the book downloads (the frame budget is 16.7 ms). Each iteration times both, taking turns
// at going first; ratio = curl's time / ours, i.e. our throughput as a share of curl's.
#include "app/library/book_library.h"
#include "app/lessons/lesson_texts.h"
#include "engine/main_thread.h"
#include "engine/workers.h"
#include "platform/device/clock.h"
#include "platform/http/curl_http_client.h"
#include "platform/pdf/demo_pdf.h"
#include "platform/storage/local_bucket.h"
#include "platform/storage/rest_storage.h"
#include "platform/storage/storage_rest_server.h"
#include "curl_program.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr const char* bucket = "bench";
constexpr long long book = 7;
constexpr int lessons = 14;
// Pages of each lesson's demo PDF, the most the demo writer makes (about 300 KB).
constexpr int pages = 1000;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The bucket is filled once and shared by all rounds: a single demo PDF is written, then put under
// the object path of each lesson, and the REST server later serves the same root.
struct Scratch {
    fs::path folder;
    fs::path root;
    std::uint64_t bytes = 0;

    Scratch()
    {
        // mkdtemp writes the chosen name over the X's in place, so the pattern has to be a
        // writable string and holds the real folder name afterwards.
        std::string pattern = (fs::temp_directory_path() / "orvessa-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("could not create a scratch folder");
        folder = pattern;
        root = folder / "bucket";
        const fs::path source = folder / "lesson.pdf";
        if (auto written = orv::platform::write_demo_pdf(source, "Lição", pages); !written)
            throw std::runtime_error(written.error());
        orv::platform::LocalBucket local(root);
        for (int lesson = 1; lesson <= lessons; ++lesson)
            if (!local.put(orv::app::lessons::pdf_object_path(book, lesson), source, 1711767600123))
                throw std::runtime_error("could not put a bench object");
        // Every object is a copy of the one source file, so the total is its size times 14; a 300
        // KB lesson gives about 4.2 MB.
        bytes = lessons * fs::file_size(source);
    }
    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

Scratch& scratch()
{
    // Built on the first call and kept until the program exits, when its destructor removes the
    // folder.
    static Scratch s;
    return s;
}

// The 14 objects with four curl processes at a time, each started as soon as one ends.
bool curl_fetch_all(const std::vector<std::string>& urls, const fs::path& folder)
{
    // With 14 URLs, objects 0 to 3 start at once; each wait then frees one slot for the next, and
    // after the last start the loop goes on until running is back to 0.
    std::size_t next = 0;
    int running = 0;
    bool ok = true;
    while (next < urls.size() || running > 0) {
        while (running < 4 && next < urls.size()) {
            if (orv::bench::spawn_curl({"-s", "-o", (folder / ("curl" + std::to_string(next) + ".pdf")).string(), urls[next]}) < 0)
                return false;
            ++next;
            ++running;
        }
        int status = 0;
        // This takes whichever child ends first, so the count holds only while the process has no
        // other children.
        if (::wait(&status) < 0)
            return false;
        --running;
        // A failed transfer is remembered but does not end the loop, so the remaining children are
        // still reaped. The exit status has meaning only after a normal exit, hence the order of
        // the tests.
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok;
}

void BM_KeepBook(benchmark::State& state)
{
    Scratch& s = scratch();
    auto server = orv::platform::StorageRestServer::start({s.root, "127.0.0.1", 0, ""});
    if (!server) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    // The order of these declarations matters: the later objects are built on the earlier ones,
    // and destruction runs in reverse, so the queue goes last.
    orv::engine::MainThreadQueue queue;
    orv::engine::WorkerPool workers(queue, orv::engine::WorkerPool::default_threads());
    orv::platform::CurlHttpClient http(workers);
    orv::platform::RestStorage storage((*server)->base_url(), bucket, "", http);
    orv::platform::SystemClock clock;
    std::vector<std::string> urls;
    std::vector<orv::app::library::LessonItem> items;
    for (int lesson = 1; lesson <= lessons; ++lesson) {
        urls.push_back(storage.public_url(
            *orv::platform::StorageObjectRef::parse(orv::app::lessons::pdf_object_path(book, lesson), bucket)));
        items.push_back({lesson, {}});
    }
    const fs::path curl_folder = s.folder / "curl";
    const fs::path data = s.folder / "device";

    double baseline = 0, ours = 0, longest_drain = 0;
    bool baseline_first = true;
    for (auto _ : state) {
        state.PauseTiming();
        // Both targets are emptied before each round, so neither side starts with files from the
        // round before.
        fs::remove_all(curl_folder);
        fs::remove_all(data);
        fs::create_directories(curl_folder);
        fs::create_directories(data);
        state.ResumeTiming();

        double b = 0, o = 0;
        bool baseline_ok = true, ours_ok = true;
        auto time_baseline = [&] {
            const auto start = Clock::now();
            baseline_ok = curl_fetch_all(urls, curl_folder);
            b = seconds_since(start);
        };
        auto time_ours = [&] {
            orv::app::library::BookLibrary library(data, storage, http, workers, clock, bucket);
            // The library finishes loading through the queue, so it must be drained here; the
            // clock starts only afterwards, leaving the opening out of the measured time.
            while (!library.loaded()) {
                queue.wait_for_work(std::chrono::milliseconds(100));
                queue.drain();
            }
            const auto start = Clock::now();
            library.keep_book(book, "Livro", items);
            // If the book stalls, the loop ends after 120 seconds and the count of finished
            // lessons below decides whether the round stands.
            const auto give_up = start + std::chrono::seconds(120);
            while (library.pending() > 0 && Clock::now() < give_up) {
                // The wait stays outside the drain timing, so idle time is not counted as
                // main-thread work.
                queue.wait_for_work(std::chrono::milliseconds(100));
                // What one frame would run of the library's answers.
                const auto drain_start = Clock::now();
                queue.drain();
                longest_drain = std::max(longest_drain, seconds_since(drain_start));
            }
            o = seconds_since(start);
            ours_ok = library.progress(book).lessons_done == lessons;
        };
        if (baseline_first) {
            time_baseline();
            time_ours();
        } else {
            time_ours();
            time_baseline();
        }
        if (!baseline_ok || !ours_ok) {
            state.SkipWithError(!baseline_ok ? "the curl program failed or is missing" : "the book was not kept whole");
            // Leaving here keeps the failed round's times out of both sums.
            break;
        }
        baseline_first = !baseline_first;
        baseline += b;
        ours += o;
        // Only our time becomes the benchmark's reported time; curl's appears solely through the
        // ratio.
        state.SetIterationTime(o);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes));
    state.counters["book_MiB"] = static_cast<double>(s.bytes) / (1024.0 * 1024.0);
    // The ratio is taken over the summed times, so 3 s for curl against 2 s for ours gives 1.5.
    // The test covers a first round that failed and left the sum at 0.
    state.counters["ratio"] = ours > 0 ? baseline / ours : 0;
    // This is the longest single drain of all rounds, not a mean, turned from seconds to
    // milliseconds.
    state.counters["longest_main_thread_ms"] = longest_drain * 1000;
}
// Manual time makes the library use the value given to SetIterationTime. Six is even, so each side
// goes first three times.
BENCHMARK(BM_KeepBook)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

} // namespace

BENCHMARK_MAIN();
