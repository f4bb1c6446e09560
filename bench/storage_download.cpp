// Downloading a 50 MiB object through the file storage, against the plainest way of moving the
// same bytes: a file copy for the local bucket, the curl program for the REST form on loopback.
// Each benchmark times its baseline in the same iterations and reports
// ratio = baseline time / our time, i.e. our throughput as a share of the baseline's.
#include "engine/main_thread.h"
#include "platform/http/curl_http_client.h"
#include "platform/storage/local_bucket_storage.h"
#include "platform/storage/rest_storage.h"
#include "platform/storage/storage_rest_server.h"
#include "support/drain.h"
#include "curl_program.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t object_size = 50ull * 1024 * 1024;
constexpr const char* bucket = "bench";
constexpr const char* object_path = "orvessa/livro1/licao_pdf/licao1.pdf";

// A scratch folder with the object put into a local bucket; removed at exit.
struct Scratch {
    std::filesystem::path folder;
    std::filesystem::path root;

    Scratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvessa-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("could not create a scratch folder");
        folder = pattern;
        root = folder / "bucket";
        std::filesystem::path source = folder / "source.pdf";
        {
            std::ofstream out(source, std::ios::binary);
            std::vector<char> block(1024 * 1024);
            for (std::uint64_t written = 0; written < object_size; written += block.size()) {
                for (std::size_t i = 0; i < block.size(); ++i)
                    block[i] = static_cast<char>((written / block.size() + i * 7) & 0xff);
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
        }
        if (!orv::platform::LocalBucket(root).put(object_path, source, 1711767600123))
            throw std::runtime_error("could not put the bench object");
    }
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::filesystem::path object_file() const { return root / object_path; }
};

Scratch& scratch()
{
    static Scratch s;
    return s;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void run_download(orv::platform::FileStorage& storage, orv::engine::MainThreadQueue& queue,
                  const std::filesystem::path& target, benchmark::State& state)
{
    std::optional<orv::Status> done;
    std::uint64_t reports = 0;
    storage.download(*orv::platform::StorageObjectRef::parse(object_path, bucket), target,
                     [&](const orv::platform::DownloadProgress&) { ++reports; },
                     [&](orv::Status s) { done.emplace(std::move(s)); });
    if (!orv::test::drain_until(queue, [&] { return done.has_value(); })) {
        state.SkipWithError("the download never completed");
        return;
    }
    if (!done->ok())
        state.SkipWithError(done->error().c_str());
    benchmark::DoNotOptimize(reports);
}

void report(benchmark::State& state, double baseline_seconds, double ours_seconds)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * object_size));
    state.counters["baseline_MiB_per_s"] =
        static_cast<double>(state.iterations() * object_size) / (1024.0 * 1024.0) / baseline_seconds;
    state.counters["ratio"] = baseline_seconds / ours_seconds;
}

// Times `baseline_copy` and `our_copy` once per iteration, taking turns at going first, since
// whichever runs second pays for the first one's write-back. `baseline_copy` returns false when
// it could not run, which ends the benchmark with `failure`. `prepare`, when given, runs untimed
// before each iteration.
void alternate(benchmark::State& state, const std::function<bool()>& baseline_copy,
               const std::function<void()>& our_copy, const char* failure,
               const std::function<void()>& prepare = {})
{
    double baseline = 0, ours = 0;
    bool baseline_first = true;
    for (auto _ : state) {
        if (prepare) {
            state.PauseTiming();
            prepare();
            state.ResumeTiming();
        }
        double b = 0, o = 0;
        bool baseline_ok = true;
        auto time_baseline = [&] {
            auto start = Clock::now();
            baseline_ok = baseline_copy();
            b = seconds_since(start);
        };
        auto time_ours = [&] {
            auto start = Clock::now();
            our_copy();
            o = seconds_since(start);
        };
        if (baseline_first) {
            time_baseline();
            time_ours();
        } else {
            time_ours();
            time_baseline();
        }
        if (!baseline_ok) {
            state.SkipWithError(failure);
            break;
        }
        baseline_first = !baseline_first;
        baseline += b;
        ours += o;
        state.SetIterationTime(o);
    }
    report(state, baseline, ours);
}

// Copies from the local bucket against std::filesystem::copy_file of the same file, both
// replacing the copy of the iteration before (`Target::Existing`, a PDF edition updated on the
// device) or writing a file that is not there yet (`Target::Fresh`, its first download).
enum class Target { Existing, Fresh };

void local_bucket_download(benchmark::State& state, Target target_kind)
{
    Scratch& s = scratch();
    orv::engine::MainThreadQueue queue;
    orv::engine::WorkerPool workers(queue, 1);
    orv::platform::LocalBucketStorage storage(s.root, bucket, workers);
    auto baseline_target = s.folder / "device" / "copy.pdf";
    auto target = s.folder / "device" / "livro1_licao1.pdf";
    std::filesystem::create_directories(baseline_target.parent_path());
    std::function<void()> prepare;
    if (target_kind == Target::Fresh) {
        prepare = [&] {
            std::filesystem::remove(baseline_target);
            std::filesystem::remove(target);
        };
    }
    alternate(
        state,
        [&] {
            std::filesystem::copy_file(s.object_file(), baseline_target,
                                       std::filesystem::copy_options::overwrite_existing);
            return true;
        },
        [&] { run_download(storage, queue, target, state); }, "the plain copy failed", prepare);
}

void BM_LocalBucketDownload(benchmark::State& state) { local_bucket_download(state, Target::Existing); }
BENCHMARK(BM_LocalBucketDownload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_LocalBucketFirstDownload(benchmark::State& state) { local_bucket_download(state, Target::Fresh); }
BENCHMARK(BM_LocalBucketFirstDownload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Runs `curl -s -o TARGET URL` and waits for it.
bool curl_download(const std::string& url, const std::filesystem::path& target)
{
    return orv::bench::run_curl({"-s", "-o", target.string(), url});
}

void BM_RestDownload(benchmark::State& state)
{
    Scratch& s = scratch();
    auto server = orv::platform::StorageRestServer::start({s.root, "127.0.0.1", 0, ""});
    if (!server) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    orv::engine::MainThreadQueue queue;
    orv::engine::WorkerPool workers(queue, 1);
    orv::platform::CurlHttpClient http(workers);
    orv::platform::RestStorage storage((*server)->base_url(), bucket, "", http);
    std::string url = storage.public_url(*orv::platform::StorageObjectRef::parse(object_path, bucket));
    auto baseline_target = s.folder / "device" / "curl.pdf";
    auto target = s.folder / "device" / "rest.pdf";
    std::filesystem::create_directories(target.parent_path());
    alternate(
        state, [&] { return curl_download(url, baseline_target); },
        [&] { run_download(storage, queue, target, state); }, "the curl program failed or is missing");
}
BENCHMARK(BM_RestDownload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();
