#include "platform/http/curl_http_client.h"

#include "platform/http/curl_handles.h"
#include "platform/http/partial_file.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace orv::platform {

namespace detail {

struct HttpJob {
    enum class Kind { File, Text };

    Kind kind = Kind::File;
    HttpRequest request;
    std::filesystem::path target;
    std::shared_ptr<std::function<void(const DownloadProgress&)>> progress;
    std::function<void(Status)> file_done;
    std::function<void(Result<std::string>)> text_done;
    // Counts the transfer as outstanding work until its completion is posted, so that a
    // virtual-clock run does not let time run ahead of it.
    engine::MainThreadQueue::WorkToken token;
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
    const std::atomic<bool>* stopping = nullptr;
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
    // A non-zero answer aborts the transfer: the client is being destroyed.
    if (transfer.stopping->load())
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

} // namespace

CurlHttpClient::CurlHttpClient(engine::MainThreadQueue& queue, int workers)
    : m_queue(queue), m_alive(std::make_shared<std::atomic<bool>>(true))
{
    initialise_curl_once();
    std::size_t count = static_cast<std::size_t>(std::max(workers, 1));
    for (std::size_t i = 0; i < count; ++i)
        m_multis.push_back(std::make_unique<curl::Multi>());
    for (std::size_t i = 0; i < count; ++i)
        m_workers.emplace_back([this, i] { worker_loop(i); });
}

CurlHttpClient::~CurlHttpClient()
{
    m_alive->store(false);
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
    }
    m_cv.notify_all();
    // Wakes a worker waiting on its sockets; a worker about to wait returns from its next wait.
    for (const auto& multi : m_multis)
        if (multi->valid())
            curl_multi_wakeup(multi->get());
    for (auto& worker : m_workers)
        worker.join();
}

void CurlHttpClient::get_to_file(HttpRequest request, std::filesystem::path target,
                                 std::function<void(const DownloadProgress&)> progress,
                                 std::function<void(Status)> done)
{
    auto job = std::make_unique<HttpJob>();
    job->kind = HttpJob::Kind::File;
    job->request = std::move(request);
    job->target = std::move(target);
    if (progress)
        job->progress =
            std::make_shared<std::function<void(const DownloadProgress&)>>(std::move(progress));
    job->file_done = std::move(done);
    job->token = m_queue.track();
    enqueue(std::move(job));
}

void CurlHttpClient::get_text(HttpRequest request, std::function<void(Result<std::string>)> done)
{
    auto job = std::make_unique<HttpJob>();
    job->kind = HttpJob::Kind::Text;
    job->request = std::move(request);
    job->text_done = std::move(done);
    job->token = m_queue.track();
    enqueue(std::move(job));
}

namespace {

// Posts a completion to the main thread; it does nothing if the client is gone by then.
void post_file_result(engine::MainThreadQueue& queue, const std::shared_ptr<std::atomic<bool>>& alive,
                      HttpJob& job, Status status)
{
    if (!job.file_done)
        return;
    queue.post(
        [alive, done = std::move(job.file_done), status = std::move(status)]() {
            if (alive->load())
                done(status);
        },
        std::move(job.token));
}

void post_text_result(engine::MainThreadQueue& queue, const std::shared_ptr<std::atomic<bool>>& alive,
                      HttpJob& job, Result<std::string> result)
{
    if (!job.text_done)
        return;
    queue.post(
        [alive, done = std::move(job.text_done), result = std::move(result)]() mutable {
            if (alive->load())
                done(std::move(result));
        },
        std::move(job.token));
}

void post_failure(engine::MainThreadQueue& queue, const std::shared_ptr<std::atomic<bool>>& alive,
                  HttpJob& job, std::string text)
{
    if (job.kind == HttpJob::Kind::File)
        post_file_result(queue, alive, job, make_error(std::move(text)));
    else
        post_text_result(queue, alive, job, make_error(std::move(text)));
}

} // namespace

void CurlHttpClient::enqueue(std::unique_ptr<HttpJob> job)
{
    // A refused address never reaches a worker, but its answer still comes through the queue so
    // that callers see one behaviour: the callback always runs later, on the main thread.
    if (Status valid = check_url(job->request.url); !valid) {
        post_failure(m_queue, m_alive, *job, valid.error());
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_jobs.push_back(std::move(job));
    }
    m_cv.notify_one();
}

void CurlHttpClient::worker_loop(std::size_t index)
{
    for (;;) {
        std::unique_ptr<HttpJob> job;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        run(*job, *m_multis[index]);
    }
}

