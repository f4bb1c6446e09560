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
};

} // namespace orv::platform
