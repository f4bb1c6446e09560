#include "platform/http/curl_http_client.h"

#include "platform/http/curl_handles.h"
#include "platform/files/partial_file.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

namespace orv::platform {

namespace detail {

// One request as its worker sees it.
struct HttpJob {
    enum class Kind { File, Text };

    Kind kind = Kind::File;
    HttpRequest request;
    std::filesystem::path target;
};

} // namespace detail

namespace {

using detail::HttpJob;
using Clock = std::chrono::steady_clock;

// About 30 progress reports a second are plenty for a progress bar and keep the main-thread
// queue short however fast the bytes arrive.
constexpr auto progress_interval = std::chrono::milliseconds(33);
// libcurl's receive buffer; larger than its default so that fast local transfers spend their
// time in the kernel rather than in callbacks.
constexpr long receive_buffer_bytes = 512 * 1024;

void initialise_curl_once()
{
    static std::once_flag once;
    // Never paired with curl_global_cleanup: other clients may run until the process ends.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The address as it may appear in error texts and logs: user names, passwords, query strings
// and fragments can carry tokens, so they are left out.
std::string shown_url(const std::string& url)
{
    if (url.empty())
        return "''";
    curl::Url parsed;
    if (!parsed.valid() ||
        curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return url.substr(0, url.find_first_of("?#@"));
    bool had_query = false;
    {
        curl::String query;
        had_query = curl_url_get(parsed.get(), CURLUPART_QUERY, query.out(), 0) == CURLUE_OK;
    }
    curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(parsed.get(), CURLUPART_QUERY, nullptr, 0);
    curl_url_set(parsed.get(), CURLUPART_FRAGMENT, nullptr, 0);
    curl::String shown;
    if (curl_url_get(parsed.get(), CURLUPART_URL, shown.out(), 0) != CURLUE_OK)
        return url.substr(0, url.find_first_of("?#@"));
    return shown.str() + (had_query ? "?..." : "");
}

// Refuses, before any connection, what this client will not fetch: malformed addresses and
// schemes other than http and https (file://, ftp:// ...).
Status check_url(const std::string& url)
{
    if (url.empty())
        return make_error("empty URL");
    curl::Url parsed;
    if (!parsed.valid())
        return make_error("out of memory parsing URL " + shown_url(url));
    if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return make_error("malformed URL " + shown_url(url));
    curl::String scheme;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, scheme.out(), 0) != CURLUE_OK)
        return make_error("URL without a scheme: " + shown_url(url));
    std::string name = scheme.str();
    if (name != "http" && name != "https")
        return make_error("unsupported scheme '" + name + "' in URL " + shown_url(url) +
                          " (only http and https are allowed)");
    return {};
}

} // namespace

Status check_fetchable_url(const std::string& url) { return check_url(url); }

std::string url_shown_in_errors(const std::string& url) { return shown_url(url); }

namespace {

// Sets easy-handle options, remembering the first one libcurl refused so that a transfer never
// starts half-configured.
class Options {
public:
    explicit Options(CURL* easy) : m_easy(easy) {}

    template <class T>
    void set(CURLoption option, T value)
    {
        CURLcode code = curl_easy_setopt(m_easy, option, value);
        if (code != CURLE_OK && m_failure == CURLE_OK)
            m_failure = code;
    }
    CURLcode failure() const { return m_failure; }

private:
    CURL* m_easy;
    CURLcode m_failure = CURLE_OK;
};

// What the libcurl callbacks of one transfer write into. Lives on the worker's stack for the
// duration of the transfer.
struct Transfer {
    CURL* easy = nullptr;
    const engine::WorkerPool::Job* worker = nullptr;
    const std::stop_token* cancel = nullptr;
    std::optional<PartialFile> file;
    std::string text;
    std::size_t received = 0;
    // Set when the body could not be kept (disk error, size cap); it explains the write error
    // libcurl reports afterwards.
    std::optional<std::string> sink_error;
    std::string url_for_errors;

