// Downloading a 32 MiB object from an S3-compatible server (a throwaway OpenStack Swift with its
// S3 layer, tests/support/swift_server.sh, on loopback) through the S3 backend, against the same
// signed GET made by the curl program (`curl --aws-sigv4 … `, its keys in a netrc file since the
// server's access key holds a colon). Each iteration times both, taking turns at going first, and
// reports ratio = baseline time / our time, i.e. our throughput as a share of curl's.
#include "engine/main_thread.h"
#include "platform/http/curl_http_client.h"
#include "platform/storage/s3_storage.h"
#include "support/drain.h"
#include "support/swift_server.h"
#include "curl_program.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t object_size = 32ull * 1024 * 1024;
constexpr const char* bucket = "orvessa-licoes";
constexpr const char* object_path = "bench/livro1/licao_pdf/licao1.pdf";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A server of the benchmark's own, a scratch folder, and the object put into the server's bucket;
// all gone at exit.
struct Scratch {
    std::filesystem::path folder;
    std::filesystem::path state;
    orv::test::SwiftServer server;

    Scratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvessa-bench-s3-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("could not create a scratch folder");
        folder = pattern;
        state = folder / "swift";
        orv::test::run_swift_server_script(ORVESSA_SWIFT_SERVER_SCRIPT, {"start", state.string()});
        server = orv::test::SwiftServer::read(state);
        {
            std::ofstream out(folder / "source.pdf", std::ios::binary);
            std::vector<char> block(1024 * 1024);
            for (std::uint64_t written = 0; written < object_size; written += block.size()) {
                for (std::size_t i = 0; i < block.size(); ++i)
                    block[i] = static_cast<char>((written / block.size() + i * 7) & 0xff);
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
        }
        // For the curl program: the keys off its command line.
        {
            std::ofstream netrc(folder / "netrc");
            netrc << "machine 127.0.0.1 login " << server.access_key_id << " password " << server.secret_access_key
                  << "\n";
        }
        ::chmod((folder / "netrc").c_str(), 0600);
    }
    ~Scratch()
    {
        try {
            orv::test::run_swift_server_script(ORVESSA_SWIFT_SERVER_SCRIPT, {"stop", state.string()});
        } catch (const std::exception&) {
        }
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

Scratch& scratch()
{
    static Scratch s;
    return s;
}

// Runs the curl program found on PATH, without a shell, and waits for it.
bool curl_signed_get(const Scratch& s, const std::string& url, const std::filesystem::path& target)
{
    return orv::bench::run_curl({"-s", "-f", "--netrc-file", (s.folder / "netrc").string(), "--aws-sigv4",
                                 "aws:amz:us-east-1:s3", "-H", "x-amz-content-sha256: UNSIGNED-PAYLOAD", "-o",
                                 target.string(), url});
}

void BM_S3Download(benchmark::State& state)
{
    Scratch& s = scratch();
    orv::engine::MainThreadQueue queue;
    orv::engine::WorkerPool workers(queue, 1);
    orv::platform::CurlHttpClient http(workers);
    auto location = orv::platform::S3Location::parse(s.server.location());
    if (!location) {
        state.SkipWithError(location.error().c_str());
        return;
    }
    orv::platform::S3Storage storage(*location, bucket, {s.server.access_key_id, s.server.secret_access_key}, http,
                                     queue);
    if (auto stored = storage.put(object_path, s.folder / "source.pdf"); !stored) {
        state.SkipWithError(stored.error().c_str());
        return;
    }
    const auto ref = *orv::platform::StorageObjectRef::parse(object_path, bucket);
    const std::string url = storage.object_url(object_path);
    const auto baseline_target = s.folder / "device" / "curl.pdf";
    const auto target = s.folder / "device" / "s3.pdf";
    std::filesystem::create_directories(target.parent_path());

    double baseline = 0, ours = 0;
    bool baseline_first = true;
    for (auto _ : state) {
        double b = 0, o = 0;
        bool baseline_ok = true;
        std::optional<orv::Status> done;
        auto time_baseline = [&] {
            const auto start = Clock::now();
            baseline_ok = curl_signed_get(s, url, baseline_target);
            b = seconds_since(start);
        };
        auto time_ours = [&] {
            const auto start = Clock::now();
            storage.download(ref, target, {}, [&](orv::Status r) { done.emplace(std::move(r)); });
            orv::test::drain_until(queue, [&] { return done.has_value(); });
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
            state.SkipWithError("the curl program failed or is missing");
            break;
        }
        if (!done || !done->ok()) {
            state.SkipWithError(done ? done->error().c_str() : "the download never completed");
            break;
        }
        baseline_first = !baseline_first;
        baseline += b;
        ours += o;
        state.SetIterationTime(o);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * object_size));
    state.counters["baseline_MiB_per_s"] =
        static_cast<double>(state.iterations() * object_size) / (1024.0 * 1024.0) / baseline;
    state.counters["ratio"] = baseline / ours;
}
BENCHMARK(BM_S3Download)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();