void CurlHttpClient::run(HttpJob& job, const curl::Multi& multi)
{
    // The transfer's temporary file is gone by the time perform() returns, so a caller that
    // looks at the folder when its callback runs never sees it.
    std::optional<Result<std::string>> outcome = perform(job, multi);
    if (!outcome)
        return;
    if (!outcome->ok())
        post_failure(m_queue, m_alive, job, outcome->error());
    else if (job.kind == HttpJob::Kind::Text)
        post_text_result(m_queue, m_alive, job, std::move(*outcome));
    else
        post_file_result(m_queue, m_alive, job, Status{});
}

std::optional<Result<std::string>> CurlHttpClient::perform(HttpJob& job, const curl::Multi& multi)
{
    const std::string url = shown_url(job.request.url);
    auto fail = [](std::string text) { return Result<std::string>(make_error(std::move(text))); };

    curl::Easy easy;
    if (!easy.valid() || !multi.valid())
        return fail("could not start a transfer for URL " + url);

    Transfer transfer;
    transfer.easy = easy.get();
    transfer.stopping = &m_stopping;
    transfer.url_for_errors = url;
    if (job.kind == HttpJob::Kind::File) {
        Result<PartialFile> file = PartialFile::create(job.target);
        if (!file)
            return fail(file.error());
        transfer.file.emplace(std::move(file).value());
    }
    if (job.progress) {
        transfer.report = [this, progress = job.progress](const DownloadProgress& report) {
            m_queue.post([alive = m_alive, progress, report] {
                if (alive->load())
                    (*progress)(report);
            });
        };
    }

    curl::HeaderList headers;
    for (const auto& [name, value] : job.request.headers)
        if (!headers.append(name + ": " + value))
            return fail("out of memory building the request for URL " + url);

    auto stall_ms = std::max<long>(1, static_cast<long>(job.request.stall_timeout.count()));
    char error_buffer[CURL_ERROR_SIZE] = {};
    Options options(easy.get());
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
        return fail(std::string("could not configure the transfer: ") +
                    curl_easy_strerror(options.failure()) + " for URL " + url);

    curl::Attachment attachment(multi, easy);
    if (!attachment.attached())
        return fail("could not start a transfer for URL " + url);

    const auto stall_timeout = std::chrono::milliseconds(stall_ms);
    Clock::time_point last_byte = Clock::now();
    std::size_t received_before = 0;
    std::optional<CURLcode> result;
    while (!result) {
        int running = 0;
        CURLMcode step = curl_multi_perform(multi.get(), &running);
        if (step != CURLM_OK)
            return fail(std::string("transfer failed: ") + curl_multi_strerror(step) +
                        " for URL " + url);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy.get())
                result = message->data.result;
        if (result)
            break;
        // The client is going away: the temporary file goes with `transfer`, nobody is told.
        if (m_stopping.load())
            return std::nullopt;

        Clock::time_point now = Clock::now();
        if (transfer.received != received_before) {
            received_before = transfer.received;
            last_byte = now;
        } else if (now - last_byte >= stall_timeout) {
            return fail("timed out: no data for " + std::to_string(stall_ms) + " ms for URL " + url);
        }
        // Never wait past the moment the stall timeout would expire.
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
            stall_timeout - (now - last_byte));
        int wait_ms = static_cast<int>(std::clamp<long long>(remaining.count() + 1, 1, 1000));
        curl_multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr);
    }
    if (m_stopping.load())
        return std::nullopt;

    long status = response_status(easy.get());
    if (transfer.sink_error)
        return fail(*transfer.sink_error);
    if (*result == CURLE_HTTP_RETURNED_ERROR || (*result == CURLE_OK && !is_success(status)))
        return fail("HTTP " + std::to_string(status) + " for URL " + url);
    if (*result != CURLE_OK)
        return fail(describe_failure(*result, error_buffer, url));
    std::optional<std::uint64_t> length = announced_length(easy.get());
    if (length && *length != transfer.received)
        return fail("body of URL " + url + " ended after " + std::to_string(transfer.received) +
                    " of " + std::to_string(*length) + " bytes");

    if (job.kind == HttpJob::Kind::Text)
        return Result<std::string>(std::move(transfer.text));

    if (Status committed = transfer.file->commit(); !committed)
        return fail(committed.error());
    if (transfer.report)
        transfer.report(DownloadProgress{transfer.received, length ? length : transfer.received});
    return Result<std::string>(std::string());
}

} // namespace orv::platform
