/*
 * Reads documents and queries over HTTP from a change feed, keeps listeners on event streams, and
 * refuses writes. Work crosses between two threads: the main thread numbers the asynchronous calls
 * and holds the listeners' callbacks, while the transfer thread runs the requests, keeps one
 * Stream per listener and posts results back. One-time calls go through ordered(), which hands
 * answers over in call order, and the blocking reads wait on a future instead. A listener goes
 * from listen() to start_listener() and connect(), which comes back after a pause each time the
 * stream ends, until an error silences the listener or its registration is stopped.
 */
#include "platform/docstore/feed/feed_document_store.h"

#include "engine/hex.h"
#include "engine/json_text.h"
#include "engine/lifetime.h"
#include "platform/docstore/feed/feed_protocol.h"
#include "platform/http/curl_http_client.h"
#include "platform/http/event_stream.h"
#include "platform/http/http_streams.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <future>
#include <map>
#include <optional>
#include <variant>

namespace orv::platform::docs {

namespace {

using Token = std::shared_ptr<engine::MainThreadQueue::WorkToken>;

constexpr const char* read_only =
    "the feed only reads: documents are written with the editors' tool (orvessa-cloud) on the database itself";
// What is kept of a refusal's body for its error text.
constexpr std::size_t refusal_bytes = 4096;

// The feed's own words from an error answer ({"error": …}), else its status.
std::string refusal_text(long status, const std::string& body)
{
    auto parsed = engine::parse_json_text(body);
    if (parsed && parsed->is_object()) {
        // For example {"error": "bad path"} gives "bad path", while an HTML page or {"error": 5}
        // sent with status 502 gives "HTTP 502". A streamed refusal cut at refusal_bytes is no
        // longer complete JSON and so falls back to the status as well.
        auto it = parsed->find("error");
        if (it != parsed->end() && it->is_string())
            return it->get<std::string>();
    }
    return "HTTP " + std::to_string(status);
}

} // namespace

// The callback maps and the stream maps have no lock. Each is touched on its own thread only, and
// work crosses over through net.post() and main.post(). Lambdas posted to the main thread test a
// lifetime token before they use `this`, because the store may be gone by the time they run.
struct FeedDocumentStore::Core {
    // One listener's stream, as the transfer thread keeps it.
    struct Stream {
        std::string url;
        bool is_query = false;
        // The id of the last event delivered, empty before the first one. It is sent as
        // Last-Event-ID on a reconnect and filters out an event that arrives again.
        std::string last_version;
        // Set while a transfer runs and empty during the pause between two tries, so that
        // stop_listener() cancels only what exists.
        std::optional<HttpStreams::Id> transfer;
        // The wait before the next try. It doubles after each end of the stream and falls back to
        // first_pause once a snapshot gets through.
        std::chrono::milliseconds pause{};
        EventStreamReader reader;
        long status = 0;
        bool event_stream = false;
        std::string refusal;
        // Held until the listener's first answer (or first failure) so a virtual-clock run waits.
        Token first;
        bool silent = false; // an error was delivered: the listener says nothing more
    };

    Core(engine::MainThreadQueue& queue, std::string base_url, Options o)
        : main(queue), base(std::move(base_url)), options(o)
    {
    }

    engine::MainThreadQueue& main;
    const std::string base;
    const Options options;

    // Main thread.
    std::uint64_t next_call = 0;
    // One sequence for both kinds of listener, so an id is in at most one of the two callback
    // maps. Ids are not reused, so a late retry or a queued snapshot cannot reach a newer
    // listener.
    std::uint64_t next_listener = 1;
    // The callbacks are held by shared_ptr so that deliver() can keep one alive while it runs,
    // even when the callback stops its own listener and the entry is erased.
    std::map<std::uint64_t, std::shared_ptr<QueryCallback>> query_callbacks;
    std::map<std::uint64_t, std::shared_ptr<DocumentCallback>> document_callbacks;
    engine::Lifetime lifetime;

