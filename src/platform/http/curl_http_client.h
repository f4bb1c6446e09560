#pragma once

#include "engine/main_thread.h"
#include "platform/http/http_client.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orv::platform {

namespace curl {
class Multi;
}
namespace detail {
struct HttpJob;
}

// Whether the client would fetch the address at all: a well-formed http or https URL. Fails with
// the same text a refused get_to_file or get_text reports. Any thread; never connects.
Status check_fetchable_url(const std::string& url);

// The HttpClient on libcurl. Transfers run on a fixed pool of worker threads, several side by
// side; each request is a job taken by the next free worker. Only http and https are spoken, also
// when following redirects; any other scheme fails before a connection is attempted. Results
// and progress are posted to the main-thread queue and never run on a worker.
//
// Destroying the client (on the main thread) aborts the running transfers at once, removes
// their temporary files, joins the workers, and drops every callback not yet delivered: no
// callback of this client runs after its destructor returned. Pending jobs are dropped too.
class CurlHttpClient final : public HttpClient {
public:
    // get_text() refuses bodies larger than this.
    static constexpr std::size_t text_limit = 8 * 1024 * 1024;

    // Starts `workers` threads (at least one). The queue must outlive the client.
    explicit CurlHttpClient(engine::MainThreadQueue& queue, int workers = 4);
    ~CurlHttpClient() override;
    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    // Any thread. See HttpClient: the target is replaced only by a complete 2xx body; its folder
    // is created when missing. Progress reports are throttled to about 30 a second, plus a final
    // report (received == total) just before a successful `done`.
    void get_to_file(HttpRequest request, std::filesystem::path target,
                     std::function<void(const DownloadProgress&)> progress,
                     std::function<void(Status)> done) override;

    // Any thread. Fails when the body exceeds text_limit.
    void get_text(HttpRequest request, std::function<void(Result<std::string>)> done) override;

private:
    void enqueue(std::unique_ptr<detail::HttpJob> job);
    void worker_loop(std::size_t index);
    // Runs one job on the calling worker and posts its completion.
    void run(detail::HttpJob& job, const curl::Multi& multi);
    // The transfer itself: its outcome (the text, empty for a file), or nothing when the client
    // is shutting down and nobody must be told.
    std::optional<Result<std::string>> perform(detail::HttpJob& job, const curl::Multi& multi);

    engine::MainThreadQueue& m_queue;
    // Shared with every closure posted to the queue; cleared by the destructor so that
    // undelivered callbacks of a destroyed client do nothing.
    std::shared_ptr<std::atomic<bool>> m_alive;
    std::atomic<bool> m_stopping{false};

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::unique_ptr<detail::HttpJob>> m_jobs;
    std::vector<std::unique_ptr<curl::Multi>> m_multis; // one per worker, woken on shutdown
    std::vector<std::thread> m_workers;
};

} // namespace orv::platform
