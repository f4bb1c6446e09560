/*
 * Serves a document store over HTTP with libevent: one-time reads as JSON, and long-lived event
 * streams that carry a new snapshot when the data changes. handle() turns a request into a Target
 * and passes it to answer_read() or open_stream(), where streams of the same target share one
 * Watch and so one store listener. When the store posts work, the waker thread activates an event,
 * drained() runs the callbacks on the loop thread, and fan_out() sends the newest snapshots.
 * Streams and watches have no lock because the loop thread handles them; the waker shares just two
 * flags with it, under a mutex.
 */
#include "tools/feed/feed_server.h"

#include "engine/hex.h"
#include "engine/lifetime.h"
#include "platform/docstore/feed/feed_protocol.h"
#include "platform/http/event_stream.h"
#include "tools/feed/event_handles.h"

#include <event2/bufferevent.h>
#include <event2/thread.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

namespace orv::tools::feed {

namespace docs = platform::docs;

namespace {

// Bounds on what a request may bring: the query rides in the address, so the headers hold it.
constexpr std::size_t max_header_bytes = 16 * 1024;
constexpr std::size_t max_body_bytes = 16 * 1024;
// A request must arrive whole, and a stalled write give up, within this.
constexpr int io_timeout_seconds = 30;

const char* const write_refusal =
    "the feed only reads: documents are written with the editors' tool (orvessa-cloud set, delete, import) on "
    "the database itself";

// Has to run before event_base_new(), because libevent gives a base its locks when the base is
// made. The static lets a second server in the same process skip the call.
void use_threads_once()
{
    // The waker thread makes an event active from outside the loop, which needs libevent's locks.
    static const bool done = [] { return evthread_use_pthreads() == 0; }();
    (void)done;
}

void add_header(evhttp_request* req, const char* name, const char* value)
{
    evhttp_add_header(evhttp_request_get_output_headers(req), name, value);
}

// evhttp_send_reply() moves the contents of the buffer to the connection, so `buffer` can be freed
// on return. The no-store header keeps caches on the way from answering with an old snapshot.
void reply(evhttp_request* req, int code, const char* reason, const std::string& body, const char* type)
{
    add_header(req, "Content-Type", type);
    add_header(req, "Cache-Control", "no-store");
    Buffer buffer(evbuffer_new());
    evbuffer_add(buffer.get(), body.data(), body.size());
    evhttp_send_reply(req, code, reason, buffer.get());
}

void reply_json(evhttp_request* req, const std::string& body) { reply(req, 200, "OK", body, "application/json"); }

void reply_error(evhttp_request* req, int code, const char* reason, const std::string& why)
{
    reply(req, code, reason, nlohmann::json{{"error", why}}.dump() + "\n", "application/json");
}

// The parameters of an address's query string, decoded ('+' is a space, as forms write it).
// Nothing when an escape is malformed.
std::optional<std::map<std::string, std::string>> parameters(const char* query)
{
    std::map<std::string, std::string> out;
    if (!query)
        return out;
    std::string_view rest = query;
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        if (pair.empty())
            continue;
        // A part without '=' is a name with an empty value, so "q" and "q=" mean the same.
        const auto eq = pair.find('=');
        std::string key(pair.substr(0, eq));
        std::string value(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        // Plus signs are replaced before the escapes are decoded, so that an escaped plus
        // survives: "a+b%2Bc" becomes "a b%2Bc" and then "a b+c".
        for (auto* part : {&key, &value})
            for (char& c : *part)
                if (c == '+')
                    c = ' ';
        auto k = engine::percent_decoded(key);
        auto v = engine::percent_decoded(value);
        if (!k || !v)
            return std::nullopt;
        // A repeated name keeps its last value.
        out[*k] = *v;
    }
    return out;
}

// What a request names: one document or one query.
struct Target {
    std::string key; // the same for every spelling of the same target
    std::optional<docs::DocumentPath> path;
    std::optional<docs::Query> query;
};

// `body` is null for anything but a POST. An empty `q` still counts as a query and goes to the
// parser, and when both `q` and a body are given, `q` is used and the body ignored.
Result<Target> target_of(const std::map<std::string, std::string>& params, const std::string* body)
{
    auto path = params.find("path");
    auto q = params.find("q");
    const bool has_query = q != params.end() || (body && !body->empty());
    if ((path != params.end()) == has_query)
        return make_error("name either a document (?path=…) or a query (?q=… or a JSON body), not both or neither");
    if (path != params.end()) {
        auto parsed = docs::DocumentPath::parse(path->second);
        if (!parsed)
            return std::move(parsed).take_error();
        Target t;
        // The "d:" and "q:" prefixes keep a document and a query from sharing a watch. The rest is
        // written back from the parsed form rather than taken from the request, so different
        // spellings meet in one key.
        t.key = "d:" + parsed->text();
        t.path = std::move(*parsed);
        return t;
    }
    TRY_ASSIGN(query, docs::feed::parse_query(q != params.end() ? q->second : *body));
    Target t;
    t.key = "q:" + docs::feed::query_text(query);
    t.query = std::move(query);
    return t;
}

} // namespace

struct Watch;

// One open event stream.
struct Subscriber {
    FeedServer::State* state = nullptr;
    evhttp_request* req = nullptr;
    Watch* watch = nullptr;
    // The version last handed to send(), or at first the reader's Last-Event-ID. It is set even
    // while the event itself still waits in `pending`.
    std::string sent_version;
    // The newest event it could not be sent yet; older ones are dropped.
    std::optional<std::string> pending;
    // Bytes of ours wait in the connection's output.
    bool writing = false;
    // The reply is in chunks (HTTP/1.1); an HTTP/1.0 reader gets the bare body.
    bool chunked = false;
};

// One listener of the store, shared by every stream of the same target.
struct Watch {
    std::string key;
    docs::ListenerRegistration registration;
    // False until the store's first answer. A stream that joins before then is served by
    // fan_out(), a later one directly by open_stream().
    bool has_snapshot = false;
    std::string version;
    std::string event; // the snapshot's whole event text
    // Not owned: State::subscribers owns them, and leave() takes the pointer out of here before
    // the Subscriber is destroyed.
    std::set<Subscriber*> subscribers;
};

struct FeedServer::State {
    docs::DocumentStore& store;
    engine::MainThreadQueue& queue;
    FeedOptions options;
    // Must stay declared before the server and the events. Members are destroyed in reverse order,
    // so those are freed while their base still exists.
    EventBase base;
    Http http;
    Event drain_event;
    Event heartbeat_event;
    Event sigterm_event;
    Event sigint_event;
    std::string base_url;

