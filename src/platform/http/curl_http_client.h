#pragma once

#include "engine/workers.h"
#include "platform/http/http_client.h"

#include <cstddef>
#include <memory>

namespace orv::platform {

namespace curl {
class Share;
}

// Whether the client would fetch the address at all: a well-formed http or https URL. Fails with
// the same text a refused get_to_file or get_text reports. Any thread; never connects.
Status check_fetchable_url(const std::string& url);

// The address as error texts and logs show it: without user name, password, query string or
// fragment, which may carry tokens. Any thread.
std::string url_shown_in_errors(const std::string& url);

// The HttpClient on libcurl. Each request is a job on the app's worker pool, several side by
// side, on a connection of its own that closes when the transfer ends (so no connection outlives
// the client); the client's transfers share their name lookups and TLS sessions. Only http and
// https are spoken, also when following redirects; any other scheme fails before a connection is
// attempted. Results and progress are posted to the main-thread queue and never run on a worker.
//
// Destroying the client (on the main thread) aborts the running transfers at once, waits until
// they have removed their temporary files, and drops every callback not yet delivered and every
// request not yet started: no callback of this client runs after its destructor returned.
class CurlHttpClient final : public HttpClient {
public:
    // get_text() refuses bodies larger than this.
    static constexpr std::size_t text_limit = 8 * 1024 * 1024;

    // The pool must outlive the client.
    explicit CurlHttpClient(engine::WorkerPool& workers);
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

    // Any thread. See HttpClient.
    void send(HttpRequest request, std::function<void(Result<HttpResponse>)> done) override;
    // The calling thread, blocking; the transfer shares the name and TLS caches of the others.
    Result<HttpResponse> send_now(HttpRequest request) override;

private:
    // Before the jobs, so that it outlives every transfer using it.
    std::unique_ptr<curl::Share> m_share;
    engine::JobGroup m_jobs;
};

} // namespace orv::platform
