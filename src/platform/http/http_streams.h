#pragma once

#include "engine/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform {

// One GET as HttpStreams runs it.
struct StreamRequest {
    std::string url;                  // http:// or https:// only; redirects are not followed
    std::vector<std::string> headers; // extra request header lines ("Last-Event-ID: 1f…")
    // A transfer that receives no byte for this long fails (a stream's heartbeats count).
    std::chrono::milliseconds stall_timeout{30000};
    // fetch() only: a longer body fails the request.
    std::size_t body_limit = 8 * 1024 * 1024;
};

// A whole answer of fetch(), whatever its status.
struct HttpAnswer {
    long status = 0;
    std::string content_type;
    std::string body;
};

// Many HTTP transfers of one service on one thread: short GETs and long-lived streamed ones
// (event streams), all driven by one libcurl multi handle, so a thousand open streams cost one
// thread and a socket each rather than a thread each. The thread is the service's own and lives
// as long as this object, blocked in the multi handle's poll whenever no byte moves; that is
// what a stream that stays open for the app's whole run needs, and the worker pool, whose jobs
// are meant to end, cannot give it.
//
// Threads: post() and the destructor may be called from any thread but the loop's own; every
// other call, and every callback, runs on the loop thread (post() a closure to get there).
// Callbacks of a transfer never run after cancel() of its id returned, nor after the destructor
// began; the destructor aborts every transfer at once and joins the thread.
class HttpStreams {
public:
    using Id = std::uint64_t;

    HttpStreams();
    ~HttpStreams();
    HttpStreams(const HttpStreams&) = delete;
    HttpStreams& operator=(const HttpStreams&) = delete;

    // Any thread: runs `fn` on the loop thread soon, in posting order.
    void post(std::function<void()> fn);

    // Loop thread: runs `fn` on the loop thread once `delay` has passed.
    void after(std::chrono::milliseconds delay, std::function<void()> fn);

    // Loop thread: one GET whose whole body `done` gets, with any status. Fails on an address
    // that is not http or https, a refused connection, a stall, or a body over the limit; the
    // error names the address without its query, which may be long or private.
    Id fetch(StreamRequest request, std::function<void(Result<HttpAnswer>)> done);

    struct StreamHandlers {
        // Once, when the first byte of the body (or the end) comes: the status and content type.
        // Returning false aborts the transfer (on_end then gets an error saying so).
        std::function<bool(long status, std::string_view content_type)> on_open;
        // Each piece of the body as it arrives. Returning false aborts the transfer.
        std::function<bool(std::string_view bytes)> on_data;
        // Once, when the transfer is over: success when the server ended the body, else why not.
        std::function<void(Status)> on_end;
    };
    // Loop thread: a GET whose body is handed over as it arrives.
    Id stream(StreamRequest request, StreamHandlers handlers);

    // Loop thread: aborts a transfer; none of its callbacks runs after this. An id that is over
    // already is passed over.
    void cancel(Id id);

private:
    struct Loop;
    std::unique_ptr<Loop> m_loop;
};

} // namespace orv::platform