    // Transfer thread.
    std::uint64_t next_to_post = 0;
    // Answers that arrived before their turn, by call number; begin() is therefore the earliest
    // one waiting.
    std::map<std::uint64_t, std::pair<std::function<void()>, Token>> ready;
    std::map<std::uint64_t, Stream> streams;

    // Last, so that its thread is joined before the members it uses go.
    HttpStreams net;

    std::string error_prefix() const { return "feed " + base + ": "; }

    std::string document_url(const DocumentPath& path) const
    {
        return base + "/v1/document?path=" + engine::percent_encoded(path.text(), "-._~/");
    }
    // `resource` is the only difference between a one-time query and a listener: both send the
    // same q= text, to /v1/query or to /v1/listen.
    std::string query_url(const Query& query, const char* resource) const
    {
        return base + resource + "?q=" + engine::percent_encoded(feed::query_text(query));
    }

    // Transfer thread: the answer of call `seq`, posted once every earlier call's answer was.
    void complete(std::uint64_t seq, std::function<void()> answer, Token token)
    {
        ready.emplace(seq, std::make_pair(std::move(answer), std::move(token)));
        // Posts the run of consecutive answers that is now complete. If call 2 answers first, it
        // waits here; call 0 is posted when it arrives, and call 1 then releases both 1 and 2. A
        // call that never answered would hold back all later ones, so each `start` given to
        // ordered() has to answer exactly once.
        while (!ready.empty() && ready.begin()->first == next_to_post) {
            auto [fn, tok] = std::move(ready.begin()->second);
            ready.erase(ready.begin());
            ++next_to_post;
            main.post([alive = lifetime.token(), fn = std::move(fn)] {
                if (alive)
                    fn();
            }, std::move(*tok));
        }
    }

    // Transfer thread: a GET whose answer is read by `parse`.
    template <class T, class Parse>
    void fetch(std::string url, Parse parse, std::function<void(Result<T>)> done)
    {
        // Three kinds of failure end up in one error form with the feed's address in front: the
        // transfer itself, a status other than 200, and a body that `parse` rejects.
        StreamRequest request;
        request.url = std::move(url);
        request.stall_timeout = options.read_timeout;
        net.fetch(std::move(request), [this, parse, done = std::move(done)](Result<HttpAnswer> answer) {
            if (!answer)
                return done(make_error(error_prefix() + answer.error()));
            if (answer->status != 200)
                return done(make_error(error_prefix() + refusal_text(answer->status, answer->body)));
            auto parsed = parse(answer->body);
            if (!parsed)
                return done(make_error(error_prefix() + parsed.error()));
            done(std::move(*parsed));
        });
    }

    // Main thread: runs `start` on the transfer thread with a function that answers the call, in
    // call order.
    template <class T>
    void ordered(std::function<void(Result<T>)> callback, std::function<void(std::function<void(Result<T>)>)> start)
    {
        // The number is taken on the main thread, at the time of the call, which is what makes
        // call order the order of the answers however long each request takes.
        const std::uint64_t seq = next_call++;
        // Tracks the call as outstanding work until its answer is posted. It sits behind a
        // shared_ptr so that copies of the lambdas share one token.
        auto token = std::make_shared<engine::MainThreadQueue::WorkToken>(main.track());
        net.post([this, seq, token, callback = std::move(callback), start = std::move(start)]() mutable {
            start([this, seq, token, callback = std::move(callback)](Result<T> result) mutable {
                complete(seq, [callback = std::move(callback), result = std::move(result)]() mutable {
                    if (callback)
                        callback(std::move(result));
                }, token);
            });
        });
    }

