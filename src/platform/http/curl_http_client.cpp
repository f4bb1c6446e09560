#include "platform/http/curl_http_client.h"

#include "platform/http/curl_handles.h"
#include "engine/unique_fd.h"
#include "platform/files/partial_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace orv::platform {

namespace detail {

// One request as its worker sees it.
struct HttpJob {
    enum class Kind { File, Text, Exchange };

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
// How much of an error answer's body is handed to the request's error_detail.
constexpr std::size_t error_body_limit = 64 * 1024;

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

// What the libcurl callbacks of one request write into, across the attempts of a resumed
// download. Lives on the worker's stack for the duration of the request.
struct Transfer {
    CURL* easy = nullptr;
    const engine::WorkerPool::Job* worker = nullptr; // none for a blocking send_now
    const std::stop_token* cancel = nullptr;
    HttpJob::Kind kind = HttpJob::Kind::File;
    const std::filesystem::path* target = nullptr;
    std::optional<PartialFile> file;
    std::string text;
    bool keep_error_body = false;
    std::string error_body;
    // Bytes of the body held so far (for a resumed download, from the start of the object).
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    // The whole body's length, from the answer that started it (Content-Length of a 200, the total
    // of a Content-Range).
    std::optional<std::uint64_t> total;
    // This attempt asked for the rest from `received` on, and its body has not started yet.
    bool asked_for_rest = false;
    bool body_started = false;
    // The headers of the answer being read; the last answer's once the transfer ends.
    std::map<std::string, std::string> headers;
    // Set when the body could not be kept (disk error, size cap, an answer that does not continue
    // the bytes held); it explains the write error libcurl reports afterwards.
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

std::string lower_case(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    const std::string_view line = trimmed(std::string_view(data, bytes));
    // Each answer (a redirect, a 100 Continue, the final one) starts with its status line.
    if (line.substr(0, 5) == "HTTP/") {
        transfer.headers.clear();
        return bytes;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return bytes;
    std::string name = lower_case(trimmed(line.substr(0, colon)));
    const std::string_view value = trimmed(line.substr(colon + 1));
    auto [it, added] = transfer.headers.try_emplace(std::move(name), value);
    if (!added)
        it->second.append(", ").append(value);
    return bytes;
}

// "bytes FIRST-LAST/TOTAL" of a 206 answer.
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t total = 0;
};

std::optional<ContentRange> parse_content_range(std::string_view text)
{
    if (text.substr(0, 6) != "bytes ")
        return std::nullopt;
    text.remove_prefix(6);
    auto number = [&](char ends) -> std::optional<std::uint64_t> {
        std::uint64_t value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end == text.data() || (ends && (end == text.data() + text.size() || *end != ends)))
            return std::nullopt;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()) + (ends ? 1 : 0));
        return value;
    };
    auto first = number('-');
    auto last = number('/');
    auto total = number('\0');
    if (!first || !last || !total || !text.empty() || *last < *first || *last >= *total)
        return std::nullopt;
    return ContentRange{*first, *total};
}

// The first byte of a download's body: sees whether this answer continues the bytes held, or
// starts the body over.
bool start_body(Transfer& transfer)
{
    transfer.body_started = true;
    const long status = response_status(transfer.easy);
    if (transfer.asked_for_rest && status == 206) {
        const auto it = transfer.headers.find("content-range");
        const auto range = it == transfer.headers.end() ? std::nullopt : parse_content_range(it->second);
        if (!range || range->first != transfer.received || (transfer.total && range->total != *transfer.total)) {
            transfer.sink_error = "the rest of URL " + transfer.url_for_errors + " came as " +
                                  (it == transfer.headers.end() ? std::string("a range it did not name")
                                                                : "\"" + it->second + "\"") +
                                  ", not from byte " + std::to_string(transfer.received);
            return false;
        }
        transfer.total = range->total;
        return true;
    }
    // Not the rest but the whole body: from here on it is as if the whole was asked for.
    transfer.asked_for_rest = false;
    if (transfer.received > 0 && transfer.file) {
        // The whole body again: what is held goes, and the body is written from its start.
        transfer.file.reset();
        auto fresh = PartialFile::create(*transfer.target);
        if (!fresh) {
            transfer.sink_error = fresh.error();
            return false;
        }
        transfer.file.emplace(std::move(fresh).value());
        transfer.received = 0;
    }
    transfer.total = status == 200 ? announced_length(transfer.easy) : std::nullopt;
    return true;
}

