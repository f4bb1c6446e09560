// Downloads a 64 MiB body from a loopback server with CurlHttpClient and, in the same run and on
// the same address, with the curl command-line tool; the ratio of their throughputs shows the
// cost of the client's worker hand-off, temporary file and main-thread completion (target: at
// least 0.9 of the command-line tool).

#include "engine/main_thread.h"
#include "platform/http/curl_http_client.h"
#include "bench_server.h"
#include "support/drain.h"
#include "curl_program.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t body_size = 64 * 1024 * 1024;

// One server for the whole run, serving the body from memory in slices.
class BodyServer {
public:
    BodyServer() : m_body(body_size, '\0')
    {
        for (std::size_t i = 0; i < m_body.size(); ++i)
            m_body[i] = static_cast<char>((i * 2654435761u) >> 24);
        m_http.server().Get("/body.bin", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(
                m_body.size(), "application/octet-stream",
                [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    return sink.write(m_body.data() + offset, std::min<std::size_t>(length, 1 << 20));
                });
        });
        m_http.start();
    }
    std::string url() const { return m_http.base() + "/body.bin"; }

private:
    std::string m_body;
    orv::bench::BenchServer m_http;
};

class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvessa-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Runs `curl -s -o FILE URL` and reports whether it exited with status 0.
bool run_curl_tool(const std::filesystem::path& file, const std::string& url)
{
    return orv::bench::run_curl({"-s", "-o", file.string(), url});
}

// Downloads with the client and pumps its queue on this thread until the completion arrives.
bool run_client(orv::engine::MainThreadQueue& queue, orv::platform::CurlHttpClient& client,
                const std::filesystem::path& file, const std::string& url)
{
    std::optional<bool> ok;
    client.get_to_file({url}, file, [](const orv::platform::DownloadProgress&) {},
                       [&](orv::Status status) { ok = status.ok(); });
    return orv::test::drain_until(queue, [&] { return ok.has_value(); }) && *ok;
}

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_DownloadToFile(benchmark::State& state)
{
    static BodyServer server;
    ScratchDir scratch;
    orv::engine::MainThreadQueue queue;
    orv::engine::WorkerPool workers(queue, 1);
    orv::platform::CurlHttpClient client(workers);
    auto client_file = scratch.path() / "client.bin";
    auto tool_file = scratch.path() / "tool.bin";

    double client_seconds = 0;
    double tool_seconds = 0;
    for (auto _ : state) {
        // Both downloads run in every iteration, alternating which goes first so neither
        // profits systematically from a warm page cache or connection.
        bool client_first = (state.iterations() % 2) == 0;
        double client_time = 0;
        double tool_time = 0;
        for (int turn = 0; turn < 2; ++turn) {
            auto start = Clock::now();
            if ((turn == 0) == client_first) {
                if (!run_client(queue, client, client_file, server.url())) {
                    state.SkipWithError("CurlHttpClient download failed");
                    return;
                }
                client_time = seconds_since(start);
            } else {
                if (!run_curl_tool(tool_file, server.url())) {
                    state.SkipWithError("curl tool download failed");
                    return;
                }
                tool_time = seconds_since(start);
            }
        }
        if (std::filesystem::file_size(client_file) != body_size ||
            std::filesystem::file_size(tool_file) != body_size) {
            state.SkipWithError("a download came back with the wrong size");
            return;
        }
        client_seconds += client_time;
        tool_seconds += tool_time;
        state.SetIterationTime(client_time);
    }

    double mib = static_cast<double>(body_size) / (1024.0 * 1024.0) *
                 static_cast<double>(state.iterations());
    double client_rate = mib / client_seconds;
    double tool_rate = mib / tool_seconds;
    state.counters["client_MiB_per_s"] = client_rate;
    state.counters["curl_tool_MiB_per_s"] = tool_rate;
    state.counters["ratio"] = client_rate / tool_rate;
    state.SetBytesProcessed(static_cast<std::int64_t>(body_size) * state.iterations());
}

BENCHMARK(BM_DownloadToFile)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
