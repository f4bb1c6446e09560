/*
 * Runs HTTP GETs on one thread around a libcurl multi handle. Closures posted from other threads
 * wait in a queue and run at the top of a loop turn, where they may start or cancel transfers and
 * set timers. libcurl then moves the bytes, finished and stalled transfers are answered, and a
 * sweep frees those marked as cancelled. A mutex guards the queue and the stopping flag; transfers
 * and timers have no lock and belong to the loop thread until the destructor has joined it.
 */
#include "platform/http/http_streams.h"

#include "platform/http/curl_handles.h"
#include "platform/http/curl_http_client.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace orv::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long the loop sleeps at most when nothing happens: it also checks the stalls then.
constexpr auto idle_wake = std::chrono::milliseconds(500);

void initialise_curl_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

struct HttpStreams::Loop {
    // Lives on the heap and never moves, since libcurl holds raw pointers to it, its error buffer
    // and its header list while the easy handle is attached.
    struct Transfer {
        Id id = 0;
        curl::Easy easy;
        curl::HeaderList headers;
        std::string url;
        std::string shown;
        bool streaming = false;
        bool attached = false;
        bool opened = false;
        // Marks the transfer for the next sweep to free; finished transfers get it too, not just
        // those passed to cancel().
        bool cancelled = false;
        std::size_t body_limit = 0;
        std::string body;
        std::chrono::milliseconds stall{};
        Clock::time_point last_byte{};
        std::optional<std::string> abort_reason;
        std::optional<std::string> start_error;
        std::function<void(Result<HttpAnswer>)> done;
        StreamHandlers handlers;
        char error[CURL_ERROR_SIZE] = {};
    };