    // Any thread but the transfer thread: waits for `start`'s answer.
    template <class T>
    Result<T> blocking(std::function<void(std::function<void(Result<T>)>)> start)
    {
        std::promise<Result<T>> promise;
        auto future = promise.get_future();
        // Capturing by reference works because this frame stays in place until the future is
        // ready. `start` must answer once: with no answer the caller waits forever, and a second
        // set_value() would throw. These calls take no number, so they may overtake asynchronous
        // calls made earlier.
        net.post([&] { start([&](Result<T> result) { promise.set_value(std::move(result)); }); });
        return future.get();
    }

    std::function<void(std::function<void(Result<DocumentSnapshot>)>)> read_document(DocumentPath path)
    {
        // Returns the work without running it, so that the same reader serves ordered() and
        // blocking(). An invalid path is answered on the transfer thread with no request sent, and
        // in ordered() it still waits for its turn.
        return [this, path = std::move(path)](std::function<void(Result<DocumentSnapshot>)> done) {
            if (!path.valid())
                return done(path.status().take_error());
            fetch<DocumentSnapshot>(document_url(path), [](const std::string& body) { return feed::parse_document(body); },
                                    std::move(done));
        };
    }

    std::function<void(std::function<void(Result<QuerySnapshot>)>)> run_query(Query query)
    {
        return [this, query = std::move(query)](std::function<void(Result<QuerySnapshot>)> done) {
            if (!query.collection.valid())
                return done(query.collection.status().take_error());
            fetch<QuerySnapshot>(query_url(query, "/v1/query"),
                                 [](const std::string& body) { return feed::parse_query_snapshot(body); },
                                 std::move(done));
        };
    }

    // ---- listeners, on the transfer thread

    void deliver(std::uint64_t id, std::variant<std::string, QuerySnapshot, DocumentSnapshot> outcome, Stream& stream)
    {
        auto fn = [this, alive = lifetime.token(), id, outcome = std::move(outcome)]() mutable {
            if (!alive)
                return;
            // The callback is looked up when the task runs, not when it is posted. Stopping erases
            // the entry at once, so a snapshot already queued finds nothing and is dropped, as
            // ListenerRegistration promises. The map in which the id is found also decides which
            // snapshot type is taken from `outcome`, so Stream::is_query has to agree with it, or
            // std::get would throw.
            if (auto q = query_callbacks.find(id); q != query_callbacks.end()) {
                auto callback = q->second; // kept alive while it runs, even if it stops itself
                if (auto* error = std::get_if<std::string>(&outcome))
                    (*callback)(make_error(*error));
                else
                    (*callback)(std::move(std::get<QuerySnapshot>(outcome)));
            } else if (auto d = document_callbacks.find(id); d != document_callbacks.end()) {
                auto callback = d->second;
                if (auto* error = std::get_if<std::string>(&outcome))
                    (*callback)(make_error(*error));
                else
                    (*callback)(std::move(std::get<DocumentSnapshot>(outcome)));
            }
        };
        // The first outcome carries the listener's work token along with it; later ones are posted
        // without a token, so an idle listener does not count as outstanding work.
        if (stream.first) {
            main.post(std::move(fn), std::move(*stream.first));
            stream.first.reset();
        } else {
            main.post(std::move(fn));
        }
    }

    // Gives up the first-answer token without an answer, by way of an empty task. Used when a try
    // ends with nothing delivered and when a listener is stopped early; otherwise whoever waits
    // for outstanding work would go on waiting for a feed that is down.
    void release_first(Stream& stream)
    {
        if (stream.first) {
            main.post([] {}, std::move(*stream.first));
            stream.first.reset();
        }
    }

