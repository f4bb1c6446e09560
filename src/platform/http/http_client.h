#pragma once

#include "engine/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace orv::platform {

struct DownloadProgress {
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total; // from Content-Length, when the server sent one
};

// A test that a finished download must pass before it takes its target's place. It runs on the
// worker, on the complete temporary file, before the rename; an error fails the download with its
// text, and the target keeps whatever it held before.
using DownloadCheck = std::function<Status(const std::filesystem::path& finished)>;

enum class HttpMethod { Get, Head, Put };

// A request signed by libcurl with AWS Signature Version 4, as object stores that speak the S3
// protocol want. The access key id and the secret are credentials: the client puts neither into an
// error text, a log line or an address.
struct AwsSignature {
    std::string provider; // CURLOPT_AWS_SIGV4's form, e.g. "aws:amz:us-east-1:s3"
    std::string access_key_id;
    std::string secret_access_key;
};

// What a service answered to send(): the final answer after redirects.
struct HttpResponse {
    long status = 0;
    std::map<std::string, std::string> headers; // names in lower case, values without surrounding blanks
    std::string body;                           // empty for HEAD

    // The header's value, or an empty text when the answer has none.
    std::string header(const std::string& lower_case_name) const
    {
        auto it = headers.find(lower_case_name);
        return it == headers.end() ? std::string() : it->second;
    }
};

struct HttpRequest {
    HttpRequest() = default;
    // Implicit so that a plain address reads as a request with the default options.
    HttpRequest(std::string address) : url(std::move(address)) {}

    std::string url;                           // http:// or https:// only; redirects are followed
    std::map<std::string, std::string> headers; // extra request headers (e.g. Authorization)
    // A transfer that moves no byte for this long fails with a timeout error.
    std::chrono::milliseconds stall_timeout{30000};
    // A stop requested through this token aborts the transfer: `done` then gets a "cancelled"
    // error and the target is left as it was. The default token never stops.
    std::stop_token cancel;
    // get_to_file only: checked on the complete body before it is renamed onto the target. Empty:
    // a complete 2xx body is kept as it is.
    DownloadCheck check;

    // send() and send_now() only; get_to_file and get_text always GET.
    HttpMethod method = HttpMethod::Get;
    // When set, libcurl signs the request (see AwsSignature). Headers the signer must cover (such
    // as x-amz-content-sha256) go into `headers`.
    std::optional<AwsSignature> signature;
    // Put only: the body is this file, sent with its length.
    std::filesystem::path upload;
    // get_to_file only: how many times a body cut short (the connection closed or broken before
    // the announced length) is asked for again from where it stopped, with "Range: bytes=N-" and
    // "If-Match" on the first answer's ETag. The rest is kept only when the answer is 206 with a
    // Content-Range starting at N for the same total; an object that changed in between (412, or
    // an answer of the whole body) starts again from zero, which counts as one of these tries. An
    // answer without an ETag starts again from zero too, since nothing tells that the rest belongs
    // to the same bytes. 0: a cut body fails the download.
    int resumes = 0;
    // get_to_file and get_text: for an answer that is not 2xx, the first bytes of its body (at most
    // 64 KiB) are given to this, on the worker, and a non-empty text it returns is put in the error
    // text after the status, in parentheses (the error code a service spells in its error bodies).
    // It must not return secrets or quote the body at large.
    std::function<std::string(std::string_view error_body)> error_detail;
};

// HTTP GET on the app's worker pool. Every callback runs on the main thread (through the
// engine's main-thread queue), never on a worker: for one request, its progress reports in the
// order they were made, then `done`.
class HttpClient {
public:
    virtual ~HttpClient() = default;

    // Downloads the body to `target`. The body is written to a temporary file beside the target
    // and renamed into place (a durable commit, see PartialFile) only when the transfer completed
    // with a 2xx status and passed the request's check, so the target is either untouched or
    // complete. On failure `done` gets the transfer's error text (refused
    // connection, "HTTP 404 for URL …", truncated body, timeout, unsupported scheme), the target
    // keeps whatever it held before (nothing, or an earlier complete file) and the temporary file
    // is already gone when `done` runs. Error texts name the address without its query string or
    // credentials, which may carry tokens. `progress` may be empty; it is called at most a few
    // dozen times per second, and a last time with the full size just before a successful
    // `done`. An answer of 404 or 410 is an error of kind NotFound.
    virtual void get_to_file(HttpRequest request, std::filesystem::path target,
                             std::function<void(const DownloadProgress&)> progress,
                             std::function<void(Status)> done) = 0;

    // Fetches a small body (metadata, JSON) into memory; same rules for schemes and errors.
    virtual void get_text(HttpRequest request, std::function<void(Result<std::string>)> done) = 0;

    // One request of any method (HEAD, PUT of a file) whose answer, whatever its status, is for
    // the caller to read: `done` gets the status, the headers and a small body (limits as
    // get_text), or an error for a transfer that failed (refused, timed out, cut, unsupported
    // scheme, unreadable upload).
    virtual void send(HttpRequest request, std::function<void(Result<HttpResponse>)> done) = 0;

    // The same on the calling thread, blocking until the answer is in; for the editors' tool,
    // never for the app's main thread. A cancel through the request's token ends it.
    virtual Result<HttpResponse> send_now(HttpRequest request) = 0;
};

} // namespace orv::platform