// A body kept in memory, up to the client's limit for one.
bool append_text(Transfer& transfer, const char* data, std::size_t bytes)
{
    if (transfer.text.size() + bytes > CurlHttpClient::text_limit) {
        transfer.sink_error = "body of URL " + transfer.url_for_errors + " exceeds " +
                              std::to_string(CurlHttpClient::text_limit) + " bytes";
        return false;
    }
    transfer.text.append(data, bytes);
    return true;
}

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    size_t bytes = size * count;
    const bool success = is_success(response_status(transfer.easy));
    if (transfer.kind == HttpJob::Kind::Exchange) {
        if (!append_text(transfer, data, bytes))
            return 0;
        transfer.received += bytes;
        return bytes;
    }
    // Only a 2xx body is kept; the body of a redirect or an error page is not the resource. An
    // error page may still say why, for the request's error_detail.
    if (!success) {
        if (transfer.keep_error_body && transfer.error_body.size() < error_body_limit)
            transfer.error_body.append(data, std::min(bytes, error_body_limit - transfer.error_body.size()));
        return bytes;
    }
    if (!transfer.body_started && !start_body(transfer))
        return 0;
    if (transfer.file) {
        Status written = transfer.file->write(data, bytes);
        if (!written) {
            transfer.sink_error = written.error();
            return 0;
        }
    } else if (!append_text(transfer, data, bytes)) {
        return 0;
    }
    transfer.received += bytes;
    return bytes;
}

bool stopping(const Transfer& transfer) { return transfer.worker && transfer.worker->stopping(); }

std::optional<std::uint64_t> whole_length(const Transfer& transfer)
{
    if (transfer.total)
        return transfer.total;
    if (transfer.asked_for_rest)
        return std::nullopt;
    return announced_length(transfer.easy);
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded)
{
    auto& transfer = *static_cast<Transfer*>(user);
    // A non-zero answer aborts the transfer: the client is being destroyed or the caller cancelled.
    if (stopping(transfer) || transfer.cancel->stop_requested())
        return 1;
    if (uploaded > 0)
        transfer.sent = static_cast<std::uint64_t>(uploaded);
    if (!transfer.report || transfer.received == transfer.last_reported)
        return 0;
    Clock::time_point now = Clock::now();
    if (now - transfer.last_report < progress_interval)
        return 0;
    transfer.last_report = now;
    transfer.last_reported = transfer.received;
    transfer.report(DownloadProgress{transfer.received, whole_length(transfer)});
    return 0;
}

std::string describe_failure(CURLcode code, const char* error_buffer, const std::string& url)
{
    std::string reason = (error_buffer && error_buffer[0]) ? error_buffer : curl_easy_strerror(code);
    return reason + " for URL " + url;
}

// A body that stopped before its end because the connection went: worth asking for the rest.
bool is_cut(CURLcode code) { return code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR; }

// libcurl's read callback for an upload: the next bytes of the file, from its descriptor. A read
// error aborts the transfer.
size_t on_upload(char* buffer, size_t size, size_t count, void* user)
{
    const int fd = *static_cast<const int*>(user);
    while (true) {
        const ssize_t got = ::read(fd, buffer, size * count);
        if (got >= 0)
            return static_cast<size_t>(got);
        if (errno != EINTR)
            return CURL_READFUNC_ABORT;
    }
}

using ReportFn = std::function<void(const DownloadProgress&)>;

// How one attempt of a request ended.
struct Attempt {
    // Set when the attempt ended before libcurl had a say (set-up, cancel, stall).
    std::optional<Error> failure;
    // The client is going away: nobody must be told.
    bool abandoned = false;
    CURLcode result = CURLE_OK;
    long status = 0;
    std::string reason; // libcurl's error text for `result`
};