    std::function<void(const DownloadProgress&)> report; // empty when nobody listens
    Clock::time_point last_report{};
    std::uint64_t last_reported = 0;
};

std::optional<std::uint64_t> announced_length(CURL* easy)
{
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
        length < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(length);
}

long response_status(CURL* easy)
{
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

bool is_success(long status) { return status >= 200 && status < 300; }

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    size_t bytes = size * count;
    // Only a 2xx body is kept; the body of a redirect or an error page is not the resource.
    if (!is_success(response_status(transfer.easy)))
        return bytes;
    if (transfer.file) {
        Status written = transfer.file->write(data, bytes);
        if (!written) {
            transfer.sink_error = written.error();
            return 0;
        }
    } else {
        if (transfer.text.size() + bytes > CurlHttpClient::text_limit) {
            transfer.sink_error = "body of URL " + transfer.url_for_errors + " exceeds " +
                                  std::to_string(CurlHttpClient::text_limit) + " bytes";
            return 0;
        }
        transfer.text.append(data, bytes);
    }
    transfer.received += bytes;
    return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& transfer = *static_cast<Transfer*>(user);
    // A non-zero answer aborts the transfer: the client is being destroyed or the caller cancelled.
    if (transfer.worker->stopping() || transfer.cancel->stop_requested())
        return 1;
    if (!transfer.report || transfer.received == transfer.last_reported)
        return 0;
    Clock::time_point now = Clock::now();
    if (now - transfer.last_report < progress_interval)
        return 0;
    transfer.last_report = now;
    transfer.last_reported = transfer.received;
    transfer.report(DownloadProgress{transfer.received, announced_length(transfer.easy)});
    return 0;
}

std::string describe_failure(CURLcode code, const char* error_buffer, const std::string& url)
{
    std::string reason = (error_buffer && error_buffer[0]) ? error_buffer : curl_easy_strerror(code);
    return reason + " for URL " + url;
}


using ReportFn = std::function<void(const DownloadProgress&)>;

// The transfer itself, on a worker: its outcome (the text, empty for a file), or nothing when the
// client is shutting down and nobody must be told. The temporary file of a download is gone by
// the time this returns, so a caller that looks at the folder when its callback runs never sees
// it.
std::optional<Result<std::string>> perform(const HttpJob& job, const curl::Share& share,
                                           const engine::WorkerPool::Job& worker, const ReportFn& report)
{
    const std::string url = shown_url(job.request.url);
    auto fail = [](std::string text, ErrorKind kind = ErrorKind::Failed) {
        return Result<std::string>(make_error(std::move(text), kind));
    };
    if (Status valid = check_url(job.request.url); !valid)
        return Result<std::string>(std::move(valid).take_error());

    // A multi handle of its own lets the transfer wait on its sockets and still be woken at once
    // from another thread; its connection goes with it.
    curl::Multi multi;
    curl::Easy easy;
    if (!easy.valid() || !multi.valid() || !share.valid())
        return fail("could not start a transfer for URL " + url);

    Transfer transfer;
    transfer.easy = easy.get();
    transfer.worker = &worker;
    transfer.cancel = &job.request.cancel;
    transfer.url_for_errors = url;
    transfer.report = report;
    if (job.kind == HttpJob::Kind::File) {
        TRY_ASSIGN(file, PartialFile::create(job.target));
        transfer.file.emplace(std::move(file));
    }

    curl::HeaderList headers;
    for (const auto& [name, value] : job.request.headers)
        if (!headers.append(name + ": " + value))
            return fail("out of memory building the request for URL " + url);

    auto stall_ms = std::max<long>(1, static_cast<long>(job.request.stall_timeout.count()));
    char error_buffer[CURL_ERROR_SIZE] = {};
    Options options(easy.get());
    options.set(CURLOPT_SHARE, share.get());
    options.set(CURLOPT_URL, job.request.url.c_str());
    options.set(CURLOPT_PROTOCOLS_STR, "http,https");
    options.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    options.set(CURLOPT_FOLLOWLOCATION, 1L);
    options.set(CURLOPT_MAXREDIRS, 10L);
    options.set(CURLOPT_NOSIGNAL, 1L);
    options.set(CURLOPT_FAILONERROR, 1L);
    options.set(CURLOPT_ERRORBUFFER, error_buffer);
    options.set(CURLOPT_USERAGENT, "orvessa");
    options.set(CURLOPT_BUFFERSIZE, receive_buffer_bytes);
    options.set(CURLOPT_HTTPHEADER, headers.get());
    options.set(CURLOPT_WRITEFUNCTION, &on_body);
    options.set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    options.set(CURLOPT_NOPROGRESS, 0L);
    options.set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    options.set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
    // The stall timeout is enforced by the loop below, to the millisecond. libcurl's own
    // low-speed check stays as a backstop: it averages the speed over several seconds, so after
    // a burst it notices a stall only seconds late.
    options.set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    options.set(CURLOPT_LOW_SPEED_TIME, (stall_ms + 999) / 1000);
    options.set(CURLOPT_CONNECTTIMEOUT_MS, stall_ms);
    if (options.failure() != CURLE_OK)
        return fail(std::string("could not configure the transfer: ") + curl_easy_strerror(options.failure()) +
                    " for URL " + url);

    curl::Attachment attachment(multi, easy);
    if (!attachment.attached())
        return fail("could not start a transfer for URL " + url);

    // A shutdown or a cancel must not wait for the socket poll below to time out.
    auto wake = [handle = multi.get()] { curl_multi_wakeup(handle); };
    const auto stop_waker = worker.on_stop(wake);
    const std::stop_callback cancel_waker(job.request.cancel, wake);
    auto cancelled = [&] { return job.request.cancel.stop_requested(); };

    const auto stall_timeout = std::chrono::milliseconds(stall_ms);
    Clock::time_point last_byte = Clock::now();
    std::size_t received_before = 0;
    std::optional<CURLcode> result;
    while (!result) {
        int running = 0;
        CURLMcode step = curl_multi_perform(multi.get(), &running);
        if (step != CURLM_OK)
            return fail(std::string("transfer failed: ") + curl_multi_strerror(step) + " for URL " + url);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy.get())
                result = message->data.result;
        if (result)
            break;
        // The client is going away: the temporary file goes with `transfer`, nobody is told.
        if (worker.stopping())
            return std::nullopt;
        if (cancelled())
            return fail("download of URL " + url + " cancelled");

        Clock::time_point now = Clock::now();
        if (transfer.received != received_before) {
            received_before = transfer.received;
            last_byte = now;
        } else if (now - last_byte >= stall_timeout) {
            return fail("timed out: no data for " + std::to_string(stall_ms) + " ms for URL " + url);
        }
        // Never wait past the moment the stall timeout would expire.
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(stall_timeout - (now - last_byte));
        int wait_ms = static_cast<int>(std::clamp<long long>(remaining.count() + 1, 1, 1000));
        curl_multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr);
    }
    if (worker.stopping())
        return std::nullopt;
    if (cancelled())
        return fail("download of URL " + url + " cancelled");