    Loop()
    {
        initialise_curl_once();
        thread = std::thread([this] { run(); });
    }
    ~Loop()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        // Cuts a poll short, which could otherwise hold up the join for as long as 500 ms.
        // Closures still queued when the loop sees the flag are dropped without running.
        curl_multi_wakeup(multi.get());
        thread.join();
        // The transfers go before the multi handle they were attached to.
        for (auto& [id, t] : transfers) {
            if (t->attached)
                curl_multi_remove_handle(multi.get(), t->easy.get());
        }
        transfers.clear();
    }

    void post(std::function<void()> fn)
    {
        {
            std::lock_guard lock(mutex);
            posted.push_back(std::move(fn));
        }
        curl_multi_wakeup(multi.get());
    }

    static long status_of(CURL* easy)
    {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }
    static std::string content_type_of(CURL* easy)
    {
        char* type = nullptr;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type);
        return type ? std::string(type) : std::string();
    }

    // Calls on_open once; false when the stream's owner refused it.
    static bool open_stream(Transfer& t)
    {
        if (t.opened)
            return true;
        // Set before the handler runs, so that finish() does not open the stream a second time.
        t.opened = true;
        if (t.handlers.on_open && !t.handlers.on_open(status_of(t.easy.get()), content_type_of(t.easy.get()))) {
            t.abort_reason = "refused by its reader";
            return false;
        }
        return true;
    }

    // libcurl's write callback: returning fewer bytes than were given ends the transfer with a
    // write error, so 0 is the way to abort from here. The unnamed parameter is the item size,
    // which libcurl fixes at 1, so size is the byte count.
    static std::size_t on_body(char* data, std::size_t, std::size_t size, void* user)
    {
        auto& t = *static_cast<Transfer*>(user);
        if (t.cancelled)
            return 0;
        t.last_byte = Clock::now();
        if (!t.streaming) {
            // Tested before appending, so the buffer never outgrows the limit: with a limit of 100
            // and 90 bytes held, a piece of 10 is kept and one of 11 fails the request.
            if (t.body.size() + size > t.body_limit) {
                t.abort_reason = "a body over " + std::to_string(t.body_limit) + " bytes";
                return 0;
            }
            t.body.append(data, size);
            return size;
        }
        if (!open_stream(t) || t.cancelled)
            return 0;
        if (t.handlers.on_data && !t.handlers.on_data(std::string_view(data, size))) {
            if (!t.cancelled)
                t.abort_reason = "refused by its reader";
            return 0;
        }
        return t.cancelled ? 0 : size;
    }

    Id add(StreamRequest request, bool streaming, std::function<void(Result<HttpAnswer>)> done, StreamHandlers handlers)
    {
        auto t = std::make_unique<Transfer>();
        t->id = next_id++;
        t->url = std::move(request.url);
        t->shown = url_shown_in_errors(t->url);
        t->streaming = streaming;
        t->body_limit = request.body_limit;
        t->stall = request.stall_timeout;
        t->last_byte = Clock::now();
        t->done = std::move(done);
        t->handlers = std::move(handlers);
        const Id id = t->id;
        Status usable = check_fetchable_url(t->url);
        bool ok = usable.ok() && t->easy.valid();
        for (const auto& line : request.headers)
            ok = ok && t->headers.append(line);
        CURL* easy = t->easy.get();
        if (ok) {
            // At least 1, because libcurl takes a connect timeout of 0 as its own default of
            // several minutes.
            const long stall_ms = static_cast<long>(std::max<std::chrono::milliseconds::rep>(t->stall.count(), 1));
            curl_easy_setopt(easy, CURLOPT_URL, t->url.c_str());
            curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(easy, CURLOPT_USERAGENT, "orvessa");
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->headers.get());
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Loop::on_body);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void*>(t.get()));
            curl_easy_setopt(easy, CURLOPT_PRIVATE, static_cast<void*>(t.get()));
            curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->error);
            curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, stall_ms);
            curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
            ok = curl_multi_add_handle(multi.get(), easy) == CURLM_OK;
            t->attached = ok;
        }
        if (!ok) {
            // Answered on the loop's next turn, never inside the call.
            t->start_error = usable.ok() ? "cannot start a transfer of " + t->shown : usable.error();
        }
        // Failed starts are stored as well, since sweep() is what reports them.
        transfers.emplace(id, std::move(t));
        return id;
    }

    // Detaches the transfer and gives its owner the final answer, unless it was cancelled. It does
    // not free t: the callers set cancelled afterwards and sweep() erases it, so the object
    // outlives its own callbacks.
    void finish(Transfer& t, CURLcode code)
    {
        if (t.attached) {
            curl_multi_remove_handle(multi.get(), t.easy.get());
            t.attached = false;
        }
        if (t.cancelled)
            return;
        Status outcome;
        // The reason noted on this side goes first, because for a refused or oversized body
        // libcurl itself reports no more than a failed write.
        if (t.abort_reason)
            outcome = make_error(t.shown + ": " + *t.abort_reason);
        else if (code != CURLE_OK)
            outcome = make_error(t.shown + ": " + (t.error[0] ? std::string(t.error) : curl_easy_strerror(code)));
        if (t.streaming) {
            // An answer without a body never reaches on_body(), so on_open gets its call here and
            // can still refuse.
            if (outcome.ok() && !open_stream(t))
                outcome = make_error(t.shown + ": " + *t.abort_reason);
            if (t.handlers.on_end)
                t.handlers.on_end(std::move(outcome));
            return;
        }
        if (!outcome) {
            t.done(std::move(outcome).take_error());
            return;
        }
        t.done(HttpAnswer{status_of(t.easy.get()), content_type_of(t.easy.get()), std::move(t.body)});
    }

    void cancel(Id id)
    {
        auto it = transfers.find(id);
        if (it == transfers.end())
            return;
        // Marked rather than erased, because the call may come from one of this transfer's own
        // callbacks or from within a loop over the map, and both still use the object afterwards.
        it->second->cancelled = true;
    }

    void run()
    {
        while (true) {
            std::vector<std::function<void()>> jobs;
            {
                std::lock_guard lock(mutex);
                if (stopping)
                    return;
                jobs.swap(posted);
            }
            for (auto& job : jobs)
                job();
            run_due_timers();

            int running = 0;
            curl_multi_perform(multi.get(), &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
                if (message->msg != CURLMSG_DONE)
                    continue;
                void* user = nullptr;
                curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &user);
                auto* t = static_cast<Transfer*>(user);
                // Read before finish(), because the message is no longer valid once the handle has
                // been removed from the multi handle.
                const CURLcode code = message->data.result;
                finish(*t, code);
                t->cancelled = true;
            }
            check_stalls();
            sweep();

            auto wait = idle_wake;
            // Sleeps until the next timer, but within 0 to 500 ms: one due in 120 ms gives 120, an
            // overdue one 0, one due in 3 s 500.
            if (!timers.empty())
                wait = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(timers.begin()->first - Clock::now()),
                                  std::chrono::milliseconds(0), idle_wake);
            {
                std::lock_guard lock(mutex);
                if (!posted.empty() || stopping)
                    continue;
            }
            curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
        }
    }

    void run_due_timers()
    {
        const auto now = Clock::now();
        while (!timers.empty() && timers.begin()->first <= now) {
            // Taken out of the map before it runs, as the closure may add timers. One that it adds
            // with a positive delay lies after now, so a repeating timer cannot keep this loop
            // going.
            auto fn = std::move(timers.begin()->second);
            timers.erase(timers.begin());
            fn();
        }
    }

    void check_stalls()
    {
        const auto now = Clock::now();
        for (auto& [id, t] : transfers) {
            // With a stall time of 30000 ms, a last byte 29999 ms ago passes and one 30000 ms ago
            // fails. An idle loop may notice this about 500 ms late.
            if (t->cancelled || !t->attached || now - t->last_byte < t->stall)
                continue;
            t->abort_reason = "no byte for " + std::to_string(t->stall.count()) + " ms";
            finish(*t, CURLE_OPERATION_TIMEDOUT);
            t->cancelled = true;
        }
    }

    // Answers the transfers that could not start, and drops those that are over or cancelled.
    void sweep()
    {
        for (auto it = transfers.begin(); it != transfers.end();) {
            Transfer& t = *it->second;
            if (t.start_error && !t.cancelled) {
                // Set first, so that the transfer is also erased below in the same pass.
                t.cancelled = true;
                if (t.done)
                    t.done(make_error(*t.start_error));
                if (t.handlers.on_end)
                    t.handlers.on_end(make_error(*t.start_error));
            }
            if (t.cancelled) {
                // Still attached means that its owner cancelled it midway; finish() has detached
                // the others. The easy handle must leave the multi handle before it is destroyed.
                if (t.attached)
                    curl_multi_remove_handle(multi.get(), t.easy.get());
                it = transfers.erase(it);
            } else {
                ++it;
            }
        }
    }

    curl::Multi multi;
    std::mutex mutex;
    std::vector<std::function<void()>> posted;
    bool stopping = false;
    // Loop thread only.
    std::map<Id, std::unique_ptr<Transfer>> transfers;
    std::multimap<Clock::time_point, std::function<void()>> timers;
    // Ids are not reused, so a late cancel() cannot hit a newer transfer, and 0 names none.
    Id next_id = 1;
    // Last: it runs until the destructor joins it, over the members above.
    std::thread thread;
};

HttpStreams::HttpStreams() : m_loop(std::make_unique<Loop>()) {}

HttpStreams::~HttpStreams() = default;

void HttpStreams::post(std::function<void()> fn) { m_loop->post(std::move(fn)); }

void HttpStreams::after(std::chrono::milliseconds delay, std::function<void()> fn)
{
    // Needs no wakeup: the loop thread works out its sleep from this map at the end of the same
    // turn.
    m_loop->timers.emplace(Clock::now() + delay, std::move(fn));
}

HttpStreams::Id HttpStreams::fetch(StreamRequest request, std::function<void(Result<HttpAnswer>)> done)
{
    return m_loop->add(std::move(request), false, std::move(done), {});
}

HttpStreams::Id HttpStreams::stream(StreamRequest request, StreamHandlers handlers)
{
    return m_loop->add(std::move(request), true, nullptr, std::move(handlers));
}

void HttpStreams::cancel(Id id)
{
    m_loop->cancel(id);
}

} // namespace orv::platform