    // Handles one event; false ends the transfer.
    bool on_event(std::uint64_t id, Stream& stream, const ServerEvent& event)
    {
        if (event.type == "error") {
            // Set before the transfer ends, because on_end checks it to decide against a retry.
            // The 400 passed below is only the fallback text for event data that holds no "error"
            // string.
            stream.silent = true;
            deliver(id, error_prefix() + refusal_text(400, event.data), stream);
            return false;
        }
        // Drops a snapshot the listener already has, such as one repeated after a reconnect. As
        // last_version starts out empty, a message with an empty id is dropped too until a first
        // version has been recorded.
        if (event.type != "message" || event.id == stream.last_version)
            return true;
        std::variant<std::string, QuerySnapshot, DocumentSnapshot> outcome;
        if (stream.is_query) {
            auto snapshot = feed::parse_query_snapshot(event.data);
            if (!snapshot)
                return false; // a broken event: the stream starts again
            outcome = std::move(*snapshot);
        } else {
            auto snapshot = feed::parse_document(event.data);
            if (!snapshot)
                return false;
            outcome = std::move(*snapshot);
        }
        // Recorded only after the event was parsed, so a broken event leaves the old version in
        // place and the next connection asks from there. The pause is reset here and not when the
        // connection opens: a server that accepts and hangs up at once is still retried ever more
        // slowly.
        stream.last_version = event.id;
        stream.pause = options.first_pause;
        deliver(id, std::move(outcome), stream);
        return true;
    }

    void connect(std::uint64_t id)
    {
        // The retry timer is not cancelled when a listener stops, so the id may be gone by the
        // time the pause is over.
        auto it = streams.find(id);
        if (it == streams.end())
            return;
        Stream& stream = it->second;
        StreamRequest request;
        request.url = stream.url;
        request.stall_timeout = options.stall_timeout;
        request.headers.push_back("Accept: text/event-stream");
        if (!stream.last_version.empty())
            request.headers.push_back("Last-Event-ID: " + stream.last_version);
        HttpStreams::StreamHandlers handlers;
        handlers.on_open = [this, id](long status, std::string_view type) {
            // at() relies on the entry outliving its transfer: stop_listener() cancels the
            // transfer before it erases the entry.
            auto& s = streams.at(id);
            s.status = status;
            s.event_stream = status == 200 && type.starts_with("text/event-stream");
            // A fresh reader, so that half an event left over from a dropped connection is not
            // joined to the first bytes of the new one.
            s.reader = EventStreamReader();
            s.refusal.clear();
            return true;
        };
        handlers.on_data = [this, id](std::string_view bytes) {
            auto& s = streams.at(id);
            if (!s.event_stream) {
                // Keeps no more than refusal_bytes in total. With 4000 bytes held and 500
                // arriving, 4096 - 4000 = 96 are taken; once full, the count is 0. The std::min
                // keeps the unsigned subtraction from wrapping.
                s.refusal.append(bytes.substr(0, refusal_bytes - std::min(refusal_bytes, s.refusal.size())));
                return true;
            }
            // One chunk may hold several events. After one of them has asked for the end, those
            // behind it in the same chunk are skipped, so nothing is delivered after an error.
            bool go_on = true;
            auto fed = s.reader.feed(bytes, [&](const ServerEvent& event) {
                if (go_on)
                    go_on = on_event(id, s, event);
            });
            return fed.ok() && go_on;
        };
        handlers.on_end = [this, id](Status) {
            auto found = streams.find(id);
            if (found == streams.end())
                return;
            Stream& s = found->second;
            s.transfer.reset();
            if (s.silent)
                return;
            // A refusal of the request itself (a malformed address) will not change on a retry.
            if (!s.event_stream && s.status >= 400 && s.status < 500 && s.status != 408 && s.status != 429) {
                s.silent = true;
                deliver(id, error_prefix() + refusal_text(s.status, s.refusal), s);
                return;
            }
            release_first(s);
            // The wait is scheduled before the doubling, so the first one is first_pause itself.
            // With a first pause of 1 s and a longest of 10 s, the waits are 1, 2, 4, 8, 10 and
            // then 10 s each.
            net.after(s.pause, [this, id] { connect(id); });
            s.pause = std::min(s.pause * 2, options.longest_pause);
        };
        // Clears what the previous try left behind. If this one ends before on_open runs, on_end
        // must not judge it by an old status.
        stream.status = 0;
        stream.event_stream = false;
        stream.transfer = net.stream(std::move(request), std::move(handlers));
    }