    long status = response_status(easy.get());
    if (transfer.sink_error)
        return fail(*transfer.sink_error);
    if (*result == CURLE_HTTP_RETURNED_ERROR || (*result == CURLE_OK && !is_success(status))) {
        // A missing resource is told apart from a failing server.
        const bool missing = status == 404 || status == 410;
        return fail("HTTP " + std::to_string(status) + " for URL " + url,
                    missing ? ErrorKind::NotFound : ErrorKind::Failed);
    }
    if (*result != CURLE_OK)
        return fail(describe_failure(*result, error_buffer, url));
    std::optional<std::uint64_t> length = announced_length(easy.get());
    if (length && *length != transfer.received)
        return fail("body of URL " + url + " ended after " + std::to_string(transfer.received) + " of " +
                    std::to_string(*length) + " bytes");

    if (job.kind == HttpJob::Kind::Text)
        return Result<std::string>(std::move(transfer.text));

    if (job.request.check)
        TRY(job.request.check(transfer.file->temp_path()));
    TRY(transfer.file->commit());
    if (transfer.report)
        transfer.report(DownloadProgress{transfer.received, length ? length : transfer.received});
    return Result<std::string>(std::string());
}

} // namespace

CurlHttpClient::CurlHttpClient(engine::WorkerPool& workers)
    : m_share((initialise_curl_once(), std::make_unique<curl::Share>())), m_jobs(workers)
{
}

// The group's destructor aborts the running transfers and waits for them, before the share goes.
CurlHttpClient::~CurlHttpClient() = default;

void CurlHttpClient::get_to_file(HttpRequest request, std::filesystem::path target,
                                 std::function<void(const DownloadProgress&)> progress,
                                 std::function<void(Status)> done)
{
    HttpJob job{HttpJob::Kind::File, std::move(request), std::move(target)};
    m_jobs.run(
        [job = std::move(job), progress = std::move(progress), share = m_share.get()](engine::WorkerPool::Job& worker) {
            ReportFn report;
            if (progress) {
                // Reports share the caller's callback; each one runs on the main thread before the
                // answer.
                auto shared = std::make_shared<std::function<void(const DownloadProgress&)>>(progress);
                report = [&worker, shared](const DownloadProgress& now) {
                    worker.post([shared, now] { (*shared)(now); });
                };
            }
            return perform(job, *share, worker, report);
        },
        [done = std::move(done)](std::optional<Result<std::string>> outcome) {
            if (!outcome || !done)
                return;
            if (*outcome)
                done(Status{});
            else
                done(std::move(*outcome).take_error());
        });
}

void CurlHttpClient::get_text(HttpRequest request, std::function<void(Result<std::string>)> done)
{
    HttpJob job{HttpJob::Kind::Text, std::move(request), {}};
    m_jobs.run([job = std::move(job), share = m_share.get()](
                   engine::WorkerPool::Job& worker) { return perform(job, *share, worker, {}); },
               [done = std::move(done)](std::optional<Result<std::string>> outcome) {
                   if (outcome && done)
                       done(std::move(*outcome));
               });
}

} // namespace orv::platform