// One exchange with the server on a connection of its own, `extra` added to the request's
// headers.
Attempt attempt(const HttpJob& job, const curl::Share& share, Transfer& transfer,
                const std::vector<std::string>& extra, const int* upload, std::uint64_t upload_size)
{
    const std::string& url = transfer.url_for_errors;
    Attempt outcome;
    auto fail = [&](std::string text) {
        outcome.failure = make_error(std::move(text));
        return outcome;
    };

    // A multi handle of its own lets the transfer wait on its sockets and still be woken at once
    // from another thread; its connection goes with it.
    curl::Multi multi;
    curl::Easy easy;
    if (!easy.valid() || !multi.valid() || !share.valid())
        return fail("could not start a transfer for URL " + url);
    transfer.easy = easy.get();
    transfer.headers.clear();
    transfer.body_started = false;
    transfer.error_body.clear();

    curl::HeaderList headers;
    for (const auto& [name, value] : job.request.headers)
        if (!headers.append(name + ": " + value))
            return fail("out of memory building the request for URL " + url);
    for (const auto& line : extra)
        if (!headers.append(line))
            return fail("out of memory building the request for URL " + url);

    const HttpRequest& request = job.request;
    auto stall_ms = std::max<long>(1, static_cast<long>(request.stall_timeout.count()));
    char error_buffer[CURL_ERROR_SIZE] = {};
    Options options(easy.get());
    options.set(CURLOPT_SHARE, share.get());
    options.set(CURLOPT_URL, request.url.c_str());
    options.set(CURLOPT_PROTOCOLS_STR, "http,https");
    options.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    options.set(CURLOPT_FOLLOWLOCATION, 1L);
    options.set(CURLOPT_MAXREDIRS, 10L);
    options.set(CURLOPT_NOSIGNAL, 1L);
    // An error page is read only when someone looks at it.
    if (job.kind != HttpJob::Kind::Exchange && !request.error_detail)
        options.set(CURLOPT_FAILONERROR, 1L);
    options.set(CURLOPT_ERRORBUFFER, error_buffer);
    options.set(CURLOPT_USERAGENT, "orvessa");
    options.set(CURLOPT_BUFFERSIZE, receive_buffer_bytes);
    options.set(CURLOPT_HTTPHEADER, headers.get());
    options.set(CURLOPT_HEADERFUNCTION, &on_header);
    options.set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    options.set(CURLOPT_WRITEFUNCTION, &on_body);
    options.set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    options.set(CURLOPT_NOPROGRESS, 0L);
    options.set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    options.set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
    if (job.kind == HttpJob::Kind::Exchange && request.method == HttpMethod::Head)
        options.set(CURLOPT_NOBODY, 1L);
    if (job.kind == HttpJob::Kind::Exchange && request.method == HttpMethod::Put) {
        options.set(CURLOPT_UPLOAD, 1L);
        options.set(CURLOPT_READFUNCTION, &on_upload);
        options.set(CURLOPT_READDATA, const_cast<void*>(static_cast<const void*>(upload)));
        options.set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload_size));
    }
    if (request.signature) {
        options.set(CURLOPT_AWS_SIGV4, request.signature->provider.c_str());
        options.set(CURLOPT_USERNAME, request.signature->access_key_id.c_str());
        options.set(CURLOPT_PASSWORD, request.signature->secret_access_key.c_str());
    }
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
    // The waker can be neither copied nor moved, so it is made in place (a blocking send_now has
    // no worker and needs none).
    std::unique_ptr<engine::WorkerPool::StopWaker> stop_waker;
    if (transfer.worker)
        stop_waker.reset(new engine::WorkerPool::StopWaker(transfer.worker->on_stop(wake)));
    const std::stop_callback cancel_waker(request.cancel, wake);
    auto cancelled = [&] { return request.cancel.stop_requested(); };
    auto what = job.kind == HttpJob::Kind::Exchange ? std::string("request to URL ") : std::string("download of URL ");

    const auto stall_timeout = std::chrono::milliseconds(stall_ms);
    Clock::time_point last_byte = Clock::now();
    std::uint64_t moved_before = transfer.received + transfer.sent;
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
        if (stopping(transfer)) {
            outcome.abandoned = true;
            return outcome;
        }
        if (cancelled())
            return fail(what + url + " cancelled");

        Clock::time_point now = Clock::now();
        const std::uint64_t moved = transfer.received + transfer.sent;
        if (moved != moved_before) {
            moved_before = moved;
            last_byte = now;
        } else if (now - last_byte >= stall_timeout) {
            return fail("timed out: no data for " + std::to_string(stall_ms) + " ms for URL " + url);
        }
        // Never wait past the moment the stall timeout would expire.
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(stall_timeout - (now - last_byte));
        int wait_ms = static_cast<int>(std::clamp<long long>(remaining.count() + 1, 1, 1000));
        curl_multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr);
    }
    if (stopping(transfer)) {
        outcome.abandoned = true;
        return outcome;
    }
    if (cancelled())
        return fail(what + url + " cancelled");
    outcome.result = *result;
    outcome.status = response_status(easy.get());
    outcome.reason = describe_failure(*result, error_buffer, url);
    if (!transfer.total && !transfer.asked_for_rest && is_success(outcome.status) && outcome.status != 206 &&
        !(job.kind == HttpJob::Kind::Exchange && request.method == HttpMethod::Head))
        transfer.total = announced_length(easy.get());
    transfer.easy = nullptr;
    return outcome;
}