    std::map<std::string, std::unique_ptr<Watch>> watches;
    std::unordered_map<Subscriber*, std::unique_ptr<Subscriber>> subscribers;
    // Watches with a snapshot their subscribers have not been sent yet.
    std::set<std::string> changed;

    // The waker: a thread that sleeps on the store's queue and makes the drain event active when
    // something is posted, since the queue itself cannot wake an event loop.
    std::thread waker;
    std::mutex waker_mutex;
    std::condition_variable waker_cv;
    // Set by the waker when it activates the drain event and cleared by drained(). Like
    // `stopping`, it is read and written under waker_mutex.
    bool drain_asked = false;
    bool stopping = false;

    engine::Lifetime lifetime;

    State(docs::DocumentStore& s, engine::MainThreadQueue& q, FeedOptions o)
        : store(s), queue(q), options(std::move(o))
    {
    }

    // The waker goes first because it uses drain_event and the queue. The loop takes begin()
    // afresh on each round, since end_stream() erases the entry it is given.
    ~State()
    {
        stop_waker();
        // Every stream ends (and its request is let go) before the connections are freed.
        while (!subscribers.empty())
            end_stream(subscribers.begin()->first);
        watches.clear();
        lifetime.end();
    }

    void stop_waker()
    {
        {
            // Setting the flag under the mutex means the waker cannot miss it between testing its
            // wait condition and falling asleep. When start() gave up before making the thread,
            // there is nothing to join.
            std::lock_guard lock(waker_mutex);
            stopping = true;
        }
        waker_cv.notify_all();
        if (waker.joinable())
            waker.join();
    }