    void start_listener(std::uint64_t id, std::string url, bool is_query, Token first)
    {
        Stream& stream = streams[id];
        stream.url = std::move(url);
        stream.is_query = is_query;
        stream.pause = options.first_pause;
        stream.first = std::move(first);
        connect(id);
    }

    void stop_listener(std::uint64_t id)
    {
        auto it = streams.find(id);
        if (it == streams.end())
            return;
        if (it->second.transfer)
            net.cancel(*it->second.transfer);
        release_first(it->second);
        streams.erase(it);
    }

    ListenerRegistration registration(std::uint64_t id)
    {
        // A registration may outlive its store; the token then makes stopping do nothing instead
        // of touching a Core that is gone. The callbacks go at once, here on the main thread, and
        // the stream follows on the transfer thread.
        return ListenerRegistration([this, alive = lifetime.token(), id] {
            if (!alive)
                return;
            query_callbacks.erase(id);
            document_callbacks.erase(id);
            net.post([this, id] { stop_listener(id); });
        });
    }

    // Main thread: a listener whose target is invalid hears so once, on a coming drain.
    ListenerRegistration refuse(std::uint64_t id, Status why)
    {
        auto token = std::make_shared<engine::MainThreadQueue::WorkToken>(main.track());
        main.post([this, alive = lifetime.token(), id, error = std::move(why).take_error()]() mutable {
            if (!alive)
                return;
            if (auto q = query_callbacks.find(id); q != query_callbacks.end())
                (*q->second)(std::move(error));
            else if (auto d = document_callbacks.find(id); d != document_callbacks.end())
                (*d->second)(std::move(error));
        }, std::move(*token));
        // No stream was started for this id, so stopping only erases the callback, and
        // stop_listener() finds nothing to cancel. Stopping before the drain also suppresses the
        // error.
        return registration(id);
    }
};

FeedDocumentStore::FeedDocumentStore(std::shared_ptr<Core> core) : m_core(std::move(core)) {}

// Ends the lifetime first, so that answers and snapshots still queued on the main thread see it
// and return without running their callbacks.
FeedDocumentStore::~FeedDocumentStore() { m_core->lifetime.end(); }

Result<std::unique_ptr<FeedDocumentStore>> FeedDocumentStore::open(const std::string& location,
                                                                   engine::MainThreadQueue& main_thread, Options options)
{
    constexpr std::string_view scheme = "feed:";
    if (!location.starts_with(scheme))
        return make_error("document store location: not a feed:http://… address");
    std::string url = location.substr(scheme.size());
    if (auto usable = check_fetchable_url(url); !usable)
        return make_error("document store location feed:…: " + usable.error());
    // Resource paths such as "/v1/query?q=" are appended to this address; after a "?" or "#" they
    // would become part of its query or fragment.
    if (url.find_first_of("?#") != std::string::npos)
        return make_error("document store location feed:" + url_shown_in_errors(url) +
                          ": the feed's address takes no query or fragment");
    // Every resource path begins with a slash, so all trailing ones are removed here to avoid a
    // double slash in the request.
    while (url.ends_with('/'))
        url.pop_back();
    return std::unique_ptr<FeedDocumentStore>(
        new FeedDocumentStore(std::make_shared<Core>(main_thread, std::move(url), options)));
}

void FeedDocumentStore::get(DocumentPath path, DocumentCallback done)
{
    m_core->ordered<DocumentSnapshot>(std::move(done), m_core->read_document(std::move(path)));
}

void FeedDocumentStore::get(Query query, QueryCallback done)
{
    m_core->ordered<QuerySnapshot>(std::move(done), m_core->run_query(std::move(query)));
}

ListenerRegistration FeedDocumentStore::listen(Query query, QueryCallback on_snapshot)
{
    Core& core = *m_core;
    const std::uint64_t id = core.next_listener++;
    // Registered before the stream is started, so that whatever the transfer thread posts finds
    // its callback.
    core.query_callbacks.emplace(id, std::make_shared<QueryCallback>(std::move(on_snapshot)));
    if (!query.collection.valid())
        return core.refuse(id, query.collection.status());
    auto url = core.query_url(query, "/v1/listen");
    auto first = std::make_shared<engine::MainThreadQueue::WorkToken>(core.main.track());
    core.net.post([&core, id, url = std::move(url), first]() mutable { core.start_listener(id, std::move(url), true, first); });
    return core.registration(id);
}

ListenerRegistration FeedDocumentStore::listen(DocumentPath path, DocumentCallback on_snapshot)
{
    Core& core = *m_core;
    const std::uint64_t id = core.next_listener++;
    core.document_callbacks.emplace(id, std::make_shared<DocumentCallback>(std::move(on_snapshot)));
    if (!path.valid())
        return core.refuse(id, path.status());
    auto url = core.base + "/v1/listen?path=" + engine::percent_encoded(path.text(), "-._~/");
    auto first = std::make_shared<engine::MainThreadQueue::WorkToken>(core.main.track());
    core.net.post([&core, id, url = std::move(url), first]() mutable { core.start_listener(id, std::move(url), false, first); });
    return core.registration(id);
}

namespace {

// A write's refusal, answered in call order like every other call.
void refuse_write(FeedDocumentStore::Core& core, StatusCallback done)
{
    // The bool carries nothing; ordered() is used for its numbering. A write made between two
    // reads is thus refused after the first read's answer and before the second's.
    core.ordered<bool>([done = std::move(done)](Result<bool>) {
        if (done)
            done(make_error(read_only));
    }, [](std::function<void(Result<bool>)> answer) { answer(false); });
}

} // namespace

void FeedDocumentStore::set(DocumentPath, Map, SetMode, StatusCallback done) { refuse_write(*m_core, std::move(done)); }

void FeedDocumentStore::remove(DocumentPath, StatusCallback done) { refuse_write(*m_core, std::move(done)); }

void FeedDocumentStore::check_dependencies(std::function<void(DependencyStatus)> done)
{
    Core& core = *m_core;
    core.ordered<bool>([done = std::move(done)](Result<bool> up) {
        // An unreachable feed and a status other than 200 look the same here. The corrupt and
        // read-only statuses are not reported by this store.
        if (done)
            done(up.ok() && *up ? DependencyStatus::Available : DependencyStatus::UnavailableOther);
    }, [&core](std::function<void(Result<bool>)> answer) {
        StreamRequest request;
        request.url = core.base + "/v1/health";
        request.stall_timeout = core.options.read_timeout;
        core.net.fetch(std::move(request), [answer = std::move(answer)](Result<HttpAnswer> a) {
            answer(a.ok() && a->status == 200);
        });
    });
}

Result<DocumentSnapshot> FeedDocumentStore::get_now(const DocumentPath& path)
{
    return m_core->blocking<DocumentSnapshot>(m_core->read_document(path));
}

Result<QuerySnapshot> FeedDocumentStore::get_now(const Query& query)
{
    return m_core->blocking<QuerySnapshot>(m_core->run_query(query));
}

// The blocking writes refuse on the spot, without the transfer thread and without waiting for
// calls made earlier.
Status FeedDocumentStore::set_now(const DocumentPath&, Map, SetMode) { return make_error(read_only); }
Status FeedDocumentStore::remove_now(const DocumentPath&) { return make_error(read_only); }
Status FeedDocumentStore::set_all_now(std::vector<DocumentWrite>) { return make_error(read_only); }

Result<std::vector<DocumentSnapshot>> FeedDocumentStore::all_documents_now()
{
    return make_error("the feed does not hand out a copy of the whole store: copy from the database itself");
}

} // namespace orv::platform::docs