// The request itself, on a worker (or the caller's thread for send_now): its answer (the text in
// the body, empty for a file), or nothing when the client is shutting down and nobody must be
// told. The temporary file of a download is gone by the time this returns, so a caller that looks
// at the folder when its callback runs never sees it.
std::optional<Result<HttpResponse>> perform(const HttpJob& job, const curl::Share& share,
                                            const engine::WorkerPool::Job* worker, const ReportFn& report)
{
    const std::string url = shown_url(job.request.url);
    auto fail = [](std::string text, ErrorKind kind = ErrorKind::Failed) {
        return Result<HttpResponse>(make_error(std::move(text), kind));
    };
    if (Status valid = check_url(job.request.url); !valid)
        return Result<HttpResponse>(std::move(valid).take_error());

    Transfer transfer;
    transfer.worker = worker;
    transfer.cancel = &job.request.cancel;
    transfer.kind = job.kind;
    transfer.target = &job.target;
    transfer.url_for_errors = url;
    transfer.report = report;
    transfer.keep_error_body = static_cast<bool>(job.request.error_detail);
    if (job.kind == HttpJob::Kind::File) {
        TRY_ASSIGN(file, PartialFile::create(job.target));
        transfer.file.emplace(std::move(file));
    }

    UniqueFd upload;
    std::uint64_t upload_size = 0;
    if (job.kind == HttpJob::Kind::Exchange && job.request.method == HttpMethod::Put) {
        upload.reset(::open(job.request.upload.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat info {};
        if (!upload || ::fstat(upload.get(), &info) != 0 || !S_ISREG(info.st_mode))
            return fail("cannot read " + job.request.upload.string() + " to send it to URL " + url + ": " +
                        (upload ? std::string("not a regular file") : std::string(std::strerror(errno))));
        upload_size = static_cast<std::uint64_t>(info.st_size);
    }
    const int upload_fd = upload.get();

    // A download cut short asks for the rest, guarded by the ETag of the answer that started the
    // bytes held; each request after the first is one of the request's resumes.
    int requests_left = job.kind == HttpJob::Kind::File ? std::max(0, job.request.resumes) : 0;
    std::string held_etag;
    // (A PUT keeps libcurl's "Expect: 100-continue": taking it away with an empty "Expect:" line
    // leaves the header in what libcurl signs while it is not sent, and the signature fails.)
    std::vector<std::string> extra;
    Attempt outcome;
    for (;;) {
        outcome = attempt(job, share, transfer, extra, &upload_fd, upload_size);
        if (outcome.abandoned)
            return std::nullopt;
        if (outcome.failure)
            return Result<HttpResponse>(std::move(*outcome.failure));
        if (transfer.sink_error)
            return fail(*transfer.sink_error);
        if (!transfer.asked_for_rest && is_success(outcome.status))
            held_etag = [&] {
                auto it = transfer.headers.find("etag");
                return it == transfer.headers.end() ? std::string() : it->second;
            }();
        const bool cut = (is_cut(outcome.result) && is_success(outcome.status)) ||
                         (outcome.result == CURLE_OK && is_success(outcome.status) && transfer.total &&
                          transfer.received < *transfer.total);
        // 412: the object is no longer the one whose bytes are held.
        const bool changed = transfer.asked_for_rest && outcome.status == 412;
        if ((!cut && !changed) || requests_left == 0)
            break;
        --requests_left;
        extra.clear();
        // A weak ETag never matches with If-Match, and without one nothing vouches for the rest.
        if (changed || held_etag.empty() || held_etag.substr(0, 2) == "W/") {
            transfer.asked_for_rest = false;
            transfer.total.reset();
            if (transfer.received > 0) {
                transfer.file.reset();
                TRY_ASSIGN(fresh, PartialFile::create(job.target));
                transfer.file.emplace(std::move(fresh));
                transfer.received = 0;
            }
            continue;
        }
        transfer.asked_for_rest = true;
        extra.push_back("Range: bytes=" + std::to_string(transfer.received) + "-");
        extra.push_back("If-Match: " + held_etag);
    }

    const long status = outcome.status;
    if (job.kind == HttpJob::Kind::Exchange) {
        if (outcome.result != CURLE_OK)
            return fail(outcome.reason);
        return Result<HttpResponse>(HttpResponse{status, std::move(transfer.headers), std::move(transfer.text)});
    }
    if (outcome.result == CURLE_HTTP_RETURNED_ERROR || (outcome.result == CURLE_OK && !is_success(status))) {
        // A missing resource is told apart from a failing server.
        const bool missing = status == 404 || status == 410;
        std::string detail;
        if (job.request.error_detail)
            detail = job.request.error_detail(transfer.error_body);
        if (transfer.asked_for_rest && status == 412)
            detail = detail.empty() ? "changed while it was downloaded" : detail + ", changed while it was downloaded";
        return fail("HTTP " + std::to_string(status) + (detail.empty() ? "" : " (" + detail + ")") + " for URL " + url,
                    missing ? ErrorKind::NotFound : ErrorKind::Failed);
    }
    if (outcome.result != CURLE_OK)
        return fail(outcome.reason);
    if (transfer.total && *transfer.total != transfer.received)
        return fail("body of URL " + url + " ended after " + std::to_string(transfer.received) + " of " +
                    std::to_string(*transfer.total) + " bytes");

    if (job.kind == HttpJob::Kind::Text)
        return Result<HttpResponse>(HttpResponse{status, std::move(transfer.headers), std::move(transfer.text)});

    if (job.request.check)
        TRY(job.request.check(transfer.file->temp_path()));
    TRY(transfer.file->commit());
    if (transfer.report)
        transfer.report(DownloadProgress{transfer.received, transfer.total ? transfer.total : transfer.received});
    return Result<HttpResponse>(HttpResponse{status, std::move(transfer.headers), {}});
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
    request.method = HttpMethod::Get;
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
            return perform(job, *share, &worker, report);
        },
        [done = std::move(done)](std::optional<Result<HttpResponse>> outcome) {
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
    request.method = HttpMethod::Get;
    HttpJob job{HttpJob::Kind::Text, std::move(request), {}};
    m_jobs.run([job = std::move(job), share = m_share.get()](
                   engine::WorkerPool::Job& worker) { return perform(job, *share, &worker, {}); },
               [done = std::move(done)](std::optional<Result<HttpResponse>> outcome) {
                   if (!outcome || !done)
                       return;
                   if (*outcome)
                       done(std::move(outcome->value().body));
                   else
                       done(std::move(*outcome).take_error());
               });
}

void CurlHttpClient::send(HttpRequest request, std::function<void(Result<HttpResponse>)> done)
{
    HttpJob job{HttpJob::Kind::Exchange, std::move(request), {}};
    m_jobs.run([job = std::move(job), share = m_share.get()](
                   engine::WorkerPool::Job& worker) { return perform(job, *share, &worker, {}); },
               [done = std::move(done)](std::optional<Result<HttpResponse>> outcome) {
                   if (outcome && done)
                       done(std::move(*outcome));
               });
}

Result<HttpResponse> CurlHttpClient::send_now(HttpRequest request)
{
    HttpJob job{HttpJob::Kind::Exchange, std::move(request), {}};
    // Without a worker nothing abandons the request but its own cancel token.
    auto outcome = perform(job, *m_share, nullptr, {});
    if (!outcome)
        return make_error("request to URL " + shown_url(job.request.url) + " abandoned");
    return std::move(*outcome);
}

} // namespace orv::platform