    void wake_loop()
    {
        while (true) {
            {
                std::lock_guard lock(waker_mutex);
                if (stopping)
                    return;
            }
            // Notifying waker_cv does not interrupt this wait, so the timeout is what bounds how
            // long stop_waker() may have to wait for the thread.
            if (!queue.wait_for_work(std::chrono::milliseconds(200)))
                continue;
            // Held from here until the wait below releases it, so drained() cannot clear
            // drain_asked between the activation and the wait.
            std::unique_lock lock(waker_mutex);
            if (stopping)
                return;
            drain_asked = true;
            event_active(drain_event.get(), EV_READ, 0);
            // Until the loop has drained: the queue stays non-empty until then.
            waker_cv.wait(lock, [&] { return !drain_asked || stopping; });
        }
    }

    void drained()
    {
        // The flag is cleared only after the callbacks and the sending, so one drain is asked for
        // at a time. Work posted after drain() returns is not lost: the waker then finds the queue
        // non-empty and asks again.
        queue.drain();
        fan_out();
        {
            std::lock_guard lock(waker_mutex);
            drain_asked = false;
        }
        waker_cv.notify_all();
    }

    // ---- streams

    void send(Subscriber* sub, std::string event_text)
    {
        // At most one event waits per stream, so a slow reader skips states instead of building up
        // a backlog. If versions 2, 3 and 4 arrive while version 1 is being written, the reader
        // gets 1 and then 4.
        if (sub->writing) {
            sub->pending = std::move(event_text);
            return;
        }
        evhttp_connection* conn = evhttp_request_get_connection(sub->req);
        if (!conn)
            return;
        std::size_t sent = 0;
        std::string framed;
        bufferevent* bev = evhttp_connection_get_bufferevent(conn);
        // Writing straight to the socket is right only while the output is empty; otherwise these
        // bytes would overtake what libevent still holds, such as the response headers.
        if (sub->chunked && evbuffer_get_length(bufferevent_get_output(bev)) == 0) {
            // Nothing of ours waits in the connection: the chunk goes to the socket at once, in
            // one call, instead of a round through the event loop for each of many readers.
            char size[20];
            // A chunk is its length in hex, a line end, the data and another line end. An event of
            // 300 bytes starts with "12c" and takes 3 + 2 + 300 + 2 = 307 bytes. A length has at
            // most 16 digits, so with its line end and final zero it fits in 20.
            std::snprintf(size, sizeof size, "%zx\r\n", event_text.size());
            framed.reserve(event_text.size() + 24);
            framed.append(size).append(event_text).append("\r\n");
            // MSG_DONTWAIT keeps one reader with a full socket from holding up the loop, and with
            // it the other streams.
            const auto n = ::send(bufferevent_getfd(bev), framed.data(), framed.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            // Nothing is left over, so `writing` stays false and the next event can take this same
            // short way.
            if (n > 0 && static_cast<std::size_t>(n) == framed.size())
                return;
            // A full socket and a failed one both count as nothing sent, and the whole event then
            // goes through libevent.
            sent = n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        Buffer chunk(evbuffer_new());
        // If 200 of 307 framed bytes have left, bytes 200 to 306 are added raw, because the reader
        // already holds a chunk header that promises them. Framing them again would put a second
        // header inside the data.
        if (sent > 0) {
            // The rest of a chunk begun on the socket goes out first; an empty line, which ends no
            // event, then carries the call that says when the connection has drained.
            evbuffer_add(bufferevent_get_output(bev), framed.data() + sent, framed.size() - sent);
            evbuffer_add(chunk.get(), "\n", 1);
        } else {
            evbuffer_add(chunk.get(), event_text.data(), event_text.size());
        }
        // From here until on_written() runs, further events for this stream go to `pending`.
        sub->writing = true;
        evhttp_send_reply_chunk_with_cb(sub->req, chunk.get(), &State::on_written, sub);
    }

    static void on_written(evhttp_connection*, void* arg)
    {
        auto* sub = static_cast<Subscriber*>(arg);
        // Must be cleared before send() is called below, or send() would put the event back into
        // `pending` with no write under way to bring it out again.
        sub->writing = false;
        if (sub->pending) {
            auto next = std::move(*sub->pending);
            sub->pending.reset();
            sub->state->send(sub, std::move(next));
        }
    }

    void deliver(Subscriber* sub, const Watch& watch)
    {
        // A reader that reconnects with the current version as its Last-Event-ID gets only the
        // opening comment, not the same snapshot again.
        if (sub->sent_version == watch.version)
            return;
        sub->sent_version = watch.version;
        send(sub, watch.event);
    }

    // Stores the event and marks the watch, but sends nothing itself. The text is built once here
    // and shared by the watch's streams, however many there are.
    void on_snapshot(Watch& watch, std::string text)
    {
        auto version = docs::feed::snapshot_version(text);
        // has_snapshot is tested too, so that a first snapshot is kept whatever its version
        // compares equal to.
        if (watch.has_snapshot && version == watch.version)
            return;
        watch.has_snapshot = true;
        // Uses `version`, so it has to come before the move on the next line.
        watch.event = platform::event_stream_text(version, "", text);
        watch.version = std::move(version);
        // Sent once the drain is over: when commits come faster than they are streamed, one
        // drain holds several snapshots of a watch, and only the newest is worth sending.
        changed.insert(watch.key);
    }

    void fan_out()
    {
        // `changed` holds keys rather than pointers because a watch may be gone by now: an error
        // callback later in the same drain erases it.
        for (const auto& key : changed) {
            auto it = watches.find(key);
            if (it == watches.end())
                continue;
            for (Subscriber* sub : it->second->subscribers)
                deliver(sub, *it->second);
        }
        changed.clear();
    }

    void on_listener_error(const std::string& key, const std::string& why)
    {
        auto it = watches.find(key);
        if (it == watches.end())
            return;
        const std::string event = platform::event_stream_text("", "error", nlohmann::json{{"error", why}}.dump());
        // A copy, because end_stream() takes each subscriber out of the watch's own set, and the
        // last one to leave destroys the watch and the set with it.
        auto subs = it->second->subscribers;
        for (Subscriber* sub : subs) {
            send(sub, event);
            end_stream(sub);
        }
        watches.erase(key);
    }

    Watch& watch_for(const Target& target)
    {
        // A new key makes an empty slot here. A filled one means a listener is already running,
        // and the new stream joins it without another listen() on the store.
        auto& slot = watches[target.key];
        if (slot)
            return *slot;
        slot = std::make_unique<Watch>();
        Watch& watch = *slot;
        watch.key = target.key;
        // The callbacks keep the key, not the Watch, and look it up each time, since the watch may
        // have been erased before a queued result gets to run.
        const std::string key = target.key;
        if (target.query) {
            watch.registration = store.listen(*target.query, lifetime.guard([this, key](Result<docs::QuerySnapshot> r) {
                auto it = watches.find(key);
                if (it == watches.end())
                    return;
                if (!r)
                    return on_listener_error(key, r.error());
                on_snapshot(*it->second, docs::feed::query_snapshot_text(*r));
            }));
        } else {
            watch.registration = store.listen(*target.path, lifetime.guard([this, key](Result<docs::DocumentSnapshot> r) {
                auto it = watches.find(key);
                if (it == watches.end())
                    return;
                if (!r)
                    return on_listener_error(key, r.error());
                on_snapshot(*it->second, docs::feed::document_text(*r));
            }));
        }
        return watch;
    }

    // The last subscriber to leave destroys the watch, so callers must not use a Watch they hold
    // after this call. A subscriber that has not joined a watch passes through unchanged.
    void leave(Subscriber* sub)
    {
        Watch* watch = sub->watch;
        if (!watch)
            return;
        watch->subscribers.erase(sub);
        sub->watch = nullptr;
        if (watch->subscribers.empty())
            watches.erase(watch->key); // stops the store's listener
    }

    // Ends a stream from this side (an error, or the server stopping).
    void end_stream(Subscriber* sub)
    {
        // The close callback is taken off because the connection can outlive the subscriber it
        // points to. Erasing comes last: it destroys `sub`, whose request is needed until the
        // reply has ended.
        leave(sub);
        if (evhttp_connection* conn = evhttp_request_get_connection(sub->req))
            evhttp_connection_set_closecb(conn, nullptr, nullptr);
        evhttp_send_reply_end(sub->req);
        subscribers.erase(sub);
    }

    static void on_closed(evhttp_connection*, void* arg)
    {
        // The peer went away: the request was let go of its connection, and ending it frees it.
        auto* sub = static_cast<Subscriber*>(arg);
        State* state = sub->state;
        // Leaving the watch comes before the request is freed, so that no later fan_out() writes
        // to it.
        state->leave(sub);
        evhttp_send_reply_end(sub->req);
        state->subscribers.erase(sub);
    }

    void open_stream(evhttp_request* req, const Target& target)
    {
        auto owned = std::make_unique<Subscriber>();
        Subscriber* sub = owned.get();
        sub->state = this;
        sub->req = req;
        // The map owns the subscriber from here on. The raw pointer, which is also its key and the
        // argument of the libevent callbacks, stays valid until the entry is erased.
        subscribers.emplace(sub, std::move(owned));
        if (const char* last = evhttp_find_header(evhttp_request_get_input_headers(req), "Last-Event-ID"))
            sub->sent_version = last;
        add_header(req, "Content-Type", "text/event-stream");
        add_header(req, "Cache-Control", "no-store");
        // Asks an nginx proxy in front not to buffer the response, which would hold events back.
        add_header(req, "X-Accel-Buffering", "no");
        evhttp_send_reply_start(req, 200, "OK");
        evhttp_connection* conn = evhttp_request_get_connection(req);
        evhttp_connection_set_closecb(conn, &State::on_closed, sub);
        // Has to be read after evhttp_send_reply_start(), which adds this header itself when the
        // reader speaks HTTP/1.1.
        const char* encoding = evhttp_find_header(evhttp_request_get_output_headers(req), "Transfer-Encoding");
        sub->chunked = encoding && std::string_view(encoding) == "chunked";
        // Each event is one small write that must leave at once: without this, the kernel holds it
        // until the reader acknowledges the one before, which a reader delays by tens of ms.
        const int one = 1;
        setsockopt(bufferevent_getfd(evhttp_connection_get_bufferevent(conn)), IPPROTO_TCP, TCP_NODELAY, &one,
                   sizeof one);
        // A first comment opens the stream at once, also when the reader has the current snapshot.
        send(sub, ": open\n\n");
        // The opening comment is still being written at this point, so a snapshot delivered below
        // waits in `pending` and leaves from on_written().
        Watch& watch = watch_for(target);
        sub->watch = &watch;
        watch.subscribers.insert(sub);
        if (watch.has_snapshot)
            deliver(sub, watch);
    }

    // A refused listen is a 200 stream with a single error event, the form on_listener_error()
    // also uses, so a reader can handle both in one way. The stream ends here, so it needs no
    // Subscriber.
    void open_refused_stream(evhttp_request* req, const std::string& why)
    {
        add_header(req, "Content-Type", "text/event-stream");
        add_header(req, "Cache-Control", "no-store");
        evhttp_send_reply_start(req, 200, "OK");
        Buffer chunk(evbuffer_new());
        const auto event = platform::event_stream_text("", "error", nlohmann::json{{"error", why}}.dump());
        evbuffer_add(chunk.get(), event.data(), event.size());
        evhttp_send_reply_chunk(req, chunk.get());
        evhttp_send_reply_end(req);
    }

    // Readers of event streams ignore a line that starts with a colon. Streams with a write under
    // way are passed over, because send() would let the heartbeat replace a pending snapshot.
    void heartbeat()
    {
        for (auto& [sub, owned] : subscribers)
            if (!sub->writing)
                send(sub, ": \n\n");
    }

    // ---- one-time reads

    void answer_read(evhttp_request* req, const Target& target)
    {
        // One-time reads make no Watch; each asks the store anew and is answered from the
        // callback. A store failure is a 503, which sets it apart from the 400 of a bad request.
        if (target.path) {
            store.get(*target.path, lifetime.guard([req](Result<docs::DocumentSnapshot> r) {
                if (!r)
                    return reply_error(req, 503, "Service Unavailable", r.error());
                reply_json(req, docs::feed::document_text(*r));
            }));
        } else {
            store.get(*target.query, lifetime.guard([req](Result<docs::QuerySnapshot> r) {
                if (!r)
                    return reply_error(req, 503, "Service Unavailable", r.error());
                reply_json(req, docs::feed::query_snapshot_text(*r));
            }));
        }
    }

    void handle(evhttp_request* req)
    {
        const auto method = evhttp_request_get_command(req);
        const evhttp_uri* uri = evhttp_request_get_evhttp_uri(req);
        // A request without a parsed address gets an empty path and so a 404, which is why `uri`
        // needs no further test below.
        const char* raw_path = uri ? evhttp_uri_get_path(uri) : nullptr;
        const std::string path = raw_path ? raw_path : "";
        const bool known = path == "/v1/document" || path == "/v1/query" || path == "/v1/listen" || path == "/v1/health";
        if (!known)
            return reply_error(req, 404, "Not Found",
                               "no such resource; the feed serves /v1/document, /v1/query, /v1/listen and /v1/health");
        // /v1/query is the one resource that takes a POST, as a way to send the query in the body.
        // The path was checked before the method, so an unknown path is a 404 whatever the method.
        if (method == EVHTTP_REQ_PUT || method == EVHTTP_REQ_DELETE || method == EVHTTP_REQ_PATCH ||
            (method == EVHTTP_REQ_POST && path != "/v1/query")) {
            add_header(req, "Allow", path == "/v1/query" ? "GET, POST" : "GET");
            return reply_error(req, 405, "Method Not Allowed", write_refusal);
        }
        if (method != EVHTTP_REQ_GET && method != EVHTTP_REQ_POST)
            return reply_error(req, 405, "Method Not Allowed", "only GET (and POST of a query) are served");

        // Answered before the query string is looked at, so parameters on a health check have no
        // effect.
        if (path == "/v1/health") {
            return store.check_dependencies(lifetime.guard([req](docs::DependencyStatus status) {
                const bool up = status == docs::DependencyStatus::Available;
                reply(req, up ? 200 : 503, up ? "OK" : "Service Unavailable",
                      nlohmann::json{{"status", docs::to_string(status)}}.dump() + "\n", "application/json");
            }));
        }

        // Comes before the /v1/listen branch, so there too a malformed escape is a plain 400 and
        // not an error stream.
        auto params = parameters(evhttp_uri_get_query(uri));
        if (!params)
            return reply_error(req, 400, "Bad Request", "a malformed %-escape in the address");
        std::string body;
        if (method == EVHTTP_REQ_POST) {
            evbuffer* input = evhttp_request_get_input_buffer(req);
            body.resize(evbuffer_get_length(input));
            evbuffer_copyout(input, body.data(), body.size());
            if (body.empty())
                return reply_error(req, 400, "Bad Request", "a POST of a query needs the query as its body");
        }
        if (path == "/v1/query" && params->count("path"))
            return reply_error(req, 400, "Bad Request", "/v1/query takes a query (?q=…), not a path");
        if (path == "/v1/document" && (params->count("q") || !body.empty()))
            return reply_error(req, 400, "Bad Request", "/v1/document takes a path (?path=…), not a query");
        // A bad target is not reported yet, because the answer differs: an error event for
        // /v1/listen, a 400 for the others.
        auto target = target_of(*params, method == EVHTTP_REQ_POST ? &body : nullptr);
        if (path == "/v1/listen") {
            if (!target)
                return open_refused_stream(req, target.error());
            return open_stream(req, *target);
        }
        if (!target)
            return reply_error(req, 400, "Bad Request", target.error());
        answer_read(req, *target);
    }

    static void on_request(evhttp_request* req, void* arg) { static_cast<State*>(arg)->handle(req); }
};

FeedServer::FeedServer(std::unique_ptr<State> state) : m_state(std::move(state)) {}

// Defaulted here and not where the class is declared, because destroying the unique_ptr needs the
// complete State.
FeedServer::~FeedServer() = default;

// An early return destroys `state`, which frees whatever had been made by then.
Result<std::unique_ptr<FeedServer>> FeedServer::start(docs::DocumentStore& store, engine::MainThreadQueue& queue,
                                                      FeedOptions options)
{
    use_threads_once();
    // A reader that hangs up while a write is on its way must end its stream, not the process.
    std::signal(SIGPIPE, SIG_IGN);
    auto state = std::make_unique<State>(store, queue, std::move(options));
    state->base.reset(event_base_new());
    if (!state->base)
        return make_error("feed: cannot make an event loop");
    state->http.reset(evhttp_new(state->base.get()));
    if (!state->http)
        return make_error("feed: cannot make the HTTP server");
    evhttp_set_max_headers_size(state->http.get(), max_header_bytes);
    evhttp_set_max_body_size(state->http.get(), max_body_bytes);
    evhttp_set_timeout(state->http.get(), io_timeout_seconds);
    // libevent turns away methods not named here by itself. The ones the feed does not serve are
    // listed so that they reach handle() and get its JSON refusal.
    evhttp_set_allowed_methods(state->http.get(), EVHTTP_REQ_GET | EVHTTP_REQ_POST | EVHTTP_REQ_HEAD | EVHTTP_REQ_PUT |
                                                      EVHTTP_REQ_DELETE | EVHTTP_REQ_PATCH | EVHTTP_REQ_OPTIONS);
    // The raw pointer stays good for the server's whole life: later only the unique_ptr is moved,
    // not the State it points to.
    evhttp_set_gencb(state->http.get(), &State::on_request, state.get());
    const auto& o = state->options;
    auto* bound = evhttp_bind_socket_with_handle(state->http.get(), o.bind.c_str(), static_cast<ev_uint16_t>(o.port));
    if (!bound)
        return make_error("feed: cannot listen on " + o.bind + ":" + std::to_string(o.port));
    // With port 0 the kernel picks a free port, so the real one is read back from the socket for
    // base_url.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(evhttp_bound_socket_get_fd(bound), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return make_error("feed: cannot read the address it listens on");
    int port = 0;
    if (address.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    else
        port = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    const bool v6 = o.bind.find(':') != std::string::npos;
    state->base_url = "http://" + (v6 ? "[" + o.bind + "]" : o.bind) + ":" + std::to_string(port);

    State* s = state.get();
    // This event has no descriptor and no timeout and is not added to the loop; it runs only when
    // the waker activates it.
    state->drain_event.reset(event_new(s->base.get(), -1, 0, [](evutil_socket_t, short, void* arg) {
        static_cast<State*>(arg)->drained();
    }, s));
    state->heartbeat_event.reset(event_new(s->base.get(), -1, EV_PERSIST, [](evutil_socket_t, short, void* arg) {
        static_cast<State*>(arg)->heartbeat();
    }, s));
    // loopexit lets the callbacks already due finish and then makes run() return. Streams still
    // open are ended later, by ~State().
    auto stop = [](evutil_socket_t, short, void* arg) { event_base_loopexit(static_cast<event_base*>(arg), nullptr); };
    state->sigterm_event.reset(evsignal_new(s->base.get(), SIGTERM, stop, s->base.get()));
    state->sigint_event.reset(evsignal_new(s->base.get(), SIGINT, stop, s->base.get()));
    if (!state->drain_event || !state->heartbeat_event || !state->sigterm_event || !state->sigint_event)
        return make_error("feed: cannot make its events");
    const timeval beat{static_cast<time_t>(o.heartbeat.count()), 0};
    event_add(state->heartbeat_event.get(), &beat);
    event_add(state->sigterm_event.get(), nullptr);
    event_add(state->sigint_event.get(), nullptr);
    // Started last, since the thread uses drain_event and no step that can fail should follow it.
    state->waker = std::thread([s] { s->wake_loop(); });
    return std::unique_ptr<FeedServer>(new FeedServer(std::move(state)));
}

std::string FeedServer::base_url() const { return m_state->base_url; }

void FeedServer::run()
{
    // Blocks its caller, whose thread becomes the loop thread on which requests, store callbacks,
    // heartbeats and stream writes run.
    event_base_dispatch(m_state->base.get());
}

} // namespace orv::tools::feed
